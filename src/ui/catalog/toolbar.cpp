// The row of counts, filters and library commands above the grid and the
// filmstrip.
#include <algorithm>
#include <cstring>

#include "app/commands.h"
#include "app/theme.h"
#include "toolkit/toolkit.h"
#include "ui/catalog/catalog.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// The toolbar sits on the darkest fills of the window, where a field's own
// fill is all but invisible: the search field gets an outline, and the
// check box and the combo box the fill of buttons at rest.
constexpr ImU32 FIELD_OUTLINE = IM_COL32(47, 52, 41, 255);

// Lays items out left to right, each centred on the row's middle line.
class Row {
 public:
  Row() : start_(ImGui::GetCursorScreenPos()), x_(start_.x) {}

  // Before an item `height` points tall.
  void place(float height) {
    ImGui::SetCursorScreenPos(
        ImVec2(x_, start_.y + std::max(0.0f, (TOOLBAR_HEIGHT - height) / 2.0f)));
  }
  // After it.
  void advance() { x_ = ImGui::GetItemRectMax().x + TOOLBAR_SPACING; }

  // Claims the row's whole height, so what follows starts below it.
  void end() {
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(std::max(0.0f, x_ - TOOLBAR_SPACING - start_.x), TOOLBAR_HEIGHT));
  }

  float top() const { return start_.y; }

 private:
  ImVec2 start_;
  float x_;
};

void vertical_separator(Row& row) {
  row.place(TOOLBAR_HEIGHT);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(1.0f, TOOLBAR_HEIGHT));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 0.5f, at.y),
                                      ImVec2(at.x + 0.5f, at.y + TOOLBAR_HEIGHT),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  row.advance();
}

void search_field(std::string& search) {
  // A fixed buffer holds the field's limit; the toolkit never splits a
  // character at its end.
  char text[MAX_SEARCH_BYTES + 1];
  const std::size_t length = std::min(search.size(), MAX_SEARCH_BYTES);
  std::memcpy(text, search.data(), length);
  text[length] = '\0';
  const float font = ImGui::GetFontSize();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x,
                             std::max(0.0f, (SEARCH_FIELD_HEIGHT - font) / 2.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, FIELD_OUTLINE);
  ImGui::SetNextItemWidth(SEARCH_FIELD_WIDTH);
  if (ImGui::InputTextWithHint("##search", "Search filenames", text, sizeof text)) search = text;
  toolkit::note_widget("Search filenames");
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

bool show_library_toolbar(StudioApp& app) {
  bool remove = false;
  Row row;
  const float frame = ImGui::GetFrameHeight();

  row.place(ImGui::GetFontSize());
  styled_text(std::to_string(app.library.photos.size()) + " photos", ImGui::GetFontSize(), true);
  row.advance();
  row.place(SMALL_TEXT_SIZE);
  styled_text(std::to_string(app.library.selection.size()) + " selected", SMALL_TEXT_SIZE, false,
              MUTED_TEXT);
  row.advance();
  vertical_separator(row);

  ImGui::PushStyleColor(ImGuiCol_FrameBg, THEME_INACTIVE_FILL);
  row.place(frame);
  noted_checkbox("Picks", &app.picks_only);
  row.advance();

  row.place(frame);
  ImGui::SetNextItemWidth(RATING_FILTER_WIDTH);
  const bool rating_open =
      ImGui::BeginCombo("##rating-filter", rating_filter_text(app.min_rating).c_str());
  // The list opens in the window's own fill.
  ImGui::PopStyleColor();
  if (rating_open) {
    show_rating_filter_options(app.min_rating);
    ImGui::EndCombo();
  }
  row.advance();

  row.place(SEARCH_FIELD_HEIGHT);
  search_field(app.search);
  row.advance();

  row.place(frame);
  if (noted_button("Clear filters")) {
    app.search.clear();
    app.picks_only = false;
    app.min_rating = 0;
  }
  row.advance();

  row.place(frame);
  ImGui::BeginDisabled(!selection_has_visible_photo(app));
  remove = noted_button("Remove…");
  if (ImGui::IsItemHovered()) {
    const std::string hint = "Remove library entries; originals stay on disk · " +
                             shortcut_label(app.preferences.shortcuts, Action::Remove);
    hover_text(hint);
  }
  ImGui::EndDisabled();
  row.advance();

  if (app.prepare_view && !app.prepare_grid) {
    row.place(frame);
    if (noted_button("Library grid")) open_library_grid(app);
    row.advance();
  }
  row.end();
  return remove;
}

}  // namespace

void show_rating_filter_options(std::uint8_t& min_rating) {
  for (std::uint8_t value = 0; value <= MAX_RATING; ++value) {
    const bool selected = value == min_rating;
    if (ImGui::Selectable(rating_filter_text(value).c_str(), selected) && !selected) {
      min_rating = value;
    }
  }
}

bool show_library_toolbar_row(StudioApp& app) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                      ImVec2(TOOLBAR_SPACING, ImGui::GetStyle().ItemSpacing.y));
  const bool remove = show_library_toolbar(app);
  ImGui::PopStyleVar();
  return remove;
}

}  // namespace quorl::ui
