/*
 * Wraps Linux file calls in Result values so that a save can work through open descriptors. A
 * folder path is made canonical, opened, and compared with what the descriptor really refers to.
 * New entries are then created relative to a folder descriptor under random names, and filled by
 * write_all or copy_file_contents. FileHandle carries ownership of descriptors between these
 * steps, while functions taking a plain int only borrow it. System failures come back as text
 * built from errno, which is read before another call can change it.
 */
#include "project/detail/files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "library/library.h"
#include "project/project.h"

namespace quorl::project_detail {

namespace fs = std::filesystem;

namespace {

constexpr char NAME_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t NAME_LENGTH = 6;

constexpr std::string_view SOURCE_CHANGED = "Source changed while saving project";

// The path the kernel holds for an open descriptor.
Result<fs::path> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return fail(system_text(errno));
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
  // counts as truncated.
  if (static_cast<std::size_t>(n) >= target.size()) return fail(system_text(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  return fs::path(std::move(target));
}

}  // namespace

std::string system_text(int error) {
  return std::strerror(error);
}

std::string path_error_message(const fs::path& path, std::string_view error) {
  return path_text(path) + ": " + std::string(error);
}

std::string persist_error_message(int error) {
  return "failed to persist temporary file: " + system_text(error);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<fs::path> canonical_path(const fs::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(system_text(errno));
  return fs::path(resolved.get());
}

std::string path_key(const std::filesystem::path& path) {
  // Only a root element holds a separator, and it comes first: joined by
  // "/", different elements never give the same text.
  std::string key;
  // "/a/b" has the elements "/", "a" and "b" and gives "//a/b", while "a//b" and "a/b" both give
  // "a/b".
  for (const std::filesystem::path& element : path) {
    if (!key.empty()) key += '/';
    key += element.native();
  }
  return key;
}

// Whole components are compared, so "/a/bc" is not within "/a/b". This is purely textual: links
// and ".." are not resolved, and an empty base holds any path.
bool path_is_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    // A trailing separator of the base reads as an empty last component.
    if (b->empty() && std::next(b) == base.end()) return true;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

Result<FileHandle> open_checked_folder(const fs::path& canonical, std::string_view moved) {
  FileHandle folder(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ELOOP) return fail(std::string(moved));
    return fail(system_text(errno));
  }
  // O_NOFOLLOW guards only the last component. Comparing the kernel's path also catches a parent
  // folder that was replaced by a link.
  if (auto opened = descriptor_path(folder.get())) {
    if (*opened != canonical) return fail(std::string(moved));
    return folder;
  }
  // Without /proc the folder's identity has to do.
  struct stat held, named;
  if (::fstat(folder.get(), &held) != 0) return fail(system_text(errno));
  if (::stat(canonical.c_str(), &named) != 0) return fail(system_text(errno));
  // Inode numbers are unique only within one device, so both numbers must match.
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return fail(std::string(moved));
  return folder;
}

std::string random_name(std::string_view prefix) {
  std::string name(prefix);
  for (std::size_t i = 0; i < NAME_LENGTH; ++i) {
    // The array size counts the terminating zero, hence the minus one: indexes run from 0 to 61
    // over 62 characters, each equally likely.
    name += NAME_CHARACTERS[randombytes_uniform(sizeof NAME_CHARACTERS - 1)];
  }
  return name;
}

// `file` must not be null when a file is created; for a folder it is left untouched.
Result<std::string> create_unique(int parent, const fs::path& parent_path, std::string_view prefix,
                                  bool folder, FileHandle* file) {
  // Must come before random_name draws from libsodium. Repeated calls are harmless, as an
  // initialised library returns 1.
  if (sodium_init() < 0) return fail("the random source is unavailable");
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    std::string name = random_name(prefix);
    if (folder) {
      if (::mkdirat(parent, name.c_str(), 0777) == 0) return name;
    } else {
      // O_EXCL makes the test for an existing name and the creation one step, so two savers can
      // never get the same file.
      const int fd = ::openat(parent, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        *file = FileHandle(fd);
        return name;
      }
    }
    // Only a taken name is worth another draw; other errors would most likely repeat for each
    // name.
    if (errno != EEXIST) return fail(path_error_message(parent_path / name, system_text(errno)));
  }
  return fail(parent_path.string() + ": too many temporary files exist");
}

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    // A write that makes no progress would otherwise loop forever.
    if (written == 0) return fail("failed to write whole buffer");
    // A write may take only part: of 10 bytes, 6 may go first, leaving 4 for the next round. A
    // size of 0 succeeds without any call.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Result<void> copy_file_contents(int source, int destination, std::uint64_t expected,
                                std::span<std::uint8_t> buffer, const std::atomic<bool>& cancel) {
  std::uint64_t total = 0;
  bool in_kernel = true;
  for (;;) {
    if (cancel.load()) return fail(std::string(SAVE_CANCELLED));
    // One byte beyond the expected length is enough to see a grown source.
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), expected - total + 1));
    ssize_t count = -1;
    if (in_kernel) {
      count = ::copy_file_range(source, nullptr, destination, nullptr, chunk, 0);
      if (count < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        // File systems, or pairs of them, that cannot copy by themselves.
        if (error != EXDEV && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP &&
            error != EBADF && error != EPERM) {
          return fail(system_text(error));
        }
        // The switch lasts for the rest of the copy. Both calls advance the descriptors' own
        // offsets, so read carries on exactly where the kernel stopped.
        in_kernel = false;
      }
    }
    if (!in_kernel) {
      count = ::read(source, buffer.data(), chunk);
      if (count < 0) {
        if (errno == EINTR) continue;
        return fail(system_text(errno));
      }
    }
    if (count == 0) break;
    total += static_cast<std::uint64_t>(count);
    if (total > expected) return fail(std::string(SOURCE_CHANGED));
    // Bytes copied by the kernel are already in the destination; only those read into the buffer
    // still need writing.
    if (!in_kernel) QUORL_CHECK(write_all(destination, buffer.data(), static_cast<std::size_t>(count)));
    ::sync_file_range(destination, static_cast<off_t>(total - count), count, SYNC_FILE_RANGE_WRITE);
  }
  // Growth was caught inside the loop, so a difference here means that the source ended early.
  if (total != expected) return fail(std::string(SOURCE_CHANGED));
  return {};
}

}  // namespace quorl::project_detail
