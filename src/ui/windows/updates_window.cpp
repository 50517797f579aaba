// The "Quorl updates" window over the application's update state: what is
// installed, what the last check said, the offered release and the steps
// from download to install.
#include <imgui.h>
#include "app/updates.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/windows/windows.h"

namespace quorl::ui {
namespace {

constexpr float RELEASE_HEADING_SIZE = 17.0f;
constexpr ImU32 INSTALL_TEXT = IM_COL32(0, 0, 0, 255);

// A missing worker counts as idle. The panel asks afresh at each use, since a button drawn earlier
// in the same frame may have changed the answer.
bool update_busy(const StudioApp& app) { return app.update_worker && app.update_worker->busy; }

// A widget of another window held by the pointer (a slider being dragged)
// keeps the install closed; the window's own buttons do not.
bool other_widget_dragged() {
  return toolkit::item_of_another_window_active() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
}

void show_install_controls(StudioApp& app, bool install_allowed) {
  small_text(
      "Your workspace is saved before Quorl closes. The per-user installer opens next; choose "
      "Open Quorl when it finishes. Photos and saved projects are preserved.");
  if (!install_allowed) small_text("Finish the current crop, save or export before installing.");
  // The button is drawn either way; while disabled it cannot be clicked, so install_requested
  // stays as it was.
  ImGui::BeginDisabled(!install_allowed);
  ImGui::PushStyleColor(ImGuiCol_Button, ACCENT);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ACCENT);
  ImGui::PushStyleColor(ImGuiCol_Text, INSTALL_TEXT);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  if (noted_button("Install update…")) app.install_requested = true;
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  ImGui::EndDisabled();
}

// The caller must have checked that available_release holds a value. `release` refers into it and
// is not read after any button below has acted, so a call that drops the offer leaves no dangling
// read.
void show_release(StudioApp& app, bool& close_requested) {
  const Release& release = *app.available_release;
  ImGui::Separator();
  styled_text(release.version, RELEASE_HEADING_SIZE, true);
  small_text(release_published_text(release));
  if (begin_scroll_area("release-notes", RELEASE_NOTES_MAX_HEIGHT)) {
    // The notes go in as an argument, so a percent sign in them is printed and not taken for a
    // format.
    ImGui::TextWrapped("%s", release.notes.c_str());
  }
  ImGui::EndChild();
  // The order decides: a running download shows its progress, other work the spinner, then an idle
  // worker offers the download, or the install once pending_install is set.
  if (update_busy(app) && app.update_downloading) {
    const DownloadProgress progress =
        download_progress(app.update_worker->downloaded->load(std::memory_order_relaxed),
                          release.size);
    ImGui::ProgressBar(progress.fraction, ImVec2(-FLT_MIN, 0.0f), progress.text.c_str());
    toolkit::note_widget("download-progress");
    if (noted_button("Cancel download")) cancel_update_download(app);
  } else if (update_busy(app)) {
    spinner();
  } else if (!app.pending_install) {
    if (noted_button("Download and verify")) start_update_download(app);
  } else {
    show_install_controls(app, update_install_allowed(app, other_widget_dragged()));
  }
  // Asked again: a download started above hides the skip.
  if (!update_busy(app) && noted_button("Skip this version")) {
    skip_available_release(app);
    close_requested = true;
  }
}

void show_update_prompt_buttons(StudioApp& app, bool& close_requested) {
  // Evaluated once, before the button: a check started inside the block does not unbalance the
  // pair.
  ImGui::BeginDisabled(update_busy(app));
  if (noted_button("Check again")) {
    app.update_check_manual = true;
    start_update_check(app);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Outside the disabled block, so the window can be put away while the worker runs.
  if (noted_button("Later")) close_requested = true;
}

void show_updates_panel(StudioApp& app, bool& close_requested) {
  ImGui::Text("Installed: %s", INSTALLED_VERSION_TEXT);
  ImGui::TextWrapped("%s", app.update_message.c_str());
  toolkit::note_widget("update-status");
  noted_checkbox("Check automatically on startup and every 6 hours",
                 &app.preferences.automatic_update_checks);
  if (app.available_release) {
    // Draws its own progress or spinner, hence the `else` for the one below.
    show_release(app, close_requested);
  } else if (update_busy(app)) {
    spinner();
  }
  show_update_prompt_buttons(app, close_requested);
}

}  // namespace

void show_updates_window(StudioApp& app, shell::Frame& frame) {
  if (!app.updates_window_open) return;
  ImGui::SetNextWindowSize(ImVec2(UPDATES_WINDOW_WIDTH, 0.0f), ImGuiCond_Always);
  bool open = true;
  bool close_requested = false;
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse;
  if (ImGui::Begin(UPDATES_WINDOW_NAME, &open, flags)) show_updates_panel(app, close_requested);
  ImGui::End();
  // The title bar's cross clears `open`, "Later" and the skip set close_requested; either one
  // closes the window from the next frame on.
  app.updates_window_open = open && !close_requested;
  // Asked after the panel, so work started by a press in this frame already gets its repaint.
  if (update_busy(app)) frame.request_repaint_after(UPDATE_PROGRESS_REPAINT);
}

}  // namespace quorl::ui
