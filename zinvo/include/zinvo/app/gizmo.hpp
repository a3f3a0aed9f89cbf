// The viewer's transform gizmo as plain geometry: the box a clip covers on
// the picture, its corner and rotation handles, what the pointer is over, and
// the values the three drags (move, scale, rotate) write. The Editor's frame
// of the gizmo (drag update, target, drawing, drag start) is
// Editor::transform_gizmo (gizmo.cpp).
//
// Box positions are project pixels from the frame centre; screen positions
// are logical pixels; s is screen pixels per project pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/draw.hpp"

namespace zinvo {

struct Editor;

// The oriented box of a clip on the frame.
struct GizmoBox {
  float cx = 0, cy = 0;          // centre: the clip's resolved X and Y
  float half_w = 0, half_h = 0;  // project pixels
  float rotation = 0;            // degrees
};

enum class GizmoDragKind : std::uint8_t { Move = 0, Scale = 1, Rotate = 2 };

// A transform drag in progress.
struct GizmoDrag {
  GizmoDragKind kind = GizmoDragKind::Move;
  std::uint32_t clip = 0;
  // Move: X and Y at the press. Scale: the press distance from the box centre
  // in project pixels (at least 1) and Scale at the press. Rotate: the press
  // angle in degrees and Rotation at the press.
  float start_a = 0, start_b = 0;
  Vec2 press;  // pointer at the press, screen
};

namespace gizmo {

// Screen distances of the handles.
inline constexpr float kHandleReach = 8;    // hover radius of corners and rotation handle
inline constexpr float kRotateOffset = 28;  // rotation handle beyond the top edge
inline constexpr float kRotateInside = 26;  // ... or inside it when beyond leaves the picture
inline constexpr float kSnapDistance = 8;   // centre snap
inline constexpr float kPressMargin = 40;   // the drag area around the picture
inline constexpr float kMinScale = 0.01f, kMaxScale = 50.0f;

// The frame at which a clip is resolved and edited: the playhead clamped to
// the clip's frames.
std::int64_t clip_frame(const Clip& clip, std::int64_t playhead);

// The clip's box at the playhead: a media clip needs an opened container with
// video (its picture fitted into the frame), a title is measured by
// rasterising it at 0.2, a colour or gradient covers the frame.
std::optional<GizmoBox> clip_box(const Project& project, const MediaMap& media,
                                 std::int64_t playhead, const Clip& clip);
std::optional<GizmoBox> clip_box(const Editor& editor, const Clip& clip);

// The clip the gizmo acts on: the first selected clip that covers the
// playhead on a video track and has a box.
std::optional<std::uint32_t> target(const Project& project, const MediaMap& media,
                                    std::span<const std::uint32_t> selection,
                                    std::int64_t playhead);

// The box on the screen.
struct Handles {
  Vec2 centre;
  std::array<Vec2, 4> corners;  // top-left, top-right, bottom-right, bottom-left (unrotated)
  Vec2 top_mid;
  Vec2 rotate;
};
Handles handles(const GizmoBox& box, Rect picture, float s);

// What the pointer is over.
struct Hover {
  std::optional<std::size_t> corner;
  bool rotate = false;
  bool box = false;
  bool any() const { return corner || rotate || box; }
};
Hover hover(const Handles& h, const GizmoBox& box, Rect picture, float s, Vec2 pointer);

// The screen point taken into the box's frame: (p − centre) / s rotated by
// minus the box rotation, in project pixels from the box centre.
Vec2 to_box(const GizmoBox& box, Vec2 centre, float s, Vec2 p);
// Whether a project-pixel point (from the frame centre) lies in the box.
bool box_contains(const GizmoBox& box, Vec2 q);

// A move drag's values at the pointer, rounded to whole pixels; snap_x and
// snap_y tell that the value was snapped to the centre (and its guide shows).
struct MoveValue {
  float x = 0, y = 0;
  bool snap_x = false, snap_y = false;
};
MoveValue move_value(const GizmoDrag& drag, Vec2 pointer, float s, bool shift);
// A scale drag's value; centre is the box centre on the screen.
float scale_value(const GizmoDrag& drag, Vec2 pointer, Vec2 centre, float s, bool shift);
// A rotate drag's value in degrees, one decimal, never wrapped.
float rotate_value(const GizmoDrag& drag, Vec2 pointer, Vec2 centre, bool shift);
// The pointer's angle around the centre, degrees.
float angle_deg(Vec2 pointer, Vec2 centre);

}  // namespace gizmo
}  // namespace zinvo
