// The transform gizmo: its geometry (box, handles, hover, drag values) and
// the Editor's frame of it over the viewer's picture.
#include "zinvo/app/gizmo.hpp"

#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/titles.hpp"

namespace zinvo {

namespace {

constexpr float kDegPerRad = 57.29578f;
constexpr float kRadPerDeg = 0.01745329f;

// R(θ) applied to (u, v).
Vec2 rotate(Vec2 uv, float theta) {
  // With y pointing down, a positive angle turns clockwise on screen: (1, 0) at 90 degrees becomes
  // (0, 1), which is below the centre.
  const float c = std::cos(theta), s = std::sin(theta);
  return {uv.x * c - uv.y * s, uv.x * s + uv.y * c};
}

// Goes from box units to screen units: rotate the offset, scale it by s, then add the centre.
// to_box does the reverse.
Vec2 along(Vec2 centre, float s, float theta, Vec2 uv) {
  const Vec2 r = rotate(uv, theta);
  return {centre.x + s * r.x, centre.y + s * r.y};
}

float distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

Rect grown(Rect r, float by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

// Inclusive test, so that a handle exactly on the grown edge stays outside.
bool inside(Rect r, Vec2 p) {
  return r.x <= p.x && p.x <= r.right() && r.y <= p.y && p.y <= r.bottom();
}

}  // namespace

namespace gizmo {

// Limits the playhead to the clip's own frames. For start 100 and length 50, a playhead at 160
// gives 149. A length below 1 counts as 1, which keeps the lower limit from exceeding the upper
// one, as std::clamp requires.
std::int64_t clip_frame(const Clip& clip, std::int64_t playhead) {
  const std::int64_t last = clip.start + std::max<std::int64_t>(clip.len, 1) - 1;
  return std::clamp(playhead, clip.start, last);
}

// The result is in project units relative to the middle of the frame. Generated clips other than
// titles take the full frame size; media without video, or not in the map, has no box.
std::optional<GizmoBox> clip_box(const Project& project, const MediaMap& media,
                                 std::int64_t playhead, const Clip& clip) {
  const float W = static_cast<float>(project.settings.width);
  const float H = static_cast<float>(project.settings.height);
  float w = W, h = H;
  if (!clip.gen) {
    const auto it = media.find(clip.media);
    if (it == media.end() || !it->second || !it->second->meta().video) return std::nullopt;
    const ContainerVideo& v = *it->second->meta().video;
    const float vw = static_cast<float>(v.width), vh = static_cast<float>(v.height);
    // The smaller ratio fits the whole picture into the frame. A 1080 by 1920 video in a 1920 by
    // 1080 project has ratios 1.78 and 0.5625, so it becomes 607.5 by 1080.
    float k = std::min(W / vw, H / vh);
    if (std::isnan(k)) k = W / vw;
    w = vw * k;
    h = vh * k;
  } else if (const auto* title = std::get_if<Title>(&clip.gen->value)) {
    const TitleRaster raster = rasterise_title(*title, 0.2f);
    w = raster.size[0];
    h = raster.size[1];
  }
  const ClipState st = resolve_at(clip, clip_frame(clip, playhead), project.settings);
  // The scale may be negative for a mirrored clip, but the half sizes must not be: a width of 1920
  // at scale -0.5 gives 480.
  return GizmoBox{st.x, st.y, w * std::abs(st.scale_x) / 2, h * std::abs(st.scale_y) / 2,
                  st.rotation};
}

std::optional<GizmoBox> clip_box(const Editor& editor, const Clip& clip) {
  return clip_box(editor.project, editor.media_map, editor.playhead, clip);
}

// Picks the first selected clip that isn't on an audio track and lies under the playhead, its end
// frame excluded. Ids that are no longer found are passed over.
std::optional<std::uint32_t> target(const Project& project, const MediaMap& media,
                                    std::span<const std::uint32_t> selection,
                                    std::int64_t playhead) {
  for (const std::uint32_t id : selection) {
    const auto at = project.locate(id);
    if (!at) continue;
    const Track& track = project.tracks[at->first];
    const Clip& clip = track.clips[at->second];
    if (track.kind == TrackKind::Audio) continue;
    if (!(clip.start <= playhead && playhead < clip.end())) continue;
    // The search stops here instead of trying the next clip. An id that is returned therefore has
    // a box, and transform_gizmo relies on that when it dereferences clip_box without a test.
    if (!clip_box(project, media, playhead, clip)) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

Handles handles(const GizmoBox& box, Rect picture, float s) {
  Handles h;
  h.centre = {picture.x + picture.w / 2 + s * box.cx, picture.y + picture.h / 2 + s * box.cy};
  const float theta = box.rotation * kRadPerDeg;
  const float hw = box.half_w, hh = box.half_h;
  // The corners go round the box, from top left to top right, bottom right and bottom left before
  // rotation. transform_gizmo joins each to the next for the outline, so another order would draw
  // crossing lines.
  h.corners = {along(h.centre, s, theta, {-hw, -hh}), along(h.centre, s, theta, {hw, -hh}),
               along(h.centre, s, theta, {hw, hh}), along(h.centre, s, theta, {-hw, hh})};
  h.top_mid = along(h.centre, s, theta, {0, -hh});
  // along multiplies by s, so dividing the offset by s first leaves it the same size on screen at
  // any zoom.
  h.rotate = along(h.centre, s, theta, {0, -(hh + kRotateOffset / s)});
  if (!inside(grown(picture, 4), h.rotate)) {
    // When the handle would fall outside the picture and its margin of 4, it moves below the top
    // edge, towards the inside of the box, where it can still be reached.
    h.rotate = along(h.centre, s, theta, {0, kRotateInside / s - hh});
  }
  return h;
}

Vec2 to_box(const GizmoBox& box, Vec2 centre, float s, Vec2 p) {
  return rotate({(p.x - centre.x) / s, (p.y - centre.y) / s}, -box.rotation * kRadPerDeg);
}

// q is measured from the middle of the frame, like the box's centre. Rotating the difference back
// by the box's angle reduces the test to two comparisons with the half sizes, edges included.
bool box_contains(const GizmoBox& box, Vec2 q) {
  const Vec2 d = rotate({q.x - box.cx, q.y - box.cy}, -box.rotation * kRadPerDeg);
  return std::abs(d.x) <= box.half_w && std::abs(d.y) <= box.half_h;
}

// The three results are independent and may be set together, for example on a small box. The
// caller gives a corner priority over the rotate handle, and that over the box. If two corners are
// in reach, the lower index wins.
Hover hover(const Handles& h, const GizmoBox& box, Rect picture, float s, Vec2 pointer) {
  Hover out;
  for (std::size_t i = 0; i < h.corners.size(); ++i) {
    if (distance(h.corners[i], pointer) <= kHandleReach) {
      out.corner = i;
      break;
    }
  }
  out.rotate = distance(h.rotate, pointer) <= kHandleReach;
  const Vec2 local = to_box(box, h.centre, s, pointer);
  // Only the body of the box is limited to the picture; the handles can be grabbed in the margin
  // around it.
  out.box = std::abs(local.x) <= box.half_w && std::abs(local.y) <= box.half_h &&
            picture.contains(pointer);
  return out;
}

MoveValue move_value(const GizmoDrag& drag, Vec2 pointer, float s, bool shift) {
  float dx = (pointer.x - drag.press.x) / s, dy = (pointer.y - drag.press.y) / s;
  if (shift) {
    // Shift keeps the axis with the larger movement. On a tie the comparison fails and the
    // movement is vertical.
    if (std::abs(dx) > std::abs(dy)) {
      dy = 0;
    } else {
      dx = 0;
    }
  }
  MoveValue v{drag.start_a + dx, drag.start_b + dy};
  // Dividing by s makes the snap distance a fixed length on screen. The snap pulls the clip to 0,
  // the middle of the frame, and the flags tell the caller which guide to draw.
  const float threshold = kSnapDistance / s;
  if (std::abs(v.x) < threshold) v.x = 0, v.snap_x = true;
  if (std::abs(v.y) < threshold) v.y = 0, v.snap_y = true;
  v.x = std::round(v.x);
  v.y = std::round(v.y);
  return v;
}

float scale_value(const GizmoDrag& drag, Vec2 pointer, Vec2 centre, float s, bool shift) {
  const float dist = distance(pointer, centre) / s;
  float value =
      std::clamp(drag.start_b * std::max(dist, 1.0f) / drag.start_a, kMinScale, kMaxScale);
  // The 0.05 steps would round the smallest scale to 0; the limits hold.
  if (shift) value = std::clamp(std::round(value * 20) / 20, kMinScale, kMaxScale);
  return value;
}

float angle_deg(Vec2 pointer, Vec2 centre) {
  return std::atan2(pointer.y - centre.y, pointer.x - centre.x) * kDegPerRad;
}

// Adds the angle covered since the press to the starting rotation, so the clip doesn't jump when
// grabbed. From 10 to 57 degrees with a start of 0 gives 47, or 45 with Shift. The last rounding
// leaves one decimal.
float rotate_value(const GizmoDrag& drag, Vec2 pointer, Vec2 centre, bool shift) {
  float value = angle_deg(pointer, centre) - drag.start_a + drag.start_b;
  if (shift) value = std::round(value / 15) * 15;
  return std::round(value * 10) / 10;
}

}  // namespace gizmo

// ---------------------------------------------------------------------------
// The Editor's gizmo frame
// ---------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kGizmoId = 0x67697a6d6f000001;  // the drag area

}  // namespace

// The project is saved only on the first write of a gesture, before the change, so later writes of
// the same drag don't replace the state that undo returns to. The value goes to the clip's frame
// nearest the playhead.
void Editor::write_clip_param(std::uint32_t clip_id, const Param& p, float v) {
  if (!pending_undo) pending_undo = project;
  if (Clip* clip = project.clip_mut(clip_id)) {
    clip->set_param(p, gizmo::clip_frame(*clip, playhead), v);
  }
  ++edit_counter;
  mix_stale = true;
}

// The drag is applied before the target is found and drawn, so the box shows this frame's values.
// Returns true while the gizmo is dragged or hovered, which tells the caller that the pointer is
// taken.
bool Editor::transform_gizmo(Ui& ui, Rect picture, float s) {
  const Color accent = ui.theme.color(Theme::accent);
  const Vec2 p = ui.pointer;
  // 1. Drag update.
  if (viewer.gizmo_drag) {
    if (!ui.held[kPrimary]) {
      viewer.gizmo_drag.reset();
    } else {
      const GizmoDrag drag = *viewer.gizmo_drag;
      (void)ui.interact(kGizmoId, grown(picture, gizmo::kPressMargin));
      if (drag.kind == GizmoDragKind::Move) {
        ui.cursor = CursorKind::Grabbing;
        const gizmo::MoveValue v = gizmo::move_value(drag, p, s, ui.shift);
        const Color guide = with_alpha(ui.theme.color(11), 0.8f);
        DrawList& overlay = ui.layers[kLayerOverlay];
        if (v.snap_x) {
          overlay.fill_rect({picture.x + picture.w / 2 - 0.5f, picture.y, 1, picture.h}, guide);
        }
        if (v.snap_y) {
          overlay.fill_rect({picture.x, picture.y + picture.h / 2 - 0.5f, picture.w, 1}, guide);
        }
        // Both coordinates are written even when Shift holds one of them: the held one goes back
        // to its starting value, subject to the same snapping and rounding.
        write_clip_param(drag.clip, Param::x(), v.x);
        write_clip_param(drag.clip, Param::y(), v.y);
      } else if (const Clip* clip = project.clip(drag.clip)) {
        if (const auto box = gizmo::clip_box(*this, *clip)) {
          const Vec2 c = gizmo::handles(*box, picture, s).centre;
          if (drag.kind == GizmoDragKind::Scale) {
            ui.cursor = CursorKind::Crosshair;
            write_clip_param(drag.clip, Param::scale(),
                             gizmo::scale_value(drag, p, c, s, ui.shift));
          } else {
            ui.cursor = CursorKind::Grabbing;
            write_clip_param(drag.clip, Param::rotation(),
                             gizmo::rotate_value(drag, p, c, ui.shift));
          }
        }
      }
      ui.repaint = true;
    }
  }
  // 2. Target.
  const auto id = gizmo::target(project, media_map, selection, playhead);
  // Without a target nothing is drawn, but a drag still under way keeps the pointer.
  if (!id) return viewer.gizmo_drag.has_value();
  const Clip& clip = *project.clip(*id);
  const GizmoBox box = *gizmo::clip_box(*this, clip);
  const gizmo::Handles h = gizmo::handles(box, picture, s);
  const gizmo::Hover over = gizmo::hover(h, box, picture, s, p);
  // 3. Drawing, clipped to the picture and a small margin.
  DrawList& dl = ui.layers[kLayerBase];
  // The margin leaves room for the handles, which reach 5 or 6 beyond their centres, when the box
  // fills the picture exactly.
  dl.push_clip(grown(picture, 8));
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec2 a = h.corners[i], b = h.corners[(i + 1) % 4];
    dl.line(a.x, a.y, b.x, b.y, 1.5f, accent);
  }
  dl.line(h.top_mid.x, h.top_mid.y, h.rotate.x, h.rotate.y, 1, with_alpha(accent, 0.8f));
  for (std::size_t i = 0; i < 4; ++i) {
    const Rect r{h.corners[i].x - 5, h.corners[i].y - 5, 10, 10};
    dl.fill_rect(r, over.corner == i ? accent : rgb(0xffffff));
    dl.stroke_rect(r, 0, 1, accent);
  }
  dl.fill_rounded({h.rotate.x - 6, h.rotate.y - 6, 12, 12}, 6,
                  over.rotate ? accent : rgb(0xffffff));
  dl.pop_clip();
  // 4. Drag start.
  if (!viewer.gizmo_drag && over.any()) {
    // corner is an optional index, so this tests whether it is set and not its value; corner 0
    // counts as well.
    ui.cursor = over.corner ? CursorKind::Crosshair : CursorKind::Grab;
    // Asked for only while a handle or the box is hovered, so a press elsewhere on the picture
    // isn't claimed by the gizmo.
    const Response r = ui.interact(kGizmoId, grown(picture, gizmo::kPressMargin));
    if (r.pressed) {
      // The starting values are read at the same limited frame that write_clip_param writes to, so
      // an animated clip continues from the value shown there.
      const std::int64_t frame = gizmo::clip_frame(clip, playhead);
      // The meaning of start_a and start_b depends on the kind: distance and scale, angle and
      // rotation, or x and y. The matching value function in gizmo reads them back in that way.
      GizmoDrag drag;
      drag.clip = *id;
      drag.press = p;
      if (over.corner) {
        drag.kind = GizmoDragKind::Scale;
        // At least 1, because scale_value divides by it and a press can fall right on the centre
        // of a very small box.
        drag.start_a = std::max(std::hypot(p.x - h.centre.x, p.y - h.centre.y) / s, 1.0f);
        drag.start_b = clip.param_value(Param::scale(), static_cast<double>(frame));
      } else if (over.rotate) {
        drag.kind = GizmoDragKind::Rotate;
        drag.start_a = gizmo::angle_deg(p, h.centre);
        drag.start_b = clip.param_value(Param::rotation(), static_cast<double>(frame));
      } else {
        drag.kind = GizmoDragKind::Move;
        drag.start_a = clip.param_value(Param::x(), static_cast<double>(frame));
        drag.start_b = clip.param_value(Param::y(), static_cast<double>(frame));
      }
      viewer.gizmo_drag = drag;
    }
  }
  return viewer.gizmo_drag.has_value() || over.any();
}

}  // namespace zinvo
