// Native file dialogs through zenity and folders through xdg-open. Both are
// found on $PATH and started through process::spawn: every title, filter and
// file name reaches them as an argument of its own, never through a shell,
// and they inherit no descriptor of ours but 0 to 2. An open dialog also
// watches what the program's DialogWatch names.
#include "zinvo/app/dialog.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/process.hpp"

namespace zinvo::dialog {
namespace fs = std::filesystem;

namespace {

// The one --file-filter argument of a filter: "NAME | PAT PAT ...". GTK
// matches patterns case-sensitively while the patterns mean either case, so
// each ASCII letter becomes a class of both ("*.mp4" -> "*.[mM][pP]4").
// Empty pieces of the ";" list are left out.
std::string filter_argument(const DialogFilter& filter) {
  std::string arg = "--file-filter=" + filter.name + " |";
  std::string_view rest = filter.pattern;
  while (true) {
    const auto semi = rest.find(';');
    const std::string_view piece = rest.substr(0, semi);
    if (!piece.empty()) {
      arg += ' ';
      for (const char c : piece) {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (!lower && !upper) {
          arg += c;
          continue;
        }
        const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
        arg += {'[', l, static_cast<char>(l - 'a' + 'A'), ']'};
      }
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return arg;
}

std::mutex g_watch_mutex;
DialogWatch g_watch;

DialogWatch current_watch() {
  std::lock_guard lock(g_watch_mutex);
  return g_watch;
}

// How the wait on a dialog ended.
enum class Wait : std::uint8_t {
  Closed,       // the dialog closed its output: it has answered or ended
  Stopped,      // the watch's stop descriptor became readable
  DisplayLost,  // the watch's display connection hung up
};

// The hang-up of a stream socket's other end: POLLHUP once both directions
// are shut (a local X server gone), POLLRDHUP when only its writing side is
// (a server over TCP).
constexpr short kHungUp = POLLRDHUP | POLLHUP | POLLERR;

// Whether `fd` reports any of `events` now, without waiting.
bool ready_now(int fd, short events) {
  if (fd < 0) return false;
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (p.revents & events) != 0;
}

// Everything the child writes to the pipe `fd` until it closes it, into
// `out`, unless the watch ends the wait first. A hung-up display counts
// before a stop.
Wait read_all(int fd, const DialogWatch& watch, std::string& out) {
  pollfd fds[3] = {{fd, POLLIN, 0}, {watch.display_fd, POLLRDHUP, 0}, {watch.stop_fd, POLLIN, 0}};
  char buf[4096];
  while (true) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return Wait::Closed;  // the caller's wait for the child still ends with the child
    }
    if ((fds[1].revents & kHungUp) != 0) return Wait::DisplayLost;
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Wait::Stopped;
    // A watched descriptor that is not open (POLLNVAL) is watched no more.
    for (pollfd* p : {&fds[1], &fds[2]}) {
      if ((p->revents & POLLNVAL) != 0) p->fd = -1;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return Wait::Closed;
    }
  }
}

// Calls the watch's hook for a dialog that `why` ended, which chooses
// nothing should the hook return.
std::nullopt_t ended(const DialogWatch& watch, Wait why) {
  const std::function<void()>& hook = why == Wait::Stopped ? watch.stopped : watch.display_lost;
  if (hook) hook();
  return std::nullopt;
}

// Runs zenity with `args` and returns its standard output when it exits with
// status 0 (a choice was made); nothing when it is missing, cannot show
// itself, is cancelled or fails, or when the watch ends it. Its messages are
// discarded.
std::optional<std::string> run_zenity(std::vector<std::string> args) {
  const DialogWatch watch = current_watch();
  if (ready_now(watch.display_fd, kHungUp)) return ended(watch, Wait::DisplayLost);
  if (ready_now(watch.stop_fd, POLLIN)) return ended(watch, Wait::Stopped);
  args.insert(args.begin(), "zenity");
  process::SpawnOptions options;
  options.out = process::Output::Pipe;
  options.err = process::Output::Discard;
  options.search_path = true;
  auto child = process::spawn(args, options);
  if (!child) return std::nullopt;
  std::string out;
  if (const Wait waited = read_all(child->out_fd(), watch, out); waited != Wait::Closed) {
    *child = process::Child();  // the dialog killed and reaped
    return ended(watch, waited);
  }
  const auto status = child->wait();
  if (ready_now(watch.display_fd, kHungUp)) return ended(watch, Wait::DisplayLost);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return out;
}

// The paths zenity printed: its one final "\n" removed, then, with several
// files, split at the "\n" separators. A piece that does not start with "/"
// is the rest of a name holding a newline, so it joins the path before it.
std::vector<fs::path> printed_paths(std::string text, bool multi) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return {};
  if (!multi) return {fs::path(text)};
  std::vector<std::string> pieces;
  std::string_view rest = text;
  while (true) {
    const auto nl = rest.find('\n');
    const std::string_view piece = rest.substr(0, nl);
    if (pieces.empty() || piece.starts_with('/')) {
      pieces.emplace_back(piece);
    } else {
      pieces.back() += '\n';
      pieces.back() += piece;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return {pieces.begin(), pieces.end()};
}

// Starts xdg-open on `target` and leaves it running; a thread of its own
// reaps it. `target` is absolute, so it can never be taken for an option or
// a URL.
void start_file_manager(const fs::path& target) {
  if (!target.is_absolute()) return;
  const std::vector<std::string> args = {"xdg-open", target.native()};
  process::SpawnOptions options;
  options.out = process::Output::Discard;
  options.err = process::Output::Discard;
  options.search_path = true;
  if (auto child = process::spawn(args, options)) process::reap_in_background(std::move(*child));
}

}  // namespace

void set_dialog_watch(DialogWatch watch) {
  std::lock_guard lock(g_watch_mutex);
  g_watch = std::move(watch);
}

std::vector<fs::path> pick_open_paths(std::string_view title, const DialogFilter& filter,
                                      bool multi) {
  if (const char* answer = std::getenv("ZINVO_OPEN_TO")) {
    std::vector<fs::path> paths;
    std::string_view rest = answer;
    while (true) {
      const auto semi = rest.find(';');
      paths.emplace_back(std::string(rest.substr(0, semi)));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return paths;
  }
  std::vector<std::string> args = {"--file-selection", "--title=" + std::string(title),
                                   filter_argument(filter)};
  if (multi) args.insert(args.end(), {"--multiple", "--separator=\n"});
  auto out = run_zenity(std::move(args));
  if (!out) return {};
  return printed_paths(std::move(*out), multi);
}

std::optional<fs::path> pick_save_path(std::string_view title, const DialogFilter& filter,
                                       std::string_view default_name,
                                       std::string_view default_extension) {
  if (const char* answer = std::getenv("ZINVO_SAVE_TO")) return fs::path(answer);
  std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite",
                                   "--title=" + std::string(title)};
  // zenity reads the last character of its --filename value: an empty one is
  // left out rather than handed over.
  if (!default_name.empty()) args.push_back("--filename=" + std::string(default_name));
  args.push_back(filter_argument(filter));
  auto out = run_zenity(std::move(args));
  if (!out) return std::nullopt;
  auto paths = printed_paths(std::move(*out), false);
  if (paths.empty()) return std::nullopt;
  fs::path path = std::move(paths.front());
  if (path.has_extension() || default_extension.empty()) return path;

  // zenity has no default extension: it is added here, after zenity's own
  // question about replacing a file, so that question is asked again for
  // the completed name.
  path += ".";
  path += default_extension;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return path;
  const std::string name = ffpipe::lossy_utf8(path.filename().native());
  if (!run_zenity(
          {"--question", "--title=" + std::string(title), "--no-markup",
           "--text=A file named \"" + name + "\" already exists. Do you want to replace it?"}))
    return std::nullopt;
  return path;
}

void reveal_in_explorer(const fs::path& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (ec) return;
  start_file_manager(full.parent_path());
}

void open_in_explorer(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path full = fs::absolute(folder, ec);
  if (ec) return;
  start_file_manager(full);
}

}  // namespace zinvo::dialog
