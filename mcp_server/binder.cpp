#include "mcp_server/binder.h"

#include "serial/json_reader.h"

namespace quorl::mcp {

using serial::JsonObject;
using serial::JsonValue;

JsonValue jsonrpc_error(JsonValue id, std::int32_t code, std::string message) {
  JsonObject error;
  error.set("code", static_cast<std::int64_t>(code));
  error.set("message", std::move(message));
  JsonObject response;
  response.set("error", std::move(error));
  response.set("id", std::move(id));
  response.set("jsonrpc", "2.0");
  return response;
}

JsonValue jsonrpc_result(JsonValue id, JsonValue result) {
  JsonObject response;
  response.set("id", std::move(id));
  response.set("jsonrpc", "2.0");
  response.set("result", std::move(result));
  return response;
}

void Binder::bind(std::string method, MethodHandler handler) {
  methods_.insert_or_assign(std::move(method), std::move(handler));
}

std::optional<JsonValue> Binder::handle(std::string_view line) const {
  auto parsed = serial::parse_json(line);
  if (!parsed) return jsonrpc_error(nullptr, -32700, "Invalid JSON");

  const JsonObject* request = parsed->as_object();
  const JsonValue* id = request ? request->find("id") : nullptr;
  const JsonValue* method = request ? request->find("method") : nullptr;
  const JsonValue* version = request ? request->find("jsonrpc") : nullptr;
  if (!request || request->empty() || !method || !method->is_string() || !version ||
      !version->as_string() || *version->as_string() != "2.0")
    return jsonrpc_error(id ? *id : JsonValue(nullptr), -32600, "Invalid JSON-RPC request");

  if (!id) return std::nullopt;
  if (!id->is_string() && !id->is_number())
    return jsonrpc_error(nullptr, -32600, "Request id must be a string or number");

  const std::string& name = *method->as_string();
  const JsonValue* params = request->find("params");
  RpcOutcome outcome;
  if (const auto handler = methods_.find(name); handler != methods_.end()) {
    outcome = handler->second(params);
  } else {
    outcome = tl::unexpected<RpcError>(unknown_(name));
  }
  if (!outcome) return jsonrpc_error(*id, outcome.error().code, std::move(outcome.error().message));
  return jsonrpc_result(*id, std::move(*outcome));
}

}  // namespace quorl::mcp
