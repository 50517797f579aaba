// Program entry support: the command line, the instance lock and the start-up
// failure path of the quorl executable.
//
// Everything here runs on the main thread before the window opens or after it
// closed. `LaunchOptions` is a plain value moved into the application object.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl {

struct LaunchOptions {
  std::optional<std::filesystem::path> image;
  std::optional<double> benchmark_seconds;  // 1 to 300 when present
  std::optional<std::filesystem::path> benchmark_output;
};

// Reads the arguments after the program name, left to right; the first error
// in argument order is returned as the user's sentence.
Result<LaunchOptions> parse_launch_options(std::span<const std::string_view> args);

}  // namespace quorl
