// The assistant's side of the editor: the tools an AI client runs through
// the editor bridge, the frame step that takes the bridge's calls, and the
// switch that starts the bridge and hands out the MCP client configuration.
//
// Reading tools (get_editor_state, list_photos, get_history, select_photo)
// never add history. Editing tools (undo, redo, restore_history,
// apply_edits, rotate_photo, apply_preset) are refused while the user is in
// the middle of a manual edit, the crop tool is open or a sampler is armed;
// they then need the photo and the photo's current revision text, which a
// client reads from a result and sends back unchanged as
// `expected_revision`. Every change they make becomes one history step
// whose label begins "Assistant", like any manual edit. get_preview is
// handed to the "assistant-preview" worker, which answers on its own.
//
// UI thread only, inside the frame; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/studio_app.h"
#include "base/result.h"
#include "gpu/gpu.h"
#include "history/history.h"
#include "serial/json_value.h"

namespace quorl {

inline constexpr std::size_t MAX_ASSISTANT_LABEL_CHARS = 90;
inline constexpr std::uint64_t LIST_PHOTOS_DEFAULT_LIMIT = 100;
inline constexpr std::uint64_t LIST_PHOTOS_MAX_LIMIT = 200;

inline constexpr const char* kManualEditUnderWay =
    "Finish the current manual edit or crop before applying an assistant change";
inline constexpr const char* kRevisionConflict =
    "Revision conflict: the image or workspace changed. Read get_editor_state again before "
    "editing.";

// Runs every tool but get_preview: its result value, or the message that the
// caller turns into an error result. Never blocks.
Result<serial::JsonValue> run_assistant_tool(StudioApp& app, std::string_view name,
                                             const serial::JsonValue& arguments);

// The photo a tool acts on: `photo_id` when given (a non-negative integer),
// else the active photo. The id is not looked up.
Result<PhotoId> photo_id_argument(std::optional<PhotoId> active,
                                  const serial::JsonValue& arguments);

// The photo as the tools describe it (settings, flag, history position,
// sizes, preview readiness, revision); "Unknown imported photo".
Result<serial::JsonObject> photo_state_json(const StudioApp& app, PhotoId id);

// "{workspace id}/{photo id}/{revision}"; "Photo no longer exists; list
// photos again".
Result<std::string> photo_revision(const StudioApp& app, PhotoId id);

// One entry per step: current, index, label, time_ms.
serial::JsonArray history_steps_json(const History& history);

// One frame's share of the bridge's calls, as of `now`: at most two, each
// answered once on its reply channel (expired ones refused unrun, previews
// handed to the preview worker, which answers later). Never blocks.
void pump_bridge_requests(StudioApp& app, MonotonicClock::time_point now);

// The same as of the clock's reading; the frame calls it through
// StudioApp::serve_bridge.
void serve_bridge_requests(StudioApp& app);

// The configuration an MCP client needs to start quorl-mcp against the
// running bridge, and the quorl-mcp it names: one that is not there is named
// all the same, and the client cannot start it until it is.
struct McpConnection {
  serial::JsonValue configuration;
  automation::McpServer server;
};

// Starts the bridge unless it runs (previews render on `device`), installs
// the frame step that serves it, and returns the connection an MCP client
// needs to start quorl-mcp against it. A bridge that runs keeps its address
// and key.
Result<McpConnection> prepare_mcp_connection(StudioApp& app, std::shared_ptr<gpu::Device> device);

}  // namespace quorl
