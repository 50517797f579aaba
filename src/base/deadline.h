// Deadlines for every wait: zero (poll), finite, or infinite.
//
// Waiting on a deadline instead of a duration keeps time-out arithmetic from
// overflowing and lets one deadline bound several successive waits.
// Pure value type; any thread.
#pragma once

#include <chrono>
#include <optional>

namespace quorl {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline zero() { return Deadline(Clock::time_point::min()); }
  static Deadline infinity() { return Deadline(std::nullopt); }
  static Deadline after(Clock::duration d) {
    const auto now = Clock::now();
    if (d <= Clock::duration::zero()) return Deadline(now);
    if (d >= Clock::time_point::max() - now) return infinity();
    return Deadline(now + d);
  }
  static Deadline at(Clock::time_point t) { return Deadline(t); }

  bool is_infinite() const { return !time_; }
  bool expired() const { return time_ && Clock::now() >= *time_; }
  // Only meaningful when finite.
  Clock::time_point time() const { return time_.value_or(Clock::time_point::max()); }
  // Time left, zero once expired; Clock::duration::max() when infinite.
  Clock::duration remaining() const {
    if (!time_) return Clock::duration::max();
    const auto now = Clock::now();
    return now >= *time_ ? Clock::duration::zero() : *time_ - now;
  }

 private:
  explicit Deadline(std::optional<Clock::time_point> t) : time_(t) {}
  std::optional<Clock::time_point> time_;
};

}  // namespace quorl
