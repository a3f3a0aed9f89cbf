// Guide overlays and the platforms' mock interfaces, read back from what a
// frame recorded.
#include "zinvo/app/guides.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zinvo/ui/lib.hpp"

namespace zinvo {
namespace {

// A quad of the draw list: its rect (before the anti-aliasing margin), colour
// and stroke.
struct Quad {
  Rect r;
  Color color;
  float stroke;
};

std::vector<Quad> quads(const DrawList& dl) {
  std::vector<Quad> out;
  for (std::size_t i = 0; i + 3 < dl.vertices.size();) {
    const UiVertex& v = dl.vertices[i];
    if (v.mode == static_cast<std::uint32_t>(DrawMode::Flat)) {  // a polygon: skip its points
      i += 4;
      continue;
    }
    const float cx = v.pos.x - v.local.x, cy = v.pos.y - v.local.y;
    out.push_back({{cx - v.half.x, cy - v.half.y, 2 * v.half.x, 2 * v.half.y}, v.color, v.stroke});
    i += 4;
  }
  return out;
}

bool near(Rect a, Rect b) {
  return std::abs(a.x - b.x) <= 0.5f && std::abs(a.y - b.y) <= 0.5f && std::abs(a.w - b.w) <= 1 &&
         std::abs(a.h - b.h) <= 1;
}

class Guides : public ::testing::Test {
 protected:
  std::vector<Quad> draw(const guides::GuideSettings& g, Rect picture) {
    ui.begin_frame(1920, 1080, 1);
    guides::draw_guides(ui, g, picture);
    std::vector<Quad> q = quads(ui.layers[kLayerBase]);
    ui.end_frame();
    return q;
  }
  Ui ui;
  const Rect pic{0, 0, 1600, 900};
};

TEST_F(Guides, AspectFrameBandsAndOpacity) {
  struct Case {
    std::uint64_t mode;
    float opacity;
    Rect frame;
    std::uint32_t alpha;
  };
  const Case cases[] = {
      {0, 0.85f, {546.875f, 0, 506.25f, 900}, 216},   // 9:16: side bands
      {4, 1.0f, {0, 115.272f, 1600, 669.456f}, 255},  // 2.39:1: top and bottom
      {4, 7.0f, {0, 115.272f, 1600, 669.456f}, 255},  // clamped
      {1, -1.0f, {350, 0, 900, 900}, 0},              // no bands drawn
  };
  for (const Case& c : cases) {
    guides::GuideSettings g;
    g.aspect_frame = true;
    g.frame_mode = c.mode;
    g.frame_opacity = c.opacity;
    const Rect f = guides::aspect_frame(pic, c.mode);
    EXPECT_TRUE(near(f, c.frame)) << c.mode << ": " << f.x << " " << f.y << " " << f.w << " "
                                  << f.h;
    const auto q = draw(g, pic);
    const auto bands = std::count_if(q.begin(), q.end(), [&](const Quad& k) {
      return k.stroke == 0 && (k.color >> 24) == c.alpha;
    });
    EXPECT_EQ(bands, c.alpha == 0 ? 0 : 2) << c.mode;  // two of the four bands are empty
    ASSERT_FALSE(q.empty());
    EXPECT_TRUE(near(q.back().r, c.frame)) << c.mode;  // the outline
    EXPECT_EQ(q.back().color >> 24, 0x59u);
  }
}

TEST_F(Guides, GridLinesMarginDiagonalsAndCentre) {
  guides::GuideSettings g;
  g.grid = true;
  g.opacity = 0.5f;
  g.color = 2;  // yellow
  auto q = draw(g, pic);
  ASSERT_EQ(q.size(), 4u);  // two columns, two rows
  EXPECT_TRUE(near(q[0].r, {533.333f - 0.5f, 0, 1, 900}));
  EXPECT_TRUE(near(q[2].r, {0, 300 - 0.5f, 1600, 1}));
  EXPECT_EQ(q[0].color, premultiply(0x7f00d4ffu));

  // A 45 % margin leaves the middle tenth with its outline.
  g.margin = 45;
  q = draw(g, pic);
  ASSERT_EQ(q.size(), 5u);
  EXPECT_TRUE(near(q.back().r, {720, 405, 160, 90}));
  EXPECT_EQ(q.back().stroke, 1);

  // One column and one row: no lines, but outline, diagonals and centre mark.
  g.cols = g.rows = 1;
  g.margin = 10;
  g.diagonals = g.center = true;
  g.width = 2;
  ui.begin_frame(1920, 1080, 1);
  guides::draw_guides(ui, g, pic);
  const DrawList& dl = ui.layers[kLayerBase];
  const auto flat = std::count_if(dl.vertices.begin(), dl.vertices.end(), [](const UiVertex& v) {
    return v.mode == static_cast<std::uint32_t>(DrawMode::Flat);
  });
  EXPECT_EQ(flat, 8);  // two diagonal quads
  q = quads(dl);
  ui.end_frame();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_TRUE(near(q[0].r, {160, 90, 1280, 720}));
  const float len = 0.04f * 720;
  EXPECT_TRUE(near(q[1].r, {800 - len, 449, 2 * len, 2}));
  EXPECT_TRUE(near(q[2].r, {799, 450 - len, 2, 2 * len}));
}

TEST_F(Guides, SafeAreasAndNoPlatformWithoutTheFrame) {
  guides::GuideSettings g;
  g.safe_areas = true;
  g.platform = 2;
  auto q = draw(g, pic);
  ASSERT_EQ(q.size(), 2u);  // only the two safe rectangles: no platform
  EXPECT_TRUE(near(q[0].r, {56, 31.5f, 1488, 837}));
  EXPECT_EQ(q[0].color, 0xffffffffu);
  EXPECT_TRUE(near(q[1].r, {80, 45, 1440, 810}));

  // With the 9:16 frame the safe areas follow the frame, after the platform.
  g.aspect_frame = true;
  q = draw(g, pic);
  const Rect f = guides::aspect_frame(pic, 0);
  EXPECT_GT(q.size(), 20u);
  EXPECT_TRUE(near(q[q.size() - 2].r, {f.x + f.w * 0.035f, 31.5f, f.w * 0.93f, 837}));
}

TEST(PlatformOverlay, LayoutsScaleWithTheFrameHeight) {
  using K = guides::OverlayItem::Kind;
  const Rect f{100, 50, 900, 1600};  // u = 16
  auto first_icon = [](const std::vector<guides::OverlayItem>& items) {
    return *std::find_if(items.begin(), items.end(),
                         [](const guides::OverlayItem& it) { return it.kind == K::Icon; });
  };
  const auto shorts = guides::platform_items(f, 1);
  // Twelve shade bands first, rising to alpha 52.
  ASSERT_GT(shorts.size(), 12u);
  EXPECT_EQ(shorts[0].color >> 24, 0u);
  EXPECT_EQ(shorts[11].color >> 24, 52u);
  EXPECT_FLOAT_EQ(shorts[0].rect.y, 50 + 1600 * 0.68f);
  // The Shorts search icon: 80 × 80, 208 px left of the right edge, 32 px down.
  const auto search = first_icon(shorts);
  EXPECT_EQ(search.glyph, 0xE151u);
  EXPECT_FLOAT_EQ(search.rect.x, 1000 - 208);
  EXPECT_FLOAT_EQ(search.rect.y, 50 + 32);
  EXPECT_FLOAT_EQ(search.rect.w, 80);
  EXPECT_FLOAT_EQ(search.rect.h, 80);
  EXPECT_NEAR(search.size, 48.96f, 1e-4);
  EXPECT_EQ(shorts.back().color, rgb(0xff0033));
  EXPECT_FLOAT_EQ(shorts.back().rect.w, 0.35f * 900);

  struct Case {
    std::uint64_t code;
    std::string_view first_text;
    std::size_t count;
  };
  const Case cases[] = {{1, "12K", 36}, {2, "Following", 45}, {3, "Reels", 32}, {0, "Reels", 32}};
  for (const Case& c : cases) {
    const auto items = guides::platform_items(f, c.code);
    EXPECT_EQ(items.size(), c.count) << c.code;
    const auto text = std::find_if(items.begin(), items.end(), [](const guides::OverlayItem& it) {
      return it.kind == K::Text;
    });
    ASSERT_NE(text, items.end());
    EXPECT_EQ(text->text, c.first_text) << c.code;
  }
  // A wider frame moves right-hand elements with the edge and keeps sizes.
  const auto wide = guides::platform_items({100, 50, 1900, 1600}, 1);
  EXPECT_FLOAT_EQ(first_icon(wide).rect.x, 2000 - 208);
  EXPECT_FLOAT_EQ(first_icon(wide).size, search.size);
}

TEST(PlatformOverlay, DrawsInsideTheFrameOnTheCurrentLayer) {
  Ui ui;
  ui.begin_frame(1200, 1000, 1);
  ui.layer = kLayerOverlay;
  const Rect f{100, 50, 506, 900};
  guides::draw_platform_overlay(ui, f, 2);
  const DrawList& dl = ui.layers[kLayerOverlay];
  EXPECT_GT(dl.vertices.size(), 40u);
  EXPECT_TRUE(ui.layers[kLayerBase].vertices.empty());
  for (const UiVertex& v : dl.vertices) {
    EXPECT_TRUE(v.pos.x >= f.x - 2 && v.pos.x <= f.right() + 2 && v.pos.y >= f.y - 2 &&
                v.pos.y <= f.bottom() + 2);
  }
  ui.end_frame();
}

}  // namespace
}  // namespace zinvo
