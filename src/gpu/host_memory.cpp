// The driver's host memory for a device, through counting callbacks.
#include "gpu/detail/host_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quorl::gpu::detail {

namespace {

// Before every block handed out: what free() and a reallocation need.
struct alignas(std::max_align_t) Header {
  void* raw;
  std::size_t size;
};

HostMemory& self_of(void* self) {
  return *static_cast<HostMemory*>(self);
}

}  // namespace

HostMemory::HostMemory() {
  callbacks_.pUserData = this;
  callbacks_.pfnAllocation = &HostMemory::allocate;
  callbacks_.pfnReallocation = &HostMemory::reallocate;
  callbacks_.pfnFree = &HostMemory::release;
}

void* HostMemory::allocate(void* self, std::size_t size, std::size_t alignment,
                           VkSystemAllocationScope) {
  // The driver asks for empty arrays too, and takes no block for a failure.
  alignment = std::max(alignment, alignof(Header));
  if (size > std::numeric_limits<std::size_t>::max() - sizeof(Header) - alignment) return nullptr;
  void* raw = std::malloc(size + sizeof(Header) + alignment - 1);
  if (raw == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(Header);
  auto* memory = reinterpret_cast<std::uint8_t*>((start + alignment - 1) / alignment * alignment);
  auto* header = reinterpret_cast<Header*>(memory) - 1;
  header->raw = raw;
  header->size = size;
  HostMemory& counts = self_of(self);
  counts.allocations_.fetch_add(1);
  counts.bytes_.fetch_add(size);
  return memory;
}

void* HostMemory::reallocate(void* self, void* original, std::size_t size, std::size_t alignment,
                             VkSystemAllocationScope scope) {
  if (original == nullptr) return allocate(self, size, alignment, scope);
  if (size == 0) {
    release(self, original);
    return nullptr;
  }
  void* moved = allocate(self, size, alignment, scope);
  if (moved == nullptr) return nullptr;  // the original stays as it was
  std::memcpy(moved, original, std::min(size, (static_cast<Header*>(original) - 1)->size));
  release(self, original);
  return moved;
}

void HostMemory::release(void* self, void* memory) {
  if (memory == nullptr) return;
  const Header* header = static_cast<Header*>(memory) - 1;
  HostMemory& counts = self_of(self);
  counts.allocations_.fetch_sub(1);
  counts.bytes_.fetch_sub(header->size);
  std::free(header->raw);
}

}  // namespace quorl::gpu::detail
