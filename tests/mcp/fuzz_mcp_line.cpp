// Arbitrary bytes as a JSON-RPC request line (after a real initialize, so
// every method is reachable) and as a bridge request line. Every answer must
// be one compact JSON-RPC response that reads back; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "automation/protocol/wire.h"
#include "mcp_server/server.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"

using namespace quorl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  mcp::McpServer server([](const std::string&, const serial::JsonValue& arguments) {
    return Result<std::string>(serial::write_json(automation::tool_success_result(arguments)));
  });
  server.handle_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  if (auto response = server.handle_line(line)) {
    if (response->find('\n') != std::string::npos) std::abort();
    auto value = serial::parse_json(*response);
    if (!value || !value->is_object()) std::abort();
    const auto* version = value->find("jsonrpc");
    if (!version || !version->as_string() || *version->as_string() != "2.0") std::abort();
    if (!value->find("id")) std::abort();
    if (!value->find("result") == !value->find("error")) std::abort();
  }

  if (auto request = automation::parse_wire_request(line)) {
    // What was read writes back to a request that reads the same.
    auto again = automation::parse_wire_request(
        automation::write_wire_request(request->token, request->name, request->arguments));
    if (!again || again->token != request->token || again->name != request->name ||
        !(again->arguments == request->arguments))
      std::abort();
  }
  return 0;
}
