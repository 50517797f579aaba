// The window framework's key-value storage: one SQLite database under the
// user's data folder, one row per key.
//
// The storage keeps every value in memory; `set` only changes that copy and
// marks the key, `flush` writes the marked keys whose text differs from what
// is on disk in one transaction. A process killed mid-flush leaves either the
// old or the new text of every key, never a part of one. The user's file is
// never replaced or removed: a file that is not a database, or that cannot be
// written, is reported and left as it is. A database removed while the editor
// runs is made again at the next flush, with every key the storage holds; a
// file put in its place is reported and left alone.
//
// Threads: the Storage object belongs to the UI thread; its own
// "storage-writer" thread joins and writes flushed keys so that a large save
// never stalls a frame. Move-only; dropping it waits for the last write.
//
// Several processes may open one file; only the one holding its OwnerLock
// writes to it (`write_as_owner`; the others keep their texts in memory), so
// no copy of the editor writes its own memory over another's saved work. The
// lock is claimed before the file is read: a copy that read the file while
// another owned it never writes what it read.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/composed_text.h"
#include "base/deadline.h"
#include "base/repaint.h"
#include "base/result.h"

struct sqlite3;

namespace quorl::storage {

// $XDG_DATA_HOME/quorl, or ~/.local/share/quorl; created on first use.
Result<std::filesystem::path> data_directory();
// The database file inside `data_directory()`.
Result<std::filesystem::path> default_storage_file();
// The file `file` names once its symbolic links are followed, as SQLite
// follows them for its log: the owner lock belongs beside that file, so that
// two copies reaching one database by two names know of each other.
std::filesystem::path resolve_storage_file(const std::filesystem::path& file);

// The text side of the storage as the editor's save hook sees it; the real
// Storage and recording stand-ins in tests implement it.
class TextStore {
 public:
  virtual ~TextStore() = default;
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  virtual void set(std::string_view key, std::string value) = 0;
  // The same for a text made of shared pieces; a store that keeps plain
  // texts joins it here.
  virtual void set_composed(std::string_view key, ComposedText value) {
    set(key, value.str());
  }
  // Where the texts are kept, as the user is told it.
  virtual std::string location() const { return "the editor's storage"; }
};

class OwnerLock;

// Who writes the storage, as this process sees it: one state, which the
// window follows each frame (app/hooks.h says it in these words).
//
// clang-format off
// | state       | entered                                    | the window says                 |
// |-------------|--------------------------------------------|---------------------------------|
// | Unclaimed   | `open` without a claim (tools, tests)      | nothing; every flush writes     |
// | Owner       | `write_as_owner`, the lock held            | nothing (but see below)         |
// | InMemory    | `keep_in_memory`: a run that saves nothing | nothing                         |
// | OtherCopy   | `read_beside_owner`: another process held  | another copy works with the     |
// |             | the lock at start (also one that reached   | storage: nothing done here is   |
// |             | the database through a link)               | saved                           |
// | OtherClosed | from OtherCopy, once that process ended    | it closed: start again to go on |
// | TakenOver   | from Owner: another process holds the lock | what was saved until then is    |
// |             | now; this one's database is at its path    | kept, nothing done since        |
// | Lost        | from Owner: another process holds the lock | nothing of the library is saved |
// |             | now; this one's files were removed (its    | anywhere, "Save project as…"    |
// |             | folder, which the other made anew)         | keeps it; the close asks        |
// clang-format on
//
// Files handled under an Owner: a removed database, log or index is made
// again with every key (`take_remade`; the window says so). A file put in
// the database's place, the database rewritten by another (a backup copied
// over it) or given a second name is never written; its own log goes, so
// that no reader takes it for that file's (the window tells the write
// failure until the file is moved away). A copy that is not the owner
// makes nothing in the folder, and says why it cannot read a database
// whose log or index was removed.
//
// Refused at start, before any window: a database with more than one name
// (each name would keep its own log), a lock file that is a link, a file
// that is not a database. A database that fails SQLite's quick check is
// kept aside under a name that says so (`kept_aside`), and a new one made.
enum class Ownership { Unclaimed, Owner, InMemory, OtherCopy, OtherClosed, TakenOver, Lost };

struct FlushStats {
  std::size_t keys_written = 0;
  std::size_t bytes_written = 0;
};

class Storage : public TextStore {
 public:
  // Opens or creates the database at `file`, reads every key and starts the
  // "storage-writer" thread that owns the database from then on. A database
  // that fails SQLite's quick check is never written into: it is kept aside
  // (`kept_aside`) and a new one made.
  static Result<Storage> open(const std::filesystem::path& file);
  // For a copy that found another process owning `file` (OtherCopy): reads
  // what is there, or nothing when there is no file, and makes and changes
  // nothing in its folder. Does not wait for the owner's writes.
  static Result<Storage> read_beside_owner(const std::filesystem::path& file);

  Storage(Storage&&) noexcept;
  Storage& operator=(Storage&&) noexcept;
  // Waits until every flushed key is on disk (or failed), then closes.
  ~Storage() override;

  std::optional<std::string> get(std::string_view key) const override;
  // Replaces the text of a key in memory; `flush` writes it out. The same
  // text again marks nothing.
  void set(std::string_view key, std::string value) override;
  // Keeps the pieces as they are: the writer thread joins them, so a text of
  // tens of megabytes costs the UI thread no copy. Only the very same pieces
  // count as the same text here; a caller sets what it knows has changed.
  void set_composed(std::string_view key, ComposedText value) override;
  // The database file.
  std::string location() const override { return file_.string(); }
  // Hands every key whose text changed since the last flush to the writer
  // thread and returns at once: the UI thread never waits for the disk. Each
  // flush reaches the disk in one transaction (flushes still waiting are
  // merged into one); the writer makes sure first that the file at the path
  // is still the database it has open. Fails with the writer's error when an
  // earlier write failed; the keys of that write go out again with this one.
  Result<FlushStats> flush();
  // Waits until everything flushed so far is on disk, or its write failed.
  // Fails too once the storage is Lost: nothing of it is on disk.
  Result<void> wait_written(Deadline deadline = Deadline::infinity());
  // Why the last write failed ("database or disk is full"), while no write
  // has succeeded since; nothing once one has. Does not wait.
  std::optional<std::string> write_failure() const;
  // Once after each time the database, its log or its index was found
  // removed and the storage was made again with every key: the removed
  // file. Does not wait.
  std::optional<std::string> take_remade();
  // Called from the writer thread whenever a write fails after none did,
  // succeeds after one failed, or made the database again, so that an idle
  // window shows it at once.
  void wake_on_write_state(std::shared_ptr<RepaintHook> hook);

  // The process holds `lock`: from now on each write makes sure, inside its
  // transaction, that the claim still stands, and each flush does so even
  // with nothing to write. A lock file removed under it is claimed anew; once
  // another process holds the claim nothing more is written (TakenOver, or
  // Lost). The lock is let go after the last write.
  void write_as_owner(OwnerLock lock);
  // From now on flushes write nothing: set texts stay in memory only. For a
  // run that saves nothing. Cannot be undone.
  void keep_in_memory();
  // The same for a copy that found another process owning the file; each
  // flush looks whether that one still runs (OtherCopy, OtherClosed).
  void keep_in_memory_beside_owner();
  bool kept_in_memory() const;
  // Does not wait; TakenOver or Lost once the writer found the claim gone.
  Ownership ownership() const;
  // Where a damaged database found at open was kept aside.
  const std::optional<std::filesystem::path>& kept_aside() const { return kept_aside_; }

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Entry {
    std::shared_ptr<const ComposedText> value;
    bool dirty = false;
  };
  struct Writer;
  Storage(std::filesystem::path file, std::unique_ptr<Writer> writer,
          std::map<std::string, Entry, std::less<>> data);
  // Starts the writer's thread, with the texts it read.
  static Storage start(std::unique_ptr<Writer> writer);
  static bool writes(Ownership state);
  // Beside another copy: whether it still runs, the window woken on a change.
  void look_for_owner();

  std::filesystem::path file_;
  std::unique_ptr<Writer> writer_;
  std::map<std::string, Entry, std::less<>> data_;
  std::optional<std::filesystem::path> kept_aside_;
};

// The claim of one process to write a storage file: exclusive locks on the
// folder that holds it and on "FILE.owner" beside it, held while the handle
// lives (the system drops them when the process ends, however it ends). The
// lock file looks like a stale file to a user or a clean-up tool and may be
// removed at any time; the folder cannot go while the storage is in it, so
// its lock keeps every other copy out meanwhile. The file's lock is still
// taken for copies that look only at it. The descriptors are closed in
// forked children, so no child keeps the claim. Move-only.
class OwnerLock {
 public:
  OwnerLock() = default;
  OwnerLock(int folder_fd, int fd, std::filesystem::path path);
  OwnerLock(OwnerLock&& other) noexcept
      : folder_fd_(std::exchange(other.folder_fd_, -1)),
        fd_(std::exchange(other.fd_, -1)),
        path_(std::move(other.path_)) {}
  OwnerLock& operator=(OwnerLock&& other) noexcept;
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;
  ~OwnerLock();

  // Whether the claim still stands. A lock file removed or replaced is
  // claimed again as a start would claim it; so is a folder put in the
  // place of the locked one. False once another process holds what is
  // there now, and from then on; true while the path cannot be looked at.
  bool confirm();

 private:
  int folder_fd_ = -1;
  int fd_ = -1;
  std::filesystem::path path_;
};

// Takes the owner lock of `file` without waiting for an owner: nothing when
// another process holds it. A copy that only looks (`owner_running`) is
// waited out for a moment, and a lock file replaced while it was being
// locked is locked again. Fails, naming the lock file, when it cannot be
// opened.
Result<std::optional<OwnerLock>> claim_owner(const std::filesystem::path& file);

// Whether a process holds the owner lock of `file` now, looked at without
// holding anything afterwards; nothing when neither its folder nor its lock
// file can be looked at.
std::optional<bool> owner_running(const std::filesystem::path& file);

}  // namespace quorl::storage
