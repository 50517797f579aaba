// The "project-files" worker: opens and saves project bundles off the UI
// thread.
//
// The UI thread submits one ProjectRequest at a time (`Open` asks for a
// bundle folder and opens it; `Save` writes a workspace snapshot to a known
// bundle or, without a path, to one the save dialog asks for) and polls once
// per frame with poll_project_event until the request's one ProjectEvent
// arrives: `Opened`, `Saved`, `Cancelled` or `Failed` with the user's
// sentence, or `Asked` when a save would replace another project that the
// dialog chose, or go into a folder that a save did not finish: nothing is
// written until the user agrees and the save is sent again. The worker
// opens its dialogs from its own thread, reads the shared cancel flag before
// each photo, each chunk of a copy, all along the manifest's text and before
// its move, counts saved photos in the shared progress, turns an unexpected
// fault into "Project worker could not complete the operation" and keeps
// serving.
// After each answer it asks the window to repaint.
//
// How the application applies an event: `Opened` loads the workspace and makes
// `path` the current project path ("Project opened · photos, grades and
// workspace restored"); `Saved` points every photo whose path is the first of
// a pair in `copies` at the pair's second path, makes `path` the current
// project path ("Project saved · photo copies included · later edits require
// Save"); `Cancelled` shows "Project operation cancelled"; `Failed` shows its
// message as the error.
//
// Threads: ProjectWorker belongs to the UI thread (`busy` is UI-only); the
// detached worker thread ends when the handle is dropped (after the request
// in hand). Both channels are unbounded and the UI never blocks on them. The
// workspace moves into the request and back inside the event; only `cancel`
// (an atomic) and `progress` (under its mutex) are shared.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.h"
#include "base/repaint.h"
#include "base/result.h"
#include "platform/dialogs/dialogs.h"
#include "project/project.h"
#include "workspace/workspace.h"

namespace quorl {

struct ProjectRequest {
  struct Open {};
  struct Save {
    std::optional<std::filesystem::path> path;  // none: ask with the save dialog
    std::unique_ptr<WorkspaceState> workspace;
    // The bundle the workspace was opened from or last saved to: the
    // dialog choosing it asks nothing more, as it holds the workspace's own
    // copies.
    std::optional<std::filesystem::path> current;
    // The user agreed to save into a folder that a save did not finish.
    bool into_unfinished = false;
  };
  std::variant<Open, Save> value;
};

struct ProjectEvent {
  struct Opened {
    std::filesystem::path path;  // the folder as the dialog gave it
    std::unique_ptr<WorkspaceState> workspace;
  };
  struct Saved {
    std::filesystem::path path;  // the bundle folder, every link resolved
    CopyPairs copies;            // (photo path before the save, its stored copy)
  };
  struct Cancelled {};
  struct Failed {
    std::string message;
  };
  // The save stopped before it wrote anything, for the user to say whether
  // it may go on: the dialog chose a bundle of another project (`photos` is
  // how many it holds), or a folder that a save did not finish. The
  // workspace comes back for that save.
  struct Asked {
    enum class About { OtherProject, UnfinishedSave };
    About about = About::OtherProject;
    std::filesystem::path path;
    std::size_t photos = 0;
    std::unique_ptr<WorkspaceState> workspace;
  };
  std::variant<Opened, Saved, Cancelled, Failed, Asked> value;
};

// Photos of the running save already copied or reused, and photos in it (0
// while no count is known, as while opening).
struct ProjectProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::filesystem::path bundle;  // the bundle being saved, once it is known
};

struct SharedProjectProgress {
  std::mutex mutex;
  ProjectProgress value;
};

struct ProjectWorker {
  Sender<ProjectRequest> requests;
  Receiver<ProjectEvent> events;
  std::shared_ptr<std::atomic<bool>> cancel;  // set by the UI's Cancel, cleared by every submit
  std::shared_ptr<SharedProjectProgress> progress;
  bool busy = false;  // from a successful submit until its event (or the worker's loss) is polled
};

// Starts "project-files"; dialogs are opened from the worker's thread.
Result<ProjectWorker> spawn_project_worker(std::shared_ptr<RepaintHook> repaint,
                                           std::shared_ptr<FileDialogs> dialogs);

// Never blocks. Refuses while busy ("A project operation is already
// running"); clears the cancel flag and the progress first.
Result<void> submit_project_request(ProjectWorker& worker, ProjectRequest request);

// Submits `Save` for a snapshot of the workspace; `current` and
// `into_unfinished` as in ProjectRequest::Save.
Result<void> request_project_save(ProjectWorker& worker, std::optional<std::filesystem::path> path,
                                  WorkspaceState workspace,
                                  std::optional<std::filesystem::path> current = std::nullopt,
                                  bool into_unfinished = false);

// Never blocks; reports a worker lost while busy once ("Project worker
// disconnected").
std::optional<ProjectEvent> poll_project_event(ProjectWorker& worker);

// (done, total) of the running save.
ProjectProgress project_progress(const ProjectWorker& worker);

// The thread's body: one event per request until the request channel closes
// or the events can no longer be delivered.
void project_worker_main(Receiver<ProjectRequest> requests, Sender<ProjectEvent> events,
                         std::shared_ptr<std::atomic<bool>> cancel,
                         std::shared_ptr<SharedProjectProgress> progress,
                         std::shared_ptr<RepaintHook> repaint, std::shared_ptr<FileDialogs> dialogs);

}  // namespace quorl
