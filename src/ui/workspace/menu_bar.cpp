// The menu bar's row, the progress group, the label texts and the test probe.
#include "library/library.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/workspace/detail.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl::ui {
namespace {

// Dereferences the worker unchecked, so the caller must have found it present; show_menu_bar tests
// that and `busy` first.
void show_project_progress(StudioApp& app) {
  ProjectWorker& worker = *app.project_worker;
  // Each item on the middle of the bar, as the menus' titles are; the row
  // goes on where the titles' does.
  const toolkit::Rect bar = toolkit::menu_bar_rect();
  // Saved because centred() changes the cursor's y for every item. It is put back at the end, or
  // the next menu title would start at the Cancel button's height.
  const float row = ImGui::GetCursorScreenPos().y;
  // Moves only y and keeps x, so the items still follow one another along the bar. The floor keeps
  // a whole coordinate: centre 12 and height 13 give 5.5, placed at 5.
  const auto centred = [&bar](float height) {
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, std::floor(bar.centre().y - height / 2.0f)));
  };
  centred(ImGui::GetTextLineHeight());
  spinner();
  toolkit::note_widget("menu/Project spinner");
  // The spinner turns, and the counts follow the worker, without input.
  if (app.ctx) app.ctx->request_repaint();
  const std::string progress = project_progress_text(project_progress(worker));
  ImFont* small = interface_font(SMALL_TEXT_SIZE, false);
  // The count is drawn in the small font, so that font's height is centred, with the nominal size
  // standing in when no font is returned.
  centred(small ? small->FontSize : SMALL_TEXT_SIZE);
  small_note(progress);
  toolkit::note_widget("menu/Project progress", progress);
  // Only ever a plain store of true: the next request clears it.
  centred(std::min(ImGui::GetFrameHeight(), bar.height()));
  // The button is drawn even when there is no cancel flag; a click then does nothing.
  if (ImGui::Button("Cancel") && worker.cancel) worker.cancel->store(true);
  toolkit::note_widget("menu/Project Cancel");
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row));
}

}  // namespace

std::string command_label(std::string_view text, const ShortcutMap& shortcuts, Action action) {
  return std::string(text) + " · " + shortcut_label(shortcuts, action);
}

std::string undo_item_label(const Journal& journal, const ShortcutMap& shortcuts) {
  // back() must not be called on an empty vector, so this test comes first. The Edit menu still
  // draws the plain label, disabled.
  if (journal.undo_entries.empty()) return command_label("Undo", shortcuts, Action::Undo);
  return command_label("Undo " + journal.undo_entries.back().label, shortcuts, Action::Undo);
}

std::string redo_item_label(const Journal& journal, const ShortcutMap& shortcuts) {
  if (journal.redo_entries.empty()) return command_label("Redo", shortcuts, Action::Redo);
  return command_label("Redo " + journal.redo_entries.back().label, shortcuts, Action::Redo);
}

std::string project_progress_text(const ProjectProgress& progress) {
  // A total of 0 means not yet known; done 3 of 12 gives "Project 3/12".
  if (progress.total == 0) return "Project…";
  return "Project " + std::to_string(progress.done) + "/" + std::to_string(progress.total);
}

std::string project_folder_label(const std::filesystem::path& project_path) {
  // "folder/" names the folder too.
  std::filesystem::path name = project_path.filename();
  // A trailing slash leaves the filename empty: "/a/Trip/" has the parent "/a/Trip", whose
  // filename is "Trip".
  if (name.empty()) name = project_path.parent_path().filename();
  return path_text(name);
}

void small_note(std::string_view text, unsigned colour) {
  styled_text(text, SMALL_TEXT_SIZE, false, colour);
}

// The label can change with the bindings or the journal, while the probe name stays fixed, so
// tests can find the item by it.
bool menu_command(const std::string& label, std::string_view probe_name) {
  const bool clicked = ImGui::MenuItem(label.c_str());
  toolkit::note_widget(probe_name, label);
  return clicked;
}

// EndMenu may only follow a BeginMenu that returned true, so it stays inside each `if`. The notes
// stand outside, so the titles are recorded while their menus are closed too.
void show_menu_bar(StudioApp& app, bool active_preview_shown) {
  if (ImGui::BeginMenu("File")) {
    show_file_menu(app);
    ImGui::EndMenu();
  }
  toolkit::note_widget("menu/File", "File");
  if (app.project_worker && app.project_worker->busy) show_project_progress(app);
  if (ImGui::BeginMenu("Edit")) {
    show_edit_menu(app);
    ImGui::EndMenu();
  }
  toolkit::note_widget("menu/Edit", "Edit");
  if (ImGui::BeginMenu("Image")) {
    show_image_menu(app, active_preview_shown);
    ImGui::EndMenu();
  }
  toolkit::note_widget("menu/Image", "Image");
  if (ImGui::BeginMenu("View")) {
    show_view_menu(app);
    ImGui::EndMenu();
  }
  toolkit::note_widget("menu/View", "View");
  if (ImGui::BeginMenu("Settings")) {
    show_settings_menu(app);
    ImGui::EndMenu();
  }
  toolkit::note_widget("menu/Settings", "Settings");
  if (ImGui::BeginMenu("Export")) {
    // Holds references into `app`, so what the menu changes lands there at once and needs no
    // copying back.
    ExportMenuState state = export_menu_state(app);
    show_export_menu(state, active_preview_shown);
    ImGui::EndMenu();
  }
  toolkit::note_widget("menu/Export", "Export");
}

}  // namespace quorl::ui
