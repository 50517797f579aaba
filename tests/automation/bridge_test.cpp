// The editor bridge listener over real loopback connections: the session
// key, the hand-off to the UI thread and back, and every refusal with its
// exact text. A stand-in UI thread answers the calls it is handed.
#include "automation/bridge/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/protocol/framing.h"
#include "automation/protocol/limits.h"
#include "automation/protocol/unique_fd.h"
#include "automation/protocol/wire.h"
#include "client.h"
#include "serial/json_reader.h"
#include "tests/support/wait.h"

namespace quorl::automation {
namespace {

using namespace std::chrono_literals;
using serial::JsonObject;
using serial::JsonValue;
using testing::request_line;
using testing::send_to_bridge;

class CountingRepaint final : public RepaintHook {
 public:
  void request_repaint() override { ++count; }
  std::atomic<int> count{0};
};

std::string answer_line(const JsonValue& result) {
  return write_answer(result) + "\n";
}

std::string error_line(const std::string& message) {
  return answer_line(tool_error_result(message));
}

// Takes the calls from the request queue as the frame would and answers each
// with the call's name and arguments, recording when each was due.
class StandInUi {
 public:
  explicit StandInUi(BridgeHandle& bridge) : bridge_(bridge), thread_([this] { run(); }) {}
  ~StandInUi() {
    stop_ = true;
    thread_.join();
  }
  int calls() const { return calls_.load(); }
  std::vector<std::chrono::steady_clock::duration> time_left() {
    std::lock_guard lock(mutex_);
    return time_left_;
  }
  std::vector<std::chrono::steady_clock::time_point> deadlines() {
    std::lock_guard lock(mutex_);
    return deadlines_;
  }
  static JsonValue answer_for(const std::string& name, const JsonValue& arguments) {
    JsonObject value;
    value.set("arguments", arguments);
    value.set("name", name);
    return tool_success_result(std::move(value));
  }

 private:
  void run() {
    while (!stop_) {
      while (auto request = try_recv_bridge_request(bridge_)) {
        {
          std::lock_guard lock(mutex_);
          time_left_.push_back(request->deadline - std::chrono::steady_clock::now());
          deadlines_.push_back(request->deadline);
        }
        ++calls_;
        request->reply.send(answer_for(request->name, request->arguments));
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  BridgeHandle& bridge_;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::duration> time_left_;
  std::vector<std::chrono::steady_clock::time_point> deadlines_;
  std::thread thread_;
};

struct Started {
  std::shared_ptr<CountingRepaint> repaint = std::make_shared<CountingRepaint>();
  std::optional<BridgeHandle> bridge;
};

Started start() {
  Started started;
  auto bridge = start_editor_bridge(started.repaint, nullptr);
  EXPECT_TRUE(bridge) << (bridge ? "" : bridge.error());
  if (bridge) started.bridge = std::move(*bridge);
  return started;
}

bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(EditorBridge, EachStartHasItsOwnKeyAndPort) {
  Started a = start(), b = start();
  ASSERT_TRUE(a.bridge && b.bridge);
  for (const BridgeHandle* bridge : {&*a.bridge, &*b.bridge}) {
    EXPECT_EQ(bridge->key.size(), 48u);
    EXPECT_TRUE(is_lower_hex(bridge->key)) << bridge->key;
    EXPECT_EQ(bridge->address.rfind("127.0.0.1:", 0), 0u) << bridge->address;
  }
  EXPECT_NE(a.bridge->key, b.bridge->key);
  EXPECT_NE(a.bridge->address, b.bridge->address);
  for (int i = 0; i < 20; ++i) {
    auto key = random_hex_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 48u);
    EXPECT_TRUE(is_lower_hex(*key));
  }
}

TEST(EditorBridge, HandsACallToTheUiThreadAndWritesItsAnswer) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  StandInUi ui(*started.bridge);
  const std::string arguments = R"({"patch":{"exposure":0.5},"photo_id":1})";
  auto result = send_to_bridge(started.bridge->address,
                               request_line(started.bridge->key, "apply_edits", arguments));
  ASSERT_TRUE(result.connected);
  EXPECT_EQ(result.answer,
            answer_line(StandInUi::answer_for("apply_edits", *serial::parse_json(arguments))));
  EXPECT_EQ(ui.calls(), 1);
  EXPECT_GE(started.repaint->count.load(), 1) << "the idle window must be woken";
  const auto left = ui.time_left();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_GT(left[0], 14s);
  EXPECT_LE(left[0], 15s);
}

TEST(EditorBridge, ReadsOneBoundedLineAndRefusesWhatIsNotAnAuthenticCall) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  StandInUi ui(*started.bridge);
  const std::string& key = started.bridge->key;
  std::string wrong_key = key;
  wrong_key[17] = wrong_key[17] == 'a' ? 'b' : 'a';

  // A line of exactly the limit, its line feed counted, and one byte more.
  const std::string head = "{\"token\":\"" + key + "\",\"name\":\"undo\",\"arguments\":{\"pad\":\"";
  const std::string tail = "\"}}\n";
  const std::string longest =
      head + std::string(MAX_MESSAGE_BYTES - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(longest.size(), MAX_MESSAGE_BYTES);
  const std::string too_long =
      head + std::string(MAX_MESSAGE_BYTES - head.size() - tail.size() + 1, 'x') + tail;

  struct Case {
    const char* name;
    std::string bytes;
    std::string answer;  // empty: the call reaches the UI
  };
  const std::vector<Case> cases = {
      {"a tool no editor has", request_line(key, "export_originals"), ""},
      {"keys in another order", "{\"arguments\":{},\"name\":\"undo\",\"token\":\"" + key + "\"}\n",
       ""},
      {"no line feed before the end",
       request_line(key, "undo").substr(0, request_line(key, "undo").size() - 1), ""},
      {"bytes after the line feed", request_line(key, "undo") + "garbage", ""},
      {"the longest line", longest, ""},
      {"one byte too long", too_long, error_line(kMessageTooLarge)},
      {"nothing at all", "", error_line(kEmptyBridgeRequest)},
      {"spaces only", "   \n", error_line(kInvalidBridgeRequest)},
      {"not JSON", "hello\n", error_line(kInvalidBridgeRequest)},
      {"an extra key", "{\"token\":\"" + key + "\",\"name\":\"undo\",\"arguments\":{},\"id\":1}\n",
       error_line(kInvalidBridgeRequest)},
      {"no arguments", "{\"token\":\"" + key + "\",\"name\":\"undo\"}\n",
       error_line(kInvalidBridgeRequest)},
      {"a number for the name", "{\"token\":\"" + key + "\",\"name\":3,\"arguments\":{}}\n",
       error_line(kInvalidBridgeRequest)},
      {"one character changed", request_line(wrong_key, "get_editor_state"),
       error_line(kAuthenticationFailed)},
      {"one character short", request_line(key.substr(1), "get_editor_state"),
       error_line(kAuthenticationFailed)},
      {"no key", request_line("", "undo"), error_line(kAuthenticationFailed)},
  };
  int reached = 0;
  for (const Case& c : cases) {
    auto result = send_to_bridge(started.bridge->address, c.bytes);
    ASSERT_TRUE(result.connected) << c.name;
    if (c.answer.empty()) {
      ++reached;
      ASSERT_FALSE(result.answer.empty()) << c.name;
      EXPECT_EQ(result.answer.back(), '\n') << c.name;
      auto answer = serial::parse_json(result.answer);
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(*answer->find("isError"), JsonValue(false)) << c.name;
    } else {
      EXPECT_EQ(result.answer, c.answer) << c.name;
    }
    EXPECT_EQ(ui.calls(), reached) << c.name;
  }
}

TEST(EditorBridge, ServesLoopbackPeersOnly) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  StandInUi ui(*started.bridge);
  const std::string line = request_line(started.bridge->key, "get_editor_state");
  const std::string answer = answer_line(StandInUi::answer_for("get_editor_state", JsonObject()));
  EXPECT_EQ(send_to_bridge(started.bridge->address, line, "127.0.0.2").answer, answer);
  EXPECT_EQ(ui.calls(), 1);

  // A peer on another interface of this machine: closed with no answer.
  const auto outside = testing::non_loopback_address();
  if (!outside) GTEST_SKIP() << "this machine has no address outside 127.0.0.0/8";
  auto refused = send_to_bridge(started.bridge->address, line, *outside);
  if (!refused.connected) GTEST_SKIP() << "the system refuses " << *outside << " -> 127.0.0.1";
  EXPECT_EQ(refused.answer, "");
  EXPECT_EQ(ui.calls(), 1);
  // The refusal does not stop the listener.
  EXPECT_EQ(send_to_bridge(started.bridge->address, line).answer, answer);
}

TEST(EditorBridge, LoopbackAddressesAreThe127NetworkAndIpv6One) {
  struct Case {
    const char* text;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},  {"127.0.0.2", true},    {"127.255.255.254", true},
      {"128.0.0.1", false}, {"10.0.0.1", false},    {"0.0.0.0", false},
      {"::1", true},        {"::", false},          {"::ffff:127.0.0.1", false},
      {"fe80::1", false},   {"2001:db8::1", false},
  };
  for (const Case& c : cases) {
    sockaddr_storage address{};
    const std::string text = c.text;
    if (text.find(':') == std::string::npos) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, c.text, &v4->sin_addr), 1) << c.text;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, c.text, &v6->sin6_addr), 1) << c.text;
    }
    EXPECT_EQ(is_loopback_address(address), c.loopback) << c.text;
  }
  sockaddr_storage unix_socket{};
  unix_socket.ss_family = AF_UNIX;
  EXPECT_FALSE(is_loopback_address(unix_socket));
}

TEST(EditorBridge, StoppingAnswersTheWaitingCallAndClosesThePort) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  const std::string address = started.bridge->address;
  // Nobody takes the call: the UI thread is busy elsewhere.
  auto pending =
      std::async(std::launch::async, [&, line = request_line(started.bridge->key, "undo")] {
        return send_to_bridge(address, line);
      });
  ASSERT_TRUE(test::wait_until([&] { return started.repaint->count.load() > 0; }))
      << "the bridge never handed the call over";

  const auto stopped_at = std::chrono::steady_clock::now();
  stop_editor_bridge(started.bridge);
  EXPECT_FALSE(started.bridge.has_value());
  auto result = pending.get();
  EXPECT_EQ(result.answer, error_line(bridge_timeout_error()));
  // Answered because the call was dropped, not because 15 seconds passed.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, BRIDGE_DEADLINE / 2);

  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = !testing::accepts_connections(address);
    if (!closed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(closed) << "the listener must close once it sees the stop";
}

// The threads of this process with the given name, by their ids.
std::vector<std::string> threads_named(const std::string& name) {
  std::vector<std::string> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) found.push_back(task.path().filename());
  }
  return found;
}

// How often the thread has gone to sleep and been woken: each pass of its
// loop that waits counts one. Empty once the thread has ended.
std::optional<long> wakeups_of(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      return std::stol(line.substr(line.find(':') + 1));
    }
  }
  return std::nullopt;
}

// With nothing to serve the listener sleeps until a connection or the stop
// comes, instead of waking on a timer; a stop still ends it at once, and a
// connection after a long sleep is still served.
TEST(EditorBridge, AnIdleListenerSleepsUntilAConnectionOrTheStop) {
  const std::vector<std::string> before = threads_named("editor-bridge");
  Started started = start();
  ASSERT_TRUE(started.bridge);
  std::string tid;
  for (const auto until = std::chrono::steady_clock::now() + 10s; tid.empty();) {
    for (const std::string& t : threads_named("editor-bridge")) {
      if (std::find(before.begin(), before.end(), t) == before.end()) tid = t;
    }
    ASSERT_TRUE(tid.empty() || wakeups_of(tid)) << "the thread ended before it was idle";
    if (tid.empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no \"editor-bridge\" thread started";
      std::this_thread::sleep_for(1ms);
    }
  }

  std::this_thread::sleep_for(100ms);  // settled into its wait
  const std::optional<long> settled = wakeups_of(tid);
  ASSERT_TRUE(settled);
  std::this_thread::sleep_for(1s);
  const std::optional<long> idle = wakeups_of(tid);
  ASSERT_TRUE(idle);
  // A timer of 20 ms would wake it about fifty times.
  EXPECT_LE(*idle - *settled, 2) << "the idle listener woke " << (*idle - *settled)
                                 << " times in one second";

  {
    StandInUi ui(*started.bridge);
    EXPECT_EQ(send_to_bridge(started.bridge->address,
                             request_line(started.bridge->key, "list_photos"))
                  .answer,
              answer_line(StandInUi::answer_for("list_photos", JsonValue(JsonObject{}))));
  }

  stop_editor_bridge(started.bridge);
  for (const auto until = std::chrono::steady_clock::now() + 5s; wakeups_of(tid);) {
    ASSERT_LT(std::chrono::steady_clock::now(), until)
        << "the listener slept on after the stop instead of ending";
    std::this_thread::sleep_for(1ms);
  }
}

// A keyless client that sends one byte every 300 ms, on and on, before the
// editor's answer and after it, until the editor cuts it off or `bytes` were
// sent.
struct Trickle {
  std::string answer;
  std::chrono::steady_clock::time_point answered_at = std::chrono::steady_clock::time_point::max();
  bool cut_off = false;
};

Trickle trickle(const std::string& address, int bytes) {
  Trickle result;
  UniqueFd fd = testing::connect_to_bridge(address);
  if (!fd) return result;
  for (int i = 0; i < bytes; ++i) {
    if (::send(fd.get(), "{", 1, MSG_NOSIGNAL) != 1) {
      result.cut_off = true;
      break;
    }
    pollfd ready{fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, 300) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      result.cut_off = true;
      break;
    }
    if (result.answer.empty() && got > 0) result.answered_at = std::chrono::steady_clock::now();
    result.answer.append(buffer, static_cast<std::size_t>(got));
    // The editor has ended its side; wait the interval before the next byte.
    if (got == 0) std::this_thread::sleep_for(300ms);
  }
  return result;
}

// Keyless clients that trickle their bytes are read side by side, each for
// one time-out in all counted from its arrival, and then drained within
// another; a call that comes behind them is read and answered at once, with
// its deadline counted from its own arrival.
TEST(EditorBridge, TricklingClientsHoldNoCallBehindThem) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  StandInUi ui(*started.bridge);
  const std::string address = started.bridge->address;
  constexpr int kTricklers = 8;
  std::vector<std::future<Trickle>> slow;
  for (int i = 0; i < kTricklers; ++i) {
    slow.push_back(std::async(std::launch::async, [&] { return trickle(address, 60); }));
  }
  std::this_thread::sleep_for(200ms);  // the trickling clients are being read

  const auto sent = std::chrono::steady_clock::now();
  const std::string line = request_line(started.bridge->key, "get_editor_state");
  const auto waited = send_to_bridge(address, line);
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(waited.answer,
            answer_line(StandInUi::answer_for("get_editor_state", JsonValue(JsonObject{}))));
  const auto deadlines = ui.deadlines();
  ASSERT_EQ(deadlines.size(), 1u);
  // The kernel counts the connection's age in milliseconds of its own ticks.
  EXPECT_LE(deadlines[0], sent + BRIDGE_DEADLINE + 50ms)
      << "counted from the arrival, not from the end of a wait behind other clients";

  for (int i = 0; i < kTricklers; ++i) {
    const Trickle cut = slow[i].get();
    EXPECT_EQ(cut.answer, error_line("Connection timed out"))
        << i << ": one time-out for the whole line, however the bytes are spaced";
    EXPECT_TRUE(cut.cut_off) << i << ": the drain after the answer ends within its own time-out";
    EXPECT_GT(cut.answered_at, answered) << i << ": the call waited for a trickling client";
  }
}

// Any local process can open connections: past the bound, the oldest of
// those that carry no call gives way and is told the editor is busy, and a
// call that comes behind them all is still read and answered.
TEST(EditorBridge, TooManyIdleClientsGiveWayOldestFirst) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  StandInUi ui(*started.bridge);
  const std::string address = started.bridge->address;
  std::vector<UniqueFd> idle;
  for (std::size_t i = 0; i < MAX_OPEN_CONNECTIONS + 4; ++i) {
    idle.push_back(testing::connect_to_bridge(address));
    ASSERT_TRUE(idle.back()) << i;
  }
  UniqueFd call = testing::connect_to_bridge(address);
  ASSERT_TRUE(call);
  const std::string line = request_line(started.bridge->key, "list_photos");
  ASSERT_EQ(::send(call.get(), line.data(), line.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(line.size()));
  EXPECT_EQ(testing::read_until_closed(call.get(), 10s),
            answer_line(StandInUi::answer_for("list_photos", JsonValue(JsonObject{}))));

  // The call counted among them until its line was read, so one more gave way.
  const std::size_t refused = idle.size() + 1 - MAX_OPEN_CONNECTIONS;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_EQ(testing::read_until_closed(idle[i].get(), 10s),
              error_line(i < refused ? kEditorBusy : "Connection timed out"))
        << i;
  }
  EXPECT_EQ(ui.calls(), 1);
}

// Calls from several clients at once reach the UI thread one at a time: the
// next is handed over only once the one before has its answer.
TEST(EditorBridge, HandsTheUiThreadOneCallAtATime) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0}, overlaps{0};
  std::thread ui([&] {
    while (!stop) {
      auto request = try_recv_bridge_request(*started.bridge);
      if (!request) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      ++taken;
      // The tool takes a while; no other call may arrive meanwhile.
      for (int i = 0; i < 30; ++i) {
        if (auto other = try_recv_bridge_request(*started.bridge)) {
          ++overlaps;
          other->reply.send(StandInUi::answer_for(other->name, other->arguments));
        }
        std::this_thread::sleep_for(1ms);
      }
      request->reply.send(StandInUi::answer_for(request->name, request->arguments));
    }
  });
  constexpr int kClients = 5;
  std::vector<std::future<testing::Exchange>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [&, i] {
      return send_to_bridge(
          started.bridge->address,
          request_line(started.bridge->key, "select_photo",
                       "{\"photo_id\":" + std::to_string(i + 1) + "}"));
    }));
  }
  for (int i = 0; i < kClients; ++i) {
    JsonObject arguments;
    arguments.set("photo_id", i + 1);
    EXPECT_EQ(clients[i].get().answer,
              answer_line(StandInUi::answer_for("select_photo", JsonValue(std::move(arguments)))))
        << i;
  }
  stop = true;
  ui.join();
  EXPECT_EQ(taken.load() + overlaps.load(), kClients);
  EXPECT_EQ(overlaps.load(), 0);
}

// The bridge's end of the connection `client` made, by its socket's inode
// in the kernel's table of TCP sockets: the bridge runs in this process,
// so that end shows among its descriptors until the bridge closes it.
// Counting all of this process's sockets would not do: a bridge an earlier
// test dropped closes its own as its thread ends, whenever that is.
std::optional<std::string> served_end(int client) {
  sockaddr_in mine{}, peer{};
  socklen_t length = sizeof mine;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return std::nullopt;
  length = sizeof peer;
  if (::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeouts >> inode;
    const auto port = [](const std::string& address) {
      return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
    };
    if (port(local) == ntohs(peer.sin_port) && port(remote) == ntohs(mine.sin_port)) {
      return "socket:[" + inode + "]";
    }
  }
  return std::nullopt;
}

bool descriptor_open_for(const std::string& socket) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code unread;
    if (std::filesystem::read_symlink(entry.path(), unread) == socket && !unread) return true;
  }
  return false;
}

// A client that resets its connection while its call waits for the UI
// thread can be told nothing any more: the call is given up and never runs.
TEST(EditorBridge, ACallWhoseClientResetIsGivenUp) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  std::optional<std::string> served;
  {
    UniqueFd client = testing::connect_to_bridge(started.bridge->address);
    ASSERT_TRUE(client);
    const std::string line =
        request_line(started.bridge->key, "apply_edits", R"({"patch":{"exposure":1}})");
    ASSERT_EQ(::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(line.size()));
    ASSERT_TRUE(test::wait_until([&] { return started.repaint->count.load() > 0; }))
        << "the bridge never handed the call over";
    served = served_end(client.get());
    ASSERT_TRUE(served) << "the bridge's end of the connection is not among the TCP sockets";
    ASSERT_TRUE(descriptor_open_for(*served)) << *served << " is not the bridge's";
    // A zero linger time makes the close a reset.
    linger hard{1, 0};
    ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  }
  // The bridge gives a call up and closes its connection in one step.
  ASSERT_TRUE(test::wait_until([&] { return !descriptor_open_for(*served); }, 10s))
      << "the bridge never closed the connection its client reset";
  auto request = try_recv_bridge_request(*started.bridge);
  ASSERT_TRUE(request) << "the call was queued before its client went";
  EXPECT_FALSE(request->reply.connected()) << "nobody waits for this answer; it must not run";
}

// Out of descriptors, accepting fails while the connection keeps waiting in
// the queue: the listener waits for descriptors instead of spinning, and
// serves the connection once there are some again.
TEST(EditorBridge, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
  Started started = start();
  ASSERT_TRUE(started.bridge);
  StandInUi ui(*started.bridge);
  // Made before descriptors run out, connected after.
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  const std::string& address = started.bridge->address;
  to.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0) << std::strerror(errno);
  std::vector<UniqueFd> fillers;
  for (;;) {
    UniqueFd filler(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!filler) break;
    fillers.push_back(std::move(filler));
  }
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const std::string line = request_line(started.bridge->key, "list_photos");
  ASSERT_EQ(::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(line.size()));

  const auto cpu_seconds = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(500ms);
  const double cpu_used = cpu_seconds() - cpu_before;
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(cpu_used, 0.15) << "the listener spun on a queue it could not take from";

  EXPECT_EQ(testing::read_until_closed(client.get()), answer_line(StandInUi::answer_for("list_photos", JsonValue(JsonObject{}))));
}

}  // namespace
}  // namespace quorl::automation
