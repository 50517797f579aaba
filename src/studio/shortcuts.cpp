/*
 * Turns the keyboard actions pressed in a frame into changes on the StudioApp. run_shortcuts
 * gathers the pressed actions and hands them one by one to run_shortcut_action, a switch that
 * either calls the application and panel functions or uses the helpers in the unnamed namespace.
 * Those helpers share state through the app: the library's active photo and selection, the
 * workspace fields and the crop tool flag. Navigation and select-all work on the list of visible
 * photos passed in, while flags and ratings go by the selection alone.
 */
#include <algorithm>
#include <vector>

#include "app/commands.h"
#include "studio/studio.h"
#include "ui/catalog/catalog.h"
#include "ui/crop/crop.h"
#include "ui/presets/presets_ui.h"
#include "ui/sampling/sampling.h"

namespace quorl {
namespace {

// Develop tabs.
constexpr std::uint64_t WHEELS_TAB = 1;
constexpr std::uint64_t CURVES_TAB = 2;
constexpr std::uint64_t MIXER_TAB = 3;
constexpr std::uint64_t BALANCE_TAB = 4;

void show_develop(StudioApp& app) {
  close_crop_tool(app);
  set_workspace(app, false);
}

// The tab is stored before the switch, so the develop workspace comes up with it already chosen.
void show_develop_tab(StudioApp& app, std::uint64_t tab) {
  app.develop_tab = tab;
  show_develop(app);
}

// The active photo's settings, when a photo is active and in the library.
std::optional<Adjustments> active_settings(const StudioApp& app) {
  if (!app.library.active) return std::nullopt;
  const Photo* photo = find_photo(app.library, *app.library.active);
  if (!photo) return std::nullopt;
  // The caller gets a copy, so changing it has no effect on the photo until it is passed to
  // write_settings.
  return photo->edits;
}

// The active photo's place among the visible photos, 0 when it is not one.
std::size_t base_index(const StudioApp& app, std::span<const PhotoId> visible) {
  if (!app.library.active) return 0;
  const auto found = std::find(visible.begin(), visible.end(), *app.library.active);
  return found == visible.end() ? 0 : std::size_t(found - visible.begin());
}

// `index` must be below visible.size(); nothing is checked here, so callers deal with an empty
// list first.
void select_visible(StudioApp& app, std::span<const PhotoId> visible, std::size_t index) {
  select_photo(app.library, visible[index], false, false, visible);
}

// Next and Previous walk the visible photos one at a time, staying on the
// first or last; the grid keys move by rows and only in the Prepare grid.
void step_photo(StudioApp& app, std::span<const PhotoId> visible, Action action) {
  const bool grid_key = action == Action::RowUp || action == Action::RowDown ||
                        action == Action::First || action == Action::Last;
  if (grid_key && !(app.prepare_view && app.prepare_grid)) return;
  if (visible.empty()) {
    // With nothing to step to, Previous and Next still ask for the active photo to be revealed;
    // the grid keys do nothing.
    if (!grid_key) app.reveal_active = true;
    return;
  }
  const std::size_t base = base_index(app, visible);
  const std::size_t last = visible.size() - 1;
  // At least one column, so a row step still moves when grid_columns is 0.
  const std::size_t columns = std::max<std::uint64_t>(app.grid_columns, 1);
  std::size_t index = base;
  switch (action) {
    case Action::Previous:
      // The index is unsigned: subtracting from 0 would wrap to a huge value and read far outside
      // the list.
      index = base == 0 ? 0 : base - 1;
      break;
    case Action::Next:
      index = std::min(base + 1, last);
      break;
    case Action::RowUp:
      // With 5 columns, index 7 goes up to 2, while index 3 in the top row goes to 0 instead of
      // wrapping below zero.
      index = base < columns ? 0 : base - columns;
      break;
    case Action::RowDown:
      // With 12 photos and 5 columns, index 9 would reach 14 and is held at 11, the last photo.
      index = std::min(base + columns, last);
      break;
    case Action::First:
      index = 0;
      break;
    // Last lands here, and so would any action not listed above; the dispatcher passes only the
    // six navigation actions.
    default:
      index = last;
      break;
  }
  select_visible(app, visible, index);
  app.reveal_active = true;
}

void select_all_visible(StudioApp& app, std::span<const PhotoId> visible) {
  Library& library = app.library;
  if (visible.empty()) {
    // Only the selection is emptied; the active photo stays as it was.
    library.selection.clear();
    return;
  }
  const bool active_visible =
      library.active && std::find(visible.begin(), visible.end(), *library.active) != visible.end();
  // This has to come before the assignment below, which then replaces whatever selection
  // select_photo leaves with the full visible set. An active photo that is already visible is
  // kept.
  if (!active_visible) select_visible(app, visible, 0);
  library.selection = std::set<PhotoId>(visible.begin(), visible.end());
}

// Walks the whole library rather than the visible list, so a selected photo that is currently
// filtered out of view is flagged too.
void flag_selected(Library& library, Flag flag) {
  for (Photo& photo : library.photos) {
    if (library.selection.contains(photo.id)) photo.flag = flag;
  }
}

void rate_selected(Library& library, std::uint8_t rating) {
  for (Photo& photo : library.photos) {
    if (library.selection.contains(photo.id)) photo.rating = rating;
  }
}

// The first of: the sampler, the large curve editor, the crop tool, focus mode.
void cancel(StudioApp& app) {
  // One press handles one level: with the crop tool active in focus mode, the focus branch is not
  // reached.
  if (app.return_view) {
    ui::cancel_picker(app);
  } else if (app.curves_expanded) {
    app.curves_expanded = false;
  } else if (app.crop_tool_active) {
    cancel_crop_tool(app);
  } else if (app.focus_mode) {
    toggle_focus_mode(app);
  }
}

void confirm(StudioApp& app) {
  // The crop tool comes before the grid, and the toggle is called only while the tool is active,
  // so Confirm does not open it.
  if (app.crop_tool_active) {
    toggle_crop_tool(app);
  } else if (app.prepare_view && app.prepare_grid) {
    app.prepare_grid = false;
    app.view.auto_fit = true;
  }
}

}  // namespace

// Each window or question that should hold the keyboard needs its own term here; one left out
// would let shortcuts act behind it.
bool shortcuts_allowed(const StudioApp& app, bool text_field_focused) {
  return !app.updates_window_open && !app.settings_open && !app.export_dialog_open &&
         !app.save_preset.open && !app.import_review && !app.opened_project &&
         !app.export_replace && !app.project_save_question && !app.save_close &&
         !app.unsaved_close && !text_field_focused;
}

void run_shortcut_action(StudioApp& app, Action action, std::span<const PhotoId> visible) {
  switch (action) {
    case Action::Import:
      app.import_requested = true;
      break;
    case Action::OpenSave:
      open_project(app);
      break;
    case Action::Save:
      save_project(app);
      break;
    case Action::SaveAs:
      save_project_as(app);
      break;
    case Action::Undo:
      undo_redo(app, false);
      break;
    case Action::Redo:
      undo_redo(app, true);
      break;
    case Action::Prepare:
    case Action::Library:
      open_library_grid(app);
      break;
    case Action::Develop:
      show_develop(app);
      break;
    case Action::Confirm:
      confirm(app);
      break;
    case Action::Cancel:
      cancel(app);
      break;
    case Action::Focus:
      toggle_focus_mode(app);
      break;
    case Action::RotateLeft:
      ui::rotate_selected_quarter_turn(app, false);
      break;
    case Action::RotateRight:
      ui::rotate_selected_quarter_turn(app, true);
      break;
    case Action::Invert:
      // Without an active photo nothing happens, not even the change of workspace. Monochrome
      // below edits the same way but stays in the current workspace.
      if (auto settings = active_settings(app)) {
        close_crop_tool(app);
        settings->negative.enabled = !settings->negative.enabled;
        set_workspace(app, false);
        write_settings(app, *settings);
      }
      break;
    case Action::Monochrome:
      if (auto settings = active_settings(app)) {
        settings->black_and_white = !settings->black_and_white;
        write_settings(app, *settings);
      }
      break;
    case Action::Remove:
      ui::remove_photos_from_gallery(app);
      break;
    case Action::CopyGrade:
      ui::copy_grade(app);
      break;
    case Action::PasteGrade:
      ui::paste_grade(app);
      break;
    case Action::Wheels:
      show_develop_tab(app, WHEELS_TAB);
      break;
    case Action::Curves:
      show_develop_tab(app, CURVES_TAB);
      break;
    case Action::Mixer:
      show_develop_tab(app, MIXER_TAB);
      break;
    case Action::Balance:
      show_develop_tab(app, BALANCE_TAB);
      break;
    case Action::Crop:
      toggle_crop_tool(app);
      break;
    case Action::SelectAll:
      select_all_visible(app, visible);
      break;
    case Action::Previous:
    case Action::Next:
    case Action::RowUp:
    case Action::RowDown:
    case Action::First:
    case Action::Last:
      step_photo(app, visible, action);
      break;
    case Action::Pick:
      toggle_pick_flag(app.library);
      break;
    case Action::Reject:
      flag_selected(app.library, Flag::Reject);
      break;
    case Action::Unflag:
      flag_selected(app.library, Flag::None);
      break;
    case Action::Rate0:
    case Action::Rate1:
    case Action::Rate2:
    case Action::Rate3:
    case Action::Rate4:
    case Action::Rate5:
      // The rating is the distance from Rate0, so Rate3 gives 3. This needs Rate0 to Rate5 to stay
      // consecutive and in order in the enum.
      rate_selected(app.library,
                    std::uint8_t(static_cast<int>(action) - static_cast<int>(Action::Rate0)));
      break;
    case Action::Compare:
      // The image view asks whether the key is held.
      break;
    case Action::NeutralPicker:
      ui::toggle_picker(app, PickerMode::Neutral);
      break;
    case Action::FilmBasePicker:
      ui::toggle_picker(app, PickerMode::FilmBase);
      break;
  }
}

void run_shortcuts(StudioApp& app, KeyInput& keys, bool text_field_focused) {
  if (!shortcuts_allowed(app, text_field_focused)) return;
  // This vector owns the ids that the actions see through a span, so it must outlive the loop
  // below. An action that changes which photos are visible does not update it for the later ones.
  const std::vector<PhotoId> visible = visible_photo_ids(app);
  std::vector<Action> pressed;
  // Matching is finished before anything runs, so an action that opens a dialog does not stop the
  // others pressed in the same frame.
  for (Action action : all_actions()) {
    if (consume_shortcut(app.preferences.shortcuts, keys, action)) pressed.push_back(action);
  }
  for (Action action : pressed) run_shortcut_action(app, action, visible);
}

}  // namespace quorl
