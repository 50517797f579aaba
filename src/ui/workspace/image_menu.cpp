// The Image menu's body and the image view's context menu around it.
#include "app/commands.h"
#include "toolkit/toolkit.h"
#include "ui/catalog/catalog.h"
#include "ui/style/style.h"
#include "ui/workspace/detail.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl::ui {

void show_image_menu(StudioApp& app, bool photo_actions_enabled) {
  ImGui::BeginDisabled(!photo_actions_enabled);
  ImGui::BeginGroup();
  show_photo_actions_menu(app, photo_actions_enabled);
  ImGui::EndGroup();
  toolkit::note_group("image/Photo actions");
  ImGui::EndDisabled();
  ImGui::Separator();
  // Flags, ratings and removal act on the selection, which needs no preview.
  ImGui::BeginDisabled(!app.library.active);
  ImGui::BeginGroup();
  show_selection_actions(app);
  ImGui::EndGroup();
  toolkit::note_group("image/Selection actions");
  ImGui::EndDisabled();
}

void show_image_context_menu(StudioApp& app, bool photo_actions_enabled) {
  small_note("IMAGE", MUTED_TEXT);
  if (const std::size_t selected = app.library.selection.size(); selected >= 2) {
    small_note("Flags / ratings affect " + std::to_string(selected) + " selected photos");
  }
  show_image_menu(app, photo_actions_enabled);
}

}  // namespace quorl::ui
