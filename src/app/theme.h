// The editor's look: the toolkit's dark style with the editor's own fills,
// strokes, corner radii and spacing. UI thread only (it changes the GUI
// context's style).
#pragma once

#include <imgui.h>

#include <cstdint>

namespace quorl {

// An opaque colour from 8-bit RGB.
inline ImVec4 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return ImVec4(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f);
}

inline const ImVec4 THEME_INACTIVE_FILL = rgb(0x25, 0x28, 0x21);
inline const ImVec4 THEME_HOVERED_FILL = rgb(0x34, 0x3A, 0x28);
inline const ImVec4 THEME_ACTIVE_FILL = rgb(0x43, 0x50, 0x1E);
inline const ImVec4 THEME_SELECTION_FILL = rgb(0x38, 0x44, 0x16);
inline const ImVec4 THEME_SELECTION_STROKE = rgb(0xCD, 0xFA, 0x2A);
inline const ImVec4 THEME_WINDOW_FILL = rgb(0x17, 0x19, 0x15);
// The header, status bar, filmstrip and side panels.
inline const ImVec4 THEME_PANEL_FILL = rgb(0x12, 0x14, 0x11);
// Text fields, slider tracks and scroll bars.
inline const ImVec4 THEME_FIELD_FILL = rgb(0x0A, 0x0C, 0x09);
inline constexpr float THEME_WIDGET_ROUNDING = 10.0f;
inline const ImVec2 THEME_ITEM_SPACING = ImVec2(10.0f, 9.0f);
inline const ImVec2 THEME_BUTTON_PADDING = ImVec2(12.0f, 7.0f);
// The toolkit has no style entry for it: sliders take it as their width.
inline constexpr float THEME_SLIDER_WIDTH = 120.0f;

// Dark visuals, then the editor's fills and spacing.
void apply_theme(ImGuiStyle& style);

}  // namespace quorl
