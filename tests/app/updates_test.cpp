/*
 * Checks how the application asks for updates, takes in the answers and decides whether an
 * installer may run, with no network and no real worker. Most tests build a fixture that holds the
 * far ends of the worker's channels, call one function on the app, then compare its state and the
 * request that was sent. Answers are made by small helpers and handed straight to
 * apply_update_event. Installers are real temporary files, because their removal is part of what
 * is tested. Time is passed in as a value, so due times can be compared exactly.
 */
#include "app/updates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_workers.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything but the notes follows from the build number, so two calls with the same arguments
// give equal releases: build 7 becomes version 0.2.7. The size is 80 * 1,048,576 bytes, which the
// text tests show as 80.0 MB.
Release release(std::uint64_t build, std::string notes = "Faster export") {
  Release r;
  r.schema = 1;
  r.build = build;
  r.version = "0.2." + std::to_string(build);
  r.published_at = "2026-11-02";
  r.notes = std::move(notes);
  r.installer_path = "releases/" + std::to_string(build) + "/Quorl-Setup.exe";
  r.size = 83'886'080;
  r.sha256 = std::string(64, 'a');
  return r;
}

// A verified installer whose file the test can watch.
DownloadedInstaller installer_file(const Release& r, const std::string& name) {
  // The process id keeps test processes running side by side apart, and the name keeps files
  // within one process apart.
  const fs::path path =
      fs::temp_directory_path() / ("quorl-updates-test-" + std::to_string(::getpid()) + name);
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // InstallerFile takes over its path.
  std::ofstream(path) << "installer";
  return DownloadedInstaller{r, InstallerFile(path)};
}

UpdateEvent up_to_date() {
  // An empty optional is a check that succeeded and found nothing to offer, which is different
  // from the failed result made by check_failed.
  return {UpdateEvent::CheckFinished{std::optional<Release>()}};
}
UpdateEvent available(const Release& r) {
  return {UpdateEvent::CheckFinished{std::optional<Release>(r)}};
}
UpdateEvent check_failed(const std::string& message) {
  return {UpdateEvent::CheckFinished{fail(message)}};
}
// Taken by value and moved on, so the event becomes the holder of the installer's file.
UpdateEvent downloaded(DownloadedInstaller installer) {
  return {UpdateEvent::DownloadFinished{std::move(installer)}};
}
UpdateEvent download_failed(const std::string& message) {
  return {UpdateEvent::DownloadFinished{fail(message)}};
}

// The application with an update worker whose other ends the test holds.
struct UpdatesFixture {
  StudioApp app = default_studio_app(MonotonicClock::now());
  testing::WorkerEnds<UpdateRequest, UpdateEvent> worker = testing::attach_update_worker(app);
  // A reference, not a second receiver: assigning a new Receiver to it replaces the one in worker,
  // which is how the tests make the worker go away.
  Receiver<UpdateRequest>& requests = worker.requests;

  UpdatesFixture() {
    app.update_host = "updates.example";
    app.update_verification = true;
  }
  // What the worker was sent: "check", "download {build}" or "none".
  std::string sent() {
    // Takes the request off the channel without waiting, so each call reports a request once and a
    // second call gives \"none\" unless more was sent.
    auto request = requests.try_receive();
    if (!request) return "none";
    if (auto* download = std::get_if<UpdateRequest::Download>(&request->value)) {
      return "download " + std::to_string(download->release.build);
    }
    return "check";
  }
};

// Each case starts from a fixture that is ready to check and changes one condition. The values
// planted before the call show which fields it touches.
TEST(StartUpdateCheck, SendsACheckOnlyWhenIdleAndVerifiable) {
  struct Case {
    const char* name;
    bool busy = false;
    bool verification = true;
    bool worker_gone = false;
    std::string status;
    std::string sent;
    bool moves_next_check = true;
  };
  const Case cases[] = {
      {.name = "idle with the key", .status = "Checking updates.example…", .sent = "check"},
      {.name = "a request in flight", .busy = true, .status = "earlier", .sent = "none",
       .moves_next_check = false},
      {.name = "no release key", .verification = false,
       .status = "Update verification is not configured in this development build.",
       .sent = "none"},
      {.name = "the worker has gone", .worker_gone = true,
       .status = "sending on a closed channel", .sent = "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatesFixture f;
    const auto now = MonotonicClock::now();
    const auto next = f.app.next_update_check;
    f.app.update_worker->busy = c.busy;
    f.app.update_verification = c.verification;
    f.app.update_message = "earlier";
    f.app.update_downloading = true;
    // Dropping the receiving end closes the channel, so the send fails. The request cannot be
    // looked at afterwards, hence the condition around sent() below.
    if (c.worker_gone) f.requests = Receiver<UpdateRequest>();
    start_update_check(f.app, now);
    EXPECT_EQ(f.app.update_message, c.status);
    if (!c.worker_gone) {
      EXPECT_EQ(f.sent(), c.sent);
    }
    // 21600 seconds are six hours. A missing key or a lost worker also moves the next check on, so
    // the attempt is not repeated at once; just a request in flight leaves the time as it was.
    EXPECT_EQ(f.app.next_update_check, c.moves_next_check ? now + 21600s : next);
    EXPECT_EQ(f.app.update_worker->busy, c.busy || c.sent == "check");
    // A check that went out is not a download.
    EXPECT_EQ(f.app.update_downloading, c.sent != "check" && c.status != "sending on a closed channel");
  }
}

// The return value is the time until the window has to wake up for the check. It is set only when
// a check is still ahead: 3,999 ms in the first case, nothing once it is due, blocked or switched
// off.
TEST(AutomaticUpdateCheck, StartsWhenDueAndIdleAndWakesTheWindowForIt) {
  struct Case {
    const char* name;
    std::chrono::milliseconds until_due;
    bool automatic = true;
    bool benchmark = false;
    bool busy = false;
    std::optional<std::chrono::milliseconds> wake;
    std::string sent;
  };
  const Case cases[] = {
      {"not due yet", 3'999ms, true, false, false, 3'999ms, "none"},
      {"due", 0ms, true, false, false, std::nullopt, "check"},
      {"overdue", -10'000ms, true, false, false, std::nullopt, "check"},
      {"due while a request is in flight", 0ms, true, false, true, std::nullopt, "none"},
      {"automatic checks off", 0ms, false, false, false, std::nullopt, "none"},
      {"off and not due: no wake-up either", 5'000ms, false, false, false, std::nullopt, "none"},
      {"a benchmark runs", 0ms, true, true, false, std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatesFixture f;
    const auto now = MonotonicClock::now();
    f.app.next_update_check = now + c.until_due;
    f.app.preferences.automatic_update_checks = c.automatic;
    if (c.benchmark) f.app.benchmark = BenchmarkRun{};
    f.app.update_worker->busy = c.busy;
    // Planted as true so that a check started automatically has something to clear.
    f.app.update_check_manual = true;
    EXPECT_EQ(run_automatic_update_check(f.app, now), c.wake);
    EXPECT_EQ(f.sent(), c.sent);
    // An automatic check is not the user's; nothing else touches the flag.
    EXPECT_EQ(f.app.update_check_manual, c.sent != "check");
    if (c.sent == "check") {
      EXPECT_EQ(f.app.next_update_check, now + 21600s);
    }
  }
}

TEST(AutomaticUpdateCheck, AWakeUpIsNeverEarlierThanTheDueTime) {
  UpdatesFixture f;
  const auto now = MonotonicClock::now();
  // 1.5 ms are left, and the answer is rounded up to 2 ms. Rounded down to 1 ms, the window would
  // wake half a millisecond before the check is due and find nothing to do.
  f.app.next_update_check = now + 1500us;
  EXPECT_EQ(run_automatic_update_check(f.app, now), 2ms);
}

TEST(ApplyUpdateEvent, EachAnswerSetsTheStatusAndOpensTheWindowAsItShould) {
  struct Case {
    const char* name;
    // A function rather than a stored event, because the test needs the event twice: once to see
    // its kind and once to hand it over.
    std::function<UpdateEvent()> event;
    bool manual = false;
    std::uint64_t skipped = 0;
    bool window_open_before = false;
    bool window_open = false;
    std::string status;
    std::optional<std::uint64_t> release;  // the offered build afterwards
  };
  const Case cases[] = {
      {"up to date", up_to_date, false, 0, false, false, "You are up to date.", std::nullopt},
      {"up to date leaves an open window open", up_to_date, true, 0, true, true,
       "You are up to date.", std::nullopt},
      {"a release the user has not skipped", [] { return available(release(7)); }, false, 0,
       false, true, "A new Quorl version is available.", 7},
      {"the skipped release, automatically", [] { return available(release(7)); }, false, 7,
       false, false, "A new Quorl version is available.", 7},
      {"the skipped release, asked for", [] { return available(release(7)); }, true, 7, false,
       true, "A new Quorl version is available.", 7},
      {"a failed automatic check stays silent", [] { return check_failed("Update server unreachable"); },
       false, 0, false, false, "Update server unreachable", 5},
      {"a failed check the user asked for", [] { return check_failed("Update worker stopped"); },
       true, 0, false, true, "Update worker stopped", 5},
      {"a failed download always shows", [] { return download_failed("Update download cancelled"); },
       false, 0, false, true, "Update download cancelled", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatesFixture f;
    // An offer from an earlier check. Being up to date clears it, a new offer replaces it with
    // build 7, and a failure leaves build 5 in place.
    f.app.available_release = release(5);
    f.app.update_check_manual = c.manual;
    f.app.preferences.skipped_update_build = c.skipped;
    f.app.updates_window_open = c.window_open_before;
    // Set for every case, although some answer a check, to show which kind of answer clears it.
    f.app.update_downloading = true;
    const bool download = std::holds_alternative<UpdateEvent::DownloadFinished>(c.event().value);
    apply_update_event(f.app, c.event());
    EXPECT_EQ(f.app.update_message, c.status);
    EXPECT_EQ(f.app.updates_window_open, c.window_open);
    EXPECT_EQ(f.app.available_release ? std::optional(f.app.available_release->build)
                                      : std::nullopt,
              c.release);
    // Only a download's answer ends the download.
    EXPECT_EQ(f.app.update_downloading, !download);
  }
}

// The build number alone does not decide: build 6 with other notes drops the installer too. A
// failed check says nothing about the release, so it keeps the file.
TEST(ApplyUpdateEvent, AVerifiedInstallerStaysOnlyForTheVerySameRelease) {
  struct Case {
    const char* name;
    std::function<UpdateEvent()> event;
    bool kept;
  };
  const Case cases[] = {
      {"the same release offered again", [] { return available(release(6)); }, true},
      {"a newer release", [] { return available(release(7)); }, false},
      {"the same build with other notes", [] { return available(release(6, "Other notes")); },
       false},
      {"up to date", up_to_date, false},
      {"a failed check", [] { return check_failed("offline"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatesFixture f;
    f.app.pending_install = installer_file(release(6), "-kept");
    // A copy of the path, since the event may destroy pending_install and the test still has to
    // look for the file.
    const fs::path file = f.app.pending_install->file.path();
    apply_update_event(f.app, c.event());
    EXPECT_EQ(f.app.pending_install.has_value(), c.kept);
    // The file shares the fate of its holder: once pending_install is emptied, nothing is left on
    // the disk.
    EXPECT_EQ(fs::exists(file), c.kept);
    // Deletes the file of a kept installer before the next case creates one under the same name.
    f.app.pending_install.reset();
  }
}

TEST(ApplyUpdateEvent, ANewDownloadReplacesTheEarlierInstallerAndOpensTheWindow) {
  UpdatesFixture f;
  f.app.pending_install = installer_file(release(6), "-old");
  const fs::path old_file = f.app.pending_install->file.path();
  DownloadedInstaller fresh = installer_file(release(7), "-new");
  // Noted before fresh is moved into the event, after which it can no longer be asked for its
  // path.
  const fs::path new_file = fresh.file.path();
  f.app.update_downloading = true;
  apply_update_event(f.app, downloaded(std::move(fresh)));
  // Replacing the pending installer destroys the old one, and its file goes with it, so downloads
  // do not pile up in the temporary folder.
  EXPECT_FALSE(fs::exists(old_file));
  ASSERT_TRUE(f.app.pending_install);
  EXPECT_EQ(f.app.pending_install->release.build, 7u);
  EXPECT_EQ(f.app.pending_install->file.path(), new_file);
  EXPECT_TRUE(fs::exists(new_file));
  EXPECT_TRUE(f.app.updates_window_open);
  EXPECT_FALSE(f.app.update_downloading);
  EXPECT_EQ(f.app.update_message, "Installer verified. Ready to install.");
  // Shows that the app is the file's one holder by now: giving up pending_install is enough to
  // delete it.
  f.app.pending_install.reset();
  EXPECT_FALSE(fs::exists(new_file));
}

// One fixture goes through the whole sequence, so each part starts from the state the part before
// left, apart from the fields set by hand.
TEST(UpdateWindowCommands, DownloadSkipAndCancel) {
  UpdatesFixture f;
  // Nothing to download yet.
  start_update_download(f.app);
  EXPECT_EQ(f.sent(), "none");
  EXPECT_FALSE(f.app.update_downloading);

  f.app.available_release = release(8);
  start_update_download(f.app);
  EXPECT_EQ(f.sent(), "download 8");
  EXPECT_TRUE(f.app.update_downloading);
  EXPECT_EQ(f.app.update_message, "Downloading the signed release…");
  // A second click while it runs sends nothing.
  f.app.update_message = "progress";
  start_update_download(f.app);
  EXPECT_EQ(f.sent(), "none");
  EXPECT_EQ(f.app.update_message, "progress");

  cancel_update_download(f.app);
  // Cancelling sets a flag shared with the worker and sends no request. The test reads the flag
  // directly, as no worker is there to act on it.
  EXPECT_TRUE(f.app.update_worker->cancel->load());

  // A worker that went away: the send's failure is the status.
  f.app.update_worker->busy = false;
  f.app.update_downloading = false;
  f.requests = Receiver<UpdateRequest>();
  start_update_download(f.app);
  EXPECT_EQ(f.app.update_message, "sending on a closed channel");
  EXPECT_FALSE(f.app.update_downloading);

  f.app.pending_install = installer_file(release(8), "-skip");
  const fs::path file = f.app.pending_install->file.path();
  skip_available_release(f.app);
  // Skipping remembers the build and throws the installer away, but the offer itself stays, so
  // build 8 is still the available release afterwards.
  EXPECT_EQ(f.app.preferences.skipped_update_build, 8u);
  EXPECT_FALSE(f.app.pending_install);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(f.app.available_release);
  EXPECT_EQ(f.app.available_release->build, 8u);
}

TEST(UpdateInstallGate, AnyRunningOperationOrDragBlocksInstalling) {
  struct Case {
    const char* name;
    std::function<void(StudioApp&)> set;
    bool widget_dragged = false;
    // False by default, so the blocking cases need not mention it and only the first case, where
    // nothing runs, sets it to true.
    bool allowed = false;
  };
  const Case cases[] = {
      {"nothing runs", [](StudioApp&) {}, false, true},
      {"an export runs", [](StudioApp& app) { app.export_worker->busy = true; }},
      {"a project save runs", [](StudioApp& app) { app.project_worker->busy = true; }},
      {"a preset file operation runs", [](StudioApp& app) { app.preset_worker->busy = true; }},
      {"the crop tool is open", [](StudioApp& app) { app.crop_tool_active = true; }},
      {"a crop handle is held", [](StudioApp& app) { app.crop_drag.kind = CropDragKind::Resize; }},
      {"a slider is held", [](StudioApp&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = default_studio_app(MonotonicClock::now());
    // The workers have to be attached before the case's function runs, because it sets busy
    // through the app's worker pointers. The returned ends are kept in locals so that the channels
    // stay open for the check.
    auto exports = testing::attach_export_worker(app);
    auto projects = testing::attach_project_worker(app);
    auto presets = testing::attach_preset_worker(app);
    c.set(app);
    EXPECT_EQ(update_install_allowed(app, c.widget_dragged), c.allowed);
  }
}

TEST(UpdateTexts, ProgressAndPublishedLineInMebibytes) {
  // One MB in these texts is 1,048,576 bytes: 13,107,200 of them make 12.5, and 13,107,200 /
  // 83,886,080 gives the fraction 0.15625.
  const DownloadProgress part = download_progress(13'107'200, 83'886'080);
  EXPECT_EQ(part.text, "12.5 / 80.0 MB");
  EXPECT_FLOAT_EQ(part.fraction, 0.15625f);
  // A counter past the size never overfills the bar.
  const DownloadProgress over = download_progress(90'000'000, 83'886'080);
  EXPECT_EQ(over.fraction, 1.0f);
  EXPECT_EQ(over.text, "85.8 / 80.0 MB");
  EXPECT_EQ(release_published_text(release(7)), "Published 2026-11-02 · 80.0 MB");
}

}  // namespace
}  // namespace quorl
