// A program that makes four 1 MiB buffers, each bound to memory of its own,
// with raw Vulkan calls on a device and then closes the device. Unless told
// "tidy" it forgets them first, in a function of its own: the mistake that
// the device's teardown check, and in a leak-checked build the leak checker
// under the repository's suppressions, must each turn into a failed run.
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"

namespace {

struct Made {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
};

bool make(VkDevice device, VkPhysicalDevice physical, Made& made) {
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = 1 << 20;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device, &info, nullptr, &made.buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device, made.buffer, &requirements);
  VkPhysicalDeviceMemoryProperties properties;
  vkGetPhysicalDeviceMemoryProperties(physical, &properties);
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = requirements.size;
  while (allocate.memoryTypeIndex < properties.memoryTypeCount &&
         !(requirements.memoryTypeBits & (1u << allocate.memoryTypeIndex)))
    ++allocate.memoryTypeIndex;
  return vkAllocateMemory(device, &allocate, nullptr, &made.memory) == VK_SUCCESS &&
         vkBindBufferMemory(device, made.buffer, made.memory, 0) == VK_SUCCESS;
}

[[gnu::noinline]] bool make_and_forget(const quorl::gpu::Device& device, bool tidy) {
  std::vector<Made> made(4);
  bool all = true;
  for (Made& one : made) all = make(device.handle(), device.physical_device(), one) && all;
  if (tidy) {
    for (const Made& one : made) {
      vkDestroyBuffer(device.handle(), one.buffer, nullptr);
      vkFreeMemory(device.handle(), one.memory, nullptr);
    }
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tidy = argc > 1 && std::strcmp(argv[1], "tidy") == 0;
  auto device = quorl::gpu::create_device();
  if (!device) {
    std::fprintf(stderr, "%s\n", device.error().c_str());
    return 2;
  }
  if (!make_and_forget(**device, tidy)) {
    std::fprintf(stderr, "The buffers could not be made\n");
    return 3;
  }
  device->reset();
  return 0;
}
