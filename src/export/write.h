// Writing one rendered photo to its export file.
//
// The file is encoded into a temporary file in the destination's folder,
// flushed, synced and only then moved into place, so the destination either
// receives the complete new file or stays as it was; every failure and every
// cancel removes the temporary file. Runs on the export worker's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/result.h"
#include "export/encode.h"
#include "export/image.h"

namespace quorl {

// `cancel` is read before anything is created and again after the data is on
// disk, just before the move. Without `allow_replace` an existing destination
// is never replaced.
Result<void> write_export_file(const RenderedImage& image, const std::filesystem::path& destination,
                               ExportFormat format, std::uint8_t quality,
                               const std::atomic<bool>& cancel, bool allow_replace);

// The same with the encoding step supplied by the caller, which writes the
// whole file through the sink (write_export_file passes encode_export).
using ExportEncoder = std::function<Result<void>(ByteSink& sink)>;
Result<void> write_export_file_with(const ExportEncoder& encode,
                                    const std::filesystem::path& destination, ExportFormat format,
                                    std::uint8_t quality, const std::atomic<bool>& cancel,
                                    bool allow_replace);

// PNG, or JPEG at `quality`; the error is the codec's text. With a gate,
// rows are encoded as it opens them.
Result<void> encode_export(const RenderedImage& image, ExportFormat format, std::uint8_t quality,
                           ByteSink& sink, RowGate* gate = nullptr);

// write_export_file while `produce` is still filling `image` on the calling
// thread: the encoder runs on a thread of its own and follows the rows that
// `produce` opens in the gate. A failure of `produce` is returned unchanged
// and removes the temporary file.
Result<void> write_export_file_streaming(const RenderedImage& image,
                                         const std::filesystem::path& destination,
                                         ExportFormat format, std::uint8_t quality,
                                         const std::atomic<bool>& cancel, bool allow_replace,
                                         const std::function<Result<void>(RowGate&)>& produce);

}  // namespace quorl
