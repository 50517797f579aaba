// Buffers, textures, small handles, pipelines, bind groups and recording helpers.
#include <algorithm>
#include <cstring>

#include "gpu/gpu.h"

namespace quorl::gpu {

namespace {

// One half of a pipeline barrier: the stages that touch an image in some layout, and how they
// touch it.
struct StageAccess {
  VkPipelineStageFlags stage;
  VkAccessFlags access;
};

// Texture::transition calls this twice, for the layout it leaves and the one it enters, so an
// entry has to make sense both as the work to wait for and as the work that waits.
StageAccess stage_access(VkImageLayout layout) {
  switch (layout) {
    case VK_IMAGE_LAYOUT_UNDEFINED:
      // Leaving the undefined layout discards the contents, so there is no earlier access to wait
      // for or make visible.
      return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return {VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
              VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
      // Presentation is no pipeline stage, so no access is named here; ordering against it has to
      // come from semaphores.
      return {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0};
    default:
      // A layout without its own case gets the broadest barrier, which is slower but still orders
      // all work on both sides.
      return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
              VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
  }
}

// A host-visible buffer for one queue write, released once the GPU used it.
struct Staging {
  VkBuffer buffer = VK_NULL_HANDLE;
  Allocation allocation{};
};

// Makes a mapped upload buffer and ties its lifetime to the encoder. On success the caller fills
// the memory and records a copy from it, and has nothing to clean up; on failure nothing is left
// behind.
Result<Staging> make_staging(Encoder& encoder, VkDeviceSize size) {
  Device& device = encoder.device();
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Vulkan forbids buffers of size zero, so a small minimum stands in.
  info.size = std::max<VkDeviceSize>(size, 4);
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  Staging staging;
  QUORL_CHECK(
      vk_check("vkCreateBuffer", vkCreateBuffer(device.handle(), &info, nullptr, &staging.buffer)));
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device.handle(), staging.buffer, &requirements);
  auto allocation = device.allocator().allocate(requirements, MemoryUse::Upload);
  if (!allocation) {
    // The completion callback is not registered yet and no command refers to the buffer, so it is
    // destroyed here at once.
    vkDestroyBuffer(device.handle(), staging.buffer, nullptr);
    return fail(allocation.error());
  }
  staging.allocation = *allocation;
  vkBindBufferMemory(device.handle(), staging.buffer, staging.allocation.memory,
                     staging.allocation.offset);
  // The staging memory is the device's own; its release must not keep the
  // device alive, so it is a completion callback rather than a kept handle.
  Device* owner = &device;
  // The flag is ignored because both outcomes need the same cleanup. When the encoder is dropped
  // unsubmitted, its destructor runs this with false. Staging is captured by value, as it is a
  // plain pair of handles without a destructor.
  encoder.on_complete([owner, staging](bool) {
    vkDestroyBuffer(owner->handle(), staging.buffer, nullptr);
    owner->allocator().release(staging.allocation);
  });
  return staging;
}

// Makes CPU writes visible to the GPU on memory that is not coherent. Vulkan wants such ranges
// aligned to nonCoherentAtomSize, so the start is rounded down and the end up: with an atom of 64,
// offset 100 and size 50 become offset 64 and size 128, which covers bytes 64 to 191.
void flush_range(Device& device, const Allocation& a) {
  if (a.coherent || !a.mapped) return;
  const VkDeviceSize atom =
      std::max<VkDeviceSize>(1, device.properties().limits.nonCoherentAtomSize);
  VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
  range.memory = a.memory;
  range.offset = a.offset / atom * atom;
  range.size = (a.offset + a.size + atom - 1) / atom * atom - range.offset;
  vkFlushMappedMemoryRanges(device.handle(), 1, &range);
}

// The counterpart of flush_range for reading: drops stale CPU cache contents, with the same
// rounding. It has to run after the GPU has finished writing and before the CPU reads the mapping.
void invalidate_range(Device& device, const Allocation& a) {
  if (a.coherent || !a.mapped) return;
  const VkDeviceSize atom =
      std::max<VkDeviceSize>(1, device.properties().limits.nonCoherentAtomSize);
  VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
  range.memory = a.memory;
  range.offset = a.offset / atom * atom;
  range.size = (a.offset + a.size + atom - 1) / atom * atom - range.offset;
  vkInvalidateMappedMemoryRanges(device.handle(), 1, &range);
}

}  // namespace

// ---- Buffer ------------------------------------------------------------------------------

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  // Without this check a self-assignment would reset the buffer and then move from the emptied
  // object.
  if (this != &other) {
    reset();
    device_ = std::move(other.device_);
    // The exchange leaves the source with a null handle, so its own reset queues no second release
    // of the same buffer.
    buffer_ = std::exchange(other.buffer_, VK_NULL_HANDLE);
    size_ = std::exchange(other.size_, 0);
    allocation_ = std::exchange(other.allocation_, Allocation{});
  }
  return *this;
}

Buffer::~Buffer() {
  reset();
}

// Queues the release instead of doing it, since commands already submitted may still use the
// buffer. Afterwards the object is empty, so calling this again does nothing.
void Buffer::reset() {
  if (device_ && buffer_ != VK_NULL_HANDLE) {
    // The queued callback takes a plain pointer. A shared one, stored in the device's own queue,
    // would be a cycle that keeps the device alive.
    Device* d = device_.get();
    VkBuffer b = buffer_;
    Allocation a = allocation_;
    // The deferred release runs while the device still exists: it is queued on
    // the device itself, which runs every queued release before it goes.
    d->defer([d, b, a] {
      vkDestroyBuffer(d->handle(), b, nullptr);
      d->allocator().release(a);
    });
  }
  buffer_ = VK_NULL_HANDLE;
  allocation_ = {};
  // Dropped last, because this may be the final reference and the release above must be queued on
  // a device that still exists.
  device_.reset();
}

// Covers the buffer's whole allocation. It does nothing for an empty buffer, for coherent memory
// or for memory that is not mapped.
void Buffer::flush() const {
  if (device_) flush_range(*device_, allocation_);
}
// Call it once the GPU is done and before reading mapped(), as read_back_target does.
void Buffer::invalidate() const {
  if (device_) invalidate_range(*device_, allocation_);
}

// Creates the handle, gets memory that suits it and binds the two. The size goes to Vulkan
// unchanged and so must not be zero.
Result<Buffer> create_buffer(std::shared_ptr<Device> device, VkDeviceSize size,
                             VkBufferUsageFlags usage, MemoryUse use, const char* label) {
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer handle = VK_NULL_HANDLE;
  QUORL_CHECK(
      vk_check("vkCreateBuffer", vkCreateBuffer(device->handle(), &info, nullptr, &handle)));
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device->handle(), handle, &requirements);
  auto allocation = device->allocator().allocate(requirements, use);
  if (!allocation) {
    // No Buffer owns the handle yet, so this early return has to destroy it by hand.
    vkDestroyBuffer(device->handle(), handle, nullptr);
    return fail(allocation.error());
  }
  // The result is kept and checked further down, after the Buffer has taken over the handle and
  // the memory. A failed bind then releases both through the Buffer's destructor.
  const VkResult bound =
      vkBindBufferMemory(device->handle(), handle, allocation->memory, allocation->offset);
  Buffer buffer;
  buffer.device_ = device;
  buffer.buffer_ = handle;
  buffer.size_ = size;
  buffer.allocation_ = *allocation;
  QUORL_CHECK(vk_check("vkBindBufferMemory", bound));
  device->set_name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(handle), label);
  return buffer;
}

// ---- Texture -------------------------------------------------------------------------------

VkFormat vk_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba16Float:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::Rgba8Srgb:
      return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Bgra8Srgb:
      return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Bgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
  }
  // Reached just for a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new format lacks a case.
  return VK_FORMAT_UNDEFINED;
}

// All formats here have four channels: two bytes each for the float format makes 8, one byte each
// for the others makes 4.
std::uint32_t bytes_per_texel(TextureFormat format) {
  return format == TextureFormat::Rgba16Float ? 8 : 4;
}

// Answers from a fixed list: a format counts as sRGB only if it has a case here. It takes a
// VkFormat rather than a TextureFormat, so it can also be asked about formats that vk_format does
// not produce.
bool is_srgb_format(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_SRGB:
    case VK_FORMAT_R8G8_SRGB:
    case VK_FORMAT_R8G8B8_SRGB:
    case VK_FORMAT_B8G8R8_SRGB:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:
    case VK_FORMAT_BC2_SRGB_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK:
    case VK_FORMAT_BC7_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK:
    case VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK:
    case VK_FORMAT_ASTC_4x4_SRGB_BLOCK:
      return true;
    default:
      return false;
  }
}

Texture& Texture::operator=(Texture&& other) noexcept {
  if (this != &other) {
    // What this texture held is queued for release before its members are overwritten; otherwise
    // the handles would be lost.
    reset();
    device_ = std::move(other.device_);
    image_ = std::exchange(other.image_, VK_NULL_HANDLE);
    view_ = std::exchange(other.view_, VK_NULL_HANDLE);
    vk_format_ = other.vk_format_;
    format_ = other.format_;
    width_ = other.width_;
    height_ = other.height_;
    // The tracked layout must travel with the image, since the next transition names it as the old
    // layout. The source keeps its copies of these plain values, and its null image handle is what
    // marks it as empty.
    layout_ = other.layout_;
    allocation_ = std::exchange(other.allocation_, Allocation{});
  }
  return *this;
}

Texture::~Texture() {
  reset();
}

// Works as Buffer::reset does, deferring the destruction to the device. It also cleans up a
// half-built texture when create_texture returns early, so view and allocation may still be empty.
void Texture::reset() {
  if (device_ && image_ != VK_NULL_HANDLE) {
    Device* d = device_.get();
    VkImage image = image_;
    VkImageView view = view_;
    Allocation a = allocation_;
    d->defer([d, image, view, a] {
      // The view refers to the image and so goes first. It is null when creation failed before the
      // view was made.
      if (view != VK_NULL_HANDLE) vkDestroyImageView(d->handle(), view, nullptr);
      vkDestroyImage(d->handle(), image, nullptr);
      d->allocator().release(a);
    });
  }
  image_ = VK_NULL_HANDLE;
  view_ = VK_NULL_HANDLE;
  allocation_ = {};
  device_.reset();
}

// Records a barrier from the tracked layout to the new one. The tracked layout changes at
// recording time, not when the GPU gets there, so command buffers that use the same texture must
// be submitted in the order they were recorded.
void Texture::transition(VkCommandBuffer command, VkImageLayout layout) {
  // A transition to the current layout is skipped, except for transfer writes: two copies into the
  // same image need a barrier between them even though the layout stays the same.
  if (layout == layout_ && layout != VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) return;
  const StageAccess from = stage_access(layout_);
  const StageAccess to = stage_access(layout);
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = from.access;
  barrier.dstAccessMask = to.access;
  barrier.oldLayout = layout_;
  barrier.newLayout = layout;
  // No change of queue family ownership takes place, so both indices are ignored.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image_;
  // One mip level and one layer, which is all that create_texture gives an image.
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(command, from.stage, to.stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  layout_ = layout;
}

Result<Texture> create_texture(std::shared_ptr<Device> device, const TextureDesc& desc) {
  // Zero is rejected along with sizes above the device limit, as Vulkan allows neither. Both cases
  // give the same message.
  if (desc.width == 0 || desc.height == 0 || desc.width > device->max_texture_dimension_2d() ||
      desc.height > device->max_texture_dimension_2d())
    return fail("A texture of " + std::to_string(desc.width) + " × " + std::to_string(desc.height) +
                " pixels exceeds what the GPU allows");
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = vk_format(desc.format);
  info.extent = {desc.width, desc.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = desc.usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  Texture texture;
  // If this fails, device_ is still unset, so the texture's destructor queues nothing.
  QUORL_CHECK(
      vk_check("vkCreateImage", vkCreateImage(device->handle(), &info, nullptr, &texture.image_)));
  texture.device_ = device;  // from here the texture releases what it holds
  texture.vk_format_ = info.format;
  texture.format_ = desc.format;
  texture.width_ = desc.width;
  texture.height_ = desc.height;
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device->handle(), texture.image_, &requirements);
  // On failure the texture's destructor still queues the image for destruction. The allocation it
  // passes along is empty, and Allocator::release ignores that.
  QUORL_TRY(allocation, device->allocator().allocate(requirements, MemoryUse::GpuOnly));
  texture.allocation_ = allocation;
  QUORL_CHECK(vk_check(
      "vkBindImageMemory",
      vkBindImageMemory(device->handle(), texture.image_, allocation.memory, allocation.offset)));
  // The view comes after the bind because Vulkan requires the image to have memory before a view
  // of it is made.
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = texture.image_;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = info.format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  QUORL_CHECK(vk_check("vkCreateImageView",
                       vkCreateImageView(device->handle(), &view, nullptr, &texture.view_)));
  device->set_name(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<std::uint64_t>(texture.image_),
                   desc.label);
  return texture;
}

// ---- Small handles -----------------------------------------------------------------------

Result<Sampler> create_sampler(std::shared_ptr<Device> device, const SamplerDesc& desc) {
  // One filter serves magnification and minification, and one address mode all three axes. Fields
  // left at zero keep features such as anisotropy and depth comparison off.
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = desc.filter;
  info.minFilter = desc.filter;
  info.mipmapMode = desc.mipmap;
  info.addressModeU = desc.address;
  info.addressModeV = desc.address;
  info.addressModeW = desc.address;
  info.minLod = desc.min_lod;
  info.maxLod = desc.max_lod;
  VkSampler handle = VK_NULL_HANDLE;
  QUORL_CHECK(
      vk_check("vkCreateSampler", vkCreateSampler(device->handle(), &info, nullptr, &handle)));
  device->set_name(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<std::uint64_t>(handle), desc.label);
  // The matching destroy function is handed over with the handle; the other small handles below
  // are built in the same way.
  return Sampler(device, handle, vkDestroySampler);
}

Result<ShaderModule> create_shader_module(std::shared_ptr<Device> device,
                                          std::span<const std::uint32_t> spirv, const char* label) {
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants the code size in bytes although the code is passed as 32-bit words: 100 words
  // give 400.
  info.codeSize = spirv.size_bytes();
  info.pCode = spirv.data();
  VkShaderModule handle = VK_NULL_HANDLE;
  QUORL_CHECK(vk_check("vkCreateShaderModule",
                       vkCreateShaderModule(device->handle(), &info, nullptr, &handle)));
  device->set_name(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(handle), label);
  return ShaderModule(device, handle, vkDestroyShaderModule);
}

// Builds a pass with one colour attachment and one subpass. With load set, the earlier contents
// are kept and the image must already be in the colour attachment layout; otherwise the pass
// clears it and accepts it in any layout.
Result<RenderPass> create_render_pass(std::shared_ptr<Device> device, VkFormat format, bool load,
                                      VkImageLayout final_layout, const char* label) {
  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = load ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Starting from the undefined layout lets the driver throw the old contents away, which is right
  // for a clear but would lose the pixels that a load is meant to keep.
  attachment.initialLayout =
      load ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass itself makes this layout change, outside Texture::transition. The code that ends the
  // pass therefore has to tell the texture about it, as end_offscreen_pass does with
  // assume_layout.
  attachment.finalLayout = final_layout;
  VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  std::array<VkSubpassDependency, 2> dependencies{};
  // Before the pass: earlier colour writes and transfer reads of the attachment must finish first,
  // so that a readback recorded before this pass does not see the new frame.
  dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  dependencies[0].dstSubpass = 0;
  dependencies[0].srcStageMask =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  dependencies[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependencies[0].srcAccessMask =
      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT;
  dependencies[0].dstAccessMask =
      VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  // After the pass: the colour writes become visible to later copies and to sampling in fragment
  // shaders. A vertex shader that reads the result would need its stage added here.
  dependencies[1].srcSubpass = 0;
  dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  dependencies[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependencies[1].dstStageMask =
      VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  dependencies[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dependencies[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &attachment;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = static_cast<std::uint32_t>(dependencies.size());
  info.pDependencies = dependencies.data();
  VkRenderPass handle = VK_NULL_HANDLE;
  QUORL_CHECK(vk_check("vkCreateRenderPass",
                       vkCreateRenderPass(device->handle(), &info, nullptr, &handle)));
  device->set_name(VK_OBJECT_TYPE_RENDER_PASS, reinterpret_cast<std::uint64_t>(handle), label);
  return RenderPass(device, handle, vkDestroyRenderPass);
}

// Ties one image view to a render pass. The framebuffer does not own the view or the pass, so the
// caller keeps both alive while commands use it; width and height must not exceed those of the
// image behind the view.
Result<Framebuffer> create_framebuffer(std::shared_ptr<Device> device, VkRenderPass pass,
                                       VkImageView view, std::uint32_t width,
                                       std::uint32_t height) {
  VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  info.renderPass = pass;
  info.attachmentCount = 1;
  info.pAttachments = &view;
  info.width = width;
  info.height = height;
  info.layers = 1;
  VkFramebuffer handle = VK_NULL_HANDLE;
  QUORL_CHECK(vk_check("vkCreateFramebuffer",
                       vkCreateFramebuffer(device->handle(), &info, nullptr, &handle)));
  return Framebuffer(device, handle, vkDestroyFramebuffer);
}

// The queries start out undefined. Vulkan requires them to be reset before the first timestamp is
// written.
Result<QueryPool> create_timestamp_pool(std::shared_ptr<Device> device, std::uint32_t count,
                                        const char* label) {
  VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = count;
  VkQueryPool handle = VK_NULL_HANDLE;
  QUORL_CHECK(
      vk_check("vkCreateQueryPool", vkCreateQueryPool(device->handle(), &info, nullptr, &handle)));
  device->set_name(VK_OBJECT_TYPE_QUERY_POOL, reinterpret_cast<std::uint64_t>(handle), label);
  return QueryPool(device, handle, vkDestroyQueryPool);
}

Result<Semaphore> create_semaphore(std::shared_ptr<Device> device) {
  // No type is chained to this structure, which makes it a binary semaphore: one signal is
  // consumed by one wait.
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore handle = VK_NULL_HANDLE;
  QUORL_CHECK(
      vk_check("vkCreateSemaphore", vkCreateSemaphore(device->handle(), &info, nullptr, &handle)));
  return Semaphore(device, handle, vkDestroySemaphore);
}

Result<Fence> create_fence(std::shared_ptr<Device> device, bool signaled) {
  VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // A fence created signaled lets a loop that waits before its first submission pass straight
  // through instead of blocking on work that was never sent.
  info.flags = signaled ? VK_FENCE_CREATE_SIGNALED_BIT : 0;
  VkFence handle = VK_NULL_HANDLE;
  QUORL_CHECK(vk_check("vkCreateFence", vkCreateFence(device->handle(), &info, nullptr, &handle)));
  Fence fence;
  fence.fence_ = Owned<VkFence>(device, handle, vkDestroyFence);
  return fence;
}

// Polls without blocking. Not being ready is an ordinary false; an error is kept for real failures
// such as a lost device.
Result<bool> Fence::signaled() const {
  const VkResult r = vkGetFenceStatus(fence_.device()->handle(), fence_.handle());
  if (r == VK_SUCCESS) return true;
  if (r == VK_NOT_READY) return false;
  return fail(vk_error_text("vkGetFenceStatus", r));
}

Result<bool> Fence::wait(Deadline deadline) const {
  // The largest value means in practice that Vulkan waits without a limit; a finite deadline is
  // turned into the nanoseconds that remain.
  std::uint64_t timeout = UINT64_MAX;
  if (!deadline.is_infinite())
    timeout = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.remaining()).count());
  const VkFence handle = fence_.handle();
  const VkResult r = vkWaitForFences(fence_.device()->handle(), 1, &handle, VK_TRUE, timeout);
  if (r == VK_SUCCESS) return true;
  // Running out of time is reported as false, so callers must tell it apart from an error.
  if (r == VK_TIMEOUT) return false;
  return fail(vk_error_text("vkWaitForFences", r));
}

// Puts the fence back to unsignaled for its next use. Vulkan forbids this while a submission that
// will signal it is still pending. The method can be const because the state lives in the driver,
// not in the object.
Result<void> Fence::reset() const {
  const VkFence handle = fence_.handle();
  return vk_check("vkResetFences", vkResetFences(fence_.device()->handle(), 1, &handle));
}

// ---- Pipelines -------------------------------------------------------------------------------

Result<RenderPipeline> create_render_pipeline(std::shared_ptr<Device> device,
                                              const RenderPipelineDesc& desc) {
  // Objects go into this result as soon as they are created, so an early return further down
  // releases the ones that already exist.
  RenderPipeline out;
  // Kept because create_bind_group later looks up each slot's descriptor type here and sizes its
  // pool from it.
  out.bindings = desc.bindings;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& b : desc.bindings) {
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = b.binding;
    binding.descriptorType = b.type;
    // Bindings are not arrays. create_bind_group relies on this when it counts one descriptor per
    // binding.
    binding.descriptorCount = 1;
    binding.stageFlags = b.stages;
    bindings.push_back(binding);
  }
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  set_info.pBindings = bindings.data();
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  QUORL_CHECK(
      vk_check("vkCreateDescriptorSetLayout",
               vkCreateDescriptorSetLayout(device->handle(), &set_info, nullptr, &set_layout)));
  out.set_layout = DescriptorSetLayout(device, set_layout, vkDestroyDescriptorSetLayout);

  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  // There is a single descriptor set, so shaders have to declare all their bindings in set 0.
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  layout_info.pushConstantRangeCount = static_cast<std::uint32_t>(desc.push_constants.size());
  layout_info.pPushConstantRanges = desc.push_constants.data();
  VkPipelineLayout layout = VK_NULL_HANDLE;
  QUORL_CHECK(vk_check("vkCreatePipelineLayout",
                       vkCreatePipelineLayout(device->handle(), &layout_info, nullptr, &layout)));
  out.layout = PipelineLayout(device, layout, vkDestroyPipelineLayout);

  // The modules are needed just while the pipeline is created, so they stay local and are not
  // stored in the result.
  QUORL_TRY(vertex, create_shader_module(device, desc.vertex_spirv, desc.label));
  QUORL_TRY(fragment, create_shader_module(device, desc.fragment_spirv, desc.label));
  std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex.handle();
  stages[0].pName = desc.vertex_entry;
  stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment.handle();
  stages[1].pName = desc.fragment_entry;

  VkPipelineVertexInputStateCreateInfo vertex_input{
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex_input.vertexBindingDescriptionCount =
      static_cast<std::uint32_t>(desc.vertex_bindings.size());
  vertex_input.pVertexBindingDescriptions = desc.vertex_bindings.data();
  vertex_input.vertexAttributeDescriptionCount =
      static_cast<std::uint32_t>(desc.vertex_attributes.size());
  vertex_input.pVertexAttributeDescriptions = desc.vertex_attributes.data();
  VkPipelineInputAssemblyStateCreateInfo assembly{
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // The counts are fixed but no rectangles are given, because both are dynamic state. Code that
  // draws with the pipeline must set viewport and scissor first, as begin_offscreen_pass does.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Nothing is culled, so the winding of the triangles does not matter.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  // Colours are expected without alpha multiplied in. A source of 0.8 with alpha 0.25 over 0.4
  // gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5. Alpha uses a source factor of one, so the same draw over
  // an opaque pixel gives 0.25 + 0.75 = 1 and the target stays opaque.
  blend.blendEnable = desc.alpha_blend ? VK_TRUE : VK_FALSE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  const std::array<VkDynamicState, 2> dynamic_states{VK_DYNAMIC_STATE_VIEWPORT,
                                                     VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = static_cast<std::uint32_t>(dynamic_states.size());
  dynamic.pDynamicStates = dynamic_states.data();

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  // Load operations and initial or final layouts do not affect render pass compatibility, so a
  // pipeline made for a clearing pass also works in a loading pass from create_render_pass with
  // the same format.
  info.renderPass = desc.render_pass;
  info.subpass = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  QUORL_CHECK(vk_check(
      "vkCreateGraphicsPipelines",
      vkCreateGraphicsPipelines(device->handle(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline)));
  device->set_name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(pipeline), desc.label);
  out.pipeline = PipelineHandle(device, pipeline, vkDestroyPipeline);
  return out;
}

Result<BindGroup> create_bind_group(std::shared_ptr<Device> device, const RenderPipeline& pipeline,
                                    std::span<const BindingResource> resources, const char* label) {
  // Counts the descriptors per type, since the pool is sized that way: two uniform buffers and one
  // sampler become two entries, with counts 2 and 1.
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& b : pipeline.bindings) {
    auto it = std::find_if(sizes.begin(), sizes.end(),
                           [&](const VkDescriptorPoolSize& s) { return s.type == b.type; });
    if (it == sizes.end())
      sizes.push_back({b.type, 1});
    else
      ++it->descriptorCount;
  }
  // Each group has a pool of its own, sized for exactly one set. The set is never freed by itself;
  // it goes when the pool is destroyed.
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  QUORL_CHECK(vk_check("vkCreateDescriptorPool",
                       vkCreateDescriptorPool(device->handle(), &pool_info, nullptr, &pool)));
  BindGroup group;
  group.pool = DescriptorPool(device, pool, vkDestroyDescriptorPool);
  const VkDescriptorSetLayout set_layout = pipeline.set_layout.handle();
  VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  allocate.descriptorPool = pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &set_layout;
  QUORL_CHECK(vk_check("vkAllocateDescriptorSets",
                       vkAllocateDescriptorSets(device->handle(), &allocate, &group.set)));
  device->set_name(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<std::uint64_t>(group.set),
                   label);

  // Sized up front because the writes below keep pointers into these vectors. Growing them inside
  // the loop could move the elements and leave earlier writes pointing at freed memory.
  std::vector<VkDescriptorBufferInfo> buffers(resources.size());
  std::vector<VkDescriptorImageInfo> images(resources.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const BindingResource& r = resources[i];
    auto layout_binding =
        std::find_if(pipeline.bindings.begin(), pipeline.bindings.end(),
                     [&](const BindingDesc& b) { return b.binding == r.binding; });
    // The group already owns the pool, so returning here releases the pool and the set with it.
    if (layout_binding == pipeline.bindings.end())
      return fail("The pipeline has no binding " + std::to_string(r.binding));
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = group.set;
    write.dstBinding = r.binding;
    write.descriptorCount = 1;
    // The type comes from the pipeline's layout, not from the caller; it decides which fields of
    // the resource are read.
    write.descriptorType = layout_binding->type;
    switch (layout_binding->type) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        // Binds the buffer from its start to its end; there is no way to bind a part of it here.
        buffers[i] = {r.buffer, 0, VK_WHOLE_SIZE};
        write.pBufferInfo = &buffers[i];
        break;
      case VK_DESCRIPTOR_TYPE_SAMPLER:
        // A lone sampler has no image, so the view stays null and the layout is not used.
        images[i] = {r.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        write.pImageInfo = &images[i];
        break;
      default:
        // The remaining types are treated as sampled images. The image has to be in this layout
        // when a draw reads it, which is how write_texture_region leaves its texture.
        images[i] = {r.sampler, r.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        write.pImageInfo = &images[i];
        break;
    }
    writes.push_back(write);
  }
  // The set stores raw handles and does not keep the resources alive, so the caller must hold on
  // to them while the group is in use.
  vkUpdateDescriptorSets(device->handle(), static_cast<std::uint32_t>(writes.size()), writes.data(),
                         0, nullptr);
  return group;
}

// ---- Command pools and encoders ---------------------------------------------------------------

Result<CommandPool> create_command_pool(std::shared_ptr<Device> device) {
  VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets begin_encoder reset one command buffer while others from the same pool are still running.
  info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  info.queueFamilyIndex = device->queue_family();
  VkCommandPool handle = VK_NULL_HANDLE;
  QUORL_CHECK(vk_check("vkCreateCommandPool",
                       vkCreateCommandPool(device->handle(), &info, nullptr, &handle)));
  CommandPool pool;
  pool.device_ = device;
  pool.pool_ = Owned<VkCommandPool>(device, handle, vkDestroyCommandPool);
  return pool;
}

// Reuses a command buffer the GPU is done with, or allocates one, and starts recording into it.
// Vulkan needs access to a command pool to be synchronised and no lock is taken here, so a pool
// belongs to one thread at a time.
Result<Encoder> begin_encoder(CommandPool& pool) {
  Device& device = *pool.device();
  const std::uint64_t completed = device.completed_serial();
  auto& slots = *pool.slots_;
  std::size_t index = slots.size();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Serial 0 marks a free slot, RECORDING one held by an encoder, and other values are compared
    // with the device's completed serial. With 7 completed, slots at 9, RECORDING and 5 give the
    // third one.
    if (slots[i].serial == 0 ||
        (slots[i].serial != CommandPool::RECORDING && slots[i].serial <= completed)) {
      index = i;
      break;
    }
  }
  if (index == slots.size()) {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = pool.handle();
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer command = VK_NULL_HANDLE;
    QUORL_CHECK(vk_check("vkAllocateCommandBuffers",
                         vkAllocateCommandBuffers(device.handle(), &info, &command)));
    // The slot enters the list as free. If beginning the buffer fails below, a later call can pick
    // it up again.
    slots.push_back({command, 0});
  } else {
    QUORL_CHECK(vk_check("vkResetCommandBuffer", vkResetCommandBuffer(slots[index].command, 0)));
  }
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  QUORL_CHECK(vk_check("vkBeginCommandBuffer", vkBeginCommandBuffer(slots[index].command, &begin)));
  // Marked after the begin succeeded, so that a failure leaves the slot reusable. From here on
  // other calls pass it over.
  slots[index].serial = CommandPool::RECORDING;
  Encoder encoder;
  encoder.device_ = pool.device_;
  encoder.command_ = slots[index].command;
  // The encoder shares the slot list and remembers an index into it, because a pointer to the slot
  // would break when the vector grows. Sharing also lets the destructor free the slot when the
  // CommandPool object has been moved or dropped.
  encoder.slots_ = pool.slots_;
  encoder.slot_ = index;
  return encoder;
}

Encoder::Encoder(Encoder&& other) noexcept
    : device_(std::move(other.device_)),
      command_(std::exchange(other.command_, VK_NULL_HANDLE)),
      slots_(std::move(other.slots_)),
      slot_(other.slot_),
      kept_(std::move(other.kept_)),
      callbacks_(std::move(other.callbacks_)),
      submitted_(other.submitted_) {}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
  if (this != &other) {
    // Ending the old encoder through its destructor frees its slot and runs its callbacks with
    // false if it was never submitted. The move constructor then builds the new state in place,
    // and since it is noexcept the object cannot be left destroyed.
    this->~Encoder();
    new (this) Encoder(std::move(other));
  }
  return *this;
}

Encoder::~Encoder() {
  // A moved-from encoder has a null command buffer, and a submitted one has nothing to undo here,
  // so both leave without touching the slot.
  if (command_ == VK_NULL_HANDLE || submitted_) return;
  // Recorded but never submitted: nothing of it reaches the GPU.
  vkEndCommandBuffer(command_);
  (*slots_)[slot_].serial = 0;
  // Moved into a local first, so the member is not being walked while callbacks run. device_ is
  // still held at this point, which the staging callbacks need because they have just a plain
  // pointer to the device.
  auto callbacks = std::move(callbacks_);
  for (auto& c : callbacks) c(false);
}

// ---- Queue writes and readback --------------------------------------------------------------

Result<void> write_buffer(Encoder& encoder, const Buffer& buffer, VkDeviceSize offset,
                          std::span<const std::uint8_t> bytes) {
  // Vulkan does not allow a copy of size zero, so an empty write ends here without recording
  // anything.
  if (bytes.empty()) return {};
  if (offset + bytes.size() > buffer.size())
    return fail("A buffer write runs past the buffer's end");
  QUORL_TRY(staging, make_staging(encoder, bytes.size()));
  std::memcpy(staging.allocation.mapped, bytes.data(), bytes.size());
  // Has to happen after the memcpy and before the encoder is submitted, or the GPU could copy old
  // bytes from memory that is not coherent.
  flush_range(encoder.device(), staging.allocation);
  VkCommandBuffer command = encoder.command();
  // Draws recorded earlier may still read the old contents, so the copy waits for them. Copies and
  // this kind of barrier are not allowed inside a render pass, so the write must be recorded
  // outside of one.
  VkMemoryBarrier before{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  before.srcAccessMask = VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
  before.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       0, 1, &before, 0, nullptr, 0, nullptr);
  VkBufferCopy copy{0, offset, bytes.size()};
  vkCmdCopyBuffer(command, staging.buffer, buffer.handle(), 1, &copy);
  // Makes the new bytes visible to uniform and shader reads in the draws that follow.
  VkMemoryBarrier after{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  after.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  after.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
  vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT,
                       0, 1, &after, 0, nullptr, 0, nullptr);
  return {};
}

// Uploads a rectangle from tightly packed or padded rows, and leaves the texture ready for
// sampling. The data is copied into staging memory before the call returns, so the caller need not
// keep it. Like write_buffer, it has to be recorded outside a render pass.
Result<void> write_texture_region(Encoder& encoder, Texture& texture, const TextureRegion& r,
                                  std::span<const std::uint8_t> bytes,
                                  std::uint32_t bytes_per_row) {
  if (r.width == 0 || r.height == 0) return {};
  const std::uint32_t texel = bytes_per_texel(texture.format());
  const std::uint64_t row_bytes = std::uint64_t{r.width} * texel;
  // The sums are made in 64 bits so that large coordinates cannot wrap around and pass. A row
  // stride must be a whole number of texels because Vulkan takes it in texels. An empty region has
  // returned already, so height - 1 does not underflow.
  if (std::uint64_t{r.x} + r.width > texture.width() ||
      std::uint64_t{r.y} + r.height > texture.height() || bytes_per_row < row_bytes ||
      bytes_per_row % texel != 0 ||
      bytes.size() < std::uint64_t{r.height - 1} * bytes_per_row + row_bytes)
    return fail("A texture write does not fit its texture or its data");
  // The last row needs no padding: 3 rows of 10 four-byte texels with a stride of 64 take 2 * 64 +
  // 40 = 168 bytes, not 192.
  const std::uint64_t size = std::uint64_t{r.height - 1} * bytes_per_row + row_bytes;
  QUORL_TRY(staging, make_staging(encoder, size));
  std::memcpy(staging.allocation.mapped, bytes.data(), size);
  flush_range(encoder.device(), staging.allocation);
  VkCommandBuffer command = encoder.command();
  texture.transition(command, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy region{};
  region.bufferOffset = 0;
  // Converted from bytes to texels: a stride of 64 with four-byte texels is 16.
  region.bufferRowLength = bytes_per_row / texel;
  region.bufferImageHeight = r.height;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), 0};
  region.imageExtent = {r.width, r.height, 1};
  vkCmdCopyBufferToImage(command, staging.buffer, texture.image(),
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Besides changing the layout, this makes the copied texels visible to vertex and fragment
  // shaders. A second upload to the same texture moves it back and waits for those reads.
  texture.transition(command, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  return {};
}

Result<void> write_texture_rows(Encoder& encoder, Texture& texture, std::uint32_t y,
                                std::uint32_t rows, std::span<const std::uint8_t> bytes,
                                std::uint32_t bytes_per_row) {
  // A region of full width starting at x = 0; all checks are left to write_texture_region, so zero
  // rows succeed and do nothing.
  return write_texture_region(encoder, texture, {0, y, texture.width(), rows}, bytes,
                              bytes_per_row);
}

// Records the copy of a whole texture into a buffer with padded rows. The pixels are there once
// the submission has finished, and the texture stays in the transfer source layout.
Result<void> record_texture_readback(Encoder& encoder, Texture& texture, const Buffer& buffer) {
  const std::uint32_t texel = bytes_per_texel(texture.format());
  const std::uint32_t padded = padded_bytes_per_row(texture.width() * texel);
  // The padding of the last row is counted too, so a buffer that holds just the visible bytes of
  // that row is refused.
  if (buffer.size() < std::uint64_t{padded} * texture.height())
    return fail("The readback buffer is too small for the texture");
  VkCommandBuffer command = encoder.command();
  texture.transition(command, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy region{};
  region.bufferRowLength = padded / texel;
  region.bufferImageHeight = texture.height();
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {texture.width(), texture.height(), 1};
  vkCmdCopyImageToBuffer(command, texture.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         buffer.handle(), 1, &region);
  // Makes the copied bytes available to CPU reads. It does not replace waiting for the submission,
  // nor invalidating memory that is not coherent.
  VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = buffer.handle();
  barrier.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                       nullptr, 1, &barrier, 0, nullptr);
  return {};
}

// Copies the visible part of each row and drops the padding. With width_bytes 40 and padded_row
// 256, row 2 is read from offset 512 and written to offset 80. The source must hold at least
// width_bytes in its last row.
std::vector<std::uint8_t> unpad_rows(const std::uint8_t* padded, std::uint32_t width_bytes,
                                     std::uint32_t padded_row, std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{width_bytes} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + std::size_t{y} * width_bytes, padded + std::size_t{y} * padded_row,
                width_bytes);
  return out;
}

// ---- Offscreen targets --------------------------------------------------------------------------

Result<OffscreenTarget> create_offscreen_target(std::shared_ptr<Device> device, std::uint32_t width,
                                                std::uint32_t height, TextureFormat format) {
  OffscreenTarget target;
  TextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  // Drawn to, then either copied out by the readback or sampled by another pass.
  desc.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               VK_IMAGE_USAGE_SAMPLED_BIT;
  desc.label = "offscreen target";
  QUORL_TRY(color, create_texture(device, desc));
  target.color = std::move(color);
  // The pass clears at its start and ends in the colour attachment layout. end_offscreen_pass
  // reports that same layout to the texture, so the two must be changed together.
  QUORL_TRY(pass, create_render_pass(device, target.color.vk_format(), false,
                                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, "offscreen pass"));
  target.pass = std::move(pass);
  QUORL_TRY(framebuffer,
            create_framebuffer(device, target.pass.handle(), target.color.view(), width, height));
  target.framebuffer = std::move(framebuffer);
  return target;
}

// Starts the pass over the whole target and sets the viewport and scissor that pipelines from
// create_render_pipeline leave open. Uploads belong before this call, and end_offscreen_pass must
// follow on the same encoder.
void begin_offscreen_pass(Encoder& encoder, OffscreenTarget& target,
                          const std::array<float, 4>& clear) {
  VkClearValue value{};
  // Read because the target's pass was made with a clear; what the image held before is discarded.
  std::memcpy(value.color.float32, clear.data(), sizeof(float) * 4);
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = target.pass.handle();
  begin.framebuffer = target.framebuffer.handle();
  begin.renderArea = {{0, 0}, {target.color.width(), target.color.height()}};
  begin.clearValueCount = 1;
  begin.pClearValues = &value;
  VkCommandBuffer command = encoder.command();
  vkCmdBeginRenderPass(command, &begin, VK_SUBPASS_CONTENTS_INLINE);
  VkViewport viewport{0.0f,
                      0.0f,
                      static_cast<float>(target.color.width()),
                      static_cast<float>(target.color.height()),
                      0.0f,
                      1.0f};
  vkCmdSetViewport(command, 0, 1, &viewport);
  VkRect2D scissor{{0, 0}, {target.color.width(), target.color.height()}};
  vkCmdSetScissor(command, 0, 1, &scissor);
}

void end_offscreen_pass(Encoder& encoder, OffscreenTarget& target) {
  vkCmdEndRenderPass(encoder.command());
  // The render pass set the layout without the texture's knowledge. Without this line the next
  // transition would name a wrong old layout.
  target.color.assume_layout(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
}

// Adds the copy to the encoder, submits it and blocks until the work is done or the deadline
// passes. Call it after end_offscreen_pass; the encoder is submitted here, so nothing can be added
// to it afterwards.
Result<std::vector<std::uint8_t>> read_back_target(Encoder& encoder, OffscreenTarget& target,
                                                   Deadline deadline) {
  Device& device = encoder.device();
  const std::uint32_t width_bytes = target.color.width() * bytes_per_texel(target.color.format());
  const std::uint32_t padded = padded_bytes_per_row(width_bytes);
  QUORL_TRY(buffer, create_buffer(
                        encoder.shared_device(), std::uint64_t{padded} * target.color.height(),
                        VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback, "target readback"));
  QUORL_CHECK(record_texture_readback(encoder, target.color, buffer));
  QUORL_TRY(serial, device.submit(encoder));
  QUORL_TRY(done, device.wait(serial, deadline));
  // The GPU may still be writing to the buffer at this point. Leaving is possible because the
  // buffer's destructor defers its release to the device instead of destroying it at once.
  if (!done) return fail("The GPU did not finish rendering in time");
  // Must come after the wait, since the CPU could otherwise read stale cached bytes. Readback
  // memory is required to be host visible and such blocks are mapped on creation, so mapped() has
  // a pointer here.
  buffer.invalidate();
  return unpad_rows(buffer.mapped(), width_bytes, padded, target.color.height());
}

}  // namespace quorl::gpu
