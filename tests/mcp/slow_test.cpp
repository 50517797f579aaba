// Time-outs of the bridge exchange. These wait out the real time-outs (2 s
// and 20 s), so they run as their own test program beside the quick ones.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "mcp_process.h"
#include "mcp_server/bridge_client.h"
#include "automation/protocol/unique_fd.h"
#include "serial/json_value.h"
#include "test_bridge.h"

namespace quorl::mcp::testing {
namespace {

using automation::UniqueFd;

// An editor that never answers, and one that sends a byte every 3 seconds
// (its whole answer would take 39): the 20 seconds bound the whole wait for
// the answer, and the server reads on.
TEST(BridgeTimeOut, SlowEditorsGiveTheTimeOutTextAndTheServerReadsOn) {
  struct Case {
    const char* name;
    BridgeHandler handler;
  };
  const std::vector<Case> cases = {
      {"never answers", [](BridgeConnection& connection, const std::string&) { connection.drain(); }},
      {"trickles its answer", trickle_answer("{\"abcdefg\":1}\n", std::chrono::seconds(3))},
  };
  for (const Case& c : cases) {
    TestBridge bridge(c.handler);
    McpProcess mcp(mcp_binary(),
                   {{"QUORL_BRIDGE_ADDR", bridge.address()}, {"QUORL_BRIDGE_TOKEN", kTestToken}});
    ASSERT_TRUE(mcp.call(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"))
        << c.name;
    mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_history"}})"
             "\n");
    // Lines sent meanwhile wait in the pipe and are answered in order.
    mcp.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
             "\n");
    EXPECT_EQ(
        mcp.read_line(std::chrono::seconds(60)),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Connection timed out","type":"text"}],"isError":true}})")
        << c.name;
    EXPECT_EQ(mcp.read_line(), R"({"id":2,"jsonrpc":"2.0","result":{}})") << c.name;
    EXPECT_EQ(mcp.finish().status, 0) << c.name;
  }
}

TEST(BridgeTimeOut, ListenerThatNeverCompletesTheConnectionCannotBeReached) {
  // A listener whose accept queue is full drops further connection
  // attempts, so the client's connect waits until its own time-out.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<UniqueFd> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd p{filler.get(), POLLOUT, 0};
    full = ::poll(&p, 1, 300) == 0;
    fillers.push_back(std::move(filler));
  }
  ASSERT_TRUE(full) << "the accept queue never filled";

  auto config =
      validate_bridge_config("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), kTestToken);
  ASSERT_TRUE(config);
  auto answer = send_wire_request(*config, "undo", serial::JsonValue(serial::JsonObject()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCannotConnect);
}

}  // namespace
}  // namespace quorl::mcp::testing
