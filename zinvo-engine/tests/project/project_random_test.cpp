// Long random sequences of edits: after every edit the document invariants
// hold (those that only some operations promise are checked after those
// operations), the project holds only finite numbers, and undo and redo
// through History give back exactly the earlier projects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "project_fixture.hpp"
#include "zinvo/engine/fx.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

// Promises that hold only after some edits. Both default to false, so an edit returning {} is
// checked just for the rules that hold after every edit. step() fills them by position: {true,
// false} means no overlap, with no promise about links.
struct Checks {
  bool no_overlap = false;   // after overwrite and ripple edits
  bool links_exist = false;  // after the edits that prune links
};

void expect_finite(const Clip& c, const std::string& where) {
  // Takes double for the float fields too: widening keeps a finite value finite, and NaN or
  // infinity as it is.
  auto fin = [&](double v, const char* what) {
    EXPECT_TRUE(std::isfinite(v)) << where << " clip " << c.id << " " << what;
  };
  fin(c.src_in, "src_in");
  fin(c.speed, "speed");
  const ClipProps& p = c.props;
  for (float v : {p.opacity, p.x, p.y, p.scale, p.rotation, p.volume, p.pan}) fin(v, "props");
  for (const auto& e : c.effects) {
    for (float v : e.p) fin(v, "effect");
  }
  for (const auto& a : c.anims) {
    for (const auto& k : a.keys) fin(k.v, "key");
  }
}

// prev_next_id is the counter from before the edit, which an edit may raise but not lower. Passing
// 0 switches that check off, as is needed after an undo, which brings back an older and often
// lower counter.
void check_invariants(const Project& p, const Checks& checks, std::uint32_t prev_next_id,
                      const std::string& where) {
  // One set for tracks and clips together: they draw ids from the same counter, so a clip sharing
  // an id with a track is an error too.
  std::set<std::uint32_t> ids;
  for (const auto& t : p.tracks) {
    EXPECT_TRUE(ids.insert(t.id).second) << where << ": duplicate track id " << t.id;
    EXPECT_LT(t.id, p.next_id) << where;
    for (std::size_t i = 0; i < t.clips.size(); ++i) {
      const Clip& c = t.clips[i];
      EXPECT_NE(c.id, 0u) << where;
      // An id at or above next_id would be handed out a second time later.
      EXPECT_LT(c.id, p.next_id) << where;
      EXPECT_TRUE(ids.insert(c.id).second) << where << ": duplicate clip id " << c.id;
      EXPECT_GE(c.len, 1) << where << ": clip " << c.id;
      if (i > 0) {
        const Clip& prev = t.clips[i - 1];
        // Equal starts are allowed, since clips may overlap after some edits.
        EXPECT_LE(prev.start, c.start) << where << ": track " << t.name << " not sorted";
        if (checks.no_overlap) {
          // The end is exclusive: a clip at 0 of length 10 and the next at 10 only touch.
          // Comparing neighbours is enough, because the clips are sorted and each is at least 1
          // long.
          EXPECT_LE(prev.start + prev.len, c.start)
              << where << ": clips " << prev.id << " and " << c.id << " overlap on " << t.name;
        }
      }
      for (const auto& a : c.anims) {
        for (std::size_t k = 1; k < a.keys.size(); ++k) {
          // Strictly ascending, unlike clips and markers: a parameter has at most one key at a
          // given time.
          EXPECT_LT(a.keys[k - 1].t, a.keys[k].t) << where << ": keys of clip " << c.id;
        }
      }
      expect_finite(c, where);
    }
  }
  if (checks.links_exist) {
    for (const auto& t : p.tracks) {
      for (const auto& c : t.clips) {
        if (c.link) {
          EXPECT_NE(p.clip(*c.link), nullptr) << where << ": dangling link";
        }
      }
    }
  }
  for (std::size_t i = 1; i < p.markers.size(); ++i) {
    EXPECT_LE(p.markers[i - 1].at, p.markers[i].at) << where << ": markers not sorted";
  }
  EXPECT_GE(p.next_id, prev_next_id) << where << ": next_id went down";
}

// Holds one project and changes it by one random edit per step(). All draws come from the single
// generator seeded in the constructor, so a seed repeats the same edits within one build. Adding,
// removing or reordering a draw changes every later step of every seed.
class RandomEdits {
 public:
  explicit RandomEdits(std::uint64_t seed) : rng_(seed) {
    p = test::fresh();
    p.media.push_back(test::video_media(1, 4.0));
    Media still = test::video_media(2, 86400.0, true, false);
    still.is_image = true;
    p.media.push_back(still);
    p.media.push_back(test::video_media(3, 3.0, false, true));
  }

  Project p;

  // Applies one random edit; returns its name and what it promises.
  std::pair<std::string, Checks> step() {
    // Both ends are included, so the 20 values cover cases 0 to 18 and the default. A new case
    // needs the upper bound raised as well.
    const int op = pick(0, 19);
    switch (op) {
      case 0: {
        Clip c = test::media_clip(frame(), pick(1, 80), pick(0, 50), speed_choice());
        p.place_clip(track(), c);
        return {"place_clip", {true, false}};
      }
      case 1: {
        // No media has the id 99, so adding clips of unknown media is tried as well.
        const std::uint32_t media_ids[] = {1, 2, 3, 99};
        p.add_media_clips(media_ids[pick(0, 3)], frame(), coin(), track_of(TrackKind::Video),
                          coin(), track_of(TrackKind::Audio));
        return {"add_media_clips", {true, false}};
      }
      case 2: {
        Generator g;
        switch (pick(0, 2)) {
          case 0:
            g.value = Title{};
            break;
          case 1:
            g.value = Rgb{0.1f, 0.2f, 0.3f};
            break;
          default:
            g.value = Gradient{{0, 0, 0}, {1, 1, 1}, 45.0f};
            break;
        }
        // Lengths of zero and below are asked for on purpose: whatever the edit does with them, no
        // clip shorter than 1 may be in the project afterwards.
        p.add_generated_clip(track(), frame(), pick(-3, 60), g);
        return {"add_generated_clip", {true, false}};
      }
      case 3: {
        if (coin()) {
          p.split_at(frame());
        } else {
          p.split_at(frame(), some_ids());
        }
        return {"split_at", {}};
      }
      case 4: {
        const bool ripple = coin();
        p.delete_clips(some_ids(), ripple);
        // Only the ripple form promises that clips do not overlap; both forms promise that no link
        // is left dangling.
        return {ripple ? "delete_clips ripple" : "delete_clips", {ripple, true}};
      }
      case 5: {
        const std::int64_t a = frame();
        // The end can lie up to 5 frames before the start, so empty and reversed ranges are tried
        // too.
        p.ripple_delete_range(a, a + pick(-5, 60));
        return {"ripple_delete_range", {true, true}};
      }
      case 6: {
        // The ids are widened to the linked clips first, so linked clips are moved together.
        p.move_clips(p.expand_linked(some_ids()), pick(-60, 60), pick(-1, 1));
        return {"move_clips", {true, false}};
      }
      case 7:
        p.trim_clip_start(any_id(), frame());
        return {"trim_clip_start", {}};
      case 8:
        p.trim_clip_end(any_id(), frame());
        return {"trim_clip_end", {}};
      case 9: {
        // Splitting and joining back exercises joins far more than chance would.
        p.split_at(frame());
        for (const auto& t : p.tracks) {
          for (const auto& c : t.clips) {
            if (p.can_join(c.id)) {
              p.join_with_next(c.id);
              // Leaves at the first join: joining changes the clip list that both loops are
              // walking, so they cannot go on.
              return {"split and join", {}};
            }
          }
        }
        return {"split and join", {}};
      }
      case 10: {
        // Usable speeds mixed with negative, very large and non-finite ones. expect_finite runs
        // after the step, so NaN or infinity must never reach a clip's speed.
        const double speeds[] = {0.25,
                                 0.5,
                                 1.0,
                                 2.0,
                                 3.0,
                                 -1.0,
                                 150.0,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()};
        const bool ripple = coin();
        p.set_speed(any_id(), speeds[pick(0, 8)], ripple);
        return {"set_speed", {true, true}};
      }
      case 11:
        p.toggle_marker(frame());
        return {"toggle_marker", {}};
      case 12: {
        // Any kind is drawn, whether or not the clip has it, and the lengths below can be
        // negative. Kinds numbered above 26 would not be drawn until the bound is raised.
        const auto kind = static_cast<TransitionKind>(pick(0, 26));
        const auto id = any_id();
        switch (pick(0, 3)) {
          case 0:
            p.add_transition(id, kind, pick(-5, 40));
            break;
          case 1:
            p.set_transition(id, kind, pick(-5, 40));
            break;
          case 2:
            p.move_transition(id, kind, pick(-2, 2));
            break;
          default:
            p.remove_transition(id, kind);
            break;
        }
        return {"transition", {}};
      }
      case 13:
      case 14:
      case 15: {
        Clip* c = p.clip_mut(any_id());
        if (!c) return {"keyframe (no clip)", {}};
        const Param prm = param();
        // A frame of the project, not of the clip: it can fall up to 10 frames before the clip's
        // start or beyond its end.
        const std::int64_t f = c->start + pick(-10, 60);
        if (op == 13) c->set_key(prm, f, value());
        if (op == 14) c->set_param(prm, f, value());
        if (op == 15) c->stop_animating(prm, f);
        return {"keyframe", {}};
      }
      case 16: {
        if (Clip* c = p.clip_mut(any_id())) {
          c->effects.push_back(default_effect(static_cast<FxKind>(pick(0, 22))));
        }
        return {"add effect", {}};
      }
      case 17: {
        if (pick(0, 3) == 0) p.tracks.edit(track()).lock ^= true;
        return {"lock", {}};
      }
      case 18: {
        // No edit here removes a track, so without the bound they would pile up over a long run.
        if (p.tracks.size() < 8) p.add_track(coin() ? TrackKind::Video : TrackKind::Audio);
        return {"add_track", {}};
      }
      default: {
        const auto id = any_id();
        const std::uint32_t one[] = {id};
        p.delete_clips(one, false);
        return {"delete one", {false, true}};
      }
    }
  }

 private:
  std::mt19937_64 rng_;

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool coin() { return pick(0, 1) == 1; }
  std::int64_t frame() { return pick(-20, 400); }
  double speed_choice() {
    const double s[] = {1.0, 1.0, 2.0, 0.5};
    return s[pick(0, 3)];
  }
  // Needs at least one track: with none the range would be 0 to -1, which the distribution does
  // not allow.
  std::size_t track() { return static_cast<std::size_t>(pick(0, int(p.tracks.size()) - 1)); }
  std::size_t track_of(TrackKind kind) {
    std::vector<std::size_t> of;
    for (std::size_t i = 0; i < p.tracks.size(); ++i) {
      if (p.tracks[i].kind == kind) of.push_back(i);
    }
    return of.empty() ? 0 : of[static_cast<std::size_t>(pick(0, int(of.size()) - 1))];
  }
  std::vector<std::uint32_t> all_ids() const {
    std::vector<std::uint32_t> out;
    for (const auto& t : p.tracks) {
      for (const auto& c : t.clips) out.push_back(c.id);
    }
    return out;
  }
  std::uint32_t any_id() {
    const auto ids = all_ids();
    // One draw in ten, and every draw while there are no clips, gives an arbitrary number that may
    // match no clip. The edits must cope with unknown ids.
    if (ids.empty() || pick(0, 9) == 0) return static_cast<std::uint32_t>(pick(0, 500));
    return ids[static_cast<std::size_t>(pick(0, int(ids.size()) - 1))];
  }
  // The list may be empty and may hold the same id more than once.
  std::vector<std::uint32_t> some_ids() {
    std::vector<std::uint32_t> out;
    const int n = pick(0, 3);
    for (int i = 0; i < n; ++i) out.push_back(any_id());
    return out;
  }
  Param param() {
    // Tags 0 to 6 need no payload. Tag 7 is an effect parameter, drawn with a random kind and
    // index that the clip may have no effect for.
    const int tag = pick(0, 7);
    if (tag == 7) {
      return Param::effect(static_cast<FxKind>(pick(0, 22)), static_cast<std::uint8_t>(pick(0, 7)));
    }
    return Param{static_cast<Param::Tag>(tag)};
  }
  float value() {
    // Two draws in ten are NaN or infinity, which must not end up in a key or a property; the
    // others run from -10.0 to 10.0 in tenths.
    switch (pick(0, 9)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return std::numeric_limits<float>::infinity();
      default:
        return static_cast<float>(pick(-100, 100)) / 10.0f;
    }
  }
};

// One undo step; h.undo must not be empty. The live project is moved to redo before it is
// overwritten, otherwise the state to redo would be lost.
void undo(History& h, Project& live) {
  h.redo.push_back(std::move(live));
  live = std::move(h.undo.back());
  h.undo.pop_back();
}

void redo(History& h, Project& live) {
  // Goes straight onto the stack and not through push(), which would empty redo and lose the
  // remaining steps. h.redo must not be empty.
  h.undo.push_back(std::move(live));
  live = std::move(h.redo.back());
  h.redo.pop_back();
}

TEST(RandomEdits, InvariantsHoldAndUndoRestoresEveryState) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    RandomEdits edits(seed);
    // A reference, so an undo replaces the very project that the next step edits.
    Project& live = edits.p;
    History history;
    // Independent record of the states the undo stack should give back, in
    // the same order, kept to the same 500-step limit.
    std::vector<Project> expected_undo;
    std::vector<Project> expected_redo;
    // Separate from the generator inside edits, so the choice of when to undo takes no draws from
    // the edits.
    std::mt19937 coin(static_cast<unsigned>(seed));

    for (int i = 0; i < 2000; ++i) {
      const Project before = clone_project(live);
      const auto [name, checks] = edits.step();
      const std::string where =
          "seed " + std::to_string(seed) + " step " + std::to_string(i) + " (" + name + ")";
      check_invariants(live, checks, before.next_id, where);
      // Stops at the first broken state, since the steps after it would mostly repeat the same
      // failure.
      if (::testing::Test::HasFailure()) return;

      // An edit that changed nothing records no step. Otherwise the state from before the edit is
      // pushed, and the live project itself is on neither stack.
      if (!project_eq(live, before)) {
        const auto undo_size = history.undo.size();
        history.push(before);
        EXPECT_TRUE(history.redo.empty()) << where;
        // Mirrors the rule of push(): a project equal to the newest entry is skipped, so the stack
        // must not have grown.
        if (!expected_undo.empty() && expected_undo.back() == before) {
          EXPECT_EQ(history.undo.size(), undo_size) << where;
        } else {
          expected_undo.push_back(before);
          if (expected_undo.size() > 500) expected_undo.erase(expected_undo.begin());
        }
        expected_redo.clear();
      }

      // Now and then, undo a few steps and redo some of them.
      if (coin() % 50 == 0) {
        // Up to 7 steps back but at most 3 forward, so redo often still holds entries when the
        // next edit has to clear it.
        const int back = static_cast<int>(coin() % 8);
        for (int k = 0; k < back && !history.undo.empty(); ++k) {
          // Copied before the call, because undo() moves live away.
          expected_redo.push_back(live);
          undo(history, live);
          ASSERT_EQ(live, expected_undo.back()) << where << " undo " << k;
          expected_undo.pop_back();
          check_invariants(live, Checks{}, 0, where + " after undo");
        }
        const int fwd = static_cast<int>(coin() % 4);
        for (int k = 0; k < fwd && !history.redo.empty(); ++k) {
          expected_undo.push_back(live);
          redo(history, live);
          ASSERT_EQ(live, expected_redo.back()) << where << " redo " << k;
          expected_redo.pop_back();
        }
      }
    }

    // All the way back: every earlier state in turn.
    ASSERT_EQ(history.undo.size(), expected_undo.size());
    while (!history.undo.empty()) {
      undo(history, live);
      ASSERT_EQ(live, expected_undo.back());
      expected_undo.pop_back();
    }
  }
}

std::string json_of(const Project& p) {
  auto text = project_to_json(p);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
  // failure the text is empty and the caller goes on.
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// Snapshots share storage with the live project and with each other; each is
// checked against its project file text, taken when it was pushed, which
// shares nothing.
TEST(RandomEdits, SharedSnapshotsKeepTheirContents) {
  for (std::uint64_t seed = 101; seed <= 104; ++seed) {
    RandomEdits edits(seed);
    Project& live = edits.p;
    History history;
    // Texts are compared instead of projects because equality takes shared storage as equal
    // without reading it: a write leaking into a snapshot through shared storage could go
    // unnoticed there.
    std::vector<std::string> undo_text;  // beside history.undo and history.redo
    std::vector<std::string> redo_text;
    std::mt19937 coin(static_cast<unsigned>(seed));
    for (int i = 0; i < 1500; ++i) {
      Project before = clone_project(live);
      edits.step();
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(i);
      if (!project_eq(live, before)) {
        // Both this and the text must be taken before the push, which moves before away. A skipped
        // push must add no text, or the texts would no longer line up with the stack.
        const bool skipped = !history.undo.empty() && history.undo.back() == before;
        std::string text = json_of(before);
        history.push(std::move(before));
        if (!skipped) {
          undo_text.push_back(std::move(text));
          // The same 500 steps that History keeps by default, with the oldest dropped first.
          if (undo_text.size() > 500) undo_text.erase(undo_text.begin());
          redo_text.clear();
        }
      }
      if (coin() % 40 == 0) {
        const int back = static_cast<int>(coin() % 8);
        for (int k = 0; k < back && !history.undo.empty(); ++k) {
          redo_text.push_back(json_of(live));
          undo(history, live);
          ASSERT_EQ(json_of(live), undo_text.back()) << where << " undo " << k;
          undo_text.pop_back();
        }
        const int fwd = static_cast<int>(coin() % 4);
        for (int k = 0; k < fwd && !history.redo.empty(); ++k) {
          undo_text.push_back(json_of(live));
          redo(history, live);
          ASSERT_EQ(json_of(live), redo_text.back()) << where << " redo " << k;
          redo_text.pop_back();
        }
      }
    }
    ASSERT_EQ(history.undo.size(), undo_text.size());
    while (!history.undo.empty()) {
      // Walks back through every snapshot still kept, including those that shared storage with
      // live through many later edits.
      undo(history, live);
      ASSERT_EQ(json_of(live), undo_text.back());
      undo_text.pop_back();
    }
  }
}

}  // namespace
}  // namespace zinvo
