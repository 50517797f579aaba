/*
 * Drives other processes' windows over one Xlib connection: finds top-level windows by title,
 * tells where they are, sends key chords and close requests, and copies pixels off the screen.
 * Typing, closing and copying each go through place() first, so a missing connection, a vanished
 * window or an unviewable one gives a false or empty result. Typing and close requests end in
 * XSync, so the server has handled them when the method returns. Window ids from windows() can go
 * stale at any time, which is why X errors are ignored.
 */
#include "x_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <sstream>

namespace quorl::test {
namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }

std::string title_of(Display* display, ::Window window) {
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so up to 4096 bytes of title are read. A property of another
  // type yields no items, and the older name below is tried.
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count,
                         &left, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* plain = nullptr;
    if (XFetchName(display, window, &plain) && plain) {
      title = plain;
      XFree(plain);
    }
  }
  return title;
}

// A window can go between being listed and being asked about (a box that
// closes, an editor that ends); Xlib's default handler would end the test
// there. The call that met the error returns its failure instead.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

XDesktop::XDesktop(const std::string& name)
    : display_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
  // Xlib keeps one error handler for the whole process, so this covers other connections too and
  // stays set after this object is gone.
  XSetErrorHandler(ignore_error);
}

XDesktop::~XDesktop() {
  if (display_) XCloseDisplay(as_display(display_));
}

std::vector<unsigned long> XDesktop::windows(const std::string& title) {
  std::vector<unsigned long> found;
  if (!display_) return found;
  Display* display = as_display(display_);
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // Only direct children of the root are listed, in stacking order from the bottom up. A client
  // that a window manager put inside a frame is not among them.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return found;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (title_of(display, children[i]) == title) found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

std::optional<XDesktop::Place> XDesktop::place(unsigned long window) {
  if (!display_) return std::nullopt;
  Display* display = as_display(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  if (attributes.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  // The attributes hold a position relative to the parent; translating the window's own (0, 0)
  // gives screen coordinates however deep it is nested.
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return Place{x, y, attributes.width, attributes.height};
}

bool XDesktop::type(unsigned long window, int x, int y, const std::string& keys) {
  const auto at = place(window);
  if (!at) return false;
  Display* display = as_display(display_);
  std::vector<KeyCode> codes;
  std::istringstream names(keys);
  for (std::string name; std::getline(names, name, '+');) {
    const KeySym sym = XStringToKeysym(name.c_str());
    // All names are resolved before any event is sent, so an unknown one leaves no key held down.
    // A keycode carries no shift state: "C" alone presses the same key as "c", and Shift has to be
    // named in the chord.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    codes.push_back(code);
  }
  // Without a window manager a window that took the focus keeps it: the
  // keys go where the person would have clicked first.
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XTestFakeMotionEvent(display, -1, at->x + x, at->y + y, CurrentTime);
  XSync(display, False);
  for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  // Modifiers stay down until the key they modify is up: Control_L+c goes Control_L down, c down,
  // c up, Control_L up.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  }
  XSync(display, False);
  return true;
}

bool XDesktop::ask_to_close(unsigned long window) {
  if (!place(window)) return false;
  Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, whatever
  // events it selected. Success means the message was sent, not that the window closed.
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  return sent;
}

std::vector<std::uint8_t> XDesktop::pixels(unsigned long window, int x, int y, int width,
                                           int height) {
  const auto at = place(window);
  if (!at || width <= 0 || height <= 0) return {};
  Display* display = as_display(display_);
  // A rectangle reaching past the screen is an error that ends the process.
  const int left = at->x + x, top = at->y + y;
  if (left < 0 || top < 0 || left + width > DisplayWidth(display, DefaultScreen(display)) ||
      top + height > DisplayHeight(display, DefaultScreen(display))) {
    return {};
  }
  // Read from the root and not from the window, so anything covering that spot is in the copy.
  XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, unsigned(width),
                            unsigned(height), AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t(width) * std::size_t(height) * 3);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      // The shifts rest on masks of 0xff0000, 0xff00 and 0xff: a pixel 0x336699 gives the bytes
      // 0x33, 0x66, 0x99.
      rgb.push_back(std::uint8_t((pixel & image->red_mask) >> 16));
      rgb.push_back(std::uint8_t((pixel & image->green_mask) >> 8));
      rgb.push_back(std::uint8_t(pixel & image->blue_mask));
    }
  }
  XDestroyImage(image);
  return rgb;
}

}  // namespace quorl::test
