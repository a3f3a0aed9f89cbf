// The export window: the quality and preset tables, the output file, codec,
// size, bit rate, range and audio, the job's progress, result or failure,
// and the buttons that start, cancel, close or show the export. Drawn on the
// overlay layer over a dimmed window that takes no input meanwhile.
//
// Index:
//   [SECTION] Tables and derived values
//   [SECTION] Starting an export
//   [SECTION] The window
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zinvo/app/dialog.hpp"
#include "zinvo/app/window.hpp"
#include "zinvo/media/export_output.hpp"

namespace zinvo {

namespace {

// Widget ids of the window's controls.
constexpr std::uint64_t kQualityId = 0x5A45'5850'0000'0001;
constexpr std::uint64_t kPresetId = 0x5A45'5850'0000'0002;
constexpr std::uint64_t kPathId = 0x5A45'5850'0000'0003;
constexpr std::uint64_t kBrowseId = 0x5A45'5850'0000'0004;
constexpr std::uint64_t kCodecId = 0x5A45'5850'0000'0005;
constexpr std::uint64_t kResolutionId = 0x5A45'5850'0000'0006;
constexpr std::uint64_t kBitRateId = 0x5A45'5850'0000'0007;
constexpr std::uint64_t kRangeId = 0x5A45'5850'0000'0008;
constexpr std::uint64_t kAudioId = 0x5A45'5850'0000'0009;
// These two ids belong to button positions, not to actions: Cancel, Show File and Export share the
// primary one as the job state changes.
constexpr std::uint64_t kPrimaryId = 0x5A45'5850'0000'000A;
constexpr std::uint64_t kSecondaryId = 0x5A45'5850'0000'000B;

// The AAC rate in Mbit/s. It has to agree with the 192000 in export_job_settings and with the
// checkbox text.
constexpr float kAudioMbps = 0.192f;
constexpr std::string_view kEmptyTimeline = "The timeline is empty.";

// The result points into the caller's text and is valid only as long as that text; text made up of
// blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Output beyond 511 characters is cut off. The arguments go through C varargs, so a std::string
// has to be passed as c_str().
std::string printf_text(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Tables and derived values
// ---------------------------------------------------------------------------

const std::array<ExportPreset, 8> kExportPresets = {{
    {std::nullopt, "Custom", 0, 0, std::nullopt, 1.0f},
    {std::nullopt, "YouTube 1080p", 0, 3, std::nullopt, 1.2f},
    {std::nullopt, "YouTube 4K", 1, 1, std::nullopt, 1.3f},
    {std::nullopt, "Shorts · TikTok · Reels (9:16)", 0, 0, std::pair{1080u, 1920u}, 1.2f},
    {std::nullopt, "Instagram Square (1:1)", 0, 0, std::pair{1080u, 1080u}, 1.0f},
    {10.0f, "Discord (under 10 MB)", 0, 4, std::nullopt, 1.0f},
    {16.0f, "WhatsApp (under 16 MB)", 0, 4, std::nullopt, 1.0f},
    {std::nullopt, "Master (high quality)", 1, 0, std::nullopt, 3.0f},
}};

float bits_per_pixel(std::uint64_t codec) { return codec == 0 ? 0.1f : 0.065f; }

// Whole Mbit/s, never below 1: a base of 8 with factor 1.2 gives 9.6 and so 10, while 0.4 with
// factor 1 is raised from 0 to 1.
float export_factor_rate(float base, float factor) {
  return std::max(std::round(base * factor), 1.0f);
}

// The strict comparison means that a usable pair of marks spans at least one frame.
bool export_marks_usable(const Editor& e) {
  return e.in_mark && e.out_mark && *e.in_mark < *e.out_mark;
}

// The end is exclusive, so end minus start is the frame count. A stored choice of the marks falls
// back to the whole timeline while the marks are missing or out of order.
std::pair<std::int64_t, std::int64_t> export_range(const ExportWindow& w, const Editor& e) {
  if (w.range == 1 && export_marks_usable(e)) return {*e.in_mark, *e.out_mark};
  return {0, e.project.end_frame()};
}

// Turns a size limit into a video rate: megabytes to megabits, 6 percent held back, spread over
// the duration, less the audio. For 10 MB, 60 s and audio: 75.2 / 60 - 0.192 = 1.06 Mbit/s. The
// result never goes below 0.2, which a 10 MB limit with audio reaches at about 192 s.
float export_capped_rate(float cap_mb, std::int64_t range_frames, const Settings& s, bool audio) {
  const double fps = timeline_fps(s);
  // Half a second is the shortest duration used, which also covers an empty range and a frame rate
  // of zero.
  const double seconds = std::max(fps > 0 ? static_cast<double>(range_frames) / fps : 0.0, 0.5);
  const double rate = std::max(cap_mb * 8 * 0.94 / seconds - (audio ? kAudioMbps : 0.0), 0.2);
  return static_cast<float>(std::round(rate * 100) / 100);
}

ExportJobSettings export_job_settings(const ExportWindow& w, const Settings& s) {
  ExportJobSettings out;
  std::tie(out.width, out.height) = export_output_size(w, s);
  out.fps_num = s.fps_num;
  out.fps_den = s.fps_den;
  const double bits = static_cast<double>(w.mbps) * 1e6;
  // Converting a double outside the 32-bit range is undefined, so both ends are handled first. The
  // negated test also sends NaN to 0.
  out.bitrate = !(bits > 0)            ? 0
                : bits >= 4294967295.0 ? 4294967295u
                                       : static_cast<std::uint32_t>(bits);
  out.audio_bitrate = w.audio ? 192000 : 0;
  // Lossless quality overrides the chosen codec without changing w.codec, so the choice is still
  // there on leaving lossless. The limit of 2 keeps a stored codec number from ever reaching 3,
  // the lossless value.
  out.codec = w.quality == kQualityLossless
                  ? 3
                  : static_cast<std::uint8_t>(std::min<std::uint64_t>(w.codec, 2));
  out.ten_bit = false;
  return out;
}

// ---------------------------------------------------------------------------
// [SECTION] Starting an export
// ---------------------------------------------------------------------------

void Editor::start_export(const GpuContext& gpu) {
  ExportWindow& w = export_window;
  const ExportJobSettings settings = export_job_settings(w, project.settings);
  const auto [start, end] = export_range(w, *this);
  // Only the whole-timeline range can be empty, since usable marks always span a frame.
  if (end <= start) {
    w.job.state = ExportState::Failed{std::string(kEmptyTimeline)};
    return;
  }
  const std::filesystem::path path{std::string(trim(w.path))};
  // The output never replaces a file the project reads; said where the
  // window says why an export did not run.
  if (auto refused = refused_output(project, path)) {
    w.job.state = ExportState::Failed{std::move(*refused)};
    return;
  }
  // A folder that cannot be made shows as the job's own error.
  std::error_code ignored;
  // A bare file name has no parent folder, so there is nothing to create for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  // Running is what swaps the window's Export button for Cancel, so it is set before the job is
  // spawned and a second click cannot start another export.
  w.job.state = ExportState::Running{0, static_cast<std::uint64_t>(end - start), 0.0};
  spawn_export_job(jobs, project, path, gpu.device, gpu.queue, media_map, settings, start, end);
}

// ---------------------------------------------------------------------------
// [SECTION] The window
// ---------------------------------------------------------------------------

namespace {

// The line under the job area while no export runs: what renders and what
// encodes (the sinks encode in software).
std::string_view idle_text(bool lossless) {
  return lossless ? "Rendered on the GPU, encoded by Zinvo's own lossless codec."
                  : "Rendered on the GPU, encoded in software by the libavcodec encoders.";
}

}  // namespace

// Runs once per frame: each control draws itself and writes its change straight into the window
// state, so rows further down already see edits made above them. Picking a quality, preset, codec
// or resolution therefore has to leave codec, size, rate and quality consistent at once.
void Editor::export_window_frame(Ui& ui, const GpuContext& gpu) {
  ExportWindow& w = export_window;
  if (!w.open) return;
  const Theme& th = ui.theme;
  const Settings& s = project.settings;
  // The caller's layer is put back on the last line. A new early return below this point would
  // have to restore it too.
  const std::uint8_t base_layer = ui.layer;
  ui.layer = kLayerOverlay;
  DrawList& d = ui.draw();
  // The frame: dimmed window, shadows, border and card.
  d.fill_rect(ui.screen, 0x8c000000u);
  ui.overlay_rects.push_back(ui.screen);
  // The 500 by 510 card is centred and rounded to whole pixels so that its edges stay sharp; a
  // 1280 by 720 screen places it at 390, 105.
  const float x = std::round(ui.screen.x + (ui.screen.w - 500) / 2);
  const float y = std::round(ui.screen.y + (ui.screen.h - 510) / 2);
  // The shadow is six rounded rectangles drawn from largest and faintest to smallest and darkest,
  // with alpha rising from 11 to 34 of 255. Each step reaches 1.8 pixels further up but 4.2
  // further down, so the shadow appears to fall below the card.
  for (int k = 6; k >= 1; --k) {
    const double f = std::clamp((0.11 - 0.013 * k) * 1.4, 0.0, 1.0);
    if (f <= 0.001) continue;
    const float fk = static_cast<float>(k);
    d.fill_rounded({x - 3 * fk, y - 1.8f * fk, 500 + 6 * fk, 510 + 6 * fk}, 3 * fk + 10,
                   static_cast<Color>(255 * f) << 24);
  }
  d.fill_rounded({x - 1, y - 1, 502, 512}, 10, th.color(Theme::popup_border));
  {
    // The corner colours are given top pair first, which makes a slight vertical gradient from
    // lighter to darker.
    const Color top = lighten(th.color(1), 0.025f), bottom = darken(th.color(1), 0.02f);
    d.add_rect({x, y, 500, 510}, Rect{}, {top, top, bottom, bottom}, 10, 0, DrawMode::Shape,
               std::nullopt);
  }
  auto label = [&](float row_y, std::string_view text) {
    d.text(ui.text_system, {x + 22, row_y, 110, 28}, face::regular, th.font_size,
           th.color(Theme::text_dim), text, 0);
  };
  // Controls start at 132 and by default end at 478, leaving the same 22 pixel margin on the right
  // as the labels have on the left.
  auto control = [&](float row_y, float width = 346) { return Rect{x + 132, row_y, width, 28}; };
  // Taken once, before the quality row can change it, so the rows of one frame agree on a layout;
  // a switch to or from lossless rearranges them on the next frame.
  const bool lossless = w.quality == kQualityLossless;
  // Size and range are lambdas because the handlers below change the window state first and then
  // need the new values; results stored here would be stale.
  const auto size = [&] { return export_output_size(w, s); };
  const auto range_frames = [&] {
    const auto [a, b] = export_range(w, *this);
    return b - a;
  };
  const std::int64_t end_frame = project.end_frame();
  const double fps = timeline_fps(s);
  const bool running = std::holds_alternative<ExportState::Running>(w.job.state);

  // 1. Title and timeline length.
  d.text(ui.text_system, {x + 22, y + 18, 456, 26}, face::semibold, 16, th.color(Theme::text),
         "Export", 0);
  d.text(ui.text_system, {x + 22, y + 44, 456, 18}, face::regular, th.small_font_size,
         th.color(Theme::text_dim),
         format_timecode(s.fps_num, s.fps_den, end_frame) + " · " + std::to_string(end_frame) +
             " frames",
         0);

  // 2. Quality.
  label(y + 78, "Quality");
  {
    static const std::vector<std::string> kLabels = [] {
      std::vector<std::string> v;
      for (const QualityLevel& q : kQualityLevels) v.emplace_back(q.label);
      return v;
    }();
    // The widget edits a copy, and the clamped result is written back only when it reports a
    // change.
    std::size_t q = w.quality;
    if (ui.segmented(kQualityId, control(y + 78), q, kLabels)) {
      w.quality = std::min<std::size_t>(q, kQualityAdvanced);
      w.preset = 0;
      // A level without a positive factor leaves the current bit rate and size cap alone. The
      // others set their own rate, so a cap from an earlier preset has to go.
      if (const float f = kQualityLevels[w.quality].factor; f > 0) {
        w.mbps = export_factor_rate(export_base_rate(w.codec, size(), s), f);
        w.size_cap.reset();
      }
      set_export_extension();
    }
  }

  // 3. Preset.
  label(y + 118, "Preset");
  {
    static const std::vector<std::string> kNames = [] {
      std::vector<std::string> v;
      for (const ExportPreset& p : kExportPresets) v.emplace_back(p.name);
      return v;
    }();
    std::size_t p = w.preset;
    if (ui.dropdown(kPresetId, control(y + 118), p, kNames)) {
      w.preset = std::min<std::size_t>(p, kExportPresets.size() - 1);
      // Custom lifts the fixed frame and the size cap but keeps the codec, resolution and bit rate
      // as a starting point.
      if (w.preset == 0) {
        w.fixed_size.reset();
        w.size_cap.reset();
      } else {
        const ExportPreset& row = kExportPresets[w.preset];
        // These fields have to be stored before size() is called, because the output size is
        // worked out from the window state and the rate depends on it.
        w.codec = row.codec;
        w.resolution = row.resolution;
        w.fixed_size = row.fixed_size;
        w.size_cap = row.size_cap;
        w.mbps = export_factor_rate(export_base_rate(row.codec, size(), s), row.factor);
        // A size cap replaces the factor-based rate, using the range and audio choice of this
        // moment.
        if (row.size_cap) w.mbps = export_capped_rate(*row.size_cap, range_frames(), s, w.audio);
        // Leaving lossless matters here: otherwise export_job_settings would ignore the preset's
        // codec.
        w.quality = kQualityAdvanced;
        set_export_extension();
      }
    }
  }

  // 4. The file.
  label(y + 158, "File");
  ui.text_field(kPathId, control(y + 158, 260), w.path);
  if (ui.button(kBrowseId, {x + 398, y + 158, 80, 28}, "Browse…").clicked) {
    // Read again instead of using lossless, since the quality or preset row may have changed it
    // earlier in this frame.
    const bool ll = w.quality == kQualityLossless;
    // The dialog is offered only the file name; an empty field or a path ending in a slash has
    // none and gets the default.
    std::string name = std::filesystem::path(std::string(trim(w.path))).filename().string();
    if (name.empty()) name = ll ? "export.znv" : "export.mp4";
    const DialogFilter filter =
        ll ? DialogFilter{"Zinvo Lossless", "*.znv"} : DialogFilter{"MPEG-4 video", "*.mp4"};
    // A dismissed dialog returns nothing and leaves the path as it was.
    if (auto chosen = dialog::pick_save_path("Export", filter, name, ll ? "znv" : "mp4")) {
      w.path = chosen->string();
    }
  }

  // The y position where the range row starts, set by both branches because the lossless layout is
  // shorter.
  float next = 0;
  if (!lossless) {
    // 5.1 Codec.
    label(y + 198, "Codec");
    static const std::vector<std::string> kCodecs(kCodecLabels.begin(), kCodecLabels.end());
    std::size_t k = std::min<std::uint64_t>(w.codec, 2);
    if (ui.dropdown(kCodecId, control(y + 198), k, kCodecs)) {
      w.preset = 0;
      w.quality = kQualityAdvanced;
      w.codec = std::min<std::size_t>(k, 2);
      // Remembered as the user's choice; Editor::shutdown writes the preferences out. Codecs set
      // by a preset are not stored here.
      prefs.export_codec = w.codec;
      w.mbps = export_base_rate(w.codec, size(), s);
    }
    // 5.2 Resolution.
    label(y + 238, "Resolution");
    std::vector<std::string> sizes = {
        "Timeline (" + std::to_string(s.width) + " × " + std::to_string(s.height) + ")",
        "3840 × 2160",
        "2560 × 1440",
        "1920 × 1080",
        "1280 × 720",
        "854 × 480"};
    std::size_t r = std::min<std::uint64_t>(w.resolution, 5);
    // A preset's fixed frame appears as a seventh entry and is shown as selected. Picking it again
    // changes nothing, since only entries below 6 are acted on.
    if (w.fixed_size) {
      sizes.push_back(std::to_string(w.fixed_size->first) + " × " +
                      std::to_string(w.fixed_size->second) + " (cropped to fill)");
      r = 6;
    }
    if (ui.dropdown(kResolutionId, control(y + 238), r, sizes) && r < 6) {
      // Choosing a listed size drops the fixed frame, which also removes the extra entry on the
      // next frame.
      w.resolution = r;
      w.fixed_size.reset();
      w.preset = 0;
      w.quality = kQualityAdvanced;
      w.mbps = export_base_rate(w.codec, size(), s);
    }
    // 5.3 Bit rate and the size estimate over the whole timeline.
    label(y + 278, "Bit rate");
    if (ui.slider(kBitRateId, control(y + 278, 130), w.mbps, 0.1f, 0.2f, 400.0f, 1, " Mbit/s")) {
      // A rate set by hand ends the size cap; otherwise the next range change would overwrite it.
      w.size_cap.reset();
      w.quality = kQualityAdvanced;
    }
    // Mbit/s times seconds times 0.125 gives megabytes: 8 Mbit/s plus 0.192 for audio over 60 s
    // shows as 61 MB.
    const auto [ow, oh] = size();
    const double seconds = fps > 0 ? static_cast<double>(end_frame) / fps : 0.0;
    d.text(ui.text_system, {x + 274, y + 278, 204, 28}, face::regular, th.small_font_size,
           th.color(Theme::text_faint),
           printf_text("%u × %u  ·  ≈ %.0f MB", ow, oh, (w.mbps + kAudioMbps) * seconds * 0.125),
           0);
    next = y + 318;
  } else {
    // 6. The own codec needs no delivery settings.
    const Color dim = th.color(Theme::text_dim);
    d.text(ui.text_system, {x + 22, y + 198, 456, 18}, face::regular, th.small_font_size, dim,
           "Bit-exact — Zinvo's own ZNV1 codec, no delivery compression.", 0);
    d.text(ui.text_system, {x + 22, y + 216, 456, 18}, face::regular, th.small_font_size, dim,
           "Not playable outside Zinvo.", 0);
    const auto [ow, oh] = size();
    d.text(ui.text_system, {x + 22, y + 232, 456, 20}, face::regular, th.small_font_size,
           th.color(Theme::text_faint),
           printf_text("%u × %u  ·  often several times the size of a High export, more on busy "
                       "footage",
                       ow, oh),
           0);
    next = y + 274;
  }

  // 7. Range.
  label(next, "Range");
  {
    std::vector<std::string> ranges = {"Whole timeline"};
    const bool marks = export_marks_usable(*this);
    if (marks) ranges.emplace_back("In to Out marks");
    // While the marks are unusable the list shows the whole timeline, matching export_range, but
    // the stored choice is kept and applies again once they are usable.
    std::size_t r = marks ? std::min<std::uint64_t>(w.range, 1) : 0;
    if (ui.dropdown(kRangeId, control(next), r, ranges)) {
      w.range = std::min<std::size_t>(r, 1);
      // The same cap over a different duration allows a different rate: 10 MB with audio gives
      // 1.06 Mbit/s for 60 s but 2.31 for 30 s.
      if (w.size_cap) w.mbps = export_capped_rate(*w.size_cap, range_frames(), s, w.audio);
    }
  }

  // 8. Audio.
  ui.checkbox(kAudioId, {x + 132, next + 40, 346, 26}, w.audio,
              lossless ? "Include audio (raw, uncompressed)" : "Include audio (AAC 192 kbit/s)");

  // 9. The job area.
  const float ja = next + 80;
  // The last branch takes every state not named before it and reads its message, so a new state
  // without one needs its own branch above.
  std::visit(
      [&](const auto& st) {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, ExportState::Idle>) {
          d.text(ui.text_system, {x + 22, ja, 456, 44}, face::regular, th.small_font_size,
                 th.color(Theme::text_faint), idle_text(lossless), 0);
        } else if constexpr (std::is_same_v<T, ExportState::Running>) {
          d.fill_rounded({x + 22, ja + 4, 456, 6}, 3, th.color(Theme::field));
          // The bar is 456 pixels wide: 150 of 600 frames fill 114. A total of zero counts as one,
          // and the width is clipped when done exceeds total.
          const float part = 456.0f * static_cast<float>(st.done) /
                             static_cast<float>(std::max<std::uint64_t>(st.total, 1));
          d.fill_rounded({x + 22, ja + 4, std::min(part, 456.0f), 6}, 3, th.color(Theme::accent));
          // The inner min keeps the unsigned subtraction from wrapping. With 150 of 600 frames
          // done at 90 fps, 5 s are left.
          const double left =
              st.fps > 0 ? static_cast<double>(st.total - std::min(st.done, st.total)) / st.fps
                         : 0.0;
          d.text(ui.text_system, {x + 22, ja + 14, 456, 26}, face::mono, 11,
                 th.color(Theme::text_dim),
                 printf_text("%llu / %llu frames  ·  %.0f fps (%.1f× real time)  ·  %.0fs left",
                             static_cast<unsigned long long>(st.done),
                             static_cast<unsigned long long>(st.total), st.fps,
                             fps > 0 ? st.fps / fps : 0.0, left),
                 0);
          // No repaint request: the main loop redraws a running export at
          // its own slower pace, so that the job keeps the processor.
        } else if constexpr (std::is_same_v<T, ExportState::Done>) {
          // Length of the exported video divided by the time taken: 600 frames of a 30 fps
          // timeline in 5 s is 4.0× real time.
          const double speed =
              fps > 0 ? static_cast<double>(st.frames) / fps / std::max(st.seconds, 1e-6) : 0.0;
          d.text(ui.text_system, {x + 22, ja, 456, 22}, face::regular, th.font_size, th.color(19),
                 printf_text("Done in %.1fs — %.1f× real time · %s", st.seconds, speed,
                             st.description.c_str()),
                 0);
          d.text(ui.text_system, {x + 22, ja + 22, 456, 20}, face::regular, th.small_font_size,
                 th.color(Theme::text_faint), st.path.string(), 0);
        } else {
          d.text(ui.text_system, {x + 22, ja, 456, 44}, face::regular, th.font_size, th.color(21),
                 st.message, 0);
        }
      },
      w.job.state);

  // 10. The buttons.
  const Rect primary{x + 368, y + 460, 110, 32}, secondary{x + 248, y + 460, 110, 32};
  if (running) {
    // This only raises a flag for the job; the state is not changed here, so the progress row
    // stays until the job's state does.
    if (ui.button(kPrimaryId, primary, "Cancel").clicked) jobs.export_cancel->store(true);
  } else if (const auto* done = std::get_if<ExportState::Done>(&w.job.state)) {
    // Closing only hides the window and leaves the job's result in place.
    if (ui.button(kSecondaryId, secondary, "Close").clicked) w.open = false;
    if (ui.primary_button(kPrimaryId, primary, "Show File").clicked) {
      dialog::reveal_in_explorer(done->path);
    }
  } else {
    // Idle and failed exports share these buttons, so Export also serves to try again after a
    // failure. Cancel here just closes the window, as no job is running.
    if (ui.button(kSecondaryId, secondary, "Cancel").clicked) {
      w.open = false;
    } else if (ui.primary_button(kPrimaryId, primary, "Export").clicked) {
      // By now every row has applied its edits for this frame, so the job starts with what the
      // user sees. The job area is already drawn, so the new state shows on the next frame.
      start_export(gpu);
    }
  }
  ui.layer = base_layer;
}

}  // namespace zinvo
