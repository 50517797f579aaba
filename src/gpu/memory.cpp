// Device memory: a few large blocks per memory type, sub-allocated by offset.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "gpu/gpu.h"

namespace quorl::gpu {

namespace {

// One driver allocation, or an empty slot when memory is null. The free map holds the gaps between
// live allocations, keyed by offset: a block of 1024 with bytes 256 to 511 taken has the entries 0
// -> 256 and 512 -> 512.
struct Block {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  std::uint32_t type = 0;
  std::uint8_t* mapped = nullptr;
  bool own = false;  // holds one allocation larger than a shared block
  std::uint64_t live = 0;
  std::map<VkDeviceSize, VkDeviceSize> free;  // offset -> size, coalesced
};

// Rounds up by division, so the alignment need not be a power of two; 0 and 1 leave the value as
// it is. 300 aligned to 256 gives 555 / 256 * 256 = 512.
VkDeviceSize align_up(VkDeviceSize value, VkDeviceSize alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// These methods take no lock themselves; Allocator's allocate, release and stats hold the mutex
// around them.
struct Allocator::Impl {
  Device& device;
  VkPhysicalDeviceMemoryProperties properties{};
  VkDeviceSize granularity = 1;
  mutable std::mutex mutex;
  std::vector<Block> blocks;  // a released block stays as an empty slot

  explicit Impl(Device& d) : device(d) {
    vkGetPhysicalDeviceMemoryProperties(d.physical_device(), &properties);
    granularity = std::max<VkDeviceSize>(1, d.properties().limits.bufferImageGranularity);
  }

  // The best memory type allowed by `bits` for `use`, or none.
  std::optional<std::uint32_t> pick_type(std::uint32_t bits, MemoryUse use) const {
    // Required flags rule a type out, preferred ones just rank it. GpuOnly requires nothing, so it
    // still gets the first allowed type when none of those is device-local.
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    switch (use) {
      case MemoryUse::GpuOnly:
        preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
      case MemoryUse::Upload:
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        preferred = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        break;
      case MemoryUse::Readback:
        required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    }
    std::optional<std::uint32_t> fallback;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
      if (!(bits & (1u << i))) continue;
      const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
      if ((flags & required) != required) continue;
      if ((flags & preferred) == preferred) return i;
      if (!fallback) fallback = i;
    }
    return fallback;
  }

  bool host_visible(std::uint32_t type) const {
    return properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  }
  bool coherent(std::uint32_t type) const {
    return properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  }

  // First fit: takes the lowest free range that holds the size after alignment and keeps what is
  // left on either side. A range of 900 at 100, asked for 256 aligned to 256, yields offset 256
  // and leaves 100 -> 156 and 512 -> 488.
  std::optional<Allocation> carve(std::uint32_t index, VkDeviceSize size, VkDeviceSize alignment) {
    Block& block = blocks[index];
    for (auto it = block.free.begin(); it != block.free.end(); ++it) {
      const VkDeviceSize start = align_up(it->first, alignment);
      const VkDeviceSize end = it->first + it->second;
      if (start + size > end) continue;
      const VkDeviceSize range_start = it->first;
      // The old range must go before the leading rest is added: both have the same key, and
      // emplace does not replace an existing entry.
      block.free.erase(it);
      if (start > range_start) block.free.emplace(range_start, start - range_start);
      if (start + size < end) block.free.emplace(start + size, end - start - size);
      ++block.live;
      Allocation a;
      a.memory = block.memory;
      a.offset = start;
      a.size = size;
      a.mapped = block.mapped ? block.mapped + start : nullptr;
      a.memory_type = block.type;
      a.block = index;
      a.coherent = coherent(block.type);
      return a;
    }
    return std::nullopt;
  }

  Result<std::uint32_t> new_block(std::uint32_t type, VkDeviceSize size, bool own) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = size;
    info.memoryTypeIndex = type;
    Block block;
    QUORL_CHECK(vk_check("vkAllocateMemory",
                         vkAllocateMemory(device.handle(), &info, nullptr, &block.memory)));
    if (host_visible(type)) {
      void* mapped = nullptr;
      // Vulkan lets a memory object be mapped once at a time, so the whole block is mapped here
      // and stays mapped; carve hands out pointers into this one mapping.
      const VkResult r = vkMapMemory(device.handle(), block.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
      if (r != VK_SUCCESS) {
        vkFreeMemory(device.handle(), block.memory, nullptr);
        return fail(vk_error_text("vkMapMemory", r));
      }
      block.mapped = static_cast<std::uint8_t*>(mapped);
    }
    block.size = size;
    block.type = type;
    block.own = own;
    block.free.emplace(0, size);
    // Empty slots are refilled and blocks are never erased, because an Allocation refers to its
    // block by index.
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].memory == VK_NULL_HANDLE) {
        blocks[i] = std::move(block);
        return i;
      }
    }
    blocks.push_back(std::move(block));
    return static_cast<std::uint32_t>(blocks.size() - 1);
  }

  void free_block(Block& block) {
    vkFreeMemory(device.handle(), block.memory, nullptr);  // unmaps as well
    block = Block{};
  }
};

Allocator::Allocator(Device& device) : impl_(std::make_unique<Impl>(device)) {}

Allocator::~Allocator() {
  for (auto& block : impl_->blocks)
    if (block.memory != VK_NULL_HANDLE) impl_->free_block(block);
}

Result<Allocation> Allocator::allocate(const VkMemoryRequirements& requirements, MemoryUse use) {
  std::lock_guard lock(impl_->mutex);
  const auto type = impl_->pick_type(requirements.memoryTypeBits, use);
  if (!type) return fail("The GPU offers no memory suitable for this resource");
  // Aligning every sub-allocation to the granularity keeps linear and optimal
  // resources from sharing a page, whatever order they come in.
  const VkDeviceSize alignment = std::max(requirements.alignment, impl_->granularity);
  const VkDeviceSize size = align_up(requirements.size, alignment);
  // Two requests above half a shared block could never share one, so each gets a block of exactly
  // its size. The carve then starts at offset 0 and cannot fail, which is why its result is
  // dereferenced unchecked.
  if (size > BLOCK_SIZE / 2) {
    QUORL_TRY(index, impl_->new_block(*type, size, true));
    return *impl_->carve(index, size, alignment);
  }
  for (std::uint32_t i = 0; i < impl_->blocks.size(); ++i) {
    const Block& block = impl_->blocks[i];
    if (block.memory == VK_NULL_HANDLE || block.own || block.type != *type) continue;
    if (auto a = impl_->carve(i, size, alignment)) return *a;
  }
  QUORL_TRY(index, impl_->new_block(*type, BLOCK_SIZE, false));
  // A request that gets here is at most half of the fresh block, so this carve succeeds too.
  return *impl_->carve(index, size, alignment);
}

void Allocator::release(const Allocation& allocation) {
  // An empty Allocation is ignored; a Texture whose memory request failed releases one.
  if (allocation.memory == VK_NULL_HANDLE) return;
  std::lock_guard lock(impl_->mutex);
  Block& block = impl_->blocks[allocation.block];
  auto [it, inserted] = block.free.emplace(allocation.offset, allocation.size);
  (void)inserted;
  // Merge with the following and the preceding free range.
  auto next = std::next(it);
  // With 0 -> 256 and 512 -> 512 free, releasing 256 bytes at 256 first grows to 768 and then
  // joins the first entry as 0 -> 1024. Unmerged, the pieces could not serve a larger request.
  if (next != block.free.end() && it->first + it->second == next->first) {
    it->second += next->second;
    block.free.erase(next);
  }
  if (it != block.free.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == it->first) {
      prev->second += it->second;
      block.free.erase(it);
    }
  }
  --block.live;
  if (block.live > 0) return;
  // One empty shared block per memory type stays for the next request.
  const bool spare_exists =
      std::any_of(impl_->blocks.begin(), impl_->blocks.end(), [&](const Block& b) {
        // The block being released has live == 0 by now, so it must be left out or it would count
        // as its own spare.
        return &b != &block && b.memory != VK_NULL_HANDLE && !b.own && b.type == block.type &&
               b.live == 0;
      });
  if (block.own || spare_exists) impl_->free_block(block);
}

AllocatorStats Allocator::stats() const {
  std::lock_guard lock(impl_->mutex);
  AllocatorStats s;
  for (const auto& block : impl_->blocks) {
    if (block.memory == VK_NULL_HANDLE) continue;
    ++s.blocks;
    s.allocations += block.live;
    // Counts what was taken from the driver, free ranges included, not what the allocations use.
    s.bytes_in_blocks += block.size;
  }
  return s;
}

}  // namespace quorl::gpu
