// Typed channels between threads.
//
// Workers take requests on one channel and answer on another; the UI thread
// drains its event channels once per frame with try_receive and never blocks.
// A channel is shared by a Sender and a Receiver; when every Sender is gone a
// receive on an empty channel reports Closed, and when the Receiver is gone a
// send fails, so a worker notices that its owner dropped it.
// A receiver that waits on something else as well (a poll loop over sockets)
// can ask to be woken when the channel changes.
// Thread-safe; Sender and Receiver may live on different threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/deadline.h"

namespace quorl {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::function<void()> wake;  // called outside the lock; may be empty
};
}  // namespace detail

enum class ChannelStatus { Ok, Empty, Closed, TimedOut, Full };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      swap(copy);
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Blocks while a bounded channel is full, until the deadline.
  // Ok, Closed (receiver gone) or TimedOut/Full (deadline passed while full).
  ChannelStatus send(T value, Deadline deadline = Deadline::infinity()) {
    if (!state_) return ChannelStatus::Closed;
    std::unique_lock lock(state_->mutex);
    auto has_room = [&] {
      return !state_->receiver_alive || state_->capacity == 0 ||
             state_->items.size() < state_->capacity;
    };
    if (!has_room()) {
      if (deadline.is_infinite()) {
        state_->writable.wait(lock, has_room);
      } else if (!state_->writable.wait_until(lock, deadline.time(), has_room)) {
        return ChannelStatus::Full;
      }
    }
    if (!state_->receiver_alive) return ChannelStatus::Closed;
    state_->items.push_back(std::move(value));
    std::function<void()> wake = state_->wake;
    lock.unlock();
    state_->readable.notify_one();
    if (wake) wake();
    return ChannelStatus::Ok;
  }
  // Never blocks: Full when a bounded channel has no room.
  ChannelStatus try_send(T value) { return send(std::move(value), Deadline::zero()); }

  bool connected() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  void swap(Sender& other) noexcept { state_.swap(other.state_); }
  void release() {
    if (!state_) return;
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) wake = state_->wake;
    }
    state_->readable.notify_all();
    state_.reset();
    if (wake) wake();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Waits until a value arrives, every sender is gone, or the deadline passes.
  // The status is Ok exactly when a value is returned.
  std::optional<T> receive(Deadline deadline = Deadline::infinity(),
                           ChannelStatus* status = nullptr) {
    auto set = [&](ChannelStatus s) {
      if (status) *status = s;
    };
    if (!state_) {
      set(ChannelStatus::Closed);
      return std::nullopt;
    }
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->items.empty() || state_->senders == 0; };
    if (!ready()) {
      if (deadline.is_infinite()) {
        state_->readable.wait(lock, ready);
      } else if (!state_->readable.wait_until(lock, deadline.time(), ready)) {
        set(deadline.time() == Deadline::zero().time() ? ChannelStatus::Empty
                                                       : ChannelStatus::TimedOut);
        return std::nullopt;
      }
    }
    if (state_->items.empty()) {
      set(ChannelStatus::Closed);
      return std::nullopt;
    }
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    set(ChannelStatus::Ok);
    return value;
  }
  // Never blocks: Ok, Empty or Closed.
  std::optional<T> try_receive(ChannelStatus* status = nullptr) {
    return receive(Deadline::zero(), status);
  }

  // `wake` is called on the sending thread after each value sent and when
  // the last sender goes; it must not block and must not use the channel.
  void set_wake(std::function<void()> wake) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(wake);
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
    }
    state_->writable.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (0 for no bound).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quorl
