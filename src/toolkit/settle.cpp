// Whether the toolkit's frame just built is its final form, or the next frame
// would show it differently with nothing else changed.
//
// This mirrors Dear ImGui 1.86 as it stands inside: how Begin() takes a
// window's content size from the layout of the frame before
// (DC.CursorMaxPos, DC.IdealMaxPos, ContentSizeExplicit) and decides its
// vertical scroll bar from it, how a table queues its columns' fitting, and
// how a key press shows in KeysDownDuration. Release 1.87 reworks the
// keyboard input and later ones the window's layout, so each of these is to
// be read again against the new sources before the pin in internal.h moves.
#include <cfloat>

#include "toolkit/internal.h"
#include "toolkit/toolkit.h"

namespace quorl::toolkit {
namespace {

bool differs(ImVec2 a, ImVec2 b) { return ImFabs(a.x - b.x) >= 1.0f || ImFabs(a.y - b.y) >= 1.0f; }

// The content size the toolkit will take from this frame's layout at the
// start of the next one, current and ideal.
struct Content {
  ImVec2 current, ideal;
};
Content measured_content(const ImGuiWindow& w) {
  const ImVec2 start = w.DC.CursorStartPos;
  const auto pick = [](float explicit_size, float measured) {
    return explicit_size != 0.0f ? explicit_size : IM_FLOOR(measured);
  };
  return {ImVec2(pick(w.ContentSizeExplicit.x, w.DC.CursorMaxPos.x - start.x),
                 pick(w.ContentSizeExplicit.y, w.DC.CursorMaxPos.y - start.y)),
          ImVec2(pick(w.ContentSizeExplicit.x, ImMax(w.DC.CursorMaxPos.x, w.DC.IdealMaxPos.x) - start.x),
                 pick(w.ContentSizeExplicit.y, ImMax(w.DC.CursorMaxPos.y, w.DC.IdealMaxPos.y) - start.y))};
}

bool window_settled(const ImGuiWindow& w) {
  // Appearing windows are measured hidden before they show.
  if (w.Hidden || w.HiddenFramesCannotSkipItems > 0 || w.HiddenFramesCanSkipItems > 0) {
    return false;
  }
  // A scroll asked for is carried out when the window begins again.
  if (w.ScrollTarget.x != FLT_MAX || w.ScrollTarget.y != FLT_MAX) return false;
  if (w.Collapsed) return true;

  const Content content = measured_content(w);
  // Menus, pop-ups, hover texts, cards, windows fitting their content and
  // child areas take their size from the content of the frame before.
  const bool sized_by_content =
      (w.Flags & (ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_ChildWindow)) != 0 ||
      w.AutoFitFramesX > 0 || w.AutoFitFramesY > 0;
  if (sized_by_content &&
      (differs(content.current, w.ContentSize) || differs(content.ideal, w.ContentSizeIdeal))) {
    return false;
  }
  // Elsewhere the content decides the scroll bars and how far it scrolls.
  const ImVec2 needed(content.current.x + w.WindowPadding.x * 2.0f,
                      content.current.y + w.WindowPadding.y * 2.0f);
  const float room_y = w.SizeFull.y - w.TitleBarHeight() - w.MenuBarHeight();
  const bool bar_y = (w.Flags & ImGuiWindowFlags_AlwaysVerticalScrollbar) ||
                     (!(w.Flags & ImGuiWindowFlags_NoScrollbar) && needed.y > room_y);
  if (bar_y != w.ScrollbarY) return false;
  const float max_y = ImMax(0.0f, needed.y - w.InnerRect.GetHeight());
  const float max_x = ImMax(0.0f, needed.x - w.InnerRect.GetWidth());
  return w.Scroll.y <= max_y + 0.5f && w.Scroll.x <= max_x + 0.5f;
}

bool table_settled(const ImGuiTable& table) {
  if (table.IsInitializing || table.IsSettingsRequestLoad) return false;
  for (int i = 0; i < table.ColumnsCount; ++i) {
    const ImGuiTableColumn& column = table.Columns[i];
    if (column.AutoFitQueue != 0 || column.CannotSkipItemsQueue != 0) return false;
  }
  return true;
}

// A click, key or wheel the toolkit took in this frame may have changed what
// was already drawn before the widget that took it.
bool took_input(const ImGuiContext& g) {
  const ImGuiIO& io = g.IO;
  for (int i = 0; i < IM_ARRAYSIZE(io.MouseDown); ++i) {
    if (io.MouseClicked[i] || io.MouseReleased[i]) return true;
  }
  if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f || !io.InputQueueCharacters.empty()) {
    return true;
  }
  for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
    const bool pressed = io.KeysDownDuration[k] == 0.0f;
    const bool released = !io.KeysDown[k] && io.KeysDownDurationPrev[k] >= 0.0f;
    if (pressed || released) return true;
  }
  return false;
}

// A modal's backdrop fades in and out over a sixth of a second.
bool backdrop_fading(const ImGuiContext& g) { return g.DimBgRatio > 0.0f && g.DimBgRatio < 1.0f; }

}  // namespace

bool gui_frame_settled(ImGuiContext& g) {
  if (took_input(g) || text_drawn_before_its_glyphs(g)) return false;
  for (const ImGuiWindow* window : g.Windows) {
    if (window->Active && !window->IsFallbackWindow && !window_settled(*window)) return false;
  }
  for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
    const ImGuiTable* table = g.Tables.TryGetMapData(i);
    if (table && table->LastFrameActive == g.FrameCount && !table_settled(*table)) return false;
  }
  return !backdrop_fading(g);
}

bool draw_again_to_settle(ImGuiContext& g, int& settling) {
  if (gui_frame_settled(g)) {
    settling = 0;
    return false;
  }
  if (backdrop_fading(g)) return true;
  if (settling >= MAX_SETTLING_FRAMES) return false;
  ++settling;
  return true;
}

}  // namespace quorl::toolkit
