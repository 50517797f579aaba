// Drawing helpers shared by the image view and the crop overlay.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace quorl::ui::detail {

// ImGui blends straight alpha; the colours here are written premultiplied.
inline ImU32 premultiplied(int r, int g, int b, int a) {
  if (a <= 0) return IM_COL32(0, 0, 0, 0);
  auto straight = [a](int c) { return std::uint32_t(c * 255 / a > 255 ? 255 : c * 255 / a); };
  return IM_COL32(straight(r), straight(g), straight(b), a);
}

enum class Align { Start, Centre };

// Text at `size` points anchored at `anchor` (horizontally start or centre,
// vertically centre or top); several lines are each centred when centred.
void draw_text(ImDrawList* list, float size, ImVec2 anchor, Align horizontal, Align vertical,
               ImU32 colour, std::string_view text);

}  // namespace quorl::ui::detail
