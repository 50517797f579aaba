/*
 * Writes and reads the bridge's request line, checks who is calling and builds the tool results
 * sent back. write_wire_request and parse_wire_request are the two ends of one format, so a key
 * changed in one must change in the other. Success and error results share the same text item
 * layout, and write_answer turns either into a line's text.
 */
#include "automation/protocol/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

#include "serial/json_reader.h"
#include "serial/json_writer.h"

namespace quorl::automation {

using serial::JsonArray;
using serial::JsonObject;
using serial::JsonValue;

namespace {

// The content member is a list even for a single item, hence the array around it.
JsonValue text_content(std::string text) {
  JsonObject item;
  item.set("text", std::move(text));
  item.set("type", "text");
  return JsonArray{JsonValue(std::move(item))};
}

// Reads the object key by key instead of into a JsonObject, which lets it refuse repeated keys.
// The arguments may be any JSON value here; their shape is left to the caller.
serial::SerialResult<WireRequest> read_wire_request(std::string_view line) {
  serial::JsonReader reader(line);
  if (reader.peek() != '{') return serial::serial_fail(kInvalidBridgeRequest);
  QUORL_SERIAL_CHECK(reader.enter());
  reader.advance();
  std::optional<std::string> token, name;
  std::optional<JsonValue> arguments;
  std::string key;
  for (bool first = true;; first = false) {
    QUORL_SERIAL_TRY(more, reader.next_key(first, key));
    if (!more) break;
    QUORL_SERIAL_CHECK(reader.read_colon());
    if (key == "token" && !token) {
      QUORL_SERIAL_TRY(value, reader.read_string());
      token = std::move(value);
    } else if (key == "name" && !name) {
      QUORL_SERIAL_TRY(value, reader.read_string());
      name = std::move(value);
    } else if (key == "arguments" && !arguments) {
      QUORL_SERIAL_TRY(value, reader.read_value());
      arguments = std::move(value);
    } else {
      // Unknown keys end up here, and so does a second "token", because each branch above requires
      // its field to be still unset.
      return serial::serial_fail(kInvalidBridgeRequest);
    }
  }
  reader.leave();
  QUORL_SERIAL_CHECK(reader.finish());
  if (!token || !name || !arguments) return serial::serial_fail(kInvalidBridgeRequest);
  return WireRequest{std::move(*token), std::move(*name), std::move(*arguments)};
}

}  // namespace

std::string write_wire_request(std::string_view token, std::string_view name,
                               const JsonValue& arguments) {
  // Assembled by hand because a JsonObject holds its members in ascending order, which would put
  // arguments first. The token and name still go through write_json for their quotes and escapes.
  std::string text = "{\"token\":";
  text += serial::write_json(JsonValue(token));
  text += ",\"name\":";
  text += serial::write_json(JsonValue(name));
  text += ",\"arguments\":";
  text += serial::write_json(arguments);
  text += '}';
  return text;
}

Result<WireRequest> parse_wire_request(std::string_view line) {
  auto request = read_wire_request(line);
  if (!request) return fail(kInvalidBridgeRequest);
  return std::move(*request);
}

bool session_key_matches(std::string_view token, std::string_view session_key) {
  if (token.size() != session_key.size()) return false;
  // volatile keeps the compiler from turning the loop into an early-exit compare.
  volatile unsigned char difference = 0;
  // XOR gives zero only for equal bytes, and OR keeps each bit once set: 'a' against 'c' leaves 2,
  // which later matching bytes cannot clear.
  for (std::size_t i = 0; i < token.size(); ++i)
    difference = difference | static_cast<unsigned char>(token[i] ^ session_key[i]);
  return difference == 0;
}

bool is_loopback_address(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    sockaddr_in v4;
    // Copying into the specific type avoids reading the storage through a pointer of another type.
    std::memcpy(&v4, &address, sizeof v4);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

JsonValue tool_success_result(JsonValue value) {
  JsonObject result;
  // The text must be written before the value is moved into structuredContent below.
  result.set("content", text_content(serial::write_json(value)));
  result.set("isError", false);
  result.set("structuredContent", std::move(value));
  return result;
}

// Sets no structuredContent, so a reader has to take the reason from the text item.
JsonValue tool_error_result(std::string message) {
  JsonObject result;
  result.set("content", text_content(std::move(message)));
  result.set("isError", true);
  return result;
}

std::string write_answer(const JsonValue& result) {
  return serial::write_json(result);
}

}  // namespace quorl::automation
