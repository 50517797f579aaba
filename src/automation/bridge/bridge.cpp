#include "automation/bridge/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "automation/protocol/framing.h"
#include "automation/protocol/limits.h"
#include "automation/protocol/unique_fd.h"
#include "automation/protocol/wire.h"
#include "base/thread_name.h"

namespace quorl::automation {

using serial::JsonValue;

namespace {

// After its answer the editor reads what a client still sends, so that
// closing with unread bytes does not reset the connection and destroy the
// answer before the client has read it. Bounded, like everything a peer sends.
constexpr std::size_t MAX_DRAINED_BYTES = 1 << 20;

// New connections taken in one round of the loop, so that a burst of them
// cannot push one just taken out before it has been read once.
constexpr int ACCEPTS_PER_ROUND = 16;

using Clock = std::chrono::steady_clock;

// What the "editor-bridge" thread owns.
struct ListenerState {
  UniqueFd listener;
  // Written when an answer comes or a reply channel closes, so that the
  // loop's wait ends at once; shared with the reply channels' wake calls.
  std::shared_ptr<UniqueFd> wake;
  Sender<BridgeRequest> requests;
  std::string key;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<RepaintHook> repaint;
};

enum class Stage {
  Reading,   // the request line, until BRIDGE_IO_TIMEOUT after the arrival
  Waiting,   // an authentic call not yet handed to the UI thread
  Handed,    // in the UI thread's queue, or taken by it
  Writing,   // the answer line, within BRIDGE_IO_TIMEOUT
  Draining,  // what the client still sends, within BRIDGE_IO_TIMEOUT
  Closed,
};

struct Connection {
  UniqueFd fd;
  std::uint64_t order = 0;  // accept order, which is the order of arrival
  Clock::time_point arrival;
  Stage stage = Stage::Reading;
  Clock::time_point until;  // when the stage gives up
  // An authentic call: never refused to make room for another connection,
  // so that the answer of a call that ran always goes out.
  bool call = false;
  // The peer reset the connection. The socket then reports an error on
  // every wait, so it is left out of them.
  bool reset = false;
  // The UI thread took the call before its deadline: wait for its answer
  // until the client's own time-out.
  bool taken_late = false;
  std::string bytes;      // the request line while reading, the answer line while writing
  std::size_t count = 0;  // bytes of the answer written, or bytes drained
  std::string name;
  JsonValue arguments;
  Receiver<JsonValue> answer;
  std::shared_ptr<std::atomic<CallFate>> fate;
};

struct Listener {
  ListenerState state;
  std::function<void()> wake_loop;
  std::vector<std::unique_ptr<Connection>> connections;
  Connection* handed = nullptr;  // the one call the UI thread has at a time
  std::uint64_t accepted = 0;
  Clock::time_point accept_paused_until{};
};

void close_connection(Connection& c) {
  c.fd.reset();
  c.stage = Stage::Closed;
}

// Reads and drops what the client still sends, until it ends its side.
void drain_some(Connection& c) {
  char buffer[LINE_BUFFER_BYTES];
  for (;;) {
    const ssize_t got = ::read(c.fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) return close_connection(c);
    c.count += static_cast<std::size_t>(got);
    if (c.count >= MAX_DRAINED_BYTES) return close_connection(c);
  }
}

// Writes what the socket takes now; once the whole line is out, ends the
// editor's side and drains. A peer that went away misses its answer.
void write_some(Connection& c, Clock::time_point now) {
  while (c.count < c.bytes.size()) {
    const ssize_t sent = ::send(c.fd.get(), c.bytes.data() + c.count, c.bytes.size() - c.count,
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent < 0) return close_connection(c);
    c.count += static_cast<std::size_t>(sent);
  }
  ::shutdown(c.fd.get(), SHUT_WR);
  std::string().swap(c.bytes);
  c.count = 0;
  c.stage = Stage::Draining;
  c.until = now + BRIDGE_IO_TIMEOUT;
  drain_some(c);
}

void begin_answer(Connection& c, const JsonValue& answer, Clock::time_point now) {
  c.bytes = write_answer(answer);
  c.bytes.push_back('\n');
  c.count = 0;
  c.stage = Stage::Writing;
  c.until = now + BRIDGE_IO_TIMEOUT;
  write_some(c, now);
}

void refuse(Connection& c, std::string message, Clock::time_point now) {
  begin_answer(c, tool_error_result(std::move(message)), now);
}

std::size_t waiting_calls(const Listener& l) {
  return static_cast<std::size_t>(
      std::count_if(l.connections.begin(), l.connections.end(),
                    [](const auto& c) { return c->stage == Stage::Waiting; }));
}

// The whole request line: checked, and an authentic call made to wait for
// its turn with the UI thread.
void take_line(Connection& c, Listener& l, Clock::time_point now) {
  auto request = parse_wire_request(c.bytes);
  std::string().swap(c.bytes);
  if (!request) return refuse(c, std::move(request.error()), now);
  if (!session_key_matches(request->token, l.state.key)) {
    return refuse(c, kAuthenticationFailed, now);
  }
  // Counted from the connection's arrival: a call that came long ago may be
  // one its client has given up on, and must then never take effect.
  const Clock::time_point deadline = c.arrival + BRIDGE_DEADLINE;
  if (now >= deadline) return refuse(c, kRequestExpired, now);
  if (waiting_calls(l) >= BRIDGE_QUEUE_CAPACITY) return refuse(c, kEditorBusy, now);
  c.name = std::move(request->name);
  c.arguments = std::move(request->arguments);
  c.call = true;
  c.stage = Stage::Waiting;
  c.until = deadline;
}

// Reads what has come of the request line. The line ends at its first line
// feed or at the end of the stream; bytes after the line feed are dropped
// unread, and no more than MAX_MESSAGE_BYTES + 1 are taken for it.
void read_some(Connection& c, Listener& l, Clock::time_point now) {
  char buffer[LINE_BUFFER_BYTES];
  for (;;) {
    const std::size_t room = MAX_MESSAGE_BYTES + 1 - c.bytes.size();
    const ssize_t got = ::read(c.fd.get(), buffer, std::min(sizeof buffer, room));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return refuse(c, system_error_text(errno), now);
    }
    if (got == 0) {
      if (c.bytes.empty()) return refuse(c, kEmptyBridgeRequest, now);
      return take_line(c, l, now);
    }
    const auto* newline = static_cast<const char*>(std::memchr(buffer, '\n', std::size_t(got)));
    c.bytes.append(buffer, newline ? std::size_t(newline - buffer) + 1 : std::size_t(got));
    if (c.bytes.size() > MAX_MESSAGE_BYTES) return refuse(c, kMessageTooLarge, now);
    if (newline) return take_line(c, l, now);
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

// Gives the call up if the UI thread has not taken it: it then never runs.
bool give_up(Connection& c) {
  CallFate expected = CallFate::Waiting;
  return c.fate->compare_exchange_strong(expected, CallFate::Abandoned);
}

void release_handed(Listener& l) {
  l.handed->answer = Receiver<JsonValue>();
  l.handed->fate.reset();
  l.handed = nullptr;
}

// Hands the oldest waiting call to the UI thread when it has none.
void hand_next(Listener& l, Clock::time_point now) {
  while (!l.handed) {
    Connection* next = nullptr;
    for (const auto& c : l.connections) {
      if (c->stage == Stage::Waiting && (!next || c->order < next->order)) next = c.get();
    }
    if (!next) return;
    auto [reply, answer] = make_channel<JsonValue>(1);
    answer.set_wake(l.wake_loop);
    auto fate = std::make_shared<std::atomic<CallFate>>(CallFate::Waiting);
    BridgeRequest request{std::move(next->name), std::move(next->arguments), std::move(reply),
                          next->until, fate};
    if (l.state.requests.try_send(std::move(request)) != ChannelStatus::Ok) {
      refuse(*next, kEditorBusy, now);
      continue;
    }
    next->answer = std::move(answer);
    next->fate = std::move(fate);
    next->stage = Stage::Handed;
    l.handed = next;
    if (l.state.repaint) l.state.repaint->request_repaint();
  }
}

// The call the UI thread has: its answer once it comes. At the deadline a
// call not taken is given up and told so; a call taken is waited for until
// its client stops waiting, and then dropped without a word, since it may
// well have taken effect.
void follow_handed(Listener& l, Clock::time_point now) {
  Connection* c = l.handed;
  if (!c) return;
  ChannelStatus status = ChannelStatus::Empty;
  if (auto reply = c->answer.try_receive(&status)) {
    release_handed(l);
    return begin_answer(*c, *reply, now);
  }
  if (status == ChannelStatus::Closed) {
    // Dropped unanswered: discarded with the queue when the bridge stopped,
    // or a preview whose worker went away.
    release_handed(l);
    return refuse(*c, bridge_timeout_error(), now);
  }
  if (c->reset && give_up(*c)) {
    release_handed(l);
    return close_connection(*c);
  }
  if (now < c->until) return;
  if (give_up(*c)) {
    release_handed(l);
    return refuse(*c, bridge_timeout_error(), now);
  }
  if (!c->taken_late) {
    c->taken_late = true;
    c->until = c->arrival + BRIDGE_RECEIVE_TIMEOUT;
    return;
  }
  release_handed(l);
  close_connection(*c);
}

// Stages whose time ran out.
void expire(Listener& l, Clock::time_point now) {
  for (const auto& c : l.connections) {
    if (c->stage == Stage::Handed || c->stage == Stage::Closed || now < c->until) continue;
    if (c->stage == Stage::Reading) {
      refuse(*c, system_error_text(ETIMEDOUT), now);
    } else if (c->stage == Stage::Waiting) {
      refuse(*c, bridge_timeout_error(), now);
    } else {
      close_connection(*c);
    }
  }
}

// Keeps the connections without an authentic call under the bound: the
// oldest is refused, with a try at telling it so when it is still being read.
void make_room(Listener& l, Clock::time_point now) {
  Connection* oldest = nullptr;
  std::size_t open = 0;
  for (const auto& c : l.connections) {
    if (c->stage == Stage::Closed || c->call) continue;
    ++open;
    if (!oldest || c->order < oldest->order) oldest = c.get();
  }
  if (open < MAX_OPEN_CONNECTIONS || !oldest) return;
  if (oldest->stage == Stage::Reading) {
    refuse(*oldest, kEditorBusy, now);
  }
  close_connection(*oldest);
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

// Takes the connections waiting in the listening queue; false once the
// listener is broken.
bool accept_some(Listener& l, Clock::time_point now) {
  for (int i = 0; i < ACCEPTS_PER_ROUND; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    UniqueFd fd(::accept4(l.state.listener.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      const int error = errno;
      if (connection_error(error)) continue;
      if (listener_broken(error)) return false;
      // Tried again after an interval until descriptors are free again.
      if (resources_short(error)) l.accept_paused_until = now + ACCEPT_POLL_INTERVAL;
      return true;
    }
    if (!is_loopback_address(peer)) continue;  // closed at once, with no answer
    make_room(l, now);
    auto c = std::make_unique<Connection>();
    c->order = l.accepted++;
    c->arrival = arrival_of(fd.get(), now);
    c->until = c->arrival + BRIDGE_IO_TIMEOUT;
    c->fd = std::move(fd);
    read_some(*c, l, now);
    l.connections.push_back(std::move(c));
  }
  return true;
}

short events_of(const Connection& c) {
  switch (c.stage) {
    case Stage::Reading:
    case Stage::Draining:
      return POLLIN;
    case Stage::Writing:
      return POLLOUT;
    default:
      return 0;  // a reset still shows, as an error
  }
}

void serve(Connection& c, short revents, Listener& l, Clock::time_point now) {
  switch (c.stage) {
    case Stage::Reading:
      return read_some(c, l, now);
    case Stage::Writing:
      return write_some(c, now);
    case Stage::Draining:
      return drain_some(c);
    case Stage::Waiting:
    case Stage::Handed:
      // Only a reset shows here: a peer that closes normally looks the same
      // as one that only ended its sending side, which the protocol allows,
      // and is answered.
      if (revents & (POLLERR | POLLHUP)) {
        c.reset = true;
        if (c.stage == Stage::Waiting) close_connection(c);
      }
      return;
    case Stage::Closed:
      return;
  }
}

// When the bridge stops: the calls the UI thread has not taken are told so,
// an answer already there goes out if the socket takes it at once, and every
// connection closes.
void finish(Listener& l, Clock::time_point now) {
  for (const auto& c : l.connections) {
    if (c->stage == Stage::Handed) {
      if (auto reply = c->answer.try_receive()) {
        begin_answer(*c, *reply, now);
      } else if (give_up(*c)) {
        refuse(*c, bridge_timeout_error(), now);
      }
    } else if (c->stage == Stage::Waiting) {
      refuse(*c, bridge_timeout_error(), now);
    }
    close_connection(*c);
  }
  l.handed = nullptr;
  l.connections.clear();
}

// Ends the loop's wait: an answer came, a reply channel closed, or the stop.
std::function<void()> waker(std::shared_ptr<UniqueFd> wake) {
  return [wake = std::move(wake)] {
    const std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing more is needed.
    (void)!::write(wake->get(), &one, sizeof one);
  };
}

// Milliseconds for poll until `at`, rounded up; -1 (no time-out) for never.
int poll_timeout(Clock::time_point at, Clock::time_point now) {
  if (at == Clock::time_point::max()) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

void run_editor_bridge(ListenerState state) {
  Listener l{std::move(state), {}, {}, nullptr, 0, {}};
  l.wake_loop = waker(l.state.wake);
  std::vector<pollfd> waits;
  while (!l.state.stop->load()) {
    Clock::time_point now = Clock::now();
    const bool accepting = now >= l.accept_paused_until;
    // Only deadlines of its own wake the loop: the stop, answers and closed
    // reply channels come through the wake counter, connections through the
    // listener.
    Clock::time_point wake_at = Clock::time_point::max();
    if (!accepting) wake_at = l.accept_paused_until;
    waits.clear();
    waits.push_back({accepting ? l.state.listener.get() : -1, POLLIN, 0});
    waits.push_back({l.state.wake->get(), POLLIN, 0});
    for (const auto& c : l.connections) {
      waits.push_back({c->reset ? -1 : c->fd.get(), events_of(*c), 0});
      wake_at = std::min(wake_at, c->until);
    }
    if (::poll(waits.data(), waits.size(), poll_timeout(wake_at, now)) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(ACCEPT_POLL_INTERVAL);
      continue;
    }
    now = Clock::now();
    if (waits[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(l.state.wake->get(), &count, sizeof count);
    }
    for (std::size_t i = 0; i + 2 < waits.size(); ++i) {
      if (waits[i + 2].revents) serve(*l.connections[i], waits[i + 2].revents, l, now);
    }
    if (accepting && (waits[0].revents & POLLIN) && !accept_some(l, now)) break;
    follow_handed(l, now);
    expire(l, now);
    hand_next(l, now);
    std::erase_if(l.connections, [](const auto& c) { return c->stage == Stage::Closed; });
  }
  finish(l, Clock::now());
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
  auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!*wake) return fail(system_error_text(errno));

  auto [request_sender, request_receiver] = make_channel<BridgeRequest>(BRIDGE_QUEUE_CAPACITY);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  QUORL_TRY(preview, spawn_preview_worker(std::move(device)));
  try {
    std::thread thread([state = ListenerState{std::move(listener), wake,
                                              std::move(request_sender), key, stop,
                                              std::move(repaint)}]() mutable {
      set_current_thread_name("editor-bridge");
      run_editor_bridge(std::move(state));
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(system_error_text(error.code().value()));
  }
  return BridgeHandle{address_text(bound), std::move(key), std::move(request_receiver),
                      std::move(preview), StopSignal(std::move(stop), waker(std::move(wake)))};
}

void stop_editor_bridge(std::optional<BridgeHandle>& bridge) {
  bridge.reset();
}

std::optional<BridgeRequest> try_recv_bridge_request(BridgeHandle& bridge) {
  std::optional<BridgeRequest> request = bridge.requests.try_receive();
  if (request && request->fate) {
    CallFate expected = CallFate::Waiting;
    if (!request->fate->compare_exchange_strong(expected, CallFate::Taken)) {
      request->reply = Sender<JsonValue>();  // given up: its client was told it failed
    }
  }
  return request;
}

}  // namespace quorl::automation
