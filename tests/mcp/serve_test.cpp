// The message loop over in-memory streams: order, notifications, and the
// conditions that end a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/protocol/framing.h"
#include "mcp_server/server.h"
#include "mcp_server/transport.h"
#include "serial/json_writer.h"

namespace quorl::mcp {
namespace {

// Serves a fixed string as input. Each read gives as much as fits, and a read at the end gives 0
// bytes, which stands for the end of the stream.
class StringSource final : public automation::ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read_some(char* buffer, std::size_t capacity) override {
    // With 10 bytes held, 8 already read and room for 64, n is 2; the next call gives 0.
    const std::size_t n = std::min(capacity, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Keeps what was written; fails every write after the first `good` ones.
class RecordingSink final : public ByteSink {
 public:
  explicit RecordingSink(std::size_t good = SIZE_MAX) : good_(good) {}
  Result<void> write_all(std::string_view bytes) override {
    ++writes;
    // The failing write is counted too. With good_ at 1, the second call makes writes 2 and fails,
    // and text keeps only the first answer.
    if (writes > good_) return fail("No space left on device");
    text.append(bytes);
    return {};
  }
  std::string text;
  std::size_t writes = 0;

 private:
  std::size_t good_;
};

// Returns the name and arguments it was called with, so a test can see in the response what the
// server passed on.
Result<std::string> editor_that_echoes(const std::string& name,
                                       const serial::JsonValue& arguments) {
  serial::JsonObject answer;
  answer.set("arguments", arguments);
  answer.set("name", name);
  return serial::write_json(serial::JsonValue(std::move(answer)));
}

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
    "\n";

// The four messages also vary the line ending: a plain line feed, a carriage return before it, and
// none at all on the last line. The call without arguments must reach the editor with an empty
// object.
TEST(Serve, AnswersEveryRequestInOrderWithOneLineEach) {
  StringSource input(std::string(kInitialize) +
                     R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                     "\n"
                     R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"redo"}})"
                     "\r\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  RecordingSink output;
  LineTransport transport(input, output);
  McpServer server(editor_that_echoes);
  ASSERT_TRUE(serve(transport, server));
  EXPECT_TRUE(server.initialized());
  // Drops the initialize answer, whose long text is not the subject here.
  const std::string after_initialize = output.text.substr(output.text.find('\n') + 1);
  EXPECT_EQ(after_initialize, R"({"id":1,"jsonrpc":"2.0","result":{"arguments":{},"name":"redo"}})"
                              "\n"
                              R"({"id":2,"jsonrpc":"2.0","result":{}})"
                              "\n");
  // Four messages but three writes: the notification gets none, and each answer goes out in a
  // single write.
  EXPECT_EQ(output.writes, 3u);
}

TEST(Serve, SessionEndsAtATooLongLineOrAFailedWrite) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t good_writes;
    std::string error;
    std::size_t answered;
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  // In both cases one ping is answered before the session ends. The 70000 spaces are refused for
  // their length, so the good ping behind them is never answered; in the other case the second
  // write fails and the third ping is not reached.
  const std::vector<Case> cases = {
      {"too long line after a good one", ping + std::string(70000, ' ') + "\n" + ping, SIZE_MAX,
       "Message exceeds size limit", 1},
      {"output gone at the second answer", ping + ping + ping, 1, "No space left on device", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringSource input(c.input);
    RecordingSink output(c.good_writes);
    LineTransport transport(input, output);
    McpServer server(editor_that_echoes);
    auto outcome = serve(transport, server);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    // Each answer ends in one line feed, so counting them counts the answers.
    EXPECT_EQ(static_cast<std::size_t>(std::count(output.text.begin(), output.text.end(), '\n')),
              c.answered);
  }
}

// Calls handle_line directly, without a transport. The editor's error text must arrive inside a
// result marked isError, not as a JSON-RPC error, so that the caller sees it as the outcome of the
// tool.
TEST(Serve, EditorFailureBecomesAToolErrorResult) {
  McpServer server([](const std::string&, const serial::JsonValue&) -> Result<std::string> {
    return fail("Connection reset by peer");
  });
  ASSERT_TRUE(server.handle_line(kInitialize));
  EXPECT_EQ(
      server.handle_line(
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"apply_preset","arguments":{"preset_index":0}}})"),
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Connection reset by peer","type":"text"}],"isError":true}})");
}

}  // namespace
}  // namespace quorl::mcp
