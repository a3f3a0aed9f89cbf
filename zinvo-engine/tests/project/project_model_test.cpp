// The document model (construction, lookups, equality, text forms) and the
// undo history.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project_fixture.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {
namespace {

using test::fresh;
using test::media_clip;

TEST(ProjectModel, NewProjectHasFourTracks) {
  const Project p = Project::new_project("Untitled", {1280, 720, 25, 1});
  EXPECT_EQ(p.name, "Untitled");
  EXPECT_EQ(p.settings, (Settings{1280, 720, 25, 1}));
  ASSERT_EQ(p.tracks.size(), 4u);
  const char* names[] = {"V1", "V2", "A1", "A2"};
  const TrackKind kinds[] = {TrackKind::Video, TrackKind::Video, TrackKind::Audio,
                             TrackKind::Audio};
  // Ids are handed out from 1 in track order, so the four tracks take 1 to 4 and next_id is left
  // at 5, the first id of whatever is added next.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p.tracks[i].id, i + 1);
    EXPECT_EQ(p.tracks[i].name, names[i]);
    EXPECT_EQ(p.tracks[i].kind, kinds[i]);
    EXPECT_TRUE(p.tracks[i].clips.empty());
    EXPECT_FALSE(p.tracks[i].mute || p.tracks[i].lock || p.tracks[i].hide);
  }
  EXPECT_TRUE(p.media.empty());
  EXPECT_TRUE(p.markers.empty());
  EXPECT_EQ(p.next_id, 5u);
}

TEST(ProjectModel, AddTrackNamesCountTheKind) {
  Project p = fresh();
  // The number in the name counts tracks of the kind and is not the id: with A1 and A2 present the
  // new one is A3, while its id is 5.
  EXPECT_EQ(p.add_track(TrackKind::Audio), 5u);
  EXPECT_EQ(p.tracks.back().name, "A3");
  EXPECT_EQ(p.next_id, 6u);
  // Names may repeat: with V1 gone, the next video track is V2 again.
  p.tracks.erase(p.tracks.begin());
  // Removing a track gives no id back: next_id stood at 6 before the erase and still does.
  EXPECT_EQ(p.add_track(TrackKind::Video), 6u);
  EXPECT_EQ(p.tracks.back().name, "V2");
}

TEST(ProjectModel, EndFrame) {
  Project p = fresh();
  EXPECT_EQ(p.end_frame(), 0);
  p.place_clip(test::kV2, media_clip(100, 50));
  // The end is the largest start + len on any track, here 100 + 50. The clip added next ends at 20
  // on another track and must not lower it.
  EXPECT_EQ(p.end_frame(), 150);
  p.place_clip(test::kA1, media_clip(0, 20));
  EXPECT_EQ(p.end_frame(), 150);
}

TEST(ProjectModel, LookupsTakeTheFirstMatch) {
  Project p = fresh();
  // Both clips are pushed straight into the tracks with the same id, a state used here only to
  // show which one a lookup picks.
  Clip a = media_clip(0, 10);
  a.id = 42;
  Clip b = media_clip(0, 10);
  b.id = 42;
  b.color = 3;
  p.tracks.edit(1).clips.push_back(a);
  p.tracks.edit(2).clips.push_back(b);
  // Tracks are searched in order, so the clip on tracks[1], with color 0, wins over the one on
  // tracks[2], with color 3. clip_mut must pick the same one, or a write would land on a clip that
  // clip() does not return.
  ASSERT_NE(p.clip(42), nullptr);
  EXPECT_EQ(p.clip(42)->color, 0);
  EXPECT_EQ(p.clip(7), nullptr);
  p.clip_mut(42)->color = 5;
  EXPECT_EQ(p.tracks[1].clips[0].color, 5);
  EXPECT_EQ(p.tracks[2].clips[0].color, 3);
}

TEST(ProjectModel, EqualityComparesEveryFieldWithIeeeFloats) {
  Project p = fresh();
  p.place_clip(test::kV1, media_clip(0, 10));
  Project q = clone_project(p);
  EXPECT_TRUE(project_eq(p, q));

  // There is no tolerance: a difference of about 1e-7 is enough to make two projects unequal.
  q.tracks.edit(0).clips.edit(0).speed = 1.0000001;
  EXPECT_FALSE(project_eq(p, q));

  q = p;
  q.tracks.edit(0).clips.edit(0).props.x = -0.0f;  // 0.0 and -0.0 are equal
  EXPECT_TRUE(project_eq(p, q));

  q = p;
  q.tracks.edit(0).clips.edit(0).props.opacity = std::numeric_limits<float>::quiet_NaN();
  const Project copy = q;
  EXPECT_TRUE(project_eq(q, copy));  // the clip is one storage: equal unread
  Project own = q;
  own.tracks.edit(0).clips.edit(0);  // the same fields in storage of its own
  EXPECT_FALSE(project_eq(q, own));  // NaN differs from itself

  q = p;
  // The id counter is part of the comparison, so projects with the same tracks and clips still
  // differ when their next ids do.
  q.next_id++;
  EXPECT_FALSE(project_eq(p, q));
  q = p;
  q.markers.push_back({5, 0, ""});
  EXPECT_FALSE(project_eq(p, q));
  q = p;
  q.tracks.edit(0).clips.edit(0).gen = Generator{Rgb{1, 0, 0}};
  EXPECT_FALSE(project_eq(p, q));
}

TEST(ProjectModel, CopiesAreIndependent) {
  Project p = fresh();
  p.place_clip(test::kV1, media_clip(0, 10));
  p.tracks.edit(0).clips.edit(0).anims.push_back(Anim{Param::opacity(), {{0, 1.0f, Ease::Linear}}});
  Project q = clone_project(p);
  // The write goes through track, clip and animation down to one key. Each edit() on the way must
  // separate q's storage from p's, or p would read 0.5 as well.
  q.tracks.edit(0).clips.edit(0).anims[0].keys[0].v = 0.5f;
  EXPECT_EQ(p.tracks[0].clips[0].anims[0].keys[0].v, 1.0f);
}

TEST(ProjectModel, MediaPathsCompareByComponent) {
  Media a = test::video_media(1, 2.0);
  Media b = a;
  a.source = "/media/folder/clip.mp4";
  // A doubled slash adds no path component, so the two sources are equal although their strings
  // differ.
  b.source = "/media/folder//clip.mp4";
  EXPECT_EQ(a, b);
  b.source = "/media/folder/clip2.mp4";
  EXPECT_NE(a, b);
}

TEST(ProjectModel, ClipsByIdYieldsVideoClipsOnly) {
  Project p = fresh();
  const auto v = p.place_clip(test::kV1, media_clip(0, 10));
  const auto a = p.place_clip(test::kA1, media_clip(0, 10));
  std::vector<std::uint32_t> found;
  // The audio clip's id is passed over because of its track, and 999 because no clip has it;
  // neither leaves a gap or an error in the result.
  for (const Clip& c : clips_by_id(p, {a, 999, v})) found.push_back(c.id);
  EXPECT_EQ(found, std::vector<std::uint32_t>{v});
}

TEST(ProjectModel, TextForms) {
  EXPECT_EQ(to_string(Param::effect(FxKind::ChromaKey, 2)), "Fx(ChromaKey, 2)");
  EXPECT_EQ(to_string(Param::opacity()), "Opacity");
  EXPECT_EQ(to_string(Param::pan()), "Pan");
  // The separator stands only between elements: no elements give bare brackets, two give a single
  // comma.
  EXPECT_EQ(fmt_list(std::vector<TransitionKind>{}), "[]");
  EXPECT_EQ(fmt_list(std::vector{TransitionKind::Dissolve, TransitionKind::Whip}),
            "[Dissolve, Whip]");
  EXPECT_EQ(to_string(LoopKind::Breathe), "Breathe");
  EXPECT_EQ(to_string(AnimKind::Typewriter), "Typewriter");
  EXPECT_EQ(to_string(FxKind::Blend), "Blend");
  EXPECT_EQ(to_string(TransitionKind::BarnDoor), "BarnDoor");
  EXPECT_EQ(to_string(TrackKind::Audio), "Audio");
  EXPECT_EQ(to_string(Ease::InOut), "InOut");
}

TEST(ProjectModel, ParamEqualityIgnoresUnusedPayload) {
  Param a = Param::opacity();
  Param b = Param::opacity();
  // The two fields set here decide the comparisons of effect parameters below, but must be ignored
  // for a parameter that is not an effect.
  b.fx = FxKind::Blur;
  b.index = 4;
  EXPECT_EQ(a, b);
  EXPECT_NE(Param::effect(FxKind::Blur, 0), Param::effect(FxKind::Blur, 1));
  EXPECT_NE(Param::effect(FxKind::Blur, 0), Param::effect(FxKind::Glow, 0));
  EXPECT_NE(Param::x(), Param::y());
}

// ---------------------------------------------------------------------------
// Undo history
// ---------------------------------------------------------------------------

Project numbered(std::uint32_t n) {
  Project p = fresh();
  p.next_id = 100 + n;
  return p;
}

TEST(History, SameProjectTwiceRecordsOnceAndKeepsRedo) {
  History h;
  const Project p = fresh();
  h.push(p);
  // Put into redo by hand, so that the second push of p can show that a skipped duplicate leaves
  // redo alone.
  h.redo.push_back(numbered(1));
  h.push(p);
  EXPECT_EQ(h.undo.size(), 1u);
  ASSERT_EQ(h.redo.size(), 1u);
  // A distinct push empties redo.
  h.push(numbered(2));
  EXPECT_EQ(h.undo.size(), 2u);
  EXPECT_TRUE(h.redo.empty());
}

TEST(History, PushOfAnOwnCopyBehavesTheSame) {
  History h;
  h.limit = 2;
  h.push(numbered(1));
  h.redo.push_back(numbered(9));
  h.push(Project(numbered(1)));  // equal to the newest: skipped, redo kept
  EXPECT_EQ(h.undo.size(), 1u);
  EXPECT_EQ(h.redo.size(), 1u);
  h.push(Project(numbered(2)));
  // The third distinct project passes the limit of 2, so numbered(1) drops off the front, the
  // oldest end.
  h.push(Project(numbered(3)));
  ASSERT_EQ(h.undo.size(), 2u);
  EXPECT_EQ(h.undo[0], numbered(2));
  EXPECT_EQ(h.undo[1], numbered(3));
  EXPECT_TRUE(h.redo.empty());
}

TEST(History, LimitZeroKeepsFiveHundred) {
  History h;
  // With limit left at its default, 500 steps are kept: 501 pushes, 0 to 500, lose only
  // numbered(0).
  for (std::uint32_t i = 0; i < 501; ++i) h.push(numbered(i));
  ASSERT_EQ(h.undo.size(), 500u);
  EXPECT_EQ(h.undo.front(), numbered(1));
  EXPECT_EQ(h.undo.back(), numbered(500));
}

TEST(History, LimitThreeKeepsTheNewest) {
  History h;
  h.limit = 3;
  for (std::uint32_t i = 1; i <= 5; ++i) h.push(numbered(i));
  ASSERT_EQ(h.undo.size(), 3u);
  EXPECT_EQ(h.undo[0], numbered(3));
  EXPECT_EQ(h.undo[1], numbered(4));
  EXPECT_EQ(h.undo[2], numbered(5));
}

TEST(History, SignedZeroIsSkippedAndNanIsRecorded) {
  History h;
  Project p = fresh();
  p.place_clip(test::kV1, media_clip(0, 10));
  h.push(p);
  // edit() gives p's clip storage of its own, so the next push has to compare field by field, and
  // there -0.0 equals the snapshot's 0.0.
  p.tracks.edit(0).clips.edit(0).props.x = -0.0f;
  h.push(p);
  EXPECT_EQ(h.undo.size(), 1u);
  p.tracks.edit(0).clips.edit(0).props.x = std::nanf("");
  h.push(p);
  // The newest snapshot shares the clip with p: an unchanged project is not
  // recorded again because of the NaN.
  h.push(p);
  EXPECT_EQ(h.undo.size(), 2u);
  // The same NaN in a clip of its own never equals the snapshot.
  Project own = p;
  own.tracks.edit(0).clips.edit(0);
  h.push(own);
  EXPECT_EQ(h.undo.size(), 3u);
}

}  // namespace
}  // namespace zinvo
