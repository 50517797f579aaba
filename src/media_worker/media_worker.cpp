/*
 * Runs photo picking and preview loading on a detached thread and links it to its caller through
 * two channels, one for requests and one for events. spawn_media_worker builds both channels,
 * gives the thread its ends and returns the other two in a MediaWorker. send_media_request queues
 * work, the loop in media_worker_main turns each request into an event through pick_files or load,
 * and poll_media_event collects the result. The two sides share no MediaWorker state: `pending` is
 * changed only by the send and poll functions.
 */
#include "media_worker/media_worker.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "base/thread_name.h"

namespace quorl {

namespace {

constexpr const char* DECODER_FAULT = "Image decoder could not process this file";

MediaEvent pick_files(FileDialogs& dialogs) {
  try {
    // Titled like the button that opens it: untitled, the desktop's helper
    // shows its own program name.
    auto answer = dialogs.open_files(OpenFilesDialog{"Add photos", {photo_import_filter()}});
    if (!answer) return {MediaEvent::Failed{std::nullopt, answer.error()}};
    MediaEvent::Picked picked;
    // A cancelled dialog holds no paths, so it leaves `picked` empty and is reported as Picked,
    // not as Failed.
    if (*answer) picked.paths = std::move(**answer);
    return {std::move(picked)};
  } catch (...) {
    return {MediaEvent::Failed{std::nullopt, DECODER_FAULT}};
  }
}

MediaEvent load(const MediaRequest::Load& request, std::uint32_t preview_limit,
                const MediaServices& services) {
  // The smaller value wins, so a thumbnail request still respects a preview limit below
  // THUMBNAIL_EDGE.
  const std::uint32_t limit =
      request.thumbnail_only ? std::min(preview_limit, THUMBNAIL_EDGE) : preview_limit;
  try {
    auto preview = services.load_preview(request.path, limit);
    if (!preview) return {MediaEvent::Failed{request.id, preview.error(), request.thumbnail_only}};
    // Must run before the preview is moved into the event below, since it reads the preview's
    // pixels.
    Thumbnails thumbnails = services.make_thumbnails(*preview);
    return {MediaEvent::Loaded{std::move(*preview), std::move(thumbnails.color),
                               std::move(thumbnails.mono), request.id, request.thumbnail_only}};
  } catch (...) {
    // What the fault carried means nothing to the user.
    return {MediaEvent::Failed{request.id, DECODER_FAULT, request.thumbnail_only}};
  }
}

}  // namespace

FileFilter photo_import_filter() {
  return {"Photos / Camera RAW",
          {"arw", "sr2", "srf", "cr2", "cr3", "crw", "dng", "jpg", "jpeg", "tif", "tiff", "png"}};
}

MediaServices default_media_services(std::shared_ptr<FileDialogs> dialogs) {
  return MediaServices{std::move(dialogs), load_preview, make_thumbnails};
}

void media_worker_main(Receiver<MediaRequest> requests, Sender<MediaEvent> events,
                       std::shared_ptr<RepaintHook> repaint, std::uint32_t preview_limit,
                       MediaServices services) {
  // receive waits for work; an empty result ends the loop and with it the thread.
  while (std::optional<MediaRequest> request = requests.receive()) {
    MediaEvent event =
        std::holds_alternative<MediaRequest::PickFiles>(request->value)
            ? pick_files(*services.dialogs)
            : load(std::get<MediaRequest::Load>(request->value), preview_limit, services);
    // The event is queued before the repaint request, so the frame that request causes can already
    // find it.
    if (events.send(std::move(event)) != ChannelStatus::Ok) return;
    if (repaint) repaint->request_repaint();
  }
}

Result<MediaWorker> spawn_media_worker(std::shared_ptr<RepaintHook> repaint,
                                       std::uint32_t preview_limit, MediaServices services) {
  auto [request_sender, request_receiver] = make_channel<MediaRequest>();
  auto [event_sender, event_receiver] = make_channel<MediaEvent>();
  try {
    // The thread owns all it uses through these moves, so it can outlive this call once detached.
    // `mutable` lets the body move the captures onward.
    std::thread thread([requests = std::move(request_receiver), events = std::move(event_sender),
                        repaint = std::move(repaint), preview_limit,
                        services = std::move(services)]() mutable {
      set_current_thread_name("library-media");
      media_worker_main(std::move(requests), std::move(events), std::move(repaint), preview_limit,
                        std::move(services));
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(std::string("Cannot start library worker: ") + error.what());
  }
  return MediaWorker{std::move(request_sender), std::move(event_receiver), false};
}

Result<void> send_media_request(MediaWorker& worker, MediaRequest request) {
  // A failed send leaves `pending` as it was, so poll_media_event won't wait on a request that was
  // never queued.
  if (worker.requests.try_send(std::move(request)) != ChannelStatus::Ok) {
    return fail("Library worker unavailable: sending on a closed channel");
  }
  worker.pending = true;
  return {};
}

std::optional<MediaEvent> poll_media_event(MediaWorker& worker) {
  ChannelStatus status = ChannelStatus::Empty;
  std::optional<MediaEvent> event = worker.events.try_receive(&status);
  if (event) {
    worker.pending = false;
    return event;
  }
  // Checked only after an event was ruled out, so a received answer takes precedence over the
  // closed channel. Clearing `pending` keeps later polls from repeating the failure.
  if (status == ChannelStatus::Closed && worker.pending) {
    worker.pending = false;
    return MediaEvent{MediaEvent::Failed{std::nullopt, "Library worker disconnected"}};
  }
  return std::nullopt;
}

}  // namespace quorl
