// Size limits and time-outs of the editor bridge line protocol.
//
// Both programs (the editor's bridge listener and quorl-mcp's bridge client)
// apply these; they are part of the protocol, not tuning knobs.
// Constants only; any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace quorl::automation {

// Longest request line, its line feed counted.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 65536;
// Longest answer line the client reads, its line feed counted.
inline constexpr std::size_t MAX_EDITOR_RESPONSE_BYTES = 4194304;
// Both sides read through a buffer of this size.
inline constexpr std::size_t LINE_BUFFER_BYTES = 8192;

// Editor side.
inline constexpr std::chrono::seconds BRIDGE_DEADLINE{15};
inline constexpr std::chrono::milliseconds BRIDGE_IO_TIMEOUT{2000};

// Client side. The wait for the answer is one deadline from the request's
// sending, however the editor spaces its bytes; it outlasts the editor's own
// 15-second wait so that the editor's "did not respond" answer still reaches
// the client, and the editor waits for a call the UI thread has taken no
// longer than it, counted from the connection's arrival.
inline constexpr std::chrono::seconds BRIDGE_CONNECT_TIMEOUT{2};
inline constexpr std::chrono::seconds BRIDGE_SEND_TIMEOUT{2};
inline constexpr std::chrono::seconds BRIDGE_RECEIVE_TIMEOUT{20};

}  // namespace quorl::automation
