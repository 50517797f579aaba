// Exporting one photo to one file.
//
// export_photo checks the destination (never the source itself) and the
// source (unchanged since its preview was loaded), decodes it again at full
// size, renders it on the GPU in tiles and writes the file through a
// temporary file in the destination folder. The source is never written.
// Runs on the "image-export" worker's thread and blocks it; the cancel flag
// in `progress` is read before decoding, inside the render and around the
// file write.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "export/job.h"
#include "gpu/gpu.h"
#include "media/media.h"

namespace quorl {

// The written image's width and height. `allow_replace`: whether a file
// already at the destination may be replaced.
Result<ImageSize> export_photo(std::shared_ptr<gpu::Device> device, const ExportJob& job,
                               const std::filesystem::path& destination,
                               const ExportProgress& progress, bool allow_replace);

}  // namespace quorl
