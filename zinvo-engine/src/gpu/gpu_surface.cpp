// The window surface: one frame texture per configuration, presented by a
// flipped blit into the window's default framebuffer and a buffer swap.
#include <algorithm>
#include <thread>

#include "gpu_internal.hpp"

namespace zinvo::gpu {

struct Surface::State {
  Device device;
  Texture texture;
  GLuint read_fbo = 0;  // a framebuffer of the presenting thread's context
  std::thread::id fbo_thread;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Framebuffers belong to one context; one made on another thread is left
    // for that context to take with it.
    if (read_fbo != 0 && device && fbo_thread == std::this_thread::get_id()) {
      device.impl()->bind();
      glDeleteFramebuffers(1, &read_fbo);
    }
  }
};

std::string_view texture_format_name(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm:
      return "R8Unorm";
    case TextureFormat::Rg8Unorm:
      return "Rg8Unorm";
    case TextureFormat::Rgba8Unorm:
      return "Rgba8Unorm";
  }
  return "Rgba8Unorm";
}

std::string_view present_mode_name(PresentMode mode) {
  switch (mode) {
    case PresentMode::AutoVsync:
      return "AutoVsync";
    case PresentMode::Fifo:
      return "Fifo";
    case PresentMode::FifoRelaxed:
      return "FifoRelaxed";
  }
  return "Fifo";
}

Result<Surface> Surface::create(std::shared_ptr<WindowTarget> target) {
  if (!target) return std::unexpected(Error{"no window to present to"});
  Surface surface;
  surface.target_ = std::move(target);
  surface.state_ = std::make_shared<State>();
  return surface;
}

SurfaceCapabilities Surface::get_capabilities(const Adapter&) const {
  SurfaceCapabilities caps;
  caps.formats = {TextureFormat::Rgba8Unorm};
  caps.present_modes = {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::AutoVsync};
  caps.alpha_modes = {CompositeAlphaMode::Opaque};
  return caps;
}

std::optional<SurfaceConfiguration> Surface::get_default_config(const Adapter& adapter,
                                                                std::uint32_t width,
                                                                std::uint32_t height) const {
  const SurfaceCapabilities caps = get_capabilities(adapter);
  if (caps.formats.empty() || caps.present_modes.empty()) return std::nullopt;
  SurfaceConfiguration config;
  config.usage = TextureUsage::RenderAttachment;
  config.format = caps.formats.front();
  config.width = width;
  config.height = height;
  config.present_mode = caps.present_modes.front();
  config.desired_maximum_frame_latency = 2;
  config.alpha_mode = CompositeAlphaMode::Auto;
  return config;
}

std::expected<void, Error> Surface::configure(const Device& device,
                                              const SurfaceConfiguration& config) {
  SurfaceConfiguration applied = config;
  const std::uint32_t max_side = device.limits().max_texture_dimension_2d;
  applied.width = std::clamp<std::uint32_t>(config.width, 1, max_side);
  applied.height = std::clamp<std::uint32_t>(config.height, 1, max_side);
  auto texture = device.create_texture(TextureDescriptor{
      .label = "surface",
      .size = {applied.width, applied.height, 1},
      .format = applied.format,
      .usage = applied.usage | TextureUsage::RenderAttachment | TextureUsage::CopySrc,
  });
  if (!texture) return std::unexpected(texture.error());
  if (state_->device && !(state_->device == device)) {
    // A new device: the old read framebuffer goes with the old state.
    state_ = std::make_shared<State>();
  }
  state_->device = device;
  state_->texture = std::move(*texture);
  device.impl()->bind();
  glDisable(GL_FRAMEBUFFER_SRGB);
  const bool adaptive = applied.present_mode != PresentMode::Fifo;
  if (!adaptive || !target_->set_swap_interval(-1)) target_->set_swap_interval(1);
  config_ = applied;
  return {};
}

SurfaceTexture Surface::get_current_texture() {
  SurfaceTexture frame;
  if (!config_ || !state_->texture) return frame;  // Outdated
  const Extent3D size = target_->drawable_size();
  frame.status = size.width == config_->width && size.height == config_->height
                     ? SurfaceStatus::Good
                     : SurfaceStatus::Suboptimal;
  frame.texture = state_->texture;
  return frame;
}

void Surface::present() {
  if (!config_ || !state_->texture) return;
  State& state = *state_;
  state.device.impl()->bind();
  if (state.read_fbo == 0 || state.fbo_thread != std::this_thread::get_id()) {
    glCreateFramebuffers(1, &state.read_fbo);
    state.fbo_thread = std::this_thread::get_id();
  }
  const GLuint id = state.texture.impl()->id;
  glNamedFramebufferTexture(state.read_fbo, GL_COLOR_ATTACHMENT0, id, 0);
  const auto w = static_cast<GLint>(state.texture.width());
  const auto h = static_cast<GLint>(state.texture.height());
  const Extent3D window = target_->drawable_size();
  const auto ww = static_cast<GLint>(window.width);
  const auto wh = static_cast<GLint>(window.height);
  // The texture's row 0 is the top row; the window's framebuffer counts rows
  // from the bottom, so the destination rectangle runs from top to bottom.
  // The blit ignores the scissor only while the test is off.
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  if (w != ww || h != wh) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBlitNamedFramebuffer(state.read_fbo, 0, 0, 0, w, h, 0, wh, w, wh - h, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
  glEnable(GL_SCISSOR_TEST);
  target_->swap_buffers();
}

}  // namespace zinvo::gpu
