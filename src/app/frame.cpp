#include "app/frame.h"

#include <imgui.h>

#include "app/worker_events.h"
#include "app/commands.h"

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

void reset_before_bridge(StudioApp& app) {
  app.compare_held = false;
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
  facts.import_requested = app.import_requested;
  return facts;
}

namespace {

bool pointer_button_held() {
  const ImGuiIO& io = ImGui::GetIO();
  for (int button = 0; button < 5; ++button) {
    if (io.MouseDown[button]) return true;
  }
  return false;
}

}  // namespace

void update_frame(StudioApp& app, shell::Frame& frame) {
  // 1. Frame start and timing.
  const auto start = begin_frame_timing(app, MonotonicClock::now());
  app.frame_seen = true;

  // 2. One event per worker: project, preset, media, export.
  poll_worker_events(app, window_thumbnail_uploader(frame));
  // 3.
  reset_before_bridge(app);
  // 4. Bridge requests, at most MAX_BRIDGE_REQUESTS_PER_FRAME, while the user
  //    is not in the middle of a manual edit.
  const ImGuiIO& io = ImGui::GetIO();
  bool pointer_held = false;
  for (bool down : io.MouseDown) pointer_held = pointer_held || down;
  app.manual_edit_in_progress = pointer_held || io.WantTextInput;
  if (app.bridge && app.serve_bridge) app.serve_bridge(app);
  // 5.
  reset_after_bridge(app);
  // 6. Crop repair against known source sizes.
  repair_rotated_crops(app);
  // 7. Dropped files, whatever has the focus.
  if (const auto& dropped = frame.input().dropped_files; !dropped.empty()) {
    import_files(app, dropped);
  }
  // 8. Keyboard shortcuts (with the shortcut map).
  // 9.
  follow_active_photo(app);
  // 10-11. Engine preparation and the benchmark step (with the engine).

  // 12. Fullscreen follows focus mode; then the layout (with the panels).
  if (const auto fullscreen = take_fullscreen_change(app)) frame.set_fullscreen(*fullscreen);
  // 13-15. Inline windows and the update check (with their panels and the
  //        updater).
  // 16. The media request.
  request_frame_media(app);

  // 17. Repaint scheduling.
  RepaintFacts facts = repaint_facts(app);
  facts.pointer_held = pointer_button_held();
  facts.had_input = frame.input().events > 0;
  if (const auto delay = repaint_delay(facts)) frame.request_repaint_after(*delay);

  // 18. Change detection, history and journal commit; a value being typed
  //     is not committed before its field is left.
  commit_frame_edits(app, pointer_button_held() || ImGui::GetIO().WantTextInput);

  // 19. Frame end.
  end_frame_timing(app, start, MonotonicClock::now());
}

}  // namespace quorl
