/*
 * Drives the export worker the way the UI does: start_export queues a list of jobs, a thread asks
 * the dialogs for a destination and runs the exporter on the jobs, and poll_export_event returns
 * the event that ends the request. Dialogs and exporter are replaced by scripted ones, so no photo
 * is decoded and no GPU is used. Both threads share the progress object with its cancel flag. The
 * handle stays busy from the start until the event is polled, so a request has to be polled to its
 * end before the next. The last tests check channel failures and job lists without a worker
 * thread.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "export/worker/export_worker.h"
#include "helpers.h"
#include "tests/support/wait.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class CountingRepaint final : public RepaintHook {
 public:
  void request_repaint() override { ++count; }
  // Atomic because the worker's thread counts up while the test reads.
  std::atomic<int> count{0};
};

struct ExportCall {
  fs::path source;
  fs::path destination;
  bool allow_replace;
};

// Stands in for the GPU export: writes a marker file the way the real one
// moves its temporary file (exclusively unless replacing is allowed), and
// misbehaves for sources named "fail*", "throw*" or "cancel*".
class FakeExporter {
 public:
  // The returned function keeps a pointer to this object, so the FakeExporter must outlive the
  // worker's last call to it.
  PhotoExporter exporter() {
    return [this](const ExportJob& job, const fs::path& destination, const ExportProgress& progress,
                  bool allow_replace) -> Result<ImageSize> {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the name is looked at, so calls that throw, fail or cancel are counted
        // as well.
        calls_.push_back({job.source, destination, allow_replace});
      }
      const std::string name = job.source.filename().string();
      if (name.starts_with("throw")) throw std::runtime_error("driver fault");
      if (name.starts_with("fail")) return fail("Unsupported image format");
      if (name.starts_with("cancel")) {
        // The user presses "Cancel export" while this photo renders.
        const_cast<ExportProgress&>(progress).cancel = true;
        return fail("Export cancelled");
      }
      // With O_EXCL the open fails if the name is taken, even by a dangling link, so checking and
      // creating are one step. With O_TRUNC an existing file is emptied, which the tests can see
      // from its bytes.
      const int fd = ::open(destination.c_str(),
                            O_WRONLY | O_CREAT | (allow_replace ? O_TRUNC : O_EXCL), 0644);
      if (fd < 0) {
        return fail(std::string("Cannot finalize export without overwriting: ") +
                    std::strerror(errno));
      }
      ::close(fd);
      // The cancel comes after the file is in place, and the size is still returned: the photo
      // counts as exported although the batch ends as cancelled.
      if (name.starts_with("last")) const_cast<ExportProgress&>(progress).cancel = true;
      return ImageSize{300, 200};
    };
  }
  // Returns a copy made under the lock, as the worker's thread may be adding a call at the same
  // time.
  std::vector<ExportCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ExportCall> calls_;
};

// The source need not exist: FakeExporter looks at its file name and does not open it.
ExportJob job_for(const fs::path& source, ExportFormat format = ExportFormat::Jpeg) {
  ExportJob job;
  job.source = source;
  job.format = format;
  return job;
}

class ExportWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto spawned = spawn_export_worker_with(repaint_, dialogs_, exporter_.exporter());
    ASSERT_TRUE(spawned) << spawned.error();
    worker_ = std::move(*spawned);
  }
  void TearDown() override {
    // The detached thread refers to exporter_: let it finish the request in
    // hand before the fixture disappears.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Also serves tests that end with a request still pending, such as the one on refused starts.
    // The 30 seconds keep a stuck worker from hanging the whole run.
    while (worker_.busy && std::chrono::steady_clock::now() < give_up) {
      poll_export_event(worker_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Moves the handle into a local so that it is destroyed here, while exporter_ and dir_ still
    // exist.
    ExportWorker gone = std::move(worker_);
  }

  // Sends the jobs and waits (bounded) for the request's event, polling as
  // the UI thread does.
  ExportEvent run(ExportJobs jobs) {
    // The checks here are EXPECTs because an ASSERT needs a function that returns void.
    auto started = start_export(worker_, std::move(jobs));
    EXPECT_TRUE(started) << started.error();
    EXPECT_TRUE(worker_.busy);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      // The poll that delivers the event is also what clears busy, so the handle can take the next
      // request as soon as run returns.
      if (auto event = poll_export_event(worker_)) {
        EXPECT_FALSE(worker_.busy);
        return std::move(*event);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no export event";
    // Returned so that the caller has an event to look at; the failure is already recorded.
    return {ExportEvent::Failed{"timed out"}};
  }

  std::shared_ptr<CountingRepaint> repaint_ = std::make_shared<CountingRepaint>();
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  FakeExporter exporter_;
  ExportWorker worker_;
  test::ScratchDir dir_;
};

TEST_F(ExportWorkerTest, OnePhotoProposesTheEditedNameAndHonoursACancelledDialog) {
  struct Case {
    fs::path source;
    ExportFormat format;
    std::string proposed;
    std::vector<std::string> extensions;
  };
  // A leading dot belongs to the stem, so .negative becomes .negative_edited.jpg. A JPEG job
  // offers both of its extensions in the filter but proposes .jpg.
  const Case cases[] = {
      {"/a/scan.tar.tif", ExportFormat::Png, "scan.tar_edited.png", {"png"}},
      {"/a/.negative", ExportFormat::Jpeg, ".negative_edited.jpg", {"jpg", "jpeg"}},
      {"/a/IMG_1.CR3", ExportFormat::Jpeg, "IMG_1_edited.jpg", {"jpg", "jpeg"}},
  };
  // An empty path means the user closed the dialog. The answers are queued before the first
  // request because the worker's thread asks for them on its own.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    dialogs_->push_save_answer(std::optional<fs::path>());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed);
    ExportEvent event = run({job_for(c.source, c.format)});
    EXPECT_TRUE(std::holds_alternative<ExportEvent::Cancelled>(event.value));
  }
  const auto requests = dialogs_->save_requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  // The requests of all cases pile up in one list, so request i belongs to case i.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].title, "Export full-resolution photo");
    EXPECT_EQ(requests[i].default_name, cases[i].proposed);
    ASSERT_EQ(requests[i].filters.size(), 1u);
    EXPECT_EQ(requests[i].filters[0].name, "Image");
    EXPECT_EQ(requests[i].filters[0].extensions, cases[i].extensions);
  }
  EXPECT_TRUE(exporter_.calls().empty());
  EXPECT_TRUE(dir_.entries().empty());
}

// A file at the destination is written over only when the user chose that
// very file: in the dialog (which asks before it answers with a file that
// exists) or in the window after the worker asked. A name the editor
// completed with the extension was never shown to the user.
TEST_F(ExportWorkerTest, OnePhotoReplacesOnlyAFileTheUserChose) {
  test::write_bytes(dir_ / "holiday.jpg", {7});
  struct Case {
    const char* name;
    std::optional<std::string> typed;        // none: the job carries its destination
    std::optional<std::string> destination;  // the job's own
    std::string path;                        // exported to, or asked about
    bool asked;                              // ReplaceAsked, nothing exported
    bool allow_replace;
  };
  // The order matters: the second case expects the byte 7 still in holiday.jpg, and the third and
  // fourth empty the file through O_TRUNC. It keeps existing, though, so the fourth still replaces
  // a file that is there.
  const Case cases[] = {
      {"a free name completed", "portrait", std::nullopt, "portrait.jpg", false, false},
      {"a taken name completed", "holiday", std::nullopt, "holiday.jpg", true, false},
      {"a taken name chosen whole", "holiday.jpg", std::nullopt, "holiday.jpg", false, true},
      {"the answer of the window", std::nullopt, "holiday.jpg", "holiday.jpg", false, true},
      // A wrong extension stays: the export itself refuses the mismatch.
      {"a name with another extension", "p.png", std::nullopt, "p.png", false, true},
  };
  // Requests add up over the cases and grow just when a name is typed: 1, 2, 3, then still 3 for
  // the job with its own destination, then 4.
  std::size_t dialogs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the list with this case's calls alone, so that size 1 and index 0 below refer to
    // them.
    exporter_.clear_calls();
    ExportJob job = job_for("/a/IMG_1.CR3");
    if (c.typed) dialogs_->push_save_answer(std::optional<fs::path>(dir_ / *c.typed));
    if (c.destination) job.destination = dir_ / *c.destination;
    ExportEvent event = run({job});
    dialogs += c.typed ? 1 : 0;
    EXPECT_EQ(dialogs_->save_requests().size(), dialogs) << "the dialog only without a destination";
    if (c.asked) {
      const auto& asked = std::get<ExportEvent::ReplaceAsked>(event.value);
      EXPECT_EQ(asked.path, dir_ / c.path);
      EXPECT_EQ(asked.job.source, job.source);
      EXPECT_TRUE(exporter_.calls().empty()) << "nothing written before the answer";
      EXPECT_EQ(test::read_bytes(dir_ / c.path), std::vector<std::uint8_t>{7});
      continue;
    }
    // std::get throws if the event is of another kind, and GoogleTest reports that as a failure of
    // this test.
    const auto& exported = std::get<ExportEvent::Exported>(event.value);
    EXPECT_EQ(exported.path, dir_ / c.path);
    EXPECT_EQ(exported.width, 300u);
    EXPECT_EQ(exported.height, 200u);
    EXPECT_GE(exported.elapsed.count(), 0);
    ASSERT_EQ(exporter_.calls().size(), 1u);
    EXPECT_EQ(exporter_.calls()[0].destination, dir_ / c.path);
    // A free name that was completed is exported without leave to replace. A file that appears
    // there in the meantime then makes the export fail instead of being lost.
    EXPECT_EQ(exporter_.calls()[0].allow_replace, c.allow_replace);
  }
}

TEST_F(ExportWorkerTest, OnePhotoFailuresAndFaults) {
  struct Case {
    const char* source;
    std::optional<std::string> failed;  // nullopt: Cancelled
  };
  // The text of the exception, "driver fault", does not reach the user; a single photo gets the
  // general message instead.
  const Case cases[] = {
      {"/a/fail.jpg", "Unsupported image format"},
      {"/a/cancel.jpg", std::nullopt},  // the message is dropped for the cancel
      {"/a/throw.jpg", "Export worker could not process the request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    dialogs_->push_save_answer(std::optional<fs::path>(dir_ / "out.jpg"));
    ExportEvent event = run({job_for(c.source)});
    if (c.failed) {
      EXPECT_EQ(std::get<ExportEvent::Failed>(event.value).message, *c.failed);
    } else {
      EXPECT_TRUE(std::holds_alternative<ExportEvent::Cancelled>(event.value));
    }
  }
  // The worker kept serving after the fault, one repaint per answer.
  dialogs_->push_save_answer(fail("No file dialog is available; install zenity or kdialog"));
  ExportEvent event = run({job_for("/a/ok.jpg")});
  EXPECT_EQ(std::get<ExportEvent::Failed>(event.value).message,
            "No file dialog is available; install zenity or kdialog");
  // The event may be polled before the repaint that goes with it is counted, hence the wait. Three
  // cases and the failed dialog make four.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (repaint_->count < 4 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(repaint_->count.load(), 4);
}

TEST_F(ExportWorkerTest, BatchNamesNeverCollide) {
  // With _edited and _edited-1 taken, IMG_2 has to move on to _edited-2.
  test::write_bytes(dir_ / "IMG_2_edited.jpg", {1});
  test::write_bytes(dir_ / "IMG_2_edited-1.jpg", {1});
  // A check that follows links would call this name free, yet an exclusive create fails on it. The
  // name must count as taken, so the PNG goes to _edited-1.
  fs::create_symlink(dir_ / "nowhere", dir_ / "IMG_3_edited.png");  // a dangling link
  dialogs_->push_folder_answer(std::optional<fs::path>(dir_.path()));

  // Two of the sources are called IMG_1 but come from different folders. Both go into one folder,
  // so the second must become IMG_1_edited-1.jpg.
  ExportEvent event = run({job_for("/a/IMG_1.CR3"), job_for("/b/IMG_1.CR3"),
                           job_for("/c/IMG_2.tif"), job_for("/c/IMG_3.tif", ExportFormat::Png)});
  const auto& finished = std::get<ExportEvent::BatchFinished>(event.value);
  EXPECT_EQ(finished.exported, 4u);
  EXPECT_EQ(finished.total, 4u);
  EXPECT_TRUE(finished.failures.empty());
  EXPECT_FALSE(finished.cancelled);

  std::vector<fs::path> destinations;
  for (const ExportCall& call : exporter_.calls()) {
    destinations.push_back(call.destination.filename());
    // Batch names are picked without asking the user, so a batch may not replace a file even if it
    // appears after the name was chosen.
    EXPECT_FALSE(call.allow_replace);
  }
  EXPECT_THAT(destinations, ElementsAre("IMG_1_edited.jpg", "IMG_1_edited-1.jpg",
                                        "IMG_2_edited-2.jpg", "IMG_3_edited-1.png"));
  ASSERT_EQ(dialogs_->folder_requests().size(), 1u);
  EXPECT_EQ(dialogs_->folder_requests()[0].title, "Choose export folder for selected photos");
}

TEST_F(ExportWorkerTest, BatchCollectsFailuresAndStopsAtACancel) {
  struct Case {
    std::vector<const char*> sources;
    std::size_t exported;
    std::vector<std::string> failures;
    bool cancelled;
    std::size_t calls;
  };
  // The second source is the one that misbehaves. A failure or an exception is listed under its
  // file name and the batch goes on to the third photo; a cancel ends the batch, so three.png is
  // not tried and calls stays at 2.
  const Case cases[] = {
      {{"/a/one.jpg", "/b/fail.tif", "/c/three.png"},
       2,
       {"fail.tif: Unsupported image format"},
       false,
       3},
      {{"/a/one.jpg", "/b/throw.tif", "/c/three.png"},
       2,
       {"throw.tif: Image processing failed"},
       false,
       3},
      // Cancel while the second renders: it is neither counted nor listed.
      {{"/a/one.jpg", "/b/cancel.tif", "/c/three.png"}, 1, {}, true, 2},
      // Cancel after the last file was moved into place.
      {{"/a/one.jpg", "/b/last.tif"}, 2, {}, true, 2},
  };
  // The fake's list is not cleared between cases, so the calls of a case are a difference: the
  // totals run 3, 6, 8, 10.
  std::size_t calls_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sources[1]);
    // A new folder for each case, so the file left by one.jpg in the case before does not take its
    // name.
    test::ScratchDir folder;
    dialogs_->push_folder_answer(std::optional<fs::path>(folder.path()));
    ExportJobs jobs;
    for (const char* source : c.sources) jobs.push_back(job_for(source));
    ExportEvent event = run(std::move(jobs));
    const auto& finished = std::get<ExportEvent::BatchFinished>(event.value);
    EXPECT_EQ(finished.exported, c.exported);
    EXPECT_EQ(finished.total, c.sources.size());
    EXPECT_EQ(finished.failures, c.failures);
    EXPECT_EQ(finished.cancelled, c.cancelled);
    EXPECT_EQ(exporter_.calls().size() - calls_before, c.calls);
    calls_before = exporter_.calls().size();
  }
}

TEST_F(ExportWorkerTest, BatchCancelledBeforeItStartsOrInTheDialog) {
  // Closing the folder dialog ends the request as Cancelled. A cancel pressed while it is open, as
  // below, gives a BatchFinished with 0 of 2 exported.
  dialogs_->push_folder_answer(std::optional<fs::path>());
  EXPECT_TRUE(std::holds_alternative<ExportEvent::Cancelled>(
      run({job_for("/a/x.jpg"), job_for("/a/y.jpg")}).value));

  // Cancel pressed while the folder dialog is open: the loop stops before the
  // first photo. The ordering is forced by answering the dialog only after
  // the flag is set.
  class GatedDialogs final : public FileDialogs {
   public:
    Result<std::optional<Paths>> open_files(const OpenFilesDialog&) override {
      return fail("unexpected");
    }
    Result<std::optional<fs::path>> save_file(const SaveFileDialog&) override {
      return fail("unexpected");
    }
    // Runs on the worker's thread. It sets the flag before it returns the folder, so the cancel is
    // in place by the time the batch begins.
    Result<std::optional<fs::path>> pick_folder(const PickFolderDialog&) override {
      progress->cancel = true;
      return std::optional<fs::path>(folder);
    }
    std::shared_ptr<ExportProgress> progress;
    fs::path folder;
  };
  FakeExporter exporter;
  auto gated_dialogs = std::make_shared<GatedDialogs>();
  auto spawned = spawn_export_worker_with(nullptr, gated_dialogs, exporter.exporter());
  ASSERT_TRUE(spawned);
  // The progress object exists only once the worker is spawned, so it is filled in afterwards.
  // That has to be done before start_export, since the worker's thread reads both fields once it
  // has a request.
  gated_dialogs->progress = spawned->progress;
  gated_dialogs->folder = dir_.path();
  ExportWorker& other = *spawned;
  ASSERT_TRUE(start_export(other, {job_for("/a/x.jpg"), job_for("/a/y.jpg")}));
  std::optional<ExportEvent> event;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!event && std::chrono::steady_clock::now() < give_up) event = poll_export_event(other);
  ASSERT_TRUE(event);
  const auto& finished = std::get<ExportEvent::BatchFinished>(event->value);
  EXPECT_EQ(finished.exported, 0u);
  EXPECT_EQ(finished.total, 2u);
  EXPECT_TRUE(finished.cancelled);
  EXPECT_TRUE(exporter.calls().empty());
}

// The thread may hold the last reference to the GPU device: once stopped,
// it must have let go of its exporter, whether it was idle or in an export.
TEST(ExportWorkerStop, CancelsTheExportInHandAndWaitsUntilTheExporterIsReleased) {
  for (const bool exporting : {false, true}) {
    SCOPED_TRACE(exporting ? "exporting" : "idle");
    test::ScratchDir dir;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    // Used in the exporting pass alone; the idle one starts no request and leaves the answer in
    // the queue.
    dialogs->push_save_answer(std::optional<fs::path>(dir / "out.jpg"));
    auto device = std::make_shared<int>(0);  // stands in for the GPU device
    // Watches without owning. The device is moved into the exporter and the exporter into the
    // worker; a copy kept in this test would hold the device, and expired() would stay false.
    const std::weak_ptr<int> watch = device;
    // Shared with the exporter by value, so the flag lives as long as either side uses it.
    auto rendering = std::make_shared<std::atomic<bool>>(false);
    PhotoExporter exporter = [device = std::move(device), rendering](
                                 const ExportJob&, const fs::path&, const ExportProgress& progress,
                                 bool) -> Result<ImageSize> {
      *rendering = true;
      if (!test::wait_until([&] { return progress.cancel.load(); }))
        ADD_FAILURE() << "the stop never cancelled the export in hand";
      // Still rendering a moment after the cancel, as a GPU pass does.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return fail("Export cancelled");
    };
    auto spawned = spawn_export_worker_with(nullptr, dialogs, std::move(exporter));
    ASSERT_TRUE(spawned) << spawned.error();
    if (exporting) {
      ASSERT_TRUE(start_export(*spawned, {job_for("/a/x.jpg")}));
      // The stop must meet a running export. Without this wait it could arrive before the exporter
      // is called, and the pass would check something else.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!*rendering && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(*rendering);
    }
    stop_export_worker(*spawned);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(spawned->busy);
    // In the idle pass this shows that stopping did not start an export.
    EXPECT_EQ(*rendering, exporting);
  }
}

TEST_F(ExportWorkerTest, BatchGivesUpWhenEveryNumberIsTaken) {
  // Takes full_edited.jpg for 0 and the numbered names up to 99,999, 100,000 files in all. O_EXCL
  // also makes the loop fail if two numbers gave the same name.
  for (std::uint32_t n = 0; n <= 99'999; ++n) {
    const fs::path name = dir_ / export_file_name(job_for("/a/full.jpg"), n);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  dialogs_->push_folder_answer(std::optional<fs::path>(dir_.path()));
  ExportEvent event = run({job_for("/a/full.jpg"), job_for("/a/other.jpg")});
  const auto& finished = std::get<ExportEvent::BatchFinished>(event.value);
  // Running out of names costs that one photo: the exporter is not called for it, and other.jpg is
  // still exported.
  EXPECT_EQ(finished.exported, 1u);
  EXPECT_THAT(finished.failures, ElementsAre("full.jpg: Could not find an unused export filename"));
  ASSERT_EQ(exporter_.calls().size(), 1u);
  EXPECT_EQ(exporter_.calls()[0].destination, dir_ / "other_edited.jpg");
}

TEST_F(ExportWorkerTest, StartIsRefusedWhileBusyOrEmpty) {
  auto empty = start_export(worker_, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Select at least one photo to export");
  EXPECT_FALSE(worker_.busy);

  // Busy until the UI thread polls the request's event, however soon the
  // worker has finished it.
  dialogs_->push_save_answer(std::optional<fs::path>());
  ASSERT_TRUE(start_export(worker_, {job_for("/a/x.jpg")}));
  // A start that cleared the flag before finding the worker busy would lose the user's cancel of
  // the export in hand.
  worker_.progress->cancel = true;
  auto second = start_export(worker_, {job_for("/a/y.jpg")});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "An export is already running");
  EXPECT_TRUE(worker_.progress->cancel.load()) << "a pending cancel stays set";
  // The test ends with the request still open; TearDown polls its event.
  EXPECT_TRUE(worker_.busy);
}

TEST(ExportWorkerHandleTest, UnavailableAndDisconnectedWorker) {
  auto progress = std::make_shared<ExportProgress>();
  {
    // The worker has the request in hand and the queue's one slot is taken.
    auto [requests, receiver] = make_channel<ExportJobs>(1);
    auto [sender, events] = make_channel<ExportEvent>(1);
    ASSERT_EQ(requests.try_send({job_for("/a/x.jpg")}), ChannelStatus::Ok);
    ExportWorker worker{std::move(requests), std::move(events), progress, false, {}};
    auto full = start_export(worker, {job_for("/a/y.jpg")});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Export worker unavailable: sending on a full channel");
    EXPECT_FALSE(worker.busy);
  }
  // The handle is built by hand, busy or idle, and then the far ends of both channels are dropped,
  // as if the thread had died.
  for (bool busy : {true, false}) {
    SCOPED_TRACE(busy);
    auto [requests, receiver] = make_channel<ExportJobs>(1);
    auto [sender, events] = make_channel<ExportEvent>(1);
    ExportWorker worker{std::move(requests), std::move(events), progress, busy, {}};
    { auto gone = std::move(receiver); }
    { auto gone = std::move(sender); }
    // The result is checked for the idle handle only; a busy one has a request outstanding, and
    // what matters there is the event polled next.
    auto closed = start_export(worker, {job_for("/a/y.jpg")});
    if (!busy) {
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error(), "Export worker unavailable: sending on a closed channel");
    }
    // A busy handle turns the closed channel into a single Failed event and stops being busy, so
    // the UI does not wait for ever. An idle one has lost no request and reports nothing.
    auto event = poll_export_event(worker);
    if (busy) {
      ASSERT_TRUE(event);
      EXPECT_EQ(std::get<ExportEvent::Failed>(event->value).message, "Export worker disconnected");
    } else {
      EXPECT_FALSE(event);
    }
    EXPECT_FALSE(poll_export_event(worker));
    EXPECT_FALSE(worker.busy);
  }
}

TEST(MakeExportJobTest, ScopeSelectionAndStamps) {
  Library library;
  for (PhotoId id : {1, 2, 3, 4}) {
    Photo photo;
    photo.id = id;
    photo.path = "/p/" + std::to_string(id) + ".jpg";
    // The exposure equals the id and the id is the file's stem, so 3.jpg must come with an
    // exposure of 3. A job that got another photo's edits shows below.
    photo.edits.exposure = static_cast<float>(id);
    library.photos.push_back(photo);
  }
  std::unordered_map<PhotoId, PreviewInfo> previews;
  // Photo 3 alone has a preview, so its job alone carries a stamp.
  previews[3].stamp = SourceStamp{1234, fs::file_time_type::clock::now()};

  struct Case {
    const char* name;
    ExportScope scope;
    std::set<PhotoId> selection;
    std::optional<PhotoId> active;
    std::vector<std::string> sources;
  };
  // The selection counts from two photos on: {4} with photo 2 active exports photo 2. An active id
  // that is unset or unknown yields an empty list in these cases, which start_export then refuses.
  const Case cases[] = {
      {"selection in library order",
       ExportScope::SelectedPhotos,
       {4, 1, 3},
       2,
       {"/p/1.jpg", "/p/3.jpg", "/p/4.jpg"}},
      {"one selected exports the active photo", ExportScope::SelectedPhotos, {4}, 2, {"/p/2.jpg"}},
      {"current photo ignores the selection", ExportScope::CurrentPhoto, {1, 4}, 3, {"/p/3.jpg"}},
      {"no active photo", ExportScope::SelectedPhotos, {1}, std::nullopt, {}},
      {"active id not in the library", ExportScope::CurrentPhoto, {}, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    library.selection = c.selection;
    library.active = c.active;
    const ExportJobs jobs = make_export_job(library, c.scope, previews, true, 77);
    std::vector<std::string> sources;
    for (const ExportJob& job : jobs) {
      sources.push_back(job.source.string());
      EXPECT_EQ(job.format, ExportFormat::Png);
      EXPECT_EQ(job.quality, 77);
      EXPECT_EQ(job.adjustments.exposure, std::stof(job.source.stem().string()));
      EXPECT_EQ(job.stamp.has_value(), job.source == "/p/3.jpg");
    }
    EXPECT_EQ(sources, c.sources);
  }
  library.active = 3;
  const ExportJobs jpeg = make_export_job(library, ExportScope::CurrentPhoto, previews, false, 0);
  ASSERT_EQ(jpeg.size(), 1u);
  EXPECT_EQ(jpeg[0].format, ExportFormat::Jpeg);
  EXPECT_EQ(jpeg[0].quality, 0) << "copied whatever it is; the export refuses it";
  EXPECT_EQ(jpeg[0].stamp, previews[3].stamp);
}

}  // namespace
}  // namespace quorl
