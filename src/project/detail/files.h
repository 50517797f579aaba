// File-system plumbing of the project bundles, internal to src/project.
//
// A bundle is written through descriptors of its own folders: once the
// bundle folder and its "photos" folder are opened and checked, every file
// and folder the save creates is made relative to those descriptors, so a
// link swapped in afterwards cannot send a write elsewhere. Errors are the
// system's own text. One thread at a time per object.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::project_detail {

// The system's description of an errno value.
std::string system_text(int error);
// "{path}: {error}", the path as text: an operation on one path that failed.
std::string path_error_message(const std::filesystem::path& path, std::string_view error);
// "failed to persist temporary file: {}" with the system's description.
std::string persist_error_message(int error);

// An owned descriptor, closed with the object.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// "project.json" of a bundle opened for reading in portions, with the rules
// of read_manifest_bytes.
class ManifestSource {
 public:
  static Result<ManifestSource> open(const std::filesystem::path& bundle);
  // Reads on until `bytes` holds `size` bytes or the file has ended. The
  // cancel flag, when given, is read between reads (MANIFEST_CANCELLED); a
  // file that grew past the limit fails ("Project manifest exceeds 64 MiB").
  Result<void> fill(std::string& bytes, std::size_t size, const std::atomic<bool>* cancel);
  bool ended() const { return ended_; }

 private:
  ManifestSource() = default;
  FileHandle file_;
  std::size_t length_ = 0;  // when opened
  bool ended_ = false;
};

// realpath(3): every link resolved, the path absolute.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The text two paths share exactly when they compare equal as paths
// (element by element, as operator== does): a key to look paths up by.
std::string path_key(const std::filesystem::path& path);

// True when `path` is `base` or lies below it, compared component by component.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& base);

// Opens the folder at `canonical` (a canonical path) and checks that the
// opened folder still is that path, so a link put in its place in between is
// caught. Fails with `moved` when the folder found elsewhere.
Result<FileHandle> open_checked_folder(const std::filesystem::path& canonical,
                                       std::string_view moved);

// Six characters from A-Z, a-z and 0-9 after `prefix`, from the system's
// cryptographic random source.
std::string random_name(std::string_view prefix);

// How many names create_unique tries before it gives up.
inline constexpr int MAX_NAME_ATTEMPTS = 65'536;

// Creates, exclusively, a folder (when `folder`) or an empty file for writing
// named `prefix` and six random characters inside the folder `parent`
// (`parent_path` names it in messages); a name that exists is drawn again.
// Returns the name; a created file's descriptor goes to `file`.
Result<std::string> create_unique(int parent, const std::filesystem::path& parent_path,
                                  std::string_view prefix, bool folder, FileHandle* file);

// Writes all of `data`, retrying interrupted writes.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size);

// Copies `source` to `destination` from their current offsets to the end of
// the source. Before each chunk the cancel flag is read ("Project save
// cancelled"); a source that yields more than `expected` bytes, or fewer by
// the end, fails with "Source changed while saving project". Chunks are at
// most buffer.size(); the kernel copies them itself where it can, else they
// pass through `buffer`, so no file is ever held whole in memory.
Result<void> copy_file_contents(int source, int destination, std::uint64_t expected,
                                std::span<std::uint8_t> buffer, const std::atomic<bool>& cancel);

}  // namespace quorl::project_detail
