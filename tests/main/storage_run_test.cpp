// The real editor on a bad day for its storage: a database another process
// holds, a data folder that runs full, a second copy on the same storage, a
// hang-up and a lost display.
// Each starts the quorl executable on a display and drives it with keys as
// a person would, reading what its window shows and what reached the disk.
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "editor_process.h"
#include "editor_window.h"
#include "tests/support/programs.h"
#include "tests/support/small_disk.h"
#include "x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorl::test::answer_unsaved_close;
using quorl::test::ChildProcess;
using quorl::test::Editor;
using quorl::test::HeldDatabase;
using quorl::test::kGrey;
using quorl::test::kInk;
using quorl::test::kLibrary;
using quorl::test::kOtherCopyClosed;
using quorl::test::kOtherCopyWorks;
using quorl::test::kShowLimit;
using quorl::test::kTakenOver;
using quorl::test::kTitle;
using quorl::test::notice_ink;
using quorl::test::NoticeInk;
using quorl::test::owner_file;
using quorl::test::press;
using quorl::test::QuorlStart;
using quorl::test::read_text;
using quorl::test::Scratch;
using quorl::test::settle;
using quorl::test::shown_stars;
using quorl::test::start_editor;
using quorl::test::start_quorl_with;
using quorl::test::stored;
using quorl::test::stored_rating;
using quorl::test::told;
using quorl::test::wait_for_question;
using quorl::test::wait_until;
using quorl::test::XDesktop;

// A data folder on a file system of about 1 MiB of its own, which the test
// fills to the last byte and empties again, as a disk that runs full and
// gets room back; unmounted and removed again.
struct SmallDisk : Scratch {
  bool mounted = false;
  explicit SmallDisk(const char* name) : Scratch(name) {
    mounted = quorl::test::mount_small_disk(path, 1024);
    if (mounted) fs::create_directories(path / "quorl");
  }
  ~SmallDisk() {
    if (mounted) quorl::test::unmount_small_disk(path);
  }
  fs::path filler() const { return path / "filler"; }
  // Takes every free byte: true once nothing more can be written.
  bool fill() const {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    struct statvfs disk {};
    return full && ::statvfs(path.c_str(), &disk) == 0 && disk.f_bavail == 0;
  }
  void free_room() const { fs::remove(filler()); }
};

// Whether some process holds the owner lock at `file` now; looked at as the
// editor's own copies look, holding nothing afterwards.
bool owner_lock_held(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return !free;
}

// The test in the place of another process that took the claim: a new
// owner lock file at the path, locked for as long as this lives (as a copy
// of a build that locked only the file would).
struct TakenClaim {
  int fd = -1;
  explicit TakenClaim(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~TakenClaim() {
    if (fd >= 0) ::close(fd);
  }
  bool held() const { return fd >= 0; }
};

// The editor's variables with the stand-ins loaded into it
// (editor_stand_ins.cpp); a sanitized editor is told that a library loaded
// before its runtime is meant.
std::vector<std::pair<std::string, std::string>> with_stand_ins(
    std::vector<std::pair<std::string, std::string>> variables) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  variables.emplace_back("ASAN_OPTIONS",
                         std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0");
  variables.emplace_back("LD_PRELOAD", QUORL_EDITOR_STAND_INS);
  return variables;
}

// The photo is rated 4 while the storage cannot be written: the window
// tells the failure by itself, and a later status joins it.
void rate_while_unwritable(XDesktop& desktop, const Editor& editor) {
  ASSERT_TRUE(press(desktop, editor, "4"));
  // No input after the key: the idle window draws the notice once the
  // autosave's write has failed.
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red >= kInk; }, 60s))
      << "the failed write is shown in the idle window";
  ASSERT_TRUE(press(desktop, editor, "Control_L+Shift_L+c"));
  EXPECT_TRUE(wait_until(
      [&] {
        const NoticeInk ink = notice_ink(desktop, editor.window);
        return ink.grey >= kInk && ink.red >= kInk;
      },
      30s))
      << "the status joins the failure's notice instead of hiding it";
}

TEST(QuorlStorageRun, AStorageThatCannotBeWrittenIsToldInTheWindowWhileItLasts) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("held");
  Editor editor;
  ASSERT_TRUE(start_editor(desktop, data, editor));
  ASSERT_TRUE(settle(data));
  EXPECT_LT(notice_ink(desktop, editor.window).red, kInk) << "no notice before any failure";

  HeldDatabase other(data.database());
  ASSERT_TRUE(other.held());
  // The write gives up waiting for the other process.
  ASSERT_NO_FATAL_FAILURE(rate_while_unwritable(desktop, editor));

  // The other process lets go: the next autosave writes what waited, and
  // the notice goes with the failure.
  other.release();
  EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 4; }, 60s));
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red < kInk; }, 30s))
      << "the notice of a failure that is over goes";

  editor.process.signal(SIGTERM);
  EXPECT_EQ(editor.process.wait_for_exit(60s), 0);
}

// The window is asked to close while the storage cannot be written: the box
// tells what happened and offers to try again before the window goes.
TEST(QuorlStorageRun, AClosingWindowWhoseLastSaveFailsAsksBeforeItGoes) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    const char* answer;  // the key typed in the box
    bool release_first;  // the other process lets go before the answer
    int exit_status;
    int stored_rating;
    bool told_on_error_output;
  };
  const Case cases[] = {
      {"try again once the storage is free", "Return", true, 0, 4, false},
      {"close without saving", "Escape", false, 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch data("close");
    Editor editor;
    const fs::path errors = data.path / "stderr.txt";
    ASSERT_TRUE(start_editor(desktop, data, editor, errors));
    ASSERT_TRUE(settle(data));
    HeldDatabase other(data.database());
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(press(desktop, editor, "4"));
    // The edit was taken: its autosave failed and says so.
    ASSERT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red >= kInk; }, 60s));
    editor.process.signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(answer_unsaved_close(desktop, editor, c.answer, [&] {
      if (c.release_first) other.release();
    }));
    EXPECT_EQ(editor.process.wait_for_exit(60s), c.exit_status);
    other.release();
    EXPECT_EQ(stored_rating(data.database()), c.stored_rating);
    EXPECT_EQ(read_text(errors).find("could not be saved") == std::string::npos &&
                  read_text(errors).find("without saving its last changes") == std::string::npos,
              !c.told_on_error_output)
        << read_text(errors);
  }
}

// The data folder's disk runs full while the user edits: the window says so
// at once and keeps saying it; a close asks, and what the user answers
// decides what reaches the disk, never silence.
TEST(QuorlFullDisk, AFullDataFolderIsToldWhileItLastsAndItsLastChangesAreAskedFor) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Answer {
    bool free_room_first;
    const char* key;  // typed in the box
  };
  struct Case {
    const char* name;
    bool free_room_while_open;  // before the window is closed
    std::vector<Answer> answers;  // one per box, in order
    int exit_status;
    int stored_rating;
    bool told_on_error_output;
  };
  const Case cases[] = {
      {"room comes back while the window is open", true, {}, 0, 4, false},
      {"room comes back before Try again", false, {{true, "Return"}}, 0, 4, false},
      {"Try again while still full asks again; then Close without saving",
       false,
       {{false, "Return"}, {false, "Escape"}},
       2,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk("full");
    if (!disk.mounted) GTEST_SKIP() << "needs to mount a small file system (root)";
    Scratch beside("full-errors");  // standard error off the full disk
    const fs::path errors = beside.path / "stderr.txt";
    {
      Editor editor;
      ASSERT_TRUE(start_editor(desktop, disk, editor, errors));
      ASSERT_TRUE(settle(disk));
      ASSERT_TRUE(disk.fill());
      ASSERT_NO_FATAL_FAILURE(rate_while_unwritable(desktop, editor));
      // The failure stays in view through autosaves that keep failing.
      std::this_thread::sleep_for(6s);  // past the next autosave
      EXPECT_GE(notice_ink(desktop, editor.window).red, kInk) << "the failure stays in view";
      EXPECT_EQ(stored_rating(disk.database()), 0) << "the full disk took nothing";
      EXPECT_EQ(shown_stars(desktop, editor.window), 4) << "the window still holds the edit";

      if (c.free_room_while_open) {
        disk.free_room();
        EXPECT_TRUE(wait_until([&] { return stored_rating(disk.database()) == 4; }, 60s));
        EXPECT_TRUE(
            wait_until([&] { return notice_ink(desktop, editor.window).red < kInk; }, 30s))
            << "the notice of a failure that is over goes";
      }
      editor.process.signal(SIGTERM);
      for (const Answer& answer : c.answers) {
        ASSERT_NO_FATAL_FAILURE(answer_unsaved_close(desktop, editor, answer.key, [&] {
          if (answer.free_room_first) disk.free_room();
        }));
      }
      EXPECT_EQ(editor.process.wait_for_exit(60s), c.exit_status);
      EXPECT_TRUE(desktop.windows("Last changes not saved").empty());
    }
    const std::string told = read_text(errors);
    EXPECT_EQ(told.find("Quorl closed without saving its last changes: ") != std::string::npos,
              c.told_on_error_output)
        << told;
    if (c.told_on_error_output) {
      EXPECT_NE(told.find("disk is full"), std::string::npos) << told;
    }

    // With room again, a restart holds what was saved: the edit, or, when the
    // user closed without it, the state before, undamaged.
    disk.free_room();
    EXPECT_EQ(stored_rating(disk.database()), c.stored_rating);
    Editor restarted;
    ASSERT_TRUE(start_editor(desktop, disk, restarted));
    EXPECT_TRUE(wait_until(
        [&] { return shown_stars(desktop, restarted.window) == c.stored_rating; }, 60s))
        << "the restarted window shows " << c.stored_rating << " stars";
    std::this_thread::sleep_for(3s);  // its first frames and autosave
    EXPECT_LT(notice_ink(desktop, restarted.window).red, kInk) << "the storage reads as before";
    restarted.process.signal(SIGTERM);
    EXPECT_EQ(restarted.process.wait_for_exit(60s), 0);
    EXPECT_EQ(stored_rating(disk.database()), c.stored_rating)
        << "the restarted editor held the stored rating and wrote back the same";
  }
}

// A second copy started while the disk is full runs beside the first: it
// says that it saves nothing, the first says that it cannot save, and once
// there is room the first one's work reaches the disk.
TEST(QuorlFullDisk, ASecondCopyStartedOnTheFullDiskRunsBesideTheFirst) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  SmallDisk disk("copies");
  if (!disk.mounted) GTEST_SKIP() << "needs to mount a small file system (root)";
  Editor first, second;
  ASSERT_TRUE(start_editor(desktop, disk, first));
  ASSERT_TRUE(settle(disk));
  ASSERT_TRUE(disk.fill());
  ASSERT_TRUE(start_editor(desktop, disk, second));
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, second.window).red >= kInk; }, 30s))
      << "the second copy says that nothing it does is saved";
  ASSERT_TRUE(press(desktop, second, "5"));
  ASSERT_TRUE(press(desktop, first, "4"));
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, first.window).red >= kInk; }, 60s))
      << "the first copy says that it cannot save";
  second.process.signal(SIGTERM);
  EXPECT_EQ(second.process.wait_for_exit(60s), 0);

  disk.free_room();
  EXPECT_TRUE(wait_until([&] { return stored_rating(disk.database()) == 4; }, 60s));
  first.process.signal(SIGTERM);
  EXPECT_EQ(first.process.wait_for_exit(60s), 0);
  EXPECT_EQ(stored_rating(disk.database()), 4);
}

// Two copies of the editor on one storage: the second runs side by side,
// says that nothing it does is saved, and leaves the first one's work alone.
TEST(QuorlStorageRun, ASecondCopyOnOneStorageSaysSoAndLeavesTheFirstOnesWorkAlone) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("copies");
  Editor first, second;
  ASSERT_TRUE(start_editor(desktop, data, first));
  ASSERT_TRUE(settle(data));
  ASSERT_TRUE(start_editor(desktop, data, second));
  EXPECT_LT(notice_ink(desktop, first.window).red, kInk);

  // The first copy's work reaches the disk.
  ASSERT_TRUE(press(desktop, first, "3"));
  ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));

  // The second copy read the storage before that work; what it does itself
  // is not saved, and it says so.
  ASSERT_TRUE(press(desktop, second, "5"));
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, second.window).red >= kInk; }, 30s))
      << "the copy that does not own the storage says so";
  second.process.signal(SIGTERM);
  EXPECT_EQ(second.process.wait_for_exit(60s), 0);
  EXPECT_EQ(stored_rating(data.database()), 3) << "the first copy's work is still there";

  first.process.signal(SIGTERM);
  EXPECT_EQ(first.process.wait_for_exit(60s), 0);
  EXPECT_EQ(stored_rating(data.database()), 3);
}

// A hang-up, or the display going away, closes the editor with its final
// save as a quit does: the edit of the last moment is kept.
TEST(QuorlStorageRun, AHangUpOrALostDisplaySavesTheLastEdit) {
  XDesktop test_display;
  if (!test_display.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  {
    SCOPED_TRACE("SIGHUP");
    Scratch data("hangup");
    Editor editor;
    ASSERT_TRUE(start_editor(test_display, data, editor));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(test_display, editor, "4"));
    // The edit is made (its frame shows it) and not yet saved.
    ASSERT_TRUE(wait_until([&] { return shown_stars(test_display, editor.window) == 4; }, 60s))
        << "the key's rating never showed";
    editor.process.signal(SIGHUP);
    EXPECT_EQ(editor.process.wait_for_exit(60s), 0);
    EXPECT_EQ(stored_rating(data.database()), 4);
  }
  // A display of its own, ended under the editor: while it idles, or while
  // it presents a frame, whose presentation then fails before the window
  // system's library has met the loss.
  struct Case {
    const char* name;
    bool in_a_frame;
  };
  for (const Case& c : {Case{"the display goes away", false},
                        Case{"the display goes away while a frame is presented", true}}) {
    SCOPED_TRACE(c.name);
    const std::string name = ":" + std::to_string(200 + getpid() % 500 + (c.in_a_frame ? 500 : 0));
    const std::string xvfb = quorl::test::needed_program("Xvfb");
    ASSERT_FALSE(xvfb.empty());
    ChildProcess server =
        ChildProcess::start({xvfb, name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    std::optional<XDesktop> desktop;
    ASSERT_TRUE(wait_until(
        [&] {
          desktop.emplace(name);
          return desktop->connected();
        },
        30s));
    Scratch data("display");
    const fs::path gate = data.path / "present-gate";
    const fs::path held = data.path / "present-gate.held";
    Editor editor;
    ASSERT_TRUE(start_editor(*desktop, data, editor, {}, name, {"--image", kGrey.string()},
                             with_stand_ins({{"QUORL_TEST_PRESENT_GATE", gate.string()}})));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(*desktop, editor, "4"));
    ASSERT_TRUE(wait_until([&] { return shown_stars(*desktop, editor.window) == 4; }, 60s))
        << "the key's rating never showed";
    if (c.in_a_frame) {
      { std::ofstream{gate}; }
      ASSERT_TRUE(press(*desktop, editor, "Shift_L"));  // input draws a frame
      ASSERT_TRUE(wait_until([&] { return fs::exists(held); }, 60s))
          << "no frame was presented after the key";
    }
    desktop.reset();
    // Asked to end, as a session's end would, the server takes its lock
    // and socket under /tmp along; killed, it would leave both behind.
    server.signal(SIGTERM);
    EXPECT_TRUE(server.wait_for_exit(30s).has_value()) << "the display server did not end";
    const std::string number = name.substr(1);
    EXPECT_FALSE(fs::exists("/tmp/.X" + number + "-lock")) << "the display's lock was left";
    EXPECT_FALSE(fs::exists("/tmp/.X11-unix/X" + number)) << "the display's socket was left";
    fs::remove(gate);
    EXPECT_EQ(editor.process.wait_for_exit(60s), 0);
    EXPECT_EQ(stored_rating(data.database()), 4);
  }
}

// A copy reads the storage while another owns it, and that one saves and
// closes before the copy is through its start: the copy never writes what
// it read, says that it saves nothing, and the owner's last work stays.
TEST(QuorlStorageRun, ACopyThatReadTheStorageWhileAnotherOwnedItNeverWritesWhatItRead) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("read-then-claim");
  Editor first;
  ASSERT_TRUE(start_editor(desktop, data, first));
  ASSERT_TRUE(settle(data));

  // The second copy is held right after it read the storage.
  const fs::path gate = data.path / "gate";
  const fs::path errors = data.path / "second-errors.txt";
  Editor second;
  second.errors = errors;
  second.process = start_quorl_with(
      data.path, QuorlStart{{"--image", kGrey.string()}, {}, {}, errors,
                            {{"QUORL_START_GATE", gate.string()}}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(gate); }, kShowLimit))
      << "the second copy read the storage";

  ASSERT_TRUE(press(desktop, first, "5"));
  ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 5; }, 60s));
  first.process.signal(SIGTERM);
  ASSERT_EQ(first.process.wait_for_exit(60s), 0);
  ASSERT_EQ(stored_rating(data.database()), 5);

  // Taken only now: the server may give a new window the number of one gone.
  const auto before = desktop.windows(kTitle);
  fs::remove(gate);
  ASSERT_TRUE(wait_until(
      [&] {
        for (unsigned long window : desktop.windows(kTitle)) {
          if (std::find(before.begin(), before.end(), window) == before.end() &&
              desktop.place(window)) {
            second.window = window;
            return true;
          }
        }
        return false;
      },
      kShowLimit))
      << read_text(errors);
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, second.window).red >= kInk; }, 30s))
      << "the copy says that nothing it does is saved";
  ASSERT_TRUE(press(desktop, second, "2"));
  std::this_thread::sleep_for(6s);  // past its next autosave
  second.process.signal(SIGTERM);
  EXPECT_EQ(second.process.wait_for_exit(60s), 0);
  EXPECT_EQ(stored_rating(data.database()), 5) << "the owner's last work is still there";
  EXPECT_TRUE(told(errors, kOtherCopyWorks) || told(errors, kOtherCopyClosed)) << read_text(errors);
}

// A benchmark saves nothing and so owns nothing: a copy started beside it
// is the owner, says nothing of another copy, and its work is stored.
TEST(QuorlStorageRun, ABenchmarkOwnsNothingAndACopyBesideItSaves) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("benchmark-beside");
  Editor benchmark, normal;
  ASSERT_TRUE(start_editor(desktop, data, benchmark, {}, {},
                           {"--benchmark", "3", "--image", kGrey.string(), "--benchmark-output",
                            (data.path / "report.csv").string()}));
  const fs::path errors = data.path / "errors.txt";
  ASSERT_TRUE(start_editor(desktop, data, normal, errors));
  ASSERT_EQ(benchmark.process.wait_for_exit(kShowLimit), 0) << "the benchmark ends by itself";

  ASSERT_TRUE(press(desktop, normal, "4"));
  EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 4; }, 60s))
      << "the copy beside the benchmark saves";
  EXPECT_LT(notice_ink(desktop, normal.window).red, kInk) << "no notice of another copy";
  normal.process.signal(SIGTERM);
  EXPECT_EQ(normal.process.wait_for_exit(60s), 0);
  EXPECT_EQ(stored_rating(data.database()), 4);
  EXPECT_FALSE(told(errors, kOtherCopyWorks)) << read_text(errors);
}

// The owner lock file looks stale and may be removed at any time. Removed,
// the claim stands, so a copy started at once is the second; replaced by a
// file another process holds, the owner says that it was taken over and
// writes nothing more. Never two owners.
TEST(QuorlStorageRun, ARemovedOwnerFileNeverMakesTwoOwners) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  {
    SCOPED_TRACE("removed");
    Scratch data("owner-removed");
    Editor first, second;
    ASSERT_TRUE(start_editor(desktop, data, first));
    ASSERT_TRUE(settle(data));
    fs::remove(owner_file(data));
    // Started at once, before the owner's next save could lock a new file.
    const fs::path errors = data.path / "second-errors.txt";
    ASSERT_TRUE(start_editor(desktop, data, second, errors));
    EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, second.window).red >= kInk; }, 30s))
        << "the copy started after the removal says that it saves nothing";
    EXPECT_TRUE(told(errors, kOtherCopyWorks)) << read_text(errors);
    EXPECT_TRUE(wait_until([&] { return owner_lock_held(owner_file(data)); }, 30s))
        << "the owner locks its removed lock file anew";
    ASSERT_TRUE(press(desktop, second, "5"));
    ASSERT_TRUE(press(desktop, first, "3"));
    EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
    second.process.signal(SIGTERM);
    EXPECT_EQ(second.process.wait_for_exit(60s), 0);
    first.process.signal(SIGTERM);
    EXPECT_EQ(first.process.wait_for_exit(60s), 0);
    EXPECT_EQ(stored_rating(data.database()), 3) << "the owner's work, not the second copy's";
  }
  {
    SCOPED_TRACE("replaced by another claim");
    Scratch data("owner-replaced");
    Editor first;
    const fs::path errors = data.path / "errors.txt";
    ASSERT_TRUE(start_editor(desktop, data, first, errors));
    ASSERT_TRUE(settle(data));
    TakenClaim other(owner_file(data));
    ASSERT_TRUE(other.held());
    EXPECT_TRUE(wait_until([&] { return told(errors, kTakenOver); }, 30s)) << read_text(errors);
    EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, first.window).red >= kInk; }, 30s))
        << "the copy that lost its claim says so";
    ASSERT_TRUE(press(desktop, first, "4"));
    std::this_thread::sleep_for(6s);  // past its next autosave
    EXPECT_EQ(stored_rating(data.database()), 0) << "nothing more is written";
    first.process.signal(SIGTERM);
    EXPECT_EQ(first.process.wait_for_exit(60s), 0);
    EXPECT_EQ(stored_rating(data.database()), 0);
  }
}

// The owner closes, or dies, while a second copy runs: the second says so
// (its own work is still not saved), and holds nothing, so a third copy
// started then is the owner and saves.
TEST(QuorlStorageRun, WhenTheOwnerIsGoneTheSecondCopySaysSoAndAThirdOwns) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    int signal;
    int exit_status;
  };
  for (const Case& c : {Case{"the owner closes", SIGTERM, 0}, Case{"the owner dies", SIGKILL, 137}}) {
    SCOPED_TRACE(c.name);
    Scratch data("owner-gone");
    Editor first, second, third;
    ASSERT_TRUE(start_editor(desktop, data, first));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(desktop, first, "3"));
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
    const fs::path errors = data.path / "second-errors.txt";
    ASSERT_TRUE(start_editor(desktop, data, second, errors));
    EXPECT_TRUE(wait_until([&] { return told(errors, kOtherCopyWorks); }, 30s)) << read_text(errors);

    first.process.signal(c.signal);
    ASSERT_EQ(first.process.wait_for_exit(60s), c.exit_status);
    EXPECT_TRUE(wait_until([&] { return told(errors, kOtherCopyClosed); }, 30s))
        << read_text(errors);
    EXPECT_GE(notice_ink(desktop, second.window).red, kInk) << "still told in the window";
    ASSERT_TRUE(press(desktop, second, "5"));

    const fs::path third_errors = data.path / "third-errors.txt";
    ASSERT_TRUE(start_editor(desktop, data, third, third_errors));
    ASSERT_TRUE(press(desktop, third, "2"));
    EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 2; }, 60s))
        << "the third copy owns the storage";
    EXPECT_FALSE(told(third_errors, kOtherCopyWorks)) << read_text(third_errors);
    for (Editor* editor : {&second, &third}) {
      editor->process.signal(SIGTERM);
      EXPECT_EQ(editor->process.wait_for_exit(60s), 0);
    }
    EXPECT_EQ(stored_rating(data.database()), 2);
  }
}

// What the process `pid` has open, each descriptor by the name it shows.
std::vector<fs::path> open_files(pid_t pid) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;  // closed while looked at
    const fs::path target = fs::read_symlink(entry.path(), gone);
    if (!gone) files.push_back(target);
  }
  return files;
}

// The editor is killed while it asks what to do about its unsaved last
// changes, with a box of the window system's open beside it (forked
// without exec, as that box is, so it begins with every descriptor of the
// editor): the box holds none of the editor's claims and ends with it, and a
// restart owns the storage at once.
TEST(QuorlStorageRun, AnEditorKilledWhileItAsksLeavesNothingBehind) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("killed-asking");
  // As the descriptors name them: the folder's lock, the owner's and the
  // instance lock.
  const fs::path folder = fs::canonical(data.path / "quorl");
  const std::vector<fs::path> claims{folder, folder / owner_file(data).filename(),
                                     folder / "Quorl.Studio.Main.lock"};
  const fs::path gate = data.path / "box-gate";
  const fs::path box_pid = data.path / "box-gate.pid";
  {
    Editor editor;
    ASSERT_TRUE(start_editor(desktop, data, editor, data.path / "errors.txt", {},
                             {"--image", kGrey.string()},
                             with_stand_ins({{"QUORL_TEST_BOX_GATE", gate.string()}})));
    ASSERT_TRUE(settle(data));
    HeldDatabase other(data.database());
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(press(desktop, editor, "4"));
    ASSERT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red >= kInk; }, 60s));
    editor.process.signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(wait_for_question(desktop, editor));

    const std::vector<fs::path> held = open_files(editor.process.pid());
    for (const fs::path& claim : claims) {
      ASSERT_TRUE(std::find(held.begin(), held.end(), claim) != held.end())
          << "the editor holds " << claim << ", so a box it forks begins with it";
    }
    { std::ofstream{gate}; }
    ASSERT_TRUE(wait_until([&] { return fs::exists(box_pid); }, 30s))
        << "the stand-in box never opened in the editor";
    const pid_t box = pid_t(std::stol(read_text(box_pid)));
    const auto in_group = editor.process.left_in_group();
    ASSERT_TRUE(std::find(in_group.begin(), in_group.end(), box) != in_group.end())
        << "the box runs, forked by the editor";
    for (const fs::path& file : open_files(box)) {
      EXPECT_TRUE(std::find(claims.begin(), claims.end(), file) == claims.end())
          << "the box holds " << file;
    }

    editor.process.signal(SIGKILL);
    ASSERT_EQ(editor.process.wait_for_exit(60s), 137);
    EXPECT_TRUE(wait_until([&] { return editor.process.left_in_group().empty(); }, 10s))
        << "a process of the editor outlived it";
    EXPECT_FALSE(owner_lock_held(owner_file(data))) << "nothing holds the storage";
  }
  Editor restarted;
  const fs::path errors = data.path / "restart-errors.txt";
  ASSERT_TRUE(start_editor(desktop, data, restarted, errors));
  ASSERT_TRUE(press(desktop, restarted, "2"));
  EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 2; }, 60s))
      << "the restart owns the storage";
  EXPECT_FALSE(told(errors, kOtherCopyWorks)) << read_text(errors);
  restarted.process.signal(SIGTERM);
  EXPECT_EQ(restarted.process.wait_for_exit(60s), 0);
}

}  // namespace
