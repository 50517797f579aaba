// The bridge request line and the two tool result forms, as both programs
// read and write them.
#include "automation/protocol/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/json_reader.h"
#include "serial/json_writer.h"

namespace quorl::automation {
namespace {

using serial::JsonValue;

// A parse failure is recorded with EXPECT because ASSERT needs a void function; the default value
// returned then lets the test run on, already marked as failed.
JsonValue json(std::string_view text) {
  auto value = serial::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : JsonValue();
}

TEST(WireRequestLine, KeepsItsOwnKeyOrderAndSortsTheArguments) {
  EXPECT_EQ(write_wire_request("k\"ey", "apply_edits",
                               json(R"({"z":1,"a":{"y":[1,2.5,"\u00e9"],"b":null}})")),
            "{\"token\":\"k\\\"ey\",\"name\":\"apply_edits\",\"arguments\":{\"a\":{\"b\":null,"
            "\"y\":[1,2.5,\"\xc3\xa9\"]},\"z\":1}}");
  EXPECT_EQ(write_wire_request("t", "undo", JsonValue(serial::JsonObject())),
            R"({"token":"t","name":"undo","arguments":{}})");
}

TEST(WireRequestLine, ReadsWhatTheClientWrites) {
  const JsonValue arguments = json(R"({"patch":{"exposure":0.5},"photo_id":3})");
  // The writer adds no line feed, as the exact strings above show, so one is appended to check
  // that the parser accepts it.
  auto request = parse_wire_request(write_wire_request("secret", "apply_edits", arguments) + "\n");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->token, "secret");
  EXPECT_EQ(request->name, "apply_edits");
  EXPECT_EQ(request->arguments, arguments);
}

TEST(WireRequestLine, AcceptsOnlyTheThreeKeysOnce) {
  struct Case {
    const char* line;
    bool valid;
  };
  // The name is not checked against known tools, and an array or null passes as arguments. A
  // repeated key fails even when both values agree.
  const std::vector<Case> cases = {
      {R"({"token":"t","name":"n","arguments":{}})"
       "\n",
       true},
      {R"({"arguments":[1],"name":"n","token":"t"})", true},  // any order, no line feed
      {" \t\r{\"token\":\"t\",\"name\":\"no_such_tool\",\"arguments\":null} \r\n", true},
      {R"({"token":"t","name":"n","arguments":{},"id":1})", false},
      {R"({"token":"t","name":"n"})", false},
      {R"({"token":"t","name":5,"arguments":{}})", false},
      {R"({"token":7,"name":"n","arguments":{}})", false},
      {R"({"token":"t","token":"t","name":"n","arguments":{}})", false},
      {R"({"token":"t","name":"n","arguments":{}} x)", false},
      {R"({"token":"t","name":"n","arguments":{}}{})", false},
      {R"(["t","n",{}])", false},
      {R"("token")", false},
      {"null", false},
      {"   \n", false},
      {"", false},
      {R"({"token":"t","name":"n","arguments":{})", false},
  };
  for (const auto& c : cases) {
    auto request = parse_wire_request(c.line);
    EXPECT_EQ(bool(request), c.valid) << c.line;
    // Each refusal gives the same text, whatever its cause.
    if (!request) {
      EXPECT_EQ(request.error(), "Invalid bridge request") << c.line;
    }
  }
}

TEST(SessionKey, MatchesOnlyTheWholeKey) {
  const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string changed_last = key;
  // The key ends in f and starts with 0, so each edit changes exactly one character.
  changed_last.back() = 'e';
  std::string changed_first = key;
  changed_first.front() = '1';
  EXPECT_TRUE(session_key_matches(key, key));
  // Neither a matching prefix nor an equal length is enough: the tokens include 47 and 49
  // characters against the key's 48.
  for (const std::string& token : {key.substr(0, 47), key + "0", changed_first, changed_last,
                                   std::string(), std::string(48, '0')})
    EXPECT_FALSE(session_key_matches(token, key)) << token;
}

TEST(ToolResult, SuccessCarriesTheValueAndItsCompactText) {
  // The value appears both as an object and as JSON text inside a string, which is why the quotes
  // in the text are escaped.
  EXPECT_EQ(
      serial::write_json(tool_success_result(json(R"({"a":1})"))),
      R"({"content":[{"text":"{\"a\":1}","type":"text"}],"isError":false,"structuredContent":{"a":1}})");
  EXPECT_EQ(
      serial::write_json(tool_success_result(json(R"({"z":[true],"b":"\u00fc"})"))),
      "{\"content\":[{\"text\":\"{\\\"b\\\":\\\"\xc3\xbc\\\",\\\"z\\\":[true]}\",\"type\":"
      "\"text\"}],\"isError\":false,\"structuredContent\":{\"b\":\"\xc3\xbc\",\"z\":[true]}}");
}

TEST(ToolResult, ErrorHasNoStructuredContent) {
  const JsonValue error = tool_error_result("Editor bridge authentication failed");
  EXPECT_EQ(
      write_answer(error),
      R"({"content":[{"text":"Editor bridge authentication failed","type":"text"}],"isError":true})");
  // The key is absent altogether, not present with a null value.
  EXPECT_EQ(error.find("structuredContent"), nullptr);
}

}  // namespace
}  // namespace quorl::automation
