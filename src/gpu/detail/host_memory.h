// The host memory that the Vulkan loader and driver allocate for one device:
// its instance, the device and every object made on them, counted.
//
// An object made and never destroyed keeps its host memory after its device
// is gone (the driver frees none of it then), so what is still counted once
// the instance is destroyed is the sign of objects we forgot. The counts are
// atomic: the driver allocates from its own threads as well.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quorl::gpu::detail {

class HostMemory {
 public:
  HostMemory();
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;

  // Given to the creation and the destruction of the instance and the
  // device; objects made on them with no callbacks of their own use them too.
  const VkAllocationCallbacks* callbacks() const { return &callbacks_; }
  // Allocations alive now, and their bytes.
  std::uint64_t allocations() const { return allocations_.load(); }
  std::uint64_t bytes() const { return bytes_.load(); }

 private:
  static void* VKAPI_CALL allocate(void* self, std::size_t size, std::size_t alignment,
                                   VkSystemAllocationScope scope);
  static void* VKAPI_CALL reallocate(void* self, void* original, std::size_t size,
                                     std::size_t alignment, VkSystemAllocationScope scope);
  static void VKAPI_CALL release(void* self, void* memory);

  VkAllocationCallbacks callbacks_{};
  std::atomic<std::uint64_t> allocations_{0};
  std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace quorl::gpu::detail
