/*
 * Accepts loopback connections on one thread and gives each its own worker, which reads one
 * request line, records it, runs the handler and closes the socket. The recorded requests are
 * shared under mutex_, and request_read_ wakes those waiting for them. Shutdown sets stopping_,
 * then joins the acceptor before the workers, so a handler must return for destruction to finish.
 */
#include "test_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quorl::mcp::testing {

std::string BridgeConnection::read_request() {
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const auto newline = chunk.find('\n');
    if (newline != std::string_view::npos) {
      // Bytes behind the line feed are dropped: "ab\ncd" in one chunk gives "ab\n".
      line.append(chunk.substr(0, newline + 1));
      break;
    }
    line.append(chunk);
  }
  return line;
}

void BridgeConnection::reset_on_close() {
  // A zero linger time makes close() send a reset instead of a clean end.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void BridgeConnection::drain() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void BridgeConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool BridgeConnection::closed_within(std::chrono::milliseconds patience) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(patience.count()));
  if (ready <= 0) return false;
  char byte;
  // Peeking leaves any data unread. A result of 0 is a clean end and -1 a reset; a waiting byte
  // gives 1, so the peer counts as still there.
  return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

TestBridge::TestBridge(BridgeHandler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("test bridge: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reports.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test bridge: cannot listen on loopback");
  port_ = ntohs(address.sin_port);
  // Started last, since the loop uses the listener and the handler at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestBridge::~TestBridge() {
  stopping_ = true;
  // Only the acceptor adds to workers_, so the list is final once it has ended.
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

std::string TestBridge::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TestBridge::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> TestBridge::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // May return fewer than count when the 30 seconds run out, so callers must check the size.
  request_read_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
  return requests_;
}

void TestBridge::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stopping_ when no one connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    workers_.emplace_back([this, fd] {
      BridgeConnection connection(fd);
      const std::string request = connection.read_request();
      {
        // The lock ends before the handler runs, so a stalled handler does not block requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      request_read_.notify_all();
      handler_(connection, request);
      ::close(fd);
    });
  }
}

BridgeHandler reset_connection() {
  return [](BridgeConnection& connection, const std::string&) { connection.reset_on_close(); };
}

BridgeHandler trickle_answer(std::string line, std::chrono::milliseconds interval) {
  return [line = std::move(line), interval](BridgeConnection& connection, const std::string&) {
    for (const char byte : line) {
      connection.write(std::string_view(&byte, 1));
      // The wait for a close is also the pause between bytes. A 14-byte line at 3 seconds has 13
      // pauses before its last byte, 39 seconds in all.
      if (connection.closed_within(interval)) return;
    }
  };
}

BridgeHandler answer_with(std::string line) {
  return [line = std::move(line)](BridgeConnection& connection, const std::string&) {
    connection.write(line);
  };
}

}  // namespace quorl::mcp::testing
