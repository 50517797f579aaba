#include <algorithm>

#include "app/commands.h"
#include "toolkit/toolkit.h"
#include "ui/timeline/timeline.h"

namespace quorl::ui {
namespace {

// The strip's tiles for the part of its content in view, from content x =
// `a` to `b`.
bool show_filmstrip_row(StudioApp& app, std::span<const PhotoId> visible, float a, float b) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The content covers every photo, so the scroll range does.
  ImGui::Dummy(ImVec2(float(visible.size()) * FILMSTRIP_PITCH, FILMSTRIP_MIN_HEIGHT));

  if (app.reveal_active && app.library.active) {
    const auto at = std::find(visible.begin(), visible.end(), *app.library.active);
    if (at != visible.end()) {
      const float left = origin.x + FILMSTRIP_PITCH * float(at - visible.begin());
      const float right = left + FILMSTRIP_PITCH;
      // The least scroll that shows the tile's pitch; none when it is in view.
      const toolkit::Rect view = toolkit::inner_rect();
      if (left < view.min.x) {
        ImGui::SetScrollX(ImGui::GetScrollX() - (view.min.x - left));
      } else if (right > view.max.x) {
        ImGui::SetScrollX(ImGui::GetScrollX() + (right - view.max.x));
      }
      app.reveal_active = false;
    }
  }

  bool remove = false;
  const IndexRange drawn = filmstrip_tiles_in_view(a, b, visible.size());
  for (std::size_t i = drawn.first; i < drawn.end; ++i) {
    remove = show_photo_tile(app, visible[i], filmstrip_tile_rect(origin, i), visible)
                 .remove_requested ||
             remove;
  }
  return remove;
}

// The wheel turns a strip that cannot scroll up and down sideways.
void scroll_sideways_with_wheel() {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseWheel == 0.0f || io.KeyShift || ImGui::GetScrollMaxY() > 0.0f) return;
  if (!ImGui::IsWindowHovered()) return;
  const float step = 5.0f * ImGui::GetFontSize();
  ImGui::SetScrollX(ImGui::GetScrollX() - io.MouseWheel * step);
}

}  // namespace

void show_filmstrip(StudioApp& app, bool& remove_requested) {
  // No vertical spacing between the toolbar, the gap and the strip; the
  // tiles' context menus and their submenus keep the style's own, so the
  // spacing goes back before the strip (whose tiles are placed by hand).
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  remove_requested = show_library_toolbar_row(app) || remove_requested;
  ImGui::Dummy(ImVec2(0.0f, FILMSTRIP_GAP));
  ImGui::PopStyleVar();

  const std::vector<PhotoId> visible = visible_photo_ids(app);
  keep_active_visible(app, visible);
  if (visible.empty()) {
    ImGui::TextUnformatted(app.library.photos.empty() ? "Drop photos here to build your library."
                                                      : "No photos match these filters.");
    return;
  }

  if (ImGui::BeginChild("filmstrip-scroll", ImVec2(0.0f, 0.0f), false,
                        ImGuiWindowFlags_HorizontalScrollbar)) {
    scroll_sideways_with_wheel();
    const float a = ImGui::GetScrollX();
    const float b = a + ImGui::GetWindowWidth();
    remove_requested = show_filmstrip_row(app, visible, a, b) || remove_requested;
  }
  ImGui::EndChild();
}

}  // namespace quorl::ui
