// Draw lists: snapping, culling, batching, the vertex layout of quads, lines,
// convex polygons, clipping and one-line text with cutting and alignment.
#include "zinvo/ui/draw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zinvo/ui/text.hpp"

namespace zinvo {
namespace {

// Exercises the draw list without a renderer: a test builds a fresh list, issues drawing calls and
// reads back the recorded vertices, indices and commands. A recorded quad takes four vertices and
// six indices, so vertex 4 starts the second quad, and a command covers a run of indices that
// share a clip and an image. Rects are snapped to physical pixels at the list's scale, then stored
// in logical units. The text tests share one text system whose scale must match the list's, so the
// helper that changes it also puts it back.
constexpr Color kRed = 0xff0000ffu;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// At the default scale of 1 a logical unit equals a physical pixel, which lets most tests expect
// plain whole numbers.
DrawList make_list(float scale = 1, Rect screen = {0, 0, 200, 100}) {
  DrawList dl;
  dl.reset(screen, scale);
  return dl;
}

// One text system for the file: loading the fonts is the slow part.
TextSystem& texts() {
  // Built on the first call and deliberately not deleted. Its scale and glyph atlas therefore
  // carry over from one test to the next.
  static TextSystem* ts = [] {
    auto* t = new TextSystem;
    t->set_fonts(FontSet::load("Open Sans"));
    return t;
  }();
  return *ts;
}

TEST(DrawList, SnapsToWholePhysicalPixelsAndKeepsThinRects) {
  auto dl = make_list();
  dl.fill_rect({10.2f, 5, 0.3f, 4}, kRed);  // would round to zero width
  ASSERT_EQ(dl.vertices.size(), 4u);
  EXPECT_EQ(dl.vertices[0].pos, (Vec2{10, 5}));
  EXPECT_EQ(dl.vertices[2].pos, (Vec2{11, 9}));

  // Empty and negative sizes are rejected rather than widened to one pixel like the thin rect
  // above, so the count stays at 4.
  dl.fill_rect({10, 5, 0, 4}, kRed);  // width 0 records nothing
  dl.fill_rect({10, 5, 4, -1}, kRed);
  EXPECT_EQ(dl.vertices.size(), 4u);

  auto hi = make_list(2);
  hi.fill_rect({1.3f, 0, 0.1f, 1}, kRed);  // 2.6 → 3, 2.8 → 3: grows to one pixel = 0.5
  ASSERT_EQ(hi.vertices.size(), 4u);
  // Physical columns 3 and 4 are stored divided by the scale: 3 / 2 = 1.5 and 4 / 2 = 2.
  EXPECT_FLOAT_EQ(hi.vertices[0].pos.x, 1.5f);
  EXPECT_FLOAT_EQ(hi.vertices[1].pos.x, 2.0f);
}

TEST(DrawList, TransparentColoursRecordOnlyImages) {
  // The top byte of a colour is alpha, so these corners are white but invisible.
  const std::array<Color, 4> clear{0x00ffffffu, 0x00ffffffu, 0x00ffffffu, 0x00ffffffu};
  auto dl = make_list();
  for (DrawMode m : {DrawMode::Shape, DrawMode::Text, DrawMode::Flat}) {
    dl.add_rect({0, 0, 10, 10}, {}, clear, 0, 0, m, std::nullopt);
  }
  EXPECT_TRUE(dl.vertices.empty());
  EXPECT_TRUE(dl.commands.empty());
  // An image quad is kept even with four transparent corners. The 7 is the image id, which goes to
  // the command, while the vertices carry mode 2.
  dl.add_rect({0, 0, 10, 10}, {0, 0, 1, 1}, clear, 0, 0, DrawMode::Image, 7u);
  ASSERT_EQ(dl.commands.size(), 1u);
  EXPECT_EQ(dl.commands[0].image, std::optional<std::uint32_t>(7));
  EXPECT_EQ(dl.vertices[0].mode, 2u);
}

TEST(DrawList, CullsOnlyBeyondOnePixelOutsideTheClip) {
  auto dl = make_list();
  dl.push_clip({10.5f, 0, 50, 50});
  dl.fill_rect({0, 0, 10, 10}, kRed);  // ends 0.5 before the clip: inside the slack
  EXPECT_EQ(dl.vertices.size(), 4u);
  dl.pop_clip();
  dl.push_clip({11.5f, 0, 50, 50});
  dl.fill_rect({0, 0, 10, 10}, kRed);  // 1.5 outside: culled
  // Vertices accumulate over the whole test, so an unchanged 4 means the second rect was dropped.
  EXPECT_EQ(dl.vertices.size(), 4u);
  dl.pop_clip();
  dl.fill_rect({300, 0, 10, 10}, kRed);  // outside the screen
  EXPECT_EQ(dl.vertices.size(), 4u);
}

TEST(DrawList, BatchesByClipAndImage) {
  auto dl = make_list();
  dl.fill_rect({0, 0, 10, 10}, kRed);
  dl.fill_rect({20, 0, 10, 10}, kRed);
  ASSERT_EQ(dl.commands.size(), 1u);
  EXPECT_EQ(dl.commands[0].index_count, 12u);
  EXPECT_EQ(dl.commands[0].clip, dl.screen);
  // A quad is two triangles sharing the diagonal from corner 0 to corner 2. The second quad
  // repeats the pattern shifted by its first vertex, 4.
  const std::vector<std::uint32_t> want{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  EXPECT_EQ(dl.indices, want);

  auto clipped = make_list();
  clipped.fill_rect({0, 0, 10, 10}, kRed);
  clipped.push_clip({0, 0, 50, 50});
  clipped.fill_rect({20, 0, 10, 10}, kRed);
  ASSERT_EQ(clipped.commands.size(), 2u);
  // first_index counts indices, not vertices: the one quad before it used 6.
  EXPECT_EQ(clipped.commands[1].first_index, 6u);
  EXPECT_EQ(clipped.commands[1].clip, (Rect{0, 0, 50, 50}));

  auto image = make_list();
  image.fill_rect({0, 0, 10, 10}, kRed);
  image.add_rect({20, 0, 10, 10}, {0, 0, 1, 1}, {kRed, kRed, kRed, kRed}, 0, 0, DrawMode::Image,
                 3u);
  // This rect has the same clip and lack of image as the first one, yet must not join that
  // command, or it would be drawn before the image between them. It opens a third command after
  // two quads, at index 12.
  image.fill_rect({40, 0, 10, 10}, kRed);
  ASSERT_EQ(image.commands.size(), 3u);
  EXPECT_FALSE(image.commands[0].image);
  EXPECT_EQ(image.commands[1].image, std::optional<std::uint32_t>(3));
  EXPECT_FALSE(image.commands[2].image);
  EXPECT_EQ(image.commands[2].first_index, 12u);
}

TEST(DrawList, RoundedRectVerticesCarryMarginLocalHalfAndRadius) {
  auto dl = make_list();
  dl.fill_rounded({0, 0, 10, 10}, 4, kRed);
  ASSERT_EQ(dl.vertices.size(), 4u);
  // The quad grows by one pixel on each side of the 10 by 10 rect, starting at the top left corner
  // and going round by the top right.
  const Vec2 pos[4] = {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}};
  // Local coordinates are offsets from the rect's centre (5, 5), margin included: −1 − 5 = −6. The
  // half size below stays 5 because it describes the rect without its margin.
  const Vec2 local[4] = {{-6, -6}, {6, -6}, {6, 6}, {-6, 6}};
  for (int i = 0; i < 4; ++i) {
    const UiVertex& v = dl.vertices[i];
    EXPECT_EQ(v.pos, pos[i]) << i;
    EXPECT_EQ(v.local, local[i]) << i;
    EXPECT_EQ(v.half, (Vec2{5, 5}));
    EXPECT_EQ(v.radius, 4);
    EXPECT_EQ(v.stroke, 0);
    EXPECT_EQ(v.mode, 0u);
  }
  // Square corners get no margin.
  auto sq = make_list();
  sq.fill_rect({0, 0, 10, 10}, kRed);
  EXPECT_EQ(sq.vertices[0].pos, (Vec2{0, 0}));
  EXPECT_EQ(sq.vertices[0].local, (Vec2{-5, -5}));
}

TEST(DrawList, RadiusIsClampedAndStrokeKept) {
  auto dl = make_list();
  // The radius is limited to half the shorter side: min(40, 10) / 2 = 5, not 30.
  dl.fill_rounded({0, 0, 40, 10}, 30, kRed);
  EXPECT_EQ(dl.vertices[0].radius, 5);
  dl.fill_rounded({0, 20, 40, 10}, -3, kRed);
  EXPECT_EQ(dl.vertices[4].radius, 0);
  EXPECT_EQ(dl.vertices[4].pos, (Vec2{0, 20}));  // radius 0: no margin
  dl.stroke_rect({0, 40, 40, 10}, 2, 1.5f, kRed);
  EXPECT_EQ(dl.vertices[8].stroke, 1.5f);
}

TEST(DrawList, VertexColoursArePremultipliedPerCorner) {
  EXPECT_EQ(premultiply(0x800000ffu), 0x80000080u);  // (255, 0, 0, 128) → (128, 0, 0, 128)
  EXPECT_EQ(premultiply(0xff3264c8u), 0xff3264c8u);  // opaque stays
  auto dl = make_list();
  const std::array<Color, 4> grad{0xffffffffu, 0xffffffffu, 0x80ffffffu, 0x80ffffffu};
  dl.add_rect({0, 0, 10, 10}, {0.25f, 0.5f, 0.25f, 0.125f}, grad, 0, 0, DrawMode::Shape,
              std::nullopt);
  EXPECT_EQ(dl.vertices[0].color, 0xffffffffu);
  // White at alpha 0x80 has each channel scaled to 255 × 128 / 255 = 128, which is 0x80.
  EXPECT_EQ(dl.vertices[2].color, 0x80808080u);
  EXPECT_EQ(dl.vertices[0].uv, (Vec2{0.25f, 0.5f}));
  // The texture rect is given as origin and size, so the opposite corner is (0.25 + 0.25, 0.5 +
  // 0.125). These fractions are exact in binary, which allows an exact comparison.
  EXPECT_EQ(dl.vertices[2].uv, (Vec2{0.5f, 0.625f}));
}

TEST(DrawList, LinesBecomeRectsOrConvexQuads) {
  auto h = make_list();
  // The thickness is centred on the line: y = 5 with width 2 covers 4 to 6.
  h.line(0, 5, 10, 5, 2, kRed);
  EXPECT_EQ(h.vertices[0].pos, (Vec2{0, 4}));
  EXPECT_EQ(h.vertices[2].pos, (Vec2{10, 6}));
  EXPECT_EQ(h.vertices[0].mode, 0u);

  auto dot = make_list();
  // Only x is centred (5 − 1.5 = 3.5); y starts at the point itself, and the missing length grows
  // to the thickness, so a line without length still shows as a square.
  dot.line(5, 0, 5, 0, 3, kRed);  // (3.5, 0, 3, 3), snapped to (4, 0)-(7, 3)
  ASSERT_EQ(dot.vertices.size(), 4u);
  EXPECT_EQ(dot.vertices[0].pos, (Vec2{4, 0}));
  EXPECT_EQ(dot.vertices[2].pos, (Vec2{7, 3}));

  auto diag = make_list();
  diag.line(0, 0, 10, 10, 2, kRed);
  ASSERT_EQ(diag.vertices.size(), 4u);
  EXPECT_EQ(diag.vertices[0].mode, 3u);
  // The direction is (1, 1) / √2, so its normal is (−1, 1) / √2. Half the thickness is 1, hence
  // the first corner lies at (−k, k), unsnapped.
  const float k = 1 / std::sqrt(2.0f);
  EXPECT_NEAR(diag.vertices[0].pos.x, -k, 1e-5);
  EXPECT_NEAR(diag.vertices[0].pos.y, k, 1e-5);
  EXPECT_EQ(diag.indices.size(), 6u);
}

TEST(DrawList, ConvexFansFromTheFirstPoint) {
  auto dl = make_list();
  const Vec2 quad[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  dl.fill_convex(quad, 0x00ffffffu);
  EXPECT_TRUE(dl.vertices.empty());
  dl.fill_convex(quad, 0x80ffffffu);
  ASSERT_EQ(dl.vertices.size(), 4u);
  EXPECT_EQ(dl.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(dl.vertices[1].color, 0x80808080u);
  EXPECT_EQ(dl.vertices[1].half, (Vec2{1, 1}));
  EXPECT_EQ(dl.commands[0].index_count, 6u);
  const Vec2 pent[5] = {{0, 0}, {4, -2}, {8, 0}, {6, 5}, {2, 5}};
  dl.fill_convex(pent, kRed);
  EXPECT_EQ(dl.commands.size(), 1u);  // same clip, no image: joins
  // A pentagon fans into 5 − 2 = 3 triangles, so 9 indices join the quad's 6. Its vertices are 4
  // to 8, which makes 8 the last index.
  EXPECT_EQ(dl.commands[0].index_count, 15u);
  EXPECT_EQ(dl.indices.back(), 8u);
}

TEST(DrawList, ClipStackIntersectsAndCullsEverythingWhenEmpty) {
  auto dl = make_list();
  dl.push_clip({50, 10, 100, 100});
  // The pushed bottom edge, 110, is cut at the screen's 100, leaving a height of 90.
  EXPECT_EQ(dl.current_clip(), (Rect{50, 10, 100, 90}));
  dl.push_clip({300, 0, 10, 10});  // outside: width 0
  EXPECT_EQ(dl.current_clip().w, 0);
  dl.fill_rect({50, 10, 100, 100}, kRed);
  EXPECT_TRUE(dl.vertices.empty());
  dl.pop_clip();
  dl.fill_rect({50, 10, 10, 10}, kRed);
  EXPECT_EQ(dl.vertices.size(), 4u);
  dl.push_clip({std::nanf(""), 20, 10, 10});  // NaN edges take the current clip's
  // Both x edges are NaN, since NaN + 10 is NaN too, so the clip keeps 50 to 150. The y edges are
  // valid and narrow it to 20 to 30.
  EXPECT_EQ(dl.current_clip(), (Rect{50, 20, 100, 10}));
  dl.pop_clip();
  dl.pop_clip();
  dl.pop_clip();  // empty stack: nothing happens
  EXPECT_EQ(dl.current_clip(), dl.screen);
}

// Text ----------------------------------------------------------------------

// Positions of the text quads recorded by one call, in order.
std::vector<Vec2> text_corners(std::string_view text, Rect rect, std::uint32_t align,
                               float scale = 1) {
  // The text system and the list must use the same scale, or glyphs would be rasterized for one
  // pixel grid and placed on another.
  texts().set_scale(scale);
  auto dl = make_list(scale, {0, 0, 400, 100});
  dl.text(texts(), rect, face::regular, 13, 0xffffffffu, text, align);
  std::vector<Vec2> out;
  // Steps over whole quads and keeps the top left corner of each.
  for (std::size_t i = 0; i < dl.vertices.size(); i += 4) {
    EXPECT_EQ(dl.vertices[i].mode, 1u);
    out.push_back(dl.vertices[i].pos);
  }
  // Later tests and text_width measure with this shared system and expect scale 1.
  texts().set_scale(1);
  return out;
}

// Uses the same face and size as text_corners, so measured widths can be compared with drawn
// positions.
float text_width(std::string_view text) { return texts().layout(face::regular, 13, text).width; }

TEST(DrawListText, GlyphQuadsSitOnWholePixelsAroundTheBaseline) {
  // A rect of width 0 turns cutting off. The fractional x of 10.3 makes sure the positions really
  // need rounding.
  const auto quads = text_corners("Hi", {10.3f, 20, 0, 30}, 0);
  ASSERT_EQ(quads.size(), 2u);
  for (const Vec2& p : quads) {
    EXPECT_EQ(p.x, std::round(p.x));
    EXPECT_EQ(p.y, std::round(p.y));
  }
  // Baseline at 20 + (30 − 9.1)/2 + 9.1 = 39.55 → 40; the glyph top is above it.
  EXPECT_LT(quads[0].y, 40);
  EXPECT_GT(quads[0].y, 28);
  // At scale 1.25 positions are whole physical pixels, not logical ones.
  const auto hi = text_corners("Hi", {10.3f, 20, 0, 30}, 0, 1.25f);
  ASSERT_EQ(hi.size(), 2u);
  EXPECT_FLOAT_EQ(hi[0].x * 1.25f, std::round(hi[0].x * 1.25f));
}

TEST(DrawListText, GlyphQuadsUseTheirAtlasEntries) {
  auto dl = make_list();
  dl.text(texts(), {0, 0, 0, 20}, face::semibold, 13, 0x80ffffffu, "W", 0);
  ASSERT_EQ(dl.vertices.size(), 4u);
  // Asking again for the same face, glyph and size must give the atlas entry the quad was drawn
  // from.
  const GlyphEntry e =
      texts().rasterize_glyph(face::semibold, texts().glyph_index(face::semibold, 'W'), 13);
  EXPECT_EQ(dl.vertices[0].uv, (Vec2{e.uv.x, e.uv.y}));
  EXPECT_EQ(dl.vertices[2].uv, (Vec2{e.uv.x + e.uv.w, e.uv.y + e.uv.h}));
  EXPECT_EQ(dl.vertices[2].pos.x - dl.vertices[0].pos.x, e.width);
  EXPECT_EQ(dl.vertices[0].color, 0x80808080u);
  EXPECT_EQ(dl.vertices[0].radius, 0);
}

TEST(DrawListText, AtlasFlushInTheMiddleOfALineKeepsDrawingIt) {
  // A separate system keeps the atlas flush away from the glyphs the other tests share.
  TextSystem ts;
  ts.set_fonts(FontSet::load("Inter"));
  const std::uint64_t gen = ts.generation();
  // The screen is large enough that no letter is culled, since a culled one would lower the vertex
  // count checked at the end.
  auto dl = make_list(1, {0, 0, 20000, 2000});
  // At 1000 pixels a handful of capitals fill the whole atlas.
  const std::string line = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  dl.text(ts, {0, 0, 0, 1200}, face::regular, 1000, 0xffffffffu, line, 0);
  // The generation rises when the atlas is flushed, which proves the flush happened during this
  // call. All 26 letters must still have their quads, 104 vertices.
  EXPECT_GT(ts.generation(), gen);
  EXPECT_EQ(dl.vertices.size(), 4 * line.size());
}

TEST(DrawListText, NeverCutsWhenItFitsOrTheRectHasNoWidth) {
  const std::string text = "Hello world";
  const auto whole = text_corners(text, {0, 0, 0, 20}, 0);
  EXPECT_EQ(whole.size(), 10u);  // the space draws nothing
  EXPECT_EQ(text_corners(text, {0, 0, text_width(text) + 1, 20}, 0), whole);
}

TEST(DrawListText, CutsWithEllipsisAndDropsTrailingSpace) {
  const std::string first = "Hello" + std::string(kEllipsis);
  const float room = text_width("Hello " + std::string(kEllipsis)) + 0.1f;
  // Guards the setup: the room must hold "Hello " plus the ellipsis but not one letter more. The
  // cut then falls after the space, which is dropped so that the ellipsis follows the "o"
  // directly.
  ASSERT_LT(room, text_width("Hello w" + std::string(kEllipsis)));
  const auto cut = text_corners("Hello world", {0, 0, room, 20}, 0);
  EXPECT_EQ(cut, text_corners(first, {0, 0, 0, 20}, 0));

  // Nothing fits: the ellipsis alone.
  const auto none = text_corners("Hello world", {0, 0, 1, 20}, 0);
  EXPECT_EQ(none, text_corners(kEllipsis, {0, 0, 0, 20}, 0));
}

TEST(DrawListText, AlignsLeftCentreAndRightForAnyOtherValue) {
  const float w = text_width("Ok");
  const Rect r{0, 0, 100, 20};
  const float left = text_corners("Ok", r, 0)[0].x;
  const float centre = text_corners("Ok", r, 1)[0].x;
  const float right = text_corners("Ok", r, 2)[0].x;
  // Both start positions are rounded to pixels separately, so their difference may be off by up to
  // one.
  EXPECT_NEAR(centre - left, std::round((100 - w) / 2), 1.0f);
  EXPECT_NEAR(right - left, std::round(100 - w), 1.0f);
  EXPECT_EQ(text_corners("Ok", r, 5), text_corners("Ok", r, 2));
}

}  // namespace
}  // namespace zinvo
