// Waiting in a test for what another thread or process does. Every wait is
// bounded: a fault shows as a failed check with its message and the tests
// after it still run, instead of a program that hangs until ctest ends it.
#pragma once

#include <chrono>
#include <thread>

namespace quorl::test {

// Long enough for a loaded machine; reached only by a run that went wrong.
inline constexpr std::chrono::seconds kWaitLimit{60};

// Whether `condition` came true within `limit`, asked every `step`.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::steady_clock::duration limit = kWaitLimit,
                std::chrono::steady_clock::duration step = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace quorl::test
