// The settings window's rules that need no window: size texts, the media
// cache folder's measure and clean-up, the choice lists of the interface
// size, the fonts and the audio outputs, and Restore Defaults.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "zinvo/app/app.hpp"
#include "zinvo/app/settings_ui.hpp"
#include "zinvo/engine/audio.hpp"
#include "zinvo/media/ingest.hpp"

namespace zinvo::settings {

namespace fs = std::filesystem;

namespace {

// Computes the settings window's answers from plain values, folders and editor state, and draws
// nothing. A stored setting becomes a list index through functions such as device_choices, and
// device_of_choice turns an index back into a setting, so both must see the same list. For the
// cache, cache_files_in_use yields paths in the form clear_unused takes as its keep list. File
// system errors are not reported: the functions skip the entry or return what they have counted so
// far.
constexpr std::array<std::string_view, 7> kPageTitles = {
    "General", "Appearance", "Editing", "Playback", "Import", "Export", "Keyboard"};

// The path as the comparison of Clear Unused sees it: canonical as far as it
// exists, so that two spellings of one file are one.
fs::path comparable(const fs::path& p) {
  // Resolving follows links, so a link in the cache folder to a kept file compares equal to that
  // file and is kept too. If resolving fails, a purely textual clean-up still gives a path to
  // compare.
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

}  // namespace

std::string_view page_title(SettingsPage page) {
  // The titles must stand in the order of the enum. The limit 6 is the table's last index, so a
  // page value beyond it shows the last title instead of reading past the array.
  return kPageTitles[std::min<std::size_t>(static_cast<std::size_t>(page), 6)];
}

// The strict comparison keeps the earlier entry on a tie: between entries 1.0 and 1.5, 1.25 picks
// whichever is listed first. A NaN scale fails every comparison and gives index 0.
std::size_t scale_choice(float ui_scale) {
  std::size_t best = 0;
  double best_d = std::abs(static_cast<double>(kScaleValues[0]) - ui_scale);
  for (std::size_t i = 1; i < kScaleValues.size(); ++i) {
    const double d = std::abs(static_cast<double>(kScaleValues[i]) - ui_scale);
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// Units are decimal, not powers of 1024: 400 bytes give "0 KB", 2,340,000 give "2 MB" and
// 1,260,000,000 give "1.3 GB".
std::string size_text(std::uint64_t bytes) {
  char buf[48];
  const double b = static_cast<double>(bytes);
  if (bytes < 1'000'000) {
    std::snprintf(buf, sizeof buf, "%.0f KB", b / 1e3);
  } else if (bytes < 1'000'000'000) {
    std::snprintf(buf, sizeof buf, "%.0f MB", b / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f GB", b / 1e9);
  }
  return buf;
}

std::pair<std::uint64_t, std::uint64_t> measure_cache(const fs::path& dir) {
  std::uint64_t bytes = 0, files = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {0, 0};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate error code for each entry: a file that vanishes between listing and measuring is
    // skipped without ending the walk. The status is the link's own, so links are not counted, and
    // subfolders are not entered.
    std::error_code st_ec;
    const fs::file_status st = it->symlink_status(st_ec);
    if (st_ec || !fs::is_regular_file(st)) continue;
    const std::uintmax_t size = it->file_size(st_ec);
    if (st_ec) continue;
    bytes += size;
    ++files;
  }
  return {bytes, files};
}

// Expects the process id after the last dot before the suffix, followed by a dash:
// "clip.mov.4242-1.part" leaves the tag "4242-1" and tests process 4242. "clip.part" has no such
// tag and counts as not in use.
bool part_file_in_use(std::string_view name) {
  if (!name.ends_with(".part")) return false;
  name.remove_suffix(5);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view tag = name.substr(dot + 1);
  long pid = 0;
  const auto [end, err] = std::from_chars(tag.data(), tag.data() + tag.size(), pid);
  // Zero and negative numbers are refused because kill would take them as process groups, not as
  // one process.
  if (err != std::errc{} || end == tag.data() || end == tag.data() + tag.size() || *end != '-' ||
      pid <= 0) {
    return false;
  }
  if (pid == static_cast<long>(::getpid())) return true;
  // A process that cannot be signalled for lack of permission still runs.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

ClearResult clear_unused(const fs::path& dir, std::span<const fs::path> keep) {
  std::set<fs::path> kept;
  for (const fs::path& p : keep) kept.insert(comparable(p));
  ClearResult result;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return result;
  // The listing is completed before anything is removed, since deleting during a directory walk
  // leaves it unspecified which entries the walk still returns.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    if (kept.contains(comparable(entry))) continue;
    // An ingest still writing its temporary file would fail at its rename.
    if (part_file_in_use(entry.filename().native())) continue;
    // The size has to be read before unlink, after which the name is gone. lstat looks at a link
    // itself, as unlink does, so a link never adds its target's size.
    struct stat st {};
    const bool have_size = ::lstat(entry.c_str(), &st) == 0;
    // unlink removes files and links only; folders refuse and stay.
    if (::unlink(entry.c_str()) != 0) continue;
    ++result.files;
    if (have_size && st.st_size > 0) result.bytes += static_cast<std::uint64_t>(st.st_size);
  }
  return result;
}

std::vector<fs::path> cache_files_in_use(const Editor& editor) {
  std::vector<fs::path> used;
  for (const Media& m : editor.project.media) {
    if (!m.cache.empty()) used.push_back(m.cache);
    const auto state = editor.import_states.find(m.id);
    const bool ingesting = state != editor.import_states.end() &&
                           std::holds_alternative<ImportStatus::Progress>(state->second.state);
    // While an import runs, the path derived from the source is added as well, so its target is
    // protected even if the cache field is still empty. A path listed twice does no harm, as
    // clear_unused collects them in a set.
    if (ingesting && !m.source.empty()) used.push_back(cache_path(m.source));
  }
  return used;
}

std::vector<std::string> output_device_names() {
  std::vector<std::string> names;
  OutputDevices devices;
  while (auto name = devices.next_name()) names.push_back(std::move(*name));
  return names;
}

// Index 0 is the default and device i sits at i + 1. With devices A and B, a stored B shows index
// 2; a stored C is appended as not connected and shows index 3.
DeviceChoices device_choices(std::span<const std::string> devices, std::string_view stored) {
  DeviceChoices c;
  c.items.reserve(devices.size() + 2);
  c.items.emplace_back("System default");
  c.items.insert(c.items.end(), devices.begin(), devices.end());
  if (stored.empty()) return c;
  const auto found = std::ranges::find(devices, stored);
  if (found != devices.end()) {
    c.shown = 1 + static_cast<std::size_t>(found - devices.begin());
  } else {
    c.items.push_back(std::string(stored) + " (not connected)");
    c.shown = c.items.size() - 1;
  }
  return c;
}

std::string device_of_choice(std::span<const std::string> devices, std::size_t picked) {
  // With two devices, index 3 is the not-connected entry; like index 0 it gives an empty name,
  // which device_choices reads as the system default.
  if (picked == 0 || picked > devices.size()) return {};
  return devices[picked - 1];
}

std::vector<std::string> font_choices(bool system_font) {
  std::vector<std::string> fonts = {"Open Sans"};
  // The optional entry shifts those after it, so an index means the same font only for the same
  // value of system_font.
  if (system_font) fonts.emplace_back("Segoe UI");
  fonts.emplace_back("IBM Plex Sans");
  fonts.emplace_back("Inter");
  return fonts;
}

void set_notice(SettingsState& state, std::string text, double now) {
  state.notice = std::pair{std::move(text), now};
}

void restore_defaults(Editor& e, SettingsState& state, SettingsPage page, double now) {
  const Prefs d = Prefs::defaults();
  Prefs& p = e.prefs;
  switch (page) {
    case SettingsPage::General:
      p.autosave = d.autosave;
      p.recover = d.recover;
      p.reopen_last = d.reopen_last;
      p.undo_levels = d.undo_levels;
      break;
    case SettingsPage::Appearance:
      p.font = d.font;
      p.ui_scale = d.ui_scale;
      p.accent = d.accent;
      p.track_height = d.track_height;
      p.time_display = d.time_display;
      p.filmstrip = d.filmstrip;
      p.waveforms = d.waveforms;
      p.perf_stats = d.perf_stats;
      p.tooltips = d.tooltips;
      break;
    case SettingsPage::Editing:
      p.freeze_secs = d.freeze_secs;
      p.dissolve_secs = d.dissolve_secs;
      p.big_step = d.big_step;
      p.big_nudge = d.big_nudge;
      p.delete_ripples = d.delete_ripples;
      p.wheel_zooms = d.wheel_zooms;
      // Snapping and linked selection live in the editor itself, not in its Prefs, so they are
      // reset there; looping on the Playback page is the same.
      e.snapping = d.snapping;
      e.linked_selection = d.linked;
      break;
    case SettingsPage::Playback:
      p.scrub_audio = d.scrub_audio;
      p.follow = d.follow;
      p.preview = d.preview;
      p.shuttle_max = d.shuttle_max;
      p.audio_device = d.audio_device;
      p.volume = d.volume;
      p.cache = d.cache;
      e.loop_playback = d.looping;
      break;
    case SettingsPage::Import:
      p.import_place = d.import_place;
      p.quality = d.quality;
      p.format = d.format;
      break;
    case SettingsPage::Export:
      p.export_dir = d.export_dir;
      p.export_codec = d.export_codec;
      p.reveal_export = d.reveal_export;
      break;
    case SettingsPage::Keyboard:
      // Returns before the notice, because nothing has been reset for this page.
      return;
  }
  set_notice(state, std::string(page_title(page)) + " settings restored to defaults", now);
}

}  // namespace zinvo::settings
