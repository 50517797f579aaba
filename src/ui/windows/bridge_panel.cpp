// The "Local assistant" window: the only place where the editor bridge is
// switched on and off, and where an MCP client's configuration is copied.
#include <imgui.h>

#include "automation/bridge/bridge.h"
#include "toolkit/toolkit.h"
#include "ui/assistant/assistant.h"
#include "ui/style/style.h"
#include "ui/windows/windows.h"

namespace quorl::ui {
namespace {

constexpr float HEADING_SIZE = 22.0f;
constexpr float HEADING_GAP = 12.0f;

void copy_mcp_connection(StudioApp& app, const std::shared_ptr<gpu::Device>& device) {
  auto connection = prepare_mcp_connection(app, device);
  if (!connection) {
    app.error = connection.error();
    return;
  }
  const std::string text = automation::mcp_connection_text(connection->configuration);
  ImGui::SetClipboardText(text.c_str());
  app.status = "Copied MCP session configuration";
  // The copy names the server where the editor expects it, present or not;
  // a client given a program that is not there fails without saying why.
  if (!connection->server.present) {
    app.error = "Copied MCP session configuration, but its server \"" +
                connection->server.path.string() +
                "\" was not found: the MCP client will not start until quorl-mcp is there.";
  }
}

void show_bridge_switch(StudioApp& app, const std::shared_ptr<gpu::Device>& device) {
  bool enabled = app.bridge.has_value();
  if (!noted_checkbox("Enable local editing bridge", &enabled)) return;
  if (enabled) {
    // The configuration is built to prove the bridge can be reached; the
    // copy button hands it out.
    if (auto started = prepare_mcp_connection(app, device); !started) app.error = started.error();
  } else {
    automation::stop_editor_bridge(app.bridge);
  }
}

void show_bridge_panel(StudioApp& app, const std::shared_ptr<gpu::Device>& device) {
  styled_text("Connect your editor", HEADING_SIZE, true);
  small_text("Codex via MCP, or your own Ollama tool-calling client.");
  ImGui::Dummy(ImVec2(0.0f, HEADING_GAP));
  show_bridge_switch(app, device);
  if (app.bridge) {
    styled_text("Listening on " + app.bridge->address, BODY_TEXT_SIZE, false, ACCENT);
    toolkit::note_widget("bridge-address");
    if (noted_button("Copy MCP connection JSON")) copy_mcp_connection(app, device);
    small_text(
        "The session key changes when the bridge restarts. Refresh your client configuration "
        "after reconnecting.");
  }
  ImGui::Separator();
  ImGui::TextWrapped(
      "Available: image state, rendered previews, crop / color parameters, rotation, presets "
      "and history.");
  small_text(
      "Assistant edits appear in History. The bridge accepts local authenticated clients and "
      "exposes only imported photos. It cannot delete originals or read arbitrary files.");
  if (noted_button("Done")) app.assistant_window_open = false;
}

}  // namespace

void show_bridge_window(StudioApp& app, const std::shared_ptr<gpu::Device>& device) {
  if (!app.assistant_window_open) return;
  // The width stays; the height follows the content (the address lines come and go).
  ImGui::SetNextWindowSize(ImVec2(BRIDGE_WINDOW_WIDTH, 0.0f), ImGuiCond_Always);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse;
  if (ImGui::Begin(BRIDGE_WINDOW_NAME, nullptr, flags)) show_bridge_panel(app, device);
  ImGui::End();
}

}  // namespace quorl::ui
