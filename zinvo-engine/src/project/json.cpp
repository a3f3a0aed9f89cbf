// The JSON pull reader, its typed readers and the JSON writer (json.hpp).
#include "zinvo/engine/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zinvo::json {

namespace {

// Reads JSON text piece by piece on request and writes values back as indented JSON. Reader moves
// one cursor, pos_, over the input view; a step looks at the next byte, then advances or returns
// an error whose line and column are worked out from that cursor. Callers drive containers
// themselves: begin, then next_element or next_key until the end is reported, then the matching
// end call. The free read functions add typed numbers, strings and named variants on top of
// Reader. Writer tracks depth_, first_ and after_key_ to place commas and line breaks, so its
// calls must come in document order.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns the digit's value, or -1 for a byte that is not hexadecimal, which parse_hex turns into
// an error after its fourth digit.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80),
// or 0 when it is malformed.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Bytes past the end read as 0. Since 0 is not a continuation byte, a sequence cut off by the
  // end of the text fails the same tests as a malformed one.
  const auto b = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const auto cont = [](unsigned c) { return (c & 0xC0) == 0x80; };
  const unsigned c0 = b(0);
  // Lead bytes C0 and C1 could only encode overlong forms, so the range starts at C2. Stray
  // continuation bytes (80 to BF) match no range here and reach the final return 0.
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(b(1)) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    const unsigned c1 = b(1);
    if (c0 == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c0 == 0xED && c1 > 0x9F) return 0;  // UTF-16 surrogates
    return cont(c1) && cont(b(2)) ? 3 : 0;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    const unsigned c1 = b(1);
    if (c0 == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c0 == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return cont(c1) && cont(b(2)) && cont(b(3)) ? 4 : 0;
  }
  return 0;
}

// Appends one code point in one to four bytes, with the high bits first. U+20AC takes the
// three-byte branch: 0x20AC >> 12 is 2, giving E2, then 82 and AC. scan_string has already joined
// or refused surrogates, so none arrive here.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Float text from the shortest scientific digits of std::to_chars.
// plain_min..plain_max: the decimal exponents written without "e".
template <class T>
void append_float(std::string& out, T v, int plain_min, int plain_max) {
  // JSON has no spelling for infinity or NaN, so both become null. Reading such a field back as a
  // number therefore fails with an invalid type error.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Zero is written by hand to keep its sign and its decimal point; the point makes the reader
  // treat the text as a float, so -0.0 keeps its sign when read back.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is "[-]d[.ddd]e(+|-)xx"
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  char digits[32];
  std::size_t n = 0;
  // Collects the significant digits without the point, so the value is digit.digits times ten to
  // the power e. 12.5 arrives as 1.25e+01 and leaves the digits 125 with e = 1.
  for (std::size_t k = 0; k < e_at; ++k) {
    if (sci[k] != '.') digits[n++] = sci[k];
  }
  while (n > 1 && digits[n - 1] == '0') --n;  // to_chars keeps none, but be safe
  int e = 0;
  // std::from_chars refuses a leading plus sign but accepts a minus, so only the plus is stepped
  // over.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  e);
  const int ni = static_cast<int>(n);
  if (e >= plain_min && e <= plain_max) {
    // Pure fraction: -e - 1 zeros come between the point and the digits. 0.00025 has the digits 25
    // and e = -4, so three zeros are added and the text is 0.00025.
    if (e < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(digits, n);
    } else if (e <= ni - 2) {
      // The point falls inside the digits, with e + 1 of them before it. For 12.5 (digits 125, e =
      // 1) that gives 12, the point, then 5.
      out.append(digits, static_cast<std::size_t>(e + 1));
      out += '.';
      out.append(digits + e + 1, n - static_cast<std::size_t>(e + 1));
    } else {
      // Whole number: pad with zeros up to the units place, then add .0 so that the text still
      // reads as a float. 1500 has the digits 15 and e = 3, so 3 - 2 + 1 = 2 zeros follow and the
      // result is 1500.0.
      out.append(digits, n);
      out.append(static_cast<std::size_t>(e - ni + 1), '0');
      out += ".0";
    }
    return;
  }
  // Outside the plain range the exponent is written with an explicit sign and no padding zeros, as
  // in 1.5e+20.
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += 'e';
  out += e < 0 ? '-' : '+';
  char ebuf[8];
  const auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, e < 0 ? -e : e);
  out.append(ebuf, er.ptr);
}

// Decimal order of magnitude of a JSON number text (the exponent of its first
// significant digit), used only to tell overflow from underflow.
long long decimal_order(std::string_view t) {
  std::size_t k = 0;
  if (k < t.size() && t[k] == '-') ++k;
  long long int_digits = 0;
  long long lead_frac_zeros = 0;
  bool nonzero_int = false, nonzero = false;
  for (; k < t.size() && is_digit(t[k]); ++k) {
    // Leading zeros of the integer part do not count; once a nonzero digit is seen, the zeros
    // after it do.
    if (t[k] != '0') nonzero_int = true;
    if (nonzero_int) ++int_digits;
  }
  nonzero = nonzero_int;
  if (k < t.size() && t[k] == '.') {
    for (++k; k < t.size() && is_digit(t[k]); ++k) {
      if (!nonzero && t[k] == '0') ++lead_frac_zeros;
      else nonzero = true;
    }
  }
  long long exp = 0;
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    bool neg = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) neg = t[k++] == '-';
    for (; k < t.size() && is_digit(t[k]); ++k) {
      // Stops growing once the exponent has ten digits, so an absurdly long exponent cannot
      // overflow the 64-bit integer. Its sign and rough size are enough for the caller.
      if (exp < 1'000'000'000) exp = exp * 10 + (t[k] - '0');
    }
    if (neg) exp = -exp;
  }
  // A text whose digits are all zero has no order of magnitude; the smallest value keeps it on the
  // underflow side of the caller's test.
  if (!nonzero) return std::numeric_limits<long long>::min();
  // 123.4e5 gives 5 + 3 - 1 = 7. 0.00123e2 has two zeros after the point and gives 2 - 2 - 1 = -1,
  // which matches 0.123.
  return nonzero_int ? exp + int_digits - 1 : exp - lead_frac_zeros - 1;
}

// Nearest T to the decimal text; `overflow` when beyond T's range (the result
// is then unset). Values below T's smallest subnormal become signed zeros.
template <class T>
T parse_float(std::string_view t, bool& overflow) {
  overflow = false;
  T v{};
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // std::from_chars reports the same error for values that are too large and too small, so the
    // decimal order decides between them. 1e999 has order 999 and overflows; 1e-999 has order -999
    // and becomes zero with its sign kept.
    if (decimal_order(t) > 0) {
      overflow = true;
      return T{};
    }
    return t.front() == '-' ? -T{0} : T{0};
  }
  return v;
}

}  // namespace

std::string Error::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

bool valid_utf8(std::string_view s) {
  // Steps over one whole character at a time; utf8_sequence must be given the index of a lead
  // byte, which holds because i moves on by the full length of each sequence.
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Writes s as a JSON string literal, copying untouched stretches in one go and breaking off only
// at bytes that need an escape. It does not check the encoding: bytes from 0x80 up are copied as
// they are, so Writer calls valid_utf8 itself beforehand.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// The limits are decimal exponents: 1e-6 and 1e12 are still written in plain form, while 1e-7 and
// 1e13 get an exponent. append_f64 switches at different points, so the same number can look
// different in the two widths.
void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }
void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }

std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

// ---------------------------------------------------------------------------
// Reader: positions and bytes
// ---------------------------------------------------------------------------

namespace {

Error error_at(std::string_view text, std::size_t index, std::string message) {
  const std::size_t nl = index == 0 ? std::string_view::npos : text.rfind('\n', index - 1);
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const auto lines =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + line_start, '\n'));
  return Error{std::move(message), lines + 1, index - line_start};
}

}  // namespace

// Reports the last byte already consumed, so callers step past the offending byte first. The
// position is clamped to the text because some paths advance pos_ without checking for the end.
Error Reader::error(std::string message) const {
  return error_at(text_, std::min(pos_, text_.size()), std::move(message));
}

// Reports the byte at pos_, which has been looked at but not consumed. Choosing between this and
// error decides which column the user sees.
Error Reader::peek_error(std::string message) const {
  return error_at(text_, std::min(pos_ + 1, text_.size()), std::move(message));
}

// Moves pos_ to the next byte that is not whitespace and returns it without consuming it, or
// returns nothing at the end of the text.
std::optional<unsigned char> Reader::skip_whitespace() {
  // The written layout indents with runs of spaces: skip them eight at a time.
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + std::min(pos_, text_.size());
  for (;;) {
    if (p == end) {
      pos_ = text_.size();
      return std::nullopt;
    }
    const auto c = static_cast<unsigned char>(*p);
    // The word is loaded only when eight bytes remain, so memcpy stays inside the text. Near the
    // end the loop goes byte by byte.
    if (c == ' ' && end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t diff = w ^ kSpaces;  // zero bytes where spaces are (little-endian)
      // The lowest set bit of diff lies in the first byte that is not a space, so dividing its
      // position by 8 gives the number of spaces to skip. The current byte is known to be a space,
      // so p moves by at least one and the loop cannot stall.
      p += diff == 0 ? 8 : std::countr_zero(diff) / 8;
      continue;
    }
    if (!is_space(c)) {
      pos_ = static_cast<std::size_t>(p - begin);
      return c;
    }
    ++p;
  }
}

// Call this after the document value has been read: anything but whitespace left over is an error.
Status Reader::finish() {
  if (peek()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// ---------------------------------------------------------------------------
// Reader: scalars
// ---------------------------------------------------------------------------

Status Reader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    // The byte is consumed before it is compared, so on a mismatch error points at the wrong byte
    // itself. Callers have already consumed the first letter of the word.
    const char got = text_[pos_++];
    if (got != want) return std::unexpected(error("expected ident"));
  }
  return {};
}

Status Reader::parse_null() {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  // invalid_type reads the value that is there so that it can name it in the message, which moves
  // the cursor. After this error, reading cannot simply resume at the same value.
  if (*c != 'n') return std::unexpected(invalid_type("unit"));
  ++pos_;
  return parse_ident("ull");
}

Result<bool> Reader::parse_bool() {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*c == 't') {
    ++pos_;
    if (auto s = parse_ident("rue"); !s) return std::unexpected(std::move(s.error()));
    return true;
  }
  if (*c == 'f') {
    ++pos_;
    if (auto s = parse_ident("alse"); !s) return std::unexpected(std::move(s.error()));
    return false;
  }
  return std::unexpected(invalid_type("a boolean"));
}

Result<Number> Reader::parse_number() { return scan_number(NumberMode::Full); }
// Leaves f without a computed value when the kind is Float. read_f32 uses this to convert the text
// itself.
Result<Number> Reader::parse_number_text() { return scan_number(NumberMode::Integers); }

// Number syntax: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// SyntaxOnly checks the syntax; Integers also works out integer values; Full
// also floats ("number out of range" beyond the 64-bit float range).
Result<Number> Reader::scan_number(NumberMode mode) {
  // Called for its effect on the cursor: start must be the number's first byte, or the whitespace
  // before it would end up in n.text.
  peek();
  const std::size_t start = pos_;
  // Yields -1 past the end, so the digit comparisons below fail there without separate bounds
  // checks.
  const auto at = [&](std::size_t k) -> int {
    return k < text_.size() ? static_cast<unsigned char>(text_[k]) : -1;
  };
  const bool neg = at(pos_) == '-';
  if (neg) ++pos_;
  if (at(pos_) < 0) return std::unexpected(error("EOF while parsing a value"));
  bool is_int = true;
  if (at(pos_) == '0') {
    ++pos_;
    // JSON allows no leading zeros: 0 and 0.5 pass, while 01 is refused with the position of the
    // second digit.
    if (at(pos_) >= 0 && is_digit(static_cast<unsigned char>(at(pos_))))
      return std::unexpected(peek_error("invalid number"));
  } else if (at(pos_) >= '1' && at(pos_) <= '9') {
    while (at(pos_) >= '0' && at(pos_) <= '9') ++pos_;
  } else {
    // Consumes the unexpected byte so that error reports its column. The exponent branch below
    // does the same.
    ++pos_;
    return std::unexpected(error("invalid number"));
  }
  if (at(pos_) == '.') {
    is_int = false;
    ++pos_;
    if (!(at(pos_) >= '0' && at(pos_) <= '9')) {
      return std::unexpected(
          peek_error(at(pos_) < 0 ? "EOF while parsing a value" : "invalid number"));
    }
    while (at(pos_) >= '0' && at(pos_) <= '9') ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    is_int = false;
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (at(pos_) < 0) return std::unexpected(error("EOF while parsing a value"));
    if (!(at(pos_) >= '0' && at(pos_) <= '9')) {
      ++pos_;
      return std::unexpected(error("invalid number"));
    }
    while (at(pos_) >= '0' && at(pos_) <= '9') ++pos_;
  }
  Number n;
  n.text = text_.substr(start, pos_ - start);
  if (mode == NumberMode::SyntaxOnly) return n;
  if (is_int) {
    // Exact 64-bit integers when they fit; larger ones read as floats.
    std::string_view digits = n.text.substr(neg ? 1 : 0);
    std::uint64_t mag = 0;
    bool fits = true;
    for (char d : digits) {
      const auto v = static_cast<std::uint64_t>(d - '0');
      // Tests before multiplying whether mag * 10 + v would exceed the 64-bit maximum,
      // 18446744073709551615. With mag = 1844674407370955161, a last digit of 5 still fits, but 6
      // lowers the limit to 1844674407370955160 and is refused.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - v) / 10) {
        fits = false;
        break;
      }
      mag = mag * 10 + v;
    }
    if (fits && !neg) {
      n.kind = Number::Kind::Unsigned;
      n.u = mag;
      return n;
    }
    // Negative integers fit down to -2^63. The text -0 also lands here and gives a Signed 0, which
    // is why the unsigned readers accept it.
    if (fits && mag <= std::uint64_t{1} << 63) {
      n.kind = Number::Kind::Signed;
      // 2^63 has no positive counterpart in a signed 64-bit integer, so negating it would
      // overflow; that magnitude is mapped to the minimum directly.
      n.i = mag == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(mag);
      return n;
    }
  }
  // Reached by texts with a point or exponent and also by integers too large for 64 bits, so a
  // Float kind does not prove that the text contained a fraction.
  n.kind = Number::Kind::Float;
  if (mode == NumberMode::Integers) return n;
  bool overflow = false;
  n.f = parse_float<double>(n.text, overflow);
  if (overflow) return std::unexpected(error("number out of range"));
  return n;
}

Status Reader::parse_hex(std::uint16_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error("EOF while parsing a string"));
  }
  unsigned v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(text_[pos_ + k]));
    if (h < 0) ok = false;
    v = v * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) return std::unexpected(error("invalid escape"));
  out = static_cast<std::uint16_t>(v);
  return {};
}

// Scans a string whose opening quote is at pos_, checking its escapes and
// UTF-8. With `keep` and an escape in the string, the decoded text is built in
// scratch_ (escaped_ tells); a string without escapes is its own input span.
Status Reader::scan_string(bool keep) {
  ++pos_;  // opening quote
  escaped_ = false;
  std::size_t run = pos_;  // first byte not yet copied into scratch_
  for (;;) {
    // Eight plain ASCII bytes at a time (no quote, backslash, control byte or
    // byte >= 0x80): the usual content of keys, names and paths.
    while (text_.size() - pos_ >= 8) {
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      std::uint64_t w;
      std::memcpy(&w, text_.data() + pos_, 8);
      const std::uint64_t q = w ^ (kOnes * '"');
      const std::uint64_t b = w ^ (kOnes * '\\');
      // A byte's high bit ends up set if the byte is a quote, a backslash, below 0x20 or at least
      // 0x80. Xor turns the wanted character into zero, and subtracting 1 from a zero byte borrows
      // into its high bit. A borrow can also flag a harmless neighbouring byte, but that merely
      // sends the word to the byte-by-byte code below.
      const std::uint64_t special =
          ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | (w - kOnes * 0x20) | w;
      if (special & kHigh) break;
      pos_ += 8;
    }
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      // Adds the plain text after the last escape. Without an escape nothing is copied, and
      // parse_string returns a slice of the input instead.
      if (keep && escaped_) scratch_.append(text_.data() + run, pos_ - run);
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(
          error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(text_, pos_);
      if (n == 0) {
        // A character cut off by the end of the text is a truncated string.
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // Counts as cut off only if the lead byte is valid, the sequence would run past the end,
        // and the bytes that remain are continuation bytes. E2 82 at the end of the text needs
        // three bytes and has two, so it is a truncated string; E2 41 is an invalid character.
        bool cut = c >= 0xC2 && c <= 0xF4 && pos_ + need > text_.size();
        for (std::size_t k = pos_ + 1; cut && k < text_.size(); ++k)
          cut = (static_cast<unsigned char>(text_[k]) & 0xC0) == 0x80;
        if (cut) {
          pos_ = text_.size();
          return std::unexpected(error("EOF while parsing a string"));
        }
        return std::unexpected(peek_error("invalid unicode code point"));
      }
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    if (keep) {
      // The buffer is cleared at the first escape of a string, not at its start, so strings
      // without escapes leave scratch_ alone. With keep off it is not touched at all.
      if (!escaped_) scratch_.clear();
      scratch_.append(text_.data() + run, pos_ - run);
    }
    escaped_ = true;
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return std::unexpected(error("invalid escape"));
    }
    if (e != 'u') {
      if (keep) scratch_ += plain;
      // The next plain stretch starts after the escape; leaving run behind would copy the raw
      // escape text as well.
      run = pos_;
      continue;
    }
    std::uint16_t n1 = 0;
    if (auto s = parse_hex(n1); !s) return s;
    std::uint32_t cp = n1;
    // A trailing surrogate with no leading one before it stands for no character.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF)
      return std::unexpected(error("lone leading surrogate in hex escape"));
    if (n1 >= 0xD800 && n1 <= 0xDBFF) {
      // A leading surrogate must be followed by \u and a trailing surrogate.
      for (char want : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
        if (text_[pos_++] != want) return std::unexpected(error("unexpected end of hex escape"));
      }
      std::uint16_t n2 = 0;
      if (auto s = parse_hex(n2); !s) return s;
      if (n2 < 0xDC00 || n2 > 0xDFFF)
        return std::unexpected(error("lone leading surrogate in hex escape"));
      // Each half carries ten bits, offset by 0x10000. D83D and DE00 give 0x3D << 10 = 0xF400,
      // plus 0x200 and 0x10000, which is U+1F600.
      cp = 0x10000 + ((static_cast<std::uint32_t>(n1) - 0xD800) << 10) + (n2 - 0xDC00u);
    }
    if (keep) push_utf8(scratch_, cp);
    run = pos_;
  }
}

// Returns a view into the input when the string has no escapes, otherwise into scratch_. A view
// into scratch_ lasts only until the next string with an escape is decoded, so callers must use or
// copy it before reading on.
Result<std::string_view> Reader::parse_string() {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*c != '"') return std::unexpected(invalid_type("a string"));
  const std::size_t start = pos_ + 1;
  // Short plain strings (most keys and names) end before any byte that needs
  // a closer look.
  for (std::size_t k = start; k < text_.size(); ++k) {
    const auto b = static_cast<unsigned char>(text_[k]);
    if (b == '"') {
      pos_ = k + 1;
      escaped_ = false;
      return text_.substr(start, k - start);
    }
    // Leaves pos_ on the opening quote, so scan_string starts the string again from the beginning
    // and makes the full checks.
    if (b < 0x20 || b == '\\' || b >= 0x80) break;
  }
  if (auto s = scan_string(true); !s) return std::unexpected(std::move(s.error()));
  if (escaped_) return std::string_view(scratch_);
  // pos_ is now one past the closing quote, hence the extra 1. For "ab" at index 0, start is 1 and
  // pos_ is 4, which gives a length of 2.
  return text_.substr(start, pos_ - 1 - start);
}

// ---------------------------------------------------------------------------
// Reader: arrays and objects
// ---------------------------------------------------------------------------

Status Reader::begin_array() {
  // Steps over the opening bracket without checking which byte it is, so the caller must have
  // looked at it already. That is also why begin_object can share this code.
  peek();
  // Each level costs read_value_into a call frame, so the limit bounds stack use. It is tested
  // before anything changes, which leaves the bracket unread and depth_ as it was.
  if (depth_ + 1 >= kDepthLimit) return std::unexpected(peek_error("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  return {};
}

Status Reader::begin_object() { return begin_array(); }

// Tells whether another item follows and, if so, leaves the cursor on it. The caller sets first to
// true before the loop and reads exactly one value after each true result. The closing bracket is
// left for end_array, which also lowers depth_. For [1,2] it returns true, true after eating the
// comma, then false.
Result<bool> Reader::next_element(bool& first) {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    ++pos_;
    c = peek();
    if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*c == ']') return std::unexpected(peek_error("trailing comma"));
  }
  first = false;
  return true;
}

Status Reader::end_array() {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  // A caller that stops after a fixed number of items can arrive here with items left. The comma
  // is examined to tell a stray last comma from surplus items.
  if (*c == ',') {
    ++pos_;
    auto d = peek();
    if (d && *d == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

// The object counterpart of next_element: an empty result means the closing brace was seen and
// left for end_object. The key may be a view into scratch_, so it must be used or copied before
// the value is read. The colon is not consumed; the caller calls parse_colon next.
Result<std::optional<std::string_view>> Reader::next_key(bool& first) {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c == '}') return std::optional<std::string_view>();
  if (!first) {
    if (*c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    ++pos_;
    c = peek();
    if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*c == '}') return std::unexpected(peek_error("trailing comma"));
  }
  first = false;
  if (*c != '"') return std::unexpected(peek_error("key must be a string"));
  auto key = parse_string();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string_view>(*key);
}

Status Reader::parse_colon() {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return {};
}

Status Reader::end_object() {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c == '}') {
    ++pos_;
    --depth_;
    return {};
  }
  if (*c == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

// ---------------------------------------------------------------------------
// Reader: whole values
// ---------------------------------------------------------------------------

Status Reader::skip_value() {
  // The open containers, innermost last: '[' or '{'. A heap stack, so the
  // nesting depth costs one byte each and no call frames.
  std::string open;
  for (;;) {
    // One value begins here.
    auto c = peek();
    if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
    // True while the container just opened has had nothing read from it. It permits an immediate
    // closer and stops the code below from demanding a comma before the first item.
    bool opened = false;
    switch (*c) {
      case 'n':
        ++pos_;
        if (auto s = parse_ident("ull"); !s) return s;
        break;
      case 't':
        ++pos_;
        if (auto s = parse_ident("rue"); !s) return s;
        break;
      case 'f':
        ++pos_;
        if (auto s = parse_ident("alse"); !s) return s;
        break;
      case '"':
        if (auto s = scan_string(false); !s) return s;
        break;
      case '[':
      case '{':
        // Only this local stack records the nesting. depth_ is not changed, so the limit in
        // begin_array does not apply to skipped values.
        open += static_cast<char>(*c);
        ++pos_;
        opened = true;
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (auto n = scan_number(NumberMode::SyntaxOnly); !n)
            return std::unexpected(std::move(n.error()));
          break;
        }
        return std::unexpected(peek_error("expected value"));
    }
    // Close containers until one wants another value (or none is left).
    for (;;) {
      // With no container open, the value that just ended was the whole one asked for.
      if (open.empty()) return {};
      const bool obj = open.back() == '{';
      const char closer = obj ? '}' : ']';
      auto d = peek();
      if (!d) {
        return std::unexpected(
            peek_error(obj ? "EOF while parsing an object" : "EOF while parsing a list"));
      }
      if (*d == static_cast<unsigned char>(closer) && opened) {
        ++pos_;
        open.pop_back();
        // An empty container that has closed is itself a finished item of its parent, so the
        // parent must now see a comma or its own closer. In [{},1] the inner braces close here,
        // then the comma leads on to 1.
        opened = false;
        continue;
      }
      if (!opened) {
        if (*d == static_cast<unsigned char>(closer)) {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (*d != ',')
          return std::unexpected(peek_error(obj ? "expected `,` or `}`" : "expected `,` or `]`"));
        ++pos_;
        d = peek();
        if (!d) return std::unexpected(peek_error("EOF while parsing a value"));
        if (*d == static_cast<unsigned char>(closer))
          return std::unexpected(peek_error("trailing comma"));
      }
      // In an object the key and colon are consumed here, so the outer loop starts at a value in
      // both kinds of container.
      if (obj) {
        if (*d != '"') return std::unexpected(peek_error("key must be a string"));
        if (auto s = scan_string(false); !s) return s;
        if (auto s = parse_colon(); !s) return s;
      }
      break;  // the next value
    }
  }
}

Status Reader::read_value(Value& out) { return read_value_into(&out); }

// Runs the same checks as read_value but stores nothing. It is stricter than skip_value: numbers
// beyond the 64-bit float range and nesting past the depth limit are refused too.
Status Reader::check_value() { return read_value_into(nullptr); }

// Fills out, or only checks when out is null. Items and members are appended, so out should start
// empty, and after an error it may be partly filled.
Status Reader::read_value_into(Value* out) {
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  switch (*c) {
    case 'n':
      if (out) out->kind = Value::Kind::Null;
      ++pos_;
      return parse_ident("ull");
    case 't':
    case 'f': {
      auto b = parse_bool();
      if (!b) return std::unexpected(std::move(b.error()));
      if (out) out->kind = Value::Kind::Bool, out->boolean = *b;
      return {};
    }
    case '"': {
      // With nothing to store, the string is checked without decoding it into scratch_.
      if (!out) return scan_string(false);
      auto s = parse_string();
      if (!s) return std::unexpected(std::move(s.error()));
      out->kind = Value::Kind::String;
      out->string.assign(*s);
      return {};
    }
    case '[': {
      if (auto s = begin_array(); !s) return s;
      if (out) out->kind = Value::Kind::Array;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        // The pointer stays good during the recursive call, because that call adds to the new
        // item's own lists and not to this one; the next item is added only after it returns.
        Value* item = out ? &out->items.emplace_back() : nullptr;
        if (auto s = read_value_into(item); !s) return s;
      }
      return end_array();
    }
    case '{': {
      if (auto s = begin_object(); !s) return s;
      if (out) out->kind = Value::Kind::Object;
      bool first = true;
      for (;;) {
        auto key = next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        Value* value = nullptr;
        // The key is copied before the value is read, since decoding the value may overwrite
        // scratch_. Members keep their input order, and repeated keys are kept as separate
        // members.
        if (out) value = &out->members.emplace_back(Member{std::string(**key), {}}).value;
        if (auto s = parse_colon(); !s) return s;
        if (auto s = read_value_into(value); !s) return s;
      }
      return end_object();
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return std::unexpected(std::move(n.error()));
        if (out) out->kind = Value::Kind::Number, out->number = *n;
        return {};
      }
      return std::unexpected(peek_error("expected value"));
  }
}

// For the Float kind this prints f, so the number must come from parse_number or have f filled in
// by the caller, as read_f32 does.
std::string Reader::describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: return "floating point `" + format_f64(n.f) + "`";
  }
  return {};
}

// Builds the message for a value of the wrong type by reading that value. If it is itself
// malformed, its own syntax error is returned instead. The calls to parse_bool and parse_string
// cannot come back here, because they are made only when the first byte suits them.
Error Reader::invalid_type(std::string_view expected) {
  auto c = peek();
  if (!c) return peek_error("EOF while parsing a value");
  std::string found;
  bool at_next = false;
  switch (*c) {
    case 'n':
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return std::move(s.error());
      found = "null";
      break;
    case 't':
    case 'f': {
      auto b = parse_bool();
      if (!b) return std::move(b.error());
      found = *b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      auto s = parse_string();
      if (!s) return std::move(s.error());
      found = "string ";
      append_quoted(found, *s);
      break;
    }
    case '[':
      found = "sequence";
      // Containers are named without being read, so the error must point at the unread bracket.
      // Scalars have been consumed, and their error points at their last byte.
      at_next = true;
      break;
    case '{':
      found = "map";
      at_next = true;
      break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return std::move(n.error());
        found = describe(*n);
        break;
      }
      return peek_error("expected value");
  }
  std::string msg = "invalid type: " + found + ", expected ";
  msg += expected;
  return at_next ? peek_error(std::move(msg)) : error(std::move(msg));
}

// ---------------------------------------------------------------------------
// Typed readers
// ---------------------------------------------------------------------------

namespace {

// Shared by the integer readers. Syntax and 64-bit limits are settled by parse_number; this
// narrows the result to T and leaves out unchanged on error.
template <class T>
Status read_int(Reader& r, T& out, const char* name) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (!(*c == '-' || is_digit(*c))) return std::unexpected(r.invalid_type(name));
  auto n = r.parse_number();
  if (!n) return std::unexpected(std::move(n.error()));
  const auto bad_value = [&] {
    return std::unexpected(
        r.error("invalid value: " + Reader::describe(*n) + ", expected " + name));
  };
  switch (n->kind) {
    case Number::Kind::Unsigned:
      // For an 8-bit target the maximum is 255, so 300 is refused rather than wrapped to 44.
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return bad_value();
      out = static_cast<T>(n->u);
      return {};
    case Number::Kind::Signed:
      if constexpr (std::is_unsigned_v<T>) {
        if (n->i < 0) return bad_value();
      }
      out = static_cast<T>(n->i);
      return {};
    case Number::Kind::Float:
      break;
  }
  // Any number with a point or exponent is refused, even 1.0 or 1e3, and so are integers too large
  // for 64 bits, since these also arrive as Float.
  return std::unexpected(
      r.error("invalid type: " + Reader::describe(*n) + ", expected " + name));
}

}  // namespace

Status read_bool(Reader& r, bool& out) {
  auto b = r.parse_bool();
  if (!b) return std::unexpected(std::move(b.error()));
  out = *b;
  return {};
}

Status read_u8(Reader& r, std::uint8_t& out) { return read_int(r, out, "u8"); }
Status read_u32(Reader& r, std::uint32_t& out) { return read_int(r, out, "u32"); }
Status read_u64(Reader& r, std::uint64_t& out) { return read_int(r, out, "u64"); }
Status read_i64(Reader& r, std::int64_t& out) { return read_int(r, out, "i64"); }

Status read_f64(Reader& r, double& out) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (!(*c == '-' || is_digit(*c))) return std::unexpected(r.invalid_type("f64"));
  auto n = r.parse_number();
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    // Integers are accepted for float fields. Magnitudes above 2^53 may be rounded to the nearest
    // value a double can hold.
    case Number::Kind::Unsigned: out = static_cast<double>(n->u); break;
    case Number::Kind::Signed: out = static_cast<double>(n->i); break;
    case Number::Kind::Float: out = n->f; break;
  }
  return {};
}

Status read_f32(Reader& r, float& out) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (!(*c == '-' || is_digit(*c))) return std::unexpected(r.invalid_type("f32"));
  auto n = r.parse_number_text();
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    // The largest 64-bit integer is about 1.8e19, well inside the 32-bit float range, so integers
    // need no overflow check.
    case Number::Kind::Unsigned: out = static_cast<float>(n->u); return {};
    case Number::Kind::Signed: out = static_cast<float>(n->i); return {};
    case Number::Kind::Float: break;
  }
  // Straight from the decimal text to the nearest 32-bit float (no rounding
  // through 64 bits first, so the writer's shortest text always reads back
  // exactly). Beyond the 32-bit range the value would become infinite, which
  // the writer could not write back: refused.
  bool overflow = false;
  const float v = parse_float<float>(n->text, overflow);
  if (overflow) {
    // Parsed again as 64-bit to give the message a value to show. 1e39 is reported as floating
    // point 1e+39, while 1e999 is beyond both widths and gets the plain range error.
    Number wide = *n;
    bool beyond_f64 = false;
    wide.f = parse_float<double>(n->text, beyond_f64);
    if (beyond_f64) return std::unexpected(r.error("number out of range"));
    return std::unexpected(r.error("invalid value: " + Reader::describe(wide) +
                                   ", expected a finite f32"));
  }
  out = v;
  return {};
}

Status read_string(Reader& r, std::string& out, std::string_view expected) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '"') return std::unexpected(r.invalid_type(expected));
  auto s = r.parse_string();
  if (!s) return std::unexpected(std::move(s.error()));
  // Copies the text, so out does not depend on the input or on scratch_ afterwards.
  out.assign(*s);
  return {};
}

// Lets a caller handle optional values: false means that some other value, or the end of the text,
// comes next and can still be read as usual. A value that starts with n but is not null is an
// error, not false.
Result<bool> read_null(Reader& r) {
  auto c = r.peek();
  if (!c || *c != 'n') return false;
  if (auto s = r.parse_null(); !s) return std::unexpected(std::move(s.error()));
  return true;
}

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  const auto quoted = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  // One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`.
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out += name;
  out += "`, expected ";
  out += expected_names(names);
  return out;
}

std::string invalid_length(std::size_t n, std::string_view what) {
  std::string out = "invalid length " + std::to_string(n) + ", expected ";
  out += what;
  return out;
}

std::optional<std::size_t> find_name(std::span<const std::string_view> names,
                                     std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Reads the key of a variant written as an object with one member and returns its index in names.
// The caller must have entered the object with begin_object; on success the cursor is past the
// colon, ready for the payload, and end_variant must follow it.
Result<std::size_t> read_variant_key(Reader& r, std::span<const std::string_view> names) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == '}') return std::unexpected(r.peek_error("expected value"));
  if (*c != '"') return std::unexpected(r.peek_error("key must be a string"));
  auto key = r.parse_string();
  if (!key) return std::unexpected(std::move(key.error()));
  auto i = find_name(names, *key);
  // The name is copied into the message before anything else is parsed, as it may be a view into
  // scratch_.
  if (!i) return std::unexpected(r.error(unknown_variant(*key, names)));
  if (auto s = r.parse_colon(); !s) return std::unexpected(std::move(s.error()));
  return *i;
}

Status end_variant(Reader& r) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing an object"));
  // A comma fails here too, so a variant object with a second member is refused.
  if (*c != '}') return std::unexpected(r.peek_error("expected value"));
  return r.end_object();
}

// Accepts both spellings of a variant without payload: the bare name as a string, or an object
// that maps the name to null. Both return the same index.
Result<std::size_t> read_unit_variant(Reader& r, std::span<const std::string_view> names) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == '"') {
    auto s = r.parse_string();
    if (!s) return std::unexpected(std::move(s.error()));
    auto i = find_name(names, *s);
    if (!i) return std::unexpected(r.error(unknown_variant(*s, names)));
    return *i;
  }
  if (*c != '{') return std::unexpected(r.peek_error("expected value"));
  if (auto s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
  auto i = read_variant_key(r, names);
  if (!i) return i;
  if (auto s = r.parse_null(); !s) return std::unexpected(std::move(s.error()));
  if (auto s = end_variant(r); !s) return std::unexpected(std::move(s.error()));
  return *i;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

std::optional<std::size_t> Record::find(std::string_view key, std::size_t hint) const {
  const auto same = [&](std::string_view k) {
    if (k.size() != key.size()) return false;
    for (std::size_t j = 0; j < k.size(); ++j) {
      if (k[j] != key[j]) return false;
    }
    return true;
  };
  if (key.empty()) return std::nullopt;  // no field has an empty name
  // The hint is the caller's guess at the field's position. When it is right, one comparison is
  // enough; a wrong or too large hint costs only the scan below and does not change which name
  // matches.
  if (hint < fields.size() && same(fields[hint].key)) return hint;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (same(fields[i].key)) return i;
  }
  return std::nullopt;
}

std::string Record::length_text() const {
  std::string out(name);
  out += " with " + std::to_string(fields.size());
  out += fields.size() == 1 ? " element" : " elements";
  return out;
}

namespace detail {

Error duplicate_field(const Reader& r, std::string_view key) {
  std::string msg = "duplicate field `";
  msg += key;
  msg += '`';
  return r.error(std::move(msg));
}

Error missing_field(const Reader& r, std::string_view key) {
  std::string msg = "missing field `";
  msg += key;
  msg += '`';
  return r.error(std::move(msg));
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

void Writer::new_line() {
  // Indents by two spaces for each open container, so depth_ must already have its new value when
  // this is called.
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  // key has already written the comma and the indentation, so its value goes on the same line. The
  // flag is cleared at once so that it covers one value only.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;  // the document value
  // Inside an array each value gets its own line, with a comma before all but the first.
  if (!first_) out_ += ',';
  first_ = false;
  new_line();
}

void Writer::key(std::string_view k) {
  if (!first_) out_ += ',';
  first_ = false;
  new_line();
  // Bad UTF-8 in a key or string does not stop the output; it clears valid_, and nothing in these
  // methods sets it back.
  if (!valid_utf8(k)) valid_ = false;
  append_quoted(out_, k);
  out_ += ": ";
  after_key_ = true;
}

void Writer::open(char bracket) {
  // Must run before depth_ and first_ change, because the comma and indentation belong to the
  // parent container.
  before_value();
  out_ += bracket;
  ++depth_;
  first_ = true;
}

void Writer::close(char bracket) {
  // first_ is still true when nothing was written, so an empty container closes on the same line
  // as []. Depth drops before the line break, which aligns the closing bracket with the line that
  // opened it.
  const bool had_items = !first_;
  --depth_;
  if (had_items) new_line();
  out_ += bracket;
  // The closed container counts as an item of its parent, so the next sibling gets a comma.
  first_ = false;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::uint(std::uint64_t v) {
  before_value();
  // Large enough for the longest case: 20 digits unsigned, or a minus sign and 19 digits in sint,
  // so the result of std::to_chars needs no check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::sint(std::int64_t v) {
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void Writer::string(std::string_view v) {
  before_value();
  if (!valid_utf8(v)) valid_ = false;
  append_quoted(out_, v);
}

}  // namespace zinvo::json
