// Frame header parsing in its check order, and the LEB128 reader.
#include <gtest/gtest.h>

#include "zinvo/codec/frame.hpp"

namespace zinvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A valid header: 4:2:0, 8 bits, L levels, 64 x 48, 64 x 64 tiles, steps 1.
Bytes header(unsigned L = 3) {
  // Offsets the tests patch: tag at 0, version at 4, chroma at 5, depth at 6, levels at 7, width
  // at 8, height at 12, tile width and height at 16 and 18, rb at 20. Multi-byte values are
  // little-endian.
  Bytes b = {'Z', 'N', 'V', '1', 1, 0, 8, static_cast<std::uint8_t>(L), 64, 0, 0, 0, 48, 0, 0, 0, 64, 0, 64, 0, 9, 0, 0, 0};
  // Luma and then chroma have 3L + 1 two-byte steps each. With L = 3 that is 40 bytes after the 24
  // fixed ones, so the buffer is 64 bytes and chroma starts at 44.
  for (unsigned i = 0; i < 2 * (3 * L + 1); ++i) b.insert(b.end(), {1, 0});
  return b;
}

TEST(FrameHeader, ChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* want;
  };
  // Several rows damage two fields so that the message shows which check ran first: depth 11 with
  // levels 0 must report depth, and width 0 with tile width 0 must report dimensions. Reordering
  // the checks in parse breaks these rows.
  const Case cases[] = {
      {"23 bytes", [](Bytes& b) { b.resize(23); }, "data truncated"},
      {"bad tag", [](Bytes& b) { b[3] = '2'; b.resize(24); }, "not a ZNV1 stream"},
      {"bad tag beats short", [](Bytes& b) { b[0] = 'X'; b[4] = 9; }, "not a ZNV1 stream"},
      {"version", [](Bytes& b) { b[4] = 2; b[5] = 7; }, "unsupported: frame version"},
      {"chroma", [](Bytes& b) { b[5] = 3; b[6] = 12; }, "corrupt stream: chroma"},
      {"depth", [](Bytes& b) { b[6] = 11; b[7] = 0; }, "unsupported: bit depth"},
      {"depth 7", [](Bytes& b) { b[6] = 7; }, "unsupported: bit depth"},
      {"levels 0", [](Bytes& b) { b[7] = 0; b[8] = 0; }, "corrupt stream: levels"},
      {"levels 6", [](Bytes& b) { b[7] = 6; }, "corrupt stream: levels"},
      {"width 0", [](Bytes& b) { b[8] = 0; b[16] = 0; }, "corrupt stream: dimensions"},
      {"height 32769", [](Bytes& b) { b[12] = 1; b[13] = 0x80; }, "corrupt stream: dimensions"},
      {"tile 0", [](Bytes& b) { b[18] = 0; }, "corrupt stream: tile size"},
      {"tile not multiple", [](Bytes& b) { b[16] = 60; }, "corrupt stream: tile size"},
      {"steps missing", [](Bytes& b) { b.resize(24); }, "data truncated"},
      {"one byte short", [](Bytes& b) { b.pop_back(); }, "data truncated"},
      {"luma step 0", [](Bytes& b) { b[24 + 2 * 9] = 0; }, "corrupt stream: step"},
      {"chroma step 0", [](Bytes& b) { b[24 + 20] = 0; }, "corrupt stream: step"},
  };
  for (const auto& c : cases) {
    Bytes b = header();
    c.damage(b);
    const auto h = FrameHeader::parse(b);
    ASSERT_FALSE(h) << c.what;
    EXPECT_EQ(h.error().message(), c.want) << c.what;
  }
}

TEST(FrameHeader, ParsesFieldsAndFillsUnusedSteps) {
  Bytes b = header(3);
  b[24] = 7;            // luma LL step
  b[24 + 20 + 18] = 9;  // last chroma step
  b[21] = 0xAA;         // reserved bytes are not read
  b.push_back(0);       // trailing bytes are not read either
  const auto h = FrameHeader::parse(b);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->format, (FrameFormat{64, 48, 8, Chroma::C420}));
  EXPECT_EQ(h->levels, 3);
  EXPECT_EQ(h->rb, 9);
  EXPECT_EQ(h->tile_w, 64);
  // The buffer is 65 bytes with the trailing one, so 64 shows that the length is 24 + 2 * 20 and
  // not the input size.
  EXPECT_EQ(h->header_len, 64u);
  EXPECT_EQ(h->luma_steps[0], 7);
  EXPECT_EQ(h->chroma_steps[9], 9);
  for (int i = 10; i < 16; ++i) EXPECT_EQ(h->luma_steps[i] + h->chroma_steps[i], 2);

  Bytes five = header(5);  // 64 x 64 tiles are multiples of 2^6
  EXPECT_TRUE(FrameHeader::parse(five));
  // Only the tile height drops below 2^6, so the height must be checked as well as the width.
  five[18] = 32;
  const auto bad = FrameHeader::parse(five);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "corrupt stream: tile size");
}

TEST(Varint, ReadsLeb128) {
  struct Case {
    Bytes bytes;
    std::optional<std::uint64_t> want;
    std::size_t end;
  };
  // Seven bits per byte, low group first: 0x80, 0x01 is 0 + (1 << 7) = 128. The tenth byte is
  // shifted by 63, so only its lowest bit survives and 0x7F there gives 1 << 63. A continuation
  // bit on the tenth byte fails without reading an eleventh.
  const Case cases[] = {
      {{0x7F}, 127, 1},
      {{0x80, 0x01}, 128, 2},
      {{0x81, 0x80, 0x00}, 1, 3},  // not the shortest form, still read
      {{0x80}, std::nullopt, 1},
      {{}, std::nullopt, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~std::uint64_t{0}, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, std::uint64_t{1} << 63, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}, std::nullopt, 10},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(frame::read_varint(c.bytes, pos), c.want);
    // The position moves past consumed bytes on failure too: a lone 0x80 leaves it at 1.
    EXPECT_EQ(pos, c.end);
  }
}

}  // namespace
}  // namespace zinvo
