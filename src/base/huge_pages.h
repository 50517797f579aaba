// Huge-page advice for large buffers.
//
// Fresh memory is faulted in page by page on first touch; for buffers of tens
// of megabytes (decoded pictures, stored library texts) that costs more than
// the work done in them on some machines. Asking for huge pages before the
// first touch cuts the faults 512-fold where the kernel offers them, and is
// harmless where it does not. Any thread.
#pragma once

#include <cstddef>

namespace quorl {

// A build with AddressSanitizer or ThreadSanitizer: they watch the heap's
// blocks, and a buffer that has memory of its own is out of their sight (an
// overrun into the rest of its last huge page goes unseen). Such builds take
// every buffer from the heap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Advice only: covers the whole 2 MiB pages inside [data, data + bytes).
void advise_huge_pages(void* data, std::size_t bytes);

// Zeroed memory for `bytes`, mapped apart and aligned to huge pages, all of
// it advised: a malloc'd block starts and ends inside a huge page, and those
// two ends, up to 4 MiB, fault in 4 KiB at a time. Null when the system
// refuses; free it with unmap_huge_zeros and the same `bytes`.
void* map_huge_zeros(std::size_t bytes);
void unmap_huge_zeros(void* data, std::size_t bytes);

}  // namespace quorl
