// The window system's keys as the editor names them: one table from SDL key
// codes to the keys a binding can name, and the frame's key input built from
// the window's events.
//
// UI thread, like the frame it reads.
#pragma once

#include <cstdint>
#include <optional>

#include "preferences/preferences.h"
#include "shell/shell.h"

namespace quorl {

// The key of an event: by the keyboard layout's name for it (so Ctrl+Z is
// the key that types z), the keypad's digits and signs as the main keys, and
// the extra key beside the left Shift of international keyboards by its place.
// None for a key the editor does not name.
std::optional<Key> key_from_window(std::int32_t keycode, std::int32_t scancode);

// The five flags from SDL modifier bits: Alt, Ctrl and Shift as held; the
// platform command is Cmd on a Mac and Ctrl elsewhere.
Modifiers modifiers_from_window(std::uint16_t sdl_modifiers);

// This frame's key events, the keys held now and the modifiers now; keys the
// editor does not name are left out.
KeyInput key_input(const shell::FrameInput& input);

}  // namespace quorl
