// quorl-mcp forwarding tool calls to a loopback test bridge: what the bridge
// receives, what the client gets back, and that every failure of the
// exchange is one tool error result after which the server reads on.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mcp_process.h"
#include "test_bridge.h"

namespace quorl::mcp::testing {
namespace {

// Each test here sends this first and checks only that an answer comes, not what it says.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
// The id is a string while the tool calls use numbers, so the answer to a ping cannot pass for the
// answer to a call.
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
constexpr const char* kPong = R"({"id":"p","jsonrpc":"2.0","result":{}})";

// The process under test gets the bridge's address and token through its environment, so the
// bridge must exist before the process is started.
std::map<std::string, std::string> environment_for(const TestBridge& bridge) {
  return {{"QUORL_BRIDGE_ADDR", bridge.address()}, {"QUORL_BRIDGE_TOKEN", kTestToken}};
}

// `params` is pasted in as it stands, so it must be complete JSON with its strings already
// escaped.
std::string call_line(int id, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" +
         params + "}";
}

// Builds the answer with its keys in the sorted order the server writes. `text` goes between the
// quotes unescaped and so must hold no quote, backslash or control character.
std::string tool_error_answer(int id, const std::string& text) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" +
         text + R"(","type":"text"}],"isError":true}})";
}

TEST(Forwarding, EachCallArrivesAsOneLineAndItsAnswerComesBackSorted) {
  // The editor's answers, with their keys in whatever order it wrote them.
  std::vector<std::string> answers = {
      R"({"structuredContent":{"revision":"r2","photo_id":4},"isError":false,"content":[{"type":"text","text":"{\"photo_id\":4,\"revision\":\"r2\"}"}]})"
      "\n",
      R"({"isError":true,"content":[{"type":"text","text":"Editor bridge authentication failed"}]})"
      "\n",
      R"({"content":[{"type":"image","mimeType":"image/jpeg","data":"/9j/"},{"type":"text","text":"\u00e9"}],"isError":false})",
  };
  std::size_t next = 0;
  std::mutex mutex;
  // Answers are handed out in the order the connections come. The lock keeps the counter right if
  // handlers overlap, and the modulo keeps the index in range if there are more connections than
  // answers.
  TestBridge bridge([&](BridgeConnection& connection, const std::string&) {
    std::lock_guard lock(mutex);
    connection.write(answers[next++ % answers.size()]);
  });
  McpProcess mcp(mcp_binary(), environment_for(bridge));
  ASSERT_TRUE(mcp.call(kInitialize));

  EXPECT_EQ(
      mcp.call(call_line(
          1,
          R"({"name":"apply_edits","arguments":{"photo_id":4,"expected_revision":"r1","patch":{"exposure":0.25,"contrast":1},"label":"Brighter \u00e9"}})")),
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"photo_id\":4,\"revision\":\"r2\"}","type":"text"}],"isError":false,"structuredContent":{"photo_id":4,"revision":"r2"}}})");
  // An error result from the editor is passed on as a result with isError set, not as a JSON-RPC
  // error.
  EXPECT_EQ(mcp.call(call_line(2, R"({"arguments":{},"name":"get_editor_state"})")),
            tool_error_answer(2, "Editor bridge authentication failed"));
  // The call names no arguments, and the bridge is sent an empty object for them. This answer has
  // no newline; the closing connection ends it.
  EXPECT_EQ(
      mcp.call(call_line(3, R"({"name":"get_preview"})")),
      "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"data\":\"/9j/\",\"mimeType\":"
      "\"image/jpeg\",\"type\":\"image\"},{\"text\":\"\xc3\xa9\",\"type\":\"text\"}],"
      "\"isError\":false}}");
  // Unknown tools never reach the editor.
  EXPECT_EQ(mcp.call(call_line(4, R"({"name":"delete_everything","arguments":{}})")),
            tool_error_answer(4, "Unknown editor tool"));

  const std::string token = kTestToken;
  // The list is compared as a whole, so it checks the order of the calls and also that the fourth
  // one left no trace.
  EXPECT_EQ(bridge.requests(),
            (std::vector<std::string>{
                "{\"token\":\"" + token +
                    "\",\"name\":\"apply_edits\",\"arguments\":{\"expected_revision\":\"r1\","
                    "\"label\":\"Brighter \xc3\xa9\",\"patch\":{\"contrast\":1,\"exposure\":0.25},"
                    "\"photo_id\":4}}\n",
                "{\"token\":\"" + token + "\",\"name\":\"get_editor_state\",\"arguments\":{}}\n",
                "{\"token\":\"" + token + "\",\"name\":\"get_preview\",\"arguments\":{}}\n",
            }));
  const Exit exit = mcp.finish();
  // Neither the error result nor the unknown tool may show in the exit status or on stderr.
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.stderr_text, "");
}

TEST(Forwarding, TheEditorsAnswerIsTheResultByteForByte) {
  // Compact with sorted keys, as the bridge writes; numbers in forms that a
  // value read and written again would change.
  const std::string answer =
      R"({"content":[{"text":"{\"exposure\":1e2}","type":"text"}],"isError":false,)"
      R"("structuredContent":{"exposure":1e2,"revision":18446744073709551616,"tint":-0,)"
      R"("white":1.50E-3}})";
  TestBridge bridge(answer_with(answer + "\n"));
  McpProcess mcp(mcp_binary(), environment_for(bridge));
  ASSERT_TRUE(mcp.call(kInitialize));
  // The id is -0 on purpose: it has to come back as written, and not as 0, just like the tint
  // inside the answer.
  EXPECT_EQ(mcp.call(R"({"jsonrpc":"2.0","id":-0,"method":"tools/call","params":{"name":"get_editor_state"}})"),
            R"({"id":-0,"jsonrpc":"2.0","result":)" + answer + "}");
  const Exit exit = mcp.finish();
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.stderr_text, "");
}

TEST(Forwarding, EveryExchangeFailureIsOneToolErrorAndTheServerReadsOn) {
  struct Case {
    const char* name;
    BridgeHandler handler;
    std::string text;
  };
  // The oversized answer is 4194305 bytes, one more than 4 MiB, and has no newline. It is not
  // valid JSON either, so its error text shows that the size is judged before the content.
  const std::vector<Case> cases = {
      {"closes without answering", [](BridgeConnection&, const std::string&) {},
       "Empty editor response"},
      {"answers a lone newline", answer_with("\n"), "Invalid editor response"},
      {"answers text that is not JSON", answer_with("busy\n"), "Invalid editor response"},
      {"answers an oversized line", answer_with(std::string(4194305, '[')),
       "Message exceeds size limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBridge bridge(c.handler);
    McpProcess mcp(mcp_binary(), environment_for(bridge));
    ASSERT_TRUE(mcp.call(kInitialize));
    EXPECT_EQ(mcp.call(call_line(1, R"({"name":"undo","arguments":{"photo_id":1}})")),
              tool_error_answer(1, c.text));
    // A ping answered after the failure shows that the server still reads its input and that no
    // stray output of the failed call lies in between.
    EXPECT_EQ(mcp.call(kPing), kPong);
    // One connection in all: the failed exchange is not tried a second time.
    EXPECT_EQ(bridge.connections(), 1);
    const Exit exit = mcp.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.stderr_text, "");
  }
}

TEST(Forwarding, BridgeDownAndBridgeBack) {
  std::string address;
  {
    // The bridge is destroyed at the end of this block and only its address is kept, so the
    // process starts with a well-formed address where the bridge no longer listens.
    TestBridge gone(answer_with("{}\n"));
    address = gone.address();
  }
  McpProcess mcp(mcp_binary(),
                 {{"QUORL_BRIDGE_ADDR", address}, {"QUORL_BRIDGE_TOKEN", kTestToken}});
  ASSERT_TRUE(mcp.call(kInitialize));
  // An unreachable bridge does not keep the server from starting; it shows only when a tool is
  // called.
  EXPECT_EQ(
      mcp.call(call_line(1, R"({"name":"list_photos"})")),
      tool_error_answer(1,
                        "Cannot connect to Quorl; enable its AI bridge and refresh the client "
                        "configuration"));
  EXPECT_EQ(mcp.call(kPing), kPong);
  EXPECT_EQ(mcp.finish().status, 0);
}

TEST(Forwarding, RequestTooLargeForTheBridgeIsRefusedLocally) {
  TestBridge bridge(answer_with("{}\n"));
  McpProcess mcp(mcp_binary(), environment_for(bridge));
  ASSERT_TRUE(mcp.call(kInitialize));
  // The request text to the bridge would be 65,536 bytes, one more than the
  // bridge takes, while the line quorl-mcp reads still fits its own limit.
  const std::string empty_request =
      std::string(R"({"token":")") + kTestToken + R"(","name":"undo","arguments":{"s":""}})";
  // Each x adds one byte without an escape, so the label brings the request text to exactly 65536
  // bytes.
  const std::string label(65536 - empty_request.size(), 'x');
  const std::string line = call_line(1, R"({"name":"undo","arguments":{"s":")" + label + R"("}})");
  // Checks the premise of the test: the line and its newline must fit in 65536 bytes, or the
  // refusal could come from the limit on input and would say nothing about the request to the
  // bridge.
  ASSERT_LE(line.size() + 1, 65536u);
  EXPECT_EQ(mcp.call(line), tool_error_answer(1, "Tool request too large"));
  EXPECT_EQ(mcp.call(kPing), kPong);
  // One empty entry: the server did connect, but closed without sending a byte.
  EXPECT_EQ(bridge.wait_for_requests(1), std::vector<std::string>{""});
  EXPECT_EQ(mcp.finish().status, 0);
}

}  // namespace
}  // namespace quorl::mcp::testing
