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

// A result as the compact JSON text it is written with: built from a value,
// or given as text already in the response form (the editor's answer).
struct RpcResult {
  RpcResult(const serial::JsonValue& value);
  RpcResult(const serial::JsonObject& object) : RpcResult(serial::JsonValue(object)) {}
  static RpcResult from_text(std::string json) {
    RpcResult result;
    result.json = std::move(json);
    return result;
  }
  std::string json;

 private:
  RpcResult() = default;
};

using RpcOutcome = tl::expected<RpcResult, RpcError>;

inline tl::unexpected<RpcError> rpc_fail(std::int32_t code, std::string message) {
  return tl::unexpected<RpcError>(RpcError{code, std::move(message)});
}

// params is null when the request has no `params` member.
using MethodHandler = std::function<RpcOutcome(const serial::JsonValue* params)>;
// Answers a method that has no handler.
using UnknownMethodHandler = std::function<RpcError(std::string_view method)>;

// {"error":{"code":..,"message":..},"id":..,"jsonrpc":"2.0"}, the id given
// as its JSON text.
std::string jsonrpc_error(std::string_view id, std::int32_t code, std::string_view message);
// {"id":..,"jsonrpc":"2.0","result":..}, both given as JSON text.
std::string jsonrpc_result(std::string_view id, std::string_view result);

class Binder {
 public:
  explicit Binder(UnknownMethodHandler unknown) : unknown_(std::move(unknown)) {}
  void bind(std::string method, MethodHandler handler);

  // The compact response text to one request line (its line feed may be
  // included), or nullopt for a notification, which is never answered and
  // never run. The id is echoed as its JSON text came, numbers exactly.
  std::optional<std::string> handle(std::string_view line) const;

 private:
  std::map<std::string, MethodHandler, std::less<>> methods_;
  UnknownMethodHandler unknown_;
};

}  // namespace quorl::mcp
