// The real editor whose database is deleted under it, as a user or a
// clean-up tool may do: what it holds reaches a new database at the same
// place, the window says so, and a restart finds the work.
#include <signal.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>

#include "editor_process.h"
#include "editor_window.h"
#include "x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorl::test::Editor;
using quorl::test::kInk;
using quorl::test::notice_ink;
using quorl::test::press;
using quorl::test::read_text;
using quorl::test::Scratch;
using quorl::test::settle;
using quorl::test::shown_stars;
using quorl::test::start_editor;
using quorl::test::stored_rating;
using quorl::test::wait_until;
using quorl::test::XDesktop;

// The keys of the database, read with sqlite3; empty when there is none.
std::set<std::string> stored_keys(const fs::path& database) {
  std::set<std::string> keys;
  sqlite3* db = nullptr;
  // Read-only without the create flag, so looking at a missing database fails instead of making an
  // empty one. SQLite may hand back a handle even when the open fails, hence the close outside
  // this block.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key FROM kv", -1, &select, nullptr) == SQLITE_OK) {
      // Any result but a row ends the loop, an error too, so a failed read looks like fewer keys
      // or none.
      while (sqlite3_step(select) == SQLITE_ROW) {
        // The column's text lasts only until the next step or finalize; the set keeps its own
        // copy.
        keys.emplace(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
      }
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return keys;
}

TEST(QuorlStorageRemoved, ADatabaseRemovedUnderTheEditorIsMadeAgainWithEverythingItHolds) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("removed");
  const fs::path errors = data.path / "stderr.txt";
  // Declared outside the block so that the keys outlive the first editor and can be compared after
  // its exit.
  std::set<std::string> keys_before;
  {
    Editor editor;
    ASSERT_TRUE(start_editor(desktop, data, editor, errors));
    ASSERT_TRUE(settle(data));
    keys_before = stored_keys(data.database());
    // Guards the comparison at the end: two empty sets would be equal and prove nothing.
    ASSERT_TRUE(keys_before.contains("quorl.session.v2")) << "the editor saved once";
    EXPECT_LT(notice_ink(desktop, editor.window).grey, kInk) << "no status before the removal";

    // fs::remove returns false for a file that isn't there, so this also requires the write-ahead
    // log and its shared memory file to exist, as they do while a WAL database is open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ASSERT_TRUE(fs::remove(data.database().string() + suffix)) << suffix;
    }
    // One edit after the removal changes the rating; the other keys can only come from what the
    // editor still holds.
    ASSERT_TRUE(press(desktop, editor, "4"));
    EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).grey >= kInk; }, 60s))
        << "the window says that the storage was made again";
    EXPECT_LT(notice_ink(desktop, editor.window).red, kInk) << "and tells no failure";
    EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 4; }, 30s));

    editor.process.signal(SIGTERM);
    EXPECT_EQ(editor.process.wait_for_exit(60s), 0);
  }
  const std::string told = read_text(errors);
  EXPECT_NE(told.find("The editor's storage " + data.database().string() +
                      " was removed while Quorl ran"),
            std::string::npos)
      << told;
  // Compares key names, not their values; of the values only the rating is checked.
  EXPECT_EQ(stored_keys(data.database()), keys_before) << "every key, not only the changed ones";
  EXPECT_EQ(stored_rating(data.database()), 4);

  Editor restarted;
  ASSERT_TRUE(start_editor(desktop, data, restarted));
  EXPECT_TRUE(wait_until([&] { return shown_stars(desktop, restarted.window) == 4; }, 60s))
      << "the restarted window shows the edit";
  restarted.process.signal(SIGTERM);
  EXPECT_EQ(restarted.process.wait_for_exit(60s), 0);
}

}  // namespace
