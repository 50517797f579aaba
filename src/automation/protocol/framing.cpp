/*
 * Reads newline-terminated messages from a descriptor under a size bound and an optional deadline.
 * LineReader takes bytes from its buffer and refills it through FdSource, which waits with
 * ready_before when the deadline is finite and falls back on wait_until_ready when a non-blocking
 * read finds nothing. Bytes read past one line stay between begin_ and end_ for the next call.
 */
#include "automation/protocol/framing.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace quorl::automation {

std::string system_error_text(int error_number) {
  if (error_number == EAGAIN || error_number == EWOULDBLOCK) error_number = ETIMEDOUT;
  return std::system_category().message(error_number);
}

bool wait_until_ready(int fd, short events) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || !(flags & O_NONBLOCK)) return false;
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

bool ready_before(int fd, short events, Deadline deadline) {
  // The time left is worked out anew in each round, so signals that interrupt the poll do not
  // extend the deadline.
  for (;;) {
    int wait_ms = -1;
    if (!deadline.is_infinite()) {
      const auto left = deadline.remaining();
      if (left <= Deadline::Clock::duration::zero()) return false;
      // Rounded up, so that a wait never ends just before the deadline.
      wait_ms = static_cast<int>(std::min<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT32_MAX));
    }
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;
  }
}

Result<std::size_t> FdSource::read_some(char* buffer, std::size_t capacity) {
  // Checked before reading, so a passed deadline fails even when bytes are waiting.
  if (!deadline_.is_infinite() && !ready_before(fd_, POLLIN, deadline_)) {
    return fail(system_error_text(ETIMEDOUT));
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd_, POLLIN)) continue;
    return fail(system_error_text(errno));
  }
}

LineReader::LineReader(ByteSource& source, std::size_t buffer_bytes)
    : source_(source), buffer_(std::max<std::size_t>(buffer_bytes, 1)) {}

Result<std::optional<std::string>> LineReader::read_line(std::size_t max_bytes) {
  std::string line;
  // The extra byte tells a full line from one that is too long: with a limit of 4, "abc" and its
  // line feed pass, while "abcd" and its line feed make 5 and fail.
  const std::size_t bound = max_bytes + 1;
  for (;;) {
    if (begin_ == end_) {
      // Never ask the stream for more than the line may still take, so a
      // too-long line costs at most bound bytes from the stream.
      const std::size_t want = std::min(buffer_.size(), bound - line.size());
      QUORL_TRY(got, source_.read_some(buffer_.data(), want));
      if (got == 0) {
        // An unfinished last line is still returned, without a line feed, so callers cannot count
        // on one being there.
        if (line.empty()) return std::optional<std::string>();
        break;
      }
      begin_ = 0;
      end_ = got;
    }
    // Bytes left over from an earlier line were fetched under that line's bound, so this line's
    // bound has to be applied to them again.
    const std::size_t room = bound - line.size();
    const std::size_t available = std::min(end_ - begin_, room);
    const char* start = buffer_.data() + begin_;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - start) + 1 : available;
    line.append(start, take);
    begin_ += take;
    if (newline) break;
    if (line.size() >= bound) break;
  }
  // The rest of an overlong line is not skipped; another read_line would start in the middle of
  // it.
  if (line.size() > max_bytes) return fail(kMessageTooLarge);
  return std::optional<std::string>(std::move(line));
}

}  // namespace quorl::automation
