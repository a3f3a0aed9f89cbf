// The JSON module: float text, writer layout and escapes, reader syntax errors
// with their positions, typed readers, records in both forms, deep skipping.
#include "zinvo/engine/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace zinvo::json {
namespace {

// ---------------------------------------------------------------------------
// Float text
// ---------------------------------------------------------------------------

TEST(JsonFloat, ThirtyTwoBitNotation) {
  struct Case {
    float v;
    const char* text;
  };
  // Pins where plain digits give way to an exponent at 32 bits: 1e12f is written out in full while
  // 1e13f becomes 1e+13, and 1e-6f stays plain while 1e-7f becomes 1e-7. Whole numbers keep a .0,
  // which marks them as floating point to the typed readers, and the sign of zero survives. The
  // digits are the fewest that still identify the float, so the smallest subnormal, about 1.4e-45,
  // is just 1e-45.
  const Case cases[] = {
      {0.35f, "0.35"},          {1.15f, "1.15"},
      {110.0f, "110.0"},        {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},          {1e13f, "1e+13"},
      {1e12f, "1000000000000.0"}, {1.5e-7f, "1.5e-7"},
      {0.0f, "0.0"},            {-0.0f, "-0.0"},
      {-2.5f, "-2.5"},          {12.5f, "12.5"},
      {200.0f, "200.0"},        {0.001f, "0.001"},
      {0.86f, "0.86"},          {0.1f, "0.1"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-123456.79f, "-123456.79"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.v), c.text) << c.text;
}

TEST(JsonFloat, SixtyFourBitNotation) {
  struct Case {
    double v;
    const char* text;
  };
  // Doubles change notation at other points than floats: 1e15 is still plain and 1e16 is not,
  // while at the small end 1e-5 is plain and 1e-6 already has an exponent, one decade earlier than
  // in the 32-bit table. A shared threshold would break one of the two tables.
  const Case cases[] = {
      {1.0, "1.0"},         {1e-5, "0.00001"},          {1e-6, "1e-6"},
      {1e16, "1e+16"},      {1e15, "1000000000000000.0"}, {1.5e-7, "1.5e-7"},
      {0.1, "0.1"},         {86400.0, "86400.0"},       {-0.0, "-0.0"},
      {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123.456, "123.456"}, {0.35, "0.35"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.v), c.text) << c.text;
}

// A float field has to be written with format_f32. Going through a double first keeps the value
// but asks for enough digits to identify the double, which exposes the rounding of the float.
TEST(JsonFloat, ThirtyTwoBitFieldIsNotWidened) {
  // 0.35f as a double is 0.3499999940395355; at its own width it is 0.35.
  EXPECT_EQ(format_f64(static_cast<double>(0.35f)), "0.3499999940395355");
  EXPECT_EQ(format_f32(0.35f), "0.35");
}

// JSON has no literal for infinity or NaN, so the text is null. This is one-way: read_f32 refuses
// null, so a non-finite value written this way does not read back as a number.
TEST(JsonFloat, NonFiniteIsNull) {
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_f64(std::nan("")), "null");
}

// The step is 102947, so about 41,700 patterns are tried, spread over signs, exponents and
// mantissas. The counter is 64 bits wide because a 32-bit one could never reach the end value of
// 2^32 and the loop would not stop.
TEST(JsonFloat, ShortestTextReadsBackExactly) {
  // A sweep of bit patterns across the whole 32-bit range, through the writer's
  // text and read_f32, must give back the same bits.
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 7919 * 13) {
    const auto b = static_cast<std::uint32_t>(bits);
    float v;
    // Copying the bytes gives the float with exactly this bit pattern; a cast would convert the
    // integer's value instead.
    std::memcpy(&v, &b, 4);
    // Infinities and NaNs are written as null, which read_f32 rejects, so they cannot take part in
    // the round trip.
    if (!std::isfinite(v)) continue;
    const std::string text = format_f32(v);
    Reader r(text);
    // Starts away from zero so that a reader which reports success without storing anything is
    // caught on the first pattern, whose value is 0.0.
    float back = 1.0f;
    ASSERT_TRUE(read_f32(r, back).has_value()) << text;
    std::uint32_t b2;
    std::memcpy(&b2, &back, 4);
    // Bits are compared rather than values, since float equality treats 0.0 and -0.0 as the same
    // and would hide a lost sign.
    ASSERT_EQ(b2, b) << text;
  }
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

TEST(JsonWriter, LayoutNestingAndEmptyArrays) {
  // The calls follow the nesting of the document: inside an object each value comes right after
  // its key, inside an array values stand alone, and each begin has its matching end. Commas, line
  // breaks and indentation come from the writer, not from the caller.
  Writer w;
  w.begin_object();
  w.key("name");
  w.string("x");
  w.key("list");
  // An array closed with nothing in it stays on one line as [], without the line break and indent
  // that a filled one gets.
  w.begin_array();
  w.end_array();
  w.key("nested");
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.uint(1);
  w.sint(-2);
  w.begin_array();
  w.boolean(true);
  w.end_array();
  w.end_array();
  w.key("b");
  w.null();
  w.end_object();
  w.key("f");
  w.f32(0.5f);
  w.end_object();
  EXPECT_TRUE(w.valid());
  // Each level adds two spaces, array elements get a line each, and the text ends at the last
  // brace without a newline.
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [],\n"
            "  \"nested\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      -2,\n"
            "      [\n"
            "        true\n"
            "      ]\n"
            "    ],\n"
            "    \"b\": null\n"
            "  },\n"
            "  \"f\": 0.5\n"
            "}");
}

TEST(JsonWriter, Escapes) {
  std::string out;
  // The length of 19 counts the bytes after the compiler has resolved the escapes. The literal is
  // split after \x01 because the f that follows is a hex digit and would be taken into the same
  // escape. Slash, \x7f and the two bytes of the accented letter must pass through unchanged;
  // quotes, backslashes and bytes below 0x20 are escaped, with short forms where JSON has them.
  append_quoted(out, std::string("a\nb\tc\"d\\e\x01" "f\x1f/\x7f\b\f\r\xc3\xa9", 19));
  EXPECT_EQ(out, "\"a\\nb\\tc\\\"d\\\\e\\u0001f\\u001f/\x7f\\b\\f\\r\xc3\xa9\"");
  out.clear();
  // The explicit length is needed because a view built from the bare pointer would end at the zero
  // byte and be empty.
  append_quoted(out, std::string_view("\0", 1));
  EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonWriter, InvalidUtf8MarksWriterInvalid) {
  // One sample for each way to be malformed: a byte that never occurs in UTF-8, an overlong slash,
  // the surrogate U+D800, a code point just above U+10FFFF, and a three-byte sequence cut after
  // two bytes.
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82"}) {
    Writer w;
    w.begin_array();
    w.string(bad);
    w.end_array();
    // The mark outlasts the later end_array call, so a caller can write a whole document and ask
    // once at the end.
    EXPECT_FALSE(w.valid()) << bad;
  }
  Writer w;
  // Well-formed sequences of four, three and two bytes, the counterpart of the rejected samples
  // above.
  w.string("\xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9");
  EXPECT_TRUE(w.valid());
}

TEST(JsonUtf8, Validation) {
  EXPECT_TRUE(valid_utf8(""));
  // These four bytes are U+10FFFF, the last code point there is; the writer test above rejects the
  // one after it.
  EXPECT_TRUE(valid_utf8("plain \xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(valid_utf8("\xe0\x80\x80"));  // overlong
  // A continuation byte with no lead byte before it.
  EXPECT_FALSE(valid_utf8("\x80"));
}

// ---------------------------------------------------------------------------
// Reader: syntax errors with their positions
// ---------------------------------------------------------------------------

struct ErrCase {
  std::string text;
  std::string message;
  // Counted from 1, and moved on by a line feed; the carriage return in the table's last row does
  // not add a line.
  std::size_t line;
  // Counts bytes on the line, not characters. For a wrong byte it is that byte's place starting at
  // 1; at the end of the text it is the number of bytes already read on the line, so empty text
  // gives 0.
  std::size_t column;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of ErrCase.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ErrCase& c, std::ostream* os) { *os << "text: " << c.text; }

// Reads one whole document into memory.
Status read_document(std::string_view text) {
  Reader r(text);
  Value v;
  if (auto s = r.read_value(v); !s) return s;
  // read_value stops after one value, so only finish notices leftovers: for "[] x" the array reads
  // well and the error comes from here, at column 4.
  return r.finish();
}

// Skips one whole document.
Status skip_document(std::string_view text) {
  // Takes the same two steps as read_document but builds no Value, so syntax errors have to be
  // found by the skipping code itself.
  Reader r(text);
  if (auto s = r.skip_value(); !s) return s;
  return r.finish();
}

// The suite runs its one test body once for each row of the table below.
class JsonSyntaxError : public ::testing::TestWithParam<ErrCase> {};

// Reading and skipping must agree on message and position, so that a mistake is reported the same
// way whether it sits in a value that is used or in one that is passed over.
TEST_P(JsonSyntaxError, MessageAndPositionWhenReadAndWhenSkipped) {
  const ErrCase& c = GetParam();
  const Error want{c.message, c.line, c.column};
  auto read = read_document(c.text);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), want) << read.error().to_string();
  // Number range is checked only for values that are read.
  if (c.message != "number out of range") {
    // The row with 1e400 does not come here: it is well-formed JSON, and skipping never converts
    // it to a double.
    auto skipped = skip_document(c.text);
    ASSERT_FALSE(skipped.has_value());
    EXPECT_EQ(skipped.error(), want) << skipped.error().to_string();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntaxError,
    ::testing::Values(
        ErrCase{"", "EOF while parsing a value", 1, 0},
        ErrCase{"  \n ", "EOF while parsing a value", 2, 1},
        ErrCase{"\xef\xbb\xbf{}", "expected value", 1, 1},
        ErrCase{"[1,]", "trailing comma", 1, 4},
        ErrCase{"{\"a\":1,}", "trailing comma", 1, 8},
        ErrCase{"[1 2]", "expected `,` or `]`", 1, 4},
        ErrCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        ErrCase{"{\"a\" 1}", "expected `:`", 1, 6},
        ErrCase{"{1:2}", "key must be a string", 1, 2},
        ErrCase{"[", "EOF while parsing a list", 1, 1},
        ErrCase{"[1,", "EOF while parsing a value", 1, 3},
        ErrCase{"{", "EOF while parsing an object", 1, 1},
        ErrCase{"{\"a\"", "EOF while parsing an object", 1, 4},
        ErrCase{"\"abc", "EOF while parsing a string", 1, 4},
        ErrCase{"tru", "EOF while parsing a value", 1, 3},
        ErrCase{"trux", "expected ident", 1, 4},
        ErrCase{"[nulL]", "expected ident", 1, 5},
        ErrCase{"01", "invalid number", 1, 2},
        ErrCase{"-", "EOF while parsing a value", 1, 1},
        ErrCase{"-a", "invalid number", 1, 2},
        ErrCase{"1.", "EOF while parsing a value", 1, 2},
        ErrCase{"1.x", "invalid number", 1, 3},
        ErrCase{"1e", "EOF while parsing a value", 1, 2},
        ErrCase{"1e+x", "invalid number", 1, 4},
        ErrCase{"[1e400]", "number out of range", 1, 6},
        ErrCase{"\"\\x\"", "invalid escape", 1, 3},
        ErrCase{"\"\\u12G4\"", "invalid escape", 1, 7},
        ErrCase{"\"\\u12", "EOF while parsing a string", 1, 5},
        ErrCase{"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
        ErrCase{"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
        ErrCase{"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 7},
        ErrCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        ErrCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string",
                1, 3},
        ErrCase{"\"\xff\"", "invalid unicode code point", 1, 2},
        ErrCase{"[] x", "trailing characters", 1, 4},
        ErrCase{"{} {}", "trailing characters", 1, 4},
        ErrCase{"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:`", 3, 7},
        ErrCase{"[\n1,\n}", "expected value", 3, 1},
        // Long plain runs (scanned eight bytes at a time) up to the byte at fault.
        ErrCase{"\"abcdefghijklmnop\\x\"", "invalid escape", 1, 19},
        ErrCase{"\"abcdefghijklmnop\x01\"",
                "control character (\\u0000-\\u001F) found while parsing a string", 1, 18},
        ErrCase{"\"abcdefghijklmnop\xff\"", "invalid unicode code point", 1, 18},
        ErrCase{"\"abcdefghijklmnop", "EOF while parsing a string", 1, 17},
        ErrCase{"\"a\xc3", "EOF while parsing a string", 1, 3},
        ErrCase{"[\n" + std::string(20, ' ') + "x]", "expected value", 2, 21},
        ErrCase{"[1," + std::string(19, ' ') + "\t\r\n  ]", "trailing comma", 2, 3}));

TEST(JsonReader, ValidTextsAndTrailingWhitespace) {
  for (const char* ok : {"{}", "[]", "{\"a\": [1, -2.5e3, true, false, null, \"x\\u00e9\"]}\n  ",
                         "\"\\ud83d\\ude00\"", "-0", "0.0e0", "[[],{}]"}) {
    // The first sample ends in a newline and blanks, so finish has to accept whitespace after the
    // value.
    EXPECT_TRUE(read_document(ok).has_value()) << ok;
    EXPECT_TRUE(skip_document(ok).has_value()) << ok;
  }
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
  Reader r("\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00 plain\"");
  auto s = r.parse_string();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, "a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80 plain");
}

TEST(JsonReader, LongStringsWithEscapesAndNonAscii) {
  // Sixteen plain bytes come before the escape and before the accented letter, so a scan in blocks
  // of eight has to stop exactly there and then carry on with the rest.
  Reader r("[\"0123456789abcdef\\n0123456789abcdef\", \"0123456789abcdef\xc3\xa9xyz\"]");
  ASSERT_TRUE(r.begin_array().has_value());
  // The same flag goes to each next_element call; it starts true because no comma stands before
  // the first element.
  bool first = true;
  ASSERT_TRUE(*r.next_element(first));
  EXPECT_EQ(r.parse_string().value(), "0123456789abcdef\n0123456789abcdef");
  ASSERT_TRUE(*r.next_element(first));
  EXPECT_EQ(r.parse_string().value(), "0123456789abcdef\xc3\xa9xyz");
  // The closing bracket yields a value of false, not an error, so the result is dereferenced to
  // look at it.
  EXPECT_FALSE(*r.next_element(first));
}

TEST(JsonReader, NumbersKeepTheirKind) {
  // The kind depends on sign and size: 2^64-1 is the largest Unsigned, -2^63 the smallest Signed,
  // and 2^64 fits neither and falls back to Float, which holds it exactly.
  Reader r("[18446744073709551615, -9223372036854775808, 18446744073709551616, 1.5, -0]");
  Value v;
  ASSERT_TRUE(r.read_value(v).has_value());
  ASSERT_EQ(v.items.size(), 5u);
  EXPECT_EQ(v.items[0].number.kind, Number::Kind::Unsigned);
  EXPECT_EQ(v.items[0].number.u, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(v.items[1].number.kind, Number::Kind::Signed);
  EXPECT_EQ(v.items[1].number.i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(v.items[2].number.kind, Number::Kind::Float);
  EXPECT_EQ(v.items[2].number.f, 18446744073709551616.0);
  EXPECT_EQ(v.items[3].number.f, 1.5);
  // The minus sign alone makes the number Signed, even for zero; the stored integer is a plain 0.
  EXPECT_EQ(v.items[4].number.kind, Number::Kind::Signed);
  EXPECT_EQ(v.items[4].number.i, 0);
}

// read_value accepts 127 nested containers and refuses the 128th as it opens, hence column 128.
// The limit belongs to values held in memory; skipping has none.
TEST(JsonReader, NestingLimitForReadValues) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_document(ok).has_value());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = read_document(deep);
  ASSERT_FALSE(r.has_value());
  // The extra parentheses keep the preprocessor from splitting the braced list into separate macro
  // arguments at its commas.
  EXPECT_EQ(r.error(), (Error{"recursion limit exceeded", 1, 128}));
}

TEST(JsonReader, SkippingHasNoDepthLimitAndNoRecursion) {
  // A million nested levels would exhaust any call stack if skipping recursed.
  constexpr std::size_t kDepth = 1'000'000;
  std::string deep;
  // An upper bound: an object level takes five bytes to open and one to close, an array level two
  // in all, so no growth happens while building.
  deep.reserve(kDepth * 6 + 2);
  for (std::size_t i = 0; i < kDepth; ++i) deep += i % 2 ? "{\"k\":" : "[";
  deep += "0";
  // Closes in reverse order so that each bracket matches its level. The test comes before the
  // decrement, which lets the unsigned index reach 0 without wrapping round.
  for (std::size_t i = kDepth; i-- > 0;) deep += i % 2 ? "}" : "]";
  EXPECT_TRUE(skip_document(deep).has_value());
  // Cut short, it still fails cleanly at the end of the text.
  auto cut = skip_document(std::string_view(deep).substr(0, deep.size() - 10));
  ASSERT_FALSE(cut.has_value());
  // Only the start of the message is compared, since "a list", "an object" and "a value" all begin
  // this way and the wording depends on where the cut falls.
  EXPECT_EQ(cut.error().message.rfind("EOF while parsing a", 0), 0u) << cut.error().message;
}

// ---------------------------------------------------------------------------
// Typed readers
// ---------------------------------------------------------------------------

template <class F>
Error fails(std::string_view text, F&& read) {
  Reader r(text);
  auto s = read(r);
  // This has to be EXPECT: the ASSERT macros return without a value and so do not compile in a
  // function that returns an Error.
  EXPECT_FALSE(s.has_value()) << text;
  // Calling error() on a result that holds a value is undefined, so an unexpected success gives an
  // empty Error, which then fails the caller's comparison too.
  return s ? Error{} : s.error();
}

TEST(JsonTyped, IntegerAndFloatErrors) {
  std::uint32_t u32 = 0;
  std::uint8_t u8 = 0;
  std::int64_t i64 = 0;
  float f = 0;
  double d = 0;
  const auto u32r = [&](Reader& r) { return read_u32(r, u32); };
  // The spelling decides the type: 1920.0 is a whole number but still floating point, so this is
  // an invalid type. An integer that does not fit, such as -1, is an invalid value instead. Both
  // are reported at the last byte of the number.
  EXPECT_EQ(fails("1920.0", u32r),
            (Error{"invalid type: floating point `1920.0`, expected u32", 1, 6}));
  EXPECT_EQ(fails("-1", u32r), (Error{"invalid value: integer `-1`, expected u32", 1, 2}));
  EXPECT_EQ(fails("4294967296", u32r),
            (Error{"invalid value: integer `4294967296`, expected u32", 1, 10}));
  // The message shows the value as the writer would format it, not the source text, so 1e2 appears
  // as 100.0.
  EXPECT_EQ(fails("1e2", u32r),
            (Error{"invalid type: floating point `100.0`, expected u32", 1, 3}));
  EXPECT_EQ(fails("null", u32r), (Error{"invalid type: null, expected u32", 1, 4}));
  EXPECT_EQ(fails("\"7\"", u32r), (Error{"invalid type: string \"7\", expected u32", 1, 3}));
  // Containers are refused on their opening byte, unlike scalars, which are read to their end
  // first.
  EXPECT_EQ(fails("[1]", u32r), (Error{"invalid type: sequence, expected u32", 1, 1}));
  EXPECT_EQ(fails(" {}", u32r), (Error{"invalid type: map, expected u32", 1, 2}));
  EXPECT_EQ(fails("true", u32r), (Error{"invalid type: boolean `true`, expected u32", 1, 4}));
  EXPECT_EQ(fails("256", [&](Reader& r) { return read_u8(r, u8); }),
            (Error{"invalid value: integer `256`, expected u8", 1, 3}));
  EXPECT_EQ(fails("9223372036854775808", [&](Reader& r) { return read_i64(r, i64); }),
            (Error{"invalid value: integer `9223372036854775808`, expected i64", 1, 19}));
  // Compare with the case before: 2^63 still fits an unsigned integer and is an invalid value,
  // while 10^20 is beyond 2^64, has already become a Float, and so is an invalid type.
  EXPECT_EQ(fails("100000000000000000000", [&](Reader& r) { return read_i64(r, i64); }),
            (Error{"invalid type: floating point `1e+20`, expected i64", 1, 21}));
  EXPECT_EQ(fails("null", [&](Reader& r) { return read_f32(r, f); }),
            (Error{"invalid type: null, expected f32", 1, 4}));
  EXPECT_EQ(fails("\"a\\nb\"", [&](Reader& r) { return read_f64(r, d); }),
            (Error{"invalid type: string \"a\\nb\", expected f64", 1, 6}));
  // A value beyond the 32-bit range would become infinite: refused.
  EXPECT_EQ(fails("1e39", [&](Reader& r) { return read_f32(r, f); }),
            (Error{"invalid value: floating point `1e+39`, expected a finite f32", 1, 4}));
  // No double can hold this, so it fails while the number is parsed, with the general message,
  // before read_f64 has a value to judge.
  EXPECT_EQ(fails("1e309", [&](Reader& r) { return read_f64(r, d); }),
            (Error{"number out of range", 1, 5}));
  bool b = false;
  EXPECT_EQ(fails("1", [&](Reader& r) { return read_bool(r, b); }),
            (Error{"invalid type: integer `1`, expected a boolean", 1, 1}));
  std::string s;
  // The caller supplies the phrase after "expected", which lets a string field name what it holds.
  EXPECT_EQ(fails("1", [&](Reader& r) { return read_string(r, s, "path string"); }),
            (Error{"invalid type: integer `1`, expected path string", 1, 1}));
}

TEST(JsonTyped, AcceptedValues) {
  Reader r("[5, -7, 1e-50, 16777217, 0.1, 255, -9223372036854775808]");
  ASSERT_TRUE(r.begin_array().has_value());
  bool first = true;
  double d = 0;
  float f = 0;
  std::uint8_t u8 = 0;
  std::int64_t i = 0;
  ASSERT_TRUE(*r.next_element(first));
  // Integers are accepted where a float is wanted, though not the other way round.
  ASSERT_TRUE(read_f64(r, d).has_value());
  EXPECT_EQ(d, 5.0);
  ASSERT_TRUE(*r.next_element(first));
  ASSERT_TRUE(read_f32(r, f).has_value());
  EXPECT_EQ(f, -7.0f);
  ASSERT_TRUE(*r.next_element(first));
  ASSERT_TRUE(read_f32(r, f).has_value());
  EXPECT_EQ(f, 0.0f);  // below the smallest 32-bit subnormal
  ASSERT_TRUE(*r.next_element(first));
  ASSERT_TRUE(read_f32(r, f).has_value());
  // 16777217 is 2^24+1, halfway between two floats, and the tie goes to the even one.
  EXPECT_EQ(f, 16777216.0f);  // the integer converted to the nearest float
  ASSERT_TRUE(*r.next_element(first));
  ASSERT_TRUE(read_f32(r, f).has_value());
  EXPECT_EQ(f, 0.1f);
  ASSERT_TRUE(*r.next_element(first));
  ASSERT_TRUE(read_u8(r, u8).has_value());
  EXPECT_EQ(u8, 255);
  ASSERT_TRUE(*r.next_element(first));
  ASSERT_TRUE(read_i64(r, i).has_value());
  EXPECT_EQ(i, std::numeric_limits<std::int64_t>::min());
  // After next_element has said there are no more elements, end_array closes the list, and only
  // then can finish check that nothing follows.
  EXPECT_FALSE(*r.next_element(first));
  EXPECT_TRUE(r.end_array().has_value());
  EXPECT_TRUE(r.finish().has_value());
}

TEST(JsonTyped, UnitVariants) {
  // Static storage lets the lambda below use the list without capturing it. The order matters,
  // because the result is an index into it.
  static constexpr std::string_view kKinds[] = {"Video", "Audio"};
  const auto read = [](std::string_view text) {
    Reader r(text);
    // A variant may be a bare string or an object with the name as its single key and null as its
    // value; both give the same index.
    return read_unit_variant(r, kKinds);
  };
  EXPECT_EQ(read("\"Audio\"").value(), 1u);
  EXPECT_EQ(read("{\"Audio\": null}").value(), 1u);
  EXPECT_EQ(read("{ \"Video\" : null }").value(), 0u);
  struct Case {
    const char* text;
    Error want;
  };
  // Names are matched exactly, so "video" is unknown. In the object form the name is judged before
  // the value, at the end of the key, and a second key is refused at the comma, column 15, rather
  // than when it is read.
  const Case cases[] = {
      {"\"Text\"", {"unknown variant `Text`, expected `Video` or `Audio`", 1, 6}},
      {"\"video\"", {"unknown variant `video`, expected `Video` or `Audio`", 1, 7}},
      {"5", {"expected value", 1, 1}},
      {"null", {"expected value", 1, 1}},
      {"[\"Audio\"]", {"expected value", 1, 1}},
      {"{\"Audio\": 1}", {"invalid type: integer `1`, expected unit", 1, 11}},
      {"{}", {"expected value", 1, 2}},
      {"{\"Audio\": null, \"Video\": null}", {"expected value", 1, 15}},
      {"{7: null}", {"key must be a string", 1, 2}},
      {"{\"Text\": null}", {"unknown variant `Text`, expected `Video` or `Audio`", 1, 7}},
      {"", {"EOF while parsing a value", 1, 0}},
  };
  for (const auto& c : cases) {
    auto got = read(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.want) << c.text << " -> " << got.error().to_string();
  }
}

TEST(JsonTyped, NameLists) {
  static constexpr std::string_view one[] = {"A"};
  static constexpr std::string_view three[] = {"A", "B", "C"};
  // A single name stands bare and three are introduced by "one of"; two are joined by "or", as the
  // variant errors above show.
  EXPECT_EQ(expected_names(one), "`A`");
  EXPECT_EQ(expected_names(three), "one of `A`, `B`, `C`");
}

TEST(JsonTyped, FixedArrays) {
  float rgb[3] = {};
  const auto read = [&](std::string_view text) {
    Reader r(text);
    // The callback receives the index and stores the element itself, so elements before a failure
    // have already been written to rgb.
    return read_tuple(r, 3, "an array of length 3", "an array of length 3",
                      [&](std::size_t i) { return read_f32(r, rgb[i]); });
  };
  ASSERT_TRUE(read("[1, 0.5, 0]").has_value());
  EXPECT_EQ(rgb[1], 0.5f);
  EXPECT_EQ(read("[1, 0.5]").error(),
            (Error{"invalid length 2, expected an array of length 3", 1, 8}));
  // The fourth element is refused by read_tuple itself, since finish is not called here. A comma
  // followed directly by the bracket gets its own message.
  EXPECT_EQ(read("[1, 0.5, 0, 1]").error(), (Error{"trailing characters", 1, 13}));
  EXPECT_EQ(read("[1, 0.5, 0,]").error(), (Error{"trailing comma", 1, 12}));
  EXPECT_EQ(read("7").error(), (Error{"invalid type: integer `7`, expected an array of length 3", 1, 1}));
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

struct Point {
  std::uint32_t x = 0;
  // A default other than zero, so that a field left out can be told from one that was cleared.
  float y = 2.5f;
  std::optional<std::uint32_t> z;
};

// The order here is the order of the array form, and the positions are the indices handed to the
// callback in read_point. Moving an entry means changing that switch as well.
constexpr Field kPointFields[] = {
    {"x", Presence::Required}, {"y", Presence::Default}, {"z", Presence::Optional}};
constexpr Record kPoint{"struct Point", kPointFields};

Result<Point> read_point(std::string_view text) {
  Reader r(text);
  Point p;
  // read_record handles the keys, the separators and missing or repeated fields; the callback only
  // has to read the one value at the reader's current position.
  auto s = read_record(r, kPoint, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return read_u32(r, p.x);
      case 1: return read_f32(r, p.y);
      default: {
        // Three outcomes: an error, true when a null was there and has been consumed, or false
        // with the value still waiting to be read.
        auto null = read_null(r);
        if (!null) return std::unexpected(null.error());
        if (*null) return {};
        std::uint32_t z = 0;
        if (auto st = read_u32(r, z); !st) return st;
        p.z = z;
        return {};
      }
    }
  });
  // The error is wrapped again because Status and Result<Point> are different types.
  if (!s) return std::unexpected(s.error());
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return p;
}

TEST(JsonRecord, ObjectAndArrayFormsAgree) {
  // The object form takes keys in any order and leaves y at its default; the array form gives the
  // three fields by position.
  auto a = read_point("{\"z\": 4, \"x\": 1}");
  auto b = read_point("[1, 2.5, 4]");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->x, 1u);
  EXPECT_EQ(a->y, 2.5f);
  EXPECT_EQ(a->z, 4u);
  EXPECT_EQ(b->x, a->x);
  EXPECT_EQ(b->y, a->y);
  EXPECT_EQ(b->z, a->z);
  auto c = read_point("{\"x\": 1}");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->y, 2.5f);
  EXPECT_FALSE(c->z.has_value());
  // In the array form a null fills the place of the optional field.
  auto d = read_point("[1, 3, null]");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->y, 3.0f);
  EXPECT_FALSE(d->z.has_value());
}

TEST(JsonRecord, UnknownKeysAreSkippedWithTheirValues) {
  // Keys are compared exactly, so "X" and the empty key are as unknown as "w".
  auto p = read_point(
      "{\"w\": [1, {\"q\": [true, null, \"s\\n\", -1.5e-3]}], \"X\": {}, \"x\": 7, \"\": 0}");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, 7u);
  // A deep unknown value is skipped without recursion.
  std::string deep = "{\"junk\": " + std::string(200'000, '[') + std::string(200'000, ']') +
                     ", \"x\": 3}";
  // 200,000 levels is far past what read_value allows, so this passes only if unknown values go
  // through the skipping code.
  auto q = read_point(deep);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->x, 3u);
  // ...but it must still be well-formed.
  auto bad = read_point("{\"w\": [1, 2,], \"x\": 7}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), (Error{"trailing comma", 1, 13}));
}

TEST(JsonRecord, Errors) {
  struct Case {
    const char* text;
    Error want;
  };
  // A missing field is noticed at the closing brace, a repeated one at the end of its second key.
  // For a short array the number is the index of the first field that could not be filled: [1]
  // gives x, y takes its default, and z at index 2 has none, so the length reads 2. Hence z may be
  // left out of an object but not of an array.
  const Case cases[] = {
      {"{\"y\": 1}", {"missing field `x`", 1, 8}},
      {"{\n  \"y\": 1\n}", {"missing field `x`", 3, 1}},
      {"{\"x\": 1, \"x\": 1}", {"duplicate field `x`", 1, 12}},
      {"[1]", {"invalid length 2, expected struct Point with 3 elements", 1, 3}},
      {"[]", {"invalid length 0, expected struct Point with 3 elements", 1, 2}},
      {"[1, 3, 4, 5]", {"trailing characters", 1, 11}},
      {"[1, 3, 4,]", {"trailing comma", 1, 10}},
      {"5", {"invalid type: integer `5`, expected struct Point", 1, 1}},
      {"\"s\"", {"invalid type: string \"s\", expected struct Point", 1, 3}},
      {"null", {"invalid type: null, expected struct Point", 1, 4}},
      {"{\"x\": 1.5}", {"invalid type: floating point `1.5`, expected u32", 1, 9}},
      {"{\"x\": [1]}", {"invalid type: sequence, expected u32", 1, 7}},
      {"{\"x\": 1, \"y\": null}", {"invalid type: null, expected f32", 1, 18}},
      {"{\"x\": 1, \"y\": 1e39}", {"invalid value: floating point `1e+39`, expected a finite f32", 1, 18}},
      {"{\"x\": 1} 1", {"trailing characters", 1, 10}},
      {"{\"x\": 1", {"EOF while parsing an object", 1, 7}},
  };
  for (const auto& c : cases) {
    auto got = read_point(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.want) << c.text << " -> " << got.error().to_string();
  }
}

TEST(JsonRecord, LengthTextOfOneField) {
  constexpr Field one[] = {{"frames", Presence::Required}};
  // The noun follows the count: one element here, three elements for Point.
  EXPECT_EQ((Record{"struct AudioMeta", one}.length_text()), "struct AudioMeta with 1 element");
}

}  // namespace
}  // namespace zinvo::json
