#include "platform/files/file_write.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorl {

namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

constexpr char NAME_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_temporary_name() {
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) {
    name += NAME_CHARACTERS[randombytes_uniform(sizeof NAME_CHARACTERS - 1)];
  }
  return name;
}

// After a move the folder entry itself must reach the disk too, or a crash
// could leave the folder without the new file. Best effort: the data is
// already safe, and a folder that cannot be opened read-only is no reason to
// report the export as failed.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> BufferedFileWriter::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Result<void> BufferedFileWriter::write(const std::uint8_t* data, std::size_t size) {
  if (used_ + size <= BUFFER_SIZE) {
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return {};
  }
  QUORL_CHECK(flush());
  if (size >= BUFFER_SIZE) return write_all(data, size);
  std::memcpy(buffer_.data(), data, size);
  used_ = size;
  return {};
}

Result<void> BufferedFileWriter::flush() {
  const std::size_t pending = used_;
  used_ = 0;
  return write_all(buffer_.data(), pending);
}

Result<TemporaryFile> TemporaryFile::create_in(const std::filesystem::path& folder) {
  if (sodium_init() < 0) return fail("the random source is unavailable");
  // A clash with an existing name is retried; anything else is final.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::filesystem::path path = folder / random_temporary_name();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryFile(fd, std::move(path));
    if (errno != EEXIST) return fail(system_text(errno));
  }
  return fail(system_text(EEXIST));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), persisted_(other.persisted_) {
  other.fd_ = -1;
  other.persisted_ = true;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    persisted_ = other.persisted_;
    other.fd_ = -1;
    other.persisted_ = true;
  }
  return *this;
}

TemporaryFile::~TemporaryFile() {
  release();
}

void TemporaryFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!persisted_ && !path_.empty()) ::unlink(path_.c_str());  // a failed removal is ignored
  persisted_ = true;
}

Result<void> TemporaryFile::sync() {
  if (::fsync(fd_) != 0) return fail(system_text(errno));
  return {};
}

Result<void> TemporaryFile::persist(const std::filesystem::path& destination, bool replace) {
  if (replace) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) return fail(system_text(errno));
  } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(),
                         RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return fail(system_text(error));
    // File systems without an exclusive rename: a hard link also refuses an
    // existing name, and the temporary name is then dropped.
    if (::link(path_.c_str(), destination.c_str()) != 0) return fail(system_text(errno));
    ::unlink(path_.c_str());
  }
  persisted_ = true;
  sync_folder(destination.parent_path());
  return {};
}

}  // namespace quorl
