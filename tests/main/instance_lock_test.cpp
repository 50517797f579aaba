#include "main/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace quorl {
namespace {

std::filesystem::path fresh_folder(const char* name) {
  auto folder = std::filesystem::temp_directory_path() /
                ("quorl-lock-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(folder);
  return folder;
}

// Whether some process holds a lock on the file that keeps an exclusive one out.
bool locked_by_someone(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return busy;
}

TEST(InstanceLock, HeldUntilDroppedAndNeverExcludesASecondCopy) {
  const auto folder = fresh_folder("held");
  const auto file = folder / "Quorl.Studio.Main.lock";
  {
    auto first = create_instance_mutex(folder);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(locked_by_someone(file));
    // A second copy side by side gets its own handle.
    auto second = create_instance_mutex(folder);
    ASSERT_TRUE(second.has_value()) << second.error();
    first->release();
    EXPECT_TRUE(locked_by_someone(file));
  }
  EXPECT_FALSE(locked_by_someone(file));
  std::filesystem::remove_all(folder);
}

TEST(InstanceLock, ErrorsNameTheFolderAndCarryTheSystemMessageAndCode) {
  const auto folder = fresh_folder("errors");
  std::filesystem::create_directories(folder);
  // A planted link in place of the lock file is refused rather than followed.
  std::filesystem::create_symlink(folder / "elsewhere", folder / "Quorl.Studio.Main.lock");
  // A folder path that runs through a regular file cannot be created.
  const auto blocker = folder / "file";
  { std::FILE* f = std::fopen(blocker.c_str(), "w"); std::fclose(f); }
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string told;  // how the text begins
  };
  const Case cases[] = {
      {"a link as the lock file", folder,
       "Cannot create the editor's lock file in " + folder.string() + ": "},
      {"a file in the folder's path", blocker / "sub",
       "Cannot create the folder " + (blocker / "sub").string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = create_instance_mutex(c.folder);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().find(c.told), 0u) << refused.error();
    EXPECT_NE(refused.error().find("(os error "), std::string::npos) << refused.error();
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorl
