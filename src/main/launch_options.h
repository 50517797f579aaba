// Program entry support: the command line, the instance lock and the start-up
// failure path of the quorl executable.
//
// Everything here runs on the main thread before the window opens or after it
// closed. `LaunchOptions` is the application object's record
// (app/launch_options.h), moved into it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/launch_options.h"
#include "base/result.h"

namespace quorl {

// Reads the arguments after the program name, left to right; the first error
// in argument order is returned as the user's sentence.
Result<LaunchOptions> parse_launch_options(std::span<const std::string_view> args);

}  // namespace quorl
