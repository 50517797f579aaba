// quorl's small Vulkan layer: one device, its queue, memory, and RAII handles.
//
// Everything the develop engine, export rendering and the window's renderer
// need of the GPU: instance and device selection, a sub-allocating memory
// allocator, buffers, 2D textures with views, samplers, render passes,
// pipelines, descriptor sets ("bind groups"), timestamp query pools, fences,
// command encoders, queue writes of buffers and texture regions, and
// texture-to-buffer readback with rows padded to 256 bytes.
//
// Threads: a `Device` is shared (std::shared_ptr) by every thread that renders;
// submit(), poll(), wait() and defer() are thread-safe, and so is the memory
// allocator. A `CommandPool`, the `Encoder`s begun from it and every other
// handle belong to the one thread that created them.
//
// Ownership: every handle is a move-only object that keeps its Device alive
// and hands its Vulkan objects back through Device::defer(), so they are
// destroyed only after every submission made before the drop has completed.
// A handle must therefore not be dropped while an Encoder that uses it is
// still being recorded. Callbacks given to an Encoder run inside a later
// poll()/wait() of whichever thread makes it, after the submission finished.
// A Device torn down while objects made on it (here or by raw vk* calls on
// its handle) were never destroyed, or while memory of its allocator was
// never released, logs what is left; with QUORL_GPU_LEAKS_FATAL set, as every
// test run sets it, the program aborts there.
//
// A window's frame on this layer: create_device with the window system's
// instance extensions, VK_KHR_swapchain and create_surface; per frame
// begin_encoder, record uploads (paint callbacks' prepare), the render pass
// with viewport and scissor set per custom draw, then
// Device::submit(encoder, {acquire semaphore, its stage, render semaphore,
// frame fence}) and vkQueuePresentKHR inside Device::with_queue. Drop the
// Device (which owns the surface) before the window.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"

namespace quorl::gpu {

// "Vulkan call vkCreateImage failed (VK_ERROR_OUT_OF_DEVICE_MEMORY)".
std::string vk_error_text(const char* call, VkResult result);
Result<void> vk_check(const char* call, VkResult result);

// Texture copies to buffers pad every row to this many bytes.
inline constexpr std::uint32_t READBACK_ROW_ALIGNMENT = 256;
inline std::uint32_t padded_bytes_per_row(std::uint32_t bytes) {
  return (bytes + READBACK_ROW_ALIGNMENT - 1) / READBACK_ROW_ALIGNMENT * READBACK_ROW_ALIGNMENT;
}

// ---- Device ------------------------------------------------------------------------

struct DeviceOptions {
  std::string application_name = "quorl";
  // Added to the instance, e.g. the surface extensions a window system names.
  std::vector<std::string> instance_extensions;
  // Added to the device, e.g. VK_KHR_swapchain.
  std::vector<std::string> device_extensions;
  // When set, called once with the new instance; the returned surface is owned
  // by the Device from then on, and only devices that can present to it count.
  std::function<Result<VkSurfaceKHR>(VkInstance)> create_surface;
  // Timestamp queries are used only when the device offers them and this is
  // true; false behaves like a device without them.
  bool allow_timestamps = true;
  // Khronos validation, used only when it is installed.
#ifdef NDEBUG
  bool validation = false;
#else
  bool validation = true;
#endif
};

class Allocator;
namespace detail {
class HostMemory;
}

// What one submission waits for and signals besides the device's own timeline.
struct SubmitSync {
  std::vector<VkSemaphore> wait_semaphores;
  std::vector<VkPipelineStageFlags> wait_stages;
  std::vector<VkSemaphore> signal_semaphores;
  VkFence fence = VK_NULL_HANDLE;
  // Values of timeline semaphores among the waits, one per wait (a binary
  // semaphore's entry is ignored); empty when every wait is binary.
  std::vector<std::uint64_t> wait_values;
};

class Encoder;

class Device {
 public:
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  VkInstance instance() const { return instance_; }
  VkPhysicalDevice physical_device() const { return physical_; }
  VkDevice handle() const { return device_; }
  VkQueue queue() const { return queue_; }
  std::uint32_t queue_family() const { return queue_family_; }
  VkSurfaceKHR surface() const { return surface_; }
  std::uint32_t api_version() const { return api_version_; }
  const VkPhysicalDeviceProperties& properties() const { return properties_; }
  const std::string& name() const { return name_; }
  std::uint32_t max_texture_dimension_2d() const { return properties_.limits.maxImageDimension2D; }
  bool timestamps_supported() const { return timestamps_; }
  // Nanoseconds per timestamp tick.
  float timestamp_period() const { return properties_.limits.timestampPeriod; }
  bool debug_names() const { return set_debug_name_ != nullptr; }
  Allocator& allocator() { return *allocator_; }

  // Ends the encoder's recording and submits it; its completion callbacks and
  // kept objects are held until the submission completes. Returns the serial.
  Result<std::uint64_t> submit(Encoder& encoder, const SubmitSync& sync = {});
  // Raw command buffers of a caller that records its own (the window).
  Result<std::uint64_t> submit(std::span<const VkCommandBuffer> commands,
                               const SubmitSync& sync = {});
  // Runs queue operations outside submit() (vkQueuePresentKHR) under the lock
  // that guards the queue.
  VkResult with_queue(const std::function<VkResult(VkQueue)>& operation);

  std::uint64_t submitted_serial() const;
  std::uint64_t completed_serial() const;
  // Never blocks: finishes what has completed (callbacks, deferred releases).
  void poll();
  // True when `serial` completed before the deadline; finishes as poll() does.
  Result<bool> wait(std::uint64_t serial, Deadline deadline);
  Result<void> wait_idle();
  // Runs `release` once every submission made so far has completed.
  void defer(std::function<void()> release);
  // Names an object for debuggers when debug utilities are loaded.
  void set_name(VkObjectType type, std::uint64_t handle, const char* label) const;

 private:
  friend Result<std::shared_ptr<Device>> create_device(const DeviceOptions&);
  Device() = default;
  struct Pending;
  Result<std::uint64_t> submit_locked(std::span<const VkCommandBuffer> commands,
                                      const SubmitSync& sync, Pending& pending);
  void finish_completed(std::uint64_t completed);
  void report_forgotten(std::uint64_t unreleased);

  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  std::uint32_t queue_family_ = 0;
  std::uint32_t api_version_ = 0;
  VkPhysicalDeviceProperties properties_{};
  std::string name_;
  bool timestamps_ = false;
  PFN_vkSetDebugUtilsObjectNameEXT set_debug_name_ = nullptr;
  // Outlives the instance and the device, whose host memory it counts.
  std::unique_ptr<detail::HostMemory> host_memory_;
  std::unique_ptr<Allocator> allocator_;
  struct State;
  std::unique_ptr<State> state_;
};

// Instance, physical device (a discrete GPU first, then integrated, virtual,
// CPU), logical device with one graphics queue, Vulkan 1.2 or newer.
Result<std::shared_ptr<Device>> create_device(const DeviceOptions& options = {});

// ---- Memory --------------------------------------------------------------------------

enum class MemoryUse {
  GpuOnly,   // device-local
  Upload,    // host-visible, written by the CPU
  Readback,  // host-visible, read by the CPU (cached where offered)
};

struct Allocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  std::uint8_t* mapped = nullptr;  // host-visible memory only
  std::uint32_t memory_type = 0;
  std::uint32_t block = 0;
  bool coherent = true;
};

struct AllocatorStats {
  std::uint64_t blocks = 0;           // vkAllocateMemory calls alive
  std::uint64_t allocations = 0;      // sub-allocations alive
  std::uint64_t bytes_in_blocks = 0;  // device memory held
};

// Large blocks per memory type, sub-allocated by offset; a request larger
// than a block gets a block of its own. Thread-safe.
class Allocator {
 public:
  static constexpr VkDeviceSize BLOCK_SIZE = 64ull << 20;

  explicit Allocator(Device& device);
  ~Allocator();
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

  Result<Allocation> allocate(const VkMemoryRequirements& requirements, MemoryUse use);
  void release(const Allocation& allocation);
  AllocatorStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Handles --------------------------------------------------------------------------

// Base of the move-only handles: the device they belong to.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  Device* device() const { return device_.get(); }
  const std::shared_ptr<Device>& shared_device() const { return device_; }
  explicit operator bool() const { return device_ != nullptr; }

 protected:
  std::shared_ptr<Device> device_;
};

class Buffer : public Handle {
 public:
  Buffer() = default;
  Buffer(Buffer&&) noexcept = default;
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer();

  VkBuffer handle() const { return buffer_; }
  VkDeviceSize size() const { return size_; }
  // Host-visible buffers only; null otherwise.
  std::uint8_t* mapped() const { return allocation_.mapped; }
  // Makes CPU writes visible to the GPU / GPU writes visible to the CPU on
  // memory that is not coherent.
  void flush() const;
  void invalidate() const;

 private:
  friend Result<Buffer> create_buffer(std::shared_ptr<Device>, VkDeviceSize, VkBufferUsageFlags,
                                      MemoryUse, const char*);
  void reset();
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceSize size_ = 0;
  Allocation allocation_{};
};

Result<Buffer> create_buffer(std::shared_ptr<Device> device, VkDeviceSize size,
                             VkBufferUsageFlags usage, MemoryUse use, const char* label);

enum class TextureFormat { Rgba16Float, Rgba8Srgb, Rgba8Unorm, Bgra8Srgb, Bgra8Unorm };
VkFormat vk_format(TextureFormat format);
std::uint32_t bytes_per_texel(TextureFormat format);
// True for the formats whose writes encode linear values to sRGB.
bool is_srgb_format(VkFormat format);

struct TextureDesc {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  const char* label = "texture";
};

// One 2D image, one mip level, one layer, one sample, with a full view. It
// remembers its layout so that the recording helpers insert the transitions.
class Texture : public Handle {
 public:
  Texture() = default;
  Texture(Texture&&) noexcept = default;
  Texture& operator=(Texture&& other) noexcept;
  ~Texture();

  VkImage image() const { return image_; }
  VkImageView view() const { return view_; }
  VkFormat vk_format() const { return vk_format_; }
  TextureFormat format() const { return format_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  VkImageLayout layout() const { return layout_; }
  // Records a layout transition (a full barrier between the stages involved).
  void transition(VkCommandBuffer command, VkImageLayout layout);
  // For passes that change the layout themselves (render pass final layout).
  void assume_layout(VkImageLayout layout) { layout_ = layout; }

 private:
  friend Result<Texture> create_texture(std::shared_ptr<Device>, const TextureDesc&);
  void reset();
  VkImage image_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkFormat vk_format_ = VK_FORMAT_UNDEFINED;
  TextureFormat format_ = TextureFormat::Rgba8Unorm;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  Allocation allocation_{};
};

Result<Texture> create_texture(std::shared_ptr<Device> device, const TextureDesc& desc);

// A move-only owner of one Vulkan object destroyed through Device::defer().
template <class T>
class Owned : public Handle {
 public:
  using Destroy = void (*)(VkDevice, T, const VkAllocationCallbacks*);
  Owned() = default;
  Owned(std::shared_ptr<Device> device, T handle, Destroy destroy)
      : Handle(std::move(device)), handle_(handle), destroy_(destroy) {}
  Owned(Owned&& other) noexcept
      : Handle(std::move(other.device_)), handle_(other.handle_), destroy_(other.destroy_) {
    other.handle_ = VK_NULL_HANDLE;
  }
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      device_ = std::move(other.device_);
      handle_ = other.handle_;
      destroy_ = other.destroy_;
      other.handle_ = VK_NULL_HANDLE;
    }
    return *this;
  }
  ~Owned() { reset(); }
  T handle() const { return handle_; }

 private:
  void reset() {
    if (device_ && handle_ != VK_NULL_HANDLE) {
      VkDevice vk = device_->handle();
      T h = handle_;
      Destroy destroy = destroy_;
      device_->defer([vk, h, destroy] { destroy(vk, h, nullptr); });
    }
    handle_ = VK_NULL_HANDLE;
    device_.reset();
  }
  T handle_ = VK_NULL_HANDLE;
  Destroy destroy_ = nullptr;
};

using Sampler = Owned<VkSampler>;
using ShaderModule = Owned<VkShaderModule>;
using RenderPass = Owned<VkRenderPass>;
using Framebuffer = Owned<VkFramebuffer>;
using QueryPool = Owned<VkQueryPool>;
using DescriptorSetLayout = Owned<VkDescriptorSetLayout>;
using PipelineLayout = Owned<VkPipelineLayout>;
using PipelineHandle = Owned<VkPipeline>;
using DescriptorPool = Owned<VkDescriptorPool>;
using Semaphore = Owned<VkSemaphore>;

struct SamplerDesc {
  VkFilter filter = VK_FILTER_LINEAR;
  VkSamplerMipmapMode mipmap = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  float min_lod = 0.0f;
  float max_lod = 32.0f;
  const char* label = "sampler";
};
Result<Sampler> create_sampler(std::shared_ptr<Device> device, const SamplerDesc& desc);

Result<ShaderModule> create_shader_module(std::shared_ptr<Device> device,
                                          std::span<const std::uint32_t> spirv, const char* label);

// One colour attachment, one subpass. `load` keeps the old contents when true,
// otherwise clears. The attachment ends in `final_layout`.
Result<RenderPass> create_render_pass(std::shared_ptr<Device> device, VkFormat format, bool load,
                                      VkImageLayout final_layout, const char* label);

Result<Framebuffer> create_framebuffer(std::shared_ptr<Device> device, VkRenderPass pass,
                                       VkImageView view, std::uint32_t width, std::uint32_t height);

// Timestamp queries.
Result<QueryPool> create_timestamp_pool(std::shared_ptr<Device> device, std::uint32_t count,
                                        const char* label);

Result<Semaphore> create_semaphore(std::shared_ptr<Device> device);

// A fence that is waited on with a deadline or polled.
class Fence : public Handle {
 public:
  Fence() = default;
  Fence(Fence&&) noexcept = default;
  Fence& operator=(Fence&&) noexcept = default;
  VkFence handle() const { return fence_.handle(); }
  // Non-blocking.
  Result<bool> signaled() const;
  // True when signalled before the deadline.
  Result<bool> wait(Deadline deadline) const;
  Result<void> reset() const;

 private:
  friend Result<Fence> create_fence(std::shared_ptr<Device>, bool);
  Owned<VkFence> fence_;
};
Result<Fence> create_fence(std::shared_ptr<Device> device, bool signaled = false);

// ---- Pipelines and bind groups ---------------------------------------------------------

struct BindingDesc {
  std::uint32_t binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
};

struct RenderPipelineDesc {
  std::span<const std::uint32_t> vertex_spirv;
  std::span<const std::uint32_t> fragment_spirv;
  const char* vertex_entry = "main";
  const char* fragment_entry = "main";
  // A render pass whose colour attachment has the target format; the pipeline
  // works in every render pass compatible with it.
  VkRenderPass render_pass = VK_NULL_HANDLE;
  std::vector<BindingDesc> bindings;  // descriptor set 0
  // Vertex buffers; none for pipelines that make their vertices in the shader.
  std::span<const VkVertexInputBindingDescription> vertex_bindings;
  std::span<const VkVertexInputAttributeDescription> vertex_attributes;
  std::span<const VkPushConstantRange> push_constants;
  // Source-over blending of straight alpha; otherwise the output replaces the target.
  bool alpha_blend = false;
  const char* label = "render pipeline";
};

// A triangle-list pipeline without culling, with a dynamic viewport and scissor.
struct RenderPipeline {
  DescriptorSetLayout set_layout;
  PipelineLayout layout;
  PipelineHandle pipeline;
  std::vector<BindingDesc> bindings;
};
Result<RenderPipeline> create_render_pipeline(std::shared_ptr<Device> device,
                                              const RenderPipelineDesc& desc);

// What one binding of a bind group refers to.
struct BindingResource {
  std::uint32_t binding = 0;
  VkBuffer buffer = VK_NULL_HANDLE;  // uniform buffers: the whole buffer
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
};

// A descriptor set of its own small pool.
struct BindGroup {
  DescriptorPool pool;
  VkDescriptorSet set = VK_NULL_HANDLE;
};
Result<BindGroup> create_bind_group(std::shared_ptr<Device> device, const RenderPipeline& pipeline,
                                    std::span<const BindingResource> resources, const char* label);

// ---- Recording ------------------------------------------------------------------------

// Recycles its command buffers once the device reports them complete.
class CommandPool : public Handle {
 public:
  CommandPool() = default;
  CommandPool(CommandPool&&) noexcept = default;
  CommandPool& operator=(CommandPool&&) noexcept = default;
  VkCommandPool handle() const { return pool_.handle(); }

  struct Slot {
    VkCommandBuffer command = VK_NULL_HANDLE;
    std::uint64_t serial = 0;  // 0: free; RECORDING; else the submission's serial
  };

 private:
  friend Result<CommandPool> create_command_pool(std::shared_ptr<Device>);
  friend Result<Encoder> begin_encoder(CommandPool&);
  friend class Device;
  Owned<VkCommandPool> pool_;
  std::shared_ptr<std::vector<Slot>> slots_ = std::make_shared<std::vector<Slot>>();
  // Slots handed to an encoder that has not been submitted or dropped yet.
  static constexpr std::uint64_t RECORDING = ~0ull;
};
Result<CommandPool> create_command_pool(std::shared_ptr<Device> device);

// One command buffer being recorded (the frame's "command encoder"), with the
// objects it must keep alive and the callbacks to run once it completed.
class Encoder {
 public:
  Encoder() = default;
  Encoder(Encoder&& other) noexcept;
  Encoder& operator=(Encoder&& other) noexcept;
  // An encoder dropped without being submitted gives its command buffer back.
  ~Encoder();

  VkCommandBuffer command() const { return command_; }
  Device& device() const { return *device_; }
  const std::shared_ptr<Device>& shared_device() const { return device_; }
  // Kept until the submission completes. An object that holds the Device
  // keeps it alive until a poll() finds the submission complete.
  void keep_alive(std::shared_ptr<const void> object) { kept_.push_back(std::move(object)); }
  // Runs after the submission completed (true) or failed (false).
  void on_complete(std::function<void(bool)> callback) {
    callbacks_.push_back(std::move(callback));
  }
  bool submitted() const { return submitted_; }

 private:
  friend Result<Encoder> begin_encoder(CommandPool&);
  friend class Device;
  std::shared_ptr<Device> device_;
  VkCommandBuffer command_ = VK_NULL_HANDLE;
  std::shared_ptr<std::vector<CommandPool::Slot>> slots_;
  std::size_t slot_ = 0;
  std::vector<std::shared_ptr<const void>> kept_;
  std::vector<std::function<void(bool)>> callbacks_;
  bool submitted_ = false;
};
Result<Encoder> begin_encoder(CommandPool& pool);

// Queue writes, recorded into the encoder ahead of what follows: the bytes are
// staged at once, so the caller's memory may change right after the call.
// A uniform or storage buffer write; `offset` and the size multiples of 4.
Result<void> write_buffer(Encoder& encoder, const Buffer& buffer, VkDeviceSize offset,
                          std::span<const std::uint8_t> bytes);
struct TextureRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
// A region of `texture` read from `bytes` with `bytes_per_row` between row
// starts (a multiple of the texel size). The texture ends ready for sampling.
Result<void> write_texture_region(Encoder& encoder, Texture& texture, const TextureRegion& region,
                                  std::span<const std::uint8_t> bytes, std::uint32_t bytes_per_row);
// Rows [y, y + rows) of `texture`, full width.
Result<void> write_texture_rows(Encoder& encoder, Texture& texture, std::uint32_t y,
                                std::uint32_t rows, std::span<const std::uint8_t> bytes,
                                std::uint32_t bytes_per_row);

// Copies the whole texture into `buffer` with every row padded to 256 bytes;
// the buffer needs padded_bytes_per_row(width × texel) × height bytes.
Result<void> record_texture_readback(Encoder& encoder, Texture& texture, const Buffer& buffer);

// Tightly packed rows out of a padded readback.
std::vector<std::uint8_t> unpad_rows(const std::uint8_t* padded, std::uint32_t width_bytes,
                                     std::uint32_t padded_row, std::uint32_t height);

// ---- Offscreen targets ---------------------------------------------------------------

// A render target without a window: a colour texture with a render pass and a
// framebuffer, for tests, export tiles and previews.
struct OffscreenTarget {
  Texture color;
  RenderPass pass;
  Framebuffer framebuffer;
};
// 8-bit targets for what users see; Rgba16Float for reading values exactly.
Result<OffscreenTarget> create_offscreen_target(std::shared_ptr<Device> device, std::uint32_t width,
                                                std::uint32_t height, TextureFormat format);
// Begins the pass cleared to `clear` with viewport and scissor covering the
// whole target.
void begin_offscreen_pass(Encoder& encoder, OffscreenTarget& target,
                          const std::array<float, 4>& clear);
void end_offscreen_pass(Encoder& encoder, OffscreenTarget& target);
// Records a readback of the target, submits the encoder and waits; returns the
// rows tightly packed, top row first (RGBA bytes, or half floats for 16F).
Result<std::vector<std::uint8_t>> read_back_target(Encoder& encoder, OffscreenTarget& target,
                                                   Deadline deadline);

}  // namespace quorl::gpu
