// Program entry: the command line, the harness hand-off, the event loop's
// creation and the end of the process; the message-box wrapper.
#include "zinvo/app/main.hpp"

#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "zinvo/app/dialog.hpp"
#include "zinvo/codec/file_io.hpp"
#include "zinvo/media/process.hpp"
#include "zinvo/media/stop.hpp"

namespace zinvo {

std::optional<std::string> shot_path(std::span<const std::string> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "--shot") continue;
    if (i + 1 < words.size()) return words[i + 1];
    return std::string(kDefaultShotPath);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_count(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> option_value(std::span<const std::string> args,
                                        std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != option) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> autoquit_count(std::span<const std::string> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "--autoquit") continue;
    if (i + 1 < words.size()) return parse_count(words[i + 1]);
    return std::nullopt;
  }
  return std::nullopt;
}

void end_process(int status) {
  remove_own_temporaries();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void fatal(std::string_view step, std::string_view reason) {
  std::fprintf(stderr, "zinvo: %.*s: %.*s\n", static_cast<int>(step.size()), step.data(),
               static_cast<int>(reason.size()), reason.data());
  end_process(1);
}

std::expected<void, std::string> open_display() {
  // Only these drivers put a window on a screen; SDL would otherwise settle
  // for one that draws into memory, and the editor would run unseen.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool has_x11 = x11 != nullptr && *x11 != '\0';
    const bool has_wayland = wayland != nullptr && *wayland != '\0';
    if (!has_x11 && !has_wayland) return std::unexpected(std::string("DISPLAY is not set"));
    std::string reason;
    if (has_x11) reason = "cannot open X display \"" + std::string(x11) + "\"";
    if (has_wayland) {
      if (!reason.empty()) reason += ", ";
      reason += "cannot connect to Wayland display \"" + std::string(wayland) + "\"";
    }
    return std::unexpected(reason);
  }
  // SDL_VIDEODRIVER in the environment outranks the list above.
  const char* name = SDL_GetCurrentVideoDriver();
  const std::string_view driver = name != nullptr ? name : "";
  if (driver != "x11" && driver != "wayland") {
    std::string reason = "the video driver \"" + std::string(driver) + "\" shows no window";
    SDL_Quit();
    return std::unexpected(std::move(reason));
  }
  // After SDL's start, which sets a handler of its own that ends the process.
  if (driver == "x11") {
    if (auto logged = log_x_errors(); !logged)
      std::fprintf(stderr, "zinvo: X errors will end the editor: %s\n", logged.error().c_str());
  }
  return {};
}

namespace {

// The environment's locale with the character set C.UTF-8 stands in for:
// SDL shows a message box from a child process that takes its locale from
// the environment once more (setlocale(LC_ALL, "")), and with a character
// set that is not UTF-8 its text would stop at the first letter beyond
// ASCII ("Save changes to \"" for a project named "Ünïcødé"). LC_CTYPE
// names C.UTF-8; an LC_ALL, which would outrank it, is unset and its value
// given to every other category, so they stay as they were. Called before
// SDL or any other thread starts, as setenv requires.
void utf8_ctype_in_environment() {
  if (const char* all = std::getenv("LC_ALL"); all != nullptr && *all != '\0') {
    const std::string value = all;
    for (const char* category :
         {"LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
          "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
      ::setenv(category, value.c_str(), 1);
    ::unsetenv("LC_ALL");
  }
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace

void run_program(std::vector<std::string> words) {
  share_one_heap();
  if (auto path = shot_path(words)) {
    auto shot = run_shot(words, *path);
    // A run that a stop signal ended (its export's staged file gone) ends by
    // that signal, whatever it had got to, and without the caches its
    // imports were still writing.
    if (stop::stop_requested()) remove_own_temporaries();
    stop::end_if_stopped();
    if (!shot) {
      std::fprintf(stderr, "shot failed: %s\n", shot.error().c_str());
      end_process(1);
    }
    end_process(0);
  }
  reserve_start_heap();
  // The user's locale, with a UTF-8 character set: SDL hands the window
  // title to X11 through the character set of LC_CTYPE, and one that is not
  // UTF-8 (LANG=C, LANG unset, or a UTF-8 locale that is not installed,
  // which falls back to "C") loses everything beyond ASCII, so the window
  // manager would read "Zinvo" only. The editor's text is UTF-8 throughout,
  // so C.UTF-8 stands in for such a character set. Numbers keep the "C"
  // form everywhere: files and messages are written with a decimal point
  // whatever the locale says.
  std::setlocale(LC_ALL, "");
  if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    utf8_ctype_in_environment();
  }
  std::setlocale(LC_NUMERIC, "C");
  // The window system: EGL for the GL context (the GPU layer's contexts are
  // EGL contexts), and a closed last window is a close request, not a quit.
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The stop signals are the loop's (catch_stop_signals), also while a file
  // chooser holds the window's thread, where SDL's would wait for it.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  catch_stop_signals();
  hold_editor();
  if (auto shown = open_display(); !shown) {
    std::fprintf(stderr, "error: no display: %s\n", shown.error().c_str());
    end_process(1);
  }
  const auto autoquit = autoquit_count(words);
  App app(std::move(words), autoquit);
  app.resume();
  if (app.state) {
    set_work_keeper([&app](bool display_shown) { app.keep_work(display_shown); });
    // An open file chooser holds the window's thread: a stop signal ends it
    // and the editor as SIGHUP does, and a lost display ends the process as
    // the loop's next event read would.
    const int display = x_connection_fd(app.state->window->get()).value_or(-1);
    dialog::set_dialog_watch({stop_signal_fd(),
                              [&app] { app.end_by_stop(take_stop_signal().value_or(SIGTERM)); },
                              display, end_with_lost_display});
    if (display >= 0) watch_display(display);
    watch_window_destruction(app.state->window->get());
  }
  end_process(app.run());
}

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

namespace {

std::mutex g_hook_mutex;
MessageBoxHook g_hook;

// SDL shows a box from a child it forks (fork without exec), which would
// keep the editor's signal handlers: a stop signal to the box would only be
// noted in the editor's pipe, and the box would outlive an editor killed
// under it. So a child forked while this thread shows a box takes the
// default action of every signal the editor catches (those ignored stay so,
// as they would through an exec), blocks none, and is killed when the
// editor ends; an editor gone before that was set leaves it to end at once.
thread_local bool t_showing_box = false;
pid_t g_box_parent = 0;

void box_child_takes_default_signals() {
  if (!t_showing_box) return;
  process::default_caught_signals();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != g_box_parent) _exit(1);
}

// Shows the box through SDL outside the editor lock (the box touches no
// editor state), marking this thread for the child SDL forks.
int show_sdl_box(const SDL_MessageBoxData& data, int& chosen) {
  static const bool registered =
      ::pthread_atfork(nullptr, nullptr, box_child_takes_default_signals) == 0;
  (void)registered;
  const EditorReleased released;
  g_box_parent = ::getpid();
  t_showing_box = true;
  const int shown = SDL_ShowMessageBox(&data, &chosen);
  t_showing_box = false;
  return shown;
}

}  // namespace

void set_message_box_hook(MessageBoxHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

std::optional<std::size_t> show_message_box(const MessageBoxRequest& request) {
  {
    std::lock_guard lock(g_hook_mutex);
    if (g_hook) return g_hook(request);
  }
  std::vector<SDL_MessageBoxButtonData> buttons;
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    SDL_MessageBoxButtonData b{};
    b.buttonid = static_cast<int>(i);
    b.text = request.buttons[i].c_str();
    if (i == 0) b.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (i + 1 == request.buttons.size()) b.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    buttons.push_back(b);
  }
  SDL_MessageBoxData data{};
  switch (request.icon) {
    case BoxIcon::Error:
      data.flags = SDL_MESSAGEBOX_ERROR;
      break;
    case BoxIcon::Warning:
      data.flags = SDL_MESSAGEBOX_WARNING;
      break;
    case BoxIcon::Information:
      data.flags = SDL_MESSAGEBOX_INFORMATION;
      break;
  }
  data.flags |= SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  data.window = nullptr;
  data.title = request.caption.c_str();
  data.message = request.text.c_str();
  data.numbuttons = static_cast<int>(buttons.size());
  data.buttons = buttons.data();
  int chosen = -1;
  if (show_sdl_box(data, chosen) != 0 || chosen < 0) return std::nullopt;
  return static_cast<std::size_t>(chosen);
}

}  // namespace zinvo
