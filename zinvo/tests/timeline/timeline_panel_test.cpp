#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "zinvo/app/app.hpp"
#include "zinvo/app/timeline.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

// A shape of the draw list: a rectangle recovered from its vertices (the
// centre less the half size), its premultiplied colour, radius and stroke.
struct Shape {
  Rect r;
  Color color = 0;
  float radius = 0, stroke = 0;
  auto key() const { return std::tuple(r.x, r.y, r.w, r.h, color, radius, stroke); }
  bool operator<(const Shape& o) const { return key() < o.key(); }
};

std::vector<Shape> shapes(const DrawList& d) {
  std::set<Shape> out;
  for (const auto& v : d.vertices) {
    if (v.mode != static_cast<std::uint32_t>(DrawMode::Shape)) continue;
    const float cx = v.pos.x - v.local.x, cy = v.pos.y - v.local.y;
    out.insert(
        {{cx - v.half.x, cy - v.half.y, 2 * v.half.x, 2 * v.half.y}, v.color, v.radius, v.stroke});
  }
  return {out.begin(), out.end()};
}

bool has_fill(const DrawList& d, Rect r, Color c, float radius = 0) {
  for (const auto& s : shapes(d)) {
    if (s.r == r && s.color == premultiply(c) && s.stroke == 0 &&
        s.radius == std::min(radius, std::min(r.w, r.h) / 2))
      return true;
  }
  return false;
}

std::size_t count_color(const DrawList& d, Color c, DrawMode mode) {
  std::size_t n = 0;
  for (const auto& v : d.vertices) {
    n += v.color == premultiply(c) && v.mode == static_cast<std::uint32_t>(mode);
  }
  return n;
}

std::size_t text_vertices(const DrawList& d) {
  std::size_t n = 0;
  for (const auto& v : d.vertices) n += v.mode == static_cast<std::uint32_t>(DrawMode::Text);
  return n;
}

class TimelinePanelTest : public ::testing::Test {
 protected:
  TimelinePanelTest() { e.project = Project::new_project("t", Settings{1920, 1080, 30, 1}); }

  // One frame of the panel in (0, 0, 1280, 400): the content starts at y 36,
  // the clip area at (168, 62), 1112 × 332.
  void frame() {
    ui.begin_frame(1280, 720, 1);
    e.timeline_panel(ui, {0, 0, 1280, 400});
    base = ui.layers[kLayerBase];
    ui.end_frame();
    input::end_of_frame(ui);
    now_ms += 1000;
  }
  void click(float x, float y, int button = kPrimary) {
    input::pointer_moved(ui, x, y);
    frame();
    input::button_down(ui, button, now_ms);
    frame();
    input::button_up(ui, button);
    frame();
  }

  Editor e;
  Ui ui;
  DrawList base;
  std::uint64_t now_ms = 0;
};

TEST_F(TimelinePanelTest, EmptyTimelineRowsAndHint) {
  frame();
  EXPECT_EQ(e.timeline.view.left, 168);
  EXPECT_EQ(e.timeline.view.top, 62);
  const Color row = ui.theme.color(2);
  EXPECT_TRUE(has_fill(base, {168, 63, 1112, 60}, row));                  // V2
  EXPECT_TRUE(has_fill(base, {168, 127, 1112, 60}, row));                 // V1
  EXPECT_TRUE(has_fill(base, {168, 197, 1112, 46}, darken(row, 0.06f)));  // A1 after the gap
  EXPECT_TRUE(has_fill(base, {168, 247, 1112, 46}, darken(row, 0.06f)));  // A2
  const auto with_hint = text_vertices(base);
  e.browser.drag_media = 1;  // media dragged in from the browser hides the hint
  frame();
  EXPECT_LT(text_vertices(base), with_hint);
}

TEST_F(TimelinePanelTest, HeaderTogglesAreOneUndoStepEach) {
  frame();
  // V1's row is the second (y 126, 62 high): lock at x 132, eye at x 106.
  click(144, 157);
  EXPECT_TRUE(e.project.tracks[0].lock);
  EXPECT_EQ(e.history.undo.size(), 1u);
  click(144, 157);
  EXPECT_FALSE(e.project.tracks[0].lock);
  EXPECT_EQ(e.history.undo.size(), 2u);
  click(118, 157);
  EXPECT_TRUE(e.project.tracks[0].hide);
  // A1 (y 196, 48 high) has mute in place of show / hide.
  click(118, 220);
  EXPECT_TRUE(e.project.tracks[2].mute);
  EXPECT_EQ(e.history.undo.size(), 4u);
}

TEST_F(TimelinePanelTest, RulerMarkersAndScrub) {
  Clip c;
  c.start = 0, c.len = 300;
  e.project.place_clip(0, c);
  e.project.markers = {{50, 5, ""}, {52, 1, ""}};
  frame();
  // 4 px a frame: marker 50 at x 368.
  click(369, 45);
  EXPECT_EQ(e.playhead, 50);
  // A double click: the second press 100 ms after the first.
  input::button_down(ui, kPrimary, 50'000);
  frame();
  input::button_up(ui, kPrimary);
  frame();
  input::button_down(ui, kPrimary, 50'100);
  frame();
  input::button_up(ui, kPrimary);
  frame();
  EXPECT_EQ(e.project.markers[0].color, 0);
  EXPECT_EQ(e.history.undo.size(), 1u);
  click(369, 45, kSecondary);
  ASSERT_EQ(e.project.markers.size(), 1u);
  EXPECT_EQ(e.project.markers[0].at, 52);
  EXPECT_EQ(e.history.undo.size(), 2u);

  // A press away from markers scrubs while the button is down.
  input::pointer_moved(ui, 568, 45);
  frame();
  input::button_down(ui, kPrimary, now_ms);
  frame();
  EXPECT_TRUE(e.timeline.drag);
  EXPECT_EQ(e.playhead, 100);
  input::pointer_moved(ui, 608, 45);
  frame();
  EXPECT_EQ(e.playhead, 110);
  input::button_up(ui, kPrimary);
  frame();
  EXPECT_FALSE(e.timeline.drag);
}

TEST_F(TimelinePanelTest, WheelOverThePanelIsConsumed) {
  Clip c;
  c.start = 0, c.len = 3000;
  e.project.place_clip(0, c);
  frame();
  input::pointer_moved(ui, 568, 200);  // frame 100
  input::modifiers(ui, true, false, false);
  input::wheel_lines(ui, 0, 1);
  frame();
  EXPECT_DOUBLE_EQ(e.timeline.view.px_per_frame, 5);
  EXPECT_NEAR(timeline::frame_at(e.timeline.view, 568), 100, 1e-9);
}

// Draws one clip in rect r inside the view (100, 0, 1000, 400).
class ClipDrawTest : public TimelinePanelTest {
 protected:
  void draw(const Clip& c, TrackKind kind, Rect r, bool hover = false) {
    ui.begin_frame(1280, 720, 1);
    e.draw_timeline_clip(ui, c, kind, r, {100, 0, 1000, 400}, hover);
    base = ui.layers[kLayerBase];
    ui.end_frame();
    input::end_of_frame(ui);
  }
};

TEST_F(ClipDrawTest, ColoursBadgesAndTheNarrowestClip) {
  e.timeline.view.left = 100;
  Clip c;
  c.id = 9, c.start = 0, c.len = 100;
  e.selection = {9};
  const Color z = lighten(rgb(0x3d5f8c), 0.12f);
  draw(c, TrackKind::Video, {100, 10, 400, 60});
  EXPECT_TRUE(has_fill(base, {100, 10, 400, 60}, darken(z, 0.35f), 4));
  EXPECT_TRUE(has_fill(base, {101, 11, 398, 17}, z, 3));
  // The selection outline.
  bool outline = false;
  for (const auto& s : shapes(base))
    outline |= s.stroke == 2 && s.color == premultiply(rgb(0xf2c14e));
  EXPECT_TRUE(outline);

  struct Case {
    double speed;
    bool badge;
  };
  float freeze_w = 0, double_w = 0;
  for (const Case k : {Case{0, true}, Case{2, true}, Case{0.9999995, false}, Case{1, false}}) {
    c.speed = k.speed;
    draw(c, TrackKind::Video, {100, 10, 400, 60});
    std::vector<Shape> badges;
    for (const auto& s : shapes(base)) {
      if (s.color == premultiply(0x59000000u) && s.radius == 3 && s.r.y == 13) badges.push_back(s);
    }
    ASSERT_EQ(badges.size(), k.badge ? 1u : 0u) << k.speed;
    if (k.badge) {
      EXPECT_EQ(badges[0].r.h, 13);
      EXPECT_EQ(badges[0].r.right(), 496) << k.speed;  // 3 px inside the band's right end
      (k.speed == 0 ? freeze_w : double_w) = badges[0].r.w;
    }
  }
  EXPECT_GT(freeze_w, double_w);

  // 2 px wide: the inner rectangle is empty, only the body shows.
  c.speed = 1;
  e.selection.clear();
  draw(c, TrackKind::Video, {300, 10, 2, 60});
  const auto all = shapes(base);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].r, (Rect{300, 10, 2, 60}));
}

TEST_F(ClipDrawTest, AClipWithoutRoomForItsLabelDrawsNoText) {
  // The label box of a clip narrower than the label's inset is empty, and an
  // empty box draws nothing rather than the whole name over its neighbours.
  Clip c;
  c.id = 9, c.start = 0, c.len = 100;
  c.gen = Generator{Rgb{1, 0, 0}};
  draw(c, TrackKind::Video, {300, 10, 400, 60});
  EXPECT_GT(text_vertices(base), 0u);
  for (const float w : {8.0f, 2.0f}) {
    draw(c, TrackKind::Video, {300, 10, w, 60});
    EXPECT_EQ(text_vertices(base), 0u) << w;
  }
}

TEST_F(ClipDrawTest, CompactRowsShowWaveformFilmstripAndVolume) {
  const auto dir = zinvo::testing::make_temp_dir("clipdraw");
  ContainerMeta meta;
  meta.video = ContainerVideo{16, 16, 8, Chroma::C420, {}, 30, 1, 0, 0.0f};
  meta.audio = ContainerAudio{0, 48000, 2};
  auto w = ContainerWriter::create(dir / "m.znv", meta);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->add_frame(std::vector<std::uint8_t>(64, 7)));
  std::vector<float> loud(2 * 48000);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 2) % 2 ? 0.5f : -0.5f;
  ASSERT_TRUE(w->add_audio(loud));
  ASSERT_TRUE(w->finish());
  auto reader = ContainerReader::open(dir / "m.znv");
  ASSERT_TRUE(reader);
  e.media_map[1] = *reader;
  e.timeline.view.left = 100;
  e.timeline.view.px_per_frame = 4;
  Clip c;
  c.id = 2, c.media = 1, c.start = 0, c.len = 30;

  // Audio row 34 high: inner 30, band 17, lower area 13.
  draw(c, TrackKind::Audio, {100, 100, 120, 32});
  const Color z = darken(rgb(0x3c7458), 0.08f);
  const Color wave = with_alpha(lighten(z, 0.45f), 0.85f);
  std::size_t columns = 0;
  for (const auto& s : shapes(base)) columns += s.color == premultiply(wave) && s.r.w == 1;
  EXPECT_GE(columns, 115u);
  const float vy = timeline::volume_line_y(1, 118, 13);
  EXPECT_TRUE(has_fill(base, {101, std::round(vy), 118, 1}, 0x59ffffffu));

  // Video row 42 high: lower area 21, so the filmstrip asks for thumbnails.
  e.thumbs.pending.clear();
  draw(c, TrackKind::Video, {100, 100, 120, 40});
  EXPECT_FALSE(e.thumbs.pending.empty());
}

TEST_F(ClipDrawTest, DisabledClipIsHatchedOverItsVisibleSpanOnly) {
  e.timeline.view.left = 100;
  Clip c;
  c.id = 3, c.start = 0, c.len = 100;
  c.enabled = false;
  c.gen = Generator{Rgb{0.2f, 0.4f, 0.6f}};
  // A clip a million pixels wide, starting far left of the view.
  draw(c, TrackKind::Video, {-500000, 10, 1000000, 60});
  const std::size_t hatch = count_color(base, 0x4c000000u, DrawMode::Flat);
  EXPECT_GT(hatch, 0u);
  EXPECT_LE(hatch, 4u * ((1000 + 58) / 8 + 2));
}

}  // namespace
}  // namespace zinvo
