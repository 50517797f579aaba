/*
 * Answers JSON-RPC lines: serve reads a line, handle_line passes it to the binder, and the binder
 * runs the method bound to its name. initialize must succeed before tools/list and tools/call do
 * anything; ping works at any time. A known tool call goes through the EditorCall to the bridge,
 * and its answer text becomes the result unchanged.
 */
#include "mcp_server/server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "automation/protocol/wire.h"
#include "mcp_server/bridge_client.h"
#include "mcp_server/catalogue.h"
#include "serial/json_writer.h"

namespace quorl::mcp {

using serial::JsonObject;
using serial::JsonValue;

JsonValue unknown_tool_result() {
  return automation::tool_error_result("Unknown editor tool");
}

// The bound lambdas hold this, so the object must stay at one address; that is why copying is
// deleted.
McpServer::McpServer(EditorCall call_editor)
    : call_editor_(std::move(call_editor)),
      tools_(tool_definitions()),
      binder_([this](std::string_view) {
        // Evaluated for each unknown method, so the message follows the session's current state.
        return initialized_ ? RpcError{-32601, "Method not found"}
                            : RpcError{-32601,
                                       "Method not found; this server supports the initialize "
                                       "lifecycle"};
      }) {
  binder_.bind("ping", [](const JsonValue*) -> RpcOutcome { return JsonObject(); });
  binder_.bind("initialize", [this](const JsonValue* params) { return initialize(params); });
  binder_.bind("tools/list", [this](const JsonValue*) { return list_tools(); });
  binder_.bind("tools/call", [this](const JsonValue* params) { return call_tool(params); });
}

std::optional<std::string> McpServer::handle_line(std::string_view line) {
  return binder_.handle(line);
}

// initialized_ is set only at the very end, so a request refused for a missing version can be sent
// again.
RpcOutcome McpServer::initialize(const JsonValue* params) {
  if (initialized_) return rpc_fail(-32600, "Already initialized");
  const JsonValue* requested = params ? params->find("protocolVersion") : nullptr;
  if (!requested || !requested->is_string()) return rpc_fail(-32602, "Missing protocolVersion");
  // An unsupported version is not an error: "2025-03-26" is answered with itself, while an
  // unlisted text is answered with "2025-11-25".
  std::string version = LATEST_PROTOCOL_VERSION;
  for (const char* supported : SUPPORTED_PROTOCOL_VERSIONS)
    if (*requested->as_string() == supported) version = supported;

  JsonObject tools;
  tools.set("listChanged", false);
  JsonObject capabilities;
  capabilities.set("tools", std::move(tools));
  JsonObject info;
  info.set("name", SERVER_NAME);
  info.set("version", SERVER_VERSION);
  JsonObject result;
  result.set("capabilities", std::move(capabilities));
  result.set("instructions", SERVER_INSTRUCTIONS);
  result.set("protocolVersion", std::move(version));
  result.set("serverInfo", std::move(info));
  initialized_ = true;
  return result;
}

RpcOutcome McpServer::list_tools() const {
  if (!initialized_) return rpc_fail(-32000, "Initialize the MCP session first");
  JsonObject result;
  result.set("tools", tools_);
  return result;
}

RpcOutcome McpServer::call_tool(const JsonValue* params) const {
  if (!initialized_) return rpc_fail(-32000, "Initialize the MCP session first");
  const JsonValue* name = params ? params->find("name") : nullptr;
  if (!name || !name->is_string()) return rpc_fail(-32602, "Missing tool name");
  const JsonValue* given = params->find("arguments");
  if (given && !given->is_object()) return rpc_fail(-32602, "arguments must be an object");
  const JsonValue arguments = given ? *given : JsonValue(JsonObject());

  // A malformed request gets an RPC error, but an unknown name or a failed bridge call gets a tool
  // result marked as an error, which the assistant can read.
  if (!is_known_tool(tools_, *name->as_string())) return unknown_tool_result();
  auto answer = call_editor_(*name->as_string(), arguments);
  if (!answer) return automation::tool_error_result(std::move(answer.error()));
  // The editor's answer is the result as it came; its numbers are not
  // read into values and written again.
  return RpcResult::from_text(std::move(*answer));
}

Result<void> serve(LineTransport& transport, McpServer& server) {
  for (;;) {
    QUORL_TRY(line, transport.read_message());
    if (!line) return {};
    // A notification yields no response, so nothing is written for it.
    if (auto response = server.handle_line(*line)) QUORL_CHECK(transport.write_message(*response));
  }
}

Result<void> run_mcp_server() {
  // A client that goes away must end us through a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // A bad configuration does not stop the server: initialize and tools/list still work, and each
  // forwarded call reports the error. The lambda borrows config, which is declared first and so
  // outlives the server.
  const Result<BridgeConfig> config = load_bridge_config();
  McpServer server([&config](const std::string& name, const JsonValue& arguments) {
    return call_editor(config, name, arguments);
  });
  automation::FdSource input(STDIN_FILENO);
  FdSink output(STDOUT_FILENO);
  LineTransport transport(input, output);
  return serve(transport, server);
}

int mcp_main() {
  auto outcome = run_mcp_server();
  if (outcome) return 0;
  std::fprintf(stderr, "Quorl MCP: %s\n", outcome.error().c_str());
  return 1;
}

}  // namespace quorl::mcp
