// A windowless editor for command tests: a fresh settings file and home per
// test, the shared GPU, a player without an output stream on a clock the
// test moves by hand, and one tick at a chosen UI time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu_context_fixture.hpp"
#include "zinvo/app/app.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo::test {

// A monotonic clock that moves only when told to.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
  Instant base = std::chrono::steady_clock::now();
  TimeSource source() const {
    return [ns = ns, base = base] { return base + std::chrono::nanoseconds(ns->load()); };
  }
  void advance(double seconds) { ns->fetch_add(static_cast<std::int64_t>(seconds * 1e9)); }
};

class EditorHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zinvo::testing::make_temp_dir("cmd");
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("ZINVO_SETTINGS", (dir_ / "settings.json").c_str(), 1);
    setenv("ZINVO_AUTOSAVE_DIR", (dir_ / "autosave").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }

  // An editor whose player has no stream and runs on `clock_`.
  Editor make(std::vector<std::string> args = {}, EditorHooks hooks = {}) {
    args.insert(args.begin(), "--shot");
    args.insert(args.begin() + 1, (dir_ / "x.png").string());
    // No native Save dialog in tests: a save question is cancelled unless
    // the test answers it.
    if (!hooks.pick_save_path) hooks.pick_save_path = [](Editor&) { return std::nullopt; };
    Editor e = Editor::create(shared_gpu(), args, std::move(hooks));
    e.player = std::make_unique<Player>(std::make_shared<PlayerShared>(clock_.source()));
    e.audio_device_applied = e.prefs.audio_device;  // the tick keeps this player
    return e;
  }

  void frame(Editor& e, Ui& ui, double t) {
    ui.time = t;
    auto encoder = shared_gpu().device.create_command_encoder();
    if (!renderer_) {
      renderer_.emplace(std::move(*UiRenderer::create(shared_gpu().device, shared_gpu().queue,
                                                      gpu::TextureFormat::Rgba8Unorm)));
    }
    ui.begin_frame(800, 600, 1);
    e.update_frame(ui, shared_gpu(), *renderer_, encoder);
    ui.end_frame();
  }

  std::filesystem::path dir_;
  ManualClock clock_;
  std::optional<UiRenderer> renderer_;
};

}  // namespace zinvo::test
