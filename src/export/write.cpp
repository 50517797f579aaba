#include "export/write.h"

#include "export/file_write.h"
#include "export/paths.h"

namespace quorl {

namespace fs = std::filesystem;

Result<void> encode_export(const RenderedImage& image, ExportFormat format, std::uint8_t quality,
                           ByteSink& sink) {
  if (format == ExportFormat::Png) return encode_png(image, sink);
  return encode_jpeg(image, quality, sink);
}

Result<void> write_export_file_with(const ExportEncoder& encode, const fs::path& destination, ExportFormat format,
                                    std::uint8_t quality, const std::atomic<bool>& cancel,
                                    bool allow_replace) {
  if (cancel.load()) return fail("Export cancelled");
  QUORL_TRY(named_format, export_format_for_path(destination));
  if (named_format != format) return fail("Export format and filename extension do not match");
  if (quality == 0 || quality > 100) return fail("JPEG quality must be 1–100");

  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  auto created = TemporaryFile::create_in(folder);
  if (!created) return fail("Cannot create export file: " + created.error());
  TemporaryFile file = std::move(*created);  // deleted on every return below until persisted

  BufferedFileWriter writer(file.fd());
  if (auto encoded = encode(writer); !encoded) {
    return fail("Export encoding failed: " + encoded.error());
  }
  if (auto flushed = writer.flush(); !flushed) {
    return fail("Export flush failed: " + flushed.error());
  }
  if (auto synced = file.sync(); !synced) return fail("Export sync failed: " + synced.error());
  if (cancel.load()) return fail("Export cancelled");
  if (auto moved = file.persist(destination, allow_replace); !moved) {
    return fail((allow_replace ? "Cannot finalize export: "
                               : "Cannot finalize export without overwriting: ") +
                moved.error());
  }
  return {};
}

Result<void> write_export_file(const RenderedImage& image, const fs::path& destination,
                               ExportFormat format, std::uint8_t quality,
                               const std::atomic<bool>& cancel, bool allow_replace) {
  return write_export_file_with(
      [&](ByteSink& sink) { return encode_export(image, format, quality, sink); }, destination,
      format, quality, cancel, allow_replace);
}

}  // namespace quorl
