/*
 * Records the last ImGui item's rectangle, enabled state and label under a name in the installed
 * map; a repeated name overwrites, and without a map nothing happens.
 */
#include <imgui_internal.h>

#include "ui/shell/widgets.h"

namespace quorl::ui {
namespace {

WidgetProbe* active_probe = nullptr;

}  // namespace

void set_widget_probe(WidgetProbe* probe) { active_probe = probe; }

void probe_item(std::string_view name, std::string_view label) {
  if (!active_probe) return;
  const ImGuiContext& g = *GImGui;
  (*active_probe)[std::string(name)] =
      WidgetRect{g.LastItemData.Rect.Min, g.LastItemData.Rect.Max,
                 (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0, std::string(label)};
}

}  // namespace quorl::ui
