// The main window as data: the panel geometry with its splitter clamps, the
// texts of the inspector's project summary, the menu bar's seven menus, and
// the export window's tables and derived values (output size, bit rates,
// range and job settings). The drawing lives in the Editor's window, menu
// bar and export window code; everything here is plain arithmetic on the
// Editor's state, so it is tested without a window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zinvo/app/app.hpp"
#include "zinvo/engine/export_job.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

inline constexpr float kMenuBarHeight = 34;

// The rectangles of one frame's normal layout, interface pixels.
struct WindowLayout {
  Rect bar;          // the menu bar
  float strip = 0;   // status strip height
  float main_h = 0;  // H: below the bar, above the strip
  float x0 = 0, y0 = 0;
  float content_w = 0;                      // C
  float share = 0;                          // S: what the two side panels may share
  float left = 0, right = 0;                // L, R: the side columns
  float top = 0;                            // V: the top row
  Rect left_split, right_split, row_split;  // splitter hit areas
  Rect browser, viewer, inspector, timeline, status;
};

// The layout of `window`; clamps `left_w` and `right_w` in place. Main
// heights too low for a 220 px top row over a 200 px timeline give the top
// row top_frac · H within 0..H instead; no rectangle has a negative size.
WindowLayout window_layout(Rect window, float& left_w, float& right_w, float top_frac,
                           bool perf_stats);
// The panel sizes a splitter drag to the pointer gives.
float dragged_left_width(const WindowLayout& l, float pointer_x, float right_w);
float dragged_right_width(const WindowLayout& l, float pointer_x, float left_w);
float dragged_top_frac(const WindowLayout& l, float pointer_y, float top_frac);

// fps_num ÷ fps_den with three decimals, trailing zeros and point removed
// ("29.97", "30"); a denominator of 0 counts as 1.
std::string frame_rate_text(std::uint32_t fps_num, std::uint32_t fps_den);
// A frame count by the time display preference: 0 timecode, 1 frames,
// 2 seconds ("{:.2} s", 0 when the frame rate is 0).
std::string frame_count_text(const Settings& s, std::int64_t frames, std::uint64_t time_display);
// "full", "½", "¼", "⅛" for the decode level (above 3 counts as 3).
std::string_view decode_level_label(std::uint32_t level);
// Label and value rows of the inspector's project summary.
std::vector<std::pair<std::string, std::string>> project_summary_rows(const Editor& e);
// The seven Performance rows.
std::vector<std::pair<std::string, std::string>> performance_rows(const Editor& e);

// ---------------------------------------------------------------------------
// Menu bar
// ---------------------------------------------------------------------------

// One row of a menu bar menu; label "-" makes a separator.
struct MenuBarItem {
  std::string label;
  std::string shortcut;
  std::uint8_t check = 2;  // 0 toggle off, 1 toggle on, 2 no toggle
  bool enabled = true;
  MenuCommand command;
};

struct MenuBarMenu {
  std::string_view title;
  std::vector<MenuBarItem> rows;
};

inline constexpr std::size_t kMenuCount = 7;

// The file stem a recent project is listed by: the last component (trailing
// separators ignored) cut before its last dot, unless the only dot is the
// first character; empty for a root.
std::string recent_project_stem(std::string_view path);
// The seven menus for the Editor's state now: "File", "Edit", "Clip",
// "Timeline", "Ingest", "View", "Help".
std::array<MenuBarMenu, kMenuCount> menu_bar_menus(const Editor& e);
// The project title: its name, with "  •" while it has unsaved changes.
std::string project_title(const Editor& e);
// The box of a project title `text_w` wide on the menu bar `bar`: centred on
// the bar in at most 400 px; in a narrow window moved right to clear the menu
// titles that end at `menus_end` and stopped 12 px short of the controls
// that start at `controls_x`, and narrowed to the space between them (the
// text is then cut with "…") when that is too small.
Rect menu_bar_title_box(Rect bar, float menus_end, float controls_x, float text_w);
// "Settings ({})" with the shortcut text of `settings` (empty without a chord).
std::string settings_button_tooltip(const Keymap& keymap);

// ---------------------------------------------------------------------------
// Export window
// ---------------------------------------------------------------------------

struct QualityLevel {
  std::string_view label;
  float factor = 0;  // bit-rate factor; 0 for Lossless and Advanced
};
inline constexpr std::array<QualityLevel, 5> kQualityLevels = {
    {{"Lossless", 0}, {"High", 2.0f}, {"Balanced", 1.0f}, {"Low", 0.5f}, {"Advanced", 0}}};
inline constexpr std::size_t kQualityLossless = 0, kQualityAdvanced = 4;

struct ExportPreset {
  std::optional<float> size_cap;  // MB
  std::string_view name;
  std::uint64_t codec = 0;
  std::uint64_t resolution = 0;  // 0 timeline size, 1..5 by height
  std::optional<std::pair<std::uint32_t, std::uint32_t>> fixed_size;
  float factor = 1;
};
extern const std::array<ExportPreset, 8> kExportPresets;

inline constexpr std::array<std::string_view, 3> kCodecLabels = {"H.264 (AVC)", "H.265 (HEVC)",
                                                                 "AV1"};
// Bits per pixel by codec: 0.1 for H.264, 0.065 for H.265 and AV1.
float bits_per_pixel(std::uint64_t codec);
// max(round(base × factor), 1).
float export_factor_rate(float base, float factor);
// The range [start, end): In to Out when chosen and In < Out, else the
// whole timeline.
std::pair<std::int64_t, std::int64_t> export_range(const ExportWindow& w, const Editor& e);
// Whether "In to Out marks" may be offered: both marks set with In < Out.
bool export_marks_usable(const Editor& e);
// The bit rate that keeps the file under `cap_mb`, two decimals, at least 0.2.
float export_capped_rate(float cap_mb, std::int64_t range_frames, const Settings& s, bool audio);
// What the job is handed for the window's choices.
ExportJobSettings export_job_settings(const ExportWindow& w, const Settings& s);

}  // namespace zinvo
