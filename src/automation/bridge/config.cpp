/*
 * Locates the MCP server program near the running executable and builds the JSON configuration
 * that tells an MCP client how to start it. current_executable can supply the path find_mcp_server
 * searches from; the server path then joins the address and key of a bridge in
 * build_mcp_connection_json, and mcp_connection_text turns that value into indented text. Nothing
 * is kept between calls.
 */
#include <system_error>

#include "automation/bridge/bridge.h"
#include "serial/json_writer.h"
#include "serial/utf8.h"

namespace quorl::automation {

namespace fs = std::filesystem;
using serial::JsonArray;
using serial::JsonObject;
using serial::JsonValue;

namespace {

// Something stands at the path: its metadata can be read.
bool exists_at(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status);
}

}  // namespace

Result<McpServer> find_mcp_server(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.empty()) return fail("No executable directory");
  const fs::path beside = folder / MCP_SERVER_FILE_NAME;
  if (exists_at(beside)) return McpServer{beside, true};
  const fs::path parent = folder.parent_path();
  // The parent of a root directory is that directory itself, so the comparison avoids looking
  // there twice. For /opt/q/bin/app the places tried are /opt/q/bin, then /opt/q.
  if (!parent.empty() && parent != folder) {
    const fs::path above = parent / MCP_SERVER_FILE_NAME;
    if (exists_at(above)) return McpServer{above, true};
  }
  // A missing server is not an error: the caller gets the path beside the executable and has to
  // look at the flag.
  return McpServer{beside, false};
}

Result<fs::path> current_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

Result<JsonValue> build_mcp_connection_json(const BridgeHandle& bridge, const fs::path& server) {
  // A lossy path would name a program that does not exist.
  if (!serial::is_valid_utf8(server.native())) {
    return fail("The path of quorl-mcp is not valid Unicode text");
  }
  JsonObject env;
  env.set("QUORL_BRIDGE_ADDR", bridge.address);
  // The result holds the key itself, so it must be kept as secret as the key wherever it is shown
  // or stored.
  env.set("QUORL_BRIDGE_TOKEN", bridge.key);
  JsonObject entry;
  entry.set("args", JsonArray{});
  entry.set("command", server.native());
  entry.set("env", std::move(env));
  JsonObject servers;
  servers.set("quorl", std::move(entry));
  JsonObject configuration;
  configuration.set("mcpServers", std::move(servers));
  return JsonValue(std::move(configuration));
}

std::string mcp_connection_text(const JsonValue& configuration) {
  return serial::write_json(configuration, serial::JsonLayout::Pretty);
}

}  // namespace quorl::automation
