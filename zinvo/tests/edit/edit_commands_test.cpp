// The clip edit commands, a row per case: run the command, check its result
// and message, undo, and check the project is as it was.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "edit_fixture.hpp"
#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

// These are indexes into project.tracks, so A1 + 1 in some rows means track 3, a second audio
// track.
constexpr std::size_t V1 = 0, V2 = 1, A1 = 2;

// A fixture with the ids of the clips its row placed.
struct Scene : test::EditFixture {
  // Filled by setup in an order each row chooses; check then names clips by that index. Ids are
  // kept rather than pointers, so they can still be looked up after an edit has changed the
  // tracks.
  std::vector<std::uint32_t> c;

  // start and len dereference what find returns, so use them only for clips the row expects to
  // survive. Rows that expect a deletion test find itself.
  std::int64_t start(std::size_t i) const { return find(c[i])->start; }
  std::int64_t len(std::size_t i) const { return find(c[i])->len; }
  // (start, len) of every clip of a track, in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans(std::size_t track) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const Clip& x : e.project.tracks[track].clips) out.emplace_back(x.start, x.len);
    return out;
  }
  // For rows whose setup splits clips: the new pieces have ids that are not in c.
  void select_all_of(std::size_t track) {
    e.selection.clear();
    for (const Clip& x : e.project.tracks[track].clips) e.selection.push_back(x.id);
  }
  // A clip of 60 frames at 0 on V1 linked to one on A1, split at 30.
  void split_pair() {
    // Afterwards c holds left picture, left sound, right picture, right sound. The clips must be
    // linked before the split, and clips[1] is the right half because each track holds nothing
    // else.
    c = {clip(V1, 0, 60), clip(A1, 0, 60)};
    link(c[0], c[1]);
    e.project.split_at(30);
    c.push_back(e.project.tracks[V1].clips[1].id);
    c.push_back(e.project.tracks[A1].clips[1].id);
  }
};

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The test calls setup, run and check in that order. run gets only the Editor, so a command can
// depend on nothing but editor state that setup has prepared.
struct Row {
  const char* name;
  std::function<void(Scene&)> setup;
  std::function<void(Editor&)> run;
  std::function<void(Scene&)> check;
  const char* message;  // nullptr: no status message
  // Decides three checks at once: the size of the undo list, the step of edit_counter and whether
  // the project differs. It is independent of message: a command may succeed silently or with a
  // message.
  bool recorded;        // one undo step
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"delete with linked selection removes the partner",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30), s.clip(A1, 0, 30)};
         s.link(s.c[0], s.c[1]);
         // linked_selection is not set here: the row relies on the editor starting with it on.
         // Rows that need it off turn it off themselves.
         s.e.selection = {s.c[0]};
       },
       [](Editor& e) { e.delete_selection(false); },
       [](Scene& s) {
         EXPECT_FALSE(s.find(s.c[0]));
         EXPECT_FALSE(s.find(s.c[1]));
         EXPECT_TRUE(s.e.selection.empty());
       },
       nullptr, true},
      {"delete without linked selection clears the partner's link",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30), s.clip(A1, 0, 30)};
         s.link(s.c[0], s.c[1]);
         s.e.linked_selection = false;
         s.e.selection = {s.c[0]};
       },
       [](Editor& e) { e.delete_selection(false); },
       [](Scene& s) {
         EXPECT_FALSE(s.find(s.c[0]));
         ASSERT_TRUE(s.find(s.c[1]));
         // The surviving clip must not keep a link to an id that is gone.
         EXPECT_FALSE(s.find(s.c[1])->link);
       },
       nullptr, true},
      {"ripple delete of two clips closes both spans",
       [](Scene& s) {
         // The clips cover 0-30, 30-60, 60-80 and 80-110. Deleting the first and third moves the
         // second left by 30, to 0, and the fourth by 30 + 20 = 50, to 30.
         s.c = {s.clip(V1, 0, 30), s.clip(V1, 30, 30), s.clip(V1, 60, 20), s.clip(V1, 80, 30)};
         s.e.selection = {s.c[0], s.c[2]};
       },
       [](Editor& e) { e.delete_selection(true); },
       [](Scene& s) {
         EXPECT_EQ(s.spans(V1), (Spans{{0, 30}, {30, 30}}));
       },
       nullptr, true},
      {"a gap covered on another track is refused",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30), s.clip(V1, 60, 30), s.clip(A1, 0, 90)};
         // The gap runs from frame 30 up to 60, and the A1 clip spans all of it. The refusal still
         // clears the gap selection, while the project stays as it was.
         s.e.timeline.selected_gap = TrackGap{V1, 30, 60};
       },
       [](Editor& e) { e.delete_gap(0); },
       [](Scene& s) { EXPECT_FALSE(s.e.timeline.selected_gap); },
       "That gap has clips on other tracks — use Ripple Delete on a range instead", false},
      {"a gap covered only on a locked track is removed",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30), s.clip(V1, 60, 30), s.clip(A1, 0, 90), s.clip(V2, 70, 10)};
         // The same layout as the refused row, but the lock takes A1 out of the test for covering
         // clips.
         s.e.project.tracks.edit(A1).lock = true;
         s.e.timeline.selected_gap = TrackGap{V1, 30, 60};
       },
       [](Editor& e) { e.delete_gap(0); },
       [](Scene& s) {
         // Closing 30 frames moves the clips behind the gap on both unlocked tracks: 60 to 30 on
         // V1 and 70 to 40 on V2. The locked clip keeps its length.
         EXPECT_EQ(s.start(1), 30);
         EXPECT_EQ(s.start(3), 40);
         EXPECT_EQ(s.len(2), 90);
       },
       nullptr, true},
      {"split on a clip boundary splits nothing",
       [](Scene& s) {
         // Frame 30 is the end of one clip and the start of the next, so it lies inside neither
         // and no edit is recorded.
         s.c = {s.clip(V1, 0, 30), s.clip(V1, 30, 30)};
         s.e.playhead = 30;
       },
       [](Editor& e) { e.split_at_playhead(); },
       [](Scene& s) { EXPECT_EQ(s.spans(V1).size(), 2u); }, nullptr, false},
      {"split of a selected clip splits its partner, not the others",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 60), s.clip(A1, 0, 60), s.clip(V2, 0, 60)};
         s.link(s.c[0], s.c[1]);
         // Even with linked selection off, the split has to reach the partner, or a whole clip
         // would be left linked to half of one. The V2 clip is under the playhead too, but stays
         // whole because it is not selected.
         s.e.linked_selection = false;
         s.e.selection = {s.c[0]};
         s.e.playhead = 20;
       },
       [](Editor& e) { e.split_at_playhead(); },
       [](Scene& s) {
         EXPECT_EQ(s.spans(V1), (Spans{{0, 20}, {20, 40}}));
         EXPECT_EQ(s.spans(A1), (Spans{{0, 20}, {20, 40}}));
         EXPECT_EQ(s.spans(V2).size(), 1u);
         // The left half keeps the original id, so the selection still names it.
         EXPECT_EQ(s.e.selection, std::vector<std::uint32_t>{s.c[0]});
       },
       nullptr, true},
      {"extract removes the range and moves to In",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 300)};
         s.e.in_mark = 100;
         s.e.out_mark = 150;
         s.e.playhead = 200;
       },
       [](Editor& e) { e.lift_or_extract(true, 0); },
       [](Scene& s) {
         // Out is exclusive: frames 100 to 149 go, 50 in all. The rest, 150 frames from 150 on,
         // moves left to 100, which is also where the playhead lands.
         EXPECT_EQ(s.spans(V1), (Spans{{0, 100}, {100, 150}}));
         EXPECT_FALSE(s.e.in_mark);
         EXPECT_FALSE(s.e.out_mark);
         EXPECT_EQ(s.e.playhead, 100);
       },
       nullptr, true},
      {"lift leaves a hole on every unlocked track and keeps the marks",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 300), s.clip(A1, 0, 300), s.clip(V2, 0, 300)};
         s.link(s.c[0], s.c[1]);
         s.e.project.tracks.edit(V2).lock = true;
         s.e.in_mark = 100;
         s.e.out_mark = 150;
         s.e.playhead = 200;
       },
       [](Editor& e) { e.lift_or_extract(false, 0); },
       [](Scene& s) {
         // Unlike extract, nothing moves: the right piece still starts at 150, and the playhead
         // stays at 200. V2 would be cut as well if it were not locked.
         EXPECT_EQ(s.spans(V1), (Spans{{0, 100}, {150, 150}}));
         EXPECT_EQ(s.spans(A1), (Spans{{0, 100}, {150, 150}}));
         EXPECT_EQ(s.spans(V2), (Spans{{0, 300}}));
         EXPECT_EQ(s.e.in_mark, 100);
         EXPECT_EQ(s.e.playhead, 200);
       },
       nullptr, true},
      {"lift without marks is refused",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 300)};
         // Both marks are set, but In lies after Out. Such a range is refused with the same
         // message as missing marks.
         s.e.in_mark = 150;
         s.e.out_mark = 100;
       },
       [](Editor& e) { e.lift_or_extract(false, 0); }, [](Scene&) {},
       "Set In (I) and Out (O) marks first", false},
      {"ripple trim start at 120 cuts 100-119 from every unlocked track",
       [](Scene& s) {
         s.c = {s.clip(V1, 100, 100), s.clip(A1, 0, 300)};
         s.e.playhead = 120;
       },
       [](Editor& e) { e.ripple_trim_start(0); },
       [](Scene& s) {
         // The cut takes 20 frames, 100 up to 120. V1 keeps 80 of its 100 frames, still starting
         // at 100. A1 is cut in two, and its right piece, 300 - 120 = 180 frames, moves from 120
         // to 100.
         EXPECT_EQ(s.spans(V1), (Spans{{100, 80}}));
         EXPECT_EQ(s.spans(A1), (Spans{{0, 100}, {100, 180}}));
         // The picture that was at 120 is now at 100, so the playhead follows it there.
         EXPECT_EQ(s.e.playhead, 100);
       },
       nullptr, true},
      {"ripple trim end cuts from the playhead to the clip's end",
       [](Scene& s) {
         s.c = {s.clip(V1, 100, 100), s.clip(V1, 200, 50)};
         s.e.playhead = 120;
       },
       [](Editor& e) { e.ripple_trim_end(0); },
       [](Scene& s) {
         // Frames 120 up to 200 go. The first clip keeps 20 frames and the next one moves left by
         // 80, from 200 to 120, so the playhead now sits on the new cut.
         EXPECT_EQ(s.spans(V1), (Spans{{100, 20}, {120, 50}}));
         EXPECT_EQ(s.e.playhead, 120);
       },
       nullptr, true},
      {"ripple trim with no clip under the playhead",
       [](Scene& s) {
         s.c = {s.clip(V1, 100, 100)};
         s.e.playhead = 50;
       },
       [](Editor& e) { e.ripple_trim_start(0); }, [](Scene&) {}, "No clip under the playhead",
       false},
      {"nudge left past frame 0",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30)};
         s.e.selection = {s.c[0]};
       },
       [](Editor& e) { e.nudge_selection(-1, 0); }, [](Scene& s) { EXPECT_EQ(s.start(0), 0); },
       "Cannot nudge past the start of the timeline", false},
      {"nudge on a locked track",
       [](Scene& s) {
         s.c = {s.clip(V1, 10, 30)};
         s.e.project.tracks.edit(V1).lock = true;
         s.e.selection = {s.c[0]};
       },
       [](Editor& e) { e.nudge_selection(5, 0); }, [](Scene& s) { EXPECT_EQ(s.start(0), 10); },
       "Cannot nudge past the start of the timeline", false},
      {"nudge moves the linked partner along",
       [](Scene& s) {
         s.c = {s.clip(V1, 10, 30), s.clip(A1, 10, 30)};
         s.link(s.c[0], s.c[1]);
         s.e.selection = {s.c[0]};
       },
       [](Editor& e) { e.nudge_selection(5, 0); },
       [](Scene& s) {
         EXPECT_EQ(s.start(0), 15);
         EXPECT_EQ(s.start(1), 15);
       },
       nullptr, true},
      {"enable follows the first clip and makes the selection uniform",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30), s.clip(V1, 30, 30), s.clip(A1, 0, 30)};
         s.link(s.c[1], s.c[2]);
         // The first selected clip is off, so everything is turned on, including c[1], which was
         // on already. Toggling each clip by itself would turn c[1] off.
         s.e.project.clip_mut(s.c[0])->enabled = false;
         // The partner of c[1] is not selected and linked selection is off, yet it is expected to
         // follow.
         s.e.project.clip_mut(s.c[2])->enabled = false;
         s.e.linked_selection = false;
         s.e.selection = {s.c[0], s.c[1]};
       },
       [](Editor& e) { e.toggle_clip_enabled(); },
       [](Scene& s) {
         for (std::uint32_t id : s.c) EXPECT_TRUE(s.find(id)->enabled) << id;
       },
       nullptr, true},
      {"link with three clips selected",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30), s.clip(A1, 0, 30), s.clip(V2, 0, 30)};
         s.e.selection = s.c;
       },
       [](Editor& e) { e.toggle_av_link(0); }, [](Scene&) {},
       "Select one video and one audio clip to link them", false},
      {"link two audio clips",
       [](Scene& s) {
         // Despite the wording of the message in the row above, two audio clips on different
         // tracks can be linked as well.
         s.c = {s.clip(A1, 0, 30), s.clip(A1 + 1, 0, 30)};
         s.e.selection = s.c;
       },
       [](Editor& e) { e.toggle_av_link(0); },
       [](Scene& s) {
         // A link is stored on both clips, each holding the id of the other, so linking and
         // unlinking must always write both sides.
         EXPECT_EQ(s.find(s.c[0])->link, s.c[1]);
         EXPECT_EQ(s.find(s.c[1])->link, s.c[0]);
       },
       nullptr, true},
      {"unlink a pair from one of its clips",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30), s.clip(A1, 0, 30)};
         s.link(s.c[0], s.c[1]);
         s.e.linked_selection = false;
         s.e.selection = {s.c[1]};
       },
       [](Editor& e) { e.toggle_av_link(0); },
       [](Scene& s) {
         EXPECT_FALSE(s.find(s.c[0])->link);
         EXPECT_FALSE(s.find(s.c[1])->link);
       },
       nullptr, true},
      {"speed dialog with nothing selected", [](Scene&) {},
       [](Editor& e) { e.open_speed_dialog(0); },
       [](Scene& s) { EXPECT_TRUE(s.e.modal.is_none()); }, "Select a clip first", false},
      {"speed dialog for a colour clip",
       [](Scene& s) {
         // The fourth argument, 0, makes this a clip without media; the row below leaves it out to
         // get a media clip.
         s.c = {s.clip(V1, 0, 30, 0)};
         s.e.selection = s.c;
       },
       [](Editor& e) { e.open_speed_dialog(0); },
       [](Scene& s) { EXPECT_TRUE(s.e.modal.is_none()); },
       "Titles and colour clips have no speed — trim them to change their length", false},
      {"speed dialog for a media clip",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 30), s.clip(V1, 30, 30)};
         s.e.project.clip_mut(s.c[1])->speed = 0.0;  // a freeze frame
         // c[1] comes first in the selection though it is later on the timeline: the dialog must
         // take the first selected clip, not the earliest.
         s.e.selection = {s.c[1], s.c[0]};
       },
       [](Editor& e) { e.open_speed_dialog(0); },
       [](Scene& s) {
         const auto* dialog = s.e.modal.get<Modal::ClipSpeed>();
         ASSERT_TRUE(dialog);
         EXPECT_TRUE(dialog->ripple);
         EXPECT_EQ(dialog->clip, s.c[1]);
         // A freeze frame has speed 0, but the dialog opens at 1 percent rather than 0. Opening it
         // edits nothing, so no undo step is expected.
         EXPECT_EQ(dialog->percent, 1.0f);
       },
       nullptr, false},
      {"cross dissolve 40 frames from a cut at 25 fps",
       [](Scene& s) {
         s.e.project.settings.fps_num = 25;
         s.c = {s.clip(V1, 0, 100), s.clip(V1, 100, 100), s.clip(A1, 100, 100)};
         s.link(s.c[1], s.c[2]);
         // The cut is at 100. 40 frames are 1.6 s at 25 fps, still within the two seconds in which
         // a cut is found.
         s.e.playhead = 140;
       },
       [](Editor& e) { e.toggle_cross_dissolve(0); },
       [](Scene& s) {
         // The dissolve is stored on the clip that starts at the cut and on its linked partner,
         // not on the clip that ends there. 25 frames at 25 fps give the 1.00 s of the message.
         EXPECT_EQ(s.find(s.c[1])->dissolve, 25);
         EXPECT_EQ(s.find(s.c[2])->dissolve, 25);
         EXPECT_EQ(s.find(s.c[0])->dissolve, 0);
       },
       "Cross dissolve added (1.00 s)", true},
      {"cross dissolve onto a 10-frame clip",
       [](Scene& s) {
         s.e.project.settings.fps_num = 25;
         // The short clip limits the dissolve to 20 frames, twice its length, instead of the 25 of
         // the row above: 20 / 25 = 0.80 s.
         s.c = {s.clip(V1, 0, 100), s.clip(V1, 100, 10)};
         s.e.playhead = 104;
       },
       [](Editor& e) { e.toggle_cross_dissolve(0); },
       [](Scene& s) { EXPECT_EQ(s.find(s.c[1])->dissolve, 20); }, "Cross dissolve added (0.80 s)",
       true},
      {"cross dissolve removed again",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 100), s.clip(V1, 100, 100)};
         s.e.project.clip_mut(s.c[1])->dissolve = 30;
         // Five frames before the cut at 100: a cut is found from either side, not only from
         // inside the clip that carries the dissolve.
         s.e.playhead = 95;
       },
       [](Editor& e) { e.toggle_cross_dissolve(0); },
       [](Scene& s) { EXPECT_EQ(s.find(s.c[1])->dissolve, 0); }, "Cross dissolve removed", true},
      {"cross dissolve beyond two seconds of a cut",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 200), s.clip(V1, 300, 100)};  // the clip at 300 is no cut
         // 61 frames from the clip start at 0, one more than two seconds at 30 fps. No clip ends
         // where the one at 300 starts.
         s.e.playhead = 61;
       },
       [](Editor& e) { e.toggle_cross_dissolve(0); }, [](Scene&) {},
       "Move the playhead near a cut to add a dissolve", false},
      {"close all gaps counts only uncovered ranges",
       [](Scene& s) {
         // Only 50 to 80 is empty on every track. A1 is also empty from 0 to 50, but V1 covers
         // that part, so one gap counts and the A1 clip moves from 80 to 50.
         s.c = {s.clip(V1, 0, 50), s.clip(A1, 80, 20)};
       },
       [](Editor& e) { e.close_all_gaps(0); }, [](Scene& s) { EXPECT_EQ(s.start(1), 50); },
       "Closed 1 gap", true},
      {"close all gaps from frame 0",
       [](Scene& s) {
         s.c = {s.clip(V1, 10, 10), s.clip(V1, 30, 10), s.clip(A1, 50, 10)};
       },
       [](Editor& e) { e.close_all_gaps(0); },
       [](Scene& s) {
         // The empty ranges are 0-10, 20-30 and 40-50. Each clip moves by the sum of the gaps
         // before it: 10 to 0, 30 to 10 and 50 to 20.
         EXPECT_EQ(s.spans(V1), (Spans{{0, 10}, {10, 10}}));
         EXPECT_EQ(s.start(2), 20);
       },
       "Closed 3 gaps", true},
      {"close all gaps counts only the gaps the ripple closes",
       [](Scene& s) {
         // The gap before V2's clip closes; the one before A1's (locked) does not.
         s.c = {s.clip(V1, 0, 50), s.clip(V2, 60, 10), s.clip(A1, 100, 20)};
         s.e.project.tracks.edit(A1).lock = true;
       },
       [](Editor& e) { e.close_all_gaps(0); },
       [](Scene& s) {
         EXPECT_EQ(s.start(1), 50);
         EXPECT_EQ(s.start(2), 100);
       },
       "Closed 1 gap", true},
      {"close all gaps with only a locked track after them",
       [](Scene& s) {
         // 50 to 80 is empty on every track, but the only clip behind it cannot move, so it does
         // not count as a gap to close.
         s.c = {s.clip(V1, 0, 50), s.clip(A1, 80, 20)};
         s.e.project.tracks.edit(A1).lock = true;
       },
       [](Editor& e) { e.close_all_gaps(0); }, [](Scene&) {}, "No gaps to close", false},
      {"close all gaps with none",
       [](Scene& s) {
         // The clips overlap from 20 to 50, so no frame up to the end at 70 is empty on every
         // track.
         s.c = {s.clip(V1, 0, 50), s.clip(A1, 20, 50)};
       },
       [](Editor& e) { e.close_all_gaps(0); }, [](Scene&) {}, "No gaps to close", false},
      {"join the two selected halves of a split clip",
       [](Scene& s) {
         s.split_pair();
         s.e.linked_selection = false;
         // Selected in reverse order and without the partners: the join has to sort the pieces
         // itself and take the sound along. The two tracks together count as one cut.
         s.e.selection = {s.c[2], s.c[0]};
       },
       [](Editor& e) { e.join_with_next_clip(0); },
       [](Scene& s) {
         EXPECT_EQ(s.spans(V1), (Spans{{0, 60}}));
         EXPECT_EQ(s.spans(A1), (Spans{{0, 60}}));
         EXPECT_EQ(s.e.selection, std::vector<std::uint32_t>{s.c[0]});
       },
       "Joined 1 cut", true},
      {"join a lone selected clip with the one after it, partner once",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 90), s.clip(A1, 0, 90)};
         s.link(s.c[0], s.c[1]);
         s.e.project.split_at(30);
         s.e.project.split_at(60);
         // Picture and sound are both selected. If each were joined in its own right, the pair
         // would be joined twice and swallow the third piece too, giving 0-90 and 2 cuts.
         s.e.selection = {s.c[0], s.c[1]};
       },
       [](Editor& e) { e.join_with_next_clip(0); },
       [](Scene& s) {
         EXPECT_EQ(s.spans(V1), (Spans{{0, 60}, {60, 30}}));
         EXPECT_EQ(s.spans(A1), (Spans{{0, 60}, {60, 30}}));
       },
       "Joined 1 cut", true},
      {"join a run of three selected pieces",
       [](Scene& s) {
         s.c = {s.clip(V1, 0, 90)};
         s.e.project.split_at(30);
         s.e.project.split_at(60);
         // With several adjacent pieces selected, the cuts between them are joined: three pieces,
         // two cuts. The first piece gives its id to the result.
         s.select_all_of(V1);
       },
       [](Editor& e) { e.join_with_next_clip(0); },
       [](Scene& s) {
         EXPECT_EQ(s.spans(V1), (Spans{{0, 90}}));
         EXPECT_EQ(s.e.selection, std::vector<std::uint32_t>{s.c[0]});
       },
       "Joined 2 cuts", true},
      {"join neighbours that are not one piece",
       [](Scene& s) {
         // The clips touch at frame 30, but the fourth argument gives the second a different
         // source, so touching alone is not enough.
         s.c = {s.clip(V1, 0, 30), s.clip(V1, 30, 30, 2)};
         s.e.selection = s.c;
       },
       [](Editor& e) { e.join_with_next_clip(0); }, [](Scene&) {},
       "Nothing to join — the next clip isn't a continuous piece of the same source", false},
      {"join with nothing selected", [](Scene&) {}, [](Editor& e) { e.join_with_next_clip(0); },
       [](Scene&) {}, "Select a clip to join with the one after it", false},
  };
  return table;
}

TEST(EditCommands, EachRowChangesAsSaidAndUndoes) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // A new Scene for each row, so no selection, mark or history leaks into the next.
    Scene s;
    row.setup(s);
    // Must come before the snapshot and the counter are taken, so that what setup did is not
    // charged to the command.
    s.settle();
    const Project before = s.e.project;
    const std::uint64_t counter = s.e.edit_counter;
    row.run(s.e);
    row.check(s);
    if (row.message) {
      // A failed ASSERT here ends the whole test and skips the remaining rows. Inside a row's
      // check it only leaves that check.
      ASSERT_TRUE(s.e.status);
      EXPECT_EQ(s.e.status->text, row.message);
    } else {
      EXPECT_FALSE(s.e.status);
    }
    // The history and the counter have to be read before the undo below, which changes the history
    // itself.
    EXPECT_EQ(s.e.history.undo.size(), row.recorded ? 1u : 0u);
    EXPECT_EQ(s.e.edit_counter, counter + (row.recorded ? 1 : 0));
    EXPECT_EQ(!(s.e.project == before), row.recorded);
    // For a row that records nothing the undo list is empty, so this also checks that undo then
    // leaves the project alone.
    s.e.undo();
    EXPECT_EQ(s.e.project, before);
  }
}

// Cutting a linked pair at the same span keeps the right pieces linked to
// each other: with linked selection, deleting the right picture takes its
// sound along.
TEST(EditCommands, ExtractLiftAndPasteKeepTheRightPiecesLinked) {
  // Each edit removes or overwrites frames 100 up to 160 of a linked pair of 300 frames, leaving a
  // left and a right piece on both tracks.
  const std::function<void(Scene&)> edits[] = {
      [](Scene& s) { s.e.lift_or_extract(true, 0); },
      [](Scene& s) { s.e.lift_or_extract(false, 0); },
      [](Scene& s) {
        // Paste a linked pair of 60 frames over [100, 160).
        const std::uint32_t v = s.clip(V1, 400, 60), a = s.clip(A1, 400, 60);
        s.link(v, a);
        s.e.selection = {v};
        s.e.copy_selection();
        s.e.paste_at(100);
        const std::uint32_t both[] = {v, a};
        // The copied clips at 400 are removed again so that the last clip of each track is the
        // right piece of the cut pair, as the checks below expect.
        s.e.project.delete_clips(both, false);
      },
  };
  for (std::size_t k = 0; k < std::size(edits); ++k) {
    SCOPED_TRACE(k);
    Scene s;
    s.c = {s.clip(V1, 0, 300), s.clip(A1, 0, 300)};
    s.link(s.c[0], s.c[1]);
    s.e.linked_selection = true;
    s.e.in_mark = 100;
    s.e.out_mark = 160;
    edits[k](s);
    // The right piece starts at 160 after the lift and the paste, and at 100 after the extract.
    // These references point into the clip lists, so they are not used once the delete below has
    // changed the lists.
    const Clip& vr = s.e.project.tracks[V1].clips.back();
    const Clip& ar = s.e.project.tracks[A1].clips.back();
    // The left piece keeps the old id. If the last clip had it too, nothing was split and the link
    // checks would prove nothing.
    ASSERT_NE(vr.id, s.c[0]);
    EXPECT_EQ(vr.link, ar.id);
    EXPECT_EQ(ar.link, vr.id);
    EXPECT_EQ(s.find(s.c[0])->link, s.c[1]);
    s.e.selection = {vr.id};
    s.e.delete_selection(false);
    // Had only the picture gone, the tracks would now end in clips that do not match. The last
    // ones are the left pieces after lift and extract, and the pasted pair after the paste.
    EXPECT_EQ(s.e.project.tracks[V1].clips.back().start, s.e.project.tracks[A1].clips.back().start);
    EXPECT_EQ(s.e.project.tracks[A1].clips.back().link, s.e.project.tracks[V1].clips.back().id);
  }
}

TEST(EditCommands, ErrorsLastSixSecondsAndInformationThree) {
  Scene s;
  // Nothing is selected, which is an error: 10 + 6 = 16.
  s.e.join_with_next_clip(10.0);
  EXPECT_TRUE(s.e.status->error);
  EXPECT_EQ(s.e.status->expires, 16.0);
  // A single clip from frame 0 leaves no gap, which is information and not an error: 20 + 3 = 23.
  s.clip(V1, 0, 10);
  s.e.close_all_gaps(20.0);
  EXPECT_FALSE(s.e.status->error);
  EXPECT_EQ(s.e.status->expires, 23.0);
}

// A clip that ends at the last frame a project file may hold: the edits that
// would move or copy a clip past it are refused with a message and change
// nothing, the ones that stay inside go ahead, and the project can always be
// written and read back.
TEST(EditCommands, EditsStopAtTheFrameLimit) {
  // Being constexpr, L can be used in the lambdas below without a capture.
  constexpr std::int64_t L = kFrameLimit;
  // The number is 2^53, the end of the range in which a double holds every whole number exactly.
  const std::string refusal = "Cannot place a clip beyond frame 9007199254740992";
  struct Case {
    const char* name;
    std::function<void(Editor&)> run;
    bool refused;
  };
  const Case cases[] = {
      {"duplicate", [](Editor& e) { e.duplicate_selection(); }, true},
      {"nudge right", [](Editor& e) { e.nudge_selection(1, 0); }, true},
      {"large nudge right", [](Editor& e) { e.nudge_selection(300, 0); }, true},
      {"paste overlapping the limit",
       [](Editor& e) {
         e.copy_selection();
         // The copy is 300 frames long and would end at L + 200.
         e.paste_at(L - 100);
       },
       true},
      {"paste far beyond",
       [](Editor& e) {
         e.copy_selection();
         // Adding the clip's length to this position would overflow, so the refusal must not
         // depend on that sum.
         e.paste_at(std::numeric_limits<std::int64_t>::max());
       },
       true},
      {"nudge left", [](Editor& e) { e.nudge_selection(-1, 0); }, false},
      {"paste just before",
       [](Editor& e) {
         e.copy_selection();
         // Ends at L - 300, exactly where the existing clip starts, so it fits without touching
         // it.
         e.paste_at(L - 600);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // Both clips end exactly at L, which is still allowed; a nudge by one frame would already go
    // past it.
    s.c = {s.clip(V1, L - 300, 300), s.clip(A1, L - 300, 300)};
    s.link(s.c[0], s.c[1]);
    s.e.selection = {s.c[0]};
    s.settle();
    const Project before = s.e.project;
    c.run(s.e);
    if (c.refused) {
      EXPECT_EQ(s.e.project, before);
      EXPECT_TRUE(s.e.history.undo.empty());
      EXPECT_EQ(s.e.selection, std::vector<std::uint32_t>{s.c[0]});
      ASSERT_TRUE(s.e.status);
      EXPECT_EQ(s.e.status->text, refusal);
      EXPECT_TRUE(s.e.status->error);
    } else {
      EXPECT_FALSE(s.e.project == before);
      EXPECT_EQ(s.e.history.undo.size(), 1u);
      EXPECT_FALSE(s.e.status);
    }
    // Done for refused and accepted edits alike: whatever a command leaves behind must survive
    // writing and reading unchanged.
    auto text = project_to_json(s.e.project);
    ASSERT_TRUE(text) << text.error();
    auto read = project_from_json(*text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, s.e.project);
  }
}

TEST(EditCommands, ClipUnderPlayheadPrefersTheSelectionThenTheTopVideo) {
  Scene s;
  s.c = {s.clip(V1, 0, 50), s.clip(V2, 0, 50), s.clip(A1, 0, 50), s.clip(A1 + 1, 0, 50)};
  // The last frame of all four clips, which cover 0 up to 50.
  s.e.playhead = 49;
  using Hit = std::optional<std::pair<std::size_t, std::uint32_t>>;
  EXPECT_EQ(s.e.clip_under_playhead(), (Hit{{V2, s.c[1]}}));
  s.e.selection = {s.c[3]};
  // The selected clip wins although it is on the lowest track and video clips lie under the
  // playhead as well.
  EXPECT_EQ(s.e.clip_under_playhead(), (Hit{{3, s.c[3]}}));
  s.e.selection.clear();
  s.e.project.delete_clips(std::vector<std::uint32_t>{s.c[0], s.c[1]}, false);
  // With no video left and nothing selected, the first audio track is taken.
  EXPECT_EQ(s.e.clip_under_playhead(), (Hit{{A1, s.c[2]}}));
  s.e.playhead = 50;  // the end is not covered
  EXPECT_EQ(s.e.clip_under_playhead(), Hit{});
}

}  // namespace
}  // namespace zinvo
