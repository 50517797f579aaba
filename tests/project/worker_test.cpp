#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "helpers.h"
#include "project/worker/project_worker.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

class CountingRepaint final : public RepaintHook {
 public:
  void request_repaint() override { ++count; }
  std::atomic<int> count{0};
};

// Scripted answers, but a dialog can be held open until the test lets it go,
// and one can throw as a broken dialog library would.
class TestDialogs final : public FileDialogs {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Whether a dialog was held open within the wait limit.
  bool wait_until_open() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kWaitLimit, [&] { return open_; });
  }
  void throw_next() { throw_next_ = true; }

  ScriptedDialogs script;

  Result<std::optional<Paths>> open_files(const OpenFilesDialog& dialog) override {
    return script.open_files(dialog);
  }
  Result<std::optional<fs::path>> save_file(const SaveFileDialog& dialog) override {
    wait_while_held();
    return script.save_file(dialog);
  }
  Result<std::optional<fs::path>> pick_folder(const PickFolderDialog& dialog) override {
    wait_while_held();
    return script.pick_folder(dialog);
  }

 private:
  void wait_while_held() {
    if (throw_next_.exchange(false)) throw std::runtime_error("dialog library fault");
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, test::kWaitLimit, [&] { return !held_; }))
      ADD_FAILURE() << "the test never released the dialog it held";
    open_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
  std::atomic<bool> throw_next_{false};
};

class ProjectWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto spawned = spawn_project_worker(repaint_, dialogs_);
    ASSERT_TRUE(spawned) << spawned.error();
    worker_ = std::move(*spawned);
  }
  void TearDown() override {
    dialogs_->release();
    wait_for_event();
  }

  // Polls as the UI thread does until the request's event arrives (bounded).
  std::optional<ProjectEvent> wait_for_event() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (worker_.busy && std::chrono::steady_clock::now() < give_up) {
      if (auto event = poll_project_event(worker_)) return event;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }

  template <class T>
  T expect_event() {
    auto event = wait_for_event();
    EXPECT_TRUE(event) << "no project event";
    EXPECT_FALSE(worker_.busy);
    if (!event) return T{};
    if (auto* failed = std::get_if<ProjectEvent::Failed>(&event->value)) {
      if constexpr (!std::is_same_v<T, ProjectEvent::Failed>) ADD_FAILURE() << failed->message;
    }
    EXPECT_TRUE(std::holds_alternative<T>(event->value)) << event->value.index();
    return std::holds_alternative<T>(event->value) ? std::move(std::get<T>(event->value)) : T{};
  }

  ScratchDir dir_;
  std::shared_ptr<CountingRepaint> repaint_ = std::make_shared<CountingRepaint>();
  std::shared_ptr<TestDialogs> dialogs_ = std::make_shared<TestDialogs>();
  ProjectWorker worker_;
};

TEST_F(ProjectWorkerTest, SavesThroughTheDialogIntoAQuorlsaveFolderAndOpensItAgain) {
  write_file(dir_ / "a.jpg", "photo a");
  const WorkspaceState workspace = test::edited_workspace({dir_ / "a.jpg"});
  dialogs_->script.push_save_answer(std::optional<fs::path>(dir_ / "Trip.2024"));
  ASSERT_TRUE(request_project_save(worker_, std::nullopt, workspace));
  const auto saved = expect_event<ProjectEvent::Saved>();
  EXPECT_EQ(saved.path, fs::canonical(dir_ / "Trip.quorlsave"));
  ASSERT_EQ(saved.copies.size(), 1u);
  EXPECT_EQ(saved.copies[0].first, dir_ / "a.jpg");
  EXPECT_EQ(project_progress(worker_).done, 1u);
  EXPECT_EQ(project_progress(worker_).total, 1u);
  const auto asked = dialogs_->script.save_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save portable Quorl save folder");
  EXPECT_EQ(asked[0].default_name, "Untitled.quorlsave");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "Quorl save folder");
  EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"quorlsave"});

  // The chosen folder is reported as the dialog gave it, through a link too.
  fs::create_directory_symlink(dir_ / "Trip.quorlsave", dir_ / "shortcut");
  dialogs_->script.push_folder_answer(std::optional<fs::path>(dir_ / "shortcut"));
  ASSERT_TRUE(submit_project_request(worker_, {ProjectRequest::Open{}}));
  const auto opened = expect_event<ProjectEvent::Opened>();
  EXPECT_EQ(opened.path, dir_ / "shortcut");
  ASSERT_TRUE(opened.workspace);
  test::expect_same_work(workspace, *opened.workspace);
  EXPECT_EQ(dialogs_->script.folder_requests().at(0).title,
            "Open Quorl save folder (.quorlsave or legacy .quorlproject)");
  EXPECT_EQ(project_progress(worker_).total, 0u);
  // The worker wakes the window after it sends the event, so the wake may
  // still be on its way when the event is read.
  EXPECT_TRUE(test::wait_until([&] { return repaint_->count >= 2; })) << repaint_->count;

  // Saving to the known path needs no dialog.
  ASSERT_TRUE(request_project_save(worker_, saved.path, workspace));
  expect_event<ProjectEvent::Saved>();
  EXPECT_EQ(dialogs_->script.save_requests().size(), 1u);
}

TEST_F(ProjectWorkerTest, DismissedDialogsAndFailuresAnswerWithTheirEvent) {
  dialogs_->script.push_save_answer(std::optional<fs::path>());
  ASSERT_TRUE(request_project_save(worker_, std::nullopt, {}));
  expect_event<ProjectEvent::Cancelled>();

  dialogs_->script.push_folder_answer(std::optional<fs::path>());
  ASSERT_TRUE(submit_project_request(worker_, {ProjectRequest::Open{}}));
  expect_event<ProjectEvent::Cancelled>();

  dialogs_->script.push_folder_answer(std::optional<fs::path>(dir_.path()));
  ASSERT_TRUE(submit_project_request(worker_, {ProjectRequest::Open{}}));
  EXPECT_EQ(expect_event<ProjectEvent::Failed>().message,
            "Cannot open project.json: No such file or directory");

  dialogs_->throw_next();
  ASSERT_TRUE(submit_project_request(worker_, {ProjectRequest::Open{}}));
  EXPECT_EQ(expect_event<ProjectEvent::Failed>().message,
            "Project worker could not complete the operation");

  // The worker goes on after a fault.
  dialogs_->script.push_folder_answer(std::optional<fs::path>());
  ASSERT_TRUE(submit_project_request(worker_, {ProjectRequest::Open{}}));
  expect_event<ProjectEvent::Cancelled>();
}

// The saved session holds the project's folder, and its photos' paths lie
// inside it: a folder whose path is not Unicode text would make every later
// save of the session and the library fail, so it is refused where it is chosen.
TEST_F(ProjectWorkerTest, AFolderWhosePathIsNotUnicodeIsRefusedBeforeAnythingIsWritten) {
  const fs::path odd = dir_ / "Trip\xff";
  write_file(dir_ / "a.jpg", "photo a");
  const WorkspaceState workspace = test::edited_workspace({dir_ / "a.jpg"});
  dialogs_->script.push_save_answer(std::optional<fs::path>(odd));
  ASSERT_TRUE(request_project_save(worker_, std::nullopt, workspace));
  EXPECT_EQ(expect_event<ProjectEvent::Failed>().message,
            "The project cannot be saved there: the folder's path is not valid Unicode text, "
            "which the saved session cannot hold. Choose another name or folder.");
  EXPECT_FALSE(fs::exists(dir_ / "Trip\xff.quorlsave"));

  // A bundle that was made under a valid name and renamed afterwards.
  dialogs_->script.push_save_answer(std::optional<fs::path>(dir_ / "Trip"));
  ASSERT_TRUE(request_project_save(worker_, std::nullopt, workspace));
  expect_event<ProjectEvent::Saved>();
  fs::rename(dir_ / "Trip.quorlsave", odd);
  dialogs_->script.push_folder_answer(std::optional<fs::path>(odd));
  ASSERT_TRUE(submit_project_request(worker_, {ProjectRequest::Open{}}));
  EXPECT_EQ(expect_event<ProjectEvent::Failed>().message,
            "This project cannot be opened: its folder's path is not valid Unicode text, which the "
            "saved session cannot hold. Rename the folder and open it again.");
}

// The library holds the bundle's photos with every link resolved, and a save
// makes the resolved bundle the project path: a link whose own name is
// Unicode text can lead to a folder or a photo whose name is not.
TEST_F(ProjectWorkerTest, ALinkToANameThatIsNotUnicodeIsRefusedAsThatNameItself) {
  write_file(dir_ / "a.jpg", "photo a");
  const WorkspaceState workspace = test::edited_workspace({dir_ / "a.jpg"});
  ASSERT_TRUE(request_project_save(worker_, dir_ / "Trip\xff.quorlsave", workspace));
  EXPECT_EQ(expect_event<ProjectEvent::Failed>().message,
            "The project cannot be saved there: the folder's path is not valid Unicode text, "
            "which the saved session cannot hold. Choose another name or folder.");
  ASSERT_TRUE(request_project_save(worker_, dir_ / "Trip.quorlsave", workspace));
  expect_event<ProjectEvent::Saved>();
  fs::rename(dir_ / "Trip.quorlsave", dir_ / "Trip\xff.quorlsave");
  const std::string manifest = test::read_file(dir_ / "Trip\xff.quorlsave/project.json");
  fs::create_directory_symlink("Trip\xff.quorlsave", dir_ / "Trip.quorlsave");
  fs::create_directory_symlink("Trip\xff.quorlsave", dir_ / "Inside");

  struct Case {
    const char* name;
    fs::path answer;
  };
  const Case saves[] = {
      {"onto the link, as the dialog gives it", dir_ / "Trip"},
      {"into a new folder beyond the link", dir_ / "Inside/New"},
  };
  for (const Case& c : saves) {
    SCOPED_TRACE(c.name);
    dialogs_->script.push_save_answer(std::optional<fs::path>(c.answer));
    ASSERT_TRUE(request_project_save(worker_, std::nullopt, workspace));
    EXPECT_EQ(expect_event<ProjectEvent::Failed>().message,
              "The project cannot be saved there: the folder's path is not valid Unicode text, "
              "which the saved session cannot hold. Choose another name or folder.");
  }
  EXPECT_EQ(test::read_file(dir_ / "Trip\xff.quorlsave/project.json"), manifest);
  EXPECT_FALSE(fs::exists(dir_ / "Trip\xff.quorlsave/New.quorlsave"));

  dialogs_->script.push_folder_answer(std::optional<fs::path>(dir_ / "Trip.quorlsave"));
  ASSERT_TRUE(submit_project_request(worker_, {ProjectRequest::Open{}}));
  EXPECT_EQ(expect_event<ProjectEvent::Failed>().message,
            "This project cannot be opened: its folder's path is not valid Unicode text, which the "
            "saved session cannot hold. Rename the folder and open it again.");

  // A bundle of its own name, whose photo is a link, inside it, to a copy
  // whose name is not Unicode.
  fs::remove(dir_ / "Trip.quorlsave");
  fs::rename(dir_ / "Trip\xff.quorlsave", dir_ / "Trip.quorlsave");
  const fs::path copy = fs::canonical(dir_ / "Trip.quorlsave") / test::tree(dir_ / "Trip.quorlsave")
                                                                    .at(1);  // photos/image-…
  ASSERT_TRUE(fs::is_directory(copy)) << copy;
  fs::rename(copy / "a.jpg", copy / "a\xff.jpg");
  fs::create_symlink("a\xff.jpg", copy / "a.jpg");
  dialogs_->script.push_folder_answer(std::optional<fs::path>(dir_ / "Trip.quorlsave"));
  ASSERT_TRUE(submit_project_request(worker_, {ProjectRequest::Open{}}));
  EXPECT_EQ(expect_event<ProjectEvent::Failed>().message,
            "This project cannot be opened: the path of its photo \"" + (copy / "a").string() +
                "\uFFFD.jpg\" is not valid Unicode text, which the saved session cannot hold. "
                "Rename the file and open the project again.");
}

// A project whose folder was renamed while it was open holds none of its
// photos where the library has them: a save says that the folder is gone
// and how to get back to it, rather than the first missing file's path, and
// makes nothing where the folder was.
TEST_F(ProjectWorkerTest, ASaveFromAProjectWhoseFolderWentNamesTheFolder) {
  write_file(dir_ / "a.jpg", "photo a");
  write_file(dir_ / "b.jpg", "photo b");
  const auto gone = [](const fs::path& folder) {
    return "The project was not saved: the project folder \"" + folder.string() +
           "\" that holds its photos is no longer there. If it was moved or renamed, move it "
           "back and save again, or open it from its new place with File \u2192 Open "
           "project\u2026";
  };
  struct Case {
    const char* name;
    std::string folder;   // the project's folder, as saved
    bool to_the_project;  // the save goes to the open project, else through the dialog
  };
  const Case cases[] = {
      {"saved again", "Trip.quorlsave", true},
      {"saved elsewhere", "Trip.quorlsave", false},
      {"saved again into a folder without the extension", "Trip folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.folder;
    ASSERT_TRUE(request_project_save(worker_, folder,
                                     test::edited_workspace({dir_ / "a.jpg", dir_ / "b.jpg"})));
    const auto saved = expect_event<ProjectEvent::Saved>();
    // The library now holds the copies, as the editor's does after a save.
    std::vector<fs::path> copies;
    for (const auto& [before, copy] : saved.copies) copies.push_back(copy);
    const WorkspaceState repointed = test::edited_workspace(copies);
    fs::rename(folder, dir_ / "Renamed");
    const fs::path project = fs::canonical(dir_.path()) / c.folder;
    if (c.to_the_project) {
      ASSERT_TRUE(request_project_save(worker_, saved.path, repointed));
    } else {
      dialogs_->script.push_save_answer(std::optional<fs::path>(dir_ / "Other"));
      ASSERT_TRUE(request_project_save(worker_, std::nullopt, repointed));
    }
    EXPECT_EQ(expect_event<ProjectEvent::Failed>().message, gone(project));
    EXPECT_FALSE(fs::exists(folder)) << "the save made a folder in its place";
    EXPECT_FALSE(fs::exists(dir_ / "Other.quorlsave"));
    fs::remove_all(dir_ / "Renamed");
  }

  // A missing photo outside every project keeps its own message.
  write_file(dir_ / "c.jpg", "photo c");
  const WorkspaceState loose = test::edited_workspace({dir_ / "a.jpg", dir_ / "c.jpg"});
  fs::remove(dir_ / "c.jpg");
  ASSERT_TRUE(request_project_save(worker_, dir_ / "Loose.quorlsave", loose));
  EXPECT_EQ(
      expect_event<ProjectEvent::Failed>().message,
      "The project was not saved: " + (dir_ / "c.jpg").string() + ": No such file or directory.");
}

TEST_F(ProjectWorkerTest, RefusesASecondRequestWhileOneRunsAndCancelsOnlyTheRunningOne) {
  write_file(dir_ / "a.jpg", "photo a");
  dialogs_->hold();
  dialogs_->script.push_save_answer(std::optional<fs::path>(dir_ / "B"));
  ASSERT_TRUE(request_project_save(worker_, std::nullopt, test::edited_workspace({dir_ / "a.jpg"})));
  ASSERT_TRUE(dialogs_->wait_until_open()) << "the worker never opened its dialog";
  {
    std::lock_guard lock(worker_.progress->mutex);
    worker_.progress->value = {4, 9, {}};  // as a running save would have it
  }
  auto second = submit_project_request(worker_, {ProjectRequest::Open{}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "A project operation is already running");
  EXPECT_EQ(project_progress(worker_).done, 4u);
  EXPECT_EQ(project_progress(worker_).total, 9u);
  EXPECT_TRUE(worker_.busy);

  // Cancel while the dialog is open: the save stops before its first photo
  // and leaves no folder behind.
  worker_.cancel->store(true);
  dialogs_->release();
  expect_event<ProjectEvent::Cancelled>();
  EXPECT_FALSE(fs::exists(dir_ / "B.quorlsave"));

  // The next request starts with the flag and the counters cleared.
  ASSERT_TRUE(request_project_save(worker_, dir_ / "C", test::edited_workspace({dir_ / "a.jpg"})));
  EXPECT_FALSE(worker_.cancel->load());
  expect_event<ProjectEvent::Saved>();
  EXPECT_EQ(project_progress(worker_).done, 1u);
}

TEST(ProjectWorkerChannels, ALostWorkerIsReportedOnceAndOnlyWhileBusy) {
  for (bool busy : {true, false}) {
    SCOPED_TRACE(busy);
    auto [requests, receiver] = make_channel<ProjectRequest>();
    auto [sender, events] = make_channel<ProjectEvent>();
    ProjectWorker worker{std::move(requests), std::move(events),
                         std::make_shared<std::atomic<bool>>(false),
                         std::make_shared<SharedProjectProgress>(), busy};
    { auto gone = std::move(receiver); }
    { auto gone = std::move(sender); }
    if (!busy) {
      auto closed = submit_project_request(worker, {ProjectRequest::Open{}});
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error(), "sending on a closed channel");
    }
    auto event = poll_project_event(worker);
    if (busy) {
      ASSERT_TRUE(event);
      EXPECT_EQ(std::get<ProjectEvent::Failed>(event->value).message, "Project worker disconnected");
    } else {
      EXPECT_FALSE(event);
    }
    EXPECT_FALSE(poll_project_event(worker));
    EXPECT_FALSE(worker.busy);
  }
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

// A folder on a file system of `kilobytes` of its own, so that a save runs
// out of room as on a full disk; unmounted and removed again.
struct SmallDisk {
  fs::path path;
  bool mounted = false;
  SmallDisk(const fs::path& where, int kilobytes) : path(where) {
    fs::create_directories(path);
    mounted = quorl::test::mount_small_disk(path, kilobytes);
  }
  ~SmallDisk() {
    if (mounted) quorl::test::unmount_small_disk(path);
    fs::remove_all(path);
  }
};

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A save that runs out of room says that the project was not saved, and
// that the one saved there before is intact, which it is.
TEST_F(ProjectWorkerTest, ASaveOutOfRoomSaysThatNothingWasSavedAndTheOldProjectIsIntact) {
  SmallDisk disk(dir_ / "disk", 256);
  if (!disk.mounted) GTEST_SKIP() << "needs to mount a small file system (root)";
  write_file(dir_ / "small.jpg", "photo a");
  write_file(dir_ / "large.jpg", std::string(512 * 1024, 'x'));
  const fs::path kept = disk.path / "Kept.quorlsave";
  ASSERT_TRUE(request_project_save(worker_, kept, test::edited_workspace({dir_ / "small.jpg"})));
  expect_event<ProjectEvent::Saved>();
  const std::string manifest = read_whole(kept / "project.json");

  struct Case {
    const char* name;
    fs::path bundle;
    std::string tail;
  };
  const Case cases[] = {
      {"a new project", disk.path / "New.quorlsave", "No space left on device."},
      {"over a saved one", kept,
       "No space left on device. The project saved there before is intact."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(request_project_save(
        worker_, c.bundle, test::edited_workspace({dir_ / "small.jpg", dir_ / "large.jpg"})));
    const std::string told = expect_event<ProjectEvent::Failed>().message;
    EXPECT_EQ(told.find("The project was not saved: "), 0u) << told;
    ASSERT_GE(told.size(), c.tail.size());
    EXPECT_EQ(told.substr(told.size() - c.tail.size()), c.tail) << told;
  }
  EXPECT_EQ(read_whole(kept / "project.json"), manifest);
  EXPECT_FALSE(fs::exists(disk.path / "New.quorlsave"));
}

}  // namespace
}  // namespace quorl
