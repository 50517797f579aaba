// A save killed at any moment leaves the bundle as it was before the save or
// as the save meant to leave it, never in between. The saving process is a
// forked child killed with SIGKILL at random moments across a save's length.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "helpers.h"
#include "project/project.h"
#include "tests/support/wait.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr int ROUNDS = 40;
constexpr std::size_t PHOTOS = 6;

// What one version of the bundle holds: its marker and each photo's bytes.
struct Version {
  WorkspaceState workspace;
  std::vector<std::string> contents;
};

TEST(ProjectCrash, AKilledSaveLeavesEitherTheOldOrTheNewBundle) {
  test::ScratchDir dir;
  fs::create_directories(dir / "originals");
  std::vector<fs::path> photos;
  for (std::size_t i = 0; i < PHOTOS; ++i) {
    photos.push_back(dir / "originals" / ("IMG_" + std::to_string(i) + ".dng"));
  }
  std::mt19937 random(std::random_device{}());
  const auto next_version = [&](int number) {
    // Each version rewrites one photo so that every save copies something.
    const std::size_t changed = static_cast<std::size_t>(number) % PHOTOS;
    for (std::size_t i = 0; i < PHOTOS; ++i) {
      if (number == 0 || i == changed) {
        write_file(photos[i], std::string(4 * COPY_CHUNK_BYTES + number, static_cast<char>('a' + number % 26)));
      }
    }
    Version version;
    version.workspace = test::edited_workspace(photos);
    version.workspace.ui.search = "version " + std::to_string(number);
    for (const fs::path& photo : photos) version.contents.push_back(read_file(photo));
    return version;
  };

  const fs::path bundle = dir / "Killed.quorlsave";
  const std::atomic<bool> cancel{false};
  ASSERT_TRUE(save_project_bundle(bundle, next_version(0).workspace, cancel, {}));
  // The kills spread over the life of a child that saves, measured on one
  // that copies one photo and is left to finish.
  Version current = next_version(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t timed = ::fork();
  ASSERT_GE(timed, 0);
  if (timed == 0) ::_exit(save_project_bundle(bundle, current.workspace, cancel, {}) ? 0 : 1);
  const auto timed_status = test::wait_for_child(timed);
  ASSERT_TRUE(timed_status) << "the timed save did not end; it was killed";
  ASSERT_TRUE(WIFEXITED(*timed_status) && WEXITSTATUS(*timed_status) == 0);
  const auto save_time = std::chrono::steady_clock::now() - start;

  int kept_old = 0;
  int took_new = 0;
  for (int round = 2; round < 2 + ROUNDS; ++round) {
    Version next = next_version(round);
    // A save copies every photo that changed since the bundle's version, so
    // it lasts longer after a killed one.
    std::size_t copies = 0;
    for (std::size_t i = 0; i < PHOTOS; ++i) copies += next.contents[i] != current.contents[i];
    const auto kill_after = std::chrono::duration_cast<std::chrono::microseconds>(
        save_time * copies * std::uniform_real_distribution<double>(0.0, 1.3)(random));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool saved = save_project_bundle(bundle, next.workspace, cancel, {}).has_value();
      ::_exit(saved ? 0 : 1);
    }
    std::this_thread::sleep_for(kill_after);
    ::kill(child, SIGKILL);
    const auto ended = test::wait_for_child(child);
    ASSERT_TRUE(ended) << "round " << round << ": a killed save did not end";
    const int status = *ended;
    const bool finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
    }

    auto opened = open_project_bundle(bundle);
    ASSERT_TRUE(opened) << "round " << round << ", killed after " << kill_after.count()
                        << " us: " << opened.error();
    const bool is_new = opened->ui.search == next.workspace.ui.search;
    ASSERT_TRUE(is_new || opened->ui.search == current.workspace.ui.search)
        << "round " << round << ": " << opened->ui.search;
    if (finished) {
      EXPECT_TRUE(is_new) << "round " << round;
    }
    const Version& expected = is_new ? next : current;
    test::expect_same_work(expected.workspace, *opened);
    for (std::size_t i = 0; i < PHOTOS; ++i) {
      ASSERT_EQ(read_file(opened->library.photos[i].path), expected.contents[i])
          << "round " << round << ", photo " << i;
    }
    if (is_new) {
      ++took_new;
      current = std::move(next);
    } else {
      ++kept_old;
    }
  }
  std::printf("%d saves killed before their manifest moved, %d after\n", kept_old, took_new);
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(took_new, 0);
}

}  // namespace
}  // namespace quorl
