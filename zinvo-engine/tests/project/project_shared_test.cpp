// Copies of a project share their tracks and clips: an edit of one copy never
// shows in another, copies only what it touches, equality still finds a
// single changed field, and a copy can be read on another thread while the
// original is edited.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "project_fixture.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

using test::kA1;
using test::kA2;
using test::kV1;
using test::kV2;
using test::media_clip;

// Ids of the clips of the fixture.
constexpr std::uint32_t kVideo = 5;       // V1, frames 0..100, linked to kAudio
constexpr std::uint32_t kAudio = 6;       // A1, frames 0..100
constexpr std::uint32_t kVideoRight = 7;  // V1, frames 100..300, linked to kAudioRight
constexpr std::uint32_t kAudioRight = 8;  // A1, frames 100..300
constexpr std::uint32_t kTitle = 9;       // V2, frames 50..90, scale keyed

// The order of these calls fixes the ids above: the media clips take 5 and 6, the split at 100
// gives the right halves 7 and 8, and the title takes 9. Another call that takes an id in between
// would shift the constants the edits rely on. The title starts at 50 and lasts 40 frames, so its
// key at 60 lies inside it.
Project fixture() {
  Project p = test::fresh();
  p.media.push_back(test::video_media(1, 10.0));
  p.add_media_clips(1, 0, true, kV1, true, kA1);
  p.split_at(100);
  p.add_generated_clip(kV2, 50, 40, Generator{Title{}});
  p.clip_mut(kTitle)->set_key(Param::scale(), 60, 2.0f);
  p.toggle_marker(30);
  return p;
}

std::string json_of(const Project& p) {
  auto text = project_to_json(p);
  // A failed conversion is reported without ending the test, and the caller then gets an empty
  // string. The message is evaluated only on failure, so error() is not called on a result that
  // holds text.
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

struct Edit {
  const char* name;
  std::function<void(Project&)> apply;
};

// Each entry runs on a fresh fixture and has to leave it different, since the test below also
// fails an edit that changed nothing. The numbers therefore suit the fixture: 150 cuts the right
// halves at 100..300, and 120 lies inside kVideoRight.
const std::vector<Edit>& every_kind_of_edit() {
  static const std::vector<Edit> edits = {
      {"place_clip", [](Project& p) { p.place_clip(kV2, media_clip(10, 60)); }},
      {"split_at", [](Project& p) { p.split_at(150); }},
      {"split_at ids",
       [](Project& p) {
         const std::uint32_t ids[] = {kVideoRight};
         p.split_at(150, ids);
       }},
      {"delete_clips",
       [](Project& p) {
         const std::uint32_t ids[] = {kVideo};
         p.delete_clips(ids, false);
       }},
      {"delete_clips ripple",
       [](Project& p) {
         const std::uint32_t ids[] = {kTitle};
         p.delete_clips(ids, true);
       }},
      {"ripple_delete_range", [](Project& p) { p.ripple_delete_range(20, 40); }},
      {"move_clips",
       [](Project& p) {
         const std::uint32_t ids[] = {kTitle};
         p.move_clips(ids, 5, -1);
       }},
      {"trim_clip_start", [](Project& p) { p.trim_clip_start(kVideoRight, 120); }},
      {"trim_clip_end", [](Project& p) { p.trim_clip_end(kVideo, 90); }},
      {"join_with_next", [](Project& p) { p.join_with_next(kVideo); }},
      {"set_speed", [](Project& p) { p.set_speed(kVideo, 2.0, false); }},
      {"set_speed ripple", [](Project& p) { p.set_speed(kVideo, 0.5, true); }},
      {"add_media_clips", [](Project& p) { p.add_media_clips(1, 400, true, kV2, true, kA2); }},
      {"add_generated_clip",
       [](Project& p) {
         p.add_generated_clip(kV2, 200, 10, Generator{Rgb{1, 0, 0}});
       }},
      {"toggle_marker", [](Project& p) { p.toggle_marker(30); }},
      {"add_transition",
       [](Project& p) { p.add_transition(kVideoRight, TransitionKind::Iris, 10); }},
      {"set_transition",
       [](Project& p) { p.set_transition(kVideoRight, TransitionKind::Iris, 12); }},
      {"move_transition",
       [](Project& p) {
         // The fixture adds no Iris transition, so the move needs one put in place first.
         p.add_transition(kVideoRight, TransitionKind::Iris, 10);
         p.move_transition(kVideoRight, TransitionKind::Iris, -1);
       }},
      {"remove_transition",
       [](Project& p) { p.remove_transition(kVideoRight, TransitionKind::Dissolve); }},
      {"set_key", [](Project& p) { p.clip_mut(kVideo)->set_key(Param::opacity(), 10, 0.5f); }},
      {"set_param", [](Project& p) { p.clip_mut(kTitle)->set_param(Param::x(), 60, 12.0f); }},
      {"stop_animating",
       [](Project& p) { p.clip_mut(kTitle)->stop_animating(Param::scale(), 70); }},
      {"add_track", [](Project& p) { p.add_track(TrackKind::Audio); }},
      {"track field", [](Project& p) { p.tracks.edit(kV1).lock = true; }},
      {"clear_span", [](Project& p) { p.tracks.edit(kV1).clear_span(50, 150, p.next_id); }},
      {"clip field", [](Project& p) { p.tracks.edit(kA1).clips.edit(0).props.volume = 0.5f; }},
      {"clip list", [](Project& p) { p.tracks.edit(kA2).clips.push_back(media_clip(500, 10)); }},
      {"prune_links",
       [](Project& p) {
         // The fixture's own links leave prune_links nothing to do, as the last case of
         // AnEditCopiesOnlyWhatItTouches expects. 999 is outside the fixture's clip ids 5 to 9.
         p.tracks.edit(kV1).clips.edit(0).link = 999;
         p.prune_links();
       }},
      {"track list", [](Project& p) { p.tracks.erase(p.tracks.begin()); }},
  };
  return edits;
}

TEST(SharedProject, SnapshotIsUnchangedByEveryKindOfEdit) {
  const Project apart = fixture();  // built separately: shares nothing
  const std::string text = json_of(apart);
  for (const auto& edit : every_kind_of_edit()) {
    // Rebuilt for each edit, so that edits do not pile up and the fixture's ids stay valid.
    Project live = fixture();
    const Project snapshot = clone_project(live);
    edit.apply(live);
    EXPECT_FALSE(project_eq(live, snapshot)) << edit.name << " changed nothing";
    // Compared with apart, not with live: a write that leaked into shared storage would show in
    // live and in the snapshot alike, but not in apart. The JSON check repeats this without
    // relying on project equality.
    EXPECT_EQ(snapshot, apart) << edit.name;
    EXPECT_EQ(json_of(snapshot), text) << edit.name;
    // And the other way: editing the snapshot's own copy leaves live alone.
    const Project edited = live;
    Project other = snapshot;
    other.tracks.edit(kV1).clips.edit(0).props.x = 7.0f;
    EXPECT_EQ(live, edited) << edit.name;
  }
}

// Addresses of the tracks and of the clips of a project.
struct Storage {
  std::set<const void*> tracks;
  std::set<const void*> clips;
};

Storage storage_of(const Project& p) {
  Storage s;
  for (const Track& t : p.tracks) {
    s.tracks.insert(&t);
    for (const Clip& c : t.clips) s.clips.insert(&c);
  }
  return s;
}

// Counts the members of a that b lacks, so the argument order matters: {1, 2, 3} against {2, 3, 4}
// gives 1. With the storage after an edit passed first, it counts new objects and ignores removed
// ones.
std::size_t not_in(const std::set<const void*>& a, const std::set<const void*>& b) {
  std::size_t n = 0;
  for (const void* x : a) n += b.count(x) == 0 ? 1 : 0;
  return n;
}

TEST(SharedProject, AnEditCopiesOnlyWhatItTouches) {
  struct Case {
    const char* name;
    std::function<void(Project&)> apply;
    std::size_t new_tracks;
    std::size_t new_clips;
  };
  // A changed clip also costs a new copy of the track that holds it, while its neighbours stay
  // shared: trimming kVideo gives 1 and 1. The transition reaches the linked kAudioRight on A1
  // too, so 2 and 2. In the ripple re-time, kVideo and kAudio shrink from 0..100 to 0..50 and both
  // right halves move to 50..250, which makes four clips on two tracks; the title on V2 stays
  // shared.
  const Case cases[] = {
      {"trim one clip", [](Project& p) { p.trim_clip_end(kVideo, 90); }, 1, 1},
      {"transition on a linked pair",
       [](Project& p) { p.add_transition(kVideoRight, TransitionKind::Iris, 10); }, 2, 2},
      // Both clips of the pair halve their length and the clips after them
      // move up.
      {"ripple re-time", [](Project& p) { p.set_speed(kVideo, 2.0, true); }, 2, 4},
      {"marker", [](Project& p) { p.toggle_marker(500); }, 0, 0},
      {"track field", [](Project& p) { p.tracks.edit(kA2).mute = true; }, 1, 0},
      {"place on an empty track", [](Project& p) { p.place_clip(kA2, media_clip(0, 10)); }, 1, 1},
      {"delete without ripple",
       [](Project& p) {
         // V2 needs a clip list without the title, hence one new track; the dropped clip adds no
         // new address.
         const std::uint32_t ids[] = {kTitle};
         p.delete_clips(ids, false);
       },
       1, 0},
      {"ripple delete after every clip", [](Project& p) { p.ripple_delete_range(400, 500); }, 0, 0},
      {"prune with nothing to prune", [](Project& p) { p.prune_links(); }, 0, 0},
  };
  for (const auto& c : cases) {
    Project live = fixture();
    // The snapshot has to outlive the edit. It keeps the old storage in use, so a new track or
    // clip cannot land on a freed address and be taken for an old one.
    const Project snapshot = live;
    const Storage before = storage_of(snapshot);
    c.apply(live);
    const Storage after = storage_of(live);
    EXPECT_EQ(not_in(after.tracks, before.tracks), c.new_tracks) << c.name;
    EXPECT_EQ(not_in(after.clips, before.clips), c.new_clips) << c.name;
  }
}

Project many_clips() {
  Project p = test::fresh();
  for (std::size_t t = 0; t < p.tracks.size(); ++t) {
    // Clip i covers ten frames from i * 10, so the clips of a track meet without overlapping and
    // fill 0..2000.
    for (int i = 0; i < 200; ++i) p.place_clip(t, media_clip(i * 10, 10, i));
  }
  return p;
}

TEST(SharedProject, EqualityFindsOneClipChangedDeepInTheLastTrack) {
  const Project a = many_clips();
  Project b = a;
  EXPECT_TRUE(project_eq(a, b));
  // Clip 150 of 200 in the last track: a comparison that gave up early, or took a partly shared
  // project as equal, would miss it.
  Clip& deep = b.tracks.edit(b.tracks.size() - 1).clips.edit(150);
  deep.props.x = 3.0f;
  EXPECT_FALSE(project_eq(a, b));
  EXPECT_FALSE(project_eq(b, a));
  // The same fields again, now in storage of their own, compare equal.
  b.tracks.edit(b.tracks.size() - 1).clips.edit(150).props.x = 0.0f;
  EXPECT_TRUE(project_eq(a, b));
  // Two documents built apart share nothing and compare field by field.
  Project c = many_clips();
  EXPECT_TRUE(project_eq(a, c));
  // The last clip of the last track, and a field outside props, so the comparison has to run to
  // the very end.
  c.tracks.edit(c.tracks.size() - 1).clips.edit(199).src_in = 0.5;
  EXPECT_FALSE(project_eq(a, c));
}

TEST(SharedProject, CopyReadOnAnotherThreadWhileTheOwnerEdits) {
  Project live = many_clips();
  const Project copy = live;
  const std::string text = json_of(copy);
  // The reader only counts mismatches; the expectation on the count runs on the main thread after
  // the join.
  std::atomic<int> mismatches{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    int rounds = 0;
    // Reads for as long as the main thread edits, and at least 20 times even if the edits finish
    // first.
    while (!done.load() || rounds < 20) {
      // Copies made and dropped here change the counts of the storage the
      // main thread is copying from at the same time.
      const Project local = copy;
      auto t = project_to_json(local);
      if (!t || *t != text) mismatches.fetch_add(1);
      ++rounds;
    }
  });
  // Earlier versions pushed here share storage with live, as the undo steps of an edited project
  // would.
  History history;
  for (int i = 0; i < 400; ++i) {
    Project before = clone_project(live);
    const std::size_t t = static_cast<std::size_t>(i) % live.tracks.size();
    // Taken from the current state in each round, because earlier splits and deletions change
    // which clip sits at an index.
    const std::uint32_t id = live.tracks[t].clips[static_cast<std::size_t>(i) % 150].id;
    switch (i % 4) {
      case 0:
        live.trim_clip_end(id, live.clip(id)->start + 5);
        break;
      case 1:
        // The cut moves on with i: 4 for i = 1, 16 for i = 5, up to 1192 for i = 397.
        live.split_at(static_cast<std::int64_t>(i) * 3 + 1);
        break;
      case 2:
        live.clip_mut(id)->set_key(Param::opacity(), i, 0.25f);
        break;
      default: {
        // A ripple delete also moves the later clips up, so one edit rewrites many clips the
        // reader's copy may share.
        const std::uint32_t ids[] = {id};
        live.delete_clips(ids, true);
      }
    }
    // Edits without effect are left out of the history. The comparison comes first because the
    // move gives before away.
    if (!project_eq(live, before)) history.push(std::move(before));
  }
  // Must come before the join, or the reader would loop forever and the join would never return.
  done.store(true);
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(json_of(copy), text);
  // Shows that the edits did take effect, without which the checks above would prove little.
  EXPECT_FALSE(project_eq(live, copy));
}

}  // namespace
}  // namespace zinvo
