// The real editor whose storage files a user handles while it runs: a data
// folder removed before a second copy starts, the database or its log
// removed, a backup put back, the database reached through a link, a lock
// file that is a link, a copy started while another process writes. What
// each window says is compared with what sqlite3 reads from the disk
// afterwards, `integrity_check` included.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "editor_process.h"
#include "editor_window.h"
#include "x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorl::test::Editor;
using quorl::test::HeldDatabase;
using quorl::test::kGrey;
using quorl::test::kInk;
using quorl::test::kOtherCopyWorks;
using quorl::test::kShowLimit;
using quorl::test::kTakenOver;
using quorl::test::notice_ink;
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

constexpr const char* kLibraryLost = "nothing of this window's library is saved anywhere";
constexpr const char* kRemade = "was removed while Quorl ran; Quorl made";
constexpr const char* kReplaced = "another file took its place";
constexpr const char* kKeptBefore = "What was saved before is kept";
constexpr const char* kNotInTheFilePutBack =
    "Nothing this window saved is in the file now in the storage's place";
constexpr const char* kNotInTheStorage =
    "Nothing this window saved is in the editor's storage: another file is in its place. The "
    "window asks whether to stay open";
constexpr const char* kNothingSaved =
    "Nothing of this window's library is saved anywhere; File → Save project as… keeps it.";
constexpr const char* kNothingSavedAsked =
    "Nothing of this window's library is saved anywhere. The window asks whether to stay open";

// SQLite's own verdict on the database at `file`, read without writing:
// "ok", or its first complaint; "cannot open" when it cannot be read.
std::string integrity(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string verdict = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW) {
      verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    } else {
      verdict = sqlite3_errmsg(db);
    }
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return verdict;
}

// The database, its log and its index.
std::vector<fs::path> database_files(const Scratch& data) {
  const std::string file = data.database().string();
  return {file, file + "-wal", file + "-shm"};
}

// An editor of `data` that fails to start, on a display that shows no box:
// its exit status and what it wrote on its standard error.
std::pair<std::optional<int>, std::string> failed_start(const Scratch& data, const char* name) {
  const fs::path errors = data.path / name;
  auto process = start_quorl_with(
      data.path,
      QuorlStart{{"--image", kGrey.string()}, {}, {}, errors, {{"QUORL_VIRTUAL_DISPLAY", "1"}}});
  const auto status = process.wait_for_exit(kShowLimit);
  return {status, read_text(errors)};
}

void close_editor(Editor& editor, int status = 0) {
  editor.process.signal(SIGTERM);
  EXPECT_EQ(editor.process.wait_for_exit(60s), status);
}

// The stored library reads whole with `rating` in it, and a restart on it
// shows that rating.
void expect_kept_across_a_restart(XDesktop& desktop, const Scratch& data, int rating) {
  EXPECT_EQ(integrity(data.database()), "ok");
  EXPECT_EQ(stored_rating(data.database()), rating);
  Editor restarted;
  ASSERT_TRUE(start_editor(desktop, data, restarted));
  EXPECT_TRUE(wait_until([&] { return shown_stars(desktop, restarted.window) == rating; }, 60s));
  close_editor(restarted);
}

// A held process resumes on every path out of the test, or it would keep
// its claim until the test's end kills it.
struct Paused {
  Editor& editor;
  explicit Paused(Editor& paused) : editor(paused) { editor.process.signal(SIGSTOP); }
  void resume() { editor.process.signal(SIGCONT); }
  ~Paused() { resume(); }
};

// The data folder is removed and a second copy starts before the first
// saves again: the second owns the new folder, the first says that nothing
// of its library is saved anywhere, asks at its close, and never writes
// into the second one's storage.
TEST(QuorlStorageFiles, ARemovedDataFolderAndASecondCopyAreToldTruthfully) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("folder-removed");
  const fs::path first_errors = data.path / "first-errors.txt";
  const fs::path second_errors = data.path / "second-errors.txt";
  Editor first, second;
  ASSERT_TRUE(start_editor(desktop, data, first, first_errors));
  ASSERT_TRUE(settle(data));
  ASSERT_TRUE(press(desktop, first, "3"));
  ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
  {
    // Held, so that the second copy starts within its autosave interval
    // however loaded the machine is.
    Paused held(first);
    fs::remove_all(data.path / "quorl");
    ASSERT_TRUE(start_editor(desktop, data, second, second_errors));
    ASSERT_TRUE(press(desktop, second, "2"));
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 2; }, 60s))
        << "the second copy owns the new folder: " << read_text(second_errors);
  }
  EXPECT_TRUE(wait_until([&] { return told(first_errors, kLibraryLost); }, 60s))
      << read_text(first_errors);
  EXPECT_FALSE(told(first_errors, kTakenOver)) << "what it saved went with the folder";
  EXPECT_FALSE(told(second_errors, kOtherCopyWorks)) << read_text(second_errors);
  close_editor(second);
  // Once the second window, drawn over it, is gone.
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, first.window).red >= kInk; }, 30s))
      << "the window says so";
  ASSERT_TRUE(press(desktop, first, "5"));

  // The close asks, and says the same; "Keep the window open" keeps it.
  first.process.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(wait_for_question(desktop, first));
  ASSERT_TRUE(press(desktop, first, "Return"));
  EXPECT_FALSE(first.process.wait_for_exit(3s)) << "the window stays open";
  first.process.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(wait_for_question(desktop, first));
  ASSERT_TRUE(press(desktop, first, "Escape"));
  EXPECT_EQ(first.process.wait_for_exit(60s), 2) << "closed without its library saved";

  EXPECT_EQ(integrity(data.database()), "ok");
  EXPECT_EQ(stored_rating(data.database()), 2) << "the second copy's work, untouched";
}

// The database alone is removed and a second copy starts before the
// owner's next save: the second makes nothing in the folder and says that
// another copy works with it; the owner makes the storage again with every
// key.
TEST(QuorlStorageFiles, ACopyThatDoesNotOwnTheStorageMakesNothingInIt) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("not-owner-makes-nothing");
  const fs::path first_errors = data.path / "first-errors.txt";
  const fs::path second_errors = data.path / "second-errors.txt";
  Editor first, second;
  ASSERT_TRUE(start_editor(desktop, data, first, first_errors));
  ASSERT_TRUE(settle(data));
  ASSERT_TRUE(press(desktop, first, "3"));
  ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
  {
    Paused held(first);
    for (const fs::path& file : database_files(data)) ASSERT_TRUE(fs::remove(file)) << file;
    ASSERT_TRUE(start_editor(desktop, data, second, second_errors));
    EXPECT_TRUE(wait_until([&] { return told(second_errors, kOtherCopyWorks); }, 30s))
        << read_text(second_errors);
    for (const fs::path& file : database_files(data)) {
      EXPECT_FALSE(fs::exists(file)) << file << " made by the copy that is not the owner";
    }
  }
  EXPECT_TRUE(wait_until([&] { return told(first_errors, kRemade); }, 60s))
      << read_text(first_errors);
  EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 30s));
  ASSERT_TRUE(press(desktop, second, "5"));
  close_editor(second);
  // Once the second window, drawn over it, is gone.
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, first.window).red < kInk; }, 30s))
      << "the owner tells no failure: " << read_text(first_errors);
  close_editor(first);

  EXPECT_EQ(integrity(data.database()), "ok");
  EXPECT_EQ(stored_rating(data.database()), 3);
  for (const char* key : {"quorl.preferences.v1", "quorl.session.v2", "quorl.presets.v1"}) {
    EXPECT_TRUE(stored(data.database(), key).has_value()) << key;
  }
}

// The write-ahead log is removed under the owner: the storage is made again
// with every key at its next save, so that a kill after it loses nothing;
// a copy started while the log is gone is told why it cannot read.
TEST(QuorlStorageFiles, ARemovedLogIsMadeAgainBeforeAKillCanLoseIt) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("log-removed");
  const fs::path errors = data.path / "errors.txt";
  const fs::path log = data.database().string() + "-wal";
  {
    Editor editor;
    ASSERT_TRUE(start_editor(desktop, data, editor, errors));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(desktop, editor, "3"));
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
    {
      SCOPED_TRACE("a second copy while the log is gone");
      Paused held(editor);
      ASSERT_TRUE(fs::remove(log));
      const auto [status, said] = failed_start(data, "second-errors.txt");
      EXPECT_EQ(status, 1) << said;
      EXPECT_NE(said.find(log.string() + " beside it was removed while another copy of Quorl "
                                         "works with it"),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("disk I/O error"), std::string::npos) << said;
      EXPECT_FALSE(fs::exists(log)) << "the copy that failed made no log";
    }
    ASSERT_TRUE(press(desktop, editor, "4"));
    EXPECT_TRUE(wait_until([&] { return told(errors, kRemade); }, 60s)) << read_text(errors);
    EXPECT_NE(read_text(errors).find("The file " + log.string()), std::string::npos)
        << "names the removed log: " << read_text(errors);
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 4; }, 60s));
    editor.process.signal(SIGKILL);
    ASSERT_EQ(editor.process.wait_for_exit(60s), 137);
  }
  expect_kept_across_a_restart(desktop, data, 4);
}

// A backup of the database, put back over it while the editor runs: the
// editor writes nothing more, and the backup reads whole, never with the
// editor's log; the window and its close say that nothing it saved is in
// that file, and the close keeps the window open at the first answer; the
// next start reads the backup.
TEST(QuorlStorageFiles, ABackupPutBackReadsWholeAndIsNotWrittenOver) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    const char* command;  // puts BACKUP in the place of DATABASE
  };
  for (const Case& c : {Case{"moved over it", "mv"}, Case{"copied over it", "cp"}}) {
    SCOPED_TRACE(c.name);
    Scratch data("backup-put-back");
    const fs::path errors = data.path / "errors.txt";
    const fs::path backup = data.path / "older.sqlite3";
    Editor editor;
    ASSERT_TRUE(start_editor(desktop, data, editor, errors));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(desktop, editor, "3"));
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2(data.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                SQLITE_OK);
      const std::string vacuum = "VACUUM INTO '" + backup.string() + "'";
      EXPECT_EQ(sqlite3_exec(db, vacuum.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    ASSERT_EQ(stored_rating(backup), 3);
    ASSERT_TRUE(press(desktop, editor, "5"));
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 5; }, 60s));

    const std::string put =
        std::string(c.command) + " '" + backup.string() + "' '" + data.database().string() + "'";
    ASSERT_EQ(std::system(put.c_str()), 0);
    ASSERT_TRUE(press(desktop, editor, "2"));
    EXPECT_TRUE(wait_until([&] { return told(errors, kReplaced); }, 60s)) << read_text(errors);
    EXPECT_TRUE(wait_until([&] { return told(errors, kNotInTheFilePutBack); }, 60s))
        << read_text(errors);
    EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red >= kInk; }, 30s));
    EXPECT_EQ(integrity(data.database()), "ok") << "read with no log but its own";
    EXPECT_EQ(stored_rating(data.database()), 3) << "the backup, not the editor's last save";

    editor.process.signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(wait_for_question(desktop, editor));
    EXPECT_TRUE(told(errors, kNotInTheStorage)) << read_text(errors);
    EXPECT_FALSE(told(errors, kKeptBefore)) << read_text(errors);
    ASSERT_TRUE(press(desktop, editor, "Return"));
    EXPECT_FALSE(editor.process.wait_for_exit(3s)) << "the window stays open";
    editor.process.signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(wait_for_question(desktop, editor));
    ASSERT_TRUE(press(desktop, editor, "Escape"));
    EXPECT_EQ(editor.process.wait_for_exit(60s), 2);
    EXPECT_EQ(integrity(data.database()), "ok");
    EXPECT_EQ(stored_rating(data.database()), 3);

    const fs::path restart_errors = data.path / "restart-errors.txt";
    Editor restarted;
    ASSERT_TRUE(start_editor(desktop, data, restarted, restart_errors));
    EXPECT_TRUE(wait_until([&] { return shown_stars(desktop, restarted.window) == 3; }, 60s))
        << "the restart reads the backup";
    close_editor(restarted);
    EXPECT_FALSE(told(restart_errors, "was damaged")) << read_text(restart_errors);
    EXPECT_EQ(integrity(data.database()), "ok");
  }
}

// The data folder removed and a file put in its place, so that the storage
// cannot be made again: the window and its close say that nothing of the
// library is saved anywhere, never that earlier work is kept; once the file
// goes, the next save makes the storage again with the window's work.
TEST(QuorlStorageFiles, AStorageThatCannotBeMadeAgainIsToldAsNotSavedAnywhere) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("cannot-make-again");
  const fs::path errors = data.path / "errors.txt";
  const fs::path folder = data.database().parent_path();
  Editor editor;
  ASSERT_TRUE(start_editor(desktop, data, editor, errors));
  ASSERT_TRUE(settle(data));
  ASSERT_TRUE(press(desktop, editor, "3"));
  ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  ASSERT_TRUE(press(desktop, editor, "4"));
  EXPECT_TRUE(wait_until([&] { return told(errors, kNothingSaved); }, 60s)) << read_text(errors);
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red >= kInk; }, 30s))
      << "the window says so";

  editor.process.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(wait_for_question(desktop, editor));
  EXPECT_TRUE(told(errors, kNothingSavedAsked)) << read_text(errors);
  EXPECT_FALSE(told(errors, kKeptBefore)) << read_text(errors);
  ASSERT_TRUE(press(desktop, editor, "Return"));
  EXPECT_FALSE(editor.process.wait_for_exit(3s)) << "the window stays open";

  fs::remove(folder);
  EXPECT_TRUE(wait_until([&] { return told(errors, kRemade); }, 60s)) << read_text(errors);
  EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 4; }, 30s));
  close_editor(editor);
  EXPECT_EQ(integrity(data.database()), "ok");
  EXPECT_EQ(stored_rating(data.database()), 4) << "the window's work, saved once it could be";
}

// The log removed between two saves and the editor killed before the next:
// each save was already in the database itself, so the next start has it.
TEST(QuorlStorageFiles, ALogRemovedBetweenSavesTakesNothingAlongWhenTheEditorIsKilled) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("log-removed-killed");
  const fs::path log = data.database().string() + "-wal";
  {
    Editor editor;
    ASSERT_TRUE(start_editor(desktop, data, editor));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(desktop, editor, "3"));
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
    // Held, so that no save of its own comes between the removal and the kill.
    editor.process.signal(SIGSTOP);
    ASSERT_TRUE(fs::remove(log));
    editor.process.signal(SIGKILL);
    ASSERT_EQ(editor.process.wait_for_exit(60s), 137);
  }
  expect_kept_across_a_restart(desktop, data, 3);
}

// A database damaged while no editor ran is never written into: the next
// start keeps it aside under a name that says so, tells where, and saves
// into a new one.
TEST(QuorlStorageFiles, ADamagedDatabaseIsKeptAsideAtStart) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("damaged");
  {
    Editor editor;
    ASSERT_TRUE(start_editor(desktop, data, editor));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(desktop, editor, "3"));
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
    close_editor(editor);
  }
  // The table's first page, overwritten as a failing disk or a stray write
  // would: the schema still reads.
  {
    std::fstream file(data.database(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 + 8);
    const std::string garbage(512, '\x5a');
    file.write(garbage.data(), std::streamsize(garbage.size()));
  }
  ASSERT_NE(integrity(data.database()), "ok");
  const std::string damaged = read_text(data.database());

  const fs::path errors = data.path / "errors.txt";
  Editor editor;
  ASSERT_TRUE(start_editor(desktop, data, editor, errors));
  EXPECT_TRUE(wait_until([&] { return told(errors, "was damaged; Quorl kept it as"); }, 30s))
      << read_text(errors);
  EXPECT_TRUE(wait_until([&] { return notice_ink(desktop, editor.window).red >= kInk; }, 30s))
      << "the window says so";
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(data.path / "quorl")) {
    if (entry.path().filename().string().starts_with("quorl.sqlite3.damaged-")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(read_text(errors).find(aside[0].string()), std::string::npos) << read_text(errors);
  EXPECT_EQ(read_text(aside[0]), damaged) << "kept as it was found";
  ASSERT_TRUE(press(desktop, editor, "4"));
  EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 4; }, 60s));
  close_editor(editor);
  EXPECT_EQ(integrity(data.database()), "ok");
  EXPECT_EQ(read_text(aside[0]), damaged);
}

// One database reached by two names: through a symbolic link the second
// copy knows of the first and saves nothing; a second hard link is refused,
// at start and at the next save.
TEST(QuorlStorageFiles, ADatabaseReachedThroughALinkHasOneOwner) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  {
    SCOPED_TRACE("a symbolic link");
    Scratch real("link-target"), linked("link-name");
    Editor owner, other;
    ASSERT_TRUE(start_editor(desktop, real, owner));
    ASSERT_TRUE(settle(real));
    fs::create_symlink(real.database(), linked.database());
    const fs::path errors = linked.path / "errors.txt";
    ASSERT_TRUE(start_editor(desktop, linked, other, errors));
    EXPECT_TRUE(wait_until([&] { return told(errors, kOtherCopyWorks); }, 30s))
        << read_text(errors);
    ASSERT_TRUE(press(desktop, other, "5"));
    ASSERT_TRUE(press(desktop, owner, "3"));
    EXPECT_TRUE(wait_until([&] { return stored_rating(real.database()) == 3; }, 60s));
    std::this_thread::sleep_for(6s);  // past the other copy's next autosave
    close_editor(other);
    close_editor(owner);
    EXPECT_TRUE(fs::is_symlink(linked.database()));
    EXPECT_EQ(integrity(real.database()), "ok");
    EXPECT_EQ(stored_rating(real.database()), 3) << "the owner's work, not the other copy's";
  }
  {
    SCOPED_TRACE("a hard link");
    Scratch data("hard-link"), other("hard-link-name");
    const fs::path errors = data.path / "errors.txt";
    Editor editor;
    ASSERT_TRUE(start_editor(desktop, data, editor, errors));
    ASSERT_TRUE(settle(data));
    ASSERT_TRUE(press(desktop, editor, "3"));
    ASSERT_TRUE(wait_until([&] { return stored_rating(data.database()) == 3; }, 60s));
    fs::create_hard_link(data.database(), other.database());
    ASSERT_TRUE(press(desktop, editor, "4"));
    EXPECT_TRUE(wait_until([&] { return told(errors, "2 names (hard links)"); }, 60s))
        << read_text(errors);
    EXPECT_EQ(stored_rating(data.database()), 3) << "nothing written while it has two names";
    const auto [status, said] = failed_start(other, "errors.txt");
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("2 names (hard links)"), std::string::npos) << said;
    fs::remove(other.database());
    EXPECT_TRUE(wait_until([&] { return stored_rating(data.database()) == 4; }, 60s))
        << "saved again once it has one name";
    close_editor(editor);
    EXPECT_EQ(integrity(data.database()), "ok");
  }
}

// A lock file planted as a link is named as one; a copy that only reads
// starts beside an owner while another process holds the write lock.
TEST(QuorlStorageFiles, ALinkedLockFileIsNamedAndAReaderDoesNotWaitForAWriter) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  {
    SCOPED_TRACE("a lock file that is a link");
    Scratch data("linked-lock");
    fs::create_symlink(data.path / "elsewhere", owner_file(data));
    const auto [status, said] = failed_start(data, "errors.txt");
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find(owner_file(data).string() + ": it is a symbolic link"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("Too many levels"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(data.path / "elsewhere")) << "the link was not followed";
  }
  {
    SCOPED_TRACE("the write lock held by another process");
    Scratch data("reader-beside-writer");
    Editor owner, reader;
    ASSERT_TRUE(start_editor(desktop, data, owner));
    ASSERT_TRUE(settle(data));
    HeldDatabase writer(data.database());
    ASSERT_TRUE(writer.held());
    const fs::path errors = data.path / "reader-errors.txt";
    ASSERT_TRUE(start_editor(desktop, data, reader, errors)) << read_text(errors);
    EXPECT_TRUE(wait_until([&] { return told(errors, kOtherCopyWorks); }, 30s))
        << read_text(errors);
    EXPECT_EQ(read_text(errors).find("database is locked"), std::string::npos) << read_text(errors);
    writer.release();
    close_editor(reader);
    close_editor(owner);
    EXPECT_EQ(integrity(data.database()), "ok");
  }
}

}  // namespace
