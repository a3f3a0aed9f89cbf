// The editor window of the editor benchmarks, drawn as the program draws a
// frame but into a texture of the window's size: the editor's tick and
// panels recorded into the Ui, then the UI pass rendered by UiRenderer over
// a clear to the window background, submitted and waited for.
#pragma once

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"

namespace zinvo::bench {

// Points the preferences, the autosaves and the caches of this process at
// `dir` (created, emptied first when `empty`), so that a benchmark's editor is
// the one a new user starts.
inline void use_fresh_home(const std::filesystem::path& dir, bool empty) {
  if (empty) std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  setenv("HOME", d.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (d + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (d + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (d + "/cache").c_str(), 1);
  setenv("ZINVO_SETTINGS", (d + "/settings.json").c_str(), 1);
  setenv("ZINVO_AUTOSAVE_DIR", (d + "/autosave").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

struct OffscreenEditor {
  static constexpr std::uint32_t kWidth = 1600, kHeight = 940;

  GpuContext gpu;
  std::optional<UiRenderer> renderer;
  std::optional<Editor> editor;
  Ui ui;
  gpu::Texture texture;
  gpu::TextureView view;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  OffscreenEditor() {
    auto init = init_gpu(gpu::Instance::create(), nullptr);
    if (!init) throw std::runtime_error(init.error());
    gpu = init->gpu;
    renderer.emplace(
        std::move(*UiRenderer::create(gpu.device, gpu.queue, gpu::TextureFormat::Rgba8Unorm)));
    editor.emplace(Editor::create(gpu, {}));
    texture = *gpu.device.create_texture(
        {"window",
         {kWidth, kHeight, 1},
         1,
         1,
         gpu::TextureFormat::Rgba8Unorm,
         gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    view = texture.create_view();
  }

  // Records one frame of the editor into the Ui; the encoder holds the
  // editor's own GPU work (the viewer's picture) until present().
  gpu::CommandEncoder record() {
    Editor& e = *editor;
    ui.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    gpu::CommandEncoder encoder = gpu.device.create_command_encoder("frame");
    const float scale = e.prefs.ui_scale;
    ui.begin_frame(float(kWidth) / scale, float(kHeight) / scale, scale);
    e.update_frame(ui, gpu, *renderer, encoder);
    ui.end_frame();
    return encoder;
  }

  // Renders `lists` (the Ui's three layers, or lists made from them) over
  // the window background, submits the frame and waits for it.
  void present(gpu::CommandEncoder& encoder, const std::array<DrawList, 3>& lists) {
    const Color bg = ui.theme.color(Theme::background);
    const gpu::Color clear{(bg & 0xff) / 255.0, ((bg >> 8) & 0xff) / 255.0,
                           ((bg >> 16) & 0xff) / 255.0, 1.0};
    (void)renderer->render(gpu.device, gpu.queue, encoder, view, kWidth, kHeight, ui.text_system,
                           lists[kLayerBase], lists[kLayerOverlay], lists[kLayerTop], clear);
    (void)gpu.queue.submit(encoder.finish());
    (void)gpu.device.poll(true);
    input::end_of_frame(ui);
  }

  // One whole frame, waited for.
  void frame() {
    gpu::CommandEncoder encoder = record();
    present(encoder, ui.layers);
  }
};

}  // namespace zinvo::bench
