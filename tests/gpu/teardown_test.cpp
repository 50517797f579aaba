// A device closed while Vulkan objects made on it were never destroyed: the
// program that forgets them (forgotten_objects.cpp) runs as a child, so that
// what it leaks on purpose stays out of this program's own leak check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::optional<int> status;  // from waitpid; none when it did not end in time
  std::string errors;         // its standard error
};

// Runs the program with `changes` ("NAME=value", or "NAME" to drop it) over
// this program's environment; it is killed if it has not ended when the wait
// does, and the file of its standard error goes on every path.
Outcome run_forgetting(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view name(*entry, std::strcspn(*entry, "="));
    bool changed = false;
    for (const std::string& change : changes)
      changed = changed || change.substr(0, change.find('=')) == name;
    if (!changed) environment.emplace_back(*entry);
  }
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos) environment.push_back(change);
  std::vector<std::string> argv{QUORL_FORGOTTEN_OBJECTS};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  };
  auto argv_pointers = pointers(argv);
  auto environment_pointers = pointers(environment);

  const fs::path errors = fs::temp_directory_path() / ("forgotten-" + std::to_string(getpid()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv_pointers[0], &actions, nullptr, argv_pointers.data(),
                                  environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome run;
  std::error_code ignored;
  if (spawned != 0) {
    fs::remove(errors, ignored);
    run.errors = std::string("could not start it: ") + std::strerror(spawned);
    return run;
  }
  int status = 0;
  if (quorl::test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                              quorl::test::kWaitLimit, std::chrono::milliseconds(20))) {
    run.status = status;
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::ifstream in(errors);
  run.errors.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(errors, ignored);
  return run;
}

// What the leak checker's summary says was leaked, 0 when it found nothing.
std::size_t leaked_bytes(const std::string& errors) {
  const std::string summary = "SUMMARY: AddressSanitizer: ";
  const auto at = errors.find(summary);
  if (at == std::string::npos) return 0;
  const auto count = errors.substr(at + summary.size());
  return count.find(" byte(s) leaked") == std::string::npos ? 0 : std::stoull(count);
}

const char* const kForgotten = "still held for Vulkan objects never destroyed";

TEST(GpuTeardown, ForgottenObjectsFailTheProgramThatMadeThem) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool fails;
  };
  const Case cases[] = {
      {"forgotten", {}, true},
      {"destroyed", {"tidy"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = run_forgetting(c.arguments, {"QUORL_GPU_LEAKS_FATAL=1"});
    ASSERT_TRUE(run.status) << "it did not end within " << quorl::test::kWaitLimit.count()
                            << " s: " << run.errors;
    if (c.fails) {
      EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == SIGABRT) << run.errors;
      EXPECT_NE(run.errors.find(kForgotten), std::string::npos) << run.errors;
    } else {
      EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << run.errors;
      EXPECT_EQ(run.errors.find("was closed with"), std::string::npos) << run.errors;
    }
  }
}

TEST(GpuTeardown, UnsetTheyAreLoggedAndALeakCheckedRunStillFails) {
  // Outside a leak-checked build the program goes on after its message; in
  // one, the leak checker fails it under the repository's suppressions, as
  // it fails any test program that forgets what it made through a system
  // library: the suppressions name a library's own leftovers, never every
  // leak whose stack passes through it.
#if defined(__SANITIZE_ADDRESS__)
  const bool leak_checked = true;
#else
  const bool leak_checked = false;
#endif
  const std::vector<std::string> leak_check{"ASAN_OPTIONS=detect_leaks=1",
                                            "LSAN_OPTIONS=suppressions=" QUORL_SOURCE_DIR
                                            "/tests/sanitizers/lsan.supp",
                                            "QUORL_GPU_LEAKS_FATAL"};
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool logged;
    std::size_t least_leaked;  // by a leak-checked build
  };
  const Case cases[] = {
      // The buffers' memory itself, not only what is kept of the counts.
      {"forgotten buffers", {}, true, 4u << 20},
      {"destroyed buffers", {"tidy"}, false, 0},
      {"a forgotten message of the session bus library", {"bus"}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = run_forgetting(c.arguments, leak_check);
    ASSERT_TRUE(run.status) << "it did not end within " << quorl::test::kWaitLimit.count()
                            << " s: " << run.errors;
    ASSERT_TRUE(WIFEXITED(*run.status)) << run.errors;
    const bool fails = leak_checked && c.least_leaked > 0;
    EXPECT_EQ(WEXITSTATUS(*run.status) != 0, fails) << run.errors;
    EXPECT_EQ(run.errors.find(kForgotten) != std::string::npos, c.logged) << run.errors;
    if (leak_checked) {
      if (c.least_leaked > 0) {
        EXPECT_GE(leaked_bytes(run.errors), c.least_leaked) << run.errors;
      } else {
        EXPECT_EQ(leaked_bytes(run.errors), 0u) << run.errors;
      }
    }
  }
}

}  // namespace
