// The user's preferences and keyboard shortcuts: the 43 shortcut actions with
// their labels, the key set with its stored names, bindings, the default
// shortcut map, the rules by which a key press or a held key matches a
// binding, assigning and clearing bindings, the repair of loaded preferences,
// and the stored text under "quorl.preferences.v1".
//
// The key input here is the editor's own view of a frame's keyboard: the
// application layer fills a `KeyInput` from the window's events each frame
// (app/keys.h holds the table from the window system's key codes), and the
// matching functions read it and take matched presses out of it, so that
// whatever runs later in the frame no longer sees them.
//
// Threads: plain values and pure functions; the application object owns the
// `Preferences` and uses them on the UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "serial/error.h"

namespace quorl {

// ---- Actions ---------------------------------------------------------------------

// The order is significant: shortcuts are tested and run in it each frame,
// the stored map is written in it, and the repair gives earlier actions
// priority over later ones.
enum class Action : std::uint8_t {
  Import,
  OpenSave,
  Save,
  SaveAs,
  Undo,
  Redo,
  Prepare,
  Develop,
  Library,
  Confirm,
  Cancel,
  Focus,
  RotateLeft,
  RotateRight,
  Invert,
  Monochrome,
  Remove,
  CopyGrade,
  PasteGrade,
  Wheels,
  Curves,
  Mixer,
  Balance,
  Crop,
  SelectAll,
  Previous,
  Next,
  RowUp,
  RowDown,
  First,
  Last,
  Pick,
  Reject,
  Unflag,
  Rate0,
  Rate1,
  Rate2,
  Rate3,
  Rate4,
  Rate5,
  Compare,
  NeutralPicker,
  FilmBasePicker,
};
inline constexpr std::size_t ACTION_COUNT = 43;

// Every action in its order.
const std::array<Action, ACTION_COUNT>& all_actions();
// The stored name ("Import", "OpenSave", ...).
std::string_view action_name(Action action);
// The text shown to the user ("Import photos", "Open save", ...).
std::string_view action_label(Action action);
std::optional<Action> action_named(std::string_view name);
// Undo, Redo, Previous, Next, RowUp and RowDown also fire on key repeats.
bool is_repeatable(Action action);

// ---- Keys --------------------------------------------------------------------------

// The keys a binding can name, in the order of their stored names.
// clang-format off
enum class Key : std::uint8_t {
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Escape, Tab, Backspace, Enter, Space, Insert,
  Delete, Home, End, PageUp, PageDown, Copy, Cut, Paste,
  Colon, Comma, Backslash, Slash, Pipe, Questionmark, Exclamationmark, OpenBracket,
  CloseBracket, OpenCurlyBracket, CloseCurlyBracket, Backtick, Minus, Period, Plus, Equals,
  Semicolon, Quote,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
  BrowserBack, BrowserForward, BrowserRefresh, BrowserSearch, BrowserHome, BrowserFavorites,
  BrowserStop, MediaPlayPause, MediaTrackNext, MediaTrackPrevious, MediaStop, AudioVolumeMute,
  AudioVolumeDown, AudioVolumeUp, LaunchMail, LaunchApp1, LaunchApp2, ShiftLeft, ShiftRight,
  ControlLeft, ControlRight, AltLeft, AltRight, SuperLeft, SuperRight, IntlBackslash, CapsLock,
  NumLock, ScrollLock, PrintScreen, Pause, Menu, Fn, Eject, Help, Power, Sleep, Clear,
};
// clang-format on
inline constexpr std::size_t KEY_COUNT = 145;

// The stored name: exactly the enumerator's name ("ArrowLeft", "Num0", "F6").
std::string_view key_name(Key key);
// Exact case only.
std::optional<Key> key_named(std::string_view name);
// The name shown to the user: the stored name, except "Left", "Right", "Up",
// "Down" for the arrows and the digit itself for Num0 to Num9.
std::string_view key_display_name(Key key);

// ---- Bindings ----------------------------------------------------------------------

// The modifier flags of a key press. `command` is the platform's command key
// (Ctrl here, Cmd on a Mac) and `mac_cmd` the Mac's Cmd key.
struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;
  bool command = false;
  bool operator==(const Modifiers&) const = default;
};

// Equal when the key and all five flags are equal.
struct Binding {
  Key key = Key::A;
  Modifiers modifiers;
  bool operator==(const Binding&) const = default;
};

// An action missing from the map, or holding an empty list, has no shortcut.
using ShortcutMap = std::map<Action, std::vector<Binding>>;

// The 44 default bindings over the 43 actions (Redo has Ctrl+Y, then
// Ctrl+Shift+Z); a fresh map each call.
ShortcutMap default_shortcuts();

// ---- Preferences -------------------------------------------------------------------

inline constexpr float DEFAULT_INSPECTOR_WIDTH = 440.0f;
inline constexpr float DEFAULT_FINE_DRAG = 0.15f;
inline constexpr float DEFAULT_ZOOM_SPEED = 0.002f;

// A default-constructed record holds the defaults, the shortcut map included.
struct Preferences {
  bool automatic_update_checks = true;
  std::uint64_t skipped_update_build = 0;  // 0: no release skipped
  ShortcutMap shortcuts = default_shortcuts();
  float inspector_width = DEFAULT_INSPECTOR_WIDTH;  // points, 360 to 640
  float fine_drag = DEFAULT_FINE_DRAG;              // factor, 0.05 to 0.5
  float zoom_speed = DEFAULT_ZOOM_SPEED;            // per point of scrolling, 0.0005 to 0.006
  bool operator==(const Preferences&) const = default;
};

Preferences default_preferences();

// The load repair: each interface value outside its inclusive range, or not
// finite, becomes its default; then, in Action order, every list keeps at
// most its first two bindings and drops a binding already kept (under an
// earlier action or earlier in its own list). Actions stay in the map even
// when their list empties; missing ones are not added.
Preferences sanitize_preferences(Preferences preferences);

// Sets (binding given) or clears (no binding) slot 0 or 1 of an action.
// Fails, changing nothing, with "Only two shortcuts per action are supported"
// or "{binding} is already assigned to {action label}".
Result<void> assign_shortcut(Preferences& preferences, Action action, std::size_t slot,
                             const std::optional<Binding>& binding);

// "Ctrl+Alt+Shift+Z" (the flags that are set, then the key's display name).
std::string binding_label(const Binding& binding);
// The action's binding labels joined with " / ", or "Unassigned".
std::string shortcut_label(const ShortcutMap& shortcuts, Action action);

// ---- Key input of one frame ----------------------------------------------------------

struct KeyEvent {
  Key key = Key::A;
  Modifiers modifiers;
  bool pressed = true;  // false: a release
  bool repeat = false;  // a press produced by holding the key
  // Where the window system has the key (its scancode): what the toolkit's
  // own key state goes by.
  std::int32_t place = 0;
};

struct KeyInput {
  std::vector<KeyEvent> events;  // this frame's, in order
  std::vector<Key> held;         // keys down now
  Modifiers modifiers;           // modifier state now
  // The presses consume_key took out of `events`, in order: the frame takes
  // them from the toolkit's input too, so widgets drawn later never see them.
  std::vector<KeyEvent> consumed = {};
};

// Removes the presses (repeats included) of `key` whose Alt and Shift equal
// the given ones and whose control state (Ctrl, Cmd or command) equals the
// given one, moving them to `consumed`; returns how many it removed.
std::size_t consume_key(KeyInput& input, Key key, const Modifiers& modifiers);

// True when a press bound to the action arrived in this frame: a press of a
// binding's key with equal Alt, equal Shift and an equal control state (Ctrl
// or Cmd on either side; `command` plays no part), repeats counting only for
// repeatable actions. The press is then consumed.
bool consume_shortcut(const ShortcutMap& shortcuts, KeyInput& input, Action action);

// True while a binding's key is held with matching modifiers; consumes nothing.
bool shortcut_held(const ShortcutMap& shortcuts, const KeyInput& input, Action action);

// ---- Stored text -------------------------------------------------------------------

// The compact stored text: the six fields in order, the shortcut map as
// {Action:[(key:K,modifiers:(alt:..,ctrl:..,shift:..,mac_cmd:..,command:..))]}.
std::string write_preferences_store(const Preferences& preferences);

// Reads a stored text; missing fields take their defaults, unknown ones are
// skipped, anything else wrong fails the whole record. Not repaired.
serial::SerialResult<Preferences> read_preferences_store(std::string_view text);

// What start-up uses: the stored text when there is one and it reads, else
// the defaults; repaired either way. `unreadable` receives the reading error.
Preferences load_preferences(const std::optional<std::string>& stored,
                             std::optional<std::string>* unreadable = nullptr);

}  // namespace quorl
