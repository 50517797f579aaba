/*
 * Draws one run of text at a chosen size through the window's draw list while claiming its extent
 * as a layout item, so what follows is placed after it.
 */
#include <imgui_internal.h>

#include "ui/catalog/catalog.h"

namespace quorl::ui {

void sized_text(std::string_view text, float size, bool strong, ImU32 colour) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImFont* font = ImGui::GetFont();
  const char* begin = text.data();
  const char* end = begin + text.size();
  ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
  // Bold is the glyphs drawn twice, half a point apart.
  if (strong) extent.x += 0.5f;
  const ImVec2 pos = window->DC.CursorPos;
  ImGui::ItemSize(extent, 0.0f);
  if (!ImGui::ItemAdd(ImRect(pos, ImVec2(pos.x + extent.x, pos.y + extent.y)), 0)) return;
  // A colour of 0 means the style's text colour, so fully transparent black cannot be asked for.
  const ImU32 col = colour ? colour : ImGui::GetColorU32(ImGuiCol_Text);
  window->DrawList->AddText(font, size, pos, col, begin, end);
  if (strong) window->DrawList->AddText(font, size, ImVec2(pos.x + 0.5f, pos.y), col, begin, end);
}

}  // namespace quorl::ui
