// The editor bridge: the editor's loopback end of the bridge protocol, the
// MCP client configuration that tells an assistant host how to reach it, and
// the edit patches through which an assistant changes a photo's settings.
//
// start_editor_bridge binds 127.0.0.1 at a port the system picks, makes a new
// session key and starts two detached threads: "editor-bridge" and
// "assistant-preview" (automation/preview). "editor-bridge" reads every open
// connection side by side in one poll loop (loopback peers only, one bounded
// request line within BRIDGE_IO_TIMEOUT of the connection's arrival, the key
// compared in constant time), keeps at most MAX_OPEN_CONNECTIONS that carry
// no authentic call and refuses the oldest of them when another comes, and
// hands the authentic calls to the UI thread one at a time, in the order
// their connections arrived, as BridgeRequests due BRIDGE_DEADLINE after that
// arrival, asking the window for a repaint. The UI thread takes requests with
// try_recv_bridge_request (at most two a frame) and answers each on its
// one-slot reply channel; the bridge thread writes the answer and closes.
//
// A call is told it failed only when it never ran: the bridge gives up on a
// call at its deadline only while the UI thread has not taken it, and a call
// taken is waited for until its client's own time-out has passed.
//
// Threads: a BridgeHandle belongs to the UI thread. Dropping it (or
// stop_editor_bridge) sets the stop flag, wakes the listener and closes its
// channel ends without waiting: the listener ends at once, answering the
// calls not yet taken "Editor did not respond in time". With nothing to
// serve the listener sleeps until a connection comes or it is woken; it
// sets a time-out only for a deadline of its own (a connection's stage, a
// pause while descriptors are short). The session key is a secret:
// it is never logged and appears only in the client configuration the user
// asks for. The patch and configuration functions are pure and keep no state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "automation/preview/preview.h"
#include "base/channel.h"
#include "base/repaint.h"
#include "base/result.h"
#include "gpu/gpu.h"
#include "grading/grading.h"
#include "serial/json_value.h"

namespace quorl::automation {

// ---- The listener ------------------------------------------------------------------

inline constexpr std::size_t BRIDGE_QUEUE_CAPACITY = 8;
inline constexpr std::chrono::milliseconds ACCEPT_POLL_INTERVAL{20};
// Connections open at once that carry no authentic call (being read, or
// taking a refusal): any local process can open them, so they are bounded,
// and the oldest gives way to a new one.
inline constexpr std::size_t MAX_OPEN_CONNECTIONS = 64;

inline constexpr const char* kEmptyBridgeRequest = "Empty bridge request";
inline constexpr const char* kAuthenticationFailed = "Editor bridge authentication failed";
inline constexpr const char* kEditorBusy = "Editor is busy or closed";
inline constexpr const char* kRequestExpired = "Request expired; no edit was applied";

// Whether the UI thread took a call before the bridge gave up on it; the
// first of the two to decide wins, once.
enum class CallFate { Waiting, Taken, Abandoned };

// One tool call on its way from "editor-bridge" to the UI thread.
struct BridgeRequest {
  std::string name;
  serial::JsonValue arguments;
  Sender<serial::JsonValue> reply;  // room for the one answer; the bridge thread waits on it
  std::chrono::steady_clock::time_point deadline;  // the connection's arrival + BRIDGE_DEADLINE
  // Shared with the bridge thread; a request made without one counts as
  // taken as soon as it is received.
  std::shared_ptr<std::atomic<CallFate>> fate = nullptr;
};

// Sets a shared flag when it is destroyed or assigned over, then calls
// `wake` so that a thread asleep until something happens sees the flag at
// once. Move-only.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(std::shared_ptr<std::atomic<bool>> flag, std::function<void()> wake)
      : flag_(std::move(flag)), wake_(std::move(wake)) {}
  StopSignal(StopSignal&& other) noexcept = default;
  StopSignal& operator=(StopSignal&& other) noexcept {
    if (this != &other) {
      raise();
      flag_ = std::move(other.flag_);
      wake_ = std::move(other.wake_);
    }
    return *this;
  }
  ~StopSignal() { raise(); }

 private:
  void raise() {
    if (!flag_) return;
    flag_->store(true);
    if (wake_) wake_();
  }
  std::shared_ptr<std::atomic<bool>> flag_;
  std::function<void()> wake_;
};

// The running bridge, held by the application while the bridge is on.
struct BridgeHandle {
  std::string address;  // "127.0.0.1:{port}", the listener's bound address
  std::string key;      // the session key: 48 lower-case hexadecimal characters
  Receiver<BridgeRequest> requests;
  PreviewHandoff preview;
  // Last, so that it is destroyed first: the listener is told to stop before
  // the channels close.
  StopSignal stop;
};

// Binds the listener and starts both threads. The failure is the system's
// text; nothing stays open then.
Result<BridgeHandle> start_editor_bridge(std::shared_ptr<RepaintHook> repaint,
                                         std::shared_ptr<gpu::Device> device);

// Stops and drops a running bridge; nothing when none runs.
void stop_editor_bridge(std::optional<BridgeHandle>& bridge);

// The oldest waiting request, now taken: the bridge thread waits for its
// answer. A request the bridge gave up on first comes without a reply end
// (its reply is not connected) and must not run. Never blocks.
std::optional<BridgeRequest> try_recv_bridge_request(BridgeHandle& bridge);

// 48 lower-case hexadecimal characters from 24 bytes of the system's
// cryptographic random source.
Result<std::string> random_hex_key();

// "Editor did not respond in time".
std::string bridge_timeout_error();

// ---- The MCP client configuration -------------------------------------------------

inline constexpr const char* MCP_SERVER_FILE_NAME = "quorl-mcp";

// The server quorl-mcp the configuration names for an editor at `executable`:
// the one beside it when something stands there, else one in the folder
// above when something stands there, else the one beside it, which is then
// not there. Fails with "No executable directory" for a path without a
// folder.
struct McpServer {
  std::filesystem::path path;
  bool present = false;  // something stands at `path`
};
Result<McpServer> find_mcp_server(const std::filesystem::path& executable);

// The running program's own path; the error is the system's text.
Result<std::filesystem::path> current_executable();

// {"mcpServers":{"quorl":{"args":[],"command":server,"env":{QUORL_BRIDGE_ADDR,
// QUORL_BRIDGE_TOKEN}}}}. Fails when the path is not valid Unicode text.
Result<serial::JsonValue> build_mcp_connection_json(const BridgeHandle& bridge,
                                                    const std::filesystem::path& server);

// The configuration as the user copies it: pretty JSON, two spaces a level.
std::string mcp_connection_text(const serial::JsonValue& configuration);

// ---- Edit patches ------------------------------------------------------------------

inline constexpr const char* kPatchNotObject = "patch must be a nonempty parameter object";
inline constexpr const char* kExpectedScalar = "Expected a scalar or array here";
inline constexpr const char* kOutOfRange =
    "Parameters exceed editor ranges or contain an invalid crop / curve";

// Merges `patch` into `target`: objects key by key, every key known to the
// target ("Unknown parameter: {}"), any other value replacing the target's
// whole. On failure the target may be partly changed.
Result<void> merge_json_patch(serial::JsonValue& target, const serial::JsonValue& patch);

// The settings `current` with the patch merged in, read back and checked
// against the editor's ranges; the first problem's message otherwise.
Result<Adjustments> apply_edit_patch(const Adjustments& current, const serial::JsonValue& patch);

}  // namespace quorl::automation
