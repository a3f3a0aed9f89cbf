// Timeline edits: overwrite placement, splitting, deleting, ripple deletes,
// gaps, moving, trimming, joining and re-timing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project_fixture.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {
namespace {

using test::fresh;
using test::kA1;
using test::kA2;
using test::kV1;
using test::kV2;
using test::media_clip;
using test::spans_of;

// The two ends of the 64-bit frame range. Tests below push edits to them because signed overflow
// is undefined behaviour in C++, so sums such as start plus length have to saturate instead of
// wrapping.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// ---------------------------------------------------------------------------
// Overwrite placement
// ---------------------------------------------------------------------------

TEST(PlaceClip, OverwriteInTheMiddleCutsInThree) {
  // Spans are a start and a length, with the end frame excluded. The clip below covers 0 to 30, so
  // an overwrite of 10 to 20 leaves 0 to 10 and 20 to 30 of it. The fields set here show what each
  // remaining piece keeps.
  Project p = fresh();
  Clip under = media_clip(0, 30, 5.0, 1.5);
  under.dissolve = 6;
  under.anim_in = {AnimKind::Fade, 4};
  under.anim_out = {AnimKind::Pop, 3};
  under.props.fade_in = 2;
  under.props.fade_out = 7;
  under.anims.push_back(Anim{Param::x(), {{0, 0, Ease::Linear}, {25, 1, Ease::Linear}}});
  const auto old_id = p.place_clip(kV1, under);
  const auto audio_id = p.place_clip(kA1, media_clip(0, 30));
  // Only this side is linked by hand, which is enough because the checks read the link of the clip
  // that gets cut.
  p.clip_mut(old_id)->link = audio_id;

  const auto new_id = p.place_clip(kV1, media_clip(10, 10));
  // The two placements above took ids 5 and 6. The new clip draws its id before the right piece of
  // the cut clip does, so the order is 7, then 8.
  EXPECT_EQ(new_id, 7u);
  const auto& clips = p.tracks[kV1].clips;
  ASSERT_EQ(spans_of(p.tracks[kV1]), (std::vector<Span>{{0, 10}, {10, 10}, {20, 10}}));

  const Clip& left = clips[0];
  // The piece that keeps the old start also keeps the id and the link, so references to the clip
  // still resolve after the cut. An overwrite leaves the fades as they were, unlike split_at,
  // which zeroes the fades that meet at the cut.
  EXPECT_EQ(left.id, old_id);
  EXPECT_EQ(left.link, audio_id);
  EXPECT_EQ(left.props.fade_out, 7);  // the left piece keeps every other field
  EXPECT_EQ(left.anim_out.kind, AnimKind::Pop);
  EXPECT_EQ(left.dissolve, 6);

  EXPECT_EQ(clips[1].id, new_id);

  const Clip& right = clips[2];
  EXPECT_EQ(right.id, 8u);  // the id after the new clip's
  // The audio partner was not cut, so there is no right-hand partner to point at. Copying the link
  // would leave two clips claiming the same one.
  EXPECT_FALSE(right.link.has_value());
  EXPECT_EQ(right.dissolve, 0);
  EXPECT_EQ(right.anim_in, ClipAnim{});
  // The source position advances by timeline frames times speed: 20 frames at 1.5 is 30, which
  // takes src_in from 5 to 35.
  EXPECT_DOUBLE_EQ(right.src_in, 5.0 + 20 * 1.5);
  EXPECT_EQ(right.props.fade_in, 2);  // fade_in stays
  ASSERT_EQ(right.anims.size(), 1u);
  // Key positions count from the clip's start, which moved 20 frames to the right, so 0 becomes
  // -20 and 25 becomes 5. The key before the start has to stay, since the ramp between the two
  // runs across the cut.
  EXPECT_EQ(right.anims[0].keys[0].t, -20);  // no key is dropped
  EXPECT_EQ(right.anims[0].keys[1].t, 5);
  EXPECT_EQ(p.next_id, 9u);
}

TEST(PlaceClip, CoveringAndHeadOverwrites) {
  Project p = fresh();
  const auto a = p.place_clip(kV1, media_clip(0, 30));
  // An overwrite of exactly the same span leaves nothing of the old clip, so a single clip with a
  // different id remains.
  p.place_clip(kV1, media_clip(0, 30));
  ASSERT_EQ(p.tracks[kV1].clips.size(), 1u);
  EXPECT_NE(p.tracks[kV1].clips[0].id, a);

  Project q = fresh();
  Clip b = media_clip(10, 20, 3.0, 2.0);
  const auto b_id = q.place_clip(kV1, b);
  const auto partner = q.place_clip(kA1, media_clip(10, 20));
  q.clip_mut(b_id)->link = partner;
  // The new clip ends at 15 and b covers 10 to 30, so b loses 5 frames at its head. Only one piece
  // of b is left, so no new id is needed, and id and link stay with it.
  q.place_clip(kV1, media_clip(0, 15));  // covers the head of b
  ASSERT_EQ(spans_of(q.tracks[kV1]), (std::vector<Span>{{0, 15}, {15, 15}}));
  const Clip& trimmed = q.tracks[kV1].clips[1];
  EXPECT_EQ(trimmed.id, b_id);
  EXPECT_EQ(trimmed.link, partner);
  // Five lost frames at speed 2 skip 10 source frames: 3 + 10 = 13.
  EXPECT_DOUBLE_EQ(trimmed.src_in, 3.0 + 5 * 2.0);
}

TEST(PlaceClip, EqualStartsKeepOrderAndBadTrackIsIgnored) {
  Project p = fresh();
  // A zero-length clip clears nothing, so two clips can share a start.
  Clip z = media_clip(5, 0);
  const auto first = p.place_clip(kV1, z);
  // Placing 5 to 8 does not remove the empty clip at 5, and the newcomer goes in behind a clip
  // with an equal start. Insertion order therefore settles ties.
  const auto second = p.place_clip(kV1, media_clip(5, 3));
  ASSERT_EQ(p.tracks[kV1].clips.size(), 2u);
  EXPECT_EQ(p.tracks[kV1].clips[0].id, first);
  EXPECT_EQ(p.tracks[kV1].clips[1].id, second);

  const auto before = p;
  // An index past the last track places nothing and returns 0. Real ids start at 1, so a caller
  // can take 0 as a refusal.
  EXPECT_EQ(p.place_clip(99, media_clip(0, 5)), 0u);
  EXPECT_EQ(p, before);
}

TEST(ClearSpan, EmptyOrReversedSpanDoesNothing) {
  Project p = fresh();
  p.place_clip(kV1, media_clip(0, 30));
  const auto before = p;
  // The id counter is passed in because a cut through the middle of a clip needs an id for its
  // right piece. A span of length 0 and one whose end lies before its start both clear nothing, so
  // neither may cut the clip at frame 10.
  p.tracks.edit(kV1).clear_span(10, 10, p.next_id);
  p.tracks.edit(kV1).clear_span(20, 10, p.next_id);
  EXPECT_EQ(p, before);
}

TEST(ClearSpan, ExtremeFramesSaturate) {
  Project p = fresh();
  Clip c = media_clip(kI64Max - 10, 100);  // its end saturates at the largest frame
  p.place_clip(kV1, c);
  // The span starts at the smallest frame and ends 5 frames into the clip, so only the head is
  // trimmed and the start moves from max - 10 to max - 5. The distance between the two ends of
  // this span does not fit in 64 bits, so it must not be computed by a plain subtraction.
  p.tracks.edit(kV1).clear_span(kI64Min, kI64Max - 5, p.next_id);
  ASSERT_EQ(p.tracks[kV1].clips.size(), 1u);
  EXPECT_EQ(p.tracks[kV1].clips[0].start, kI64Max - 5);

  // A huge (finite) speed from an old file: the advanced src_in stays finite.
  Clip fast = media_clip(0, kI64Max / 2, 0.0, 1e300);
  p.place_clip(kV2, fast);
  p.place_clip(kV2, media_clip(0, kI64Max / 4));
  ASSERT_EQ(p.tracks[kV2].clips.size(), 2u);
  // About 2.3e18 frames are cut off the head, and times 1e300 that is far above the largest
  // double, near 1.8e308. Left alone, src_in would become infinity.
  EXPECT_TRUE(std::isfinite(p.tracks[kV2].clips[1].src_in));
}

// ---------------------------------------------------------------------------
// Splitting
// ---------------------------------------------------------------------------

TEST(SplitAt, EdgesOfAClipAreNotSplit) {
  Project p = fresh();
  p.place_clip(kV1, media_clip(10, 20));
  const auto before = p;
  // The clip covers 10 to 30. A cut at 10 would leave an empty left piece and a cut at 30 an empty
  // right one, so split_at only cuts strictly inside a clip. The returned list holds the ids of
  // the new right pieces, hence empty here.
  EXPECT_TRUE(p.split_at(10).empty());
  EXPECT_TRUE(p.split_at(30).empty());
  EXPECT_EQ(p, before);
}

TEST(SplitAt, CutsAndRelinksPairs) {
  Project p = fresh();
  const auto ids = [&] {
    Media m = test::video_media(1, 2.0);
    p.media.push_back(m);
    // Two seconds at 30 fps make 60 frames. The video clip's id comes first in the result and the
    // audio clip's second, and the two arrive already linked to each other.
    return p.add_media_clips(1, 0, true, kV1, true, kA1);
  }();
  ASSERT_EQ(ids.size(), 2u);
  p.clip_mut(ids[0])->anims.push_back(Anim{Param::scale(), {{30, 2.0f, Ease::Linear}}});
  p.clip_mut(ids[0])->props.fade_out = 5;
  p.clip_mut(ids[0])->props.fade_in = 5;

  // With no id list, every unlocked clip that spans frame 20 is cut. The new ids come back in
  // track order, so right[0] is the video piece and right[1] the audio piece.
  const auto right = p.split_at(20);
  ASSERT_EQ(right.size(), 2u);
  const Clip& vl = *p.clip(ids[0]);
  const Clip& vr = *p.clip(right[0]);
  const Clip& al = *p.clip(ids[1]);
  const Clip& ar = *p.clip(right[1]);
  EXPECT_EQ(vl.link, ids[1]);
  EXPECT_EQ(al.link, ids[0]);
  // Both partners were cut in the same call, so the right pieces get a link of their own, while
  // the left ones keep the old pair.
  EXPECT_EQ(vr.link, right[1]);
  EXPECT_EQ(ar.link, right[0]);
  EXPECT_EQ(vl.len, 20);
  // The fades that would meet at the cut are zeroed, the left piece's fade_out here and the right
  // piece's fade_in below. Otherwise the picture would dip in the middle of what still plays as
  // one shot.
  EXPECT_EQ(vl.props.fade_out, 0);
  EXPECT_EQ(vr.start, 20);
  EXPECT_EQ(vr.len, 40);
  EXPECT_EQ(vr.props.fade_in, 0);
  EXPECT_DOUBLE_EQ(vr.src_in, 20.0);
  // The key sat at 30 in the uncut clip, and the right piece starts 20 frames later, so it is now
  // at 10.
  EXPECT_EQ(vr.anims[0].keys[0].t, 10);
  // The right piece sits directly after the left one.
  EXPECT_EQ(p.tracks[kV1].clips[1].id, right[0]);
}

TEST(SplitAt, PartnerNotSplitKeepsLinkOnLeftOnly) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 2.0));
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  const std::uint32_t only[] = {ids[0]};
  // The second argument limits the cut to the listed clips. The audio partner stays 60 frames long
  // and keeps pointing at the left video piece, which has the old id, so the right piece must go
  // without a link.
  const auto right = p.split_at(20, only);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(p.clip(ids[0])->link, ids[1]);
  EXPECT_FALSE(p.clip(right[0])->link.has_value());
  EXPECT_EQ(p.clip(ids[1])->len, 60);
}

TEST(SplitAt, SkipsLockedTracks) {
  Project p = fresh();
  p.place_clip(kV1, media_clip(0, 30));
  p.place_clip(kV2, media_clip(0, 30));
  p.tracks.edit(kV1).lock = true;
  // No id list is given, yet only the clip on the unlocked track is cut. The lock is honoured
  // without an error, and the result simply has one entry.
  const auto right = p.split_at(10);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(p.tracks[kV1].clips.size(), 1u);
  EXPECT_EQ(p.tracks[kV2].clips.size(), 2u);
}

// ---------------------------------------------------------------------------
// Deleting
// ---------------------------------------------------------------------------

TEST(DeleteClips, RippleClosesEachTracksOwnSpans) {
  Project p = fresh();
  std::vector<std::uint32_t> ids;
  for (auto [s, l] : std::vector<Span>{{0, 10}, {10, 5}, {15, 5}, {20, 10}, {30, 5}, {35, 5}}) {
    ids.push_back(p.place_clip(kV1, media_clip(s, l)));
  }
  p.place_clip(kV2, media_clip(40, 5));
  // The ids are listed out of timeline order on purpose. Spans 10 to 15 and 30 to 35 go away, and
  // each remaining clip moves left by the deleted frames before it: 15 to 10, 20 to 15, and 35 to
  // 25 because both spans lie before it.
  const std::uint32_t gone[] = {ids[4], ids[1]};
  p.delete_clips(gone, true);
  std::vector<std::int64_t> starts;
  for (const auto& c : p.tracks[kV1].clips) starts.push_back(c.start);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 10, 15, 25}));
  EXPECT_EQ(p.tracks[kV2].clips[0].start, 40);  // other tracks do not move
}

TEST(DeleteClips, WithoutRippleAndOnLockedTracksClearsLinks) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 2.0));
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  const auto later = p.place_clip(kV1, media_clip(100, 10));
  p.tracks.edit(kV1).lock = true;
  // 12345 belongs to no clip, and the call passes over it and still deletes the other one.
  const std::uint32_t gone[] = {ids[0], 12345};
  p.delete_clips(gone, false);
  EXPECT_EQ(p.clip(ids[0]), nullptr);  // locks are not consulted
  EXPECT_EQ(p.clip(later)->start, 100);
  // The surviving partner loses its link, since it would otherwise name a clip that no longer
  // exists.
  EXPECT_FALSE(p.clip(ids[1])->link.has_value());
}

TEST(RippleDeleteRange, TracksAndMarkers) {
  Project p = fresh();
  p.place_clip(kV1, media_clip(80, 40));   // straddles `from`
  p.place_clip(kV1, media_clip(140, 30));  // straddles `to`
  p.place_clip(kV1, media_clip(200, 10));
  p.place_clip(kV2, media_clip(110, 20));  // inside the range
  p.place_clip(kA2, media_clip(200, 10));
  p.tracks.edit(kA2).lock = true;
  for (std::int64_t at : {99, 100, 149, 150, 300}) p.toggle_marker(at);

  // The 50 frames from 100 up to but not including 150 go away. The clip at 80 keeps its first 20
  // frames, the one at 140 keeps its last 20 and lands on 100, and the one at 200 moves to 150.
  p.ripple_delete_range(100, 150);
  EXPECT_EQ(spans_of(p.tracks[kV1]), (std::vector<Span>{{80, 20}, {100, 20}, {150, 10}}));
  EXPECT_TRUE(p.tracks[kV2].clips.empty());
  EXPECT_EQ(spans_of(p.tracks[kA2]), (std::vector<Span>{{200, 10}}));  // locked
  std::vector<std::int64_t> at;
  for (const auto& m : p.markers) at.push_back(m.at);
  // The markers at 100 and 149 are inside the range and vanish. The 100 in the result is the old
  // 150, which is the first frame kept, and 300 becomes 250.
  EXPECT_EQ(at, (std::vector<std::int64_t>{99, 100, 250}));
}

TEST(RippleDeleteRange, OneClipCutInTwoLosesItsLinkOnTheRight) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 10.0));
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  p.tracks.edit(kA1).lock = true;
  // The lock keeps the 300-frame audio clip whole while the video is cut into 0 to 100 and 150 to
  // 300. With no audio piece on the right to pair with, the right video piece stays unlinked and
  // slides to 100.
  p.ripple_delete_range(100, 150);
  ASSERT_EQ(p.tracks[kV1].clips.size(), 2u);
  EXPECT_EQ(p.tracks[kV1].clips[0].link, ids[1]);
  EXPECT_FALSE(p.tracks[kV1].clips[1].link.has_value());
  EXPECT_EQ(p.tracks[kV1].clips[1].start, 100);
}

// Both partners cut at the same span: left pieces keep the old link, the
// right pieces are linked to each other; a third clip cut alone is not.
TEST(RippleDeleteRange, PartnersCutTogetherLinkTheirRightPieces) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 10.0));
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  const auto lone = p.place_clip(kV2, media_clip(0, 300));
  p.ripple_delete_range(100, 160);
  for (std::size_t t : {kV1, kA1, kV2}) {
    // 300 - 160 = 140 frames remain on the right, closed up to frame 100.
    ASSERT_EQ(spans_of(p.tracks[t]), (std::vector<Span>{{0, 100}, {100, 140}})) << t;
  }
  const Clip& vr = p.tracks[kV1].clips[1];
  const Clip& ar = p.tracks[kA1].clips[1];
  EXPECT_EQ(p.clip(ids[0])->link, ids[1]);
  EXPECT_EQ(p.clip(ids[1])->link, ids[0]);
  EXPECT_EQ(vr.link, ar.id);
  EXPECT_EQ(ar.link, vr.id);
  EXPECT_EQ(p.clip(lone)->link, std::nullopt);
  EXPECT_EQ(p.tracks[kV2].clips[1].link, std::nullopt);
}

// Overwriting both partners, one placement a track, relinks the same way
// when the placements' cuts are gathered.
TEST(PlaceClip, GatheredCutsOfBothPartnersLinkTheRightPieces) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 10.0));
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cut;
  // Each entry in the list pairs the id of the clip that was cut with the id of its new right
  // piece. A single placement touches one track and cannot know whether the partner will be cut
  // too, so linking has to wait until both placements are done.
  p.place_clip(kV1, media_clip(100, 60), &cut);
  p.place_clip(kA1, media_clip(100, 60), &cut);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(p.clip(cut[0].second)->link, std::nullopt);  // until linked
  p.link_cut_pieces(cut);
  EXPECT_EQ(cut[0].first, ids[0]);
  EXPECT_EQ(p.clip(cut[0].second)->link, cut[1].second);
  EXPECT_EQ(p.clip(cut[1].second)->link, cut[0].second);
  EXPECT_EQ(p.clip(ids[0])->link, ids[1]);
}

TEST(RippleDeleteRange, WholeRangeDoesNotOverflow) {
  Project p = fresh();
  p.place_clip(kV1, media_clip(0, 10));
  p.toggle_marker(5);
  // The length of this range is larger than the biggest 64-bit integer. The clip and the marker
  // must still be found inside it, without a wrapped length throwing the comparison off.
  p.ripple_delete_range(kI64Min, kI64Max);
  EXPECT_TRUE(p.tracks[kV1].clips.empty());
  EXPECT_TRUE(p.markers.empty());
}

TEST(SortSpans, ByStartThenLength) {
  std::vector<Span> s = {{10, 5}, {3, 9}, {10, 2}, {0, 1}};
  sort_spans(s);
  // The two spans at 10 come out with the shorter one first, whatever order they had in the input.
  EXPECT_EQ(s, (std::vector<Span>{{0, 1}, {3, 9}, {10, 2}, {10, 5}}));
}

TEST(GapAt, Table) {
  Project p = fresh();
  p.place_clip(kV1, media_clip(10, 10));
  p.place_clip(kV1, media_clip(30, 10));
  using Gap = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // The clips cover 10 to 20 and 30 to 40. A gap is returned as its first frame and the frame
  // after its last, so 20 is already in the gap and 10 is not. The space after 40 has no clip to
  // close it and does not count, nor do negative frames.
  const std::pair<std::int64_t, Gap> cases[] = {
      {0, Gap{{0, 10}}},  {9, Gap{{0, 10}}},   {10, std::nullopt},
      {19, std::nullopt}, {20, Gap{{20, 30}}}, {25, Gap{{20, 30}}},
      {40, std::nullopt}, {50, std::nullopt},  {-1, std::nullopt},
  };
  for (const auto& [frame, want] : cases) {
    EXPECT_EQ(p.gap_at(kV1, frame), want) << "frame " << frame;
  }
  EXPECT_EQ(p.gap_at(kV2, 0), std::nullopt);  // an empty track has no gap
  EXPECT_EQ(p.gap_at(17, 0), std::nullopt);   // no such track
}

// ---------------------------------------------------------------------------
// Moving
// ---------------------------------------------------------------------------

TEST(MoveClips, RefusalsChangeNothing) {
  Project p = fresh();
  const auto v = p.place_clip(kV1, media_clip(10, 10));
  const auto before = p;
  // The arguments after the ids are a frame offset and a track offset. A refused move has to leave
  // the whole project as it was, which is checked once after all the attempts.
  const std::uint32_t ids[] = {v};
  EXPECT_FALSE(p.move_clips(ids, 0, -1));  // above the top video track
  EXPECT_FALSE(p.move_clips(ids, 0, 2));   // no third video track
  // 10 - 11 would put the clip at -1. The move by -10 further down lands exactly on 0 and is
  // accepted.
  EXPECT_FALSE(p.move_clips(ids, -11, 0));
  p.tracks.edit(kV2).lock = true;
  EXPECT_FALSE(p.move_clips(ids, 0, 1));
  p.tracks.edit(kV2).lock = false;
  p.tracks.edit(kV1).lock = true;
  // The lock counts on the source track as well as on the target track above.
  EXPECT_FALSE(p.move_clips(ids, 5, 0));
  p.tracks.edit(kV1).lock = false;
  EXPECT_EQ(p, before);

  EXPECT_TRUE(p.move_clips(ids, -10, 0));
  EXPECT_EQ(p.clip(v)->start, 0);
}

TEST(MoveClips, TrackOffsetCountsTracksOfTheSameKind) {
  Project p = fresh();
  p.add_track(TrackKind::Video);  // V3 after A2
  const auto v = p.place_clip(kV2, media_clip(10, 10));
  const std::uint32_t ids[] = {v, 777};
  // One video track further from V2 is index 4, because the audio tracks in between are not
  // counted. The unknown id 777 does not make the move fail.
  EXPECT_TRUE(p.move_clips(ids, 5, 1));
  EXPECT_TRUE(p.tracks[kV2].clips.empty());
  ASSERT_EQ(p.tracks[4].clips.size(), 1u);
  EXPECT_EQ(p.tracks[4].clips[0].id, v);  // keeps its id
  EXPECT_EQ(p.tracks[4].clips[0].start, 15);
}

TEST(MoveClips, OverwritesTheTarget) {
  Project p = fresh();
  const auto a = p.place_clip(kV1, media_clip(0, 10));
  const auto b = p.place_clip(kV1, media_clip(20, 30));
  const std::uint32_t ids[] = {a};
  // The moved clip lands on 25 to 35, in the middle of b's 20 to 50. The cut follows the same rule
  // as a placement: b's left piece keeps its id, and a second piece of 15 frames begins at 35.
  EXPECT_TRUE(p.move_clips(ids, 25, 0));
  ASSERT_EQ(spans_of(p.tracks[kV1]), (std::vector<Span>{{20, 5}, {25, 10}, {35, 15}}));
  EXPECT_EQ(p.tracks[kV1].clips[0].id, b);
  EXPECT_EQ(p.tracks[kV1].clips[1].id, a);
}

TEST(MoveClips, LinkedPairMovesWithExpandLinked) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 1.0));
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  const std::uint32_t one[] = {ids[0]};
  const auto both = p.expand_linked(one);
  EXPECT_EQ(both, ids);
  // An offset of one track is applied within each kind, so video goes from V1 to V2 and audio from
  // A1 to A2. Moving both ids in one call keeps the pair in step.
  EXPECT_TRUE(p.move_clips(both, 7, 1));
  EXPECT_EQ(p.tracks[kV2].clips.at(0).start, 7);
  EXPECT_EQ(p.tracks[kA2].clips.at(0).start, 7);
  EXPECT_EQ(p.clip(ids[0])->link, ids[1]);
}

TEST(ExpandLinked, KeepsDuplicatesAndSkipsMissingPartners) {
  Project p = fresh();
  const auto a = p.place_clip(kV1, media_clip(0, 10));
  const auto b = p.place_clip(kA1, media_clip(0, 10));
  p.clip_mut(a)->link = b;
  p.clip_mut(b)->link = a;
  const auto c = p.place_clip(kV2, media_clip(0, 10));
  p.clip_mut(c)->link = 999;  // dangling
  const std::uint32_t in[] = {a, a, c};
  // Partners are appended after the input, and duplicates in the input stay. The partner b is
  // added once although a is listed twice, and 999 adds nothing because no such clip exists.
  EXPECT_EQ(p.expand_linked(in), (std::vector<std::uint32_t>{a, a, c, b}));
  const std::uint32_t in2[] = {a, b};
  EXPECT_EQ(p.expand_linked(in2), (std::vector<std::uint32_t>{a, b}));
}

// ---------------------------------------------------------------------------
// Trimming
// ---------------------------------------------------------------------------

TEST(TrimClipStart, StopsAtTheSourceHead) {
  Project p = fresh();
  p.place_clip(kV1, media_clip(0, 10));
  Clip c = media_clip(100, 50, 20.0, 2.0);
  c.anims.push_back(Anim{Param::x(), {{0, 0, Ease::Linear}, {10, 1, Ease::Linear}}});
  const auto id = p.place_clip(kV1, c);

  // The previous clip ends at 10, so the source is the tighter limit: src_in 20 at speed 2 gives
  // 20 / 2 = 10 more frames, and the start stops at 90. The end stays at 150.
  p.trim_clip_start(id, 0);
  EXPECT_EQ(p.clip(id)->start, 90);  // 10 frames left at speed 2 reach source frame 0
  EXPECT_DOUBLE_EQ(p.clip(id)->src_in, 0.0);
  EXPECT_EQ(p.clip(id)->len, 60);

  p.trim_clip_start(id, 104);  // 14 frames right of 90
  const Clip& t = *p.clip(id);
  EXPECT_EQ(t.start, 104);
  EXPECT_DOUBLE_EQ(t.src_in, 28.0);
  EXPECT_EQ(t.len, 46);
  // Keys keep their place on the timeline. The one that began at frame 100 is 4 frames before the
  // new start at 104, and the one at 110 is 6 after it.
  EXPECT_EQ(t.anims[0].keys[0].t, -4);
  EXPECT_EQ(t.anims[0].keys[1].t, 6);

  p.trim_clip_start(id, 1000);  // keeps one frame
  EXPECT_EQ(p.clip(id)->start, 149);
  EXPECT_EQ(p.clip(id)->len, 1);
}

TEST(TrimClipStart, PreviousClipAndGeneratedClips) {
  Project p = fresh();
  p.place_clip(kV1, media_clip(0, 40));
  const auto g = p.add_generated_clip(kV1, 50, 10, Generator{Rgb{1, 1, 1}});
  // A generated clip has no source head to run out of, so the end of the previous clip at 40 is
  // the limit. With no clip before it, the limit is frame 0, as the second case shows.
  p.trim_clip_start(g, 0);
  EXPECT_EQ(p.clip(g)->start, 40);
  EXPECT_EQ(p.clip(g)->len, 20);
  const auto lone = p.add_generated_clip(kV2, 50, 10, Generator{Title{}});
  p.trim_clip_start(lone, -100);
  EXPECT_EQ(p.clip(lone)->start, 0);
}

TEST(TrimClipStart, MalformedTrackLeavesTheClipAlone) {
  Project p = fresh();
  Clip a = media_clip(0, 50);
  a.id = 10;
  Clip b = media_clip(20, 10);  // overlaps a: lower bound 50 > upper bound 29
  b.id = 11;
  // The list is written directly because place_clip would clear the overlap. With the lower bound
  // above the upper one there is no valid start to clamp to, so the trim must do nothing.
  p.tracks.edit(kV1).clips = {a, b};
  const auto before = p;
  p.trim_clip_start(11, 25);
  EXPECT_EQ(p, before);
  // A huge src_in at a tiny speed saturates instead of overflowing.
  p.tracks.edit(kV2).clips = {media_clip(0, 10, 1e300, 1e-300)};
  p.tracks.edit(kV2).clips.edit(0).id = 12;
  // 1e300 / 1e-300 is beyond the range of a double and gives infinity, which cannot be converted
  // to a frame count. The room to the left has to be limited before that conversion, and frame 0
  // then wins.
  p.trim_clip_start(12, -5);
  EXPECT_EQ(p.clip(12)->start, 0);
}

TEST(TrimClipEnd, Bounds) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 10.0));  // 300 frames at 30 fps
  Media still = test::video_media(2, 86400.0, true, false);
  still.is_image = true;
  p.media.push_back(still);

  const auto a = p.place_clip(kV1, media_clip(0, 100, 100.0, 2.0));
  const auto b = p.place_clip(kV1, media_clip(500, 10));
  // The next clip starts at 500, so the source is what stops the trim.
  p.trim_clip_end(a, 1000);
  EXPECT_EQ(p.clip(a)->len, 100);  // (300 - 100) / 2 source frames left
  p.trim_clip_end(a, -50);
  EXPECT_EQ(p.clip(a)->len, 1);
  p.trim_clip_end(b, 20000);
  EXPECT_EQ(p.clip(b)->len, 300);  // 300-frame source from src_in 0

  const auto title = p.add_generated_clip(kV2, 0, 10, Generator{Title{}});
  const auto after = p.add_generated_clip(kV2, 400, 10, Generator{Title{}});
  p.trim_clip_end(title, 1000);
  EXPECT_EQ(p.clip(title)->len, 400);  // up to the next clip
  p.trim_clip_end(after, kI64Max);
  // The target is the largest frame, but the clip's end is capped at half of it, 2^62 - 1. The
  // clip starts at 400, so that much is taken off the length.
  EXPECT_EQ(p.clip(after)->len, 4611686018427387903 - 400);

  Clip s = media_clip(0, 150);
  s.media = 2;
  const auto sid = p.place_clip(kA1, s);
  const auto next = p.place_clip(kA1, media_clip(5000, 10));
  (void)next;
  p.trim_clip_end(sid, 4000);
  EXPECT_EQ(p.clip(sid)->len, 4000);
}

// ---------------------------------------------------------------------------
// Joining
// ---------------------------------------------------------------------------

TEST(Join, SplitThenJoinGivesBackTheClip) {
  Project p = fresh();
  Clip c = media_clip(10, 50, 4.0, 1.5);
  c.props.fade_in = 3;
  c.props.fade_out = 6;
  c.anim_in = {AnimKind::Fade, 5};
  c.anim_out = {AnimKind::Spin, 7};
  c.dissolve = 4;
  c.effects.push_back(Effect{FxKind::Blur, true, {16, 0, 0, 0, 0, 0}, {}});
  const auto id = p.place_clip(kV1, c);
  const Clip original = *p.clip(id);
  // The cut leaves 10 to 30 and 30 to 60, with the right piece at source 4 + 20 * 1.5 = 34.
  // Joining has to bring back fade_out and anim_out for the end, while the fade_in and anim_in of
  // the start stay as they were.
  const auto right = p.split_at(30);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_TRUE(p.can_join(id));
  EXPECT_TRUE(p.join_with_next(id));
  ASSERT_EQ(p.tracks[kV1].clips.size(), 1u);
  EXPECT_EQ(p.tracks[kV1].clips[0], original);
}

TEST(Join, LinkedPairJoinsBothHalves) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 4.0));
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  const Project before = p;
  p.split_at(50);
  EXPECT_TRUE(p.join_with_next(ids[0]));
  // Only the tracks are compared, since the split has used up ids and the counter does not go
  // back. One call on the video id must also join the audio pieces.
  EXPECT_EQ(p.tracks, before.tracks);
}

TEST(Join, Refusals) {
  Project p = fresh();
  const auto a = p.place_clip(kV1, media_clip(0, 50));
  const auto r = p.split_at(20);
  // Half a source frame of offset means the second piece no longer carries on where the first
  // stops. The value 0.5 is exact in binary, so taking it off again further down restores the
  // match.
  p.clip_mut(r[0])->src_in += 0.5;
  EXPECT_FALSE(p.can_join(a));
  const auto before = p;
  EXPECT_FALSE(p.join_with_next(a));
  EXPECT_EQ(p, before);
  EXPECT_FALSE(p.can_join(r[0]));  // last clip
  EXPECT_FALSE(p.can_join(4242));

  // One side linked, the other not.
  p.clip_mut(r[0])->src_in -= 0.5;
  EXPECT_TRUE(p.can_join(a));
  p.clip_mut(a)->link = r[0];
  // The first piece has a link and the second has none. Joining them would have to guess what
  // happens to the partner, so it is refused.
  EXPECT_FALSE(p.can_join(a));
}

TEST(Join, ContinuesIntoComparesTheLook) {
  const Clip a = media_clip(0, 10, 0.0, 1.0);
  Clip b = media_clip(10, 10, 10.0, 1.0);
  // b starts at 10, where a ends, and its src_in of 10 is a's 0 plus 10 frames at speed 1. Each
  // case below breaks one condition only; the src_in case shows that even 0.00001 of a source
  // frame is too much.
  EXPECT_TRUE(Clip::continues_into(a, b));
  struct Case {
    const char* what;
    void (*change)(Clip&);
  };
  const Case cases[] = {
      {"media", [](Clip& c) { c.media = 2; }},
      {"start", [](Clip& c) { c.start = 11; }},
      {"speed", [](Clip& c) { c.speed = 2.0; }},
      {"enabled", [](Clip& c) { c.enabled = false; }},
      {"color", [](Clip& c) { c.color = 1; }},
      {"effects", [](Clip& c) { c.effects.push_back(Effect{}); }},
      {"loop", [](Clip& c) { c.anim_loop.speed = 1.0f; }},
      {"anims",
       [](Clip& c) {
         c.anims.push_back(Anim{Param::x(), {}});
       }},
      {"props", [](Clip& c) { c.props.volume = 0.5f; }},
      {"src_in", [](Clip& c) { c.src_in += 0.00001; }},
      {"gen", [](Clip& c) { c.gen = Generator{Rgb{}}; }},
  };
  for (const auto& k : cases) {
    Clip changed = b;
    k.change(changed);
    EXPECT_FALSE(Clip::continues_into(a, changed)) << k.what;
  }
  Clip same = b;
  same.props.fade_in = 9;
  same.dissolve = 3;
  same.trans.clear();
  same.anim_out = {AnimKind::Pop, 2};
  // These fields concern the ends of a clip rather than its steady look, and a split may change
  // them, so they must not stop a join.
  EXPECT_TRUE(Clip::continues_into(a, same));
  Clip frozen = a;
  frozen.speed = 0.0;
  Clip frozen_b = b;
  frozen_b.speed = 0.0;
  frozen_b.src_in = 0.0;
  // At speed 0 the source does not advance, so src_in 0 would fit the sum 0 + 10 * 0. Freeze
  // frames are refused all the same.
  EXPECT_FALSE(Clip::continues_into(frozen, frozen_b));
}

// ---------------------------------------------------------------------------
// Re-timing
// ---------------------------------------------------------------------------

TEST(SetSpeed, RippleMovesFollowingClipsOnEachTrack) {
  Project p = fresh();
  p.media.push_back(test::video_media(1, 100.0 / 30.0));
  const auto ids = p.add_media_clips(1, 0, true, kV1, true, kA1);
  ASSERT_EQ(p.clip(ids[0])->len, 100);
  const auto v_after = p.place_clip(kV1, media_clip(120, 10));
  const auto a_after = p.place_clip(kA1, media_clip(100, 10));
  // 100 frames at speed 2 need 50, and the linked audio clip is re-timed along with the video. The
  // followers on both tracks move left by those 50 frames, so the gap of 20 before v_after is
  // kept.
  p.set_speed(ids[0], 2.0, true);
  EXPECT_EQ(p.clip(ids[0])->len, 50);
  EXPECT_EQ(p.clip(ids[1])->len, 50);
  EXPECT_EQ(p.clip(ids[1])->speed, 2.0);
  EXPECT_EQ(p.clip(v_after)->start, 70);
  EXPECT_EQ(p.clip(a_after)->start, 50);
  EXPECT_DOUBLE_EQ(p.clip(ids[0])->src_in, 0.0);
}

TEST(SetSpeed, GrowingWithoutRippleOverwrites) {
  Project p = fresh();
  const auto a = p.place_clip(kV1, media_clip(0, 100));
  const auto b = p.place_clip(kV1, media_clip(120, 100));
  // 100 / 0.5 = 200 frames, which covers the first 80 of b's 120 to 220. At speed 4 the same 100
  // source frames then need only 25.
  p.set_speed(a, 0.5, false);
  EXPECT_EQ(p.clip(a)->len, 200);
  ASSERT_NE(p.clip(b), nullptr);  // its head was overwritten
  EXPECT_EQ(p.clip(b)->start, 200);
  EXPECT_EQ(p.clip(b)->len, 20);
  p.set_speed(a, 4.0, false);  // shrinking leaves the frames empty
  EXPECT_EQ(p.clip(a)->len, 25);
  EXPECT_EQ(spans_of(p.tracks[kV1]), (std::vector<Span>{{0, 25}, {200, 20}}));
}

TEST(SetSpeed, ClampsAndRefusesNan) {
  Project p = fresh();
  const auto a = p.place_clip(kV1, media_clip(0, 100));
  p.set_speed(a, 150.0, true);
  EXPECT_EQ(p.clip(a)->speed, 100.0);
  EXPECT_EQ(p.clip(a)->len, 1);
  p.set_speed(a, -1.0, true);
  EXPECT_EQ(p.clip(a)->speed, 0.0);
  // Dividing by a speed of 0 gives no length, so the clip keeps the one it had.
  EXPECT_EQ(p.clip(a)->len, 1);  // a freeze frame keeps its length

  const auto b = p.place_clip(kV2, media_clip(0, 100));
  const auto before = p;
  // NaN fails every comparison and cannot be clamped into the range, so the call is refused.
  // Infinities do compare and end up at 100 and 0.
  p.set_speed(b, std::numeric_limits<double>::quiet_NaN(), true);
  EXPECT_EQ(p, before);
  p.set_speed(b, std::numeric_limits<double>::infinity(), true);
  EXPECT_EQ(p.clip(b)->speed, 100.0);
  p.set_speed(b, -std::numeric_limits<double>::infinity(), true);
  EXPECT_EQ(p.clip(b)->speed, 0.0);
}

TEST(SetSpeed, HugeLengthsSaturate) {
  Project p = fresh();
  Clip c = media_clip(0, kI64Max / 2);
  c.speed = 100.0;
  const auto id = p.place_clip(kV1, c);
  p.set_speed(id, 0.01, true);
  // Going from speed 100 to 0.01 makes the clip 10,000 times longer, far beyond 64 bits, so the
  // length stops at the largest value.
  EXPECT_EQ(p.clip(id)->len, kI64Max);
}

}  // namespace
}  // namespace zinvo
