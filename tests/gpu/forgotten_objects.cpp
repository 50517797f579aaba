// A program that makes four 1 MiB buffers, each bound to memory of its own,
// with raw Vulkan calls on a device and then closes the device. Unless told
// "tidy" it forgets them first, in a function of its own: the mistake that
// the device's teardown check, and in a leak-checked build the leak checker
// under the repository's suppressions, must each turn into a failed run.
// Told "bus", it forgets a message of the session bus library instead, which
// the leak checker must report as well.
#include <dlfcn.h>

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

// Through the library's own entry point, as the window system's library
// reaches it; its headers are not needed for one call.
[[gnu::noinline]] bool forget_bus_message() {
  void* library = dlopen("libdbus-1.so.3", RTLD_NOW);
  if (library == nullptr) return false;
  using NewSignal = void* (*)(const char*, const char*, const char*);
  const auto new_signal = reinterpret_cast<NewSignal>(dlsym(library, "dbus_message_new_signal"));
  return new_signal != nullptr && new_signal("/quorl", "org.quorl.Test", "Forgotten") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "bus") == 0) {
    if (forget_bus_message()) return 0;
    std::fprintf(stderr, "No message of the session bus library could be made\n");
    return 3;
  }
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
