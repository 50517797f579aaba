// Workspace commands that several callers share: the panels, the keyboard
// shortcuts and the assistant's tools change the workspace through these,
// so that each change means the same wherever it comes from.
//
// UI thread only; each changes the StudioApp in place and cannot fail.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "app/studio_app.h"

namespace quorl {

// Equal crops (all five values) and quarter turns: a change that keeps them
// keeps the photo's framing, and the view need not fit it again.
bool same_framing(const Adjustments& a, const Adjustments& b);

// Prepare (true) or Develop (false). A real switch drops the view waiting to
// be restored and fits the photo.
void set_workspace(StudioApp& app, bool prepare);

// Leaves focus mode, taking back the view saved on entry when the same photo
// (or, as then, none) is active, else fitting. Nothing when it is off.
void leave_focus_mode(StudioApp& app);

// Closes the crop tool keeping the edited crop; in edit-selected mode the
// selected photos first take the active photo's settings. Nothing when closed.
void close_crop_tool(StudioApp& app);

// Focus mode off: on, showing the Develop workspace fitted and fullscreen,
// after closing the crop tool and remembering the view (and for which
// photo); on: off as leave_focus_mode does.
void toggle_focus_mode(StudioApp& app);

// Opens the crop tool on the active photo in the single-photo Prepare view
// (leaving focus mode, remembering the crop for Cancel), or closes it as
// close_crop_tool does. Without an active photo it only fits the view.
void toggle_crop_tool(StudioApp& app);

// Leaves the crop tool giving the photo it was opened on back the crop it
// had then; no other photo changes. Without a remembered crop it only
// leaves the tool.
void cancel_crop_tool(StudioApp& app);

// Writes `edits` into the active photo and, while "Edit selected photos
// together" is on, into every selected photo.
void write_to_active_and_selected(StudioApp& app, const Adjustments& edits);

// A command's new settings for the photos it acts on, as
// write_to_active_and_selected writes them; "Undo preset / paste" no longer
// applies afterwards. The frame's commit records the steps.
void write_settings(StudioApp& app, const Adjustments& edits);

// Shows the library grid: leaves the crop tool and focus mode and switches to
// Prepare.
void open_library_grid(StudioApp& app);

// Records every photo's pending settings, then makes step `index` of the
// photo's history current (raising its revision and noting the settings for
// the frame's change detection). False, after the recording, when the photo
// or the step does not exist.
bool restore_history_step(StudioApp& app, PhotoId id, std::size_t index);

// The ids of the photos that pass the filters (picks only, minimum rating
// and the search text, trimmed and lower-cased), in library order.
std::vector<PhotoId> visible_photo_ids(const StudioApp& app);

// Whether a selected photo passes the filters: removal takes only those.
bool selection_has_visible_photo(const StudioApp& app);

// Adds the supported files that are not in the library yet, in the given
// order, up to the library's 10000 photos. When any was added the filters
// are cleared and the first added photo alone is selected and active. The
// status tells "Imported {} of {} files · duplicates and unsupported
// formats skipped" in every case. Previews load later, as the frame asks.
void import_files(StudioApp& app, const std::vector<std::filesystem::path>& paths);

// Shrinks, about its centre, every rotated crop that no longer fits inside
// its photo's known source size (and brings its angle within ±45°). The
// frame's commit records the change like any other edit.
void repair_rotated_crops(StudioApp& app);
// The same for one photo of the library, for a change that is recorded at
// once rather than by the frame's commit.
void repair_rotated_crop(const StudioApp& app, Photo& photo);

// "Save project": the workspace as a save would write it goes to the project
// worker, for the open project's folder (or the one its dialog asks for
// when none is open). Nothing while a project operation or an export runs;
// a refusal becomes the error notice.
void save_project(StudioApp& app);

// Drops everything held in memory of one photo's media: its preview, both
// thumbnails, its media record, both failure marks and the engine's marks
// of it. A photo still in the library is then loaded again by the frame's
// media request; its GPU copies are the caller's to evict.
void drop_photo_media(StudioApp& app, PhotoId id);

// What the media worker reported of the photo's preview, when a preview was
// loaded (its pixels may since have left the cache); none when only its
// thumbnails were, or nothing yet.
const PreviewInfo* loaded_preview_info(const StudioApp& app, PhotoId id);

// "Retry loading": the photo's failure marks go, so the frame's media
// request loads it again from its file.
void retry_photo_load(StudioApp& app, PhotoId id);

// "Reload source photo" for several photos at once: what is held of each
// one's media goes now, its GPU copies at the engine's next step, and the
// frame's media requests read them again from their files. An answer of the
// media worker on its way is dropped, as it may be of a file read before.
void reload_photo_sources(StudioApp& app, std::span<const PhotoId> photos);

// The same, with the GPU copies of `path` released at the engine's next
// preparation: for a photo that left the library, or one read again.
void forget_photo_media(StudioApp& app, PhotoId id, std::filesystem::path path);

// "Open project": the project worker asks for a bundle folder and opens it;
// the opened project replaces the workspace at once when that loses
// nothing (`unsaved_work`), else it waits for the user's answer in
// `opened_project`. Nothing while a project operation, an export or a
// preset file operation runs; a refusal becomes the error notice.
void open_project(StudioApp& app);

// What replacing the workspace now would lose. `known`: a project save or
// open of this run tells what the open project holds; `added` counts the
// photos it does not hold and `changed` those whose settings, flag or
// rating differ from it, and `presets` is whether the preset list differs.
// Not known: every photo counts as added, and the presets when there are any.
struct UnsavedWork {
  bool known = false;
  std::size_t added = 0;
  std::size_t changed = 0;
  bool presets = false;
  bool empty() const { return added == 0 && changed == 0 && !presets; }
};
UnsavedWork unsaved_work(const StudioApp& app);

// An opened project (`opened_project`) replaces the workspace: its folder
// becomes the open project and "Project opened · …" the status. Nothing
// when no opened project waits.
void replace_workspace_with_opened_project(StudioApp& app);
// The user kept the workspace: the opened project is dropped, and the
// status says so.
void keep_workspace(StudioApp& app);

// "Save project as": the workspace as a save would write it goes to the
// project worker, whose dialog asks for a new bundle folder. Nothing while a
// project operation or an export runs; a refusal becomes the error notice.
// A chosen folder that holds another project than the open one, or the
// copies of a save that did not finish, comes back as the question
// `project_save_question` before anything is written.
void save_project_as(StudioApp& app);

// The answer to that question: the save goes on into the folder (the
// workspace as it was when the save began), or, cancelled, nothing is
// written and the status says that the folder was left as it was. Nothing
// while no question waits.
void answer_project_save_question(StudioApp& app, bool save);

// The Undo (redo false) and Redo (redo true) commands: pending settings
// first become history steps and the newest journal entry, then one entry
// is undone or redone; the caches of photos that went away are dropped, the
// view fits a photo whose framing changed, the filters clear when they hide
// the active photo, and the status says "Undid {}" or "Redid {}". Nothing
// is shown when there is nothing to undo or redo.
void undo_redo(StudioApp& app, bool redo);

}  // namespace quorl
