#include "automation/bridge/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "automation/protocol/framing.h"
#include "automation/protocol/limits.h"
#include "automation/protocol/unique_fd.h"
#include "automation/protocol/wire.h"
#include "base/deadline.h"
#include "base/thread_name.h"

namespace quorl::automation {

using serial::JsonValue;

namespace {

// After its answer the editor reads what a client still sends, so that
// closing with unread bytes does not reset the connection and destroy the
// answer before the client has read it. Bounded, like everything a peer sends.
constexpr std::size_t MAX_DRAINED_BYTES = 1 << 20;

// A tool taken by the UI thread just before its request's deadline still
// gets its answer to the client: the bridge waits this much longer than the
// UI thread takes requests, and the client waits longer still.
constexpr std::chrono::seconds REPLY_GRACE{1};

using Clock = std::chrono::steady_clock;

// What the "editor-bridge" thread owns.
struct ListenerState {
  UniqueFd listener;
  Sender<BridgeRequest> requests;
  std::string key;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<RepaintHook> repaint;
};

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  // A time-out that cannot be set is left unset; the exchange goes on.
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Writes the whole line; a peer that went away or stalls past the send
// time-out simply misses its answer.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// At most MAX_DRAINED_BYTES within BRIDGE_IO_TIMEOUT all told, so that a
// peer trickling bytes cannot keep the listener here.
void drain(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buffer[LINE_BUFFER_BYTES];
  std::size_t total = 0;
  const Deadline deadline = Deadline::after(BRIDGE_IO_TIMEOUT);
  while (total < MAX_DRAINED_BYTES) {
    if (!ready_before(fd, POLLIN, deadline)) return;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    total += static_cast<std::size_t>(got);
  }
}

// When the connection came: the kernel counts the time since it last took
// data on it, or since the connection was made when none came yet, which
// includes its wait in the listening queue.
Clock::time_point arrival_of(int fd, Clock::time_point accepted) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return accepted;
  return accepted - std::chrono::milliseconds(info.tcpi_last_data_recv);
}

// Whether the peer has reset or wholly closed the connection, so that no
// answer can reach it any more. A peer that only ended its sending side
// still reads its answer.
bool peer_gone(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// The answer to the one request of a connection; none when nobody can take
// it any more.
std::optional<JsonValue> answer_request(int fd, Clock::time_point arrival, ListenerState& state) {
  // The whole line within one time-out, however the peer spaces its bytes.
  FdSource source(fd, Deadline::after(BRIDGE_IO_TIMEOUT));
  LineReader reader(source, LINE_BUFFER_BYTES);
  auto line = reader.read_line(MAX_MESSAGE_BYTES);
  if (!line) return tool_error_result(std::move(line.error()));
  if (!*line) return tool_error_result(kEmptyBridgeRequest);
  auto request = parse_wire_request(**line);
  if (!request) return tool_error_result(std::move(request.error()));
  if (!session_key_matches(request->token, state.key)) {
    return tool_error_result(kAuthenticationFailed);
  }

  // Counted from the connection's arrival: a request that waited behind
  // others may be one its client has long given up on, and must then never
  // take effect.
  const Clock::time_point deadline = arrival + BRIDGE_DEADLINE;
  if (Clock::now() >= deadline) return tool_error_result(kRequestExpired);
  if (peer_gone(fd)) return std::nullopt;
  auto [reply, answer] = make_channel<JsonValue>(1);
  BridgeRequest call{std::move(request->name), std::move(request->arguments), std::move(reply),
                     deadline};
  if (state.requests.try_send(std::move(call)) != ChannelStatus::Ok) {
    return tool_error_result(kEditorBusy);
  }
  if (state.repaint) state.repaint->request_repaint();
  // Closed without an answer (the request was dropped) reads like a time-out.
  // Once this wait ends the reply channel closes, and the UI thread drops
  // the request untouched if it has not taken it yet.
  if (auto result = answer.receive(Deadline::at(deadline + REPLY_GRACE))) return std::move(*result);
  return tool_error_result(bridge_timeout_error());
}

void serve_connection(UniqueFd connection, const sockaddr_storage& peer, Clock::time_point accepted,
                      ListenerState& state) {
  if (!is_loopback_address(peer)) return;
  const int fd = connection.get();
  const Clock::time_point arrival = arrival_of(fd, accepted);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return;
  set_timeout(fd, SO_RCVTIMEO, BRIDGE_IO_TIMEOUT);
  set_timeout(fd, SO_SNDTIMEO, BRIDGE_IO_TIMEOUT);
  std::optional<JsonValue> answer = answer_request(fd, arrival, state);
  if (!answer) return;
  std::string line = write_answer(*answer);
  line.push_back('\n');
  send_all(fd, line);
  drain(fd);
}

// Errors of accept that concern one pending connection, not the listener:
// the next accept may well succeed.
bool connection_error(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Errors that mean the listener itself is gone; anything else (no connection
// waiting, descriptors or memory short for a moment) is waited out.
bool listener_broken(int error) {
  return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EFAULT;
}

// The process or the system is out of descriptors or memory: the waiting
// connection stays in the queue, so the listener stays readable and a wait
// for it would return at once.
bool resources_short(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void run_editor_bridge(ListenerState state) {
  while (!state.stop->load()) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    UniqueFd connection(
        ::accept4(state.listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (connection) {
      serve_connection(std::move(connection), peer, Clock::now(), state);
      continue;
    }
    const int error = errno;
    if (connection_error(error)) continue;
    if (listener_broken(error)) return;
    if (resources_short(error)) {
      // Tried again each interval until descriptors are free again.
      std::this_thread::sleep_for(ACCEPT_POLL_INTERVAL);
      continue;
    }
    // Waiting for the listener to become readable instead of sleeping the
    // whole interval costs the same wake-ups when idle and sees the stop just
    // as soon, but takes a connection the moment it arrives.
    pollfd ready{state.listener.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(ACCEPT_POLL_INTERVAL.count())) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(ACCEPT_POLL_INTERVAL);
    }
  }
}

std::string address_text(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// A listener on the first of the addresses that binds.
Result<UniqueFd> bind_loopback_listener() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo("127.0.0.1", "0", &hints, &found); status != 0) {
    return fail(::gai_strerror(status));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  int last_error = EADDRNOTAVAIL;
  for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
    UniqueFd listener(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (listener && ::bind(listener.get(), a->ai_addr, a->ai_addrlen) == 0 &&
        ::listen(listener.get(), SOMAXCONN) == 0) {
      return listener;
    }
    last_error = errno;
  }
  return fail(system_error_text(last_error));
}

}  // namespace

Result<std::string> random_hex_key() {
  // libsodium reads the system's random source; sodium_init is idempotent
  // and fails only when no such source can be opened.
  if (sodium_init() < 0) return fail("The system's random source is unavailable");
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

std::string bridge_timeout_error() {
  return "Editor did not respond in time";
}

Result<BridgeHandle> start_editor_bridge(std::shared_ptr<RepaintHook> repaint,
                                         std::shared_ptr<gpu::Device> device) {
  QUORL_TRY(listener, bind_loopback_listener());
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(system_error_text(errno));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return fail(system_error_text(errno));
  }
  QUORL_TRY(key, random_hex_key());

  auto [request_sender, request_receiver] = make_channel<BridgeRequest>(BRIDGE_QUEUE_CAPACITY);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  QUORL_TRY(preview, spawn_preview_worker(std::move(device)));
  try {
    std::thread thread([state = ListenerState{std::move(listener), std::move(request_sender), key,
                                              stop, std::move(repaint)}]() mutable {
      set_current_thread_name("editor-bridge");
      run_editor_bridge(std::move(state));
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(system_error_text(error.code().value()));
  }
  return BridgeHandle{address_text(bound), std::move(key), std::move(request_receiver),
                      std::move(preview), StopSignal(std::move(stop))};
}

void stop_editor_bridge(std::optional<BridgeHandle>& bridge) {
  bridge.reset();
}

std::optional<BridgeRequest> try_recv_bridge_request(BridgeHandle& bridge) {
  return bridge.requests.try_receive();
}

}  // namespace quorl::automation
