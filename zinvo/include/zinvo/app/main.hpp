// The editor program's shell: the command line, the SDL2 window with its
// event loop, the GPU device on the window's GL context and the surface that
// presents each frame, and the frame itself.
//
// Index:
//   [SECTION] Command line
//   [SECTION] Stop signals and the lost display
//   [SECTION] Message boxes
//   [SECTION] Start-up heap
//   [SECTION] Window and GL context
//   [SECTION] GPU set-up
//   [SECTION] Input translation and loop rules
//   [SECTION] Application
#pragma once

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zinvo/app/app.hpp"
#include "zinvo/engine/gpu.hpp"
#include "zinvo/ui/input.hpp"
#include "zinvo/ui/lib.hpp"
#include "zinvo/ui/render.hpp"

namespace zinvo {

// ---------------------------------------------------------------------------
// [SECTION] Command line
// ---------------------------------------------------------------------------

// Where the harness writes when "--shot" is the last word.
inline constexpr std::string_view kDefaultShotPath = "zinvo-shot.png";

// The PNG path of a harness run: the word after the first "--shot" (whatever
// it holds), kDefaultShotPath when "--shot" is last; none without "--shot".
std::optional<std::string> shot_path(std::span<const std::string> words);

// An unsigned 32-bit decimal count: an optional single "+", then one or more
// ASCII digits, at most 4294967295; nothing else.
std::optional<std::uint32_t> parse_count(std::string_view word);

// The word after the first occurrence of `option`; none when it is missing
// or is the last word.
std::optional<std::string> option_value(std::span<const std::string> args, std::string_view option);

// The benchmark count: the word after the first "--autoquit", when it parses.
std::optional<std::uint32_t> autoquit_count(std::span<const std::string> words);

// The headless screenshot harness.
std::expected<void, std::string> run_shot(std::span<const std::string> words,
                                          const std::string& path);

// Starts SDL's video and events on an X11 or Wayland display; the reason
// when there is none (no display named, one that cannot be opened, or a
// video driver forced through SDL_VIDEODRIVER that shows no window).
std::expected<void, std::string> open_display();

// Makes X errors a line on standard error ("zinvo: X error: {what} in
// {request}, resource 0x{id}; going on") instead of the end of the process,
// and a lost display connection the editor's own end (end_with_lost_display)
// instead of Xlib's, whose line depends on errno at that moment. A process
// forked from this one that meets the loss of its own connection (SDL's
// message box) ends at once with status 1 and no line. Called by
// open_display on X11; fails only when libX11 cannot be loaded.
std::expected<void, std::string> log_x_errors();

// The descriptor of the X connection that `window` is shown through; none
// on Wayland or without libX11.
std::optional<int> x_connection_fd(SDL_Window* window);

// Has SDL hand on the X events of the editor's window (SDL_SYSWMEVENT), so
// that destroys_window can tell its destruction by another program, which
// SDL itself leaves unsaid; nothing on Wayland.
void watch_window_destruction(SDL_Window* window);
// Whether `event` is the X server's note that `window` was destroyed.
bool destroys_window(const SDL_Event& event, SDL_Window* window);

// The program: reads the words after the program name and runs the harness
// or the window until it ends, then ends the process with its status.
[[noreturn]] void run_program(std::vector<std::string> words);

// Ends the process with `status` after flushing the standard streams and
// removing every staged file of the process (remove_own_temporaries: an
// import's cache still being written), without running destructors:
// background jobs may still be using the objects they would destroy.
[[noreturn]] void end_process(int status);

// Writes "zinvo: <step>: <reason>" to standard error and ends with status 1.
[[noreturn]] void fatal(std::string_view step, std::string_view reason);

// ---------------------------------------------------------------------------
// [SECTION] Stop signals and the lost display
// ---------------------------------------------------------------------------

// The window's stop signals, SIGINT, SIGTERM and SIGHUP, caught here rather
// than by SDL (which turns only the first two into SDL_QUIT, and only at its
// next event read): each one that is not ignored is noted in a pipe, which
// the event loop and an open file chooser watch. Called once, before SDL
// starts, by run_program; SDL is told to leave the signals alone.
void catch_stop_signals();

// The pipe's read end: readable while a stop signal waits to be taken; -1
// before catch_stop_signals.
int stop_signal_fd();

// The last stop signal that came since the previous call, or SIGHUP when
// that was among them (it cannot wait on a question), all of them taken;
// none when none came.
std::optional<int> take_stop_signal();

// Whether the display at the other end of the connection `fd` has gone (the
// socket hung up); never waits.
bool display_hung_up(int fd);

// The editor lock. The window's thread holds it while it runs the editor
// and lets go of it only while it waits on something that touches none of
// the editor's state: the event wait, the present of a frame, a message
// box. An end that another thread brings (the display's watch, a lost
// connection met by a thread of its own) takes it before it keeps the work,
// so it never reads the project while the window's thread changes it, and
// the window's thread, back from its wait, stays there until the process
// has ended. hold_editor is called once by the window's thread, before the
// editor is built; EditorReleased lets go of the lock for its lifetime
// (nothing when the calling thread does not hold it).
void hold_editor();
class EditorReleased {
 public:
  EditorReleased();
  EditorReleased(const EditorReleased&) = delete;
  EditorReleased& operator=(const EditorReleased&) = delete;
  ~EditorReleased();

 private:
  bool released_ = false;
};

// What every end that is not a save keeps of the editor (the unsaved work
// in its recovery file, the preferences), called with whether the display
// is still there: only then are the window's geometry read and a running
// export waited for. Set once the editor is built; an end before keeps
// nothing.
void set_work_keeper(std::function<void(bool display_shown)> keep);

// The end for a stop signal that cannot wait on a question, on the window's
// thread: the work kept (the display's state looked at first), every staged
// file of the process removed (remove_own_temporaries), and the process
// ended by `signal`. A display found gone, first or on the way, is said
// with end_with_lost_display's line; the work is kept all the same and the
// end is still by `signal`.
[[noreturn]] void end_by_stop_signal(int signal);

// The end for a lost display, from any thread, whatever Xlib would have
// said: one line "zinvo: X connection to {display} broken (explicit kill or
// server shutdown)." on standard error, the work kept (the editor lock
// taken first; should the window's thread hold it for kLostDisplayGrace
// without ending, the work stays as last autosaved), every staged file
// removed, and status 1 (or, when a stop signal's end was already under
// way, the end by that signal). The X connection's I/O error handler that
// log_x_errors installs ends the process here.
[[noreturn]] void end_with_lost_display();

// The end for the editor's window destroyed by another program (the
// display still there, the window gone: nothing can be shown any more), on
// the window's thread: one line "zinvo: the window was destroyed by another
// program." on standard error, the work kept as for a lost display, every
// staged file removed, and status 1.
[[noreturn]] void end_with_destroyed_window();

// Says once on standard error, whichever end met it first, that the
// unsaved work could not be kept: "zinvo: the unsaved work could not be
// kept: {reason}".
void say_work_not_kept(const std::string& reason);

// Watches the X connection `fd` from a thread of its own: should it hang up
// and the process still run kLostDisplayGrace later, end_with_lost_display
// ends it from there. Whatever the window's thread was doing then cannot end
// the process itself (a present into the dead connection loops in the
// software rasteriser for good); it waits outside the editor lock.
inline constexpr std::chrono::milliseconds kLostDisplayGrace{2000};
void watch_display(int fd);

// ---------------------------------------------------------------------------
// [SECTION] Message boxes
// ---------------------------------------------------------------------------

enum class BoxIcon : std::uint8_t { Error, Warning, Information };

struct MessageBoxRequest {
  std::string caption;
  std::string text;
  BoxIcon icon = BoxIcon::Information;
  std::vector<std::string> buttons;  // left to right; the first answers Return
};

// The index of the button chosen; none when the box could not be shown or
// was closed without a choice (Escape answers the last button).
using MessageBoxHook = std::function<std::optional<std::size_t>(const MessageBoxRequest&)>;

// Shows a box without owner window through SDL, or asks the hook set by
// set_message_box_hook (tests answer boxes that way).
std::optional<std::size_t> show_message_box(const MessageBoxRequest& request);
void set_message_box_hook(MessageBoxHook hook);

// ---------------------------------------------------------------------------
// [SECTION] Start-up heap
// ---------------------------------------------------------------------------

// One heap for every thread of the process rather than glibc's heaps per
// thread, whose free tops are never given back under the editor's trim
// threshold (see main_heap.cpp). Called first thing, before any thread
// starts, by the window and the screenshot harness alike.
void share_one_heap();

// Until the first frame is shown, the window system, the GL driver (on the
// software renderer: its textures, its compiler, its tile memory) and the
// interface touch memory no page of which has been used before, some hundred
// MiB of it, and each first touch of a 4 KiB page is a page fault. So the
// heap grows once by a large pad whose 2 MiB-aligned part is marked for
// transparent huge pages (one fault per 2 MiB; nothing changes where the
// system does not offer them), and blocks below 32 MiB come from the heap
// rather than from maps of their own, which is the largest threshold glibc
// itself moves to once such blocks are freed. Called first thing by the
// program.
void reserve_start_heap();

// After the first frame: the heap's top pad back to glibc's default, so that
// memory freed at its top is given back to the system as before.
void end_start_heap();

// ---------------------------------------------------------------------------
// [SECTION] Window and GL context
// ---------------------------------------------------------------------------

// The one SDL window, destroyed with the last handle.
class Window {
 public:
  explicit Window(SDL_Window* window) : window_(window) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();
  SDL_Window* get() const { return window_; }

 private:
  SDL_Window* window_;
};

// The window's OpenGL 4.5 core context, made by SDL through EGL, as the GPU
// layer's context provider and presentation target. The thread that made it
// draws into the window; every other thread that uses the device gets an EGL
// context of its own on the same display, sharing the window context's
// objects (the export job renders with the editor's device on its thread).
class WindowGl final : public gpu::ContextProvider, public gpu::WindowTarget {
 public:
  explicit WindowGl(std::shared_ptr<Window> window);
  WindowGl(const WindowGl&) = delete;
  WindowGl& operator=(const WindowGl&) = delete;
  ~WindowGl() override;

  // Makes the context on the calling thread; SDL's text on failure.
  std::expected<void, std::string> create_context();

  std::expected<void, std::string> make_current() override;
  void release_thread() override;

  gpu::Extent3D drawable_size() const override;
  bool set_swap_interval(int interval) override;
  void swap_buffers() override;

 private:
  struct Shared;
  std::shared_ptr<Window> window_;
  std::unique_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------
// [SECTION] GPU set-up
// ---------------------------------------------------------------------------

struct GpuInit {
  gpu::Adapter adapter;  // for the surface's capabilities; released after set-up
  GpuContext gpu;
};

// The adapter over the window's context (or, without a window, the
// instance's first adapter) and a device "zinvo" with the default limits and
// dual-source blending exactly when the adapter has it. Errors:
// "no GPU adapter: {}" and "no GPU device: {}" around the layer's or SDL's text.
std::expected<GpuInit, std::string> init_gpu(const gpu::Instance& instance,
                                             const std::shared_ptr<WindowGl>& window);

// The first resume's configuration: the first format that is not
// sRGB-encoded, the window's size (0 as 1), automatic vsync, latency 1.
std::optional<gpu::SurfaceConfiguration> initial_surface_config(const gpu::Surface& surface,
                                                                const gpu::Adapter& adapter,
                                                                std::uint32_t width,
                                                                std::uint32_t height);

// ---------------------------------------------------------------------------
// [SECTION] Input translation and loop rules
// ---------------------------------------------------------------------------

// The key of a chord, before the modifiers are added.
struct ChordKey {
  KeyKind kind = KeyKind::Space;
  std::uint32_t code = 0;  // Char: the character
  std::uint8_t fn = 0;     // Function: 1..12
  friend bool operator==(const ChordKey&, const ChordKey&) = default;
};

// The chord key of a key press: named keys through the named-key table (F13
// and the other named keys give none); numpad digits are their digits;
// otherwise the keycode is the key as pressed without modifiers: a printable
// ASCII character is taken (letters in lower case), else the physical key's
// character through the scancode table, else none.
std::optional<ChordKey> chord_key(SDL_Keycode key, SDL_Scancode scancode);

// What the end of a loop turn does.
struct LoopWait {
  bool poll = false;     // start the next turn at once
  std::uint32_t ms = 0;  // else wait for an event at most this long
  bool redraw = false;   // a redraw is requested
  friend bool operator==(const LoopWait&, const LoopWait&) = default;
};

// Idle without benchmark: wait 250 ms without redraw. Otherwise redraw, and
// poll while the last redraw is at most 500 ms old and the window is not
// occluded, else wait 100 ms.
LoopWait wait_rule(bool idle, bool benchmark, std::uint64_t ms_since_redraw, bool occluded);

// The wait shortened so that it ends when the autosave timer is due:
// `due_in` holds the seconds until then while unsaved work waits for it
// (none otherwise). A poll stays a poll.
LoopWait autosave_wait(LoopWait wait, std::optional<double> due_in);

// While an export runs and nothing else on screen moves (no playback, no
// held widget, no animation), the window redraws every kExportRedrawMs:
// enough for the progress text, and the export's rendering keeps the
// processor's rasteriser threads instead of sharing them with redraws. Input
// still redraws at once. The wait runs to the next redraw that is due.
inline constexpr std::uint64_t kExportRedrawMs = 250;
LoopWait export_wait_rule(std::uint64_t ms_since_redraw);

struct DisplayBounds {
  int x = 0, y = 0, w = 0, h = 0;
};

// Whether a saved geometry may be used: (x + 60, y + 20) lies inside one of
// the displays and the size is at least 400 × 300.
bool saved_geometry_usable(const WindowGeometry& saved, std::span<const DisplayBounds> displays);

// The window title: "<name> — Zinvo", with " •" after the name while dirty.
std::string window_title(std::string_view project_name, bool dirty);

// The 64 × 64 RGBA window icon (straight alpha).
std::vector<std::uint8_t> window_icon_pixels();

// ---------------------------------------------------------------------------
// [SECTION] Application
// ---------------------------------------------------------------------------

enum class PointerLock : std::uint8_t { Free, Held };

// The live application, built by the first resume.
struct AppState {
  std::shared_ptr<Window> window;
  std::shared_ptr<WindowGl> gl;
  GpuContext gpu;
  gpu::Surface surface;
  gpu::SurfaceConfiguration surface_config;
  std::optional<UiRenderer> renderer;
  std::optional<Editor> editor;
  Ui ui;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_redraw;
  PointerLock pointer_lock = PointerLock::Free;
  std::array<double, 2> lock_position{};     // physical pixels
  std::array<double, 2> pointer_position{};  // physical pixels
  bool occluded = false;                     // minimised or hidden
  CursorKind applied_cursor = CursorKind::Arrow;
  std::array<SDL_Cursor*, 8> cursors{};  // by CursorKind, made on first use

  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // Seconds since the state was built.
  double clock() const;
  // Window pixels to physical pixels (drawable ÷ window size).
  double scale_factor() const;
  // Physical pixels per UI unit: the scale factor times ui_scale.
  float ui_units() const;

  void render_frame();
  void remember_window_geometry();
  void apply_pointer_warp();
};

class App {
 public:
  App(std::vector<std::string> args, std::optional<std::uint32_t> autoquit);

  // Builds the state on the first call: window, GPU, surface, renderer,
  // editor and Ui, draws the first frame and shows the window. Fatal errors
  // end the process; a GPU that cannot be set up shows a message box and
  // asks the loop to exit with status 1.
  void resume();
  void handle_event(const SDL_Event& event);
  // A redraw event: the frame, the benchmark step and a pending quit.
  void redraw();
  // The 3 s check, the quit check and the choice of waiting.
  LoopWait end_of_turn();

  // Handles every queued event; then, when a redraw is requested, redraws.
  void dispatch_pending();
  // One turn: waits as `wait` says, handles the events, redraws when asked
  // to, and returns what the end of the turn chose.
  LoopWait run_turn(const LoopWait& wait);
  // Turns until an exit is asked for; the exit status.
  int run();
  // The end for a stop signal that cannot wait on a question (SIGHUP, or any
  // stop signal while a file chooser is open): geometry and preferences
  // saved, an export cancelled with its staged file removed, the unsaved
  // work kept in its recovery file for the next start; then the process
  // ends by `signal` (end_by_stop_signal).
  [[noreturn]] void end_by_stop(int signal);
  // What such an end, and the end for a lost display, keeps (the work
  // keeper of set_work_keeper): the geometry read from the window while it
  // is shown, then Editor::shutdown_keeping_work. Nothing before the editor
  // is built.
  void keep_work(bool display_shown);

  std::unique_ptr<AppState> state;
  std::vector<std::string> args;
  std::optional<std::uint32_t> autoquit;
  std::uint32_t frames = 0;  // redraws handled while the state exists
  bool ctrl = false;
  bool shift = false;
  bool alt = false;

  bool redraw_requested = false;
  std::optional<int> exit_status;  // set when the loop should end

 private:
  void close_requested();
  void benchmark_step();
  void quit_now();
  void key_event(const SDL_KeyboardEvent& key);
  void button_event(const SDL_MouseButtonEvent& button, bool down);
};

}  // namespace zinvo
