// The clip edit commands: delete, delete a gap, split, lift and extract,
// ripple trims, nudges, enable, link, the speed dialog, the cross dissolve,
// closing every gap and joining clips. Each change is one undo step; a
// refusal is an error message and changes nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "zinvo/app/app.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

constexpr const char* kNoClipUnderPlayhead = "No clip under the playhead";

// The clip of `track` covering `frame` (start ≤ frame < end), or null.
const Clip* covering(const Track& track, std::int64_t frame) {
  // The clips must be sorted by start and not overlap: then only the last clip starting at or
  // before the frame can cover it. With clips 0..10 and 20..30, frame 12 finds the second as
  // `after`, tests the first, and 12 < 10 fails, so the result is null.
  auto after = std::upper_bound(track.clips.begin(), track.clips.end(), frame,
                                [](std::int64_t f, const Clip& c) { return f < c.start; });
  if (after == track.clips.begin()) return nullptr;
  const Clip& c = *(after - 1);
  return frame < c.end() ? &c : nullptr;
}

double frame_rate(const Settings& s) {
  return timeline_fps(s);
}

// The selection, with linked partners when linked selection is on.
std::vector<std::uint32_t> edit_ids(const Editor& e) {
  return e.linked_selection ? e.project.expand_linked(e.selection) : e.selection;
}

std::string counted(const char* verb, std::uint64_t n, const char* one, const char* many) {
  return std::string(verb) + " " + std::to_string(n) + " " + (n == 1 ? one : many);
}

// Sets a clip's field only when it differs, so that an unchanged clip keeps
// sharing its storage with the snapshots.
template <class T, class F>
void set_field(Project& p, std::uint32_t id, F field, const T& value) {
  // An id that names no clip is passed over, so callers may hand in ids without checking them.
  // `field` is called on a const clip here and on a mutable one below, hence the generic lambdas
  // at the call sites.
  const Clip* c = p.clip(id);
  if (c == nullptr || field(*c) == value) return;
  field(*p.clip_mut(id)) = value;
}

}  // namespace

// A generated clip goes by its own label, before any media is looked at. The name stays empty when
// no media has the clip's id.
std::string clip_name(const Project& project, const Clip& clip) {
  if (clip.gen) return clip.gen->label();
  std::string name;
  for (const Media& m : project.media) {
    if (m.id == clip.media) name = m.name;
  }
  return name;
}

// Three passes in order of preference: a selected clip on any track, then a video clip, then an
// audio clip. The ids it returns come straight from the project, so callers may look them up
// without a null check until the next edit.
std::optional<std::pair<std::size_t, std::uint32_t>> Editor::clip_under_playhead() const {
  const auto& tracks = project.tracks;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const Clip* c = covering(tracks[i], playhead);
    if (c && std::find(selection.begin(), selection.end(), c->id) != selection.end()) {
      return std::pair{i, c->id};
    }
  }
  // This pass does not return at the first hit, so the covering video track with the highest index
  // wins. The audio pass after it takes the lowest.
  std::optional<std::pair<std::size_t, std::uint32_t>> video;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].kind != TrackKind::Video) continue;
    if (const Clip* c = covering(tracks[i], playhead)) video = std::pair{i, c->id};
  }
  if (video) return video;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].kind != TrackKind::Audio) continue;
    if (const Clip* c = covering(tracks[i], playhead)) return std::pair{i, c->id};
  }
  return std::nullopt;
}

void Editor::delete_selection(bool ripple) {
  if (selection.empty()) return;
  const std::vector<std::uint32_t> ids = edit_ids(*this);
  edit_with_undo([&](Project& p) { p.delete_clips(ids, ripple); });
  selection.clear();
}

void Editor::delete_gap(double now) {
  // Taking the gap also deselects it, whether the delete then goes ahead or is refused.
  const std::optional<TrackGap> gap = std::exchange(timeline.selected_gap, std::nullopt);
  if (!gap) return;
  for (std::size_t i = 0; i < project.tracks.size(); ++i) {
    const Track& t = project.tracks[i];
    if (i == gap->track || t.lock) continue;
    for (const Clip& c : t.clips) {
      // Both ranges are half-open, so clips that merely touch the gap do not count. For a gap
      // 10..20 a clip 0..10 passes, while a clip 5..11 blocks the delete.
      if (c.start < gap->end && c.end() > gap->start) {
        set_status("That gap has clips on other tracks — use Ripple Delete on a range instead",
                   true, now);
        return;
      }
    }
  }
  edit_with_undo([&](Project& p) { p.ripple_delete_range(gap->start, gap->end); });
}

void Editor::split_at_playhead() {
  if (selection.empty()) {
    edit_with_undo([&](Project& p) { p.split_at(playhead); });
    return;
  }
  // Linked partners are split too, even when linked selection is off, unlike in the commands that
  // go through edit_ids.
  const std::vector<std::uint32_t> ids = project.expand_linked(selection);
  edit_with_undo([&](Project& p) { p.split_at(playhead, ids); });
}

void Editor::lift_or_extract(bool extract, double now) {
  if (!in_mark || !out_mark || *in_mark >= *out_mark) {
    set_status("Set In (I) and Out (O) marks first", true, now);
    return;
  }
  // Copies of the marks, because extract resets them before the playhead is moved to `from`.
  const std::int64_t from = *in_mark, to = *out_mark;
  if (extract) {
    edit_with_undo([&](Project& p) { p.ripple_delete_range(from, to); });
    in_mark.reset();
    out_mark.reset();
    // Must follow the edit: set_playhead clamps to the project's end, which the removal may have
    // brought forward.
    set_playhead(from);
    return;
  }
  edit_with_undo([&](Project& p) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cut;
    for (std::size_t i = 0; i < p.tracks.size(); ++i) {
      const Track& t = p.tracks[i];
      const bool touched = std::any_of(t.clips.begin(), t.clips.end(), [&](const Clip& c) {
        return c.start < to && c.end() > from;
      });
      // The track is opened for writing only when it is unlocked and has a clip in the span; the
      // test before it reads through a const reference.
      if (!t.lock && touched) p.tracks.edit(i).clear_span(from, to, p.next_id, &cut);
    }
    // The pieces cut on all tracks are gathered first and linked in one go, since linked clips can
    // lie on different tracks.
    p.link_cut_pieces(cut);
    p.prune_links();
  });
}

void Editor::ripple_trim_start(double now) {
  const auto under = clip_under_playhead();
  if (!under) {
    set_status(kNoClipUnderPlayhead, true, now);
    return;
  }
  const std::int64_t start = project.clip(under->second)->start;
  // The clip covers the playhead, so its start is never later; this catches a playhead on the
  // clip's first frame, where there is nothing to trim.
  if (start >= playhead) return;
  const std::int64_t to = playhead;
  edit_with_undo([&](Project& p) { p.ripple_delete_range(start, to); });
  // The frames before the playhead are gone, so it goes back to the cut. For a clip 100..200 with
  // the playhead at 130, frames 100..130 are removed and the playhead lands on 100, on the frame
  // it showed before.
  set_playhead(start);
}

void Editor::ripple_trim_end(double now) {
  const auto under = clip_under_playhead();
  if (!under) {
    set_status(kNoClipUnderPlayhead, true, now);
    return;
  }
  // The end is exclusive and lies after the playhead, so at least one frame is removed. A clip
  // 100..200 with the playhead at 130 loses 130..200.
  const std::int64_t end = project.clip(under->second)->end();
  const std::int64_t from = playhead;
  edit_with_undo([&](Project& p) { p.ripple_delete_range(from, end); });
}

void Editor::nudge_selection(std::int64_t delta, double now) {
  if (selection.empty()) return;
  const std::vector<std::uint32_t> ids = edit_ids(*this);
  // The answer of move_clips is kept apart from that of edit_with_undo, which is also false when
  // the frame limit refuses the step and has then set its own message.
  bool moved = true;
  edit_with_undo([&](Project& p) { moved = p.move_clips(ids, delta, 0); });
  if (!moved) set_status("Cannot nudge past the start of the timeline", true, now);
}

void Editor::toggle_clip_enabled() {
  const std::vector<std::uint32_t> ids = project.expand_linked(selection);
  if (ids.empty()) return;
  const Clip* first = project.clip(ids.front());
  // The first clip decides for the whole set, so a mixed selection ends up uniform: enabled,
  // disabled, enabled becomes all disabled, and the next call enables all three.
  const bool value = first != nullptr && !first->enabled;
  edit_with_undo([&](Project& p) {
    for (std::uint32_t id : ids)
      set_field(
          p, id, [](auto& c) -> auto& { return c.enabled; }, value);
  });
}

void Editor::toggle_av_link(double now) {
  if (selection.empty()) return;
  // One linked clip is enough to make this an unlink. The ids are expanded to the partners
  // whatever the linked selection setting, so that no partner keeps a link pointing back.
  const bool any_linked = std::any_of(selection.begin(), selection.end(), [&](std::uint32_t id) {
    const Clip* c = project.clip(id);
    return c != nullptr && c->link.has_value();
  });
  if (any_linked) {
    const std::vector<std::uint32_t> ids = project.expand_linked(selection);
    edit_with_undo([&](Project& p) {
      for (std::uint32_t id : ids) {
        set_field(
            p, id, [](auto& c) -> auto& { return c.link; }, std::optional<std::uint32_t>{});
      }
    });
    return;
  }
  if (selection.size() == 2) {
    const std::uint32_t a = selection[0], b = selection[1];
    // A link to a clip that does not exist would dangle.
    if (a == b || !project.clip(a) || !project.clip(b)) return;
    edit_with_undo([&](Project& p) {
      // Links are stored on both clips and must be set as a pair. Neither clip has an older
      // partner to release, because any link in the selection has already taken the branch above.
      p.clip_mut(a)->link = b;
      p.clip_mut(b)->link = a;
    });
    return;
  }
  set_status("Select one video and one audio clip to link them", true, now);
}

void Editor::open_speed_dialog(double now) {
  if (selection.empty()) {
    set_status("Select a clip first", true, now);
    return;
  }
  const std::uint32_t id = selection.front();
  const Clip* c = project.clip(id);
  if (c != nullptr && c->gen) {
    set_status("Titles and colour clips have no speed — trim them to change their length", true,
               now);
    return;
  }
  // The dialog works in percent and starts at no less than 1: a speed of 0.5 gives 50, and 0.004
  // gives 1 instead of 0.4. An id without a clip starts at 100.
  const float percent = c != nullptr ? static_cast<float>(std::max(c->speed * 100.0, 1.0)) : 100.0f;
  modal.kind = Modal::ClipSpeed{true, id, percent};
}

void Editor::toggle_cross_dissolve(double now) {
  const double fps = frame_rate(project.settings);
  // Two seconds in whole frames, with the rate rounded first: 29.97 fps gives 30 and a reach of 60
  // frames.
  const std::uint64_t reach = 2 * static_cast<std::uint64_t>(std::llround(fps));
  std::optional<std::uint32_t> incoming;
  std::uint64_t best = 0;
  for (const Track& t : project.tracks) {
    for (std::size_t j = 0; j < t.clips.size(); ++j) {
      const Clip& c = t.clips[j];
      // A cut is a clip start at frame 0 or one that touches the end of the clip before it. A clip
      // that follows a gap is no candidate.
      const bool cut = c.start == 0 || (j > 0 && c.start == t.clips[j - 1].end());
      if (!cut) continue;
      // The distance in unsigned arithmetic cannot overflow.
      const std::uint64_t d =
          c.start > playhead
              ? static_cast<std::uint64_t>(c.start) - static_cast<std::uint64_t>(playhead)
              : static_cast<std::uint64_t>(playhead) - static_cast<std::uint64_t>(c.start);
      if (d > reach) continue;
      // The strict comparison leaves a tie with the cut found first, on the track with the lower
      // index.
      if (!incoming || d < best) {
        incoming = c.id;
        best = d;
      }
    }
  }
  if (!incoming) {
    set_status("Move the playhead near a cut to add a dissolve", true, now);
    return;
  }
  // The incoming clip alone decides between adding and removing; its partner follows, whatever
  // dissolve it has itself.
  const bool had = project.clip(*incoming)->dissolve > 0;
  const std::int64_t length =
      std::max<std::int64_t>(std::llround(fps * static_cast<double>(prefs.dissolve_secs)), 2);
  // The dissolve for one clip: 0 when removing, else the preferred length but at most twice the
  // clip's own length. At 30 fps and 1 second a clip of 10 frames gets 20, one of 100 frames gets
  // 30. The doubling stops at the type's limit instead of overflowing.
  auto wanted = [&](const Clip& c) -> std::int64_t {
    if (had) return 0;
    const std::int64_t twice = c.len <= 0 ? 0
                                          : (c.len > std::numeric_limits<std::int64_t>::max() / 2
                                                 ? std::numeric_limits<std::int64_t>::max()
                                                 : 2 * c.len);
    return std::min(length, twice);
  };
  std::vector<std::uint32_t> ids = {*incoming};
  if (auto partner = project.clip(*incoming)->link) ids.push_back(*partner);
  edit_with_undo([&](Project& p) {
    for (std::uint32_t id : ids) {
      const Clip* c = p.clip(id);
      if (c == nullptr) continue;
      set_field(
          p, id, [](auto& x) -> auto& { return x.dissolve; }, wanted(*c));
    }
  });
  if (had) {
    set_status("Cross dissolve removed", false, now);
    return;
  }
  const double per_second = fps > 0 ? fps : 1.0;
  char text[96];
  // The length is read back from the clip after the edit, so the message shows the capped value
  // and not the preference.
  std::snprintf(text, sizeof text, "Cross dissolve added (%.2f s)",
                static_cast<double>(project.clip(*incoming)->dissolve) / per_second);
  set_status(text, false, now);
}

void Editor::close_all_gaps(double now) {
  std::vector<Span> spans;  // (start, end)
  for (const Track& t : project.tracks) {
    for (const Clip& c : t.clips) spans.emplace_back(c.start, c.end());
  }
  std::sort(spans.begin(), spans.end());
  std::vector<Span> gaps;  // (start, end)
  // The furthest end seen so far, over all tracks. Starting at 0 makes empty space before the
  // first clip a gap too. Spans 10..20, 15..40 and 50..60 give the gaps 0..10 and 40..50.
  std::int64_t covered = 0;
  for (const auto& [start, end] : spans) {
    if (start > covered) gaps.emplace_back(covered, start);
    covered = std::max(covered, end);
  }
  // A gap closes only when a clip of an unlocked track lies after it: the
  // ripple leaves locked tracks where they are, and would move nothing else.
  std::erase_if(gaps, [&](const Span& g) {
    return std::none_of(project.tracks.begin(), project.tracks.end(), [&](const Track& t) {
      return !t.lock && std::any_of(t.clips.begin(), t.clips.end(),
                                    [&](const Clip& c) { return c.start >= g.second; });
    });
  });
  if (gaps.empty()) {
    set_status("No gaps to close", false, now);
    return;
  }
  edit_with_undo([&](Project& p) {
    // From last to first, because each removal shifts what lies after it. Closing 0..10 first
    // would move the gap 40..50 to 30..40, and its stored frames would then be wrong.
    for (auto g = gaps.rbegin(); g != gaps.rend(); ++g) p.ripple_delete_range(g->first, g->second);
  });
  set_status(counted("Closed", gaps.size(), "gap", "gaps"), false, now);
}

void Editor::join_with_next_clip(double now) {
  if (selection.empty()) {
    set_status("Select a clip to join with the one after it", true, now);
    return;
  }
  // Track by track, then by start; ids without a clip first.
  std::vector<std::uint32_t> ids = selection;
  auto key = [&](std::uint32_t id) -> std::pair<std::int64_t, std::int64_t> {
    const auto at = project.locate(id);
    if (!at) return {-1, std::numeric_limits<std::int64_t>::min()};
    return {static_cast<std::int64_t>(at->first),
            project.tracks[at->first].clips[at->second].start};
  };
  std::stable_sort(ids.begin(), ids.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });

  std::uint64_t joins = 0;
  edit_with_undo([&](Project& p) {
    // A clip joined as the partner of an earlier one is not joined again.
    std::set<std::uint32_t> joined_as_partner;
    // Reads the project being edited, so after a join it gives the clip that now follows, not the
    // one just absorbed.
    auto next_of = [&](std::uint32_t id) -> std::optional<std::uint32_t> {
      const auto at = p.locate(id);
      if (!at) return std::nullopt;
      const Track& t = p.tracks[at->first];
      if (at->second + 1 >= t.clips.size()) return std::nullopt;
      return t.clips[at->second + 1].id;
    };
    auto drop = [&](std::optional<std::uint32_t> id) {
      if (!id) return false;
      const auto it = std::find(ids.begin(), ids.end(), *id);
      if (it == ids.end()) return false;
      ids.erase(it);
      return true;
    };
    std::size_t i = 0;
    while (i < ids.size()) {
      const std::uint32_t a = ids[i];
      if (joined_as_partner.contains(a) || p.clip(a) == nullptr) {
        ++i;
        continue;
      }
      const std::optional<std::uint32_t> b = next_of(a);
      const std::optional<std::uint32_t> partner = p.clip(a)->link;
      // Both neighbours must be noted before the join, which can remove them; afterwards next_of
      // would name different clips.
      const std::optional<std::uint32_t> partner_next = partner ? next_of(*partner) : std::nullopt;
      if (!b || !p.join_with_next(a)) {
        ++i;
        continue;
      }
      ++joins;
      // If the partner is selected as well, its own turn would otherwise join it with yet another
      // clip.
      if (partner && p.clip(*partner) != nullptr) joined_as_partner.insert(*partner);
      // The partner's neighbour no longer exists, so it was absorbed in the same join and must
      // leave the selection too.
      if (partner_next && p.clip(*partner_next) == nullptr) drop(partner_next);
      // A run of selected neighbours merges into one clip: try again here.
      if (!drop(b)) ++i;
    }
  });
  if (joins == 0) {
    set_status("Nothing to join — the next clip isn't a continuous piece of the same source", true,
               now);
    return;
  }
  // `ids` has lost the absorbed clips during the edit. It replaces the selection only after a
  // join, so a failed attempt leaves even the selection's order alone.
  selection = ids;
  set_status(counted("Joined", joins, "cut", "cuts"), false, now);
}

}  // namespace zinvo
