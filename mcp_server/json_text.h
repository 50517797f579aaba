// JSON text that quorl-mcp writes from JSON text it was given: request ids
// and the editor's answers go out with every number exactly as it came.
//
// A parsed value would keep a number only as far as its form holds it
// (18446744073709551616 as a double, -0 as 0, 1e2 as 100.0), so these work on
// the text itself. The output is the response form of every line quorl-mcp
// writes: no whitespace, objects' members in ascending byte order of their
// keys, strings as UTF-8. Text already in that form, which is what the editor
// bridge answers, comes out byte for byte. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "serial/error.h"

namespace quorl::mcp {

// The response form of the one JSON value in `text` (whitespace may surround
// it): numbers, true, false and null exactly as written; strings decoded and
// written again; objects sorted, of a repeated key the last member kept, as
// a parsed value keeps it. Fails where reading the text as JSON fails.
serial::SerialResult<std::string> response_json_text(std::string_view text);

// The text of the value of member `key` of the JSON object in `text` (of a
// repeated key, the last), or nothing when `text` is not a well-formed
// object or has no such member.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

}  // namespace quorl::mcp
