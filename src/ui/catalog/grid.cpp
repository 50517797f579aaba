// The library grid of the Prepare workspace, with its header row and its
// empty state.
#include <algorithm>
#include <cmath>

#include "app/commands.h"
#include "toolkit/toolkit.h"
#include "ui/catalog/catalog.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

constexpr float HEADING_SIZE = 18.0f;
constexpr float HINT_GAP = 12.0f;
constexpr float EMPTY_TOP_SPACE = 80.0f;

// `amount` points between the previous item and the next, the style's item
// spacing included.
void vertical_space(float amount) {
  ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, amount - ImGui::GetStyle().ItemSpacing.y)));
}

float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// The next item of `width` centred in the region's width.
void centre_next(float width) {
  const float free = ImGui::GetContentRegionAvail().x - width;
  if (free > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free / 2.0f);
}

// The rows [first, end) of the grid, tiles at their cells; a plain click on a
// tile leaves the grid for that photo.
bool show_library_grid_row(StudioApp& app, IndexRange rows, const GridLayout& layout,
                           std::span<const PhotoId> visible, ImVec2 origin, float pitch) {
  bool remove = false;
  const float width = ImGui::GetContentRegionAvail().x;
  for (std::size_t r = rows.first; r < rows.end; ++r) {
    const ImVec2 row(origin.x, origin.y + float(r) * pitch);
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(width, GRID_ROW_HEIGHT));
    for (std::size_t c = 0; c < layout.columns; ++c) {
      const std::size_t index = r * layout.columns + c;
      if (index >= visible.size()) break;
      const TileResult tile =
          show_photo_tile(app, visible[index], grid_tile_rect(row, c, layout.cell_width), visible);
      remove = remove || tile.remove_requested;
      if (tile.open) {
        app.prepare_grid = false;
        app.view.auto_fit = true;
      }
    }
  }
  return remove;
}

}  // namespace

void show_library_empty_hint(bool& prepare_grid, const Library& library, bool& auto_fit) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = std::max(ImGui::GetFrameHeight(), HEADING_SIZE);
  const auto centred = [&](float x, float item_height) {
    ImGui::SetCursorScreenPos(ImVec2(x, start.y + (height - item_height) / 2.0f));
  };

  centred(start.x, HEADING_SIZE);
  styled_text("Your library", HEADING_SIZE, true);
  centred(ImGui::GetItemRectMax().x + HINT_GAP, ImGui::GetFontSize());
  styled_text("Select a photo to prepare it", ImGui::GetFontSize(), false, MUTED_TEXT);

  const char* label = "View selected · Enter";
  centred(start.x + width - button_width(label), ImGui::GetFrameHeight());
  ImGui::BeginDisabled(!library.active.has_value());
  if (ImGui::Button(label)) {
    prepare_grid = false;
    auto_fit = true;
  }
  ImGui::EndDisabled();

  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, height));
}

void show_empty_library(const Library& library, bool& import_requested) {
  vertical_space(EMPTY_TOP_SPACE);
  const char* heading = library.photos.empty() ? "Drop your photos here" : "No matching photos";
  ImFont* bold = interface_font(HEADING_SIZE, true);
  centre_next(
      (bold ? bold : ImGui::GetFont())->CalcTextSizeA(HEADING_SIZE, FLT_MAX, 0.0f, heading).x);
  styled_text(heading, HEADING_SIZE, true);
  const char* note = "JPEG, TIFF, PNG and supported camera RAW files";
  centre_next(ImGui::CalcTextSize(note).x);
  ImGui::TextUnformatted(note);
  const char* add = "Add photos";
  centre_next(button_width(add));
  if (ImGui::Button(add)) import_requested = true;
}

void show_library_grid(StudioApp& app, float bottom_room) {
  show_library_empty_hint(app.prepare_grid, app.library, app.view.auto_fit);
  vertical_space(GRID_GAP);
  const bool toolbar_remove = show_library_toolbar_row(app);
  vertical_space(GRID_GAP);
  ImGui::Separator();
  vertical_space(GRID_GAP);

  // After the toolbar, so a filter changed there counts in this frame.
  const std::vector<PhotoId> visible = visible_photo_ids(app);
  keep_active_visible(app, visible);
  if (visible.empty()) {
    // Nothing to act on: a removal asked for here waits for photos to show.
    show_empty_library(app.library, app.import_requested);
    return;
  }

  const GridLayout layout = grid_layout(ImGui::GetContentRegionAvail().x, visible.size());
  app.grid_columns = layout.columns;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float pitch = GRID_ROW_HEIGHT + spacing;

  if (app.reveal_active) {
    const auto at = std::find(visible.begin(), visible.end(), *app.library.active);
    const std::size_t row = std::size_t(at - visible.begin()) / layout.columns;
    // The active photo's row at the top, at once and even when it is in view.
    toolkit::set_next_window_scroll(ImVec2(-1.0f, float(row) * pitch));
    app.reveal_active = false;
  }

  bool remove = toolbar_remove;
  // A negative height leaves that much of the region below the area.
  const float height = bottom_room > 0.0f ? -bottom_room : 0.0f;
  if (ImGui::BeginChild("library-grid-scroll", ImVec2(0.0f, height), false)) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float top = ImGui::GetScrollY();
    const IndexRange rows =
        grid_rows_in_view(top, top + ImGui::GetWindowHeight(), pitch, layout.rows);
    remove = show_library_grid_row(app, rows, layout, visible, origin, pitch) || remove;
    // The content spans every row, drawn or not, so the scroll range does.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + float(layout.rows) * pitch - spacing));
  }
  ImGui::EndChild();

  if (remove) remove_photos_from_gallery(app);
}

}  // namespace quorl::ui
