// The stand-in editor state: preferences placement, the program file record,
// the frame rate and the close question.
#include "zinvo/app/editor_stub.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "zinvo/app/main.hpp"

namespace zinvo {

namespace {

// The running program file, resolved at start (a later replacement of the
// file keeps this path).
std::optional<std::filesystem::path> current_exe() {
  // The error code overload makes a failed lookup return nullopt instead of throwing, so start-up
  // carries on without a program path.
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

// ZINVO_SETTINGS names the file itself and is returned as given; the other sources name a folder,
// and an empty variable there counts as unset. With only HOME=/home/me the result is
// /home/me/.config/Zinvo/settings.json.
std::filesystem::path settings_path() {
  if (const char* path = std::getenv("ZINVO_SETTINGS")) return path;
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else {
    config = std::filesystem::temp_directory_path();
  }
  return config / "Zinvo" / "settings.json";
}

Editor Editor::create(const GpuContext& gpu, std::span<const std::string>) {
  Editor editor;
  editor.prefs = Prefs::load();
  editor.gpu_name = gpu.description;
  if (auto exe = current_exe()) {
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(*exe, ec);
    // Path and time are stored together or not at all, so a set exe_path has a matching exe_mtime.
    if (!ec) {
      editor.exe_path = *exe;
      editor.exe_mtime = mtime;
    }
  }
  return editor;
}

void Editor::update_frame(Ui&, const GpuContext&, UiRenderer&, gpu::CommandEncoder&) {
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  frame_times.push_back(now);
  // Stamps older than one second drop out, but two always stay, so a rate below one frame per
  // second can still be measured.
  while (frame_times.size() > 2 && now - frame_times.front() > 1.0) {
    frame_times.erase(frame_times.begin());
  }
  if (frame_times.size() > 1) {
    // N stamps enclose N-1 intervals: 61 stamps spread over 1.0 s give 60 fps. The floor avoids
    // dividing by zero when stamps coincide.
    display_fps = static_cast<double>(frame_times.size() - 1) /
                  std::max(frame_times.back() - frame_times.front(), 1e-6);
  }
}

bool Editor::confirm_discard_changes() {
  if (!dirty) return true;
  // The index counts the button labels from zero, so reordering them changes the meaning of the
  // test below. A box closed without an answer compares unequal and keeps the project.
  const auto answer = show_message_box({"Zinvo",
                                        "Save changes to \"" + project_name + "\"?",
                                        BoxIcon::Warning,
                                        {"Yes", "No", "Cancel"}});
  // Saving is not available yet, so only No discards.
  return answer == std::optional<std::size_t>{1};
}

void Editor::shutdown() { prefs.save(); }

std::expected<void, std::string> Editor::restart_keeping_work(double) {
  return std::unexpected(std::string("restarting is not available yet"));
}

}  // namespace zinvo
