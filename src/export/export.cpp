#include "export/export.h"

#include <optional>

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

  std::optional<DecodedImage> decoded;
  {
    QUORL_TRY(image, decode_image(job.source));
    decoded = std::move(image);
  }
  // The source must not have changed while it was read.
  QUORL_CHECK(check_source_unchanged(job.source, stamp));
  PreviewInfo info;
  info.path = job.source;
  info.format = decoded->format;
  info.stamp = stamp;
  info.source_size = {decoded->image.width, decoded->image.height};
  info.preview_size = info.source_size;

  // The file is encoded while the tiles are rendered, row of tiles by row of
  // tiles, so the codec's time hides behind the GPU's.
  if (progress.cancel.load()) return fail("Export cancelled");
  QUORL_TRY(plan, plan_export(info.source_size.width, info.source_size.height, info,
                              job.adjustments, device->max_texture_dimension_2d()));
  QUORL_TRY(rendered, allocate_export(plan.width, plan.height));
  QUORL_CHECK(write_export_file_streaming(
      rendered, destination, job.format, job.quality, progress.cancel, allow_replace,
      [&](RowGate& gate) -> Result<void> {
        auto done = render_export_into(device, *decoded, info, job.adjustments, progress.cancel,
                                       rendered, [&](std::uint32_t end) { gate.open_to(end); });
        decoded.reset();  // released as soon as the render ends
        return done;
      }));
  return ImageSize{rendered.width, rendered.height};
}

}  // namespace quorl
