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

// Advice only: covers the whole 2 MiB pages inside [data, data + bytes).
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace quorl
