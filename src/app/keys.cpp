/*
 * Turns the keyboard part of one window frame, given in SDL codes, into the editor's own Key and
 * Modifiers values. The frame conversion looks up each pressed, released or held key in one
 * constant table and translates the modifier bits separately, for the frame as a whole and again
 * for each event. A key with no entry in the table is dropped without a report, so supporting
 * another key means adding a row. No state is kept between calls: the result depends on the
 * arguments alone.
 */
#include "app/keys.h"

#include <SDL_keyboard.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quorl {
namespace {

// SDL has no key codes for F25 to F35 and Fn: those keys are never reported.
constexpr std::pair<SDL_Keycode, Key> KEYS[] = {
    {SDLK_DOWN, Key::ArrowDown},
    {SDLK_LEFT, Key::ArrowLeft},
    {SDLK_RIGHT, Key::ArrowRight},
    {SDLK_UP, Key::ArrowUp},
    {SDLK_ESCAPE, Key::Escape},
    {SDLK_TAB, Key::Tab},
    {SDLK_BACKSPACE, Key::Backspace},
    {SDLK_RETURN, Key::Enter},
    {SDLK_RETURN2, Key::Enter},
    {SDLK_KP_ENTER, Key::Enter},
    {SDLK_SPACE, Key::Space},
    {SDLK_INSERT, Key::Insert},
    {SDLK_DELETE, Key::Delete},
    {SDLK_HOME, Key::Home},
    {SDLK_END, Key::End},
    {SDLK_PAGEUP, Key::PageUp},
    {SDLK_PAGEDOWN, Key::PageDown},
    {SDLK_COPY, Key::Copy},
    {SDLK_CUT, Key::Cut},
    {SDLK_PASTE, Key::Paste},
    {SDLK_COLON, Key::Colon},
    {SDLK_COMMA, Key::Comma},
    {SDLK_KP_COMMA, Key::Comma},
    {SDLK_BACKSLASH, Key::Backslash},
    {SDLK_SLASH, Key::Slash},
    {SDLK_KP_DIVIDE, Key::Slash},
    {SDLK_KP_VERTICALBAR, Key::Pipe},
    {SDLK_QUESTION, Key::Questionmark},
    {SDLK_EXCLAIM, Key::Exclamationmark},
    {SDLK_KP_EXCLAM, Key::Exclamationmark},
    {SDLK_LEFTBRACKET, Key::OpenBracket},
    {SDLK_RIGHTBRACKET, Key::CloseBracket},
    {SDLK_KP_LEFTBRACE, Key::OpenCurlyBracket},
    {SDLK_KP_RIGHTBRACE, Key::CloseCurlyBracket},
    {SDLK_BACKQUOTE, Key::Backtick},
    {SDLK_MINUS, Key::Minus},
    {SDLK_KP_MINUS, Key::Minus},
    {SDLK_PERIOD, Key::Period},
    {SDLK_KP_PERIOD, Key::Period},
    {SDLK_PLUS, Key::Plus},
    {SDLK_KP_PLUS, Key::Plus},
    {SDLK_EQUALS, Key::Equals},
    {SDLK_KP_EQUALS, Key::Equals},
    {SDLK_SEMICOLON, Key::Semicolon},
    {SDLK_QUOTE, Key::Quote},
    {SDLK_0, Key::Num0},
    {SDLK_1, Key::Num1},
    {SDLK_2, Key::Num2},
    {SDLK_3, Key::Num3},
    {SDLK_4, Key::Num4},
    {SDLK_5, Key::Num5},
    {SDLK_6, Key::Num6},
    {SDLK_7, Key::Num7},
    {SDLK_8, Key::Num8},
    {SDLK_9, Key::Num9},
    {SDLK_KP_0, Key::Num0},
    {SDLK_KP_1, Key::Num1},
    {SDLK_KP_2, Key::Num2},
    {SDLK_KP_3, Key::Num3},
    {SDLK_KP_4, Key::Num4},
    {SDLK_KP_5, Key::Num5},
    {SDLK_KP_6, Key::Num6},
    {SDLK_KP_7, Key::Num7},
    {SDLK_KP_8, Key::Num8},
    {SDLK_KP_9, Key::Num9},
    {SDLK_a, Key::A},
    {SDLK_b, Key::B},
    {SDLK_c, Key::C},
    {SDLK_d, Key::D},
    {SDLK_e, Key::E},
    {SDLK_f, Key::F},
    {SDLK_g, Key::G},
    {SDLK_h, Key::H},
    {SDLK_i, Key::I},
    {SDLK_j, Key::J},
    {SDLK_k, Key::K},
    {SDLK_l, Key::L},
    {SDLK_m, Key::M},
    {SDLK_n, Key::N},
    {SDLK_o, Key::O},
    {SDLK_p, Key::P},
    {SDLK_q, Key::Q},
    {SDLK_r, Key::R},
    {SDLK_s, Key::S},
    {SDLK_t, Key::T},
    {SDLK_u, Key::U},
    {SDLK_v, Key::V},
    {SDLK_w, Key::W},
    {SDLK_x, Key::X},
    {SDLK_y, Key::Y},
    {SDLK_z, Key::Z},
    {SDLK_F1, Key::F1},
    {SDLK_F2, Key::F2},
    {SDLK_F3, Key::F3},
    {SDLK_F4, Key::F4},
    {SDLK_F5, Key::F5},
    {SDLK_F6, Key::F6},
    {SDLK_F7, Key::F7},
    {SDLK_F8, Key::F8},
    {SDLK_F9, Key::F9},
    {SDLK_F10, Key::F10},
    {SDLK_F11, Key::F11},
    {SDLK_F12, Key::F12},
    {SDLK_F13, Key::F13},
    {SDLK_F14, Key::F14},
    {SDLK_F15, Key::F15},
    {SDLK_F16, Key::F16},
    {SDLK_F17, Key::F17},
    {SDLK_F18, Key::F18},
    {SDLK_F19, Key::F19},
    {SDLK_F20, Key::F20},
    {SDLK_F21, Key::F21},
    {SDLK_F22, Key::F22},
    {SDLK_F23, Key::F23},
    {SDLK_F24, Key::F24},
    {SDLK_AC_BACK, Key::BrowserBack},
    {SDLK_AC_FORWARD, Key::BrowserForward},
    {SDLK_AC_REFRESH, Key::BrowserRefresh},
    {SDLK_AC_SEARCH, Key::BrowserSearch},
    {SDLK_AC_HOME, Key::BrowserHome},
    {SDLK_AC_BOOKMARKS, Key::BrowserFavorites},
    {SDLK_AC_STOP, Key::BrowserStop},
    {SDLK_AUDIOPLAY, Key::MediaPlayPause},
    {SDLK_AUDIONEXT, Key::MediaTrackNext},
    {SDLK_AUDIOPREV, Key::MediaTrackPrevious},
    {SDLK_AUDIOSTOP, Key::MediaStop},
    {SDLK_AUDIOMUTE, Key::AudioVolumeMute},
    {SDLK_MUTE, Key::AudioVolumeMute},
    {SDLK_VOLUMEDOWN, Key::AudioVolumeDown},
    {SDLK_VOLUMEUP, Key::AudioVolumeUp},
    {SDLK_MAIL, Key::LaunchMail},
    {SDLK_COMPUTER, Key::LaunchApp1},
    {SDLK_CALCULATOR, Key::LaunchApp2},
    {SDLK_LSHIFT, Key::ShiftLeft},
    {SDLK_RSHIFT, Key::ShiftRight},
    {SDLK_LCTRL, Key::ControlLeft},
    {SDLK_RCTRL, Key::ControlRight},
    {SDLK_LALT, Key::AltLeft},
    {SDLK_RALT, Key::AltRight},
    {SDLK_LGUI, Key::SuperLeft},
    {SDLK_RGUI, Key::SuperRight},
    {SDLK_CAPSLOCK, Key::CapsLock},
    {SDLK_NUMLOCKCLEAR, Key::NumLock},
    {SDLK_SCROLLLOCK, Key::ScrollLock},
    {SDLK_PRINTSCREEN, Key::PrintScreen},
    {SDLK_PAUSE, Key::Pause},
    {SDLK_APPLICATION, Key::Menu},
    {SDLK_MENU, Key::Menu},
    {SDLK_EJECT, Key::Eject},
    {SDLK_HELP, Key::Help},
    {SDLK_POWER, Key::Power},
    {SDLK_SLEEP, Key::Sleep},
    {SDLK_CLEAR, Key::Clear},
};

}  // namespace

// The scancode (the key's position) is tested first and settles one key alone; every other key
// goes by its keycode, which follows the user's layout. On a French keyboard the key where a US
// one has Q reports SDLK_a and so gives Key::A.
std::optional<Key> key_from_window(std::int32_t keycode, std::int32_t scancode) {
  // Its layout names this key after whatever it types ('<' on many
  // keyboards), which would clash with the keys of those characters.
  if (scancode == SDL_SCANCODE_NONUSBACKSLASH) return Key::IntlBackslash;
  // A linear search in which the first match wins, so a second row for the same keycode would
  // never be reached. Several keycodes may share a Key: Return, Return2 and keypad Enter all give
  // Key::Enter.
  for (const auto& [code, key] : KEYS) {
    if (code == keycode) return key;
  }
  // Not an error: callers must expect no value for a key the table lacks.
  return std::nullopt;
}

Modifiers modifiers_from_window(std::uint16_t sdl_modifiers) {
  Modifiers m;
  // Each KMOD mask joins the left and right bits, so the test is for any common bit, not for
  // equality. With right Ctrl alone, 0x0080 & 0x00C0 is 0x0080, which counts as Ctrl.
  m.alt = (sdl_modifiers & KMOD_ALT) != 0;
  m.ctrl = (sdl_modifiers & KMOD_CTRL) != 0;
  m.shift = (sdl_modifiers & KMOD_SHIFT) != 0;
#ifdef __APPLE__
  m.mac_cmd = (sdl_modifiers & KMOD_GUI) != 0;
  // On Apple systems Cmd sets both fields and Ctrl sets only `ctrl`, so the two stay distinct
  // here.
  m.command = m.mac_cmd;
#else
  // Elsewhere Ctrl stands in for Cmd, so code that tests `command` works on every platform. The
  // GUI key is not looked at, and `mac_cmd` keeps its initial value.
  m.command = m.ctrl;
#endif
  return m;
}

KeyInput key_input(const shell::FrameInput& input) {
  KeyInput keys;
  // The frame's own modifiers, which may differ from those of an event within it.
  keys.modifiers = modifiers_from_window(input.modifiers);
  for (const shell::KeyEvent& event : input.keys) {
    if (auto key = key_from_window(event.keycode, event.scancode)) {
      // Events keep their order, and each carries the modifiers it came with, so a shortcut
      // pressed and let go within one frame still reads correctly. The scancode goes along because
      // the Key alone no longer tells keypad Enter from Return.
      keys.events.push_back({*key, modifiers_from_window(event.modifiers), event.pressed,
                             event.repeat, event.scancode});
    }
  }
  for (const shell::KeyEvent& event : input.held) {
    // Only the Key is kept, and repeats are not removed: holding Return and keypad Enter together
    // puts Key::Enter in the list twice.
    if (auto key = key_from_window(event.keycode, event.scancode)) keys.held.push_back(*key);
  }
  return keys;
}

}  // namespace quorl
