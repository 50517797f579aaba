// The window's keys as the editor names them, and a frame's key input.
#include "app/keys.h"

#include <SDL_keyboard.h>
#include <gtest/gtest.h>

namespace quorl {
namespace {

// Two rows share SDLK_LESS and differ only in the scancode: at the non-US backslash place it is
// IntlBackslash, at the comma place it is nothing. In the other rows the keycode alone tells the
// result, and one without a Key, such as SysReq, gives nullopt.
TEST(WindowKeys, NameKeysByLayoutWithKeypadAliasesAndTheInternationalKeyByPlace) {
  struct Case {
    SDL_Keycode keycode;
    SDL_Scancode scancode;
    std::optional<Key> key;
  } cases[] = {
      {SDLK_z, SDL_SCANCODE_Z, Key::Z},
      // A German layout types z on the key where US keyboards have Y.
      {SDLK_z, SDL_SCANCODE_Y, Key::Z},
      {SDLK_0, SDL_SCANCODE_0, Key::Num0},
      {SDLK_KP_5, SDL_SCANCODE_KP_5, Key::Num5},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, Key::Enter},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, Key::Enter},
      {SDLK_LEFT, SDL_SCANCODE_LEFT, Key::ArrowLeft},
      {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, Key::OpenBracket},
      {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, Key::Backslash},
      {SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, Key::Minus},
      {SDLK_F13, SDL_SCANCODE_F13, Key::F13},
      {SDLK_F24, SDL_SCANCODE_F24, Key::F24},
      {SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY, Key::MediaPlayPause},
      {SDLK_RGUI, SDL_SCANCODE_RGUI, Key::SuperRight},
      {SDLK_APPLICATION, SDL_SCANCODE_APPLICATION, Key::Menu},
      {SDLK_LESS, SDL_SCANCODE_NONUSBACKSLASH, Key::IntlBackslash},
      {SDLK_LESS, SDL_SCANCODE_COMMA, std::nullopt},
      {SDLK_SYSREQ, SDL_SCANCODE_SYSREQ, std::nullopt},
      {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_from_window(c.keycode, c.scancode), c.key) << SDL_GetKeyName(c.keycode);
  }
}

// Either Ctrl key sets both ctrl and command, so right Ctrl with left Shift turns into three
// flags. Num Lock and Caps Lock give the same value as no modifier, so a lock left on changes
// nothing.
TEST(WindowKeys, ModifiersCountCtrlAsThePlatformCommandAndIgnoreSuper) {
  struct Case {
    std::uint16_t sdl;
    Modifiers modifiers;
  } cases[] = {
      {KMOD_NONE, {}},
      {KMOD_LCTRL, {.ctrl = true, .command = true}},
      {KMOD_RCTRL | KMOD_LSHIFT, {.ctrl = true, .shift = true, .command = true}},
      {KMOD_RALT, {.alt = true}},
      {KMOD_LGUI, {}},
      {KMOD_NUM | KMOD_CAPS, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(modifiers_from_window(c.sdl), c.modifiers) << c.sdl;
}

TEST(WindowKeys, AFramesKeyInputKeepsNamedKeysInOrderWithTheirState) {
  shell::FrameInput frame;
  // An entry holds keycode, scancode, modifiers, pressed and repeat. SysReq has no Key and drops
  // out, so four entries become three events: Z down, Right repeating, Z up.
  frame.keys = {{SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL, true, false},
                {SDLK_SYSREQ, SDL_SCANCODE_SYSREQ, 0, true, false},
                {SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, true, true},
                {SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL, false, false}};
  frame.held = {{SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, true, false},
                {SDLK_SYSREQ, SDL_SCANCODE_SYSREQ, 0, true, false}};
  // Shift here against Ctrl on the Z events shows that an event keeps its own modifiers, while the
  // frame's go to input.modifiers.
  frame.modifiers = KMOD_LSHIFT;
  const KeyInput input = key_input(frame);
  const Modifiers ctrl{.ctrl = true, .command = true};
  // An ASSERT, because the indexed reads below need all three events.
  ASSERT_EQ(input.events.size(), 3u);
  EXPECT_EQ(input.events[0].key, Key::Z);
  EXPECT_EQ(input.events[0].modifiers, ctrl);
  EXPECT_TRUE(input.events[0].pressed);
  EXPECT_EQ(input.events[0].place, SDL_SCANCODE_Z) << "how the toolkit knows the key";
  EXPECT_EQ(input.events[1].key, Key::ArrowRight);
  EXPECT_TRUE(input.events[1].repeat);
  EXPECT_EQ(input.events[1].place, SDL_SCANCODE_RIGHT);
  EXPECT_FALSE(input.events[2].pressed);
  EXPECT_EQ(input.held, std::vector<Key>{Key::ArrowRight});
  EXPECT_EQ(input.modifiers, (Modifiers{.shift = true}));

  // The default Undo fires on it, Redo does not.
  KeyInput matched = input;
  // Redo is asked first, while the press is still unused, so its false answer cannot come from
  // Undo having taken it.
  EXPECT_FALSE(consume_shortcut(default_shortcuts(), matched, Action::Redo));
  EXPECT_TRUE(consume_shortcut(default_shortcuts(), matched, Action::Undo));
}

}  // namespace
}  // namespace quorl
