// What the shell does when the connection to the display is lost: the window
// system's library ends the process from inside its own call, so the last
// save must run there. Kept apart so that no X11 macro meets the shell.
//
// Main thread only; the handler runs on the thread that met the loss, which
// is the main thread, since only it talks to the display.
#pragma once

#include <functional>

namespace quorl::shell {

// From now until `forget_display_loss`, a lost X display runs `lost` (which
// must end the process) instead of the library's own exit. Does nothing
// unless the window system in use is X11.
void on_display_loss(std::function<void()> lost);
void forget_display_loss();

}  // namespace quorl::shell
