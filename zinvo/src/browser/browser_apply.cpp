// Applying browser items: a tile's hover, drag start and click; an item's
// change to one clip; a generated clip at a frame; a transition at a cut; and
// the effect added from the browser or the inspector's menu. Every change is
// one step of the edit pattern, so applying an item to three clips makes three
// undo steps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/engine/fx.hpp"

namespace zinvo {
namespace {

// Nearest integer, halves away from zero, saturated; not-a-number gives 0.
std::int64_t round_frames(double v) {
  // Not-a-number is caught first because both range tests below are false for it, and casting it
  // to an integer is undefined.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2^63 as a double. The largest int64 has no exact double, so the test is >= and
  // 2^63 itself saturates; the next smaller double still fits the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Adds with saturation. A sum can overflow only when both operands have the same sign, so the sign
// of b alone tells which limit was passed.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Multiplies with saturation. An overflowing product has no zero factor, so differing signs mean
// the lower limit and equal signs the upper one.
std::int64_t mul_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

// The content of a title preset, the colour or the gradient item.
std::optional<Generator> item_generator(const BrowserItem& item) {
  using K = BrowserItem::Kind;
  switch (item.kind) {
    case K::TitlePreset: {
      auto presets = title_presets();
      // The payload is an index into the presets; one past the end falls back to the default title
      // instead of reading outside the list.
      if (item.payload < presets.size()) return Generator{std::move(presets[item.payload].title)};
      return Generator{Title::default_title()};
    }
    case K::SolidColor:
      return Generator{Rgb{0.16f, 0.29f, 0.48f}};
    case K::Gradient:
      return Generator{Gradient{{1.0f, 0.37f, 0.49f}, {0.42f, 0.36f, 1.0f}, 0.0f}};
    default:
      // The other kinds have no content of their own, and add_generated_clip returns on this empty
      // value before it touches the project.
      return std::nullopt;
  }
}

// Whether the clip list of a track holds a clip overlapping [from, to).
bool overlaps(const Track& track, std::int64_t from, std::int64_t to) {
  // Both ranges are half-open, so touching is not overlapping: a clip over [0, 100) leaves [100,
  // 250) free because its end 100 is not greater than 100.
  return std::ranges::any_of(
      track.clips, [&](const Clip& c) { return c.start < to && c.end() > from; });
}

// The clip of `track` with start <= frame < start + len, found by a binary
// search on the ends of the start-sorted clips.
const Clip* clip_at(const Track& track, std::int64_t frame) {
  // The loop finds the first clip that ends after the frame. This needs the clips sorted by start
  // and not overlapping, so that their ends ascend too.
  const auto& clips = track.clips;
  std::size_t lo = 0, hi = clips.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    // The saturating sum keeps the end of a clip near the integer limit from wrapping to a
    // negative value, which would send the search to the wrong half.
    if (add_sat(clips[mid].start, clips[mid].len) <= frame) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The clip found may begin after the frame. With clips [0, 50) and [80, 100), frame 60 stops at
  // the second, whose start 80 is past 60, so the gap gives null.
  if (lo < clips.size() && clips[lo].start <= frame) return &clips[lo];
  return nullptr;
}

}  // namespace

namespace browser {

// Finds the cut closest to the playhead over all tracks and returns the id of the clip on its
// right, which is the clip set_clip_transition changes. Nothing is returned when no cut is in
// reach.
std::optional<std::uint32_t> nearest_cut(const Project& project, std::int64_t playhead) {
  // The reach is three seconds in whole frames. The rate is rounded before multiplying, so 29.97
  // frames per second gives 30 and a reach of 90.
  const std::int64_t reach = mul_sat(round_frames(timeline_fps(project.settings)), 3);
  std::optional<std::uint32_t> best;
  std::int64_t best_d = 0;
  for (const Track& track : project.tracks) {
    for (std::size_t i = 1; i < track.clips.size(); ++i) {
      const Clip& prev = track.clips[i - 1];
      const Clip& clip = track.clips[i];
      // Two neighbours form a cut only when they touch exactly; a gap of one frame rules the pair
      // out.
      if (prev.end() != clip.start) continue;
      const std::int64_t diff = add_sat(clip.start, -playhead);
      // The absolute value of the smallest integer is undefined, so that one difference is
      // replaced by the largest distance.
      const std::int64_t d = diff == std::numeric_limits<std::int64_t>::min()
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : std::abs(diff);
      // A cut exactly at the reach still counts. The strict comparison keeps the first of two
      // equally near cuts: with cuts at 100 and 160 and the playhead at 130, the one at 100 wins.
      if (d <= reach && (!best || d < best_d)) {
        best = clip.id;
        best_d = d;
      }
    }
  }
  return best;
}

// Chooses the clips an item will change: the selected ones on video tracks in selection order, or,
// if none qualifies, the one under the playhead. The result is a separate list, so the caller may
// change the selection while walking it.
std::vector<std::uint32_t> item_targets(const Project& project,
                                        std::span<const std::uint32_t> selection,
                                        std::int64_t playhead) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t id : selection) {
    // An id that no longer names a clip is skipped, as is a clip on a track of another kind.
    const auto at = project.locate(id);
    if (at && project.tracks[at->first].kind == TrackKind::Video) out.push_back(id);
  }
  if (!out.empty()) return out;
  const Clip* under = nullptr;
  for (const Track& track : project.tracks) {
    if (track.kind != TrackKind::Video) continue;
    // A later track overwrites an earlier hit, so where clips are stacked the one on the highest
    // track index is taken.
    if (const Clip* c = clip_at(track, playhead)) under = c;
  }
  if (under) out.push_back(under->id);
  return out;
}

}  // namespace browser

// Hashes the clip id and effect name with 64-bit FNV-1a to a key for the effect's row. The key
// depends on the name text, so wherever the row is looked up it must be built the same way.
std::uint64_t fx_row_key(std::uint32_t clip, FxKind kind) {
  std::string text = "fx-" + std::to_string(clip) + "-";
  text += browser::effect_name(kind);
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Reading the bytes as unsigned keeps values above 127 from being sign-extended into the upper
  // bits of the hash.
  for (const unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // Setting the lowest bit means the key is never 0.
  return h | 1;
}

// Adds the effect with its default values unless the clip has one of that kind already, so this
// path never creates a second of a kind.
void Editor::add_effect(std::uint32_t clip, FxKind kind) {
  edit_with_undo([&](Project& p) {
    // The checks read through the const lookup; the mutable clip is requested only once a change
    // is certain.
    const Clip* c = p.clip(clip);
    if (!c || std::ranges::any_of(c->effects, [&](const Effect& e) { return e.kind == kind; })) {
      return;
    }
    p.clip_mut(clip)->effects.push_back(default_effect(kind));
  });
  // This runs even when the effect was already present, so choosing it again takes its row out of
  // the collapsed set.
  inspector.collapsed_fx.erase(fx_row_key(clip, kind));
}

// Applies one item to one clip. The payload is the number of the effect, look, animation or loop,
// and is range-checked before an enum cast; kinds that do not change a clip leave the project
// alone.
void Editor::apply_item_to_clip(const BrowserItem& item, std::uint32_t clip) {
  using K = BrowserItem::Kind;
  // Half a second in frames, at least one: 30 frames per second gives 15, and 25 gives 12.5, which
  // rounds to 13.
  const std::int64_t half = std::max<std::int64_t>(round_frames(fps() * 0.5), 1);
  const std::uint64_t n = item.payload;
  switch (item.kind) {
    case K::Effect:
      if (n < kFxKindNames.size()) add_effect(clip, static_cast<FxKind>(n));
      break;
    case K::Look:
      edit_with_undo([&](Project& p) {
        if (!p.clip(clip)) return;
        auto& effects = p.clip_mut(clip)->effects;
        // Payload 0 stands for no look and removes the filter effects. Higher payloads are one
        // above the stored number, so payload 5 stores look 4; item_applied and item_preview rely
        // on the same offset.
        if (n == 0) {
          std::erase_if(effects, [](const Effect& e) { return e.kind == FxKind::Filter; });
          return;
        }
        const float look = static_cast<float>(n - 1);
        // An existing filter is changed in place, which keeps its position among the effects and
        // its other parameters. Only the first one found is updated.
        for (Effect& e : effects) {
          if (e.kind == FxKind::Filter) {
            e.p[0] = look;
            return;
          }
        }
        effects.push_back(Effect{FxKind::Filter, true, {look, 1.0f, 0, 0, 0, 0}, {0, 0, 0}});
      });
      break;
    case K::AnimIn:
    case K::AnimOut:
      if (n >= kAnimKindNames.size()) break;
      edit_with_undo([&](Project& p) {
        if (!p.clip(clip)) return;
        Clip& c = *p.clip_mut(clip);
        const auto kind = static_cast<AnimKind>(n);
        if (item.kind == K::AnimOut) {
          // The length is capped at the clip's own: with 15 frames for half a second, a 10-frame
          // clip gets 10.
          c.anim_out = {kind, std::min(c.len, half)};
        } else if (kind == AnimKind::Typewriter) {
          // ⌊2 len / 3⌋ without overflowing for the longest clips.
          const std::int64_t two_thirds = c.len / 3 * 2 + c.len % 3 * 2 / 3;
          // A one-frame clip would get 0 here, so the length is raised to 1.
          c.anim_in = {kind, std::max<std::int64_t>(two_thirds, 1)};
        } else {
          c.anim_in = {kind, std::min(c.len, half)};
        }
      });
      break;
    case K::AnimLoop:
      if (n >= kLoopKindNames.size()) break;
      edit_with_undo([&](Project& p) {
        if (!p.clip(clip)) return;
        p.clip_mut(clip)->anim_loop = {static_cast<LoopKind>(n), 1.0f};
      });
      break;
    default:
      break;
  }
  // A clip outside the selection becomes the whole selection, as happens with a clip found under
  // the playhead. A clip already selected leaves it alone, so a run over several selected clips
  // keeps them all.
  if (std::ranges::find(selection, clip) == selection.end()) selection = {clip};
}

// Places a new title or background clip of five seconds at the frame. Without a given track it
// searches for a free one and, failing that, adds a video track.
void Editor::add_generated_clip(const BrowserItem& item, std::int64_t frame,
                                std::optional<std::size_t> track, double now) {
  std::optional<Generator> gen = item_generator(item);
  if (!gen) return;
  const std::int64_t len = std::max<std::int64_t>(round_frames(fps() * 5.0), 1);
  // The end saturates so that a frame near the integer limit cannot wrap round and make the
  // overlap test pass.
  const std::int64_t end = add_sat(frame, len);
  if (!track) {
    // Titles go to the top-most free video track, backgrounds to the lowest.
    std::vector<std::size_t> video;
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
      if (project.tracks[i].kind == TrackKind::Video) video.push_back(i);
    }
    // The indices were collected in ascending order, lowest track first, so reversing them lets a
    // title try the top track first.
    if (item.kind == BrowserItem::Kind::TitlePreset) std::ranges::reverse(video);
    for (const std::size_t i : video) {
      const Track& t = project.tracks[i];
      // Locked tracks are passed over only in this search; a track named by the caller skips both
      // tests.
      if (!t.lock && !overlaps(t, frame, end)) {
        track = i;
        break;
      }
    }
  }
  std::uint32_t id = 0;
  const bool added = edit_with_undo([&](Project& p) {
    std::size_t index = 0;
    if (track) {
      index = *track;
    } else {
      // The track is added inside the same edit as its clip, so one undo takes back both. The call
      // returns an id, which is then looked up to get the index that add_generated_clip needs.
      const std::uint32_t added = p.add_track(TrackKind::Video);
      for (std::size_t i = 0; i < p.tracks.size(); ++i) {
        if (p.tracks[i].id == added) index = i;
      }
    }
    // The content is moved out here, so this edit body can be run only once.
    id = p.add_generated_clip(index, frame, len, std::move(*gen));
  });
  // A track index outside the project places nothing (id 0); a clip
  // beyond the frame limit is refused, and the refusal is the message.
  if (!added && id != 0) return;
  if (id != 0) selection = {id};
  set_status(BrowserItem::display_name(item) + " added", false, now);
}

void Editor::set_clip_transition(std::uint32_t clip, TransitionKind kind, double now) {
  // The length for a cut without a transition comes from the preference, with a minimum of two
  // frames: 0.5 seconds at 30 frames per second gives 15.
  const std::int64_t fallback =
      std::max<std::int64_t>(round_frames(fps() * static_cast<double>(prefs.dissolve_secs)), 2);
  const Clip* c = project.clip(clip);
  // A length already set on the clip is kept, so changing the kind of a transition does not reset
  // its duration.
  const std::int64_t len = c && c->dissolve > 0 ? c->dissolve : fallback;
  edit_with_undo([&](Project& p) { p.set_transition(clip, kind, len); });
  set_status(std::string(browser::transition_name(kind)) + " added", false, now);
}

// Handles the pointer for one tile and returns the response, so the caller can draw the hover
// state. The tile itself is drawn elsewhere, and clicks can change the project, the selection and
// the status before this returns.
Response Editor::apply_browser_item(Ui& ui, std::uint64_t id, Rect rect, const BrowserItem& item) {
  using K = BrowserItem::Kind;
  const Response r = ui.interact(id, rect);
  if (r.hovered) ui.cursor = CursorKind::Hand;
  // A drag starts once the pointer is more than 6 units from the press point: a move of (4, 4) is
  // about 5.7 and still a click, (5, 4) is about 6.4 and a drag. An item already being dragged is
  // not replaced.
  if (r.dragging && !browser.drag_item &&
      std::hypot(ui.pointer.x - r.press_pos.x, ui.pointer.y - r.press_pos.y) > 6.0f) {
    browser.drag_item = item;
  }
  // While an item is being dragged a click is ignored, so the release of a drag does not also
  // apply the item.
  if (r.clicked && !browser.drag_item) {
    const double now = ui.time;
    switch (item.kind) {
      case K::TitlePreset:
      case K::SolidColor:
      case K::Gradient:
        add_generated_clip(item, playhead, std::nullopt, now);
        break;
      case K::Transition: {
        // A payload outside the transition list is treated like a missing cut, so the cast below
        // sees only valid numbers.
        const auto cut = item.payload < kTransitionKindNames.size()
                             ? browser::nearest_cut(project, playhead)
                             : std::nullopt;
        if (cut) {
          set_clip_transition(*cut, static_cast<TransitionKind>(item.payload), now);
        } else {
          set_status("Move the playhead near a cut between two clips", true, now);
        }
        break;
      }
      default: {
        // The targets are fixed before the loop because apply_item_to_clip may assign the
        // selection.
        const std::vector<std::uint32_t> targets =
            browser::item_targets(project, selection, playhead);
        if (targets.empty()) {
          set_status("Select a clip (or put the playhead over one) first", true, now);
          // This leaves only the switch, so the tooltip below is still set.
          break;
        }
        for (const std::uint32_t clip : targets) apply_item_to_clip(item, clip);
        set_status(BrowserItem::display_name(item) + " \u2192 " + std::to_string(targets.size()) +
                       (targets.size() == 1 ? " clip" : " clips"),
                   false, now);
        break;
      }
    }
  }
  if (r.hovered) ui.tooltip = Tooltip{rect, std::string(browser::item_tooltip(item.kind))};
  return r;
}

}  // namespace zinvo
