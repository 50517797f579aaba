// The real quorl executable started as a child process for window tests:
// over a data folder of its own, on a display, waited for by what it shows.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct QuorlStart {
  std::vector<std::string> arguments;
  fs::path folder;        // the working folder; empty: the data folder
  std::string display;    // empty: the test's own
  fs::path error_output;  // its standard error goes here; empty: the test's
};

// The editor over the data folder `data` (its XDG_DATA_HOME).
inline pid_t start_quorl_with(const fs::path& data, QuorlStart start) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    if (!start.display.empty()) setenv("DISPLAY", start.display.c_str(), 1);
    if (!start.error_output.empty() &&
        !std::freopen(start.error_output.c_str(), "w", stderr)) {
      _exit(125);
    }
    if (chdir((start.folder.empty() ? data : start.folder).c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(QUORL_BINARY)};
    for (std::string& argument : start.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(QUORL_BINARY, argv.data());
    _exit(127);
  }
  return child;
}

inline pid_t start_quorl(const fs::path& data, std::vector<std::string> arguments = {},
                         const fs::path& folder = {}) {
  return start_quorl_with(data, QuorlStart{std::move(arguments), folder, {}, {}});
}

// Whether `condition` came true within `limit`, asked every tenth of a
// second. The editor under a loaded machine opens and draws late, so every
// wait is for what it shows, bounded only to end a hung run.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Long enough for a start on a machine loaded many times over.
constexpr std::chrono::seconds kShowLimit{90};

// The child's exit status once it ended within `limit` (128 + the signal
// for one a signal ended); none while it runs.
inline std::optional<int> wait_for_exit(pid_t child, std::chrono::milliseconds limit) {
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return code.has_value();
      },
      limit);
  return code;
}

// Ends a child still running when a test gives up on it.
struct ChildGuard {
  pid_t child = -1;
  ~ChildGuard() {
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
};

}  // namespace quorl::test
