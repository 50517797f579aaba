// The parsed command line, as the application object takes it at
// construction (`new_studio_app` moves it in).
//
// A plain value: the program entry (main/launch_options.h) builds it from the
// arguments, on the main thread, before the window opens.
#pragma once

#include <filesystem>
#include <optional>

namespace quorl {

struct LaunchOptions {
  std::optional<std::filesystem::path> image;
  std::optional<double> benchmark_seconds;  // 1 to 300 when present
  std::optional<std::filesystem::path> benchmark_output;
};

}  // namespace quorl
