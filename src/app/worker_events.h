// What the workers' answers do to the editor: once per frame the frame asks
// each worker, in the order project, preset, media, export, for at most one
// event and applies it before asking the next. Previews and thumbnails go
// into the caches (thumbnails as window textures), load failures are kept
// per photo, export outcomes become notices.
//
// UI thread only. Events own their data; preview pixels are handed to the
// cache without a copy.
#pragma once

#include <functional>
#include <string>

#include "app/studio_app.h"
#include "base/result.h"
#include "shell/shell.h"

namespace quorl {

// Uploads a thumbnail as a GUI texture with linear filtering under the
// given name; the frame's window makes them, tests make their own.
using ThumbnailUploader =
    std::function<Result<ThumbnailHandle>(const ColorImage& image, const std::string& name)>;

// The window's textures.
ThumbnailUploader window_thumbnail_uploader(shell::Frame& frame);

void apply_project_event(StudioApp& app, ProjectEvent event);
void apply_preset_event(StudioApp& app, PresetEvent event);
void apply_media_event(StudioApp& app, MediaEvent event, const ThumbnailUploader& upload);
void apply_export_event(StudioApp& app, const ExportEvent& event);

// Phase 2 of the frame: at most one event from each worker that is there.
void poll_worker_events(StudioApp& app, const ThumbnailUploader& upload);

}  // namespace quorl
