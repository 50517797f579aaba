/*
 * Turns one line of request text into one line of response text. The line is parsed to check its
 * shape and pick the method, while the id is taken from the raw text again. Handlers hand back
 * finished JSON text, which is spliced between the fixed pieces of the envelope without being
 * parsed again.
 */
#include "mcp_server/binder.h"

#include "mcp_server/json_text.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"

namespace quorl::mcp {

using serial::JsonObject;
using serial::JsonValue;

RpcResult::RpcResult(const JsonValue& value) : json(serial::write_json(value)) {}

std::string jsonrpc_error(std::string_view id, std::int32_t code, std::string_view message) {
  JsonObject error;
  error.set("code", static_cast<std::int64_t>(code));
  error.set("message", std::string(message));
  std::string text = "{\"error\":" + serial::write_json(error) + ",\"id\":";
  text += id;
  text += ",\"jsonrpc\":\"2.0\"}";
  return text;
}

std::string jsonrpc_result(std::string_view id, std::string_view result) {
  std::string text = "{\"id\":";
  text.reserve(id.size() + result.size() + 32);
  text += id;
  text += ",\"jsonrpc\":\"2.0\",\"result\":";
  text += result;
  text += "}";
  return text;
}

// Binding a name a second time replaces its earlier handler.
void Binder::bind(std::string method, MethodHandler handler) {
  methods_.insert_or_assign(std::move(method), std::move(handler));
}

namespace {

// The request's id as it came, in the response form; a parsed id would lose
// the exact number (18446744073709551616, -0, 1e-400).
std::string id_text(std::string_view line, const JsonValue& id) {
  // If either step yields nothing, the parsed value is written out instead, which may change how a
  // number is spelled.
  if (const auto raw = member_text(line, "id")) {
    if (auto text = response_json_text(*raw)) return std::move(*text);
  }
  return serial::write_json(id);
}

}  // namespace

std::optional<std::string> Binder::handle(std::string_view line) const {
  auto parsed = serial::parse_json(line);
  // No id can be read from text that does not parse, so the answer carries null.
  if (!parsed) return jsonrpc_error("null", -32700, "Invalid JSON");

  const JsonObject* request = parsed->as_object();
  const JsonValue* id = request ? request->find("id") : nullptr;
  const JsonValue* method = request ? request->find("method") : nullptr;
  const JsonValue* version = request ? request->find("jsonrpc") : nullptr;
  if (!request || request->empty() || !method || !method->is_string() || !version ||
      !version->as_string() || *version->as_string() != "2.0")
    return jsonrpc_error(id ? id_text(line, *id) : "null", -32600, "Invalid JSON-RPC request");

  // This must follow the envelope check: a malformed message without an id still gets -32600 with
  // a null id, and only a well-formed one is dropped silently.
  if (!id) return std::nullopt;
  if (!id->is_string() && !id->is_number())
    return jsonrpc_error("null", -32600, "Request id must be a string or number");
  const std::string id_json = id_text(line, *id);

  const std::string& name = *method->as_string();
  const JsonValue* params = request->find("params");
  RpcOutcome outcome = [&]() -> RpcOutcome {
    if (const auto handler = methods_.find(name); handler != methods_.end())
      return handler->second(params);
    // The callback supplies both code and message, so an unbound method leaves through the same
    // error path as a failed handler.
    return tl::unexpected<RpcError>(unknown_(name));
  }();
  if (!outcome) return jsonrpc_error(id_json, outcome.error().code, outcome.error().message);
  return jsonrpc_result(id_json, outcome->json);
}

}  // namespace quorl::mcp
