// The bridge's real time-outs: a client that stops sending (2 seconds) and
// an editor whose UI thread stalls (15 seconds per call, eight calls to fill
// the queue). They wait the time out, so they run as a program of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "automation/bridge/bridge.h"
#include "automation/protocol/limits.h"
#include "automation/protocol/wire.h"
#include "client.h"

namespace quorl::automation {
namespace {

using namespace std::chrono_literals;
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
  // the other, and stays queued after its answer.
  for (std::size_t i = 0; i < BRIDGE_QUEUE_CAPACITY; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(send_to_bridge(bridge.address, line).answer, error_line(bridge_timeout_error())) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - sent, BRIDGE_DEADLINE) << i;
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

// A call that waited in the listening queue while the one before it waited
// for a stalled UI thread is as old as that wait when it is read: past its
// deadline, it is answered as expired and never reaches the UI thread.
TEST(BridgeTimeOut, ACallThatWaitedPastItsDeadlineIsNeverQueued) {
  auto started = start_editor_bridge(nullptr, nullptr);
  ASSERT_TRUE(started) << started.error();
  BridgeHandle& bridge = *started;
  const std::string line = request_line(bridge.key, "apply_edits", R"({"patch":{"exposure":1}})");
  auto first = std::async(std::launch::async, [&] { return send_to_bridge(bridge.address, line); });
  std::this_thread::sleep_for(200ms);
  auto behind =
      std::async(std::launch::async, [&] { return send_to_bridge(bridge.address, line); });
  EXPECT_EQ(first.get().answer, error_line(bridge_timeout_error()));
  EXPECT_EQ(behind.get().answer, error_line(kRequestExpired));

  std::size_t queued = 0;
  while (try_recv_bridge_request(bridge)) ++queued;
  EXPECT_EQ(queued, 1u) << "only the first call reached the queue";
}

}  // namespace
}  // namespace quorl::automation
