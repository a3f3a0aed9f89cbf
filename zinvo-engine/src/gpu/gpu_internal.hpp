// Implementation objects behind the GPU layer's handles (gpu.hpp), shared by
// gpu.cpp (resources, commands, device) and gpu_egl.cpp (contexts).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gl_api.hpp"
#include "zinvo/engine/gpu.hpp"

namespace zinvo::gpu::detail {

// GL objects that are not shared between contexts (framebuffers and vertex
// arrays), one set per thread and device.
struct ContextState {
  GLuint fbo = 0;
  GLuint empty_vao = 0;                            // for draws without vertex buffers
  std::unordered_map<std::uint64_t, GLuint> vaos;  // by pipeline serial
};

struct PendingMap;

struct DeviceImpl : std::enable_shared_from_this<DeviceImpl> {
  std::shared_ptr<ContextProvider> provider;
  Limits limits;
  Features features;
  AdapterInfo info;
  std::atomic<std::uint64_t> next_serial{1};

  // Held by every call that goes into the GL driver, on any thread, from its
  // context's binding to its last GL call (a present: to the end of its
  // swap). The software renderer's contexts look into each other's queued
  // work when a resource is written or mapped, without a lock against the
  // owning context emptying that queue: two threads in the driver at once
  // can read freed memory there. Taken before map_mutex.
  std::recursive_mutex driver_mutex;
  std::mutex map_mutex;  // guards `pending` and every buffer's mapping state
  std::vector<std::shared_ptr<PendingMap>> pending;

  DeviceImpl() = default;
  DeviceImpl(const DeviceImpl&) = delete;
  DeviceImpl& operator=(const DeviceImpl&) = delete;
  ~DeviceImpl();

  // Makes this device's context for the calling thread current (creating it
  // on first use) and returns the thread's unshared state.
  std::expected<ContextState*, Error> try_bind();
  // The same; a context failure here is fatal (see gpu.hpp).
  ContextState& bind();
  // Ends the calling thread's pending map requests, with this device's
  // context current: their fences go and their callbacks get Aborted (the
  // thread gives up its context, so nothing can complete them later).
  void abort_thread_maps();
};

enum class MapState : std::uint8_t { Unmapped, Pending, Mapped };

struct BufferImpl {
  std::shared_ptr<DeviceImpl> device;
  GLuint id = 0;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  std::string label;
  // Mapping, guarded by device->map_mutex.
  MapState map_state = MapState::Unmapped;
  const std::byte* mapped = nullptr;
  std::uint64_t map_offset = 0;
  std::uint64_t map_size = 0;
  std::shared_ptr<PendingMap> pending;

  ~BufferImpl();
};

// A map_async request waiting for its fence, or a finished one waiting for
// its callback to run. It belongs to the thread that made it: the fence is in
// that thread's context, the mapping is made there, and the callback runs in
// that thread's poll (a poll on another thread would map the buffer in a
// context that is not the one that wrote it, and run the callback while its
// caller has stopped waiting for it).
struct PendingMap {
  std::shared_ptr<BufferImpl> buffer;
  std::thread::id thread;
  GLsync fence = nullptr;
  std::function<void(MapStatus)> callback;
  std::optional<MapStatus> status;  // set once the outcome is known
};

struct TextureImpl {
  std::shared_ptr<DeviceImpl> device;
  GLuint id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;
  std::string label;

  ~TextureImpl();
};

struct SamplerImpl {
  std::shared_ptr<DeviceImpl> device;
  GLuint id = 0;
  std::string label;

  ~SamplerImpl();
};

struct BindGroupLayoutImpl {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
};

struct BindGroupImpl {
  std::string label;
  std::shared_ptr<BindGroupLayoutImpl> layout;
  std::vector<BindGroupEntry> entries;  // the same order as layout->entries
};

struct PipelineLayoutImpl {
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups;
};

// A linked GL program, deleted when the last pipeline using it goes.
struct LinkedProgram {
  std::shared_ptr<DeviceImpl> device;
  GLuint id = 0;

  ~LinkedProgram();
};

struct ShaderModuleImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  struct Compiled {
    ShaderEntry entry;
    GLuint shader = 0;
  };
  std::vector<Compiled> entries;
  std::vector<UniformSlot> uniforms;
  std::vector<SamplerUnit> samplers;
  // Programs linked from two entries of this module, by (vertex shader,
  // fragment shader). Pipelines that differ only in fixed-function state
  // (blending, targets, vertex layout) share one: in GL that state is not
  // part of the program, and linking is the costly step of a pipeline.
  std::mutex programs_mutex;
  std::unordered_map<std::uint64_t, std::weak_ptr<LinkedProgram>> programs;

  ~ShaderModuleImpl();
};

struct RenderPipelineImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::uint64_t serial = 0;
  std::shared_ptr<LinkedProgram> linked;
  GLuint program = 0;  // linked->id
  std::shared_ptr<PipelineLayoutImpl> layout;
  std::vector<ColorTargetState> targets;
  std::vector<VertexBufferLayout> buffers;
  PrimitiveState primitive;
  std::vector<UniformSlot> uniforms;
  std::vector<SamplerUnit> samplers;

  ~RenderPipelineImpl();
};

// State of command execution inside one submit.
struct ExecState {
  ContextState* context = nullptr;
  const RenderPipelineImpl* pipeline = nullptr;
  GLuint vao = 0;
  struct Group {
    const BindGroupImpl* group = nullptr;
    std::vector<std::uint32_t> dynamic_offsets;
  };
  std::array<Group, 4> groups;
  // Vertex and index buffers as set; bound to the pipeline's vertex array at
  // each draw, since WebGPU lets them be set before the pipeline.
  struct VertexSlot {
    GLuint buffer = 0;
    std::uint64_t offset = 0;
  };
  std::array<VertexSlot, 8> vertex_buffers{};
  GLuint index_buffer = 0;
  std::uint64_t index_offset = 0;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  std::vector<GLenum> discard;  // attachments to invalidate at the end of the pass
};

using Command = std::function<void(ExecState&)>;

struct EncoderImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::vector<Command> commands;
  std::optional<Error> error;  // the first misuse
  bool finished = false;
  std::uint64_t open_pass = 0;  // serial of the pass being recorded, 0 for none
  std::uint64_t next_pass = 1;
  // Recording-time view of the open pass, for validation.
  std::shared_ptr<RenderPipelineImpl> pass_pipeline;
  std::array<std::shared_ptr<BindGroupImpl>, 4> pass_groups;
  std::uint32_t pass_width = 0;
  std::uint32_t pass_height = 0;
  bool pass_index_buffer = false;
  std::uint32_t pass_vertex_slots = 0;  // bit i: vertex buffer slot i set

  void fail(std::string message) {
    if (!error) error = Error{std::move(message)};
  }
};

struct CommandBufferImpl {
  std::shared_ptr<DeviceImpl> device;
  std::string label;
  std::vector<Command> commands;
  std::optional<Error> error;
  bool submitted = false;
};

// GL names of a texture format: internal format, pixel format.
GLenum gl_internal_format(TextureFormat format);
GLenum gl_pixel_format(TextureFormat format);

}  // namespace zinvo::gpu::detail
