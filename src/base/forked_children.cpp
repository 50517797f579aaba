#include "base/forked_children.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace quorl {
namespace {

// A handful of locks at most; a fixed table keeps the child side free of
// allocation and locks.
// Slots hold the descriptor plus one, so that zero, their start, is empty.
std::array<std::atomic<int>, 16> closed_fds{};
std::atomic<pid_t> forking_parent{0};

void before_fork() { forking_parent.store(::getpid()); }

void in_child() {
  for (auto& fd : closed_fds) {
    const int value = fd.load();
    if (value > 0) ::close(value - 1);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The editor may have ended between the fork and the line above.
  if (::getppid() != forking_parent.load()) ::_exit(1);
}

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(before_fork, nullptr, in_child); });
}

}  // namespace

void close_in_forked_children(int fd) {
  if (fd < 0) return;
  install_once();
  for (auto& slot : closed_fds) {
    int empty = 0;
    if (slot.compare_exchange_strong(empty, fd + 1)) return;
  }
}

void forget_in_forked_children(int fd) {
  if (fd < 0) return;
  for (auto& slot : closed_fds) {
    int value = fd + 1;
    if (slot.compare_exchange_strong(value, 0)) return;
  }
}

}  // namespace quorl
