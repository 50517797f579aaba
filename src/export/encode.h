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

#include "base/result.h"
#include "export/file_write.h"
#include "export/image.h"

namespace quorl {

// quality 1..100.
Result<void> encode_jpeg(const RenderedImage& image, int quality, ByteSink& out);
Result<void> encode_png(const RenderedImage& image, ByteSink& out);

}  // namespace quorl
