// JSON-RPC 2.0 binding of quorl-mcp: checks the envelope of one request line,
// routes the method to its handler and turns the outcome into the response
// object. It knows nothing of MCP itself; the server binds the methods.
// Used from the single message-loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "serial/json_value.h"

namespace quorl::mcp {

struct RpcError {
  std::int32_t code = 0;
  std::string message;
};

using RpcOutcome = tl::expected<serial::JsonValue, RpcError>;

inline tl::unexpected<RpcError> rpc_fail(std::int32_t code, std::string message) {
  return tl::unexpected<RpcError>(RpcError{code, std::move(message)});
}

// params is null when the request has no `params` member.
using MethodHandler = std::function<RpcOutcome(const serial::JsonValue* params)>;
// Answers a method that has no handler.
using UnknownMethodHandler = std::function<RpcError(std::string_view method)>;

// {"error":{"code":..,"message":..},"id":..,"jsonrpc":"2.0"}
serial::JsonValue jsonrpc_error(serial::JsonValue id, std::int32_t code, std::string message);
// {"id":..,"jsonrpc":"2.0","result":..}
serial::JsonValue jsonrpc_result(serial::JsonValue id, serial::JsonValue result);

class Binder {
 public:
  explicit Binder(UnknownMethodHandler unknown) : unknown_(std::move(unknown)) {}
  void bind(std::string method, MethodHandler handler);

  // The response to one request line (its line feed may be included), or
  // nullopt for a notification, which is never answered and never run.
  std::optional<serial::JsonValue> handle(std::string_view line) const;

 private:
  std::map<std::string, MethodHandler, std::less<>> methods_;
  UnknownMethodHandler unknown_;
};

}  // namespace quorl::mcp
