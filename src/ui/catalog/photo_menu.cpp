// The Image menu's photo actions: workspace steps, the crop tool, quarter
// turns, the grade clipboard, saving a preset and the two switches.
#include <string>

#include "app/commands.h"
#include "ui/catalog/catalog.h"
#include "ui/crop/crop.h"
#include "ui/presets/presets_ui.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// The active photo's settings with one switch changed go to the active
// photo and, together-editing, to every selected photo: whole records, so
// the selection ends up with exactly the active photo's settings.
template <class Change>
void write_switch(StudioApp& app, const Photo& active, Change change) {
  Adjustments edits = active.edits;
  change(edits);
  write_to_active_and_selected(app, edits);
  app.preset_undo.clear();
}

std::string with_shortcut(const char* text, const StudioApp& app, Action action) {
  return std::string(text) + " · " + shortcut_label(app.preferences.shortcuts, action);
}

void leave_for_develop(StudioApp& app) {
  close_crop_tool(app);
  set_workspace(app, false);
}

}  // namespace

void show_photo_actions_menu(StudioApp& app, bool photo_ready) {
  ImGui::BeginDisabled(!photo_ready);
  if (noted_menu_item("Prepare · crop & orientation")) open_library_grid(app);
  if (noted_menu_item("Develop · inversion & color")) leave_for_develop(app);
  const bool cropping = app.crop_tool_active;
  const std::string crop = cropping ? with_shortcut("Apply crop", app, Action::Confirm)
                                    : with_shortcut("Crop image", app, Action::Crop);
  if (noted_menu_item(crop.c_str())) toggle_crop_tool(app);
  if (cropping) {
    const std::string cancel = with_shortcut("Cancel crop", app, Action::Cancel);
    if (noted_menu_item(cancel.c_str())) cancel_crop_tool(app);
  }
  if (noted_menu_item("Rotate 90° clockwise")) rotate_selected_quarter_turn(app, true);
  if (noted_menu_item("Rotate 90° counterclockwise")) rotate_selected_quarter_turn(app, false);
  ImGui::Separator();
  if (noted_menu_item("Copy color settings")) copy_grade(app);
  ImGui::BeginDisabled(!app.copied_grade.has_value());
  if (noted_menu_item("Paste color settings")) {
    paste_grade(app);
    leave_for_develop(app);
  }
  ImGui::EndDisabled();
  if (noted_menu_item("Save current as preset…")) app.save_preset.open = true;

  const Photo* active = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
  if (active) {
    bool monochrome = active->edits.black_and_white;
    if (noted_checkbox("Black & white output", &monochrome)) {
      write_switch(app, *active, [&](Adjustments& edits) { edits.black_and_white = monochrome; });
    }
  }
  // The first switch may have rewritten the photos; look the photo up again.
  active = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
  if (active) {
    bool invert = active->edits.negative.enabled;
    if (noted_checkbox("Invert negative to positive", &invert)) {
      write_switch(app, *active, [&](Adjustments& edits) { edits.negative.enabled = invert; });
      leave_for_develop(app);
    }
  }
  ImGui::EndDisabled();
}

}  // namespace quorl::ui
