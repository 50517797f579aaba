/*
 * Maps and advises memory in whole 2 MiB pages. map_huge_zeros and unmap_huge_zeros derive the
 * length from the byte count through the same rounding, so the two must stay in step.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorl {

void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down: 4 MiB starting at 3 MiB leaves only the page from 4 to 6
  // MiB.
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

}  // namespace

void* map_huge_zeros(std::size_t bytes) {
  // The upper bound keeps the rounding and the extra page from overflowing.
  if (bytes == 0 || bytes > SIZE_MAX / 2) return nullptr;
  const std::size_t length = whole_huge_pages(bytes);
  // A huge page more, to cut an aligned run out of it.
  void* mapped = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t first = (begin + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  if (first > begin) munmap(mapped, first - begin);
  // For 2 MiB mapped at 3 MiB, the mapping ends at 7 and the aligned run is 4 to 6, so 1 MiB goes
  // at each end.
  const std::uintptr_t tail = begin + length + kHuge - (first + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(first + length), tail);
  madvise(reinterpret_cast<void*>(first), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(first);
}

void unmap_huge_zeros(void* data, std::size_t bytes) {
  if (data) munmap(data, whole_huge_pages(bytes));
}

}  // namespace quorl
