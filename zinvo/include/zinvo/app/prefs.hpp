// The user's preferences: the Prefs record with its defaults, and its file
// settings.json (object or array form, load rules that correct out-of-range
// values, a write through the file piece's OutputFile), the legacy recent
// list of settings.txt, the list of recent projects and the default export
// folder; and the tables that give some preference indices their values.
// Loading never fails and saving never reports: an unusable file yields the
// defaults, a failed save is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/app/caption_style.hpp"

namespace zinvo {

// Outer position and inner size of the main window, in physical pixels.
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// Action configuration id → chord texts, ordered by id (byte order).
using KeyBindings = std::map<std::string, std::vector<std::string>>;

// An index field is an unsigned 64-bit choice among a fixed list; the comment
// gives the number of choices ("below N" at load) and what they mean.
// Fields in their declared, stored and read order.
struct Prefs {
  std::uint64_t autosave = 1;       // 5: off, every 1, 2, 5, 10 minutes
  bool recover = true;              // offer unsaved work of a run that did not close normally
  bool reopen_last = false;         // reopen the first recent project at start
  std::uint32_t undo_levels = 500;  // most undo steps kept, 10..5000
  std::vector<std::string> recent;  // recent project paths, newest first
  std::string font = "Open Sans";   // interface font family
  float ui_scale = 1.0f;            // interface size factor, 0.75..2.0
  std::uint64_t accent = 0;         // 7: amber, blue, green, purple, pink, red, teal
  std::uint64_t track_height = 1;   // 3: compact, normal, tall
  bool filmstrip = true;            // thumbnails along video clips
  bool waveforms = true;            // waveforms in audio clips
  bool perf_stats = false;          // decode and composite timings
  std::uint64_t time_display = 0;   // 3: timecode, frames, seconds
  bool tooltips = true;
  float left_w = 350.0f;        // left panel column, pixels, 240..900
  float right_w = 330.0f;       // right panel column, pixels, 260..900
  float top_frac = 0.58f;       // main-area fraction above the timeline, 0.25..0.8
  std::uint32_t grid_cols = 3;  // 1..16
  std::uint32_t grid_rows = 3;  // 1..16
  float grid_margin = 0.0f;     // grid inset, percent of the frame
  float grid_width = 1.0f;      // grid line thickness, pixels
  float grid_opacity = 0.45f;
  std::uint64_t grid_color = 0;  // 5: ffffff, 000000, ffd400, 00e5ff, ff3b6b
  bool grid_diagonals = false;
  bool grid_center = false;
  std::uint64_t frame_mode = 0;    // 6: 9:16, 1:1, 4:5, 4:3, 2.39:1, 1.85:1
  float frame_opacity = 0.85f;     // shade outside the frame guide
  std::uint64_t platform = 0;      // 4: none, Shorts, TikTok, Reels
  float freeze_secs = 2.0f;        // freeze-frame length, 0.1..60 s
  float dissolve_secs = 1.0f;      // new dissolve length, 0.05..10 s
  std::uint64_t big_step = 2;      // 5: 5 frames, 10 frames, 1 s, 2 s, 5 s
  std::uint64_t big_nudge = 1;     // 5: same choices as big_step
  bool delete_ripples = false;     // delete always closes the gap
  std::uint64_t import_place = 0;  // 3: only into an empty timeline, always append, never
  bool wheel_zooms = false;        // the wheel zooms the timeline (Ctrl does the other)
  bool snapping = true;
  bool linked = true;
  bool looping = false;
  std::uint64_t follow = 0;  // 3: page, smooth, off
  bool scrub_audio = true;
  std::uint64_t preview = 0;       // 4: automatic, full, half, quarter
  std::uint64_t shuttle_max = 1;   // 4: 4x, 8x, 16x, 32x
  std::string audio_device;        // empty for the system's default
  float volume = 1.0f;             // monitor volume, 0..2
  std::uint64_t cache = 1;         // 5: 256, 512, 1024, 2048, 4096 MiB
  std::uint64_t quality = 1;       // 4: lossless, high, standard, proxy
  std::uint64_t format = 0;        // 8: new-project formats, 0 match the first clip
  std::string export_dir;          // empty for default_export_dir()
  std::uint64_t export_codec = 0;  // 3: H.264, H.265, AV1
  bool reveal_export = true;
  std::uint64_t keymap = 0;  // 3: built-in bindings, preset 1, preset 2
  KeyBindings keys;          // the user's own bindings
  std::optional<WindowGeometry> window;
  bool maximized = false;
  CaptionStyle captions = CaptionStyle::defaults();

  // Every field at its default.
  static Prefs defaults() { return Prefs{}; }
  // A deep copy (nothing is shared).
  Prefs clone() const { return *this; }
  // Field by field; floats as numbers.
  friend bool operator==(const Prefs&, const Prefs&) = default;

  // The record of the preferences file; the defaults when the file cannot be
  // used, with the legacy recent list when settings.txt can be read.
  static Prefs load();
  // Writes the record to the preferences file through the file piece: a
  // temporary of this save's own beside the file a link names
  // ("{name}.{pid}-{n}-{hex}.tmp", never a fixed name), flushed to disk and
  // renamed over it, keeping its mode. Failures are dropped silently. The
  // first save over a file that `load` could not use first copies it to
  // "<file>.unreadable" beside the file a link names (one too large to read
  // is moved there). Nothing is written when the path names a folder, FIFO
  // or device.
  void save() const;
  // Puts `path` at the front of `recent`, removing equal entries and keeping
  // at most ten.
  static void push_recent(std::vector<std::string>& recent, const std::filesystem::path& path);
};

// The status shown once after a settings file could not be used.
inline constexpr std::string_view kSettingsUnreadableText =
    "Settings could not be read; defaults are used (the old file is kept as "
    "settings.json.unreadable)";
// The same for a settings file larger than 256 MiB, which is not read.
inline constexpr std::string_view kSettingsTooLargeText =
    "Settings file is larger than 256 MiB; defaults are used (the old file is kept as "
    "settings.json.unreadable)";
// The status to show once when a load since the last call found the
// settings file there but unusable: kSettingsUnreadableText,
// kSettingsTooLargeText, or "{path} is not a regular file; settings are not
// saved" for a folder, FIFO or device at the path (never waited on; saves
// leave it alone and write nothing beside it). None otherwise.
std::optional<std::string> take_settings_unreadable_notice();

// ZINVO_SETTINGS when set, else config_dir()/settings.json.
std::filesystem::path settings_path();
// $XDG_CONFIG_HOME/Zinvo (default ~/.config/Zinvo); the temporary folder's
// Zinvo without a home folder.
std::filesystem::path config_dir();
// The user's Videos folder (~/Videos); the temporary folder without a home.
std::filesystem::path default_export_dir();

// The record a preferences text holds, with the load rules applied; nothing
// when the text cannot be used. A UTF-8 byte-order mark before it is skipped.
std::optional<Prefs> prefs_from_json(std::string_view text);
// The stored text of a record: two-space layout, all 55 keys in order, no line
// break at the end.
std::string prefs_to_json(const Prefs& prefs);
// The recent list recovered from a legacy settings.txt text.
std::vector<std::string> legacy_recent(std::string_view text);

// Accent colours by the `accent` preference (#rrggbb).
inline constexpr std::array<std::uint32_t, 7> kAccentColors = {
    0xe8a33d, 0x4f8ff7, 0x4fbf73, 0x9d6cf2, 0xe8609a, 0xe5534b, 0x33b8b0};
// Frame-cache sizes by the `cache` preference, MiB.
inline constexpr std::array<std::uint64_t, 5> kFrameCacheMiB = {256, 512, 1024, 2048, 4096};

// The fastest shuttle rate for the `shuttle_max` preference: 4, 8, 16 or 32.
double fastest_shuttle_rate(std::uint64_t shuttle_max);
// Frames of one big step for a step-table index (`big_step`, `big_nudge`):
// 5, 10 frames, or 1, 2, 5 seconds at `fps` rounded half away from zero and
// at least 1; indices above 4 count as 4.
std::int64_t step_table_frames(std::uint64_t index, double fps);

}  // namespace zinvo
