// The window's GL context as the GPU layer's context provider, the GPU
// set-up of the editor and the harness, and the surface's first configuration.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "zinvo/app/main.hpp"

namespace zinvo {

namespace {

std::string egl_failure(const char* step) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
  return std::string(step) + " failed (EGL error " + code + ")";
}

constexpr EGLint kContextAttribs[] = {
    EGL_CONTEXT_MAJOR_VERSION,
    4,
    EGL_CONTEXT_MINOR_VERSION,
    5,
    EGL_CONTEXT_OPENGL_PROFILE_MASK,
    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
    EGL_NONE,
};

}  // namespace

Window::~Window() {
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

// The window context as SDL made it, and the contexts of the other threads.
struct WindowGl::Shared {
  SDL_GLContext sdl_context = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext window_context = EGL_NO_CONTEXT;
  EGLSurface window_surface = EGL_NO_SURFACE;
  EGLConfig config = nullptr;
  std::thread::id window_thread;
  std::mutex mutex;
  std::unordered_map<std::thread::id, EGLContext> contexts;  // other threads
  // Presents wait for the display's refresh (a non-zero swap interval): when
  // the swap itself does not wait, as on a display without vertical blanks
  // (a virtual X server), the next present is held until a refresh period
  // after the last one.
  bool paced = false;
  std::chrono::steady_clock::time_point last_swap{};
};

WindowGl::WindowGl(std::shared_ptr<Window> window)
    : window_(std::move(window)), shared_(std::make_unique<Shared>()) {}

WindowGl::~WindowGl() {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  for (auto& [thread, context] : s.contexts) eglDestroyContext(s.display, context);
  if (s.sdl_context != nullptr) {
    if (std::this_thread::get_id() == s.window_thread) {
      SDL_GL_MakeCurrent(window_->get(), nullptr);
    }
    SDL_GL_DeleteContext(s.sdl_context);
  }
}

std::expected<void, std::string> WindowGl::create_context() {
  Shared& s = *shared_;
  if (s.sdl_context != nullptr) return {};
  SDL_GLContext context = SDL_GL_CreateContext(window_->get());
  if (context == nullptr) return std::unexpected(std::string(SDL_GetError()));
  s.sdl_context = context;
  s.window_thread = std::this_thread::get_id();
  // SDL made the context current through EGL; its handles serve the other
  // threads' contexts and let this thread make it current again directly
  // (SDL would skip the call while it believes its context is current).
  s.display = eglGetCurrentDisplay();
  s.window_context = eglGetCurrentContext();
  s.window_surface = eglGetCurrentSurface(EGL_DRAW);
  if (s.display == EGL_NO_DISPLAY || s.window_context == EGL_NO_CONTEXT) {
    return std::unexpected(std::string("the window's GL context is not an EGL context"));
  }
  EGLint config_id = 0;
  if (eglQueryContext(s.display, s.window_context, EGL_CONFIG_ID, &config_id) == EGL_TRUE) {
    const EGLint want[] = {EGL_CONFIG_ID, config_id, EGL_NONE};
    EGLint count = 0;
    if (eglChooseConfig(s.display, want, &s.config, 1, &count) != EGL_TRUE || count < 1) {
      s.config = nullptr;
    }
  }
  return {};
}

std::expected<void, std::string> WindowGl::make_current() {
  Shared& s = *shared_;
  if (s.sdl_context == nullptr) return std::unexpected(std::string("no window context"));
  eglBindAPI(EGL_OPENGL_API);
  if (std::this_thread::get_id() == s.window_thread) {
    if (eglMakeCurrent(s.display, s.window_surface, s.window_surface, s.window_context) !=
        EGL_TRUE) {
      return std::unexpected(egl_failure("eglMakeCurrent (window)"));
    }
    return {};
  }
  EGLContext context = EGL_NO_CONTEXT;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.contexts.find(std::this_thread::get_id());
    if (it != s.contexts.end()) {
      context = it->second;
    } else {
      context = eglCreateContext(s.display, s.config != nullptr ? s.config : EGL_NO_CONFIG_KHR,
                                 s.window_context, kContextAttribs);
      if (context == EGL_NO_CONTEXT) {
        return std::unexpected(egl_failure("eglCreateContext (OpenGL 4.5 core, shared)"));
      }
      s.contexts.emplace(std::this_thread::get_id(), context);
    }
  }
  if (eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    return std::unexpected(egl_failure("eglMakeCurrent"));
  }
  return {};
}

void WindowGl::release_thread() {
  Shared& s = *shared_;
  if (std::this_thread::get_id() == s.window_thread) return;  // lives with the window
  std::lock_guard lock(s.mutex);
  auto it = s.contexts.find(std::this_thread::get_id());
  if (it == s.contexts.end()) return;
  if (eglGetCurrentContext() == it->second) {
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(s.display, it->second);
  s.contexts.erase(it);
}

gpu::Extent3D WindowGl::drawable_size() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_->get(), &w, &h);
  return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0)),
          1};
}

bool WindowGl::set_swap_interval(int interval) {
  const bool set = SDL_GL_SetSwapInterval(interval) == 0;
  if (set) shared_->paced = interval != 0;
  return set;
}

void WindowGl::swap_buffers() {
  SDL_GL_SwapWindow(window_->get());
  Shared& s = *shared_;
  if (!s.paced) return;
  // The refresh period of the window's display; 60 Hz where it reports none.
  SDL_DisplayMode mode{};
  const int index = SDL_GetWindowDisplayIndex(window_->get());
  const int hz = index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0 &&
                         mode.refresh_rate > 0
                     ? mode.refresh_rate
                     : 60;
  const auto period = std::chrono::nanoseconds(1'000'000'000 / hz);
  const auto now = std::chrono::steady_clock::now();
  const auto due = s.last_swap + period;
  // A swap that waited for the refresh ends at or after `due`; only one that
  // came back early is held, and never for more than a period.
  if (now < due) std::this_thread::sleep_until(due);
  s.last_swap = std::max(now, due);
}

std::expected<GpuInit, std::string> init_gpu(const gpu::Instance& instance,
                                             const std::shared_ptr<WindowGl>& window) {
  std::optional<gpu::Adapter> adapter;
  if (window) {
    if (auto made = window->create_context(); !made) {
      return std::unexpected("no GPU adapter: " + made.error());
    }
    auto found = gpu::Adapter::from_provider(window);
    if (!found) return std::unexpected("no GPU adapter: " + found.error().message);
    adapter = std::move(*found);
  } else {
    gpu::RequestAdapterOptions options;
    options.power_preference = gpu::PowerPreference::HighPerformance;
    options.force_fallback_adapter = false;
    auto found = instance.request_adapter(options);
    if (!found) return std::unexpected("no GPU adapter: " + found.error().message);
    adapter = std::move(*found);
  }
  gpu::DeviceDescriptor desc;
  desc.label = "zinvo";
  desc.required_features.dual_source_blending = adapter->features().dual_source_blending;
  desc.required_limits = gpu::Limits{};
  auto device = adapter->request_device(desc);
  if (!device) return std::unexpected("no GPU device: " + device.error().message);
  GpuInit init{std::move(*adapter), {}};
  init.gpu.description = init.adapter.info().name + " · " +
                         std::string(gpu::backend_name(init.adapter.info().backend));
  init.gpu.queue = device->queue();
  init.gpu.device = std::move(*device);
  return init;
}

std::optional<gpu::SurfaceConfiguration> initial_surface_config(const gpu::Surface& surface,
                                                                const gpu::Adapter& adapter,
                                                                std::uint32_t width,
                                                                std::uint32_t height) {
  auto config = surface.get_default_config(adapter, std::max(width, 1u), std::max(height, 1u));
  if (!config) return std::nullopt;
  // Every format of the layer stores encoded values as they are: none is an
  // sRGB-encoded format, so the first one is taken.
  const gpu::SurfaceCapabilities caps = surface.get_capabilities(adapter);
  if (!caps.formats.empty()) config->format = caps.formats.front();
  config->present_mode = gpu::PresentMode::AutoVsync;
  config->desired_maximum_frame_latency = 1;
  config->alpha_mode = gpu::CompositeAlphaMode::Auto;
  config->view_formats.clear();
  return config;
}

}  // namespace zinvo
