// JPEG and PNG encoding of a RenderedImage.
//
// JPEG: baseline sequential with a JFIF header (1:1 pixel aspect, no density
// unit), YCbCr without chroma subsampling, the standard example quantisation
// tables scaled for the quality and the standard Huffman tables; no Exif or
// ICC segments. PNG: 8-bit RGB, no interlacing, IHDR, IDAT and IEND only,
// fastest compression with an adaptive filter chosen per row.
// Errors are the codec's (or the sink's) own text; callers wrap them.
// Pure functions over their arguments; any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/result.h"
#include "platform/files/file_write.h"
#include "export/image.h"

namespace quorl {

// Lets an encoder start on an image whose rows are still being rendered: the
// renderer opens rows from the top as they become final, the encoder waits
// for the rows it needs. Thread-safe.
class RowGate {
 public:
  // Rows [0, end) are final.
  void open_to(std::uint32_t end);
  // No more rows will come; waiting encoders give up.
  void abort();
  // Waits until rows [0, end) are final; false once aborted.
  bool wait_for(std::uint32_t end);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t open_ = 0;
  bool aborted_ = false;
};

// quality 1..100. With a gate, rows are read only once it has opened them.
Result<void> encode_jpeg(const RenderedImage& image, int quality, ByteSink& out,
                         RowGate* gate = nullptr);
Result<void> encode_png(const RenderedImage& image, ByteSink& out, RowGate* gate = nullptr);

}  // namespace quorl
