// The window surface: one frame texture per configuration, presented by a
// flipped copy into the window's default framebuffer and a buffer swap.
#include <algorithm>
#include <thread>

#include "gpu_internal.hpp"

namespace zinvo::gpu {

namespace {

// The copy is one triangle over the frame's rectangle of the window that
// samples the frame at each pixel's centre with nearest filtering, so every
// pixel gets its texel as it is; the texture's row 0 is its top row and the
// window's framebuffer counts rows from the bottom. On the software renderer
// this costs a shader of ours, compiled like any pipeline's, where a flipped
// blit first builds the driver's own blit shaders (~35 ms before the first
// frame on llvmpipe); per frame the two cost the same.
constexpr const char* kCopyVertex = R"(#version 450 core
out vec2 uv;
void main() {
  const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  const vec2 p = corners[gl_VertexID];
  uv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
}
)";
constexpr const char* kCopyFragment = R"(#version 450 core
layout(binding = 0) uniform sampler2D frame;
in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  color = texture(frame, uv);
}
)";

GLuint compile_stage(GLenum stage, const char* source) {
  const GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  glDeleteShader(shader);
  return 0;
}

// The copy program, or 0 when the context cannot build it (the blit serves).
GLuint create_copy_program() {
  const GLuint vs = compile_stage(GL_VERTEX_SHADER, kCopyVertex);
  const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, kCopyFragment);
  GLuint program = 0;
  if (vs != 0 && fs != 0) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      glDeleteProgram(program);
      program = 0;
    }
  }
  if (vs != 0) glDeleteShader(vs);
  if (fs != 0) glDeleteShader(fs);
  return program;
}

}  // namespace

struct Surface::State {
  Device device;
  Texture texture;
  GLuint read_fbo = 0;  // a framebuffer of the presenting thread's context
  std::thread::id fbo_thread;
  GLuint copy_program = 0;  // shared by the device's contexts, as is the sampler
  GLuint copy_sampler = 0;
  bool copy_tried = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!device) return;
    if (copy_program != 0) {
      const std::lock_guard driver(device.impl()->driver_mutex);
      device.impl()->bind();
      glDeleteProgram(copy_program);
      glDeleteSamplers(1, &copy_sampler);
    }
    // Framebuffers belong to one context; one made on another thread is left
    // for that context to take with it.
    if (read_fbo != 0 && fbo_thread == std::this_thread::get_id()) {
      const std::lock_guard driver(device.impl()->driver_mutex);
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
  const std::lock_guard driver(device.impl()->driver_mutex);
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
  // Held to the end of the swap, which draws in the driver too.
  const std::lock_guard driver(state.device.impl()->driver_mutex);
  detail::ContextState& context = state.device.impl()->bind();
  if (!state.copy_tried) {
    state.copy_tried = true;
    state.copy_program = create_copy_program();
    if (state.copy_program != 0) {
      glCreateSamplers(1, &state.copy_sampler);
      glSamplerParameteri(state.copy_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glSamplerParameteri(state.copy_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glSamplerParameteri(state.copy_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glSamplerParameteri(state.copy_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
  }
  const GLuint id = state.texture.impl()->id;
  const auto w = static_cast<GLint>(state.texture.width());
  const auto h = static_cast<GLint>(state.texture.height());
  const Extent3D window = target_->drawable_size();
  const auto ww = static_cast<GLint>(window.width);
  const auto wh = static_cast<GLint>(window.height);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  if (w != ww || h != wh) {
    glClearColor(0, 0, 0, 1);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (state.copy_program != 0) {
    // The frame's rectangle: its columns from the window's left, its rows
    // from the window's top down. Pipelines set their own program, blend,
    // masks, faces and vertex arrays, and passes their viewport; the scissor
    // test is put back below.
    glViewport(0, wh - h, w, h);
    glDisablei(GL_BLEND, 0);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_CULL_FACE);
    glUseProgram(state.copy_program);
    glBindTextureUnit(0, id);
    glBindSampler(0, state.copy_sampler);
    glBindVertexArray(context.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
  } else {
    if (state.read_fbo == 0 || state.fbo_thread != std::this_thread::get_id()) {
      glCreateFramebuffers(1, &state.read_fbo);
      state.fbo_thread = std::this_thread::get_id();
    }
    glNamedFramebufferTexture(state.read_fbo, GL_COLOR_ATTACHMENT0, id, 0);
    // The destination rectangle runs from top to bottom. The blit ignores
    // the scissor only while the test is off.
    glBlitNamedFramebuffer(state.read_fbo, 0, 0, 0, w, h, 0, wh, w, wh - h, GL_COLOR_BUFFER_BIT,
                           GL_NEAREST);
  }
  glEnable(GL_SCISSOR_TEST);
  target_->swap_buffers();
}

}  // namespace zinvo::gpu
