// The "quorl-updates" thread and its UI-side handle.
#include <system_error>
#include <thread>

#include "base/thread_name.h"
#include "updater/updater.h"

namespace quorl {

namespace {

// Serves one request at a time: each request received is answered by one event before the next is
// taken, unless a job throws. The loop ends when receive yields nothing or an event cannot be
// sent. The jobs are only borrowed here; the thread's closure owns them for the whole run.
void run_update_worker(Receiver<UpdateRequest> requests, Sender<UpdateEvent> events,
                       std::shared_ptr<std::atomic<std::uint64_t>> downloaded,
                       std::shared_ptr<std::atomic<bool>> cancel,
                       std::shared_ptr<RepaintHook> repaint, const UpdateJobs& jobs) {
  while (std::optional<UpdateRequest> request = requests.receive()) {
    UpdateEvent event = std::holds_alternative<UpdateRequest::Check>(request->value)
                            ? UpdateEvent{UpdateEvent::CheckFinished{jobs.check()}}
                            : UpdateEvent{UpdateEvent::DownloadFinished{jobs.download(
                                  std::get<UpdateRequest::Download>(request->value).release,
                                  *downloaded, *cancel)}};
    // With the UI gone the event, and an installer in it, is dropped.
    if (events.send(std::move(event)) != ChannelStatus::Ok) return;
    // Asked for only after the send, so the frame it brings can find the event already waiting.
    if (repaint) repaint->request_repaint();
  }
}

}  // namespace

UpdateJobs network_update_jobs(UpdateConfig config) {
  // Both closures share ownership of one constant config, so it lives as long as the last of them,
  // and copying the jobs does not copy it.
  auto shared = std::make_shared<const UpdateConfig>(std::move(config));
  return UpdateJobs{[shared] { return check_for_update(*shared); },
                    [shared](const Release& release, std::atomic<std::uint64_t>& downloaded,
                             const std::atomic<bool>& cancel) {
                      return download_installer(*shared, release, downloaded, cancel);
                    }};
}

Result<UpdateWorker> spawn_update_worker(std::shared_ptr<RepaintHook> repaint,
                                         UpdateConfig config) {
  return spawn_update_worker_with(std::move(repaint), network_update_jobs(std::move(config)));
}

Result<UpdateWorker> spawn_update_worker_with(std::shared_ptr<RepaintHook> repaint,
                                              UpdateJobs jobs) {
  // One slot each way is enough, because the busy flag allows only one outstanding request.
  auto [request_sender, request_receiver] = make_channel<UpdateRequest>(1);
  auto [event_sender, event_receiver] = make_channel<UpdateEvent>(1);
  // Shared ownership, as the detached thread may still be using the count and the cancel flag
  // after the UI's handle is gone.
  auto downloaded = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  try {
    // The closure is mutable so that its captures can be moved into the worker function. The inner
    // catch is needed because an exception leaving a thread's function would end the whole
    // process.
    std::thread thread([requests = std::move(request_receiver), events = std::move(event_sender),
                        downloaded, cancel, repaint = std::move(repaint),
                        jobs = std::move(jobs)]() mutable {
      set_current_thread_name("quorl-updates");
      try {
        run_update_worker(std::move(requests), std::move(events), std::move(downloaded),
                          std::move(cancel), std::move(repaint), jobs);
      } catch (...) {
        // A fault inside a job ends the worker; the channels close with this
        // frame, and the UI reports the loss at its next poll.
      }
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  }
  return UpdateWorker{std::move(request_sender), std::move(event_receiver), std::move(downloaded),
                      std::move(cancel), false};
}

Result<void> send_update_request(UpdateWorker& worker, UpdateRequest request) {
  if (worker.busy) return fail("An update request is already running");
  // Both are reset before the send, because the worker may start as soon as the request is queued;
  // a later reset could erase progress it had already counted.
  worker.cancel->store(false, std::memory_order_relaxed);
  worker.downloaded->store(0, std::memory_order_relaxed);
  switch (worker.requests.try_send(std::move(request))) {
    case ChannelStatus::Ok:
      worker.busy = true;
      return {};
    case ChannelStatus::Closed:
      return fail("sending on a closed channel");
    default:
      return fail("sending on a full channel");
  }
}

std::optional<UpdateEvent> poll_update_event(UpdateWorker& worker) {
  ChannelStatus status = ChannelStatus::Empty;
  std::optional<UpdateEvent> event = worker.events.try_receive(&status);
  if (event) {
    worker.busy = false;
    return event;
  }
  // Reached only when no event is left to hand over. Clearing busy makes the loss reported once,
  // and later polls return nothing. It arrives as a failed check even when a download was running.
  if (status == ChannelStatus::Closed && worker.busy) {
    worker.busy = false;
    return UpdateEvent{UpdateEvent::CheckFinished{fail("Update worker stopped")}};
  }
  return std::nullopt;
}

}  // namespace quorl
