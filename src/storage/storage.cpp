#include "storage/storage.h"

#include "base/forked_children.h"
#include "base/thread_name.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <system_error>
#include <vector>

namespace quorl::storage {
namespace {

constexpr const char* kFileName = "quorl.sqlite3";

void close_db(sqlite3* db) { sqlite3_close_v2(db); }

using Database = std::unique_ptr<sqlite3, void (*)(sqlite3*)>;
using Texts = std::map<std::string, std::shared_ptr<const ComposedText>, std::less<>>;

std::string describe(const std::filesystem::path& file, std::string_view reason) {
  return "Cannot open the editor's storage " + file.string() + ": " + std::string(reason);
}

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The errno of the last failed call on the write-ahead log, as SQLite's file
// layer keeps it; 0 when there was none or the log is not open.
int log_errno(sqlite3* db) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
      !log->pMethods) {
    return 0;
  }
  int error = 0;
  return log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &error) == SQLITE_OK ? error : 0;
}

// SQLite's sentence for an I/O error names no cause ("disk I/O error", which
// reads as a broken disk); the system's reason, most often a full disk, is
// what the user can act on. SQLite reads errno for it only after its own
// clean-up, which may have reset it (a write to a log made immutable comes
// back with none); its file layer still holds the errno of the failed call,
// on the log where the writes go, else on the database itself.
std::string reason_of(sqlite3* db) {
  std::string reason = sqlite3_errmsg(db);
  if ((sqlite3_extended_errcode(db) & 0xff) != SQLITE_IOERR) return reason;
  int system = sqlite3_system_errno(db);
  if (system == 0) system = log_errno(db);
  if (system == 0) sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &system);
  if (system != 0) reason += " (" + std::string(std::strerror(system)) + ")";
  return reason;
}

// One file while it exists: what a path names is compared with it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file `file` names now; nothing, with errno telling why, when none.
std::optional<FileId> file_at(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

std::filesystem::path log_of(const std::filesystem::path& file) {
  return file.string() + "-wal";
}
std::filesystem::path index_of(const std::filesystem::path& file) {
  return file.string() + "-shm";
}

// The files of an open database, as its paths named them once it was set up.
struct DatabaseFiles {
  FileId database;
  std::optional<FileId> log;
  std::optional<FileId> index;
};

std::optional<DatabaseFiles> files_of(const std::filesystem::path& file) {
  const auto database = file_at(file);
  if (!database) return std::nullopt;
  return DatabaseFiles{*database, file_at(log_of(file)), file_at(index_of(file))};
}

// SQLite writes the index of the write-ahead log ("FILE-shm") through a
// shared memory mapping, where a write the system refuses (the file made
// immutable) ends the process with SIGBUS instead of failing; so whether it
// may be written is asked before each write, and before closing.
std::optional<std::string> unwritable_index(const std::filesystem::path& file) {
  const std::string index = index_of(file).string();
  if (::faccessat(AT_FDCWD, index.c_str(), W_OK, AT_EACCESS) == 0) return std::nullopt;
  const int error = errno;
  if (error == ENOENT) return std::nullopt;
  return "the file " + index + " beside it cannot be written (" + std::strerror(error) + ")";
}

// Closing normally folds the write-ahead log into the database and then
// removes the log and its index by their names. SQLite itself leaves that
// out for a database no longer at its path (it compares the inode only);
// where the index cannot be written it must be left out too.
void close_database(Database& db, bool fold_log) {
  if (!db) return;
  if (!fold_log) sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  db.reset();
}

constexpr std::string_view kReplaced =
    "another file took its place while Quorl ran, and Quorl does not write over a file it did "
    "not make; move that file away to save here again";

// How long a copy of the editor waits for another copy that holds the
// database: a save, or the first set-up of a fresh file.
constexpr int kBusyMilliseconds = 5000;

// SQLite skips its busy handler where waiting could deadlock, as when two
// connections that both read the file try to switch it to write-ahead logging
// at once; such a statement is tried again here, within the same budget.
int exec_waiting(sqlite3* db, const char* sql, Deadline deadline) {
  for (;;) {
    const int rc = exec(db, sql);
    if ((rc & 0xff) != SQLITE_BUSY || deadline.expired()) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Opens the database at `file` (making it when `create`) and readies it:
// write-ahead logging and the table. Fails with the reason alone.
Result<Database> connect(const std::filesystem::path& file, bool create) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  Database db(raw, close_db);
  if (rc != SQLITE_OK) return fail(raw ? reason_of(raw) : sqlite3_errstr(rc));
  if (sqlite3_db_readonly(raw, "main") == 1) return fail("the file is read-only");
  // Before the first statement: a second copy started at the same moment
  // waits for the first one's set-up instead of failing.
  sqlite3_busy_timeout(raw, kBusyMilliseconds);
  const auto setup_deadline = Deadline::after(std::chrono::milliseconds(kBusyMilliseconds));

  // Reading the schema first makes a file that is not a database fail here,
  // before anything is written to it.
  if (exec_waiting(raw, "SELECT count(*) FROM sqlite_master", setup_deadline) != SQLITE_OK) {
    return fail(reason_of(raw));
  }
  // Write-ahead logging: a commit is atomic even when the process is killed
  // in the middle of it; NORMAL sync keeps a save to one fsync at checkpoints.
  // The table is created under the write lock taken up front, so a copy that
  // created it a moment earlier cannot make this one's snapshot stale.
  if (exec_waiting(raw, "PRAGMA journal_mode=WAL", setup_deadline) != SQLITE_OK ||
      exec(raw, "PRAGMA synchronous=NORMAL") != SQLITE_OK ||
      exec_waiting(raw, "BEGIN IMMEDIATE", setup_deadline) != SQLITE_OK) {
    return fail(reason_of(raw));
  }
  if (exec(raw,
           "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) "
           "WITHOUT ROWID") != SQLITE_OK ||
      exec(raw, "COMMIT") != SQLITE_OK) {
    std::string reason = reason_of(raw);
    exec(raw, "ROLLBACK");
    return fail(reason);
  }
  return db;
}

}  // namespace

Result<std::filesystem::path> data_directory() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return fail("Cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
  }
  auto folder = base / "quorl";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Cannot create the data folder " + folder.string() + ": " + ec.message());
  return folder;
}

Result<std::filesystem::path> default_storage_file() {
  QUORL_TRY(folder, data_directory());
  return folder / kFileName;
}

// The writer owns the database connection after open(). Pending keys are a
// map rather than a queue of batches: flushes that pile up while a slow write
// runs collapse into one, newest text per key.
struct Storage::Writer {
  std::filesystem::path file;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  Texts pending;
  Texts failed;
  std::optional<std::string> error;   // the sentence, while writes fail
  std::optional<std::string> reason;  // its reason alone
  bool remade = false;                // until the UI takes it
  std::shared_ptr<RepaintHook> state_hook;  // told when `error` comes or goes
  std::uint64_t handed = 0;   // flushes handed over
  std::uint64_t finished = 0; // flushes written or failed
  bool taken_over = false;    // another process holds the claim now
  bool claim_lost = false;    // the writer thread's: found so by the last write
  bool stop = false;
  std::thread thread;

  // The writer thread's alone.
  // Before the connection, so that it is let go only after the connection
  // closed: closing may still write (a checkpoint of the log).
  std::optional<OwnerLock> owner;  // set once under `mutex`, before the first flush
  Database db{nullptr, close_db};  // none after its file was replaced
  DatabaseFiles identity;          // the files of `db`, or of the one made for it
  Texts stored;                    // every key's text as the database holds it
  bool whole = false;              // the next write carries every key: a new database
  bool made_again = false;         // the last write filled a new database

  Result<void> follow_path();
  Result<void> make_again();
  Result<void> set_up();
  Result<void> write(const Texts& batch);
  void run();
  // With `mutex` held: nothing more is written; `lock` is unlocked while the
  // window is woken.
  void note_taken_over(std::unique_lock<std::mutex>& lock);
};

// A user or a clean-up tool may remove the database under the running
// editor; writes to the removed file would vanish with it. The path must
// still name the open database: a removed one is made again and gets every
// key, and another file put in its place is never written over.
Result<void> Storage::Writer::follow_path() {
  const std::optional<FileId> now = file_at(file);
  const int error = errno;
  if (now && *now == identity.database) {
    if (db) return {};
    // Made again by this writer, but not set up then (a full disk).
    QUORL_CHECK(set_up());
    return {};
  }
  close_database(db, false);
  if (now) return fail(std::string(kReplaced));
  if (error != ENOENT && error != ENOTDIR) {
    return fail("it cannot be reached (" + std::string(std::strerror(error)) + ")");
  }
  return make_again();
}

// Connects to the database this writer made at the path, and learns its
// log and index once SQLite has made them.
Result<void> Storage::Writer::set_up() {
  QUORL_TRY(opened, connect(file, false));
  if (file_at(file) != identity.database) return fail(std::string(kReplaced));
  db = std::move(opened);
  identity.log = file_at(log_of(file));
  identity.index = file_at(index_of(file));
  return {};
}

Result<void> Storage::Writer::make_again() {
  const std::string removed = "it was removed while Quorl ran, and ";
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(removed + "its folder cannot be made again (" + ec.message() + ")");
  // The removed database's own log and index stay where only its database
  // was removed, and SQLite would read them as the new one's: they go. Any
  // other file there is left alone.
  const std::pair<std::filesystem::path, std::optional<FileId>> journal[] = {
      {log_of(file), identity.log}, {index_of(file), identity.index}};
  for (const auto& [left, own] : journal) {
    const std::optional<FileId> there = file_at(left);
    if (!there) continue;
    if (there != own) {
      return fail(removed + left.string() +
                  " beside it is not its own, and Quorl makes no new database beside another's "
                  "log; move that file away to save here again");
    }
    if (!std::filesystem::remove(left, ec)) {
      return fail(removed + "its old " + left.string() + " cannot be removed (" + ec.message() +
                  ")");
    }
  }
  // Made here and by this process alone: a file that appears meanwhile is
  // left to whoever put it there.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return fail(std::string(kReplaced));
    return fail(removed + "a new one cannot be made (" + std::strerror(error) + ")");
  }
  struct stat made {};
  const bool known = ::fstat(fd, &made) == 0;
  ::close(fd);
  if (!known) return fail(removed + "the new one cannot be read");
  identity = DatabaseFiles{FileId{made.st_dev, made.st_ino}, std::nullopt, std::nullopt};
  whole = true;
  return set_up();
}

Result<void> Storage::Writer::write(const Texts& batch) {
  made_again = false;
  // Looked at before the path is followed: a copy whose claim another took
  // over makes nothing again and writes nothing.
  claim_lost = owner && !owner->confirm();
  if (claim_lost) return {};
  QUORL_CHECK(follow_path());
  if (batch.empty() && !whole) return {};
  if (auto index = unwritable_index(file)) return fail(std::move(*index));
  Texts everything;
  if (whole) {
    everything = stored;
    for (const auto& [key, value] : batch) everything.insert_or_assign(key, value);
  }
  sqlite3* raw = db.get();
  // The reason alone: run() puts it into its sentence.
  auto error_text = [&] { return reason_of(raw); };
  if (exec(raw, "BEGIN IMMEDIATE") != SQLITE_OK) return fail(error_text());
  auto rollback = [&](std::string text) {
    exec(raw, "ROLLBACK");
    return fail(std::move(text));
  };
  // Under the write lock: a copy that claims the file from now on reads it
  // only once this commit is in.
  claim_lost = owner && !owner->confirm();
  if (claim_lost) {
    exec(raw, "ROLLBACK");
    return {};
  }
  Statement upsert;
  if (sqlite3_prepare_v2(raw,
                         "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         -1, &upsert.stmt, nullptr) != SQLITE_OK) {
    return rollback(error_text());
  }
  for (const auto& [key, value] : whole ? everything : batch) {
    // A text of many pieces is joined here, on the writer's own thread.
    std::string joined;
    const std::string* text = value->single_piece();
    if (!text) {
      joined = value->str();
      text = &joined;
    }
    sqlite3_bind_text(upsert.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text64(upsert.stmt, 2, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(upsert.stmt) != SQLITE_DONE) return rollback(error_text());
    sqlite3_reset(upsert.stmt);
  }
  if (exec(raw, "COMMIT") != SQLITE_OK) return rollback(error_text());
  for (const auto& [key, value] : batch) stored.insert_or_assign(key, value);
  made_again = std::exchange(whole, false);
  return {};
}

void Storage::Writer::run() {
  set_current_thread_name("storage-writer");
  std::unique_lock lock(mutex);
  for (;;) {
    // A flush with nothing changed still comes: the path is looked at.
    wake.wait(lock, [&] { return stop || finished != handed; });
    if (finished == handed) break;  // stopping with nothing left to write
    auto batch = std::move(pending);
    pending.clear();
    // The keys of a failed write go out again with the next one, whichever
    // flush asked for it; a newer text of a key wins.
    batch.merge(failed);
    failed.clear();
    const std::uint64_t upto = handed;
    lock.unlock();
    Result<void> written = [&]() -> Result<void> {
      try {
        return write(batch);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    lock.lock();
    if (claim_lost) {
      note_taken_over(lock);
      finished = upto;
      idle.notify_all();
      continue;
    }
    const bool failing_before = error.has_value();
    if (written) {
      error.reset();
      reason.reset();
      remade = remade || made_again;
    } else {
      reason = written.error();
      error = "Cannot save the editor's storage " + file.string() + ": " + *reason;
      // Kept for the next flush, unless a newer text already waits.
      for (auto& [key, value] : batch) {
        if (!pending.contains(key)) failed.insert_or_assign(key, std::move(value));
      }
    }
    // Told before anyone waiting sees the write end.
    if ((failing_before != error.has_value() || made_again) && state_hook) {
      const std::shared_ptr<RepaintHook> hook = state_hook;
      lock.unlock();
      hook->request_repaint();
      lock.lock();
    }
    finished = upto;
    idle.notify_all();
  }
  idle.notify_all();
  lock.unlock();
  close_database(db, file_at(file) == identity.database && !unwritable_index(file));
}

void Storage::Writer::note_taken_over(std::unique_lock<std::mutex>& lock) {
  if (taken_over) return;
  taken_over = true;
  // What waits was this process's to write; the file is another's now.
  pending.clear();
  failed.clear();
  error.reset();
  reason.reset();
  if (const std::shared_ptr<RepaintHook> hook = state_hook) {
    lock.unlock();
    hook->request_repaint();
    lock.lock();
  }
}

Storage::Storage(std::filesystem::path file, std::unique_ptr<Writer> writer,
                 std::map<std::string, Entry, std::less<>> data)
    : file_(std::move(file)), writer_(std::move(writer)), data_(std::move(data)) {}
Storage::Storage(Storage&&) noexcept = default;
Storage& Storage::operator=(Storage&& other) noexcept {
  if (this != &other) {
    Storage dropped(std::move(*this));
    file_ = std::move(other.file_);
    writer_ = std::move(other.writer_);
    data_ = std::move(other.data_);
    in_memory_only_ = other.in_memory_only_;
    ownership_ = other.ownership_;
  }
  return *this;
}
Storage::~Storage() {
  if (!writer_) return;
  {
    std::lock_guard lock(writer_->mutex);
    writer_->stop = true;
  }
  writer_->wake.notify_all();
  if (writer_->thread.joinable()) writer_->thread.join();
}

Result<Storage> Storage::open(const std::filesystem::path& file) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(file, ec);
  if (existed && !std::filesystem::is_regular_file(file, ec)) {
    return fail(describe(file, "it is not a file"));
  }
  // An existing file we may not write would be opened read-only by SQLite and
  // then fail at the first save; say so now instead.
  // No write bit at all counts too: the user marked it read-only, and even a
  // process that could override that must not write through it.
  const bool no_write_bits =
      existed && (std::filesystem::status(file, ec).permissions() &
                  (std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                   std::filesystem::perms::others_write)) == std::filesystem::perms::none;
  if (existed && (no_write_bits || ::access(file.c_str(), W_OK) != 0)) {
    return fail(describe(file, "the file is read-only"));
  }
  auto connected = connect(file, true);
  if (!connected) return fail(describe(file, connected.error()));
  Database db = std::move(*connected);
  sqlite3* raw = db.get();
  // The files the connection has open, to tell them from any put in their place.
  const std::optional<DatabaseFiles> identity = files_of(file);
  if (!identity) return fail(describe(file, std::strerror(errno)));

  std::map<std::string, Entry, std::less<>> data;
  Statement select;
  if (sqlite3_prepare_v2(raw, "SELECT key, value FROM kv", -1, &select.stmt, nullptr) !=
      SQLITE_OK) {
    return fail(describe(file, reason_of(raw)));
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 0));
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 1));
    const int length = sqlite3_column_bytes(select.stmt, 1);
    if (!key) continue;
    data[key] = Entry{std::make_shared<const ComposedText>(
                          value ? std::string(value, static_cast<std::size_t>(length)) : ""),
                      false};
  }
  if (step != SQLITE_DONE) return fail(describe(file, reason_of(raw)));
  sqlite3_finalize(select.stmt);
  select.stmt = nullptr;

  auto writer = std::make_unique<Writer>();
  writer->file = file;
  writer->db = std::move(db);
  writer->identity = *identity;
  for (const auto& [key, entry] : data) writer->stored.emplace(key, entry.value);
  Writer* running = writer.get();
  try {
    writer->thread = std::thread([running] { running->run(); });
  } catch (const std::system_error& e) {
    return fail(describe(file, std::string("cannot start its writer: ") + e.what()));
  }
  return Storage(file, std::move(writer), std::move(data));
}

std::optional<std::string> Storage::get(std::string_view key) const {
  const auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return it->second.value->str();
}

void Storage::set(std::string_view key, std::string value) {
  auto it = data_.find(key);
  if (it != data_.end() && it->second.value->equals(value)) return;
  set_composed(key, ComposedText(std::move(value)));
}

void Storage::set_composed(std::string_view key, ComposedText value) {
  auto it = data_.find(key);
  if (it == data_.end()) {
    data_.emplace(std::string(key),
                  Entry{std::make_shared<const ComposedText>(std::move(value)), true});
    return;
  }
  if (it->second.value->same_pieces(value)) return;
  it->second.value = std::make_shared<const ComposedText>(std::move(value));
  it->second.dirty = true;
}

Result<FlushStats> Storage::flush() {
  FlushStats stats;
  if (in_memory_only_) {
    look_for_owner();
    return stats;
  }
  std::optional<std::string> earlier_error;
  {
    std::lock_guard lock(writer_->mutex);
    if (writer_->taken_over) {
      in_memory_only_ = true;
      ownership_ = Ownership::TakenOver;
      return stats;
    }
    for (auto& [key, entry] : data_) {
      if (!entry.dirty) continue;
      writer_->pending.insert_or_assign(key, entry.value);  // shares the text, no copy
      entry.dirty = false;
      ++stats.keys_written;
      stats.bytes_written += entry.value->size();
    }
    earlier_error = writer_->error;
    ++writer_->handed;
  }
  writer_->wake.notify_all();
  if (earlier_error) return fail(*earlier_error);
  return stats;
}

Result<void> Storage::wait_written(Deadline deadline) {
  std::unique_lock lock(writer_->mutex);
  auto done = [&] { return writer_->finished >= writer_->handed; };
  if (deadline.is_infinite()) {
    writer_->idle.wait(lock, done);
  } else if (!writer_->idle.wait_until(lock, deadline.time(), done)) {
    return fail("The editor's storage " + file_.string() + " is still being written");
  }
  if (writer_->error) return fail(*writer_->error);
  return {};
}

std::optional<std::string> Storage::write_failure() const {
  std::lock_guard lock(writer_->mutex);
  return writer_->reason;
}

bool Storage::take_remade() {
  std::lock_guard lock(writer_->mutex);
  return std::exchange(writer_->remade, false);
}

void Storage::wake_on_write_state(std::shared_ptr<RepaintHook> hook) {
  std::lock_guard lock(writer_->mutex);
  writer_->state_hook = std::move(hook);
}

void Storage::write_as_owner(OwnerLock lock) {
  std::lock_guard guard(writer_->mutex);
  writer_->owner.emplace(std::move(lock));
  ownership_ = Ownership::Owner;
}

void Storage::keep_in_memory() {
  in_memory_only_ = true;
  ownership_ = Ownership::InMemory;
}

void Storage::keep_in_memory_beside_owner() {
  in_memory_only_ = true;
  ownership_ = Ownership::OtherCopy;
}

Ownership Storage::ownership() const {
  if (ownership_ != Ownership::Owner) return ownership_;
  std::lock_guard lock(writer_->mutex);
  return writer_->taken_over ? Ownership::TakenOver : Ownership::Owner;
}

void Storage::look_for_owner() {
  if (ownership_ != Ownership::OtherCopy && ownership_ != Ownership::OtherClosed) return;
  const std::optional<bool> running = owner_running(file_);
  if (!running) return;  // its lock file is gone for now: nothing to tell by
  const Ownership now = *running ? Ownership::OtherCopy : Ownership::OtherClosed;
  if (now == ownership_) return;
  ownership_ = now;
  std::shared_ptr<RepaintHook> hook;
  {
    std::lock_guard lock(writer_->mutex);
    hook = writer_->state_hook;
  }
  if (hook) hook->request_repaint();
}

namespace {

std::filesystem::path owner_file(const std::filesystem::path& file) {
  return file.string() + ".owner";
}

// Whether `path` names the file open as `fd` (not a link to it, nor a file
// put in its place).
bool names_open_file(int fd, const std::filesystem::path& path) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Whether `folder` is the folder open as `fd`; a link to it counts, for a
// data folder may be a link to another disk.
bool names_open_folder(int fd, const std::filesystem::path& folder) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::stat(folder.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

enum class Take { Taken, Owned, Failed };

// A copy that only looks whether the file is owned holds a shared lock for
// an instant; an exclusive claim made in that instant must not take it for
// an owner. Only a holder of the exclusive lock keeps the shared one out.
Take take_exclusive(int fd) {
  const auto deadline = Deadline::after(std::chrono::seconds(1));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Take::Taken;
    if (errno != EWOULDBLOCK) return Take::Failed;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Take::Owned : Take::Failed;
    ::flock(fd, LOCK_UN);
    if (deadline.expired()) return Take::Owned;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The folder whose lock is the claim: the one that holds the lock file.
std::filesystem::path claimed_folder(const std::filesystem::path& lock_file) {
  const auto folder = lock_file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

int open_folder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The failure of a claim, naming what could not be opened or locked.
tl::unexpected<std::string> lock_failure(const char* doing, const std::filesystem::path& what) {
  return fail("Cannot " + std::string(doing) + " the editor's storage lock " + what.string() +
              ": " + std::strerror(errno));
}

// Closes a descriptor on every path out of the claim.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Takes the exclusive lock of `fd`, opened as `what`: false when another
// holds it.
Result<bool> take_claim(int fd, const std::filesystem::path& what) {
  switch (take_exclusive(fd)) {
    case Take::Owned:
      return false;
    case Take::Failed:
      return lock_failure("lock", what);
    case Take::Taken:
      break;
  }
  return true;
}

// The exclusive lock of the folder: -1 when another holds it.
Result<int> lock_folder(const std::filesystem::path& folder) {
  Descriptor fd(open_folder(folder));
  if (fd.fd < 0) return lock_failure("open", folder);
  QUORL_TRY(taken, take_claim(fd.fd, folder));
  return taken ? fd.release() : -1;
}

// The exclusive lock of the lock file: -1 when another holds it. A file
// removed or replaced between its open and its lock leaves the lock on a
// file nobody else will open: the one now there is locked instead.
Result<int> lock_file_at(const std::filesystem::path& lock_file) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW: a link planted beside the database must not redirect the open.
    Descriptor fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.fd < 0) return lock_failure("open", lock_file);
    QUORL_TRY(taken, take_claim(fd.fd, lock_file));
    if (!taken) return -1;
    if (names_open_file(fd.fd, lock_file)) return fd.release();
  }
  errno = EAGAIN;
  return lock_failure("lock", lock_file);
}

// The folder first: a copy that meets an owner there never touches the
// file, so an owner that locks a lock file made anew never mistakes a
// copy's passing claim for a take-over.
Result<std::optional<OwnerLock>> claim_lock_file(const std::filesystem::path& lock_file) {
  QUORL_TRY(folder_fd, lock_folder(claimed_folder(lock_file)));
  if (folder_fd < 0) return std::optional<OwnerLock>();
  Descriptor folder(folder_fd);
  QUORL_TRY(fd, lock_file_at(lock_file));
  if (fd < 0) return std::optional<OwnerLock>();  // an owner that locks only the file
  return std::optional<OwnerLock>(OwnerLock(folder.release(), fd, lock_file));
}

}  // namespace

OwnerLock::OwnerLock(int folder_fd, int fd, std::filesystem::path path)
    : folder_fd_(folder_fd), fd_(fd), path_(std::move(path)) {
  close_in_forked_children(folder_fd_);
  close_in_forked_children(fd_);
}

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept {
  if (this != &other) {
    OwnerLock dropped(std::move(*this));
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OwnerLock::~OwnerLock() {
  for (int fd : {fd_, folder_fd_}) {
    if (fd < 0) continue;
    forget_in_forked_children(fd);
    ::close(fd);  // closing the last descriptor drops the lock
  }
}

bool OwnerLock::confirm() {
  if (fd_ < 0) return false;
  const bool same_folder = names_open_folder(folder_fd_, claimed_folder(path_));
  if (same_folder && names_open_file(fd_, path_)) return true;
  if (!same_folder) {
    // Another folder in its place: claimed whole, as a start would.
    auto claimed = claim_lock_file(path_);
    if (!claimed) return true;  // cannot look now; asked again at the next write
    if (!*claimed) {
      *this = OwnerLock();
      return false;
    }
    *this = std::move(**claimed);
    return true;
  }
  // The folder's lock kept every copy out: the file is locked again, and
  // only a process that locks nothing but the file can hold it.
  auto locked = lock_file_at(path_);
  if (!locked) return true;
  if (*locked < 0) {
    *this = OwnerLock();
    return false;
  }
  forget_in_forked_children(fd_);
  ::close(fd_);
  fd_ = *locked;
  close_in_forked_children(fd_);
  return true;
}

Result<std::optional<OwnerLock>> claim_owner(const std::filesystem::path& file) {
  return claim_lock_file(owner_file(file));
}

namespace {

// Whether another process holds an exclusive lock on what `fd` opens.
std::optional<bool> locked_by_another(int fd) {
  if (fd < 0) return std::nullopt;
  std::optional<bool> held;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    held = false;  // the lock goes with the close
  } else if (errno == EWOULDBLOCK) {
    held = true;
  }
  ::close(fd);
  return held;
}

}  // namespace

std::optional<bool> owner_running(const std::filesystem::path& file) {
  const auto lock_file = owner_file(file);
  const auto folder = locked_by_another(open_folder(claimed_folder(lock_file)));
  if (folder == true) return true;
  // An owner that locks only the file.
  const auto own = locked_by_another(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (own == true || !folder) return own;
  return false;
}

}  // namespace quorl::storage
