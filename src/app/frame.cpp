#include "app/frame.h"

namespace quorl {

double elapsed_ms(MonotonicClock::time_point from, MonotonicClock::time_point to) {
  if (to <= from) return 0.0;
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
  return double(nanoseconds.count()) / 1'000'000.0;
}

MonotonicClock::time_point begin_frame_timing(StudioApp& app, MonotonicClock::time_point now) {
  const double interval = elapsed_ms(app.last_frame, now);
  app.last_frame = now;
  // Oldest out first, so a full history never grows past its capacity.
  if (app.frame_intervals.size() >= FRAME_HISTORY_LEN) app.frame_intervals.pop_front();
  app.frame_intervals.push_back(interval);
  return now;
}

void end_frame_timing(StudioApp& app, MonotonicClock::time_point start,
                      MonotonicClock::time_point now) {
  app.ui_cpu_ms = elapsed_ms(start, now);
}

void reset_before_bridge(StudioApp& app, bool primary_held) {
  if (!primary_held) app.compare_held = false;
  if (app.return_view &&
      (!app.library.active || *app.library.active != app.return_view->photo)) {
    app.return_view.reset();
    app.view = ViewTransform{};
  }
}

void reset_after_bridge(StudioApp& app) {
  app.thumbnail_requests.clear();
  app.tile_rects.clear();
}

void follow_active_photo(StudioApp& app) {
  if (app.restored_view && app.restored_view_photo != app.library.active) {
    app.restored_view.reset();
    app.restored_view_photo.reset();
  }
  if (app.crop_tool_active && app.crop_target &&
      (!app.library.active || app.crop_target->first != *app.library.active)) {
    app.crop_tool_active = false;
    app.crop_target.reset();
    app.crop_drag = CropDrag{};
  }
}

std::optional<bool> take_fullscreen_change(StudioApp& app) {
  if (app.focus_mode == app.fullscreen_applied) return std::nullopt;
  app.fullscreen_applied = app.focus_mode;
  return app.focus_mode;
}

std::optional<std::chrono::milliseconds> repaint_delay(const RepaintFacts& facts) {
  using std::chrono::milliseconds;
  if (facts.continuous || facts.uploading || facts.benchmark_running || facts.pointer_held) {
    return milliseconds(0);
  }
  if (facts.media_busy || facts.export_running || facts.project_running || facts.preset_busy ||
      facts.import_requested) {
    return milliseconds(50);
  }
  if (facts.had_input) return milliseconds(25);
  return std::nullopt;
}

RepaintFacts repaint_facts(const StudioApp& app) {
  RepaintFacts facts;
  facts.continuous = app.continuous_frames;
  facts.uploading = app.gpu_upload_photo.has_value();
  facts.benchmark_running = app.benchmark.has_value();
  facts.media_busy = app.media_worker && app.media_worker->pending;
  facts.export_running = app.export_worker && app.export_worker->busy;
  facts.project_running = app.project_worker && app.project_worker->busy;
  facts.preset_busy = app.preset_worker && app.preset_worker->busy;
  facts.import_requested = app.import_requested;
  return facts;
}

}  // namespace quorl
