#include "export/export.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "export/paths.h"
#include "export/render.h"
#include "export/write.h"

namespace quorl {

namespace {

// Decodes the source on a thread of its own while the export prepares its
// GPU objects and renders the first tiles: a decoder that hands out rows as
// they come lets the render start on the top of the picture while the rest
// is still being decoded. Without a thread the decoding happens first, here.
class SourceDecoder final : public RowFeed {
 public:
  explicit SourceDecoder(const std::filesystem::path& path) {
    try {
      thread_ = std::thread([this, path] { run(path); });
    } catch (const std::system_error&) {
      run(path);
    }
  }
  ~SourceDecoder() override {
    // Whatever happened to the export, the decoder finishes before the
    // buffer its rows go into can be freed.
    if (thread_.joinable()) thread_.join();
  }
  SourceDecoder(const SourceDecoder&) = delete;
  SourceDecoder& operator=(const SourceDecoder&) = delete;

  // Waits until the picture's size is known: the picture as far as it is
  // decoded (its rows come through rows()), or the finished decoding.
  // Null when the decoding failed before any row.
  const DecodedImage* picture() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return partial_ || result_; });
    if (partial_) return &*partial_;
    return *result_ ? &**result_ : nullptr;
  }
  SourceRows& rows() { return rows_; }

  // Waits for the end of the decoding and gives its result.
  Result<DecodedImage>& finish() {
    if (thread_.joinable()) thread_.join();
    return *result_;
  }

  void start(const ImageBuffer& image) override {
    std::lock_guard lock(mutex_);
    DecodedImage view;
    view.image.width = image.width;
    view.image.height = image.height;
    view.image.layout = image.layout;
    // The decoder's own buffer, only ever read through the view; the
    // decoder keeps it alive, and the finished decoding returns it.
    auto* data = const_cast<std::uint8_t*>(image.samples.data());
    view.image.samples =
        SampleBytes::adopt(data, image.samples.size(), std::shared_ptr<void>(data, [](void*) {}));
    view.format = pixel_layout_name(image.layout);
    view.linear = false;
    partial_ = std::move(view);
    changed_.notify_all();
  }
  void rows_ready(std::uint32_t rows) override { rows_.publish(rows); }
  void abandon() override { rows_.abandon(); }

 private:
  void run(const std::filesystem::path& path) {
    Result<DecodedImage> decoded = decode_image_fed(path, this);
    if (decoded) {
      rows_.complete();
    } else {
      rows_.abandon();
    }
    std::lock_guard lock(mutex_);
    result_ = std::move(decoded);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<DecodedImage> partial_;
  std::optional<Result<DecodedImage>> result_;
  SourceRows rows_;
  std::thread thread_;
};

}  // namespace

Result<ImageSize> export_photo(std::shared_ptr<gpu::Device> device, const ExportJob& job,
                               const std::filesystem::path& destination,
                               const ExportProgress& progress, bool allow_replace) {
  QUORL_CHECK(resolve_export_paths(job.source, destination));
  QUORL_TRY(format, export_format_for_path(destination));
  if (format != job.format) return fail("Export format and filename extension do not match");
  if (job.quality == 0 || job.quality > 100) return fail("JPEG quality must be 1–100");
  QUORL_TRY(stamp, check_source_unchanged(job.source, job.stamp));
  if (progress.cancel.load()) return fail("Export cancelled");

  // The decoding, the GPU's preparation, the render and the encoding overlap;
  // their failures are still told in the order in which the steps come: the
  // decoding's first, then a source changed while it was read, then the rest.
  SourceDecoder decoder(job.source);
  std::optional<ExportRenderer> prepared;
  if (auto made = prepare_export_render(device, job.adjustments, is_raw_extension(job.source))) {
    prepared = std::move(*made);
  }
  bool decoding_checked = false;
  const auto check_decoding = [&]() -> Result<void> {
    decoding_checked = true;
    Result<DecodedImage>& decoded = decoder.finish();
    if (!decoded) return fail(decoded.error());
    // The source must not have changed while it was read.
    QUORL_CHECK(check_source_unchanged(job.source, stamp));
    return {};
  };

  std::optional<ImageSize> written;
  Result<void> exported = [&]() -> Result<void> {
    const DecodedImage* picture = decoder.picture();
    if (!picture) return check_decoding();
    PreviewInfo info;
    info.path = job.source;
    info.format = picture->format;
    info.stamp = stamp;
    info.source_size = {picture->image.width, picture->image.height};
    info.preview_size = info.source_size;

    if (progress.cancel.load()) return fail("Export cancelled");
    QUORL_TRY(plan, plan_export(info.source_size.width, info.source_size.height, info,
                                job.adjustments, device->max_texture_dimension_2d()));
    QUORL_TRY(rendered, allocate_export(plan.width, plan.height));
    // The file is encoded while the tiles are rendered, row of tiles by row
    // of tiles, so the codec's time hides behind the GPU's.
    QUORL_CHECK(write_export_file_streaming(
        rendered, destination, job.format, job.quality, progress.cancel, allow_replace,
        [&](RowGate& gate) -> Result<void> {
          auto done = render_export_into(
              device, *picture, info, job.adjustments, progress.cancel, rendered,
              [&](std::uint32_t end) { gate.open_to(end); }, prepared ? &*prepared : nullptr,
              &decoder.rows());
          prepared.reset();
          // Nothing is moved into place before the decoding is known good.
          QUORL_CHECK(check_decoding());
          decoder.finish() = fail("released");  // as soon as the render ends
          return done;
        }));
    written = ImageSize{rendered.width, rendered.height};
    return {};
  }();
  if (!exported && !decoding_checked) QUORL_CHECK(check_decoding());
  if (!exported) return fail(exported.error());
  return *written;
}

}  // namespace quorl
