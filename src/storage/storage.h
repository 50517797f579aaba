// The window framework's key-value storage: one SQLite database under the
// user's data folder, one row per key.
//
// The storage keeps every value in memory; `set` only changes that copy and
// marks the key, `flush` writes the marked keys whose text differs from what
// is on disk in one transaction. A process killed mid-flush leaves either the
// old or the new text of every key, never a part of one. The user's file is
// never replaced or removed: a file that is not a database, or that cannot be
// written, is reported and left as it is.
//
// UI thread only (the object is not shared); move-only, closes the database
// when dropped.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;

namespace quorl::storage {

// $XDG_DATA_HOME/quorl, or ~/.local/share/quorl; created on first use.
Result<std::filesystem::path> data_directory();
// The database file inside `data_directory()`.
Result<std::filesystem::path> default_storage_file();

// The text side of the storage as the editor's save hook sees it; the real
// Storage and recording stand-ins in tests implement it.
class TextStore {
 public:
  virtual ~TextStore() = default;
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  virtual void set(std::string_view key, std::string value) = 0;
};

struct FlushStats {
  std::size_t keys_written = 0;
  std::size_t bytes_written = 0;
};

class Storage : public TextStore {
 public:
  // Opens or creates the database at `file` and reads every key.
  static Result<Storage> open(const std::filesystem::path& file);

  Storage(Storage&&) noexcept;
  Storage& operator=(Storage&&) noexcept;
  ~Storage() override;

  std::optional<std::string> get(std::string_view key) const override;
  // Replaces the text of a key in memory; `flush` writes it out.
  void set(std::string_view key, std::string value) override;
  // Writes every key set since the last flush whose text changed, in one
  // transaction. On failure nothing of this flush is on disk and the keys stay
  // marked for the next one.
  Result<FlushStats> flush();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Entry {
    std::string value;
    bool dirty = false;
  };
  Storage(std::filesystem::path file, sqlite3* db, std::map<std::string, Entry, std::less<>> data);

  std::filesystem::path file_;
  std::unique_ptr<sqlite3, void (*)(sqlite3*)> db_;
  std::map<std::string, Entry, std::less<>> data_;
};

}  // namespace quorl::storage
