// Timeline edits on the project document: overwrite placement, splitting,
// deleting, ripple deletes, gaps, moving, trimming, joining, re-timing, clip
// creation, markers, transitions and the navigation lists. Every operation
// changes the live project in place; frame arithmetic saturates at the 64-bit
// limits instead of overflowing. Tracks and clips are shared with copies of
// the project, so the operations read through the const accessors and take a
// track or clip for change (tracks.edit, clips.edit) only where they write:
// everything else stays shared with the undo snapshots.
#include <algorithm>
#include <cmath>

#include "project_arith.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

namespace {

// These replace the source bound in the two trims when a clip is generated or has speed 0. The
// trims take the tighter of the bounds, so a neighbouring clip still limits the result.
constexpr std::int64_t kFarPast = -4611686018427387904;   // -2^62: no limit in practice
constexpr std::int64_t kFarFuture = 4611686018427387903;  // 2^62 - 1

// A sorted copy of an id list, for membership tests.
std::vector<std::uint32_t> sorted_ids(std::span<const std::uint32_t> ids) {
  std::vector<std::uint32_t> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The list must be in ascending order, as sorted_ids returns it; on an unsorted one the binary
// search can miss ids.
bool has_id(const std::vector<std::uint32_t>& sorted, std::uint32_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

std::int64_t clip_end(const Clip& c) { return c.end(); }

// Key times count from the clip's start, so moving the start by d means taking d from each key to
// hold it at the same timeline frame. A key at 50 becomes 20 when 30 frames are cut off; keys
// before the new start go negative and are kept.
void shift_keys(Clip& c, std::int64_t d) {
  for (auto& a : c.anims) {
    for (auto& k : a.keys) k.t = sat::sub(k.t, d);
  }
}

// The right-hand piece of `c` from frame start + d on (shared by the cuts of
// clear_span and split_at): later start, shorter, source advanced, no
// incoming transition or entrance animation, keys kept on the picture.
Clip right_piece(const Clip& c, std::int64_t d) {
  // The copy still has the id and link of `c`; a caller that keeps the left piece too must give
  // this one its own.
  Clip r = c;
  r.start = sat::add(c.start, d);
  r.len = sat::sub(c.len, d);
  // One timeline frame uses `speed` source frames: src_in 10 at speed 2 with d 15 gives 40.
  r.src_in = sat::finite(c.src_in + static_cast<double>(d) * c.speed);
  r.dissolve = 0;
  r.anim_in = ClipAnim{};
  shift_keys(r, d);
  return r;
}

// A clip made by clip creation: the new-clip defaults with media, start and len.
Clip new_clip(std::uint32_t media, std::int64_t start, std::int64_t len) {
  Clip c;
  c.media = media;
  c.start = start;
  c.len = len;
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

namespace {

bool starts_before(const Clip& a, const Clip& b) { return a.start < b.start; }

}  // namespace

void sort_clips_by_start(std::vector<Clip>& clips) {
  // A stable sort keeps clips with equal starts in their existing order.
  std::stable_sort(clips.begin(), clips.end(), starts_before);
}

void sort_clips_by_start(ClipList& clips) { clips.stable_sort(starts_before); }

void sort_spans(std::vector<Span>& spans) { std::stable_sort(spans.begin(), spans.end()); }

// ---------------------------------------------------------------------------
// Overwrite placement, splitting, deleting
// ---------------------------------------------------------------------------

void Track::clear_span(std::int64_t from, std::int64_t to, std::uint32_t& next_id,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>>* cut) {
  // Empties the half-open range [from, to) on this track. A clip 0-100 with the range 30-60
  // becomes 0-30 under its old id and 60-100 under a new one, and the pair of ids goes to `cut` if
  // given. An empty or reversed range changes nothing.
  if (from >= to) return;
  // The step is taken in each branch, because after an erase the next clip already sits at index
  // i.
  for (std::size_t i = 0; i < clips.size();) {
    const Clip& c = clips[i];
    const std::int64_t end = clip_end(c);
    // Clips that end exactly at `from` or start exactly at `to` only touch the range and stay
    // whole.
    if (!(c.start < to && end > from)) {
      ++i;
      continue;
    }
    const bool cut_left = c.start < from;
    const bool cut_right = end > to;
    const std::int64_t left_len = sat::sub(from, c.start);
    if (cut_right) {
      Clip r = right_piece(c, sat::sub(to, c.start));
      if (cut_left) {
        r.id = next_id++;
        // The copied link belongs to the left piece. link_cut_pieces can pair the right pieces
        // afterwards from the recorded ids; when no `cut` list is passed, this piece stays
        // unlinked.
        r.link.reset();
        // Recorded before the edit and insert below, since `c` refers into the list they change.
        if (cut) cut->emplace_back(c.id, r.id);
        clips.edit(i).len = left_len;
        clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(r));
        // Steps over both pieces, as the new one starts at `to` and needs no further check.
        i += 2;
      } else {
        // Only the right piece survives, so it takes over the clip's slot and keeps its id and
        // link.
        clips.set(i, std::move(r));
        ++i;
      }
    } else if (cut_left) {
      // The start does not move, so the source position and the keys remain right and only the
      // length changes.
      clips.edit(i).len = left_len;
      ++i;
    } else {
      // The clip lies inside the span and is dropped.
      clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Overwrites whatever lies under the clip and returns its id, or 0 if there is no such track. The
// clip must not be on the track already, or the clearing would cut the old copy; move_clips erases
// its clips first for this reason.
std::uint32_t Project::place_clip(std::size_t track, Clip clip,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>>* cut) {
  if (track >= tracks.size()) return 0;
  // A clip that already has an id keeps it, so links to a moved clip still resolve.
  if (clip.id == 0) clip.id = next_id++;
  const std::uint32_t id = clip.id;
  Track& t = tracks.edit(track);
  t.clear_span(clip.start, clip_end(clip), next_id, cut);
  t.clips.push_back(std::move(clip));
  sort_clips_by_start(t.clips);
  return id;
}

namespace {

// Cuts at most one clip on each unlocked track at frame `f` and returns the ids of the new right
// pieces in track order. A null `only` allows every clip.
std::vector<std::uint32_t> split_tracks(Project& p, std::int64_t f,
                                        const std::vector<std::uint32_t>* only) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (old id, new id)
  std::vector<std::uint32_t> result;
  for (std::size_t ti = 0; ti < p.tracks.size(); ++ti) {
    const Track& t = p.tracks[ti];
    if (t.lock) continue;
    for (std::size_t i = 0; i < t.clips.size(); ++i) {
      const Clip& c = t.clips[i];
      // The frame must be strictly inside the clip; a cut at either edge would leave a piece of no
      // length.
      if (!(c.start < f && f < clip_end(c))) continue;
      // Clips on a track do not overlap, so once the one under the frame is ruled out, no later
      // one can qualify.
      if (only && !has_id(*only, c.id)) break;
      const std::int64_t d = f - c.start;  // c.start < f, so no overflow
      // Taken before the left piece is changed, because it needs the full length and the original
      // closing fade and animation.
      Clip r = right_piece(c, d);
      r.id = p.next_id++;
      // The cut is not a real beginning or end: the right piece loses its fade-in, and the left
      // one its fade-out and exit animation.
      r.props.fade_in = 0;
      // Made writable only once a cut is certain, so tracks without one stay shared. From here on
      // the code uses `clips` and `left`, as `t` and `c` may still refer to the shared data.
      ClipList& clips = p.tracks.edit(ti).clips;
      Clip& left = clips.edit(i);
      left.len = d;
      left.props.fade_out = 0;
      left.anim_out = ClipAnim{};
      pairs.push_back({left.id, r.id});
      result.push_back(r.id);
      clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(r));
      break;
    }
  }
  // Has to wait until all tracks are cut, since a clip's partner may lie on a later track.
  p.link_cut_pieces(pairs);
  return result;
}

}  // namespace

// Links the right pieces the way their left pieces are linked. If clips 5 and 6 are partners and
// the cuts are (5, 8) and (6, 9), then 8 and 9 link to each other. If only 5 was cut, 8 gets no
// link.
void Project::link_cut_pieces(std::span<const std::pair<std::uint32_t, std::uint32_t>> cut) {
  for (const auto& [old_id, new_id] : cut) {
    std::optional<std::uint32_t> link;
    if (const Clip* left = clip(old_id); left && left->link) {
      for (const auto& other : cut) {
        if (other.first == *left->link && clip(other.second) != nullptr) {
          link = other.second;
          break;
        }
      }
    }
    // Written even when no partner was found, which clears the link that a piece from split_tracks
    // copied from its original.
    if (Clip* right = clip_mut(new_id)) right->link = link;
  }
}

std::vector<std::uint32_t> Project::split_at(std::int64_t frame) {
  return split_tracks(*this, frame, nullptr);
}

// Linked partners are not added here; to cut them as well, their ids must be in the list, for
// instance through expand_linked.
std::vector<std::uint32_t> Project::split_at(std::int64_t frame,
                                             std::span<const std::uint32_t> ids) {
  const auto only = sorted_ids(ids);
  return split_tracks(*this, frame, &only);
}

// With `ripple`, each track closes its own gaps only: tracks that lose no clip do not shift, even
// if they hold partners of clips that do.
void Project::delete_clips(std::span<const std::uint32_t> ids, bool ripple) {
  const auto gone = sorted_ids(ids);
  for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
    // Collected before the erase, after which the positions and lengths would be gone.
    std::vector<Span> spans;
    for (const auto& c : tracks[ti].clips) {
      if (has_id(gone, c.id)) spans.push_back({c.start, c.len});
    }
    if (spans.empty()) continue;
    ClipList& clips = tracks.edit(ti).clips;
    clips.erase_if([&](const Clip& c) { return has_id(gone, c.id); });
    if (!ripple) continue;
    sort_spans(spans);
    // Runs from the latest gap to the earliest, so each comparison still uses positions that
    // earlier gaps have not shifted. With 0-10 and 12-14 removed, a clip at 15 goes to 13 and then
    // to 3; in the other order it would go to 5 and miss the second shift.
    for (auto s = spans.rbegin(); s != spans.rend(); ++s) {
      for (std::size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].start >= s->first) {
          Clip& c = clips.edit(i);
          c.start = sat::sub(c.start, s->second);
        }
      }
    }
  }
  prune_links();
}

void Project::ripple_delete_range(std::int64_t from, std::int64_t to) {
  if (from >= to) return;
  const std::int64_t n = sat::sub(to, from);
  // Shared by all tracks, so that the pieces of linked clips cut on different tracks can find each
  // other afterwards.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cut;
  for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
    const Track& own = tracks[ti];
    if (own.lock) continue;
    // A track with nothing in or after the range, already in order, is left
    // as it is (and stays shared).
    const bool touched = std::any_of(own.clips.begin(), own.clips.end(),
                                     [&](const Clip& c) {
                                       return c.start >= to || (c.start < to && clip_end(c) > from);
                                     }) ||
                         !std::is_sorted(own.clips.begin(), own.clips.end(), starts_before);
    if (!touched) continue;
    Track& t = tracks.edit(ti);
    // After this no clip crosses the range, and a cut right piece starts exactly at `to`, so the
    // test below catches it as well. With the range 20-50, a clip 40-80 is cut to 50-80 and then
    // moved to 20-50.
    t.clear_span(from, to, next_id, &cut);
    for (std::size_t i = 0; i < t.clips.size(); ++i) {
      if (t.clips[i].start >= to) {
        Clip& c = t.clips.edit(i);
        c.start = sat::sub(c.start, n);
      }
    }
    sort_clips_by_start(t.clips);
  }
  // Markers inside the range go before the later ones shift. The other way round, with the range
  // 20-50, a marker at 60 would move to 30 and then be deleted.
  std::erase_if(markers, [&](const Marker& m) { return m.at >= from && m.at < to; });
  for (auto& m : markers) {
    if (m.at >= to) m.at = sat::sub(m.at, n);
  }
  link_cut_pieces(cut);
  // Clips that lay wholly inside the range are gone, so links to them are cleared.
  prune_links();
}

std::optional<std::pair<std::int64_t, std::int64_t>> Project::gap_at(std::size_t track,
                                                                     std::int64_t frame) const {
  if (track >= tracks.size()) return std::nullopt;
  // Tracks the latest end so far, starting at frame 0, so the space before the first clip is a gap
  // but the space after the last is not. For clips 10-20 and 30-40, frame 5 gives (0, 10), frame
  // 25 gives (20, 30) and frame 45 gives nothing.
  std::int64_t e = 0;
  for (const auto& c : tracks[track].clips) {
    if (c.start > e && e <= frame && frame < c.start) return std::pair{e, c.start};
    e = std::max(e, clip_end(c));
  }
  return std::nullopt;
}

// Clears links whose target no longer exists anywhere in the project. It does not check that the
// target links back.
void Project::prune_links() {
  std::vector<std::uint32_t> ids;
  for (const auto& t : tracks) {
    for (const auto& c : t.clips) ids.push_back(c.id);
  }
  std::sort(ids.begin(), ids.end());
  for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
    for (std::size_t i = 0; i < tracks[ti].clips.size(); ++i) {
      const Clip& c = tracks[ti].clips[i];
      // Only clips with a dead link are opened for writing, so the rest stay shared with the
      // snapshots.
      if (c.link && !has_id(ids, *c.link)) tracks.edit(ti).clips.edit(i).link.reset();
    }
  }
}

// ---------------------------------------------------------------------------
// Moving, trimming, joining, re-timing
// ---------------------------------------------------------------------------

std::vector<std::uint32_t> Project::expand_linked(std::span<const std::uint32_t> ids) const {
  // Follows links one step only, and keeps the given ids first and in order. Unknown ids stay in
  // the result, so callers look each one up again.
  std::vector<std::uint32_t> out(ids.begin(), ids.end());
  for (std::uint32_t id : ids) {
    const Clip* c = clip(id);
    if (!c || !c->link || !clip(*c->link)) continue;
    // When both partners are already selected, neither is added twice, so callers do not apply an
    // edit twice to one clip.
    if (std::find(out.begin(), out.end(), *c->link) == out.end()) out.push_back(*c->link);
  }
  return out;
}

// Works in two phases: every move is checked and collected first, so a refusal returns false with
// the project unchanged. Only then are the clips taken out and placed anew.
bool Project::move_clips(std::span<const std::uint32_t> ids, std::int64_t delta,
                         std::int32_t track_offset) {
  struct Move {
    std::size_t target;
    // A copy, because the original is erased before the move is carried out.
    Clip clip;
  };
  std::vector<Move> moves;
  for (std::uint32_t id : ids) {
    const auto at = locate(id);
    if (!at) continue;
    const Track& own = tracks[at->first];
    const Clip& c = own.clips[at->second];
    std::vector<std::size_t> same_kind;
    std::int64_t pos = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      if (tracks[t].kind != own.kind) continue;
      if (t == at->first) pos = static_cast<std::int64_t>(same_kind.size());
      same_kind.push_back(t);
    }
    // The offset counts tracks of the same kind only. With video at indexes 0 and 1 and audio at 2
    // and 3, an offset of 1 takes a clip from track 2 to track 3.
    const std::int64_t target = pos + track_offset;
    if (target < 0 || target >= static_cast<std::int64_t>(same_kind.size())) return false;
    // A move before frame 0 is refused and not clamped, which would change the spacing between the
    // moved clips.
    if (sat::add(c.start, delta) < 0) return false;
    const std::size_t target_track = same_kind[static_cast<std::size_t>(target)];
    if (tracks[target_track].lock || own.lock) return false;
    moves.push_back({target_track, c});
  }
  const auto moving = sorted_ids(ids);
  auto is_moving = [&](const Clip& c) { return has_id(moving, c.id); };
  // All moving clips leave before any is placed. Otherwise, with 0-10 and 10-20 both moved by 10,
  // the first would land on the second and wipe it out.
  for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
    const auto& clips = tracks[ti].clips;
    if (std::any_of(clips.begin(), clips.end(), is_moving)) {
      tracks.edit(ti).clips.erase_if(is_moving);
    }
  }
  for (auto& m : moves) {
    m.clip.start = sat::add(m.clip.start, delta);
    place_clip(m.target, std::move(m.clip));
  }
  return true;
}

// Moves the start while the end stays put, for this clip only and not its partner. With start 100,
// length 50, src_in 20 and speed 2, a trim to 80 stops at 90, where the source begins: src_in
// becomes 0 and the length 60.
void Project::trim_clip_start(std::uint32_t id, std::int64_t frame) {
  const auto at = locate(id);
  if (!at) return;
  const auto& clips = tracks[at->first].clips;
  const Clip& c = clips[at->second];
  const std::int64_t after_prev = at->second == 0 ? 0 : clip_end(clips[at->second - 1]);
  // The earliest start that the source material before src_in allows. Generated clips and clips
  // with speed 0 have no such bound.
  const std::int64_t source_head =
      (!c.gen && c.speed > 0.0)
          ? sat::sub(c.start, sat::from_double(std::floor(c.src_in / c.speed)))
          : kFarPast;
  const std::int64_t lower = std::max(after_prev, source_head);
  // Leaves at least one frame of the clip.
  const std::int64_t upper = sat::sub(clip_end(c), 1);
  // Only a malformed track (overlap with the previous clip, negative src_in)
  // has lower > upper; there is nothing sound to do then.
  if (lower > upper) return;
  const std::int64_t new_start = std::clamp(frame, lower, upper);
  const std::int64_t d = sat::sub(new_start, c.start);
  Clip& e = tracks.edit(at->first).clips.edit(at->second);
  e.start = new_start;
  // The bound above keeps this from going below zero except by rounding, which the max absorbs.
  e.src_in = std::max(sat::finite(e.src_in + e.speed * static_cast<double>(d)), 0.0);
  e.len = sat::sub(e.len, d);
  shift_keys(e, d);
}

// Moves the end only, so start, source position and keys stay as they are. The limits are the next
// clip and the end of the source.
void Project::trim_clip_end(std::uint32_t id, std::int64_t frame) {
  const auto at = locate(id);
  if (!at) return;
  const auto& clips = tracks[at->first].clips;
  const Clip& c = clips[at->second];
  // Stays at one frame if the clip's media is not in the list.
  std::int64_t n = 1;
  for (const auto& m : media) {
    if (m.id == c.media) {
      n = source_frames(settings, m.duration);
      break;
    }
  }
  const std::int64_t neighbour =
      at->second + 1 < clips.size() ? clips[at->second + 1].start : sat::kMax;
  // The source frames left after src_in, divided by the speed: with 300 frames, src_in 100, speed
  // 2 and start 50, the end can reach 150.
  const std::int64_t source_tail =
      (!c.gen && c.speed > 0.0)
          ? sat::add(c.start,
                     sat::from_double(std::floor((static_cast<double>(n) - c.src_in) / c.speed)))
          : kFarFuture;
  const std::int64_t lo = sat::add(c.start, 1);
  // Raised to `lo` when the neighbour or the source leaves no room, since clamp needs its lower
  // bound not to exceed the upper one.
  const std::int64_t hi = std::max(lo, std::min(neighbour, source_tail));
  const std::int64_t new_end = std::clamp(frame, lo, hi);
  const std::int64_t new_len = sat::sub(new_end, c.start);
  tracks.edit(at->first).clips.edit(at->second).len = new_len;
}

// True when `b` carries on the picture of `a` without a break, so that one longer clip can stand
// for both.
bool Clip::continues_into(const Clip& a, const Clip& b) {
  if (a.gen || b.gen || a.media != b.media) return false;
  if (b.start != a.end()) return false;
  // Written as a negated test so that a NaN speed is refused too.
  if (!(a.speed > 0.0) || a.speed != b.speed) return false;
  if (a.enabled != b.enabled || a.color != b.color) return false;
  if (a.effects != b.effects || a.anim_loop != b.anim_loop) return false;
  // Key times count from their own clip's start, so the keys of `b` would not fit the joined clip
  // unchanged; clips with keyframes are refused.
  if (!a.anims.empty() || !b.anims.empty()) return false;
  ClipProps pa = a.props;
  ClipProps pb = b.props;
  // Fades may differ, so they are cleared on the copies before the comparison.
  pa.fade_in = pb.fade_in = 0;
  pa.fade_out = pb.fade_out = 0;
  if (pa != pb) return false;
  // Source positions come from floating-point sums, hence the tolerance. With src_in 10, speed 2
  // and length 15, `b` must begin at 40.
  return std::abs(b.src_in - (a.src_in + a.speed * static_cast<double>(a.len))) < 0.000001;
}

// Either both clips are unlinked, or both are linked and their partners are also neighbours in the
// same order on one track and continue each other. A link on one side only rules the join out.
bool Project::can_join(std::uint32_t id) const {
  const auto at = locate(id);
  if (!at) return false;
  const auto& clips = tracks[at->first].clips;
  if (at->second + 1 >= clips.size()) return false;
  const Clip& a = clips[at->second];
  const Clip& b = clips[at->second + 1];
  if (!Clip::continues_into(a, b)) return false;
  if (!a.link) return !b.link;
  if (!b.link) return false;
  const auto pa = locate(*a.link);
  const auto pb = locate(*b.link);
  if (!pa || !pb) return false;
  if (pb->first != pa->first || pb->second != pa->second + 1) return false;
  const auto& partners = tracks[pa->first].clips;
  return Clip::continues_into(partners[pa->second], partners[pb->second]);
}

bool Project::join_with_next(std::uint32_t id) {
  if (!can_join(id)) return false;
  // The joined clip keeps the id, link and opening of the first clip, and takes its fade-out and
  // exit animation from the second. Those are copied out before the list is changed.
  auto merge_next = [](ClipList& clips, std::size_t i) {
    const std::int64_t next_len = clips[i + 1].len;
    const std::int64_t next_fade_out = clips[i + 1].props.fade_out;
    const ClipAnim next_anim_out = clips[i + 1].anim_out;
    Clip& a = clips.edit(i);
    a.len = sat::add(a.len, next_len);
    a.props.fade_out = next_fade_out;
    a.anim_out = next_anim_out;
    clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  };
  const auto at = locate(id);
  // Both links are read before the first merge, which erases the next clip.
  const std::optional<std::uint32_t> partner = tracks[at->first].clips[at->second].link;
  const std::optional<std::uint32_t> next_partner = tracks[at->first].clips[at->second + 1].link;
  merge_next(tracks.edit(at->first).clips, at->second);
  if (partner && next_partner) {
    // can_join checked that the partner's next clip is the next clip's partner.
    if (const auto pa = locate(*partner)) {
      const auto& pclips = tracks[pa->first].clips;
      // Looked up and compared afresh, because the first merge may have shifted indexes if the
      // partner is on the same track.
      if (pa->second + 1 < pclips.size() && pclips[pa->second + 1].id == *next_partner) {
        merge_next(tracks.edit(pa->first).clips, pa->second);
      }
    }
  }
  return true;
}

void Project::set_speed(std::uint32_t id, double speed, bool ripple) {
  // A NaN speed has no place on the clamped range and is refused; infinities
  // clamp to the range's ends like any other out-of-range value.
  if (std::isnan(speed)) return;
  const double s = std::clamp(speed, 0.0, 100.0);
  // The linked partner gets the same speed, so picture and sound stay in step.
  const std::uint32_t one[] = {id};
  for (std::uint32_t cid : expand_linked(one)) {
    const auto at = locate(cid);
    // A partner on the same track may have been removed by the clearing in the previous round.
    if (!at) continue;
    Track& t = tracks.edit(at->first);
    Clip& c = t.clips.edit(at->second);
    const std::int64_t old_len = c.len;
    const double v = c.speed;
    std::int64_t new_len = old_len;
    // The new length covers the same stretch of source: 100 frames at speed 1 become 50 at speed 2
    // and 200 at speed 0.5. If the old or new speed is 0 there is no such ratio, and the length
    // stays.
    if (s > 0.0 && v > 0.0) {
      new_len =
          std::max<std::int64_t>(sat::round_from_double(v * static_cast<double>(old_len) / s), 1);
    }
    // Later clips are judged by the end the clip had before the change.
    const std::int64_t old_end = sat::add(c.start, old_len);
    c.speed = s;
    c.len = new_len;
    if (ripple) {
      // Negative when the clip gets shorter, which pulls the later clips on this track forward and
      // keeps their spacing.
      const std::int64_t shift = sat::sub(new_len, old_len);
      for (std::size_t i = 0; i < t.clips.size(); ++i) {
        if (i != at->second && t.clips[i].start >= old_end) {
          Clip& later = t.clips.edit(i);
          later.start = sat::add(later.start, shift);
        }
      }
    } else if (new_len > old_len) {
      // Taken off the track so that clearing the added stretch affects only other clips. Without
      // `ripple`, a longer clip overwrites what follows, while a shorter one leaves a gap.
      Clip taken = std::move(c);
      t.clips.erase(t.clips.begin() + static_cast<std::ptrdiff_t>(at->second));
      t.clear_span(old_end, sat::add(taken.start, new_len), next_id);
      t.clips.push_back(std::move(taken));
      sort_clips_by_start(t.clips);
    }
  }
  prune_links();
}

// ---------------------------------------------------------------------------
// Clip creation, markers, transitions, navigation
// ---------------------------------------------------------------------------

std::vector<std::uint32_t> Project::add_media_clips(std::uint32_t media_id, std::int64_t frame,
                                                    bool want_video, std::size_t video_track,
                                                    bool want_audio, std::size_t audio_track) {
  const Media* m = nullptr;
  for (const auto& item : media) {
    if (item.id == media_id) {
      m = &item;
      break;
    }
  }
  if (!m) return {};
  // A still image gets five seconds, which is 150 frames at 30 fps.
  const std::int64_t len = source_frames(settings, m->is_image ? 5.0 : m->duration);
  const bool has_video = m->video.has_value();
  const bool has_audio = m->audio.has_value();
  std::vector<std::uint32_t> ids;
  std::optional<std::uint32_t> video_id;
  if (want_video && has_video) {
    // place_clip returns 0 for a track index out of range; that half is then left out and the
    // other can still be placed.
    if (const std::uint32_t id = place_clip(video_track, new_clip(media_id, frame, len))) {
      video_id = id;
      ids.push_back(id);
    }
  }
  if (want_audio && has_audio) {
    Clip a = new_clip(media_id, frame, len);
    // The sound can point to the picture at once, but the link back has to wait until the sound
    // has its id. The video clip is looked up again then, since placing the sound may have
    // overwritten it on a shared track.
    a.link = video_id;
    if (const std::uint32_t id = place_clip(audio_track, std::move(a))) {
      ids.push_back(id);
      if (video_id) {
        if (Clip* v = clip_mut(*video_id)) v->link = id;
      }
    }
  }
  return ids;
}

std::uint32_t Project::add_generated_clip(std::size_t track, std::int64_t frame, std::int64_t len,
                                          Generator gen) {
  // Generated clips use media id 0 and last at least one frame.
  Clip c = new_clip(0, frame, std::max<std::int64_t>(len, 1));
  c.gen = std::move(gen);
  return place_clip(track, std::move(c));
}

void Project::toggle_marker(std::int64_t frame) {
  auto it = std::find_if(markers.begin(), markers.end(),
                         [frame](const Marker& m) { return m.at == frame; });
  if (it != markers.end()) {
    markers.erase(it);
    return;
  }
  markers.push_back(Marker{frame, 0, {}});
  // Keeps the markers in frame order after each insertion.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const Marker& a, const Marker& b) { return a.at < b.at; });
}

namespace {

// Runs `f` on the clip and on its linked partner.
template <typename F>
void for_linked(Project& p, std::uint32_t id, F&& f) {
  const std::uint32_t one[] = {id};
  for (std::uint32_t cid : p.expand_linked(one)) {
    if (Clip* c = p.clip_mut(cid)) f(*c);
  }
}

}  // namespace

// Adds the kind if it is not there yet, and sets a length only where the clip has none.
void Project::add_transition(std::uint32_t id, TransitionKind kind, std::int64_t default_len) {
  for_linked(*this, id, [&](Clip& c) {
    if (c.dissolve <= 0) {
      // A transition may last up to twice the clip's length. For a clip of 30 frames a default of
      // 40 is used as it is, while 100 or a negative default gives 60.
      const std::int64_t m = std::max<std::int64_t>(sat::mul(c.len, 2), 1);
      c.dissolve = (default_len >= 0 && default_len < m) ? default_len : m;
    }
    if (std::find(c.trans.begin(), c.trans.end(), kind) == c.trans.end()) c.trans.push_back(kind);
  });
}

void Project::set_transition(std::uint32_t id, TransitionKind kind, std::int64_t len) {
  for_linked(*this, id, [&](Clip& c) {
    c.trans = {kind};
    // A clip without length gets a transition length of 0. A negative request also gives 0, though
    // the kind stays listed.
    const std::int64_t m = c.len > 0 ? sat::mul(c.len, 2) : 0;
    c.dissolve = len < 0 ? 0 : std::min(len, m);
  });
}

void Project::move_transition(std::uint32_t id, TransitionKind kind, std::int32_t offset) {
  for_linked(*this, id, [&](Clip& c) {
    auto it = std::find(c.trans.begin(), c.trans.end(), kind);
    if (it == c.trans.end()) return;
    const std::int64_t k = it - c.trans.begin();
    const std::int64_t last = static_cast<std::int64_t>(c.trans.size()) - 1;
    const std::int64_t target = std::clamp<std::int64_t>(k + offset, 0, last);
    // Exchanges two entries and leaves those between in place: with three kinds, moving the first
    // by 5 clamps to the last position and swaps first and last.
    std::swap(c.trans[static_cast<std::size_t>(k)], c.trans[static_cast<std::size_t>(target)]);
  });
}

void Project::remove_transition(std::uint32_t id, TransitionKind kind) {
  for_linked(*this, id, [&](Clip& c) {
    // With no kinds listed there may still be a length, so removing any kind clears it.
    if (c.trans.empty()) {
      c.dissolve = 0;
      return;
    }
    // The length goes only with the last kind; asking for a kind that is not listed changes
    // nothing.
    if (std::erase(c.trans, kind) > 0 && c.trans.empty()) c.dissolve = 0;
  });
}

std::vector<std::uint32_t> Project::clips_from(std::int64_t frame) const {
  std::vector<std::uint32_t> out;
  for (const auto& t : tracks) {
    for (const auto& c : t.clips) {
      // Goes by the start alone, so a clip that is already running at `frame` is left out.
      if (c.start >= frame) out.push_back(c.id);
    }
  }
  return out;
}

std::vector<std::int64_t> Project::edit_points(std::span<const std::uint32_t> excluded) const {
  const auto skip = sorted_ids(excluded);
  // Frame 0 is always a point, even in an empty project.
  std::vector<std::int64_t> out{0};
  for (const auto& m : markers) out.push_back(m.at);
  for (const auto& t : tracks) {
    for (const auto& c : t.clips) {
      // Leaves out both edges of an excluded clip; markers are listed regardless.
      if (has_id(skip, c.id)) continue;
      out.push_back(c.start);
      out.push_back(clip_end(c));
    }
  }
  // unique removes only adjacent repeats, so the sort must come first. Clips 0-50 and 50-80 with a
  // marker at 50 give 0, 50, 80.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zinvo
