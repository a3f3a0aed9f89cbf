// UTF-8 decoding of outside text: every malformed sequence becomes U+FFFD and
// consumes one byte; white space follows Unicode's White_Space set.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zinvo {
namespace {

// Checks the decoder, the counter, the offset lookup, the encoder and the white space test against
// fixed bytes and code points. The helper starts from an empty vector, so its result holds just
// what one call decoded.
std::vector<std::uint32_t> decode(std::string_view s) {
  std::vector<std::uint32_t> out;
  utf8::decode(s, out);
  return out;
}

TEST(Utf8, DecodesAndReplacesMalformedSequencesByteByByte) {
  constexpr std::uint32_t R = utf8::kReplacement;
  // Some literals are split in two because a hex escape takes every hex digit after it: "\x80a"
  // would be one escape, not a byte and a letter.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {"ascii", "ab", {'a', 'b'}},
      {"two to four bytes", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x8E\xAC", {0xE9, 0x2026, 0x1F3AC}},
      {"lone continuation",
       "\x80"
       "a",
       {R, 'a'}},
      {"truncated at the end", "a\xE2\x80", {'a', R, R}},
      {"overlong slash", "\xC0\xAF", {R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"bad continuation",
       "\xE2"
       "a\xA6",
       {R, 'a', R}},
      {"0xFF", "\xFF", {R}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.want) << c.what;
}

TEST(Utf8, CountsOffsetsAndRoundTrips) {
  const std::string s = "a\xC3\xA9\xE2\x80\xA6z";
  EXPECT_EQ(utf8::count(s), 4u);
  EXPECT_EQ(utf8::offset_of(s, 0), 0u);
  // 'a' takes one byte and U+00E9 two, so code point 2 starts at byte 3.
  EXPECT_EQ(utf8::offset_of(s, 2), 3u);
  // An index past the four code points gives the byte length, 7.
  EXPECT_EQ(utf8::offset_of(s, 10), s.size());
  std::string back;
  for (std::uint32_t cp : decode(s + "\xF0\x9F\x8E\xAC")) utf8::append(back, cp);
  EXPECT_EQ(back, s + "\xF0\x9F\x8E\xAC");
}

TEST(Utf8, WhiteSpaceIsTheUnicodeSet) {
  // Holds both ends of the runs 0x09 to 0x0D and 0x2000 to 0x200A; the next list holds their outer
  // neighbours 0x08, 0x0E and 0x200B.
  for (std::uint32_t c : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u,
                          0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << c;
  }
  for (std::uint32_t c : {0x08u, 0x0Eu, 0x61u, 0x200Bu, 0x2026u, 0xFEFFu}) {
    EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << c;
  }
}

}  // namespace
}  // namespace zinvo
