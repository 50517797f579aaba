// Internal to the develop panels: the grid of slider rows they all use.
#pragma once

#include <imgui.h>

#include <string_view>

#include "ui/shell/widgets.h"

namespace quorl::ui::detail {

// A grid of slider rows. Tables give their cells widths of their own, so
// the slider width in force where the grid begins is kept for its rows.
struct SliderGrid {
  float slider_width = 0.0f;
  bool open = false;
};

// `spacing` between columns and between rows; end an open grid with
// ImGui::EndTable.
SliderGrid begin_slider_grid(const char* id, ImVec2 spacing);

// One row: the plain label (with its own hover text when given), then the
// slider, noted for tests under the label (and its track as "{label}/track").
Response slider_grid_row(const SliderGrid& grid, const char* label, float& value, float min,
                         float max, float reset, std::string_view unit,
                         const char* label_hover = nullptr);

}  // namespace quorl::ui::detail
