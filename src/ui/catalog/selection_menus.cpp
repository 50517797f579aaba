// The tile's context menu and the flag and rating lists it shares with the
// Image menu's selection actions. Flags and ratings go to every selected
// photo, hidden ones included; the journal checkpoint at the end of the frame
// makes one choice one undo.
#include <algorithm>
#include <array>

#include "app/commands.h"
#include "toolkit/toolkit.h"
#include "ui/catalog/catalog.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

struct FlagChoice {
  const char* text;
  Flag flag;
};
constexpr std::array<FlagChoice, 3> FLAG_CHOICES = {
    {{"Pick", Flag::Pick}, {"Reject", Flag::Reject}, {"Unflag", Flag::None}}};

constexpr std::array<const char*, 6> RATING_CHOICES = {"Clear rating", "1 stars", "2 stars",
                                                       "3 stars",      "4 stars", "5 stars"};

template <class Change>
void change_selected(Library& library, Change change) {
  if (library.photos.empty() || library.selection.empty()) return;
  for (Photo& photo : library.photos) {
    if (library.selection.contains(photo.id)) change(photo);
  }
}

}  // namespace

void show_flag_menu(Library& library) {
  // A chosen entry closes the menu; the rest of the list is still drawn.
  for (const FlagChoice& choice : FLAG_CHOICES) {
    if (noted_menu_item(choice.text)) {
      change_selected(library, [&](Photo& photo) { photo.flag = choice.flag; });
    }
  }
}

void show_rating_menu(Library& library) {
  for (std::size_t n = 0; n < RATING_CHOICES.size(); ++n) {
    if (noted_menu_item(RATING_CHOICES[n])) {
      const auto rating = std::uint8_t(std::min<std::size_t>(n, MAX_RATING));
      change_selected(library, [&](Photo& photo) { photo.rating = rating; });
    }
  }
}

void show_tile_context_menu(TileMenuContext& context) {
  if (noted_menu_item("View photo")) {
    select_photo(context.library, context.photo_id, false, false, context.visible_ids);
    context.prepare_grid = false;
    context.auto_fit = true;
  }
  styled_text(std::to_string(context.library.selection.size()) + " selected", ImGui::GetFontSize(),
              false);
  const bool rating = ImGui::BeginMenu("Rating");
  toolkit::note_widget("Rating");
  if (rating) {
    show_rating_menu(context.library);
    ImGui::EndMenu();
  }
  const bool flag = ImGui::BeginMenu("Flag");
  toolkit::note_widget("Flag");
  if (flag) {
    show_flag_menu(context.library);
    ImGui::EndMenu();
  }
  ImGui::Separator();
  // The host view removes once it has drawn all of its tiles.
  if (noted_menu_item("Remove from gallery")) context.remove_requested = true;
}

void show_selection_actions(StudioApp& app) {
  if (ImGui::BeginMenu("Flag")) {
    show_flag_menu(app.library);
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Rating")) {
    show_rating_menu(app.library);
    ImGui::EndMenu();
  }
  ImGui::BeginDisabled(!selection_has_visible_photo(app));
  const bool remove = noted_menu_item("Remove from gallery");
  if (ImGui::IsItemHovered()) hover_text("Originals stay on disk");
  ImGui::EndDisabled();
  if (remove) remove_photos_from_gallery(app);
}

}  // namespace quorl::ui
