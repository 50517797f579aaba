#include <imgui.h>

#include "app/commands.h"
#include "app/frame.h"
#include "app/keys.h"
#include "app/updates.h"
#include "app/worker_events.h"
#include "base/log.h"
#include "studio/studio.h"
#include "ui/grading/grading_ui.h"
#include "ui/presets/presets_ui.h"
#include "ui/shell/widgets.h"
#include "ui/windows/windows.h"

namespace quorl {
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

  // A write of the storage that began or stopped failing since the last
  // frame, or that made a removed database again.
  if (storage::Storage* storage = frame.storage()) {
    note_storage_writes(app, storage->write_failure(), storage->location());
    note_storage_ownership(app, storage->ownership(), storage->location());
    if (const auto removed = storage->take_remade()) {
      note_storage_remade(app, storage->location(), *removed);
    }
  }
  // While a close's question is up, it is the one window drawn over the
  // layout, and the keys are its own.
  const bool asking = app.unsaved_close.has_value() || app.save_close.has_value();

  // 2. One event per worker: project, preset, media, export.
  poll_worker_events(app, window_thumbnail_uploader(frame));
  // 3.
  reset_before_bridge(app, ImGui::GetIO().MouseDown[ImGuiMouseButton_Left]);
  // 4. Bridge requests, at most MAX_BRIDGE_REQUESTS_PER_FRAME, while the user
  //    is not in the middle of a manual edit.
  const ImGuiIO& io = ImGui::GetIO();
  bool pointer_held = false;
  for (bool down : io.MouseDown) pointer_held = pointer_held || down;
  app.manual_edit_in_progress =
      pointer_held || io.WantTextInput || ui::slider_reset_may_follow().has_value();
  if (app.bridge && app.serve_bridge && !asking) app.serve_bridge(app);
  // 5.
  reset_after_bridge(app);
  // 6. Crop repair against known source sizes.
  repair_rotated_crops(app);
  // 7. Dropped files, whatever has the focus.
  if (const auto& dropped = frame.input().dropped_files; !dropped.empty()) {
    import_files(app, dropped);
  }
  // 8. Keyboard shortcuts, unless a text field has the keys. A press a
  //    shortcut took reaches no widget.
  {
    KeyInput keys = key_input(frame.input());
    run_shortcuts(app, keys, io.WantTextInput);
    for (const KeyEvent& press : keys.consumed) frame.take_key_press(press.place);
  }
  // 9.
  follow_active_photo(app);
  // 10. Engine preparation: the active photo's preview current on the GPU.
  shell::RenderState* render = frame.render_state();
  PreparedPhoto prepared = render ? prepare_engine(app, *render) : PreparedPhoto{};
  // 11. The benchmark step, once that preview is ready.
  run_benchmark_step(app, prepared, app.frame_intervals.back(), [&frame] { frame.close(); });

  // 12. Fullscreen follows focus mode; then the layout.
  if (const auto fullscreen = take_fullscreen_change(app)) frame.set_fullscreen(*fullscreen);
  lay_out_frame(app, frame, prepared);
  // 13. Inline windows, first group; a key recorded for a shortcut goes to
  //     the capture before the settings window is drawn.
  if (asking) {
    ui::show_unsaved_close_window(app, key_input(frame.input()));
    ui::show_save_close_window(app, key_input(frame.input()));
  } else {
    ui::show_export_window(app, prepared.ready);
    ui::show_replace_workspace_window(app);
    ui::show_export_replace_window(app, key_input(frame.input()));
    ui::show_project_save_question_window(app, key_input(frame.input()));
    ui::show_save_preset_window(app);
    ui::show_import_presets_window(app);
    if (render) ui::show_bridge_window(app, render->device);
    ui::run_shortcut_capture(app, key_input(frame.input()));
    ui::show_settings_window(app);
  }
  // 14. The automatic update check, then one answer of the update worker.
  if (const auto wake = run_automatic_update_check(app, MonotonicClock::now())) {
    frame.request_repaint_after(*wake);
  }
  if (app.update_worker) {
    if (auto event = poll_update_event(*app.update_worker)) apply_update_event(app, std::move(*event));
  }
  // 15. Inline windows, second group.
  if (!asking) {
    ui::show_updates_window(app, frame);
    ui::show_expanded_curves_window(app);
  }
  // 16. The media request.
  request_frame_media(app);

  // 17. Repaint scheduling.
  RepaintFacts facts = repaint_facts(app);
  facts.pointer_held = pointer_button_held();
  facts.had_input = frame.input().events > 0;
  if (const auto delay = repaint_delay(facts)) frame.request_repaint_after(*delay);

  // 18. Change detection, history and journal commit; a value being typed
  //     is not committed before its field is left, nor a click on a slider's
  //     track while a second could still make it a reset. A new step shows
  //     in the history, and the journal's in the menus, from the next frame
  //     on.
  const auto reset_wait = ui::slider_reset_may_follow();
  if (reset_wait) frame.request_repaint_after(*reset_wait);
  if (commit_frame_edits(app, pointer_button_held() || ImGui::GetIO().WantTextInput ||
                                  reset_wait.has_value())) {
    frame.request_repaint();
  }

  // 19. Frame end.
  end_frame_timing(app, start, MonotonicClock::now());
}

shell::App::UnsavedClose StudioShellApp::final_save_failed(const std::string& error) {
  if (app_->window_unseen) {
    if (closed_unsaved_) closed_unsaved_(error);
    return UnsavedClose::Close;
  }
  // Also where a user who started the editor from a terminal looks for why
  // it has not closed.
  const bool lost = storage_ && storage_->ownership() == storage::Ownership::Lost;
  log_message(LogLevel::Warning,
              "Last changes not saved: " + error +
                  (lost ? ". The window asks whether to stay open or close without saving."
                        : ". The window asks whether to try again or close without saving."));
  app_->unsaved_close = UnsavedCloseQuestion{error, std::nullopt, lost};
  return UnsavedClose::Ask;
}

std::optional<shell::App::UnsavedClose> StudioShellApp::unsaved_close_answer() {
  if (!app_->unsaved_close || !app_->unsaved_close->try_again) return std::nullopt;
  const UnsavedCloseQuestion answered = *std::exchange(app_->unsaved_close, std::nullopt);
  if (*answered.try_again) {
    return answered.library_lost ? UnsavedClose::KeepOpen : UnsavedClose::TryAgain;
  }
  if (closed_unsaved_) closed_unsaved_(answered.error);
  return UnsavedClose::Close;
}

void update_app(StudioApp& app, shell::Frame& frame) {
  if (frame.render_state() != nullptr) update_frame(app, frame);
  install_requested_update(app, frame);
}

}  // namespace quorl
