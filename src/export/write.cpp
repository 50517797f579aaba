/*
 * Encodes a rendered image as PNG or JPEG and puts it at its destination only once it is complete.
 * Both ways of writing share begin_export_file, which validates and creates the temporary file,
 * and finish_export_file, which flushes, syncs and moves it. Between the two,
 * write_export_file_with runs an encoder on the calling thread, while write_export_file_streaming
 * encodes on a second thread as the rows are produced.
 */
#include "export/write.h"

#include <system_error>
#include <thread>

#include "platform/files/file_write.h"
#include "export/paths.h"

namespace quorl {

namespace fs = std::filesystem;

Result<void> encode_export(const RenderedImage& image, ExportFormat format, std::uint8_t quality,
                           ByteSink& sink, RowGate* gate) {
  if (format == ExportFormat::Png) return encode_png(image, sink, gate);
  return encode_jpeg(image, quality, sink, gate);
}

namespace {

// The steps before the encoding: the checks and the temporary file.
Result<TemporaryFile> begin_export_file(const fs::path& destination, ExportFormat format,
                                        std::uint8_t quality, const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail("Export cancelled");
  QUORL_TRY(named_format, export_format_for_path(destination));
  // A JPEG export to photo.png is refused here, before any file is created.
  if (named_format != format) return fail("Export format and filename extension do not match");
  // The range applies to PNG as well, although encode_export does not use the quality there.
  if (quality == 0 || quality > 100) return fail("JPEG quality must be 1–100");
  fs::path folder = destination.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  if (folder.empty()) folder = ".";
  auto created = TemporaryFile::create_in(folder);
  if (!created) return fail("Cannot create export file: " + created.error());
  return std::move(*created);
}

// The steps after it: the data to disk, then the move into place.
Result<void> finish_export_file(TemporaryFile& file, BufferedFileWriter& writer,
                                const fs::path& destination, const std::atomic<bool>& cancel,
                                bool allow_replace) {
  // The buffered tail has to reach the file before the sync, or the sync would cover an incomplete
  // file.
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

}  // namespace

Result<void> write_export_file_with(const ExportEncoder& encode, const fs::path& destination,
                                    ExportFormat format, std::uint8_t quality,
                                    const std::atomic<bool>& cancel, bool allow_replace) {
  // The temporary file is deleted on every return until it is moved.
  QUORL_TRY(file, begin_export_file(destination, format, quality, cancel));
  BufferedFileWriter writer(file.fd());
  if (auto encoded = encode(writer); !encoded) {
    return fail("Export encoding failed: " + encoded.error());
  }
  return finish_export_file(file, writer, destination, cancel, allow_replace);
}

Result<void> write_export_file_streaming(const RenderedImage& image, const fs::path& destination,
                                         ExportFormat format, std::uint8_t quality,
                                         const std::atomic<bool>& cancel, bool allow_replace,
                                         const std::function<Result<void>(RowGate&)>& produce) {
  QUORL_TRY(file, begin_export_file(destination, format, quality, cancel));
  BufferedFileWriter writer(file.fd());
  // The gate, the writer and the result below are used by the encoder thread, so they are declared
  // before the guard that joins it and outlive that thread on every path.
  RowGate gate;
  // Written by the encoder thread and read after the join, so it needs no lock.
  Result<void> encoded;
  std::thread encoder;
  try {
    encoder = std::thread([&] {
      try {
        encoded = encode_export(image, format, quality, writer, &gate);
      } catch (const std::exception& error) {
        encoded = fail(error.what());
      }
    });
  } catch (const std::system_error&) {
    // Without a second thread the encoding simply follows the render.
  }
  // Should the render throw, the encoder is released and joined before the
  // exception leaves; a running std::thread must never be destroyed.
  struct StopEncoder {
    RowGate& gate;
    std::thread& thread;
    ~StopEncoder() {
      if (!thread.joinable()) return;
      gate.abort();
      thread.join();
    }
  } stop{gate, encoder};
  Result<void> produced = produce(gate);
  // Without this the encoder could wait forever for rows that never come, and the join below would
  // not return.
  if (!produced) gate.abort();
  if (encoder.joinable()) {
    encoder.join();
  } else if (produced) {
    // No thread was started, but the image is complete by now, so it is encoded without a gate.
    encoded = encode_export(image, format, quality, writer);
  }
  // The render's error goes first, because a failure of the aborted encoder is merely its
  // consequence.
  if (!produced) return produced;
  if (!encoded) return fail("Export encoding failed: " + encoded.error());
  return finish_export_file(file, writer, destination, cancel, allow_replace);
}

Result<void> write_export_file(const RenderedImage& image, const fs::path& destination,
                               ExportFormat format, std::uint8_t quality,
                               const std::atomic<bool>& cancel, bool allow_replace) {
  return write_export_file_with(
      [&](ByteSink& sink) { return encode_export(image, format, quality, sink); }, destination,
      format, quality, cancel, allow_replace);
}

}  // namespace quorl
