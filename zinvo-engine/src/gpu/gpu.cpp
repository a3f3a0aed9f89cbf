// The GPU layer over OpenGL 4.5 core: per-thread contexts of a device,
// resource creation, shader compilation and pipeline linking, command
// recording and execution, queue writes and buffer mapping.
//
// Index:
//   [SECTION] Thread contexts
//   [SECTION] Resources
//   [SECTION] Shaders and pipelines
//   [SECTION] Command recording
//   [SECTION] Command execution and the queue
//   [SECTION] Mapping and polling
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gpu_internal.hpp"

namespace zinvo::gpu {

using detail::BindGroupImpl;
using detail::BindGroupLayoutImpl;
using detail::BufferImpl;
using detail::CommandBufferImpl;
using detail::ContextState;
using detail::DeviceImpl;
using detail::EncoderImpl;
using detail::ExecState;
using detail::MapState;
using detail::PendingMap;
using detail::PipelineLayoutImpl;
using detail::RenderPipelineImpl;
using detail::SamplerImpl;
using detail::ShaderModuleImpl;
using detail::TextureImpl;

// Texel size that the copy and upload checks multiply by the width, and by which they divide a
// byte pitch to get GL's row length in texels. The final return is for a value outside the
// enumerators.
std::uint32_t bytes_per_texel(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm:
      return 1;
    case TextureFormat::Rg8Unorm:
      return 2;
    case TextureFormat::Rgba8Unorm:
      return 4;
  }
  return 4;
}

namespace detail {

// The sized format that glTextureStorage2D requires. Its partner gl_pixel_format names the
// channels for transfers and clears; the two and bytes_per_texel must agree for each format, so a
// new format needs a case in all three.
GLenum gl_internal_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm:
      return GL_R8;
    case TextureFormat::Rg8Unorm:
      return GL_RG8;
    case TextureFormat::Rgba8Unorm:
      return GL_RGBA8;
  }
  return GL_RGBA8;
}

// Used together with GL_UNSIGNED_BYTE, one byte per channel, so a transferred texel takes exactly
// bytes_per_texel bytes: GL_RG moves 2, GL_RGBA moves 4.
GLenum gl_pixel_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm:
      return GL_RED;
    case TextureFormat::Rg8Unorm:
      return GL_RG;
    case TextureFormat::Rgba8Unorm:
      return GL_RGBA;
  }
  return GL_RGBA;
}

}  // namespace detail

namespace {

std::string quoted(std::string_view label) {
  std::string out;
  out.reserve(label.size() + 2);
  out += '"';
  out += label;
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------
// [SECTION] Thread contexts
// ---------------------------------------------------------------------------

// The calling thread's unshared GL state per device, and which device's
// context is current.
struct ThreadRegistry {
  // One device as seen by one thread. The weak pointer keeps the registry from prolonging the
  // device's life. The raw address is there for comparison, since the weak pointer can no longer
  // be locked once the device's destructor runs.
  struct Entry {
    std::weak_ptr<DeviceImpl> device;
    const DeviceImpl* raw = nullptr;
    std::unique_ptr<ContextState> state;
  };
  std::vector<Entry> entries;
  // The device whose context try_bind last made current here. It lets repeated binds skip
  // make_current, so whatever changes the current context must keep it true or reset it to null.
  const DeviceImpl* current = nullptr;
};

// Framebuffers and vertex arrays are not shared between GL contexts, so the context that owns them
// must be current when this runs.
void delete_unshared(ContextState& state) {
  glDeleteFramebuffers(1, &state.fbo);
  glDeleteVertexArrays(1, &state.empty_vao);
  for (auto& [serial, vao] : state.vaos) glDeleteVertexArrays(1, &vao);
}

// Gives back every context the thread holds (thread exit).
void release_all(ThreadRegistry& reg) {
  // The thread's pending maps end first, while its contexts are still
  // registered: a buffer that only an ended map kept alive is deleted in
  // the thread's own context, not in a new one made for a thread that is
  // going away.
  std::vector<std::shared_ptr<DeviceImpl>> devices;
  // Strong references hold the devices until this function returns, so ending a map that held the
  // last buffer cannot destroy a device halfway through.
  for (const ThreadRegistry::Entry& entry : reg.entries)
    if (auto device = entry.device.lock()) devices.push_back(std::move(device));
  for (const auto& device : devices) {
    const std::lock_guard driver(device->driver_mutex);
    // A device whose context cannot be made current is passed over here; its provider still gets
    // release_thread below.
    if (device->try_bind()) device->abort_thread_maps();
  }
  // The list is emptied before the clean-up loop, so a bind made meanwhile works on an empty
  // registry and not on the list being walked. Clearing current makes the next bind call
  // make_current again.
  auto taken = std::move(reg.entries);
  reg.entries.clear();
  reg.current = nullptr;
  for (ThreadRegistry::Entry& entry : taken) {
    auto device = entry.device.lock();
    if (!device) continue;
    const std::lock_guard driver(device->driver_mutex);
    // The GL names are deleted only with their own context current. If that fails they are left to
    // go with the context, and the thread is released either way.
    if (device->provider->make_current()) delete_unshared(*entry.state);
    device->provider->release_thread();
  }
}

// The registry lives on the heap, owned by a thread-local whose destructor
// runs at thread exit. Objects destroyed after that (the main thread's
// statics at process exit) get a fresh registry that is never freed, so no
// code ever touches a destroyed thread-local.
struct RegistryOwner {
  // Stays null until thread_registry is first called, so a thread that does no GPU work allocates
  // nothing.
  ThreadRegistry* registry = nullptr;
  ~RegistryOwner();
};
thread_local RegistryOwner t_owner;
// A plain bool has no destructor, so it can still be read after t_owner has been destroyed. That
// makes it the test for which registry to use.
thread_local bool t_owner_gone = false;
thread_local ThreadRegistry* t_late_registry = nullptr;

RegistryOwner::~RegistryOwner() {
  if (registry != nullptr) {
    // What release_all destroys (a buffer an ended map held) still finds
    // this registry and the thread's own contexts.
    release_all(*registry);
    // Set before the delete, so that code reached from the registry's own destruction is sent to
    // the late registry.
    t_owner_gone = true;
    delete registry;
    registry = nullptr;
  }
  t_owner_gone = true;
}

// Returns the thread's registry, creating it on first use. Once t_owner_gone is set, t_owner is
// not touched again and the late registry serves instead.
ThreadRegistry& thread_registry() {
  if (!t_owner_gone) {
    if (t_owner.registry == nullptr) t_owner.registry = new ThreadRegistry;
    return *t_owner.registry;
  }
  if (t_late_registry == nullptr) t_late_registry = new ThreadRegistry;
  return *t_late_registry;
}

// State every new context gets once: WebGPU's coordinate conventions (clip
// y up maps to the first row, depth 0..1), tight pixel rows, the scissor test
// on, and the unshared objects.
std::unique_ptr<ContextState> init_context() {
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // GL's default alignment of 4 would pad rows: an R8 row 3 texels wide would take 4 bytes instead
  // of 3. With 1, the row length alone decides the pitch.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_DITHER);
  auto state = std::make_unique<ContextState>();
  glCreateFramebuffers(1, &state->fbo);
  // A core profile context needs a bound vertex array even for a draw without vertex buffers;
  // pipeline_vao hands out this one then.
  glCreateVertexArrays(1, &state->empty_vao);
  return state;
}

// For failures met where no error can be returned, such as a destructor that needs a context.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "GPU: %s\n", message.c_str());
  std::abort();
}

}  // namespace

// Lets a thread give its contexts back before it exits. Its unanswered map requests end as
// Aborted, and a later bind on the same thread sets up a new context entry.
void release_thread_contexts() { release_all(thread_registry()); }

namespace detail {

// Makes this device's context current on the calling thread and returns the thread's unshared
// state for it. Callers hold driver_mutex. The cheap path is a device that is already current; a
// thread's first call also initialises the context and registers it.
std::expected<ContextState*, Error> DeviceImpl::try_bind() {
  ThreadRegistry& reg = thread_registry();
  ThreadRegistry::Entry* found = nullptr;
  for (auto it = reg.entries.begin(); it != reg.entries.end();) {
    // Expired entries must go before addresses are compared, because a new device may have been
    // allocated where a dead one was.
    if (it->device.expired()) {
      // A device that is gone (its contexts went with its provider).
      it = reg.entries.erase(it);
      continue;
    }
    // Stays valid through the rest of the loop: erasing a later vector element does not move
    // earlier ones.
    if (it->raw == this) found = &*it;
    ++it;
  }
  // Both conditions are needed. A matching current pointer without an entry can be left from a
  // dead device at the same address, and then the context still has to be made current.
  if (found != nullptr && reg.current == this) return found->state.get();
  if (auto made = provider->make_current(); !made) {
    // After a failed switch the current context is not known, so the next bind must not take the
    // cheap path.
    reg.current = nullptr;
    return std::unexpected(Error{made.error()});
  }
  reg.current = this;
  if (found != nullptr) return found->state.get();
  ThreadRegistry::Entry entry;
  entry.device = weak_from_this();
  entry.raw = this;
  entry.state = init_context();
  // The state lives on the heap behind a unique_ptr, so this pointer survives the move into the
  // vector and later growth of it.
  ContextState* state = entry.state.get();
  reg.entries.push_back(std::move(entry));
  return state;
}

// try_bind for callers that have no way to report a failure: it prints the message and aborts the
// process. Device::attach_thread lets a thread meet the same failure as an error beforehand.
ContextState& DeviceImpl::bind() {
  auto state = try_bind();
  if (!state) fatal(state.error().message);
  return **state;
}

// Takes the calling thread's map requests off the device and answers their callbacks. Requests of
// other threads stay queued. release_all calls it with driver_mutex held and the thread's context
// current.
void DeviceImpl::abort_thread_maps() {
  std::vector<std::shared_ptr<PendingMap>> ended;
  {
    std::lock_guard lock(map_mutex);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = pending.begin(); it != pending.end();) {
      PendingMap& p = **it;
      if (p.thread != self) {
        ++it;
        continue;
      }
      if (p.fence) {
        glDeleteSync(p.fence);
        p.fence = nullptr;
      }
      // A request that already has a status, Error from map_async or Aborted from unmap, keeps it;
      // its buffer may since have been mapped anew and must not be reset here.
      if (!p.status) {
        p.buffer->map_state = MapState::Unmapped;
        p.buffer->pending.reset();
        p.status = MapStatus::Aborted;
      }
      ended.push_back(std::move(*it));
      it = pending.erase(it);
    }
  }
  // Callbacks run after map_mutex is released, because they may call Buffer functions that lock
  // it. The local list holds the buffers until the callbacks have returned.
  for (auto& p : ended) {
    if (p->callback) p->callback(*p->status);
  }
}

// Deletes the GL objects this thread made for the device, provided its context can be made
// current. Entries in other threads' registries are dropped by those threads' next try_bind, which
// finds them expired.
DeviceImpl::~DeviceImpl() {
  const std::lock_guard driver(driver_mutex);
  ThreadRegistry& reg = thread_registry();
  const bool current = bool(provider->make_current());
  for (auto it = reg.entries.begin(); it != reg.entries.end(); ++it) {
    // Matched by address, as the weak pointer has expired by the time the destructor runs.
    if (it->raw != this) continue;
    if (current) delete_unshared(*it->state);
    reg.entries.erase(it);
    break;
  }
  if (reg.current == this) reg.current = nullptr;
  if (current) {
    for (auto& pending_map : pending) {
      if (pending_map->fence) glDeleteSync(pending_map->fence);
    }
  }
  provider->release_thread();
}

// Runs on whichever thread drops the last reference, so that thread's context is bound first.
// Buffer names are shared among the device's contexts, which is why another thread than the
// creator may delete them.
BufferImpl::~BufferImpl() {
  const std::lock_guard driver(device->driver_mutex);
  device->bind();
  if (map_state == MapState::Mapped) glUnmapNamedBuffer(id);
  glDeleteBuffers(1, &id);
}

// As for buffers, the last owner may be on another thread; a recorded command that captured the
// texture counts as an owner until it has run.
TextureImpl::~TextureImpl() {
  const std::lock_guard driver(device->driver_mutex);
  device->bind();
  glDeleteTextures(1, &id);
}

SamplerImpl::~SamplerImpl() {
  const std::lock_guard driver(device->driver_mutex);
  device->bind();
  glDeleteSamplers(1, &id);
}

// Covers shaders that failed to compile as well, since create_shader_module stores the name before
// testing the status.
ShaderModuleImpl::~ShaderModuleImpl() {
  const std::lock_guard driver(device->driver_mutex);
  device->bind();
  for (auto& compiled : entries) glDeleteShader(compiled.shader);
}

// Pipelines own the program jointly, and the module's cache holds just a weak reference, so the
// program goes with the last pipeline that uses it.
LinkedProgram::~LinkedProgram() {
  const std::lock_guard driver(device->driver_mutex);
  device->bind();
  glDeleteProgram(id);
}

// Removes the vertex array that pipeline_vao cached for this pipeline in the calling thread's
// context. The entry is absent when this thread has not drawn with the pipeline or when it has no
// vertex buffers.
RenderPipelineImpl::~RenderPipelineImpl() {
  const std::lock_guard driver(device->driver_mutex);
  ContextState& state = device->bind();
  // Vertex arrays of this pipeline in other threads' contexts stay until those
  // contexts end.
  if (auto it = state.vaos.find(serial); it != state.vaos.end()) {
    glDeleteVertexArrays(1, &it->second);
    state.vaos.erase(it);
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// [SECTION] Resources
// ---------------------------------------------------------------------------

std::uint64_t Buffer::size() const { return impl_->size; }
std::uint32_t Buffer::usage() const { return impl_->usage; }
const std::string& Buffer::label() const { return impl_->label; }

std::uint32_t Texture::width() const { return impl_->width; }
std::uint32_t Texture::height() const { return impl_->height; }
TextureFormat Texture::format() const { return impl_->format; }
std::uint32_t Texture::usage() const { return impl_->usage; }
const std::string& Texture::label() const { return impl_->label; }
// No GL view object is made: the view wraps the texture handle, and passes and bindings use the
// texture's own GL name.
TextureView Texture::create_view() const { return TextureView(*this); }

const std::string& BindGroup::label() const { return impl_->label; }
const std::string& ShaderModule::label() const { return impl_->label; }
const std::string& RenderPipeline::label() const { return impl_->label; }

// Gives nullopt both for an index past the targets and for a target that does not blend.
std::optional<BlendState> RenderPipeline::blend(std::size_t target) const {
  if (target >= impl_->targets.size()) return std::nullopt;
  return impl_->targets[target].blend;
}

const Limits& Device::limits() const { return impl_->limits; }
const Features& Device::features() const { return impl_->features; }
const AdapterInfo& Device::adapter_info() const { return impl_->info; }
Queue Device::queue() const { return Queue(impl_); }

// Sets up the calling thread's context ahead of time and returns a failure as an error. The other
// calls go through bind, where the same failure ends the process.
std::expected<void, Error> Device::attach_thread() const {
  const std::lock_guard driver(impl_->driver_mutex);
  auto state = impl_->try_bind();
  if (!state) return std::unexpected(state.error());
  return {};
}

// Creates zeroed storage of a fixed size. Size 0 and sizes over the device limit are refused
// before any GL call.
Result<Buffer> Device::create_buffer(const BufferDescriptor& desc) const {
  if (desc.size == 0 || desc.size > impl_->limits.max_buffer_size) {
    return std::unexpected(Error{"buffer " + quoted(desc.label) + " of " +
                                 std::to_string(desc.size) + " bytes: size must be 1 to " +
                                 std::to_string(impl_->limits.max_buffer_size)});
  }
  const std::lock_guard driver(impl_->driver_mutex);
  impl_->bind();
  auto buffer = std::make_shared<BufferImpl>();
  buffer->device = impl_;
  buffer->size = desc.size;
  buffer->usage = desc.usage;
  buffer->label = desc.label;
  glCreateBuffers(1, &buffer->id);
  // Storage made by glNamedBufferStorage is immutable, so its uses are fixed here. The dynamic bit
  // permits glNamedBufferSubData in write_buffer, and the map-read bit permits the mapping done in
  // poll.
  GLbitfield flags = GL_DYNAMIC_STORAGE_BIT;
  if (desc.usage & BufferUsage::MapRead) flags |= GL_MAP_READ_BIT | GL_CLIENT_STORAGE_BIT;
  glNamedBufferStorage(buffer->id, static_cast<GLsizeiptr>(desc.size), nullptr, flags);
  // WebGPU buffers start zeroed; GL storage starts undefined.
  glClearNamedBufferData(buffer->id, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  // Checked after both the allocation and the clear. On failure the local handle goes out of scope
  // and the destructor deletes the GL name, locking driver_mutex a second time on this thread.
  if (glGetError() == GL_OUT_OF_MEMORY) {
    return std::unexpected(Error{"buffer " + quoted(desc.label) + ": out of memory"});
  }
  return Buffer(std::move(buffer));
}

// Creates a zeroed 2D texture with one level, one layer and one sample; other shapes are refused,
// so later code can use level 0 and layer 0 without checking.
Result<Texture> Device::create_texture(const TextureDescriptor& desc) const {
  const std::uint32_t max_side = impl_->limits.max_texture_dimension_2d;
  const auto& size = desc.size;
  if (size.width == 0 || size.height == 0 || size.width > max_side || size.height > max_side ||
      size.depth_or_array_layers != 1) {
    return std::unexpected(Error{"texture " + quoted(desc.label) + " of " +
                                 std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 ": each side must be 1 to " + std::to_string(max_side)});
  }
  if (desc.mip_level_count != 1 || desc.sample_count != 1) {
    return std::unexpected(
        Error{"texture " + quoted(desc.label) + ": only one mip level and one sample"});
  }
  const std::lock_guard driver(impl_->driver_mutex);
  impl_->bind();
  auto texture = std::make_shared<TextureImpl>();
  texture->device = impl_;
  texture->width = size.width;
  texture->height = size.height;
  texture->format = desc.format;
  texture->usage = desc.usage;
  texture->label = desc.label;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture->id);
  glTextureStorage2D(texture->id, 1, detail::gl_internal_format(desc.format),
                     static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
  // Base and maximum level 0 restrict sampling to the one level that exists, which keeps the
  // texture complete under mipmapped filters too.
  glTextureParameteri(texture->id, GL_TEXTURE_BASE_LEVEL, 0);
  glTextureParameteri(texture->id, GL_TEXTURE_MAX_LEVEL, 0);
  // WebGPU textures start as zero; GL storage starts undefined.
  glClearTexImage(texture->id, 0, detail::gl_pixel_format(desc.format), GL_UNSIGNED_BYTE, nullptr);
  if (glGetError() == GL_OUT_OF_MEMORY) {
    return std::unexpected(Error{"texture " + quoted(desc.label) + ": out of memory"});
  }
  return Texture(std::move(texture));
}

namespace {

GLint gl_address(AddressMode mode) {
  switch (mode) {
    case AddressMode::ClampToEdge:
      return GL_CLAMP_TO_EDGE;
    case AddressMode::Repeat:
      return GL_REPEAT;
    case AddressMode::MirrorRepeat:
      return GL_MIRRORED_REPEAT;
  }
  return GL_CLAMP_TO_EDGE;
}

// GL packs the minification and mip filters into one value: Linear with Nearest gives
// GL_LINEAR_MIPMAP_NEAREST. A mipmapped form is chosen in all four cases, which suits textures
// whose maximum level is set.
GLint gl_min_filter(FilterMode min, FilterMode mip) {
  if (min == FilterMode::Linear) {
    return mip == FilterMode::Linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
  }
  return mip == FilterMode::Linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
}

}  // namespace

// A sampler object overrides the filter and wrap settings stored in the texture while both are
// bound to the same unit, so one texture can be read through different samplers.
Sampler Device::create_sampler(const SamplerDescriptor& desc) const {
  const std::lock_guard driver(impl_->driver_mutex);
  impl_->bind();
  auto sampler = std::make_shared<SamplerImpl>();
  sampler->device = impl_;
  sampler->label = desc.label;
  glCreateSamplers(1, &sampler->id);
  glSamplerParameteri(sampler->id, GL_TEXTURE_WRAP_S, gl_address(desc.address_mode_u));
  glSamplerParameteri(sampler->id, GL_TEXTURE_WRAP_T, gl_address(desc.address_mode_v));
  glSamplerParameteri(sampler->id, GL_TEXTURE_WRAP_R, gl_address(desc.address_mode_w));
  glSamplerParameteri(sampler->id, GL_TEXTURE_MAG_FILTER,
                      desc.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sampler->id, GL_TEXTURE_MIN_FILTER,
                      gl_min_filter(desc.min_filter, desc.mipmap_filter));
  glSamplerParameterf(sampler->id, GL_TEXTURE_MIN_LOD, desc.lod_min_clamp);
  glSamplerParameterf(sampler->id, GL_TEXTURE_MAX_LOD, desc.lod_max_clamp);
  // With comparison off, a lookup returns the texel values themselves.
  glSamplerParameteri(sampler->id, GL_TEXTURE_COMPARE_MODE, GL_NONE);
  return Sampler(std::move(sampler));
}

// Makes no GL call and so needs no lock or context. Entries given as bindings 2, 0, 1 are stored
// as 0, 1, 2. Bind groups copy this order, and dynamic offsets are counted in it.
BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const {
  auto layout = std::make_shared<BindGroupLayoutImpl>();
  layout->label = desc.label;
  layout->entries = desc.entries;
  std::sort(layout->entries.begin(), layout->entries.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  return BindGroupLayout(std::move(layout));
}

// Checks the entries against the layout and stores them in layout order. Afterwards entries[i]
// belongs to layout->entries[i] and holds the matching resource kind, which group_entry,
// set_bind_group and apply_bindings rely on without testing again.
Result<BindGroup> Device::create_bind_group(const BindGroupDescriptor& desc) const {
  auto refuse = [&](const std::string& why) {
    return std::unexpected(Error{"bind group " + quoted(desc.label) + ": " + why});
  };
  if (!desc.layout) return refuse("no layout");
  const auto& layout = *desc.layout.impl();
  auto group = std::make_shared<BindGroupImpl>();
  group->label = desc.label;
  group->layout = desc.layout.impl();
  // Equal counts together with the search below also catch duplicates: for a layout of bindings 0
  // and 1, entries 0 and 0 pass here and then fail because binding 1 is missing.
  if (desc.entries.size() != layout.entries.size())
    return refuse("entry count differs from layout");
  for (const BindGroupLayoutEntry& slot : layout.entries) {
    auto it = std::find_if(desc.entries.begin(), desc.entries.end(),
                           [&](const BindGroupEntry& e) { return e.binding == slot.binding; });
    const std::string where = "binding " + std::to_string(slot.binding);
    if (it == desc.entries.end()) return refuse(where + " is missing");
    if (std::holds_alternative<BufferBindingLayout>(slot.type)) {
      const auto* b = std::get_if<BufferBinding>(&it->resource);
      if (b == nullptr || !b->buffer) return refuse(where + " needs a buffer");
      if (!(b->buffer.usage() & BufferUsage::Uniform))
        return refuse(where + ": not a uniform buffer");
      // Size 0 means the rest of the buffer: offset 256 in a buffer of 1024 bytes gives 768. An
      // offset past the end is cut to the buffer size, which gives 0 and is refused below.
      const std::uint64_t size =
          b->size ? b->size : b->buffer.size() - std::min(b->offset, b->buffer.size());
      if (b->offset + size > b->buffer.size() || size == 0)
        return refuse(where + ": range outside the buffer");
      const auto& layout_b = std::get<BufferBindingLayout>(slot.type);
      if (size < layout_b.min_binding_size)
        return refuse(where + ": smaller than the minimum binding size");
      if (size > impl_->limits.max_uniform_buffer_binding_size)
        return refuse(where + ": larger than the uniform binding limit");
    } else if (std::holds_alternative<TextureBindingLayout>(slot.type)) {
      const auto* v = std::get_if<TextureView>(&it->resource);
      if (v == nullptr || !*v) return refuse(where + " needs a texture view");
      if (!(v->texture().usage() & TextureUsage::TextureBinding)) {
        return refuse(where + ": texture " + quoted(v->texture().label()) +
                      " lacks texture binding usage");
      }
    } else {
      const auto* s = std::get_if<Sampler>(&it->resource);
      if (s == nullptr || !*s) return refuse(where + " needs a sampler");
    }
    // The copy carries the resource's handle, so the group keeps its buffers, textures and
    // samplers alive.
    group->entries.push_back(*it);
  }
  return BindGroup(std::move(group));
}

// A layout's place in the list is its group index in shaders and in set_bind_group. The pointers
// are shared, not copied, because draw_ready compares layouts by identity: a group made from an
// equal but separate layout does not match.
PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& desc) const {
  auto layout = std::make_shared<PipelineLayoutImpl>();
  layout->label = desc.label;
  for (const auto& group : desc.bind_group_layouts) layout->groups.push_back(group.impl());
  return PipelineLayout(std::move(layout));
}

// ---------------------------------------------------------------------------
// [SECTION] Shaders and pipelines
// ---------------------------------------------------------------------------

namespace {

std::string shader_log(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // GL's length counts the terminating zero and is 0 when there is no log. Allocating at least 1
  // keeps the buffer valid, and the loop below strips terminators and trailing newlines.
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

// The program counterpart of shader_log. It must be called while the program still exists, so the
// link step builds its error text before the program is deleted.
std::string program_log(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

// The colour factors also serve as alpha factors, where GL takes the alpha component of the same
// source. The four Src1 factors read the fragment shader's second output and need the device
// feature checked at pipeline creation.
GLenum gl_blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero:
      return GL_ZERO;
    case BlendFactor::One:
      return GL_ONE;
    case BlendFactor::Src:
      return GL_SRC_COLOR;
    case BlendFactor::OneMinusSrc:
      return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha:
      return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst:
      return GL_DST_COLOR;
    case BlendFactor::OneMinusDst:
      return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha:
      return GL_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha:
      return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::Src1:
      return GL_SRC1_COLOR;
    case BlendFactor::OneMinusSrc1:
      return GL_ONE_MINUS_SRC1_COLOR;
    case BlendFactor::Src1Alpha:
      return GL_SRC1_ALPHA;
    case BlendFactor::OneMinusSrc1Alpha:
      return GL_ONE_MINUS_SRC1_ALPHA;
  }
  return GL_ONE;
}

bool is_dual_source(BlendFactor f) {
  return f == BlendFactor::Src1 || f == BlendFactor::OneMinusSrc1 || f == BlendFactor::Src1Alpha ||
         f == BlendFactor::OneMinusSrc1Alpha;
}

// Either side of the blend equation may read the second output, so both factors are tested.
// Callers check the colour and alpha components separately.
bool uses_dual_source(const BlendComponent& c) {
  return is_dual_source(c.src_factor) || is_dual_source(c.dst_factor);
}

}  // namespace

// Compiles the same GLSL text once per entry point, each time with its stage macro defined and a
// main that calls the entry. The uniform and sampler tables come from the descriptor and are
// checked against a layout when a pipeline is made.
Result<ShaderModule> Device::create_shader_module(const ShaderModuleDescriptor& desc) const {
  const std::lock_guard driver(impl_->driver_mutex);
  impl_->bind();
  auto module = std::make_shared<ShaderModuleImpl>();
  module->device = impl_;
  module->label = desc.label;
  module->uniforms = desc.uniforms;
  module->samplers = desc.samplers;
  for (const ShaderEntry& entry : desc.entries) {
    const bool vertex = entry.stage == ShaderStage::Vertex;
    // GLSL requires the version directive before other code, so the prefix is put together ahead
    // of the caller's text.
    std::string text = "#version 450 core\n";
    text += vertex ? "#define ZINVO_VERTEX 1\n" : "#define ZINVO_FRAGMENT 1\n";
    // Restarts the line count, so that line numbers in a compile log refer to the caller's text
    // and not to the text with the prefix.
    text += "#line 1\n";
    text += desc.glsl;
    // An entry called vs_main becomes "void main() { vs_main(); }". The entry function must
    // therefore work without arguments and pass its values through globals.
    text += "\nvoid main() { " + entry.name + "(); }\n";
    GLuint shader = glCreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // Keep it either way: the module's destructor deletes every shader.
    module->entries.push_back({entry, shader});
    // The first entry that fails ends the creation; the module's destructor then deletes that
    // shader and those compiled before it.
    if (ok != GL_TRUE) {
      return std::unexpected(Error{"shader module " + quoted(desc.label) + ", entry " + entry.name +
                                   ": " + shader_log(shader)});
    }
  }
  return ShaderModule(std::move(module));
}

// Checks the descriptor first, without lock or context, then fills the pipeline and links or
// reuses a program. The checks matter later: execution indexes groups and reads resources on the
// strength of them.
Result<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDescriptor& desc) const {
  auto refuse = [&](const std::string& why) {
    return std::unexpected(Error{"render pipeline " + quoted(desc.label) + ": " + why});
  };
  if (!desc.layout) return refuse("no pipeline layout");
  if (!desc.vertex.module || !desc.fragment.module) return refuse("no shader module");
  if (desc.fragment.targets.empty()) return refuse("no colour target");
  // Matches both name and stage, as one module may use a name for either. GL does not hand out 0
  // as a shader name, so 0 stands for not found.
  auto find_entry = [](const ShaderModule& module, const std::string& name,
                       std::uint32_t stage) -> GLuint {
    for (const auto& compiled : module.impl()->entries) {
      if (compiled.entry.name == name && compiled.entry.stage == stage) return compiled.shader;
    }
    return 0;
  };
  const GLuint vs = find_entry(desc.vertex.module, desc.vertex.entry_point, ShaderStage::Vertex);
  const GLuint fs =
      find_entry(desc.fragment.module, desc.fragment.entry_point, ShaderStage::Fragment);
  if (vs == 0) return refuse("no vertex entry " + desc.vertex.entry_point);
  if (fs == 0) return refuse("no fragment entry " + desc.fragment.entry_point);
  for (const ColorTargetState& target : desc.fragment.targets) {
    if (target.blend &&
        (uses_dual_source(target.blend->color) || uses_dual_source(target.blend->alpha)) &&
        !impl_->features.dual_source_blending) {
      return refuse("dual-source blending is not enabled on this device");
    }
  }
  const auto& layout = *desc.layout.impl();
  // The value passed as want is just a type tag. True means that the group exists, has the
  // binding, and that the binding is of the wanted kind.
  auto check_group = [&](std::uint32_t group, std::uint32_t binding, auto want) -> bool {
    if (group >= layout.groups.size()) return false;
    for (const auto& entry : layout.groups[group]->entries) {
      if (entry.binding == binding) return std::holds_alternative<decltype(want)>(entry.type);
    }
    return false;
  };
  // Each slot the shaders declare must exist in the layout. Since draw_ready demands a bind group
  // for each layout group, apply_bindings can then look up a slot's entry without handling a
  // missing one.
  for (const ShaderModule* module : {&desc.vertex.module, &desc.fragment.module}) {
    for (const UniformSlot& u : module->impl()->uniforms) {
      if (!check_group(u.group, u.binding, BufferBindingLayout{})) {
        return refuse("uniform (" + std::to_string(u.group) + ", " + std::to_string(u.binding) +
                      ") is not a buffer of the layout");
      }
    }
    for (const SamplerUnit& s : module->impl()->samplers) {
      if (!check_group(s.group, s.texture_binding, TextureBindingLayout{}) ||
          !check_group(s.group, s.sampler_binding, SamplerBindingLayout{})) {
        return refuse("sampler unit " + std::to_string(s.unit) +
                      " does not match the layout's texture and sampler");
      }
    }
  }


  const std::lock_guard driver(impl_->driver_mutex);
  impl_->bind();
  auto pipeline = std::make_shared<RenderPipelineImpl>();
  pipeline->device = impl_;
  pipeline->label = desc.label;
  // The key of the per-context vertex array caches. Unlike an address or a GL name it is not
  // handed out again, so an array left in another thread's context cannot be taken for that of a
  // newer pipeline.
  pipeline->serial = impl_->next_serial.fetch_add(1);
  pipeline->layout = desc.layout.impl();
  pipeline->targets = desc.fragment.targets;
  pipeline->buffers = desc.vertex.buffers;
  pipeline->primitive = desc.primitive;
  pipeline->uniforms = desc.vertex.module.impl()->uniforms;
  pipeline->samplers = desc.vertex.module.impl()->samplers;
  // With one module for both stages the lists are already complete, and appending them again would
  // bind each slot twice per draw.
  if (desc.fragment.module.impl() != desc.vertex.module.impl()) {
    for (const auto& u : desc.fragment.module.impl()->uniforms) pipeline->uniforms.push_back(u);
    for (const auto& s : desc.fragment.module.impl()->samplers) pipeline->samplers.push_back(s);
  }
  // Links the two shaders into a new program. On failure the log is read first; then the local
  // handle goes out of scope and deletes the program.
  auto link = [&]() -> Result<std::shared_ptr<detail::LinkedProgram>> {
    auto linked = std::make_shared<detail::LinkedProgram>();
    linked->device = impl_;
    linked->id = glCreateProgram();
    glAttachShader(linked->id, vs);
    glAttachShader(linked->id, fs);
    glLinkProgram(linked->id);
    // A linked program keeps its executable after detaching, and a shader still attached would
    // outlive its glDeleteShader call. Detaching lets the modules free their shaders.
    glDetachShader(linked->id, vs);
    glDetachShader(linked->id, fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(linked->id, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) return refuse(program_log(linked->id));
    return linked;
  };
  detail::ShaderModuleImpl& module = *desc.fragment.module.impl();
  if (desc.vertex.module.impl().get() == &module) {
    // Both stages from one module: its shaders live as long as the cache.
    std::lock_guard lock(module.programs_mutex);
    // The key holds the vertex shader in the upper 32 bits and the fragment shader in the lower:
    // names 3 and 5 give 0x0000000300000005. A new key yields an empty weak pointer, and a program
    // whose last pipeline has gone yields an expired one; both lead to a link.
    std::weak_ptr<detail::LinkedProgram>& cached = module.programs[(std::uint64_t{vs} << 32) | fs];
    pipeline->linked = cached.lock();
    if (!pipeline->linked) {
      auto linked = link();
      if (!linked) return std::unexpected(linked.error());
      cached = *linked;
      pipeline->linked = std::move(*linked);
    }
  } else {
    // Shaders from two modules are linked without caching, because either module may go first and
    // its shader names could then be reused.
    auto linked = link();
    if (!linked) return std::unexpected(linked.error());
    pipeline->linked = std::move(*linked);
  }
  pipeline->program = pipeline->linked->id;
  return RenderPipeline(std::move(pipeline));
}

// ---------------------------------------------------------------------------
// [SECTION] Command recording
// ---------------------------------------------------------------------------

CommandEncoder Device::create_command_encoder(std::string_view label) const {
  // Recording makes no GL calls. Commands are stored as closures that Queue::submit runs later,
  // and mistakes made while recording are kept in the encoder and come back from submit.
  auto encoder = std::make_shared<EncoderImpl>();
  encoder->device = impl_;
  encoder->label = std::string(label);
  return CommandEncoder(std::move(encoder));
}

namespace {

// Attaches the targets to the context's one framebuffer, clears those that ask for it, and resets
// the execution state. It runs at submit time, as the first command of a pass.
void execute_pass_begin(ExecState& state, const std::vector<RenderPassColorAttachment>& attachments,
                        std::uint32_t width, std::uint32_t height) {
  const GLuint fbo = state.context->fbo;
  std::vector<GLenum> draw_buffers;
  state.discard.clear();
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const GLenum point = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
    glNamedFramebufferTexture(fbo, point, attachments[i].view.texture().impl()->id, 0);
    draw_buffers.push_back(point);
    // Remembered here for the command recorded by RenderPass::end, which invalidates these
    // attachments once the draws are done.
    if (attachments[i].store_op == StoreOp::Discard) state.discard.push_back(point);
  }
  // The framebuffer is reused, so attachments of an earlier pass have to come off: after a pass
  // with three targets, a pass with one would still carry two of them, perhaps of another size.
  for (std::size_t i = attachments.size(); i < 8; ++i) {
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), 0, 0);
  }
  // Routes fragment output i to attachment i; without this call a framebuffer object writes just
  // its first colour attachment.
  glNamedFramebufferDrawBuffers(fbo, static_cast<GLsizei>(draw_buffers.size()),
                                draw_buffers.data());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  // Clears ignore the scissor and the write masks in WebGPU.
  glDisable(GL_SCISSOR_TEST);
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    if (attachments[i].load_op != LoadOp::Clear) continue;
    glColorMaski(static_cast<GLuint>(i), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const Color& c = attachments[i].clear_value;
    const GLfloat value[4] = {static_cast<GLfloat>(c.r), static_cast<GLfloat>(c.g),
                              static_cast<GLfloat>(c.b), static_cast<GLfloat>(c.a)};
    glClearNamedFramebufferfv(fbo, GL_COLOR, static_cast<GLint>(i), value);
  }
  // The test stays on from here with a rectangle covering the whole target, so a later
  // set_scissor_rect has to change no more than the rectangle.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  state.target_width = width;
  state.target_height = height;
  // Nothing set in one pass carries into the next. begin_render_pass clears the recording side in
  // the same way, so its checks match what is bound here.
  state.pipeline = nullptr;
  for (auto& group : state.groups) group = {};
  state.vertex_buffers = {};
  state.index_buffer = 0;
  state.index_offset = 0;
}

// Returns the vertex array for this pipeline in the current context, building it on first use. It
// holds the attribute formats alone; buffers and strides are attached at each draw by
// apply_bindings.
GLuint pipeline_vao(ContextState& context, const RenderPipelineImpl& pipeline) {
  if (pipeline.buffers.empty()) return context.empty_vao;
  // Inserts 0 as a placeholder that the end of the function replaces. An existing entry is
  // returned as it is, since a pipeline's vertex layout does not change after creation.
  auto [it, inserted] = context.vaos.try_emplace(pipeline.serial, 0);
  if (!inserted) return it->second;
  GLuint vao = 0;
  glCreateVertexArrays(1, &vao);
  for (std::size_t slot = 0; slot < pipeline.buffers.size(); ++slot) {
    for (const VertexAttribute& a : pipeline.buffers[slot].attributes) {
      const GLuint loc = a.shader_location;
      const auto offset = static_cast<GLuint>(a.offset);
      glEnableVertexArrayAttrib(vao, loc);
      switch (a.format) {
        case VertexFormat::Float32:
          glVertexArrayAttribFormat(vao, loc, 1, GL_FLOAT, GL_FALSE, offset);
          break;
        case VertexFormat::Float32x2:
          glVertexArrayAttribFormat(vao, loc, 2, GL_FLOAT, GL_FALSE, offset);
          break;
        case VertexFormat::Float32x4:
          glVertexArrayAttribFormat(vao, loc, 4, GL_FLOAT, GL_FALSE, offset);
          break;
        case VertexFormat::Uint32:
          glVertexArrayAttribIFormat(vao, loc, 1, GL_UNSIGNED_INT, offset);
          break;
        case VertexFormat::Unorm8x4:
          // Normalised: a byte of 255 arrives as 1.0 and a byte of 51 as 0.2.
          glVertexArrayAttribFormat(vao, loc, 4, GL_UNSIGNED_BYTE, GL_TRUE, offset);
          break;
      }
      // Ties the attribute to the binding point numbered like its vertex buffer slot, the same
      // number that apply_bindings passes when it attaches the buffer.
      glVertexArrayAttribBinding(vao, loc, static_cast<GLuint>(slot));
    }
  }
  it->second = vao;
  return vao;
}

// Puts the pipeline's fixed state into the context. GL keeps this state between pipelines, so both
// outcomes are written out: blending or culling that is not wanted is switched off explicitly.
void execute_set_pipeline(ExecState& state, const RenderPipelineImpl& pipeline) {
  // A raw pointer is enough, because the recorded command owns a pipeline handle and is kept until
  // the whole command buffer has run.
  state.pipeline = &pipeline;
  glUseProgram(pipeline.program);
  for (std::size_t i = 0; i < pipeline.targets.size(); ++i) {
    const auto index = static_cast<GLuint>(i);
    const ColorTargetState& target = pipeline.targets[i];
    if (target.blend) {
      glEnablei(GL_BLEND, index);
      glBlendFuncSeparatei(index, gl_blend_factor(target.blend->color.src_factor),
                           gl_blend_factor(target.blend->color.dst_factor),
                           gl_blend_factor(target.blend->alpha.src_factor),
                           gl_blend_factor(target.blend->alpha.dst_factor));
      glBlendEquationSeparatei(index, GL_FUNC_ADD, GL_FUNC_ADD);
    } else {
      glDisablei(GL_BLEND, index);
    }
    const std::uint32_t m = target.write_mask;
    // Tests each bit of the write mask. A channel switched off here stays off for later pipelines
    // until they set their own mask, which is also why pass clears reset it.
    glColorMaski(index, (m & ColorWrite::Red) != 0, (m & ColorWrite::Green) != 0,
                 (m & ColorWrite::Blue) != 0, (m & ColorWrite::Alpha) != 0);
  }
  if (pipeline.primitive.cull_mode == CullMode::None) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(pipeline.primitive.cull_mode == CullMode::Front ? GL_FRONT : GL_BACK);
  }
  glFrontFace(pipeline.primitive.front_face == FrontFace::Ccw ? GL_CCW : GL_CW);
  // The vertex array depends on both the pipeline and the context, so it is looked up here and
  // kept for the draws, which attach their buffers to it.
  state.vao = pipeline_vao(*state.context, pipeline);
  glBindVertexArray(state.vao);
}

// The entry of `group` at `binding` and, for dynamic buffers, its place among
// the group's dynamic offsets.
const BindGroupEntry* group_entry(const BindGroupImpl& group, std::uint32_t binding,
                                  std::size_t* dynamic_index) {
  std::size_t dynamic = 0;
  for (std::size_t i = 0; i < group.entries.size(); ++i) {
    const auto& slot = group.layout->entries[i];
    const auto* buffer_slot = std::get_if<BufferBindingLayout>(&slot.type);
    if (slot.binding == binding) {
      // Written for a binding without a dynamic offset too; the value has a meaning only when the
      // slot's layout asks for one.
      if (dynamic_index) *dynamic_index = dynamic;
      return &group.entries[i];
    }
    // Counts the dynamic buffers ahead of the wanted binding. With binding 0 dynamic, 1 a texture
    // and 2 dynamic, binding 2 gets index 1.
    if (buffer_slot && buffer_slot->has_dynamic_offset) ++dynamic;
  }
  return nullptr;
}

// Attaches the vertex buffers, uniform ranges, textures and samplers just before a draw, so
// changes between two draws take effect whatever order they were recorded in. It tests nothing
// itself and depends on draw_ready having passed when the draw was recorded.
void apply_bindings(const ExecState& state) {
  const RenderPipelineImpl& pipeline = *state.pipeline;
  for (std::size_t slot = 0; slot < pipeline.buffers.size(); ++slot) {
    const auto& vb = state.vertex_buffers[slot];
    // The offset comes from set_vertex_buffer but the stride from the pipeline, which is why the
    // buffer cannot be attached when it is set.
    glVertexArrayVertexBuffer(state.vao, static_cast<GLuint>(slot), vb.buffer,
                              static_cast<GLintptr>(vb.offset),
                              static_cast<GLsizei>(pipeline.buffers[slot].array_stride));
  }
  for (const UniformSlot& u : pipeline.uniforms) {
    const auto& bound = state.groups[u.group];
    std::size_t dynamic_index = 0;
    const BindGroupEntry* entry = group_entry(*bound.group, u.binding, &dynamic_index);
    const auto& binding = std::get<BufferBinding>(entry->resource);
    // The entry's index in the group, taken from its address, also selects its layout slot, as
    // both lists have the same order.
    const auto& layout = std::get<BufferBindingLayout>(
        bound.group->layout->entries[static_cast<std::size_t>(entry - bound.group->entries.data())]
            .type);
    std::uint64_t offset = binding.offset;
    // The dynamic offset is added to the binding's own: 256 + 512 binds at byte 768. The size
    // stays as it was, and set_bind_group has checked that the moved range still fits.
    if (layout.has_dynamic_offset) offset += bound.dynamic_offsets[dynamic_index];
    const std::uint64_t size = binding.size ? binding.size : binding.buffer.size() - binding.offset;
    glBindBufferRange(GL_UNIFORM_BUFFER, u.slot, binding.buffer.impl()->id,
                      static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
  }
  // The layout has the texture and the sampler as two bindings, while GLSL reads them through one
  // combined unit, so both are bound to the same number.
  for (const SamplerUnit& s : pipeline.samplers) {
    const auto& bound = state.groups[s.group];
    const BindGroupEntry* texture = group_entry(*bound.group, s.texture_binding, nullptr);
    const BindGroupEntry* sampler = group_entry(*bound.group, s.sampler_binding, nullptr);
    glBindTextureUnit(s.unit, std::get<TextureView>(texture->resource).texture().impl()->id);
    glBindSampler(s.unit, std::get<Sampler>(sampler->resource).impl()->id);
  }
}

}  // namespace

// Opens a pass, or records an error and returns a pass with serial 0. Calls on such a pass are
// refused by open(), so callers need no check of their own; the error comes back from submit.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc) {
  EncoderImpl& e = *impl_;
  // Taken before the checks, so a refused pass uses up a number as well. The counter has to start
  // above 0, because 0 marks a refused pass and, in open_pass, that none is open.
  const std::uint64_t serial = e.next_pass++;
  if (e.finished) {
    e.fail("render pass " + quoted(desc.label) + " begun on a finished encoder");
    return RenderPass(impl_, 0);
  }
  if (e.open_pass != 0) {
    e.fail("render pass " + quoted(desc.label) + " begun while another pass is open");
    return RenderPass(impl_, 0);
  }
  if (desc.color_attachments.empty() || desc.color_attachments.size() > 8) {
    e.fail("render pass " + quoted(desc.label) + ": 1 to 8 colour attachments");
    return RenderPass(impl_, 0);
  }
  // The loop's first turn tests this same texture, so its size is not read until it is known to be
  // a valid attachment.
  const Texture& first = desc.color_attachments[0].view.texture();
  for (const auto& attachment : desc.color_attachments) {
    const Texture& t = attachment.view.texture();
    if (!t || !(t.usage() & TextureUsage::RenderAttachment)) {
      e.fail("render pass " + quoted(desc.label) + ": attachment lacks render attachment usage");
      return RenderPass(impl_, 0);
    }
    if (t.width() != first.width() || t.height() != first.height()) {
      e.fail("render pass " + quoted(desc.label) + ": attachments differ in size");
      return RenderPass(impl_, 0);
    }
  }
  // Opens the pass and forgets the pipeline, groups and buffers of the one before, so draw_ready
  // demands that they be set again.
  e.open_pass = serial;
  e.pass_pipeline.reset();
  e.pass_groups = {};
  e.pass_index_buffer = false;
  e.pass_vertex_slots = 0;
  e.pass_width = first.width();
  e.pass_height = first.height();
  // The attachments are captured by value, which keeps their textures alive until the command has
  // run.
  e.commands.push_back(
      [attachments = desc.color_attachments, w = first.width(),
       h = first.height()](ExecState& state) { execute_pass_begin(state, attachments, w, h); });
  return RenderPass(impl_, serial);
}

// Records a read of texture rows into a buffer. It is allowed just between passes, and the checks
// are made while recording, so the stored command can run without further tests.
void CommandEncoder::copy_texture_to_buffer(const ImageCopyTexture& source,
                                            const ImageCopyBuffer& destination, Extent3D size) {
  EncoderImpl& e = *impl_;
  if (e.finished || e.open_pass != 0) {
    e.fail("copy_texture_to_buffer outside the encoder's top level");
    return;
  }
  const Texture& texture = source.texture;
  const Buffer& buffer = destination.buffer;
  if (!texture || !(texture.usage() & TextureUsage::CopySrc)) {
    e.fail("copy_texture_to_buffer: source lacks copy source usage");
    return;
  }
  if (!buffer || !(buffer.usage() & BufferUsage::CopyDst)) {
    e.fail("copy_texture_to_buffer: destination lacks copy destination usage");
    return;
  }
  const std::uint32_t bpp = bytes_per_texel(texture.format());
  const TextureDataLayout& layout = destination.layout;
  // The sums are made in 64 bits: in 32 bits an origin of 4294967295 plus a width of 2 would wrap
  // to 1 and pass.
  if (source.mip_level != 0 || size.depth_or_array_layers != 1 || source.origin.z != 0 ||
      std::uint64_t{source.origin.x} + size.width > texture.width() ||
      std::uint64_t{source.origin.y} + size.height > texture.height()) {
    e.fail("copy_texture_to_buffer: region outside texture " + quoted(texture.label()));
    return;
  }
  // An R8 row 1920 texels wide needs 1920 bytes, which is not a multiple of 256, so the smallest
  // accepted pitch is 2048.
  if (layout.bytes_per_row % kCopyBytesPerRowAlignment != 0 ||
      std::uint64_t{layout.bytes_per_row} < std::uint64_t{size.width} * bpp) {
    e.fail("copy_texture_to_buffer: bytes per row " + std::to_string(layout.bytes_per_row) +
           " must be a multiple of 256 and hold a row");
    return;
  }
  // An empty copy is valid and records nothing. It has to leave before the next sum, where a
  // height of 0 minus 1 would wrap.
  if (size.width == 0 || size.height == 0) return;
  // The last row needs just its texels, not a full pitch. For 1920x1080 R8 at a pitch of 2048 and
  // offset 0, the end is 2048 * 1079 + 1920 = 2211712.
  const std::uint64_t end = layout.offset +
                            std::uint64_t{layout.bytes_per_row} * (size.height - 1) +
                            std::uint64_t{size.width} * bpp;
  if (end > buffer.size()) {
    e.fail("copy_texture_to_buffer: rows reach past buffer " + quoted(buffer.label()));
    return;
  }
  e.commands.push_back([texture, buffer, source, layout, size, bpp](ExecState&) {
    // While a pack buffer is bound, GL takes the pointer argument as a byte offset into it, hence
    // the cast of layout.offset below.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer.impl()->id);
    // GL counts the row length in texels: a pitch of 2048 bytes is 1024 for RG8. The pitch is a
    // multiple of 256 and texels have 1, 2 or 4 bytes, so nothing is lost in the division.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(layout.bytes_per_row / bpp));
    // The space GL may write to, cut to what its signed 32-bit size argument can hold.
    const std::uint64_t room = buffer.size() - layout.offset;
    glGetTextureSubImage(
        texture.impl()->id, 0, static_cast<GLint>(source.origin.x),
        static_cast<GLint>(source.origin.y), 0, static_cast<GLsizei>(size.width),
        static_cast<GLsizei>(size.height), 1, detail::gl_pixel_format(texture.format()),
        GL_UNSIGNED_BYTE,
        static_cast<GLsizei>(std::min<std::uint64_t>(room, std::numeric_limits<GLsizei>::max())),
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(layout.offset)));
    // Row length and pack buffer belong to the context and would affect later reads, so both go
    // back to their defaults.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  });
}

// Moves the commands and the recorded error into a command buffer. It returns a buffer even after
// a mistake; submit refuses that buffer and gives the error.
CommandBuffer CommandEncoder::finish() {
  EncoderImpl& e = *impl_;
  if (e.open_pass != 0) e.fail("encoder finished while a render pass is open");
  if (e.finished) e.fail("encoder finished twice");
  e.finished = true;
  auto buffer = std::make_shared<CommandBufferImpl>();
  buffer->device = e.device;
  buffer->label = e.label;
  buffer->commands = std::move(e.commands);
  buffer->error = e.error;
  e.commands.clear();
  return CommandBuffer(std::move(buffer));
}

// Guards each recording call and records the error as well. Comparing serials means that a pass
// object which has ended cannot record into a pass opened after it. An object without an encoder
// is ignored silently.
bool RenderPass::open() const {
  if (!impl_) return false;
  if (serial_ == 0 || impl_->open_pass != serial_) {
    impl_->fail("render pass used after it ended");
    return false;
  }
  return true;
}

// Keeps the pipeline twice: in the encoder, where draw_ready checks the later draws against it,
// and in the command, which applies it at submit and keeps it alive until then.
void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
  if (!open()) return;
  if (!pipeline) {
    impl_->fail("set_pipeline with an empty pipeline");
    return;
  }
  impl_->pass_pipeline = pipeline.impl();
  impl_->commands.push_back(
      [pipeline](ExecState& state) { execute_set_pipeline(state, *pipeline.impl()); });
}

// Checks the dynamic offsets against the group and records the binding. Offsets are given in order
// of binding number and cover just the buffers whose layout asks for one. Groups already set
// remain when the pipeline changes.
void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& group,
                                std::span<const std::uint32_t> dynamic_offsets) {
  if (!open()) return;
  if (index >= impl_->pass_groups.size() || !group) {
    impl_->fail("set_bind_group " + std::to_string(index) + ": no such group or empty group");
    return;
  }
  // Dynamic offsets: one per dynamic entry, aligned, the binding in range.
  std::size_t dynamic = 0;
  const auto& g = *group.impl();
  for (std::size_t i = 0; i < g.entries.size(); ++i) {
    const auto* layout = std::get_if<BufferBindingLayout>(&g.layout->entries[i].type);
    if (!layout || !layout->has_dynamic_offset) continue;
    // With too few offsets the loop stops here, and the count comparison below reports it.
    if (dynamic >= dynamic_offsets.size()) break;
    const auto& binding = std::get<BufferBinding>(g.entries[i].resource);
    const std::uint32_t offset = dynamic_offsets[dynamic++];
    const std::uint64_t size = binding.size ? binding.size : binding.buffer.size() - binding.offset;
    // For a 1024-byte buffer, a binding at 0 of size 256 and an alignment of 256, offset 768
    // passes and 1024 is out of range. A binding of size 0 already reaches the buffer's end, so
    // offset 0 is the one that fits.
    if (offset % impl_->device->limits.min_uniform_buffer_offset_alignment != 0 ||
        binding.offset + offset + size > binding.buffer.size()) {
      impl_->fail("set_bind_group " + quoted(g.label) + ": dynamic offset " +
                  std::to_string(offset) + " misaligned or out of range");
      return;
    }
  }
  // Counted over the whole layout, so that a surplus of offsets is refused as well as a shortage.
  std::size_t wanted = 0;
  for (const auto& entry : g.layout->entries) {
    const auto* layout = std::get_if<BufferBindingLayout>(&entry.type);
    if (layout && layout->has_dynamic_offset) ++wanted;
  }
  if (wanted != dynamic_offsets.size()) {
    impl_->fail("set_bind_group " + quoted(g.label) + ": " + std::to_string(wanted) +
                " dynamic offsets expected");
    return;
  }
  impl_->pass_groups[index] = group.impl();
  impl_->commands.push_back(
      [index, group,
       offsets = std::vector<std::uint32_t>(dynamic_offsets.begin(), dynamic_offsets.end())](
          ExecState& state) {
        // The state takes a raw pointer and a copy of the offsets; the group handle captured by
        // the command keeps the pointer valid during the submit.
        state.groups[index] = {group.impl().get(), offsets};
      });
}

// Notes the buffer for a slot; the draw attaches it with the stride of the pipeline then in use.
// The order of set_vertex_buffer and set_pipeline therefore does not matter.
void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset) {
  if (!open()) return;
  if (!buffer || !(buffer.usage() & BufferUsage::Vertex) || offset > buffer.size() || slot >= 8) {
    impl_->fail("set_vertex_buffer: not a vertex buffer, offset outside it or slot above 7");
    return;
  }
  // One bit per slot: slots 0 and 2 give binary 101. draw_ready tests these bits for the slots its
  // pipeline uses.
  impl_->pass_vertex_slots |= 1u << slot;
  impl_->commands.push_back([slot, buffer, offset](ExecState& state) {
    state.vertex_buffers[slot] = {buffer.impl()->id, offset};
  });
}

// Draws read the indices as 32-bit values, so the offset has to be a multiple of 4.
void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat, std::uint64_t offset) {
  if (!open()) return;
  if (!buffer || !(buffer.usage() & BufferUsage::Index) || offset > buffer.size() || offset % 4) {
    impl_->fail("set_index_buffer: not an index buffer or offset outside it");
    return;
  }
  impl_->pass_index_buffer = true;
  impl_->commands.push_back([buffer, offset](ExecState& state) {
    state.index_buffer = buffer.impl()->id;
    state.index_offset = offset;
  });
}

void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height) {
  if (!open()) return;
  // The rectangle must lie wholly inside the target, with the sums in 64 bits so that they cannot
  // wrap. A width or height of 0 is accepted and lets no pixel through.
  if (std::uint64_t{x} + width > impl_->pass_width ||
      std::uint64_t{y} + height > impl_->pass_height) {
    impl_->fail("set_scissor_rect outside the render target");
    return;
  }
  impl_->commands.push_back([x, y, width, height](ExecState&) {
    // With the upper-left clip origin GL's window y counts rows from the top.
    glScissor(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
              static_cast<GLsizei>(height));
  });
}

namespace {

// Whether a draw may be recorded: a pipeline and every group of its layout.
bool draw_ready(EncoderImpl& e) {
  // These tests take place while recording, against what the pass has set so far, so a missing
  // binding shows up as an error and not as a bad lookup in apply_bindings.
  if (!e.pass_pipeline) {
    e.fail("draw without a pipeline");
    return false;
  }
  const std::size_t slots = e.pass_pipeline->buffers.size();
  for (std::size_t i = 0; i < slots; ++i) {
    if (!(e.pass_vertex_slots & (1u << i))) {
      e.fail("draw with pipeline " + quoted(e.pass_pipeline->label) + ": vertex buffer " +
             std::to_string(i) + " not set");
      return false;
    }
  }
  const auto& groups = e.pass_pipeline->layout->groups;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Layouts are compared by pointer, so the group must have been made from the same layout
    // object as the pipeline's. This also guarantees that the bindings looked up at the draw are
    // present.
    if (!e.pass_groups[i] || e.pass_groups[i]->layout != groups[i]) {
      e.fail("draw with pipeline " + quoted(e.pass_pipeline->label) + ": bind group " +
             std::to_string(i) + " missing or of another layout");
      return false;
    }
  }
  return true;
}

}  // namespace

// Records a non-indexed triangle draw. Bindings are applied when the command runs, from the state
// that the commands before it have built up.
void RenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count,
                      std::uint32_t first_vertex, std::uint32_t first_instance) {
  if (!open() || !draw_ready(*impl_)) return;
  impl_->commands.push_back([=](ExecState& state) {
    apply_bindings(state);
    glDrawArraysInstancedBaseInstance(GL_TRIANGLES, static_cast<GLint>(first_vertex),
                                      static_cast<GLsizei>(vertex_count),
                                      static_cast<GLsizei>(instance_count), first_instance);
  });
}

void RenderPass::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                              std::uint32_t first_index, std::int32_t base_vertex,
                              std::uint32_t first_instance) {
  if (!open() || !draw_ready(*impl_)) return;
  // Tested after draw_ready, so a missing pipeline or group is reported first.
  if (!impl_->pass_index_buffer) {
    impl_->fail("draw_indexed without an index buffer");
    return;
  }
  impl_->commands.push_back([=](ExecState& state) {
    apply_bindings(state);
    // GL stores the index buffer in the vertex array, and the pipeline may have changed since
    // set_index_buffer, so it is attached at each draw.
    glVertexArrayElementBuffer(state.vao, state.index_buffer);
    // First index 6 with a buffer offset of 16 starts at byte 16 + 6 * 4 = 40. GL takes this
    // offset in the form of a pointer.
    const std::uint64_t byte_offset = state.index_offset + std::uint64_t{first_index} * 4;
    glDrawElementsInstancedBaseVertexBaseInstance(
        GL_TRIANGLES, static_cast<GLsizei>(index_count), GL_UNSIGNED_INT,
        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(byte_offset)),
        static_cast<GLsizei>(instance_count), base_vertex, first_instance);
  });
}

// Closes the pass, so further calls on this object fail in open(). It has to be called before
// another pass, a copy or finish, which record an error while a pass is open.
void RenderPass::end() {
  if (!open()) return;
  impl_->open_pass = 0;
  impl_->pass_pipeline.reset();
  impl_->pass_groups = {};
  impl_->commands.push_back([](ExecState& state) {
    if (!state.discard.empty()) {
      // Tells the driver that the contents of attachments with the Discard store operation need
      // not be kept. It must come after the last draw and before the framebuffer is used for other
      // targets.
      glInvalidateNamedFramebufferData(
          state.context->fbo, static_cast<GLsizei>(state.discard.size()), state.discard.data());
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    state.pipeline = nullptr;
  });
}

// ---------------------------------------------------------------------------
// [SECTION] Command execution and the queue
// ---------------------------------------------------------------------------

std::expected<void, Error> Queue::write_buffer(const Buffer& buffer, std::uint64_t offset,
                                               std::span<const std::byte> data) const {
  // The offset is tested first, so the subtraction that follows cannot wrap. The write happens at
  // once and is not recorded: a command buffer submitted afterwards sees the new bytes, even if it
  // was recorded earlier.
  if (!buffer || !(buffer.usage() & BufferUsage::CopyDst) || offset > buffer.size() ||
      data.size() > buffer.size() - offset) {
    return std::unexpected(
        Error{"write_buffer: range outside buffer or no copy destination usage"});
  }
  if (data.empty()) return {};
  const std::lock_guard driver(impl_->driver_mutex);
  impl_->bind();
  glNamedBufferSubData(buffer.impl()->id, static_cast<GLintptr>(offset),
                       static_cast<GLsizeiptr>(data.size()), data.data());
  return {};
}

std::expected<void, Error> Queue::write_texture(const ImageCopyTexture& destination,
                                                std::span<const std::byte> data,
                                                const TextureDataLayout& layout,
                                                Extent3D size) const {
  const Texture& texture = destination.texture;
  if (!texture || !(texture.usage() & TextureUsage::CopyDst)) {
    return std::unexpected(Error{"write_texture: no copy destination usage"});
  }
  // An empty region succeeds without a GL call, and height - 1 below relies on the height not
  // being 0.
  if (size.width == 0 || size.height == 0) return {};
  const std::uint32_t bpp = bytes_per_texel(texture.format());
  // Bytes of one row without padding. The pitch must be at least this, and the last row has to
  // supply just this much data.
  const std::uint64_t row = std::uint64_t{size.width} * bpp;
  if (destination.mip_level != 0 || size.depth_or_array_layers != 1 ||
      std::uint64_t{destination.origin.x} + size.width > texture.width() ||
      std::uint64_t{destination.origin.y} + size.height > texture.height() ||
      layout.bytes_per_row < row ||
      layout.offset + std::uint64_t{layout.bytes_per_row} * (size.height - 1) + row > data.size()) {
    return std::unexpected(
        Error{"write_texture: region outside texture " + quoted(texture.label()) + " or data"});
  }
  const std::lock_guard driver(impl_->driver_mutex);
  impl_->bind();
  // With an unpack buffer bound, GL would read the data pointer as an offset into that buffer.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  const GLuint id = texture.impl()->id;
  const GLenum format = detail::gl_pixel_format(texture.format());
  const std::byte* base = data.data() + layout.offset;
  // GL's row length is in whole texels. For Rgba8, a pitch of 16 bytes is 4 texels and goes up in
  // one call; a pitch of 14 leaves a remainder of 2 and takes the other path.
  if (layout.bytes_per_row % bpp == 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(layout.bytes_per_row / bpp));
    glTextureSubImage2D(id, 0, static_cast<GLint>(destination.origin.x),
                        static_cast<GLint>(destination.origin.y), static_cast<GLsizei>(size.width),
                        static_cast<GLsizei>(size.height), format, GL_UNSIGNED_BYTE, base);
    // The row length stays in the context, so it goes back to 0, which means rows as wide as the
    // upload.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    // A pitch that is not a whole number of texels: one row at a time.
    for (std::uint32_t r = 0; r < size.height; ++r) {
      glTextureSubImage2D(id, 0, static_cast<GLint>(destination.origin.x),
                          static_cast<GLint>(destination.origin.y + r),
                          static_cast<GLsizei>(size.width), 1, format, GL_UNSIGNED_BYTE,
                          base + std::uint64_t{layout.bytes_per_row} * r);
    }
  }
  return {};
}

// Runs the recorded commands in order on the calling thread's context. The first empty, faulty or
// already submitted buffer ends the call with an error; the buffers before it have run by then.
std::expected<void, Error> Queue::submit(std::span<const CommandBuffer> buffers) const {
  // Held for the whole run. Clearing commands below can destroy resources whose destructors lock
  // driver_mutex again on this thread, so the mutex has to permit locking by its present owner.
  const std::lock_guard driver(impl_->driver_mutex);
  ExecState state;
  state.context = &impl_->bind();
  for (const CommandBuffer& buffer : buffers) {
    if (!buffer) return std::unexpected(Error{"submit: empty command buffer"});
    CommandBufferImpl& cb = *buffer.impl();
    if (cb.error) return std::unexpected(*cb.error);
    if (cb.submitted) return std::unexpected(Error{"submit: command buffer submitted twice"});
    // Set before the commands run, so the same buffer listed twice in one call is refused the
    // second time.
    cb.submitted = true;
    for (const auto& command : cb.commands) command(state);
    cb.commands.clear();  // lets go of the resources the commands held
  }
  // Hands the commands to the GPU without waiting for them to finish.
  glFlush();
  return {};
}

std::expected<void, Error> Queue::submit(const CommandBuffer& buffer) const {
  return submit(std::span<const CommandBuffer>(&buffer, 1));
}

// ---------------------------------------------------------------------------
// [SECTION] Mapping and polling
// ---------------------------------------------------------------------------

void Buffer::map_async(MapMode, std::uint64_t offset, std::uint64_t size,
                       std::function<void(MapStatus)> callback) const {
  // Queues a request to map a range for reading; the mapping itself is done by poll. The callback
  // is not called from here, even on an error, but by a later poll on this same thread.
  DeviceImpl& device = *impl_->device;
  auto pending = std::make_shared<PendingMap>();
  pending->buffer = impl_;
  // Ties the request to the calling thread: poll and abort_thread_maps pass over requests of other
  // threads, so the thread that maps must also be the one that polls.
  pending->thread = std::this_thread::get_id();
  pending->callback = std::move(callback);
  // Size 0 asks for the rest of the buffer: offset 256 of 1024 bytes gives 768. An offset at or
  // past the end gives 0, which is refused below.
  const std::uint64_t length = size ? size : impl_->size - std::min(offset, impl_->size);
  // The locks are taken in the order driver_mutex, then map_mutex. unmap and poll do the same;
  // taking them the other way round could deadlock.
  const std::lock_guard driver(device.driver_mutex);
  std::lock_guard lock(device.map_mutex);
  // A second request on a buffer that is pending or mapped gets an Error of its own and leaves the
  // first request as it was.
  if (!(impl_->usage & BufferUsage::MapRead) || impl_->map_state != MapState::Unmapped ||
      offset > impl_->size || length > impl_->size - offset || length == 0) {
    pending->status = MapStatus::Error;
  } else {
    device.bind();
    impl_->map_state = MapState::Pending;
    impl_->map_offset = offset;
    impl_->map_size = length;
    impl_->pending = pending;
    // The fence stands behind the commands issued so far, so a copy into this buffer submitted
    // beforehand has finished once the fence signals. A copy submitted after this call is not
    // covered.
    pending->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();  // so that a poll from another context sees the fence signal
  }
  // The queued request holds the buffer and keeps it alive until poll or abort_thread_maps takes
  // the request out.
  device.pending.push_back(std::move(pending));
}

// Offsets count from the start of the buffer, not of the mapping. With bytes 256 to 1280 mapped,
// offset 512 and size 0 give 768 bytes starting at mapped + 256. A range outside the mapping gives
// an empty span, and a valid span must not be used after unmap.
std::span<const std::byte> Buffer::get_mapped_range(std::uint64_t offset,
                                                    std::uint64_t size) const {
  std::lock_guard lock(impl_->device->map_mutex);
  if (impl_->map_state != MapState::Mapped || offset < impl_->map_offset) return {};
  const std::uint64_t end = impl_->map_offset + impl_->map_size;
  if (offset > end) return {};
  const std::uint64_t length = size ? size : end - offset;
  if (length > end - offset) return {};
  return {impl_->mapped + (offset - impl_->map_offset), static_cast<std::size_t>(length)};
}

void Buffer::unmap() const {
  DeviceImpl& device = *impl_->device;
  const std::lock_guard driver(device.driver_mutex);
  std::lock_guard lock(device.map_mutex);
  if (impl_->map_state == MapState::Mapped) {
    device.bind();
    glUnmapNamedBuffer(impl_->id);
  } else if (impl_->map_state == MapState::Pending && impl_->pending) {
    // The request stays in the device's queue with its status decided; the next poll of the thread
    // that made it skips the fence and calls the callback with Aborted.
    impl_->pending->status = MapStatus::Aborted;
  }
  impl_->map_state = MapState::Unmapped;
  impl_->mapped = nullptr;
  impl_->pending.reset();
}

// Completes the calling thread's map requests and runs their callbacks. With wait set it blocks
// until they are decided; without it, requests whose fence has not signalled stay queued. True
// means that none of this thread's requests remained.
bool Device::poll(bool wait) const {
  DeviceImpl& device = *impl_;
  const std::lock_guard driver(device.driver_mutex);
  device.bind();
  if (wait) glFinish();
  std::vector<std::shared_ptr<PendingMap>> done;
  bool empty = false;
  {
    std::lock_guard lock(device.map_mutex);
    // Only this thread's requests: another thread's are mapped and answered
    // by that thread's own polls.
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = device.pending.begin(); it != device.pending.end();) {
      PendingMap& p = **it;
      if (p.thread != self) {
        ++it;
        continue;
      }
      // Requests already marked Error or Aborted need no fence or mapping, just their callback.
      if (!p.status) {
        // A timeout of 0 merely asks for the state. The loop below waits in steps of one second
        // (10^9 ns) until the fence signals or the wait fails.
        GLenum result = glClientWaitSync(p.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
        while (wait && result == GL_TIMEOUT_EXPIRED) {
          result = glClientWaitSync(p.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
        }
        if (result == GL_TIMEOUT_EXPIRED) {
          ++it;
          continue;
        }
        BufferImpl& buffer = *p.buffer;
        const void* bytes = nullptr;
        if (result != GL_WAIT_FAILED) {
          bytes = glMapNamedBufferRange(buffer.id, static_cast<GLintptr>(buffer.map_offset),
                                        static_cast<GLsizeiptr>(buffer.map_size), GL_MAP_READ_BIT);
        }
        // A failed wait and a failed mapping both leave the pointer null and end as Error, with
        // the buffer free for another request.
        if (bytes != nullptr) {
          buffer.map_state = MapState::Mapped;
          buffer.mapped = static_cast<const std::byte*>(bytes);
          p.status = MapStatus::Success;
        } else {
          buffer.map_state = MapState::Unmapped;
          p.status = MapStatus::Error;
        }
        buffer.pending.reset();
      }
      // Null for requests refused by map_async, which got no fence.
      if (p.fence) {
        glDeleteSync(p.fence);
        p.fence = nullptr;
      }
      // Moved to a local list, which keeps the buffer alive until its callback has run.
      done.push_back(std::move(*it));
      it = device.pending.erase(it);
    }
    // Counted before the callbacks, so a request that a callback adds is not reflected in the
    // result.
    empty = std::none_of(device.pending.begin(), device.pending.end(),
                         [&](const auto& p) { return p->thread == self; });
  }
  // map_mutex has been released by now, so a callback may call get_mapped_range or unmap.
  // driver_mutex is still held, so a long callback keeps other threads from using the device.
  for (auto& p : done) {
    if (p->callback) p->callback(*p->status);
  }
  return empty;
}

}  // namespace zinvo::gpu
