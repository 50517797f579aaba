/*
 * Each press or release looks the window up anew, warps the pointer to its point (400, 300), then
 * fakes button 1 there.
 */
#include "x_pointer.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorl {

XPointer::XPointer(SDL_Window* (*window)()) : window_(window), display_(XOpenDisplay(nullptr)) {}

XPointer::~XPointer() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool XPointer::press() { return button(true); }
bool XPointer::release() { return button(false); }

bool XPointer::button(bool down) {
  Display* display = static_cast<Display*>(display_);
  SDL_Window* window = window_();
  SDL_SysWMinfo info;
  // SDL checks this version before filling info, so it must be set first.
  SDL_VERSION(&info.version);
  if (!display || !window || !SDL_GetWindowWMInfo(window, &info)) return false;
  XWarpPointer(display, None, info.info.x11.window, 0, 0, 0, 0, 400, 300);
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  // Sends the queued requests without waiting for the server to process them.
  XFlush(display);
  return true;
}

}  // namespace quorl
