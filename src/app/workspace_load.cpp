// Moving a whole workspace into the application and taking one out of it.
#include "app/commands.h"
#include "app/studio_app.h"

namespace quorl {
namespace {

// The view saved on entering focus mode, when it belongs to the photo active
// now (or was saved without a photo while none is active).
std::optional<ViewTransform> focus_view_for_active(const StudioApp& app) {
  if (!app.focus_saved_view || app.focus_saved_view->first != app.library.active) {
    return std::nullopt;
  }
  return app.focus_saved_view->second;
}

}  // namespace

namespace {

// Picks the view worth saving, in order of precedence: the one held from before focus mode, one
// loaded but not yet applied, the one to return to, then the live one. In focus mode, a saved view
// that belongs to another photo gives the default transform instead.
ViewTransform persisted_view(const StudioApp& app) {
  if (app.focus_mode) return focus_view_for_active(app).value_or(ViewTransform{});
  // Right after a load app.view is still the default, so saving it here would lose the loaded
  // scale and pan.
  if (app.restored_view) return *app.restored_view;
  if (app.return_view) return app.return_view->view;
  return app.view;
}

}  // namespace

// The values are positional and must keep the order of UiState's fields. A setting added here also
// has to be copied back in load_workspace.
UiState snapshot_workspace_ui(const StudioApp& app) {
  const ViewTransform view = persisted_view(app);
  return UiState{app.search,       app.picks_only,     app.min_rating,      app.develop_tab,
                 app.wheel_view,   app.wheel_selected, app.curve_channel,   app.mixer_band,
                 app.crop_aspect,  app.edit_selected,  app.presets_visible, view.scale,
                 view.pan,         view.auto_fit,      app.export_png,      app.jpeg_quality,
                 app.prepare_view, app.prepare_grid};
}

void load_workspace(StudioApp& app, WorkspaceState workspace) {
  // Comes first, while the old library and view are still in place.
  leave_focus_mode(app);
  app.workspace_id = random_hex_key();
  workspace = restore_workspace(std::move(workspace));
  // Only the library is moved out here; presets and ui are still read from workspace further down.
  Library restored = std::move(workspace.library);
  // The engine drops the GPU copies of every photo being replaced, even of
  // those that come back.
  for (const Photo& photo : app.library.photos) app.stale_sources.push_back(photo.path);
  // An answer on its way is for the old workspace.
  app.discard_media_event = app.media_worker && app.media_worker->pending;
  // Must follow the loop above, which reads the paths of the outgoing photos.
  app.library = std::move(restored);
  app.saved_state_cache.library.forget();
  app.edit_baselines.clear();
  app.pending_history_label.reset();

  // Assigning a new cache replaces its budget too, so the limit is set again each time.
  app.preview_cache = PreviewCache{};
  app.preview_cache.budget = PREVIEW_CACHE_BUDGET;
  app.thumbnail_cache = ThumbnailCache{};
  app.thumbnail_cache.budget = THUMBNAIL_CACHE_BUDGET;
  app.mono_thumbnail_cache = ThumbnailCache{};
  app.mono_thumbnail_cache.budget = THUMBNAIL_CACHE_BUDGET;
  app.photo_media.clear();
  app.load_failures.clear();
  app.thumbnail_failures.clear();
  app.thumbnail_requests.clear();
  app.gpu_ready_photo.reset();
  app.gpu_upload_photo.reset();
  app.deferred_preview_load.reset();

  app.import_requested = false;
  app.crop_tool_active = false;
  // If left set, persisted_view could save this view of the old workspace once restored_view is
  // gone.
  app.return_view.reset();
  app.crop_target.reset();
  app.crop_drag = CropDrag{};
  app.curve_edit.selected.reset();
  app.curve_edit.drag.reset();

  app.presets = std::move(workspace.presets);
  ++app.presets_revision;
  app.preset_undo.clear();
  app.import_review.reset();
  app.save_preset.open = false;

  const UiState& ui = workspace.ui;
  app.search = ui.search;
  app.picks_only = ui.picks_only;
  app.min_rating = ui.min_rating;
  app.develop_tab = ui.develop_tab;
  app.wheel_view = ui.wheel_view;
  app.wheel_selected = ui.wheel_selected;
  app.curve_channel = ui.curve_channel;
  app.mixer_band = ui.mixer_band;
  app.crop_aspect = ui.crop_aspect;
  app.edit_selected = ui.edit_selected;
  app.presets_visible = ui.presets_visible;
  app.export_png = ui.export_png;
  app.jpeg_quality = ui.jpeg_quality;
  app.prepare_view = ui.prepare_view;
  app.prepare_grid = ui.prepare_grid;
  // Applied once that photo is shown.
  app.restored_view = ViewTransform{ui.scale, ui.pan, ui.auto_fit};
  // Reads the new library's active photo, so it has to come after the library is replaced.
  app.restored_view_photo = app.library.active;
  app.view = ViewTransform{};
  app.reveal_active = true;
  app.export_dialog_open = false;
  app.error.reset();
  // Last, because the journal restarts from the library and presets just installed.
  reset_journal(app.journal, app.library, app.presets);
}

WorkspaceState snapshot_workspace(const StudioApp& app) {
  WorkspaceState workspace;
  workspace.library = app.library;
  // Commits on the copy, so the running application's own edits stay as they are.
  commit_all_edits(workspace.library);
  // The selection is saved as paths in library order; a selected id with no photo in the library
  // is left out.
  for (const Photo& photo : app.library.photos) {
    if (app.library.selection.contains(photo.id)) workspace.selection.push_back(photo.path);
  }
  workspace.presets = app.presets;
  workspace.ui = snapshot_workspace_ui(app);
  return workspace;
}

}  // namespace quorl
