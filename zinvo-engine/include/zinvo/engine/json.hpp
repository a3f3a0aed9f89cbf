// A small JSON reader and writer for files whose bytes and error texts are
// fixed: a pull reader over one UTF-8 text that keeps its byte offset (line and
// column are worked out only when an error is made), typed readers for numbers,
// strings, lists, fixed-size arrays, unit enumeration names and records given
// either as objects (keys in any order, unknown keys skipped, repeated keys
// refused) or as arrays (fields by position), and a writer with a two-space
// layout and shortest round-trip float text. Shared by the project file and
// settings.json.
//
// Error positions: line counts from 1 (a line ends at each LF); column counts
// the bytes of that line up to and including the byte at fault, so an empty
// text fails at line 1 column 0. Errors made after a value was consumed point
// at the value's last byte; errors about an unread byte point at that byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zinvo::json {

struct Error {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;

  // "{message} at line {line} column {column}"
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

using Status = std::expected<void, Error>;
template <class T>
using Result = std::expected<T, Error>;

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool valid_utf8(std::string_view s);

// Appends `s` between double quotes: quote and backslash escaped with a
// backslash; U+0008, U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r; other
// characters below U+0020 as \u00xx (lowercase hex); everything else copied.
void append_quoted(std::string& out, std::string_view s);

// Float text at the value's own width: "null" for NaN and infinities, "0.0"
// and "-0.0" for zeros, else the shortest digits that read back to the same
// value, in plain form for decimal exponents -6..12 (32-bit) or -5..15
// (64-bit) and in scientific form ("1e+16", "1.5e-7") otherwise.
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);
std::string format_f32(float v);
std::string format_f64(double v);

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// A number as written in the text.
struct Number {
  enum class Kind : std::uint8_t {
    Unsigned,  // no sign, no fraction or exponent, fits 64 bits: `u`
    Signed,    // leading "-", no fraction or exponent, fits 64 bits: `i` (<= 0)
    Float,     // a fraction or an exponent, or an integer beyond 64 bits: `f`
  };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;         // Float only; finite
  std::string_view text;  // the number's bytes in the input
};

struct Member;

// A whole JSON value held in memory, for readers that must try several shapes.
// Nesting is bounded by the reader's depth limit.
struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  Number number;  // its text points into the reader's input
  std::string string;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in text order (repeated keys kept)
};

struct Member {
  std::string key;
  Value value;
};

class Reader {
 public:
  // Arrays and objects read through begin_array/begin_object may nest at most
  // this deep minus one (the outermost counts as the first level).
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // --- position and errors ---
  std::size_t offset() const { return pos_; }
  // An error at the last byte consumed.
  Error error(std::string message) const;
  // An error at the next unread byte.
  Error peek_error(std::string message) const;

  // --- bytes ---
  // Skips whitespace (space, tab, LF, CR) and returns the next byte, unread;
  // nothing at the end of the text.
  std::optional<unsigned char> peek() {
    // Most calls land on a token at once; runs of whitespace go the long way.
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ')
      return static_cast<unsigned char>(text_[pos_]);
    return skip_whitespace();
  }
  void bump() { ++pos_; }
  // Only whitespace may remain ("trailing characters" otherwise).
  Status finish();

  // --- scalars; each skips whitespace first ---
  Status parse_null();
  Result<bool> parse_bool();
  Result<Number> parse_number();
  // The same without working out the value of a Float (its `f` stays 0), for
  // callers that convert the text themselves.
  Result<Number> parse_number_text();
  // The decoded string; the view stays valid until the next string is parsed.
  Result<std::string_view> parse_string();

  // --- arrays ---
  // Consumes "[" (or "{"), refusing the kDepthLimit-th level.
  Status begin_array();
  // Before each element: false at "]" (left unread), true when an element
  // follows; `first` tracks whether a comma is due.
  Result<bool> next_element(bool& first);
  // Consumes the closing "]" after the last element wanted; anything else there
  // is "trailing characters" (or "trailing comma").
  Status end_array();

  // --- objects ---
  Status begin_object();
  // The next key, or nothing at "}" (left unread). The colon is not read.
  Result<std::optional<std::string_view>> next_key(bool& first);
  Status parse_colon();
  // Consumes the closing "}".
  Status end_object();

  // --- whole values ---
  // Consumes one value, checking only that it is well-formed; no depth limit
  // and no recursion, however deep the value nests.
  Status skip_value();
  // Reads one value into memory (within the depth limit).
  Status read_value(Value& out);
  // Consumes one value with the checks of read_value (the depth limit and
  // the range of numbers included) and the same errors, keeping nothing.
  Status check_value();

  // "invalid type: {found}, expected {expected}" for the value at this point,
  // consuming it when it is a scalar (a syntax error in it is returned instead).
  Error invalid_type(std::string_view expected);
  // Text for "invalid type"/"invalid value" messages: "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"a\"".
  static std::string describe(const Number& n);

 private:
  // read_value when `out` is set, check_value when it is null: one walk, so
  // the two give the same errors at the same places.
  Status read_value_into(Value* out);
  std::optional<unsigned char> skip_whitespace();
  Status parse_ident(std::string_view rest);
  enum class NumberMode : std::uint8_t { SyntaxOnly, Integers, Full };
  Result<Number> scan_number(NumberMode mode);
  Status scan_string(bool keep);
  Status parse_hex(std::uint16_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool escaped_ = false;  // the last string scanned held an escape
  std::string scratch_;   // decoded text of the last string with an escape
};

// --- typed scalars ---

Status read_bool(Reader& r, bool& out);
Status read_u8(Reader& r, std::uint8_t& out);
Status read_u32(Reader& r, std::uint32_t& out);
Status read_u64(Reader& r, std::uint64_t& out);
Status read_i64(Reader& r, std::int64_t& out);
// Integers are converted to the nearest float of the width; other numbers are
// read as the nearest float of the width to the decimal value. A value beyond
// the width's range is refused ("expected a finite f32"), never made infinite.
Status read_f32(Reader& r, float& out);
Status read_f64(Reader& r, double& out);
// `expected` names the field's kind in type errors ("a string", "path string").
Status read_string(Reader& r, std::string& out, std::string_view expected = "a string");
// Consumes `null` and returns true when the next value is null.
Result<bool> read_null(Reader& r);

// "`A`", "`A` or `B`", or "one of `A`, `B`, `C`".
std::string expected_names(std::span<const std::string_view> names);
// "unknown variant `{name}`, expected {expected_names}"
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "invalid length {n}, expected {what}"
std::string invalid_length(std::size_t n, std::string_view what);

// Index of `name` in `names`, or nothing.
std::optional<std::size_t> find_name(std::span<const std::string_view> names,
                                     std::string_view name);

// An enumeration value without data: its name as a string, or an object whose
// one key is the name and whose value is null. Returns the name's index.
Result<std::size_t> read_unit_variant(Reader& r, std::span<const std::string_view> names);

// The object form of an enumeration value, after its "{": the key, which must
// be one of `names` ("unknown variant" otherwise), and the colon. Returns the
// key's index; the variant's content follows.
Result<std::size_t> read_variant_key(Reader& r, std::span<const std::string_view> names);
// After the content: the object must close here ("expected value" otherwise).
Status end_variant(Reader& r);

// A list: a JSON array whose elements `each()` reads in order.
template <class F>
Status read_list(Reader& r, F&& each) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '[') return std::unexpected(r.invalid_type("a sequence"));
  if (auto s = r.begin_array(); !s) return s;
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto s = each(); !s) return s;
  }
  return r.end_array();
}

// A JSON array of exactly `n` elements, `each(i)` reading element i. Fewer
// fail with "invalid length {i}, expected {length_text}", more with
// "trailing characters"; another value with "invalid type: ..., expected
// {type_text}".
template <class F>
Status read_tuple(Reader& r, std::size_t n, std::string_view type_text,
                  std::string_view length_text, F&& each) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '[') return std::unexpected(r.invalid_type(type_text));
  if (auto s = r.begin_array(); !s) return s;
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (auto s = r.end_array(); !s) return s;
      return std::unexpected(r.error(invalid_length(i, length_text)));
    }
    if (auto s = each(i); !s) return s;
  }
  return r.end_array();
}

// --- records ---

enum class Presence : std::uint8_t {
  Required,  // must be given in both forms
  Optional,  // may be left out of the object form (absent); the array form must hold it
  Default,   // may be left out of both forms (the record keeps its default)
};

struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
};

// A record's fields in written order (at most 64) and its name in messages,
// e.g. "struct Settings"; its array-length text is that name followed by
// " with {n} elements".
struct Record {
  std::string_view name;
  std::span<const Field> fields;

  // Index of `key`; `hint` (the field after the previous key) is tried first,
  // since keys mostly come in written order.
  std::optional<std::size_t> find(std::string_view key, std::size_t hint = 0) const;
  std::string length_text() const;
};

namespace detail {
Error duplicate_field(const Reader& r, std::string_view key);
Error missing_field(const Reader& r, std::string_view key);
}  // namespace detail

// Reads a record given as an object or an array; `field(i)` reads the value of
// field i into the caller's record, which holds the defaults beforehand.
template <class F>
Status read_record(Reader& r, const Record& rec, F&& field) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == '{') {
    if (auto s = r.begin_object(); !s) return s;
    std::uint64_t seen = 0;
    std::size_t hint = 0;
    bool first = true;
    for (;;) {
      auto key = r.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      auto i = rec.find(**key, hint);
      if (!i) {
        if (auto s = r.parse_colon(); !s) return s;
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
      if (seen >> *i & 1) return std::unexpected(detail::duplicate_field(r, **key));
      seen |= std::uint64_t{1} << *i;
      hint = *i + 1;
      if (auto s = r.parse_colon(); !s) return s;
      if (auto s = field(*i); !s) return s;
    }
    if (auto s = r.end_object(); !s) return s;
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      if (rec.fields[i].presence == Presence::Required && !(seen >> i & 1))
        return std::unexpected(detail::missing_field(r, rec.fields[i].key));
    }
    return {};
  }
  if (*c == '[') {
    if (auto s = r.begin_array(); !s) return s;
    bool first = true;
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        for (std::size_t j = i; j < rec.fields.size(); ++j) {
          if (rec.fields[j].presence != Presence::Default) {
            if (auto s = r.end_array(); !s) return s;
            return std::unexpected(r.error(invalid_length(j, rec.length_text())));
          }
        }
        break;
      }
      if (auto s = field(i); !s) return s;
    }
    return r.end_array();
  }
  return std::unexpected(r.invalid_type(rec.name));
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// Writes one JSON text: every member and element on its own line, indented by
// two spaces per level, "key": value with one space, empty containers as "[]"
// or "{}", no line break after the last byte. Strings that are not valid UTF-8
// are written with their bytes unchanged and mark the writer invalid.
class Writer {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the next member; its value follows.
  void key(std::string_view k);

  void null();
  void boolean(bool v);
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void f32(float v);
  void f64(double v);
  void string(std::string_view v);

  // False once a string that is not valid UTF-8 was written.
  bool valid() const { return valid_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void new_line();

  std::string out_;
  int depth_ = 0;
  bool first_ = true;      // no member or element yet in the open container
  bool after_key_ = false;  // a key was written and waits for its value
  bool valid_ = true;
};

}  // namespace zinvo::json
