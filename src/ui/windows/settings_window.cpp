// The "Quorl settings" window: the shortcut table with its key capture, and
// the three interface values.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "app/window_actions.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/windows/windows.h"

namespace quorl::ui {
namespace {

// Draws the settings window and edits the preferences in place, through a table of key bindings
// and a few sliders. Clicking a binding arms one slot, kept in `app.capturing_action`; a later key
// press reaches it through `run_shortcut_capture`, which also hides the press from the widgets.
// That call therefore has to come after ImGui::NewFrame and before the widgets that must not see
// the key. Closing the window disarms the slot.
constexpr float SECTION_GAP = 16.0f;

// One row of the Interface tab as data. The member pointer names the preference to edit, so a
// single function can draw every slider; a new float preference needs only another constant and a
// call in the tab.
struct InterfaceSlider {
  const char* label;
  const char* id;
  float Preferences::*field;
  float min;
  float max;
  const char* format;
  ImGuiSliderFlags scale;
  bool refits;  // the image view fits its changed area again
};

constexpr InterfaceSlider INSPECTOR_WIDTH_SLIDER = {
    "Develop inspector width", "##inspector-width", &Preferences::inspector_width, 360.0f, 640.0f,
    "%.0f px", ImGuiSliderFlags_None, true};
constexpr InterfaceSlider FINE_DRAG_SLIDER = {
    "Shift-drag precision", "##fine-drag", &Preferences::fine_drag, 0.05f, 0.5f, "%.3f",
    ImGuiSliderFlags_None, false};
// The range spans a factor of twelve, so the scale is logarithmic to give the low end room: the
// middle of the track is about 0.0017, where a linear one would give 0.00325.
constexpr InterfaceSlider ZOOM_SPEED_SLIDER = {
    "Viewport zoom sensitivity", "##zoom-speed", &Preferences::zoom_speed, 0.0005f, 0.006f,
    "%.4f", ImGuiSliderFlags_Logarithmic, false};

// Keys pressed in this frame stop counting as pressed, and typed characters
// go, so that no widget drawn after this reacts to them.
void withhold_key_presses() {
  ImGuiIO& io = ImGui::GetIO();
  // ImGui keeps a negative duration for a key that is up and exactly zero in the frame it goes
  // down, so only fresh presses are altered.
  for (float& held : io.KeysDownDuration) {
    // Held for a moment already: neither a press nor a repeat yet.
    if (held == 0.0f) held = FLT_MIN;
  }
  // Typed text is queued apart from the key states. Left in place, a letter pressed as a shortcut
  // would also land in a focused text field.
  io.InputQueueCharacters.resize(0);
}

// Where the title bar's close button lies, for tests that press it.
void note_close_button() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const toolkit::Rect bar = toolkit::title_bar_rect();
  const float size = ImGui::GetFontSize();
  // Worked out from the style, counting from the bar's right end: with the bar ending at 800, a
  // padding of 4 and a font size of 16, the square runs from 780 to 796.
  const ImVec2 min(bar.max.x - style.FramePadding.x - size, bar.min.y + style.FramePadding.y);
  toolkit::note_widget("settings-close", min, ImVec2(min.x + size, min.y + size));
}

void show_tab_row(SettingsTab& tab) {
  if (noted_selectable("Shortcuts", tab == SettingsTab::Shortcuts)) tab = SettingsTab::Shortcuts;
  ImGui::SameLine();
  if (noted_selectable("Interface", tab == SettingsTab::Interface)) tab = SettingsTab::Interface;
}

// The action column is as wide as the longest action label (at least a
// button column), whatever the search shows, so the columns stay put while
// the user types.
float action_column_width() {
  float width = SHORTCUT_COLUMN_WIDTH;
  // The empty filter asks for the rows without a search, unlike the table, which passes the user's
  // text.
  for (Action action : shortcut_rows("")) {
    const std::string_view label = action_label(action);
    width = std::max(width, ImGui::CalcTextSize(label.data(), label.data() + label.size()).x);
  }
  return width;
}

void show_shortcut_table(StudioApp& app) {
  ImGui::PushID("shortcut-grid");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                      ImVec2(ImGui::GetStyle().ItemSpacing.x, SHORTCUT_ROW_GAP));
  const float left = ImGui::GetCursorPosX();
  // Label, first slot and second slot. With left 8, an action column of 200, shortcut columns of
  // 150 and gaps of 10, they start at 8, 218 and 378.
  const float column_x[3] = {left, left + action_column_width() + SHORTCUT_COLUMN_GAP,
                             left + action_column_width() + SHORTCUT_COLUMN_WIDTH +
                                 2.0f * SHORTCUT_COLUMN_GAP};
  const char* headers[] = {"Action", "Shortcut", "Alternate"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine(column_x[i]);
    styled_text(headers[i], BODY_TEXT_SIZE, true);
  }
  for (Action action : shortcut_rows(lower_text(app.shortcut_filter))) {
    // The slot buttons have the same identities in every row, so each row needs the action as its
    // own ID scope.
    ImGui::PushID(int(action));
    // The label sits on the middle of the buttons' row.
    const float row_top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(row_top + (SHORTCUT_BUTTON_HEIGHT - ImGui::GetTextLineHeight()) / 2.0f);
    const std::string_view label = action_label(action);
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    toolkit::note_text(label);
    for (std::size_t slot = 0; slot < 2; ++slot) {
      ImGui::SameLine(column_x[slot + 1]);
      // SameLine returns to the height of the label, which was lowered to centre it; the buttons
      // start at the row's top.
      ImGui::SetCursorPosY(row_top);
      // Kept in a constant because the click below can change `capturing_action`; the colour's
      // push and pop must see the same answer.
      const bool armed = app.capturing_action == ShortcutCapture{action, slot};
      const std::string text = shortcut_slot_text(app, action, slot);
      // ImGui takes the identity only from "###" on, so the button stays the same widget when its
      // text changes to "Press keys…".
      const std::string button = text + "###" + std::to_string(slot);
      if (armed) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
      const bool clicked =
          ImGui::Button(button.c_str(), ImVec2(SHORTCUT_BUTTON_WIDTH, SHORTCUT_BUTTON_HEIGHT));
      if (armed) ImGui::PopStyleColor();
      toolkit::note_widget("shortcut:" + std::string(label) + ":" + std::to_string(slot), text);
      if (clicked) arm_shortcut_slot(app, action, slot);
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void show_shortcuts_tab(StudioApp& app) {
  ImGui::TextWrapped("Click a binding, then press the new shortcut. Esc cancels; Backspace clears it.");
  small_text("Changes save locally. Photo projects do not replace your shortcuts.");
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputTextWithHint("##shortcut-search", "Find an action", &app.shortcut_filter);
  toolkit::note_widget("shortcut-search");
  if (app.shortcut_message) {
    ImGui::PushStyleColor(ImGuiCol_Text, REFUSAL_TEXT);
    // The message goes in as an argument, so a percent sign in it is not read as a format.
    ImGui::TextWrapped("%s", app.shortcut_message->c_str());
    ImGui::PopStyleColor();
  }
  // The table scrolls within what the window leaves above the restore
  // button, so the window itself never scrolls the tabs away.
  const float footer = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
  const float room = ImGui::GetContentRegionAvail().y - footer;
  // The least height: the heading line, a gap and one row of buttons. In a very low window `room`
  // can be smaller or negative, and this is used instead. std::clamp requires its lower bound not
  // to exceed the upper, so SHORTCUT_AREA_MAX_HEIGHT must stay at least this large.
  const float rows = SHORTCUT_BUTTON_HEIGHT + SHORTCUT_ROW_GAP + ImGui::GetTextLineHeight();
  if (begin_scroll_area("shortcut-settings",
                        std::clamp(room, rows, SHORTCUT_AREA_MAX_HEIGHT))) {
    show_shortcut_table(app);
  }
  // Called whatever `begin_scroll_area` returned, as ImGui requires for child windows.
  ImGui::EndChild();
  if (noted_button("Restore default shortcuts")) restore_default_shortcuts(app);
}

void show_interface_slider(StudioApp& app, const InterfaceSlider& slider) {
  ImGui::TextUnformatted(slider.label);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // A reference into the preferences, so a drag takes effect at once, with no apply step.
  float& value = app.preferences.*slider.field;
  // Continuous: only the shown number rounds, never the value dragged.
  const bool changed = ImGui::SliderFloat(
      slider.id, &value, slider.min, slider.max, slider.format,
      slider.scale | ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat);
  toolkit::note_widget(slider.id);
  if (changed && slider.refits) app.view.auto_fit = true;
}

void show_interface_tab(StudioApp& app) {
  show_interface_slider(app, INSPECTOR_WIDTH_SLIDER);
  small_text("Automatically limited on smaller windows. Scrollbars use a separate gutter.");
  ImGui::Dummy(ImVec2(0.0f, SECTION_GAP));
  show_interface_slider(app, FINE_DRAG_SLIDER);
  small_text("Lower values give finer curve-point movements.");
  ImGui::Dummy(ImVec2(0.0f, SECTION_GAP));
  show_interface_slider(app, ZOOM_SPEED_SLIDER);
  if (noted_button("Restore interface defaults")) restore_interface_defaults(app);
}

}  // namespace

// Being armed takes precedence over the stored binding. An action without an entry, or with fewer
// bindings than the slot needs, counts as unassigned: with one binding, slot 1 gives "Unassigned".
std::string shortcut_slot_text(const StudioApp& app, Action action, std::size_t slot) {
  if (app.capturing_action == ShortcutCapture{action, slot}) return "Press keys…";
  const auto found = app.preferences.shortcuts.find(action);
  if (found == app.preferences.shortcuts.end() || found->second.size() <= slot) {
    return "Unassigned";
  }
  return binding_label(found->second[slot]);
}

// Returns true when the capture took the keys, and only then withholds them; otherwise the frame's
// input is left untouched.
bool run_shortcut_capture(StudioApp& app, const KeyInput& keys) {
  if (!capture_shortcut_key(app, keys)) return false;
  withhold_key_presses();
  return true;
}

void show_settings_window(StudioApp& app) {
  if (!app.settings_open) return;
  // The size applies only while ImGui has none remembered for this window, so the user's resizing
  // is kept.
  ImGui::SetNextWindowSize(ImVec2(SETTINGS_WINDOW_WIDTH, SETTINGS_WINDOW_HEIGHT),
                           ImGuiCond_FirstUseEver);
  bool open = true;
  if (ImGui::Begin(SETTINGS_WINDOW_NAME, &open, ImGuiWindowFlags_None)) {
    note_close_button();
    show_tab_row(app.settings_tab);
    ImGui::Separator();
    if (app.settings_tab == SettingsTab::Shortcuts) {
      show_shortcuts_tab(app);
    } else {
      show_interface_tab(app);
    }
  }
  ImGui::End();
  // The close button clears `open` inside Begin. The flag is written back after the contents are
  // drawn, so a change they made to `settings_open` would be overwritten.
  app.settings_open = open;
  // Otherwise a slot no longer on screen would stay armed and could take a later key press.
  if (!open) app.capturing_action.reset();
}

}  // namespace quorl::ui
