// The timeline panel's arithmetic: regions, rows, wheel, scroll, ruler,
// markers, clip rectangles, filmstrip tiles, waveform columns, clip colours
// and badges, captions button label and job pill.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/app/timeline.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo::timeline {
namespace {

// Formats into a fixed 96-byte buffer, so longer text is cut at 95 characters. snprintf returns
// the length it would have needed, which is why the count is capped before the string is built; an
// encoding error, reported as a negative count, gives an empty string.
std::string printf_string(const char* fmt, auto... args) {
  char buf[96];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, n > 0 ? std::min<std::size_t>(n, sizeof buf - 1) : 0);
}

// Halves away from zero, as the toolkit's own rounding.
double round_half(double v) { return std::round(v); }

}  // namespace

// Casting an out-of-range double to an integer is undefined behaviour in C++, so values are
// limited before the cast. NaN becomes 0, and the fraction is dropped toward zero, so callers
// round or floor first.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  // The largest int64 has no exact double, so the test is made against the next power of two with
  // >= rather than against the integer limit.
  constexpr double hi = 9.2233720368547748e18;  // 2^63
  if (v >= hi) return std::numeric_limits<std::int64_t>::max();
  if (v <= -hi) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Maps a frame to a panel x. With left 100, first_frame 50 and 2 px per frame, frame 60 lands at x
// 120. The sum is done in double and narrowed last, so large frame numbers keep their precision.
float frame_x(const TimelineView& view, double f) {
  return static_cast<float>(view.left + (f - view.first_frame) * view.px_per_frame);
}

// Inverse of frame_x. The result is fractional and may be negative left of frame 0; callers round
// and clamp as they need. px_per_frame must not be zero.
double frame_at(const TimelineView& view, float x) {
  return view.first_frame + (double{x} - view.left) / view.px_per_frame;
}

// Splits the panel and also stores the clip area's origin and size in the view, which the
// frame-to-pixel and row functions read, so it has to run before them whenever the panel changes
// size.
Regions layout(Rect content, TimelineView& view) {
  Regions r;
  r.header_w = std::min(content.w, kHeaderColumn);
  r.ruler_h = std::min(content.h - kBottomFree, kRulerHeight);
  r.ruler = {content.x, content.y, content.w, r.ruler_h};
  r.clip_area = {content.x + r.header_w, content.y + r.ruler_h, content.w - r.header_w,
                 content.h - kBottomFree - r.ruler_h};
  view.left = r.clip_area.x;
  view.top = r.clip_area.y;
  // The view's width leaves out the scroll lane although clip_area still includes it, so
  // zoom-to-fit and playhead following work with the narrower width.
  view.width = r.clip_area.w - kScrollLane;
  view.height = r.clip_area.h;
  return r;
}

// Returns the video height, then the audio height. Any setting above 2 counts as the tallest size.
std::pair<float, float> row_heights(std::uint64_t track_height) {
  switch (std::min<std::uint64_t>(track_height, 2)) {
    case 0:
      return {42, 34};
    case 1:
      return {62, 48};
    default:
      return {92, 72};
  }
}

// Lays the rows out from top to bottom: video tracks in reverse index order, so the highest index
// is on top, then audio tracks in index order. Each row remembers its track index, because a row's
// position in the result differs from the track's position in the project.
std::vector<TrackRow> track_rows(const Project& project, Rect content, const TimelineView& view,
                                 std::uint64_t track_height, float& total) {
  const auto [vh, ah] = row_heights(track_height);
  std::vector<std::size_t> order;
  // The index is unsigned, so it is tested before the decrement; a plain i >= 0 condition would
  // never end the loop.
  for (std::size_t i = project.tracks.size(); i-- > 0;) {
    if (project.tracks[i].kind == TrackKind::Video) order.push_back(i);
  }
  for (std::size_t i = 0; i < project.tracks.size(); ++i) {
    if (project.tracks[i].kind == TrackKind::Audio) order.push_back(i);
  }
  std::vector<TrackRow> rows;
  float y = view.top - view.track_scroll;
  bool prev_video = false;
  for (const std::size_t i : order) {
    const bool audio = project.tracks[i].kind == TrackKind::Audio;
    // The first audio row after a video row gets 6 extra pixels, on top of the usual 2 between
    // rows.
    if (audio && prev_video) y += 6;
    const float h = audio ? ah : vh;
    rows.push_back({content.x, y, content.w, h, i});
    y += h + 2;
    prev_video = !audio;
  }
  // Adding the scroll back and removing the top makes the total independent of the scroll
  // position. One video and one audio row at the smallest size give 42 + 2 + 6 + 34 + 20 = 104.
  // Without rows the total is the 20-pixel bottom margin alone.
  total =
      rows.empty() ? 20 : rows.back().y + rows.back().height + view.track_scroll - view.top + 20;
  return rows;
}

// Chooses a zoom at which the whole length fits with 40 pixels spare, then returns to frame 0. A
// width of 1040 and an end of 500 ask for 2 px per frame. The lower bounds of 100 pixels and 1
// frame keep a tiny panel or an empty project from giving a zero or infinite zoom.
void zoom_to_fit(TimelineView& view, std::int64_t end) {
  const double span = std::max<double>(view.width - 40.0, 100.0);
  view.px_per_frame =
      std::clamp(span / std::max<double>(static_cast<double>(end), 1.0), kMinZoom, kMaxZoom);
  view.first_frame = 0;
}

// Keeps the frame under the anchor in place; anchor is in pixels from view.left. With first_frame
// 100, 2 px per frame and anchor 200, frame 200 is under the pointer; doubling the zoom gives
// first_frame 150, and 150 + 200 / 4 is 200 again. Near the start the clamp to 0 wins and the
// picture may shift.
void zoom_at(TimelineView& view, double factor, double anchor) {
  const double old = view.px_per_frame;
  view.px_per_frame = std::clamp(old * factor, kMinZoom, kMaxZoom);
  view.first_frame = std::max(anchor / old + view.first_frame - anchor / view.px_per_frame, 0.0);
}

// A positive d moves toward the start. One unit is 80 pixels at any zoom, hence the division by
// px_per_frame.
void scroll_time(TimelineView& view, double d) {
  view.first_frame = std::max(view.first_frame - 80.0 * d / view.px_per_frame, 0.0);
}

// Turns one wheel event into a scroll or a zoom and returns false when there was no movement.
// Shift is tested before the zoom choice, so with Shift held the wheel does not zoom.
bool apply_wheel(TimelineView& view, const Wheel& w, float pointer_x, bool wheel_zooms, float total,
                 float area_h) {
  if (w.wy == 0 && w.wx == 0) return false;
  // The upper limit falls to 0 when the rows are shorter than the area, so short content stays at
  // the top.
  const auto clamp_tracks = [&](float v) {
    return std::min(std::max(v, 0.0f), std::max(total - area_h, 0.0f));
  };
  if (w.wy == 0) {
    if (w.shift) {
      view.track_scroll = clamp_tracks(view.track_scroll);
    } else {
      scroll_time(view, w.wx);
    }
  } else if (w.shift) {
    // Ctrl swaps the meaning of the plain wheel: if the two flags are equal the event scrolls
    // time, otherwise it zooms. With wheel_zooms on, a plain wheel zooms and Ctrl scrolls; with it
    // off, the reverse.
    view.track_scroll = clamp_tracks(view.track_scroll - 40 * w.wy);
  } else if (w.ctrl == wheel_zooms) {
    scroll_time(view, w.wx != 0 ? w.wx : w.wy);
  } else {
    // 0.8 is the inverse of 1.25, so one notch in and one out restore the zoom unless a limit was
    // hit. Movement is capped at 3 notches, so a single event multiplies the zoom by at most about
    // 1.95.
    const double base = w.wy > 0 ? 1.25 : 0.8;
    const double factor = std::pow(base, std::min(std::abs(double{w.wy}), 3.0));
    zoom_at(view, factor, double{pointer_x} - view.left);
  }
  return true;
}

// Limits scrolling so the later of project end and playhead stays at least three quarters across
// the view, if there is enough content to scroll. With 400 frames visible and the later point at
// 1000, first_frame stops at 700. Content shorter than that pins the view to 0.
void clamp_scroll(TimelineView& view, std::int64_t end, std::int64_t playhead) {
  const double visible = std::max(double{view.width}, 1.0) / view.px_per_frame;
  const double later = static_cast<double>(std::max(end, playhead));
  view.first_frame =
      std::min(std::max(later - 0.75 * visible, 0.0), std::max(view.first_frame, 0.0));
}

// Mode 0 turns the page: once the playhead is left of the view or within 20 pixels of its right
// edge, the view jumps to put it 20 pixels from the left. Mode 1 holds it 40% across. Other values
// leave the view alone.
void follow_playhead(TimelineView& view, std::int64_t playhead, std::uint64_t follow) {
  const double p = static_cast<double>(playhead);
  if (follow == 0) {
    const double x = view.left + (p - view.first_frame) * view.px_per_frame;
    if (x > double{view.left} + view.width - 20 || x < view.left) {
      view.first_frame = std::max(p - 20 / view.px_per_frame, 0.0);
    }
  } else if (follow == 1) {
    view.first_frame = std::max(p - 0.4 * view.width / view.px_per_frame, 0.0);
  }
}

// Picks the smallest listed step that is at least 90 pixels wide, trying frame counts before
// seconds. At 30 fps and 1 px per frame, 10 frames and 2 seconds (60 pixels) are too narrow, so 5
// seconds gives 150 frames. If even 1800 seconds is too narrow, one hour is returned regardless of
// width.
double major_step(double fps, double px_per_frame) {
  for (const double f : {1.0, 2.0, 5.0, 10.0}) {
    if (f * px_per_frame >= 90) return f;
  }
  const bool usable = fps > 0 && std::isfinite(fps);
  if (usable) {
    for (const double s : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1800.0}) {
      if (fps * s * px_per_frame >= 90) return fps * s;
    }
    return fps * 3600;
  }
  // Without a frame rate there are no seconds: whole frames wide enough.
  return std::max(std::ceil(90 / px_per_frame), 1.0);
}

// Places five ticks per major step, starting from the one at or before the left edge, so the first
// may lie outside the view. Both a whole-pixel and an exact x are stored.
std::vector<Tick> ruler_ticks(const TimelineView& view, float area_w, double fps) {
  std::vector<Tick> ticks;
  const double big = major_step(fps, view.px_per_frame);
  const double m = big / 5;
  const double last = view.first_frame + area_w / view.px_per_frame;
  for (double t = m * std::floor(view.first_frame / m); t <= last; t += m) {
    const double xf = view.left + (t - view.first_frame) * view.px_per_frame;
    // t is built by repeated addition of a step that may be fractional, such as 0.2 frames for a
    // major step of 1, so the test for a multiple needs a tolerance.
    const bool major = std::abs(round_half(t / big) * big - t) < 1e-6;
    ticks.push_back({t, static_cast<float>(std::round(xf)), static_cast<float>(xf), major});
  }
  return ticks;
}

// Mode 1 prints the frame number, mode 2 seconds, and other modes a clock time, with hours
// appearing from 3600 seconds on.
std::string tick_label(double t, double major, double fps, std::uint64_t time_display) {
  const std::int64_t f = saturate(round_half(t));
  if (time_display == 1) return std::to_string(f);
  if (time_display == 2) {
    const double s = static_cast<double>(f) / fps;
    return major >= fps ? printf_string("%.0fs", s) : printf_string("%.2fs", s);
  }
  const double whole = std::floor(static_cast<double>(f) / fps);
  // A zero frame rate makes the quotient infinite or NaN, which is shown as second 0.
  const std::int64_t secs = std::isfinite(whole) ? saturate(whole) : 0;
  std::string text =
      secs > 3599
          ? printf_string("%lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                          static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60))
          : printf_string("%lld:%02lld", static_cast<long long>(secs / 60),
                          static_cast<long long>(secs % 60));
  // Frames are appended when major ticks are less than a second apart. At 30 fps, frame 100 reads
  // 0:03+10. At 29.97 fps, frame 30 leaves 0.03 of a frame, which rounds to 0 and adds no suffix.
  if (major < fps) {
    const std::int64_t r =
        saturate(round_half(static_cast<double>(f) - static_cast<double>(secs) * fps));
    if (r != 0) text += "+" + std::to_string(r);
  }
  return text;
}

// Uses the same mode numbers as tick_label, but with a full timecode as the default.
std::string readout(std::int64_t playhead, const Settings& s, std::uint64_t time_display) {
  if (time_display == 1) return std::to_string(playhead);
  if (time_display == 2)
    return printf_string("%.2f s", static_cast<double>(playhead) / timeline_fps(s));
  return format_timecode(s.fps_num, s.fps_den, playhead);
}

// Indexes past the palette wrap round, so 7 gives the same colour as 1.
Color marker_color(std::uint8_t color) {
  constexpr std::array<std::uint32_t, 6> kColors = {0x4aa3ff, 0xff5c7a, 0x5bd67b,
                                                    0xffc940, 0xb17cff, 0x3fd6d0};
  return rgb(kColors[color % 6]);
}

// Returns the first marker in stored order within 6 pixels, which need not be the nearest one when
// several are close together.
std::optional<std::size_t> marker_under(const Project& project, const TimelineView& view, float x) {
  for (std::size_t i = 0; i < project.markers.size(); ++i) {
    const double mx = view.left + (static_cast<double>(project.markers[i].at) - view.first_frame) *
                                      view.px_per_frame;
    if (std::abs(mx - x) <= 6) return i;
  }
  return std::nullopt;
}

// Gives no rectangle for a clip wholly outside the area. A partly visible clip keeps its full
// extent, so x may lie left of the view. Very short clips are widened to 2 pixels to remain
// visible, and the 1-pixel inset separates them from the row edges.
std::optional<Rect> clip_rect(const TimelineView& view, const TrackRow& row, const Clip& clip,
                              float area_w) {
  const float x0 = frame_x(view, static_cast<double>(clip.start));
  const float x1 = frame_x(view, static_cast<double>(clip.start) + static_cast<double>(clip.len));
  if (x0 > view.left + area_w || x1 < view.left) return std::nullopt;
  return Rect{x0, row.y + 1, std::max(x1 - x0, 2.0f), row.height - 2};
}

// The clip's own label 1 to 6 wins, then a title or other generated clip, then the track kind.
// Slot 0 of the table is a filler, so labels index it directly.
Color clip_color(const Clip& clip, TrackKind kind, bool selected) {
  constexpr std::array<std::uint32_t, 7> kLabels = {0,        0xb34848, 0xc0712f, 0xb39a2e,
                                                    0x3f8a4c, 0x2f8a88, 0x7a55b0};
  Color c;
  if (clip.color >= 1 && clip.color <= 6) {
    c = rgb(kLabels[clip.color]);
  } else if (clip.gen && std::holds_alternative<Title>(clip.gen->value)) {
    c = rgb(0x6b4fa8);
  } else if (clip.gen) {
    c = rgb(0x4a5a6a);
  } else {
    c = rgb(kind == TrackKind::Video ? 0x3d5f8c : 0x3c7458);
  }
  c = selected ? lighten(c, 0.12f) : darken(c, 0.08f);
  // Greying out comes after the selection shade, so a disabled clip still shows a quarter of the
  // difference when selected.
  if (!clip.enabled) c = lerp_color(c, rgb(0x3a3a3f), 0.75f);
  return c;
}

// Speed 0 means a frozen frame. Normal speed gives an empty string, and 0.5 gives 50%.
std::string speed_badge(double speed) {
  if (speed == 0) return "FREEZE";
  if (std::abs(speed - 1) > 1e-6) return printf_string("%.0f%%", speed * 100);
  return {};
}

std::string transition_label(const Clip& clip) {
  std::string out;
  for (const auto k : clip.trans) {
    if (!out.empty()) out += " + ";
    out += browser::transition_name(k);
  }
  return out;
}

// Chooses a source frame for each visible tile. Tile width follows the video's aspect ratio at the
// lane height, with a minimum of 8 pixels, and is handed back through tile_w.
std::vector<FilmTile> filmstrip_tiles(const TimelineView& view, const Clip& clip,
                                      const FilmstripInput& in, float& tile_w) {
  std::vector<FilmTile> tiles;
  const float tw = std::max(static_cast<float>(in.video_w) * in.lh /
                                static_cast<float>(std::max<std::uint32_t>(in.video_h, 1)),
                            8.0f);
  tile_w = tw;
  float x = in.inner.x;
  // Skips hidden tiles in whole tile widths, so tiles keep their places relative to the clip while
  // scrolling. With inner.x 0, vl 250 and 100-pixel tiles, the first one starts at 200.
  if (in.vl > in.inner.x) x = in.inner.x + std::floor((in.vl - in.inner.x) / tw) * tw;
  const float stop = std::min(in.inner.right(), in.vr);
  // Requested frames are rounded down to multiples of this step, so nearby positions ask for the
  // same picture: with a step of 50, media frame 137 becomes 100.
  const double per = std::max(tw / view.px_per_frame, 1.0);
  // The clip's own first source frame: the grid of requested frames starts at
  // frame 0 of the media, so a clip cut out of its middle would otherwise
  // show a picture from before its start in its first tiles.
  const std::int64_t first = saturate(std::floor(clip.src_in / in.project_fps * in.media_fps));
  for (; x < stop; x += tw) {
    const double t = std::trunc(std::max(frame_at(view, x), static_cast<double>(clip.start)));
    // Timeline offset times speed plus src_in is a source position in project frames, then
    // converted to media frames. Ten frames into a clip at speed 2 with src_in 100, project 30 fps
    // and media 60 fps, that is 120 / 30 * 60 = 240.
    const double s = ((t - static_cast<double>(clip.start)) * clip.speed + clip.src_in) /
                     in.project_fps * in.media_fps;
    const std::int64_t q = std::max(saturate(std::floor(s / per) * per), first);
    // Negative values are raised to 0 before the unsigned cast, which would otherwise turn them
    // into huge numbers and select the last frame.
    const std::uint64_t frame = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(q, 0)), in.last_frame);
    tiles.push_back({x, frame});
  }
  return tiles;
}

// Finds the loudest peak under one pixel column, across all channels. Peaks are interleaved by
// channel, and a column outside the data returns 0.
std::uint8_t column_peak(std::span<const std::uint8_t> peaks, std::size_t channels,
                         const TimelineView& view, const Clip& clip, double fps, float x) {
  const std::size_t c = std::max<std::size_t>(channels, 1);
  const std::size_t entries = peaks.size() / c;
  // Maps a panel x to a source position in project frames, allowing for the clip's speed and
  // src_in.
  const auto u = [&](double cx) {
    return (view.first_frame + (cx - view.left) / view.px_per_frame -
            static_cast<double>(clip.start)) *
               clip.speed +
           clip.src_in;
  };
  // Entries per project frame; at 30 fps this is 187.5 / 30 = 6.25.
  const double scale = 48000.0 / 256.0 / fps;
  const std::int64_t p0 = std::clamp<std::int64_t>(saturate(std::floor(u(x) * scale)), 0,
                                                    static_cast<std::int64_t>(entries));
  std::int64_t p1 = saturate(std::ceil(u(double{x} + 1) * scale));
  // At high zoom a column can cover less than one entry, and at negative speed its end comes
  // before its start; both cases still read one entry. Past the end of the data the range is
  // empty.
  p1 = std::min<std::int64_t>(std::max(p1, p0 + 1), static_cast<std::int64_t>(entries));
  std::uint8_t m = 0;
  for (std::int64_t e = p0; e < p1; ++e) {
    for (std::size_t k = 0; k < c; ++k) m = std::max(m, peaks[static_cast<std::size_t>(e) * c + k]);
  }
  return m;
}

// The square root lifts quiet passages: in a 44-pixel lane at volume 1, a peak of 64 out of 255
// reaches about 10 of the 20 available pixels. Loud peaks stop 2 pixels short of the lane's edge,
// and silence keeps half a pixel so a thin line remains.
float wave_amplitude(std::uint8_t m, double volume, float lh) {
  const double hh = lh / 2.0 - 2;
  double a = std::sqrt(m / 255.0) * std::min(volume, 2.0) * hh;
  a = std::min(a, hh);
  return static_cast<float>(std::max(a, 0.5));
}

// Maps -60 to +12 dB linearly onto the lane, less 3 pixels at each end. Volume 1 is 0 dB, or 60/72
// of the way up, which in a 42-pixel lane is 9 pixels below band_bottom. The floor of 1e-4 avoids
// the logarithm of zero.
float volume_line_y(double volume, float band_bottom, float lh) {
  const double n = std::clamp((20 * std::log10(std::max(volume, 1e-4)) + 60) / 72, 0.0, 1.0);
  return static_cast<float>(band_bottom + lh - 3 - (lh - 6) * n);
}

// The tests run in order of precedence: stopping hides the hover text, and hovering hides the
// progress. fraction runs from 0 to 1.
std::string captions_label(bool running, bool stopping, std::uint8_t phase, float fraction,
                           bool hovered) {
  if (!running) return "Auto captions";
  if (stopping) return "Stopping…";
  if (hovered) return "Stop captioning";
  if (phase == 1) return printf_string("Downloading model %.0f%%", fraction * 100.0);
  if (phase == 2) return printf_string("Captioning %.0f%%", fraction * 100.0);
  return "Preparing…";
}

std::string JobPill::text() const {
  return printf_string("%s  %.0f%%", label.c_str(), progress * 100.0);
}

// Shows one job at a time: imports first, then an export, then a save. Imports share one pill with
// the mean of their fractions, so two at 0.2 and 0.6 read as 2 files at 40%; imports in other
// states are not counted.
std::optional<JobPill> job_pill(const Editor& e) {
  std::size_t n = 0;
  double sum = 0;
  for (const auto& [id, status] : e.import_states) {
    if (const auto* p = std::get_if<ImportStatus::Progress>(&status.state)) {
      ++n;
      sum += p->fraction;
    }
  }
  if (n > 0) {
    return JobPill{printf_string("Importing %zu %s", n, n == 1 ? "file" : "files"),
                   static_cast<float>(sum / static_cast<double>(n))};
  }
  if (e.jobs.export_running) {
    float progress = 0;
    // An export that has no running state yet, or a total of 0, shows 0% instead of dividing by
    // zero.
    if (const auto* r = std::get_if<ExportState::Running>(&e.export_window.job.state);
        r && r->total > 0) {
      progress = static_cast<float>(static_cast<double>(r->done) / static_cast<double>(r->total));
    }
    return JobPill{"Exporting", progress};
  }
  if (e.pack_save) return JobPill{"Saving with media", e.pack_save->progress};
  return std::nullopt;
}

}  // namespace zinvo::timeline
