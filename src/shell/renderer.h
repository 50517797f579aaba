// Internal: the Vulkan swapchain and the renderer of ImGui draw data.
//
// UI thread only, except that ManagedTexture may be dropped anywhere (its GPU
// objects go back through gpu::Device::defer).
#pragma once

#include <imgui.h>
#include <vulkan/vulkan.h>

#include <functional>
#include <mutex>
#include <utility>
#include <memory>
#include <vector>

#include "gpu/gpu.h"
#include "shell/shell.h"

namespace quorl::shell {

// GPU objects of dropped textures, waiting for the next submission: a handle
// may be dropped while the frame being built still draws it, so nothing is
// released before that frame is submitted and has completed.
struct ReleaseQueue {
  std::mutex mutex;
  std::vector<std::shared_ptr<void>> items;
  void push(std::shared_ptr<void> item) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(item));
  }
  std::vector<std::shared_ptr<void>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(items, {});
  }
};

struct ManagedTexture {
  struct Objects {
    gpu::Texture texture;
    gpu::DescriptorPool pool;
  };
  std::shared_ptr<Objects> objects = std::make_shared<Objects>();
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<ReleaseQueue> release;

  ManagedTexture() = default;
  ManagedTexture(const ManagedTexture&) = delete;
  ManagedTexture& operator=(const ManagedTexture&) = delete;
  ~ManagedTexture() {
    if (release) release->push(std::move(objects));
  }
};

struct PaintEntry {
  std::shared_ptr<PaintCallback> callback;
  ImVec2 min;
  ImVec2 max;
};

// The marker ImDrawCallback that stands for a PaintEntry in a draw list.
void paint_callback_marker(const ImDrawList*, const ImDrawCmd*);

// UI-thread CPU time of the last rendered frame, in milliseconds.
struct RenderStats {
  double render_cpu_ms = 0.0;   // the whole render(): upload, record, submit, present
  double present_cpu_ms = 0.0;  // the presentation call alone
};

class Renderer {
 public:
  const RenderStats& stats() const { return stats_; }
  static Result<std::unique_ptr<Renderer>> create(std::shared_ptr<gpu::Device> device,
                                                  std::uint32_t frames_in_flight,
                                                  std::array<float, 4> clear_color);
  ~Renderer();

  // (Re)creates the swapchain for a drawable of this size; 0 × 0 suspends.
  Result<void> resize(std::uint32_t width, std::uint32_t height);
  bool needs_resize() const { return needs_resize_; }
  VkFormat format() const { return format_; }
  VkExtent2D extent() const { return extent_; }
  CallbackResources& resources() { return resources_; }

  Result<std::shared_ptr<ManagedTexture>> create_texture(std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba,
                                                         TextureFilter filter,
                                                         const char* label);

  // Draws and presents one frame. `paints` are the entries the marker
  // callbacks point at; `captures` receive the image once it is drawn.
  Result<void> render(ImDrawData* draw_data, std::vector<std::unique_ptr<PaintEntry>>& paints,
                      std::vector<std::function<void(Result<RgbaImage>)>>& captures);
  // Waits until the GPU finished every frame (before teardown).
  void wait_idle();

 private:
  struct FrameSlot;
  Renderer() = default;
  Result<void> create_pipeline();
  void destroy_swapchain_views();

  std::shared_ptr<gpu::Device> device_;
  std::uint32_t frames_in_flight_ = 2;
  std::array<float, 4> clear_color_{};
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  bool can_capture_ = false;
  VkExtent2D extent_{0, 0};
  bool needs_resize_ = false;

  gpu::RenderPass render_pass_;
  gpu::DescriptorSetLayout set_layout_;
  gpu::PipelineLayout pipeline_layout_;
  gpu::PipelineHandle pipeline_;
  gpu::Sampler linear_sampler_;
  gpu::Sampler nearest_sampler_;
  gpu::CommandPool upload_pool_;
  gpu::CommandPool frame_pool_;

  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<VkImage> images_;
  std::vector<gpu::Owned<VkImageView>> views_;
  std::vector<gpu::Framebuffer> framebuffers_;
  std::vector<gpu::Semaphore> render_done_;  // one per swapchain image

  std::vector<std::unique_ptr<FrameSlot>> frames_;
  std::shared_ptr<ReleaseQueue> release_ = std::make_shared<ReleaseQueue>();
  // Released objects with the serial of the submission they must outlive.
  std::vector<std::pair<std::uint64_t, std::vector<std::shared_ptr<void>>>> graveyard_;
  std::uint32_t current_ = 0;
  CallbackResources resources_;
  RenderStats stats_;
};

}  // namespace quorl::shell
