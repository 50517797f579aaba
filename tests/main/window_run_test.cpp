// The quorl executable on a display: two copies side by side, each with its
// 1440 × 960 window drawn, both ending cleanly when asked to quit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string command_output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// X window ids of the editor's windows.
std::vector<std::string> editor_windows() {
  const std::string tree = command_output("xwininfo -root -tree 2>/dev/null");
  std::vector<std::string> ids;
  std::size_t at = 0;
  while ((at = tree.find("\"Quorl · GPU image lab\"", at)) != std::string::npos) {
    const std::size_t line = tree.rfind('\n', at);
    const std::size_t start = tree.find("0x", line == std::string::npos ? 0 : line);
    ids.push_back(tree.substr(start, tree.find(' ', start) - start));
    at += 1;
  }
  return ids;
}

pid_t start_quorl(const fs::path& data) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    execl(QUORL_BINARY, QUORL_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

TEST(QuorlWindow, TwoCopiesRunSideBySideAndQuitCleanly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const auto data = fs::temp_directory_path() / ("quorl-window-" + std::to_string(getpid()));
  fs::remove_all(data);
  fs::create_directories(data);

  const pid_t first = start_quorl(data);
  const pid_t second = start_quorl(data);
  std::vector<std::string> windows;
  for (int i = 0; i < 100 && windows.size() < 2; ++i) {
    std::this_thread::sleep_for(100ms);
    windows = editor_windows();
  }
  ASSERT_EQ(windows.size(), 2u) << "both copies open their own window";
  std::this_thread::sleep_for(500ms);

  // Without a window manager both windows sit at the same place, one over the
  // other; the screen shows the upper one's drawn frame at that place.
  const fs::path shot = data / "screen.rgb";
  ASSERT_EQ(std::system(("import -window root -depth 8 rgb:" + shot.string()).c_str()), 0);
  std::ifstream in(shot, std::ios::binary);
  const std::string screen((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(screen.size(), 1920u * 1080u * 3u);
  for (const std::string& id : windows) {
    const std::string info = command_output("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 1440"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 960"), std::string::npos) << info;
    int left = 0, top = 0;
    const auto x_at = info.find("Absolute upper-left X:");
    const auto y_at = info.find("Absolute upper-left Y:");
    ASSERT_NE(x_at, std::string::npos);
    ASSERT_NE(y_at, std::string::npos);
    left = std::atoi(info.c_str() + x_at + 22);
    top = std::atoi(info.c_str() + y_at + 22);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{720, 480}, std::pair{1434, 954}}) {
      const std::size_t at = (std::size_t(top + y) * 1920 + std::size_t(left + x)) * 3;
      for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(static_cast<unsigned char>(screen[at + channel]), 8u) << x << "," << y;
      }
    }
  }

  for (pid_t child : {first, second}) {
    kill(child, SIGTERM);  // the window system's quit
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  auto storage = quorl::storage::Storage::open(data / "quorl" / "quorl.sqlite3");
  ASSERT_TRUE(storage.has_value()) << storage.error();
  EXPECT_EQ(storage->get("shell.window"), "(width:1440,height:960)");
  fs::remove_all(data);
}

}  // namespace
