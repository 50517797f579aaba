// The engine step against a real engine on Mesa's software device, and the
// benchmark's samples and report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/frame.h"
#include "base/channel.h"
#include "studio/studio.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/scratch.h"
#include "tests/ui/fixtures.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small preview of photo `id` in the app's cache; grey level `level`.
PreviewImage cache_grey(StudioApp& app, PhotoId id, std::uint8_t level, std::uint32_t side = 8) {
  // The lambda ignores its coordinates, so every pixel gets the same grey. The returned preview
  // lets a test alter it and cache it again.
  PreviewImage preview =
      test::rgba8_preview(side, side, [&](std::uint32_t, std::uint32_t) {
        return test::Rgb8{level, level, level};
      });
  test::cache_preview(app, id, preview);
  return preview;
}

// A frame has two halves here: prepare_engine decides what the app shows or uploads, and
// draw_frames lets the engine copy rows. An upload needs both in turn, so a test that calls
// prepare_engine twice without drawing sees the same upload still pending.
struct EngineStep : ::testing::Test {
  // A fatal failure here makes gtest skip the test body, so no test dereferences an empty engine
  // or pool. Both are made from the same device.
  void SetUp() override {
    auto device = test::engine_device();
    ASSERT_TRUE(device);
    auto created = create_engine(device, VK_FORMAT_R8G8B8A8_UNORM);
    ASSERT_TRUE(created) << created.error();
    engine.emplace(std::move(*created));
    auto made = gpu::create_command_pool(device);
    ASSERT_TRUE(made) << made.error();
    pool.emplace(std::move(*made));
  }
  // The renderer's share of a frame: the engine's prepare copies rows.
  void draw_frames(int frames) {
    // Only the engine and pool are passed, so the app's gpu_ready_photo and gpu_upload_photo
    // cannot change until the next prepare_engine call.
    for (int i = 0; i < frames; ++i) test::run_prepare_frame(*engine, *pool, {}, {});
  }
  // Frames until the active photo is ready; -1 when it never is.
  int frames_until_ready(int limit = 20) {
    // Returns the number of frames drawn before readiness. For a small photo the call at i = 0
    // starts the upload, one frame copies it, and the call at i = 1 finds it ready, giving 1. A
    // photo that is ready already gives 0.
    for (int i = 0; i < limit; ++i) {
      if (prepare_engine(app, *engine).ready) return i;
      draw_frames(1);
    }
    return -1;
  }
  void select(PhotoId id) {
    app.library.active = id;
    app.library.selection = {id};
  }

  // Photo 1 is active from the start: tests that never call select expect it to be the one
  // uploaded.
  StudioApp app = test::workspace(3);
  // Both are optional because they can only be made in SetUp. Members are destroyed in reverse
  // order, so the pool goes before the engine.
  std::optional<ImageEngine> engine;
  std::optional<gpu::CommandPool> pool;
};

TEST_F(EngineStep, AnUploadMakesThePhotoReadyAndAppliesTheRestoredViewOnlyThen) {
  cache_grey(app, 1, 128);
  // This differs from both the current view below and the default one, so the checks can tell a
  // restored view from an untouched or a fitted one.
  const ViewTransform restored{2.5f, {10.0f, -4.0f}, false};
  app.restored_view = restored;
  app.restored_view_photo = 1;
  app.view = ViewTransform{0.5f, {1.0f, 1.0f}, false};

  // This call only starts the upload. No frame has been drawn yet, so no rows have been copied.
  const PreparedPhoto first = prepare_engine(app, *engine);
  EXPECT_FALSE(first.ready);
  EXPECT_EQ(app.gpu_upload_photo, PhotoId(1));
  EXPECT_EQ(app.restored_view, restored) << "not applied before the photo is ready";
  EXPECT_EQ(app.view.scale, 0.5f);

  draw_frames(1);
  // The call after the drawn frame notices that the upload is done: it moves the photo from
  // uploading to ready and uses up the restored view in the same step.
  const PreparedPhoto ready = prepare_engine(app, *engine);
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(app.gpu_ready_photo, PhotoId(1));
  EXPECT_FALSE(app.gpu_upload_photo);
  EXPECT_EQ(app.view, restored);
  EXPECT_FALSE(app.restored_view);
  EXPECT_EQ(ready.figures.texture_uploads, 1u);

  // Ready frames change nothing more.
  app.view.scale = 3.0f;
  // The restored view was consumed above, so a later ready frame has nothing to apply and leaves
  // the user's zoom of 3 alone.
  EXPECT_TRUE(prepare_engine(app, *engine).ready);
  EXPECT_EQ(app.view.scale, 3.0f);
}

TEST_F(EngineStep, WithoutARestoredViewTheReadyPhotoIsFitted) {
  cache_grey(app, 1, 90);
  // Zoomed and panned away from the default, so that the reset to ViewTransform{}, the fitted
  // view, shows.
  app.view = ViewTransform{4.0f, {30.0f, 30.0f}, false};
  EXPECT_EQ(frames_until_ready(), 1);
  EXPECT_EQ(app.view, ViewTransform{});
}

TEST_F(EngineStep, AnotherPhotoChosenMidUploadDropsTheOldUploadInTheSameFrame) {
  cache_grey(app, 1, 60, 1200);  // two slices: still uploading after a frame
  // Photo 2 keeps the default side of 8, so a single frame completes it once its upload has
  // started.
  cache_grey(app, 2, 200);
  prepare_engine(app, *engine);
  draw_frames(1);
  // Precondition: had photo 1 finished here, there would be no upload left to drop and the switch
  // would prove nothing.
  ASSERT_TRUE(engine->pending);
  ASSERT_EQ(app.gpu_upload_photo, PhotoId(1));

  select(2);
  prepare_engine(app, *engine);
  EXPECT_EQ(app.gpu_upload_photo, PhotoId(2));
  // Something was pending before the switch too, so only the path of the source proves that the
  // upload now belongs to photo 2.
  ASSERT_TRUE(engine->pending);
  EXPECT_EQ(engine->pending->source.info.path, "/photos/photo-2.jpg");

  // Its upload was started above but no frame has been drawn since, so the first call still finds
  // it unfinished and one frame follows.
  EXPECT_EQ(frames_until_ready(), 1);
  EXPECT_EQ(engine->shown->path, "/photos/photo-2.jpg");
}

TEST_F(EngineStep, NoActivePhotoAbandonsTheUploadAndDrawsTheDefaults) {
  cache_grey(app, 1, 60, 1200);
  // A setting away from the defaults, so that default adjustments in the result cannot have come
  // from this photo.
  app.library.photos[0].edits.exposure = 1.5f;
  prepare_engine(app, *engine);
  app.library.active.reset();
  const PreparedPhoto prepared = prepare_engine(app, *engine);
  EXPECT_FALSE(prepared.ready);
  EXPECT_FALSE(app.gpu_upload_photo);
  EXPECT_FALSE(engine->pending);
  EXPECT_FALSE(engine->status.uploading);
  EXPECT_TRUE(adjustments_equal(prepared.shown, Adjustments{}));
}

TEST_F(EngineStep, GoingBackToARecentPhotoNeedsNoUpload) {
  cache_grey(app, 1, 60);
  cache_grey(app, 2, 200);
  ASSERT_EQ(frames_until_ready(), 1);
  select(2);
  ASSERT_EQ(frames_until_ready(), 1);
  // Both photos have been uploaded by now. The counter is the baseline: an unchanged value after
  // going back proves that the engine reused the source it still held.
  const std::uint64_t uploads = engine->status.texture_uploads;

  select(1);
  // No frame is drawn between selecting the photo and this check, so readiness cannot come from a
  // fresh copy of rows.
  const PreparedPhoto back = prepare_engine(app, *engine);
  EXPECT_TRUE(back.ready) << "ready in the same frame";
  EXPECT_FALSE(app.gpu_upload_photo);
  EXPECT_FALSE(engine->pending);
  EXPECT_EQ(engine->status.texture_uploads, uploads);
  EXPECT_EQ(engine->shown->path, "/photos/photo-1.jpg");
}

TEST_F(EngineStep, AReloadWaitsForTheWorkersThenDropsEverythingHeldOfThePhoto) {
  cache_grey(app, 1, 60);
  ASSERT_EQ(frames_until_ready(), 1);
  app.load_failures[1] = "old failure";
  app.thumbnail_failures[1] = "old thumbnail failure";
  // The far ends, request_rx and event_tx, are unused but stay in scope, so both channels keep
  // their other side while the step runs.
  auto [request_tx, request_rx] = make_channel<MediaRequest>();
  auto [event_tx, event_rx] = make_channel<MediaEvent>();
  app.media_worker = MediaWorker{std::move(request_tx), std::move(event_rx), true};
  app.deferred_preview_load = 1;

  prepare_engine(app, *engine);
  // While the worker is pending, the request is kept and nothing is dropped yet: the photo stays
  // ready on screen.
  EXPECT_EQ(app.deferred_preview_load, PhotoId(1)) << "waits while a media request is in flight";
  EXPECT_EQ(app.gpu_ready_photo, PhotoId(1));

  app.media_worker->pending = false;
  // With the worker idle, one call clears the request and everything held under the photo's id.
  // The preview is gone from the cache as well, so there is nothing to upload and the photo is not
  // ready.
  const PreparedPhoto after = prepare_engine(app, *engine);
  EXPECT_FALSE(app.deferred_preview_load);
  EXPECT_FALSE(after.ready);
  EXPECT_FALSE(app.gpu_ready_photo);
  EXPECT_FALSE(contains_preview(app.preview_cache, 1));
  EXPECT_FALSE(app.photo_media.contains(1));
  EXPECT_FALSE(app.load_failures.contains(1));
  EXPECT_FALSE(app.thumbnail_failures.contains(1)) << "its tile asks for a thumbnail again";
  EXPECT_FALSE(engine->current) << "the engine's copy went too";
  // Checking current alone would miss a copy kept for going back to the photo, which could bring
  // the old pixels back under the same path.
  EXPECT_FALSE(reuse_cached_source(*engine, "/photos/photo-1.jpg"));
}

TEST_F(EngineStep, StaleSourcesLeaveTheEngine) {
  cache_grey(app, 1, 60);
  cache_grey(app, 2, 200);
  ASSERT_EQ(frames_until_ready(), 1);
  select(2);
  ASSERT_EQ(frames_until_ready(), 1);
  // Photo 1 is held but no longer shown, since photo 2 is current. Stale sources are named by
  // path, not by photo id, and the list is emptied once handled.
  app.stale_sources = {"/photos/photo-1.jpg"};
  prepare_engine(app, *engine);
  EXPECT_TRUE(app.stale_sources.empty());
  EXPECT_FALSE(reuse_cached_source(*engine, "/photos/photo-1.jpg"));
  // Only the named source goes; the photo on screen keeps its copy.
  EXPECT_TRUE(reuse_cached_source(*engine, "/photos/photo-2.jpg"));
}

TEST_F(EngineStep, APreviewTheGpuRefusesBecomesTheLoadFailureAndIsNotRetried) {
  PreviewImage empty = cache_grey(app, 1, 60);
  empty.info.preview_size = {0, 0};
  // The preview cached by cache_grey is taken out first, so that the altered one with a size of 0
  // by 0 is what the step finds.
  take_preview(app.preview_cache, 1);
  test::cache_preview(app, 1, empty);

  EXPECT_FALSE(prepare_engine(app, *engine).ready);
  EXPECT_EQ(app.load_failures[1], INVALID_PREVIEW_ERROR);
  // The refusal is settled within one call: the failure is recorded and no upload is left waiting
  // for a later frame.
  EXPECT_FALSE(app.gpu_upload_photo);
}

// ---- The benchmark ---------------------------------------------------------------------

fs::path scratch(const std::string& name) {
  return test::program_scratch("quorl-bench-test") / name;
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps line endings as written. A file that cannot be opened reads as an empty
  // string, which then fails the comparisons.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BenchmarkReport, SixColumnsWithSixDecimalsAndAnEmptyGpuFieldUntilOneIsKnown) {
  // The GPU time comes first in the sample but fifth in the report, and the frame number is the
  // sample's index.
  const std::vector<BenchmarkSample> samples = {
      {std::nullopt, 16.7, 2.1, 0.4, 1},
      {3.25, 16.0, 1.0, 0.0, 1},
      {0.0000004, 1234.5678901, 0.0, 12.0, 18446744073709551615ull},
  };
  // An unknown GPU time leaves its field empty, while 0.0000004 rounds to 0.000000 and is still
  // printed. The last count is the largest unsigned 64-bit value, which a signed or floating
  // conversion would spoil.
  EXPECT_EQ(benchmark_report_text(samples),
            "frame,cadence_ms,ui_cpu_ms,prepare_cpu_ms,latest_delayed_gpu_ms,texture_upload_count\n"
            "0,16.700000,2.100000,0.400000,,1\n"
            "1,16.000000,1.000000,0.000000,3.250000,1\n"
            "2,1234.567890,0.000000,12.000000,0.000000,18446744073709551615\n");
  EXPECT_EQ(benchmark_report_text({}),
            "frame,cadence_ms,ui_cpu_ms,prepare_cpu_ms,latest_delayed_gpu_ms,texture_upload_count\n");
}

// No engine is involved: the prepared photo and its figures are filled in by hand, and
// run_benchmark_step may change what is shown.
struct BenchmarkStep : ::testing::Test {
  void SetUp() override {
    app.benchmark = BenchmarkRun{};
    app.benchmark->duration_seconds = 2.0;
    app.benchmark->output = scratch("nested/deeper/session.csv");
    // Removes the "nested" folder itself, so both levels are absent and the report's writer has to
    // create them. A folder that does not exist yet is no error.
    fs::remove_all(app.benchmark->output.parent_path().parent_path());
    app.library.photos[0].edits.exposure = 0.7f;
    prepared.ready = true;
    prepared.shown = app.library.photos[0].edits;
    prepared.figures.prepare_cpu_ms = 0.25;
    prepared.figures.texture_uploads = 1;
  }
  bool step(double cadence = 16.0) {
    bool closed = false;
    // The callback stands in for closing the window; step returns whether it was called during
    // this one step.
    run_benchmark_step(app, prepared, cadence, [&] { closed = true; });
    return closed;
  }

  StudioApp app = test::workspace(1);
  PreparedPhoto prepared;
};

TEST_F(BenchmarkStep, WaitsForThePhotoThenAnimatesFromItsFirstReadyFrame) {
  prepared.ready = false;
  EXPECT_FALSE(step());
  // The clock starts with the first ready frame, so time spent loading is not counted in the run.
  EXPECT_FALSE(app.benchmark->start);
  EXPECT_EQ(prepared.shown.exposure, 0.7f);

  prepared.ready = true;
  EXPECT_FALSE(step());
  ASSERT_TRUE(app.benchmark->start);
  // t is about 0: exposure 2 sin t, contrast 1 + 0.4 sin 1.7t.
  EXPECT_NEAR(prepared.shown.exposure, 0.0f, 0.01f);
  EXPECT_NEAR(prepared.shown.contrast, 1.0f, 0.01f);
  // The animation goes into the photo's own edits as well as the shown ones, which is why the run
  // must put them back at its end.
  EXPECT_EQ(app.library.photos[0].edits.exposure, prepared.shown.exposure);
  EXPECT_TRUE(app.benchmark->samples.empty()) << "no sample in the warm-up";

  // Moving the start back replaces sleeping. At t = 1.2 s the exposure is 2 sin 1.2, about 1.86,
  // and the contrast 1 + 0.4 sin 2.04, about 1.36; the tolerance covers the time that passes
  // before the step reads the clock.
  app.benchmark->start = MonotonicClock::now() - 1200ms;
  app.ui_cpu_ms = 3.5;
  EXPECT_FALSE(step(17.0));
  EXPECT_NEAR(prepared.shown.exposure, 2.0f * std::sin(1.2f), 0.02f);
  EXPECT_NEAR(prepared.shown.contrast, 1.0f + 0.4f * std::sin(1.7f * 1.2f), 0.02f);
  ASSERT_EQ(app.benchmark->samples.size(), 1u);
  const BenchmarkSample& sample = app.benchmark->samples[0];
  EXPECT_EQ(sample.cadence_ms, 17.0);
  EXPECT_EQ(sample.ui_cpu_ms, 3.5);
  EXPECT_EQ(sample.prepare_cpu_ms, 0.25);
  EXPECT_EQ(sample.texture_upload_count, 1u);
  EXPECT_FALSE(sample.latest_delayed_gpu_ms);
}

TEST_F(BenchmarkStep, TheLastFrameWritesTheReportIntoANewFolderAndClosesTheWindow) {
  app.benchmark->start = MonotonicClock::now() - 1s;
  step();
  prepared.figures.latest_delayed_gpu_ms = 4.5;
  step();
  // 2.6 s is past the two-second duration, so the next step is the last. It becomes row 2, after
  // the two sampled above.
  app.benchmark->start = MonotonicClock::now() - 2600ms;
  // Copied now because the closing step resets app.benchmark, and the path with it.
  const fs::path output = app.benchmark->output;
  EXPECT_TRUE(step());
  EXPECT_FALSE(app.benchmark) << "the run ends";
  EXPECT_FALSE(app.error);
  const std::string report = read_file(output);
  EXPECT_EQ(report.substr(0, report.find('\n')), BENCHMARK_REPORT_HEADER);
  // The leading newline ties the match to the start of a row. Row 0 was sampled before a GPU time
  // was known, so its field is empty.
  EXPECT_NE(report.find("\n0,16.000000,0.000000,0.250000,,1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n2,16.000000,0.000000,0.250000,4.500000,1\n"), std::string::npos)
      << "the closing frame is sampled too: " << report;

  // Once ended, nothing more happens.
  EXPECT_FALSE(step());
}

TEST_F(BenchmarkStep, AReportThatCannotBeWrittenKeepsTheWindowOpenWithTheFailure) {
  // A plain file where the path needs a folder: creating "sub" beneath it fails, whatever rights
  // the test runs with.
  const fs::path blocker = scratch("a-file");
  std::ofstream(blocker) << "x";
  app.benchmark->output = blocker / "sub" / "session.csv";
  Photo& photo = app.library.photos[0];
  ASSERT_TRUE(record_history_step(photo.history, photo.edits));  // its settings as recorded
  // A full copy, not a reference, because the animation writes to the photo in place.
  const Photo before = photo;
  const std::size_t steps = photo.history.steps.size();
  app.benchmark->start = MonotonicClock::now() - 1s;
  EXPECT_FALSE(step());
  // Runs the editor's usual commit in the middle of the animation, where a recorded step would
  // leave the animated values in the history.
  commit_frame_edits(app, false);
  EXPECT_FALSE(adjustments_equal(app.library.photos[0].edits, before.edits)) << "animating";
  app.benchmark->start = MonotonicClock::now() - 3s;
  EXPECT_FALSE(step());
  ASSERT_TRUE(app.error);
  EXPECT_EQ(*app.error, "Benchmark failed: Not a directory");
  // The run ends on a failed write too, so later frames neither animate nor try to write again.
  EXPECT_FALSE(app.benchmark);
  // The window looks like any other from now on, so it says, for as long as
  // it stays open, that nothing done in it is saved; the failure shows too.
  app.status = "Grade copied";
  const std::vector<Notice> shown = frame_notices(app);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text,
            "This window was started for a benchmark: nothing done in it is saved. Start Quorl "
            "again without --benchmark to keep your work.");
  EXPECT_EQ(shown[1].text, "Grade copied");
  app.status.reset();
  ASSERT_EQ(frame_notices(app).size(), 2u);
  EXPECT_EQ(frame_notices(app)[1].text, "Benchmark failed: Not a directory");

  // The editor goes on with the photo as it was: the animation is no edit,
  // and nothing of it can be undone or saved.
  EXPECT_EQ(std::memcmp(&app.library.photos[0].edits, &before.edits, sizeof(Adjustments)), 0);
  for (int frame = 0; frame < 3; ++frame) commit_frame_edits(app, false);
  EXPECT_EQ(app.library.photos[0].history.steps.size(), steps);
  EXPECT_EQ(app.library.photos[0].revision, before.revision);
}

TEST_F(BenchmarkStep, EveryPhotoTheRunAnimatedGetsItsOwnSettingsBack) {
  app = test::workspace(2);
  // The new workspace replaced the app together with its benchmark, so the setup is run again on
  // it.
  SetUp();
  const Adjustments first = app.library.photos[0].edits;
  const Adjustments second = app.library.photos[1].edits;
  app.library.active = app.library.photos[0].id;
  app.benchmark->start = MonotonicClock::now() - 1s;
  step();
  app.library.active = app.library.photos[1].id;  // another photo shown mid-run
  step();
  app.benchmark->start = MonotonicClock::now() - 3s;
  EXPECT_TRUE(step());
  // The settings are put back for each photo that was animated, not just for the one active when
  // the run ends.
  EXPECT_EQ(std::memcmp(&app.library.photos[0].edits, &first, sizeof(Adjustments)), 0);
  EXPECT_EQ(std::memcmp(&app.library.photos[1].edits, &second, sizeof(Adjustments)), 0);
}

}  // namespace
}  // namespace quorl
