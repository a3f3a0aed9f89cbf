// The timeline's pointer behaviour driven frame by frame through the panel:
// drags, clicks and the blade on a small fixture, hover zones, snapping, the
// three menus, the drops from the browser, and edits that arrive mid-drag.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "zinvo/app/app.hpp"
#include "zinvo/app/timeline.hpp"
#include "zinvo/engine/fx.hpp"

namespace zinvo {
namespace {

using timeline::HoverZone;

// An aggregate with defaults, so a case can name just the key it holds, as in {.alt = true}, and
// leave the others up.
struct Mods {
  bool ctrl = false, shift = false, alt = false;
};

// The panel in (0, 0, 1280, 400) at 4 px a frame from frame 0: x(f) = 168 +
// 4f. Rows: V2 y 62, V1 y 126 (62 high), A1 y 196, A2 y 246 (48 high).
struct Panel {
  // Clips are placed on the tracks this project starts with, by index: 0 is V1, 1 is V2, 2 is A1
  // and 3 is A2.
  Panel() { e.project = Project::new_project("t", Settings{1920, 1080, 30, 1}); }

  // Runs one whole UI frame with the panel as its sole content. Input has to be queued before the
  // call, since the panel reads it while it is being built.
  void frame() {
    ui.begin_frame(1280, 720, 1);
    e.timeline_panel(ui, {0, 0, 1280, 400});
    ui.end_frame();
    input::end_of_frame(ui);
    // The clock jumps a second per frame, so two presses made through down() are at least 1000 ms
    // apart and do not pair up as a double click. The double-click case passes its own times
    // instead.
    now_ms += 1000;
  }
  // Each position gets a frame of its own, so a path of several points reaches the panel as
  // separate steps and not just as its last point.
  void move(Vec2 p) {
    input::pointer_moved(ui, p.x, p.y);
    frame();
  }
  // Modifiers are set ahead of the press so that the frame which sees the press sees them too.
  // They stay held through later move() calls until up() clears them.
  void down(Mods m = {}, int button = kPrimary) {
    input::modifiers(ui, m.ctrl, m.shift, m.alt);
    input::button_down(ui, button, now_ms);
    frame();
  }
  void up(int button = kPrimary) {
    input::button_up(ui, button);
    // The release is handled in this frame with the modifiers still held; clearing them first
    // would make an Alt or Shift gesture end as a plain one.
    frame();
    input::modifiers(ui, false, false, false);
  }
  // Press at `from`, move along `path`, release.
  void gesture(Vec2 from, const std::vector<Vec2>& path = {}, Mods m = {}) {
    move(from);
    down(m);
    for (const Vec2 p : path) move(p);
    up();
  }
  void right_click(Vec2 p) {
    move(p);
    down({}, kSecondary);
    up(kSecondary);
  }

  // Places a generated colour clip, which needs no media, directly in the project. Going past the
  // editor's commands means that setup leaves no undo step behind. Returns the id of the new clip.
  std::uint32_t clip(std::size_t track, std::int64_t start, std::int64_t len) {
    Clip c;
    c.start = start;
    c.len = len;
    c.gen = Generator{Rgb{0.2f, 0.3f, 0.4f}};
    return e.project.place_clip(track, c);
  }
  // Writes the link on both clips, so that either one leads to the other whichever is pressed.
  void link(std::uint32_t a, std::uint32_t b) {
    e.project.clip_mut(a)->link = b;
    e.project.clip_mut(b)->link = a;
  }
  // Looks the clip up again on each call, so a check reads the state after the gesture. The id
  // must belong to a clip that is still in the project, because the result is dereferenced without
  // a test.
  const Clip& at(std::uint32_t id) const { return *e.project.clip(id); }
  std::size_t track_of(std::uint32_t id) const { return e.project.locate(id)->first; }

  Editor e;
  Ui ui;
  std::uint64_t now_ms = 0;
  // A case's setup and check are separate functions that share nothing but the Panel, so the ids
  // travel between them here.
  std::uint32_t x = 0, xa = 0, y = 0, z = 0;  // the clips a case sets up
};

// X on V1 at [20, 60) (x 248..408), linked to XA on A1 at the same place.
void linked_pair(Panel& p) {
  p.x = p.clip(0, 20, 40);
  p.xa = p.clip(2, 20, 40);
  p.link(p.x, p.xa);
}

// The line of an audio clip on A1 at `volume`.
float volume_line(double volume) {
  // The scale runs from -60 dB at 0 to +12 dB at 1, 72 dB in all. Volume 1 is 0 dB and gives 60 /
  // 72 = 0.833. Volume 0 has a logarithm of minus infinity, which the clamp turns into 0.
  const float norm =
      std::clamp(static_cast<float>((20 * std::log10(volume) + 60) / 72), 0.0f, 1.0f);
  // The clip on A1 covers y 197 to 243. The line lies between 4 px above its bottom (239) and 21
  // px higher (218), so volume 1 is at 239 - 0.833 * 21 = 221.5.
  return 197 + 46 - 4 - norm * (46 - 25);
}

// Each case gets a new Panel, plays one press-move-release gesture and compares the undo count
// with the expected one. Where one step is expected, a single undo must also restore the whole
// project, so a gesture that left some change outside its step would fail.
TEST(TimelineDrag, EachGestureIsAtMostOneUndoStep) {
  struct Case {
    const char* name;
    // Runs before the baseline is taken, so whatever it places is part of the state that undo has
    // to return to.
    std::function<void(Panel&)> setup;
    Vec2 from;
    std::vector<Vec2> path;
    Mods mods;
    // Undo steps the gesture should add: 0 for clicks and selections, 1 for an edit, however many
    // frames the drag lasted.
    std::size_t pushes;
    std::function<void(Panel&)> check;
  };
  const std::vector<Case> cases = {
      {"move snaps its start before its end",
       [](Panel& p) {
         // Both ends come within reach of a target: the end of X goes from 60 to 158 and the start
         // from 20 to 118. If the nearer target won, the marker at 159 would put the start at 119;
         // the expected 120 shows that the start is tried first.
         p.x = p.clip(0, 20, 40);
         p.y = p.clip(1, 120, 50);
         p.e.project.markers = {{159, 0, ""}};
       },
       {300, 160},
       {{692, 160}},
       {},
       1,
       [](Panel& p) {
         // 98 frames: the start lands 2 from Y's start, the end 1 from the marker.
         EXPECT_EQ(p.at(p.x).start, 120);
         EXPECT_EQ(p.track_of(p.x), 0u);
       }},
      {"a click on a clip whose end is a frame from the next clip moves nothing",
       [](Panel& p) {
         // The end of X is at 60 and the next clip starts at 61, which is 4 px away and within
         // snapping reach. The pointer travels 3 px, too little to count as a move; if it did
         // count, the snap would pull X to 21.
         p.x = p.clip(0, 20, 40);
         p.y = p.clip(0, 61, 30);
       },
       {328, 160},
       {{331, 160}},
       {},
       0,
       [](Panel& p) {
         EXPECT_EQ(p.at(p.x).start, 20);
         EXPECT_EQ(p.e.project, p.e.saved);
       }},
      {"move over a track of the other kind stays on its own",
       [](Panel& p) { p.x = p.clip(0, 20, 40); },
       {300, 160},
       {{340, 160}, {340, 220}},
       {},
       1,
       [](Panel& p) {
         // The 40 px to the right are applied as 10 frames, 20 to 30, and the second point, over
         // A1, then leaves X on V1.
         EXPECT_EQ(p.at(p.x).start, 30);
         EXPECT_EQ(p.track_of(p.x), 0u);
       }},
      {"move over a locked track keeps the last valid place",
       [](Panel& p) {
         p.x = p.clip(0, 20, 40);
         // V2 is locked. The second point would mean 20 frames on and a change of track; both are
         // refused together, so the start stays at the 30 reached over V1.
         p.e.project.tracks.edit(1).lock = true;
       },
       {300, 160},
       {{340, 160}, {380, 90}},
       {},
       1,
       [](Panel& p) {
         EXPECT_EQ(p.at(p.x).start, 30);
         EXPECT_EQ(p.track_of(p.x), 0u);
       }},
      {"a press on a selected clip moves the whole selection",
       [](Panel& p) {
         linked_pair(p);
         p.y = p.clip(1, 120, 50);
         p.e.selection = {p.x, p.y};
       },
       {300, 160},
       {{340, 160}},
       {},
       1,
       [](Panel& p) {
         EXPECT_EQ(p.at(p.x).start, 30);
         // XA was not in the selection. It moves because it is linked to X, which is.
         EXPECT_EQ(p.at(p.xa).start, 30);
         EXPECT_EQ(p.at(p.y).start, 130);
       }},
      {"an Alt-press moves that clip alone",
       [](Panel& p) {
         linked_pair(p);
         p.y = p.clip(1, 120, 50);
         p.e.selection = {p.x, p.y};
       },
       {300, 160},
       {{340, 160}},
       {.alt = true},
       1,
       [](Panel& p) {
         EXPECT_EQ(p.at(p.x).start, 30);
         EXPECT_EQ(p.at(p.xa).start, 20);
         EXPECT_EQ(p.at(p.y).start, 120);
         // The Alt-press also cuts the selection down to X, which is why Y stays at 120 although
         // it was selected before the press.
         EXPECT_EQ(p.e.selection, std::vector<std::uint32_t>{p.x});
       }},
      {"trim moves the partner's edge",
       [](Panel& p) {
         linked_pair(p);
         // Without snapping the edge follows the pointer alone. The press at 406 is 2 px inside
         // the right edge at 408, and 40 px to the left take 10 frames off the length of 40.
         p.e.snapping = false;
       },
       {406, 170},
       {{366, 170}},
       {},
       1,
       [](Panel& p) {
         EXPECT_EQ(p.at(p.x).len, 30);
         EXPECT_EQ(p.at(p.xa).len, 30);
       }},
      {"trim with Alt leaves the partner",
       [](Panel& p) {
         linked_pair(p);
         p.e.snapping = false;
       },
       {406, 170},
       {{366, 170}},
       {.alt = true},
       1,
       [](Panel& p) {
         EXPECT_EQ(p.at(p.x).len, 30);
         // The trim of X is the same as in the case before, but with Alt held the partner keeps
         // its full length, so the two ends no longer line up.
         EXPECT_EQ(p.at(p.xa).len, 40);
       }},
      {"fade is clamped to the clip",
       [](Panel& p) { linked_pair(p); },
       {250, 132},
       {{700, 132}},
       {},
       1,
       [](Panel& p) {
         // The press is 2 px from the left edge and 5 px below the top, on the fade-in handle. The
         // pointer then travels 450 px, or 112 frames, and the fade stops at the clip's length of
         // 40 on both partners.
         EXPECT_EQ(p.at(p.x).props.fade_in, 40);
         EXPECT_EQ(p.at(p.xa).props.fade_in, 40);
       }},
      {"volume down to -60 dB is silence",
       [](Panel& p) { p.x = p.clip(2, 20, 40); },
       {300, volume_line(1)},
       {{300, volume_line(1) + 30}},
       {},
       1,
       [](Panel& p) { EXPECT_EQ(p.at(p.x).props.volume, 0.0f); }},
      {"volume within 0.4 dB of 0 dB is exactly 0 dB",
       [](Panel& p) {
         p.x = p.clip(2, 20, 40);
         // Starts at -0.3 dB. The 0.05 px drag is worth less than 0.2 dB and could not reach 0 dB
         // by itself, so an exact 1.0 has to come from the pull towards 0 dB. Even so small a drag
         // counts as one edit.
         p.e.project.clip_mut(p.x)->props.volume = std::pow(10.0f, -0.3f / 20);
       },
       {300, volume_line(std::pow(10.0, -0.3 / 20))},
       {{300, volume_line(std::pow(10.0, -0.3 / 20)) - 0.05f}},
       {},
       1,
       [](Panel& p) { EXPECT_EQ(p.at(p.x).props.volume, 1.0f); }},
      {"volume with Shift is five times finer",
       [](Panel& p) { p.x = p.clip(2, 20, 40); },
       {300, volume_line(1)},
       {{300, volume_line(1) - 3}},
       {.shift = true},
       1,
       // 3 px of the 27 px span are 8 dB, a fifth of that with Shift.
       [](Panel& p) { EXPECT_NEAR(p.at(p.x).props.volume, std::pow(10.0, 1.6 / 20), 1e-5); }},
      {"marquee replaces the selection",
       [](Panel& p) {
         p.x = p.clip(0, 20, 40);
         p.z = p.clip(2, 20, 40);
         p.y = p.clip(1, 120, 50);
         // Y starts at x 648, well right of the rectangle's last corner at 420, so it can stay
         // selected only by being kept from before.
         p.e.selection = {p.y};
       },
       {180, 150},
       {{300, 200}, {420, 240}},
       {},
       0,
       [](Panel& p) {
         // The rectangle from (180, 150) to (420, 240) touches V1 and A1. The comparison is by
         // order as well, with the clip on the video track first.
         EXPECT_EQ(p.e.selection, (std::vector<std::uint32_t>{p.x, p.z}));
       }},
      {"marquee with Ctrl adds to it",
       [](Panel& p) {
         p.x = p.clip(0, 20, 40);
         p.z = p.clip(2, 20, 40);
         p.y = p.clip(1, 120, 50);
         p.e.selection = {p.y};
       },
       {180, 150},
       {{300, 200}, {420, 240}},
       {.ctrl = true},
       0,
       [](Panel& p) {
         // The earlier selection keeps its place at the front and the newly touched clips are
         // appended. Neither marquee adds an undo step, as selection is not part of the project.
         EXPECT_EQ(p.e.selection, (std::vector<std::uint32_t>{p.y, p.x, p.z}));
       }},
      {"a lane click selects the gap and moves the playhead",
       [](Panel& p) {
         p.x = p.clip(0, 20, 40);
         p.y = p.clip(0, 100, 20);
         p.e.selection = {p.x};
       },
       {488, 150},
       {{489, 151}},
       {},
       0,
       [](Panel& p) {
         EXPECT_TRUE(p.e.selection.empty());
         // (488 - 168) / 4 = 80. The 1 px of travel is too small to turn the click into a marquee.
         EXPECT_EQ(p.e.playhead, 80);
         // The gap is recorded as its track and the free range around the click: from the end of X
         // at 60 to the start of Y at 100.
         EXPECT_EQ(p.e.timeline.selected_gap, (TrackGap{0, 60, 100}));
       }},
      {"a click on a clip selects it and pushes nothing",
       [](Panel& p) { linked_pair(p); },
       {300, 160},
       {},
       {},
       0,
       [](Panel& p) {
         // A plain click does not add the linked XA to the selection; the link takes effect when
         // an edit is made.
         EXPECT_EQ(p.e.selection, std::vector<std::uint32_t>{p.x});
         EXPECT_EQ(p.at(p.x).start, 20);
       }},
      {"the blade cuts the linked partner too",
       [](Panel& p) {
         linked_pair(p);
         p.e.blade_tool = true;
       },
       {328, 160},
       {},
       {},
       1,
       [](Panel& p) {
         // The cut falls at frame (328 - 168) / 4 = 40, splitting [20, 60) in two. The left piece
         // keeps the id, so looking up X gives a length of 20.
         EXPECT_EQ(p.at(p.x).len, 20);
         EXPECT_EQ(p.at(p.xa).len, 20);
         // Two pieces on V1 and two on A1. The lengths alone would not show that the right-hand
         // pieces exist.
         EXPECT_EQ(p.e.project.tracks[0].clips.size() + p.e.project.tracks[2].clips.size(), 4u);
       }},
      {"the blade with Alt cuts one clip",
       [](Panel& p) {
         linked_pair(p);
         p.e.blade_tool = true;
       },
       {328, 160},
       {},
       {.alt = true},
       1,
       [](Panel& p) {
         EXPECT_EQ(p.at(p.x).len, 20);
         EXPECT_EQ(p.at(p.xa).len, 40);
       }},
  };
  for (const Case& c : cases) {
    Panel p;
    c.setup(p);
    // The baseline for both comparisons: the case that must change nothing and the undo below.
    p.e.saved = p.e.project;
    p.gesture(c.from, c.path, c.mods);
    // The release has to end the drag state even when nothing was edited; a drag left over would
    // go on with the next pointer move.
    EXPECT_FALSE(p.e.timeline.drag) << c.name;
    EXPECT_EQ(p.e.history.undo.size(), c.pushes) << c.name;
    c.check(p);
    if (c.pushes == 1) {
      p.e.undo();
      EXPECT_EQ(p.e.project, p.e.saved) << c.name << ": one undo takes the gesture back";
    }
  }
}

// The selection changes on the press itself, before the release, and no drag is armed. Otherwise a
// small slip of the pointer after Ctrl-clicking could move the clips that remain selected.
TEST(TimelineDrag, CtrlClickOnASelectedClipDeselectsWithoutADrag) {
  Panel p;
  p.x = p.clip(0, 20, 40);
  p.y = p.clip(1, 120, 50);
  p.e.selection = {p.x, p.y};
  p.move({300, 160});
  p.down({.ctrl = true});
  EXPECT_FALSE(p.e.timeline.drag);
  EXPECT_EQ(p.e.selection, std::vector<std::uint32_t>{p.y});
  p.up();
  EXPECT_TRUE(p.e.history.undo.empty());
}

// A drag must not write back an old copy of the project over changes made while it runs. The first
// half lets a probed media file arrive during a move; the second presses undo during another move.
TEST(TimelineDrag, EditsArrivingMidDragAreKept) {
  Panel p;
  p.x = p.clip(0, 20, 40);
  Media m;
  m.id = p.e.project.next_id++;
  m.name = "late";
  p.e.project.media.push_back(m);
  // Marks the media for placement once its probe result comes in, so the result adds a clip as
  // well as filling in the media.
  p.e.place_when_ready.insert(m.id);
  p.e.saved = p.e.project;
  Media done = m;
  done.video = VideoMeta{16, 16, 30, 1, 30, 8};
  done.duration = 1;

  // An ingest completes during the move and places its clips.
  p.move({300, 160});
  p.down();
  p.move({340, 160});
  // X stands at 30 when this runs. It changes the project under a move that is still held down.
  p.e.apply_probed_media(m.id, done, nullptr, true);
  p.e.fit_pending = false;  // keep the zoom of the test
  // The button is still down and the pointer 10 frames further on, yet X does not follow: the
  // placement has ended the move at 30.
  p.move({380, 160});
  const auto placed = p.e.project.clips_from(0).size();
  EXPECT_EQ(placed, 2u);  // X and the new clip
  EXPECT_TRUE(p.e.project.media[0].video);
  p.up();
  EXPECT_EQ(p.at(p.x).start, 30);  // where the move stood when the placement came
  EXPECT_EQ(p.e.project.clips_from(0).size(), placed);
  // The interrupted move was recorded as its own step before the placement, so each can be undone
  // separately.
  EXPECT_EQ(p.e.history.undo.size(), 2u);  // the move, then the placement

  // Undo pressed mid-drag takes back that move and leaves the rest alone.
  const Project before = p.e.project;
  p.move({300, 160});
  p.down();
  p.move({340, 160});
  EXPECT_EQ(p.at(p.x).start, 40);
  // Undo with the button down returns X from 40 to 30 and also ends the drag. The next move to 400
  // must therefore have no effect.
  p.e.undo();
  p.move({400, 160});
  p.up();
  EXPECT_EQ(p.e.project, before);
  EXPECT_TRUE(p.e.project.media[0].video);
  // The two steps of the first half are taken back, the placement and then the move. The probe
  // result belongs to neither, so the media still has its video data.
  p.e.undo();
  p.e.undo();
  EXPECT_TRUE(p.e.project.media[0].video) << "the completed media stays on undo";
}

// A move that would carry a clip past the last frame a project file may
// hold stops where it was, with a message; moving back inside goes on.
TEST(TimelineDrag, AMoveStopsAtTheFrameLimit) {
  // The limit is 2 to the power 53, up to which a double holds each whole number exactly, so the
  // cast below loses nothing.
  constexpr std::int64_t L = kFrameLimit;
  Panel p;
  p.e.timeline.view.first_frame = static_cast<double>(L - 320);
  // The clip ends exactly at the limit, which is still allowed. One frame further would not be.
  p.x = p.clip(0, L - 300, 300);  // from x 248
  p.e.saved = p.e.project;
  p.move({300, 160});
  p.down();
  p.move({340, 160});  // 10 frames on
  EXPECT_EQ(p.at(p.x).start, L - 300);
  ASSERT_TRUE(p.e.status);
  EXPECT_EQ(p.e.status->text, "Cannot place a clip beyond frame 9007199254740992");
  EXPECT_TRUE(p.e.status->error);
  // Measured from the press at 300, 80 px to the left are 20 frames, giving L - 320. The refused
  // step neither ended the drag nor shifted its starting point.
  p.move({220, 160});  // 20 frames back
  EXPECT_EQ(p.at(p.x).start, L - 320);
  p.up();
  EXPECT_EQ(p.at(p.x).start, L - 320);
  // The refused part of the drag leaves no step of its own behind.
  EXPECT_EQ(p.e.history.undo.size(), 1u);
  EXPECT_FALSE(p.e.project.clip_beyond_frame_limit());
}

// Calls the hit test directly with a clip rectangle at y 10 to 70. Pairs of rows sit on either
// side of a threshold: edges appear at 19 px of width, fade handles at 31 px, and keyframes
// respond in the bottom 12 px, from y 58.
TEST(TimelineHover, ZonesByWidthAndHeight) {
  TimelineView v;
  v.px_per_frame = 4;
  struct Case {
    const char* name;
    float w;
    Vec2 p;
    TrackKind kind;
    bool selected;
    HoverZone zone;
  };
  // Comes to about 36.8. The scale matches volume_line() above: it starts 4 px above the bottom
  // and spans the height less 25 px. The rows then probe 3.9 px and 4.5 px away from it.
  const float line = 10 + 60 - 4 - 60.0f / 72 * 35;  // the volume line at 0 dB
  const std::vector<Case> cases = {
      {"18 px: no edges", 18, {1, 40}, TrackKind::Video, false, HoverZone::Body},
      {"19 px: left edge", 19, {1, 40}, TrackKind::Video, false, HoverZone::LeftEdge},
      {"19 px: right edge", 19, {18, 40}, TrackKind::Video, false, HoverZone::RightEdge},
      {"30 px: no fade handles", 30, {28, 12}, TrackKind::Video, false, HoverZone::RightEdge},
      {"31 px: fade out", 31, {29, 12}, TrackKind::Video, false, HoverZone::FadeOut},
      {"31 px: fade in", 31, {2, 12}, TrackKind::Video, false, HoverZone::FadeIn},
      {"key on a selected clip", 200, {21, 65}, TrackKind::Video, true, HoverZone::Keyframe},
      {"key above the bottom 12 px", 200, {21, 57}, TrackKind::Video, true, HoverZone::Body},
      {"key on an unselected clip", 200, {21, 65}, TrackKind::Video, false, HoverZone::Body},
      {"volume line", 200, {100, line + 3.9f}, TrackKind::Audio, false, HoverZone::VolumeLine},
      {"off the volume line", 200, {100, line + 4.5f}, TrackKind::Audio, false, HoverZone::Body},
  };
  for (const Case& c : cases) {
    Clip clip;
    clip.start = 0;
    // The length stays at 50 while the rectangle's width varies, since the width handed in decides
    // which zones there is room for.
    clip.len = 50;
    clip.set_key(Param::opacity(), 5, 0.5f);  // at x 20
    // The hit test writes the key's frame here. It starts at -1 so that a missed write cannot pass
    // for the expected 5.
    std::int64_t key = -1;
    EXPECT_EQ(timeline::clip_zone(v, clip, c.kind, c.selected, {0, 10, c.w, 60}, c.p, key), c.zone)
        << c.name;
    if (c.zone == HoverZone::Keyframe) {
      EXPECT_EQ(key, 5) << c.name;
    }
  }
}

// One clip is changed step by step, so each expected text also shows which of its properties that
// zone leaves out.
TEST(TimelineHover, TooltipsNameTheClipAndTheZone) {
  Project p = Project::new_project("t", Settings{1920, 1080, 30, 1});
  Clip c;
  // 45 frames at 30 a second are 1 second and 15 frames, shown as 00:00:01:15.
  c.len = 45;
  c.gen = Generator{Rgb{1, 0, 0}};
  c.speed = 2;
  c.enabled = false;
  c.dissolve = 10;
  c.effects = {default_effect(FxKind::Blur)};
  EXPECT_EQ(timeline::clip_tooltip(p, c, HoverZone::Body, 0),
            "Color  ·  00:00:01:15  ·  Gaussian Blur  ·  Cross Dissolve in  ·  200%  ·  disabled");
  // Speed 0 means a frozen frame and is shown as "freeze" instead of a percentage. The blur and
  // the dissolve are still set, but the keyframe text does not mention them.
  c.speed = 0;
  EXPECT_EQ(timeline::clip_tooltip(p, c, HoverZone::Keyframe, 31),
            "Keyframe at 00:00:01:01 — click to jump  ·  freeze  ·  disabled");
  // 20 * log10(0.5) is -6.02, shown as -6.0. The speed is still 0, yet the volume text has no
  // "freeze".
  c.props.volume = 0.5f;
  c.enabled = true;
  EXPECT_EQ(timeline::clip_tooltip(p, c, HoverZone::VolumeLine, 0),
            "Volume -6.0 dB — drag to change");
}

// The targets are the clip's ends 10 and 14, the playhead 18 and the In mark 22. At 4 px a frame,
// 9 px reach 2.25 frames, so frames 12, 16 and 20 each lie 2 from two targets and show which kind
// wins a tie.
TEST(TimelineSnap, NearestTargetWithinNinePixels) {
  struct Case {
    const char* name;
    double ppf;
    std::int64_t f, want;
    // Whether the indicator should appear. A frame that already stands on a target is returned
    // unchanged and shows none.
    bool moved;
  };
  const std::vector<Case> cases = {
      {"a tie keeps the smaller frame", 4, 12, 10, true},
      {"an edit point before the playhead", 4, 16, 14, true},
      {"the playhead before In", 4, 20, 18, true},
      {"40 px a frame: half a frame", 40, 11, 11, false},
      {"40 px a frame: its own frame", 40, 10, 10, false},
      {"0.02 px a frame: 450 frames", 0.02, 472, 22, true},
      {"0.02 px a frame: beyond", 0.02, 473, 473, false},
  };
  for (const Case& c : cases) {
    Editor e;
    e.project = Project::new_project("t", Settings{1920, 1080, 30, 1});
    Clip k;
    k.start = 10, k.len = 4;  // edit points 10 and 14
    e.project.place_clip(0, k);
    e.playhead = 18;
    e.in_mark = 22;
    // The reach in frames grows as the zoom shrinks: 9 / 0.02 = 450. Frame 472 is just 450 from
    // the In mark at 22 and snaps; 473 is one too far.
    e.timeline.view.px_per_frame = c.ppf;
    e.timeline.snap_indicator.reset();
    EXPECT_EQ(e.snap_frame(c.f, {}), c.want) << c.name;
    EXPECT_EQ(e.timeline.snap_indicator.has_value(), c.moved) << c.name;
  }
  Editor off;
  off.snapping = false;
  // One frame from 12, so it would win if snapping were on.
  off.in_mark = 11;
  EXPECT_EQ(off.snap_frame(12, {}), 12);
}

// Rows are addressed by index here, and separators take up an index too, so adding or moving a
// menu row shifts the numbers used below.
TEST(TimelineMenus, ClipMenuRowsStatesAndChoices) {
  Panel p;
  linked_pair(p);
  p.y = p.clip(1, 120, 50);
  p.e.project.clip_mut(p.x)->color = 3;
  p.e.selection = {p.y};
  p.right_click({300, 160});  // on X, not selected
  EXPECT_EQ(p.e.selection, std::vector<std::uint32_t>{p.x});
  EXPECT_TRUE(p.ui.popup_open && p.ui.popup_id == timeline::kClipMenuId);

  timeline::ClipMenu menu = timeline::clip_menu(p.e);
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  for (const auto& m : menu.items) {
    labels.push_back(m.label);
    enabled.push_back(m.enabled);
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{
                "Split at Playhead", "Delete", "Ripple Delete", "-", "Cut", "Copy", "Duplicate",
                "-", "Change Speed…", "Freeze Frame at Playhead", "Detect Scene Cuts",
                "Uncut (Join with Next)", "-", "Disable Clip", "Unlink", "-", "Label"}));
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, true, false, true, true, true, false, true,
                                        true, true, false, false, true, true, false, true}));
  // Compared through the keymap, so the test holds whatever key Delete is bound to.
  EXPECT_EQ(menu.items[1].shortcut, p.e.keymap.shortcut_label(Action::Delete));
  EXPECT_EQ(menu.items[16].swatches->size(), 7u);
  EXPECT_EQ(menu.items[16].current_swatch, 3u);

  // A disabled first clip that joins with the next piece of its media.
  Clip piece;
  piece.media = 7;
  piece.start = 200, piece.len = 50, piece.enabled = false;
  const std::uint32_t first = p.e.project.place_clip(1, piece);
  // Continues the first piece in both senses: it starts at 250, where that one ends, and its
  // source starts at 50, right after the 50 frames already used. That makes the two joinable.
  piece.start = 250, piece.len = 10, piece.src_in = 50;
  p.e.project.place_clip(1, piece);
  // X is enabled and the first piece is not, so "Enable Clip" below shows that the first selected
  // clip decides the wording.
  p.e.selection = {first, p.x};
  menu = timeline::clip_menu(p.e);
  EXPECT_EQ(menu.items[13].label, "Enable Clip");
  EXPECT_TRUE(menu.items[11].enabled);

  // Every action entry queues its command; the swatches label X and XA.
  const Action actions[] = {Action::Split,     Action::Delete,        Action::RippleDelete,
                            Action::Cut,       Action::Copy,          Action::Duplicate,
                            Action::Speed,     Action::Freeze,        Action::DetectScenes,
                            Action::JoinClips, Action::ToggleEnabled, Action::ToggleLink};
  std::size_t a = 0;
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    // Separators and the Label row carry no command, which leaves 12 of the 17 rows. These must
    // come in the same order as the actions array.
    if (!menu.commands[i]) continue;
    // Cleared each time so that a command queued by the row before cannot satisfy the check.
    p.e.timeline.pending_menu_item.reset();
    timeline::choose_clip_menu(p.e, i, 0);
    ASSERT_TRUE(p.e.timeline.pending_menu_item) << i;
    EXPECT_EQ(p.e.timeline.pending_menu_item->value, static_cast<std::uint8_t>(actions[a++])) << i;
  }
  // Catches a menu that offers fewer commands than the array lists.
  EXPECT_EQ(a, std::size(actions));
  p.e.selection = {p.x};
  timeline::choose_clip_menu(p.e, 16, 5);
  EXPECT_EQ(p.at(p.x).color, 5);
  EXPECT_EQ(p.at(p.xa).color, 5);
  // The choices in the loop were merely queued, not carried out, so the label colour is the single
  // step, covering both linked clips.
  EXPECT_EQ(p.e.history.undo.size(), 1u);
}

// The target is the frame and track stored by the right click. The choices read it from there, so
// later parts set it by hand instead of clicking again.
TEST(TimelineMenus, GapMenuTargetsAndChoices) {
  Panel p;
  p.x = p.clip(0, 20, 40);
  p.y = p.clip(0, 100, 20);
  p.z = p.clip(1, 200, 10);
  p.e.project.markers = {{80, 0, ""}};

  // A right click in the 2 px below V1 targets V1 at frame 80.
  p.right_click({488, 189});
  EXPECT_TRUE(p.ui.popup_open && p.ui.popup_id == timeline::kGapMenuId);
  EXPECT_EQ(p.e.timeline.gap_menu_target.frame, 80);
  EXPECT_EQ(p.e.timeline.gap_menu_target.track, std::optional<std::size_t>(0));
  auto items = timeline::gap_menu(p.e);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].label, "Paste Here");
  EXPECT_FALSE(items[0].enabled);  // the clipboard is empty
  EXPECT_TRUE(items[1].enabled);
  EXPECT_FALSE(items[3].enabled);

  // Off a row "Close This Gap" is disabled.
  p.right_click({300, 192});  // left of the open menu
  // y 192 is past the 2 px margin under V1, which ends at 188, and above A1, which starts at 196.
  // The frame is still known, but there is no track.
  EXPECT_FALSE(p.e.timeline.gap_menu_target.track);
  EXPECT_FALSE(timeline::gap_menu(p.e)[1].enabled);

  // "Add Marker Here" on the marker removes it; "Select Everything After".
  p.e.timeline.gap_menu_target = {80, 0};
  timeline::choose_gap_menu(p.e, 4, 0);
  EXPECT_TRUE(p.e.project.markers.empty());
  // Reaches across tracks: Y at 100 on V1 and Z at 200 on V2 both start after frame 80, while X at
  // 20 does not.
  timeline::choose_gap_menu(p.e, 5, 0);
  EXPECT_EQ(p.e.selection, (std::vector<std::uint32_t>{p.y, p.z}));

  // "Close This Gap" on V1 closes 60..100; "Paste Here" pastes at the frame.
  p.e.timeline.gap_menu_target = {80, 0};
  timeline::choose_gap_menu(p.e, 1, 0);
  // Y moves from 100 to 60, up against the end of X.
  EXPECT_EQ(p.at(p.y).start, 60);
  p.e.selection = {p.z};
  p.e.copy_selection();
  p.e.timeline.gap_menu_target = {300, 1};
  timeline::choose_gap_menu(p.e, 0, 0);
  EXPECT_EQ(p.e.project.clips_from(300).size(), 1u);
  p.e.timeline.gap_menu_target = {0, 0};
  timeline::choose_gap_menu(p.e, 2, 0);  // Close All Gaps
  // Empty space in front of a track's first clip counts as a gap too, so X moves from 20 to 0.
  EXPECT_EQ(p.at(p.x).start, 0);
}

// A row's index equals the numeric value of its transition kind, so the same number serves for the
// menu row, the choice and the cast.
TEST(TimelineMenus, TransitionPopupChecksAndToggles) {
  Panel p;
  p.x = p.clip(0, 20, 40);
  p.e.project.clip_mut(p.x)->dissolve = 8;
  p.e.project.clip_mut(p.x)->trans = {TransitionKind::Dissolve};
  auto items = timeline::transition_menu(p.e.project, p.x);
  ASSERT_EQ(items.size(), 27u);
  EXPECT_EQ(items[0].label, "Cross Dissolve");
  EXPECT_EQ(items[26].label, "Whip Pan");
  // The rows are check boxes, as a clip can carry several transitions at once; here just the first
  // is set.
  for (std::size_t k = 0; k < items.size(); ++k) EXPECT_EQ(items[k].checked, k == 0) << k;
  timeline::choose_transition(p.e, p.x, 26);
  EXPECT_EQ(p.at(p.x).trans, (std::vector<TransitionKind>{TransitionKind::Dissolve,
                                                          static_cast<TransitionKind>(26)}));
  // Choosing a kind that is already set removes it. Taking away the last one also sets the
  // transition length to 0.
  timeline::choose_transition(p.e, p.x, 0);
  timeline::choose_transition(p.e, p.x, 26);
  EXPECT_TRUE(p.at(p.x).trans.empty());
  EXPECT_EQ(p.at(p.x).dissolve, 0);
  // With no transition length left the default is one frame.
  timeline::choose_transition(p.e, p.x, 3);
  EXPECT_EQ(p.at(p.x).dissolve, 1);
  // Each of the four choices is one step, whether it added a kind or removed one.
  EXPECT_EQ(p.e.history.undo.size(), 4u);
  // No clip has this id; the result is an empty menu rather than a failure.
  EXPECT_TRUE(timeline::transition_menu(p.e.project, 999).empty());
}

// Checks the pure helpers behind a media drop: how long the new clip is and which tracks its
// picture and sound go to.
TEST(TimelineDrops, MediaLengthsAndTracks) {
  struct Length {
    std::uint32_t fps;
    bool image;
    double duration;
    std::int64_t frames;
  };
  // A still image lasts 5 seconds whatever its duration says: 5 * 25 = 125 and 5 * 30 = 150. Other
  // media use their duration, 10 * 30 = 300, and a duration of 0 still gives one frame.
  for (const Length c : {Length{25, true, 0, 125}, Length{30, true, 99, 150},
                         Length{30, false, 10.0, 300}, Length{30, false, 0, 1}}) {
    Media m;
    m.is_image = c.image;
    m.duration = c.duration;
    EXPECT_EQ(timeline::media_drop_length(m, Settings{16, 16, c.fps, 1}), c.frames) << c.fps;
  }
  Panel p;
  p.frame();
  float t = 0;
  const auto rows = timeline::track_rows(p.e.project, {0, 36, 1280, 364}, p.e.timeline.view,
                                         p.e.prefs.track_height, t);
  const Project& pr = p.e.project;
  // Video over an audio row: the first video track; audio-only over a video row.
  EXPECT_EQ(timeline::media_drop_track(pr, rows, {300, 220}, TrackKind::Video), 0u);
  EXPECT_EQ(timeline::media_drop_track(pr, rows, {300, 90}, TrackKind::Video), 1u);
  EXPECT_EQ(timeline::media_drop_track(pr, rows, {300, 90}, TrackKind::Audio), 2u);
  // V2 goes with A2; with one audio track, with A1.
  EXPECT_EQ(timeline::partner_audio_track(pr, 1), 3u);
  // A bare project with tracks 0 and 1 for video and 2 for audio, so the second video track has no
  // audio track of the same rank.
  Project one;
  one.add_track(TrackKind::Video);
  one.add_track(TrackKind::Video);
  one.add_track(TrackKind::Audio);
  EXPECT_EQ(timeline::partner_audio_track(one, 1), 2u);
}

// Asks what a release at a point would hit, without performing it. Clips a, b and c touch on V1,
// giving cuts at 60 and 70, and one clip lies on A1.
TEST(TimelineDrops, ItemTargets) {
  Panel p;
  const std::uint32_t a = p.clip(0, 20, 40), b = p.clip(0, 60, 10), c = p.clip(0, 70, 30);
  const std::uint32_t audio = p.clip(2, 20, 40);
  p.frame();
  float t = 0;
  const auto rows = timeline::track_rows(p.e.project, {0, 36, 1280, 364}, p.e.timeline.view,
                                         p.e.prefs.track_height, t);
  using K = timeline::DropTarget::Kind;
  // The 7 is the frame handed in by the caller. It comes back unchanged in the new-clip target,
  // although the pointer at x 300 is over frame 33.
  const auto target = [&](const BrowserItem& item, Vec2 at, bool inside = true) {
    return timeline::item_drop_target(p.e.project, p.e.timeline.view, rows, item, at, inside, 7);
  };
  // A title over V1 makes a clip there; over an audio row or the header, nothing.
  EXPECT_EQ(target(BrowserItem::title_preset(0), {300, 150}),
            (timeline::DropTarget{K::NewClip, 0, 7, 0}));
  EXPECT_EQ(target(BrowserItem::gradient(), {300, 220}).kind, K::None);
  EXPECT_EQ(target(BrowserItem::solid_color(), {300, 150}, false).kind, K::None);
  // Cuts at 60 (x 408) and 70 (x 448): 10 px and 30 px from x 418 and 438.
  const BrowserItem wipe = BrowserItem::transition(TransitionKind::Dissolve);
  // The transition goes to the clip that starts at the nearest cut, not the one that ends there.
  EXPECT_EQ(target(wipe, {418, 150}).clip, b);
  EXPECT_EQ(target(wipe, {438, 150}).clip, c);
  EXPECT_EQ(target(wipe, {500, 150}).kind, K::None);  // 52 px away
  EXPECT_EQ(target(wipe, {418, 220}).kind, K::None);  // one clip on A1
  // An effect lands on the video clip under the pointer only.
  const BrowserItem blur = BrowserItem::effect(FxKind::Blur);
  EXPECT_EQ(target(blur, {300, 150}).clip, a);
  // x 700 is frame 133, past the end of c at 100, so there is no clip under the pointer.
  EXPECT_EQ(target(blur, {700, 150}).kind, K::None);
  // There is a clip on A1 at this frame, but it is audio and takes no effect.
  EXPECT_EQ(target(blur, {300, 220}).kind, K::None);
  (void)audio;
}

TEST(TimelineDrops, MediaDropIsOneStepAndSelectsTheNewClips) {
  Panel p;
  Media m;
  m.id = p.e.project.next_id++;
  m.name = "clip";
  // With both picture and sound described, the drop has to make two clips.
  m.video = VideoMeta{16, 16, 30, 1, 300, 8};
  m.audio = AudioMeta{480000};
  m.duration = 10;
  p.e.project.media.push_back(m);
  p.e.project.add_track(TrackKind::Video);  // V3, with only two audio tracks
  p.move({20, 380});                        // the browser's press, outside the clip area
  p.down();
  // Stands in for the browser, which is not drawn here. It is set after the press so that the
  // timeline meets a drag already under way from elsewhere.
  p.e.browser.drag_media = m.id;
  p.move({308, 222});  // frame 35
  EXPECT_EQ(p.ui.cursor, CursorKind::Grabbing);
  // Hovering shows the cursor but places nothing; the clips come with the release.
  EXPECT_TRUE(p.e.project.clips_from(0).empty());
  p.up();
  EXPECT_FALSE(p.e.browser.drag_media);
  // Stops the test here if the count is wrong, since the next lines index both entries.
  ASSERT_EQ(p.e.selection.size(), 2u);
  EXPECT_EQ(p.track_of(p.e.selection[0]), 0u);
  EXPECT_EQ(p.track_of(p.e.selection[1]), 2u);
  EXPECT_EQ(p.at(p.e.selection[0]).start, 35);
  EXPECT_EQ(p.at(p.e.selection[0]).len, 300);
  // The video and audio clips arrive together in one step, so a single undo removes both.
  EXPECT_EQ(p.e.history.undo.size(), 1u);

  // An effect released over empty space changes nothing and says nothing.
  const Project before = p.e.project;
  p.move({20, 380});
  p.down();
  p.e.browser.drag_item = BrowserItem::effect(FxKind::Blur);
  // x 1201 is about frame 258, within the new clip's range of 35 to 335, so it is the row under
  // the pointer that is empty and not the frame.
  p.move({1201, 150});
  p.up();
  EXPECT_FALSE(p.e.browser.drag_item);
  EXPECT_EQ(p.e.project, before);
  EXPECT_FALSE(p.e.status);
}

// A clip dropped into a selected gap ends the gap's selection: its outline
// does not stay around the new clip.
TEST(TimelineDrops, ADropIntoTheSelectedGapEndsItsSelection) {
  Panel p;
  Media m;
  m.id = p.e.project.next_id++;
  m.name = "short";
  m.video = VideoMeta{16, 16, 30, 1, 30, 8};
  m.duration = 1;
  p.e.project.media.push_back(m);
  p.clip(0, 0, 20);
  p.clip(0, 100, 40);
  p.gesture({400, 160});  // a click in the gap [20, 100) on V1
  // One more frame without input shows that the gap stays selected by itself until the drop.
  p.frame();
  EXPECT_EQ(p.e.timeline.selected_gap, (TrackGap{0, 20, 100}));
  p.move({20, 380});
  p.down();
  p.e.browser.drag_media = m.id;
  p.move({308, 160});  // frame 35 on V1
  p.up();
  ASSERT_EQ(p.e.project.tracks[0].clips.size(), 3u);
  // The check follows another frame, so it holds whether the selection ends on the release or when
  // the panel is next drawn.
  p.frame();
  EXPECT_FALSE(p.e.timeline.selected_gap);
}

// Goes through the whole path from press to release, where the target test above stops at the
// answer. The clips are [20, 60) and [60, 70) on V1, and V2 is empty.
TEST(TimelineDrops, ItemsLandWhereTheyAreReleased) {
  struct Case {
    const char* name;
    BrowserItem item;
    Vec2 at;
    std::function<void(Panel&, std::uint32_t, std::uint32_t)> check;
  };
  const std::vector<Case> cases = {
      {"a title over V2 makes a clip at the pointer's frame",
       BrowserItem::title_preset(0),
       {308, 90},
       [](Panel& p, std::uint32_t, std::uint32_t) {
         ASSERT_EQ(p.e.project.tracks[1].clips.size(), 1u);
         EXPECT_EQ(p.e.project.tracks[1].clips[0].start, 35);
       }},
      {"an effect goes onto the clip under the pointer",
       BrowserItem::effect(FxKind::Blur),
       {300, 150},
       [](Panel& p, std::uint32_t a, std::uint32_t) {
         ASSERT_EQ(p.at(a).effects.size(), 1u);
         EXPECT_EQ(p.at(a).effects[0].kind, FxKind::Blur);
         ASSERT_TRUE(p.e.status);
         EXPECT_EQ(p.e.status->text, "Gaussian Blur added");
       }},
      {"a transition goes onto the clip after the cut",
       BrowserItem::transition(static_cast<TransitionKind>(3)),
       {410, 150},
       [](Panel& p, std::uint32_t, std::uint32_t b) {
         // x 410 is 2 px right of the cut at 408, so the transition goes to b, which starts there.
         EXPECT_EQ(p.at(b).trans, std::vector<TransitionKind>{static_cast<TransitionKind>(3)});
       }},
      {"a colour over an audio row adds nothing",
       BrowserItem::solid_color(),
       {300, 220},
       [](Panel& p, std::uint32_t, std::uint32_t) { EXPECT_TRUE(p.e.history.undo.empty()); }},
  };
  for (const Case& c : cases) {
    Panel p;
    const std::uint32_t a = p.clip(0, 20, 40), b = p.clip(0, 60, 10);
    p.move({20, 380});
    p.down();
    p.e.browser.drag_item = c.item;
    p.move(c.at);
    // Holds for the colour over an audio row as well: the hand shows that something is being
    // dragged, not that it may land.
    EXPECT_EQ(p.ui.cursor, CursorKind::Grabbing) << c.name;
    p.up();
    EXPECT_FALSE(p.e.browser.drag_item) << c.name;
    c.check(p, a, b);
  }
}

// Hovering near the left edge gives the resize cursor, and with the blade the same spot gives the
// crosshair, as does the empty lane. The tool is looked at before the zone.
TEST(TimelinePointer, CursorsFollowTheZoneAndTheTool) {
  Panel p;
  p.x = p.clip(0, 20, 40);  // x 248..408 on V1 (clip y 127..187)
  p.y = p.clip(2, 20, 40);  // on A1 (clip y 197..243)
  struct Case {
    Vec2 at;
    bool blade;
    CursorKind cursor;
  };
  for (const Case c : {Case{{300, 160}, false, CursorKind::Arrow},
                       Case{{250, 160}, false, CursorKind::ResizeHorizontal},
                       Case{{300, volume_line(1)}, false, CursorKind::ResizeVertical},
                       Case{{250, 160}, true, CursorKind::Crosshair},
                       Case{{600, 160}, true, CursorKind::Crosshair}}) {
    p.e.blade_tool = c.blade;
    p.move(c.at);
    EXPECT_EQ(p.ui.cursor, c.cursor) << c.at.x << "," << c.at.y << " blade " << c.blade;
  }
  // During a move the cursor is the grabbing hand wherever the pointer goes.
  p.e.blade_tool = false;
  p.move({300, 160});
  p.down();
  // Below the last row and right of the clip, so no zone there could supply the cursor; it comes
  // from the drag.
  p.move({900, 300});
  EXPECT_EQ(p.ui.cursor, CursorKind::Grabbing);
  p.up();
}

TEST(TimelinePointer, KeyframesJumpAndADoubleClickedTitleIsEdited) {
  Panel p;
  Clip title;
  title.start = 20, title.len = 40;
  title.gen = Generator{Title{}};
  // Keys are stored in timeline frames, not counted from the clip's start: 168 + 4 * 30 = 288.
  // Counted from the start at 20, the key would be at x 368.
  title.set_key(Param::opacity(), 30, 0.5f);  // at x 288
  p.x = p.e.project.place_clip(0, title);
  p.e.selection = {p.x};
  // A press on the key in the bottom 12 px of the selected clip.
  p.gesture({288, 182});
  // The press at y 182 hits the key, as the clip ends at 187. The playhead jumps there and the
  // clip is not edited.
  EXPECT_EQ(p.e.playhead, 30);
  EXPECT_TRUE(p.e.history.undo.empty());

  // Two presses 100 ms apart.
  p.move({330, 150});
  // The time is given by hand because the Panel's own clock puts presses at least a second apart.
  // 50,000 is also far later than the press on the key, so this one starts afresh.
  input::button_down(p.ui, kPrimary, 50'000);
  p.frame();
  p.up();
  input::button_down(p.ui, kPrimary, 50'100);
  p.frame();
  // The second press opens the title for editing instead of taking hold of the clip, so a slip
  // before the release cannot move it.
  EXPECT_FALSE(p.e.timeline.drag);
  EXPECT_EQ(p.e.inspector.tab, "Text");
  EXPECT_EQ(p.e.inspector.title_focus, std::optional<std::uint32_t>(p.x));
  p.up();
}

TEST(TimelinePointer, ARightClickOpensAMenuUnlessTheTransitionPopupIsOpen) {
  Panel p;
  p.x = p.clip(0, 20, 40);
  p.frame();
  float t = 0;
  const auto rows = timeline::track_rows(p.e.project, {0, 36, 1280, 364}, p.e.timeline.view,
                                         p.e.prefs.track_height, t);
  // Feeds one step of pointer handling directly, without button events or popups drawn, so the
  // popup it asks for can be read from its result.
  timeline::PointerInput in;
  in.inside = in.hovered = in.secondary = true;
  in.pointer = {300, 160};
  EXPECT_EQ(timeline::pointer_step(p.e, in, rows, 1112).popup, timeline::PopupRequest::ClipMenu);
  EXPECT_EQ(p.e.selection, std::vector<std::uint32_t>{p.x});
  in.pointer = {600, 160};
  EXPECT_EQ(timeline::pointer_step(p.e, in, rows, 1112).popup, timeline::PopupRequest::GapMenu);
  // (600 - 168) / 4 = 108. The target is stored in the same step that asks for the menu, so it is
  // ready when the menu is built.
  EXPECT_EQ(p.e.timeline.gap_menu_target.frame, 108);
  EXPECT_EQ(p.e.timeline.gap_menu_target.track, std::optional<std::size_t>(0));
  // The input is otherwise the same as in the step that asked for the gap menu, so the refusal is
  // due to this flag alone.
  in.transition_popup_open = true;
  EXPECT_EQ(timeline::pointer_step(p.e, in, rows, 1112).popup, timeline::PopupRequest::None);
}

}  // namespace
}  // namespace zinvo
