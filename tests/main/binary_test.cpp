// The quorl executable run as a user would: bad command lines and unusable
// storage end on the failure path without a display.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor_process.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs quorl with no display, its data folder at `data`, and these arguments;
// `as` goes before the program (such as a change of user).
Outcome run_quorl(const fs::path& data, const std::vector<std::string>& args,
                  const std::vector<std::string>& as = {}) {
  const fs::path err_file = data / "stderr.txt";
  std::vector<std::string> argv = as;
  argv.push_back(QUORL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  quorl::test::ChildProcess child = quorl::test::ChildProcess::start(argv, [&] {
    quorl::test::set_editor_environment(data, {});
    unsetenv("DISPLAY");
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen("/dev/null", "w", stdout) ||
        !std::freopen(err_file.c_str(), "w", stderr) || chdir(data.c_str()) != 0) {
      _exit(125);
    }
  });
  Outcome outcome;
  outcome.status = child.wait_for_exit(std::chrono::seconds(60)).value_or(-1);
  std::ifstream in(err_file);
  std::stringstream text;
  text << in.rdbuf();
  outcome.err = text.str();
  return outcome;
}

fs::path fresh_data(const char* name) {
  auto folder = quorl::test::program_scratch("quorl-binary") / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(QuorlBinary, BadCommandLinesPrintTheirLineAndExitWithOne) {
  const auto data = fresh_data("args");
  const std::string usage =
      ". Usage: quorl [--image PATH] [--benchmark SECONDS] [--benchmark-output PATH]";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"--bogus"}, "Quorl failed: Unknown argument: --bogus" + usage + "\n"},
      {{"--image"}, "Quorl failed: --image requires a path\n"},
      {{"--benchmark", "5"}, "Quorl failed: --benchmark requires --image PATH\n"},
      {{"--image", "a.jpg", "--benchmark", "0x10"}, "Quorl failed: Invalid benchmark duration\n"},
      {{"--image", "a.jpg", "--benchmark", "301"},
       "Quorl failed: Benchmark duration must be 1–300 seconds\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome outcome = run_quorl(data, c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.line);
  }
}

TEST(QuorlBinary, UnusableStorageIsAStartUpErrorThatKeepsTheFile) {
  const auto data = fresh_data("storage");
  fs::create_directories(data / "quorl");
  const auto file = data / "quorl" / "quorl.sqlite3";
  const std::string content = "my own notes that happen to sit here";
  std::ofstream(file) << content;
  const Outcome outcome = run_quorl(data, {});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.rfind("Quorl failed: Cannot open the editor's storage " + file.string(), 0),
            0u)
      << outcome.err;
  EXPECT_NE(outcome.err.find("file is not a database"), std::string::npos) << outcome.err;
  std::ifstream in(file);
  std::stringstream now;
  now << in.rdbuf();
  EXPECT_EQ(now.str(), content);
}

// A user's data folder that the user may not write: the text names it.
TEST(QuorlBinary, ADataFolderThatCannotBeWrittenIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the editor without its rights";
  const std::string setpriv = quorl::test::needed_program("setpriv");
  ASSERT_FALSE(setpriv.empty());
  const auto data = fresh_data("unwritable");
  fs::create_directories(data / "quorl");
  fs::permissions(data / "quorl", fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  // Its owner without the right to override permissions: the folder's own
  // mode refuses it, whatever the folders above allow (a umask of 077 makes
  // them the owner's alone, where another user could not even reach it).
  const Outcome outcome =
      run_quorl(data, {}, {setpriv, "--bounding-set=-dac_override,-dac_read_search,-fowner"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Quorl failed: Cannot create the editor's lock file in " +
                             (data / "quorl").string() + ": Permission denied (os error 13)\n");
  fs::remove_all(data);
}

TEST(QuorlBinary, NoDisplayIsAStartUpError) {
  const auto data = fresh_data("display");
  const Outcome outcome = run_quorl(data, {});
  EXPECT_EQ(outcome.status, 1);
  // The window system may print notes of its own before our line.
  const auto line = outcome.err.find("Quorl failed: Cannot open the window");
  ASSERT_NE(line, std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n', line), outcome.err.size() - 1) << outcome.err;
}

}  // namespace
