// The bridge client against a loopback stand-in bridge: what arrives there,
// and how every way an exchange can go wrong is reported.
#include "mcp_server/bridge_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "automation/protocol/framing.h"
#include "automation/protocol/limits.h"
#include "automation/protocol/wire.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"
#include "test_bridge.h"
#include "tests/support/results.h"

namespace quorl::mcp {
namespace {

using serial::JsonValue;
using testing::BridgeConnection;
using testing::kTestToken;
using testing::TestBridge;

// The family tells which address type the storage holds, and copying into that type avoids reading
// the storage through a cast pointer. The port is kept in network byte order and is swapped here
// to compare with plain numbers.
std::uint16_t port_of(const BridgeConfig& config) {
  if (config.address.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &config.address, sizeof v4);
    return ntohs(v4.sin_port);
  }
  sockaddr_in6 v6;
  std::memcpy(&v6, &config.address, sizeof v6);
  return ntohs(v6.sin6_port);
}

TEST(BridgeConfiguration, AcceptsOnlyNumericLoopbackAddressesAndLongEnoughTokens) {
  const std::string token(32, 't');
  // A row gives either the exact error or the family and port that the accepted address must
  // yield; for refused rows the last two are not looked at.
  struct Case {
    std::string address;
    std::string token;
    std::string error;  // empty: accepted
    int family = AF_INET;
    std::uint16_t port = 0;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:4000", token, "", AF_INET, 4000},
      {"127.201.3.4:65535", token, "", AF_INET, 65535},
      {"[::1]:4001", token, "", AF_INET6, 4001},
      {"127.0.0.1:4000", std::string(31, 't'), kNotLoopbackOrShortToken},
      {"127.0.0.1:4000", std::string(16 * 2, 'x'), "", AF_INET, 4000},
      {"127.0.0.1:4000",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "", AF_INET, 4000},
      {"127.0.0.1:4000",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x",
       kNotLoopbackOrShortToken},
      {"localhost:4000", token, kAddressUnparsable},
      {"127.0.0.1", token, kAddressUnparsable},
      {"127.0.0.1:", token, kAddressUnparsable},
      {"127.0.0.1:65536", token, kAddressUnparsable},
      {"127.0.0.1:-1", token, kAddressUnparsable},
      {"127.0.0.1:40 ", token, kAddressUnparsable},
      {"127.1:4000", token, kAddressUnparsable},
      {"127.000.0.1:4000", token, kAddressUnparsable},
      {std::string("127.0.0.1\0x:4000", 16), token, kAddressUnparsable},
      {"::1:4000", token, kAddressUnparsable},
      {"[::1]", token, kAddressUnparsable},
      {"[::1]4000", token, kAddressUnparsable},
      {"", token, kAddressUnparsable},
      {"10.0.0.1:4000", token, kNotLoopbackOrShortToken},
      {"0.0.0.0:4000", token, kNotLoopbackOrShortToken},
      {"128.0.0.1:4000", token, kNotLoopbackOrShortToken},
      {"[::ffff:127.0.0.1]:4000", token, kNotLoopbackOrShortToken},
      {"[::]:4000", token, kNotLoopbackOrShortToken},
      {"[fe80::1]:4000", token, kNotLoopbackOrShortToken},
      // The address is checked first; a bad one hides a short token.
      {"localhost:4000", "short", kAddressUnparsable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " / token of " + std::to_string(c.token.size()) + " bytes");
    auto config = validate_bridge_config(c.address, c.token);
    if (!c.error.empty()) {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), c.error);
      continue;
    }
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->address.ss_family, c.family);
    EXPECT_EQ(port_of(*config), c.port);
    EXPECT_EQ(config->token, c.token);
  }
}

// The bridge's address is known only at run time, so the configuration is built from it by the
// same validation that the first test checks.
BridgeConfig config_for(const TestBridge& bridge, const std::string& token = kTestToken) {
  return quorl::test::value_of(validate_bridge_config(bridge.address(), token));
}

// Text that does not parse marks the test as failed but does not stop it; the caller goes on with
// a default value.
JsonValue json(std::string_view text) {
  auto value = serial::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : JsonValue();
}

TEST(BridgeExchange, SendsOneRequestLineAndReturnsTheAnswerAsItCame) {
  TestBridge bridge(testing::answer_with(R"({"isError":false,"content":[],"extra":{"b":1,"a":2}})"
                                         "\n"));
  const JsonValue arguments = json(R"({"photo_id":2,"patch":{"exposure":1.5}})");
  // Keys are sorted on the way out and on the way back. The arguments are given as photo_id, patch
  // and arrive as patch, photo_id, while the outer token, name, arguments keep their order. The
  // answer loses its newline.
  auto answer = send_wire_request(config_for(bridge), "apply_edits", arguments);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::string(R"({"content":[],"extra":{"a":2,"b":1},"isError":false})"));
  ASSERT_EQ(bridge.requests().size(), 1u);
  EXPECT_EQ(bridge.requests()[0],
            std::string(R"({"token":")") + kTestToken +
                R"(","name":"apply_edits","arguments":{"patch":{"exposure":1.5},"photo_id":2}})"
                "\n");
}

TEST(BridgeExchange, AnswerLinesAndTheirFailures) {
  // The quotes and the newline count towards the limit: MAX - 3 letters and those 3 bytes make
  // exactly MAX. The row one byte over the limit has MAX - 2 letters and so comes to MAX + 1.
  const std::string at_limit =
      "\"" + std::string(automation::MAX_EDITOR_RESPONSE_BYTES - 3, 'a') + "\"\n";
  {
    SCOPED_TRACE("connection reset instead of an answer");
    TestBridge bridge(testing::reset_connection());
    auto answer = send_wire_request(config_for(bridge), "undo", JsonValue(serial::JsonObject()));
    ASSERT_FALSE(answer);
    // A failed read is reported in the system's own words and is not taken for an empty answer,
    // though no byte came in either case.
    EXPECT_EQ(answer.error(), "Connection reset by peer");
  }
  struct Case {
    const char* name;
    std::string answer;  // what the bridge writes before it closes
    std::string error;   // empty: the answer comes back as the text `value`
    std::string value;
  };
  // Forms that a trip through a double or a 64-bit integer would change: 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit integer holds, and 1e-400 would underflow to zero. The
  // keys are already sorted, so the whole text must come back unchanged.
  const std::string numbers =
      R"({"content":[{"text":"x","type":"text"}],"isError":false,"structuredContent":)"
      R"({"big":18446744073709551616,"hundred":1e2,"minus_zero":-0,"tiny":1e-400}})";
  const std::vector<Case> cases = {
      {"answer closed without newline", R"({"isError":true})", "", R"({"isError":true})"},
      {"whitespace around the value", " \t{\"a\":1}\r\n", "", R"({"a":1})"},
      {"bytes after the line are not read", "[1]\ngarbage that is not JSON", "", "[1]"},
      {"not a tool result is still passed on", "42\n", "", "42"},
      {"answer of exactly the limit", at_limit, "", at_limit.substr(0, at_limit.size() - 1)},
      {"numbers exactly as written", numbers + "\n", "", numbers},
      {"spaced and unsorted, numbers kept", "{ \"b\" : [ 1.50 , 2E+3 ] , \"a\" : -0.0 }\n", "",
       R"({"a":-0.0,"b":[1.50,2E+3]})"},
      {"escapes written again", R"({"s":"\u00e9\/\n"})", "", "{\"s\":\"\xc3\xa9/\\n\"}"},
      {"a repeated key keeps the last", R"({"a":1,"a":2})", "", R"({"a":2})"},
      {"number beyond a double", R"({"a":1e400})", kInvalidResponse, ""},
      {"closed without a byte", "", kEmptyResponse, ""},
      {"lone newline", "\n", kInvalidResponse, ""},
      {"not JSON", "Editor says no\n", kInvalidResponse, ""},
      {"two values", "{} {}\n", kInvalidResponse, ""},
      {"cut off inside the value", R"({"content":[)", kInvalidResponse, ""},
      {"one byte over the limit",
       "\"" + std::string(automation::MAX_EDITOR_RESPONSE_BYTES - 2, 'a') + "\"\n",
       automation::kMessageTooLarge, ""},
      {"endless line", std::string(automation::MAX_EDITOR_RESPONSE_BYTES + 4096, ' '),
       automation::kMessageTooLarge, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own bridge, so the count of one connection at the end shows that the
    // client does not try again after a failure.
    TestBridge bridge(testing::answer_with(c.answer));
    auto answer = send_wire_request(config_for(bridge), "undo", JsonValue(serial::JsonObject()));
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.value);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_EQ(bridge.connections(), 1);
  }
}

// Arguments whose request text is exactly `bytes` long.
JsonValue arguments_for_request_of(std::size_t bytes) {
  // The request is measured with an empty label, and the label then fills the rest. The letter l
  // is one byte and needs no escape, so n letters add exactly n bytes. `bytes` must not be less
  // than the empty request's size, or the unsigned subtraction wraps around.
  const std::string empty =
      automation::write_wire_request(kTestToken, "apply_edits", json(R"({"label":""})"));
  serial::JsonObject arguments;
  arguments.set("label", std::string(bytes - empty.size(), 'l'));
  return arguments;
}

TEST(BridgeExchange, RequestTextIsBoundedBeforeAnythingIsSent) {
  TestBridge bridge(testing::answer_with("{}\n"));
  const auto config = config_for(bridge);

  // The bound includes the newline: 65535 bytes of text and the newline make the 65536 bytes that
  // arrive, and one more byte of text is refused.
  auto largest = send_wire_request(config, "apply_edits", arguments_for_request_of(65535));
  ASSERT_TRUE(largest) << largest.error();
  auto too_large = send_wire_request(config, "apply_edits", arguments_for_request_of(65536));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), kRequestTooLarge);

  // The refused request still connected, and closed without sending a byte.
  const auto requests = bridge.wait_for_requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), 65536u);
  EXPECT_EQ(requests[0].back(), '\n');
  EXPECT_EQ(requests[1], "");
}

TEST(BridgeExchange, NobodyListening) {
  // A port that was free a moment ago and has no listener now.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the system picks a free one, and getsockname tells which. The
  // socket never listens.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  auto config =
      validate_bridge_config("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), kTestToken);
  ASSERT_TRUE(config);
  auto answer = send_wire_request(*config, "undo", JsonValue(serial::JsonObject()));
  ASSERT_FALSE(answer);
  // A refused connection gets the client's own message, unlike a reset, which keeps the system's
  // text.
  EXPECT_EQ(answer.error(), kCannotConnect);
}

TEST(BridgeExchange, ConfigurationErrorIsReturnedWithoutConnecting) {
  TestBridge bridge(testing::answer_with("{}\n"));
  // The token is too short, so this holds an error and no configuration. call_editor takes the
  // whole result and must hand that error on.
  const Result<BridgeConfig> broken = validate_bridge_config(bridge.address(), "short");
  auto answer = call_editor(broken, "undo", JsonValue(serial::JsonObject()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNotLoopbackOrShortToken);
  EXPECT_EQ(bridge.connections(), 0);

  // A valid call to the same bridge is counted, which shows that the zero above came from the
  // client holding back and not from a bridge out of reach.
  auto forwarded = call_editor(config_for(bridge), "undo", JsonValue(serial::JsonObject()));
  ASSERT_TRUE(forwarded) << forwarded.error();
  EXPECT_EQ(bridge.connections(), 1);
}

}  // namespace
}  // namespace quorl::mcp
