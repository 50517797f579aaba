#include "storage/storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/forked_children.h"
#include "base/thread_name.h"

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

// A file as a path names it now, with what tells a rewrite of it.
struct FileSeen {
  FileId id;
  nlink_t names = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec changed{};  // the last write into it
  bool same_content(const FileSeen& other) const {
    return size == other.size && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

// The file `file` names now; nothing, with errno telling why, when none.
std::optional<FileSeen> seen_at(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileSeen{FileId{info.st_dev, info.st_ino}, info.st_nlink, info.st_mode, info.st_size,
                  info.st_mtim};
}

std::optional<FileId> file_at(const std::filesystem::path& file) {
  const auto seen = seen_at(file);
  if (!seen) return std::nullopt;
  return seen->id;
}

std::filesystem::path log_of(const std::filesystem::path& file) {
  return file.string() + "-wal";
}
std::filesystem::path index_of(const std::filesystem::path& file) {
  return file.string() + "-shm";
}

// The files of an open database, as its paths named them when this process
// last wrote it.
struct DatabaseFiles {
  FileSeen database;
  std::optional<FileId> log;
  std::optional<FileId> index;
};

std::optional<DatabaseFiles> files_of(const std::filesystem::path& file) {
  const auto database = seen_at(file);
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

// Each name of a database has a log of its own beside it, so that one file
// reached by two names reads and writes as two databases that spoil each
// other.
std::string more_names(const std::filesystem::path& file, nlink_t names) {
  return "the file has " + std::to_string(names) +
         " names (hard links), and each name would keep a log of its own beside it, so that "
         "saves through one name spoil the other; keep " +
         file.string() + " as its one name (remove the other link, or copy the file) to use it";
}

constexpr std::string_view kLostTo =
    "its files were removed while Quorl ran, and another copy of Quorl now works with the "
    "storage made in their place, so nothing of this window's library is saved anywhere; "
    "File → Save project as… keeps it";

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

// The database at `file`, opened (made when `create`) and its schema read,
// so that a file that is not a database fails here, before anything is
// written to it. Fails with the reason alone; `damaged` tells a file that
// SQLite reads as a damaged database.
Result<Database> open_database(const std::filesystem::path& file, int flags, bool* damaged) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw, close_db);
  if (rc != SQLITE_OK) return fail(raw ? reason_of(raw) : sqlite3_errstr(rc));
  if ((flags & SQLITE_OPEN_READWRITE) && sqlite3_db_readonly(raw, "main") == 1) {
    return fail("the file is read-only");
  }
  // Before the first statement: a second copy started at the same moment
  // waits for the first one's set-up instead of failing.
  sqlite3_busy_timeout(raw, kBusyMilliseconds);
  const auto deadline = Deadline::after(std::chrono::milliseconds(kBusyMilliseconds));
  if (exec_waiting(raw, "SELECT count(*) FROM sqlite_master", deadline) != SQLITE_OK) {
    if (damaged) *damaged = (sqlite3_errcode(raw) & 0xff) == SQLITE_CORRUPT;
    return fail(reason_of(raw));
  }
  return db;
}

// Whether SQLite's quick check finds the database whole; read only.
Result<bool> passes_quick_check(sqlite3* db) {
  Statement check;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check.stmt, nullptr) != SQLITE_OK) {
    return fail(reason_of(db));
  }
  const int step = sqlite3_step(check.stmt);
  if ((step & 0xff) == SQLITE_CORRUPT || (step & 0xff) == SQLITE_NOTADB) return false;
  if (step != SQLITE_ROW) return fail(reason_of(db));
  const auto* answer = reinterpret_cast<const char*>(sqlite3_column_text(check.stmt, 0));
  return answer && std::string_view(answer) == "ok";
}

// Readies an opened database for writing: write-ahead logging and the table.
Result<void> ready_database(sqlite3* raw) {
  const auto deadline = Deadline::after(std::chrono::milliseconds(kBusyMilliseconds));
  // Write-ahead logging: a commit is atomic even when the process is killed
  // in the middle of it; NORMAL sync keeps a save to one fsync at checkpoints.
  // The table is created under the write lock taken up front, so a copy that
  // created it a moment earlier cannot make this one's snapshot stale.
  if (exec_waiting(raw, "PRAGMA journal_mode=WAL", deadline) != SQLITE_OK ||
      exec(raw, "PRAGMA synchronous=NORMAL") != SQLITE_OK ||
      exec_waiting(raw, "BEGIN IMMEDIATE", deadline) != SQLITE_OK) {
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
  return {};
}

// Opens the database at `file` (making it when `create`) and readies it.
Result<Database> connect(const std::filesystem::path& file, bool create) {
  QUORL_TRY(
      db, open_database(file, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr));
  QUORL_CHECK(ready_database(db.get()));
  return db;
}

// Writes every text into `db` and commits the transaction the caller
// began; the reason alone on failure, with the transaction rolled back.
Result<void> write_texts(sqlite3* raw, const Texts& texts) {
  auto rollback = [&] {
    std::string reason = reason_of(raw);
    exec(raw, "ROLLBACK");
    return fail(std::move(reason));
  };
  Statement upsert;
  if (sqlite3_prepare_v2(raw,
                         "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         -1, &upsert.stmt, nullptr) != SQLITE_OK) {
    return rollback();
  }
  for (const auto& [key, value] : texts) {
    // A text of many pieces is joined here, on the writer's own thread.
    std::string joined;
    const std::string* text = value->single_piece();
    if (!text) {
      joined = value->str();
      text = &joined;
    }
    sqlite3_bind_text(upsert.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text64(upsert.stmt, 2, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(upsert.stmt) != SQLITE_DONE) return rollback();
    sqlite3_reset(upsert.stmt);
  }
  if (exec(raw, "COMMIT") != SQLITE_OK) return rollback();
  return {};
}

// Every key of `db`; none when it has no table yet (a file its owner is
// still setting up).
Result<std::map<std::string, std::string, std::less<>>> read_texts(sqlite3* raw) {
  std::map<std::string, std::string, std::less<>> texts;
  Statement select;
  if (sqlite3_prepare_v2(raw, "SELECT key, value FROM kv", -1, &select.stmt, nullptr) !=
      SQLITE_OK) {
    const std::string reason = reason_of(raw);
    if (reason.starts_with("no such table")) return texts;
    return fail(reason);
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 0));
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 1));
    const int length = sqlite3_column_bytes(select.stmt, 1);
    if (!key) continue;
    texts[key] = value ? std::string(value, static_cast<std::size_t>(length)) : "";
  }
  if (step != SQLITE_DONE) return fail(reason_of(raw));
  return texts;
}

// A name beside `file` for a damaged database kept aside, which says so and
// when it was found: "quorl.sqlite3.damaged-20260102-150405" (a number added
// when that is taken).
std::filesystem::path damaged_name(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string base = file.string() + ".damaged-" + stamp;
  std::filesystem::path name = base;
  for (int n = 2; std::filesystem::exists(name) || std::filesystem::exists(log_of(name)); ++n) {
    name = base + "-" + std::to_string(n);
  }
  return name;
}

// Moves a damaged database and its log to `aside`, the log first: a new
// database never meets the damaged one's log at its path. An empty log and
// the index hold nothing and go.
Result<void> keep_aside(const std::filesystem::path& file, const std::filesystem::path& aside) {
  ::unlink(index_of(file).c_str());
  if (const auto log = seen_at(log_of(file)); log && log->size == 0) ::unlink(log_of(file).c_str());
  const std::pair<std::filesystem::path, std::filesystem::path> moves[] = {
      {log_of(file), log_of(aside)}, {file, aside}};
  for (const auto& [from, to] : moves) {
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      return fail("the damaged file cannot be moved aside to " + to.string() + " (" +
                  std::strerror(errno) + ")");
    }
  }
  return {};
}

// A database that a copy which writes nothing reads: its log and index must
// be there, or SQLite would make them (a change in the owner's folder) and
// then read the database without the log's commits.
std::optional<std::string> unreadable_beside_owner(const std::filesystem::path& file) {
  const bool log = std::filesystem::exists(log_of(file));
  const bool index = std::filesystem::exists(index_of(file));
  if (log && index) return std::nullopt;
  if (!log && !index) return std::nullopt;  // read as the file alone holds it
  const std::filesystem::path gone = log ? index_of(file) : log_of(file);
  return "the file " + gone.string() +
         " beside it was removed while another copy of Quorl works with it, and what that copy "
         "saved last cannot be read without it; that copy makes the storage again at its next "
         "save, within seconds: start this copy again then";
}

// Whether `name` is what making `file` again names its new database, or
// that one's log, index or journal: "quorl.sqlite3.new-" and the six
// letters or digits mkostemp puts there.
bool names_a_remake(const std::filesystem::path& file, std::string_view name) {
  const std::string prefix = file.filename().string() + ".new-";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  constexpr std::size_t kRandom = 6;
  if (name.size() < kRandom) return false;
  for (std::size_t i = 0; i < kRandom; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  name.remove_prefix(kRandom);
  return name.empty() || name == "-wal" || name == "-shm" || name == "-journal";
}

// A run killed while it made the database again leaves the new one beside
// it, half filled: only the owner, which alone makes them, removes them,
// and only plain files of this user's of that exact name, never a link.
void remove_remake_leftovers(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path folder = file.parent_path();
  std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    const std::filesystem::path path = entry.path();
    if (!names_a_remake(file, path.filename().string())) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlink(path.c_str());
    }
  }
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

std::filesystem::path resolve_storage_file(const std::filesystem::path& file) {
  std::filesystem::path at = file;
  std::error_code ec;
  // As many hops as the system itself follows.
  for (int hop = 0; hop < 40 && std::filesystem::is_symlink(at, ec); ++hop) {
    std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  const auto resolved = std::filesystem::weakly_canonical(at, ec);
  return ec ? at : resolved;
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
  std::optional<std::string> remade;  // what was found removed, until the UI takes it
  std::shared_ptr<RepaintHook> state_hook;  // told when `error` or `state` change
  std::uint64_t handed = 0;   // flushes handed over
  std::uint64_t finished = 0; // flushes written or failed
  Ownership state = Ownership::Unclaimed;  // the one state of storage.h's table
  Kept kept = Kept::Everything;            // as of the last write
  bool stop = false;
  std::thread thread;

  // The writer thread's alone.
  // Before the connection, so that it is let go only after the connection
  // closed: closing may still write (a checkpoint of the log).
  std::optional<OwnerLock> owner;  // set once under `mutex`, before the first flush
  Database db{nullptr, close_db};  // none after its file was replaced
  DatabaseFiles identity;          // the files of `db`, or of the one made for it
  bool disowned = false;           // the file at the path was rewritten by another
  bool stale = false;              // its log went: only a new database will do
  bool folded = false;             // the database file alone holds every commit
  Texts stored;                    // every key's text as the database holds it

  // What a write found at the path.
  enum class Path { Own, Removed, LogRemoved };
  struct Written {
    std::optional<Ownership> claim_gone;  // TakenOver or Lost: nothing was written
    std::optional<std::string> remade;    // made again with every key, for this removal
  };
  Result<Path> follow_path();
  Result<std::optional<Ownership>> make_again(const Texts& everything, Path found);
  Result<void> set_up();
  Result<Written> write(const Texts& batch);
  std::optional<Ownership> look_after_claim();
  Kept kept_after_failure();
  void fold_log();
  void stamp();
  void drop_own_log();
  void run();
  // With `mutex` held: moves to `next`, and wakes the window with `lock`
  // unlocked.
  void enter(Ownership next, std::unique_lock<std::mutex>& lock);
};

// What this process left in the database: a later rewrite by another (a
// backup copied over it) differs in size or time.
void Storage::Writer::stamp() {
  if (const auto seen = seen_at(file); seen && seen->id == identity.database.id) {
    identity.database = *seen;
  }
}

// The log and index of a database no longer at its path stay beside the
// file that took its place, which SQLite would read as that one's own: the
// connection is closed without folding the log in, and they go.
void Storage::Writer::drop_own_log() {
  close_database(db, false);
  const std::pair<std::filesystem::path, std::optional<FileId>> journal[] = {
      {log_of(file), identity.log}, {index_of(file), identity.index}};
  for (const auto& [left, own] : journal) {
    if (own && file_at(left) == own) ::unlink(left.c_str());
  }
  identity.log.reset();
  identity.index.reset();
}

// The claim stands, or another process holds it now: TakenOver while this
// one's database is still at its path (what it saved is kept), else Lost.
std::optional<Ownership> Storage::Writer::look_after_claim() {
  if (!owner || owner->confirm()) return std::nullopt;
  // The one that claimed it reads the database with the log at its path:
  // this one's, or none, when this one's commits are all folded in.
  const bool kept = db && !disowned && file_at(file) == identity.database.id &&
                    (folded || file_at(log_of(file)) == identity.log);
  return kept ? Ownership::TakenOver : Ownership::Lost;
}

// What the path holds of this writer's saves, once a write failed: the
// window tells the user no more than this.
Kept Storage::Writer::kept_after_failure() {
  const std::optional<FileSeen> now = seen_at(file);
  if (!now) return errno == ENOENT || errno == ENOTDIR ? Kept::Removed : Kept::UntilFailure;
  if (disowned || now->id != identity.database.id || !now->same_content(identity.database)) {
    return Kept::Replaced;
  }
  if (stale) return folded ? Kept::UntilFailure : Kept::OlderSave;
  return Kept::UntilFailure;
}

// The commit is copied into the database at once and the log cut back to
// nothing, unless a reader holds an older part of it (waited for as long
// as for any lock): a log removed before the next save then takes nothing
// with it, and the log keeps no room that would let a save fit on a disk
// that has run full. It costs a sync of the log and one of the database.
// Only the owner, the one process that writes the file: another's copy
// would change the database under copies that also write (tools, tests),
// which take a file changed under them for one put in its place.
void Storage::Writer::fold_log() {
  if (!owner) return;
  int logged = -1, copied = -1;
  const int rc =
      sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
  folded = rc == SQLITE_OK && logged >= 0 && logged == copied;
}

// A user or a clean-up tool may remove the database, its log or its index
// under the running editor; writes to removed files vanish with them. The
// path must still name the open database, with its own log and index: what
// was removed is made again with every key, and another file put in the
// database's place is never written over.
Result<Storage::Writer::Path> Storage::Writer::follow_path() {
  const std::optional<FileSeen> now = seen_at(file);
  const int error = errno;
  if (!now) {
    if (error != ENOENT && error != ENOTDIR) {
      return fail("it cannot be reached (" + std::string(std::strerror(error)) + ")");
    }
    drop_own_log();
    return Path::Removed;
  }
  if (now->id != identity.database.id || disowned) {
    if (db) drop_own_log();
    return fail(std::string(kReplaced));
  }
  if (!now->same_content(identity.database)) {
    // Rewritten in place (a backup copied over it): not this one's any more.
    disowned = true;
    drop_own_log();
    return fail(std::string(kReplaced));
  }
  if (now->names > 1) return fail(more_names(file, now->names));
  // Marked read-only while Quorl ran: kept as the user marked it, as at start.
  if ((now->mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail("the file is read-only");
  if (stale) return Path::LogRemoved;
  if (!db) {
    // Made again by this writer, but not set up then (a full disk).
    QUORL_CHECK(set_up());
    return Path::Own;
  }
  if (file_at(log_of(file)) != identity.log || file_at(index_of(file)) != identity.index) {
    return Path::LogRemoved;
  }
  return Path::Own;
}

// Connects to the database this writer made at the path, and learns its
// log and index once SQLite has made them.
Result<void> Storage::Writer::set_up() {
  QUORL_TRY(opened, connect(file, false));
  const auto seen = seen_at(file);
  if (!seen || seen->id != identity.database.id) return fail(std::string(kReplaced));
  db = std::move(opened);
  identity.database = *seen;
  identity.log = file_at(log_of(file));
  identity.index = file_at(index_of(file));
  return {};
}

// A new database with every key, filled beside the path and then put there
// in one step, so that a process killed at any moment leaves a whole
// database at the path, or none: over this writer's own database when only
// its log or index was removed, else where nothing stands. Nothing when the
// folder, made again, was claimed by another process first (then that one
// is told how this one stands).
Result<std::optional<Ownership>> Storage::Writer::make_again(const Texts& everything, Path found) {
  const std::string removed = found == Path::Removed ? "it was removed while Quorl ran, and "
                                                     : "its log was removed while Quorl ran, and ";
  std::error_code ec;
  if (found == Path::Removed) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(removed + "its folder cannot be made again (" + ec.message() + ")");
    // A folder made again is claimed before anything is made in it.
    if (auto gone = look_after_claim()) return gone;
  }
  if (found == Path::LogRemoved) {
    close_database(db, false);
    stale = true;
  }
  // What is left of the old database's log and index goes, for SQLite would
  // read them as the new one's; so do an empty log and an index another
  // reader made meanwhile, which hold nothing. Another's log is left alone.
  const std::pair<std::filesystem::path, std::optional<FileId>> journal[] = {
      {log_of(file), identity.log}, {index_of(file), identity.index}};
  for (const auto& [left, own] : journal) {
    const std::optional<FileSeen> there = seen_at(left);
    if (!there) continue;
    const bool holds_nothing = left == index_of(file) || there->size == 0;
    if (there->id != own && !holds_nothing) {
      return fail(removed + left.string() +
                  " beside it is not its own, and Quorl makes no new database beside another's "
                  "log; move that file away to save here again");
    }
    if (!std::filesystem::remove(left, ec)) {
      return fail(removed + "its old " + left.string() + " cannot be removed (" + ec.message() +
                  ")");
    }
  }
  identity.log.reset();
  identity.index.reset();

  std::string fresh = file.string() + ".new-XXXXXX";
  const int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(removed + "a new one cannot be made (" + std::strerror(errno) + ")");
  }
  ::close(fd);
  struct Fresh {
    std::string path;
    ~Fresh() {
      if (!path.empty()) {
        for (const std::string& left : {path + "-wal", path + "-shm", path}) {
          ::unlink(left.c_str());
        }
      }
    }
  } made{fresh};
  {
    auto filled = [&]() -> Result<void> {
      QUORL_TRY(new_db, connect(fresh, false));
      if (exec(new_db.get(), "BEGIN IMMEDIATE") != SQLITE_OK) return fail(reason_of(new_db.get()));
      QUORL_CHECK(write_texts(new_db.get(), everything));
      // Folded into the one file when it closes: no log goes with it.
      return {};
    }();
    if (!filled) return fail(removed + "a new one cannot be made (" + filled.error() + ")");
  }
  if (found == Path::LogRemoved) {
    if (file_at(file) != identity.database.id) return fail(std::string(kReplaced));
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
      return fail(removed + "a new one cannot be put in its place (" + std::strerror(errno) + ")");
    }
  } else {
    // Only where nothing stands: a file that appeared meanwhile is left to
    // whoever put it there.
    if (::link(fresh.c_str(), file.c_str()) != 0) {
      const int failure = errno;
      if (failure == EEXIST) return fail(std::string(kReplaced));
      return fail(removed + "a new one cannot be made (" + std::strerror(failure) + ")");
    }
    ::unlink(fresh.c_str());
  }
  made.path.clear();
  const auto seen = seen_at(file);
  if (!seen) return fail(removed + "the new one cannot be read");
  identity = DatabaseFiles{*seen, std::nullopt, std::nullopt};
  disowned = false;
  stale = false;
  folded = true;  // closed whole, with no log
  QUORL_CHECK(set_up());
  return std::optional<Ownership>();
}

Result<Storage::Writer::Written> Storage::Writer::write(const Texts& batch) {
  Written written;
  // Looked at before the path is followed: a copy whose claim another took
  // over makes nothing again and writes nothing.
  if ((written.claim_gone = look_after_claim())) return written;
  QUORL_TRY(found, follow_path());
  if (found != Path::Own) {
    const bool log_gone = file_at(log_of(file)) != identity.log;
    Texts everything = stored;
    for (const auto& [key, value] : batch) everything.insert_or_assign(key, value);
    QUORL_TRY(gone, make_again(everything, found));
    if ((written.claim_gone = gone)) return written;
    stored = std::move(everything);
    written.remade = found == Path::Removed ? file.string()
                     : log_gone             ? log_of(file).string()
                                            : index_of(file).string();
    return written;
  }
  if (batch.empty()) return written;
  if (auto index = unwritable_index(file)) return fail(std::move(*index));
  sqlite3* raw = db.get();
  if (exec(raw, "BEGIN IMMEDIATE") != SQLITE_OK) return fail(reason_of(raw));
  // Under the write lock: a copy that claims the file from now on reads it
  // only once this commit is in.
  if ((written.claim_gone = look_after_claim())) {
    exec(raw, "ROLLBACK");
    return written;
  }
  QUORL_CHECK(write_texts(raw, batch));
  for (const auto& [key, value] : batch) stored.insert_or_assign(key, value);
  fold_log();
  stamp();
  return written;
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
    Result<Written> written = [&]() -> Result<Written> {
      try {
        return write(batch);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    const Kept kept_now = written ? Kept::Everything : kept_after_failure();
    lock.lock();
    if (written && written->claim_gone) {
      enter(*written->claim_gone, lock);
      finished = upto;
      idle.notify_all();
      continue;
    }
    const std::optional<std::string> reason_before = reason;
    const Kept kept_before = kept;
    kept = kept_now;
    const bool made_again = written && written->remade;
    if (written) {
      error.reset();
      reason.reset();
      if (made_again) remade = written->remade;
    } else {
      reason = written.error();
      error = "Cannot save the editor's storage " + file.string() + ": " + *reason;
      // Kept for the next flush, unless a newer text already waits.
      for (auto& [key, value] : batch) {
        if (!pending.contains(key)) failed.insert_or_assign(key, std::move(value));
      }
    }
    // Told before anyone waiting sees the write end; so is a failure whose
    // reason, or what it leaves on the disk, changed.
    if ((reason_before != reason || kept_before != kept || made_again) && state_hook) {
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
  close_database(db, !disowned && file_at(file) == identity.database.id && !unwritable_index(file));
}

void Storage::Writer::enter(Ownership next, std::unique_lock<std::mutex>& lock) {
  if (state == next) return;
  state = next;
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
    kept_aside_ = std::move(other.kept_aside_);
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

namespace {

// The storage's checks of a file that is there, before SQLite opens it.
Result<void> usable_file(const std::filesystem::path& file, bool for_writing) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return fail(describe(file, "it is not a file"));
  // An existing file we may not write would be opened read-only by SQLite and
  // then fail at the first save; say so now instead.
  // No write bit at all counts too: the user marked it read-only, and even a
  // process that could override that must not write through it.
  const bool no_write_bits =
      (std::filesystem::status(file, ec).permissions() &
       (std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
        std::filesystem::perms::others_write)) == std::filesystem::perms::none;
  if (for_writing && (no_write_bits || ::access(file.c_str(), W_OK) != 0)) {
    return fail(describe(file, "the file is read-only"));
  }
  if (const auto seen = seen_at(file); seen && seen->names > 1) {
    return fail(describe(file, more_names(file, seen->names)));
  }
  return {};
}

// `path` as an SQLite URI, every byte it could read otherwise escaped.
std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

}  // namespace

Storage Storage::start(std::unique_ptr<Writer> writer) {
  std::map<std::string, Entry, std::less<>> data;
  for (const auto& [key, value] : writer->stored) data[key] = Entry{value, false};
  Writer* running = writer.get();
  writer->thread = std::thread([running] { running->run(); });
  std::filesystem::path file = writer->file;
  return Storage(std::move(file), std::move(writer), std::move(data));
}

Result<Storage> Storage::open(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) QUORL_CHECK(usable_file(file, true));
  bool damaged = false;
  auto opened = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &damaged);
  if (!opened && !damaged) return fail(describe(file, opened.error()));
  if (opened) {
    // Read only: a damaged database is never written into.
    auto whole = passes_quick_check(opened->get());
    if (!whole) return fail(describe(file, whole.error()));
    damaged = !*whole;
  }
  std::optional<std::filesystem::path> aside;
  if (damaged) {
    if (opened) close_database(*opened, false);
    aside = damaged_name(file);
    if (auto kept = keep_aside(file, *aside); !kept) return fail(describe(file, kept.error()));
    opened = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (!opened) return fail(describe(file, opened.error()));
  }
  Database db = std::move(*opened);
  if (auto ready = ready_database(db.get()); !ready) return fail(describe(file, ready.error()));
  // The files the connection has open, to tell them from any put in their place.
  const std::optional<DatabaseFiles> identity = files_of(file);
  if (!identity) return fail(describe(file, std::strerror(errno)));
  auto texts = read_texts(db.get());
  if (!texts) return fail(describe(file, texts.error()));
  Texts stored;
  for (auto& [key, value] : *texts) {
    stored.emplace(key, std::make_shared<const ComposedText>(std::move(value)));
  }
  auto writer = std::make_unique<Writer>();
  writer->file = file;
  writer->db = std::move(db);
  writer->identity = *identity;
  const auto log = seen_at(log_of(file));
  writer->folded = !log || log->size == 0;
  writer->stored = std::move(stored);
  try {
    Storage storage = start(std::move(writer));
    storage.kept_aside_ = std::move(aside);
    return storage;
  } catch (const std::system_error& e) {
    return fail(describe(file, std::string("cannot start its writer: ") + e.what()));
  }
}

Result<Storage> Storage::read_beside_owner(const std::filesystem::path& file) {
  Texts stored;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    QUORL_CHECK(usable_file(file, false));
    // An owner that has only just claimed the file makes its log and then
    // its index in a moment; a copy that reads before both are there would
    // make them itself, or take the one not made yet for one removed.
    const auto deadline = Deadline::after(std::chrono::seconds(2));
    while (!(std::filesystem::exists(log_of(file), ec) &&
             std::filesystem::exists(index_of(file), ec)) &&
           !deadline.expired()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (auto why = unreadable_beside_owner(file)) return fail(describe(file, *why));
    // With neither there, the file alone holds what was saved, and SQLite
    // is told so, or it would make them.
    const bool alone = !std::filesystem::exists(log_of(file), ec);
    const std::string name = alone ? file_uri(file) + "?immutable=1" : file.string();
    auto opened =
        open_database(name, SQLITE_OPEN_READONLY | (alone ? SQLITE_OPEN_URI : 0), nullptr);
    if (!opened) return fail(describe(file, opened.error()));
    auto texts = read_texts(opened->get());
    if (!texts) return fail(describe(file, texts.error()));
    for (auto& [key, value] : *texts) {
      stored.emplace(key, std::make_shared<const ComposedText>(std::move(value)));
    }
  }
  auto writer = std::make_unique<Writer>();
  writer->file = file;
  writer->stored = std::move(stored);
  writer->state = Ownership::OtherCopy;
  try {
    return start(std::move(writer));
  } catch (const std::system_error& e) {
    return fail(describe(file, std::string("cannot start its writer: ") + e.what()));
  }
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

bool Storage::writes(Ownership state) {
  return state == Ownership::Unclaimed || state == Ownership::Owner;
}

Result<FlushStats> Storage::flush() {
  FlushStats stats;
  std::optional<std::string> earlier_error;
  bool handed = false;
  {
    std::lock_guard lock(writer_->mutex);
    if (writes(writer_->state)) {
      for (auto& [key, entry] : data_) {
        if (!entry.dirty) continue;
        writer_->pending.insert_or_assign(key, entry.value);  // shares the text, no copy
        entry.dirty = false;
        ++stats.keys_written;
        stats.bytes_written += entry.value->size();
      }
      earlier_error = writer_->error;
      ++writer_->handed;
      handed = true;
    }
  }
  if (!handed) {
    look_for_owner();
    return stats;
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
  if (writer_->state == Ownership::Lost) {
    return fail("Cannot save the editor's storage " + file_.string() + ": " + std::string(kLostTo));
  }
  if (writer_->error) return fail(*writer_->error);
  return {};
}

std::optional<std::string> Storage::write_failure() const {
  std::lock_guard lock(writer_->mutex);
  return writer_->reason;
}

Kept Storage::kept_on_disk() const {
  std::lock_guard lock(writer_->mutex);
  return writer_->state == Ownership::Lost ? Kept::Removed : writer_->kept;
}

std::optional<std::string> Storage::take_remade() {
  std::lock_guard lock(writer_->mutex);
  return std::exchange(writer_->remade, std::nullopt);
}

void Storage::wake_on_write_state(std::shared_ptr<RepaintHook> hook) {
  std::lock_guard lock(writer_->mutex);
  writer_->state_hook = std::move(hook);
}

void Storage::write_as_owner(OwnerLock lock) {
  remove_remake_leftovers(file_);
  std::lock_guard guard(writer_->mutex);
  writer_->owner.emplace(std::move(lock));
  writer_->state = Ownership::Owner;
}

void Storage::keep_in_memory() {
  std::lock_guard lock(writer_->mutex);
  writer_->state = Ownership::InMemory;
}

void Storage::keep_in_memory_beside_owner() {
  std::lock_guard lock(writer_->mutex);
  writer_->state = Ownership::OtherCopy;
}

bool Storage::kept_in_memory() const {
  return !writes(ownership());
}

Ownership Storage::ownership() const {
  std::lock_guard lock(writer_->mutex);
  return writer_->state;
}

void Storage::look_for_owner() {
  const Ownership was = ownership();
  if (was != Ownership::OtherCopy && was != Ownership::OtherClosed) return;
  const std::optional<bool> running = owner_running(file_);
  if (!running) return;  // its lock file is gone for now: nothing to tell by
  const Ownership now = *running ? Ownership::OtherCopy : Ownership::OtherClosed;
  if (now == was) return;
  std::shared_ptr<RepaintHook> hook;
  {
    std::lock_guard lock(writer_->mutex);
    writer_->state = now;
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

// How a try for the exclusive lock ended: this process holds it, another
// process does, or the lock itself failed.
enum class Take { Taken, HeldByAnother, Failed };

// A copy that only looks whether the file is owned holds a shared lock for
// an instant; an exclusive claim made in that instant must not take it for
// an owner. Only a holder of the exclusive lock keeps the shared one out.
Take take_exclusive(int fd) {
  const auto deadline = Deadline::after(std::chrono::seconds(1));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Take::Taken;
    if (errno != EWOULDBLOCK) return Take::Failed;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
      return errno == EWOULDBLOCK ? Take::HeldByAnother : Take::Failed;
    ::flock(fd, LOCK_UN);
    if (deadline.expired()) return Take::HeldByAnother;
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
  // O_NOFOLLOW's refusal reads as a loop of links; what the user can act on
  // is that the lock file is a link at all.
  if (errno == ELOOP) {
    return fail("Cannot " + std::string(doing) + " the editor's storage lock " + what.string() +
                ": it is a symbolic link, and Quorl follows no link there; remove " +
                what.string() + " and start Quorl again");
  }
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
    case Take::HeldByAnother:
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
