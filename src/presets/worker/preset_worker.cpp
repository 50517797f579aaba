/*
 * Runs preset file work on a detached thread and passes requests and events between that thread
 * and the UI through two one-slot channels. A request goes from send_preset_request to
 * preset_worker_main, where handle picks the routine for its variant alternative; the routine
 * opens its dialog, does the file work and returns one event, which poll_preset_event hands out.
 * Failures and exceptions become events, so the loop outlives a failed request. The busy flag
 * keeps one request in flight, and the atomic cancel flag is raised or lowered on the UI side and
 * merely read by the worker.
 */
#include "presets/worker/preset_worker.h"

#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_name.h"
#include "library/library.h"

namespace quorl {

namespace fs = std::filesystem;

namespace {

// The flag is tested before the result, so a cancelled import reports Cancelled even if it failed
// or had already gathered presets; those presets are dropped.
PresetEvent imported(Result<PresetImport> batch, const std::atomic<bool>& cancel) {
  if (cancel.load()) return {PresetEvent::Cancelled{}};
  if (!batch) return {PresetEvent::Failed{std::move(batch.error())}};
  return {PresetEvent::Imported{std::move(*batch)}};
}

PresetEvent import_files(FileDialogs& dialogs, const std::atomic<bool>& cancel) {
  // Each dialog has its own title: untitled, the desktop's helper shows its
  // own program name.
  auto chosen = dialogs.open_files(
      OpenFilesDialog{"Import preset files",
                      {FileFilter{"Presets / Lightroom XMP", {"quorlpreset", "json", "xmp"}}}});
  if (!chosen) return {PresetEvent::Failed{std::move(chosen.error())}};
  // The chosen value has two layers: the outer Result carries a dialog error, the inner optional
  // is empty when nothing was picked. That is why the paths need a double dereference.
  if (!*chosen || cancel.load()) return {PresetEvent::Cancelled{}};
  return imported(import_preset_files(**chosen, &cancel), cancel);
}

PresetEvent import_folder(FileDialogs& dialogs, const std::atomic<bool>& cancel) {
  auto chosen = dialogs.pick_folder(PickFolderDialog{"Import preset folder and subfolders"});
  if (!chosen) return {PresetEvent::Failed{std::move(chosen.error())}};
  if (!*chosen || cancel.load()) return {PresetEvent::Cancelled{}};
  Result<std::vector<fs::path>> paths = scan_preset_folder(**chosen, &cancel);
  // Tested ahead of the scan's own result: whatever the scan returns after a cancel, a list or an
  // error, the request ends as Cancelled.
  if (cancel.load()) return {PresetEvent::Cancelled{}};
  if (!paths) return {PresetEvent::Failed{std::move(paths.error())}};
  return imported(import_preset_files(*paths, &cancel), cancel);
}

// The flag is last read right after the dialog. Once the write has begun, a later cancel has no
// effect and the event is Exported or Failed.
PresetEvent export_file(FileDialogs& dialogs, const std::vector<Preset>& presets,
                        const std::atomic<bool>& cancel) {
  auto chosen = dialogs.save_file(
      SaveFileDialog{presets.size() == 1 ? "Export preset" : "Export preset pack",
                     presets.size() == 1 ? "grade.quorlpreset" : "preset-pack.quorlpreset",
                     {FileFilter{"Quorl presets", {"quorlpreset", "json"}}}});
  if (!chosen) return {PresetEvent::Failed{std::move(chosen.error())}};
  if (!*chosen || cancel.load()) return {PresetEvent::Cancelled{}};
  fs::path destination = std::move(**chosen);
  // Only a name without any dot gets the extension; "look." keeps its empty
  // one and is refused by the writer.
  if (!path_extension(destination)) destination += ".quorlpreset";
  if (Result<void> written = export_presets(destination, presets); !written) {
    return {PresetEvent::Failed{std::move(written.error())}};
  }
  return {PresetEvent::Exported{std::move(destination)}};
}

PresetEvent handle(PresetRequest& request, FileDialogs& dialogs,
                   const std::atomic<bool>& cancel) {
  // One overload for each request alternative; std::visit does not compile if an alternative is
  // added without one.
  struct Visit {
    FileDialogs& dialogs;
    const std::atomic<bool>& cancel;
    PresetEvent operator()(PresetRequest::ImportFiles&) const {
      return import_files(dialogs, cancel);
    }
    PresetEvent operator()(PresetRequest::ImportFolder&) const {
      return import_folder(dialogs, cancel);
    }
    PresetEvent operator()(PresetRequest::Export& e) const {
      return export_file(dialogs, e.presets, cancel);
    }
  };
  return std::visit(Visit{dialogs, cancel}, request.value);
}

}  // namespace

Result<void> send_preset_request(PresetWorker& worker, PresetRequest request) {
  if (worker.busy) return fail("A preset file operation is already running");
  // Comes after the busy test, so a refused send cannot erase a cancel meant for the running
  // operation, and before the send, because the worker may start at once and a leftover true would
  // end the new request as Cancelled.
  if (worker.cancel) worker.cancel->store(false);
  switch (worker.requests.try_send(std::move(request))) {
    case ChannelStatus::Ok:
      // Raised only when the channel took the request. After a failed send no event would arrive
      // to lower it again, and later requests would be refused.
      worker.busy = true;
      return {};
    case ChannelStatus::Closed:
      return fail("Preset worker unavailable: sending on a closed channel");
    default:
      return fail("Preset worker unavailable: sending on a full channel");
  }
}

std::optional<PresetEvent> poll_preset_event(PresetWorker& worker) {
  ChannelStatus status = ChannelStatus::Empty;
  std::optional<PresetEvent> event = worker.events.try_receive(&status);
  // A received event wins over the channel status, so a result delivered just before the worker
  // ended is still handed out.
  if (event) {
    worker.busy = false;
    return event;
  }
  if (status == ChannelStatus::Closed && worker.busy) {
    worker.busy = false;
    return PresetEvent{PresetEvent::Failed{"Preset worker disconnected"}};
  }
  return std::nullopt;
}

void preset_worker_main(Receiver<PresetRequest> requests, Sender<PresetEvent> events,
                        std::shared_ptr<const std::atomic<bool>> cancel,
                        std::shared_ptr<RepaintHook> repaint,
                        std::shared_ptr<FileDialogs> dialogs) {
  while (std::optional<PresetRequest> request = requests.receive()) {
    PresetEvent event = [&]() -> PresetEvent {
      // The catch sits inside the loop because an exception leaving a thread's function calls
      // std::terminate; here it costs one request instead.
      try {
        return handle(*request, *dialogs, *cancel);
      } catch (...) {
        return {PresetEvent::Failed{"Preset operation failed"}};
      }
    }();
    if (events.send(std::move(event)) != ChannelStatus::Ok) return;
    // Requested after the event is queued, so the frame it causes finds the event when it polls.
    if (repaint) repaint->request_repaint();
  }
}

Result<PresetWorker> spawn_preset_worker(std::shared_ptr<RepaintHook> repaint,
                                         std::shared_ptr<FileDialogs> dialogs) {
  auto [request_sender, request_receiver] = make_channel<PresetRequest>(1);
  auto [event_sender, event_receiver] = make_channel<PresetEvent>(1);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread gets its own channel ends and shared references, with cancel copied because the
    // returned handle needs it too. It can therefore outlive the handle without touching it.
    std::thread thread([requests = std::move(request_receiver), events = std::move(event_sender),
                        cancel, repaint = std::move(repaint),
                        dialogs = std::move(dialogs)]() mutable {
      set_current_thread_name("preset-files");
      preset_worker_main(std::move(requests), std::move(events), std::move(cancel),
                         std::move(repaint), std::move(dialogs));
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(std::string("Cannot start preset worker: ") + error.what());
  }
  return PresetWorker{std::move(request_sender), std::move(event_receiver), std::move(cancel),
                      false};
}

}  // namespace quorl
