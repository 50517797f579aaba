// A loopback stand-in for the editor bridge, for tests and benchmarks.
//
// Listens on 127.0.0.1 at a free port and serves each accepted connection on
// its own thread with a handler the test chooses, so a handler may stall or
// misbehave without blocking the next connection. Records every request line
// it reads. Thread-safe; destroy it to stop listening and join its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorl::mcp::testing {

// One accepted connection as a handler sees it.
class BridgeConnection {
 public:
  explicit BridgeConnection(int fd) : fd_(fd) {}
  // The bytes up to and including the first line feed, or to the end of the
  // stream; empty when the peer closed without sending.
  std::string read_request();
  // Waits until the peer closes its side (or resets), reading and dropping
  // whatever it still sends: a bridge that never answers.
  void drain();
  // The connection ends with a reset when the handler returns.
  void reset_on_close();
  // Writes everything, ignoring a peer that went away.
  void write(std::string_view bytes);
  // Waits up to `patience` for the peer to close or reset; whether it did.
  bool closed_within(std::chrono::milliseconds patience);

 private:
  int fd_;
};

using BridgeHandler = std::function<void(BridgeConnection&, const std::string& request)>;

class TestBridge {
 public:
  explicit TestBridge(BridgeHandler handler);
  ~TestBridge();
  TestBridge(const TestBridge&) = delete;
  TestBridge& operator=(const TestBridge&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"
  int connections() const { return connections_.load(); }
  std::vector<std::string> requests() const;
  // The requests once at least `count` were read, or after a generous wait.
  std::vector<std::string> wait_for_requests(std::size_t count) const;

 private:
  void accept_loop();

  BridgeHandler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable request_read_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A handler that answers every request with the given line.
BridgeHandler answer_with(std::string line);
// A handler that resets the connection instead of answering.
BridgeHandler reset_connection();
// A handler that writes the line a byte at a time, `interval` apart, until
// it is written or the client goes.
BridgeHandler trickle_answer(std::string line, std::chrono::milliseconds interval);

// A 48-character session key the tests use.
inline constexpr const char* kTestToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

}  // namespace quorl::mcp::testing
