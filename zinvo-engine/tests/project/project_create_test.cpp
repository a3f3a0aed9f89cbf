// Clip creation, markers, transitions, navigation lists and timecodes.
#include <gtest/gtest.h>

#include <limits>

#include "project_fixture.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {
namespace {

using test::fresh;
using test::kA1;
using test::kV1;
using test::kV2;
using test::media_clip;

TEST(AddMediaClips, StillImageGivesFiveSecondsOfVideo) {
  Project p = fresh();
  // The long duration must be ignored: for an image the length is five seconds at 30 frames per
  // second, 150 frames.
  Media m = test::video_media(3, 86400.0, true, false);
  m.is_image = true;
  p.media.push_back(m);
  const auto ids = p.add_media_clips(3, 40, true, kV1, true, kA1);
  ASSERT_EQ(ids.size(), 1u);
  const Clip& c = *p.clip(ids[0]);
  EXPECT_EQ(c.len, 150);
  EXPECT_EQ(c.start, 40);
  EXPECT_TRUE(p.tracks[kA1].clips.empty());
  // The new-clip defaults.
  Clip expect;
  expect.id = ids[0];
  expect.media = 3;
  expect.start = 40;
  expect.len = 150;
  // Comparing whole clips catches a change in the default of any compared field, not just the ones
  // named here.
  EXPECT_EQ(c, expect);
  // Both sides of the comparison above come from the same defaults, so these two are checked
  // against literal values as well.
  EXPECT_EQ(c.trans, std::vector<TransitionKind>{TransitionKind::Dissolve});
  EXPECT_EQ(c.anim_loop, (LoopAnim{LoopKind::None, 0.0f}));
}

TEST(AddMediaClips, VideoWithAudioIsALinkedPair) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 2.0));
  const auto ids = p.add_media_clips(1, 0, true, kV2, true, kA1);
  // The ids come back video first, then audio, and callers rely on that order to tell the two
  // apart.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(p.tracks[kV2].clips.at(0).id, ids[0]);
  EXPECT_EQ(p.tracks[kA1].clips.at(0).id, ids[1]);
  // The link is held on both clips, so either one leads to its partner.
  EXPECT_EQ(p.clip(ids[0])->link, ids[1]);
  EXPECT_EQ(p.clip(ids[1])->link, ids[0]);
}

TEST(AddMediaClips, LengthTable) {
  struct Case {
    std::uint32_t num, den;
    double seconds;
    std::int64_t frames;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The length is seconds times the rate, plus a small allowance, rounded down and raised to at
  // least 1. For 1.16 s at 25 fps the product falls just short of 29, and without the allowance
  // the clip would lose a frame. Infinity saturates at the integer limit instead of overflowing,
  // and minus infinity ends up at 1.
  const Case cases[] = {
      {30000, 1001, 2.0, 59},  // floor of 59.94
      {25, 1, 1.16, 29},       // 28.999999999999996 + 0.000001
      {30, 0, 2.0, 60},        // a denominator of 0 counts as 1
      {30, 1, 0.0, 1},         // at least one frame
      {30, 1, nan, 1},         // NaN converts to 0
      {30, 1, inf, std::numeric_limits<std::int64_t>::max()},
      {30, 1, -inf, 1},
  };
  for (const auto& c : cases) {
    Project p = fresh({1920, 1080, c.num, c.den});
    p.media.push_back(test::video_media(1, c.seconds));
    const auto ids = p.add_media_clips(1, 0, true, kV1, false, kA1);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(p.clip(ids[0])->len, c.frames) << c.num << "/" << c.den << " " << c.seconds;
    // The same rule is reachable without placing a clip, and the two must agree.
    EXPECT_EQ(source_frames(p.settings, c.seconds), c.frames);
  }
}

TEST(AddMediaClips, AudioOnlyAndUnknownMedia) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 1.0, false, true));
  // Both kinds are asked for, but the media has no video, so only the audio clip is made and it
  // has nothing to link to.
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(p.tracks[kA1].clips.at(0).id, ids[0]);
  EXPECT_FALSE(p.clip(ids[0])->link.has_value());
  // A full copy, to show that an unknown media id leaves the whole project as it was, besides
  // returning no ids.
  const auto before = p;
  EXPECT_TRUE(p.add_media_clips(77, 0, true, kV1, true, kA1).empty());
  EXPECT_EQ(p, before);
}

TEST(AddGeneratedClip, AtLeastOneFrame) {
  for (std::int64_t len : {0, -5}) {
    Project p = fresh();
    const auto id = p.add_generated_clip(kV1, 10, len, Generator{Title{}});
    const Clip& c = *p.clip(id);
    EXPECT_EQ(c.len, 1);
    // A generated clip carries media id 0 and is told apart by its generator.
    EXPECT_EQ(c.media, 0u);
    ASSERT_TRUE(c.gen.has_value());
    EXPECT_TRUE(std::holds_alternative<Title>(c.gen->value));
  }
}

TEST(Markers, ToggleAddsSortedAndRemoves) {
  Project p = fresh();
  p.toggle_marker(10);
  p.toggle_marker(30);
  // Kept as a copy, because toggling the same frame twice must restore exactly this list.
  const auto two = p.markers;
  p.toggle_marker(20);
  ASSERT_EQ(p.markers.size(), 3u);
  // Added last but found in the middle: the list stays ordered by frame, not by time of insertion.
  EXPECT_EQ(p.markers[1].at, 20);
  EXPECT_EQ(p.markers[1].color, 0);
  EXPECT_TRUE(p.markers[1].name.empty());
  p.toggle_marker(20);
  EXPECT_EQ(p.markers, two);
  // Only the first of two markers at one frame goes.
  p.markers.insert(p.markers.begin() + 1, Marker{10, 3, "second"});
  p.toggle_marker(10);
  ASSERT_EQ(p.markers.size(), 2u);
  // Two markers stood at frame 10; the unnamed one came first and was removed, so the named one
  // moves to the front.
  EXPECT_EQ(p.markers[0].name, "second");
}

// ---------------------------------------------------------------------------
// Transitions
// ---------------------------------------------------------------------------

struct TransitionFixture : ::testing::Test {
  Project p = fresh();
  std::uint32_t video = 0;
  std::uint32_t audio = 0;
  void SetUp() override {
    p.media.push_back(test::video_media(1, 10.0 / 30.0));  // 10 frames
    // Gives a linked pair, so the tests can change one clip and look for the effect on its
    // partner.
    const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
    video = ids[0];
    audio = ids[1];
  }
};

TEST_F(TransitionFixture, AddSetsLengthOnceAndAddsTheKindToBoth) {
  p.add_transition(video, TransitionKind::Iris, 30);
  for (auto id : {video, audio}) {
    // The default of 30 is more than twice the clip's 10 frames, so the length is held to 20. The
    // linked audio clip gets the same change.
    EXPECT_EQ(p.clip(id)->dissolve, 20);
    EXPECT_EQ(p.clip(id)->trans,
              (std::vector<TransitionKind>{TransitionKind::Dissolve, TransitionKind::Iris}));
  }
  p.clip_mut(video)->dissolve = 12;
  p.add_transition(video, TransitionKind::Clock, 30);
  p.add_transition(video, TransitionKind::Clock, 30);
  // A length that is already set is kept; the default applies only when it is 0.
  EXPECT_EQ(p.clip(video)->dissolve, 12);
  // Dissolve, Iris and Clock: adding Clock a second time did not repeat it.
  EXPECT_EQ(p.clip(video)->trans.size(), 3u);
  // A default within twice the length is taken as is; a negative one is not.
  Project q = fresh();
  const auto c = q.place_clip(kV1, media_clip(0, 10));
  q.add_transition(c, TransitionKind::Flash, 5);
  EXPECT_EQ(q.clip(c)->dissolve, 5);
  q.clip_mut(c)->dissolve = 0;
  q.add_transition(c, TransitionKind::Flash, -3);
  // The negative default falls back to the upper limit of twice the length, not to 0.
  EXPECT_EQ(q.clip(c)->dissolve, 20);
}

TEST_F(TransitionFixture, SetReplacesTheList) {
  // Called on the audio clip this time, to show that the link works in both directions.
  p.set_transition(audio, TransitionKind::Whip, 30);
  for (auto id : {video, audio}) {
    EXPECT_EQ(p.clip(id)->dissolve, 20);
    EXPECT_EQ(p.clip(id)->trans, std::vector<TransitionKind>{TransitionKind::Whip});
  }
  p.set_transition(video, TransitionKind::Blur, -1);
  // Here a negative length becomes 0, where add_transition would have chosen 20.
  EXPECT_EQ(p.clip(video)->dissolve, 0);
  p.set_transition(video, TransitionKind::Blur, 7);
  EXPECT_EQ(p.clip(video)->dissolve, 7);
}

TEST_F(TransitionFixture, MoveSwapsWithinTheList) {
  p.clip_mut(video)->trans = {TransitionKind::Iris, TransitionKind::Clock, TransitionKind::Whip};
  p.move_transition(video, TransitionKind::Iris, 5);
  // Iris is moved from index 0 by 5, which is clamped to the last index, 2. It trades places with
  // Whip; shifting the others along would have given Clock, Whip, Iris.
  EXPECT_EQ(p.clip(video)->trans,
            (std::vector<TransitionKind>{TransitionKind::Whip, TransitionKind::Clock,
                                         TransitionKind::Iris}));
  // The largest possible step back must be clamped to the front without overflowing.
  p.move_transition(video, TransitionKind::Clock, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(p.clip(video)->trans[0], TransitionKind::Clock);
  const auto before = p;
  p.move_transition(video, TransitionKind::Spin, 1);  // absent
  EXPECT_EQ(p, before);
}

TEST_F(TransitionFixture, RemoveTheOnlyKindClearsTheLength) {
  // Dissolve is in the list from the start, so this call only sets the length to 8.
  p.add_transition(video, TransitionKind::Dissolve, 8);
  p.remove_transition(video, TransitionKind::Dissolve);
  for (auto id : {video, audio}) {
    EXPECT_TRUE(p.clip(id)->trans.empty());
    EXPECT_EQ(p.clip(id)->dissolve, 0);
  }
  // Removing an absent kind from a non-empty list changes nothing.
  p.clip_mut(video)->trans = {TransitionKind::Iris, TransitionKind::Iris, TransitionKind::Clock};
  p.clip_mut(video)->dissolve = 5;
  p.remove_transition(video, TransitionKind::Iris);
  // Both copies of Iris are gone after one call, and since Clock remains, the length stays at 5.
  EXPECT_EQ(p.clip(video)->trans, std::vector<TransitionKind>{TransitionKind::Clock});
  EXPECT_EQ(p.clip(video)->dissolve, 5);
  p.remove_transition(video, TransitionKind::Spin);
  EXPECT_EQ(p.clip(video)->dissolve, 5);
}

// ---------------------------------------------------------------------------
// Navigation lists
// ---------------------------------------------------------------------------

TEST(Navigation, ClipsFromAndEditPoints) {
  Project p = fresh();
  const auto a = p.place_clip(kV1, media_clip(0, 10));
  const auto b = p.place_clip(kV1, media_clip(20, 10));
  const auto c = p.place_clip(kA1, media_clip(20, 5));
  p.tracks.edit(kA1).lock = true;
  p.toggle_marker(7);
  p.toggle_marker(30);
  // Clip a covers frames 0 to 9 and is left out. The lock on the audio track does not hide c.
  EXPECT_EQ(p.clips_from(10), (std::vector<std::uint32_t>{b, c}));
  EXPECT_EQ(p.clips_from(0), (std::vector<std::uint32_t>{a, b, c}));
  // Clip starts and ends and the markers are merged into one sorted list; 20 and 30 each occur
  // twice and are listed once.
  EXPECT_EQ(p.edit_points({}), (std::vector<std::int64_t>{0, 7, 10, 20, 25, 30}));
  const std::uint32_t skip[] = {b};
  // Leaving out b changes nothing, because c also starts at 20 and a marker stands at 30.
  EXPECT_EQ(p.edit_points(skip), (std::vector<std::int64_t>{0, 7, 10, 20, 25, 30}));
  const std::uint32_t skip2[] = {b, c};
  // With c left out too, 20 and 25 disappear, while 30 remains because of the marker.
  EXPECT_EQ(p.edit_points(skip2), (std::vector<std::int64_t>{0, 7, 10, 30}));
}

TEST(FormatTimecode, Table) {
  struct Case {
    std::uint32_t num, den;
    std::int64_t frame;
    const char* text;
  };
  // The rate is rounded to whole frames per second, so 30000/1001 counts as 30 and no frame
  // numbers are dropped: frame 1800 is exactly one minute. A negative frame is formatted by its
  // magnitude, -26 at 25 being one second and one frame. Hours grow past two digits instead of
  // wrapping, and the lowest integer needs care because its magnitude does not fit the signed
  // type.
  const Case cases[] = {
      {30000, 1001, 1800, "00:01:00:00"},
      {25, 1, -26, "-00:00:01:01"},
      {25, 1, 9000000, "100:00:00:00"},
      {0, 1, 61, "00:01:01:00"},  // a rate of 0 counts every frame as a second
      {30, 0, 31, "00:00:01:01"},
      {24000, 1001, 23, "00:00:00:23"},
      {1, 2, 3, "00:00:03:00"},  // half a frame per second rounds to 1
      {25, 1, 0, "00:00:00:00"},
      {1, 1, std::numeric_limits<std::int64_t>::min(), "-2562047788015215:30:08:00"},
      {1, 1, std::numeric_limits<std::int64_t>::max(), "2562047788015215:30:07:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_timecode(c.num, c.den, c.frame), c.text)
        << c.num << "/" << c.den << " " << c.frame;
  }
}

}  // namespace
}  // namespace zinvo
