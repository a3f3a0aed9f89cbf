// Native file dialogs and the file manager: choose files to open, choose a
// path to save to, show the folder of a file, open a folder. The dialogs are
// zenity's (GTK) and block the calling thread while they are open; folders
// are opened with xdg-open, which is not waited for. Nothing here reports a
// failure: a dialog that cannot start, fails or is cancelled chooses nothing.
//
// Automation answers the dialogs without showing them: ZINVO_OPEN_TO answers
// every Open dialog (its value split at each ";", empty pieces kept) and
// ZINVO_SAVE_TO every Save dialog (its value as it is). Both are taken as
// bytes, like every path here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zinvo {

// The one file-type filter a dialog shows.
struct DialogFilter {
  std::string name;     // the label in the type list, such as "Media"
  std::string pattern;  // wildcard patterns separated by ";", such as "*.mp4;*.mov"
};

namespace dialog {

// The files chosen in an Open dialog, in the dialog's order; at most one
// unless `multi`. Empty when nothing was chosen.
std::vector<std::filesystem::path> pick_open_paths(std::string_view title,
                                                   const DialogFilter& filter, bool multi);

// The path chosen in a Save dialog that proposes `default_name`. A chosen
// name without an extension gets "." + `default_extension` (given without
// the dot); the dialog asks before an existing file is replaced, also when
// that file's name is the completed one. Nothing when nothing was chosen.
std::optional<std::filesystem::path> pick_save_path(std::string_view title,
                                                    const DialogFilter& filter,
                                                    std::string_view default_name,
                                                    std::string_view default_extension);

// What ends an open dialog before anyone answers it, for a program that
// must not wait on one: a stop signal, or the loss of the display the dialog
// shows on. While a dialog is open, the thread that opened it also waits for
// `stop_fd` to become readable and for `display_fd` to hang up (either may be
// -1). When one does, the dialog's program is killed and reaped, and
// `stopped` or `display_lost` is called, the display first when both are
// due; they are meant to end the process. Should one return, the dialog
// chooses nothing. A dialog asked for when one of them is due already is
// never shown: its hook is called at once. A dialog that ends by itself
// while the display has hung up (zenity ends with its display) calls
// `display_lost` too.
struct DialogWatch {
  int stop_fd = -1;
  std::function<void()> stopped;
  int display_fd = -1;
  std::function<void()> display_lost;
};

// Replaces the watch of every later dialog; an empty one watches nothing.
void set_dialog_watch(DialogWatch watch);

// Opens the folder that holds `path` in the file manager.
void reveal_in_explorer(const std::filesystem::path& path);

// Creates `folder` with its missing parents (failures ignored), then opens it
// in the file manager.
void open_in_explorer(const std::filesystem::path& folder);

}  // namespace dialog
}  // namespace zinvo
