// The bodies of the File, Edit, View, Settings and Export menus.
#include <algorithm>
#include <cfloat>

#include "app/commands.h"
#include "app/updates.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/workspace/detail.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl::ui {
namespace {

// These bounds apply both to the value shown and to the value stored.
constexpr int MIN_JPEG_QUALITY = 1;
constexpr int MAX_JPEG_QUALITY = 100;

// A selectable entry of a menu: shown selected, closes the menu on a click.
bool menu_choice(const char* label, bool selected, std::string_view probe_name) {
  const bool clicked = ImGui::Selectable(label, selected);
  toolkit::note_widget(probe_name, label);
  return clicked;
}

// ImGui flips `value` through the reference, so a caller may ignore the result, as the Settings
// menu does.
bool checkbox(const char* label, bool& value, std::string_view probe_name) {
  const bool clicked = ImGui::Checkbox(label, &value);
  toolkit::note_widget(probe_name, label);
  return clicked;
}

// Draws the state but stores nothing: the caller must set its field when this returns true. A
// click on the chosen button also returns true and merely stores the same value again.
bool radio(const char* label, bool chosen, std::string_view probe_name) {
  const bool clicked = ImGui::RadioButton(label, chosen);
  toolkit::note_widget(probe_name, label);
  return clicked;
}

// The command group, disabled as a whole unless `enabled`.
void show_file_menu_items(StudioApp& app, bool enabled) {
  const ShortcutMap& shortcuts = app.preferences.shortcuts;
  ImGui::BeginDisabled(!enabled);
  if (menu_command(command_label("Import photos…", shortcuts, Action::Import), "file/Import")) {
    // Import only raises a request flag here, while opening and saving are called directly from
    // the click.
    app.import_requested = true;
  }
  if (menu_command(command_label("Open project…", shortcuts, Action::OpenSave), "file/Open")) {
    open_project(app);
  }
  if (menu_command(command_label("Save project", shortcuts, Action::Save), "file/Save")) {
    save_project(app);
  }
  if (menu_command(command_label("Save project as…", shortcuts, Action::SaveAs), "file/Save as")) {
    save_project_as(app);
  }
  ImGui::Separator();
  // Nested disabling adds up: this can grey out Export in an enabled group, but cannot enable it
  // in a disabled one. Each BeginDisabled needs its own EndDisabled, hence the two in a row below.
  ImGui::BeginDisabled(!app.library.active);
  if (menu_command("Export photos…", "file/Export")) app.export_dialog_open = true;
  ImGui::EndDisabled();
  ImGui::EndDisabled();
}

}  // namespace

void show_file_menu(StudioApp& app) {
  if (app.project_path) {
    const std::string name = project_folder_label(*app.project_path);
    ImGui::TextUnformatted(name.c_str());
    toolkit::note_widget("file/Project name", name);
  }
  // A missing worker counts as idle. Either kind of work disables the whole group, so a running
  // export blocks Import, Open and Save as well.
  const bool project_running = app.project_worker && app.project_worker->busy;
  const bool export_running = app.export_worker && app.export_worker->busy;
  show_file_menu_items(app, !project_running && !export_running);
  ImGui::Separator();
  small_note(
      "Portable folder with copies of your photos.\nOpen selects a .quorlsave folder.\nSave "
      "before opening another project.\nLast workspace resumes automatically.");
}

void show_edit_menu(StudioApp& app) {
  const ShortcutMap& shortcuts = app.preferences.shortcuts;
  // A disabled item cannot be clicked, so undo_redo is not reached from here with an empty list.
  // Its flag picks the direction: false undoes, true redoes.
  ImGui::BeginDisabled(app.journal.undo_entries.empty());
  if (menu_command(undo_item_label(app.journal, shortcuts), "edit/Undo")) undo_redo(app, false);
  ImGui::EndDisabled();
  ImGui::BeginDisabled(app.journal.redo_entries.empty());
  if (menu_command(redo_item_label(app.journal, shortcuts), "edit/Redo")) undo_redo(app, true);
  ImGui::EndDisabled();
}

void show_view_menu(StudioApp& app) {
  // Both entries read the same flag in opposite senses, so the highlight shows which workspace is
  // current.
  if (menu_choice("Prepare workspace", app.prepare_view, "view/Prepare")) open_library_grid(app);
  if (menu_choice("Develop workspace", !app.prepare_view, "view/Develop")) {
    close_crop_tool(app);
    set_workspace(app, false);
  }
  ImGui::Separator();
  if (menu_command("Fit image", "view/Fit")) app.view.auto_fit = true;
  // History and looks share one panel: `history_visible` shows it and `looks_tab` picks the tab.
  // Both commands also leave the crop tool and switch to Develop, which is what false means to
  // set_workspace.
  if (menu_command("History panel", "view/History")) {
    close_crop_tool(app);
    set_workspace(app, false);
    app.history_visible = true;
    app.looks_tab = false;
  }
  if (menu_command("Preset looks", "view/Looks")) {
    app.history_visible = true;
    app.looks_tab = true;
    app.presets_visible = true;
    close_crop_tool(app);
    set_workspace(app, false);
  }
  if (menu_command(command_label("Fullscreen focus", app.preferences.shortcuts, Action::Focus),
                   "view/Focus")) {
    toggle_focus_mode(app);
  }
}

void show_settings_menu(StudioApp& app) {
  if (menu_command("Check for updates…", "settings/Updates")) {
    // Both flags are set before the check starts, so start_update_check already sees a manual
    // check with its window open.
    app.updates_window_open = true;
    app.update_check_manual = true;
    start_update_check(app);
  }
  if (menu_command("Preferences & shortcuts…", "settings/Preferences")) app.settings_open = true;
  checkbox("Edit selected photos together", app.edit_selected, "settings/Edit selected");
  checkbox("Continuous frame measurements", app.continuous_frames, "settings/Continuous");
  small_note("Project and workspace state save locally.");
}

// The fields are filled by position, so this order must match the struct's. The references alias
// `app`, which must outlive the result; the selection count and the running flag are copies taken
// now.
ExportMenuState export_menu_state(StudioApp& app) {
  return ExportMenuState{app.export_png,
                         app.jpeg_quality,
                         app.export_selected,
                         app.library.selection.size(),
                         app.export_worker && app.export_worker->busy,
                         app.export_dialog_open};
}

namespace {

// "Quality" and its value on one row.
void show_export_quality_row(std::uint8_t& jpeg_quality) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Quality");
  ImGui::SameLine();
  // DragInt needs an int, so the byte is edited through a copy. A stored 0 is shown as 1, but the
  // field itself is written only when the control reports a change.
  int quality = std::clamp<int>(jpeg_quality, MIN_JPEG_QUALITY, MAX_JPEG_QUALITY);
  // As wide as the menu.
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::DragInt("##quality", &quality, 1.0f, MIN_JPEG_QUALITY, MAX_JPEG_QUALITY, "%d",
                     ImGuiSliderFlags_AlwaysClamp)) {
    // Clamped again before narrowing, because a byte cannot hold larger values: 300 would turn
    // into 44.
    jpeg_quality = std::uint8_t(std::clamp(quality, MIN_JPEG_QUALITY, MAX_JPEG_QUALITY));
  }
  toolkit::note_widget("export/Quality");
}

// "Selected photos", which needs two of them.
void show_export_scope_choice(bool& export_selected, std::size_t selected_count) {
  // Disabling only blocks the click; it leaves `export_selected` as it was.
  ImGui::BeginDisabled(selected_count < 2);
  if (radio("Selected photos", export_selected, "export/Selected")) export_selected = true;
  ImGui::EndDisabled();
}

}  // namespace

void show_export_menu(ExportMenuState& state, bool active_preview_shown) {
  ImGui::TextUnformatted("File format");
  if (radio("JPG / JPEG", !state.export_png, "export/JPEG")) state.export_png = false;
  if (radio("PNG · lossless", state.export_png, "export/PNG")) state.export_png = true;
  // Read after the radios, so a click on PNG removes the quality row in the same frame.
  if (!state.export_png) show_export_quality_row(state.jpeg_quality);
  ImGui::Separator();
  if (radio("Current photo", !state.export_selected, "export/Current")) {
    state.export_selected = false;
  }
  show_export_scope_choice(state.export_selected, state.selected_count);
  small_note("Full resolution · 8-bit sRGB");
  // The condition differs from the File menu's Export item: this one needs a shown preview and no
  // running export, and ignores project work.
  ImGui::BeginDisabled(!active_preview_shown || state.export_running);
  // Only opens the dialog; no export starts here.
  if (menu_command("Export photos…", "export/Export")) state.export_dialog_open = true;
  ImGui::EndDisabled();
}

}  // namespace quorl::ui
