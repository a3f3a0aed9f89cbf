// The title rasteriser: picture metrics, font choice, the reveal, alignment,
// highlights, outline width and the premultiplied output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "zinvo/engine/titles.hpp"

namespace zinvo {
namespace {

// Bounding box (x0, y0, x1, y1 exclusive) of pixels with alpha > 0; all 0 if none.
std::array<std::uint32_t, 4> alpha_box(const TitleRaster& r, std::uint8_t threshold = 0) {
  std::array<std::uint32_t, 4> box{r.width, r.height, 0, 0};
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      if (r.pixels[(std::size_t{y} * r.width + x) * 4 + 3] > threshold) {
        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x + 1), box[3] = std::max(box[3], y + 1);
      }
    }
  }
  if (box[2] == 0) box = {0, 0, 0, 0};
  return box;
}

bool transparent(const TitleRaster& r) {
  return std::all_of(r.pixels.begin(), r.pixels.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(TitleRaster, DefaultTitleMetrics) {
  const TitleRaster r = rasterise_title(Title{}, 1.0f);
  EXPECT_EQ(r.height, 163u);  // M = 14, H = 134.09
  EXPECT_EQ(r.pixels.size(), std::size_t{r.width} * r.height * 4);
  EXPECT_FLOAT_EQ(r.size[0], static_cast<float>(r.width));
  EXPECT_FLOAT_EQ(r.size[1], 163.0f);
  // The top margin (14) holds no ink: glyphs start at the cap line, shadow below.
  EXPECT_GE(alpha_box(r)[1], 13u);
  const TitleRaster half = rasterise_title(Title{}, 0.5f);
  EXPECT_NEAR(half.size[0], r.size[0], 12.0f);  // margins do not scale exactly
  EXPECT_LT(half.width, r.width);
}

TEST(TitleRaster, FontChoiceIsCaseSensitiveWithMontserratFallback) {
  EXPECT_EQ(title_font_file("Open Sans"), "OpenSans_700Bold.ttf");
  EXPECT_EQ(title_font_file("open sans"), "Montserrat_800ExtraBold.ttf");
  EXPECT_EQ(title_font_file("montserrat"), "Montserrat_800ExtraBold.ttf");
  EXPECT_EQ(title_font_file("Comic"), "Montserrat_800ExtraBold.ttf");
  EXPECT_EQ(title_font_file("Permanent Marker"), "PermanentMarker_400Regular.ttf");
  // Heights follow each font's own ascent and descent (no shadow: M = 4).
  struct Case {
    const char* font;
    double asc, desc, upm;
  };
  for (Case c : {Case{"Inter", 1984, 494, 2048}, Case{"Anton", 2409, 674, 2048},
                 Case{"Bebas Neue", 900, 300, 1000}, Case{"Permanent Marker", 1136, 325, 1024},
                 Case{"Playfair Display", 1082, 251, 1000}}) {
    Title t;
    t.font = c.font;
    t.shadow = 0.0f;
    t.size = 100.0f;
    const double H = (c.asc + c.desc) * 100.0 / c.upm;
    EXPECT_EQ(rasterise_title(t, 1.0f).height, static_cast<std::uint32_t>(std::ceil(H + 8)))
        << c.font;
  }
}

TEST(TitleRaster, RevealCountsNonSpaceGlyphsAndKeepsTheSize) {
  Title t;
  t.text = "A B";
  t.shadow = 0.0f;
  const TitleRaster all = rasterise_title(t, 1.0f);
  const TitleRaster one = rasterise_title(t, 1.0f, 1);
  const TitleRaster none = rasterise_title(t, 1.0f, 0);
  EXPECT_EQ(one.width, all.width);
  EXPECT_EQ(none.height, all.height);
  EXPECT_TRUE(transparent(none));
  const auto box_all = alpha_box(all), box_one = alpha_box(one);
  EXPECT_EQ(box_one[0], box_all[0]);
  EXPECT_LT(box_one[2], box_all[0] + (box_all[2] - box_all[0]) / 2);  // only the A
  // The box is still painted with nothing revealed.
  t.bg = 1.0f;
  t.bg_color = {0, 0, 1};
  const TitleRaster boxed = rasterise_title(t, 1.0f, 0);
  EXPECT_FALSE(transparent(boxed));
  const std::size_t centre = (std::size_t{boxed.height / 2} * boxed.width + boxed.width / 2) * 4;
  EXPECT_EQ(boxed.pixels[centre + 2], 255);
  EXPECT_EQ(boxed.pixels[centre + 3], 255);
}

TEST(TitleRaster, LinesHeightsAndAlignment) {
  Title t;
  t.shadow = 0.0f;
  t.size = 100.0f;
  t.text = "Wide line\nab";
  const TitleRaster two = rasterise_title(t, 1.0f);
  t.text = "Wide line\nab\n";
  const TitleRaster three = rasterise_title(t, 1.0f);
  EXPECT_EQ(three.height - two.height, 115u);  // one more line advance of 1.15 x 100
  t.line_height = 0.1f;
  const TitleRaster tight = rasterise_title(t, 1.0f);
  EXPECT_EQ(three.height - tight.height, 2u * 65u);  // advance 50 instead of 115
  t.line_height = 1.15f;
  t.text = "a\rb";
  Title one_line = t;
  one_line.text = "ab";
  EXPECT_EQ(rasterise_title(t, 1.0f).height, rasterise_title(one_line, 1.0f).height);

  // The short second line's ink starts left, centred or right.
  t.text = "WWWWWW\ni";
  std::array<std::uint32_t, 3> starts{};
  for (std::uint8_t align : {0, 1, 2}) {
    t.align = align;
    const TitleRaster r = rasterise_title(t, 1.0f);
    TitleRaster lower = r;
    // Keep only the rows of the second line.
    for (std::uint32_t y = 0; y < 4 + 115; ++y) {
      std::fill_n(lower.pixels.begin() + std::size_t{y} * r.width * 4, r.width * 4, 0);
    }
    starts[align] = alpha_box(lower)[0];
  }
  EXPECT_LT(starts[0], starts[1]);
  EXPECT_LT(starts[1], starts[2]);
}

TEST(TitleRaster, HighlightColoursOnlyItsWord) {
  Title t;
  t.text = "AAA BBB";
  t.shadow = 0.0f;
  t.color = {1, 1, 1};
  t.highlight = std::pair<std::size_t, std::size_t>{4, 7};
  t.highlight_color = {0, 0, 1};
  const TitleRaster r = rasterise_title(t, 1.0f);
  std::uint64_t white_left = 0, blue_right = 0, white_right = 0;
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const std::uint8_t* p = &r.pixels[(std::size_t{y} * r.width + x) * 4];
      if (p[3] < 255) continue;
      const bool blue = p[0] == 0 && p[2] == 255, white = p[0] == 255;
      if (x < r.width / 2)
        white_left += white;
      else
        blue_right += blue, white_right += white;
    }
  }
  EXPECT_GT(white_left, 100u);
  EXPECT_GT(blue_right, 100u);
  EXPECT_EQ(white_right, 0u);
}

TEST(TitleRaster, OutlineWidthScalesWithThePicture) {
  Title t;
  t.text.assign(1,
                'I');  // (assigning a one-letter literal trips a GCC 12 -Wrestrict false positive)
  t.shadow = 0.0f;
  t.size = 200.0f;
  t.color = {1, 1, 1};
  t.outline = 3.0f;
  t.outline_color = {1, 0, 0};
  // The margin grows by the scaled outline: ceil(1.5 + 4) = 6 at scale 0.5.
  Title plain = t;
  plain.outline = 0.0f;
  const TitleRaster a = rasterise_title(t, 0.5f), b = rasterise_title(plain, 0.5f);
  EXPECT_EQ(a.height - b.height, 2u * (6u - 4u));
  // Measure the red band left of the stem on the middle row: about 1.5 px.
  auto red_run = [](const TitleRaster& r) {
    const std::uint32_t y = r.height / 2;
    double red = 0.0;
    for (std::uint32_t x = 0; x < r.width / 2 + 1; ++x) {
      const std::uint8_t* p = &r.pixels[(std::size_t{y} * r.width + x) * 4];
      if (p[1] > 128) break;  // the white text begins
      red += p[0] / 255.0;
    }
    return red;
  };
  EXPECT_NEAR(red_run(a), 1.5, 0.6);
  t.size = 400.0f;
  EXPECT_NEAR(red_run(rasterise_title(t, 0.5f)), 1.5, 0.6);  // not with the font size
}

TEST(TitleRaster, OutputIsPremultiplied) {
  Title t;
  t.text.assign(1,
                'I');  // (assigning a one-letter literal trips a GCC 12 -Wrestrict false positive)
  t.shadow = 0.0f;
  t.color = {1, 0, 0};
  const TitleRaster r = rasterise_title(t, 1.0f);
  // Red at coverage a is (a, 0, 0, a) byte for byte, so half coverage is
  // (128, 0, 0, 128); edge pixels of every coverage occur.
  std::size_t partial = 0;
  for (std::size_t i = 0; i < r.pixels.size(); i += 4) {
    const std::uint8_t a = r.pixels[i + 3];
    EXPECT_EQ(r.pixels[i], a);
    EXPECT_EQ(r.pixels[i + 1], 0);
    EXPECT_EQ(r.pixels[i + 2], 0);
    partial += a > 0 && a < 255;
  }
  EXPECT_GT(partial, 10u);
}

TEST(TitleRaster, HugeTitleIsBoundedAndEmptyTextIsMargins) {
  Title t;
  t.size = 5000.0f;
  t.text = "Wide huge title";
  const TitleRaster r = rasterise_title(t, 4.0f);
  EXPECT_LE(std::max(r.width, r.height), kMaxTitleSide);
  EXPECT_GT(r.size[0], 5000.0f);  // still the title's size in project pixels
  Title empty;
  empty.text = "";
  const TitleRaster e = rasterise_title(empty, 1.0f);
  EXPECT_EQ(e.width, 28u);
  EXPECT_TRUE(transparent(e));
  EXPECT_EQ(count_non_space("A B\t\xC2\xA0"
                            "C"),
            3u);
}

}  // namespace
}  // namespace zinvo
