// Line framing shared by every line protocol of quorl: one newline-terminated
// message read with a hard byte bound, so that no peer can make a reader
// buffer more than the bound before anything is parsed.
//
// A LineReader owns its buffer and borrows its ByteSource; use both from one
// thread. Bytes after a returned line stay buffered for the next read_line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"

namespace quorl::automation {

// The text every line reader reports when a line runs past its bound.
inline constexpr const char* kMessageTooLarge = "Message exceeds size limit";

// Where a LineReader takes its bytes from: a pipe, a socket, or memory in
// tests. read_some returns 0 at the end of the stream and retries
// interrupted reads itself; any other failure is the system's error text.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read_some(char* buffer, std::size_t capacity) = 0;
};

// A ByteSource over a file descriptor it does not own (standard input, a
// connected socket). A descriptor in non-blocking mode (a parent may hand one
// down) is waited on; on a blocking socket EAGAIN is its receive time-out and
// fails.
//
// With a finite deadline every read first waits at most until that deadline
// for bytes, and fails as a time-out once it has passed: the deadline bounds
// all the reads of the source together, however a peer spaces its bytes.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd, Deadline deadline = Deadline::infinity())
      : fd_(fd), deadline_(deadline) {}
  Result<std::size_t> read_some(char* buffer, std::size_t capacity) override;

 private:
  int fd_;
  Deadline deadline_;
};

class LineReader {
 public:
  LineReader(ByteSource& source, std::size_t buffer_bytes);

  // Reads one line: the bytes up to and including the first line feed, or up
  // to the end of the stream when none comes. Never takes more than
  // max_bytes + 1 bytes from the stream for one line. Returns nullopt when the
  // stream ended before any byte, kMessageTooLarge when more than max_bytes
  // arrived without a line feed among the first max_bytes, and the source's
  // error text when reading failed.
  Result<std::optional<std::string>> read_line(std::size_t max_bytes);

 private:
  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The system's description of an errno value. A receive or send time-out set
// on a socket shows up as EAGAIN, whose own text ("Resource temporarily
// unavailable") would mislead the user, so it reads as a time-out.
std::string system_error_text(int error_number);

// For a descriptor in non-blocking mode: waits until it is ready for the
// events and returns true. False at once for a blocking descriptor.
bool wait_until_ready(int fd, short events);

// Waits until `fd` is ready for the events or the deadline passes; false
// once it has passed. Errors of the wait count as ready, so that the call
// that follows reports them.
bool ready_before(int fd, short events, Deadline deadline);

}  // namespace quorl::automation
