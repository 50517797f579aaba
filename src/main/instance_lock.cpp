#include "main/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "base/forked_children.h"
#include "storage/storage.h"

namespace quorl {
namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

InstanceLock::InstanceLock(int fd) : fd_(fd) { close_in_forked_children(fd_); }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void InstanceLock::release() {
  if (fd_ >= 0) {
    forget_in_forked_children(fd_);
    ::close(fd_);  // closing the last descriptor drops the flock
    fd_ = -1;
  }
}

Result<std::filesystem::path> instance_lock_directory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime);
  }
  return storage::data_directory();
}

Result<InstanceLock> create_instance_mutex(const std::filesystem::path& folder) {
  // Each text names the folder: a bare "Permission denied" leaves the user
  // no way to tell which folder to mend.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Cannot create the folder " + folder.string() + ": " + os_error(ec.value()));
  const auto file = folder / (std::string(INSTANCE_MUTEX_NAME) + ".lock");
  const auto in_folder = [&](int code) {
    return "Cannot create the editor's lock file in " + folder.string() + ": " + os_error(code);
  };
  // O_NOFOLLOW: a link planted in a shared folder must not redirect the open.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(in_folder(errno));
  InstanceLock lock(fd);
  // Shared and non-blocking: holding it never keeps another copy out, and a
  // lock someone else holds exclusively is not our concern either.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno != EWOULDBLOCK) return fail(in_folder(errno));
  return lock;
}

Result<InstanceLock> create_instance_mutex() {
  QUORL_TRY(folder, instance_lock_directory());
  return create_instance_mutex(folder);
}

}  // namespace quorl
