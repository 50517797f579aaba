#include "x_input.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorl {

namespace {

// One connection for the whole test process, opened on first use: with a
// new one per window run, the virtual X server refused to open one after a
// dozen runs in the same process.
Display* shared_display() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

}  // namespace

XInput::XInput(SDL_Window* (*window)()) : window_(window), display_(shared_display()) {}

XInput::~XInput() = default;

bool XInput::ready(SDL_Window** window) {
  *window = window_();
  return display_ && *window;
}

bool XInput::move(int x, int y) {
  SDL_Window* window = nullptr;
  if (!ready(&window)) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return false;
  Display* display = static_cast<Display*>(display_);
  // Device motion, as a mouse makes it (a warp would not be seen by every
  // listener), at the window's point in screen coordinates.
  int screen_x = 0, screen_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, info.info.x11.window, DefaultRootWindow(display), x, y,
                        &screen_x, &screen_y, &child);
  XTestFakeMotionEvent(display, -1, screen_x, screen_y, CurrentTime);
  XSync(display, False);
  return true;
}

bool XInput::move_by(int dx, int dy) {
  SDL_Window* window = nullptr;
  if (!ready(&window)) return false;
  Display* display = static_cast<Display*>(display_);
  XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
  XSync(display, False);
  return true;
}

bool XInput::press() { return button(true); }
bool XInput::release() { return button(false); }

bool XInput::button(bool down) {
  SDL_Window* window = nullptr;
  if (!ready(&window)) return false;
  Display* display = static_cast<Display*>(display_);
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XSync(display, False);
  return true;
}

bool XInput::key(const char* keysym, bool down) {
  SDL_Window* window = nullptr;
  if (!ready(&window)) return false;
  Display* display = static_cast<Display*>(display_);
  const KeySym sym = XStringToKeysym(keysym);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (code == 0) return false;
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
  return true;
}

}  // namespace quorl
