// The "quorl-updates" worker's handle: one request at a time, one event per
// request, the shared counters reset per job, and a lost worker reported once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support.h"
#include "tests/support/wait.h"
#include "updater/updater.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CountingRepaint;
using test::next_event;

// A gate the fake jobs wait at until the test opens it.
class Gate {
 public:
  // Sets the flag under the mutex, so a job that reaches the gate late still finds it open and
  // doesn't depend on catching the notification.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The wait is bounded. When the test leaves early and never opens the gate, the job records a
  // failure and goes on instead of blocking its thread for good.
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after each wake, which covers both a gate opened
    // earlier and a spurious wake.
    if (!changed_.wait_for(lock, test::kWaitLimit, [&] { return open_; }))
      ADD_FAILURE() << "the test never opened the gate its job waits at";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Flattens an event to one string, so a single comparison checks both which request was answered
// and how it ended.
std::string text_of(const UpdateEvent& event) {
  if (auto* check = std::get_if<UpdateEvent::CheckFinished>(&event.value)) {
    if (!check->outcome) return "check failed: " + check->outcome.error();
    // The first star unwraps the result, and the optional inside tells a found release from none:
    // build 5 gives "available 5", an empty optional "up to date".
    return *check->outcome ? "available " + std::to_string((*check->outcome)->build) : "up to date";
  }
  // std::get throws when the event holds some other alternative, so an unexpected kind fails the
  // test.
  const auto& download = std::get<UpdateEvent::DownloadFinished>(event.value);
  if (!download.outcome) return "download failed: " + download.outcome.error();
  return "downloaded " + std::to_string(download.outcome->release.build);
}

TEST(UpdateWorkerTest, OneRequestAtATimeEachAnsweredOnceWithARepaint) {
  auto gate = std::make_shared<Gate>();
  // Starts as true, so the false expected at the end can only come from the download job having
  // run and read a cleared flag.
  auto seen_cancel = std::make_shared<std::atomic<bool>>(true);
  // The jobs run on the worker's thread and hold their shared state by shared_ptr, so it stays
  // alive even if a failed assertion ends the test body first.
  UpdateJobs jobs{[gate] {
                    gate->wait();
                    return Result<std::optional<Release>>(std::optional<Release>());
                  },
                  [seen_cancel](const Release& release, std::atomic<std::uint64_t>& downloaded,
                                const std::atomic<bool>& cancel) -> Result<DownloadedInstaller> {
                    seen_cancel->store(cancel.load());
                    downloaded.store(release.size);
                    return fail("Update download cancelled");
                  }};
  auto repaint = std::make_shared<CountingRepaint>();
  auto worker = spawn_update_worker_with(repaint, std::move(jobs));
  ASSERT_TRUE(worker) << worker.error();
  EXPECT_FALSE(poll_update_event(*worker));

  ASSERT_TRUE(send_update_request(*worker, {UpdateRequest::Check{}}));
  EXPECT_TRUE(worker->busy);
  // The UI's counters belong to the running job: a refused request leaves them.
  worker->downloaded->store(7);
  // Together with the 7 above, this differs from the reset state of 0 and false, so a refused
  // request that reset the counters would show.
  worker->cancel->store(true);
  auto refused = send_update_request(*worker, {UpdateRequest::Download{test::release_for(5, "x")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "An update request is already running");
  EXPECT_EQ(worker->downloaded->load(), 7u);
  EXPECT_TRUE(worker->cancel->load());
  // The check is still held at the gate, so an event here could only come from the refused
  // request, which must be answered by its return value alone.
  EXPECT_FALSE(poll_update_event(*worker));
  EXPECT_TRUE(worker->busy);

  gate->open();
  auto event = next_event(*worker);
  ASSERT_TRUE(event);
  EXPECT_EQ(text_of(*event), "up to date");
  EXPECT_FALSE(worker->busy);
  // The worker wakes the window after it sends the event, so the wake may
  // still be on its way when the event is read.
  EXPECT_TRUE(test::wait_until([&] { return repaint->count.load() >= 1; }));
  EXPECT_EQ(repaint->count.load(), 1);

  // A new request starts from a clear cancel flag and a zero count.
  ASSERT_TRUE(send_update_request(*worker, {UpdateRequest::Download{test::release_for(5, "abc")}}));
  event = next_event(*worker);
  ASSERT_TRUE(event);
  EXPECT_EQ(text_of(*event), "download failed: Update download cancelled");
  // The flag was left true by the first half of the test, so sending the second request must have
  // cleared it before the job looked.
  EXPECT_FALSE(seen_cancel->load());
  // The job stores the size of the release, and "abc" is three bytes long.
  EXPECT_EQ(worker->downloaded->load(), 3u);
  EXPECT_TRUE(test::wait_until([&] { return repaint->count.load() >= 2; }));
  EXPECT_EQ(repaint->count.load(), 2);
  EXPECT_FALSE(poll_update_event(*worker));
}

TEST(UpdateWorkerTest, AWorkerLostWhileBusyIsReportedOnceThenRefusesRequests) {
  // The check throws out of the job, which ends the worker. The download job is left empty because
  // this test never requests one.
  UpdateJobs jobs{[]() -> Result<std::optional<Release>> { throw std::runtime_error("lost"); }, {}};
  auto worker = spawn_update_worker_with(nullptr, std::move(jobs));
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(send_update_request(*worker, {UpdateRequest::Check{}}));
  auto event = next_event(*worker);
  ASSERT_TRUE(event);
  // The reader gets a fixed text under the kind of the pending request; the exception's own "lost"
  // doesn't reach it.
  EXPECT_EQ(text_of(*event), "check failed: Update worker stopped");
  EXPECT_FALSE(worker->busy);
  EXPECT_FALSE(poll_update_event(*worker));
  auto refused = send_update_request(*worker, {UpdateRequest::Check{}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sending on a closed channel");
  // A request that couldn't be sent must not mark the handle busy, since no event would ever clear
  // it.
  EXPECT_FALSE(worker->busy);
}

TEST(UpdateWorkerTest, ADroppedHandleDropsTheLastAnswerAndItsInstallerFile) {
  test::ScratchFolder folder;
  const fs::path file = folder.path() / "Quorl-Setup-AbC123.exe";
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  UpdateJobs jobs{{},
                  [gate, file, finished](const Release& release, std::atomic<std::uint64_t>&,
                                         const std::atomic<bool>&) -> Result<DownloadedInstaller> {
                    gate->wait();
                    // The temporary stream is closed at the end of this statement, so the file is
                    // complete on disk before the flag below is set.
                    std::ofstream(file) << "installer";
                    finished->store(true);
                    return DownloadedInstaller{release, InstallerFile(file)};
                  }};
  {
    // The handle goes out of scope while the job is still held at the gate, so nobody is left to
    // take its answer. Dropping it must not wait for the job: the gate opens only after this
    // block, and a waiting destructor would run into the gate's limit.
    auto worker = spawn_update_worker_with(nullptr, std::move(jobs));
    ASSERT_TRUE(worker) << worker.error();
    ASSERT_TRUE(send_update_request(*worker, {UpdateRequest::Download{test::release_for(5, "x")}}));
  }
  gate->open();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // A missing file alone proves nothing, as it is also missing before the job writes it. The loop
  // therefore waits for the finished flag and the removal together, for ten seconds at most.
  while ((!finished->load() || fs::exists(file)) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(finished->load());
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace quorl
