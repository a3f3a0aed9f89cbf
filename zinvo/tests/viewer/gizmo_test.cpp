// The transform gizmo: drag values, handle placement, the target choice and
// a whole drag through the Editor's gizmo frame.
#include "zinvo/app/gizmo.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/ui/input.hpp"

namespace zinvo {
namespace {

TEST(Gizmo, MoveSnapsToTheCentreAndShiftKeepsOneAxis) {
  struct Case {
    Vec2 start;  // X, Y at the press
    Vec2 delta;  // pointer movement, screen pixels
    float s;
    bool shift;
    gizmo::MoveValue want;
  };
  const Case cases[] = {
      // 5 px off centre dragged 2 px further away stays within 8 screen px.
      {{5, 200}, {2, 0}, 1, false, {0, 200, true, false}},
      {{5, 200}, {4, 0}, 1, false, {9, 200, false, false}},
      // At s = 0.5 the snap reaches 16 project pixels.
      {{20, 200}, {-2.5f, 0}, 0.5f, false, {0, 200, true, false}},
      {{20, 200}, {-2, 0}, 0.5f, false, {16, 200, false, false}},
      // Whole pixels; Y snaps on its own.
      {{100.4f, 3}, {0.3f, 0}, 1, false, {101, 0, false, true}},
      // Shift keeps the larger component; a tie keeps the vertical one.
      {{100, 100}, {30, 10}, 1, true, {130, 100, false, false}},
      {{100, 100}, {-20, 20}, 1, true, {100, 120, false, false}},
  };
  for (const Case& c : cases) {
    const GizmoDrag drag{GizmoDragKind::Move, 1, c.start.x, c.start.y, {300, 300}};
    const gizmo::MoveValue v =
        gizmo::move_value(drag, {300 + c.delta.x, 300 + c.delta.y}, c.s, c.shift);
    EXPECT_EQ(v.x, c.want.x) << c.start.x << " + " << c.delta.x;
    EXPECT_EQ(v.y, c.want.y) << c.start.y << " + " << c.delta.y;
    EXPECT_EQ(v.snap_x, c.want.snap_x) << c.start.x << " + " << c.delta.x;
    EXPECT_EQ(v.snap_y, c.want.snap_y) << c.start.y << " + " << c.delta.y;
  }
}

TEST(Gizmo, ScaleAndRotateValues) {
  const Vec2 c{500, 500};
  struct ScaleCase {
    float start_a, start_b, dist;
    bool shift;
    float want;
  };
  const ScaleCase scales[] = {
      {100, 1, 150, false, 1.5f},   {100, 1, 0.2f, false, 0.01f},  // below 1 px counts as 1
      {100, 40, 200, false, 50},    {100, 1, 123, true, 1.25f},    // 1.23 → steps of 0.05
      {100, 0.1f, 10, true, 0.01f},  // 0.01 would round to 0: the limit holds
  };
  for (const ScaleCase& k : scales) {
    const GizmoDrag drag{GizmoDragKind::Scale, 1, k.start_a, k.start_b, {}};
    EXPECT_FLOAT_EQ(gizmo::scale_value(drag, {c.x + k.dist, c.y}, c, 1, k.shift), k.want) << k.dist;
  }
  struct RotateCase {
    float start_a, start_b;
    float angle;  // pointer angle around the centre, degrees
    bool shift;
    float want;
  };
  const RotateCase rotations[] = {
      {0, 0, 33.33f, false, 33.3f}, {0, 0, 33.33f, true, 30},
      {0, 0, 38, true, 45},         {-90, 350, 0, false, 440},  // not wrapped past 360
      {-90, 712, 0, true, 795},
  };
  for (const RotateCase& k : rotations) {
    const GizmoDrag drag{GizmoDragKind::Rotate, 1, k.start_a, k.start_b, {}};
    const float rad = k.angle * 0.01745329f;
    const Vec2 p{c.x + 100 * std::cos(rad), c.y + 100 * std::sin(rad)};
    EXPECT_NEAR(gizmo::rotate_value(drag, p, c, k.shift), k.want, 1e-3) << k.angle;
  }
}

TEST(Gizmo, HandlesCornersAndTheRotationHandleInsideAtTheTop) {
  const Rect pic{100, 100, 960, 540};  // 1920 × 1080 at s = 0.5
  // A box 200 × 100 project pixels at the centre: the handle 28 px above.
  GizmoBox box{0, 0, 100, 50, 0};
  gizmo::Handles h = gizmo::handles(box, pic, 0.5f);
  EXPECT_FLOAT_EQ(h.centre.x, 580);
  EXPECT_FLOAT_EQ(h.corners[0].x, 530);
  EXPECT_FLOAT_EQ(h.corners[0].y, 345);
  EXPECT_FLOAT_EQ(h.corners[2].y, 395);
  EXPECT_NEAR(h.rotate.y, 345 - 28, 1e-3);
  // Its top edge at the top of the picture: the handle moves 26 px inside.
  box.cy = -540 + 50;
  h = gizmo::handles(box, pic, 0.5f);
  EXPECT_NEAR(h.top_mid.y, 100, 1e-3);
  EXPECT_NEAR(h.rotate.y, 126, 1e-3);
  // Rotated a quarter turn, the first corner swings to the top right.
  box = {0, 0, 100, 50, 90};
  h = gizmo::handles(box, pic, 0.5f);
  EXPECT_NEAR(h.corners[0].x, 605, 1e-3);
  EXPECT_NEAR(h.corners[0].y, 320, 1e-3);

  // Hover: corners first, then the rotation handle, then the box inside P.
  box = {0, 0, 100, 50, 0};
  h = gizmo::handles(box, pic, 0.5f);
  gizmo::Hover over = gizmo::hover(h, box, pic, 0.5f, {533, 348});
  EXPECT_EQ(over.corner, 0u);
  over = gizmo::hover(h, box, pic, 0.5f, {580, 320});
  EXPECT_TRUE(over.rotate && !over.box && !over.corner);
  over = gizmo::hover(h, box, pic, 0.5f, {600, 380});
  EXPECT_TRUE(over.box && !over.rotate);
  EXPECT_FALSE(gizmo::hover(h, box, pic, 0.5f, {700, 380}).any());
}

class GizmoEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    e.project = Project::new_project("G", Settings{1920, 1080, 30, 1});
    Clip title;
    title.start = 0;
    title.len = 60;
    title.gen = Generator{Title::default_title()};
    title_id = e.project.place_clip(0, title);
    Clip colour;
    colour.start = 100;
    colour.len = 30;
    colour.gen = Generator{Rgb{1, 0, 0}};
    colour_id = e.project.place_clip(1, colour);
    Clip media;
    media.media = 7;
    media.start = 0;
    media.len = 60;
    media_id = e.project.place_clip(1, media);
    Clip sound;
    sound.media = 7;
    sound.start = 0;
    sound.len = 60;
    sound.gen = Generator{Rgb{0, 0, 1}};
    audio_id = e.project.place_clip(2, sound);
  }
  // One frame of the gizmo with the pointer at p over a 960 × 540 picture.
  bool frame(Vec2 p) {
    input::pointer_moved(ui, p.x, p.y);
    ui.time += 0.016;
    ui.begin_frame(1200, 800, 1);
    const bool engaged = e.transform_gizmo(ui, pic, 0.5f);
    ui.end_frame();
    input::end_of_frame(ui);
    return engaged;
  }

  Editor e;
  Ui ui;
  Rect pic{100, 100, 960, 540};
  std::uint32_t title_id = 0, colour_id = 0, media_id = 0, audio_id = 0;
};

TEST_F(GizmoEditor, TargetSkipsAudioClipsAndClipsOffThePlayhead) {
  auto target = [&](std::vector<std::uint32_t> sel) {
    return gizmo::target(e.project, e.media_map, sel, e.playhead);
  };
  EXPECT_EQ(target({audio_id, colour_id, title_id}), title_id);
  EXPECT_EQ(target({}), std::nullopt);
  // Media without an opened container has no box, so no gizmo.
  EXPECT_EQ(target({media_id, title_id}), std::nullopt);
  auto dir = zinvo::testing::make_temp_dir("gizmo");
  test::write_container(dir / "m.znv", 2, 0);  // 16 × 16: fitted to 1080 × 1080
  e.media_map[7] = *ContainerReader::open(dir / "m.znv");
  EXPECT_EQ(target({media_id}), media_id);
  const auto box = gizmo::clip_box(e, *e.project.clip(media_id));
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->half_w, 540);
  EXPECT_FLOAT_EQ(box->half_h, 540);
  e.playhead = 110;
  EXPECT_EQ(target({title_id, colour_id}), colour_id);
  EXPECT_FLOAT_EQ(gizmo::clip_box(e, *e.project.clip(colour_id))->half_w, 960);
}

TEST_F(GizmoEditor, AMoveDragIsOneLiveEditAndAStillPressChangesNothing) {
  e.selection = {title_id};
  const Vec2 c{580, 370};  // the title's centre on the screen
  EXPECT_TRUE(frame(c));
  input::button_down(ui, kPrimary, 1000);
  frame(c);
  ASSERT_TRUE(e.viewer.gizmo_drag);
  EXPECT_EQ(e.viewer.gizmo_drag->kind, GizmoDragKind::Move);
  // Held still: X and Y are written as whole values they already were.
  const std::uint64_t edits = e.edit_counter;
  frame(c);
  EXPECT_GT(e.edit_counter, edits);
  ASSERT_TRUE(e.pending_undo);
  EXPECT_TRUE(*e.pending_undo == e.project);
  // 100 screen px right is 200 project px; Y snapped to the centre.
  frame({680, 372});
  frame({680, 373});
  input::button_up(ui, kPrimary);
  EXPECT_TRUE(frame({680, 373}));
  EXPECT_FALSE(e.viewer.gizmo_drag);
  const Clip& t = *e.project.clip(title_id);
  EXPECT_EQ(t.param_value(Param::x(), 0), 200);
  EXPECT_EQ(t.param_value(Param::y(), 0), 0);
  // One snapshot from before the drag, which the commit records.
  ASSERT_TRUE(e.pending_undo);
  EXPECT_FALSE(*e.pending_undo == e.project);
  EXPECT_EQ(e.pending_undo->clip(title_id)->param_value(Param::x(), 0), 0);

  // A press released in the next frame writes nothing.
  e.pending_undo.reset();
  const std::uint64_t before = e.edit_counter;
  input::button_down(ui, kPrimary, 5000);
  frame({680, 370});
  input::button_up(ui, kPrimary);
  frame({680, 370});
  EXPECT_EQ(e.edit_counter, before);
  EXPECT_FALSE(e.pending_undo);
}

TEST_F(GizmoEditor, CornerScalesAndKeyedClipsGetKeys) {
  e.selection = {title_id};
  e.playhead = 10;
  Clip& t = *e.project.clip_mut(title_id);
  t.set_key(Param::scale(), 0, 1);
  t.set_key(Param::scale(), 50, 1);
  const auto box = *gizmo::clip_box(e, t);
  const gizmo::Handles h = gizmo::handles(box, pic, 0.5f);
  frame(h.corners[2]);
  input::button_down(ui, kPrimary, 1000);
  frame(h.corners[2]);
  ASSERT_TRUE(e.viewer.gizmo_drag);
  EXPECT_EQ(e.viewer.gizmo_drag->kind, GizmoDragKind::Scale);
  // Twice as far from the centre: twice the scale, as a key at frame 10.
  const Vec2 far{2 * h.corners[2].x - h.centre.x, 2 * h.corners[2].y - h.centre.y};
  frame(far);
  const Clip& after = *e.project.clip(title_id);
  EXPECT_NEAR(after.param_value(Param::scale(), 10), 2, 1e-3);
  EXPECT_EQ(after.key_times().size(), 3u);
}

}  // namespace
}  // namespace zinvo
