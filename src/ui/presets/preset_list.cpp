// The presets list, its row menu, the import and export row and the buttons
// that save and copy the current grade.
#include <imgui.h>

#include "toolkit/toolkit.h"
#include "ui/presets/presets_ui.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

void tooltip(const std::string& text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    hover_text(text);
  }
}

// A refusal of the worker replaces the error notice.
void send(StudioApp& app, PresetRequest request) {
  // Without a worker the request is dropped and the error notice keeps its text.
  if (!app.preset_worker) return;
  if (auto sent = send_preset_request(*app.preset_worker, std::move(request)); !sent) {
    app.error = sent.error();
  }
}

// Puts each note on its own line and the click hint last. A preset with notes promises only its
// "supported settings", one without notes has the plain hint.
std::string preset_hover_text(const Preset& preset) {
  if (preset.notes.empty()) return "Click to apply to selected photos";
  std::string text;
  for (const std::string& note : preset.notes) text += note + "\n";
  return text + "Click to apply supported settings";
}

void show_preset_row_menu(const Preset& preset, std::size_t index, PresetRequests& requests) {
  if (noted_menu_item("Export this preset\xE2\x80\xA6")) {
    // A vector of one, so a single preset and the whole pack go through the same export request.
    requests.export_request = std::vector<Preset>{preset};
  }
  // Only the index is recorded, because the calling loop still holds a reference to this preset.
  if (noted_menu_item("Delete from preset library")) requests.delete_request = index;
}

void show_preset_import_menu(StudioApp& app) {
  if (noted_menu_item("Preset files\xE2\x80\xA6")) send(app, {PresetRequest::ImportFiles{}});
  if (noted_menu_item("Folder with subfolders\xE2\x80\xA6")) {
    send(app, {PresetRequest::ImportFolder{}});
  }
}

}  // namespace

void show_preset_list(bool photo_active, const std::vector<Preset>& presets,
                      std::optional<std::size_t>& selected, std::string_view lowered_search,
                      PresetRequests& requests) {
  // The introduction is for an empty library only; a search without matches leaves the list blank.
  if (presets.empty()) {
    const char* intro =
        "Save a grade to reuse it across photos, or import Quorl / Lightroom XMP presets.";
    ImGui::TextWrapped("%s", intro);
    toolkit::note_text(intro);
    return;
  }
  // `j` is the position in `presets`, not the row on screen. If a search shows presets 2 and 5,
  // the second row selects or deletes 5.
  for (const std::size_t j : matching_presets(presets, lowered_search)) {
    const Preset& preset = presets[j];
    // Scopes the row's widgets and its popup by index, so presets with equal names stay separate.
    ImGui::PushID(int(j));
    const bool clicked = text_selectable(preset.name, selected == j);
    if (clicked) {
      selected = j;
      // Without an active photo a click still selects the row but asks for nothing to be applied.
      if (photo_active) requests.apply_request = preset;
    }
    tooltip(preset_hover_text(preset));
    if (ImGui::BeginPopupContextItem("preset-row-menu")) {
      show_preset_row_menu(preset, j, requests);
      ImGui::EndPopup();
    }
    ImGui::PopID();
  }
}

void show_presets_menu(StudioApp& app, PresetRequests& requests) {
  if (noted_button("Import\xE2\x80\xA6")) ImGui::OpenPopup("preset-import-menu");
  if (ImGui::BeginPopup("preset-import-menu")) {
    show_preset_import_menu(app);
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(app.presets.empty());
  if (noted_button("Export pack\xE2\x80\xA6")) requests.export_request = app.presets;
  ImGui::EndDisabled();
}

void show_grade_clipboard_buttons(StudioApp& app) {
  const ShortcutMap& shortcuts = app.preferences.shortcuts;
  if (noted_button("Copy grade")) copy_grade(app);
  tooltip(shortcut_label(shortcuts, Action::CopyGrade));
  ImGui::SameLine();
  // Disabled scopes nest in ImGui: passing false here does not re-enable Paste when the caller has
  // already disabled the whole group.
  ImGui::BeginDisabled(!app.copied_grade);
  if (noted_button("Paste")) paste_grade(app);
  ImGui::EndDisabled();
  tooltip(shortcut_label(shortcuts, Action::PasteGrade) + " \xC2\xB7 applies to selected photos");
}

void show_save_current_as_preset(StudioApp& app, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  show_grade_clipboard_buttons(app);
  if (noted_button("Save current as preset\xE2\x80\xA6")) {
    // Each opening starts with an empty name and no old refusal; other dialog state is left as it
    // was.
    app.save_preset.open = true;
    app.save_preset.name.clear();
    app.save_preset.error.reset();
  }
  ImGui::EndDisabled();
}

void carry_out_preset_requests(StudioApp& app, PresetRequests requests) {
  // The index is checked against the current size before erasing. Apply and export carry their own
  // copies, so removing a preset first does not affect them.
  if (requests.delete_request && *requests.delete_request < app.presets.size()) {
    app.presets.erase(app.presets.begin() + std::ptrdiff_t(*requests.delete_request));
    // Erasing moves later presets down, so after deleting 2 the old 3 sits at 2 and a kept index
    // could mark the wrong one.
    app.selected_preset.reset();
    ++app.presets_revision;
  }
  if (requests.apply_request) apply_preset(app, std::move(*requests.apply_request));
  if (requests.export_request) {
    send(app, {PresetRequest::Export{std::move(*requests.export_request)}});
  }
}

}  // namespace quorl::ui
