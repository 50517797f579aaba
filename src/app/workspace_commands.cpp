// The commands over the library: import, the visible list, the crop repair,
// undo and redo.
#include "app/commands.h"
#include "app/hooks.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorl {

std::vector<PhotoId> visible_photo_ids(const StudioApp& app) {
  const std::string search = lower_text(trim_white_space(app.search));
  std::vector<PhotoId> ids;
  ids.reserve(app.library.photos.size());
  for (const Photo& photo : app.library.photos) {
    if (photo_matches_filter(photo, app.picks_only, app.min_rating, search)) {
      ids.push_back(photo.id);
    }
  }
  return ids;
}

bool selection_has_visible_photo(const StudioApp& app) {
  if (app.library.selection.empty()) return false;
  const std::string search = lower_text(trim_white_space(app.search));
  return std::any_of(app.library.photos.begin(), app.library.photos.end(), [&](const Photo& photo) {
    return app.library.selection.contains(photo.id) &&
           photo_matches_filter(photo, app.picks_only, app.min_rating, search);
  });
}

void import_files(StudioApp& app, const std::vector<std::filesystem::path>& paths) {
  Library& library = app.library;
  PhotoImport import = begin_photo_import(library);
  // Grown once, not doubled along the way.
  library.photos.reserve(std::min(MAX_LIBRARY_PHOTOS, library.photos.size() + paths.size()));
  std::size_t added = 0;
  std::optional<PhotoId> first;
  for (const std::filesystem::path& path : paths) {
    if (library.photos.size() >= MAX_LIBRARY_PHOTOS) break;
    if (const auto id = add_photo_path(library, import, path)) {
      ++added;
      if (!first) first = id;
    }
  }
  library.next_id = import.next_id;
  if (first) {
    app.search.clear();
    app.picks_only = false;
    app.min_rating = 0;
    const std::vector<PhotoId> ids = collect_photo_ids(library);
    select_photo(library, *first, false, false, ids);
    app.reveal_active = true;
  }
  app.status = "Imported " + std::to_string(added) + " of " + std::to_string(paths.size()) +
               " files · duplicates and unsupported formats skipped";
  if (auto notice = unstorable_photos_notice(import)) app.error = std::move(*notice);
}

namespace {

constexpr float DEGREES_TO_RADIANS = 0.017453292f;
constexpr float MIN_REPAIR_SCALE = 0.00001f;
constexpr float MAX_CROP_ANGLE = 45.0f;

// The crop turned by its (clamped) angle, shrunk about its centre until its
// corners lie inside a frame of the given aspect.
void fit_rotated_crop(Crop& crop, float aspect) {
  const float angle = std::clamp(crop.angle, -MAX_CROP_ANGLE, MAX_CROP_ANGLE);
  crop.angle = angle;
  const float r = angle * DEGREES_TO_RADIANS;
  const float c = std::fabs(std::cos(r));
  const float s = std::fabs(std::sin(r));
  const float w = crop.width;
  const float h = crop.height;
  const float cx = crop.x + w / 2.0f;
  const float cy = crop.y + h / 2.0f;
  const float kx = std::min(cx, 1.0f - cx) / (0.5f * (c * w + s * h / aspect));
  const float ky = std::min(cy, 1.0f - cy) / (0.5f * (c * h + s * w * aspect));
  // fmin takes the other value when one is not a number.
  const float k = std::fmin(kx, ky);
  // Both unknown (an empty crop): nothing to scale by.
  if (std::isnan(k)) return;
  const float scale = std::clamp(k, MIN_REPAIR_SCALE, 1.0f);
  crop.width = scale * w;
  crop.height = scale * h;
  crop.x = cx - scale * w / 2.0f;
  crop.y = cy - scale * h / 2.0f;
}

// The photo's crop fitted inside its photo, or nothing when it fits already
// or the photo's size is not known yet.
std::optional<Crop> repaired_crop(const StudioApp& app, const Photo& photo) {
  Crop crop = photo.edits.crop;
  if (crop.angle == 0.0f) return std::nullopt;
  const auto media = app.photo_media.find(photo.id);
  if (media == app.photo_media.end()) return std::nullopt;
  const ImageSize source = media->second.source_size;
  if (source.width == 0 || source.height == 0) return std::nullopt;
  const bool turned = photo.edits.rotation % 2 == 1;
  const float aspect = turned ? float(source.height) / float(source.width)
                              : float(source.width) / float(source.height);
  if (crop_fits_source(crop, aspect)) return std::nullopt;
  fit_rotated_crop(crop, aspect);
  return crop;
}

}  // namespace

void repair_rotated_crop(const StudioApp& app, Photo& photo) {
  if (const auto crop = repaired_crop(app, photo)) photo.edits.crop = *crop;
}

void repair_rotated_crops(StudioApp& app) {
  std::vector<std::pair<Photo*, Crop>> repairs;
  for (Photo& photo : app.library.photos) {
    if (const auto crop = repaired_crop(app, photo)) repairs.emplace_back(&photo, *crop);
  }
  if (repairs.empty()) return;
  // The repair is the editor's own work: it must not release a stored text
  // held for the user (one a save leaves alone until the user changes
  // something). A held key that nothing else changed keeps being held.
  // A photo with a change of the user's not yet recorded (a crop being
  // turned) releases every key that holds photos anyway; the crop tool's
  // photo gets its step only when the tool closes, so what the keys would
  // keep is not known before.
  const bool user_change = std::any_of(repairs.begin(), repairs.end(), [&app](const auto& repair) {
    const Photo& photo = *repair.first;
    return history_step_pending(photo.history, photo.edits) ||
           (app.crop_tool_active && app.library.active == photo.id);
  });
  const std::vector<std::string> at_rest =
      user_change ? std::vector<std::string>{} : held_keys_at_rest(app);
  for (const auto& [photo, crop] : repairs) photo->edits.crop = crop;
  if (at_rest.empty()) return;
  // Recorded now, as the frame's commit would record them (one step, one
  // revision), so the texts the keys keep are the ones later saves build.
  for (const auto& [photo, crop] : repairs) {
    if (record_history_step(photo->history, photo->edits)) raise_revision(*photo);
    app.edit_baselines[photo->id] = photo->edits;
  }
  trim_history_budget(app.library);
  fold_into_held_texts(app, at_rest);
}

}  // namespace quorl

namespace quorl {

void drop_photo_media(StudioApp& app, PhotoId id) {
  take_preview(app.preview_cache, id);
  take_thumbnail(app.thumbnail_cache, id);
  take_thumbnail(app.mono_thumbnail_cache, id);
  app.photo_media.erase(id);
  app.load_failures.erase(id);
  app.thumbnail_failures.erase(id);
  if (app.gpu_ready_photo == id) app.gpu_ready_photo.reset();
  if (app.gpu_upload_photo == id) app.gpu_upload_photo.reset();
}

const PreviewInfo* loaded_preview_info(const StudioApp& app, PhotoId id) {
  const auto found = app.photo_media.find(id);
  if (found == app.photo_media.end() || found->second.thumbnail_only) return nullptr;
  return &found->second;
}

void retry_photo_load(StudioApp& app, PhotoId id) {
  app.load_failures.erase(id);
  app.thumbnail_failures.erase(id);
}

void reload_photo_sources(StudioApp& app, std::span<const PhotoId> photos) {
  for (const PhotoId id : photos) {
    if (const Photo* photo = find_photo(app.library, id)) forget_photo_media(app, id, photo->path);
  }
  app.discard_media_event = app.media_worker && app.media_worker->pending;
}

void forget_photo_media(StudioApp& app, PhotoId id, std::filesystem::path path) {
  drop_photo_media(app, id);
  app.stale_sources.push_back(std::move(path));
}

void undo_redo(StudioApp& app, bool redo) {
  const std::optional<PhotoId> active_before = app.library.active;
  std::optional<Adjustments> framing_before;
  if (active_before) {
    if (const Photo* photo = find_photo(app.library, *active_before)) framing_before = photo->edits;
  }
  std::optional<UndoRedoOutcome> outcome =
      undo_redo_library(app.journal, redo, app.library, app.presets);
  if (!outcome) return;
  ++app.presets_revision;  // the entry may hold a preset list
  for (auto& [id, path] : outcome->removed) forget_photo_media(app, id, std::move(path));
  // An answer to a load asked for before the undo may be for a photo that
  // is gone or changed.
  app.discard_media_event = app.media_worker && app.media_worker->pending;
  app.crop_drag = CropDrag{};
  app.curve_edit.selected.reset();
  app.curve_edit.drag.reset();

  const std::optional<PhotoId> active = app.library.active;
  if (active) {
    const Photo* photo = find_photo(app.library, *active);
    const bool same_photo = active_before == active && framing_before && photo &&
                            same_framing(*framing_before, photo->edits);
    if (!same_photo && !app.crop_tool_active) app.view.auto_fit = true;
  } else {
    app.crop_tool_active = false;
    app.crop_target.reset();
    if (active_before) app.view.auto_fit = true;
  }
  // The restored settings are where the photos now stand, not a new change.
  app.pending_history_label.reset();
  app.edit_baselines.clear();
  for (const Photo& photo : app.library.photos) app.edit_baselines[photo.id] = photo.edits;
  app.workspace_id = random_hex_key();
  app.preset_undo.clear();
  app.reveal_active = true;
  if (active) {
    const std::vector<PhotoId> visible = visible_photo_ids(app);
    if (std::find(visible.begin(), visible.end(), *active) == visible.end()) {
      app.search.clear();
      app.picks_only = false;
      app.min_rating = 0;
    }
  }
  app.status = std::string(redo ? "Redid " : "Undid ") + outcome->label;
}

}  // namespace quorl
