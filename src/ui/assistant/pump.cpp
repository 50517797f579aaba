#include "automation/bridge/bridge.h"
#include "automation/preview/preview.h"
#include "automation/protocol/wire.h"
#include "library/library.h"
#include "ui/assistant/assistant.h"

namespace quorl {

using serial::JsonValue;

namespace {

// The "source" view: the photo as shot, only turned and, if it is one, in
// black and white.
Adjustments source_settings(const Adjustments& edits) {
  Adjustments source{};
  source.rotation = edits.rotation;
  source.black_and_white = edits.black_and_white;
  return source;
}

// Prepares the preview job of a get_preview call and hands it to the
// worker, which then answers the call itself.
Result<void> queue_preview(StudioApp& app, const automation::BridgeRequest& request) {
  QUORL_TRY(id, photo_id_argument(app.library.active, request.arguments));
  QUORL_TRY(state, photo_state_json(app, id));
  const Photo* photo = find_photo(app.library, id);
  if (!photo) return fail("Unknown photo");
  std::string view = "develop";
  const serial::JsonObject* arguments = request.arguments.as_object();
  const JsonValue* given = arguments ? arguments->find("view") : nullptr;
  if (given && given->is_string()) {
    if (*given->as_string() != "develop" && *given->as_string() != "source") {
      return fail("view must be develop or source");
    }
    view = *given->as_string();
  }
  const Adjustments settings = view == "source" ? source_settings(photo->edits) : photo->edits;
  state.set("view", view);
  const PreviewImage* cached = touch_preview(app.preview_cache, id);
  if (!cached) return fail("Preview still loading or evicted; select this photo and retry");
  if (!app.bridge) return fail("Bridge is disabled");
  return automation::queue_preview_job(app.bridge->preview,
                                       {request.reply, *cached, settings, std::move(state)});
}

}  // namespace

void pump_bridge_requests(StudioApp& app, MonotonicClock::time_point now) {
  for (std::size_t taken = 0; taken < MAX_BRIDGE_REQUESTS_PER_FRAME && app.bridge; ++taken) {
    std::optional<automation::BridgeRequest> request =
        automation::try_recv_bridge_request(*app.bridge);
    if (!request) return;
    // Nobody waits for this answer any more: the client has been told the
    // call failed, so it must not take effect.
    if (!request->reply.connected()) continue;
    std::optional<JsonValue> answer;
    if (now >= request->deadline) {
      // Late: a call that had waited this long may be one its client has
      // given up on, so it is refused unrun, and the bridge thread passes
      // the refusal on.
      answer = automation::tool_error_result(automation::kRequestExpired);
    } else if (request->name == "get_preview") {
      if (auto queued = queue_preview(app, *request); !queued) {
        answer = automation::tool_error_result(std::move(queued.error()));
      }
    } else if (auto result = run_assistant_tool(app, request->name, request->arguments)) {
      answer = automation::tool_success_result(std::move(*result));
    } else {
      answer = automation::tool_error_result(std::move(result.error()));
    }
    if (answer) request->reply.try_send(std::move(*answer));
  }
}

void serve_bridge_requests(StudioApp& app) {
  pump_bridge_requests(app, MonotonicClock::now());
}

Result<McpConnection> prepare_mcp_connection(StudioApp& app, std::shared_ptr<gpu::Device> device) {
  if (!app.bridge) {
    QUORL_TRY(bridge, automation::start_editor_bridge(app.ctx, std::move(device)));
    app.bridge = std::move(bridge);
  }
  app.serve_bridge = &serve_bridge_requests;
  QUORL_TRY(executable, automation::current_executable());
  QUORL_TRY(server, automation::find_mcp_server(executable));
  QUORL_TRY(configuration, automation::build_mcp_connection_json(*app.bridge, server.path));
  return McpConnection{std::move(configuration), std::move(server)};
}

}  // namespace quorl
