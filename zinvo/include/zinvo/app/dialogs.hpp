// The editor's modal dialogs: the shared card frame and button row, and the
// plain rules behind the dialog bodies, which work without a window: the
// time reader of Go to Timecode, the command palette's selection and
// scrolling, the re-timing of Timeline Settings, the path rule of Save
// Project, the age texts of the recovery dialog and the silence analysis of
// Remove Silences. The dialogs themselves are Editor::draw_modal (app.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zinvo/app/actions.hpp"
#include "zinvo/app/captions_ui.hpp"
#include "zinvo/app/recovery.hpp"
#include "zinvo/app/settings_ui.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/lib.hpp"

namespace zinvo {

// The one open modal dialog; none when the variant holds None.
struct Modal {
  struct None {};
  struct ClipSpeed {
    bool ripple = true;
    std::uint32_t clip = 0;
    float percent = 100;
  };
  struct RemoveSilences {
    bool needs_analysis = true;
    float threshold_db = -40;
    float min_silence = 0.6f;
    float padding = 0.12f;
    std::vector<std::pair<std::int64_t, std::int64_t>> cuts;
    bool unreadable = false;  // some audio in the range cannot be read: no cuts
    // The open containers (id, reader) the analysis saw, sorted.
    std::vector<std::pair<std::uint32_t, const void*>> media_seen;
  };
  struct AutoCaptions {
    std::unique_ptr<AutoCaptionsState> state;
  };
  struct Settings {
    std::unique_ptr<SettingsState> state;
  };
  struct CommandPalette {
    float scroll = 0;
    std::uint64_t selected = 0;
    std::string query;
  };
  struct GoToTimecode {
    bool error = false;
    std::string text;
  };
  struct RecoverUnsaved {
    std::vector<RecoveryEntry> entries;
  };
  struct TimelineSettings {
    float width = 0, height = 0;
    std::uint64_t rate_preset = 4;
  };
  struct SaveProject {
    bool include_media = false;
    std::string location;
    std::string confirmed;  // the location Browse chose; its dialog asked before replacing
  };
  using Kind = std::variant<None, ClipSpeed, RemoveSilences, AutoCaptions, Settings, CommandPalette,
                            GoToTimecode, RecoverUnsaved, TimelineSettings, SaveProject>;
  Kind kind;

  // The tag 0..9 in the order above.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(kind.index()); }
  bool is_none() const { return kind.index() == 0; }
  template <class T>
  T* get() {
    return std::get_if<T>(&kind);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }
};

struct Keymap;

namespace dialogs {

// The number with that many decimals ("%.*f").
std::string decimal(double value, int decimals);

// A frame range [first, second) on the timeline.
using FrameRange = std::pair<std::int64_t, std::int64_t>;

// ---------------------------------------------------------------------------
// Frame and buttons
// ---------------------------------------------------------------------------

// The darkened window behind a dialog (black at `alpha` of 255 on the overlay
// layer), registered as an overlay occluder so the panels underneath ignore
// the pointer.
void draw_backdrop(Ui& ui, std::uint8_t alpha);
// The card's six-layer shadow, 1-pixel border and gradient body at `card`.
void draw_card(Ui& ui, Rect card);
// The backdrop and a centred card of width × height with its title and
// subtitle (nothing for an empty one); leaves the overlay layer current and
// returns the card.
Rect draw_modal_frame(Ui& ui, float width, float height, std::string_view title,
                      std::string_view subtitle);

// What the shared button row reported this frame.
struct ButtonRow {
  bool cancel = false;
  bool confirm = false;
};
// "Cancel" and the accent confirming button at the card's bottom right; ids
// `id_base` + 1 and + 2.
ButtonRow button_row(Ui& ui, Rect card, std::uint64_t id_base, std::string_view confirm_label,
                     float confirm_width = 100);

// ---------------------------------------------------------------------------
// Go to Timecode
// ---------------------------------------------------------------------------

// The frame a typed time names: "1:23:10" or "12310" (hours, minutes,
// seconds and frames from the right, ':' ';' '.' between fields), "90f"
// frames, "2.5s" seconds, a leading '+' or '-' for a move from the
// playhead; clamped to 0 .. max(end, 0). Sums that overflow saturate.
// Nothing when the text cannot be read.
std::optional<std::int64_t> read_time(std::string_view text, std::uint32_t fps_num,
                                      std::uint32_t fps_den, std::int64_t playhead,
                                      std::int64_t end);

// ---------------------------------------------------------------------------
// Command palette
// ---------------------------------------------------------------------------

inline constexpr std::size_t kPaletteRows = 12;  // rows shown at most
inline constexpr float kPaletteRowHeight = 32;

// The commands matching the query (trimmed and lower-cased), in id order.
std::vector<Action> palette_matches(std::string_view query, const Keymap& keymap);
// Rows shown for that many matches: min(max(matches, 1), 12).
std::size_t palette_visible_rows(std::size_t matches);
// One frame's keys and wheel: Down and Up move `selected` within the
// matches, then `scroll` (the first row shown) follows the selection, then
// a wheel notch up (wheel > 0) or down moves it by one row within the list.
void palette_navigate(float& scroll, std::uint64_t& selected, std::size_t matches, bool down,
                      bool up, float wheel);

// ---------------------------------------------------------------------------
// Timeline Settings
// ---------------------------------------------------------------------------

struct ShapePreset {
  std::string_view label;
  std::uint32_t width, height;
};
struct RatePreset {
  std::string_view label;
  std::uint32_t fps_num, fps_den;
};
const std::array<ShapePreset, 7>& shape_presets();
const std::array<RatePreset, 8>& rate_presets();
// The preset whose rate equals (num, den) exactly, else 4 (30 fps).
std::uint64_t rate_preset_of(std::uint32_t fps_num, std::uint32_t fps_den);

// A typed frame size as stored: rounded, saturated, made even, 16 below 18.
std::uint32_t timeline_dimension(float value);

// Re-times every timed value of the project by the factor r (start, length,
// in-point, fades, transitions, entrance and exit lengths, key times and
// markers), so each keeps its time in seconds. Afterwards the clips of a
// track do not overlap: an earlier clip is shortened to end where the next
// starts, and a clip that rounding put on (or before) the start of the one
// before it starts where that one ends instead, losing those first frames
// as a head trim would (its in-point and keys follow). Keys of one parameter
// rounded onto one frame become one key: the latest of them.
void retime_project(Project& project, double r);

// ---------------------------------------------------------------------------
// Save Project
// ---------------------------------------------------------------------------

// The file a typed location saves to: white space trimmed, the extension
// set to "zinvo" unless it is exactly that. Nothing for an empty location
// or one without a file name ("dir/", ".", "..").
std::optional<std::filesystem::path> save_target(std::string_view location);
// Whether a typed location is not empty yet names no file: it has no file
// name, or it is an existing folder.
bool names_a_folder(std::string_view location);
inline constexpr std::string_view kChooseFileName = "Choose a file name";

// ---------------------------------------------------------------------------
// Recover unsaved work
// ---------------------------------------------------------------------------

// "just now", "{n} min ago", "{n} h ago" or "{n} days ago" ("1 day ago").
std::string age_text(double age_secs);
// "{clips} clips · {seconds} s · autosaved {age} · {origin or never saved}"
// ("1 clip · ...").
std::string recovery_line(const RecoveryEntry& entry);

// ---------------------------------------------------------------------------
// Remove Silences
// ---------------------------------------------------------------------------

struct SilenceSettings {
  float threshold_db = -40;  // quieter than this counts as silent
  float min_silence = 0.6f;  // seconds
  float padding = 0.12f;     // seconds kept at each side of a cut
};

inline constexpr std::size_t kSilenceWindow = 960;   // floats: 480 stereo frames, 10 ms
inline constexpr std::size_t kSilenceChunk = 48000;  // sample frames mixed at a time
inline constexpr std::size_t kSilenceWindowsPerSecond = 100;

// The largest absolute value of the samples, not-a-number ignored; 0 for
// none. Runs over eight lanes at a time.
float window_peak(std::span<const float> samples);
// The same, one sample at a time.
float window_peak_plain(std::span<const float> samples);

// What the enabled clips on unmuted audio tracks whose media has audio give
// over the range: none of them, all readable (their container is open in
// the media map), or at least one that cannot be read (offline or still
// importing).
enum class RangeAudio { None, Readable, Unreadable };
RangeAudio range_audio(const Project& project, const MediaMap& media, FrameRange range);
inline constexpr std::string_view kSilenceUnreadableText =
    "Some audio in this range is offline or still importing";

// The silent stretches of the mixed timeline audio in the range, as frame
// ranges in ascending order: 10 ms windows whose peak lies below the
// threshold, in runs of at least min_silence, minus the padding wherever a
// run meets sound. Nothing unless the range's audio is all readable.
std::vector<FrameRange> find_silences(const Project& project, const MediaMap& media,
                                      FrameRange range, const SilenceSettings& settings);

// The cut frames in seconds at the project's rate.
double cut_seconds(const Project& project, std::span<const FrameRange> cuts);
// "1 silent stretch · 1.7 s will be removed" (or "… stretches …"), or
// "No silences found with these settings." without cuts.
std::string silence_result_text(const Project& project, std::span<const FrameRange> cuts);
// "Removed 1 silence · 1.7 s tightened" (or "… silences …").
std::string silence_status_text(const Project& project, std::span<const FrameRange> cuts);

}  // namespace dialogs
}  // namespace zinvo
