#include "storage/storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorl::storage {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  explicit TempFolder(const char* name)
      : path(fs::temp_directory_path() /
             ("quorl-storage-" + std::to_string(::getpid()) + "-" + name)) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Storage, ValuesSurviveReopenAndUnchangedTextsAreNotWritten) {
  TempFolder folder("reopen");
  const auto file = folder.path / "quorl.sqlite3";
  {
    auto storage = Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    EXPECT_FALSE(storage->get("quorl.session.v2").has_value());
    storage->set("quorl.session.v2", "(workspace:(),project_path:None)");
    storage->set("quorl.library.v1", std::string(100000, 'x'));
    storage->set("empty", "");
    auto first = storage->flush();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->keys_written, 3u);

    // The same texts again cost nothing on disk.
    storage->set("quorl.session.v2", "(workspace:(),project_path:None)");
    storage->set("quorl.library.v1", std::string(100000, 'x'));
    auto second = storage->flush();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->keys_written, 0u);

    storage->set("quorl.library.v1", "changed");
    auto third = storage->flush();
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->keys_written, 1u);
    EXPECT_EQ(third->bytes_written, 7u);
    // Set but never flushed: lost with the process, as a kill would lose it.
    storage->set("quorl.presets.v1", "[]");
  }
  auto again = Storage::open(file);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->get("quorl.session.v2"), "(workspace:(),project_path:None)");
  EXPECT_EQ(again->get("quorl.library.v1"), "changed");
  EXPECT_EQ(again->get("empty"), "");
  EXPECT_FALSE(again->get("quorl.presets.v1").has_value());
}

TEST(Storage, ATextOfSharedPiecesIsWrittenJoined) {
  TempFolder folder("pieces");
  const auto file = folder.path / "quorl.sqlite3";
  auto photos = std::make_shared<const std::vector<ComposedText::Piece>>(
      std::vector<ComposedText::Piece>{std::make_shared<const std::string>("(a)"),
                                       std::make_shared<const std::string>("(b)")});
  ComposedText library("[");
  library.append_joined(photos, ",").append("]");
  {
    auto storage = Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    storage->set_composed("quorl.library.v1", library);
    EXPECT_EQ(storage->get("quorl.library.v1"), "[(a),(b)]");
    auto first = storage->flush();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->keys_written, 1u);
    EXPECT_EQ(first->bytes_written, 9u);

    // The very same pieces, and the same text set plainly, mark nothing.
    storage->set_composed("quorl.library.v1", library);
    storage->set("quorl.library.v1", "[(a),(b)]");
    auto second = storage->flush();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->keys_written, 0u);
    ASSERT_TRUE(storage->wait_written());
  }
  auto again = Storage::open(file);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->get("quorl.library.v1"), "[(a),(b)]");
}

TEST(Storage, UnusableFilesAreReportedAndLeftUntouched) {
  TempFolder folder("unusable");
  struct Case {
    const char* name;
    std::string content;
    fs::perms perms;
    const char* reason;
  };
  const Case cases[] = {
      {"text", "these are the user's notes, not a database\n", fs::perms::owner_read |
       fs::perms::owner_write, "file is not a database"},
      {"zeros", std::string(8192, '\0') + "tail", fs::perms::owner_read | fs::perms::owner_write,
       "file is not a database"},
      {"readonly", "", fs::perms::owner_read | fs::perms::group_read, "the file is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder.path / c.name;
    if (std::string(c.name) == "readonly") {
      // A real database the user protected.
      auto made = Storage::open(file);
      ASSERT_TRUE(made.has_value());
      made->set("k", "v");
      ASSERT_TRUE(made->flush().has_value());
    } else {
      std::ofstream(file, std::ios::binary) << c.content;
    }
    fs::permissions(file, c.perms);
    const std::string before = read_file(file);
    const auto time_before = fs::last_write_time(file);

    const auto opened = Storage::open(file);
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().find("Cannot open the editor's storage " + file.string()),
              std::string::npos) << opened.error();
    EXPECT_NE(opened.error().find(c.reason), std::string::npos) << opened.error();

    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(fs::last_write_time(file), time_before);
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
  }
}

// A disk with no room left: opening a database that was closed cleanly needs
// room for its shared-memory index, and the refusal says that the disk is
// full rather than a bare "disk I/O error" that reads as a broken disk.
TEST(Storage, OpeningOnAFullDiskSaysThatThereIsNoRoom) {
  TempFolder folder("full");
  const fs::path disk = folder.path / "disk";
  fs::create_directories(disk);
  if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + disk.string() + "' 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "needs to mount a small file system (root)";
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { (void)std::system(("umount '" + path.string() + "'").c_str()); }
  } unmount{disk};
  const auto file = disk / "quorl.sqlite3";
  {
    auto storage = Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    storage->set("kept", "v1");
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written());
  }
  ASSERT_FALSE(fs::exists(file.string() + "-shm")) << "closed cleanly";
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const std::string before = read_file(file);

  const auto opened = Storage::open(file);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("Cannot open the editor's storage " + file.string()),
            std::string::npos)
      << opened.error();
  EXPECT_NE(opened.error().find("No space left on device"), std::string::npos) << opened.error();
  EXPECT_EQ(read_file(file), before);

  fs::remove(disk / "filler");
  auto reopened = Storage::open(file);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(reopened->get("kept"), "v1");
}

// Another program holding the database's write lock makes a write fail after
// the busy wait; the flush returns at once all the same, and the failed keys
// reach the disk with the next flush.
TEST(Storage, AFailedWriteIsReportedAndRetriedWithTheNextFlush) {
  TempFolder folder("retry");
  const auto file = folder.path / "quorl.sqlite3";
  auto storage = Storage::open(file);
  ASSERT_TRUE(storage.has_value()) << storage.error();
  storage->set("kept", "v1");
  ASSERT_TRUE(storage->flush().has_value());
  ASSERT_TRUE(storage->wait_written().has_value());

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  storage->set("kept", "v2");
  storage->set("new", "n1");
  const auto handed = storage->flush();
  ASSERT_TRUE(handed.has_value()) << handed.error();
  EXPECT_EQ(handed->keys_written, 2u);
  // The write waits on the lock while the UI side goes on.
  const auto pending = storage->wait_written(Deadline::zero());
  ASSERT_FALSE(pending.has_value());
  EXPECT_NE(pending.error().find("still being written"), std::string::npos) << pending.error();
  const auto failed = storage->wait_written();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("Cannot save the editor's storage"), std::string::npos)
      << failed.error();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // Nothing new was set: the next flush still reports the failure, and
  // carries the failed keys.
  storage->set("new", "n2");  // a newer text wins over the failed one
  const auto again = storage->flush();
  ASSERT_FALSE(again.has_value());
  ASSERT_TRUE(storage->wait_written().has_value());
  storage = Storage::open(folder.path / "other.sqlite3");  // drops and closes the first
  auto reopened = Storage::open(file);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(reopened->get("kept"), "v2");
  EXPECT_EQ(reopened->get("new"), "n2");
}

class CountingHook final : public RepaintHook {
 public:
  void request_repaint() override { ++count; }
  std::atomic<int> count{0};
};

// What the window shows of the writes: the reason while they fail, told
// through the hook when a run of failures begins and when it ends.
TEST(Storage, AFailingWriteIsSeenWithoutWaitingAndWakesTheWindowWhenItStartsAndEnds) {
  TempFolder folder("seen");
  const auto file = folder.path / "quorl.sqlite3";
  auto storage = Storage::open(file);
  ASSERT_TRUE(storage.has_value()) << storage.error();
  auto hook = std::make_shared<CountingHook>();
  storage->wake_on_write_state(hook);
  storage->set("kept", "v1");
  ASSERT_TRUE(storage->flush());
  ASSERT_TRUE(storage->wait_written());
  EXPECT_FALSE(storage->write_failure());
  EXPECT_EQ(hook->count, 0) << "a write that goes well wakes nobody";

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const char* text : {"v2", "v3"}) {
    storage->set("kept", text);
    (void)storage->flush();
    EXPECT_FALSE(storage->wait_written());
    EXPECT_EQ(storage->write_failure(), "database is locked");
  }
  EXPECT_EQ(hook->count, 1) << "once for the run of failures";
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  (void)storage->flush();
  ASSERT_TRUE(storage->wait_written());
  EXPECT_FALSE(storage->write_failure());
  EXPECT_EQ(hook->count, 2) << "and once when it is over";
}

// Only one process writes a storage file: the owner. Another keeps what it
// sets in memory, and the owner's texts stay as the owner wrote them.
TEST(Storage, OnlyTheOwnerOfAFileWritesIt) {
  TempFolder folder("owner");
  const auto file = folder.path / "quorl.sqlite3";
  {
    auto owner = claim_owner(file);
    ASSERT_TRUE(owner.has_value()) << owner.error();
    ASSERT_TRUE(owner->has_value()) << "the first claim owns it";
    auto second = claim_owner(file);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->has_value()) << "a second claim finds it owned";

    auto written = Storage::open(file);
    ASSERT_TRUE(written.has_value()) << written.error();
    written->set("work", "the owner's");
    ASSERT_TRUE(written->flush());
    ASSERT_TRUE(written->wait_written());

    auto reader = Storage::open(file);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    reader->keep_in_memory();
    EXPECT_TRUE(reader->kept_in_memory());
    reader->set("work", "the other's");
    const auto flushed = reader->flush();
    ASSERT_TRUE(flushed.has_value()) << flushed.error();
    EXPECT_EQ(flushed->keys_written, 0u);
    ASSERT_TRUE(reader->wait_written());
    EXPECT_EQ(reader->get("work"), "the other's") << "kept in its memory";
  }
  auto again = Storage::open(file);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->get("work"), "the owner's");
  auto claimed = claim_owner(file);
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  EXPECT_TRUE(claimed->has_value()) << "free again once the owner is gone";
}

// The owner lock file looks like a stale file and may be removed or replaced
// at any time. Removed, the owner claims it anew at its next flush, even one
// with nothing to write, so that a copy started later finds it owned;
// replaced by another process's claim, the owner writes nothing more and
// says so, once, through the hook.
TEST(Storage, AnOwnerClaimsARemovedLockFileAnewAndStopsWritingOnceTakenOver) {
  TempFolder folder("reclaim");
  const auto file = folder.path / "quorl.sqlite3";
  const fs::path lock_file = folder.path / "quorl.sqlite3.owner";
  auto storage = Storage::open(file);
  ASSERT_TRUE(storage.has_value()) << storage.error();
  auto claimed = claim_owner(file);
  ASSERT_TRUE(claimed.has_value() && claimed->has_value());
  storage->write_as_owner(std::move(**claimed));
  auto hook = std::make_shared<CountingHook>();
  storage->wake_on_write_state(hook);
  EXPECT_EQ(storage->ownership(), Ownership::Owner);
  EXPECT_EQ(owner_running(file), true);

  fs::remove(lock_file);
  EXPECT_EQ(owner_running(file), std::nullopt) << "nothing to look at";
  ASSERT_TRUE(storage->flush()) << "nothing to write, and yet the claim is looked after";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (owner_running(file) != true && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(owner_running(file), true) << "the removed lock file was claimed anew";
  auto late = claim_owner(file);
  ASSERT_TRUE(late.has_value()) << late.error();
  EXPECT_FALSE(late->has_value()) << "a copy started now is the second";
  storage->set("work", "while owned");
  ASSERT_TRUE(storage->flush());
  ASSERT_TRUE(storage->wait_written());
  EXPECT_EQ(storage->ownership(), Ownership::Owner);

  // Another process removes the file and claims a new one in its place.
  fs::remove(lock_file);
  auto other = claim_owner(file);
  ASSERT_TRUE(other.has_value() && other->has_value());
  storage->set("work", "after the take-over");
  ASSERT_TRUE(storage->flush());
  EXPECT_TRUE(storage->wait_written()) << "not a failed write: nothing was to be written";
  EXPECT_EQ(storage->ownership(), Ownership::TakenOver);
  EXPECT_FALSE(storage->write_failure());
  EXPECT_EQ(hook->count, 1) << "the window is woken to say so";
  const auto later = storage->flush();
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(later->keys_written, 0u);
  EXPECT_TRUE(storage->kept_in_memory());
  EXPECT_EQ(storage->get("work"), "after the take-over") << "kept in memory";

  auto reader = Storage::open(file);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(reader->get("work"), "while owned");
}

// A copy that does not own the file looks, at each flush, whether its owner
// still runs; the look holds nothing, so a claim made in the same instant
// still wins, and the copy goes on writing nothing.
TEST(Storage, ACopyBesideTheOwnerSeesItEndWithoutKeepingAnyoneFromClaiming) {
  TempFolder folder("beside");
  const auto file = folder.path / "quorl.sqlite3";
  auto owner = claim_owner(file);
  ASSERT_TRUE(owner.has_value() && owner->has_value());
  auto copy = Storage::open(file);
  ASSERT_TRUE(copy.has_value()) << copy.error();
  copy->keep_in_memory_beside_owner();
  auto hook = std::make_shared<CountingHook>();
  copy->wake_on_write_state(hook);
  ASSERT_TRUE(copy->flush());
  EXPECT_EQ(copy->ownership(), Ownership::OtherCopy);
  EXPECT_EQ(hook->count, 0);

  owner->reset();  // the owner ends
  ASSERT_TRUE(copy->flush());
  EXPECT_EQ(copy->ownership(), Ownership::OtherClosed);
  EXPECT_EQ(hook->count, 1) << "the window is woken to say so";
  copy->set("work", "the copy's");
  const auto flushed = copy->flush();
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  EXPECT_EQ(flushed->keys_written, 0u) << "still nothing written";

  // A third copy claims while the second looks: the look's shared lock,
  // held here longer than any look holds it, is waited out.
  {
    const int look = ::open((folder.path / "quorl.sqlite3.owner").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    ASSERT_EQ(::flock(look, LOCK_SH | LOCK_NB), 0);
    std::thread release([look] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(look);
    });
    auto during = claim_owner(file);
    release.join();
    ASSERT_TRUE(during.has_value()) << during.error();
    EXPECT_TRUE(during->has_value()) << "a look is no owner";
  }
  auto third = claim_owner(file);
  ASSERT_TRUE(third.has_value() && third->has_value());
  ASSERT_TRUE(copy->flush());
  EXPECT_EQ(copy->ownership(), Ownership::OtherCopy) << "an owner runs again";
  EXPECT_EQ(hook->count, 2);
}

// A child forked without exec (a box of the window system's runs in one)
// inherits every descriptor: it must keep no claim on the storage, and must
// end with the process that forked it, however that ends.
TEST(Storage, AForkedChildKeepsNoClaimAndEndsWithItsParent) {
  TempFolder folder("forked");
  const auto file = folder.path / "quorl.sqlite3";
  const fs::path lock_file = folder.path / "quorl.sqlite3.owner";
  // The test's own child stands in for the editor; it is a subreaper, so the
  // forked child comes back to it to be waited for once its parent is gone.
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper > 0) setpgid(helper, helper);
  if (helper == 0) {
    setpgid(0, 0);  // ended whole by the test when it hangs
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int pids[2], ready[2];
    if (pipe(pids) != 0 || pipe(ready) != 0) _exit(10);
    const pid_t editor = fork();
    if (editor == 0) {
      auto claimed = claim_owner(file);
      if (!claimed || !*claimed) _exit(11);
      const pid_t box = fork();
      if (box == 0) {
        close(ready[0]);
        for (int fd = 3; fd < 1024; ++fd) {
          char target[4096] = {};
          const std::string link = "/proc/self/fd/" + std::to_string(fd);
          const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
          if (n > 0 && lock_file == fs::path(std::string(target, std::size_t(n)))) _exit(3);
        }
        const char mark = 'r';
        if (write(ready[1], &mark, 1) != 1) _exit(5);
        pause();
        _exit(4);
      }
      if (write(pids[1], &box, sizeof box) != ssize_t(sizeof box)) _exit(12);
      close(ready[1]);  // a child that ends early ends the read
      char mark = 0;
      if (read(ready[0], &mark, 1) != 1) _exit(12);
      // The claim ends with this process; the child must not carry it on.
      _exit(0);
    }
    close(ready[0]);
    close(ready[1]);
    pid_t box = -1;
    if (read(pids[0], &box, sizeof box) != ssize_t(sizeof box)) _exit(13);
    int status = 0;
    waitpid(editor, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(14);
    // Bounded: a child that lives on ends this helper with a failure.
    for (int tries = 0; tries < 1000; ++tries) {
      if (waitpid(box, &status, WNOHANG) == box) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) _exit(15);  // it held the claim
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) _exit(16);
        auto again = claim_owner(file);
        _exit(again && *again ? 0 : 17);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(box, SIGKILL);
    _exit(18);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(helper, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-helper, SIGKILL);
      waitpid(helper, &status, 0);
      FAIL() << "the forked child's test did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "15: the forked child held the claim; 16, 18: it outlived its parent";
}

// Copies of the editor started at the same moment on a fresh data folder
// race to create the database, switch it to write-ahead logging and create
// its table; every one of them must wait its turn rather than fail.
TEST(Storage, CopiesOpeningAFreshDatabaseAtOnceAllSucceed) {
  TempFolder folder("race");
  constexpr int kRounds = 40;
  constexpr int kCopies = 4;
  for (int round = 0; round < kRounds; ++round) {
    const auto file = folder.path / ("round" + std::to_string(round) + ".sqlite3");
    int gate[2];
    int errors[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(errors), 0);
    std::vector<pid_t> children;
    for (int copy = 0; copy < kCopies; ++copy) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        ::close(errors[0]);
        char byte = 0;
        (void)!::read(gate[0], &byte, 1);  // returns when the parent closes the gate
        auto report = [&](const std::string& text) {
          const std::string line = text + "\n";
          (void)!::write(errors[1], line.data(), line.size());
          std::_Exit(1);
        };
        auto storage = Storage::open(file);
        if (!storage) report(storage.error());
        storage->set("copy" + std::to_string(copy), "here");
        if (auto flushed = storage->flush(); !flushed) report(flushed.error());
        if (auto written = storage->wait_written(); !written) report(written.error());
        std::_Exit(0);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(errors[1]);
    ::close(gate[1]);  // all copies start now
    std::string reported;
    char buffer[512];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, n);
    ::close(errors[0]);
    for (pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " status " << status;
    }
    ASSERT_EQ(reported, "") << "round " << round;
    auto storage = Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    for (int copy = 0; copy < kCopies; ++copy) {
      EXPECT_EQ(storage->get("copy" + std::to_string(copy)), "here") << "round " << round;
    }
  }
}

TEST(Storage, DataDirectoryFollowsXdgDataHome) {
  TempFolder folder("xdg");
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
  const auto file = default_storage_file();
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->parent_path(), folder.path / "quorl");
  EXPECT_TRUE(fs::is_directory(folder.path / "quorl"));
}

// Each save writes every key with the same generation number inside a long
// value; a kill at any moment must leave all keys at one whole generation.
std::string generation_value(int generation, int key) {
  std::string text = "gen:" + std::to_string(generation) + ":";
  text.append(static_cast<std::size_t>(200000 + key * 1000), static_cast<char>('a' + key));
  return text + ":end";
}

// Saves new generations until killed; writes one byte to `ready` once the
// first one is on disk, so that every kill lands among saves in progress.
[[noreturn]] void save_forever(const fs::path& file, int ready) {
  auto storage = Storage::open(file);
  if (!storage) std::_Exit(2);
  int generation = 0;
  if (auto text = storage->get("k0")) generation = std::atoi(text->c_str() + 4);
  for (bool first = true;; first = false) {
    ++generation;
    for (int key = 0; key < 4; ++key) {
      storage->set("k" + std::to_string(key), generation_value(generation, key));
    }
    if (!storage->flush()) std::_Exit(3);
    if (first) {
      if (!storage->wait_written()) std::_Exit(4);
      const char byte = 1;
      if (::write(ready, &byte, 1) != 1) std::_Exit(5);
    }
  }
}

TEST(Storage, KilledMidSaveNeverLeavesAPartValue) {
  TempFolder folder("kill");
  const auto file = folder.path / "quorl.sqlite3";
  std::mt19937 random(12345);
  int last_generation = 0;
  for (int round = 0; round < 25; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      save_forever(file, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the saving child failed before its first save: " << status;

    auto storage = Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    auto first = storage->get("k0");
    ASSERT_TRUE(first.has_value());
    const int generation = std::atoi(first->c_str() + 4);
    EXPECT_GT(generation, last_generation);
    last_generation = generation;
    for (int key = 0; key < 4; ++key) {
      EXPECT_EQ(storage->get("k" + std::to_string(key)), generation_value(generation, key))
          << "round " << round << " key " << key;
    }
  }
}

}  // namespace
}  // namespace quorl::storage
