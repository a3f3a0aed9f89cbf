// The settings window: a modal card with the list of its seven pages and the
// rows of the chosen one, every control writing straight into the editor's
// live preferences (the tick saves and applies them); Restore Defaults for
// the fields of one page, the media cache row, the list of audio outputs,
// and the Keyboard page, which searches, captures, moves, removes and resets
// key chords by writing the `keymap` and `keys` preferences.
//
// The rules behind the rows work without a window and are declared here for
// the tests: the size texts, the cache folder's measure and clean-up, the
// choice lists, Restore Defaults, the chord capture and the search.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/app/actions.hpp"
#include "zinvo/ui/input.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

struct Editor;

// The pages of the settings window, in list order.
enum class SettingsPage : std::uint8_t {
  General = 0,
  Appearance = 1,
  Editing = 2,
  Playback = 3,
  Import = 4,
  Export = 5,
  Keyboard = 6,
};

// The settings window's state while it is open; dropped when it closes.
struct SettingsState {
  // Total size and number of the files in the media cache folder, measured
  // once and kept until Clear Unused drops it.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cache_stats;
  // The Keyboard page's search text.
  std::string query;
  // The footer notice and the UI time it was set.
  std::optional<std::pair<std::string, double>> notice;
  // The audio output devices, listed once and dropped after a pick.
  std::optional<std::vector<std::string>> output_devices;
  SettingsPage page = SettingsPage::General;
  float scroll = 0;            // offset of the page content as drawn, px
  float scroll_target = 0;     // offset the content moves toward
  float content_height = 0;    // height of the page content last frame
  std::uint8_t capture = 255;  // action whose key chord is awaited; 255 none
  // Whether the system font files of the optional family can be read,
  // checked once per opening.
  std::optional<bool> system_font;
};

// The window for one frame: draws it, applies what the user did in it and
// returns false once Close or Done was clicked (the capture ended and any
// text edit finished first), true otherwise. Escape is the tick's.
bool settings_window(Editor& editor, Ui& ui, SettingsState& state);

// The row cursor of a settings page: the content's left edge, its width and
// the current top.
struct SettingsCursor {
  float x = 0;
  float w = 0;
  float y = 0;
};

// The label side of one row (the title, and the subtitle under it when
// there is one); advances the cursor past the row (46 px with a subtitle, 34
// without) and returns the 280 × 28 rectangle of the row's control at its
// right edge.
Rect settings_row_header(Ui& ui, SettingsCursor& cursor, std::string_view title,
                         std::optional<std::string_view> subtitle);

namespace settings {

// The page's title ("General" … "Keyboard").
std::string_view page_title(SettingsPage page);

// Names of the accent colours, indexed like kAccentColors.
inline constexpr std::array<std::string_view, 7> kAccentNames = {"Amber", "Blue", "Green", "Purple",
                                                                 "Pink",  "Red",  "Teal"};

// The interface size choices: their labels and the `ui_scale` values.
inline constexpr std::array<std::string_view, 8> kScaleLabels = {"80%",  "90%",  "100%", "110%",
                                                                 "125%", "150%", "175%", "200%"};
inline constexpr std::array<float, 8> kScaleValues = {0.8f,  0.9f, 1.0f,  1.1f,
                                                      1.25f, 1.5f, 1.75f, 2.0f};
// The choice nearest to `ui_scale`; the first of two equally near.
std::size_t scale_choice(float ui_scale);

// A byte count as shown for the cache folder, in decimal units: "{:.0} KB"
// below 10⁶ bytes, "{:.0} MB" below 10⁹, else "{:.1} GB".
std::string size_text(std::uint64_t bytes);

// The regular files (not folders, not links) directly in `dir`: their total
// size and their number; (0, 0) when the folder cannot be listed.
std::pair<std::uint64_t, std::uint64_t> measure_cache(const std::filesystem::path& dir);

// Whether a file name is the temporary file of a process that still runs
// ("{cache name}.{pid}-{n}-{tag}.part", this process included).
bool part_file_in_use(std::string_view name);

// What Clear Unused removed: the number of files and their bytes.
struct ClearResult {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Deletes every entry directly in `dir` that is not among `keep` (compared
// as canonical paths) and is not the temporary file of a running process.
// Entries are deleted as files: folders stay, and an entry that cannot be
// deleted is skipped without a word.
ClearResult clear_unused(const std::filesystem::path& dir,
                         std::span<const std::filesystem::path> keep);

// The cache files the editor still needs: the cache of every media of the
// open project and, for each media still being ingested, the cache file its
// ingest will write.
std::vector<std::filesystem::path> cache_files_in_use(const Editor& editor);

// The names of the audio output devices, in the order the audio layer lists
// them; empty when they cannot be listed.
std::vector<std::string> output_device_names();

// The output device list: "System default", the devices, and "{name} (not
// connected)" when `stored` names none of them. `shown` is the entry
// `stored` stands for.
struct DeviceChoices {
  std::vector<std::string> items;
  std::size_t shown = 0;
};
DeviceChoices device_choices(std::span<const std::string> devices, std::string_view stored);
// The `audio_device` value of a picked entry: the device's name, or the
// empty text for "System default" and the "(not connected)" entry.
std::string device_of_choice(std::span<const std::string> devices, std::size_t picked);

// The font families offered: "Open Sans", "Segoe UI" when its system files
// can be read, "IBM Plex Sans" and "Inter".
std::vector<std::string> font_choices(bool system_font);

// Restore Defaults: copies the defaults of the page's own fields into the
// live state (the live toggles for snapping, linked selection and looping)
// and sets the notice "{title} settings restored to defaults". Nothing for
// the Keyboard page, which has its own reset.
void restore_defaults(Editor& editor, SettingsState& state, SettingsPage page, double now);

// --- Keyboard page ---

// Labels of the key map presets 0, 1 and 2.
inline constexpr std::array<std::string_view, 3> kPresetLabels = {"Zinvo", "Alternative 1",
                                                                  "Alternative 2"};

// Whether an action is listed for the query: every white-space separated word
// of the trimmed, lower-cased query occurs in "{label} {category} {chords}"
// (the chords' display texts joined by spaces), lower-cased. An empty query
// lists every action.
bool action_matches(Action a, std::string_view query, std::span<const KeyChord> chords);

// The capture step of one frame: while `capture` names an action, the first
// chord of this frame's keys (all of them are taken out of the Ui) is bound
// to it, moved from the action that had it, or reported as already bound;
// plain Escape cancels. Without keys, a primary or secondary press ends the
// capture. Writes only the `keys` preference and the notice.
void capture_step(Editor& editor, Ui& ui, SettingsState& state, double now);

// Removes every chord that is the same key as `chord` from the action's
// chords (equal neighbours then collapsed) and notes "Removed {} from “{}”".
void remove_chord(Editor& editor, SettingsState& state, Action a, const KeyChord& chord,
                  double now);
// Picks a preset; the user's bindings stay. Notes "{} keys loaded" (and
// "· your {} custom bindings are kept" when there are some).
void pick_preset(Editor& editor, SettingsState& state, std::uint64_t preset, double now);
// Drops all of the user's bindings; notes "{} custom bindings removed".
void reset_all_keys(Editor& editor, SettingsState& state, double now);

// The Keyboard page's rows from the cursor, inside the clipped viewport.
void keyboard_page(Editor& editor, Ui& ui, SettingsState& state, SettingsCursor& cursor,
                   Rect viewport);

// The footer notice: replaces any earlier one.
void set_notice(SettingsState& state, std::string text, double now);

}  // namespace settings
}  // namespace zinvo
