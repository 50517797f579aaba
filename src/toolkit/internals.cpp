// The current window's and item's state as the toolkit keeps it inside, and
// items laid out by hand.
#include <cstdio>

#include "toolkit/internal.h"
#include "toolkit/toolkit.h"

namespace quorl::toolkit {
namespace {

Rect rect_of(const ImRect& r) { return {r.Min, r.Max}; }

}  // namespace

Rect inner_rect() { return rect_of(ImGui::GetCurrentWindow()->InnerRect); }
Rect inner_clip_rect() { return rect_of(ImGui::GetCurrentWindow()->InnerClipRect); }
Rect title_bar_rect() { return rect_of(ImGui::GetCurrentWindow()->TitleBarRect()); }
Rect menu_bar_rect() { return rect_of(ImGui::GetCurrentWindow()->MenuBarRect()); }
ImVec2 window_padding() { return ImGui::GetCurrentWindow()->WindowPadding; }

void send_window_to_back() { ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow()); }

bool item_of_another_window_active() {
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.ActiveIdWindow != nullptr &&
         g.ActiveIdWindow->RootWindow != g.CurrentWindow->RootWindow;
}

void set_next_window_scroll(ImVec2 scroll) { ImGui::SetNextWindowScroll(scroll); }

float child_content_height(const char* id, float fallback) {
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  const ImGuiID child_id = parent->GetID(id);
  // The toolkit names a child window after its parent, its id text and id.
  char name[256];
  std::snprintf(name, sizeof name, "%s/%s_%08X", parent->Name, id, child_id);
  const ImGuiWindow* child = ImGui::FindWindowByName(name);
  // The content as the last frame laid it out: the toolkit's own content
  // size catches up with it only when the child begins, a frame later.
  return child ? IM_FLOOR(child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y) : fallback;
}

float set_work_right_edge(float x) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float before = window->WorkRect.Max.x;
  // The toolkit measures the available width against both.
  window->WorkRect.Max.x = x;
  window->ContentRegionRect.Max.x = x;
  return before;
}

bool items_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }
void push_items_disabled() { ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true); }
void pop_items_disabled() { ImGui::PopItemFlag(); }

PlacedItem place_item(ImVec2 size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  PlacedItem placed;
  if (window->SkipItems) return placed;
  placed.laid_out = true;
  placed.pos = window->DC.CursorPos;
  ImGui::ItemSize(size, 0.0f);
  placed.shown =
      ImGui::ItemAdd(ImRect(placed.pos, ImVec2(placed.pos.x + size.x, placed.pos.y + size.y)), 0);
  return placed;
}

RectButton rect_button(const Rect& rect, std::uintptr_t id) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID item = window->GetID(reinterpret_cast<const void*>(id));
  const ImRect box(rect.min, rect.max);
  RectButton button;
  if (!ImGui::ItemAdd(box, item)) return button;
  button.shown = true;
  button.clicked = ImGui::ButtonBehavior(box, item, &button.hovered, &button.held);
  return button;
}

ImGuiID last_item_id() { return ImGui::GetItemID(); }
bool drag_past_threshold(ImGuiMouseButton button) { return ImGui::IsMouseDragPastThreshold(button); }

const char* label_text_end(const char* label) { return ImGui::FindRenderedTextEnd(label); }

void vertical_separator() { ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical); }

bool topmost_popup() {
  const ImGuiContext& g = *GImGui;
  return !g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window == g.CurrentWindow;
}

bool beneath_modal() {
  ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
  ImGuiWindow* window = GImGui->CurrentWindow;
  return modal != nullptr && window != nullptr && !ImGui::IsWindowChildOf(window, modal, true);
}

}  // namespace quorl::toolkit
