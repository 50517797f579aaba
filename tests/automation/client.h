// A raw loopback client for the bridge tests: sends exactly the bytes a test
// gives, from the source address it asks for, and reads the whole answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automation/protocol/unique_fd.h"

namespace quorl::automation::testing {

struct Exchange {
  bool connected = false;
  std::string answer;  // everything read until the editor closed
};

// Connects to "127.0.0.1:{port}" (optionally from `source`, an IPv4 address
// of this machine), sends `bytes`, ends its sending side unless `keep_open`,
// and reads until the connection ends (or a minute passes without its end,
// so that a test of a listener that holds it fails instead of hanging).
Exchange send_to_bridge(const std::string& address, std::string_view bytes,
                        std::optional<std::string> source = std::nullopt, bool keep_open = false);

// A connection to "127.0.0.1:{port}", or none when it cannot be made.
UniqueFd connect_to_bridge(const std::string& address);

// Everything read until the peer ends the connection, or until `patience`
// has passed since the call.
std::string read_until_closed(int fd, std::chrono::milliseconds patience = std::chrono::minutes(1));

// A request line with the given token, name and compact arguments text.
std::string request_line(std::string_view token, std::string_view name,
                         std::string_view arguments = "{}");

// An IPv4 address of this machine outside 127.0.0.0/8, if it has one.
std::optional<std::string> non_loopback_address();

// Whether something accepts connections at the address now.
bool accepts_connections(const std::string& address);

}  // namespace quorl::automation::testing
