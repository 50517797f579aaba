// Other processes' windows on an X server, seen and driven as a person would
// (keys through the server's test extension, pixels as the screen shows
// them), for tests that start the real editor. Kept apart so that no X11
// macro meets the test framework.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorl::test {

class XDesktop {
 public:
  // The display named `name`, or $DISPLAY when it is empty.
  explicit XDesktop(const std::string& name = "");
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Top-level windows whose title is `title`, mapped or not, lowest first.
  std::vector<unsigned long> windows(const std::string& title);

  struct Place {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // Where the window is on the screen; nothing once it is gone.
  std::optional<Place> place(unsigned long window);

  // Raises the window above the others, puts the pointer at its point
  // (x, y), and types `keys`: one chord of X keysym names joined by "+"
  // ("4", "Control_L+Shift_L+c", "Return"), pressed in order and released
  // in reverse. False when a name is unknown or the window is gone.
  bool type(unsigned long window, int x, int y, const std::string& keys);

  // Asks the window to close, as a window manager does for its close
  // button and for Alt+F4 (WM_DELETE_WINDOW). False when it is gone.
  bool ask_to_close(unsigned long window);

  // The screen's pixels over the window's rectangle (x, y, width, height)
  // in its own coordinates, as RGB bytes row by row; empty when they could
  // not be read.
  std::vector<std::uint8_t> pixels(unsigned long window, int x, int y, int width, int height);

 private:
  void* display_ = nullptr;
};

}  // namespace quorl::test
