#include "storage/storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/small_disk.h"
#include "tests/support/wait.h"

namespace quorl::storage {
namespace {

namespace fs = std::filesystem;
using quorl::test::wait_until;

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

// Long enough for any write here to end, on a loaded machine too.
Deadline write_limit() { return Deadline::after(std::chrono::seconds(60)); }

// A storage opened at `file` with `key` set to `value` and written to the
// disk within the write limit.
Result<Storage> written_with(const fs::path& file, std::string_view key, std::string value) {
  QUORL_TRY(storage, Storage::open(file));
  storage.set(key, std::move(value));
  QUORL_CHECK(storage.flush());
  QUORL_CHECK(storage.wait_written(write_limit()));
  return storage;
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
  if (!quorl::test::mount_small_disk(disk, 256)) {
    GTEST_SKIP() << "needs to mount a small file system (root)";
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { quorl::test::unmount_small_disk(path); }
  } unmount{disk};
  const auto file = disk / "quorl.sqlite3";
  {
    auto storage = written_with(file, "kept", "v1");
    ASSERT_TRUE(storage.has_value()) << storage.error();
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
  auto storage = written_with(file, "kept", "v1");
  ASSERT_TRUE(storage.has_value()) << storage.error();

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
  // The next autosave comes while that write still waits, with nothing
  // changed since: the failed keys go out with it, and the failure stays.
  storage->set("kept", "v4");
  (void)storage->flush();
  EXPECT_FALSE(storage->wait_written(Deadline::after(std::chrono::milliseconds(200))))
      << "the write waits for the lock";
  (void)storage->flush();
  EXPECT_FALSE(storage->wait_written(write_limit()));
  EXPECT_EQ(storage->write_failure(), "database is locked");
  EXPECT_EQ(hook->count, 1);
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

    auto written = written_with(file, "work", "the owner's");
    ASSERT_TRUE(written.has_value()) << written.error();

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

// Whether a process holds the lock of the file itself, as a copy that looks
// only at the file sees it.
bool file_lock_held(const fs::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The owner lock file looks like a stale file and may be removed or replaced
// at any time. Removed, the claim stands: a copy started at once is the
// second, and the owner locks the file anew at its next flush, even one with
// nothing to write. Replaced by a file another process holds (one that locks
// only the file), the owner writes nothing more and says so, once, through
// the hook.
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
  EXPECT_EQ(owner_running(file), true) << "still owned with its lock file gone";
  {
    auto at_once = claim_owner(file);
    ASSERT_TRUE(at_once.has_value()) << at_once.error();
    EXPECT_FALSE(at_once->has_value()) << "a copy started before the next flush is the second";
  }
  ASSERT_TRUE(storage->flush()) << "nothing to write, and yet the claim is looked after";
  ASSERT_TRUE(wait_until([&] { return file_lock_held(lock_file); }))
      << "the removed lock file was locked anew";
  auto late = claim_owner(file);
  ASSERT_TRUE(late.has_value()) << late.error();
  EXPECT_FALSE(late->has_value()) << "a copy started now is the second";
  storage->set("work", "while owned");
  ASSERT_TRUE(storage->flush());
  ASSERT_TRUE(storage->wait_written());
  EXPECT_EQ(storage->ownership(), Ownership::Owner);

  // Another process removes the file and locks a new one in its place.
  fs::remove(lock_file);
  const int other = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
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
  EXPECT_EQ(owner_running(file), true) << "the other process holds the file";
  ::close(other);
  auto free_again = claim_owner(file);
  ASSERT_TRUE(free_again.has_value()) << free_again.error();
  EXPECT_TRUE(free_again->has_value()) << "the copy that lost the claim holds nothing of it";

  auto reader = Storage::open(file);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(reader->get("work"), "while owned");
}

// A data folder may be a link to one on another disk: the owner reached
// through it keeps its claim flush after flush, and a copy through either
// name is the second.
TEST(Storage, AnOwnerThroughALinkedFolderKeepsItsClaim) {
  TempFolder folder("linked");
  const fs::path real = folder.path / "real";
  const fs::path linked = folder.path / "linked";
  fs::create_directories(real);
  fs::create_directory_symlink(real, linked);
  const auto file = linked / "quorl.sqlite3";
  auto storage = Storage::open(file);
  ASSERT_TRUE(storage.has_value()) << storage.error();
  auto claimed = claim_owner(file);
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  ASSERT_TRUE(claimed->has_value());
  storage->write_as_owner(std::move(**claimed));
  for (const char* work : {"first", "second"}) {
    storage->set("work", work);
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written());
    EXPECT_EQ(storage->ownership(), Ownership::Owner) << work;
  }
  for (const fs::path& other : {file, real / "quorl.sqlite3"}) {
    auto copy = claim_owner(other);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_FALSE(copy->has_value()) << other;
  }
  auto reader = Storage::open(real / "quorl.sqlite3");
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(reader->get("work"), "second");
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

  // A third copy claims while the second looks: the look's shared locks on
  // the folder and the lock file, held here longer than any look holds
  // them, are waited out.
  {
    std::vector<int> looks;
    for (const fs::path& looked : {folder.path, folder.path / "quorl.sqlite3.owner"}) {
      looks.push_back(::open(looked.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_GE(looks.back(), 0) << looked;
      ASSERT_EQ(::flock(looks.back(), LOCK_SH | LOCK_NB), 0) << looked;
    }
    std::thread release([looks] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int look : looks) ::close(look);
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
  const fs::path real_folder = fs::canonical(folder.path);  // as the descriptors name it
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
          // The lock file's descriptor or the folder's: either holds the claim.
          const fs::path named(std::string(target, std::size_t(n > 0 ? n : 0)));
          if (n > 0 && (named == real_folder / lock_file.filename() || named == real_folder)) {
            _exit(3);
          }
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
    const bool all_closed = quorl::test::read_until_closed(errors[0], reported);
    ::close(errors[0]);
    for (pid_t child : children) {
      const auto status = quorl::test::wait_for_child(child);
      EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
          << "round " << round << " status " << (status ? *status : -1) << " (-1: it hung)";
    }
    EXPECT_TRUE(all_closed) << "round " << round << ": a copy hung";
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

// Every key and text of the database at `file`, read without the storage
// code; empty when it cannot be read.
std::map<std::string, std::string> keys_in(const fs::path& file) {
  std::map<std::string, std::string> keys;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key, value FROM kv", -1, &select, nullptr) == SQLITE_OK) {
      while (sqlite3_step(select) == SQLITE_ROW) {
        keys[reinterpret_cast<const char*>(sqlite3_column_text(select, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
      }
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return keys;
}

void remove_database(const fs::path& file, bool with_log) {
  fs::remove(file);
  if (with_log) {
    fs::remove(file.string() + "-wal");
    fs::remove(file.string() + "-shm");
  }
}

// A storage whose database is removed under it: the next flush, whether or
// not a key changed, makes it again with every key, those read at open
// included, says so once, and writes the later keys there.
TEST(Storage, ARemovedDatabaseIsMadeAgainWithEveryKey) {
  struct Case {
    const char* name;
    void (*remove)(const fs::path& file);
    bool change_after;  // a key changes between the removal and the flush
    bool held;          // another connection has the database open meanwhile
  };
  const Case cases[] = {
      {"the database, its log and index, then a change",
       [](const fs::path& file) { remove_database(file, true); }, true, false},
      {"the database, its log and index, nothing changed after",
       [](const fs::path& file) { remove_database(file, true); }, false, false},
      // Its own log and index stay behind, and SQLite would read them as the
      // new database's.
      {"the database alone", [](const fs::path& file) { remove_database(file, false); }, true,
       false},
      {"the database alone, which another program holds open",
       [](const fs::path& file) { remove_database(file, false); }, true, true},
      {"the whole folder", [](const fs::path& file) { fs::remove_all(file.parent_path()); }, true,
       false},
  };
  // Over many pages, which stay in the removed file: a new database that
  // took the removed one's log as its own would be missing them.
  const std::string earlier_text(50000, 'e');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("removed");
    const auto file = folder.path / "data" / "quorl.sqlite3";
    fs::create_directories(file.parent_path());
    {
      auto earlier = Storage::open(file);
      ASSERT_TRUE(earlier.has_value()) << earlier.error();
      earlier->set("read at open", earlier_text);
      ASSERT_TRUE(earlier->flush());
    }
    auto storage = Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    auto hook = std::make_shared<CountingHook>();
    storage->wake_on_write_state(hook);
    storage->set("written", "before the removal");
    storage->set("changed", "before the removal");
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written(write_limit()));
    EXPECT_FALSE(storage->take_remade());
    struct Holder {
      sqlite3* db = nullptr;
      ~Holder() { sqlite3_close(db); }
    } holder;
    if (c.held) {
      ASSERT_EQ(sqlite3_open(file.c_str(), &holder.db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(holder.db, "SELECT count(*) FROM kv", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }

    c.remove(file);
    ASSERT_FALSE(fs::exists(file));
    if (c.change_after) storage->set("changed", "after the removal");
    ASSERT_TRUE(storage->flush());
    const auto written = storage->wait_written(write_limit());
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_TRUE(storage->take_remade());
    EXPECT_FALSE(storage->take_remade()) << "told once";
    EXPECT_EQ(hook->count, 1) << "an idle window is woken to tell it";
    const std::map<std::string, std::string> every_key{
        {"read at open", earlier_text},
        {"written", "before the removal"},
        {"changed", c.change_after ? "after the removal" : "before the removal"}};
    EXPECT_EQ(keys_in(file), every_key);

    // Later writes go to the new database, which is not made again.
    storage->set("later", "after it was made again");
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written(write_limit()));
    EXPECT_FALSE(storage->take_remade());
    EXPECT_EQ(keys_in(file).count("later"), 1u);
    storage = Storage::open(folder.path / "other.sqlite3");  // closes the first
    auto reopened = Storage::open(file);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(reopened->get("changed"), every_key.at("changed"));
    EXPECT_EQ(reopened->get("later"), "after it was made again");
  }
}

// A small file system of its own, mounted over `path` while it lives (root
// only), that can be filled to the last byte.
struct SmallDisk {
  fs::path path;
  bool mounted = false;
  explicit SmallDisk(fs::path where) : path(std::move(where)) {
    fs::create_directories(path);
    mounted = quorl::test::mount_small_disk(path, 256);
  }
  ~SmallDisk() {
    if (mounted) quorl::test::unmount_small_disk(path);
  }
  void fill() const {
    std::ofstream filler(path / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void free_room() const { fs::remove(path / "filler"); }
};

// Where the removed database cannot be made again, each flush fails with
// the reason, and once the cause is gone the next one makes it with every key.
TEST(Storage, ARemovedDatabaseThatCannotBeMadeAgainFailsEachFlushUntilItCan) {
  struct Case {
    const char* name;
    bool needs_mount;
    const char* reason;
  };
  const Case cases[] = {
      {"a file in the place of its folder", false, "its folder cannot be made again"},
      {"a full disk", true, "disk is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("not-made");
    const fs::path data = folder.path / "data";
    std::optional<SmallDisk> disk;
    if (c.needs_mount) {
      disk.emplace(data);
      // The last case: the others have run.
      if (!disk->mounted) GTEST_SKIP() << "needs to mount a small file system (root)";
    }
    const auto file = data / "quorl" / "quorl.sqlite3";
    fs::create_directories(file.parent_path());
    auto storage = written_with(file, "kept", std::string(2000, 'k'));
    ASSERT_TRUE(storage.has_value()) << storage.error();

    // The removed files keep their room while anything holds them open; here
    // the test does, so that closing them in the storage frees nothing.
    struct HeldOpen {
      std::vector<int> fds;
      void release() {
        for (int fd : fds) {
          if (fd >= 0) ::close(fd);
        }
        fds.clear();
      }
      ~HeldOpen() { release(); }
    } held;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      held.fds.push_back(::open((file.string() + suffix).c_str(), O_RDONLY | O_CLOEXEC));
    }
    fs::remove_all(file.parent_path());
    if (disk) {
      disk->fill();
    } else {
      std::ofstream(file.parent_path()) << "not a folder";
    }
    storage->set("new", "after the removal");
    for (int flush = 0; flush < 2; ++flush) {
      (void)storage->flush();
      const auto failed = storage->wait_written(write_limit());
      ASSERT_FALSE(failed.has_value()) << "flush " << flush;
      EXPECT_NE(failed.error().find("Cannot save the editor's storage " + file.string()),
                std::string::npos)
          << failed.error();
      EXPECT_NE(failed.error().find(c.reason), std::string::npos) << failed.error();
      EXPECT_TRUE(storage->write_failure().has_value());
      EXPECT_FALSE(storage->take_remade());
    }

    if (disk) {
      disk->free_room();
    } else {
      fs::remove(file.parent_path());
    }
    held.release();
    (void)storage->flush();
    const auto written = storage->wait_written(write_limit());
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_FALSE(storage->write_failure().has_value());
    EXPECT_TRUE(storage->take_remade());
    const std::map<std::string, std::string> every_key{{"kept", std::string(2000, 'k')},
                                                       {"new", "after the removal"}};
    EXPECT_EQ(keys_in(file), every_key);
    storage = Storage::open(folder.path / "other.sqlite3");  // closes it before unmounting
  }
}

// What stands at the path is not the removed database: the storage never
// writes over it, and says so, until it is moved away.
TEST(Storage, AFileInTheRemovedDatabasesPlaceIsNeverWrittenOver) {
  struct Case {
    const char* name;
    void (*put)(const fs::path& file);  // after the database was removed
    const char* reason;
  };
  const Case cases[] = {
      {"another database",
       [](const fs::path& file) {
         remove_database(file, true);
         sqlite3* db = nullptr;
         sqlite3_open(file.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE notes (text); INSERT INTO notes VALUES ('mine')",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "another file took its place"},
      {"a text file",
       [](const fs::path& file) {
         remove_database(file, true);
         std::ofstream(file) << "the user's notes\n";
       },
       "another file took its place"},
      // SQLite would read it as the new database's own.
      {"a log that is not the removed database's",
       [](const fs::path& file) {
         remove_database(file, true);
         std::ofstream(file.string() + "-wal") << "another program's log";
       },
       "-wal beside it is not its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("replaced");
    const auto file = folder.path / "quorl.sqlite3";
    auto storage = written_with(file, "kept", "v1");
    ASSERT_TRUE(storage.has_value()) << storage.error();

    c.put(file);
    const fs::path put = fs::exists(file) ? file : fs::path(file.string() + "-wal");
    const std::string before = read_file(put);
    storage->set("kept", "v2");
    for (int flush = 0; flush < 2; ++flush) {
      (void)storage->flush();
      const auto refused = storage->wait_written(write_limit());
      ASSERT_FALSE(refused.has_value()) << "flush " << flush;
      EXPECT_NE(refused.error().find(c.reason), std::string::npos) << refused.error();
    }
    EXPECT_EQ(read_file(put), before);
    if (put != file) {
      EXPECT_FALSE(fs::exists(file)) << "no database beside another's log";
    }

    fs::rename(put, folder.path / "moved away");
    (void)storage->flush();
    const auto written = storage->wait_written(write_limit());
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_TRUE(storage->take_remade());
    EXPECT_EQ(keys_in(file), (std::map<std::string, std::string>{{"kept", "v2"}}));
    EXPECT_EQ(read_file(folder.path / "moved away"), before);
  }
}

// The files in `folder`, by name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A copy that found another process owning the storage reads what is
// there and makes nothing in the folder: no database where there is none,
// no log or index where the owner's were removed (it says why it cannot
// read instead), and it waits for no writer.
TEST(Storage, ACopyBesideTheOwnerReadsWithoutMakingAnything) {
  struct Case {
    const char* name;
    bool database;           // the owner has written one
    const char* removed;     // then removed beside it: "", "-wal" or "-shm"
    bool writer_holds_lock;  // another connection is in the middle of a write
    const char* refusal;     // empty: the copy reads the owner's keys
  };
  const Case cases[] = {
      {"no database yet", false, "", false, ""},
      {"the owner's database", true, "", false, ""},
      {"while another connection writes", true, "", true, ""},
      {"its log removed", true, "-wal", false, "-wal beside it was removed while another copy"},
      {"its index removed", true, "-shm", false, "-shm beside it was removed while another copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("beside-owner");
    const auto file = folder.path / "quorl.sqlite3";
    std::optional<Storage> owner;
    if (c.database) {
      auto opened = written_with(file, "work", "the owner's");
      ASSERT_TRUE(opened.has_value()) << opened.error();
      owner.emplace(std::move(*opened));
      if (*c.removed) fs::remove(file.string() + c.removed);
    }
    sqlite3* writer = nullptr;
    if (c.writer_holds_lock) {
      ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const auto before = names_in(folder.path);
    const auto started = std::chrono::steady_clock::now();
    auto copy = Storage::read_beside_owner(file);
    const auto took = std::chrono::steady_clock::now() - started;
    sqlite3_close_v2(writer);  // rolls back
    EXPECT_EQ(names_in(folder.path), before) << "nothing made or removed";
    if (*c.refusal) {
      ASSERT_FALSE(copy.has_value());
      EXPECT_NE(copy.error().find(c.refusal), std::string::npos) << copy.error();
      EXPECT_EQ(copy.error().find("disk I/O error"), std::string::npos) << copy.error();
      continue;
    }
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_LT(took, std::chrono::seconds(4)) << "it waited for the writer";
    EXPECT_EQ(copy->ownership(), Ownership::OtherCopy);
    EXPECT_EQ(copy->get("work"),
              c.database ? std::optional<std::string>("the owner's") : std::nullopt);
    copy->set("work", "the copy's");
    ASSERT_TRUE(copy->flush());
    EXPECT_EQ(names_in(folder.path), before) << "its flush makes nothing either";
  }
}

// An owner just starting makes its log, then its index (or the other way
// round): a copy started beside it in that moment waits for the second and
// reads the owner's keys, not telling the one not made yet as removed.
TEST(Storage, ACopyStartedAsTheOwnerMakesItsLogAndIndexWaitsForBoth) {
  for (const char* late : {"-shm", "-wal"}) {
    SCOPED_TRACE(late);
    TempFolder folder("owner-starting");
    const auto file = folder.path / "quorl.sqlite3";
    auto owner = written_with(file, "work", "the owner's");
    ASSERT_TRUE(owner.has_value()) << owner.error();
    // The owner's own file, away for a moment and then back where it was.
    const fs::path made = file.string() + late;
    const fs::path away = folder.path / "not made yet";
    fs::rename(made, away);
    std::thread appears([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      fs::rename(away, made);
    });
    auto copy = Storage::read_beside_owner(file);
    appears.join();
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(copy->ownership(), Ownership::OtherCopy);
    EXPECT_EQ(copy->get("work"), std::optional<std::string>("the owner's"));
  }
}

// The storage of `file` as the editor opens it: claimed, then read.
Result<Storage> open_owned(const fs::path& file) {
  QUORL_TRY(claim, claim_owner(file));
  if (!claim) return fail("another process owns " + file.string());
  QUORL_TRY(storage, Storage::open(file));
  storage.write_as_owner(std::move(*claim));
  return storage;
}

// The owner's claim taken by another process: with its own database still
// at the path what it saved is kept (TakenOver); with its folder removed
// and the other's made in its place nothing of it is on disk (Lost), which
// its last wait says.
TEST(Storage, AClaimLostWithTheFilesIsToldApartFromOneTakenOver) {
  struct Case {
    const char* name;
    bool folder_removed;
    Ownership after;
  };
  for (const Case& c : {Case{"the lock file replaced", false, Ownership::TakenOver},
                        Case{"the folder removed and made by another", true, Ownership::Lost}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder("lost");
    const auto file = folder.path / "data" / "quorl.sqlite3";
    fs::create_directories(file.parent_path());
    auto storage = open_owned(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    storage->set("work", "the first's");
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written(write_limit()));

    std::optional<OwnerLock> other;
    int other_file = -1;
    if (c.folder_removed) {
      fs::remove_all(file.parent_path());
      fs::create_directories(file.parent_path());
      auto taken = claim_owner(file);
      ASSERT_TRUE(taken.has_value() && taken->has_value()) << "the new folder is free";
      other.emplace(std::move(**taken));
      auto second = written_with(file, "work", "the second's");
      ASSERT_TRUE(second.has_value()) << second.error();
    } else {
      fs::remove(file.string() + ".owner");
      other_file = ::open((file.string() + ".owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(::flock(other_file, LOCK_EX | LOCK_NB), 0);
    }
    storage->set("work", "after");
    ASSERT_TRUE(storage->flush());
    const auto waited = storage->wait_written(write_limit());
    EXPECT_EQ(storage->ownership(), c.after);
    if (c.after == Ownership::Lost) {
      ASSERT_FALSE(waited.has_value());
      EXPECT_NE(waited.error().find("nothing of this window's library is saved anywhere"),
                std::string::npos)
          << waited.error();
      EXPECT_EQ(keys_in(file).at("work"), "the second's") << "the other's storage untouched";
    } else {
      EXPECT_TRUE(waited.has_value()) << waited.error();
      EXPECT_EQ(keys_in(file).at("work"), "the first's") << "what it saved is kept";
    }
    storage = Storage::open(folder.path / "other.sqlite3");  // closes it
    if (other_file >= 0) ::close(other_file);
  }
}

// The log or the index of the open database removed: the next flush makes
// the storage again with every key and names what was removed, so that a
// reader of the file alone finds everything.
TEST(Storage, ARemovedLogOrIndexIsMadeAgainWithEveryKey) {
  for (const std::string suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    TempFolder folder("log-removed");
    const auto file = folder.path / "quorl.sqlite3";
    auto storage = written_with(file, "first", std::string(30000, 'f'));
    ASSERT_TRUE(storage.has_value()) << storage.error();
    fs::remove(file.string() + suffix);
    storage->set("second", "after the removal");
    ASSERT_TRUE(storage->flush());
    const auto written = storage->wait_written(write_limit());
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(storage->take_remade(), file.string() + suffix);
    EXPECT_FALSE(storage->take_remade()) << "told once";
    // Read from the file alone: nothing is left in a removed log.
    storage = Storage::open(folder.path / "other.sqlite3");
    const std::map<std::string, std::string> every_key{{"first", std::string(30000, 'f')},
                                                       {"second", "after the removal"}};
    EXPECT_EQ(keys_in(file), every_key);
    for (const auto& name : names_in(folder.path)) {
      EXPECT_EQ(name.find(".new-"), std::string::npos) << "left behind: " << name;
    }
  }
}

// A whole copy of the database as it stands, as a user's backup is made.
void back_up(const fs::path& file, const fs::path& backup) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::string vacuum = "VACUUM INTO '" + backup.string() + "'";
  const int made = sqlite3_exec(db, vacuum.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(made, SQLITE_OK) << backup;
}

// A backup put in the database's place, moved or copied over it, is never
// written, and never read with the storage's log: a reader finds the backup
// whole.
TEST(Storage, ABackupPutBackIsReadWithoutTheStoragesLog) {
  struct Case {
    const char* name;
    void (*put)(const fs::path& backup, const fs::path& file);
  };
  const Case cases[] = {
      {"moved over it",
       [](const fs::path& backup, const fs::path& file) { fs::rename(backup, file); }},
      {"copied over it",
       [](const fs::path& backup, const fs::path& file) {
         fs::copy_file(backup, file, fs::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("backup");
    const auto file = folder.path / "quorl.sqlite3";
    const auto backup = folder.path / "older.sqlite3";
    auto storage = written_with(file, "work", "older");
    ASSERT_TRUE(storage.has_value()) << storage.error();
    ASSERT_NO_FATAL_FAILURE(back_up(file, backup));
    for (int i = 0; i < 40; ++i) storage->set("page " + std::to_string(i), std::string(3000, 'n'));
    storage->set("work", "newer");
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written(write_limit()));

    c.put(backup, file);
    storage->set("work", "newest");
    for (int flush = 0; flush < 2; ++flush) {
      (void)storage->flush();
      const auto refused = storage->wait_written(write_limit());
      ASSERT_FALSE(refused.has_value()) << "flush " << flush;
      EXPECT_NE(refused.error().find("another file took its place"), std::string::npos)
          << refused.error();
    }
    EXPECT_EQ(keys_in(file), (std::map<std::string, std::string>{{"work", "older"}}));
    storage = Storage::open(folder.path / "other.sqlite3");  // closes it
    EXPECT_EQ(keys_in(file), (std::map<std::string, std::string>{{"work", "older"}}));
  }
}

// The text of `key` in the database file alone, as a start after a kill
// reads it once the log beside it was removed: opened as a file that no
// log goes with. None when there is no file, or no such key.
std::optional<std::string> in_file_alone(const fs::path& file, const char* key) {
  if (!fs::exists(file)) return std::nullopt;
  const fs::path copy = file.parent_path().parent_path() / "read-alone.sqlite3";
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  std::optional<std::string> text;
  sqlite3* db = nullptr;
  const std::string uri = "file:" + copy.string() + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
      SQLITE_OK) {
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
  fs::remove(copy);
  return text;
}

// A log in the place of the storage's: SQLite would read it as the
// database's own, so the storage cannot be made again beside it.
void replace_log(const fs::path& file) {
  fs::remove(file.string() + "-wal");
  std::ofstream(file.string() + "-wal") << "another program's log";
}

// Each reason a write is refused leaves the disk holding something else of
// what was saved, and `kept_on_disk` says which: it is checked here against
// what the file at the path holds on its own, as the next start would read
// it. A save is folded into the database at once, so that a log removed
// after it takes nothing along; one that a reader held in the log is not.
TEST(Storage, WhatARefusedWriteLeavesOnTheDiskIsToldAsItIs) {
  struct Case {
    const char* name;
    bool reader_holds_the_save;  // a reader's snapshot from before it
    void (*refuse)(const fs::path& file, const fs::path& backup);
    Kept kept;
    std::optional<std::string> on_disk;  // "work" in the file alone
  };
  const Case cases[] = {
      {"a backup moved over it", false,
       [](const fs::path& file, const fs::path& backup) { fs::rename(backup, file); },
       Kept::Replaced, "older"},
      {"a backup copied over it", false,
       [](const fs::path& file, const fs::path& backup) {
         fs::copy_file(backup, file, fs::copy_options::overwrite_existing);
       },
       Kept::Replaced, "older"},
      {"a second name", false,
       [](const fs::path& file, const fs::path&) {
         fs::create_hard_link(file, file.parent_path().parent_path() / "second name");
       },
       Kept::UntilFailure, "saved"},
      {"marked read-only", false,
       [](const fs::path& file, const fs::path&) {
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
       },
       Kept::UntilFailure, "saved"},
      {"removed with its folder, which cannot be made again", false,
       [](const fs::path& file, const fs::path&) {
         fs::remove_all(file.parent_path());
         std::ofstream(file.parent_path()) << "not a folder";
       },
       Kept::Removed, std::nullopt},
      {"its log removed once the save was folded in", false,
       [](const fs::path& file, const fs::path&) { replace_log(file); }, Kept::UntilFailure,
       "saved"},
      {"its log removed while a reader held the save in it", true,
       [](const fs::path& file, const fs::path&) { replace_log(file); }, Kept::OlderSave,
       "older"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("kept");
    const auto file = folder.path / "quorl" / "quorl.sqlite3";
    const auto backup = folder.path / "older.sqlite3";
    fs::create_directories(file.parent_path());
    auto storage = open_owned(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    storage->set("work", "older");
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written(write_limit()));
    ASSERT_NO_FATAL_FAILURE(back_up(file, backup));
    sqlite3* reader = nullptr;
    struct Closer {
      sqlite3*& db;
      ~Closer() { sqlite3_close(db); }
    } closer{reader};
    if (c.reader_holds_the_save) {
      ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM kv", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    for (int i = 0; i < 20; ++i) storage->set("page " + std::to_string(i), std::string(3000, 'p'));
    storage->set("work", "saved");
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written(write_limit()));
    EXPECT_EQ(storage->kept_on_disk(), Kept::Everything);

    c.refuse(file, backup);
    sqlite3_close(std::exchange(reader, nullptr));
    storage->set("work", "later");
    (void)storage->flush();
    const auto refused = storage->wait_written(write_limit());
    if (refused.has_value()) {
      ADD_FAILURE() << "the write is not refused";
      continue;
    }
    EXPECT_EQ(storage->kept_on_disk(), c.kept) << refused.error();
    EXPECT_EQ(in_file_alone(file, "work"), c.on_disk) << "what the disk holds";
  }
}

// What a run killed while it made the database again left beside it goes
// once a copy owns the storage, and only that: plain files of this user's
// of that exact name, never a link, a folder or a look-alike; a copy that
// does not own the storage removes nothing.
TEST(Storage, TheOwnerRemovesWhatAKilledRemakeLeftAndNothingElse) {
  struct Name {
    const char* name;
    bool left_by_a_remake;
  };
  const Name names[] = {
      {"quorl.sqlite3.new-Ab3dE9", true},
      {"quorl.sqlite3.new-Ab3dE9-wal", true},
      {"quorl.sqlite3.new-zz0099-shm", true},
      {"quorl.sqlite3.new-Q1w2E3-journal", true},
      {"quorl.sqlite3.new-Ab3dE", false},
      {"quorl.sqlite3.new-Ab3dE9x", false},
      {"quorl.sqlite3.new-Ab3dE9.txt", false},
      {"quorl.sqlite3.new-Ab3dE9-wal.bak", false},
      {"quorl.sqlite3.new-Ab_dE9", false},
      {"other.sqlite3.new-Ab3dE9", false},
      {"quorl.sqlite3.damaged-20260102-150405", false},
  };
  TempFolder folder("leftovers");
  const auto file = folder.path / "quorl.sqlite3";
  for (const Name& n : names) std::ofstream(folder.path / n.name) << "made by " << n.name;
  const fs::path target = folder.path / "linked-to";
  std::ofstream(target) << "the link's target";
  fs::create_symlink(target, folder.path / "quorl.sqlite3.new-Linked");
  fs::create_directory(folder.path / "quorl.sqlite3.new-Folder");
  const bool root = ::geteuid() == 0;
  const fs::path anothers = folder.path / "quorl.sqlite3.new-Others";
  if (root) {
    std::ofstream(anothers) << "another user's";
    ASSERT_EQ(::chown(anothers.c_str(), 65534, 65534), 0);
  }
  const auto all_there = [&] {
    for (const Name& n : names) {
      EXPECT_EQ(read_file(folder.path / n.name), std::string("made by ") + n.name) << n.name;
    }
  };
  {
    SCOPED_TRACE("copies that do not own the storage");
    auto beside = Storage::read_beside_owner(file);
    ASSERT_TRUE(beside.has_value()) << beside.error();
    auto unclaimed = Storage::open(file);
    ASSERT_TRUE(unclaimed.has_value()) << unclaimed.error();
    all_there();
  }
  auto storage = open_owned(file);
  ASSERT_TRUE(storage.has_value()) << storage.error();
  for (const Name& n : names) {
    EXPECT_EQ(fs::exists(folder.path / n.name), !n.left_by_a_remake) << n.name;
    if (!n.left_by_a_remake) {
      EXPECT_EQ(read_file(folder.path / n.name), std::string("made by ") + n.name) << n.name;
    }
  }
  EXPECT_TRUE(fs::is_symlink(folder.path / "quorl.sqlite3.new-Linked"));
  EXPECT_EQ(read_file(target), "the link's target");
  EXPECT_TRUE(fs::is_directory(folder.path / "quorl.sqlite3.new-Folder"));
  if (root) {
    EXPECT_TRUE(fs::exists(anothers)) << "another user's file";
  }
  storage->set("work", "saved");
  ASSERT_TRUE(storage->flush());
  ASSERT_TRUE(storage->wait_written(write_limit()));
  EXPECT_EQ(keys_in(file), (std::map<std::string, std::string>{{"work", "saved"}}));
}

// At open: a database that fails SQLite's quick check is kept aside as it
// is, under a name that says so, and a new one made; one with two names is
// refused, whoever opens it.
TEST(Storage, ADamagedDatabaseIsKeptAsideAndOneWithTwoNamesRefused) {
  TempFolder folder("damaged");
  const auto file = folder.path / "quorl.sqlite3";
  {
    auto storage = Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    storage->set("work", std::string(20000, 'w'));
    ASSERT_TRUE(storage->flush());
  }
  {
    std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(4096 + 8);
    const std::string garbage(512, '\x5a');
    damage.write(garbage.data(), std::streamsize(garbage.size()));
  }
  const std::string damaged = read_file(file);
  {
    auto storage = Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    ASSERT_TRUE(storage->kept_aside().has_value());
    const fs::path aside = *storage->kept_aside();
    EXPECT_EQ(aside.parent_path(), folder.path);
    EXPECT_TRUE(aside.filename().string().starts_with("quorl.sqlite3.damaged-")) << aside;
    EXPECT_EQ(read_file(aside), damaged) << "never written into";
    EXPECT_FALSE(storage->get("work").has_value()) << "a new database";
    storage->set("work", "new");
    ASSERT_TRUE(storage->flush());
    ASSERT_TRUE(storage->wait_written(write_limit()));
  }
  EXPECT_EQ(keys_in(file), (std::map<std::string, std::string>{{"work", "new"}}));
  auto again = Storage::open(file);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(again->kept_aside().has_value()) << "a whole database stays";
  again = Storage::open(folder.path / "other.sqlite3");

  fs::create_hard_link(file, folder.path / "second name.sqlite3");
  for (const bool owner : {true, false}) {
    SCOPED_TRACE(owner ? "the owner" : "a copy beside it");
    auto refused = owner ? Storage::open(file) : Storage::read_beside_owner(file);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("the file has 2 names (hard links)"), std::string::npos)
        << refused.error();
  }
}

// A database path through symbolic links, relative or not, names the file
// they lead to, where the owner lock belongs.
TEST(Storage, AStorageFileThroughLinksResolvesToTheRealFile) {
  TempFolder folder("resolve");
  const fs::path real = folder.path / "disk" / "quorl" / "quorl.sqlite3";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "";
  fs::create_directories(folder.path / "home" / "quorl");
  const fs::path absolute = folder.path / "home" / "quorl" / "quorl.sqlite3";
  fs::create_symlink(real, absolute);
  const fs::path relative = folder.path / "relative.sqlite3";
  fs::create_symlink("home/quorl/quorl.sqlite3", relative);
  const fs::path dangling = folder.path / "dangling.sqlite3";
  fs::create_symlink("disk/quorl/not-yet.sqlite3", dangling);
  EXPECT_EQ(resolve_storage_file(absolute), fs::canonical(real));
  EXPECT_EQ(resolve_storage_file(relative), fs::canonical(real));
  EXPECT_EQ(resolve_storage_file(real), fs::canonical(real));
  EXPECT_EQ(resolve_storage_file(dangling), fs::canonical(real.parent_path()) / "not-yet.sqlite3");
}

// Sets or clears the immutable flag of `file` (as chattr does); the errno
// of a refusal, 0 when done.
int set_immutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

// Files made immutable on request, and mutable again however the test ends
// (declared after the folder that holds them, so that it can be removed).
struct ImmutableFiles {
  std::vector<fs::path> files;
  int set(bool on) const {
    for (const fs::path& file : files) {
      if (const int error = set_immutable(file, on)) return error;
    }
    return 0;
  }
  ~ImmutableFiles() { (void)set(false); }
};

struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() { (void)!::pipe(ends); }
  ~Pipe() {
    for (int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  void close(int which) {
    ::close(ends[which]);
    ends[which] = -1;
  }
};

// One line from `fd` within `limit`, without its line break; nothing when
// the writer ended or fell silent.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char byte = 0;
    if (::read(fd, &byte, 1) != 1) return std::nullopt;
    if (byte == '\n') return line;
    line += byte;
  }
}

// The exit status of `child` once it ended within `limit` (128 + the signal
// that ended it); killed and nothing when it did not.
std::optional<int> exit_status(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a process of its own, which SQLite may end with SIGBUS: saves "kept"
// once per byte from `commands` (v1 at once, then v2, v3, v4) and answers
// each with "written" or the error; closes the storage after the last.
[[noreturn]] void save_on_command(const fs::path& file, int commands, int answers) {
  auto answer = [&](const std::string& text) {
    const std::string line = text + "\n";
    if (::write(answers, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::_Exit(3);
    }
  };
  {
    auto storage = Storage::open(file);
    if (!storage) {
      answer(storage.error());
      std::_Exit(1);
    }
    for (const char* text : {"v1", "v2", "v3", "v4"}) {
      if (std::string(text) != "v1") {
        char byte = 0;
        if (::read(commands, &byte, 1) != 1) std::_Exit(2);
      }
      storage->set("kept", text);
      (void)storage->flush();
      const auto written = storage->wait_written();
      answer(written ? "written" : written.error());
    }
    char byte = 0;
    if (::read(commands, &byte, 1) != 1) std::_Exit(2);
  }  // closed here, beside files it may not write
  std::_Exit(0);
}

// The write-ahead log, or the log and its index, made immutable under a
// running storage: each write fails with the system's reason, never ends the
// process, and the storage writes again once they may be written.
TEST(Storage, AnImmutableWriteAheadLogIsToldWithTheSystemsReason) {
  struct Case {
    const char* name;
    std::vector<const char*> suffixes;
    const char* reason;
  };
  const Case cases[] = {
      {"the log", {"-wal"}, "disk I/O error (Operation not permitted)"},
      // SQLite writes the index through a memory mapping.
      {"the log and its index",
       {"-wal", "-shm"},
       "-shm beside it cannot be written (Operation not permitted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("immutable");
    const auto file = folder.path / "quorl.sqlite3";
    ImmutableFiles immutable;
    for (const char* suffix : c.suffixes) immutable.files.emplace_back(file.string() + suffix);
    Pipe commands, answers;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      commands.close(1);
      answers.close(0);
      save_on_command(file, commands.ends[0], answers.ends[1]);
    }
    struct EndChild {
      pid_t pid;
      ~EndChild() {
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } end_child{child};
    commands.close(0);
    answers.close(1);
    const auto next = [&]() -> std::optional<std::string> {
      const char byte = 1;
      if (::write(commands.ends[1], &byte, 1) != 1) return std::nullopt;
      return read_line(answers.ends[0], std::chrono::seconds(30));
    };

    ASSERT_EQ(read_line(answers.ends[0], std::chrono::seconds(30)), "written");
    if (const int refused = immutable.set(true)) {
      GTEST_SKIP() << "cannot make files immutable here (" << std::strerror(refused)
                   << "): needs CAP_LINUX_IMMUTABLE";
    }
    const auto refused = next();
    ASSERT_TRUE(refused.has_value())
        << "the saving process ended with " << exit_status(child, {}).value_or(-1);
    EXPECT_NE(refused->find("Cannot save the editor's storage " + file.string() + ": "),
              std::string::npos)
        << *refused;
    EXPECT_NE(refused->find(c.reason), std::string::npos) << *refused;

    ASSERT_EQ(immutable.set(false), 0);
    EXPECT_EQ(next(), "written") << "writable again, the next flush writes";

    ASSERT_EQ(immutable.set(true), 0);
    const auto again = next();
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->find(c.reason), std::string::npos) << *again;
    const char close = 1;
    ASSERT_EQ(::write(commands.ends[1], &close, 1), 1);
    EXPECT_EQ(exit_status(child, std::chrono::seconds(30)), 0)
        << "closing beside files it may not write ends the process cleanly";
    ASSERT_EQ(immutable.set(false), 0);
    auto reopened = Storage::open(file);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(reopened->get("kept"), "v3");
  }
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
    // Its first save, or its end, within the limit: a child that hangs
    // before it is a failure, not a test that waits for ever.
    pollfd saved{ready[0], POLLIN, 0};
    char byte = 0;
    const bool started =
        ::poll(&saved, 1, int(std::chrono::milliseconds(quorl::test::kWaitLimit).count())) == 1 &&
        ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    ::kill(child, SIGKILL);
    const auto ended = quorl::test::wait_for_child(child);
    const int status = ended.value_or(-1);
    ASSERT_TRUE(started) << "the saving child failed before its first save, or hung: " << status;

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
