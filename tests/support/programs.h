// The programs a test runs by name (an X server, mount, a screenshot tool),
// looked up on PATH first: a test whose program is missing fails at once
// naming it and the package that brings it, instead of failing later for a
// reason it cannot tell. tests/setup/programs_check.py finds every name
// asked for here and checks that scripts/packages.txt brings it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace quorl::test {

// The path of `name` on PATH; empty when there is none.
inline std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return candidate.string();
    }
  }
  return {};
}

// As program_on_path, and a failure of the running test naming `name` when
// it is missing; the caller stops there (ASSERT_FALSE(path.empty())).
inline std::string needed_program(const std::string& name) {
  std::string path = program_on_path(name);
  if (path.empty()) {
    ADD_FAILURE() << "this test runs the program \"" << name
                  << "\", which is not on PATH: install the packages of scripts/packages.txt "
                     "(./test.sh does)";
  }
  return path;
}

}  // namespace quorl::test
