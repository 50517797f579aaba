/*
 * Carries out the studio's commands by changing the shared StudioApp. The view commands switch
 * workspace, focus mode and crop tool, and call one another so that focus mode and the crop tool
 * are not entered together. The project commands hand a request to the project worker and keep in
 * saving_work what was sent; unsaved_work compares the library with saved_work. Requests only
 * start work here, so their outcome arrives later.
 */
#include "app/commands.h"

#include <cstring>
#include <utility>

namespace quorl {

// Exact comparison, with no tolerance: any change of crop or rotation, however small, counts as
// new framing.
bool same_framing(const Adjustments& a, const Adjustments& b) {
  return a.crop.angle == b.crop.angle && a.crop.x == b.crop.x && a.crop.y == b.crop.y &&
         a.crop.width == b.crop.width && a.crop.height == b.crop.height && a.rotation == b.rotation;
}

void set_workspace(StudioApp& app, bool prepare) {
  // Returning early keeps the user's zoom and position when the workspace is already the wanted
  // one.
  if (app.prepare_view == prepare) return;
  app.prepare_view = prepare;
  app.restored_view.reset();
  app.restored_view_photo.reset();
  app.view.auto_fit = true;
}

void leave_focus_mode(StudioApp& app) {
  if (!app.focus_mode) return;
  app.focus_mode = false;
  // The saved view fits only the photo it was saved for. If another photo became active meanwhile,
  // a default view is used instead.
  if (app.focus_saved_view && app.focus_saved_view->first == app.library.active) {
    app.view = app.focus_saved_view->second;
  } else {
    app.view = ViewTransform{};
  }
  app.focus_saved_view.reset();
  app.inspector_revealed = false;
}

void close_crop_tool(StudioApp& app) {
  if (!app.crop_tool_active) return;
  const Photo* active = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
  // With edit_selected on, closing the tool copies all of the active photo's edits to the selected
  // photos, not just the crop.
  if (active && app.edit_selected && !app.library.selection.empty()) {
    const Adjustments edits = active->edits;
    for (Photo& photo : app.library.photos) {
      if (app.library.selection.contains(photo.id)) photo.edits = edits;
    }
  }
  app.crop_tool_active = false;
  app.crop_target.reset();
  app.crop_drag = CropDrag{};
  app.view.auto_fit = true;
}

void toggle_focus_mode(StudioApp& app) {
  if (app.focus_mode) {
    leave_focus_mode(app);
    return;
  }
  // Both calls may set auto_fit, so they come before the view is saved; leaving focus mode then
  // brings back a view that suits the closed crop tool.
  close_crop_tool(app);
  set_workspace(app, false);
  app.focus_saved_view = std::make_pair(app.library.active, app.view);
  app.focus_mode = true;
  app.inspector_revealed = false;
  app.view = ViewTransform{};
}

void toggle_crop_tool(StudioApp& app) {
  if (app.crop_tool_active) {
    close_crop_tool(app);
    return;
  }
  const Photo* photo = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
  if (!photo) {
    app.view.auto_fit = true;
    return;
  }
  const PhotoId id = photo->id;
  // Copied before the tool starts, because cancel_crop_tool puts exactly this crop back.
  const Crop crop = photo->edits.crop;
  leave_focus_mode(app);
  set_workspace(app, true);
  app.prepare_grid = false;
  app.develop_tab = 0;
  app.crop_tool_active = true;
  app.crop_target = std::make_pair(id, crop);
  app.crop_drag = CropDrag{};
  // Set last, since leave_focus_mode may have replaced the whole view.
  app.view.auto_fit = true;
}

void cancel_crop_tool(StudioApp& app) {
  // Only the crop is restored; other edits made while the tool was open stay. The exchange empties
  // crop_target, so a second cancel changes no photo.
  if (const auto target = std::exchange(app.crop_target, std::nullopt)) {
    if (Photo* photo = find_photo(app.library, target->first)) photo->edits.crop = target->second;
  }
  app.crop_tool_active = false;
  app.crop_drag = CropDrag{};
  app.view.auto_fit = true;
}

// The active photo is written even when it is not selected; the others only when edit_selected is
// on and they are in the selection.
void write_to_active_and_selected(StudioApp& app, const Adjustments& edits) {
  for (Photo& photo : app.library.photos) {
    const bool active = app.library.active == photo.id;
    const bool selected = app.edit_selected && app.library.selection.contains(photo.id);
    if (active || selected) photo.edits = edits;
  }
}

void write_settings(StudioApp& app, const Adjustments& edits) {
  write_to_active_and_selected(app, edits);
  app.preset_undo.clear();
}

namespace {

SavedWork saved_work_of(const Library& library, const std::vector<Preset>& presets) {
  SavedWork work;
  work.photos.reserve(library.photos.size());
  for (const Photo& photo : library.photos) {
    work.photos.emplace(photo.id, SavedWork::PhotoMark{photo.edits, photo.flag, photo.rating});
  }
  work.presets = presets;
  return work;
}

bool same_settings(const Adjustments& a, const Adjustments& b) {
  // Matching bytes settle the question at once, but differing bytes do not: 0.0 and -0.0 are equal
  // numbers with different bytes, as may be any padding. Those cases go on to adjustments_equal.
  return std::memcmp(&a, &b, sizeof(Adjustments)) == 0 || adjustments_equal(a, b);
}

// The workspace as a save writes it goes to the project worker, for `path`
// (none: its dialog asks for a folder); what it holds is kept until the
// worker reports back.
void send_project_save(StudioApp& app, const std::optional<std::filesystem::path>& path) {
  // A save asked for while either worker is busy is dropped, not queued.
  if (!app.project_worker || app.project_worker->busy) return;
  if (app.export_worker && app.export_worker->busy) return;
  WorkspaceState workspace = snapshot_workspace(app);
  // Must be taken before the workspace is moved into the request below. It is built from the
  // snapshot, so it describes exactly what is sent.
  SavedWork work = saved_work_of(workspace.library, workspace.presets);
  if (auto sent =
          request_project_save(*app.project_worker, path, std::move(workspace), app.project_path);
      !sent) {
    app.error = sent.error();
    return;
  }
  // Reached only when the request was accepted; a refused one leaves the earlier saving_work
  // alone.
  app.saving_work = std::move(work);
}

}  // namespace

void save_project(StudioApp& app) { send_project_save(app, app.project_path); }

void answer_project_save_question(StudioApp& app, bool save) {
  // Taking the question out of app first means it is answered at most once, whichever way the
  // function ends.
  std::optional<ProjectSaveQuestion> question =
      std::exchange(app.project_save_question, std::nullopt);
  if (!question) return;
  if (!save || !question->workspace) {
    app.status = "Project not saved · \"" + path_text(question->path.filename()) +
                 "\" was left as it was";
    return;
  }
  if (!app.project_worker) return;
  const bool unfinished = question->about == ProjectEvent::Asked::About::UnfinishedSave;
  if (auto sent = request_project_save(*app.project_worker, question->path,
                                       std::move(*question->workspace), std::nullopt, unfinished);
      !sent) {
    app.error = sent.error();
    return;
  }
  // The mark kept with the question is used, not a new one from app, because the workspace sent is
  // also the question's own.
  app.saving_work = std::move(question->work);
}

UnsavedWork unsaved_work(const StudioApp& app) {
  UnsavedWork work;
  // With nothing to compare against, known stays false and every photo counts as added.
  if (!app.saved_work) {
    work.added = app.library.photos.size();
    work.presets = !app.presets.empty();
    return work;
  }
  work.known = true;
  const SavedWork& saved = *app.saved_work;
  // Each photo counts at most once. With three photos, one absent from the saved marks and one
  // with a new rating and a new flag, added is 1 and changed is 1.
  for (const Photo& photo : app.library.photos) {
    const auto mark = saved.photos.find(photo.id);
    if (mark == saved.photos.end()) {
      ++work.added;
    } else if (!same_settings(mark->second.edits, photo.edits) ||
               mark->second.flag != photo.flag || mark->second.rating != photo.rating) {
      ++work.changed;
    }
  }
  work.presets = presets_differ(saved.presets, app.presets);
  return work;
}

void replace_workspace_with_opened_project(StudioApp& app) {
  std::optional<OpenedProject> opened = std::exchange(app.opened_project, std::nullopt);
  if (!opened) return;
  load_workspace(app, std::move(*opened->workspace));
  app.project_path = std::move(opened->path);
  // Built from app after loading, so a freshly opened project starts with no unsaved work.
  app.saved_work = saved_work_of(app.library, app.presets);
  app.status = "Project opened · photos, grades and workspace restored";
}

void keep_workspace(StudioApp& app) {
  if (!std::exchange(app.opened_project, std::nullopt)) return;
  app.status = "Project not opened · the current workspace is kept";
}

void open_library_grid(StudioApp& app) {
  close_crop_tool(app);
  app.prepare_grid = true;
  leave_focus_mode(app);
  // Comes after leave_focus_mode, which may restore an older view; a change of workspace then
  // still ends with auto_fit on.
  set_workspace(app, true);
}

void open_project(StudioApp& app) {
  if (!app.project_worker || app.project_worker->busy) return;
  if (app.export_worker && app.export_worker->busy) return;
  if (app.preset_worker && app.preset_worker->busy) return;
  if (auto sent = submit_project_request(*app.project_worker, ProjectRequest{ProjectRequest::Open{}});
      !sent) {
    app.error = sent.error();
  }
}

void save_project_as(StudioApp& app) { send_project_save(app, std::nullopt); }

bool restore_history_step(StudioApp& app, PhotoId id, std::size_t index) {
  // Done before the lookup, so index is checked against the history as it stands after the commit.
  commit_all_edits(app.library);
  Photo* photo = find_photo(app.library, id);
  if (!photo || index >= photo->history.steps.size()) return false;
  const Adjustments before = photo->edits;
  photo->edits = photo->history.steps[index].edits;
  // Only the cursor moves; the later steps stay in the list and can still be restored.
  photo->history.cursor = index;
  raise_revision(*photo);
  // A step that differs only in, say, exposure keeps the current zoom.
  if (!same_framing(before, photo->edits)) app.view.auto_fit = true;
  app.edit_baselines[id] = photo->edits;
  // The crop tool is reset by hand because close_crop_tool could copy the restored edits to the
  // selection, and cancel_crop_tool would put the old crop back over them.
  app.crop_tool_active = false;
  app.crop_target.reset();
  app.crop_drag = CropDrag{};
  app.curve_edit.selected.reset();
  app.curve_edit.drag.reset();
  app.preset_undo.clear();
  return true;
}

}  // namespace quorl
