// The editor's start, the unsaved-changes question, the orderly end, the
// status message and the hooked operations.
#include "zinvo/app/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "project/file_util.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/app/project_io.hpp"
#include "zinvo/codec/file_io.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo {

namespace {

// Options whose next word is their value, skipped when paths are collected.
constexpr std::string_view kValueOptions[] = {
    "--shot",   "--size",   "--zoom",   "--font",   "--scale",    "--click",   "--mouse",
    "--frames", "--select", "--script", "--resume", "--playhead", "--autoquit"};

// Compares whole words, so an option and its value must be two arguments. A form like "--size=10"
// does not count and makes no following word be skipped.
bool takes_value(std::string_view word) {
  for (std::string_view o : kValueOptions) {
    if (word == o) return true;
  }
  return false;
}

bool has_word(std::span<const std::string> args, std::string_view word) {
  for (const std::string& a : args) {
    if (a == word) return true;
  }
  return false;
}

// A signed decimal integer with an optional sign; nothing else.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // One sign at most is removed; a second one fails the digit test below, and a sign alone
    // leaves nothing and is refused.
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // The digits are gathered unsigned against the largest magnitude allowed, which is one greater
  // for negative numbers: 2^63 against 2^63 - 1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never overflows. With a limit of 127 and value 12, digit
    // 7 passes since (127 - 7) / 10 is 12, but digit 8 gives 11 and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The magnitude 2^63 has no positive signed counterpart to negate, so INT64_MIN is returned
  // directly.
  if (negative)
    return value == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

// Reads the link that Linux keeps to the running program; where it can't be read, the caller goes
// on without a path.
std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

// The row number is what the format preference holds, so reordering rows would change the meaning
// of settings already stored. Row 0 has zeros in place of a size and rate.
const std::array<NewProjectFormat, 8>& new_project_formats() {
  static const std::array<NewProjectFormat, 8> table = {{
      {"Match first clip", 0, 0, 0, 0},
      {"1080p 24", 1920, 1080, 24, 1},
      {"1080p 25", 1920, 1080, 25, 1},
      {"1080p 30", 1920, 1080, 30, 1},
      {"1080p 60", 1920, 1080, 60, 1},
      {"4K UHD 30", 3840, 2160, 30, 1},
      {"720p 30", 1280, 720, 30, 1},
      {"Vertical 1080×1920 30", 1080, 1920, 30, 1},
  }};
  return table;
}

Settings new_project_settings(std::uint64_t format_pref) {
  // Row 0 can't be used as settings, because its rate is 0/0. The project starts as 1080p at 30
  // instead.
  if (format_pref == 0) return Settings{1920, 1080, 30, 1};
  // Numbers past the end take the last row: 12 becomes 7, the vertical format. The 7 must follow
  // the table's size.
  const NewProjectFormat& row = new_project_formats()[std::min<std::uint64_t>(format_pref, 7)];
  return Settings{row.width, row.height, row.fps_num, row.fps_den};
}

// Counts clips from zero through the tracks in order. With 3 and 2 clips on two tracks, n = 4
// becomes 1 on the second track and finds its second clip.
std::optional<std::uint32_t> nth_clip_id(const Project& project, std::uint64_t n) {
  for (const Track& track : project.tracks) {
    if (n < track.clips.size()) return track.clips[n].id;
    // Reached only when n is at least the track's clip count, so the subtraction can't wrap.
    n -= track.clips.size();
  }
  return std::nullopt;
}

bool is_project_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view ext = ".zinvo";
  // A name that is just the extension is no project. The test also keeps the iterator arithmetic
  // below inside the string.
  if (name.size() <= ext.size()) return false;
  return std::equal(ext.begin(), ext.end(), name.end() - static_cast<std::ptrdiff_t>(ext.size()),
                    [](char e, char c) {
                      // Only the file's letters are lowered, and only ASCII ones, so "Cut.ZINVO"
                      // matches too.
                      return e == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
                    });
}

// Collects every word that is neither an option nor an option's value. A word with a single dash
// counts as a path.
std::vector<std::filesystem::path> command_line_paths(std::span<const std::string> args) {
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("--")) {
      // An option that comes last without its value moves i past the end, which simply ends the
      // loop.
      if (takes_value(args[i])) ++i;
      continue;
    }
    // Absolute, so that the project's media and file name the same files
    // whatever folder a later start (or a recovery) runs in.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(args[i], ec);
    // If no absolute path can be made, the word is kept as typed and not dropped.
    paths.push_back(ec ? std::filesystem::path(args[i]) : std::move(absolute));
  }
  return paths;
}

// Builds the editor in a fixed order: preferences feed the project and key map, command line files
// come before recovery, and the last project is reopened only if nothing else claimed the start.
// Failures of audio or compositor do not stop it.
Editor Editor::create(const GpuContext& gpu, std::span<const std::string> args, EditorHooks hooks) {
  Editor e;
  // Set first, because later steps such as the recovery scan look at the hooks.
  e.hooks = std::move(hooks);
  // 1-4. Preferences, the new project, the key map, the clean snapshot.
  const Prefs loaded = Prefs::load();
  e.project = Project::new_project("Untitled", new_project_settings(loaded.format));
  e.keymap = Keymap::build(loaded.keymap, loaded.keys);
  // The reference for unsaved changes; equal to the project here, so a fresh editor has none.
  e.saved = e.project;
  // 6. The audio output; playback runs on the wall clock without one.
  e.player = std::make_unique<Player>(std::make_shared<PlayerShared>());
  if (auto started = e.player->start_output(); started) {
    // The status holds the device's name on success and the reason on failure.
    e.player_status = e.player->device_name;
  } else {
    e.player_status = "no audio output (" + started.error() + ")";
  }
  // 7, 8.
  if (auto compositor = Compositor::create(gpu.device, gpu.queue)) {
    e.compositor.emplace(std::move(*compositor));
  }
  e.gpu_name = gpu.description;
  // 9.
  e.keymap_source = KeymapSource{loaded.keymap, loaded.keys};
  // Two copies: prefs may change from here on, as --font does below, while prefs_saved keeps what
  // was loaded.
  e.prefs = loaded;
  e.prefs_saved = loaded;
  e.left_w = loaded.left_w;
  e.right_w = loaded.right_w;
  e.top_frac = loaded.top_frac;
  e.snapping = loaded.snapping;
  e.linked_selection = loaded.linked;
  e.loop_playback = loaded.looping;
  if (auto notice = take_settings_unreadable_notice()) e.set_status(std::move(*notice), true);
  // 10. The command line's font and paths.
  if (auto font = option_value(args, "--font")) e.prefs.font = *font;
  const std::vector<std::filesystem::path> paths = command_line_paths(args);
  bool opened_project = false;
  for (const auto& p : paths) {
    // The first project on the command line wins and the other paths are ignored: "a.mp4 b.zinvo
    // c.mp4" opens only b.zinvo.
    if (is_project_path(p)) {
      e.open_project_file(p);
      // Set whatever the outcome of opening, so a project that fails to open does not turn into a
      // media import.
      opened_project = true;
      break;
    }
  }
  if (!opened_project && !paths.empty()) e.import_media(paths, true);
  // 11, 12.
  e.headless = has_word(args, "--shot");
  // A run with --shot leaves the settings alone unless the variable is set; the next line does the
  // same for recovery files.
  e.writes_settings = !e.headless || std::getenv("ZINVO_SETTINGS") != nullptr;
  e.keeps_recovery = !e.headless || std::getenv("ZINVO_AUTOSAVE_DIR") != nullptr;
  // 13. A restart request left from before is stale.
  if (!e.headless) (void)take_restart_request(settings_path());
  // 14.
  if (auto exe = current_exe()) {
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(*exe, ec);
    // Path and time are set together or not at all.
    if (!ec) {
      e.exe_path = *exe;
      e.exe_mtime = mtime;
    }
  }
  // 15.
  bool resumed = false;
  if (auto resume = option_value(args, "--resume")) {
    // The result counts, not the option: a failed resume still lets the last project be reopened
    // below.
    resumed = e.restore_recovered_project(*resume);
  }
  // 16.
  bool found_entries = false;
  // Temporaries of recovery writes that a kill cut short go first; the
  // project's media files and caches (opened, resumed or imported above)
  // are kept from it whatever their names.
  fileio::keep_project_files(e.project);
  if (e.keeps_recovery) reclaim_autosave_temporaries(autosave_dir());
  // So do the caches that imports of killed editors left staged in the
  // media folder, whichever media they were for; those of editors still
  // running are theirs.
  if (!e.headless) reclaim_stale_files_ending(media_cache_dir(), ".znv", ".part");
  if (e.prefs.recover && e.keeps_recovery) {
    std::vector<RecoveryEntry> entries =
        e.hooks.scan_recovery ? e.hooks.scan_recovery(e) : scan_recovery(autosave_dir());
    // The question appears only when there is something to recover, and it then keeps the last
    // project from being opened underneath it.
    if (!entries.empty()) {
      found_entries = true;
      e.modal.kind = Modal::RecoverUnsaved{std::move(entries)};
    }
  }
  // 17.
  if (!found_entries && !resumed && paths.empty() && !e.headless && e.prefs.reopen_last &&
      !e.prefs.recent.empty()) {
    // Only a regular file: a FIFO left in its place would hold the start.
    const std::filesystem::path last = e.prefs.recent.front();
    if (fileio::is_readable_regular_file(last)) e.open_project_file(last);
  }
  // 18-20.
  if (auto text = option_value(args, "--playhead")) {
    // Text that is no integer leaves the playhead where it was.
    if (auto frame = parse_signed(*text)) e.playhead = *frame;
  }
  if (auto text = option_value(args, "--select")) {
    if (auto n = parse_count(*text)) {
      // Runs after all opening and resuming, since the number refers to the clips of the final
      // project; 0 is the first.
      if (auto id = nth_clip_id(e.project, *n)) e.selection = {*id};
    }
  }
  if (has_word(args, "--export")) e.open_export_window();
  return e;
}

// Returns true when the caller may drop the current project: nothing to lose, "No", or a save that
// succeeded. Each cancelled dialog returns false.
bool Editor::confirm_discard_changes() {
  if (project == saved) return true;
  // A project that ends at frame 0 is dropped without a question, even if it differs from the
  // saved state.
  if (project.end_frame() == 0) return true;
  const auto answer = show_message_box({"Zinvo",
                                        "Save changes to \"" + project.name + "\"?",
                                        BoxIcon::Warning,
                                        {"Yes", "No", "Cancel"}});
  // Answers are button positions, so 1 is "No". The recovery file goes too, as the user has given
  // the work up.
  if (answer == std::optional<std::size_t>{1}) {
    remove_autosave();
    return true;
  }
  // Covers both "Cancel" and a box closed without an answer.
  if (answer != std::optional<std::size_t>{0}) return false;
  std::optional<std::filesystem::path> path = project_path;
  // A project that was never saved needs a place first; the hook, if set, takes the dialog's
  // place.
  if (!path) {
    path = hooks.pick_save_path
               ? hooks.pick_save_path(*this)
               : dialog::pick_save_path("Save project", DialogFilter{"Zinvo project", "*.zinvo"},
                                        project.name + ".zinvo", "zinvo");
  }
  if (!path) return false;
  return save_project_file(*path, pack_on_save, true);
}

// The reverse of the copying in create(). It must run before save_prefs(), or the layout of this
// session is lost.
void Editor::store_live_layout() {
  prefs.left_w = left_w;
  prefs.right_w = right_w;
  prefs.top_frac = top_frac;
  prefs.snapping = snapping;
  prefs.linked = linked_selection;
  prefs.looping = loop_playback;
}

void Editor::end_export() {
  // Other jobs' messages are only counted meanwhile: nothing is applied any
  // more.
  if (!jobs.export_running) return;
  jobs.export_cancel->store(true);
  // The wait is bounded, so an export that does not react to the cancel flag holds the exit for
  // about a minute at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (jobs.export_running && std::chrono::steady_clock::now() < deadline) {
    // The short timeout lets the deadline be tested even when no message arrives.
    if (auto event = jobs.rx.recv_for(std::chrono::milliseconds(50))) jobs.note(*event);
  }
}

// Ends without keeping unsaved work: the recovery file is removed, so any question to the user has
// to come before this call.
void Editor::shutdown() {
  end_export();
  store_live_layout();
  save_prefs();
  if (autosave_path) remove_autosave();
}

// Like shutdown(), but unsaved work goes to a recovery file. Without waiting, a running export is
// only told to stop. The error returned is that of the recovery write alone.
std::expected<void, std::string> Editor::shutdown_keeping_work(bool wait_for_export) {
  if (wait_for_export)
    end_export();
  else if (jobs.export_running)
    jobs.export_cancel->store(true);
  store_live_layout();
  save_prefs();
  // When recovery is off or nothing is unsaved, an existing recovery file is removed instead.
  if (keeps_recovery && has_unsaved_work(project, saved))
    return write_autosave(project, project_path, autosave_path, project_file_identity);
  if (autosave_path) remove_autosave();
  return {};
}

void Editor::save_prefs() {
  if (writes_settings) prefs.save();
}

void Editor::set_status(std::string text, bool error, double now) {
  // Errors get six seconds and other messages three: at time 10 the stored time is 16 or 13. A new
  // message replaces the current one.
  status = StatusMessage{std::move(text), now + (error ? 6.0 : 3.0), error};
}

void Editor::set_status(std::string text, bool error) {
  // For callers without a time of their own; the interface clock stands in.
  set_status(std::move(text), error, ui_time);
}

void Editor::post_status(std::string text, bool error) {
  // Holds one message, so a second post before the first is taken replaces it.
  queued_status = std::pair{std::move(text), error};
}

std::string Editor::tooltip_with_shortcut(std::string_view text, Action a) const {
  return actions::tooltip_with_shortcut(keymap, text, a);
}

// ---------------------------------------------------------------------------
// Hooked operations
// ---------------------------------------------------------------------------

// Opening, saving, recovery and the restart are in app_project.cpp.

}  // namespace zinvo
