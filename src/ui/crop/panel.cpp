// The Prepare crop panel, the quarter turns and focus mode's way back.
#include <algorithm>
#include <string>

#include "app/commands.h"
#include "toolkit/toolkit.h"
#include "ui/crop/crop.h"
#include "ui/shell/widgets.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// Draws the crop controls and applies their results to the library's photos in the same frame as
// the click. The panel keeps no state of its own: crop_tool_active, crop_aspect and the library's
// active photo are read from StudioApp as the rows are drawn, so the order of the rows decides
// what a later row sees. A reset, a quarter turn and a newly picked aspect ratio clear
// preset_undo, and the first two also ask the view to fit the photo again. Since the crop tool is
// opened and closed by one toggle, callers test crop_tool_active before using it to leave the
// tool.
const ImVec4 DEVELOP_FILL = ImVec4(46 / 255.0f, 70 / 255.0f, 101 / 255.0f, 1.0f);

// A button of the panel, noted as "crop/" and its text: the Image menu
// shows entries of the same texts.
bool panel_button(const std::string& label) {
  const bool clicked = ImGui::Button(label.c_str());
  toolkit::note_widget("crop/" + label, label);
  return clicked;
}

std::string with_shortcut(const StudioApp& app, const char* text, Action action) {
  return std::string(text) + " · " + shortcut_label(app.preferences.shortcuts, action);
}

Photo* active_photo(StudioApp& app) {
  return app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
}

// Crop{} also drops the crop angle, while the quarter turns in edits.rotation stay. When several
// photos are edited together, the selected ones receive the active photo's whole settings, not the
// crop alone. While the crop tool is open only the active photo changes.
void reset_crop(StudioApp& app) {
  Photo* photo = active_photo(app);
  if (!photo) return;
  Adjustments settings = photo->edits;
  settings.crop = Crop{};
  photo->edits = settings;
  if (app.edit_selected && !app.crop_tool_active && !app.library.selection.empty()) {
    for (Photo& other : app.library.photos) {
      if (app.library.selection.contains(other.id)) other.edits = settings;
    }
  }
  app.preset_undo.clear();
  app.view.auto_fit = true;
}

}  // namespace

// Turns the active photo and, when selected photos are edited together, those too. An open crop
// tool is closed first, and the remembered view is dropped after that, so none is left once the
// photos have turned.
void rotate_selected_quarter_turn(StudioApp& app, bool clockwise) {
  if (app.crop_tool_active) toggle_crop_tool(app);
  app.preset_undo.clear();
  app.restored_view.reset();
  app.restored_view_photo.reset();
  for (Photo& photo : app.library.photos) {
    const bool active = app.library.active == photo.id;
    const bool selected = app.edit_selected && app.library.selection.contains(photo.id);
    // One test covers both reasons, so a photo that is active and selected turns by 90 degrees
    // once, not by 180.
    if (active || selected) rotate_crop_quarter_turn(photo.edits, clockwise);
  }
  app.view.auto_fit = true;
}

void show_rotate_buttons(StudioApp& app) {
  if (panel_button("90° left")) rotate_selected_quarter_turn(app, false);
  ImGui::SameLine();
  if (panel_button("90° right")) rotate_selected_quarter_turn(app, true);
}

bool show_crop_aspect_options(std::uint64_t& aspect) {
  bool chosen = false;
  for (std::uint64_t i = 0; i < CROP_ASPECT_COUNT; ++i) {
    const std::string label(crop_aspect_label(i));
    if (ImGui::Selectable(label.c_str(), aspect == i)) {
      aspect = i;
      chosen = true;
    }
  }
  return chosen;
}

void show_crop_panel(StudioApp& app, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  small_text("ORIENTATION", MUTED_TEXT);
  show_rotate_buttons(app);
  if (const Photo* photo = active_photo(app)) {
    // The remainder keeps the text within one full turn: a rotation of 3 reads 270°, and 5 reads
    // 90°.
    small_text(std::to_string(int(photo->edits.rotation % 4) * 90) + "° clockwise · nondestructive");
  }
  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  ImGui::Separator();
  small_text("CROP & COMPOSE", MUTED_TEXT);

  const std::string toggle_text = app.crop_tool_active
                                      ? with_shortcut(app, "Apply crop", Action::Confirm)
                                      : with_shortcut(app, "Crop image", Action::Crop);
  if (panel_button(toggle_text)) toggle_crop_tool(app);

  // Read again after the button above, so a toggle made there decides in this same frame whether
  // these rows appear.
  if (app.crop_tool_active) {
    const float f = active_frame_aspect(app);
    if (Photo* photo = active_photo(app)) {
      ImGui::TextUnformatted("Crop angle");
      float angle = photo->edits.crop.angle;
      if (slider_with_reset("crop-angle", angle, -CROP_ANGLE_LIMIT, CROP_ANGLE_LIMIT, 0.0f, "°")
              .changed) {
        angle = std::clamp(angle, -CROP_ANGLE_LIMIT, CROP_ANGLE_LIMIT);
        // The crop is fitted again for the new angle and the frame's aspect instead of storing the
        // angle by itself.
        photo->edits.crop = fit_crop_to_frame(photo->edits.crop, angle, f);
      }
      small_text("Rotate the crop using the green handle or angle control.");
    }

    const std::uint64_t before = app.crop_aspect;
    const std::string current(crop_aspect_label(app.crop_aspect));
    if (ImGui::BeginCombo("##crop-aspect", current.c_str())) {
      show_crop_aspect_options(app.crop_aspect);
      ImGui::EndCombo();
    }
    // Comparing with the value from before the list means that picking the current entry again
    // leaves a hand-drawn crop alone. Entry 0 changes no crop either, nor does an entry without a
    // ratio.
    if (app.crop_aspect != before && app.crop_aspect != 0) {
      app.preset_undo.clear();
      if (Photo* photo = active_photo(app)) {
        if (const auto ratio = crop_aspect_ratio(app.crop_aspect, f)) {
          photo->edits.crop = aspect_crop(*ratio, photo->edits.crop.angle, f);
        }
      }
    }

    const std::string help = "Drag inside the image to draw a crop.\nGrab a corner to resize; drag "
                             "the border or hold Space to move.\n" +
                             shortcut_label(app.preferences.shortcuts, Action::Confirm) +
                             " applies · " +
                             shortcut_label(app.preferences.shortcuts, Action::Cancel) + " cancels.";
    small_text(help);
    if (panel_button(with_shortcut(app, "Cancel crop", Action::Cancel))) {
      cancel_crop_tool(app);
    }
  }

  if (panel_button("Reset crop")) reset_crop(app);
  ImGui::Dummy(ImVec2(0.0f, 18.0f));
  ImGui::PushStyleColor(ImGuiCol_Button, DEVELOP_FILL);
  const bool develop = panel_button("Continue to Develop");
  ImGui::PopStyleColor();
  // Acted on after the button colour is popped. The crop tool is left before the workspace
  // changes.
  if (develop) {
    if (app.crop_tool_active) toggle_crop_tool(app);
    set_workspace(app, false);
  }
  ImGui::EndDisabled();
}

void show_return_to_develop(StudioApp& app) {
  if (!app.focus_mode) return;
  if (ImGui::Button("Return to Develop")) toggle_focus_mode(app);
  ImGui::SameLine();
  ImGui::TextUnformatted((shortcut_label(app.preferences.shortcuts, Action::Focus) + " / " +
                          shortcut_label(app.preferences.shortcuts, Action::Cancel))
                             .c_str());
}

}  // namespace quorl::ui
