// The closing steps of the frame: the media request, and turning the
// frame's edits into revisions, history steps and a journal checkpoint.
#include "app/frame.h"

#include <cstring>

namespace quorl {
namespace {

bool media_blocked(const StudioApp& app) {
  return (app.media_worker && app.media_worker->pending) ||
         (app.export_worker && app.export_worker->busy) || app.export_dialog_open ||
         (app.project_worker && app.project_worker->busy);
}

// The request this frame sends, if any.
std::optional<MediaRequest> next_media_request(StudioApp& app) {
  if (std::exchange(app.import_requested, false)) return MediaRequest{MediaRequest::PickFiles{}};
  const Photo* active = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
  if (active && !(app.prepare_view && app.prepare_grid) && app.gpu_ready_photo != active->id &&
      app.gpu_upload_photo != active->id && !contains_preview(app.preview_cache, active->id) &&
      !app.load_failures.contains(active->id)) {
    return MediaRequest{MediaRequest::Load{active->path, active->id, false}};
  }
  for (const PhotoId id : app.thumbnail_requests) {
    const Photo* photo = find_photo(app.library, id);
    const ThumbnailCache& cache = photo && photo->edits.black_and_white
                                      ? app.mono_thumbnail_cache
                                      : app.thumbnail_cache;
    if (contains_thumbnail(cache, id) || app.thumbnail_failures.contains(id) ||
        app.load_failures.contains(id)) {
      continue;
    }
    // A tile of a photo removed since it was drawn ends the walk.
    if (!photo) return std::nullopt;
    return MediaRequest{MediaRequest::Load{photo->path, id, true}};
  }
  return std::nullopt;
}

}  // namespace

void request_frame_media(StudioApp& app) {
  if (!app.media_worker || media_blocked(app)) return;
  auto request = next_media_request(app);
  if (!request) return;
  if (auto sent = send_media_request(*app.media_worker, std::move(*request)); !sent) {
    app.error = sent.error();
  }
}

bool commit_frame_edits(StudioApp& app, bool interacting) {
  // The benchmark changes settings every frame; none of it is an edit.
  if (app.benchmark) return false;
  Library& library = app.library;
  bool recorded = false;
  for (Photo& photo : library.photos) {
    auto [seen, first_time] = app.edit_baselines.try_emplace(photo.id);
    if (first_time) {
      const History& history = photo.history;
      seen->second = history.cursor < history.steps.size() ? history.steps[history.cursor].edits
                                                            : Adjustments{};
    }
    // Settings that are bit for bit the ones last seen have not changed; a
    // NaN among them (which no comparison finds equal) would otherwise count
    // as a change in every frame.
    if (std::memcmp(&seen->second, &photo.edits, sizeof(Adjustments)) != 0 &&
        !adjustments_equal(seen->second, photo.edits)) {
      seen->second = photo.edits;
      raise_revision(photo);
    }
    if (interacting) continue;
    // The crop tool's photo gets its step once the tool has closed.
    if (app.crop_tool_active && library.active == photo.id) continue;
    if (record_history_step(photo.history, photo.edits, app.pending_history_label)) {
      recorded = true;
    }
  }
  if (recorded) trim_history_budget(library);
  if (interacting) return recorded;
  if (!app.crop_tool_active) app.pending_history_label.reset();
  // Walking a full preset library costs more than the rest of a frame: it is
  // compared with the journal's copy only after a change was announced.
  const bool presets_announced = app.journal_presets_seen != app.presets_revision;
  app.journal_presets_seen = app.presets_revision;
  return checkpoint_journal(app.journal, library, app.presets, presets_announced) || recorded;
}

}  // namespace quorl
