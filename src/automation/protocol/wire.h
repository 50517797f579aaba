// The editor bridge exchange: one request line (WireRequest) and one answer
// line (a ToolResult) per loopback connection, shared by the editor's bridge
// listener and quorl-mcp's bridge client.
//
// Pure functions over values the caller owns; any thread.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "serial/json_value.h"

namespace quorl::automation {

struct WireRequest {
  std::string token;  // the session key; never log it
  std::string name;
  serial::JsonValue arguments;
};

inline constexpr const char* kInvalidBridgeRequest = "Invalid bridge request";

// The compact request text without its line feed, keys in the order token,
// name, arguments (the nested objects in ascending key order).
std::string write_wire_request(std::string_view token, std::string_view name,
                               const serial::JsonValue& arguments);

// Reads a request line (the line feed may be included; whitespace may
// surround the object). Exactly the three keys, each once, in any order;
// token and name strings. Anything else is kInvalidBridgeRequest, without
// the reason, so a probing peer learns nothing.
Result<WireRequest> parse_wire_request(std::string_view line);

// Whether a request's token is the session key. The lengths must match, and
// then every byte is compared with no early exit, so the time taken does not
// tell a peer how much of a guessed key was right.
bool session_key_matches(std::string_view token, std::string_view session_key);

// Whether an address is on the loopback interface, as both ends of the
// exchange require: IPv4 127.0.0.0/8, or IPv6 ::1 exactly (an IPv4 address
// mapped into IPv6 is not).
bool is_loopback_address(const sockaddr_storage& address);

// A tool result whose structuredContent is the value and whose one text item
// carries the value's compact JSON text.
serial::JsonValue tool_success_result(serial::JsonValue value);
// A tool result with isError true and the message as its one text item.
serial::JsonValue tool_error_result(std::string message);

// The compact text of an answer line, without its line feed.
std::string write_answer(const serial::JsonValue& result);

}  // namespace quorl::automation
