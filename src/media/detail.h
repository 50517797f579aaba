// Internals shared by the media module's sources: parallel loops, the
// orientation transforms and the decoding budget. Not for other modules.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "media/media.h"

namespace quorl::media_detail {

// Most threads a parallel loop started on this thread may use (0: one per core).
inline thread_local std::size_t parallel_limit = 0;

// Whether the preview's scaling may take the processor's vector instructions
// (the default); tests turn it off to compare with the portable loops.
inline std::atomic<bool> vector_scaling{true};

// Rows a JPEG decoder reads at a time: it asks for the places of all of
// them before it writes any.
inline constexpr std::uint32_t kJpegRowsPerRead = 4;

// Bytes of decoded rows a preview keeps while it scales a picture that is
// still being decoded: about twenty milliseconds of decoding. The scaling
// threads share the cores with whatever else runs, and a ring that only just
// holds the rows they read stalls the decoder whenever one of them waits for
// a core. Tests make it small, so that the ring wraps many times.
inline std::atomic<std::size_t> streamed_ring_bytes{std::size_t{16} << 20};

// Runs fn(begin, end) over [0, count) in pieces of about `grain` items, on the
// calling thread and one short-lived helper per further core. Pieces are
// handed out as threads become free, so a core busy with other work delays
// only its current piece. Small jobs stay on the calling thread, where a
// thread start would cost more than the work.
//
// Pieces are handed out in order from the start: a piece is begun only once
// every piece before it has been, so the pieces under way at any time are
// the first unfinished one and at most one per further thread after it.
// The preview's row ring is sized on that (see RowGate in preview.cpp).
template <class F>
void parallel_for(std::size_t count, std::size_t grain, F&& fn) {
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t cores =
      parallel_limit ? parallel_limit : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t pieces = (count + grain - 1) / grain;
  const std::size_t workers = std::min(cores, pieces);
  if (workers <= 1) {
    if (count > 0) fn(std::size_t{0}, count);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t begin = next.fetch_add(grain);
      if (begin >= count) return;
      fn(begin, std::min(count, begin + grain));
    }
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(workers - 1);
  try {
    for (std::size_t i = 1; i < workers; ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones there are share all the pieces.
  }
  work();
}

// Sizes a fresh buffer to n zero bytes. Large buffers ask the kernel for huge
// pages before they are first touched: a 24-megapixel picture otherwise
// costs tens of thousands of page faults, more than its decoding on some
// machines. Sample buffers are not even written (see SampleBytes).
void size_buffer(std::vector<std::uint8_t>& bytes, std::size_t n);
void size_buffer(SampleBytes& bytes, std::size_t n);
// The same, room for n bytes without touching it: the buffer's memory never
// moves while it grows up to n.
void reserve_buffer(std::vector<std::uint8_t>& bytes, std::size_t n);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file for buffered reading without ever waiting: opening a named
// pipe waits for a writer, and reading a device may never end, so anything
// but a regular file is refused. `size` receives the file's length. The
// error is the system's text, or "not a regular file".
Result<File> open_regular_file(const std::filesystem::path& path, std::uint64_t& size);

// Reads a file to its end into a buffer first sized to `expected` bytes (its
// length when it was opened). A file that grew since is read on, up to
// `limit` + 1 bytes, and fails only past `limit`; one that shrank is taken
// as read. Errors are the RAW reading messages.
Result<SampleBytes> read_raw_input(std::FILE* file, std::uint64_t expected, std::uint64_t limit);

// Size of the upright picture of a stored w x h image.
inline ImageSize oriented_size(std::uint32_t width, std::uint32_t height, int orientation) {
  return orientation >= 5 && orientation <= 8 ? ImageSize{height, width} : ImageSize{width, height};
}

// Stored pixel shown at (x, y) of the upright picture, with the eight EXIF
// meanings; any other value counts as upright.
struct OrientationMap {
  int orientation;
  std::uint32_t width;   // stored
  std::uint32_t height;  // stored
  void source(std::uint32_t x, std::uint32_t y, std::uint32_t& sx, std::uint32_t& sy) const {
    switch (orientation) {
      case 2:
        sx = width - 1 - x;
        sy = y;
        return;
      case 3:
        sx = width - 1 - x;
        sy = height - 1 - y;
        return;
      case 4:
        sx = x;
        sy = height - 1 - y;
        return;
      case 5:
        sx = y;
        sy = x;
        return;
      case 6:
        sx = y;
        sy = height - 1 - x;
        return;
      case 7:
        sx = width - 1 - y;
        sy = height - 1 - x;
        return;
      case 8:
        sx = width - 1 - y;
        sy = x;
        return;
      default:
        sx = x;
        sy = y;
        return;
    }
  }
};

// The upright picture of a stored image (the input itself when upright).
ImageBuffer apply_orientation(ImageBuffer stored, int orientation);

// The non-RAW safety budget, tested on the header.
Result<void> check_decode_budget(std::uint32_t width, std::uint32_t height, PixelLayout layout);

// EXIF orientation (1..8) from an Exif block ("Exif\0\0" and a TIFF header);
// 1 when the block has none or cannot be read.
int exif_orientation(const std::uint8_t* data, std::size_t size);

// load_preview with the decoding step supplied, so tests can act on the file
// while it is being "read".
using DecodeStep = std::function<Result<DecodedImage>(const std::filesystem::path&)>;
Result<PreviewImage> load_preview_with(const std::filesystem::path& path, std::uint32_t limit,
                                       const DecodeStep& decode);

}  // namespace quorl::media_detail
