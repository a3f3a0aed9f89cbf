// The editor state: the Editor record with the open project, its history and
// saved snapshot, the live preferences and key map, the interface state, the
// open modal dialog, the export window's job state, the background jobs and
// their channels, the audio output and the preview compositor; its start
// (Editor::create), the per-frame tick (Editor::update_frame), the results of
// background work that only the tick applies, and the orderly end.
//
// Operations that other parts of the editor provide are reached through
// named hooks (EditorHooks): each Editor operation of that name calls its
// hook when one is set and otherwise does its built-in work, which for some
// is nothing yet. Tests put recording fakes there.
//
// Index:
//   [SECTION] Small records
//   [SECTION] Modal dialogs
//   [SECTION] Background results
//   [SECTION] Hooks
//   [SECTION] Editor
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zinvo/app/actions.hpp"
#include "zinvo/app/caption_style.hpp"
#include "zinvo/app/keymap.hpp"
#include "zinvo/app/pack.hpp"
#include "zinvo/app/prefs.hpp"
#include "zinvo/app/recovery.hpp"
#include "zinvo/engine/audio.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/engine/gpu_compositor.hpp"
#include "zinvo/engine/jobs.hpp"
#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/lib.hpp"
#include "zinvo/ui/render.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// [SECTION] Small records
// ---------------------------------------------------------------------------

// The GPU device and queue with the description "<adapter> · <back end>".
struct GpuContext {
  std::string description;
  gpu::Device device;
  gpu::Queue queue;
};

// The one status message.
struct StatusMessage {
  std::string text;
  double expires = 0;  // seconds on the UI clock
  bool error = false;
};

// One row of the new-timeline-format table.
struct NewProjectFormat {
  std::string_view label;
  std::uint32_t width = 0, height = 0, fps_num = 0, fps_den = 0;
};

// The eight formats offered for new projects; row 0 ("Match first clip")
// stores zeros.
const std::array<NewProjectFormat, 8>& new_project_formats();
// The format of a new project for the `format` preference: 1920×1080 at 30/1
// for 0, else the row min(format, 7).
Settings new_project_settings(std::uint64_t format_pref);

// Accent colours by the `accent` preference (#rrggbb).
inline constexpr std::array<std::uint32_t, 7> kAccentColors = {
    0xe8a33d, 0x4f8ff7, 0x4fbf73, 0x9d6cf2, 0xe8609a, 0xe5534b, 0x33b8b0};
// Frame-cache sizes by the `cache` preference, MiB.
inline constexpr std::array<std::uint64_t, 5> kFrameCacheMiB = {256, 512, 1024, 2048, 4096};

// What the key map was built from.
struct KeymapSource {
  std::uint64_t preset = 0;
  KeyBindings keys;
};

// A shuttle in progress: rate, start frame and start instant.
struct Shuttle {
  double rate = 0;
  std::int64_t start_frame = 0;
  std::chrono::steady_clock::time_point start;
};

// The state of an import, by media id.
struct ImportStatus {
  struct Progress {
    float fraction = 0;
    double rate = 0;
  };
  struct Ready {};
  struct Failed {
    std::string message;
  };
  std::variant<Progress, Ready, Failed> state;
};

// The export job's state inside the export window.
struct ExportState {
  struct Idle {};
  struct Running {
    std::uint64_t done = 0, total = 0;
    double fps = 0;
  };
  struct Done {
    std::filesystem::path path;
    std::string description;
    double seconds = 0;
    std::uint64_t frames = 0;
  };
  struct Failed {
    std::string message;
  };
  std::variant<Idle, Running, Done, Failed> state;
};

// The export window: open flag, output path and the job state.
struct ExportWindow {
  bool open = false;
  std::filesystem::path path;
  ExportState job;
};

// The thumbnail requests not yet answered, and how many thumbnails the cache
// keeps.
struct ThumbCache {
  std::set<std::pair<std::uint32_t, std::uint64_t>> pending;  // (media id, source frame)
  std::size_t capacity = 600;
};

// ---------------------------------------------------------------------------
// [SECTION] Modal dialogs
// ---------------------------------------------------------------------------

// The settings window's state while it is open.
struct SettingsState {
  std::uint64_t page = 0;  // 0 General .. 6 Keyboard
  bool capturing = false;  // waiting for a key combination to bind
};

// The Auto Captions dialog's state while it is open.
struct AutoCaptionsState {
  std::optional<double> preview_started;
  CaptionStyle style = CaptionStyle::defaults();
  std::vector<std::uint32_t> restyle_ids;
  Project preview;
  std::vector<std::string> preview_words;
  std::uint64_t style_tab = 0;
  std::int64_t preview_frame = 0;
  std::size_t preview_track = 0;
  std::uint64_t platform = 0;
  std::array<bool, 3> model_present{};
  std::uint8_t source = 0;  // 0 whole timeline, 1 In–Out, 2 selected clip
};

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

// ---------------------------------------------------------------------------
// [SECTION] Background results
// ---------------------------------------------------------------------------

// A recognised word waiting to be placed as part of a caption.
struct PendingWord {
  std::string text;
  double start = 0, end = 0;  // seconds from the start of the captioned range
};

// The running caption job's placement state.
struct CaptionRun {
  enum class State : std::uint8_t { None, Running, HasTrack };
  State state = State::None;
  std::size_t track = 0;  // index of the caption track, with HasTrack
  bool has_last = false;
  std::uint32_t last_clip = 0;
  double last_end = 0;  // seconds: end of the last word of the last placed group
  CaptionStyle style = CaptionStyle::defaults();
  std::vector<PendingWord> pending;
  std::vector<std::uint32_t> new_clips;
  std::optional<Project> undo;
  std::int64_t range_start = 0;  // timeline frame where 0 s lies
};

// Gaps between words that close a caption, seconds.
inline constexpr double kCaptionPause = 0.35;

// Whether a recognised text counts as a word: it holds an ASCII letter or
// digit, or a character above U+00A9 that is alphabetic or numeric.
bool is_caption_word(std::string_view text);
// "{n} caption" or "{n} captions".
std::string caption_count_text(std::uint64_t n);

// ---------------------------------------------------------------------------
// [SECTION] Hooks
// ---------------------------------------------------------------------------

struct Editor;

// Operations that other parts of the editor fill in. An empty hook leaves
// the Editor operation of the same name to its built-in work.
struct EditorHooks {
  std::function<void(Editor&, const std::filesystem::path&)> open_project_file;
  // Installs the recovery file named by --resume; true when it read.
  std::function<bool(Editor&, const std::filesystem::path&)> restore_recovered_project;
  std::function<std::vector<RecoveryEntry>(Editor&)> scan_recovery;
  // (path, pack, wait) → whether the save succeeded.
  std::function<bool(Editor&, const std::filesystem::path&, bool, bool)> save_project_file;
  std::function<std::optional<std::filesystem::path>(Editor&)> pick_save_path;
  std::function<void(Editor&)> remove_autosave;
  std::function<void(Editor&, double)> autosave_timer;
  std::function<void(Editor&, const std::filesystem::path&, const Project&)> mark_saved;
  std::function<std::expected<void, std::string>(Editor&, double)> restart_keeping_work;
  std::function<void(Editor&)> commit_pending_undo;
  std::function<void(Editor&)> open_export_window;
  std::function<void(Editor&, const std::vector<std::filesystem::path>&, bool)> import_media;
  std::function<void(Editor&, Action, Ui&, const GpuContext&)> run_action;
  std::function<void(Editor&)> play_pause;
  std::function<void(Editor&, const JobEvent&)> ingest_event;
  std::function<void(Editor&, Ui&, double)> dropped_files;
  std::function<void(Editor&, double)> playback_clock;
  std::function<void(Editor&, Ui&, double)> space_bar;
  std::function<void(Editor&, double)> shuttle;
  std::function<void(Editor&, double)> scene_cut_result;
  std::function<void(Editor&, Ui&, const GpuContext&, UiRenderer&, gpu::CommandEncoder&)> interface;
  std::function<void(Editor&, const GpuContext&, UiRenderer&)> thumbnail_drain;
  std::function<void(Editor&)> place_caption_segments;
  std::function<std::uint64_t(Editor&)> finish_caption_job;
};

// ---------------------------------------------------------------------------
// [SECTION] Editor
// ---------------------------------------------------------------------------

struct Editor {
  // Builds the editor from the preferences and the command line (without
  // the program name). Never fails: a failing step leaves its field at the
  // start value. `hooks` are in place before the first step runs.
  static Editor create(const GpuContext& gpu, std::span<const std::string> args,
                       EditorHooks hooks = {});

  // One frame: preferences applied and saved, background results, keys and
  // the interface (called between Ui::begin_frame and Ui::end_frame).
  void update_frame(Ui& ui, const GpuContext& gpu, UiRenderer& renderer,
                    gpu::CommandEncoder& encoder);
  // True when the current project may be discarded (asks to save when it
  // holds unsaved work on a non-empty timeline).
  bool confirm_discard_changes();
  // The last step of an orderly exit: the live toggles and panel sizes into
  // the preferences, the preferences saved, this instance's recovery file
  // removed.
  void shutdown();
  // Copies the live panel sizes and toggles into their preference fields.
  void store_live_layout();

  // The status message, for 3 s (6 s for an error) from `now`.
  void set_status(std::string text, bool error, double now);
  // The same at the last frame's UI time.
  void set_status(std::string text, bool error = false);
  // The tooltip of a button bound to `a`: "{text} ({shortcut})".
  std::string tooltip_with_shortcut(std::string_view text, Action a) const;
  // Whether the project differs from its saved snapshot.
  bool dirty() const { return !(project == saved); }
  bool playing() const { return player && player->shared && player->shared->playing.load(); }

  // Opening and saving projects.
  // Makes `opened` the open project with `path` as its file: playback
  // stopped, the media pass (caches opened, re-ingests started, the rest
  // offline and counted in a status), history, selection, marks and playhead
  // reset, and the project clean.
  void install_project(Project opened, std::optional<std::filesystem::path> path);
  // Drops the editing state that belongs to the replaced project; filled by
  // the edit commands.
  void reset_project_state();
  // The Save (false) and Save As (true) commands.
  void save_project(bool save_as);
  // Installs the project of a recovery file as the current, unsaved project
  // and makes the file this instance's recovery file (unless another running
  // instance holds it); false when it cannot be read or parsed.
  bool restore_recovered_project(const RecoveryEntry& entry);

  // The hooked operations.
  void open_project_file(const std::filesystem::path& path);
  // The same for the recovery file `--resume` names.
  bool restore_recovered_project(const std::filesystem::path& path);
  bool save_project_file(const std::filesystem::path& path, bool pack, bool wait);
  void remove_autosave();
  void mark_saved(const std::filesystem::path& path, const Project& snapshot);
  std::expected<void, std::string> restart_keeping_work(double now);
  void commit_pending_undo();
  void open_export_window();
  void import_media(const std::vector<std::filesystem::path>& paths, bool place);
  void run_action(Action a, Ui& ui, const GpuContext& gpu);
  void play_pause();
  void place_caption_segments();
  std::uint64_t finish_caption_job();

  // The open modal dialog for one frame, drawn over the panels: taken out
  // of `modal`, drawn and applied, and put back while it stays open.
  void draw_modal(Ui& ui, const GpuContext& gpu, UiRenderer& renderer);
  // The command palette with an empty query being edited.
  void open_command_palette(Ui& ui);
  // Go to Timecode with the playhead's timecode being edited.
  void open_go_to_timecode(Ui& ui);
  // Filled in elsewhere; a stub until then.
  void set_playhead(std::int64_t frame);

  // The tick's pieces, in the order the tick runs them.
  void apply_live_prefs(Ui& ui, double now);  // steps 1 to 8
  void drain_jobs(double now);                // step 11
  void apply_job_event(JobEvent event, double now);
  void caption_segment(const JobEvent::CaptionSegment& segment);
  void drain_pack_save(double now);                              // step 12
  void key_commands(Ui& ui, const GpuContext& gpu, double now);  // step 18

  EditorHooks hooks;

  // Document and history
  Project project;
  History history;
  Project saved;
  std::optional<std::filesystem::path> project_path;
  std::optional<Project> pending_undo;
  std::uint64_t edit_counter = 1;
  std::vector<std::uint32_t> selection;
  std::optional<std::int64_t> in_mark, out_mark;
  std::int64_t playhead = 0;

  // Preferences and keys
  Prefs prefs;
  Prefs prefs_saved;
  Keymap keymap;
  KeymapSource keymap_source;
  float left_w = 350, right_w = 330, top_frac = 0.58f;
  bool snapping = true, linked_selection = true, loop_playback = false;

  // Interface state
  std::optional<std::pair<std::string, bool>> queued_status;  // (text, error)
  std::optional<StatusMessage> status;
  Modal modal;
  ExportWindow export_window;
  bool blade_tool = false;
  bool preview_fullscreen = false;
  std::optional<bool> window_fullscreen_request;
  bool show_safe_areas = false, show_grid = false, show_aspect_frame = false;
  bool pack_on_save = false;
  bool quit_requested = false;
  bool update_available = false;
  double last_update_check = 0;
  std::optional<std::filesystem::path> exe_path;
  std::optional<std::filesystem::file_time_type> exe_mtime;
  std::optional<std::filesystem::path> autosave_path;
  double px_per_frame = 4.0;
  double scroll_frame = 0;
  float timeline_x = 0, timeline_width = 0;
  std::optional<Shuttle> shuttle;
  std::array<std::string, 6> browser_search;
  bool headless = false;  // built by the screenshot harness

  double last_autosave_at = 0;
  double prefs_saved_at = 0;
  double pointer_moved_at = 0;
  std::deque<std::chrono::steady_clock::time_point> frame_times;
  double display_fps = 0;
  std::optional<std::int64_t> play_until;
  std::optional<double> space_down_at;
  bool space_shuttle = false;  // Space held past 0.18 s: fast play
  bool resume_after_scrub = false;
  std::optional<std::string> audio_device_applied;
  bool fit_pending = false;
  double ui_ms = 0;
  double composite_ms = 0, decode_ms = 0;
  std::uint64_t cached_frames = 0;
  std::uint32_t decode_level = 0;
  bool viewer_drag = false;
  std::optional<std::uint32_t> selected_gap;
  std::vector<Clip> clipboard;
  float inspector_scroll = 0;
  double ui_time = 0;  // the last frame's UI clock

  // Engines, jobs and caches
  JobRunner jobs;
  ThumbCache thumbs;
  MediaMap media_map;
  std::map<std::uint32_t, ImportStatus> import_states;
  std::set<std::uint32_t> place_when_ready;
  std::unique_ptr<Player> player;
  std::string player_status;  // the output's description, "no audio output ({})" on failure
  bool mix_stale = true;
  std::optional<Compositor> compositor;
  std::string gpu_name;
  std::optional<PackSave> pack_save;
  std::optional<CaptionRun> caption_run;
  std::uint8_t caption_stage = 255;  // 0 preparing, 1 downloading, 2 captioning; 255 no job
  float caption_fraction = 0;
};

// The clip numbered `n` when the clips of all tracks are counted from 0,
// track after track, each track in start order.
std::optional<std::uint32_t> nth_clip_id(const Project& project, std::uint64_t n);
// Whether a command-line path names a project: extension exactly "zinvo"
// on a file name that is not ".." with at least one character before the dot.
bool is_project_argument(const std::filesystem::path& path);
// The positional paths of a command line: words not beginning with "--",
// skipping the value after each option that takes one.
std::vector<std::filesystem::path> command_line_paths(std::span<const std::string> args);

}  // namespace zinvo
