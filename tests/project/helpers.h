// Fixtures of the project bundle tests: scratch folders, file contents and
// times, and the sample photos.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "workspace/workspace.h"

namespace quorl::test {

// A fresh folder under /tmp, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// A file of `size` bytes that holds no data blocks.
void make_sparse_file(const std::filesystem::path& path, std::uint64_t size);
// Sets the last-write time.
void set_modified(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds);

// Every entry below `folder`, relative to it, sorted ("photos/image-…/a.jpg").
std::vector<std::string> tree(const std::filesystem::path& folder);

// One sample of each kind the editor opens: JPEG, TIFF, PNG and the Bayer DNG.
std::vector<std::filesystem::path> sample_photos();

// A workspace of the given photos as a user leaves it: edits with histories,
// ratings and flags, two selected photos, two presets and changed view settings.
WorkspaceState edited_workspace(const std::vector<std::filesystem::path>& photos);

// Photos equal in everything but their paths and ids; presets and view
// settings equal.
void expect_same_work(const WorkspaceState& expected, const WorkspaceState& actual);

}  // namespace quorl::test
