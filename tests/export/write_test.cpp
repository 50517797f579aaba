/*
 * Runs the export writers against scratch folders and checks both the returned result and what is
 * left on disk. The writers encode a picture into a temporary file beside the destination and move
 * it into place only on success, so most tests end by listing the folder. Failures are provoked at
 * successive stages: arguments, file creation, encoding, a cancel, the final move. The streaming
 * test shares its pixel buffer with the running encoder, and a row gate tells the encoder how far
 * it may read.
 */
#include "export/write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "export/paths.h"
#include "helpers.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Input for the non-streaming tests and the reference for decoded results. It is const, so no test
// can change what another compares with.
const RenderedImage PICTURE = test::test_picture(40, 30);

TEST(WriteExportFileTest, WritesDecodableFilesOfBothFormats) {
  ScratchDir dir;
  std::atomic<bool> cancel{false};
  // The upper-case extension must be accepted as JPEG. The last argument is the permission to
  // overwrite.
  ASSERT_TRUE(write_export_file(PICTURE, dir / "a.JPEG", ExportFormat::Jpeg, 80, cancel, false));
  ASSERT_TRUE(write_export_file(PICTURE, dir / "b.png", ExportFormat::Png, 80, cancel, false));
  EXPECT_THAT(dir.entries(), ElementsAre("a.JPEG", "b.png"));
  // JPEG is lossy, so a difference of up to 40 is accepted; PNG must return the exact pixels.
  EXPECT_LE(test::max_difference(test::decode_jpeg_file(read_bytes(dir / "a.JPEG")), PICTURE), 40);
  EXPECT_EQ(test::max_difference(test::decode_png_file(read_bytes(dir / "b.png")), PICTURE), 0);
}

TEST(WriteExportFileTest, RefusalsLeaveNoFileBehind) {
  struct Case {
    const char* name;
    ExportFormat format;
    std::uint8_t quality;
    bool cancelled;
    const char* message;
  };
  // Qualities 0 and 101 lie just outside the range and are refused even for PNG. The .jpe row must
  // get the message about allowed endings, not the one about a mismatch.
  const Case cases[] = {
      {"photo.png", ExportFormat::Jpeg, 90, false,
       "Export format and filename extension do not match"},
      {"photo.jpe", ExportFormat::Jpeg, 90, false,
       "Export filename must end in .jpg, .jpeg, or .png"},
      {"photo.png", ExportFormat::Png, 0, false, "JPEG quality must be 1–100"},
      {"photo.png", ExportFormat::Png, 101, false, "JPEG quality must be 1–100"},
      {"photo.jpg", ExportFormat::Jpeg, 90, true, "Export cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDir dir;
    std::atomic<bool> cancel{c.cancelled};
    // Overwriting is allowed in each row, so that permission cannot be the reason for a refusal.
    auto written = write_export_file(PICTURE, dir / c.name, c.format, c.quality, cancel, true);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.message);
    // The folder is new for each row, so an entry here could only be a leftover of this call,
    // temporary files included.
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(WriteExportFileTest, FolderThatCannotTakeTheFile) {
  ScratchDir dir;
  std::atomic<bool> cancel{false};
  auto missing =
      write_export_file(PICTURE, dir / "gone" / "x.jpg", ExportFormat::Jpeg, 90, cancel, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot create export file: No such file or directory");

  fs::create_directory(dir / "locked");
  test::ReadOnlyDir locked(dir / "locked");
  // Permission bits do not stop a process with root's rights, so the second half is skipped there.
  // The missing-folder checks have already run.
  if (!locked.effective()) GTEST_SKIP() << "cannot make a folder read-only here";
  auto refused =
      write_export_file(PICTURE, dir / "locked" / "x.jpg", ExportFormat::Jpeg, 90, cancel, true);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("Cannot create export file: "));
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

TEST(WriteExportFileTest, ExistingDestinationIsReplacedOnlyWhereAllowed) {
  ScratchDir dir;
  const fs::path target = dir / "out.png";
  // Three bytes that are no PNG: finding them again proves the file untouched, and decoding a
  // picture later proves it replaced.
  test::write_bytes(target, {1, 2, 3});
  std::atomic<bool> cancel{false};

  auto kept = write_export_file(PICTURE, target, ExportFormat::Png, 90, cancel, false);
  ASSERT_FALSE(kept);
  // The refusal comes from the final move, after encoding, so the folder check below also shows
  // that the temporary file was removed.
  EXPECT_EQ(kept.error(), "Cannot finalize export without overwriting: File exists");
  EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_THAT(dir.entries(), ElementsAre("out.png"));

  ASSERT_TRUE(write_export_file(PICTURE, target, ExportFormat::Png, 90, cancel, true));
  EXPECT_EQ(test::max_difference(test::decode_png_file(read_bytes(target)), PICTURE), 0);
  EXPECT_THAT(dir.entries(), ElementsAre("out.png"));
}

TEST(WriteExportFileTest, EncoderFailureAndLateCancelRemoveTheTemporaryFile) {
  ScratchDir dir;
  const fs::path target = dir / "out.jpg";
  std::atomic<bool> cancel{false};
  std::vector<fs::path> temporaries;
  // Called from inside an encoder, while the destination does not exist yet, so the listing finds
  // just the temporary file. One call per run gives the two entries counted below.
  const auto note_temporary = [&] {
    for (const auto& entry : fs::directory_iterator(dir.path()))
      temporaries.push_back(entry.path());
  };

  auto broken = write_export_file_with(
      [&](ByteSink& sink) -> Result<void> {
        const std::uint8_t half[] = {0xFF, 0xD8};
        // Bytes are written before the failure, so the cleanup has to remove a file that already
        // has content.
        QUORL_CHECK(sink.write(half, sizeof half));
        note_temporary();
        return fail("Huffman table overflow");
      },
      target, ExportFormat::Jpeg, 90, cancel, true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Export encoding failed: Huffman table overflow");
  EXPECT_TRUE(dir.entries().empty());

  // A cancel that arrives while encoding takes effect after the data is on
  // disk and before the move; the destination never appears.
  auto cancelled = write_export_file_with(
      [&](ByteSink& sink) {
        note_temporary();
        // The encoder still succeeds after this, so the refusal must come from a later look at the
        // flag. The flag is never cleared, which is why this run comes second.
        cancel = true;
        return encode_export(PICTURE, ExportFormat::Jpeg, 90, sink);
      },
      target, ExportFormat::Jpeg, 90, cancel, true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Export cancelled");
  EXPECT_TRUE(dir.entries().empty());

  // Both runs wrote through a temporary file named ".tmp" and six letters or
  // digits in the destination's folder.
  ASSERT_EQ(temporaries.size(), 2u);
  for (const fs::path& t : temporaries) {
    EXPECT_EQ(t.parent_path(), dir.path());
    EXPECT_THAT(t.filename().string(), ::testing::MatchesRegex("\\.tmp[A-Za-z0-9]{6}"));
  }
  EXPECT_NE(temporaries[0], temporaries[1]);
}

TEST(WriteExportFileTest, WriteErrorsOfTheFileSystemAreEncodingFailures) {
  // The process file-size limit makes the kernel refuse writes past 64 KiB,
  // as a full disk would.
  ScratchDir dir;
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, whose text is
  // expected below. This must precede the lower limit.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit drops; the hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::atomic<bool> cancel{false};
  RenderedImage noise = test::test_picture(512, 512);  // incompressible
  std::uint32_t state = 12345;
  // Takes the top byte of each generator step, since the low bits repeat quickly. At three bytes a
  // pixel this is 786,432 bytes that hardly compress, far beyond the 65,536 allowed.
  for (std::uint8_t& v : noise.rgb)
    v = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  auto written = write_export_file(noise, dir / "big.png", ExportFormat::Png, 90, cancel, true);
  // Restored before any assertion, because a failing ASSERT leaves the test at once and later
  // tests would inherit the limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Export encoding failed: File too large");
  EXPECT_TRUE(dir.entries().empty());
}

TEST(WriteExportFileTest, StreamingEncodesRowsAsTheyArriveAndDropsTheFileOnAFailure) {
  for (ExportFormat format : {ExportFormat::Jpeg, ExportFormat::Png}) {
    SCOPED_TRACE(format == ExportFormat::Png ? "PNG" : "JPEG");
    ScratchDir dir;
    const fs::path target = dir / (format == ExportFormat::Png ? "s.png" : "s.jpg");
    RenderedImage noise = test::test_picture(256, 512);
    const std::vector<std::uint8_t> final_pixels = [&] {
      std::vector<std::uint8_t> v(noise.rgb.size());
      std::uint32_t state = 99;
      for (std::uint8_t& b : v)
        b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
      return v;
    }();
    // The real pixels are held apart and the shared buffer starts at zero. An encoder reading rows
    // before they are opened would put zeros in the file, and the exact PNG comparison would fail.
    std::fill(noise.rgb.begin(), noise.rgb.end(), 0);
    std::atomic<bool> cancel{false};

    // Opens the top half, waits until encoded bytes reach the temporary file,
    // then finishes: the encoder followed the rows instead of waiting for all.
    bool seen_before_the_end = false;
    auto written = write_export_file_streaming(
        noise, target, format, 90, cancel, false, [&](RowGate& gate) -> Result<void> {
          const std::size_t half = noise.rgb.size() / 2;
          // Pixels must be in place before the gate opens, since the encoder may read the rows
          // from then on. Half the buffer is 256 of the 512 rows.
          std::copy(final_pixels.begin(), final_pixels.begin() + half, noise.rgb.begin());
          gate.open_to(256);
          // The deadline keeps an encoder that waits for all rows from hanging the test: the loop
          // ends, the export finishes and the flag check below fails.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!seen_before_the_end && std::chrono::steady_clock::now() < give_up) {
            for (const auto& entry : fs::directory_iterator(dir.path())) {
              if (entry.file_size() > 0) seen_before_the_end = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::copy(final_pixels.begin() + half, final_pixels.end(), noise.rgb.begin() + half);
          gate.open_to(512);
          return {};
        });
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(seen_before_the_end);
    const RenderedImage expected{256, 512, final_pixels};
    const auto bytes = read_bytes(target);
    if (format == ExportFormat::Png) {
      EXPECT_EQ(test::max_difference(test::decode_png_file(bytes), expected), 0);
    } else {
      // Noise survives JPEG poorly, so only the height is compared, which shows that the rows of
      // both halves were encoded.
      EXPECT_EQ(test::decode_jpeg_file(bytes).height, 512u);
    }

    // A render that fails halfway: its message, and no file of any kind.
    fs::remove(target);
    auto failed = write_export_file_streaming(noise, target, format, 90, cancel, false,
                                              [&](RowGate& gate) -> Result<void> {
                                                // Rows 300 to 511 never open, so the failure itself
                                                // must release an encoder waiting for them. The
                                                // callback's message comes back without the encoding
                                                // prefix.
                                                gate.open_to(300);
                                                return fail("Export GPU wait failed: lost");
                                              });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Export GPU wait failed: lost");
    EXPECT_TRUE(dir.entries().empty());

    // A render that throws: the exception reaches the worker's guard, with
    // the encoder stopped and the temporary file gone.
    EXPECT_THROW(write_export_file_streaming(noise, target, format, 90, cancel, false,
                                             [&](RowGate& gate) -> Result<void> {
                                               gate.open_to(100);
                                               throw std::bad_alloc();
                                             }),
                 std::bad_alloc);
    EXPECT_TRUE(dir.entries().empty());
  }
}

}  // namespace
}  // namespace quorl
