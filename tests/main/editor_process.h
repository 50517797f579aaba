// The real quorl executable started as a child process for window tests:
// over a data folder of its own, on a display, waited for by what it shows.
//
// Every process a test starts here runs in a process group of its own, and
// its handle ends the whole group when it goes, on every path out of the
// test (an ASSERT that returns early, a failed wait): no editor, no box it
// forked and no helper outlives its test or holds its data folder. The
// editor gets every variable it reads set by the test, none inherited from
// whoever ran the tests.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/wait.h"

extern char** environ;

namespace quorl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The editor under a loaded machine opens and draws late, so every wait
// (wait_until) is for what it shows, bounded only to end a hung run.
// Long enough for a start on a machine loaded many times over.
constexpr std::chrono::seconds kShowLimit{90};

// A started program and its process group. The group stays known until the
// handle goes: the program is not reaped before, so its number cannot pass
// to another process while the group may still be signalled.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Forks; the child leads a new process group, ends with the test's
  // thread, runs `prepare` (its environment, its files) and executes
  // `argv[0]`. Exit status 127 when that fails.
  static ChildProcess start(std::vector<std::string> argv,
                            const std::function<void()>& prepare = {}) {
    ChildProcess process;
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      // Ended with the test even when the test itself is killed (a time-out).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (prepare) prepare();
      std::vector<char*> args;
      for (std::string& argument : argv) args.push_back(argument.data());
      args.push_back(nullptr);
      execvp(args.front(), args.data());
      _exit(127);
    }
    if (child > 0) setpgid(child, child);  // whichever of the two runs first
    process.pid_ = child;
    return process;
  }
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), code_(other.code_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      end();
      pid_ = std::exchange(other.pid_, -1);
      code_ = other.code_;
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { end(); }

  pid_t pid() const { return pid_; }
  explicit operator bool() const { return pid_ > 0; }
  // To the program alone, as a user's kill would.
  void signal(int number) const {
    if (pid_ > 0 && !code_) kill(pid_, number);
  }
  // The exit status once the program ended within `limit` (128 + the signal
  // for one a signal ended); none while it runs. Asked again, the same.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || code_) return code_;
    wait_until(
        [&] {
          siginfo_t info{};
          if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == pid_) {
            code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
          }
          return code_.has_value();
        },
        limit);
    return code_;
  }
  // The processes of its group other than the program itself: what it
  // forked and left running (a box it showed, a helper).
  std::vector<pid_t> left_in_group() const {
    std::vector<pid_t> left;
    if (pid_ <= 0) return left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // "pid (command) state ppid pgrp ...": the command may hold spaces.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      pid_t parent = 0, group = 0;
      rest >> state >> parent >> group;
      const pid_t pid = pid_t(std::stol(name));
      if (group == pid_ && pid != pid_) left.push_back(pid);
    }
    return left;
  }
  // Ends every process of the group that is left, then the program itself.
  void end() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

struct QuorlStart {
  std::vector<std::string> arguments;
  fs::path folder;        // the working folder; empty: the data folder
  std::string display;    // empty: the test's own
  fs::path error_output;  // its standard error goes here; empty: the test's
  // More of the editor's own variables, set after the others.
  std::vector<std::pair<std::string, std::string>> environment;
};

// In the child: the variables the editor reads, as the test means them.
// Its own (QUORL_*) and the desktop's (XDG_*) are dropped whatever the
// caller had; the data folder is also its home, so that nothing of the
// caller's reaches it. A GPU device it closes with objects never destroyed
// ends it with a failure, as in the test programs (src/gpu/gpu.h).
inline void set_editor_environment(const fs::path& data, const QuorlStart& start) {
  std::vector<std::string> dropped;
  for (char** entry = environ; *entry; ++entry) {
    const std::string name(*entry, std::strcspn(*entry, "="));
    if (name.starts_with("QUORL_") || name.starts_with("XDG_")) dropped.push_back(name);
  }
  for (const std::string& name : dropped) unsetenv(name.c_str());
  setenv("QUORL_GPU_LEAKS_FATAL", "1", 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("HOME", data.c_str(), 1);
  if (!start.display.empty()) {
    setenv("DISPLAY", start.display.c_str(), 1);
  }
  for (const auto& [name, value] : start.environment) setenv(name.c_str(), value.c_str(), 1);
}

// The editor over the data folder `data` (its XDG_DATA_HOME).
inline ChildProcess start_quorl_with(const fs::path& data, QuorlStart start) {
  std::vector<std::string> argv{QUORL_BINARY};
  argv.insert(argv.end(), start.arguments.begin(), start.arguments.end());
  return ChildProcess::start(std::move(argv), [&] {
    set_editor_environment(data, start);
    if (!start.error_output.empty() && !std::freopen(start.error_output.c_str(), "w", stderr)) {
      _exit(125);
    }
    if (chdir((start.folder.empty() ? data : start.folder).c_str()) != 0) _exit(126);
  });
}

inline ChildProcess start_quorl(const fs::path& data, std::vector<std::string> arguments = {},
                                const fs::path& folder = {}) {
  return start_quorl_with(data, QuorlStart{std::move(arguments), folder, {}, {}, {}});
}

}  // namespace quorl::test
