// Writing a file so that its destination receives all of it or nothing:
// exported photos and preset files go through it.
//
// A TemporaryFile is created under a random name (".tmp" and six letters or
// digits) in the destination's own folder, written through a
// BufferedFileWriter, synced to disk and then moved into place, replacing a
// file there or, where overwriting is not allowed, only if none exists (the
// move itself refuses; there is no check-then-move race). Until it is moved
// the temporary file is owned by its TemporaryFile and deleted with it, so
// every early return removes it. Errors carry the system's own text; callers
// wrap it into their sentence. One thread at a time per object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace quorl {

// Where an encoder puts its bytes; the error is the sink's own text.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write(const std::uint8_t* data, std::size_t size) = 0;
};

// Collects writes in an 8,192-byte buffer; errors are the system's text.
class BufferedFileWriter final : public ByteSink {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  explicit BufferedFileWriter(int fd) : fd_(fd) {}
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

  Result<void> write(const std::uint8_t* data, std::size_t size) override;
  // Hands everything buffered to the system.
  Result<void> flush();

 private:
  Result<void> write_all(const std::uint8_t* data, std::size_t size);

  int fd_;
  std::size_t used_ = 0;
  std::array<std::uint8_t, BUFFER_SIZE> buffer_{};
};

class TemporaryFile {
 public:
  // Creates an empty file in `folder`; the error is the system's text.
  static Result<TemporaryFile> create_in(const std::filesystem::path& folder);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Closes the file and, unless it was moved into place, deletes it.
  ~TemporaryFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Flushes the file's data to the disk.
  Result<void> sync();
  // Moves the file to `destination`. With `replace` an existing file there is
  // replaced; without it the move fails when anything exists there. After a
  // successful move the file is no longer deleted.
  Result<void> persist(const std::filesystem::path& destination, bool replace);

 private:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void release();

  int fd_ = -1;
  std::filesystem::path path_;
  bool persisted_ = false;
};

}  // namespace quorl
