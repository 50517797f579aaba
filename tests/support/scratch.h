// A folder of the test program's own in the temporary folder, for files that
// tests of a whole window or process leave behind by design (a storage file
// each run writes and the next reads, a program's data folder): made on
// first use, and removed with all it holds when the program ends, after
// failed tests too.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace quorl::test {

class ProgramScratch {
 public:
  ~ProgramScratch() {
    // A forked child that exits leaves the folders to the program.
    if (::getpid() != owner_) return;
    for (const auto& [prefix, folder] : folders_) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  // The folder "<prefix>-<process id>", made when first asked for.
  const std::filesystem::path& folder(const std::string& prefix) {
    auto [at, made] = folders_.try_emplace(prefix);
    if (made) {
      at->second =
          std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
      std::filesystem::create_directories(at->second);
    }
    return at->second;
  }

 private:
  pid_t owner_ = ::getpid();
  std::map<std::string, std::filesystem::path> folders_;
};

// A mkdtemp or mkstemp pattern for a new "<prefix>-XXXXXX" in the temporary
// folder (TMPDIR: in a ctest run, the folder the test-temp check watches,
// never the system's own).
inline std::string temp_pattern(const std::string& prefix) {
  return (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
}

// A new folder of one test's own in the temporary folder, removed with all
// it holds when it goes, however the test ends (a failed ASSERT returns
// early).
class ScopedFolder {
 public:
  explicit ScopedFolder(const std::string& prefix) : path_(temp_pattern(prefix)) {
    std::string pattern = path_.string();
    if (!::mkdtemp(pattern.data())) {
      throw std::filesystem::filesystem_error("Cannot make a scratch folder", path_,
                                              std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
  }
  ~ScopedFolder() {
    std::error_code ignored;  // a destructor that throws would end the whole run
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::filesystem::path& program_scratch(const std::string& prefix) {
  static ProgramScratch scratch;
  return scratch.folder(prefix);
}

}  // namespace quorl::test
