#include "main/startup_failure.h"

#include <SDL.h>

#include <cstdlib>
#include <string>

namespace quorl {

bool display_available() {
  // A virtual X server (./run.sh without a display) shows nobody the box, and
  // a box nobody can dismiss would keep the failed process alive.
  if (const char* virtual_display = std::getenv("QUORL_VIRTUAL_DISPLAY");
      virtual_display && *virtual_display && std::string(virtual_display) != "0") {
    return false;
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

void report_startup_failure_without_exit(std::string_view error, std::FILE* err) {
  const std::string line = "Quorl failed: " + std::string(error) + "\n";
  std::fputs(line.c_str(), err);
  std::fflush(err);
  if (!display_available()) return;
  const std::string message(error);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quorl startup error", message.c_str(), nullptr);
}

void report_startup_failure(std::string_view error) {
  report_startup_failure_without_exit(error);
  std::exit(1);
}

}  // namespace quorl
