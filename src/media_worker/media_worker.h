// The "library-media" worker: the photo-import dialog and preview loading off
// the UI thread.
//
// One detached thread takes MediaRequests strictly in the order sent and
// answers each with exactly one MediaEvent, then asks the window to repaint
// so that the UI thread's next frame polls the answer. An unexpected fault
// (an exception escaping a library) while loading or showing the dialog
// becomes a Failed event; the worker keeps serving.
//
// Threads: the UI thread owns the MediaWorker and is the only one to touch it
// (`pending` included); send_media_request and poll_media_event never block.
// The worker thread ends on its own when the MediaWorker is dropped (its
// request channel closes) or when the UI side can no longer take events.
// Ownership: events are moved to the UI thread; a preview's pixels are an
// immutable shared buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/repaint.h"
#include "base/result.h"
#include "media/media.h"
#include "platform/dialogs/dialogs.h"

namespace quorl {

struct MediaRequest {
  // Show the photo-import dialog.
  struct PickFiles {};
  // Load a photo's preview and thumbnails; with thumbnail_only the preview is
  // only as large as the thumbnails need.
  struct Load {
    std::filesystem::path path;
    std::uint64_t id = 0;
    bool thumbnail_only = false;
  };
  std::variant<PickFiles, Load> value;
};

struct MediaEvent {
  // The chosen paths in the dialog's order; empty when it was cancelled.
  struct Picked {
    std::vector<std::filesystem::path> paths;
  };
  struct Loaded {
    PreviewImage preview;
    ColorImage thumbnail;
    ColorImage thumbnail_mono;
    std::uint64_t id = 0;
    bool thumbnail_only = false;
  };
  // A failed Load (with its photo id and whether it was for the thumbnails
  // alone), or a failed dialog or lost worker.
  struct Failed {
    std::optional<std::uint64_t> id;
    std::string message;
    bool thumbnail_only = false;
  };
  std::variant<Picked, Loaded, Failed> value;
};

// The UI thread's handle.
struct MediaWorker {
  Sender<MediaRequest> requests;
  Receiver<MediaEvent> events;
  bool pending = false;  // a request was sent and its event not yet received
};

// The import dialog's single file-type filter.
FileFilter photo_import_filter();

// What the worker calls; tests replace parts of it.
struct MediaServices {
  std::shared_ptr<FileDialogs> dialogs;
  std::function<Result<PreviewImage>(const std::filesystem::path&, std::uint32_t)> load_preview;
  std::function<Thumbnails(const PreviewImage&)> make_thumbnails;
};

// The real loader and thumbnails with the given dialogs.
MediaServices default_media_services(std::shared_ptr<FileDialogs> dialogs);

// Starts "library-media"; `preview_limit` is the GPU's largest 2D texture side.
Result<MediaWorker> spawn_media_worker(std::shared_ptr<RepaintHook> repaint,
                                       std::uint32_t preview_limit, MediaServices services);

// Never blocks; sets `pending` on success.
Result<void> send_media_request(MediaWorker& worker, MediaRequest request);

// Never blocks. Reports a worker that stopped while a request was pending once,
// as Failed without id "Library worker disconnected".
std::optional<MediaEvent> poll_media_event(MediaWorker& worker);

// The thread's body (exposed for tests that run it on their own thread).
void media_worker_main(Receiver<MediaRequest> requests, Sender<MediaEvent> events,
                       std::shared_ptr<RepaintHook> repaint, std::uint32_t preview_limit,
                       MediaServices services);

}  // namespace quorl
