// A stand-in for the editor state while the editor itself is being built: the
// fields the window shell reads and writes, at the values a new editor starts
// with, and the few operations the shell calls. The real record replaces this
// file; the shell reads it only through the names used here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zinvo/engine/gpu.hpp"
#include "zinvo/ui/lib.hpp"
#include "zinvo/ui/render.hpp"

namespace zinvo {

// Outer position and inner size of the main window, in physical pixels.
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The preferences the shell uses.
struct Prefs {
  float ui_scale = 1.0f;  // interface size factor, 0.75..2.0
  std::optional<WindowGeometry> window;
  bool maximized = false;

  static Prefs load() { return Prefs{}; }
  void save() const {}
};

// ZINVO_SETTINGS when set, else $XDG_CONFIG_HOME/Zinvo/settings.json.
std::filesystem::path settings_path();

// The GPU device and queue with the description "<adapter> · <back end>".
struct GpuContext {
  std::string description;
  gpu::Device device;
  gpu::Queue queue;
};

struct StatusMessage {
  std::string text;
  double expires = 0;  // seconds on the UI clock
  bool error = false;
};

struct Editor {
  // Loads the preferences and records the running program file.
  static Editor create(const GpuContext& gpu, std::span<const std::string> args);

  Prefs prefs;
  std::string project_name = "Untitled";
  bool dirty = false;  // the project differs from its last saved state
  std::string gpu_name;

  std::optional<bool> fullscreen_request;
  bool fullscreen = false;
  double ui_ms = 0;        // the last frame's interface work, milliseconds
  double display_fps = 0;  // frames shown per second, over the last second
  std::vector<double> frame_times;

  bool quit_requested = false;
  bool update_available = false;
  double last_update_check = 0;  // seconds on the UI clock
  std::optional<std::filesystem::path> exe_path;
  std::optional<std::filesystem::file_time_type> exe_mtime;

  // Activity the event loop's idle test reads.
  bool playing = false;
  bool shuttle = false;
  bool scene_job = false;
  std::uint32_t ingests_running = 0;
  bool export_running = false;
  bool captions_running = false;
  bool thumbs_pending = false;
  std::optional<StatusMessage> status;
  bool pack_save = false;
  bool pending_undo = false;
  bool viewer_drag = false;
  // SDL's id of the player's output device, while one runs.
  std::optional<std::uint32_t> audio_device;

  // The frame's interface; the editor's panels are not built yet, so it only
  // keeps the frame rate.
  void update_frame(Ui& ui, const GpuContext& gpu, UiRenderer& renderer,
                    gpu::CommandEncoder& encoder);
  // True when the current project may be discarded.
  bool confirm_discard_changes();
  // The last step of an orderly exit: saves the preferences.
  void shutdown();
  // Restarts into the replaced program file keeping the unsaved work; not
  // available yet.
  std::expected<void, std::string> restart_keeping_work(double now);
};

}  // namespace zinvo
