/*
 * Covers the parts of the browser that run without a GPU: title tiles drawn into byte buffers, the
 * search filters, and the shapes of animation and browser tiles. Buffer tests measure where pixels
 * differ from the background. Drawing tests record one Ui frame, copy its base layer and then look
 * for vertices by colour, mode and geometry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zinvo/app/browser.hpp"
#include "zinvo/engine/titles.hpp"

namespace zinvo {
namespace {

// The columns and rows whose pixels differ from the background.
struct Ink {
  // Bounds are inclusive, so a width is right - left + 1; -1 means that no ink was found.
  std::int64_t left = -1, right = -1, top = -1, bottom = -1;
};

// Compares bytes exactly and ignores alpha, so bg must be rounded the way the tile rounds it, and
// a faint edge pixel already counts as ink.
Ink ink_of(const browser::TitleTileImage& img, std::array<std::uint8_t, 3> bg) {
  Ink ink;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
      if (p[0] == bg[0] && p[1] == bg[1] && p[2] == bg[2]) continue;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      if (ink.top < 0 || y < ink.top) ink.top = y;
      ink.right = std::max<std::int64_t>(ink.right, x);
      ink.bottom = std::max<std::int64_t>(ink.bottom, y);
    }
  }
  return ink;
}

// The ink of a premultiplied raster (any non-zero alpha).
std::int64_t raster_ink_width(const TitleRaster& r) {
  // These starting values make a blank raster give a negative width, -1 - width + 1, which cannot
  // pass for real ink.
  std::int64_t left = r.width, right = -1;
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      if (r.pixels[(std::size_t{y} * r.width + x) * 4 + 3] == 0) continue;
      left = std::min<std::int64_t>(left, x);
      right = std::max<std::int64_t>(right, x);
    }
  }
  return right - left + 1;
}

TEST(BrowserTiles, TitleTileFitsTheTileAndKeepsSmallTitlesAtScaleOne) {
  const Rgb bg{0.055f, 0.055f, 0.063f};
  const std::array<std::uint8_t, 3> bg_bytes = {14, 14, 16};  // × 255, truncated

  // A wide title in a small tile: scaled to 90 % of the width, centred.
  Title wide;
  wide.text = "A rather long headline";
  const browser::TitleTileImage big = browser::render_text_tile(wide, 240, 120, bg);
  ASSERT_EQ(big.pixels.size(), 240u * 120 * 4);
  for (std::size_t i = 3; i < big.pixels.size(); i += 4) ASSERT_EQ(big.pixels[i], 255);
  EXPECT_TRUE(std::equal(bg_bytes.begin(), bg_bytes.end(), big.pixels.begin()));
  const Ink ink = ink_of(big, bg_bytes);
  ASSERT_GE(ink.left, 0);
  EXPECT_LE(ink.right - ink.left + 1, 216);  // 0.9 × 240
  EXPECT_GE(ink.right - ink.left + 1, 150);  // the text, not a thumbnail of it
  // Both sides are margins in pixels: columns before the ink, and columns after it up to the last
  // one, 239.
  EXPECT_NEAR(ink.left, 239 - ink.right, 2);

  // A small title stays at its own size and sits in the middle.
  Title small;
  small.text = "Hi";
  small.size = 20;
  // A shadow would add ink around the letters and could upset the width and centring checks.
  small.shadow = 0;
  const browser::TitleTileImage tile = browser::render_text_tile(small, 400, 200, bg);
  const Ink s = ink_of(tile, bg_bytes);
  ASSERT_GE(s.left, 0);
  EXPECT_NEAR(s.right - s.left + 1, raster_ink_width(rasterise_title(small, 1.0f)), 1);
  EXPECT_NEAR(s.left, 399 - s.right, 2);
  EXPECT_NEAR(s.top, 199 - s.bottom, 3);

  // Background channels outside 0..1 are clamped; an empty tile is empty.
  const browser::TitleTileImage odd =
      browser::render_text_tile(small, 4, 4, Rgb{-1.0f, 2.0f, 0.5f});
  // Clamping comes first, then truncation: 0.5 × 255 = 127.5 gives 127.
  EXPECT_EQ(odd.pixels[0], 0);
  EXPECT_EQ(odd.pixels[1], 255);
  EXPECT_EQ(odd.pixels[2], 127);
  EXPECT_TRUE(browser::render_text_tile(small, 0, 50, bg).pixels.empty());
}

TEST(BrowserTiles, NameFilters) {
  struct Case {
    std::string_view name, query;
    bool match;
  };
  // Every word of the query must occur somewhere in the name, in any order and ignoring case.
  // "Wipe Right" fails "wipe l" because it has no l, and a query without words matches any name.
  const Case cases[] = {
      {"Wipe Left", "wipe l", true},
      {"Wipe Right", "wipe l", false},
      {"Slide Left", "LEFT", true},
      {"Slide Left", "left slide", true},
      {"Anything", "   ", true},
      {"Anything", "", true},
      {"Wipe Left", "\u3000wipe\u2003left\t", true},  // Unicode white space
      {"\u00c4rger", "\u00e4r", true},                // Unicode lower case
      {"Zoom", "zoomx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser::name_matches(c.name, c.query), c.match) << c.name << " / " << c.query;
  }

  // The media filter takes its query as one piece.
  std::vector<Media> media(3);
  media[0] = {.id = 4, .name = "Wipe Left.mp4", .duration = 2.5};
  media[0].video = VideoMeta{};
  media[1] = {.id = 5, .name = "left wipe.wav", .duration = 1};
  media[1].audio = AudioMeta{};
  media[2] = {.id = 6, .name = "Still.png", .is_image = true};
  std::vector<std::uint32_t> ids;
  // "left wipe.wav" contains both "wipe" and "l", so matching word by word would let 5 in; as one
  // piece, "wipe l" occurs in the first name alone.
  for (const browser::MediaListing& m : browser::filter_media(media, "wipe l")) ids.push_back(m.id);
  EXPECT_EQ(ids, std::vector<std::uint32_t>{4});
  std::vector<browser::MediaListing> all;
  for (const browser::MediaListing& m : browser::filter_media(media, "")) all.push_back(m);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "Wipe Left.mp4");
  EXPECT_EQ(all[0].duration, 2.5);
  EXPECT_TRUE(all[0].has_video && !all[0].has_audio && !all[0].is_image);
  EXPECT_TRUE(!all[1].has_video && all[1].has_audio);
  EXPECT_TRUE(all[2].is_image);

  std::vector<TransitionKind> every;
  // Relies on the name table having one entry per kind, in the order of the enumeration.
  for (std::size_t i = 0; i < kTransitionKindNames.size(); ++i) {
    every.push_back(static_cast<TransitionKind>(i));
  }
  std::vector<TransitionKind> got;
  for (TransitionKind k : browser::filter_transitions(every, "All", "left")) got.push_back(k);
  EXPECT_EQ(got, (std::vector<TransitionKind>{TransitionKind::WipeLeft, TransitionKind::SlideLeft,
                                              TransitionKind::PushLeft}));
  got.clear();
  for (TransitionKind k : browser::filter_transitions(every, "Motion", "")) got.push_back(k);
  EXPECT_EQ(got, (std::vector<TransitionKind>{TransitionKind::ZoomIn, TransitionKind::ZoomOut,
                                              TransitionKind::Spin, TransitionKind::Whip}));

  std::vector<std::uint64_t> looks;
  // Both bounds are inclusive: look 16, "Bleach Bypass", is found, while look 0, "No Filter", has
  // no b.
  for (std::uint64_t n : browser::filter_looks(0, 16, "b")) looks.push_back(n);
  EXPECT_EQ(looks, (std::vector<std::uint64_t>{1, 11, 16}));

  std::vector<std::size_t> presets;
  for (const auto& [i, preset] : browser::filter_title_presets("  LOWER ")) {
    presets.push_back(i);
    EXPECT_EQ(preset.label, "Lower Third");
  }
  EXPECT_EQ(presets, std::vector<std::size_t>{3});
}

// Counts of the draw list's vertices by premultiplied colour and mode.
std::size_t count(const DrawList& d, Color c, DrawMode mode) {
  return static_cast<std::size_t>(std::ranges::count_if(d.vertices, [&](const UiVertex& v) {
    return v.color == premultiply(c) && v.mode == static_cast<std::uint32_t>(mode);
  }));
}

// Ignores colour, so the amount of typed text can be compared by vertex count alone.
std::size_t text_vertices(const DrawList& d) {
  return static_cast<std::size_t>(std::ranges::count_if(d.vertices, [](const UiVertex& v) {
    return v.mode == static_cast<std::uint32_t>(DrawMode::Text);
  }));
}

// Alpha goes in the top byte, so white(56) is 0x38ffffff.
Color white(std::uint32_t alpha) { return 0x00ffffffu | alpha << 24; }

TEST(BrowserTiles, AnimationDiagrams) {
  Ui ui;
  const Rect tile{0, 0, 160, 90};
  // Kind 6 draws an entrance and 8 a loop. For a loop the index is really a LoopKind cast to
  // AnimKind, since both end up as a byte.
  const auto draw = [&](std::uint8_t kind, AnimKind index, bool playing, double time) {
    ui.begin_frame(1280, 720, 1);
    draw_title_anim_tile(ui, tile, kind, static_cast<std::uint8_t>(index), playing, time);
    DrawList out = ui.layers[kLayerBase];
    ui.end_frame();
    return out;
  };
  const Color accent = ui.theme.color(Theme::accent);

  // Still entrance: three faint outlines (4 lines each, faintest 0.1 × 2.2),
  // then the box at rest, centred in the tile.
  DrawList d = draw(6, AnimKind::Fade, false, 0);
  // Each outline has its own alpha, so it can be counted apart: 4 lines × 4 vertices = 16. The
  // faintest is 0.22 × 255 = 56.1, cut to 56.
  EXPECT_EQ(count(d, white(56), DrawMode::Shape), 16u);
  EXPECT_EQ(count(d, white(100), DrawMode::Shape), 16u);
  EXPECT_EQ(count(d, white(153), DrawMode::Shape), 16u);
  std::vector<Vec2> rest;
  for (const auto& v : d.vertices) {
    if (v.color == premultiply(accent) && v.mode == static_cast<std::uint32_t>(DrawMode::Flat)) {
      rest.push_back(v.pos);
    }
  }
  ASSERT_EQ(rest.size(), 4u);
  // Opposite corners of a 52 × 32 box, whose middle (80, 45) is the middle of the tile.
  EXPECT_EQ(rest[0], (Vec2{54, 29}));
  EXPECT_EQ(rest[2], (Vec2{106, 61}));
  // An empty stack shows that the clip pushed for the tile was popped again.
  ASSERT_FALSE(d.clip_stack.size());
  ASSERT_FALSE(d.commands.empty());
  EXPECT_EQ(d.commands.back().clip, tile);

  // Still loop: two faint outlines and the box at frame 0.
  d = draw(8, static_cast<AnimKind>(LoopKind::Pulse), false, 0);
  EXPECT_EQ(count(d, white(78), DrawMode::Shape), 16u);   // 0.14 × 2.2
  EXPECT_EQ(count(d, white(145), DrawMode::Shape), 16u);  // 0.26 × 2.2
  EXPECT_EQ(count(d, accent, DrawMode::Flat), 4u);

  // A scaled diagram scales the box with the tile.
  ui.begin_frame(1280, 720, 1);
  draw_title_anim_tile(ui, {100, 50, 320, 180}, 0, 0, false, 0);
  d = ui.layers[kLayerBase];
  ui.end_frame();
  rest.clear();
  for (const auto& v : d.vertices) {
    if (v.mode == static_cast<std::uint32_t>(DrawMode::Flat)) rest.push_back(v.pos);
  }
  ASSERT_EQ(rest.size(), 4u);
  // The tile is twice as large and centred on (260, 140), so the box doubles to 104 × 64 and its
  // half size is subtracted.
  EXPECT_EQ(rest[0], (Vec2{260 - 52, 140 - 32}));

  // Wipe: the faint samples are rectangles growing from the box's left edge.
  d = draw(6, AnimKind::Wipe, false, 0);
  EXPECT_EQ(count(d, white(56), DrawMode::Shape), 0u);
  std::size_t wipes = 0;
  for (const auto& v : d.vertices) {
    // Position minus local offset gives the centre of the shape, and taking off half its width
    // gives the left edge. A half height of 16 is the full box height, and a half width under 26
    // is narrower than the box. Each match adds one vertex, four per rectangle.
    const float left = v.pos.x - v.local.x - v.half.x;
    wipes += v.mode == static_cast<std::uint32_t>(DrawMode::Shape) && std::abs(left - 54) < 0.01f &&
             v.half.y == 16 && v.half.x < 26;
  }
  EXPECT_EQ(wipes, 12u);  // three rectangles narrower than the box

  // A playing entrance typewriter types "Hello" over 24 frames of every 54.
  const auto typed = [&](double seconds) {
    return text_vertices(draw(6, AnimKind::Typewriter, true, seconds));
  };
  // Times are set half a frame off, at 30 fps, to stay clear of rounding at the boundaries. Frame
  // 40.5 is past the 24 typing frames, so the word is complete; 54.5 wraps to 0.5, before the
  // first letter.
  const std::size_t full = typed(40.5 / 30);
  EXPECT_GT(full, 0u);
  EXPECT_EQ(typed(0), 0u);
  EXPECT_LT(typed(12.5 / 30), full);
  EXPECT_GT(typed(12.5 / 30), 0u);
  EXPECT_EQ(typed(53.5 / 30), full);
  EXPECT_EQ(typed(54.5 / 30), 0u);
  // Still, it shows the typed word.
  EXPECT_EQ(text_vertices(draw(6, AnimKind::Typewriter, false, 0)), full);
}

TEST(BrowserTiles, TileDecorations) {
  Ui ui;
  const auto draw = [&](bool hovered, bool selected) {
    ui.begin_frame(1280, 720, 1);
    draw_browser_tile(ui, {10, 20, 100, 56}, "Glow", hovered, selected);
    DrawList out = ui.layers[kLayerBase];
    ui.end_frame();
    return out;
  };
  // Recovers the rectangle from centre and half size and compares exactly, so a shape shifted by a
  // fraction of a pixel does not count.
  const auto has_shape = [](const DrawList& d, Rect r, Color c, float stroke) {
    return std::ranges::any_of(d.vertices, [&](const UiVertex& v) {
      const float cx = v.pos.x - v.local.x, cy = v.pos.y - v.local.y;
      return v.mode == static_cast<std::uint32_t>(DrawMode::Shape) && v.color == premultiply(c) &&
             v.stroke == stroke && cx - v.half.x == r.x && cy - v.half.y == r.y &&
             2 * v.half.x == r.w && 2 * v.half.y == r.h;
    });
  };
  const Theme& t = ui.theme;
  DrawList sel = draw(true, true);
  EXPECT_TRUE(has_shape(sel, {10, 20, 100, 56}, t.color(Theme::accent), 2));
  // The selected tile has a 16-pixel badge 4 pixels in from its top right corner: 110 - 4 - 16 =
  // 90 and 20 + 4 = 24.
  EXPECT_TRUE(has_shape(sel, {90, 24, 16, 16}, t.color(Theme::accent), 0));
  EXPECT_GT(count(sel, t.color(Theme::text), DrawMode::Text), 0u);
  DrawList hov = draw(true, false);
  EXPECT_TRUE(has_shape(hov, {10, 20, 100, 56}, t.color(Theme::text_dim), 1.5f));
  // The hover badge sits in the bottom right corner instead, with the same margin: 110 - 4 - 18 =
  // 88 and 76 - 4 - 18 = 54.
  EXPECT_TRUE(has_shape(hov, {88, 54, 18, 18}, t.color(Theme::accent), 0));
  DrawList plain = draw(false, false);
  EXPECT_FALSE(has_shape(plain, {10, 20, 100, 56}, t.color(Theme::text_dim), 1.5f));
  // The name is dimmed at rest and takes the full text colour under the pointer, so both colours
  // are checked.
  EXPECT_EQ(count(plain, t.color(Theme::text), DrawMode::Text), 0u);
  EXPECT_GT(count(plain, t.color(Theme::text_dim), DrawMode::Text), 0u);
}

}  // namespace
}  // namespace zinvo
