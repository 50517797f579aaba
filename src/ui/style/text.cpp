#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "ui/style/style.h"

namespace quorl::ui {

std::string ellipsized(ImFont* font, float size, std::string_view text, float width) {
  const auto measure = [&](std::string_view part) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.data(), part.data() + part.size()).x;
  };
  if (measure(text) <= width) return std::string(text);
  constexpr std::string_view ELLIPSIS = "…";
  const float room = width - measure(ELLIPSIS);
  std::size_t end = 0;
  for (std::size_t next = 0; next < text.size(); end = next) {
    // Whole characters only: skip the continuation bytes of UTF-8.
    next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (measure(text.substr(0, next)) > room) break;
  }
  return std::string(text.substr(0, end)) + std::string(ELLIPSIS);
}

void styled_text(std::string_view text, float size, bool strong, ImU32 colour, bool wrap) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImFont* baked = interface_font(size, strong);
  ImFont* font = baked ? baked : ImGui::GetFont();
  // Without the bold face, the glyphs are drawn twice half a point apart.
  const bool fake_bold = strong && !baked;
  const float wrap_width =
      wrap ? std::max(ImGui::GetContentRegionAvail().x, 1.0f) : 0.0f;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  ImVec2 extent = font->CalcTextSizeA(size, wrap ? wrap_width : FLT_MAX, wrap_width, begin, end);
  if (fake_bold) extent.x += 0.5f;
  const ImVec2 pos = window->DC.CursorPos;
  ImGui::ItemSize(extent, 0.0f);
  const ImRect box(pos, ImVec2(pos.x + extent.x, pos.y + extent.y));
  const bool shown = ImGui::ItemAdd(box, 0);
  note_text(text);
  if (!shown) return;
  const ImU32 col = colour ? colour : ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList* list = window->DrawList;
  list->AddText(font, size, pos, col, begin, end, wrap_width);
  if (fake_bold) {
    list->AddText(font, size, ImVec2(pos.x + 0.5f, pos.y), col, begin, end, wrap_width);
  }
}

void small_text(std::string_view text, ImU32 colour) {
  styled_text(text, SMALL_TEXT_SIZE, false, colour, true);
}

bool begin_scroll_area(const char* id, float max_height) {
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  const ImGuiID child_id = parent->GetID(id);
  // The toolkit names a child window after its parent, its id text and id.
  char name[256];
  ImFormatString(name, IM_ARRAYSIZE(name), "%s/%s_%08X", parent->Name, id, child_id);
  const ImGuiWindow* child = ImGui::FindWindowByName(name);
  // The content as the last frame laid it out: the toolkit's own content
  // size catches up with it only when the child begins, a frame later.
  const float content =
      child ? IM_FLOOR(child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y) : max_height;
  // Content that fits needs no scroll bar.
  const ImGuiWindowFlags flags = content <= max_height ? ImGuiWindowFlags_NoScrollbar : 0;
  return ImGui::BeginChild(id, ImVec2(0.0f, ImClamp(content, 1.0f, max_height)), false, flags);
}

FrameScope begin_frame(ImU32 fill, float padding, float rounding) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  FrameScope scope;
  scope.start = window->DC.CursorPos;
  scope.width = ImGui::GetContentRegionAvail().x;
  scope.padding = padding;
  scope.rounding = rounding;
  scope.fill = fill;
  // The content goes above the fill, which is drawn once its height is known.
  window->DrawList->ChannelsSplit(2);
  window->DrawList->ChannelsSetCurrent(1);
  // The right margin: the toolkit measures the available width against these.
  scope.saved_work_max = window->WorkRect.Max.x;
  scope.saved_content_max = window->ContentRegionRect.Max.x;
  window->WorkRect.Max.x = scope.start.x + scope.width - padding;
  window->ContentRegionRect.Max.x = window->WorkRect.Max.x;
  ImGui::SetCursorScreenPos(ImVec2(scope.start.x + padding, scope.start.y + padding));
  ImGui::BeginGroup();
  return scope;
}

void end_frame(const FrameScope& scope) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + scope.padding;
  window->WorkRect.Max.x = scope.saved_work_max;
  window->ContentRegionRect.Max.x = scope.saved_content_max;
  window->DrawList->ChannelsSetCurrent(0);
  const ImVec2 max(scope.start.x + scope.width, bottom);
  window->DrawList->AddRectFilled(scope.start, max, scope.fill, scope.rounding);
  window->DrawList->ChannelsMerge();
  ImGui::SetCursorScreenPos(scope.start);
  ImGui::Dummy(ImVec2(scope.width, bottom - scope.start.y));
}

void hover_text(std::string_view text) {
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
    if (ImGui::IsMouseDragging(button)) return;
  }
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(HOVER_TEXT_WIDTH);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  note_text(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void spinner() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 pos = window->DC.CursorPos;
  ImGui::ItemSize(ImVec2(size, size), 0.0f);
  if (!ImGui::ItemAdd(ImRect(pos, ImVec2(pos.x + size, pos.y + size)), 0)) return;
  const float radius = size * 0.4f;
  const ImVec2 centre(pos.x + size * 0.5f, pos.y + size * 0.5f);
  const float start = float(ImGui::GetTime()) * 6.0f;
  window->DrawList->PathArcTo(centre, radius, start, start + IM_PI * 1.5f, 16);
  window->DrawList->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

bool modal_close_requested() {
  ImGuiContext& g = *GImGui;
  if (g.OpenPopupStack.empty() || g.OpenPopupStack.back().Window != g.CurrentWindow) return false;
  const ImGuiIO& io = g.IO;
  const bool modifiers = io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper;
  if (!modifiers && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return true;
  const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
                       ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  return pressed && !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                            ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

namespace {

WidgetRects* recorder = nullptr;

NotedWidget noted(const ImRect& rect, ImGuiItemFlags flags, std::string_view label, bool text) {
  const ImGuiWindow* window = GImGui->CurrentWindow;
  NotedWidget widget;
  static_cast<ImRect&>(widget) = rect;
  widget.enabled = (flags & ImGuiItemFlags_Disabled) == 0;
  widget.label = std::string(label);
  widget.text = text;
  if (window) {
    widget.window = window->Name;
    // The window's inside up to its edges (a selectable's highlight reaches
    // into the margin), within what shows of its parent; a clip of its own,
    // a menu bar's or a table cell's, in place of that.
    const ImRect& clip = window->ClipRect;
    const ImRect& inner = window->InnerClipRect;
    if (clip.Min.x == inner.Min.x && clip.Min.y == inner.Min.y && clip.Max.x == inner.Max.x &&
        clip.Max.y == inner.Max.y) {
      widget.visible = window->InnerRect;
      if ((window->Flags & ImGuiWindowFlags_ChildWindow) && window->ParentWindow) {
        widget.visible.ClipWithFull(window->ParentWindow->ClipRect);
      }
    } else {
      widget.visible = clip;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    widget.visible.ClipWithFull(
        ImRect(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x,
                                     viewport->Pos.y + viewport->Size.y)));
    // Content beyond a window the user cannot scroll is simply cut off.
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    widget.scrolls = (window->ScrollMax.x > 0.0f || window->ScrollMax.y > 0.0f) &&
                     (window->Flags & fixed) != fixed;
    widget.shown = !window->Hidden;
  }
  return widget;
}

// The last item's rectangle as laid out. A selectable pads its rectangle by
// half the item spacing all round, so that rows meet; it is found by its top
// lying above the line the layout placed it on, and the padding taken off.
ImRect last_item_rect() {
  const ImGuiContext& g = *GImGui;
  ImRect rect = g.LastItemData.Rect;
  const ImGuiWindow* window = g.CurrentWindow;
  if (!window || rect.Min.y >= window->DC.CursorPosPrevLine.y - 0.5f) return rect;
  const ImVec2 spacing = g.Style.ItemSpacing;
  rect.Min.x += IM_FLOOR(spacing.x * 0.5f);
  rect.Max.x -= spacing.x - IM_FLOOR(spacing.x * 0.5f);
  rect.Min.y += IM_FLOOR(spacing.y * 0.5f);
  rect.Max.y -= spacing.y - IM_FLOOR(spacing.y * 0.5f);
  return rect;
}

void record(std::string_view name, NotedWidget widget) {
  widget.name = std::string(name);
  if (recorder->frame != GImGui->FrameCount) {
    recorder->drawn.clear();
    recorder->frame = GImGui->FrameCount;
  }
  recorder->drawn.push_back(widget);
  auto& map = widget.text ? recorder->texts : recorder->rects;
  map.insert_or_assign(std::string(name), std::move(widget));
}

}  // namespace

void set_widget_recorder(WidgetRects* rects) { recorder = rects; }
WidgetRects* widget_recorder() { return recorder; }

void note_widget(std::string_view name, const ImRect& rect) {
  if (!recorder) return;
  NotedWidget widget = noted(rect, GImGui->CurrentItemFlags, {}, false);
  // A rectangle of its own may lie on the window's frame, as a title bar's
  // button does.
  if (const ImGuiWindow* window = GImGui->CurrentWindow) {
    widget.visible = window->Rect();
    widget.visible.ClipWithFull(ImRect(ImVec2(0, 0), GImGui->IO.DisplaySize));
  }
  record(name, std::move(widget));
}

void note_widget(std::string_view name, std::string_view label) {
  if (!recorder) return;
  record(name, noted(last_item_rect(), GImGui->LastItemData.InFlags, label, false));
}

void note_group(std::string_view name) {
  if (!recorder) return;
  const ImGuiLastItemData& item = GImGui->LastItemData;
  NotedWidget widget = noted(item.Rect, item.InFlags, {}, false);
  widget.group = true;
  record(name, std::move(widget));
}

void note_text(std::string_view text) {
  if (!recorder) return;
  const ImGuiLastItemData& item = GImGui->LastItemData;
  record(text, noted(item.Rect, item.InFlags, text, true));
}

bool text_selectable(std::string_view text, bool selected) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked =
      ImGui::Selectable("##text-row", selected, 0, ImVec2(0.0f, ImGui::CalcTextSize(begin, end).y));
  if (ImGui::IsItemVisible()) {
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), begin, end);
  }
  note_widget(text, text);
  return clicked;
}

bool noted_button(const char* label) {
  const bool clicked = ImGui::Button(label);
  note_widget(label);
  return clicked;
}

bool noted_selectable(const char* label, bool selected) {
  const bool clicked = ImGui::Selectable(label, selected, 0, ImGui::CalcTextSize(label, nullptr, true));
  note_widget(label);
  return clicked;
}

bool noted_checkbox(const char* label, bool* value) {
  const bool changed = ImGui::Checkbox(label, value);
  note_widget(label);
  return changed;
}

bool noted_header(const char* label, ImGuiTreeNodeFlags flags) {
  const bool open = ImGui::CollapsingHeader(label, flags);
  note_widget(label);
  return open;
}

bool noted_menu_item(const char* label) {
  const bool chosen = ImGui::MenuItem(label);
  note_widget(label);
  return chosen;
}

}  // namespace quorl::ui
