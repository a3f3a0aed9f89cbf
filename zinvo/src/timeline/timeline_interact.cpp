// The clip area's pointer behaviour: hover zones with their cursors and
// tooltips, the blade, presses and the selection rules, snapping, the drags
// (each editing drag rebuilds the live project from its own copy every frame
// and records that copy as one undo step on release) and the right click
// that opens a menu.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/app/timeline.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

// Finds the project copy held by whichever drag kind is active, or null for kinds without one. The
// check is made at compile time on a member called snapshot, so a new kind with that member takes
// part in undo without changes here. The pointer reaches into the drag and dies when kind is
// replaced.
Project* TimelineDrag::snapshot() {
  return std::visit(
      [](auto& k) -> Project* {
        if constexpr (requires { k.snapshot; }) {
          return &k.snapshot;
        } else {
          return nullptr;
        }
      },
      kind);
}

// Returns the nearest edit point, playhead or in/out mark within reach, or f itself when there is
// none, so callers detect a snap by comparing the result with their input. Excluded clips do not
// contribute edit points, which keeps a dragged clip from snapping to itself.
std::int64_t Editor::snap_frame(std::int64_t f, std::span<const std::uint32_t> excluded) {
  if (!snapping) return f;
  std::vector<std::int64_t> candidates = project.edit_points(excluded);
  candidates.push_back(playhead);
  if (in_mark) candidates.push_back(*in_mark);
  if (out_mark) candidates.push_back(*out_mark);
  // The reach is 9 pixels at any zoom: at 3 px per frame, a point up to 3 frames away attracts.
  // The half-frame minimum still lets an exact hit count when frames are very wide.
  const double threshold = std::max(9.0 / timeline.view.px_per_frame, 0.5);
  std::optional<std::int64_t> best;
  double best_d = 0;
  for (const std::int64_t c : candidates) {
    const double d = std::abs(static_cast<double>(c) - static_cast<double>(f));
    // The strict comparison keeps the earlier candidate on a tie, so an edit point beats the
    // playhead at equal distance.
    if (d <= threshold && (!best || d < best_d)) {
      best = c;
      best_d = d;
    }
  }
  if (!best) return f;
  // The indicator is set when the position really moved, and is not cleared here.
  if (*best != f) timeline.snap_indicator = *best;
  return *best;
}

// Ends an editing drag early and records its undo step. Drags without a snapshot are left running.
void Editor::finish_timeline_drag() {
  if (!timeline.drag) return;
  Project* copy = timeline.drag->snapshot();
  if (copy == nullptr) return;
  // The copy has to be moved out before kind is assigned, since it lives inside the old kind.
  Project before = std::move(*copy);
  // The drag object stays in place with a kind that drag_step has no branch for, so the button
  // still being held edits nothing more.
  timeline.drag->kind = TimelineDrag::Ended{};
  if (!(project == before)) history.push(std::move(before));
}

namespace timeline {
namespace {

std::int64_t round_frame(double f) { return saturate(std::round(f)); }

// How far (straight-line, in pixels) the pointer must leave a press before a
// clip moves or an empty-lane press becomes a marquee; within it a press and
// release is a click.
constexpr float kDragThreshold = 4;

bool within(float a, float b, float d) { return std::abs(a - b) <= d; }

bool contains_id(std::span<const std::uint32_t> ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string percent(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f%%", v);
  return buf;
}

// Replaces the live project with the drag's edited copy, unless the copy
// holds a clip beyond the frame limit: the drag then stays where it was.
void install(Editor& e, Project copy) {
  if (e.refuse_beyond_frame_limit(copy)) return;
  // No history entry is made here. The drag's snapshot is the state before the edit, and it
  // becomes the undo step once on release, however many frames were installed.
  e.project = std::move(copy);
  ++e.edit_counter;
  e.mix_stale = true;
}

// The clips a fade or cut acts on: the clip with its partner while linked
// selection is on and Alt is up.
std::vector<std::uint32_t> with_partner(const Editor& e, const Project& p, std::uint32_t clip,
                                        bool alt) {
  const std::uint32_t one[] = {clip};
  if (e.linked_selection && !alt) return p.expand_linked(one);
  return {clip};
}

// The position of track `t` among the tracks of its own kind.
std::int32_t kind_position(const Project& p, std::size_t t) {
  std::int32_t n = 0;
  for (std::size_t i = 0; i < t && i < p.tracks.size(); ++i) {
    // The comparison adds 1 for each earlier track of the same kind. With tracks video, audio,
    // video, the third has position 1.
    n += p.tracks[i].kind == p.tracks[t].kind;
  }
  return n;
}

// Moves the grabbed clips by the total distance since the press, applied to a fresh copy of the
// snapshot. Nothing accumulates between frames, so returning the pointer returns the clips.
void move_step(Editor& e, TimelineDrag::Move& m, const PointerInput& in,
               std::span<const TrackRow> rows) {
  const TimelineView& v = e.timeline.view;
  const Clip* grabbed = m.snapshot.clip(m.grabbed);
  if (grabbed == nullptr) return;
  // Until the pointer passes the drag threshold nothing moves and nothing
  // snaps: a click leaves the clips where they are.
  m.moving =
      m.moving || std::hypot(in.pointer.x - m.press_x, in.pointer.y - m.press_y) > kDragThreshold;
  // The flag stays set once the threshold is passed, so clips can be dragged back to within 4
  // pixels of the press without the movement freezing.
  if (!m.moving) return;
  std::int64_t delta = round_frame((in.pointer.x - m.press_x) / v.px_per_frame);
  const std::int64_t s = grabbed->start, end = grabbed->start + grabbed->len;
  // Both ends of the grabbed clip try to snap, and the start takes precedence. For a clip from 100
  // to 150 moved by 18, an edit point at 120 in reach turns the start's 118 into 120 and delta
  // into 20. The moving clips are excluded, as their edges still sit in the live project.
  const std::int64_t ns = e.snap_frame(s + delta, m.ids), ne = e.snap_frame(end + delta, m.ids);
  if (ns != s + delta) {
    delta = ns - s;
  } else if (ne != end + delta) {
    delta = ne - end;
  }
  // The vertical move counts tracks of the same kind, so video and audio rows in between do not
  // distort it. Over a row of the other kind the offset stays 0 and the clips remain on their own
  // tracks.
  std::int32_t offset = 0;
  if (m.press_track < m.snapshot.tracks.size()) {
    const TrackKind kind = m.snapshot.tracks[m.press_track].kind;
    for (const TrackRow& row : rows) {
      // The extra 2 pixels cover the space below a row, so crossing it does not make the clips
      // jump back to their first track.
      if (!(row.y <= in.pointer.y && in.pointer.y < row.y + row.height + 2)) continue;
      if (row.track >= m.snapshot.tracks.size() || m.snapshot.tracks[row.track].kind != kind) {
        continue;
      }
      offset = kind_position(m.snapshot, row.track) - kind_position(m.snapshot, m.press_track);
      break;
    }
  }
  Project copy = m.snapshot;
  // When move_clips refuses the position, the project keeps the last one installed.
  if (copy.move_clips(m.ids, delta, offset)) install(e, std::move(copy));
}

// Trims one edge on a fresh copy of the snapshot and carries the linked partner along, unless
// linked selection is off or Alt is held.
void trim_step(Editor& e, const TimelineDrag::Trim& t, const PointerInput& in) {
  const Clip* clip = t.snapshot.clip(t.clip);
  if (clip == nullptr) return;
  const std::int64_t delta = round_frame((in.pointer.x - t.press_x) / e.timeline.view.px_per_frame);
  const std::optional<std::uint32_t> partner =
      e.linked_selection && !in.alt ? clip->link : std::nullopt;
  const std::uint32_t self[] = {t.clip};
  Project copy = t.snapshot;
  if (t.left_edge) {
    copy.trim_clip_start(t.clip, e.snap_frame(clip->start + delta, self));
    // The partner follows the edge the clip actually ended up with, not the requested one, since
    // the two may differ. The clip is looked up again because the earlier pointer refers to the
    // snapshot, which is left untouched.
    const Clip* now = copy.clip(t.clip);
    if (partner && now != nullptr) copy.trim_clip_start(*partner, now->start);
  } else {
    copy.trim_clip_end(t.clip, e.snap_frame(clip->start + clip->len + delta, self));
    const Clip* now = copy.clip(t.clip);
    if (partner && now != nullptr) copy.trim_clip_end(*partner, now->start + now->len);
  }
  install(e, std::move(copy));
}

// The fade length is the distance from the clip's edge to the pointer. On a clip starting at 100,
// a pointer at frame 112 gives a fade in of 12 frames, labelled 0.40s at 30 fps. For a fade out,
// the distance is measured back from the end.
void fade_step(Editor& e, const TimelineDrag::Fade& f, const PointerInput& in,
               PointerRequests& req) {
  const Clip* clip = f.snapshot.clip(f.clip);
  if (clip == nullptr) return;
  const double pf = frame_at(e.timeline.view, in.pointer.x);
  const double start = static_cast<double>(clip->start), len = static_cast<double>(clip->len);
  // The length stays between zero and the whole clip. The grabbed clip's value is shared with the
  // partner, which limits it again to its own length.
  const std::int64_t value =
      std::clamp<std::int64_t>(round_frame(f.fade_out ? start + len - pf : pf - start), 0,
                               std::max<std::int64_t>(clip->len, 0));
  Project copy = f.snapshot;
  for (const std::uint32_t id : with_partner(e, f.snapshot, f.clip, in.alt)) {
    Clip* c = copy.clip_mut(id);
    if (c == nullptr) continue;
    (f.fade_out ? c->props.fade_out : c->props.fade_in) = std::min(value, c->len);
  }
  install(e, std::move(copy));
  char buf[96];
  std::snprintf(buf, sizeof buf, "Fade %s %.2fs", f.fade_out ? "out" : "in",
                static_cast<double>(value) / timeline_fps(e.project.settings));
  req.drag_label = buf;
}

// Turns vertical movement into decibels, with the full 72 dB range spread over span pixels. With a
// span of 36, moving up 3 pixels adds 6 dB, or 1.2 dB with Shift. The distance is measured from
// the press, so pressing or releasing Shift midway rescales the whole movement.
void volume_step(Editor& e, const TimelineDrag::Volume& vd, const PointerInput& in,
                 PointerRequests& req) {
  if (vd.snapshot.clip(vd.clip) == nullptr) return;
  const float factor = in.shift ? 0.2f : 1.0f;
  float db =
      std::clamp(vd.start_db - (in.pointer.y - vd.press_y) * 72 / vd.span * factor, -60.0f, 12.0f);
  // Levels within 0.4 dB of zero stick to it, which makes unchanged volume easy to hit.
  if (std::abs(db) < 0.4f) db = 0;
  Project copy = vd.snapshot;
  // The bottom of the range is stored as real silence rather than as -60 dB. The clip is used
  // unchecked because the snapshot was tested for it at the start.
  copy.clip_mut(vd.clip)->props.volume = db <= -59.9f ? 0.0f : std::pow(10.0f, db / 20);
  install(e, std::move(copy));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.1f dB", static_cast<double>(db));
  req.drag_label = buf;
  req.volume_label = true;
}

// A press on empty lane space: a click unless it moves away.
TimelineDrag::Pending pending_at(const Editor& e, std::span<const TrackRow> rows, Vec2 p) {
  TimelineDrag::Pending pd;
  const auto track = lane_track(rows, p.y);
  pd.on_track = track.has_value();
  // Track 0 is a placeholder when the press missed the lanes; on_track tells the two cases apart.
  pd.track = track.value_or(0);
  pd.press = p;
  pd.frame = std::max<std::int64_t>(round_frame(frame_at(e.timeline.view, p.x)), 0);
  return pd;
}

// Applies the selection rules for a press on a clip's body and then starts a move, even for what
// may turn out to be a click, since move_step ignores movement within the threshold.
void body_press(Editor& e, const PointerInput& in, std::span<const TrackRow> rows,
                const Clip& clip) {
  const std::uint32_t id = clip.id;
  // A double click on a title opens its text for editing and starts no drag.
  if (in.double_click && !in.ctrl && !in.shift && clip.gen &&
      std::holds_alternative<Title>(clip.gen->value)) {
    e.selection = {id};
    e.inspector.tab = "Text";
    e.inspector.title_focus = id;
    return;
  }
  // Ctrl or Shift toggles the clip. Removing it ends the press here, so a clip that has just been
  // deselected is not dragged.
  if (in.ctrl || in.shift) {
    const auto at = std::find(e.selection.begin(), e.selection.end(), id);
    if (at != e.selection.end()) {
      e.selection.erase(at);
      return;
    }
    e.selection.push_back(id);
  } else if (!contains_id(e.selection, id)) {
    // A plain press on a clip that is already selected keeps the whole selection, so several clips
    // can be dragged together.
    e.selection = {id};
  }
  std::vector<std::uint32_t> ids;
  // Alt narrows both selection and move to this one clip, without its linked partner.
  if (in.alt) {
    e.selection = {id};
    ids = {id};
  } else if (e.linked_selection) {
    // Linked partners join the move but are not added to the selection.
    ids = e.project.expand_linked(e.selection);
  } else {
    ids = e.selection;
  }
  e.timeline.drag = TimelineDrag{TimelineDrag::Move{std::move(ids), e.project,
                                                    row_track(rows, in.pointer).value_or(0),
                                                    in.pointer.x, id, in.pointer.y}};
}

// Decides what a press starts from the hover zone found earlier in the same frame. The previous
// gap selection and drag are dropped first, and empty space starts a pending press.
void press(Editor& e, const PointerInput& in, std::span<const TrackRow> rows, const Hover& h) {
  e.timeline.selected_gap.reset();
  e.timeline.drag.reset();
  const Vec2 p = in.pointer;
  const Clip* clip = h.zone == HoverZone::None ? nullptr : e.project.clip(h.clip);
  if (clip == nullptr) {
    e.timeline.drag = TimelineDrag{pending_at(e, rows, p)};
    return;
  }
  const std::uint32_t id = clip->id;
  // The blade is tested before the zones, so it cuts anywhere on the clip, edges and handles
  // included. It is a complete edit with its own undo step and starts no drag.
  if (e.blade_tool) {
    const std::int64_t f = e.snap_frame(round_frame(frame_at(e.timeline.view, p.x)), {});
    const std::vector<std::uint32_t> ids = with_partner(e, e.project, id, in.alt);
    e.edit_with_undo([&](Project& pr) { pr.split_at(f, ids); });
    return;
  }
  switch (h.zone) {
    case HoverZone::LeftEdge:
    case HoverZone::RightEdge:
      e.selection = {id};
      e.timeline.drag =
          TimelineDrag{TimelineDrag::Trim{e.project, id, p.x, h.zone == HoverZone::LeftEdge}};
      break;
    case HoverZone::FadeIn:
    case HoverZone::FadeOut:
      e.selection = {id};
      e.timeline.drag =
          TimelineDrag{TimelineDrag::Fade{e.project, id, h.zone == HoverZone::FadeOut}};
      break;
    case HoverZone::VolumeLine:
      e.selection = {id};
      // The level at the press is stored because later steps add to it. The span follows the
      // clip's height, 27 pixels for a 46-pixel rectangle, and its minimum of 10 keeps the
      // division in volume_step valid and the control usable in low rows.
      e.timeline.drag = TimelineDrag{TimelineDrag::Volume{
          e.project, id, p.y, volume_db(clip->props.volume), std::max(h.rect.h - 19, 10.0f)}};
      break;
    case HoverZone::Keyframe:
      // The keyframe jump is immediate and leaves the selection as it was.
      e.set_playhead(std::clamp<std::int64_t>(h.key_frame, 0, e.project.end_frame()));
      break;
    case HoverZone::Body:
      body_press(e, in, rows, *clip);
      break;
    case HoverZone::None:
      break;
  }
}

// One frame of the stored drag; false once it is over.
bool drag_step(Editor& e, TimelineDrag& drag, const PointerInput& in,
               std::span<const TrackRow> rows, PointerRequests& req) {
  // Runs on the press frame and the release frame too, so the final pointer position is applied
  // before the drag ends.
  const TimelineView& v = e.timeline.view;
  const Vec2 p = in.pointer;
  if (auto* m = std::get_if<TimelineDrag::Move>(&drag.kind)) {
    req.cursor = CursorKind::Grabbing;
    move_step(e, *m, in, rows);
  } else if (auto* t = std::get_if<TimelineDrag::Trim>(&drag.kind)) {
    req.cursor = CursorKind::ResizeHorizontal;
    trim_step(e, *t, in);
  } else if (std::holds_alternative<TimelineDrag::Scrub>(drag.kind)) {
    req.cursor = CursorKind::Hand;
    e.seek_to(std::max<std::int64_t>(round_frame(frame_at(v, p.x)), 0));
  } else if (auto* pd = std::get_if<TimelineDrag::Pending>(&drag.kind)) {
    if (std::hypot(p.x - pd->press.x, p.y - pd->press.y) > kDragThreshold) {
      std::vector<std::uint32_t> base;
      // With Ctrl or Shift the marquee adds to the selection held at this moment; otherwise it
      // starts from nothing.
      if ((in.ctrl || in.shift) && !e.selection.empty()) base = e.selection;
      // The press point is copied out first, because assigning the new kind destroys the pending
      // one that pd points to.
      const Vec2 from = pd->press;
      drag.kind = TimelineDrag::Marquee{std::move(base), from};
    } else if (!in.held) {
      // A click on an empty lane.
      e.selection.clear();
      // A click takes effect on release, when it is certain that no marquee followed. It uses the
      // frame stored at the press, limited to the project's length.
      e.set_playhead(std::clamp<std::int64_t>(pd->frame, 0, e.project.end_frame()));
      e.timeline.selected_gap.reset();
      if (pd->on_track) {
        // A click between clips on a lane also selects that gap; outside the lanes none is
        // selected.
        if (const auto gap = e.project.gap_at(pd->track, pd->frame)) {
          e.timeline.selected_gap = TrackGap{pd->track, gap->first, gap->second};
        }
      }
    }
  } else if (auto* f = std::get_if<TimelineDrag::Fade>(&drag.kind)) {
    req.cursor = CursorKind::ResizeHorizontal;
    fade_step(e, *f, in, req);
  } else if (auto* vd = std::get_if<TimelineDrag::Volume>(&drag.kind)) {
    req.cursor = CursorKind::ResizeVertical;
    volume_step(e, *vd, in, req);
  }
  // This is a separate test, not part of the chain above, so a pending press that has just become
  // a marquee selects and draws in the same frame.
  if (auto* mq = std::get_if<TimelineDrag::Marquee>(&drag.kind)) {
    e.selection = marquee_selection(e.project, v, rows, mq->base, mq->press, p);
    req.marquee = Rect{std::min(mq->press.x, p.x), std::min(mq->press.y, p.y),
                       std::abs(p.x - mq->press.x), std::abs(p.y - mq->press.y)};
  }
  return in.held;
}

// The release: an editing drag that changed the project is one undo step.
void release(Editor& e, TimelineDrag& drag) {
  // The comparison keeps a click, or a drag brought back to its start, from leaving an empty undo
  // step. The snapshot can be moved from because the caller discards the drag afterwards.
  if (Project* before = drag.snapshot(); before != nullptr && !(e.project == *before)) {
    e.history.push(std::move(*before));
  }
}

}  // namespace

// Converts linear volume to decibels: 1 gives 0 and 2 gives about 6. Silence is floored at -80 dB
// instead of minus infinity.
float volume_db(double volume) {
  return static_cast<float>(20 * std::log10(std::max(volume, 0.0001)));
}

// Tests the zones from the smallest targets to the largest and returns the first match, so the
// order decides where they overlap. key_frame is written only when the result is Keyframe.
HoverZone clip_zone(const TimelineView& view, const Clip& clip, TrackKind kind, bool selected,
                    Rect r, Vec2 p, std::int64_t& key_frame) {
  const float x0 = r.x, y0 = r.y, w = r.w, h = r.h;
  const double ppf = view.px_per_frame;
  // Keyframes can be picked on selected clips, in the bottom 12 pixels. Their times are relative
  // to the clip's start, and those outside the clip are skipped.
  if (selected && p.y > y0 + h - 12) {
    for (const std::int64_t t : clip.key_times()) {
      const std::int64_t f = clip.start + t;
      if (f < clip.start || f >= clip.end()) continue;
      if (within(frame_x(view, static_cast<double>(f)), p.x, 5)) {
        key_frame = f;
        return HoverZone::Keyframe;
      }
    }
  }
  // Handles sit where the fade ends, so with no fade they coincide with the clip's edge. Testing
  // them first means the top 18 pixels of an edge start a fade and the part below trims. Clips of
  // 30 pixels or less have no handles.
  if (p.y < y0 + 18 && w > 30) {
    if (within(p.x, x0 + static_cast<float>(static_cast<double>(clip.props.fade_in) * ppf), 6)) {
      return HoverZone::FadeIn;
    }
    if (within(p.x, x0 + w - static_cast<float>(static_cast<double>(clip.props.fade_out) * ppf),
               6)) {
      return HoverZone::FadeOut;
    }
  }
  // Clips of 18 pixels or less offer no edges, which would otherwise cover most of the clip and
  // leave little to drag it by.
  if (w > 18 && within(p.x, x0, 6)) return HoverZone::LeftEdge;
  if (w > 18 && within(p.x, x0 + w, 6)) return HoverZone::RightEdge;
  if (kind == TrackKind::Video) return HoverZone::Body;
  const float norm = std::clamp((volume_db(clip.props.volume) + 60) / 72, 0.0f, 1.0f);
  // Places the line for -60 to +12 dB within the clip. At a height of 46 and 0 dB it is 46 - 4 -
  // 21 * 60/72 = 24.5 pixels below the top.
  const float line = y0 + h - 4 - norm * (h - 25);
  return within(p.y, line, 4) ? HoverZone::VolumeLine : HoverZone::Body;
}

// Finds the clip under the pointer and its zone. Outside the clip area or over empty lane space it
// returns a default Hover. The first match in row and clip order wins.
Hover hover_at(const Project& project, std::span<const std::uint32_t> selection,
               const TimelineView& view, std::span<const TrackRow> rows, float area_w, Vec2 p) {
  Hover h;
  const Rect area{view.left, view.top, area_w, view.height};
  if (!area.contains(p)) return h;
  for (const TrackRow& row : rows) {
    // The spacing between rows belongs to no clip. A row whose track index is beyond the project's
    // tracks is skipped rather than used.
    if (!(row.y <= p.y && p.y < row.y + row.height) || row.track >= project.tracks.size()) continue;
    const Track& track = project.tracks[row.track];
    for (const Clip& clip : track.clips) {
      const auto r = clip_rect(view, row, clip, area_w);
      if (!r || !r->contains(p)) continue;
      h.zone =
          clip_zone(view, clip, track.kind, contains_id(selection, clip.id), *r, p, h.key_frame);
      h.clip = clip.id;
      h.track = row.track;
      h.rect = *r;
      return h;
    }
  }
  return h;
}

// Matches on height alone and counts the 2 pixels below a row as part of it. The extra 6 pixels
// between video and audio belong to no lane.
std::optional<std::size_t> lane_track(std::span<const TrackRow> rows, float y) {
  for (const TrackRow& row : rows) {
    if (row.y <= y && y < row.y + row.height + 2) return row.track;
  }
  return std::nullopt;
}

// Unlike lane_track, this needs the pointer inside the row's full rectangle, without the spacing
// below.
std::optional<std::size_t> row_track(std::span<const TrackRow> rows, Vec2 p) {
  for (const TrackRow& row : rows) {
    if (Rect{row.x, row.y, row.width, row.height}.contains(p)) return row.track;
  }
  return std::nullopt;
}

// Builds the text in steps, where later ones may replace earlier ones, so their order matters.
std::string clip_tooltip(const Project& project, const Clip& clip, HoverZone zone,
                         std::int64_t key_frame) {
  constexpr std::string_view sep = "  ·  ";
  const std::uint32_t num = project.settings.fps_num,
                      den = std::max<std::uint32_t>(project.settings.fps_den, 1);
  std::string name = clip_name(project, clip);
  std::string text = name + std::string(sep) + format_timecode(num, den, clip.len);
  if (!clip.effects.empty()) {
    text += sep;
    for (std::size_t i = 0; i < clip.effects.size(); ++i) {
      if (i > 0) text += ", ";
      text += browser::effect_name(clip.effects[i].kind);
    }
  }
  if (clip.dissolve >= 1) text += std::string(sep) + transition_label(clip) + " in";
  // This replaces the name, length, effects and transition text, but speed and the disabled note
  // are still appended.
  if (zone == HoverZone::Keyframe) {
    text = "Keyframe at " + format_timecode(num, den, key_frame) + " — click to jump";
  }
  if (clip.speed == 0) {
    text += std::string(sep) + "freeze";
  } else if (std::abs(clip.speed - 1) > 0.000001) {
    text += std::string(sep) + percent(clip.speed * 100);
  }
  // Coming after the speed text, this replaces that as well; just the disabled note can follow.
  if (zone == HoverZone::VolumeLine) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", volume_db(clip.props.volume));
    text = std::string("Volume ") + buf + " dB — drag to change";
  }
  if (!clip.enabled) text += std::string(sep) + "disabled";
  return text;
}

// Starts from the base selection and adds clips the rectangle overlaps. As it is rebuilt from the
// base each frame, clips drop out again when the rectangle shrinks.
std::vector<std::uint32_t> marquee_selection(const Project& project, const TimelineView& view,
                                             std::span<const TrackRow> rows,
                                             std::span<const std::uint32_t> base, Vec2 press,
                                             Vec2 pointer) {
  const float left = std::min(press.x, pointer.x), right = std::max(press.x, pointer.x);
  const float top = std::min(press.y, pointer.y), bottom = std::max(press.y, pointer.y);
  const double f0 = frame_at(view, left), f1 = frame_at(view, right);
  std::vector<std::uint32_t> out(base.begin(), base.end());
  for (const TrackRow& row : rows) {
    if (!(row.y <= bottom && row.y + row.height >= top) || row.track >= project.tracks.size()) {
      continue;
    }
    for (const Clip& c : project.tracks[row.track].clips) {
      const double start = static_cast<double>(c.start), end = start + static_cast<double>(c.len);
      // Clips that merely touch the rectangle in time are left out: one from 100 to 150 is not
      // taken when the rectangle starts at frame 150. The id check avoids duplicates of clips
      // already in the base.
      if (start < f1 && end > f0 && !contains_id(out, c.id)) out.push_back(c.id);
    }
  }
  return out;
}

// Handles one frame of pointer input in a fixed order: hover, blade preview, press, drag step,
// right click. The press relies on the hover found just before it, and the drag step on what the
// press has started. Cursor, tooltip, marquee and menu wishes are returned rather than carried out
// here.
PointerRequests pointer_step(Editor& e, const PointerInput& in, std::span<const TrackRow> rows,
                             float area_w) {
  PointerRequests req;
  const TimelineView& v = e.timeline.view;
  const Vec2 p = in.pointer;

  // Hover zone, cursor and tooltip.
  if (in.hover_allowed && !e.timeline.drag && in.inside) {
    req.hover = hover_at(e.project, e.selection, v, rows, area_w, p);
  }
  const Hover& h = req.hover;
  const Clip* hovered = h.zone == HoverZone::None ? nullptr : e.project.clip(h.clip);
  if (!e.blade_tool) {
    switch (h.zone) {
      case HoverZone::Keyframe:
        req.cursor = CursorKind::Hand;
        break;
      case HoverZone::LeftEdge:
      case HoverZone::RightEdge:
      case HoverZone::FadeIn:
      case HoverZone::FadeOut:
        req.cursor = CursorKind::ResizeHorizontal;
        break;
      case HoverZone::VolumeLine:
        req.cursor = CursorKind::ResizeVertical;
        break;
      default:
        break;
    }
  }
  if (hovered != nullptr && in.hovered) {
    req.tooltip = Tooltip{h.rect, clip_tooltip(e.project, *hovered, h.zone, h.key_frame)};
  }

  // The blade's preview.
  if (e.blade_tool && in.inside && !e.timeline.drag) {
    // Uses the same rounding and snapping as the cut in press, so the line shows where a click
    // would split.
    req.blade_frame = e.snap_frame(round_frame(frame_at(v, p.x)), {});
    req.cursor = CursorKind::Crosshair;
  }

  // A primary press.
  if (in.pressed && !in.media_drag) press(e, in, rows, h);

  // The drag in progress, the press frame included.
  if (e.timeline.drag) {
    // The drag is moved out of the editor while it is stepped, so code changing the editor
    // meanwhile cannot alter the object in use. It is put back only while the button is held;
    // otherwise release records the edit and it is gone.
    TimelineDrag drag = std::move(*e.timeline.drag);
    e.timeline.drag.reset();
    if (drag_step(e, drag, in, rows, req)) {
      e.timeline.drag = std::move(drag);
    } else {
      release(e, drag);
    }
  }

  // A right click opens the clip menu over a clip, else the gap menu.
  if (in.secondary && !in.transition_popup_open) {
    if (hovered != nullptr) {
      // A right click on an unselected clip selects it alone, while one on a selected clip keeps
      // the group for the menu to act on.
      if (!contains_id(e.selection, hovered->id)) e.selection = {hovered->id};
      req.popup = PopupRequest::ClipMenu;
    } else {
      // The gap menu remembers the frame and, if the pointer is on a lane, its track, since the
      // pointer will have moved by the time an entry is chosen.
      e.timeline.gap_menu_target = {std::max<std::int64_t>(round_frame(frame_at(v, p.x)), 0),
                                    lane_track(rows, p.y)};
      req.popup = PopupRequest::GapMenu;
    }
  }
  return req;
}

}  // namespace timeline
}  // namespace zinvo
