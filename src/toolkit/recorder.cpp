// Noting where widgets were drawn, while a test has installed a recorder.
#include "toolkit/recorder.h"

namespace quorl::toolkit {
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

void note_widget(std::string_view name, ImVec2 min, ImVec2 max) {
  if (!recorder) return;
  NotedWidget widget = noted(ImRect(min, max), GImGui->CurrentItemFlags, {}, false);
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

}  // namespace quorl::toolkit
