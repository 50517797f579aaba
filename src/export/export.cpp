#include "export/export.h"

#include "export/paths.h"
#include "export/render.h"
#include "export/write.h"

namespace quorl {

Result<ImageSize> export_photo(std::shared_ptr<gpu::Device> device, const ExportJob& job,
                               const std::filesystem::path& destination,
                               const ExportProgress& progress, bool allow_replace) {
  QUORL_CHECK(resolve_export_paths(job.source, destination));
  QUORL_TRY(format, export_format_for_path(destination));
  if (format != job.format) return fail("Export format and filename extension do not match");
  if (job.quality == 0 || job.quality > 100) return fail("JPEG quality must be 1–100");
  QUORL_TRY(stamp, check_source_unchanged(job.source, job.stamp));
  if (progress.cancel.load()) return fail("Export cancelled");

  RenderedImage rendered;
  {
    QUORL_TRY(decoded, decode_image(job.source));
    // The source must not have changed while it was read.
    QUORL_CHECK(check_source_unchanged(job.source, stamp));
    PreviewInfo info;
    info.path = job.source;
    info.format = decoded.format;
    info.stamp = stamp;
    info.source_size = {decoded.image.width, decoded.image.height};
    info.preview_size = info.source_size;
    QUORL_TRY(image, render_export(device, decoded, info, job.adjustments, progress.cancel));
    rendered = std::move(image);
  }  // the decoded pixels are released before the file is encoded

  QUORL_CHECK(write_export_file(rendered, destination, job.format, job.quality, progress.cancel,
                                allow_replace));
  return ImageSize{rendered.width, rendered.height};
}

}  // namespace quorl
