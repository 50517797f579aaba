// The one failure path of start-up: a line on standard error, a modal error
// box when a display exists, and exit status 1. Main thread only.
#pragma once

#include <cstdio>
#include <string_view>

namespace quorl {

// Writes "Quorl failed: {error}\n" to `err`; shows the error box titled
// "Quorl startup error" unless no display is reachable. Does not exit.
void report_startup_failure_without_exit(std::string_view error, std::FILE* err = stderr);

// The failure path: reports, waits for the box to be dismissed, exits with 1.
[[noreturn]] void report_startup_failure(std::string_view error);

// True when an X11 or Wayland display is named in the environment and it is
// not marked virtual (QUORL_VIRTUAL_DISPLAY=1, set by ./run.sh under Xvfb).
bool display_available();

}  // namespace quorl
