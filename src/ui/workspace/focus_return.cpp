/*
 * Draws the return to Develop, its text aligned with framed controls.
 */
#include "ui/crop/crop.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl::ui {

void show_focus_return_area(StudioApp& app) {
  ImGui::AlignTextToFramePadding();
  show_return_to_develop(app);
}

}  // namespace quorl::ui
