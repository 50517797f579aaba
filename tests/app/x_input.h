// The pointer and the keyboard driven in the X server as a person would
// (through its test extension), over the editor's window: events reach the
// editor through the window system like real ones. Kept apart so that no X11
// macro meets the test framework.
#pragma once

#include <SDL.h>

namespace quorl {

class XInput {
 public:
  // `window` finds the window the pointer moves over.
  explicit XInput(SDL_Window* (*window)());
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  // Each returns false when there is no X display or no window.
  // Moves the pointer to (x, y) in the window.
  bool move(int x, int y);
  // Moves the pointer by (dx, dy) from where it is.
  bool move_by(int dx, int dy);
  // The primary button, where the pointer is.
  bool press();
  bool release();
  // A key by its X keysym name ("z", "Control_L", "F6", "bracketleft").
  bool key(const char* keysym, bool down);

 private:
  bool ready(SDL_Window** window);
  bool button(bool down);
  SDL_Window* (*window_)();
  void* display_;
};

}  // namespace quorl
