// The viewer's plain parts: the preview key, the viewer's part of the Editor
// (render target, drags, overlay switches), the fit of the project frame into
// a box of the screen, and the texts and placements of the viewer panel
// (header, time readout, step size, the transport group, the scrub frame).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zinvo/app/gizmo.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/gpu_compositor.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/draw.hpp"

namespace zinvo {

// What the preview canvas shows.
struct PreviewKey {
  std::int64_t playhead = 0;
  std::uint64_t edit_counter = 0;
  std::uint32_t width = 0, height = 0;  // canvas pixels
  friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
};

// The viewer's part of the Editor.
struct ViewerState {
  std::optional<Canvas> canvas;         // the picture's render target
  std::optional<std::uint32_t> image;   // its UI image id, kept across canvases
  std::optional<PreviewKey> key;        // what the canvas shows now
  RenderStats last_render_stats;        // of the last preview render
  std::optional<GizmoDrag> gizmo_drag;  // the transform drag in progress
  bool show_safe_areas = false, show_grid = false, show_aspect_frame = false;
};

namespace viewer {

// A float as an unsigned 32-bit size: truncated toward zero after the caller's
// rounding, negative and NaN as 0, saturated at the top.
std::uint32_t to_u32(double v);
// A float as a signed 64-bit frame: truncated, saturated, NaN as 0.
std::int64_t to_frame(double v);

// The project frame fitted into a box at k device pixels per logical pixel.
struct PreviewFit {
  Rect picture;                              // snapped to whole device pixels, logical
  std::uint32_t pixel_w = 0, pixel_h = 0;    // the picture in device pixels
  std::uint32_t canvas_w = 0, canvas_h = 0;  // at most the project size, at least 2 × 2
};
// Nothing when the fitted picture is narrower or lower than 2 logical pixels.
std::optional<PreviewFit> fit_preview(const Settings& settings, Rect box, float k);

// The viewer card's content as the panel lays it out: the dark stage, the
// box the picture is fitted into and the transport bar under them.
struct StageLayout {
  Rect stage;                 // (cx + 10, cy + 10, cw − 20, ch − t − 10), t = min(ch, 66)
  Rect fit;                   // the stage inset by 4, never negative
  float top = 0;              // the transport bar's top, cy + ch − t
  float left = 0, right = 0;  // the bar's ends, cx + 10 and cx + cw − 10
};
StageLayout stage_layout(Rect content);

// "1920 × 1080  ·  29.970 fps", with ".000 fps" shortened to " fps".
std::string header_text(const Settings& settings);
// A frame as the time display shows it: 1 frames, 2 seconds, else timecode.
std::string time_text(const Settings& settings, std::int64_t frame, std::uint64_t time_display);
// Five seconds of frames, rounded.
std::int64_t step_frames(const Settings& settings);

// Where the transport's centre group goes.
struct CentreGroup {
  float c = 0;            // the group's centre x
  bool full = false;      // all six controls (else the middle three)
  bool duration = false;  // the duration text is shown
};
// x0 and r are the bar's left and right ends, centre the card's middle, tw
// and w6 the widths of the readout and the duration.
CentreGroup centre_group(float x0, float r, float centre, float tw, float w6);

// The frame of a scrub-bar drag at pointer x over a bar (x, w) of total
// frames.
std::int64_t scrub_frame(float pointer_x, float x, float w, std::int64_t total);

}  // namespace viewer
}  // namespace zinvo
