/*
 * Replaces the global allocation operators with ones over malloc and free that keep a running
 * tally per thread. The new forms all go through allocate, which adds to the tally only while
 * counting is switched on. A counter notes the totals when it starts and reports the difference
 * since, so the totals are never reset and nested counters can share them.
 */
#include "allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Plain data, so that a thread's first allocation needs no constructor.
struct Tally {
  bool on;
  std::size_t bytes;
  std::size_t count;
};
thread_local Tally tally{};

void* allocate(std::size_t size, std::size_t alignment) {
  // Counted before the memory is obtained and before a zero size is raised, so a failed request
  // counts too, and a request for 0 bytes adds one allocation and no bytes.
  if (tally.on) {
    tally.bytes += size;
    ++tally.count;
  }
  // malloc(0) may return null, which allocate_or_throw would take for exhausted memory.
  if (size == 0) size = 1;
  // The plain forms pass alignment 0 and so use malloc. aligned_alloc gets a size rounded up to a
  // multiple of the alignment: 100 bytes at 64 become 128.
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  return p;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace quorl::test {

AllocationCounter::AllocationCounter()
    : bytes_at_start_(tally.bytes), count_at_start_(tally.count), was_on_(tally.on) {
  tally.on = true;
}

// Restores the earlier state instead of switching off, so an outer counter goes on counting after
// an inner one ends. This relies on counters ending in reverse order, on the thread that made
// them.
AllocationCounter::~AllocationCounter() { tally.on = was_on_; }

// Frees are not subtracted: this is the total requested, not the memory still held.
std::size_t AllocationCounter::bytes() const { return tally.bytes - bytes_at_start_; }
std::size_t AllocationCounter::count() const { return tally.count - count_at_start_; }

}  // namespace quorl::test

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
// The nothrow forms return null on failure; throwing out of a noexcept function would end the
// program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
// free releases memory from both malloc and aligned_alloc, so every delete form can ignore the
// size and alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
