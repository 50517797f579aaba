// The bridge's real time-outs: a client that stops sending (2 seconds), an
// editor whose UI thread stalls (15 seconds per call, eight calls to fill
// the queue) and calls the UI thread took (up to the client's 20 seconds).
// They wait the time out, so they run as a program of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "automation/bridge/bridge.h"
#include "automation/protocol/limits.h"
#include "automation/protocol/wire.h"
#include "client.h"
#include "tests/support/wait.h"

namespace quorl::automation {
namespace {

using namespace std::chrono_literals;
using serial::JsonValue;
using testing::request_line;
using testing::send_to_bridge;

std::string error_line(const std::string& message) {
  return write_answer(tool_error_result(message)) + "\n";
}

TEST(BridgeTimeOut, ClientThatStopsSendingGetsTheReceiveTimeOut) {
  auto bridge = start_editor_bridge(nullptr, nullptr);
  ASSERT_TRUE(bridge) << bridge.error();
  const auto result = send_to_bridge(bridge->address, "{\"token\":\"", std::nullopt, true);
  EXPECT_EQ(result.answer, error_line("Connection timed out"));
  EXPECT_FALSE(try_recv_bridge_request(*bridge).has_value());
}

TEST(BridgeTimeOut, StalledEditorTimesCallsOutThenRefusesOnceEightWait) {
  auto started = start_editor_bridge(nullptr, nullptr);
  ASSERT_TRUE(started) << started.error();
  BridgeHandle& bridge = *started;
  const std::string line = request_line(bridge.key, "apply_edits", R"({"patch":{"exposure":1}})");
  // The UI thread takes nothing: each call waits its 15 seconds, one after
  // the other, and stays queued after its answer. The bridge counts them from
  // the line's arrival, which the kernel reports in its clock ticks (10 ms at
  // the coarsest), so the answer can come up to a tick before 15 s have
  // passed since the send.
  constexpr auto kArrivalTick = std::chrono::milliseconds(10);
  for (std::size_t i = 0; i < BRIDGE_QUEUE_CAPACITY; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(send_to_bridge(bridge.address, line).answer, error_line(bridge_timeout_error())) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - sent, BRIDGE_DEADLINE - kArrivalTick) << i;
  }
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(send_to_bridge(bridge.address, line).answer, error_line(kEditorBusy));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, BRIDGE_DEADLINE / 2) << "refused at once";

  // When the UI thread wakes up, every waiting call is past its deadline and
  // nobody waits for its answer any more.
  std::size_t waiting = 0;
  while (auto request = try_recv_bridge_request(bridge)) {
    ++waiting;
    EXPECT_LE(request->deadline, std::chrono::steady_clock::now());
    EXPECT_FALSE(request->reply.connected());
  }
  EXPECT_EQ(waiting, BRIDGE_QUEUE_CAPACITY);
}

// A call the UI thread takes just before its deadline gets its real answer
// however long its tool then runs, within the client's own time-out; a call
// waiting behind it whose deadline passes meanwhile never ran, never reaches
// the UI thread and is told so.
TEST(BridgeTimeOut, ACallTakenInTimeGetsItsRealAnswer) {
  auto started = start_editor_bridge(nullptr, nullptr);
  ASSERT_TRUE(started) << started.error();
  BridgeHandle& bridge = *started;
  const std::string line = request_line(bridge.key, "apply_edits", R"({"patch":{"exposure":1}})");
  auto first = std::async(std::launch::async, [&] { return send_to_bridge(bridge.address, line); });
  std::optional<BridgeRequest> request;
  ASSERT_TRUE(test::wait_until([&] {
    return (request = try_recv_bridge_request(bridge)).has_value();
  })) << "the call never reached the UI thread's queue";
  auto behind =
      std::async(std::launch::async, [&] { return send_to_bridge(bridge.address, line); });
  // The UI thread is busy elsewhere until just before the first call's
  // deadline, and its tool then runs past the second call's deadline.
  ASSERT_TRUE(request->reply.connected());
  std::this_thread::sleep_until(request->deadline - 200ms);
  std::this_thread::sleep_for(1500ms);
  const JsonValue done = tool_success_result(JsonValue(serial::JsonObject{}));
  EXPECT_EQ(request->reply.send(done), ChannelStatus::Ok);

  EXPECT_EQ(first.get().answer, write_answer(done) + "\n");
  EXPECT_EQ(behind.get().answer, error_line(bridge_timeout_error()));
  EXPECT_FALSE(try_recv_bridge_request(bridge).has_value()) << "the second call was never queued";
}

// A call the UI thread has taken and never answers may have taken effect:
// it is not told it failed. The bridge stops waiting once its client's own
// time-out has passed and closes the connection without a word.
TEST(BridgeTimeOut, ACallTakenIsNeverToldItFailed) {
  auto started = start_editor_bridge(nullptr, nullptr);
  ASSERT_TRUE(started) << started.error();
  BridgeHandle& bridge = *started;
  auto call = std::async(std::launch::async, [&] {
    return send_to_bridge(bridge.address, request_line(bridge.key, "undo"));
  });
  std::optional<BridgeRequest> request;
  ASSERT_TRUE(test::wait_until([&] {
    return (request = try_recv_bridge_request(bridge)).has_value();
  })) << "the call never reached the UI thread's queue";
  const auto taken = std::chrono::steady_clock::now();
  EXPECT_EQ(call.get().answer, "");
  EXPECT_GE(std::chrono::steady_clock::now() - taken, BRIDGE_RECEIVE_TIMEOUT - 1s)
      << "waited for as long as the client does";
  EXPECT_FALSE(request->reply.connected());
}

}  // namespace
}  // namespace quorl::automation
