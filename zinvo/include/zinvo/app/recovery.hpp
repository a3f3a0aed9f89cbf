// Recovery files: while a project has unsaved work the editor keeps a copy
// of it in the recovery folder, and holds an exclusive flock on its side
// file F.lock so that a later start can tell the files of crashed editors
// (unlocked) from those of editors still running. Also the scan that lists
// the crashed editors' files, the autosave timer rule, the restart request
// an installer leaves, and the command line of a restart. File errors here
// are silent by design: the timer simply tries again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/app/prefs.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// $ZINVO_AUTOSAVE_DIR unchanged when set, else the folder "autosave" beside
// the media cache folder. Creates no recovery folder.
std::filesystem::path autosave_dir();

// The letters, digits (any script), spaces, '-' and '_' of the name, in
// order; "Untitled" when none is left.
std::string clean_recovery_name(std::string_view project_name);
// Milliseconds since 1970 of the system clock; 0 before 1970.
std::uint64_t unix_millis_now();
// "{cleaned name} {ms}.autosave.zinvo".
std::string recovery_file_name(std::string_view project_name, std::uint64_t unix_ms);

// The side files of recovery file F.
std::filesystem::path recovery_origin_path(const std::filesystem::path& file);  // F + ".origin"
std::filesystem::path recovery_lock_path(const std::filesystem::path& file);    // F + ".lock"

// Which file a name stood for, and as it was then: its device and inode,
// and its size and modification time to the nanosecond (a file written in
// place, or another file given the same inode number, differs in them),
// links followed.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0, mtime_s = 0, mtime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the file `path` names now; none when it cannot be stat'ed.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Writes the project into this instance's recovery file `current`, choosing
// a new name in the recovery folder (and storing it in `current`) when it is
// empty: locks the file, writes it through the file piece (a temporary of
// its own beside it, "{F}.{pid}-{n}-{hex}.tmp", flushed to disk and renamed
// over the file, after the temporaries of killed writes of F are removed),
// then writes the origin file or removes it. The origin holds the project's
// own file as an absolute path and, on a last line, `identity`: the identity
// of that file as the project was opened from or last saved to it, "{device}
// {inode} {size} {mtime seconds} {mtime nanoseconds}"; without one, the path
// alone. Fails when the folder, the temporary or the rename failed, with
// "{folder or file}: {the system's message}" ("…: No space left on device");
// `current` then keeps its name (and the lock) so the next write retries the
// same file.
std::expected<void, std::string> write_autosave(
    const Project& project, const std::optional<std::filesystem::path>& project_file,
    std::optional<std::filesystem::path>& current,
    std::optional<FileIdentity> identity = std::nullopt);

// Removes the temporaries that writes of killed instances left in the
// recovery folder `dir` (by the file piece's rule: the process in the name
// no longer runs and no writer holds the file's lock, so at once; only where
// locks may not hold, after a day). Run at start, before the scan, so that a
// restart right after a kill leaves no such file behind.
void reclaim_autosave_temporaries(const std::filesystem::path& dir);

// Holds the process's one recovery lock on `file`: nothing to do when it is
// already held there; otherwise the lock of F.lock is taken (created when
// missing, opened close-on-exec so no child keeps it alive) and, once held,
// replaces any lock this process held on another file. Returns whether this
// process now holds the lock of `file` (false when another instance holds
// it or the lock file cannot be opened).
bool lock_autosave(const std::filesystem::path& file);
// Deletes F and F.origin, drops the process's lock when it is the lock of
// F, and deletes F.lock.
void remove_autosave(const std::filesystem::path& file);
// Drops the process's lock, whichever file it belongs to, leaving the files
// on disk (a restart hands them to the new instance).
void release_autosave_lock();
// The recovery file whose lock this process holds.
std::optional<std::filesystem::path> held_autosave_lock();

// One recovery file of a crashed editor.
struct RecoveryEntry {
  std::filesystem::path path;
  std::string name;                             // the stored project's name
  std::optional<std::filesystem::path> origin;  // the origin file's path, when not empty
  double age = 0.0;         // seconds since the last write; 0 when in the future
  std::uint64_t clips = 0;  // over all tracks
  double duration = 0.0;    // seconds of the stored timeline
  // The identity the origin file recorded; none in an origin file written
  // without one (or by an older writer, with device and inode only).
  std::optional<FileIdentity> origin_identity;
};

// Reads recovery file `file` as an entry with the given age; none when it
// cannot be read or parsed.
std::optional<RecoveryEntry> read_recovery_entry(const std::filesystem::path& file, double age);
// The recovery files in `dir` (names ending exactly in ".autosave.zinvo")
// that no running instance holds locked and that parse, youngest first (a
// stable order: equal ages keep the listing order). Empty when the folder
// cannot be listed.
std::vector<RecoveryEntry> scan_recovery(const std::filesystem::path& dir);

// A recovered project ready to install.
struct RecoveredProject {
  Project project;
  // The origin, when it still names the same file: an absolute path to a
  // regular file whose identity (device, inode, size and modification time)
  // is the recorded one. Otherwise none (also for an origin without an
  // identity), and the work is an unsaved project that asks for a place on
  // save.
  std::optional<std::filesystem::path> project_file;
  std::optional<FileIdentity> project_file_identity;
  Project saved;         // the snapshot to install: empty, in the stored frame format
  bool adopted = false;  // this instance now holds the file's lock and writes it from now on
};
// Reads and parses the entry's file and locks it for this instance; a file
// whose lock another running instance holds is used without adopting it.
// None when the file cannot be read or parsed.
std::optional<RecoveredProject> load_recovered_project(const RecoveryEntry& entry);

// The autosave interval of the `autosave` preference in seconds: 0, 1, 2,
// 5 or 10 minutes (0 turns autosave off; larger values count as 10 minutes).
double autosave_interval_seconds(std::uint32_t autosave_pref);
// The timer, run once per frame with the UI clock: true when an interval
// has passed since `last_check` (which is then set to now). An interval of
// 0 never fires.
bool autosave_due(double now, double& last_check, std::uint32_t autosave_pref);
// Seconds until autosave_due fires (0 when it would now); none when the
// interval is 0.
std::optional<double> autosave_due_in(double now, double last_check, std::uint32_t autosave_pref);
// The `autosave` preference as the timer reads it (values above 4 as 4).
std::uint32_t autosave_setting(const Prefs& prefs);
// Whether the project holds work worth keeping: it differs from the saved
// snapshot and its timeline is not empty.
bool has_unsaved_work(const Project& project, const Project& saved);

// "restart-request" in the folder of the preferences file.
std::filesystem::path restart_request_path(const std::filesystem::path& settings_file);
// Deletes the restart-request file; true when it existed.
bool take_restart_request(const std::filesystem::path& settings_file);

// The arguments after the program of a restart: "--resume F" when the work
// went into recovery file F, else the project's own file as a positional
// argument when there is one, then "--playhead n".
std::vector<std::string> restart_arguments(const std::optional<std::filesystem::path>& resume,
                                           const std::optional<std::filesystem::path>& project_file,
                                           std::int64_t playhead);

}  // namespace zinvo
