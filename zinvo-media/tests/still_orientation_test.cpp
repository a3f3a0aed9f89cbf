// Still images are turned by their EXIF orientation: a JPEG with each of the
// eight values in an APP1 segment written here, and a TIFF whose own tag
// says so, decoded to the picture a photo viewer shows.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <array>

#include "samples.hpp"
#include "zinvo/media/still.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

using Rgb = std::array<int, 3>;
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// A 64x32 picture of four flat quadrants: red, green on top, blue, white
// below, so that every turn and mirror puts another colour in each corner.
std::vector<std::uint8_t> quadrants() {
  std::vector<std::uint8_t> px(64 * 32 * 3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgb& c = y < 16 ? (x < 32 ? kRed : kGreen) : (x < 32 ? kBlue : kWhite);
      for (int k = 0; k < 3; ++k) px[(y * 64 + x) * 3 + k] = static_cast<std::uint8_t>(c[k]);
    }
  return px;
}

bool write_picture(const fs::path& path, int orientation_tag) {
  auto out = OIIO::ImageOutput::create(path.string());
  if (!out) return false;
  OIIO::ImageSpec spec(64, 32, 3, OIIO::TypeDesc::UINT8);
  if (orientation_tag) spec.attribute("Orientation", orientation_tag);
  if (path.extension() == ".jpg") spec.attribute("Compression", "jpeg:100");
  const auto px = quadrants();
  return out->open(path.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) &&
         out->close();
}

// The JPEG with an Exif APP1 segment right after its start marker: a
// little-endian TIFF header and one IFD holding only the orientation.
std::string with_exif_orientation(const std::string& jpeg, std::uint16_t value) {
  std::string app1 =
      std::string("\xFF\xE1\x00\x22", 4) + std::string("Exif\0\0", 6) +
      std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
      std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
      std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8), 0, 0} +
      std::string(4, '\0');
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

// The colours at the centres of the picture's four quadrants.
std::array<Rgb, 4> corners(const RgbImage& img) {
  std::array<Rgb, 4> out{};
  const std::uint32_t xs[2] = {img.width / 4, img.width * 3 / 4},
                      ys[2] = {img.height / 4, img.height * 3 / 4};
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* p = img.rgb.data() + (std::size_t{ys[i / 2]} * img.width + xs[i % 2]) * 3;
    out[i] = {p[0], p[1], p[2]};
  }
  return out;
}

void expect_colours(const std::array<Rgb, 4>& got, const std::array<Rgb, 4>& want) {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[i][k], want[i][k], 40) << "corner " << i << " channel " << k;
}

// What each EXIF value shows in the corners top-left, top-right,
// bottom-left, bottom-right of the 64x32 quadrants.
struct Shown {
  std::uint16_t value;
  std::uint32_t w, h;
  std::array<Rgb, 4> corners;
};
constexpr Shown kShown[] = {
    {1, 64, 32, {kRed, kGreen, kBlue, kWhite}},  // as stored
    {2, 64, 32, {kGreen, kRed, kWhite, kBlue}},  // mirrored left to right
    {3, 64, 32, {kWhite, kBlue, kGreen, kRed}},  // half a turn
    {4, 64, 32, {kBlue, kWhite, kRed, kGreen}},  // mirrored top to bottom
    {5, 32, 64, {kRed, kBlue, kGreen, kWhite}},  // about the main diagonal
    {6, 32, 64, {kBlue, kRed, kWhite, kGreen}},  // a quarter turn clockwise (a phone held upright)
    {7, 32, 64, {kWhite, kGreen, kBlue, kRed}},  // about the other diagonal
    {8, 32, 64, {kGreen, kWhite, kRed, kBlue}},  // a quarter turn counter-clockwise
};

TEST(StillOrientation, EveryExifValueOfAJpegIsApplied) {
  const fs::path dir = testing::make_temp_dir("orientation");
  const fs::path plain = dir / "plain.jpg";
  ASSERT_TRUE(write_picture(plain, 0));
  const std::string jpeg = testing::read_file(plain);
  for (const Shown& s : kShown) {
    SCOPED_TRACE(s.value);
    std::string name = "o";
    name += std::to_string(s.value) + ".jpg";
    const fs::path file = dir / name;
    testing::write_file(file, with_exif_orientation(jpeg, s.value));
    auto img = decode_still(file);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, s.w);
    EXPECT_EQ(img->height, s.h);
    expect_colours(corners(*img), s.corners);
  }
  // Without the segment, and with a value outside 1 to 8: as stored.
  for (const std::string& bytes : {jpeg, with_exif_orientation(jpeg, 9)}) {
    testing::write_file(dir / "other.jpg", bytes);
    auto img = decode_still(dir / "other.jpg");
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 64u);
    expect_colours(corners(*img), kShown[0].corners);
  }
}

TEST(StillOrientation, ATiffsOwnTagIsApplied) {
  const fs::path file = testing::make_temp_dir("orientation-tiff") / "turned.tif";
  ASSERT_TRUE(write_picture(file, 6));
  auto img = decode_still(file);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 32u);
  EXPECT_EQ(img->height, 64u);
  expect_colours(corners(*img), kShown[5].corners);
}

TEST(StillOrientation, TurnsMovePixelsExactly) {
  // A 3x2 picture of distinct pixels, turned by hand: pixel values are the
  // stored picture's indices 0..5 (row-major).
  RgbImage img;
  img.width = 3, img.height = 2;
  for (std::uint8_t i = 0; i < 6; ++i) img.rgb.insert(img.rgb.end(), {i, i, i});
  const struct {
    Orientation o;
    std::uint32_t w;
    std::vector<std::uint8_t> order;
  } cases[] = {
      {Orientation::Upright, 3, {0, 1, 2, 3, 4, 5}},
      {Orientation::MirrorH, 3, {2, 1, 0, 5, 4, 3}},
      {Orientation::Rotate180, 3, {5, 4, 3, 2, 1, 0}},
      {Orientation::MirrorV, 3, {3, 4, 5, 0, 1, 2}},
      {Orientation::Transpose, 2, {0, 3, 1, 4, 2, 5}},
      {Orientation::Rotate90, 2, {3, 0, 4, 1, 5, 2}},
      {Orientation::Transverse, 2, {5, 2, 4, 1, 3, 0}},
      {Orientation::Rotate270, 2, {2, 5, 1, 4, 0, 3}},
  };
  for (const auto& c : cases) {
    const RgbImage out = orient_image(img, c.o);
    EXPECT_EQ(out.width, c.w) << static_cast<int>(c.o);
    EXPECT_EQ(out.height, 6 / c.w) << static_cast<int>(c.o);
    std::vector<std::uint8_t> got;
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) got.push_back(out.rgb[i]);
    EXPECT_EQ(got, c.order) << static_cast<int>(c.o);
  }
}

}  // namespace
}  // namespace zinvo
