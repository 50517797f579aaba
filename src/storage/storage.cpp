#include "storage/storage.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace quorl::storage {
namespace {

constexpr const char* kFileName = "quorl.sqlite3";

void close_db(sqlite3* db) { sqlite3_close_v2(db); }

std::string describe(const std::filesystem::path& file, std::string_view reason) {
  return "Cannot open the editor's storage " + file.string() + ": " + std::string(reason);
}

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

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

Storage::Storage(std::filesystem::path file, sqlite3* db,
                 std::map<std::string, Entry, std::less<>> data)
    : file_(std::move(file)), db_(db, close_db), data_(std::move(data)) {}
Storage::Storage(Storage&&) noexcept = default;
Storage& Storage::operator=(Storage&&) noexcept = default;
Storage::~Storage() = default;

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
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  std::unique_ptr<sqlite3, void (*)(sqlite3*)> db(raw, close_db);
  if (rc != SQLITE_OK) {
    return fail(describe(file, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  if (sqlite3_db_readonly(raw, "main") == 1) return fail(describe(file, "the file is read-only"));
  sqlite3_busy_timeout(raw, 2000);

  // Reading the schema first makes a file that is not a database fail here,
  // before anything is written to it.
  if (exec(raw, "SELECT count(*) FROM sqlite_master") != SQLITE_OK) {
    return fail(describe(file, sqlite3_errmsg(raw)));
  }
  // Write-ahead logging: a commit is atomic even when the process is killed
  // in the middle of it; NORMAL sync keeps a save to one fsync at checkpoints.
  if (exec(raw, "PRAGMA journal_mode=WAL") != SQLITE_OK ||
      exec(raw, "PRAGMA synchronous=NORMAL") != SQLITE_OK ||
      exec(raw,
           "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) "
           "WITHOUT ROWID") != SQLITE_OK) {
    return fail(describe(file, sqlite3_errmsg(raw)));
  }

  std::map<std::string, Entry, std::less<>> data;
  Statement select;
  if (sqlite3_prepare_v2(raw, "SELECT key, value FROM kv", -1, &select.stmt, nullptr) !=
      SQLITE_OK) {
    return fail(describe(file, sqlite3_errmsg(raw)));
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 0));
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select.stmt, 1));
    const int length = sqlite3_column_bytes(select.stmt, 1);
    if (!key) continue;
    data[key] = Entry{value ? std::string(value, static_cast<std::size_t>(length)) : "", false};
  }
  if (step != SQLITE_DONE) return fail(describe(file, sqlite3_errmsg(raw)));
  return Storage(file, db.release(), std::move(data));
}

std::optional<std::string> Storage::get(std::string_view key) const {
  const auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return it->second.value;
}

void Storage::set(std::string_view key, std::string value) {
  auto it = data_.find(key);
  if (it == data_.end()) {
    data_.emplace(std::string(key), Entry{std::move(value), true});
    return;
  }
  if (it->second.value == value) return;
  it->second.value = std::move(value);
  it->second.dirty = true;
}

Result<FlushStats> Storage::flush() {
  std::vector<Entry*> changed;
  std::vector<const std::string*> keys;
  for (auto& [key, entry] : data_) {
    if (entry.dirty) {
      changed.push_back(&entry);
      keys.push_back(&key);
    }
  }
  FlushStats stats;
  if (changed.empty()) return stats;
  sqlite3* db = db_.get();
  auto error = [&](std::string_view what) {
    std::string text = "Cannot save the editor's storage " + file_.string() + ": " +
                       std::string(what);
    exec(db, "ROLLBACK");
    return fail(text);
  };
  if (exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return fail(
      "Cannot save the editor's storage " + file_.string() + ": " + sqlite3_errmsg(db));
  {
    Statement upsert;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           -1, &upsert.stmt, nullptr) != SQLITE_OK) {
      return error(sqlite3_errmsg(db));
    }
    for (std::size_t i = 0; i < changed.size(); ++i) {
      const std::string& key = *keys[i];
      const std::string& value = changed[i]->value;
      sqlite3_bind_text(upsert.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_text64(upsert.stmt, 2, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
      if (sqlite3_step(upsert.stmt) != SQLITE_DONE) return error(sqlite3_errmsg(db));
      sqlite3_reset(upsert.stmt);
      stats.bytes_written += value.size();
    }
  }
  if (exec(db, "COMMIT") != SQLITE_OK) return error(sqlite3_errmsg(db));
  for (Entry* entry : changed) entry->dirty = false;
  stats.keys_written = changed.size();
  return stats;
}

}  // namespace quorl::storage
