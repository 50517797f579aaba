// A program that copies a 4 MiB buffer into another on the device and,
// unless told "wait", reads the copy back before waiting for the queue: the
// race with the device's copy that a thread-checked build must report under
// the repository's suppressions, though one side of it is wholly inside the
// device's library.
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"

namespace {

// 4,194,304 bytes, used alike for the buffers, the mappings, the copy and the read loop.
constexpr VkDeviceSize kSize = VkDeviceSize{4} << 20;

// Owns a buffer and its mapped memory. Handles still null are skipped, so a half-finished make
// cleans up correctly. Freeing the memory also ends the mapping.
struct Mapped {
  VkDevice device = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* bytes = nullptr;
  ~Mapped() {
    if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer, nullptr);
  }
};

// Fills made step by step and returns false at the first failure, leaving what exists to the
// destructor of Mapped. Both transfer usages are set, so one function serves source and target.
bool make(const quorl::gpu::Device& device, Mapped& made) {
  made.device = device.handle();
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = kSize;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(made.device, &info, nullptr, &made.buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(made.device, made.buffer, &requirements);
  VkPhysicalDeviceMemoryProperties properties;
  vkGetPhysicalDeviceMemoryProperties(device.physical_device(), &properties);
  // Host-visible memory can be mapped; coherent memory needs no explicit flush or invalidate
  // around the host's accesses.
  const VkMemoryPropertyFlags wanted =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = requirements.size;
  // Takes the first type that the buffer allows and that has both properties. With type bits 1010
  // and type 1 not coherent, it passes 0, 1 and 2 and stops at 3 if that has both.
  while (allocate.memoryTypeIndex < properties.memoryTypeCount &&
         (!(requirements.memoryTypeBits & (1u << allocate.memoryTypeIndex)) ||
          (properties.memoryTypes[allocate.memoryTypeIndex].propertyFlags & wanted) != wanted))
    ++allocate.memoryTypeIndex;
  return vkAllocateMemory(made.device, &allocate, nullptr, &made.memory) == VK_SUCCESS &&
         vkBindBufferMemory(made.device, made.buffer, made.memory, 0) == VK_SUCCESS &&
         vkMapMemory(made.device, made.memory, 0, kSize, 0, &made.bytes) == VK_SUCCESS;
}

// Destroying the pool also frees the command buffer allocated from it, so that is not released
// separately.
struct Commands {
  VkDevice device = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  ~Commands() {
    if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
  }
};

// The sum of every 64th byte of the copy, read before or after the wait.
[[gnu::noinline]] bool copy_and_read(quorl::gpu::Device& device, bool wait, unsigned& sum) {
  Mapped source, target;
  if (!make(device, source) || !make(device, target)) return false;
  std::memset(source.bytes, 7, kSize);
  // Declared after the buffers, hence destroyed before them.
  Commands commands{device.handle()};
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool.queueFamilyIndex = device.queue_family();
  if (vkCreateCommandPool(device.handle(), &pool, nullptr, &commands.pool) != VK_SUCCESS)
    return false;
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocate.commandPool = commands.pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(device.handle(), &allocate, &buffer) != VK_SUCCESS) return false;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(buffer, &begin);
  const VkBufferCopy region{0, 0, kSize};
  vkCmdCopyBuffer(buffer, source.buffer, target.buffer, 1, &region);
  vkEndCommandBuffer(buffer);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &buffer;
  const auto read = [&] {
    // Volatile makes the compiler perform each load. After a finished copy the loop reads 65,536
    // bytes of value 7, adding 458,752 to sum.
    const auto* bytes = static_cast<const volatile unsigned char*>(target.bytes);
    for (VkDeviceSize i = 0; i < kSize; i += 64) sum += bytes[i];
  };
  const VkResult done = device.with_queue([&](VkQueue queue) {
    const VkResult submitted = vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    if (submitted != VK_SUCCESS) return submitted;
    // Nothing orders this read against the device's writes, so the sum depends on how far the copy
    // has come.
    if (!wait) read();
    // Needed in both modes: the buffers and the pool are destroyed on return and must no longer be
    // in use by the queue.
    const VkResult waited = vkQueueWaitIdle(queue);
    if (wait) read();
    return waited;
  });
  return done == VK_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  // Any other argument, or none, selects the early read.
  const bool wait = argc > 1 && std::strcmp(argv[1], "wait") == 0;
  auto device = quorl::gpu::create_device();
  if (!device) {
    std::fprintf(stderr, "%s\n", device.error().c_str());
    return 2;
  }
  unsigned sum = 0;
  if (!copy_and_read(**device, wait, sum)) {
    std::fprintf(stderr, "The copy could not be made\n");
    return 3;
  }
  // An early read still exits with 0 whatever the sum; 2 means no device and 3 a failed copy.
  std::printf("%u\n", sum);
  // The buffers and the pool were released when copy_and_read returned, so none of them outlives
  // the device.
  device->reset();
  return 0;
}
