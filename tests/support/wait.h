// Waiting in a test for what another thread or process does. Every wait is
// bounded: a fault shows as a failed check with its message and the tests
// after it still run, instead of a program that hangs until ctest ends it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace quorl::test {

// Long enough for a loaded machine; reached only by a run that went wrong.
inline constexpr std::chrono::seconds kWaitLimit{60};

// Whether `condition` came true within `limit`. It is asked at once, then
// after a millisecond, and less often as the wait goes on (every tenth of a
// second at most): what comes at once is seen at once, and a condition that
// reads a file or asks an X server is not asked a thousand times a second.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::steady_clock::duration limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::steady_clock::duration step = std::chrono::milliseconds(1);
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min(step, deadline - now));
    step = std::min<std::chrono::steady_clock::duration>(step * 2, std::chrono::milliseconds(100));
  }
  return true;
}

// As above, asked every `step` (a condition that must not be asked too
// often, such as one that reads a growing file).
template <typename Condition>
bool wait_until(Condition condition, std::chrono::steady_clock::duration limit,
                std::chrono::steady_clock::duration step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min(step, deadline - now));
  }
  return true;
}

// The status (as waitpid gives it) of the child `pid` once it ended within
// `limit`; none when it had not: it is then killed and reaped, so that no
// test leaves it running.
inline std::optional<int> wait_for_child(pid_t pid,
                                         std::chrono::steady_clock::duration limit = kWaitLimit) {
  int status = 0;
  const bool ended = wait_until(
      [&] {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        return got == pid || (got < 0 && errno != EINTR);
      },
      limit);
  if (ended) return status;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

// Reads `fd` into `text` until its writers have all closed it; false when
// that did not happen within `limit` (what came so far is in `text`).
inline bool read_until_closed(int fd, std::string& text,
                              std::chrono::steady_clock::duration limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, int(std::min<long long>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    text.append(buffer, std::size_t(n));
  }
}

}  // namespace quorl::test
