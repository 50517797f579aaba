#include "project/worker/project_worker.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/thread_name.h"
#include "serial/utf8.h"

namespace quorl {

namespace fs = std::filesystem;

namespace {

// A test holds a save here, once its first photo is copied, to close or
// kill the editor while the save runs: the file named by QUORL_SAVE_GATE is
// made, and the save goes on once it is removed, once the save is
// cancelled, or after a minute, should the test be gone.
void pass_save_gate(const std::atomic<bool>& cancel) {
  const char* gate = std::getenv("QUORL_SAVE_GATE");
  if (!gate || !*gate) return;
  std::FILE* mark = std::fopen(gate, "w");
  if (!mark) return;
  std::fclose(mark);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (fs::exists(gate, ec) && !cancel.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ProjectEvent cancelled_or_failed(const std::atomic<bool>& cancel, std::string message) {
  if (cancel.load()) return {ProjectEvent::Cancelled{}};
  return {ProjectEvent::Failed{std::move(message)}};
}

// The open project's folder, and the photos' paths inside it, go into the
// saved session, whose text holds only Unicode: a folder it cannot hold
// would make every later save of the session and the library fail.
bool storable_folder(const fs::path& folder) { return serial::is_valid_utf8(folder.native()); }

// The folder as the library will hold it: links resolved, as far as the
// folder exists. A link with a Unicode name can lead to a folder without
// one. Unresolvable folders pass here; opening or saving them says why.
bool storable_resolved_folder(const fs::path& folder) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(folder, error);
  return error || storable_folder(resolved);
}

constexpr std::string_view OPEN_FOLDER_NOT_UNICODE =
    "This project cannot be opened: its folder's path is not valid Unicode text, which the "
    "saved session cannot hold. Rename the folder and open it again.";
constexpr std::string_view SAVE_FOLDER_NOT_UNICODE =
    "The project cannot be saved there: the folder's path is not valid Unicode text, which the "
    "saved session cannot hold. Choose another name or folder.";

// The first path of the opened workspace that the saved session could not
// hold: a photo of the bundle can be a link to a name that is not Unicode.
const fs::path* unstorable_path(const WorkspaceState& workspace) {
  for (const Photo& photo : workspace.library.photos) {
    if (!storable_folder(photo.path)) return &photo.path;
  }
  for (const fs::path& entry : workspace.selection) {
    if (!storable_folder(entry)) return &entry;
  }
  return nullptr;
}

bool not_there(const fs::path& path) {
  std::error_code error;
  return fs::status(path, error).type() == fs::file_type::not_found;
}

// A save copies every photo from where it is. Photos that lie in a project
// folder which is no longer there (the open project's, renamed or moved
// since it was opened or saved) cannot be copied: the user is told which
// folder is gone and the ways back, not just the first of its missing files.
std::optional<std::string> vanished_project(const WorkspaceState& workspace,
                                            const fs::path& project) {
  for (const Photo& photo : workspace.library.photos) {
    if (!not_there(photo.path)) continue;
    const std::optional<fs::path> bundle = bundle_holding(photo.path, project);
    if (!bundle || !not_there(*bundle)) continue;
    return "The project was not saved: the project folder \"" + path_text(*bundle) +
           "\" that holds its photos is no longer there. If it was moved or renamed, move it "
           "back and save again, or open it from its new place with File → Open "
           "project…";
  }
  return std::nullopt;
}

ProjectEvent open_project(FileDialogs& dialogs, const std::atomic<bool>& cancel) {
  auto chosen = dialogs.pick_folder(
      PickFolderDialog{"Open Quorl save folder (.quorlsave or legacy .quorlproject)"});
  if (!chosen) return {ProjectEvent::Failed{chosen.error()}};
  if (!*chosen) return {ProjectEvent::Cancelled{}};
  if (cancel.load()) return {ProjectEvent::Cancelled{}};
  if (!storable_folder(**chosen) || !storable_resolved_folder(**chosen)) {
    return {ProjectEvent::Failed{std::string(OPEN_FOLDER_NOT_UNICODE)}};
  }
  auto workspace = open_project_bundle(**chosen, &cancel);
  if (!workspace) return cancelled_or_failed(cancel, workspace.error());
  if (cancel.load()) return {ProjectEvent::Cancelled{}};
  if (const fs::path* unstorable = unstorable_path(*workspace)) {
    return {ProjectEvent::Failed{
        "This project cannot be opened: the path of its photo \"" +
        serial::repair_utf8(unstorable->native()) +
        "\" is not valid Unicode text, which the saved session cannot hold. Rename the file "
        "and open the project again."}};
  }
  return {ProjectEvent::Opened{std::move(**chosen),
                               std::make_unique<WorkspaceState>(std::move(*workspace))}};
}

// Whether two folders are one, every link resolved as far as they exist.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code a_error, b_error;
  const fs::path a_resolved = fs::weakly_canonical(a, a_error);
  const fs::path b_resolved = fs::weakly_canonical(b, b_error);
  return !a_error && !b_error && a_resolved == b_resolved;
}

// What the user must agree to before the save writes into `destination`
// (`chosen` in the dialog, not the open project's folder given): the copies
// of a save that did not finish, which no manifest accounts for, or another
// project, whose manifest would list this workspace's photos instead of its
// own. Nothing for a new folder, the workspace's own bundle, or a folder the
// save refuses anyway, saying why.
std::optional<ProjectEvent::Asked> question_before_saving(const ProjectRequest::Save& request,
                                                          const fs::path& destination,
                                                          bool chosen,
                                                          const std::atomic<bool>& cancel) {
  using About = ProjectEvent::Asked::About;
  struct stat info;
  if (::stat(destination.c_str(), &info) != 0) return std::nullopt;
  if (!request.into_unfinished && save_left_unfinished(destination)) {
    return ProjectEvent::Asked{About::UnfinishedSave, destination, 0, nullptr};
  }
  if (!chosen || (request.current && same_folder(destination, *request.current))) {
    return std::nullopt;
  }
  auto other = read_manifest(destination, &cancel);
  if (!other) return std::nullopt;
  return ProjectEvent::Asked{About::OtherProject, destination,
                             other->workspace.library.photos.size(), nullptr};
}

ProjectEvent save_project(ProjectRequest::Save& request, FileDialogs& dialogs,
                          const std::atomic<bool>& cancel, SharedProjectProgress& progress) {
  fs::path destination;
  fs::path known;  // the open project's folder, when the save goes there
  const bool chosen = !request.path;
  if (request.path) {
    destination = std::move(*request.path);
    known = destination;
  } else {
    auto chosen = dialogs.save_file(SaveFileDialog{
        "Save portable Quorl save folder", "Untitled.quorlsave", {{"Quorl save folder", {"quorlsave"}}}});
    if (!chosen) return {ProjectEvent::Failed{chosen.error()}};
    if (!*chosen) return {ProjectEvent::Cancelled{}};
    destination = std::move(**chosen);
    destination.replace_extension("quorlsave");
    // Stopped while the dialog was up.
    if (cancel.load()) return {ProjectEvent::Cancelled{}};
  }
  // The saved bundle becomes the project path and holds the photos' copies,
  // all with its links resolved.
  if (!storable_folder(destination) || !storable_resolved_folder(destination)) {
    return {ProjectEvent::Failed{std::string(SAVE_FOLDER_NOT_UNICODE)}};
  }
  if (!request.workspace) return {ProjectEvent::Failed{"Project worker could not complete the operation"}};
  if (std::optional<std::string> gone = vanished_project(*request.workspace, known)) {
    return {ProjectEvent::Failed{std::move(*gone)}};
  }
  if (auto asked = question_before_saving(request, destination, chosen, cancel)) {
    asked->workspace = std::move(request.workspace);
    return {std::move(*asked)};
  }
  {
    std::lock_guard lock(progress.mutex);
    progress.value.bundle = destination;
  }
  // A failed save leaves a bundle as it was (its manifest is replaced only
  // by the save's last step), and the user must be told both.
  std::error_code ec;
  const bool had_project = fs::is_regular_file(destination / PROJECT_MANIFEST_NAME, ec);
  auto saved = save_project_bundle(
      destination, std::move(*request.workspace), cancel,
      [&](std::size_t done, std::size_t total) {
        {
          std::lock_guard lock(progress.mutex);
          progress.value.done = done;
          progress.value.total = total;
        }
        if (done == 1) pass_save_gate(cancel);
      },
      request.into_unfinished);
  if (!saved) {
    std::string told = "The project was not saved: " + saved.error();
    if (!told.ends_with('.')) told += ".";
    if (had_project) told += " The project saved there before is intact.";
    return cancelled_or_failed(cancel, std::move(told));
  }
  return {ProjectEvent::Saved{std::move(saved->path), std::move(saved->copies)}};
}

}  // namespace

void project_worker_main(Receiver<ProjectRequest> requests, Sender<ProjectEvent> events,
                         std::shared_ptr<std::atomic<bool>> cancel,
                         std::shared_ptr<SharedProjectProgress> progress,
                         std::shared_ptr<RepaintHook> repaint, std::shared_ptr<FileDialogs> dialogs) {
  while (std::optional<ProjectRequest> request = requests.receive()) {
    ProjectEvent event = [&]() -> ProjectEvent {
      try {
        if (auto* save = std::get_if<ProjectRequest::Save>(&request->value)) {
          return save_project(*save, *dialogs, *cancel, *progress);
        }
        return open_project(*dialogs, *cancel);
      } catch (...) {
        return {ProjectEvent::Failed{"Project worker could not complete the operation"}};
      }
    }();
    if (events.send(std::move(event)) != ChannelStatus::Ok) return;
    if (repaint) repaint->request_repaint();
  }
}

Result<ProjectWorker> spawn_project_worker(std::shared_ptr<RepaintHook> repaint,
                                           std::shared_ptr<FileDialogs> dialogs) {
  auto [request_sender, request_receiver] = make_channel<ProjectRequest>();
  auto [event_sender, event_receiver] = make_channel<ProjectEvent>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto progress = std::make_shared<SharedProjectProgress>();
  try {
    std::thread thread([requests = std::move(request_receiver), events = std::move(event_sender),
                        cancel, progress, repaint = std::move(repaint),
                        dialogs = std::move(dialogs)]() mutable {
      set_current_thread_name("project-files");
      project_worker_main(std::move(requests), std::move(events), std::move(cancel),
                          std::move(progress), std::move(repaint), std::move(dialogs));
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(std::string("Cannot start project worker: ") + error.what());
  }
  return ProjectWorker{std::move(request_sender), std::move(event_receiver), std::move(cancel),
                       std::move(progress), false};
}

Result<void> submit_project_request(ProjectWorker& worker, ProjectRequest request) {
  if (worker.busy) return fail("A project operation is already running");
  worker.cancel->store(false);
  {
    std::lock_guard lock(worker.progress->mutex);
    worker.progress->value = {};
  }
  if (worker.requests.send(std::move(request)) != ChannelStatus::Ok) {
    return fail("sending on a closed channel");
  }
  worker.busy = true;
  return {};
}

Result<void> request_project_save(ProjectWorker& worker, std::optional<fs::path> path,
                                  WorkspaceState workspace, std::optional<fs::path> current,
                                  bool into_unfinished) {
  return submit_project_request(
      worker, ProjectRequest{ProjectRequest::Save{
                  std::move(path), std::make_unique<WorkspaceState>(std::move(workspace)),
                  std::move(current), into_unfinished}});
}

std::optional<ProjectEvent> poll_project_event(ProjectWorker& worker) {
  ChannelStatus status = ChannelStatus::Empty;
  std::optional<ProjectEvent> event = worker.events.try_receive(&status);
  if (event) {
    worker.busy = false;
    return event;
  }
  if (status == ChannelStatus::Closed && worker.busy) {
    worker.busy = false;
    return ProjectEvent{ProjectEvent::Failed{"Project worker disconnected"}};
  }
  return std::nullopt;
}

ProjectProgress project_progress(const ProjectWorker& worker) {
  std::lock_guard lock(worker.progress->mutex);
  return worker.progress->value;
}

}  // namespace quorl
