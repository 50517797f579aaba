// Exporting real sample photos end to end on the machine's Vulkan device:
// decode, tiled render, encode, temporary file, move; and the export worker
// driving it with scripted dialogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "export/encode.h"
#include "export/export.h"
#include "export/render.h"
#include "export/worker/export_worker.h"
#include "gpu_helpers.h"
#include "helpers.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchDir;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const fs::path SAMPLES = QUORL_TESTDATA;
const fs::path JPEG_SAMPLE = SAMPLES / "jpeg" / "orient_Landscape_1.jpg";
const fs::path PNG_SAMPLE = SAMPLES / "png" / "pngsuite_basn2c16.png";
const fs::path TIFF_SAMPLE = SAMPLES / "tiff" / "pillow_tiff_16bit_RGB.tiff";
const fs::path DNG_SAMPLE = SAMPLES / "raw" / "tinydng_canon_550d_magiclantern_bayer.dng";

// The decoder follows the file extension alone: ".png" goes to the PNG reader and everything else
// to the JPEG reader. Pass only paths whose extension matches the encoded data.
RenderedImage decode_written(const fs::path& path) {
  const auto bytes = read_bytes(path);
  return path.extension() == ".png" ? test::decode_png_file(bytes) : test::decode_jpeg_file(bytes);
}

// Appends each block in the order it arrives, so after a successful encode `bytes` is the complete
// file. Writes report success, which means a failed encode into this sink comes from the encoder
// itself.
struct VectorSink final : ByteSink {
  std::vector<std::uint8_t> bytes;
  Result<void> write(const std::uint8_t* d, std::size_t n) override {
    bytes.insert(bytes.end(), d, d + n);
    return {};
  }
};

// Each test gets its own scratch folder and a fresh progress object, while the device is shared by
// the whole program. A skip raised in SetUp also keeps the test body from running, so the bodies
// can use device_ without checking it for null.
class ExportPhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = test::test_device();
    if (!device_) GTEST_SKIP() << "no Vulkan device";
  }
  std::shared_ptr<gpu::Device> device_;
  // Carries the cancel flag into export_photo. A test that raises the flag has to lower it again
  // before its next export.
  ExportProgress progress_;
  ScratchDir dir_;
};

// Exports each sample in both formats and compares the result with the view's own draw at the same
// size. The files share one folder without colliding because the four sample names have different
// stems.
TEST_F(ExportPhotoTest, SamplesExportAtTheCropSizeWithTheViewsColours) {
  Adjustments settings;
  settings.crop = {0.0f, 0.1f, 0.15f, 0.6f, 0.7f};
  settings.exposure = 0.3f;
  settings.saturation = 1.2f;

  for (const fs::path& source : {JPEG_SAMPLE, PNG_SAMPLE, TIFF_SAMPLE, DNG_SAMPLE}) {
    SCOPED_TRACE(source.filename());
    const auto source_bytes = read_bytes(source);
    auto decoded = decode_image(source);
    ASSERT_TRUE(decoded) << decoded.error();
    // The expected size comes from the full decoded picture rather than from the preview, so it is
    // exact in source pixels.
    const PixelRect rect =
        crop_pixel_rect(settings.crop, decoded->image.width, decoded->image.height);
    auto preview = load_preview(source, 16384);
    ASSERT_TRUE(preview) << preview.error();

    for (ExportFormat format : {ExportFormat::Png, ExportFormat::Jpeg}) {
      const fs::path destination =
          dir_ / (source.stem().string() + (format == ExportFormat::Png ? ".png" : ".jpg"));
      // The job carries the stamp taken when the preview was loaded, so this path also covers a
      // stamp that matches the file on disk.
      ExportJob job{source, preview->info.stamp, settings, format, 95};
      auto size = export_photo(device_, job, destination, progress_, false);
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(*size, (ImageSize{rect.width, rect.height}));

      const RenderedImage written = decode_written(destination);
      ASSERT_EQ(written.width, rect.width);
      ASSERT_EQ(written.height, rect.height);
      // The samples are small enough for their preview to be the full
      // picture, so the view's draw of the cropped preview is the reference.
      ASSERT_EQ(preview->info.preview_size, preview->info.source_size);
      auto expected = test::interactive_draw(device_, *preview, settings, rect.width, rect.height);
      ASSERT_TRUE(expected) << expected.error();
      // PNG is lossless, so only rounding between the two renders may remain: two levels in the
      // worst channel. JPEG can be far off at single pixels beside sharp edges even at quality 95,
      // so it is judged by the mean instead.
      if (format == ExportFormat::Png) {
        EXPECT_LE(test::max_difference(written, *expected), 2);
      } else {
        EXPECT_LT(test::mean_difference(written, *expected), 3.0);
      }
    }
    EXPECT_EQ(read_bytes(source), source_bytes);
  }
  // Four samples in two formats make eight files; one forgotten temporary file would make nine.
  EXPECT_EQ(dir_.entries().size(), 8u) << "no temporary file is left";
}

// Runs a table of refused exports, then a cancelled one, then one whose source is gone. The order
// matters: the table and the cancelled export need the source, so it is removed last.
TEST_F(ExportPhotoTest, FailuresLeaveNoStrayFileAndNeverTouchTheSource) {
  const fs::path source = dir_ / "Scan.jpg";
  // Several cases aim the export at its own source, so the test works on a copy and keeps the
  // shared sample out of reach.
  fs::copy_file(JPEG_SAMPLE, source);
  const auto source_bytes = read_bytes(source);
  fs::create_symlink(source, dir_ / "link.jpg");
  fs::create_directory(dir_ / "locked");
  // This local is destroyed before the fixture's dir_, so the folder is writable again by the time
  // the scratch folder is deleted.
  test::ReadOnlyDir locked(dir_ / "locked");
  auto stamp = take_source_stamp(source);
  ASSERT_TRUE(stamp);
  // A stamp one byte longer than the file stands for a photo that was changed after it was opened.
  SourceStamp grown = *stamp;
  grown.length += 1;

  struct Case {
    const char* name;
    fs::path destination;
    // Empty means the job has no stamp to compare, so those rows must be refused for their
    // destination alone.
    std::optional<SourceStamp> stamp;
    ExportFormat format;
    std::uint8_t quality;
    std::string message;  // a prefix for system texts
  };
  const std::string over_source =
      "Choose a different filename; exporting over the source is disabled";
  // "scan.JPG" names no existing file on a case-sensitive file system and must still be refused as
  // the source "Scan.jpg". The last row asks for PNG with quality 101: the range is checked even
  // though the PNG encoder takes no quality.
  const Case cases[] = {
      {"same path", source, std::nullopt, ExportFormat::Jpeg, 90, over_source},
      {"other letter case", dir_ / "scan.JPG", std::nullopt, ExportFormat::Jpeg, 90, over_source},
      {"through a link", dir_ / "link.jpg", std::nullopt, ExportFormat::Jpeg, 90, over_source},
      {"missing folder", dir_ / "gone" / "out.jpg", std::nullopt, ExportFormat::Jpeg, 90,
       "Cannot resolve export directory: No such file or directory"},
      {"read-only folder", dir_ / "locked" / "out.jpg", std::nullopt, ExportFormat::Jpeg, 90,
       "Cannot create export file: "},
      {"changed since its stamp", dir_ / "out.jpg", grown, ExportFormat::Jpeg, 90,
       "Source changed; choose Reload source photo before exporting"},
      {"format and name disagree", dir_ / "out.png", *stamp, ExportFormat::Jpeg, 90,
       "Export format and filename extension do not match"},
      {"quality out of range", dir_ / "out.png", *stamp, ExportFormat::Png, 101,
       "JPEG quality must be 1–100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // If the process can still create files in the folder, this export would succeed, so the row
    // is left out.
    if (c.destination.parent_path() == dir_ / "locked" && !locked.effective()) continue;
    // Taken anew for each row. The listing covers only the top level, which is why "locked" gets
    // its own emptiness check below.
    const auto before = dir_.entries();
    ExportJob job{source, c.stamp, Adjustments{}, c.format, c.quality};
    // The last argument permits replacing an existing file. The rows that aim at the source or its
    // link are therefore refused for being the source, not merely because the destination exists.
    auto exported = export_photo(device_, job, c.destination, progress_, true);
    ASSERT_FALSE(exported);
    EXPECT_THAT(exported.error(), StartsWith(c.message));
    EXPECT_EQ(dir_.entries(), before);
    EXPECT_TRUE(fs::is_empty(dir_ / "locked"));
    EXPECT_EQ(read_bytes(source), source_bytes);
  }

  // The flag is up before the export starts, so the call has to notice it by itself and report the
  // cancellation as an error.
  progress_.cancel = true;
  auto cancelled = export_photo(device_, {source, *stamp, {}, ExportFormat::Jpeg, 90},
                                dir_ / "out.jpg", progress_, true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Export cancelled");
  // Without this reset the next export could end as cancelled and hide the error for the missing
  // source.
  progress_.cancel = false;

  fs::remove(source);
  auto deleted = export_photo(device_, {source, std::nullopt, {}, ExportFormat::Jpeg, 90},
                              dir_ / "out.jpg", progress_, true);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Cannot resolve source: No such file or directory");
  // Both the cancelled export and the one without a source aimed at this name, so one check covers
  // them.
  EXPECT_FALSE(fs::exists(dir_ / "out.jpg"));
}

TEST_F(ExportPhotoTest, ASourceThatFailsHalfwayThroughItsDecodingFailsWithTheDecodersText) {
  // The render starts on the first rows while the rest is decoded; a file cut
  // short fails after a row of tiles could already be drawn, and for every
  // format the export must fail as the decoding does, leaving nothing behind.
  VectorSink sink;
  ASSERT_TRUE(encode_jpeg(test::test_picture(2000, 4000), 90, sink));
  // Keeps the first 70 percent of the bytes: the header and the upper rows stay readable, and the
  // data runs out further down.
  sink.bytes.resize(sink.bytes.size() * 7 / 10);
  const fs::path source = dir_ / "cut.jpg";
  test::write_bytes(source, sink.bytes);
  // A plain decode supplies the expected text, so the loop can demand the very same message from
  // the export instead of repeating the wording here.
  auto decoded = decode_image(source);
  ASSERT_FALSE(decoded);
  ASSERT_THAT(decoded.error(), StartsWith("Decode failed: "));

  for (ExportFormat format : {ExportFormat::Jpeg, ExportFormat::Png}) {
    const fs::path destination = dir_ / (format == ExportFormat::Png ? "out.png" : "out.jpg");
    auto exported = export_photo(device_, {source, std::nullopt, {}, format, 90}, destination,
                                 progress_, false);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), decoded.error());
    // Only the source may remain; the destination and any temporary file would show up in this
    // list.
    EXPECT_THAT(dir_.entries(), ElementsAre("cut.jpg"));
  }
}

TEST_F(ExportPhotoTest, TooWideForJpegButNotForPng) {
  // A 70,000 x 2 photo renders in 69 tiles; only the JPEG encoder refuses it.
  const fs::path source = dir_ / "wide.png";
  {
    const RenderedImage wide = test::test_picture(70'000, 2);
    VectorSink sink;
    ASSERT_TRUE(encode_png(wide, sink));
    test::write_bytes(source, sink.bytes);
  }
  const auto source_bytes = read_bytes(source);

  auto jpeg = export_photo(device_, {source, std::nullopt, {}, ExportFormat::Jpeg, 90},
                           dir_ / "wide_edited.jpg", progress_, false);
  ASSERT_FALSE(jpeg);
  EXPECT_THAT(jpeg.error(), StartsWith("Export encoding failed: "));
  // The refusal comes at the encoding stage, so this also checks the clean-up after a failed
  // encode.
  EXPECT_THAT(dir_.entries(), ElementsAre("wide.png"));

  auto png = export_photo(device_, {source, std::nullopt, {}, ExportFormat::Png, 90},
                          dir_ / "wide_edited.png", progress_, false);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(*png, (ImageSize{70'000, 2}));
  const RenderedImage written = decode_written(dir_ / "wide_edited.png");
  // Default adjustments must leave the picture as it was, apart from one level of rounding. The
  // checker and the gradient would expose a tile drawn at the wrong place.
  EXPECT_LE(test::max_difference(written, test::test_picture(70'000, 2)), 1);
  EXPECT_EQ(read_bytes(source), source_bytes);
}

class ExportWorkerOnGpuTest : public ExportPhotoTest {
 protected:
  // Starts the jobs and polls every 2 ms until the first event arrives, for at most 120 seconds.
  // On a timeout it records a failure and returns a Failed event, so the caller's std::get for
  // another event type throws instead of the test hanging. The dialog answers must be queued
  // before this call.
  ExportEvent run(ExportWorker& worker, ExportJobs jobs) {
    auto started = start_export(worker, std::move(jobs));
    // An ASSERT macro returns without a value and so cannot be used in a function that returns an
    // event.
    EXPECT_TRUE(started) << started.error();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto event = poll_export_event(worker)) return std::move(*event);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no export event";
    return {ExportEvent::Failed{"timed out"}};
  }
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

TEST_F(ExportWorkerOnGpuTest, BatchIntoAFolderTakesTheNextFreeNames) {
  // Occupies the name the first photo would take, which forces the "-1" suffix. The two bytes are
  // no valid JPEG, so an overwrite would be noticed.
  test::write_bytes(dir_ / "orient_Landscape_1_edited.jpg", {1, 2});
  auto worker = spawn_export_worker(nullptr, device_, dialogs_);
  ASSERT_TRUE(worker) << worker.error();
  dialogs_->push_folder_answer(std::optional<fs::path>(dir_.path()));

  ExportJobs jobs;
  for (const fs::path& source : {JPEG_SAMPLE, PNG_SAMPLE, TIFF_SAMPLE, DNG_SAMPLE}) {
    jobs.push_back({source, std::nullopt, Adjustments{}, ExportFormat::Jpeg, 90});
  }
  ExportEvent event = run(*worker, std::move(jobs));
  // The reference points into `event`, so the event has to stay a named local for as long as
  // `finished` is used.
  const auto& finished = std::get<ExportEvent::BatchFinished>(event.value);
  EXPECT_EQ(finished.exported, 4u);
  EXPECT_EQ(finished.total, 4u);
  EXPECT_THAT(finished.failures, ElementsAre());
  EXPECT_FALSE(finished.cancelled);
  // The names come sorted by byte value, and '-' (0x2D) precedes '.' (0x2E), so "_edited-1.jpg"
  // stands before "_edited.jpg".
  EXPECT_THAT(dir_.entries(),
              ElementsAre("orient_Landscape_1_edited-1.jpg", "orient_Landscape_1_edited.jpg",
                          "pillow_tiff_16bit_RGB_edited.jpg", "pngsuite_basn2c16_edited.jpg",
                          "tinydng_canon_550d_magiclantern_bayer_edited.jpg"));
  EXPECT_EQ(read_bytes(dir_ / "orient_Landscape_1_edited.jpg"), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(decode_written(dir_ / "orient_Landscape_1_edited-1.jpg").width, 1800u);
  EXPECT_EQ(decode_written(dir_ / "pillow_tiff_16bit_RGB_edited.jpg").height, 40u);

  // One photo goes through the save dialog; a typed name gets the extension.
  dialogs_->push_save_answer(std::optional<fs::path>(dir_ / "portrait"));
  Adjustments turned;
  turned.rotation = 1;
  ExportEvent single = run(*worker, {{PNG_SAMPLE, std::nullopt, turned, ExportFormat::Png, 90}});
  const auto& exported = std::get<ExportEvent::Exported>(single.value);
  EXPECT_EQ(exported.path, dir_ / "portrait.png");
  EXPECT_EQ(exported.width, 32u);
  EXPECT_EQ(decode_written(dir_ / "portrait.png").width, 32u);
}

TEST_F(ExportWorkerOnGpuTest, CancelMidwayStopsAtAPhotoBoundary) {
  // The user presses "Cancel export" while the second photo is on its way.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Wraps the real exporter and counts its calls. The counter is atomic and held by shared_ptr
  // because the worker keeps its own copy of this function while the test reads the count.
  PhotoExporter exporter = [device = device_, calls](const ExportJob& job, const fs::path& to,
                                                     const ExportProgress& progress, bool replace) {
    // Call 1 exports the JPEG sample normally. Call 2 raises the flag before export_photo runs, so
    // the DNG export ends as cancelled, and the TIFF sample must never reach a third call.
    if (++*calls == 2) const_cast<ExportProgress&>(progress).cancel = true;
    return export_photo(device, job, to, progress, replace);
  };
  auto worker = spawn_export_worker_with(nullptr, dialogs_, exporter);
  ASSERT_TRUE(worker);
  dialogs_->push_folder_answer(std::optional<fs::path>(dir_.path()));

  ExportJobs jobs;
  for (const fs::path& source : {JPEG_SAMPLE, DNG_SAMPLE, TIFF_SAMPLE}) {
    jobs.push_back({source, std::nullopt, Adjustments{}, ExportFormat::Png, 90});
  }
  ExportEvent event = run(*worker, std::move(jobs));
  const auto& finished = std::get<ExportEvent::BatchFinished>(event.value);
  EXPECT_EQ(finished.exported, 1u);
  EXPECT_EQ(finished.total, 3u);
  // The interrupted photo counts neither as exported nor as a failure; only the cancelled flag
  // tells of it.
  EXPECT_TRUE(finished.failures.empty());
  EXPECT_TRUE(finished.cancelled);
  EXPECT_EQ(calls->load(), 2);
  EXPECT_THAT(dir_.entries(), ElementsAre("orient_Landscape_1_edited.png"));
}

}  // namespace
}  // namespace quorl
