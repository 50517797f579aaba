// Taking photos out of the library, and keeping the active photo among the
// photos a view shows.
#include <algorithm>

#include "app/commands.h"
#include "ui/catalog/catalog.h"

namespace quorl::ui {

void keep_active_visible(StudioApp& app, std::span<const PhotoId> visible) {
  if (visible.empty()) {
    // A photo the filters hide is never what the user acts on unseen: the
    // view, the inspector and the removal all see no photo, as removal
    // leaves it when it takes the last shown one.
    app.library.selection.clear();
    app.library.active.reset();
    app.library.anchor.reset();
    return;
  }
  const std::optional<PhotoId> active = app.library.active;
  if (active && std::find(visible.begin(), visible.end(), *active) != visible.end()) return;
  select_photo(app.library, visible.front(), false, false, visible);
  app.reveal_active = true;
}

void remove_photos_from_gallery(StudioApp& app) {
  // The files stay where they are: only the library entries go, and only
  // of the photos the filters show. A selected photo they hide is not what
  // the user asked to remove.
  const std::vector<PhotoId> visible = visible_photo_ids(app);
  // Nothing to remove leaves everything as it was, as the greyed entries
  // do: no notice of a removal that did not happen.
  if (std::none_of(visible.begin(), visible.end(),
                   [&](PhotoId id) { return app.library.selection.contains(id); })) {
    return;
  }
  std::vector<Photo> removed = remove_selected_photos(app.library, visible);
  for (Photo& photo : removed) {
    const PhotoId id = photo.id;
    app.edit_baselines.erase(id);
    forget_photo_media(app, id, std::move(photo.path));
  }
  app.preset_undo.clear();
  // Closed as it is, without handing the active photo's settings to the
  // selection: the selection is what just went away.
  app.crop_tool_active = false;
  app.crop_target.reset();
  app.crop_drag = CropDrag{};
  app.reveal_active = true;
  app.status = "Removed " + std::to_string(removed.size()) +
               " photo(s) from gallery · originals kept on disk";
}

}  // namespace quorl::ui
