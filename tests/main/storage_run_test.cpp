// The real editor on a bad day for its storage: a database another process
// holds, a second copy on the same storage, a hang-up and a lost display.
// Each starts the quorl executable on a display and drives it with keys as
// a person would, reading what its window shows and what reached the disk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "editor_process.h"
#include "x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorl::test::ChildGuard;
using quorl::test::kShowLimit;
using quorl::test::QuorlStart;
using quorl::test::start_quorl_with;
using quorl::test::wait_for_exit;
using quorl::test::wait_until;
using quorl::test::XDesktop;

constexpr const char* kTitle = "Quorl · GPU image lab";
constexpr const char* kLibrary = "quorl.library.v1";
// A grey photo: nothing of it can pass for the notice's red or grey.
const fs::path kGrey = fs::path(QUORL_TESTDATA) / "png" / "pngsuite_basn0g16.png";

struct Scratch {
  fs::path path;
  explicit Scratch(const char* name)
      : path(fs::temp_directory_path() /
             ("quorl-storage-run-" + std::to_string(getpid()) + "-" + name)) {
    fs::remove_all(path);
    fs::create_directories(path / "quorl");
  }
  ~Scratch() { fs::remove_all(path); }
  fs::path database() const { return path / "quorl" / "quorl.sqlite3"; }
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored text of `key`, read without the editor's storage code; none
// when the key or the database is missing or cannot be read now.
std::optional<std::string> stored(const fs::path& database, const char* key) {
  sqlite3* db = nullptr;
  std::optional<std::string> text;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?1", -1, &select, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(select, 1, key, -1, SQLITE_STATIC);
      if (sqlite3_step(select) == SQLITE_ROW) {
        text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      }
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return text;
}

// The rating the stored library gives its one photo; none before a save.
std::optional<int> stored_rating(const fs::path& database) {
  const auto library = stored(database, kLibrary);
  if (!library) return std::nullopt;
  const auto at = library->find("rating:");
  if (at == std::string::npos || at + 7 >= library->size()) return std::nullopt;
  return library->at(at + 7) - '0';
}

// Another process in the middle of a write: the editor's writes wait for it
// and then fail, as long as it holds on.
class HeldDatabase {
 public:
  explicit HeldDatabase(const fs::path& database) {
    if (sqlite3_open(database.c_str(), &db_) == SQLITE_OK) {
      held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  ~HeldDatabase() { release(); }
  bool held() const { return held_; }
  void release() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// The band of the editor's window where its notices stand, bottom left above
// the filmstrip of the 1440 × 960 window.
constexpr int kBandLeft = 10, kBandTop = 560, kBandWidth = 950, kBandHeight = 150;

struct NoticeInk {
  int red = 0;   // pixels of the error's light red text
  int grey = 0;  // pixels of the status's slate text
};

NoticeInk notice_ink(XDesktop& desktop, unsigned long window) {
  const auto rgb = desktop.pixels(window, kBandLeft, kBandTop, kBandWidth, kBandHeight);
  NoticeInk ink;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    if (r >= 150 && r - g >= 60 && r - b >= 60 && std::abs(g - b) <= 30) ++ink.red;
    if (b >= 90 && b - r >= 12 && g > r) ++ink.grey;
  }
  return ink;
}

constexpr int kInk = 20;  // enough pixels to be a line of text

// A started editor with its photo, its window found.
struct Editor {
  pid_t pid = -1;
  ChildGuard guard;
  unsigned long window = 0;
};

bool start_editor(XDesktop& desktop, const Scratch& data, Editor& editor,
                  const fs::path& error_output = {}, const std::string& display = {}) {
  const auto before = desktop.windows(kTitle);
  editor.pid = start_quorl_with(
      data.path, QuorlStart{{"--image", kGrey.string()}, {}, display, error_output});
  editor.guard.child = editor.pid;
  return wait_until(
      [&] {
        for (unsigned long window : desktop.windows(kTitle)) {
          if (std::find(before.begin(), before.end(), window) == before.end() &&
              desktop.place(window)) {
            editor.window = window;
            return true;
          }
        }
        return false;
      },
      kShowLimit);
}

// A key the editor takes as a shortcut, typed over the middle of its photo.
bool press(XDesktop& desktop, const Editor& editor, const std::string& keys) {
  return desktop.type(editor.window, 500, 300, keys);
}

// The editor has drawn its first frames and saved once, so that it is at
// rest when the test begins.
bool settle(const Scratch& data) {
  return wait_until([&] { return stored_rating(data.database()).has_value(); }, kShowLimit);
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
  ASSERT_TRUE(press(desktop, editor, "4"));
  // No input after the key: the window draws the notice by itself once the
  // autosave's write has given up waiting for the other process.
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red >= kInk; }, 60s))
      << "the failed write is shown in the idle window";

  // A confirmation that comes later shows, and the failure stays in view.
  ASSERT_TRUE(press(desktop, editor, "Control_L+Shift_L+c"));
  EXPECT_TRUE(wait_until(
      [&] {
        const NoticeInk ink = notice_ink(desktop, editor.window);
        return ink.grey >= kInk && ink.red >= kInk;
      },
      30s))
      << "the status joins the failure's notice instead of hiding it";

  // The other process lets go: the next autosave writes what waited, and
  // the notice goes with the failure.
  other.release();
  EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 4; }, 60s));
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red < kInk; }, 30s))
      << "the notice of a failure that is over goes";

  kill(editor.pid, SIGTERM);
  EXPECT_EQ(wait_for_exit(editor.pid, 60s), 0);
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
    kill(editor.pid, SIGTERM);

    std::vector<unsigned long> boxes;
    ASSERT_TRUE(wait_until(
        [&] {
          boxes = desktop.windows("Last changes not saved");
          return !boxes.empty() && desktop.place(boxes.front());
        },
        60s))
        << "a box titled for what happened";
    EXPECT_TRUE(desktop.windows("Quorl startup error").empty());
    EXPECT_FALSE(wait_for_exit(editor.pid, 0ms)) << "the editor waits for the answer";
    if (c.release_first) other.release();
    const auto place = desktop.place(boxes.front());
    ASSERT_TRUE(place);
    ASSERT_TRUE(desktop.type(boxes.front(), place->width / 2, place->height / 2, c.answer));
    EXPECT_EQ(wait_for_exit(editor.pid, 60s), c.exit_status);
    other.release();
    EXPECT_EQ(stored_rating(data.database()), c.stored_rating);
    EXPECT_EQ(read_text(errors).find("could not be saved") == std::string::npos &&
                  read_text(errors).find("without saving its last changes") == std::string::npos,
              !c.told_on_error_output)
        << read_text(errors);
  }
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
  kill(second.pid, SIGTERM);
  EXPECT_EQ(wait_for_exit(second.pid, 60s), 0);
  EXPECT_EQ(stored_rating(data.database()), 3) << "the first copy's work is still there";

  kill(first.pid, SIGTERM);
  EXPECT_EQ(wait_for_exit(first.pid, 60s), 0);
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
    std::this_thread::sleep_for(1500ms);  // the key's frame, on a loaded machine
    kill(editor.pid, SIGHUP);
    EXPECT_EQ(wait_for_exit(editor.pid, 60s), 0);
    EXPECT_EQ(stored_rating(data.database()), 4);
  }
  {
    SCOPED_TRACE("the display goes away");
    // A display of its own, ended under the editor.
    const std::string name = ":" + std::to_string(200 + getpid() % 500);
    const pid_t server = fork();
    if (server == 0) {
      execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    ChildGuard server_guard{server};
    std::optional<XDesktop> desktop;
    ASSERT_TRUE(wait_until(
        [&] {
          desktop.emplace(name);
          return desktop->connected();
        },
        30s));
    Scratch data("display");
    Editor editor;
    ASSERT_TRUE(start_editor(*desktop, data, editor, {}, name));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(*desktop, editor, "4"));
    std::this_thread::sleep_for(1500ms);
    desktop.reset();
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(wait_for_exit(editor.pid, 60s), 0);
    EXPECT_EQ(stored_rating(data.database()), 4);
  }
}

}  // namespace
