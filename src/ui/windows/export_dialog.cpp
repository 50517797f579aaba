// The export settings dialog: what is exported, in which format, and the
// hand-over to the export worker, which asks for the destination itself.
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/window_actions.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/windows/windows.h"

namespace quorl::ui {
namespace {

// Draws one modal per frame while `app.export_dialog_open` is set. The reason that blocks the
// export, if there is one, is worked out first; the controls then write scope, format and quality
// straight into the StudioApp, while the two buttons only raise flags in a DialogRequests. Those
// flags are acted on after the drawing, and the popup closes only when the open flag has gone
// false.
constexpr const char* EXPORT_DIALOG_ID = "export-settings";
constexpr float SCOPE_GAP = 12.0f;
constexpr int MIN_JPEG_QUALITY = 1;
constexpr int MAX_JPEG_QUALITY = 100;

// What the buttons asked for in this frame. It starts out false each frame, so a request never
// carries over into the next one.
struct DialogRequests {
  bool close = false;
  bool start = false;
};

void show_export_format_choice(bool& export_png) {
  ImGui::SetNextItemWidth(EXPORT_DIALOG_WIDTH);
  const char* shown = export_png ? "PNG · lossless" : "JPG / JPEG";
  if (ImGui::BeginCombo("##export-format", shown)) {
    if (ImGui::Selectable("JPG / JPEG", !export_png)) export_png = false;
    toolkit::note_widget("JPG / JPEG");
    if (ImGui::Selectable("PNG · lossless", export_png)) export_png = true;
    toolkit::note_widget("PNG · lossless");
    ImGui::EndCombo();
  }
  toolkit::note_widget("export-format");
}

// The drag widget edits an int, so the byte is widened into a local copy and written back every
// frame, dragged or not.
void show_jpeg_quality(std::uint8_t& jpeg_quality) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("JPEG quality");
  ImGui::SameLine();
  int quality = jpeg_quality;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  // Typed values outside the range are clamped like dragged ones.
  ImGui::DragInt("##jpeg-quality", &quality, 1.0f, MIN_JPEG_QUALITY, MAX_JPEG_QUALITY, "%d",
                 ImGuiSliderFlags_AlwaysClamp);
  toolkit::note_widget("jpeg-quality");
  // The clamp comes before the narrowing, so the cast cannot wrap. It also repairs a stored value
  // out of range: 0 becomes 1 and 200 becomes 100.
  jpeg_quality = std::uint8_t(std::clamp(quality, MIN_JPEG_QUALITY, MAX_JPEG_QUALITY));
}

// Why "Choose destination…" is greyed, or nothing when it is not: a greyed
// button alone leaves the user guessing.
std::optional<std::string> export_blocked(const StudioApp& app, bool preview_shown) {
  // The first reason that applies wins, so a running export hides the others. The check for an
  // active photo must stay ahead of the `load_failures` lookup, which dereferences it.
  if (app.export_worker && app.export_worker->busy) {
    return "An export is already running. Wait for it to finish or cancel it.";
  }
  if (!preview_shown) {
    if (!app.library.active) return "No photo is open to export.";
    if (app.load_failures.contains(*app.library.active)) {
      return "The current photo could not be loaded, so it cannot be exported. Its view says "
             "why.";
    }
    return "Waiting for the current photo to load.";
  }
  if (app.media_worker && app.media_worker->pending) return "Waiting for photos to finish loading.";
  return std::nullopt;
}

void show_export_dialog_buttons(const std::optional<std::string>& blocked,
                                DialogRequests& requests) {
  if (noted_button("Cancel")) requests.close = true;
  ImGui::SameLine();
  // Cancel is drawn before the disabled block and so always works. A disabled button never reports
  // a click, so `start` cannot be set while `blocked` holds a reason.
  ImGui::BeginDisabled(blocked.has_value());
  ImGui::PushStyleColor(ImGuiCol_Button, EXPORT_START_FILL);
  if (noted_button("Choose destination…")) requests.start = true;
  ImGui::PopStyleColor();
  ImGui::EndDisabled();
  if (blocked) small_text(*blocked, NOTE_TEXT);
}

void show_export_dialog(StudioApp& app, const std::optional<std::string>& blocked,
                        DialogRequests& requests) {
  ImGui::Dummy(ImVec2(EXPORT_DIALOG_WIDTH, 0.0f));
  styled_text("Export photos", MODAL_HEADING_SIZE, true);
  ImGui::TextUnformatted("Full resolution · each photo's own edits");
  const std::size_t selected = app.library.selection.size();
  // With fewer than two photos selected there is no choice to offer; `export_selected` then keeps
  // whatever value it had.
  if (selected >= 2) {
    if (ImGui::RadioButton(export_scope_label(selected).c_str(), app.export_selected)) {
      app.export_selected = true;
    }
    toolkit::note_widget("scope-selected");
    if (ImGui::RadioButton("Current photo only", !app.export_selected)) {
      app.export_selected = false;
    }
    toolkit::note_widget("scope-current");
  }
  ImGui::Dummy(ImVec2(0.0f, SCOPE_GAP));
  show_export_format_choice(app.export_png);
  if (!app.export_png) show_jpeg_quality(app.jpeg_quality);
  small_text("8-bit RGB · source files are protected. Choose a destination next.");
  ImGui::Dummy(ImVec2(0.0f, MODAL_BUTTON_GAP));
  show_export_dialog_buttons(blocked, requests);
}

}  // namespace

// For 3 this gives "Selected photos (3)". The dialog uses the text as a radio button's label, and
// ImGui derives the widget's identity from it, so the identity changes with the count.
std::string export_scope_label(std::size_t selected) {
  return "Selected photos (" + std::to_string(selected) + ")";
}

void show_export_window(StudioApp& app, bool preview_shown) {
  if (!app.export_dialog_open) return;
  // ImGui keeps its own open state for the popup. This brings it in line with the app's flag,
  // without reopening it each frame.
  if (!ImGui::IsPopupOpen(EXPORT_DIALOG_ID)) ImGui::OpenPopup(EXPORT_DIALOG_ID);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(EXPORT_DIALOG_ID, nullptr, MODAL_FLAGS)) return;
  DialogRequests requests;
  show_export_dialog(app, export_blocked(app, preview_shown), requests);
  // Closing is tested first, so it wins if both requests come in one frame.
  if (requests.close || modal_close_requested()) {
    app.export_dialog_open = false;
  } else if (requests.start) {
    start_dialog_export(app);
  }
  // Read again after the actions: if the start left the flag set, the dialog stays up. The call
  // must come before EndPopup, since it closes the popup being drawn.
  if (!app.export_dialog_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace quorl::ui
