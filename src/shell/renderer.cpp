/*
 * Draws ImGui's output into the window's swapchain and presents it, running custom paint callbacks
 * inside the same render pass. Creation builds what does not depend on the window's size, and
 * resize builds the swapchain, which render needs before it can draw. Each render takes the next
 * frame slot, waits for that slot's earlier work, acquires an image, records, submits and
 * presents. Dropped textures pass from a shared release queue to a graveyard tagged with a
 * submission serial, and are destroyed once the GPU has completed that serial. A stale swapchain
 * is only flagged during render; rebuilding it takes a call to resize.
 */
#include "shell/renderer.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "shell/gui_frag.h"
#include "shell/gui_vert.h"

namespace quorl::shell {
namespace {

// Bounds both fence waits in render. At the start of a frame a timeout is an error; after a
// capture it only fails the captures, since that frame has already been submitted.
constexpr auto kFrameWait = std::chrono::seconds(10);

// CPU time of the calling thread, so time spent blocked on a fence or on vertical sync is not
// counted. Only the difference between two readings on the same thread means anything.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Hands the call's source text to the check along with its result code.
#define SHELL_VK(call) QUORL_CHECK(gpu::vk_check(#call, (call)))

// Rounds up to a multiple of the alignment, which must not be zero: 300 with 256 gives 555 / 256 *
// 256 = 512, and 512 stays 512.
std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// Empty because only its address matters: render compares a command's callback with it and then
// treats the command's user data as a PaintEntry, without calling this function.
void paint_callback_marker(const ImDrawList*, const ImDrawCmd*) {}

// What one frame in flight owns. The contents may be reused only after the fence has signalled, as
// the GPU may still be reading the buffers until then. The semaphore that presentation waits on is
// kept per swapchain image instead, in render_done_.
struct Renderer::FrameSlot {
  gpu::Semaphore acquired;
  gpu::Fence fence;
  gpu::Buffer vertices;
  gpu::Buffer indices;
};

// The id is the texture's descriptor set, which render casts back and binds. An empty handle gives
// a null id, and render skips draws that carry one.
ImTextureID TextureHandle::id() const {
  return texture_ ? reinterpret_cast<ImTextureID>(texture_->set) : ImTextureID{};
}
std::uint32_t TextureHandle::width() const { return texture_ ? texture_->width : 0; }
std::uint32_t TextureHandle::height() const { return texture_ ? texture_->height : 0; }

// Waits for the GPU before anything is destroyed, since submitted frames may still use these
// objects. Discarding the result of take() destroys the textures still queued there. Framebuffers
// go before the views they refer to, and the swapchain, a raw handle with no owner object, goes
// after both.
Renderer::~Renderer() {
  wait_idle();
  graveyard_.clear();
  release_->take();
  resources_.clear();
  frames_.clear();
  framebuffers_.clear();
  views_.clear();
  render_done_.clear();
  if (swapchain_ != VK_NULL_HANDLE) {
    vkDestroySwapchainKHR(device_->handle(), swapchain_, nullptr);
  }
}

// Drops a failure, as the destructor has no way to report one. The resize path asks the device
// directly so that it can return the error.
void Renderer::wait_idle() {
  if (device_) (void)device_->wait_idle();
}

// Builds the size-independent parts in dependency order: the surface format decides the render
// pass, and the pipeline is built against that pass. No swapchain is made here, so resize has to
// follow before render has an image to draw into.
Result<std::unique_ptr<Renderer>> Renderer::create(std::shared_ptr<gpu::Device> device,
                                                   std::uint32_t frames_in_flight,
                                                   std::array<float, 4> clear_color) {
  std::unique_ptr<Renderer> r(new Renderer());
  r->device_ = device;
  // At least one slot must exist, because render indexes frames_ with current_ and advances it
  // modulo this count.
  r->frames_in_flight_ = std::max<std::uint32_t>(1, frames_in_flight);
  r->clear_color_ = clear_color;
  VkPhysicalDevice physical = device->physical_device();
  VkSurfaceKHR surface = device->surface();
  if (surface == VK_NULL_HANDLE) return fail("The window has no Vulkan surface");

  std::uint32_t count = 0;
  SHELL_VK(vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, nullptr));
  std::vector<VkSurfaceFormatKHR> formats(count);
  SHELL_VK(vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, formats.data()));
  if (formats.empty()) return fail("The window's surface offers no pixel format");
  // ImGui's colours are already sRGB-encoded, so a UNORM target shows them as
  // they are meant.
  r->format_ = formats.front().format;
  // The order of the list is the order of preference: BGRA is taken when both are offered. The
  // first format the surface reported remains when neither is.
  for (VkFormat wanted : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
    auto it = std::find_if(formats.begin(), formats.end(), [&](const VkSurfaceFormatKHR& f) {
      return f.format == wanted && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    });
    if (it != formats.end()) {
      r->format_ = wanted;
      break;
    }
  }

  // The render pass clears, and leaves the image ready to present.
  VkAttachmentDescription attachment{};
  attachment.format = r->format_;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The old contents may be thrown away because the pass clears the whole image, so no transition
  // from the image's previous layout is needed.
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  // Ties the pass's first layout transition to the colour output stage, the same stage at which
  // the submission waits for the acquired image. Without it the transition could run before the
  // presentation engine has let go of the image.
  VkSubpassDependency dependency{};
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo pass_info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  pass_info.attachmentCount = 1;
  pass_info.pAttachments = &attachment;
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  pass_info.dependencyCount = 1;
  pass_info.pDependencies = &dependency;
  VkRenderPass pass = VK_NULL_HANDLE;
  SHELL_VK(vkCreateRenderPass(device->handle(), &pass_info, nullptr, &pass));
  r->render_pass_ = gpu::RenderPass(device, pass, vkDestroyRenderPass);

  QUORL_CHECK(r->create_pipeline());

  QUORL_TRY(linear, gpu::create_sampler(device, {.filter = VK_FILTER_LINEAR,
                                                 .label = "gui linear sampler"}));
  QUORL_TRY(nearest, gpu::create_sampler(device, {.filter = VK_FILTER_NEAREST,
                                                  .label = "gui nearest sampler"}));
  r->linear_sampler_ = std::move(linear);
  r->nearest_sampler_ = std::move(nearest);
  QUORL_TRY(upload_pool, gpu::create_command_pool(device));
  r->upload_pool_ = std::move(upload_pool);
  QUORL_TRY(frame_pool, gpu::create_command_pool(device));
  r->frame_pool_ = std::move(frame_pool);

  // The fence has to start out signalled: render waits on it before the slot has submitted
  // anything, and an unsignalled one would hold the first frame until the timeout.
  for (std::uint32_t i = 0; i < r->frames_in_flight_; ++i) {
    auto slot = std::make_unique<FrameSlot>();
    QUORL_TRY(acquired, gpu::create_semaphore(device));
    QUORL_TRY(fence, gpu::create_fence(device, true));
    slot->acquired = std::move(acquired);
    slot->fence = std::move(fence);
    r->frames_.push_back(std::move(slot));
  }
  return r;
}

// Must run after the render pass exists and before any texture is created, because textures
// allocate their descriptor sets from the layout stored here.
Result<void> Renderer::create_pipeline() {
  const VkVertexInputBindingDescription vertex_binding{0, sizeof(ImDrawVert),
                                                       VK_VERTEX_INPUT_RATE_VERTEX};
  // Offsets and stride come from ImDrawVert itself, so they follow its layout. The colour is four
  // packed bytes that reach the shader as floats from 0 to 1.
  const VkVertexInputAttributeDescription attributes[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(ImDrawVert, pos)},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(ImDrawVert, uv)},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(ImDrawVert, col)},
  };
  // Scale and translation from ImGui's display space to clip space.
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
  gpu::RenderPipelineDesc desc;
  desc.vertex_spirv = std::span(gui_vert);
  desc.fragment_spirv = std::span(gui_frag);
  desc.render_pass = render_pass_.handle();
  // One combined image and sampler at binding 0 is the whole interface, so switching textures
  // between draws means binding one other set.
  desc.bindings = {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT}};
  desc.vertex_bindings = std::span(&vertex_binding, 1);
  desc.vertex_attributes = attributes;
  desc.push_constants = std::span(&push, 1);
  desc.alpha_blend = true;
  desc.label = "gui pipeline";
  QUORL_TRY(pipeline, gpu::create_render_pipeline(device_, desc));
  set_layout_ = std::move(pipeline.set_layout);
  pipeline_layout_ = std::move(pipeline.layout);
  pipeline_ = std::move(pipeline.pipeline);
  return {};
}

// Framebuffers refer to the views and so go first. The images belong to the swapchain and are only
// forgotten here, not destroyed.
void Renderer::destroy_swapchain_views() {
  framebuffers_.clear();
  views_.clear();
  images_.clear();
}

// Rebuilds the swapchain for a new window size. The GPU must be idle first because the views and
// framebuffers of earlier frames are destroyed at once. With a zero size, as for a minimised
// window, extent_ stays zero and render returns early, while the old swapchain is kept to be
// handed over at the next real resize.
Result<void> Renderer::resize(std::uint32_t width, std::uint32_t height) {
  VkDevice vk = device_->handle();
  QUORL_CHECK(device_->wait_idle());
  needs_resize_ = false;
  destroy_swapchain_views();
  extent_ = {0, 0};
  if (width == 0 || height == 0) return {};

  VkSurfaceCapabilitiesKHR caps{};
  SHELL_VK(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_->physical_device(),
                                                     device_->surface(), &caps));
  VkExtent2D extent{width, height};
  // A current width of UINT32_MAX means the surface takes its size from the swapchain, so the
  // requested size counts. Otherwise the surface dictates the size and the arguments only serve
  // for the zero test above.
  if (caps.currentExtent.width != UINT32_MAX) extent = caps.currentExtent;
  extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  extent.height =
      std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  if (extent.width == 0 || extent.height == 0) return {};

  // One image more than the frames in flight, so that one can be on screen while the others are
  // drawn. With two frames and a surface minimum of 2 this asks for 3; a surface maximum of 2
  // brings it back to 2. A maximum of 0 means no limit.
  std::uint32_t image_count = std::max(caps.minImageCount, frames_in_flight_ + 1);
  if (caps.maxImageCount != 0) image_count = std::min(image_count, caps.maxImageCount);
  // Captures copy out of the swapchain image, which needs a usage that surfaces need not support.
  // The result is remembered so that render can refuse captures instead of recording an invalid
  // copy.
  can_capture_ = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;

  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = device_->surface();
  info.minImageCount = image_count;
  info.imageFormat = format_;
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (can_capture_ ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                          ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                          : caps.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)) {
    info.compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  }
  // FIFO: vertical sync, offered by every presenting device.
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  // Lets the driver reuse resources of the old swapchain, which therefore must live until the
  // creation call has returned.
  info.oldSwapchain = swapchain_;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  SHELL_VK(vkCreateSwapchainKHR(vk, &info, nullptr, &swapchain));
  if (swapchain_ != VK_NULL_HANDLE) vkDestroySwapchainKHR(vk, swapchain_, nullptr);
  swapchain_ = swapchain;
  extent_ = extent;

  // The count asked for was only a minimum, so the real number of images is read back and sizes
  // everything kept per image.
  std::uint32_t count = 0;
  SHELL_VK(vkGetSwapchainImagesKHR(vk, swapchain_, &count, nullptr));
  images_.resize(count);
  SHELL_VK(vkGetSwapchainImagesKHR(vk, swapchain_, &count, images_.data()));
  for (VkImage image : images_) {
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format_;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    SHELL_VK(vkCreateImageView(vk, &view_info, nullptr, &view));
    // The view gets its owner before the framebuffer is created, so a failure there does not leak
    // it.
    views_.emplace_back(device_, view, vkDestroyImageView);
    QUORL_TRY(framebuffer, gpu::create_framebuffer(device_, render_pass_.handle(), view,
                                                   extent.width, extent.height));
    framebuffers_.push_back(std::move(framebuffer));
  }
  // One semaphore per image rather than per frame slot: a slot's fence does not tell when
  // presentation has finished waiting, whereas acquiring the same image again does. The list only
  // grows, so a swapchain with fewer images leaves the extra ones idle.
  while (render_done_.size() < images_.size()) {
    QUORL_TRY(semaphore, gpu::create_semaphore(device_));
    render_done_.push_back(std::move(semaphore));
  }
  return {};
}

// Uploads the pixels and prepares a descriptor set, so that drawing needs no more than the handle.
// The texture also carries the shared release queue that render empties after each submission,
// which delays destruction until the GPU is done.
Result<std::shared_ptr<ManagedTexture>> Renderer::create_texture(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
    TextureFilter filter, const char* label) {
  if (width == 0 || height == 0) return fail("A texture needs at least one pixel");
  // Four tightly packed bytes per pixel: a 16 by 16 texture needs exactly 1024. Widening the first
  // factor keeps the product from wrapping in 32 bits.
  if (rgba.size() != std::size_t{width} * height * 4) {
    return fail("Texture pixels do not match its size");
  }
  auto managed = std::make_shared<ManagedTexture>();
  managed->width = width;
  managed->height = height;
  managed->release = release_;
  QUORL_TRY(texture, gpu::create_texture(device_, {.width = width,
                                                   .height = height,
                                                   .format = gpu::TextureFormat::Rgba8Unorm,
                                                   .label = label}));
  managed->objects->texture = std::move(texture);
  QUORL_TRY(encoder, gpu::begin_encoder(upload_pool_));
  QUORL_CHECK(gpu::write_texture_rows(encoder, managed->objects->texture, 0, height, rgba,
                                      width * 4));
  // The upload is not waited for. The texture is returned only after this submission, so every
  // frame that draws it is submitted later.
  QUORL_TRY(serial, device_->submit(encoder));
  (void)serial;

  // Each texture has a pool of its own holding a single set. Destroying the pool frees the set, so
  // no shared pool can run full and no set has to be returned separately.
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = 1;
  pool_info.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  SHELL_VK(vkCreateDescriptorPool(device_->handle(), &pool_info, nullptr, &pool));
  managed->objects->pool = gpu::DescriptorPool(device_, pool, vkDestroyDescriptorPool);
  VkDescriptorSetLayout layout = set_layout_.handle();
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &layout;
  SHELL_VK(vkAllocateDescriptorSets(device_->handle(), &alloc, &managed->set));
  VkDescriptorImageInfo image{};
  image.sampler =
      filter == TextureFilter::Nearest ? nearest_sampler_.handle() : linear_sampler_.handle();
  image.imageView = managed->objects->texture.view();
  // The layout the image must be in when a frame samples it.
  image.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = managed->set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device_->handle(), 1, &write, 0, nullptr);
  return managed;
}

// Draws and presents one frame. A window without area, or a swapchain that is out of date at
// acquisition, is no error: the captures are told why and nothing is drawn. Captures are cleared
// only once they have been answered, so an error return leaves the list as it was.
Result<void> Renderer::render(ImDrawData* draw_data,
                              std::vector<std::unique_ptr<PaintEntry>>& paints,
                              std::vector<std::function<void(Result<RgbaImage>)>>& captures) {
  const double render_start = thread_cpu_ms();
  auto fail_captures = [&](const std::string& why) {
    for (auto& done : captures) done(fail(why));
    captures.clear();
  };
  if (extent_.width == 0 || extent_.height == 0 || swapchain_ == VK_NULL_HANDLE) {
    fail_captures("The window has no area to draw");
    return {};
  }
  VkDevice vk = device_->handle();
  FrameSlot& slot = *frames_[current_];
  // Once this fence has signalled, the GPU has finished the slot's previous frame, and its vertex
  // and index buffers may be overwritten or replaced.
  QUORL_TRY(ready, slot.fence.wait(Deadline::after(kFrameWait)));
  if (!ready) return fail("The GPU did not finish a frame in time");
  device_->poll();
  // Dropped textures whose last possible use has completed go back now.
  const std::uint64_t completed = device_->completed_serial();
  // A texture filed under serial 12 stays while 11 is the last completed submission and is
  // destroyed when 12 is reached.
  std::erase_if(graveyard_, [&](const auto& grave) { return grave.first <= completed; });

  std::uint32_t image_index = 0;
  VkResult acquired = vkAcquireNextImageKHR(vk, swapchain_, UINT64_MAX, slot.acquired.handle(),
                                            VK_NULL_HANDLE, &image_index);
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    needs_resize_ = true;
    fail_captures("The window changed size");
    return {};
  }
  // A suboptimal result still delivers an image and signals the semaphore, so the frame is drawn
  // as usual and the resize can come afterwards.
  if (acquired == VK_SUBOPTIMAL_KHR) {
    needs_resize_ = true;
  } else {
    QUORL_CHECK(gpu::vk_check("vkAcquireNextImageKHR", acquired));
  }
  // Reset only now that an image is in hand. The out-of-date return above leaves the fence
  // signalled, so the next render, which uses the same slot, passes its wait at once.
  QUORL_CHECK(slot.fence.reset());

  // Geometry of every draw list into this slot's host-visible buffers.
  const float fb_scale_x = draw_data->FramebufferScale.x;
  const float fb_scale_y = draw_data->FramebufferScale.y;
  const VkDeviceSize vertex_bytes =
      std::max<VkDeviceSize>(1, VkDeviceSize(draw_data->TotalVtxCount) * sizeof(ImDrawVert));
  const VkDeviceSize index_bytes =
      std::max<VkDeviceSize>(1, VkDeviceSize(draw_data->TotalIdxCount) * sizeof(ImDrawIdx));
  // Grows by half plus 1024 bytes so that a slowly growing interface does not reallocate each
  // frame: 20000 bytes needed become 31024, rounded up to 31232. The size is at least one byte
  // because Vulkan refuses empty buffers.
  if (!slot.vertices || slot.vertices.size() < vertex_bytes) {
    QUORL_TRY(buffer, gpu::create_buffer(device_, align_up(vertex_bytes * 3 / 2 + 1024, 256),
                                         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, gpu::MemoryUse::Upload,
                                         "gui vertices"));
    slot.vertices = std::move(buffer);
  }
  if (!slot.indices || slot.indices.size() < index_bytes) {
    QUORL_TRY(buffer, gpu::create_buffer(device_, align_up(index_bytes * 3 / 2 + 1024, 256),
                                         VK_BUFFER_USAGE_INDEX_BUFFER_BIT, gpu::MemoryUse::Upload,
                                         "gui indices"));
    slot.indices = std::move(buffer);
  }
  {
    // All lists are laid end to end in one vertex and one index buffer. The draw loop below keeps
    // matching running totals to find each list again.
    auto* vertex_out = reinterpret_cast<ImDrawVert*>(slot.vertices.mapped());
    auto* index_out = reinterpret_cast<ImDrawIdx*>(slot.indices.mapped());
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
      const ImDrawList* list = draw_data->CmdLists[n];
      // An empty list has no storage at all.
      if (list->VtxBuffer.Size > 0) {
        std::memcpy(vertex_out, list->VtxBuffer.Data, list->VtxBuffer.Size * sizeof(ImDrawVert));
      }
      if (list->IdxBuffer.Size > 0) {
        std::memcpy(index_out, list->IdxBuffer.Data, list->IdxBuffer.Size * sizeof(ImDrawIdx));
      }
      vertex_out += list->VtxBuffer.Size;
      index_out += list->IdxBuffer.Size;
    }
    slot.vertices.flush();
    slot.indices.flush();
  }

  // The frame's commands; prepare steps of the paint callbacks drawn this
  // frame record into it before the pass.
  QUORL_TRY(encoder, gpu::begin_encoder(frame_pool_));
  VkCommandBuffer cmd = encoder.command();
  std::vector<VkCommandBuffer> extra_commands;
  const float pixels_per_point = fb_scale_x;
  // Runs before the pass begins because copies and compute dispatches are not allowed inside one.
  // Every entry is prepared, even one whose clip rectangle later turns out to be empty. The
  // resource lock is taken anew for each entry and covers its whole prepare call.
  for (auto& entry : paints) {
    auto lock = resources_.lock();
    PrepareContext context{*device_, encoder, resources_, format_, pixels_per_point};
    auto extra = entry->callback->prepare(context);
    if (!extra) return fail(extra.error());
    extra_commands.insert(extra_commands.end(), extra->begin(), extra->end());
    // Alive until the frame's submission completed.
    encoder.keep_alive(entry->callback);
  }
  VkClearValue clear{};
  std::memcpy(clear.color.float32, clear_color_.data(), sizeof(float) * 4);
  VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  pass.renderPass = render_pass_.handle();
  // Chosen by the acquired image, not by the frame slot; the two indices move independently.
  pass.framebuffer = framebuffers_[image_index].handle();
  pass.renderArea = {{0, 0}, extent_};
  pass.clearValueCount = 1;
  pass.pClearValues = &clear;
  vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);

  const VkViewport full_viewport{0, 0, float(extent_.width), float(extent_.height), 0, 1};
  // Sets everything a callback may have changed and the draws below rely on. The scissor is absent
  // because each draw sets its own. Buffers are bound only when there are vertices.
  auto reset_state = [&] {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.handle());
    if (draw_data->TotalVtxCount > 0) {
      VkBuffer vb = slot.vertices.handle();
      VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &offset);
      vkCmdBindIndexBuffer(cmd, slot.indices.handle(), 0,
                           sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    }
    vkCmdSetViewport(cmd, 0, 1, &full_viewport);
    // Points to clip space: x' = x * 2 / width - 1 - pos * 2 / width.
    float transform[4];
    // With a display 800 points wide at position 0, the scale is 0.0025 and the offset -1, so x =
    // 0 maps to -1, 400 to 0 and 800 to 1.
    transform[0] = 2.0f / draw_data->DisplaySize.x;
    transform[1] = 2.0f / draw_data->DisplaySize.y;
    transform[2] = -1.0f - draw_data->DisplayPos.x * transform[0];
    transform[3] = -1.0f - draw_data->DisplayPos.y * transform[1];
    vkCmdPushConstants(cmd, pipeline_layout_.handle(), VK_SHADER_STAGE_VERTEX_BIT, 0,
                       sizeof(transform), transform);
  };
  // A zero display size would divide by zero in the transform. The pass still runs without draws,
  // so the image is cleared and presented.
  if (draw_data->DisplaySize.x > 0 && draw_data->DisplaySize.y > 0) {
    reset_state();
    const ImVec2 origin = draw_data->DisplayPos;
    // Moves a clip rectangle from display space to framebuffer pixels and clamps it, as Vulkan
    // refuses negative offsets. The size is measured from the truncated corner: at scale 1.5, a
    // clip from 7 to 15 spans 10.5 to 22.5, giving offset 10 and width 12. Nothing is returned
    // when no area is left.
    auto to_scissor = [&](const ImVec4& clip_rect) -> std::optional<VkRect2D> {
      float x0 = std::max(0.0f, (clip_rect.x - origin.x) * fb_scale_x);
      float y0 = std::max(0.0f, (clip_rect.y - origin.y) * fb_scale_y);
      float x1 = std::min(float(extent_.width), (clip_rect.z - origin.x) * fb_scale_x);
      float y1 = std::min(float(extent_.height), (clip_rect.w - origin.y) * fb_scale_y);
      if (x1 <= x0 || y1 <= y0) return std::nullopt;
      return VkRect2D{{std::int32_t(x0), std::int32_t(y0)},
                      {std::uint32_t(x1 - std::int32_t(x0)), std::uint32_t(y1 - std::int32_t(y0))}};
    };
    // Indices count from the start of their own list. If the first list has 100 vertices and 150
    // indices, a command of the second with index offset 6 and vertex offset 0 reads from index
    // 156 and adds 100 to each index.
    std::uint32_t vertex_base = 0;
    std::uint32_t index_base = 0;
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
      const ImDrawList* list = draw_data->CmdLists[n];
      for (const ImDrawCmd& command : list->CmdBuffer) {
        // This value is a marker and not a callable function, so it must be caught before the
        // general callback branch.
        if (command.UserCallback == ImDrawCallback_ResetRenderState) {
          reset_state();
          continue;
        }
        if (command.UserCallback == &paint_callback_marker) {
          auto* entry = static_cast<PaintEntry*>(command.UserCallbackData);
          const auto scissor = to_scissor(command.ClipRect);
          const float width = (entry->max.x - entry->min.x) * fb_scale_x;
          const float height = (entry->max.y - entry->min.y) * fb_scale_y;
          if (scissor && width > 0 && height > 0) {
            // The viewport spans the entry's full rectangle while the scissor holds only the
            // visible part, so content scrolled partly out of view is cut off instead of squeezed.
            VkViewport viewport{(entry->min.x - origin.x) * fb_scale_x,
                                (entry->min.y - origin.y) * fb_scale_y, width, height, 0, 1};
            vkCmdSetViewport(cmd, 0, 1, &viewport);
            vkCmdSetScissor(cmd, 0, 1, &*scissor);
            auto lock = resources_.lock();
            PaintContext context{cmd,      render_pass_.handle(),
                                 format_,  viewport,
                                 *scissor, ImVec2(float(extent_.width), float(extent_.height)),
                                 resources_};
            entry->callback->paint(context);
          }
          // The callback may have bound its own pipeline, buffers and viewport, and the next draw
          // expects ImGui's.
          reset_state();
          continue;
        }
        if (command.UserCallback != nullptr) {
          command.UserCallback(list, &command);
          continue;
        }
        const auto scissor = to_scissor(command.ClipRect);
        if (!scissor || command.ElemCount == 0) continue;
        vkCmdSetScissor(cmd, 0, 1, &*scissor);
        VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(command.TextureId);
        if (set == VK_NULL_HANDLE) continue;
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_.handle(), 0,
                                1, &set, 0, nullptr);
        vkCmdDrawIndexed(cmd, command.ElemCount, 1, index_base + command.IdxOffset,
                         std::int32_t(vertex_base + command.VtxOffset), 0);
      }
      vertex_base += std::uint32_t(list->VtxBuffer.Size);
      index_base += std::uint32_t(list->IdxBuffer.Size);
    }
  }
  vkCmdEndRenderPass(cmd);

  // A capture copies the finished image before it is presented.
  gpu::Buffer readback;
  const std::uint32_t row_bytes = extent_.width * 4;
  const bool capture = !captures.empty() && can_capture_;
  if (capture) {
    QUORL_TRY(buffer, gpu::create_buffer(device_, VkDeviceSize(row_bytes) * extent_.height,
                                         VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                         gpu::MemoryUse::Readback, "window capture"));
    readback = std::move(buffer);
    // The pass left the image ready to present, but a copy needs it as a transfer source. The
    // barrier also makes the colour writes finish before the copy reads them.
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = images_[image_index];
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    // The row length stays zero, which means tightly packed rows and matches row_bytes.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent_.width, extent_.height, 1};
    vkCmdCopyImageToBuffer(cmd, images_[image_index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           readback.handle(), 1, &region);
    // Presentation requires the image back in its present layout. No destination access is named
    // because the semaphore, not this barrier, orders the presentation.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                         &barrier);
  }
  // The callbacks' own command buffers go first, in queue order.
  if (!extra_commands.empty()) {
    // Since these are submitted ahead of the frame, they also precede whatever the prepare steps
    // recorded into the frame's own encoder.
    QUORL_TRY(extra_serial,
              device_->submit(std::span<const VkCommandBuffer>(extra_commands)));
    (void)extra_serial;
  }
  // Only colour output waits for the acquired image, so vertex work can start earlier. The
  // semaphore signalled at the end holds back presentation, and the fence frees the slot for
  // reuse.
  gpu::SubmitSync sync;
  sync.wait_semaphores = {slot.acquired.handle()};
  sync.wait_stages = {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
  sync.signal_semaphores = {render_done_[image_index].handle()};
  sync.fence = slot.fence.handle();
  QUORL_TRY(serial, device_->submit(encoder, sync));
  // Whatever was dropped until now may have been drawn by this submission.
  if (auto released = release_->take(); !released.empty()) {
    graveyard_.emplace_back(serial, std::move(released));
  }

  VkSemaphore wait = render_done_[image_index].handle();
  VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &wait;
  present.swapchainCount = 1;
  present.pSwapchains = &swapchain_;
  present.pImageIndices = &image_index;
  const double present_start = thread_cpu_ms();
  // The queue is borrowed through the device because Vulkan forbids using one queue from several
  // threads at once, and presenting counts as such a use.
  const VkResult presented =
      device_->with_queue([&](VkQueue queue) { return vkQueuePresentKHR(queue, &present); });
  stats_.present_cpu_ms = thread_cpu_ms() - present_start;
  stats_.render_cpu_ms = thread_cpu_ms() - render_start;
  // The frame has been submitted by now, so a stale swapchain only asks for a resize, and captures
  // of this frame can still be delivered.
  if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) {
    needs_resize_ = true;
  } else {
    QUORL_CHECK(gpu::vk_check("vkQueuePresentKHR", presented));
  }
  // Reached only after a submission, so a frame abandoned at acquisition reuses its slot. The
  // capture code below keeps using the slot reference, which still names the frame just submitted.
  current_ = (current_ + 1) % frames_in_flight_;

  if (!captures.empty()) {
    if (!capture) {
      fail_captures("The window's images cannot be read back on this device");
      return {};
    }
    // Waits for the frame just submitted, stalling the CPU, but only in frames with a capture. The
    // timings in stats_ were taken before this and leave it out.
    QUORL_TRY(done, slot.fence.wait(Deadline::after(kFrameWait)));
    if (!done) {
      fail_captures("The GPU did not finish a frame in time");
      return {};
    }
    // Makes the GPU's writes visible to the CPU where the mapped memory is not coherent, so it
    // must follow the fence and precede the copy.
    readback.invalidate();
    RgbaImage image;
    image.width = extent_.width;
    image.height = extent_.height;
    image.pixels.assign(readback.mapped(), readback.mapped() + std::size_t(row_bytes) * extent_.height);
    // Captures are delivered as RGBA, so a BGRA image has its first and third bytes exchanged: 10
    // 20 30 255 becomes 30 20 10 255.
    if (format_ == VK_FORMAT_B8G8R8A8_UNORM || format_ == VK_FORMAT_B8G8R8A8_SRGB) {
      for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        std::swap(image.pixels[i], image.pixels[i + 2]);
      }
    }
    // Each receiver gets its own copy of the image, since the result is passed by value.
    for (auto& deliver : captures) deliver(image);
    captures.clear();
  }
  return {};
}

}  // namespace quorl::shell
