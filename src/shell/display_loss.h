// What the shell does when the connection to the display is lost: the window
// system's library ends the process from inside its own call, so the last
// save must run there. Kept apart so that no X11 macro meets the shell.
//
// Main thread only; the handler runs on the thread that met the loss, which
// is the main thread, since only it talks to the display.
#pragma once

#include <functional>

struct SDL_Window;

namespace quorl::shell {

// From now until `forget_display_loss`, a lost X display runs `lost` (which
// must end the process) instead of the library's own exit. Does nothing
// unless the window system in use is X11.
void on_display_loss(std::function<void()> lost);
void forget_display_loss();

// Asks the display behind `window` for an answer; a display that is gone
// runs `lost` now. A lost display often fails a frame (its presentation)
// before the library meets the loss, and that failure must not end the
// editor without the last save that `lost` writes.
void look_for_display_loss(SDL_Window* window);

}  // namespace quorl::shell
