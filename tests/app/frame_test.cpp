/*
 * Checks the steps that surround the drawing of a frame: its timing, the state cleared or kept
 * between frames, the fullscreen switch and the delay until the next repaint. What one frame
 * leaves for the next lives in StudioApp, so the tests set its fields, call the step and read the
 * fields or the returned value. No window is needed, and the timing test passes in time points of
 * its own, so its results do not depend on how fast it runs.
 */
#include "app/frame.h"

#include <gtest/gtest.h>

#include "fake_workers.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;
using Time = MonotonicClock::time_point;

TEST(FrameTiming, IntervalsFromConstructionKeepTheLast240AndNeverGoNegative) {
  const Time built = Time(100s);
  StudioApp app = default_studio_app(built);
  // The first frame measures the time since construction.
  Time start = begin_frame_timing(app, built + 1500us);
  ASSERT_EQ(app.frame_intervals.size(), 1u);
  EXPECT_DOUBLE_EQ(app.frame_intervals.back(), 1.5);
  // The frame's start is kept as the point the next interval is measured from.
  EXPECT_EQ(app.last_frame, start);
  end_frame_timing(app, start, start + 250us);
  EXPECT_DOUBLE_EQ(app.ui_cpu_ms, 0.25);

  // 240 more frames of 2, 3, 4, ... ms: the first interval is gone.
  Time t = start;
  // Adds intervals of 2 to 241 ms. With the first 1.5 ms that makes 241 values, one more than is
  // kept, so the oldest drops out.
  for (int i = 0; i < 240; ++i) {
    t += std::chrono::milliseconds(2 + i);
    begin_frame_timing(app, t);
  }
  ASSERT_EQ(app.frame_intervals.size(), 240u);
  EXPECT_DOUBLE_EQ(app.frame_intervals.front(), 2.0);
  EXPECT_DOUBLE_EQ(app.frame_intervals.back(), 241.0);

  // A clock that steps back records exactly 0, for the interval and the frame.
  const Time earlier = t - 5ms;
  begin_frame_timing(app, earlier);
  EXPECT_EQ(app.frame_intervals.back(), 0.0);
  EXPECT_EQ(app.frame_intervals.size(), 240u);
  // The stored time follows the clock backwards, so the next interval counts from the earlier time
  // and is not stuck at 0 until the clock catches up.
  EXPECT_EQ(app.last_frame, earlier);
  end_frame_timing(app, earlier, earlier - 1ms);
  EXPECT_EQ(app.ui_cpu_ms, 0.0);
}

TEST(FramePhases, TheCompareRequestLastsWhileThePrimaryButtonIsHeld) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  app.compare_held = true;
  reset_before_bridge(app, true);
  EXPECT_TRUE(app.compare_held);
  reset_before_bridge(app, false);
  EXPECT_FALSE(app.compare_held);
}

// The sampler's return view, the restored view and the crop target each remember a photo. Each is
// kept only while that photo matches the active one, and the last three fields of a case say which
// survive.
TEST(FramePhases, SamplerRestoredViewAndCropToolFollowTheActivePhoto) {
  struct Case {
    const char* name;
    std::optional<PhotoId> active;
    PhotoId sampler_photo;
    std::optional<PhotoId> restored_for;
    PhotoId crop_photo;
    bool sampler_kept, restored_kept, crop_kept;
  };
  const Case cases[] = {
      {"all on the active photo", 1, 1, 1, 1, true, true, true},
      {"active photo changed", 2, 1, 1, 1, false, false, false},
      {"no active photo", std::nullopt, 1, 1, 1, false, false, false},
      {"view restored without a photo, none active", std::nullopt, 1, std::nullopt, 1, false,
       true, false},
      {"view restored without a photo, one active", 1, 1, std::nullopt, 1, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = default_studio_app(MonotonicClock::now());
    app.library.active = c.active;
    app.compare_held = true;
    // The three views have different zooms, 3, 2 and 0.5, so a mix-up between them would show.
    app.view = ViewTransform{3.0f, {10.0f, -4.0f}, false};
    app.return_view = ReturnView{c.sampler_photo, ViewTransform{2.0f, {1, 1}, false},
                                 PickerMode::Neutral};
    app.restored_view = ViewTransform{0.5f, {0, 0}, false};
    // No photo is a value of its own here: it matches when no photo is active and stops matching
    // once one is.
    app.restored_view_photo = c.restored_for;
    app.crop_tool_active = true;
    app.crop_target = std::make_pair(c.crop_photo, Crop{});
    app.thumbnail_requests = {1, 2};
    app.tile_rects[1] = ScreenRect{0, 0, 10, 10};

    reset_before_bridge(app);
    EXPECT_FALSE(app.compare_held);
    EXPECT_EQ(app.return_view.has_value(), c.sampler_kept);
    // When the sampler's photo is no longer active, the view falls back to the default and not to
    // the one saved in return_view.
    EXPECT_EQ(app.view, c.sampler_kept ? (ViewTransform{3.0f, {10.0f, -4.0f}, false})
                                       : ViewTransform{});
    reset_after_bridge(app);
    EXPECT_TRUE(app.thumbnail_requests.empty());
    EXPECT_TRUE(app.tile_rects.empty());
    follow_active_photo(app);
    EXPECT_EQ(app.restored_view.has_value(), c.restored_kept);
    EXPECT_EQ(app.crop_tool_active, c.crop_kept);
    EXPECT_EQ(app.crop_target.has_value(), c.crop_kept);
  }
}

// Taking a change consumes it: a value comes back once after focus_mode flips, then nothing until
// it flips again.
TEST(FramePhases, FullscreenIsSentOnlyWhenFocusModeChanges) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  EXPECT_EQ(take_fullscreen_change(app), std::nullopt);
  app.focus_mode = true;
  EXPECT_EQ(take_fullscreen_change(app), true);
  EXPECT_EQ(take_fullscreen_change(app), std::nullopt);
  app.focus_mode = false;
  EXPECT_EQ(take_fullscreen_change(app), false);
  EXPECT_EQ(take_fullscreen_change(app), std::nullopt);
}

// Urgency is an order of reasons, not the shortest delay: input alone gives 25 ms, but input with
// a pending import gives 50. No value means that no repaint is asked for.
TEST(FramePhases, RepaintDelayTakesTheMostUrgentReason) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    RepaintFacts facts;
    std::optional<milliseconds> delay;
  };
  const Case cases[] = {
      {"idle", {}, std::nullopt},
      {"input only", {.had_input = true}, milliseconds(25)},
      {"import pending", {.import_requested = true, .had_input = true}, milliseconds(50)},
      {"media busy", {.media_busy = true}, milliseconds(50)},
      {"export running", {.export_running = true}, milliseconds(50)},
      {"project running", {.project_running = true}, milliseconds(50)},
      {"preset files", {.preset_busy = true}, milliseconds(50)},
      {"pointer held beats busy", {.pointer_held = true, .media_busy = true}, milliseconds(0)},
      {"continuous", {.continuous = true}, milliseconds(0)},
      {"upload", {.uploading = true}, milliseconds(0)},
      {"benchmark", {.benchmark_running = true}, milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repaint_delay(c.facts), c.delay);
  }
}

TEST(FramePhases, RepaintFactsComeFromTheWorkersAndTheUpload) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  auto media = testing::attach_media_worker(app);
  auto presets = testing::attach_preset_worker(app);
  // Workers that are attached but idle give no reason to repaint.
  EXPECT_EQ(repaint_delay(repaint_facts(app)), std::nullopt);
  app.preset_worker->busy = true;
  EXPECT_EQ(repaint_delay(repaint_facts(app)), std::chrono::milliseconds(50));
  app.preset_worker->busy = false;
  app.media_worker->pending = true;
  EXPECT_EQ(repaint_delay(repaint_facts(app)), std::chrono::milliseconds(50));
  // The media request is still pending here, so this also shows the upload's 0 ms winning over the
  // worker's 50.
  app.gpu_upload_photo = 3;
  EXPECT_EQ(repaint_delay(repaint_facts(app)), std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace quorl
