// The "image-export" worker: exports one or many photos off the UI thread.
//
// The UI thread builds the job list with make_export_job, hands it over with
// start_export and polls once per frame with poll_export_event until the one
// ExportEvent of the request arrives. The worker asks for the destination
// itself (a save dialog for one photo, a folder dialog for several), picks
// names that never overwrite anything in a folder export, writes one photo
// over an existing file only where the user chose that very file in the
// dialog or agreed in the window (ReplaceAsked), collects the
// failures of single photos without stopping, honours the shared cancel flag
// at photo boundaries (and inside each export), and turns an unexpected fault
// into a message. After each answer it asks the window to repaint.
//
// Threads: ExportWorker belongs to the UI thread (`busy` is UI-only); the
// worker thread is detached and ends when the handle is dropped (at once when
// idle, else after the request in hand). Both queues hold one message; the UI
// never blocks on them. Only `progress->cancel` is shared mutable state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/repaint.h"
#include "base/result.h"
#include "export/job.h"
#include "gpu/gpu.h"
#include "library/library.h"
#include "media/media.h"
#include "platform/dialogs/dialogs.h"

namespace quorl {

struct ExportEvent {
  struct Exported {
    std::filesystem::path path;
    std::chrono::nanoseconds elapsed{0};  // from the dialog's answer to the end
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct BatchFinished {
    std::vector<std::string> failures;  // "{file name}: {message}", in job order
    std::chrono::nanoseconds elapsed{0};
    std::size_t exported = 0;
    std::size_t total = 0;
    bool cancelled = false;  // the cancel flag when the loop ended
  };
  struct Cancelled {};
  struct Failed {
    std::string message;
  };
  // One photo, whose chosen name had no extension: the name with the
  // format's extension added is taken by a file the dialog never showed the
  // user. Nothing was written; the job comes back for the window to ask,
  // and to send again with its `destination` set should the user agree.
  struct ReplaceAsked {
    std::filesystem::path path;
    ExportJob job;
  };
  std::variant<Exported, BatchFinished, Cancelled, Failed, ReplaceAsked> value;
};

using ExportJobs = std::vector<ExportJob>;

struct ExportWorker {
  Sender<ExportJobs> requests;
  Receiver<ExportEvent> events;
  std::shared_ptr<ExportProgress> progress;
  bool busy = false;  // from a successful start_export until its event is handed out
  // Ready once the thread has let go of its exporter (and with it the GPU
  // device); none for a worker without a thread of its own.
  std::shared_future<void> ended;
};

enum class ExportScope { SelectedPhotos, CurrentPhoto };

// The jobs of one request: every selected photo in library order when the
// scope is the selection and at least two are selected, else the active photo
// alone, else none. Stamps come from the photos' last loaded previews.
ExportJobs make_export_job(const Library& library, ExportScope scope,
                           const std::unordered_map<PhotoId, PreviewInfo>& previews,
                           bool export_png, std::uint8_t jpeg_quality);

// Never blocks. Refuses while busy and an empty list; clears the cancel flag.
Result<void> start_export(ExportWorker& worker, ExportJobs jobs);

// Never blocks; reports a worker lost while busy once.
std::optional<ExportEvent> poll_export_event(ExportWorker& worker);

// Cancels a running export, closes both channels and waits until the thread
// has ended. The thread may hold the last reference to the GPU device, whose
// instance unloads the driver: released from a thread that outlives the
// window, that unloading races the process's exit handlers.
void stop_export_worker(ExportWorker& worker);

// Exports one photo to `destination` and returns the written image's size;
// export_photo with the GPU device bound is the real one.
using PhotoExporter =
    std::function<Result<ImageSize>(const ExportJob& job, const std::filesystem::path& destination,
                                    const ExportProgress& progress, bool allow_replace)>;

// Starts "image-export" exporting with export_photo on the shared device (the
// GUI renderer's); dialogs are opened from the worker's thread.
Result<ExportWorker> spawn_export_worker(std::shared_ptr<RepaintHook> repaint,
                                         std::shared_ptr<gpu::Device> device,
                                         std::shared_ptr<FileDialogs> dialogs);

// The same with any exporter (tests).
Result<ExportWorker> spawn_export_worker_with(std::shared_ptr<RepaintHook> repaint,
                                              std::shared_ptr<FileDialogs> dialogs,
                                              PhotoExporter exporter);

// The file name proposed for, or tried first for, a job: "{stem}_edited.{ext}"
// for n = 0, else "{stem}_edited-{n}.{ext}".
std::string export_file_name(const ExportJob& job, std::uint32_t n);

// The thread's body.
void export_worker_main(Receiver<ExportJobs> requests, Sender<ExportEvent> events,
                        std::shared_ptr<ExportProgress> progress,
                        std::shared_ptr<RepaintHook> repaint, std::shared_ptr<FileDialogs> dialogs,
                        PhotoExporter exporter);

}  // namespace quorl
