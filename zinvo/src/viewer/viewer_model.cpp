// The viewer's plain parts: saturating conversions, the preview fit, and the
// panel's texts and placements.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zinvo/app/viewer.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo::viewer {

namespace {

std::string decimals(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

}  // namespace

// NaN, zero and negatives give 0, because the negated test also catches NaN; values at or past the
// top give the maximum. Casting such a double directly would be undefined, so both tests must come
// before the cast.
std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int64_t to_frame(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, one past the largest int64, so >= stops the first
  // value the cast could not hold.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::optional<PreviewFit> fit_preview(const Settings& settings, Rect box, float k) {
  const float W = static_cast<float>(settings.width), H = static_cast<float>(settings.height);
  Rect pic = box;
  if (settings.width > 0 && settings.height > 0) {
    float s = std::min(box.w / W, box.h / H);
    if (std::isnan(s)) s = box.w / W;
    // Scales by the tighter side and centres the rest: 1920 by 1080 in an 800 by 600 box gives 800
    // by 450, placed 75 below the box's top.
    pic = {box.x + (box.w - W * s) / 2, box.y + (box.h - H * s) / 2, W * s, H * s};
  }
  if (!(pic.w >= 2) || !(pic.h >= 2)) return std::nullopt;
  PreviewFit fit;
  // Origin and size are rounded in pixels and divided by k again below, so the picture's corner
  // lands on a whole pixel. With k 1.5, an x of 10.5 becomes 15.75, then 16, and returns as 10.67.
  const float x = std::round(pic.x * k), y = std::round(pic.y * k);
  fit.pixel_w = to_u32(std::round(static_cast<double>(pic.w) * k));
  fit.pixel_h = to_u32(std::round(static_cast<double>(pic.h) * k));
  fit.canvas_w = fit.pixel_w;
  fit.canvas_h = fit.pixel_h;
  // The canvas does not exceed the project's size: a 1280 by 720 project shown at 1600 by 900
  // pixels keeps a 1280 by 720 canvas, while the picture stays 1600 by 900.
  if (fit.pixel_w > settings.width || fit.pixel_h > settings.height) {
    fit.canvas_w = settings.width;
    fit.canvas_h = settings.height;
  }
  fit.canvas_w = std::max(fit.canvas_w, 2u);
  fit.canvas_h = std::max(fit.canvas_h, 2u);
  fit.picture = {x / k, y / k, static_cast<float>(fit.pixel_w) / k,
                 static_cast<float>(fit.pixel_h) / k};
  return fit;
}

StageLayout stage_layout(Rect content) {
  const auto [cx, cy, cw, ch] = content;
  // The lowest 66 units are kept free below the stage, or the whole height if there is less. With
  // ch 400, top is cy + 334 and the fit box is 316 high.
  const float t = std::min(ch, 66.0f);
  StageLayout l;
  l.stage = {cx + 10, cy + 10, cw - 20, ch - t - 10};
  l.fit = {cx + 14, cy + 14, std::max(cw - 28, 0.0f), std::max(ch - t - 18, 0.0f)};
  l.top = cy + ch - t;
  l.left = cx + 10;
  l.right = cx + cw - 10;
  return l;
}

std::string header_text(const Settings& s) {
  const double fps = timeline_fps(s);
  std::string text = std::to_string(s.width) + " \u00d7 " + std::to_string(s.height) +
                     "  \u00b7  " + decimals(fps, 3) + " fps";
  // Only whole rates lose their decimals: "30.000 fps" becomes "30 fps", while "29.970 fps" has no
  // match and stays.
  if (const auto at = text.find(".000 fps"); at != std::string::npos) {
    text.replace(at, 8, " fps");
  }
  return text;
}

std::string time_text(const Settings& s, std::int64_t frame, std::uint64_t time_display) {
  if (time_display == 1) return std::to_string(frame);
  if (time_display == 2) {
    const double fps = timeline_fps(s);
    return decimals(static_cast<double>(frame) / fps, 2) + " s";
  }
  return format_timecode(s.fps_num, s.fps_den, frame);
}

std::int64_t step_frames(const Settings& s) {
  const double fps = timeline_fps(s);
  return to_frame(std::round(5 * fps));
}

// Tries the fullest arrangement first and drops one flag at a time. With x0 10, tw 80, w6 60 and
// centre 250, dur_end is 160, so c moves to 282. An r of 700 gives a limit of 546 and both flags
// hold; an r of 580 gives 426, 282 + 148 is too far, and the second try returns 250 with the last
// flag false.
CentreGroup centre_group(float x0, float r, float centre, float tw, float w6) {
  const float dur_end = x0 + tw + 10 + w6;
  const float limit = r - 154;
  const float after_readout = x0 + tw + 18;
  float c = centre;
  if (c - 104 < dur_end + 18) c = dur_end + 18 + 104;
  if (c + 148 <= limit) return {c, true, true};
  c = centre;
  if (c - 104 < after_readout) c = after_readout + 104;
  if (c + 148 <= limit) return {c, true, false};
  c = centre;
  if (c - 66 < after_readout) c = after_readout + 66;
  // If even the smallest group cannot clear the readout within the limit, it goes back to the
  // plain centre and may overlap.
  if (c + 66 > limit) c = centre;
  return {c, false, false};
}

std::int64_t scrub_frame(float pointer_x, float x, float w, std::int64_t total) {
  // Clamping lets a drag run past either end and still give 0 or total. Fractions of a frame are
  // cut off: halfway along 901 frames is 450.
  const double f = std::clamp((static_cast<double>(pointer_x) - x) / w, 0.0, 1.0);
  return to_frame(f * static_cast<double>(total));
}

}  // namespace zinvo::viewer
