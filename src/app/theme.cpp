#include "app/theme.h"

namespace quorl {

void apply_theme(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  ImVec4* colors = style.Colors;
  // A widget at rest, under the pointer and held. The toolkit draws a held
  // widget's text like any other, already near white.
  colors[ImGuiCol_Button] = THEME_INACTIVE_FILL;
  colors[ImGuiCol_Header] = THEME_INACTIVE_FILL;
  colors[ImGuiCol_Tab] = THEME_INACTIVE_FILL;
  colors[ImGuiCol_SliderGrab] = THEME_INACTIVE_FILL;
  colors[ImGuiCol_ButtonHovered] = THEME_HOVERED_FILL;
  colors[ImGuiCol_HeaderHovered] = THEME_HOVERED_FILL;
  colors[ImGuiCol_FrameBgHovered] = THEME_HOVERED_FILL;
  colors[ImGuiCol_TabHovered] = THEME_HOVERED_FILL;
  colors[ImGuiCol_ButtonActive] = THEME_ACTIVE_FILL;
  colors[ImGuiCol_HeaderActive] = THEME_ACTIVE_FILL;
  colors[ImGuiCol_FrameBgActive] = THEME_ACTIVE_FILL;
  colors[ImGuiCol_SliderGrabActive] = THEME_ACTIVE_FILL;
  colors[ImGuiCol_ScrollbarGrabActive] = THEME_ACTIVE_FILL;
  // What is selected: the current tab, selected text, check marks.
  colors[ImGuiCol_TabActive] = THEME_SELECTION_FILL;
  colors[ImGuiCol_TextSelectedBg] = THEME_SELECTION_FILL;
  colors[ImGuiCol_CheckMark] = THEME_SELECTION_STROKE;
  colors[ImGuiCol_NavHighlight] = THEME_SELECTION_STROKE;
  colors[ImGuiCol_WindowBg] = THEME_WINDOW_FILL;
  colors[ImGuiCol_PopupBg] = THEME_WINDOW_FILL;
  colors[ImGuiCol_MenuBarBg] = THEME_PANEL_FILL;
  colors[ImGuiCol_FrameBg] = THEME_FIELD_FILL;
  colors[ImGuiCol_ScrollbarBg] = THEME_FIELD_FILL;
  // A floating window's title bar and resize grip in the panels' own tones.
  colors[ImGuiCol_TitleBg] = THEME_PANEL_FILL;
  colors[ImGuiCol_TitleBgCollapsed] = THEME_PANEL_FILL;
  colors[ImGuiCol_TitleBgActive] = THEME_INACTIVE_FILL;
  colors[ImGuiCol_ResizeGrip] = THEME_INACTIVE_FILL;
  colors[ImGuiCol_ResizeGripHovered] = THEME_HOVERED_FILL;
  colors[ImGuiCol_ResizeGripActive] = THEME_ACTIVE_FILL;
  // Behind a modal dialog: black at alpha 100.
  colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 100.0f / 255.0f);

  style.FrameRounding = THEME_WIDGET_ROUNDING;
  style.GrabRounding = THEME_WIDGET_ROUNDING;
  style.ItemSpacing = THEME_ITEM_SPACING;
  style.FramePadding = THEME_BUTTON_PADDING;
}

}  // namespace quorl
