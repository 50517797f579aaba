// The two modal windows of the presets: saving the current grade, and the
// review of imported presets.
#include <imgui.h>
#include <imgui_stdlib.h>

#include "library/library.h"
#include "toolkit/toolkit.h"
#include "ui/presets/presets_ui.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// Shows two modal windows that are governed by the application state: one while the save dialog's
// flag is set, the other while an import review is held. In each frame the contents are drawn
// first, and their buttons merely set request flags. The window function then acts on the
// requests, and closes the popup once the state says that the dialog is finished.
inline constexpr float SAVE_DIALOG_WIDTH = 380.0f;
inline constexpr float REVIEW_WIDTH = 520.0f;
inline constexpr float REVIEW_LIST_MAX_HEIGHT = 370.0f;

// Keeps at most the first MAX_PRESET_NAME_CHARS characters of the field.
int limit_name(ImGuiInputTextCallbackData* data) {
  // Lengths here are in bytes, which is also what DeleteChars takes, so a name with multi-byte
  // characters is cut at the place first_chars chose.
  const std::string_view text(data->Buf, std::size_t(data->BufTextLen));
  const std::string_view kept = first_chars(text, MAX_PRESET_NAME_CHARS);
  if (kept.size() < text.size()) {
    data->DeleteChars(int(kept.size()), int(text.size() - kept.size()));
  }
  return 0;
}

struct DialogRequests {
  bool cancel = false;
  bool save = false;
};

void show_save_preset_buttons(bool photo_active, const std::string& name,
                              DialogRequests& requests) {
  if (noted_button("Cancel")) requests.cancel = true;
  ImGui::SameLine();
  // Saving needs an active photo to take the settings from, and a name that is more than white
  // space. EndDisabled has to follow in either case.
  ImGui::BeginDisabled(!photo_active || trim_white_space(name).empty());
  if (noted_button("Save preset")) requests.save = true;
  ImGui::EndDisabled();
}

void show_save_preset_dialog(bool photo_active, SavePresetDialog& dialog,
                             DialogRequests& requests) {
  // An empty item of zero height that keeps the contents at least this wide.
  ImGui::Dummy(ImVec2(SAVE_DIALOG_WIDTH, 0.0f));
  styled_text("Save grading preset", MODAL_HEADING_SIZE, true);
  // The name is typed first.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(SAVE_DIALOG_WIDTH);
  ImGui::InputTextWithHint("##preset-name", "Preset name", &dialog.name,
                           ImGuiInputTextFlags_CallbackEdit, limit_name);
  toolkit::note_widget("preset-name");
  ImGui::TextUnformatted("Include these settings:");
  for (std::size_t group = 0; group < PRESET_GROUP_LABELS.size(); ++group) {
    // The same index selects the label and the flag, and saving reads the flags by PresetGroup
    // value, so the labels must follow the order of that enum.
    noted_checkbox(PRESET_GROUP_LABELS[group], &dialog.include[group]);
  }
  small_text("Unchecked settings remain unchanged when applied. Crop is normally excluded.");
  if (dialog.error) {
    ImGui::PushStyleColor(ImGuiCol_Text, REFUSAL_TEXT);
    // The message is passed as an argument, not as the format, so a percent sign in it is printed
    // as it stands.
    ImGui::TextWrapped("%s", dialog.error->c_str());
    ImGui::PopStyleColor();
  }
  show_save_preset_buttons(photo_active, dialog.name, requests);
}

void show_import_skip_reasons(const std::vector<std::string>& skipped) {
  ImGui::PushStyleColor(ImGuiCol_Text, NOTE_TEXT);
  for (const std::string& reason : skipped) ImGui::TextWrapped("%s", reason.c_str());
  ImGui::PopStyleColor();
}

void show_preset_import_skips(const std::vector<std::string>& skipped,
                              const std::vector<Preset>& pending) {
  if (!skipped.empty()) {
    const std::string heading =
        std::to_string(skipped.size()) + " files skipped \xE2\x80\x94 review reasons";
    if (noted_header(heading.c_str())) show_import_skip_reasons(skipped);
  }
  for (const Preset& preset : pending) {
    ImGui::Separator();
    styled_text(preset.name, ImGui::GetFontSize(), true);
    small_text(std::to_string(preset.included.size()) + " supported settings");
    ImGui::PushStyleColor(ImGuiCol_Text, NOTE_TEXT);
    for (const std::string& note : preset.notes) ImGui::TextWrapped("%s", note.c_str());
    ImGui::PopStyleColor();
  }
}

struct ReviewRequests {
  bool cancel = false;
  bool add = false;
};

bool over_preset_limit(const std::vector<Preset>& pending, const std::vector<Preset>& library) {
  // Counts every pending preset, even one that would turn out to be a duplicate and be skipped.
  // Filling the library exactly is allowed: with one place left, one pending preset passes and two
  // do not.
  return pending.size() + library.size() > MAX_PRESETS;
}

// "Cancel", and "Add to preset library" while some presets are pending and
// the library has room for all of them.
void show_import_review_buttons(ReviewRequests& requests, const std::vector<Preset>& pending,
                                const std::vector<Preset>& library) {
  if (noted_button("Cancel")) requests.cancel = true;
  ImGui::SameLine();
  ImGui::BeginDisabled(pending.empty() || over_preset_limit(pending, library));
  if (noted_button("Add to preset library")) requests.add = true;
  ImGui::EndDisabled();
}

void show_preset_import_review(const std::vector<Preset>& pending,
                               const std::vector<Preset>& library,
                               const std::vector<std::string>& skipped, ReviewRequests& requests) {
  ImGui::Dummy(ImVec2(REVIEW_WIDTH, 0.0f));
  styled_text("Import " + std::to_string(pending.size()) + " preset(s)", MODAL_HEADING_SIZE, true);
  small_text(
      "Review compatibility notes. Import adds presets to your library; it does not apply "
      "them to photos.");
  if (begin_scroll_area("import-review-list", REVIEW_LIST_MAX_HEIGHT)) {
    show_preset_import_skips(skipped, pending);
  }
  // Dear ImGui needs EndChild after every BeginChild, even when the list is not visible, so it
  // stands outside the test.
  ImGui::EndChild();
  if (over_preset_limit(pending, library)) {
    ImGui::PushStyleColor(ImGuiCol_Text, REFUSAL_TEXT);
    ImGui::TextWrapped("Preset library limit reached. Remove presets or import a smaller pack.");
    ImGui::PopStyleColor();
  }
  show_import_review_buttons(requests, pending, library);
}

}  // namespace

void show_save_preset_window(StudioApp& app) {
  if (!app.save_preset.open) return;
  // The popup must be opened before BeginPopupModal can show it. The test keeps it from being
  // opened anew in each frame.
  if (!ImGui::IsPopupOpen("save-preset")) ImGui::OpenPopup("save-preset");
  // EndPopup belongs only to a successful begin, so this returns without it.
  if (!ImGui::BeginPopupModal("save-preset", nullptr, MODAL_FLAGS)) return;
  const bool photo_active =
      app.library.active && find_photo(app.library, *app.library.active) != nullptr;
  DialogRequests requests;
  show_save_preset_dialog(photo_active, app.save_preset, requests);
  // Cancelling takes precedence over saving if both are asked for in one frame.
  if (requests.cancel || modal_close_requested()) {
    app.save_preset.open = false;
  } else if (requests.save) {
    // A refused save leaves the open flag set, so the window stays and shows the reason from the
    // next frame on.
    save_preset_from_dialog(app);
  }
  // Has to run between the begin and the end of the popup, because it closes the one being drawn.
  if (!app.save_preset.open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void show_import_presets_window(StudioApp& app) {
  if (!app.import_review) return;
  if (!ImGui::IsPopupOpen("import-presets")) ImGui::OpenPopup("import-presets");
  if (!ImGui::BeginPopupModal("import-presets", nullptr, MODAL_FLAGS)) return;
  ReviewRequests requests;
  show_preset_import_review(*app.import_review, app.presets, app.import_review_skipped, requests);
  // Handled only after drawing: the contents hold a reference to the pending list, and both
  // branches empty it.
  if (requests.add) {
    add_reviewed_presets(app);
  } else if (requests.cancel || modal_close_requested()) {
    app.import_review.reset();
  }
  // Covers both ways out, since adding and cancelling each clear the review.
  if (!app.import_review) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace quorl::ui
