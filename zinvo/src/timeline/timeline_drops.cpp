// Drags from the browser that end on the timeline: a media tile becomes new
// clips on tracks of its kind; a title, colour or gradient a generated clip;
// an effect, look or animation goes onto the clip under the pointer; a
// transition onto the cut nearest the pointer. The landing place is drawn
// every frame; the drop happens on the first frame the button is up.
#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/app/timeline.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo::timeline {
namespace {

// Gives nothing when the track has no row in the list. Callers then skip the ghost, though a drop
// on that track still goes through.
std::optional<TrackRow> row_of(std::span<const TrackRow> rows, std::size_t track) {
  for (const TrackRow& row : rows) {
    if (row.track == track) return row;
  }
  return std::nullopt;
}

// The row holding p (x and y inside it) whose track exists.
std::optional<TrackRow> row_under(const Project& project, std::span<const TrackRow> rows, Vec2 p) {
  for (const TrackRow& row : rows) {
    if (Rect{row.x, row.y, row.width, row.height}.contains(p) &&
        row.track < project.tracks.size()) {
      return row;
    }
  }
  return std::nullopt;
}

// Kinds that create a clip of their own. They are snapped to a frame and need a video track,
// whereas the other kinds attach to clips that already exist.
bool makes_clip(BrowserItem::Kind k) {
  return k == BrowserItem::Kind::TitlePreset || k == BrowserItem::Kind::SolidColor ||
         k == BrowserItem::Kind::Gradient;
}

// A rounded rectangle filled with the accent at `fill` of its alpha and
// outlined 2 px with the accent.
void ghost(DrawList& d, const Theme& th, Rect r, float fill) {
  const Color accent = th.color(Theme::accent);
  d.fill_rounded(r, 4, with_alpha(accent, fill));
  d.stroke_rect(r, 4, 2, accent);
}

float text_width(Ui& ui, std::size_t face, float size, std::string_view text) {
  return ui.text_system.layout(face, size, text).width / std::max(ui.scale(), 1e-3f);
}

// Runs on each frame of a media drag: it finds the landing track and frame, draws a ghost there or
// a name label outside the timeline, and adds the clips once the button is up. Since the target is
// worked out again each time, the release uses the same values as the ghost drawn in that frame.
void media_drag(Editor& e, Ui& ui, std::span<const TrackRow> rows, Rect area, DrawList& d) {
  const Project& p = e.project;
  const Media* media = nullptr;
  for (const Media& m : p.media) {
    if (m.id == *e.browser.drag_media) media = &m;
  }
  // The dragged entry is no longer in the project, so the drag ends without a drop.
  if (media == nullptr) {
    e.browser.drag_media.reset();
    return;
  }
  // Copied so that the edit below works from the id and not from a pointer into the media list.
  const std::uint32_t id = media->id;
  const TrackKind kind = media->video ? TrackKind::Video : TrackKind::Audio;
  const std::int64_t len = media_drop_length(*media, p.settings);
  const Vec2 ptr = ui.pointer;
  const auto track = media_drop_track(p, rows, ptr, kind);
  // Held at 0 or above before snapping, because the pointer can be left of the first frame.
  const std::int64_t f = e.snap_frame(
      std::max<std::int64_t>(saturate(std::round(frame_at(e.timeline.view, ptr.x))), 0), {});
  ui.cursor = CursorKind::Grabbing;
  const bool inside = area.contains(ptr);
  const Theme& th = ui.theme;
  if (inside && track) {
    if (const auto row = row_of(rows, *track)) {
      const float x0 = frame_x(e.timeline.view, static_cast<double>(f));
      const float x1 = frame_x(e.timeline.view, static_cast<double>(f) + static_cast<double>(len));
      d.push_clip(area);
      ghost(d, th, {x0, row->y + 1, x1 - x0, row->height - 2}, 0.35f);
      d.pop_clip();
    }
  } else if (!inside) {
    d.fill_rounded({ptr.x + 10, ptr.y + 8, 160, 24}, 4, th.color(Theme::popup_fill));
    d.text(ui.text_system, {ptr.x + 18, ptr.y + 8, 150, 24}, face::regular, th.small_font_size,
           th.color(Theme::text), media->name, 0);
  }
  if (ui.held[kPrimary]) return;
  // Cleared before the checks below, so a release outside the area, or without a matching track,
  // cancels the drag instead of leaving it active.
  e.browser.drag_media.reset();
  if (!inside || !track) return;
  std::vector<std::uint32_t> ids;
  // The edit works on the project passed in as pr. A video entry goes to the target track with its
  // sound on the partner audio track, if there is one; an audio entry passes false for the picture
  // half.
  const bool placed = e.edit_with_undo([&](Project& pr) {
    if (kind == TrackKind::Video) {
      const auto audio = partner_audio_track(pr, *track);
      ids = pr.add_media_clips(id, f, true, *track, audio.has_value(), audio.value_or(0));
    } else {
      ids = pr.add_media_clips(id, f, false, 0, true, *track);
    }
  });
  // A drop refused for a clip beyond the frame limit keeps the selection.
  if (!placed && !ids.empty()) return;
  // Selects the new clips. An edit that produced no ids also gets here and leaves the selection
  // empty.
  e.selection = std::move(ids);
}

// The counterpart of media_drag for other browser items. item_drop_target decides where the item
// would land, and that one result drives both the ghost and the drop.
void item_drag(Editor& e, Ui& ui, std::span<const TrackRow> rows, Rect area, DrawList& d) {
  // A copy, because drag_item is reset on release while the item is still needed for the drop.
  const BrowserItem item = *e.browser.drag_item;
  const Project& p = e.project;
  const TimelineView& v = e.timeline.view;
  const Vec2 ptr = ui.pointer;
  const Theme& th = ui.theme;
  ui.cursor = CursorKind::Grabbing;
  const bool inside = area.contains(ptr);
  std::int64_t f = 0;
  // Just new clips use a snapped frame. The other kinds take their position from the clip or cut
  // under the pointer.
  if (inside && makes_clip(item.kind)) {
    f = e.snap_frame(std::max<std::int64_t>(saturate(std::round(frame_at(v, ptr.x))), 0), {});
  }
  const DropTarget target = item_drop_target(p, v, rows, item, ptr, inside, f);

  // The landing place.
  if (target.kind != DropTarget::Kind::None) {
    if (const auto row = row_of(rows, target.track)) {
      d.push_clip(area);
      const double fps = timeline_fps(p.settings);
      switch (target.kind) {
        case DropTarget::Kind::NewClip: {
          const float x0 = frame_x(v, static_cast<double>(target.frame));
          // The ghost for a generated clip is 5 seconds long, for example 150 frames at 30 fps.
          const float x1 = frame_x(v, static_cast<double>(target.frame) +
                                          static_cast<double>(saturate(std::round(fps * 5))));
          ghost(d, th, {x0, row->y + 1, x1 - x0, row->height - 2}, 0.30f);
          break;
        }
        case DropTarget::Kind::TransitionAtCut: {
          // Marks the cut with a box 28 px wide, centred on it whatever the zoom.
          const float x = frame_x(v, static_cast<double>(target.frame));
          ghost(d, th, {x - 14, row->y + 2, 28, row->height - 4}, 0.35f);
          break;
        }
        case DropTarget::Kind::ApplyToClip:
          // Looked up by id for its full extent; if the id finds no clip, nothing is drawn.
          if (const Clip* c = p.clip(target.clip)) {
            const float x0 = frame_x(v, static_cast<double>(c->start));
            const float x1 =
                frame_x(v, static_cast<double>(c->start) + static_cast<double>(c->len));
            ghost(d, th, {x0, row->y + 1, x1 - x0, row->height - 2}, 0.18f);
          }
          break;
        case DropTarget::Kind::None:
          break;
      }
      d.pop_clip();
    }
  }

  // The chip under the pointer.
  const std::string name = BrowserItem::display_name(item);
  const float w = text_width(ui, face::medium, th.small_font_size, name);
  d.fill_rounded({ptr.x + 12, ptr.y + 10, w + 20, 22}, 5,
                 lighten(th.color(Theme::popup_fill), 0.05f));
  d.text(ui.text_system, {ptr.x + 22, ptr.y + 10, w + 10, 22}, face::medium, th.small_font_size,
         th.color(Theme::text), name, 0);

  // Up to here the function just draws. The drop below runs once, since drag_item is cleared right
  // after this test.
  if (ui.held[kPrimary]) return;
  e.browser.drag_item.reset();
  switch (target.kind) {
    case DropTarget::Kind::NewClip:
      e.add_generated_clip(item, target.frame, target.track, ui.time);
      break;
    case DropTarget::Kind::ApplyToClip:
      e.apply_item_to_clip(item, target.clip);
      e.set_status(name + " added", false, ui.time);
      break;
    case DropTarget::Kind::TransitionAtCut:
      if (item.kind == BrowserItem::Kind::Transition) {
        // target.clip is the clip after the cut, because a transition is stored on the clip it
        // leads into.
        e.set_clip_transition(target.clip, static_cast<TransitionKind>(item.payload), ui.time);
      }
      break;
    case DropTarget::Kind::None:
      break;
  }
}

}  // namespace

// Length in frames of a dropped entry, with 5 seconds for an image. The small addition keeps a
// product that rounding left just short, such as 149.9999999, from losing a frame; it becomes 150.
// The result is at least 1, so an entry with no duration still makes a visible clip.
std::int64_t media_drop_length(const Media& media, const Settings& settings) {
  const double fps = timeline_fps(settings);
  const double secs = media.is_image ? 5.0 : media.duration;
  return std::max<std::int64_t>(saturate(std::floor(fps * secs + 0.000001)), 1);
}

// Prefers the row under the pointer if its kind matches. Otherwise it falls back to the project's
// first track of that kind, so a video held over an audio row lands on the first video track. The
// result is empty if the project has no such track.
std::optional<std::size_t> media_drop_track(const Project& project, std::span<const TrackRow> rows,
                                            Vec2 pointer, TrackKind kind) {
  for (const TrackRow& row : rows) {
    if (Rect{row.x, row.y, row.width, row.height}.contains(pointer) &&
        row.track < project.tracks.size() && project.tracks[row.track].kind == kind) {
      return row.track;
    }
  }
  for (std::size_t t = 0; t < project.tracks.size(); ++t) {
    if (project.tracks[t].kind == kind) return t;
  }
  return std::nullopt;
}

// Pairs tracks by rank: the k-th video track goes with the k-th audio track. With tracks V A V A
// and video = 2, one video track comes before it, so the second audio track, index 3, is chosen.
// With V V A and video = 1 there is no second audio track, and the first, index 2, serves instead.
std::optional<std::size_t> partner_audio_track(const Project& project, std::size_t video) {
  std::size_t k = 0;
  for (std::size_t t = 0; t < video && t < project.tracks.size(); ++t) {
    k += project.tracks[t].kind == TrackKind::Video;
  }
  std::optional<std::size_t> first;
  std::size_t n = 0;
  for (std::size_t t = 0; t < project.tracks.size(); ++t) {
    if (project.tracks[t].kind != TrackKind::Audio) continue;
    if (!first) first = t;
    if (n++ == k) return t;
  }
  return first;
}

// Decides the target without changing anything, so it can run on each frame. The order of the
// checks sets the rules: new clips need a video row, transitions are accepted on rows of either
// kind, and what is left needs a clip on a video row.
DropTarget item_drop_target(const Project& project, const TimelineView& view,
                            std::span<const TrackRow> rows, const BrowserItem& item, Vec2 pointer,
                            bool inside, std::int64_t frame) {
  DropTarget none;
  if (!inside) return none;
  const auto row = row_under(project, rows, pointer);
  if (!row) return none;
  const Track& track = project.tracks[row->track];
  const bool video_row = track.kind == TrackKind::Video;
  using K = BrowserItem::Kind;
  if (makes_clip(item.kind)) {
    if (!video_row) return none;
    return {DropTarget::Kind::NewClip, row->track, frame, 0};
  }
  if (item.kind == K::Transition) {
    // A cut needs two clips. Neighbours in the list are taken as neighbours in time, which relies
    // on the clips being sorted by start.
    if (track.clips.size() < 2) return none;
    std::optional<DropTarget> best;
    float best_d = 0;
    for (std::size_t i = 0; i + 1 < track.clips.size(); ++i) {
      const Clip& a = track.clips[i];
      const Clip& b = track.clips[i + 1];
      // A gap between two clips is not a cut and cannot take a transition.
      if (a.end() != b.start) continue;
      const float d = std::abs(frame_x(view, static_cast<double>(b.start)) - pointer.x);
      // Distance is measured in pixels, so the reach of 40 px covers more frames when zoomed out.
      // On a tie the earlier cut wins.
      if (d <= 40 && (!best || d < best_d)) {
        best = DropTarget{DropTarget::Kind::TransitionAtCut, row->track, b.start, b.id};
        best_d = d;
      }
    }
    return best.value_or(none);
  }
  if (!video_row) return none;
  const std::int64_t f = saturate(std::floor(frame_at(view, pointer.x)));
  const auto& clips = track.clips;
  // Finds the first clip that starts after f; the one before it is the candidate. With clips at 0
  // to 50 and 80 to 120 and f = 60, the step back gives the first clip, and the end test rejects
  // it because 60 lies in the gap. The clips must be sorted by start.
  auto it = std::upper_bound(clips.begin(), clips.end(), f,
                             [](std::int64_t v, const Clip& c) { return v < c.start; });
  // The pointer is before the first clip, so there is no earlier one to step back to.
  if (it == clips.begin()) return none;
  --it;
  if (f >= it->start + it->len) return none;
  return {DropTarget::Kind::ApplyToClip, row->track, it->start, it->id};
}

// Called once per frame with the current rows. Without a drag it returns before touching the UI
// state. The layer is switched before the draw list is fetched, so that ghosts and labels go to
// the overlay, and is put back afterwards for the code that draws next.
void drops_step(Editor& e, Ui& ui, std::span<const TrackRow> rows, Rect area) {
  if (!e.browser.drag_media && !e.browser.drag_item) return;
  const std::uint8_t layer = ui.layer;
  ui.layer = kLayerOverlay;
  DrawList& d = ui.draw();
  if (e.browser.drag_media) media_drag(e, ui, rows, area, d);
  if (e.browser.drag_item) item_drag(e, ui, rows, area, d);
  ui.layer = layer;
}

}  // namespace zinvo::timeline
