// Starting the verified installer.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "updater/system_text.h"
#include "updater/updater.h"

extern char** environ;

namespace quorl {

InstallerFile& InstallerFile::operator=(InstallerFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void InstallerFile::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  path_.clear();
}

Result<void> launch_installer(DownloadedInstaller installer) {
  const std::filesystem::path path = installer.file.keep();
  // Executable for its owner only: nobody else may start, read or change it.
  if (::chmod(path.c_str(), S_IRWXU) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail("failed to persist temporary file path: " + detail::io_error_text(error));
  }
  // The program is the file itself, started directly (no shell reads its
  // name or argument); it inherits the environment, folder and streams.
  char update_argument[] = "/UPDATE";
  std::string program = path.string();
  char* argv[] = {program.data(), update_argument, nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) {
    ::unlink(path.c_str());
    return fail("Cannot open the update installer: " + detail::io_error_text(error));
  }
  // Never waited for: the editor closes while the installer runs.
  return {};
}

}  // namespace quorl
