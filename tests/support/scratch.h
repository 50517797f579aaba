// A folder of the test program's own in the temporary folder, for files that
// tests of a whole window or process leave behind by design (a storage file
// each run writes and the next reads, a program's data folder): made on
// first use, and removed with all it holds when the program ends, after
// failed tests too.
#pragma once

#include <unistd.h>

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

inline const std::filesystem::path& program_scratch(const std::string& prefix) {
  static ProgramScratch scratch;
  return scratch.folder(prefix);
}

}  // namespace quorl::test
