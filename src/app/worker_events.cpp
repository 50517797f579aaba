#include "app/worker_events.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "app/commands.h"
#include "app/hooks.h"
#include "export/paths.h"
#include "media/media.h"
#include "project/project.h"

namespace quorl {
namespace {

class WindowThumbnail final : public ThumbnailTexture {
 public:
  explicit WindowThumbnail(shell::TextureHandle texture) : texture_(std::move(texture)) {}
  std::uintptr_t texture_id() const override {
    return reinterpret_cast<std::uintptr_t>(texture_.id());
  }
  ImageSize size() const override { return {texture_.width(), texture_.height()}; }

 private:
  shell::TextureHandle texture_;
};

// "{:.1}" of whole seconds plus nanoseconds.
std::string seconds_text(std::chrono::nanoseconds elapsed) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", double(elapsed.count()) / 1e9);
  return text;
}

std::uint64_t thumbnail_bytes(const ColorImage& image) {
  return std::uint64_t(image.width) * image.height * 4;
}

// Both thumbnails of a loaded photo into their caches. A texture the window
// cannot make is kept as the photo's thumbnail failure, so it is not asked
// for again frame after frame; the preview that came with it stays usable.
void insert_thumbnails(StudioApp& app, const MediaEvent::Loaded& loaded,
                       const ThumbnailUploader& upload) {
  const std::string id = std::to_string(loaded.id);
  auto color = upload(loaded.thumbnail, "photo-" + id);
  if (!color) {
    app.thumbnail_failures[loaded.id] = color.error();
    return;
  }
  auto mono = upload(loaded.thumbnail_mono, "photo-bw-" + id);
  if (!mono) {
    app.thumbnail_failures[loaded.id] = mono.error();
    return;
  }
  insert_thumbnail(app.thumbnail_cache, loaded.id, std::move(*color),
                   thumbnail_bytes(loaded.thumbnail));
  insert_thumbnail(app.mono_thumbnail_cache, loaded.id, std::move(*mono),
                   thumbnail_bytes(loaded.thumbnail_mono));
  // A load that failed before no longer stands for the photo: once these
  // leave the cache, its tile asks for them again rather than giving up.
  app.thumbnail_failures.erase(loaded.id);
}

void apply_loaded(StudioApp& app, MediaEvent::Loaded loaded, const ThumbnailUploader& upload) {
  if (!find_photo(app.library, loaded.id)) return;
  insert_thumbnails(app, loaded, upload);
  if (loaded.thumbnail_only) {
    // The source's size is known now; the small image's size and time are
    // not the preview's.
    PreviewInfo info = std::move(loaded.preview.info);
    info.thumbnail_only = true;
    app.photo_media.try_emplace(loaded.id, std::move(info));
    return;
  }
  app.photo_media.insert_or_assign(loaded.id, loaded.preview.info);
  const std::uint64_t bytes = loaded.preview.pixels ? loaded.preview.pixels->size() : 0;
  insert_preview(app.preview_cache, loaded.id, std::move(loaded.preview), bytes);
}

bool not_there(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

// A load that found no file at the photo's path names that file and what to
// do; when the file lay in a project bundle that is gone as well (moved or
// renamed since it was saved, which leaves every photo of the library
// without its file), it names the bundle and how to open it again.
std::string load_failure_text(const StudioApp& app, const Photo& photo, std::string message) {
  if (!message.starts_with(CANNOT_INSPECT_SOURCE) || !not_there(photo.path)) return message;
  const std::string file = "\"" + path_text(photo.path) + "\"";
  const std::optional<std::filesystem::path> bundle =
      bundle_holding(photo.path, app.project_path.value_or(std::filesystem::path()));
  // What happened and what to do come before the file's path, which is
  // long (and repeats the bundle's): a line cut to fit keeps them.
  if (bundle && not_there(*bundle)) {
    return "The project \"" + path_text(*bundle) +
           "\" that holds this photo is no longer there. If it was moved or renamed, open it from "
           "its new place with File → Open project… Missing: " +
           file;
  }
  return "This photo's file is missing: it was moved, renamed or deleted. Put it back and choose "
         "Retry loading, or remove the photo from the library. Missing: " +
         file;
}

// The photos whose sources a project save copied into the bundle now show
// the copies; what was cached for the old paths goes, and so does a failed
// load of one: it was of the old path, and the copy, just made, is there.
void repoint_saved_photos(StudioApp& app, const CopyPairs& copies) {
  // The first pair of each path, looked up by the key of same_bundle_path.
  std::unordered_map<std::string, const std::filesystem::path*> copy_of;
  copy_of.reserve(copies.size());
  for (const auto& [before, copy] : copies) copy_of.try_emplace(bundle_path_key(before), &copy);
  bool repointed = false;
  bool active_moved = false;
  for (Photo& photo : app.library.photos) {
    const std::string key = bundle_path_key(photo.path);
    const auto pair = copy_of.find(key);
    if (pair == copy_of.end() || bundle_path_key(*pair->second) == key) continue;
    repointed = true;
    if (app.library.active == photo.id) active_moved = true;
    forget_photo_media(app, photo.id, std::exchange(photo.path, *pair->second));
  }
  // A load in flight is for a path that is no longer the photo's.
  if (repointed) app.discard_media_event = app.media_worker && app.media_worker->pending;
  if (active_moved) {
    if (!app.restored_view) app.restored_view = app.view;
    app.restored_view_photo = app.library.active;
  }
}

// The photos of the last export whose sources it refused as changed, from
// its failure texts: the one photo's message, or "{file name}: {message}"
// for each photo of a batch.
std::vector<PhotoId> changed_export_sources(const StudioApp& app,
                                            const std::vector<std::string>& failures,
                                            bool one_photo) {
  const std::string_view changed = SOURCE_CHANGED_TEXT;
  std::vector<std::filesystem::path> sources;
  for (const std::string& failure : failures) {
    if (one_photo) {
      if (failure == changed && app.export_sources.size() == 1) sources = app.export_sources;
      continue;
    }
    if (!failure.ends_with(changed)) continue;
    const std::string_view name =
        std::string_view(failure).substr(0, failure.size() - changed.size());
    for (const std::filesystem::path& source : app.export_sources) {
      if (path_text(source.filename()) + ": " == name) sources.push_back(source);
    }
  }
  std::vector<PhotoId> photos;
  for (const Photo& photo : app.library.photos) {
    if (std::find(sources.begin(), sources.end(), photo.path) != sources.end()) {
      photos.push_back(photo.id);
    }
  }
  return photos;
}

// The error just set says that sources changed: the notice offers to reload
// those photos while it shows that error.
void offer_source_reload(StudioApp& app, std::vector<PhotoId> photos) {
  app.changed_sources = std::move(photos);
  app.changed_sources_error = app.error.stamp();
}

}  // namespace

void apply_project_event(StudioApp& app, ProjectEvent event) {
  note_save_end_for_close(app, event);
  // What a save held is what the project holds only once it is saved.
  std::optional<SavedWork> saving = std::exchange(app.saving_work, std::nullopt);
  if (auto* opened = std::get_if<ProjectEvent::Opened>(&event.value)) {
    // Photos and edits that no saved project holds are replaced only once
    // the user says so.
    app.opened_project = OpenedProject{std::move(opened->path), std::move(opened->workspace)};
    if (unsaved_work(app).empty()) replace_workspace_with_opened_project(app);
  } else if (auto* saved = std::get_if<ProjectEvent::Saved>(&event.value)) {
    repoint_saved_photos(app, saved->copies);
    app.project_path = std::move(saved->path);
    app.saved_work = std::move(saving);
    app.status = "Project saved · photo copies included · later edits require Save";
  } else if (std::holds_alternative<ProjectEvent::Cancelled>(event.value)) {
    app.status = "Project operation cancelled";
  } else if (auto* asked = std::get_if<ProjectEvent::Asked>(&event.value)) {
    app.project_save_question =
        ProjectSaveQuestion{asked->about, std::move(asked->path), asked->photos,
                            std::move(asked->workspace), saving ? std::move(*saving) : SavedWork{}};
  } else {
    app.error = std::move(std::get<ProjectEvent::Failed>(event.value).message);
  }
}

void apply_preset_event(StudioApp& app, PresetEvent event) {
  if (auto* imported = std::get_if<PresetEvent::Imported>(&event.value)) {
    // The review window shows them; a review still waiting is dropped.
    app.import_review = std::move(imported->import.presets);
    app.import_review_skipped = std::move(imported->import.skipped);
  } else if (auto* exported = std::get_if<PresetEvent::Exported>(&event.value)) {
    app.status = "Preset file saved: " + exported->path.string();
  } else if (auto* failed = std::get_if<PresetEvent::Failed>(&event.value)) {
    app.error = std::move(failed->message);
  } else if (app.preset_worker && app.preset_worker->cancel && app.preset_worker->cancel->load()) {
    // Stopped by the user's Cancel; a dialog closed without a choice says
    // nothing.
    app.status = "Preset file operation cancelled";
  }
}

ThumbnailUploader window_thumbnail_uploader(shell::Frame& frame) {
  return [&frame](const ColorImage& image, const std::string& name) -> Result<ThumbnailHandle> {
    QUORL_TRY(texture, frame.create_texture(image.width, image.height, image.rgba,
                                            shell::TextureFilter::Linear, name.c_str()));
    return ThumbnailHandle(std::make_unique<WindowThumbnail>(std::move(texture)));
  };
}

void apply_media_event(StudioApp& app, MediaEvent event, const ThumbnailUploader& upload) {
  // Asked for before the workspace or the photo paths changed.
  if (std::exchange(app.discard_media_event, false)) return;
  if (auto* picked = std::get_if<MediaEvent::Picked>(&event.value)) {
    if (!picked->paths.empty()) import_files(app, picked->paths);
  } else if (auto* failed = std::get_if<MediaEvent::Failed>(&event.value)) {
    if (!failed->id) {
      app.error = std::move(failed->message);
    } else if (const Photo* photo = find_photo(app.library, *failed->id)) {
      auto& failures = failed->thumbnail_only ? app.thumbnail_failures : app.load_failures;
      failures[*failed->id] = load_failure_text(app, *photo, std::move(failed->message));
    }
  } else {
    apply_loaded(app, std::move(std::get<MediaEvent::Loaded>(event.value)), upload);
  }
}

void apply_export_event(StudioApp& app, const ExportEvent& event) {
  if (const auto* one = std::get_if<ExportEvent::Exported>(&event.value)) {
    app.status = "Exported " + std::to_string(one->width) + " × " + std::to_string(one->height) +
                 " · " + one->path.string() + " · " + seconds_text(one->elapsed) + "s";
  } else if (const auto* batch = std::get_if<ExportEvent::BatchFinished>(&event.value)) {
    app.status = std::string(batch->cancelled ? "Cancelled · " : "") + "Exported " +
                 std::to_string(batch->exported) + " / " + std::to_string(batch->total) +
                 " photos · " + seconds_text(batch->elapsed) + "s";
    if (!batch->failures.empty()) {
      std::string joined;
      for (const std::string& failure : batch->failures) {
        if (!joined.empty()) joined += "; ";
        joined += failure;
      }
      // The notice shows the error over the status, so the error leads with
      // the summary: what was exported (before a cancel) stays in view
      // beside what failed.
      app.error = *app.status + " · " + std::to_string(batch->failures.size()) + " failed: " +
                  joined;
      offer_source_reload(app, changed_export_sources(app, batch->failures, false));
    }
  } else if (std::holds_alternative<ExportEvent::Cancelled>(event.value)) {
    app.status = "Export cancelled";
  } else if (const auto* asked = std::get_if<ExportEvent::ReplaceAsked>(&event.value)) {
    app.export_replace = ExportReplaceQuestion{asked->path, asked->job};
  } else {
    const std::string& message = std::get<ExportEvent::Failed>(event.value).message;
    app.error = message;
    offer_source_reload(app, changed_export_sources(app, {message}, true));
  }
}

void poll_worker_events(StudioApp& app, const ThumbnailUploader& upload) {
  if (app.project_worker) {
    if (auto event = poll_project_event(*app.project_worker)) {
      apply_project_event(app, std::move(*event));
    }
  }
  if (app.preset_worker) {
    if (auto event = poll_preset_event(*app.preset_worker)) {
      apply_preset_event(app, std::move(*event));
    }
  }
  if (app.media_worker) {
    if (auto event = poll_media_event(*app.media_worker)) {
      apply_media_event(app, std::move(*event), upload);
    }
  }
  if (app.export_worker) {
    if (auto event = poll_export_event(*app.export_worker)) apply_export_event(app, *event);
  }
}

}  // namespace quorl
