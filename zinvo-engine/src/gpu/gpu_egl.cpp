// Where GL contexts come from: the headless provider over EGL's Mesa
// surfaceless platform, the instance with its back-end selection, the
// adapter's description of the GL implementation, and the console tool's
// headless set-up.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "egl_api.hpp"
#include "gpu_internal.hpp"

namespace zinvo::gpu {

namespace {

// Turns an EGL error code into its symbolic name for messages. A code outside the list is printed
// in hex, so 0x31 becomes "EGL error 0x0031" and the reader still has something to look up.
std::string egl_error_name(EGLint code) {
  switch (code) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    default: {
      // The prefix takes 12 characters, an unsigned at most 8 hex digits and the terminator 1, so
      // 21 of the 32 bytes can be used.
      char text[32];
      std::snprintf(text, sizeof text, "EGL error 0x%04x", static_cast<unsigned>(code));
      return text;
    }
  }
}

// eglGetError returns the calling thread's last error and resets it. Call this straight after the
// failing call, on the same thread; another EGL call in between would replace the error being
// reported.
std::string egl_failure(const char* step) {
  return std::string(step) + " failed (" + egl_error_name(eglGetError()) + ")";
}

// OpenGL 4.5 core, the version every GL call of this layer needs.
constexpr EGLint kContextAttribs[] = {
    EGL_CONTEXT_MAJOR_VERSION,
    4,
    EGL_CONTEXT_MINOR_VERSION,
    5,
    EGL_CONTEXT_OPENGL_PROFILE_MASK,
    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
    EGL_NONE,
};

// Contexts without surfaces or configs on one EGL display. A root context,
// never made current, is the parent every thread's context shares with.
class SurfacelessProvider final : public ContextProvider {
 public:
  // Takes over the root context, which the destructor destroys, but only borrows the display,
  // which stays initialised.
  SurfacelessProvider(EGLDisplay display, EGLContext root) : display_(display), root_(root) {}
  // A copy would hold the same context handles, and both destructors would destroy them.
  SurfacelessProvider(const SurfacelessProvider&) = delete;
  SurfacelessProvider& operator=(const SurfacelessProvider&) = delete;

  ~SurfacelessProvider() override {
    std::lock_guard lock(mutex_);
    // eglMakeCurrent acts on the calling thread alone, so this thread's context is the only one
    // that can be unbound here. Unbinding it first lets the destroy below free it at once.
    if (contexts_.contains(std::this_thread::get_id())) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // A context still current on another thread is freed by EGL once that
    // thread lets it go.
    for (auto& [thread, context] : contexts_) eglDestroyContext(display_, context);
    // The root goes last. Objects shared through it live on until the final context of the share
    // group is gone.
    eglDestroyContext(display_, root_);
    // The display stays initialised: EGL hands every caller the same display,
    // so terminating it would pull contexts from under other providers.
  }

  // Binds the calling thread's own context, creating it on the first call and finding it in the
  // map on later ones. If creation fails nothing is stored, so the next call tries again; if only
  // the binding fails, the context stays in the map and is reused.
  std::expected<void, std::string> make_current() override {
    // A new thread starts out bound to OpenGL ES, so without this line the creation below would
    // ask for an ES context.
    eglBindAPI(EGL_OPENGL_API);  // per-thread EGL state
    EGLContext context = EGL_NO_CONTEXT;
    {
      // The lock covers the map and the creation. The binding further down runs outside it, since
      // a thread's context is looked up and bound only by that thread.
      std::lock_guard lock(mutex_);
      auto it = contexts_.find(std::this_thread::get_id());
      if (it != contexts_.end()) {
        context = it->second;
      } else {
        // Sharing with the root lets textures, buffers and shader programs made on one thread be
        // used on another. No config is needed because no surface is ever attached.
        context = eglCreateContext(display_, EGL_NO_CONFIG_KHR, root_, kContextAttribs);
        if (context == EGL_NO_CONTEXT) {
          return std::unexpected(egl_failure("eglCreateContext (OpenGL 4.5 core)"));
        }
        contexts_.emplace(std::this_thread::get_id(), context);
      }
    }
    // With both surfaces absent there is no default framebuffer, so drawing has to go to
    // framebuffer objects.
    if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
      return std::unexpected(egl_failure("eglMakeCurrent"));
    }
    return {};
  }

  // Destroys the calling thread's context, and does nothing if it has none. It has to run on the
  // thread itself, before that thread ends: thread ids can be reused, and a later thread with the
  // same id would find the old context in the map.
  void release_thread() override {
    std::lock_guard lock(mutex_);
    auto it = contexts_.find(std::this_thread::get_id());
    if (it == contexts_.end()) return;
    // A context that is still current is only marked for deletion, so it is unbound first. If some
    // other context is current on this thread, that one is left bound.
    if (eglGetCurrentContext() == it->second) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display_, it->second);
    contexts_.erase(it);
  }

 private:
  EGLDisplay display_;
  // Keeps the share group alive even while no thread holds a context of its own.
  EGLContext root_;
  // Guards contexts_, which threads change as they come and go.
  std::mutex mutex_;
  // One context per thread, because a GL context can be current on only one thread at a time.
  std::unordered_map<std::thread::id, EGLContext> contexts_;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char above 127 may have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs from both ends, no other white space. For " gl " first is 1 and last is
// 2, which gives "gl"; text made only of blanks gives an empty string.
std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Display names of the back ends the selection variable may name.
struct KnownBackend {
  // The key must be lower case, since items from the environment variable are lowered before they
  // are compared with it. The name is used in messages only.
  std::string_view key;
  std::string_view name;
};
// Only "gl" leads to an adapter. The others are listed so that asking for them is answered with
// "not available in this build" instead of "unknown back end".
constexpr KnownBackend kKnownBackends[] = {
    {"gl", "Gl"}, {"vulkan", "Vulkan"}, {"dx12", "Dx12"}, {"metal", "Metal"}};

}  // namespace

// Loads EGL, then opens the display and creates the root context, stopping at the first failure
// with a text that names the step. No context is made current here; that waits for make_current on
// each thread.
std::expected<std::shared_ptr<ContextProvider>, std::string> make_surfaceless_provider() {
  if (auto loaded = load_egl(); !loaded) return std::unexpected(loaded.error());
  EGLDisplay display =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    return std::unexpected(egl_failure("eglGetPlatformDisplay (surfaceless)"));
  }
  EGLint major = 0, minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
    return std::unexpected(egl_failure("eglInitialize"));
  }
  // Selects desktop GL for this thread before the root is created. The choice does not carry over
  // to other threads, so make_current repeats it.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    return std::unexpected(egl_failure("eglBindAPI (OpenGL)"));
  }
  // The root has no parent and so starts the share group. It uses the same attributes as the later
  // contexts, so a driver without OpenGL 4.5 core is already turned down here.
  EGLContext root = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, kContextAttribs);
  if (root == EGL_NO_CONTEXT) {
    return std::unexpected(egl_failure("eglCreateContext (OpenGL 4.5 core)"));
  }
  return std::make_shared<SurfacelessProvider>(display, root);
}

std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Gl:
      return "Gl";
  }
  return "Gl";
}

// ---------------------------------------------------------------------------
// Adapter
// ---------------------------------------------------------------------------

Result<Adapter> Adapter::from_provider(std::shared_ptr<ContextProvider> provider) {
  // Every GL call of the layer comes after an adapter: its functions are
  // opened here, for the headless provider and a window's context alike.
  if (auto loaded = load_gl(); !loaded) return std::unexpected(Error{loaded.error()});
  // The queries below need a current context. On success it stays current on the calling thread
  // when this function returns.
  if (auto made = provider->make_current(); !made) return std::unexpected(Error{made.error()});
  // The zeros remain if a query writes nothing, and the version check then refuses the context as
  // 0.0.
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Versions 4.5, 4.6 and anything from 5.0 up pass; 4.4 and 3.3 are refused.
  if (major < 4 || (major == 4 && minor < 5)) {
    provider->release_thread();
    return std::unexpected(Error{"OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
                                 " context, 4.5 needed"});
  }
  Adapter adapter;
  adapter.provider_ = std::move(provider);
  auto text = [](GLenum name) {
    // glGetString returns null on error, and building a std::string from null is undefined, so
    // null becomes empty text.
    const auto* s = reinterpret_cast<const char*>(glGetString(name));
    return std::string(s ? s : "");
  };
  adapter.info_.name = text(GL_RENDERER);
  adapter.info_.driver = text(GL_VERSION);
  adapter.info_.backend = Backend::Gl;
  GLint value = 0;
  glGetIntegerv(GL_MAX_DUAL_SOURCE_DRAW_BUFFERS, &value);
  // One draw buffer that accepts two colour sources is enough for the feature.
  adapter.features_.dual_source_blending = value >= 1;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
  adapter.limits_.max_texture_dimension_2d = static_cast<std::uint32_t>(value);
  adapter.limits_.max_buffer_size = std::uint64_t{1} << 31;  // GL has no query; GLsizeiptr range
  glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &value);
  adapter.limits_.max_uniform_buffer_binding_size = static_cast<std::uint32_t>(value);
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &value);
  adapter.limits_.min_uniform_buffer_offset_alignment = static_cast<std::uint32_t>(value);
  adapter.limits_.max_bind_groups = 4;
  return adapter;
}

// Checks the request against the adapter before anything is created and stops at the first item
// that does not fit. The upper limits may be at most the adapter's; the offset alignment works the
// other way round and must be at least the adapter's.
Result<Device> Adapter::request_device(const DeviceDescriptor& desc) const {
  auto refuse = [](std::string why) {
    return std::unexpected(Error{"Device request failed: " + std::move(why)});
  };
  if (!provider_) return refuse("the adapter is empty");
  if (desc.required_features.dual_source_blending && !features_.dual_source_blending) {
    return refuse("feature dual-source-blending is not supported by the adapter");
  }
  const Limits& want = desc.required_limits;
  // Builds the refusal for an upper limit: asking for 8 bind groups gives "limit max_bind_groups
  // of 8 exceeds the adapter's 4".
  auto above = [&](std::string_view name, std::uint64_t asked, std::uint64_t allowed) {
    return refuse("limit " + std::string(name) + " of " + std::to_string(asked) +
                  " exceeds the adapter's " + std::to_string(allowed));
  };
  if (want.max_texture_dimension_2d > limits_.max_texture_dimension_2d) {
    return above("max_texture_dimension_2d", want.max_texture_dimension_2d,
                 limits_.max_texture_dimension_2d);
  }
  if (want.max_buffer_size > limits_.max_buffer_size) {
    return above("max_buffer_size", want.max_buffer_size, limits_.max_buffer_size);
  }
  if (want.max_uniform_buffer_binding_size > limits_.max_uniform_buffer_binding_size) {
    return above("max_uniform_buffer_binding_size", want.max_uniform_buffer_binding_size,
                 limits_.max_uniform_buffer_binding_size);
  }
  if (want.max_bind_groups > limits_.max_bind_groups) {
    return above("max_bind_groups", want.max_bind_groups, limits_.max_bind_groups);
  }
  // A larger alignment is the easier demand to meet. If the adapter needs 64, then 256 passes, 32
  // is too small, and 96 fails because 96 & 95 is 64 and not 0. Zero has its own test because the
  // bit test alone would let it through.
  const std::uint32_t align = want.min_uniform_buffer_offset_alignment;
  if (align < limits_.min_uniform_buffer_offset_alignment || align == 0 ||
      (align & (align - 1)) != 0) {
    return refuse("limit min_uniform_buffer_offset_alignment of " + std::to_string(align) +
                  " is not a power of two at or above the adapter's " +
                  std::to_string(limits_.min_uniform_buffer_offset_alignment));
  }
  auto impl = std::make_shared<detail::DeviceImpl>();
  impl->provider = provider_;
  // The device records the limits and features that were asked for, which may be lower than what
  // the adapter offers.
  impl->limits = want;
  impl->features = desc.required_features;
  impl->info = info_;
  // A failed bind becomes a refusal here, before a Device is handed out.
  if (auto bound = impl->try_bind(); !bound) return refuse(bound.error().message);
  return Device(std::move(impl));
}

// ---------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------

Instance Instance::create() {
  // An unset variable means the GL back end alone. A set one replaces that default entirely, even
  // when it is empty, which leaves no back end to try. Order and duplicates are kept, so "
  // GL,,vulkan" gives "gl" and "vulkan".
  Instance instance;
  if (const char* list = std::getenv("ZINVO_GPU_BACKENDS"); list != nullptr) {
    std::string_view rest(list);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string item = lower(trim(rest.substr(0, comma)));
      if (!item.empty()) instance.backends_.push_back(item);
      // Without a comma the whole rest was the last item, and the empty view ends the loop. A
      // trailing comma also leaves an empty rest, so it adds nothing.
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  } else {
    instance.backends_ = {"gl"};
  }
  return instance;
}

// Tries the back ends in list order and returns the first adapter that fits. Each one that fails
// adds its reason, so a list of "vulkan,foo" ends in "Vulkan: not available in this build; foo:
// unknown back end".
Result<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
  // One GL back end: Mesa picks its device (hardware render nodes before the
  // software renderer), which is the high-performance order asked for; the
  // power preference has nothing further to choose between.
  (void)options.power_preference;
  std::string reasons;
  auto note = [&](std::string_view backend, const std::string& why) {
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string(backend) + ": " + why;
  };
  for (const std::string& key : backends_) {
    auto known = std::find_if(std::begin(kKnownBackends), std::end(kKnownBackends),
                              [&](const KnownBackend& b) { return b.key == key; });
    if (known == std::end(kKnownBackends)) {
      note(key, "unknown back end");
      continue;
    }
    if (key != "gl") {
      note(known->name, "not available in this build");
      continue;
    }
    auto provider = make_surfaceless_provider();
    if (!provider) {
      note(known->name, provider.error());
      continue;
    }
    auto adapter = Adapter::from_provider(std::move(*provider));
    if (!adapter) {
      note(known->name, adapter.error().message);
      continue;
    }
    // GL has no query for software rendering, so it is recognised by Mesa's renderer names. A
    // rejected adapter is destroyed at the end of this pass, and its provider and contexts with
    // it.
    if (options.force_fallback_adapter &&
        adapter->info().name.find("llvmpipe") == std::string::npos &&
        adapter->info().name.find("softpipe") == std::string::npos) {
      note(known->name, "no software adapter");
      continue;
    }
    return adapter;
  }
  // Each pass through the loop either returns or adds a reason, so an empty text means that the
  // list itself was empty.
  if (reasons.empty()) reasons = "no back end enabled by ZINVO_GPU_BACKENDS";
  return std::unexpected(Error{"No suitable graphics adapter found; " + reasons});
}

}  // namespace zinvo::gpu

namespace zinvo {

std::expected<HeadlessGpu, std::string> init_headless_gpu() {
  gpu::RequestAdapterOptions options;
  options.power_preference = gpu::PowerPreference::HighPerformance;
  options.force_fallback_adapter = false;
  auto adapter = gpu::Instance::create().request_adapter(options);
  if (!adapter) return std::unexpected(adapter.error().message);
  auto device = adapter->request_device(gpu::DeviceDescriptor{});
  if (!device) return std::unexpected(device.error().message);
  // The local hides the namespace of the same name, yet gpu::backend_name below still compiles: a
  // name before :: is looked up among namespaces and types only.
  HeadlessGpu gpu;
  // The queue is fetched while the device is still in place, as the device is moved out further
  // down.
  gpu.queue = device->queue();
  gpu.description =
      adapter->info().name + " (" + std::string(gpu::backend_name(adapter->info().backend)) + ")";
  gpu.device = std::move(*device);
  return gpu;
}

}  // namespace zinvo
