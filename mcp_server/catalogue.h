// The eleven editor tools quorl-mcp advertises, with the descriptions and
// argument schemas the assistant reads. The same list decides which names a
// tools/call may forward: anything else is answered locally.
// Pure functions; any thread; every call builds fresh values the caller owns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "serial/json_value.h"

namespace quorl::mcp {

// The eleven tool objects in catalogue order.
serial::JsonValue tool_definitions();

// One tool object: name, description, inputSchema (object type, properties,
// required names, no additional properties) and annotations.
serial::JsonValue tool_definition(std::string_view name, std::string_view description,
                                  serial::JsonObject properties,
                                  const std::vector<std::string>& required, bool read_only);

// A number schema whose bounds are written as floating point (5.0, -1.0).
serial::JsonValue number_schema(double min, double max);

// True when some definition's name equals this one byte for byte.
bool is_known_tool(const serial::JsonValue& definitions, std::string_view name);

}  // namespace quorl::mcp
