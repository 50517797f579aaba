// The primary pointer button, pressed and released in the X server as a
// person would (through its test extension), with the pointer over a
// window. Kept apart so that no X11 macro meets the test framework.
#pragma once

#include <SDL.h>

namespace quorl {

class XPointer {
 public:
  // `window` finds the window to press on when a press is made.
  explicit XPointer(SDL_Window* (*window)());
  ~XPointer();
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  // False when there is no X display or no window.
  bool press();
  bool release();

 private:
  bool button(bool down);
  SDL_Window* (*window_)();
  void* display_;
};

}  // namespace quorl
