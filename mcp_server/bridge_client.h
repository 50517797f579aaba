// The half of quorl-mcp that talks to the running editor's bridge.
//
// The configuration comes from QUORL_BRIDGE_ADDR and QUORL_BRIDGE_TOKEN, read
// and checked once at start; only loopback addresses are accepted, so a tool
// call and its session key never leave the machine. Each forwarded call opens
// one TCP connection, sends one request line, reads one answer line and
// closes. Every failure is a sentence for a tool error result; nothing here
// ends the program. Blocking; called from the single message-loop thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "serial/json_value.h"

namespace quorl::mcp {

struct BridgeConfig {
  sockaddr_storage address{};
  socklen_t address_length = 0;
  std::string token;  // never logged or shown
};

inline constexpr const char* kAddressMissing =
    "Enable AI in Quorl, then copy its connection configuration";
inline constexpr const char* kTokenMissing = "Missing QUORL_BRIDGE_TOKEN";
inline constexpr const char* kAddressUnparsable = "QUORL_BRIDGE_ADDR must be a loopback IP:port";
inline constexpr const char* kNotLoopbackOrShortToken =
    "A loopback address and session token are required";
inline constexpr const char* kCannotConnect =
    "Cannot connect to Quorl; enable its AI bridge and refresh the client configuration";
inline constexpr const char* kRequestTooLarge = "Tool request too large";
inline constexpr const char* kEmptyResponse = "Empty editor response";
inline constexpr const char* kInvalidResponse = "Invalid editor response";

// Checks an address text ("IPv4:port" or "[IPv6]:port", never a host name)
// and a session key (at least 32 bytes). Neither is trimmed.
Result<BridgeConfig> validate_bridge_config(std::string_view address, std::string_view token);

// Reads both environment variables and validates them.
Result<BridgeConfig> load_bridge_config();

// One exchange on one fresh connection: sends request_text and a line feed,
// returns the answer line (line feed included when one came), or nullopt when
// the editor closed without a byte; the whole answer within
// BRIDGE_RECEIVE_TIMEOUT of the sending, else the time-out's text.
// request_text must be compact JSON.
Result<std::optional<std::string>> exchange_line(const BridgeConfig& config,
                                                 std::string_view request_text);

// Sends a tool call as a WireRequest and returns the editor's answer as it
// came: checked to be one JSON value, not examined further, and given as its
// response text (mcp_server/json_text.h), which is the answer's own bytes
// when the editor wrote it compact with sorted keys, as the bridge does.
// arguments is a JSON object.
Result<std::string> send_wire_request(const BridgeConfig& config, const std::string& name,
                                      const serial::JsonValue& arguments);

// send_wire_request, or the configuration's error at once when it has one.
Result<std::string> call_editor(const Result<BridgeConfig>& config, const std::string& name,
                                const serial::JsonValue& arguments);

}  // namespace quorl::mcp
