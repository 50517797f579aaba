// Workers whose UI-side handles an application holds while the test holds
// the other ends: it reads the requests the application sends and answers
// with the events it chooses. Dropping an end is a worker that went away.
#pragma once

#include <memory>

#include "app/studio_app.h"

namespace quorl::testing {

// The test's side of both channels. Keep the returned value in a variable for as long as the
// application should find its worker alive.
template <class Request, class Event>
struct WorkerEnds {
  Receiver<Request> requests;
  Sender<Event> events;
};

// Crosses two channels: `make` receives the request sender and the event receiver and must store
// them in the application, while the opposite ends go back to the test. Request and Event have to
// be spelled out, as no argument lets them be deduced.
template <class Request, class Event, class Make>
WorkerEnds<Request, Event> attach(Make make) {
  auto [request_tx, request_rx] = make_channel<Request>();
  auto [event_tx, event_rx] = make_channel<Event>();
  make(std::move(request_tx), std::move(event_rx));
  return {std::move(request_rx), std::move(event_tx)};
}

// Replaces whatever media worker the application held.
inline WorkerEnds<MediaRequest, MediaEvent> attach_media_worker(StudioApp& app) {
  return attach<MediaRequest, MediaEvent>([&](auto requests, auto events) {
    app.media_worker = MediaWorker{std::move(requests), std::move(events), false};
  });
}

// The progress object is new for each call, so no two applications share one.
inline WorkerEnds<ExportJobs, ExportEvent> attach_export_worker(StudioApp& app) {
  return attach<ExportJobs, ExportEvent>([&](auto requests, auto events) {
    app.export_worker = ExportWorker{std::move(requests), std::move(events),
                                     std::make_shared<ExportProgress>(), false, {}};
  });
}

// The flag and the progress are not returned; a test reaches them through app.project_worker.
inline WorkerEnds<ProjectRequest, ProjectEvent> attach_project_worker(StudioApp& app) {
  return attach<ProjectRequest, ProjectEvent>([&](auto requests, auto events) {
    app.project_worker =
        ProjectWorker{std::move(requests), std::move(events),
                      std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<SharedProjectProgress>()};
  });
}

// Only the channel ends are passed; a test sets `busy` on the handle itself.
inline WorkerEnds<PresetRequest, PresetEvent> attach_preset_worker(StudioApp& app) {
  return attach<PresetRequest, PresetEvent>([&](auto requests, auto events) {
    app.preset_worker = PresetWorker{std::move(requests), std::move(events)};
  });
}

// The shared counter starts at 0 and the shared flag at false.
inline WorkerEnds<UpdateRequest, UpdateEvent> attach_update_worker(StudioApp& app) {
  return attach<UpdateRequest, UpdateEvent>([&](auto requests, auto events) {
    app.update_worker = UpdateWorker{std::move(requests), std::move(events),
                                     std::make_shared<std::atomic<std::uint64_t>>(0),
                                     std::make_shared<std::atomic<bool>>(false)};
  });
}

}  // namespace quorl::testing
