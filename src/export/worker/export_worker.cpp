/*
 * Runs photo exports on a background thread and answers each request with one event. A job list
 * goes through start_export into a one-slot channel; export_worker_main takes it, gives a single
 * job to export_one and a longer list to export_batch, and sends the result back for
 * poll_export_event, which clears busy. The export itself is a callable handed in at spawn, so the
 * loop does not depend on the GPU. The cancel flag is shared by both threads: start_export resets
 * it before the jobs are sent, and the worker reads it between photos.
 */
#include "export/worker/export_worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>

#include "base/thread_name.h"
#include "export/export.h"
#include "export/paths.h"

namespace quorl {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Highest suffix tried. With the unnumbered name for 0, a folder is searched through at most
// 100,000 names per photo.
constexpr std::uint32_t MAX_NAME_NUMBER = 99'999;

const char* extension_text(ExportFormat format) {
  return format == ExportFormat::Png ? "png" : "jpg";
}

FileFilter image_filter(ExportFormat format) {
  if (format == ExportFormat::Png) return {"Image", {"png"}};
  return {"Image", {"jpg", "jpeg"}};
}

// Anything whose own entry can be read occupies the name, a dangling link
// included: the export must not land on it. A name that cannot be examined
// counts as free; the exclusive move then has the last word.
bool name_taken(const fs::path& candidate) {
  struct stat info;
  return ::lstat(candidate.c_str(), &info) == 0;
}

// Exports a single job, asking for a destination only when the job carries none. A job that came
// back in ReplaceAsked and is sent again with its destination set skips the dialog and may replace
// the file.
ExportEvent export_one(const ExportJob& job, FileDialogs& dialogs, const ExportProgress& progress,
                       const PhotoExporter& exporter) {
  fs::path destination;
  // A file at the destination is replaced only when the user chose it: in
  // the dialog, which asks before it answers with a file that exists, or in
  // the window after ReplaceAsked.
  bool allow_replace = true;
  if (job.destination) {
    destination = *job.destination;
  } else {
    auto chosen = dialogs.save_file(SaveFileDialog{
        "Export full-resolution photo", export_file_name(job, 0), {image_filter(job.format)}});
    // Two layers: the outer result tells whether the dialog worked, the inner one whether the user
    // picked a file. Dismissing the dialog is a cancel, not a failure.
    if (!chosen) return {ExportEvent::Failed{chosen.error()}};
    if (!*chosen) return {ExportEvent::Cancelled{}};
    destination = std::move(**chosen);
    if (!path_extension(destination)) {
      // The dialog asked about the name typed, not about this one.
      destination += std::string(".") + extension_text(job.format);
      if (name_taken(destination)) return {ExportEvent::ReplaceAsked{destination, job}};
      // The name was free a moment ago but may be taken before the export ends. Without permission
      // to replace, the exporter then has to fail instead of overwriting.
      allow_replace = false;
    }
  }

  const auto start = Clock::now();
  auto size = exporter(job, destination, progress, allow_replace);
  if (!size) {
    // A cancelled export comes back as an ordinary error, so the flag decides which event it
    // becomes. An export that succeeded despite a late cancel is still reported as Exported.
    if (progress.cancel.load()) return {ExportEvent::Cancelled{}};
    return {ExportEvent::Failed{size.error()}};
  }
  return {ExportEvent::Exported{destination, Clock::now() - start, size->width, size->height}};
}

Result<ImageSize> export_into_folder(const ExportJob& job, const fs::path& folder,
                                     const ExportProgress& progress,
                                     const PhotoExporter& exporter) {
  // Caught here, an exception costs one photo. Caught in export_worker_main, it would end the
  // batch and lose its counts.
  try {
    for (std::uint32_t n = 0; n <= MAX_NAME_NUMBER; ++n) {
      const fs::path candidate = folder / export_file_name(job, n);
      if (name_taken(candidate)) continue;
      return exporter(job, candidate, progress, false);
    }
    return fail("Could not find an unused export filename");
  } catch (...) {
    return fail("Image processing failed");
  }
}

ExportEvent export_batch(const ExportJobs& jobs, FileDialogs& dialogs,
                         const ExportProgress& progress, const PhotoExporter& exporter) {
  auto chosen = dialogs.pick_folder(PickFolderDialog{"Choose export folder for selected photos"});
  if (!chosen) return {ExportEvent::Failed{chosen.error()}};
  if (!*chosen) return {ExportEvent::Cancelled{}};
  const fs::path folder = std::move(**chosen);

  const auto start = Clock::now();
  ExportEvent::BatchFinished finished;
  finished.total = jobs.size();
  for (const ExportJob& job : jobs) {
    // If 5 jobs give 2 files and 1 failure before a cancel stops the fourth, the event holds total
    // 5, exported 2, one failure and cancelled true; the other two photos show only as the
    // difference.
    if (progress.cancel.load()) break;
    auto size = export_into_folder(job, folder, progress, exporter);
    if (size) {
      ++finished.exported;
      continue;
    }
    // A photo stopped by the cancel is neither counted nor listed.
    if (progress.cancel.load()) break;
    finished.failures.push_back(path_text(job.source.filename()) + ": " + size.error());
  }
  finished.elapsed = Clock::now() - start;
  // A cancel that arrives during the last photo sets this even if all photos were written.
  finished.cancelled = progress.cancel.load();
  return {std::move(finished)};
}

}  // namespace

std::string export_file_name(const ExportJob& job, std::uint32_t n) {
  const std::string stem = path_stem(job.source);
  const char* extension = extension_text(job.format);
  if (n == 0) return stem + "_edited." + extension;
  return stem + "_edited-" + std::to_string(n) + "." + extension;
}

ExportJobs make_export_job(const Library& library, ExportScope scope,
                           const std::unordered_map<PhotoId, PreviewInfo>& previews,
                           bool export_png, std::uint8_t jpeg_quality) {
  const auto job_for = [&](const Photo& photo) {
    ExportJob job;
    job.source = photo.path;
    // A photo with no loaded preview keeps the default stamp of ExportJob.
    if (auto found = previews.find(photo.id); found != previews.end()) {
      job.stamp = found->second.stamp;
    }
    job.adjustments = photo.edits;
    job.format = export_png ? ExportFormat::Png : ExportFormat::Jpeg;
    job.quality = jpeg_quality;
    return job;
  };

  ExportJobs jobs;
  if (scope == ExportScope::SelectedPhotos && library.selection.size() >= 2) {
    for (const Photo& photo : library.photos) {
      if (library.selection.contains(photo.id)) jobs.push_back(job_for(photo));
    }
    return jobs;
  }
  // Also reached when the scope is the selection but fewer than two photos are selected; the
  // active photo is then exported, whether it is the selected one or not.
  if (!library.active) return jobs;
  const auto active = std::find_if(library.photos.begin(), library.photos.end(),
                                   [&](const Photo& p) { return p.id == *library.active; });
  // An active id that is not in the library leaves the list empty, which start_export refuses.
  if (active != library.photos.end()) jobs.push_back(job_for(*active));
  return jobs;
}

Result<void> start_export(ExportWorker& worker, ExportJobs jobs) {
  if (worker.busy) return fail("An export is already running");
  if (jobs.empty()) return fail("Select at least one photo to export");
  // Must precede the send: the worker may take the jobs at once, and a flag left from the last
  // request would stop them. The busy check above keeps this from undoing the cancel of a running
  // export.
  worker.progress->cancel.store(false);
  switch (worker.requests.try_send(std::move(jobs))) {
    case ChannelStatus::Ok:
      worker.busy = true;
      return {};
    case ChannelStatus::Closed:
      return fail("Export worker unavailable: sending on a closed channel");
    default:
      return fail("Export worker unavailable: sending on a full channel");
  }
}

std::optional<ExportEvent> poll_export_event(ExportWorker& worker) {
  ChannelStatus status = ChannelStatus::Empty;
  std::optional<ExportEvent> event = worker.events.try_receive(&status);
  if (event) {
    // An event is delivered before the closed channel is considered, so the last answer of a
    // worker that has ended is not lost.
    worker.busy = false;
    return event;
  }
  if (status == ChannelStatus::Closed && worker.busy) {
    worker.busy = false;
    return ExportEvent{ExportEvent::Failed{"Export worker disconnected"}};
  }
  return std::nullopt;
}

void stop_export_worker(ExportWorker& worker) {
  if (worker.progress) worker.progress->cancel = true;
  // A closed request channel ends the loop; a dropped event channel frees a
  // send that waits for room.
  { auto closed = std::move(worker.requests); }
  { auto dropped = std::move(worker.events); }
  // A worker without a thread has an invalid future, and waiting on that is undefined behaviour.
  if (worker.ended.valid()) worker.ended.wait();
  worker.busy = false;
}

void export_worker_main(Receiver<ExportJobs> requests, Sender<ExportEvent> events,
                        std::shared_ptr<ExportProgress> progress,
                        std::shared_ptr<RepaintHook> repaint, std::shared_ptr<FileDialogs> dialogs,
                        PhotoExporter exporter) {
  while (std::optional<ExportJobs> jobs = requests.receive()) {
    ExportEvent event = [&]() -> ExportEvent {
      // An exception that left the thread's function would terminate the program. As a Failed
      // event it also lets the UI clear busy.
      try {
        return jobs->size() == 1 ? export_one(jobs->front(), *dialogs, *progress, exporter)
                                 : export_batch(*jobs, *dialogs, *progress, exporter);
      } catch (...) {
        return {ExportEvent::Failed{"Export worker could not process the request"}};
      }
    }();
    if (events.send(std::move(event)) != ChannelStatus::Ok) return;
    // Comes after the send, so the frame it causes can find the event.
    if (repaint) repaint->request_repaint();
  }
}

Result<ExportWorker> spawn_export_worker_with(std::shared_ptr<RepaintHook> repaint,
                                              std::shared_ptr<FileDialogs> dialogs,
                                              PhotoExporter exporter) {
  auto [request_sender, request_receiver] = make_channel<ExportJobs>(1);
  auto [event_sender, event_receiver] = make_channel<ExportEvent>(1);
  auto progress = std::make_shared<ExportProgress>();
  // A detached thread cannot be joined; this promise lets stop_export_worker wait for it instead.
  std::promise<void> ended;
  std::shared_future<void> ended_future = ended.get_future().share();
  try {
    std::thread thread([requests = std::move(request_receiver), events = std::move(event_sender),
                        progress, repaint = std::move(repaint), dialogs = std::move(dialogs),
                        exporter = std::move(exporter), ended = std::move(ended)]() mutable {
      set_current_thread_name("image-export");
      export_worker_main(std::move(requests), std::move(events), std::move(progress),
                         std::move(repaint), std::move(dialogs), std::move(exporter));
      // A moved-from std::function may still hold its target, so it is emptied before the promise
      // is fulfilled.
      exporter = nullptr;
      ended.set_value();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(std::string("Cannot start export worker: ") + error.what());
  }
  return ExportWorker{std::move(request_sender), std::move(event_receiver), std::move(progress),
                      false, std::move(ended_future)};
}

Result<ExportWorker> spawn_export_worker(std::shared_ptr<RepaintHook> repaint,
                                         std::shared_ptr<gpu::Device> device,
                                         std::shared_ptr<FileDialogs> dialogs) {
  // The callable owns a share of the device, which keeps the device alive as long as the worker
  // holds its exporter.
  PhotoExporter exporter = [device = std::move(device)](
                               const ExportJob& job, const fs::path& destination,
                               const ExportProgress& progress, bool allow_replace) {
    return export_photo(device, job, destination, progress, allow_replace);
  };
  return spawn_export_worker_with(std::move(repaint), std::move(dialogs), std::move(exporter));
}

}  // namespace quorl
