#include "shell/display_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace quorl::shell {
namespace {

std::function<void()>& display_lost() {
  static std::function<void()> lost;
  return lost;
}

XIOErrorHandler previous_handler = nullptr;
bool installed = false;

int handle_lost_display(Display* display) {
  if (auto& lost = display_lost()) lost();
  // `lost` ends the process; should it return, the library's own handler
  // (or its default exit) follows.
  if (previous_handler) return previous_handler(display);
  _exit(1);
}

}  // namespace

void on_display_loss(std::function<void()> lost) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return;
  display_lost() = std::move(lost);
  if (!installed) {
    previous_handler = XSetIOErrorHandler(handle_lost_display);
    installed = true;
  }
}

void forget_display_loss() {
  if (!installed) return;
  XSetIOErrorHandler(previous_handler);
  previous_handler = nullptr;
  installed = false;
  display_lost() = nullptr;
}

void look_for_display_loss(SDL_Window* window) {
  if (!installed || !window) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // A round trip: on a connection that is gone the library calls the
  // handler above, which does not return.
  XSync(info.info.x11.display, False);
}

}  // namespace quorl::shell
