// The GPU layer: a small WebGPU-shaped API (instance, adapter, device and
// queue, buffers, 2D textures and views, samplers, bind group layouts and bind
// groups, pipeline layouts, shader modules, render pipelines, command encoders
// and render passes, texture-to-buffer copies and buffer mapping for readback)
// implemented over OpenGL 4.5 core, the surface that presents rendered frames
// in a window, and the headless device set-up of the console tool.
//
// Index:
//   [SECTION] Errors, limits and enumerations
//   [SECTION] Context seam (where GL contexts come from)
//   [SECTION] Resources
//   [SECTION] Pipelines and shaders
//   [SECTION] Commands
//   [SECTION] Instance, adapter, device and queue
//   [SECTION] Window surface
//   [SECTION] Headless set-up
//
// Coordinates follow WebGPU, not GL: clip space has y up and maps +1 to the
// first (top) row of a render target, fragment positions count pixels from the
// top-left corner with centres at .5, texture coordinate (0, 0) is the first
// texel in memory, and a copy's row 0 is the top row.
//
// Threads: a GL context belongs to one thread. Every thread that calls into a
// device gets its own GL context, created on its first call and sharing all
// objects (buffers, textures, samplers, shaders, pipelines, sync objects) with
// the device's other contexts; it is destroyed when the thread ends. So device
// and queue handles may be copied to other threads (the export job renders on
// its own thread with the editor's device), as WebGPU allows. Work submitted on
// one thread is flushed at submit; a thread that uses a resource another
// thread has just written must first see that work complete (Device::poll with
// wait on the writing thread). A thread that wants to learn of a context
// failure before its first draw calls Device::attach_thread; any other call
// that finds no usable context for its thread aborts the process. A device's
// threads enter the GL driver one at a time: each call holds the device's
// lock from binding its context to its last GL call (a present to the end of
// its swap), since the software renderer's contexts read each other's queued
// work without a lock of their own.
//
// Shaders are GLSL 4.50 texts; see ShaderModuleDescriptor for how one text
// holds several entry points and how WebGPU's (group, binding) slots map onto
// GL's binding points.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zinvo::gpu {

// ---------------------------------------------------------------------------
// [SECTION] Errors, limits and enumerations
// ---------------------------------------------------------------------------

// A GPU failure: one line of text that says what went wrong.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Device limits. The defaults are WebGPU's default limits; a device gets
// exactly the limits it asked for (never the adapter's larger ones), so the
// program behaves the same on every adapter that can open it.
struct Limits {
  std::uint32_t max_texture_dimension_2d = 8192;             // texels per side
  std::uint64_t max_buffer_size = std::uint64_t{256} << 20;  // bytes
  std::uint32_t max_uniform_buffer_binding_size = 65536;     // bytes
  std::uint32_t min_uniform_buffer_offset_alignment = 256;   // bytes, dynamic offsets too
  std::uint32_t max_bind_groups = 4;
};

// Optional features of an adapter or device.
struct Features {
  bool dual_source_blending = false;
};

// Row pitch rule of texture-to-buffer copies: bytes per row must be a
// multiple of this.
inline constexpr std::uint32_t kCopyBytesPerRowAlignment = 256;

// `value` rounded up to a multiple of kCopyBytesPerRowAlignment.
constexpr std::uint32_t align_copy_pitch(std::uint32_t value) {
  return (value + kCopyBytesPerRowAlignment - 1) / kCopyBytesPerRowAlignment *
         kCopyBytesPerRowAlignment;
}

enum class TextureFormat : std::uint8_t { R8Unorm, Rg8Unorm, Rgba8Unorm };

// 1, 2 or 4.
std::uint32_t bytes_per_texel(TextureFormat format);

namespace TextureUsage {
enum : std::uint32_t {
  CopySrc = 1u << 0,
  CopyDst = 1u << 1,
  TextureBinding = 1u << 2,
  RenderAttachment = 1u << 4,
};
}

namespace BufferUsage {
enum : std::uint32_t {
  MapRead = 1u << 0,
  CopySrc = 1u << 2,
  CopyDst = 1u << 3,
  Index = 1u << 4,
  Vertex = 1u << 5,
  Uniform = 1u << 6,
};
}

namespace ShaderStage {
enum : std::uint32_t { Vertex = 1u << 0, Fragment = 1u << 1 };
}

namespace ColorWrite {
enum : std::uint32_t { Red = 1, Green = 2, Blue = 4, Alpha = 8, All = 15 };
}

struct Extent3D {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
};

struct Origin3D {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
};

// ---------------------------------------------------------------------------
// [SECTION] Context seam
// ---------------------------------------------------------------------------

// Where a device's GL contexts come from: the EGL surfaceless platform for
// headless work (tests, the console tool, export and thumbnail threads), the
// window's context for the editor. All contexts of one provider share their
// objects. Implementations must be callable from any thread.
class ContextProvider {
 public:
  virtual ~ContextProvider() = default;

  // Makes this provider's context for the calling thread current, creating it
  // (sharing objects with the provider's other contexts) on the thread's first
  // call. The error text says which step failed.
  virtual std::expected<void, std::string> make_current() = 0;

  // Destroys the calling thread's context, if it has one; called as a thread
  // that used the provider ends.
  virtual void release_thread() = 0;
};

// The headless provider over EGL's Mesa surfaceless platform, with an OpenGL
// 4.5 core context. Mesa's own environment (LIBGL_ALWAYS_SOFTWARE,
// MESA_LOADER_DRIVER_OVERRIDE, ...) chooses the driver.
std::expected<std::shared_ptr<ContextProvider>, std::string> make_surfaceless_provider();

namespace detail {
struct DeviceImpl;
struct BufferImpl;
struct TextureImpl;
struct SamplerImpl;
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct PipelineLayoutImpl;
struct ShaderModuleImpl;
struct RenderPipelineImpl;
struct EncoderImpl;
struct CommandBufferImpl;

// Base of every handle: a shared reference to the implementation object.
template <class Impl>
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  explicit operator bool() const { return impl_ != nullptr; }
  // The implementation object (for the GPU layer's own sources).
  const std::shared_ptr<Impl>& impl() const { return impl_; }
  // Whether both name the same object.
  friend bool operator==(const Handle& a, const Handle& b) { return a.impl_ == b.impl_; }

 protected:
  std::shared_ptr<Impl> impl_;
};
}  // namespace detail

// ---------------------------------------------------------------------------
// [SECTION] Resources
// ---------------------------------------------------------------------------
// Every object is a reference-counted handle: copies name the same GPU
// object, which lives until the last copy (or anything holding it, such as a
// bind group or a recorded command) is gone. A default-constructed handle is
// empty and tests false.

enum class MapMode : std::uint8_t { Read };

// How a map_async request ended.
enum class MapStatus : std::uint8_t {
  Success,
  Error,    // the buffer cannot be mapped for reading, or is mapped or pending already
  Aborted,  // unmapped or destroyed before the mapping completed
};

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;   // bytes, at least 1
  std::uint32_t usage = 0;  // BufferUsage bits
};

class Buffer : public detail::Handle<detail::BufferImpl> {
 public:
  using Handle::Handle;

  std::uint64_t size() const;
  std::uint32_t usage() const;
  const std::string& label() const;

  // Asks for bytes [offset, offset + size) (size 0: to the end) to be mapped
  // for reading once all work submitted before this call has completed. The
  // request belongs to the calling thread: the callback runs inside a later
  // Device::poll on this thread (another thread's polls leave it alone), or
  // gets Aborted when the thread gives up its context; until then the
  // request keeps the buffer (and so the device) alive.
  void map_async(MapMode mode, std::uint64_t offset, std::uint64_t size,
                 std::function<void(MapStatus)> callback) const;
  // The mapped bytes [offset, offset + size) (size 0: to the end of the mapped
  // range); empty when the buffer is not mapped or the range lies outside it.
  std::span<const std::byte> get_mapped_range(std::uint64_t offset = 0,
                                              std::uint64_t size = 0) const;
  // Ends a mapping, or aborts a pending one (its callback gets Aborted).
  void unmap() const;
};

struct TextureDescriptor {
  std::string label;
  Extent3D size;  // 2D: depth_or_array_layers 1
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;  // TextureUsage bits
};

class TextureView;

// A 2D texture. Its texels start as zero (transparent black), as in WebGPU.
class Texture : public detail::Handle<detail::TextureImpl> {
 public:
  using Handle::Handle;

  std::uint32_t width() const;
  std::uint32_t height() const;
  TextureFormat format() const;
  std::uint32_t usage() const;
  const std::string& label() const;

  // The default view: the whole texture in its own format.
  TextureView create_view() const;
};

class TextureView {
 public:
  TextureView() = default;
  explicit TextureView(Texture texture) : texture_(std::move(texture)) {}
  explicit operator bool() const { return bool(texture_); }
  const Texture& texture() const { return texture_; }

 private:
  Texture texture_;
};

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : std::uint8_t { Nearest, Linear };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::uint16_t max_anisotropy = 1;
};

class Sampler : public detail::Handle<detail::SamplerImpl> {
 public:
  using Handle::Handle;
};

// --- bind group layouts and bind groups -------------------------------------

// A uniform buffer binding.
struct BufferBindingLayout {
  bool has_dynamic_offset = false;
  std::uint64_t min_binding_size = 0;  // bytes; 0 = no minimum
};
// A 2D, single-sampled float texture.
struct TextureBindingLayout {
  bool filterable = true;
};
struct SamplerBindingLayout {
  bool filtering = true;
};

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // ShaderStage bits
  std::variant<BufferBindingLayout, TextureBindingLayout, SamplerBindingLayout> type;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

class BindGroupLayout : public detail::Handle<detail::BindGroupLayoutImpl> {
 public:
  using Handle::Handle;
};

struct BufferBinding {
  Buffer buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // bytes; 0 = the rest of the buffer
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  std::variant<BufferBinding, TextureView, Sampler> resource;
};

struct BindGroupDescriptor {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};

class BindGroup : public detail::Handle<detail::BindGroupImpl> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayout> bind_group_layouts;  // group 0, 1, ...
};

class PipelineLayout : public detail::Handle<detail::PipelineLayoutImpl> {
 public:
  using Handle::Handle;
};

// ---------------------------------------------------------------------------
// [SECTION] Pipelines and shaders
// ---------------------------------------------------------------------------

// One entry point of a shader module: a function `void name()` in the text.
struct ShaderEntry {
  std::string name;
  std::uint32_t stage = ShaderStage::Vertex;  // one ShaderStage bit
};

// A uniform block declared `layout(std140, binding = slot) uniform ...` that
// stands for the buffer bound at (group, binding).
struct UniformSlot {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  std::uint32_t slot = 0;
};

// A `layout(binding = unit) uniform sampler2D ...` that samples the texture at
// (group, texture_binding) through the sampler at (group, sampler_binding).
struct SamplerUnit {
  std::uint32_t group = 0;
  std::uint32_t texture_binding = 0;
  std::uint32_t sampler_binding = 0;
  std::uint32_t unit = 0;
};

// A shader module: one GLSL 4.50 text holding every entry point. Each entry is
// compiled on its own with "#version 450 core", then "#define ZINVO_VERTEX 1"
// or "#define ZINVO_FRAGMENT 1" (so the text declares each stage's inputs and
// outputs under #ifdef), the text, and `void main() { <entry>(); }`. The two
// tables say which GL binding point stands for which WebGPU slot; textures and
// samplers pair up, since GLSL without Vulkan has only combined samplers.
struct ShaderModuleDescriptor {
  std::string label;
  std::string_view glsl;
  std::vector<ShaderEntry> entries;
  std::vector<UniformSlot> uniforms;
  std::vector<SamplerUnit> samplers;
};

class ShaderModule : public detail::Handle<detail::ShaderModuleImpl> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

enum class BlendFactor : std::uint8_t {
  Zero,
  One,
  Src,
  OneMinusSrc,
  SrcAlpha,
  OneMinusSrcAlpha,
  Dst,
  OneMinusDst,
  DstAlpha,
  OneMinusDstAlpha,
  Src1,
  OneMinusSrc1,
  Src1Alpha,
  OneMinusSrc1Alpha,
};
enum class BlendOperation : std::uint8_t { Add };

struct BlendComponent {
  BlendOperation operation = BlendOperation::Add;
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;

  friend bool operator==(const BlendComponent&, const BlendComponent&) = default;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;

  friend bool operator==(const BlendState&, const BlendState&) = default;
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;  // none: the fragment output replaces the target
  std::uint32_t write_mask = ColorWrite::All;
};

enum class VertexFormat : std::uint8_t { Float32, Float32x2, Float32x4, Uint32, Unorm8x4 };

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32;
  std::uint64_t offset = 0;  // bytes within one vertex
  std::uint32_t shader_location = 0;
};

// One vertex buffer slot, stepped per vertex.
struct VertexBufferLayout {
  std::uint64_t array_stride = 0;  // bytes
  std::vector<VertexAttribute> attributes;
};

struct VertexState {
  ShaderModule module;
  std::string entry_point;
  std::vector<VertexBufferLayout> buffers;
};

struct FragmentState {
  ShaderModule module;
  std::string entry_point;
  std::vector<ColorTargetState> targets;
};

enum class FrontFace : std::uint8_t { Ccw, Cw };
enum class CullMode : std::uint8_t { None, Front, Back };

// Triangle lists, filled, no depth or stencil, one sample.
struct PrimitiveState {
  FrontFace front_face = FrontFace::Ccw;
  CullMode cull_mode = CullMode::None;
};

struct RenderPipelineDescriptor {
  std::string label;
  PipelineLayout layout;
  VertexState vertex;
  FragmentState fragment;
  PrimitiveState primitive;
};

class RenderPipeline : public detail::Handle<detail::RenderPipelineImpl> {
 public:
  using Handle::Handle;
  const std::string& label() const;
  // The blend state of colour target i (none when it has none).
  std::optional<BlendState> blend(std::size_t target = 0) const;
};

// ---------------------------------------------------------------------------
// [SECTION] Commands
// ---------------------------------------------------------------------------
// Commands are recorded into an encoder and run in order when the finished
// command buffer is submitted. Misuse (a copy outside a resource, a missing
// usage, a pass used after end) marks the encoder invalid with the first error;
// submitting an invalid command buffer runs none of it and returns the error.

enum class LoadOp : std::uint8_t { Clear, Load };
enum class StoreOp : std::uint8_t { Store, Discard };
enum class IndexFormat : std::uint8_t { Uint32 };

struct Color {
  double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
};

struct RenderPassColorAttachment {
  TextureView view;
  LoadOp load_op = LoadOp::Clear;
  StoreOp store_op = StoreOp::Store;
  Color clear_value;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
};

struct ImageCopyTexture {
  Texture texture;
  std::uint32_t mip_level = 0;
  Origin3D origin;
};

struct TextureDataLayout {
  std::uint64_t offset = 0;         // bytes
  std::uint32_t bytes_per_row = 0;  // copies to buffers: a multiple of 256
  std::uint32_t rows_per_image = 0;
};

struct ImageCopyBuffer {
  Buffer buffer;
  TextureDataLayout layout;
};

class CommandBuffer : public detail::Handle<detail::CommandBufferImpl> {
 public:
  using Handle::Handle;
};

class RenderPass;

class CommandEncoder : public detail::Handle<detail::EncoderImpl> {
 public:
  using Handle::Handle;

  // Starts a render pass; record its commands on the returned pass and end it
  // before recording anything else on this encoder.
  RenderPass begin_render_pass(const RenderPassDescriptor& desc);
  void copy_texture_to_buffer(const ImageCopyTexture& source, const ImageCopyBuffer& destination,
                              Extent3D size);
  // The recorded commands; the encoder is spent afterwards.
  CommandBuffer finish();
};

class RenderPass {
 public:
  RenderPass() = default;
  // Made by CommandEncoder::begin_render_pass.
  RenderPass(std::shared_ptr<detail::EncoderImpl> encoder, std::uint64_t serial)
      : impl_(std::move(encoder)), serial_(serial) {}

  void set_pipeline(const RenderPipeline& pipeline);
  // Dynamic offsets in bytes, one per dynamic-offset buffer entry of the
  // group's layout in binding order, each a multiple of 256.
  void set_bind_group(std::uint32_t index, const BindGroup& group,
                      std::span<const std::uint32_t> dynamic_offsets = {});
  void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0);
  void set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset = 0);
  // In pixels from the top-left corner; defaults to the whole target.
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                        std::uint32_t height);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1,
            std::uint32_t first_vertex = 0, std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1,
                    std::uint32_t first_index = 0, std::int32_t base_vertex = 0,
                    std::uint32_t first_instance = 0);
  void end();

 private:
  bool open() const;
  std::shared_ptr<detail::EncoderImpl> impl_;
  std::uint64_t serial_ = 0;
};

// ---------------------------------------------------------------------------
// [SECTION] Instance, adapter, device and queue
// ---------------------------------------------------------------------------

enum class Backend : std::uint8_t { Gl };

// "Gl".
std::string_view backend_name(Backend backend);

struct AdapterInfo {
  std::string name;    // the GL renderer string
  std::string driver;  // the GL version string
  Backend backend = Backend::Gl;
};

class Queue;

class Device : public detail::Handle<detail::DeviceImpl> {
 public:
  using Handle::Handle;

  const Limits& limits() const;
  const Features& features() const;
  const AdapterInfo& adapter_info() const;
  Queue queue() const;

  // Gives the calling thread its context now (see the threading note above).
  std::expected<void, Error> attach_thread() const;

  // Refused when the size is 0 or above limits().max_buffer_size.
  Result<Buffer> create_buffer(const BufferDescriptor& desc) const;
  // Refused when a side is 0 or above limits().max_texture_dimension_2d, or
  // with more than one mip level or sample; nothing is created then.
  Result<Texture> create_texture(const TextureDescriptor& desc) const;
  Sampler create_sampler(const SamplerDescriptor& desc) const;
  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const;
  // Refused when an entry is missing, of the wrong kind or outside its buffer.
  Result<BindGroup> create_bind_group(const BindGroupDescriptor& desc) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& desc) const;
  // Compiles every entry; the error holds the module label, the entry and the
  // compiler's log.
  Result<ShaderModule> create_shader_module(const ShaderModuleDescriptor& desc) const;
  Result<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& desc) const;
  CommandEncoder create_command_encoder(std::string_view label = {}) const;

  // Runs the callbacks of the calling thread's mappings whose work has
  // completed. With `wait`, first blocks until all work submitted on this
  // thread has completed, so every mapping this thread asked for completes.
  // Returns true when none of this thread's mappings is pending.
  bool poll(bool wait) const;
};

// Ends the calling thread's GL contexts now, as its exit would, giving back
// what the driver keeps for each (a thread that has finished its GPU work
// before it ends). A later call on the thread makes a new context.
void release_thread_contexts();

class Queue : public detail::Handle<detail::DeviceImpl> {
 public:
  using Handle::Handle;

  // Copies bytes into the buffer, ahead of any work submitted later. Refused
  // (nothing written) when the range lies outside the buffer or the buffer
  // lacks copy destination usage.
  std::expected<void, Error> write_buffer(const Buffer& buffer, std::uint64_t offset,
                                          std::span<const std::byte> data) const;
  // Copies texel rows from `data` (starting at layout.offset, layout.bytes_per_row
  // apart: any pitch of at least one row) into the texture region. Refused when
  // the region lies outside the texture or the rows outside `data`.
  std::expected<void, Error> write_texture(const ImageCopyTexture& destination,
                                           std::span<const std::byte> data,
                                           const TextureDataLayout& layout, Extent3D size) const;
  // Runs the command buffers in order; an invalid one is refused whole (and
  // the ones after it are not run).
  std::expected<void, Error> submit(std::span<const CommandBuffer> buffers) const;
  std::expected<void, Error> submit(const CommandBuffer& buffer) const;
};

enum class PowerPreference : std::uint8_t { LowPower, HighPerformance };

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::HighPerformance;
  bool force_fallback_adapter = false;
};

struct DeviceDescriptor {
  std::string label;
  Features required_features;
  Limits required_limits;
};

class Adapter {
 public:
  // An adapter over contexts from `provider` (made current on the calling
  // thread to read its name and abilities).
  static Result<Adapter> from_provider(std::shared_ptr<ContextProvider> provider);

  const AdapterInfo& info() const { return info_; }
  const Features& features() const { return features_; }
  const Limits& limits() const { return limits_; }

  // Opens the device with exactly the requested features and limits; refused
  // when the adapter lacks one ("Device request failed: ...").
  Result<Device> request_device(const DeviceDescriptor& desc) const;

 private:
  std::shared_ptr<ContextProvider> provider_;
  AdapterInfo info_;
  Features features_;
  Limits limits_;
};

// The entry point: which back ends may be used. ZINVO_GPU_BACKENDS, when set,
// is a comma-separated list of back-end names ("gl", "vulkan", "dx12",
// "metal"; case does not matter) that limits the search; only "gl" exists in
// this build.
class Instance {
 public:
  static Instance create();
  // Finds the first usable adapter of the enabled back ends. The error begins
  // "No suitable graphics adapter found; " and says per back end why none was
  // found.
  Result<Adapter> request_adapter(const RequestAdapterOptions& options = {}) const;

 private:
  std::vector<std::string> backends_;  // lower case
};

// ---------------------------------------------------------------------------
// [SECTION] Window surface
// ---------------------------------------------------------------------------
// The layer renders only into textures. A window surface hands out one RGBA8
// texture of the configured size per frame and presents it by copying it,
// flipped so that its row 0 lands on the window's top row, into the default
// framebuffer of the window's GL context, then swapping the window's buffers.
// Presenting happens on the thread whose device context is the window's (the
// editor's main thread).

// What a surface presents onto: a window whose GL context is the device's
// context on the presenting thread.
class WindowTarget {
 public:
  virtual ~WindowTarget() = default;
  // The size of the window's default framebuffer in physical pixels.
  virtual Extent3D drawable_size() const = 0;
  // Sets the swap interval (1: every vertical blank, -1: adaptive); false when
  // the window system refuses it.
  virtual bool set_swap_interval(int interval) = 0;
  // Shows the default framebuffer's back buffer.
  virtual void swap_buffers() = 0;
};

enum class PresentMode : std::uint8_t { AutoVsync, Fifo, FifoRelaxed };
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque };

// "Rgba8Unorm", ...; "AutoVsync", "Fifo", "FifoRelaxed".
std::string_view texture_format_name(TextureFormat format);
std::string_view present_mode_name(PresentMode mode);

struct SurfaceConfiguration {
  std::uint32_t usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t width = 1;   // physical pixels, at least 1
  std::uint32_t height = 1;  // physical pixels, at least 1
  PresentMode present_mode = PresentMode::Fifo;
  std::uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats;
};

// What a surface offers an adapter, in order of preference.
struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
};

// How acquiring a frame went.
enum class SurfaceStatus : std::uint8_t {
  Good,
  Suboptimal,  // usable, though the surface no longer matches the window
  Timeout,
  Outdated,  // the surface must be configured again before it is used
  Lost,
  Occluded,
};

struct SurfaceTexture {
  SurfaceStatus status = SurfaceStatus::Outdated;
  Texture texture;  // set when the status is Good or Suboptimal
};

class Surface {
 public:
  // A surface on `target`; refused when there is none.
  static Result<Surface> create(std::shared_ptr<WindowTarget> target);

  // What the surface offers `adapter`: RGBA8 unorm, the three vsync modes,
  // opaque alpha.
  SurfaceCapabilities get_capabilities(const Adapter& adapter) const;
  // The surface's first format and present mode at width × height, latency 2,
  // automatic alpha and no view formats; none when the surface offers no
  // format or no present mode.
  std::optional<SurfaceConfiguration> get_default_config(const Adapter& adapter,
                                                         std::uint32_t width,
                                                         std::uint32_t height) const;
  // (Re)creates the frame texture for `config` and applies the swap interval:
  // AutoVsync and FifoRelaxed ask for the adaptive interval and fall back to
  // 1, Fifo asks for 1. sRGB conversion on writes to the window stays off, so
  // the texture's encoded values reach the display unchanged. A zero width or
  // height is taken as 1; sizes above the device's limit are clamped to it.
  std::expected<void, Error> configure(const Device& device, const SurfaceConfiguration& config);
  // The frame texture: Good; Suboptimal (still usable) while the window's
  // drawable size differs from the configured size; Outdated before the
  // first configure.
  SurfaceTexture get_current_texture();
  // Copies the frame texture into the window and swaps its buffers.
  void present();

  const std::optional<SurfaceConfiguration>& config() const { return config_; }

 private:
  struct State;
  std::shared_ptr<WindowTarget> target_;
  std::shared_ptr<State> state_;
  std::optional<SurfaceConfiguration> config_;
};

}  // namespace zinvo::gpu

namespace zinvo {

// ---------------------------------------------------------------------------
// [SECTION] Headless set-up
// ---------------------------------------------------------------------------

struct HeadlessGpu {
  gpu::Device device;
  gpu::Queue queue;
  std::string description;  // "<adapter name> (<back end>)", e.g. "llvmpipe (...) (Gl)"
};

// The console tool's GPU: the default instance, a high-performance adapter
// without surface, and a device with no optional features and the default
// limits. On failure the GPU layer's own text, unchanged.
std::expected<HeadlessGpu, std::string> init_headless_gpu();

// Reads an RGBA8 texture back: copies it into a buffer whose rows are padded
// to the copy pitch, submits, waits for the device and returns the rows
// packed tightly (width x 4 bytes each, top row first). Errors: the layer's
// own text, or "buffer mapping failed: {Error|Aborted|incomplete}".
std::expected<std::vector<std::uint8_t>, std::string> read_texture_rgba(
    const gpu::Device& device, const gpu::Queue& queue, const gpu::Texture& texture);

}  // namespace zinvo
