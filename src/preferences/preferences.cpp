/*
 * Gives actions and keys their names, and turns one frame's key events into actions through the
 * user's bindings. The name tables are indexed by enumerator value, so table order and enum order
 * must agree. Repair and assignment keep each list short and each binding under a single action;
 * consume_shortcut then matches the bindings against a frame and takes the press away, while
 * shortcut_held only looks. No mutable state is kept here: callers pass in the preferences and
 * input to be changed.
 */
#include "preferences/preferences.h"

#include <algorithm>
#include <cmath>

namespace quorl {
namespace {

struct ActionInfo {
  std::string_view name;
  std::string_view label;
};

// A missing row would still compile, because std::array fills the rest with empty views, so a new
// action needs its row added at its enumerator's position.
constexpr std::array<ActionInfo, ACTION_COUNT> ACTIONS = {{
    {"Import", "Import photos"},
    {"OpenSave", "Open save"},
    {"Save", "Save"},
    {"SaveAs", "Save as"},
    {"Undo", "Undo"},
    {"Redo", "Redo"},
    {"Prepare", "Prepare"},
    {"Develop", "Develop"},
    {"Library", "Library grid"},
    {"Confirm", "Apply crop / open photo"},
    {"Cancel", "Cancel tool / leave focus"},
    {"Focus", "Fullscreen focus"},
    {"RotateLeft", "Rotate left"},
    {"RotateRight", "Rotate right"},
    {"Invert", "Invert negative"},
    {"Monochrome", "Color / B&W"},
    {"Remove", "Remove from gallery"},
    {"CopyGrade", "Copy grade"},
    {"PasteGrade", "Paste grade"},
    {"Wheels", "Grading wheels"},
    {"Curves", "Curves"},
    {"Mixer", "HSL mixer"},
    {"Balance", "Color balance"},
    {"Crop", "Crop tool"},
    {"SelectAll", "Select all visible"},
    {"Previous", "Previous photo"},
    {"Next", "Next photo"},
    {"RowUp", "Previous grid row"},
    {"RowDown", "Next grid row"},
    {"First", "First photo"},
    {"Last", "Last photo"},
    {"Pick", "Pick / unpick"},
    {"Reject", "Reject"},
    {"Unflag", "Clear flag"},
    {"Rate0", "Clear rating"},
    {"Rate1", "1 star"},
    {"Rate2", "2 stars"},
    {"Rate3", "3 stars"},
    {"Rate4", "4 stars"},
    {"Rate5", "5 stars"},
    {"Compare", "Hold base-conversion comparison"},
    {"NeutralPicker", "Neutral white-balance picker"},
    {"FilmBasePicker", "Film-base picker"},
}};

// clang-format off
constexpr std::array<std::string_view, KEY_COUNT> KEY_NAMES = {
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Escape", "Tab", "Backspace", "Enter",
    "Space", "Insert", "Delete", "Home", "End", "PageUp", "PageDown", "Copy", "Cut", "Paste",
    "Colon", "Comma", "Backslash", "Slash", "Pipe", "Questionmark", "Exclamationmark",
    "OpenBracket", "CloseBracket", "OpenCurlyBracket", "CloseCurlyBracket", "Backtick", "Minus",
    "Period", "Plus", "Equals", "Semicolon", "Quote",
    "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15",
    "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28",
    "F29", "F30", "F31", "F32", "F33", "F34", "F35",
    "BrowserBack", "BrowserForward", "BrowserRefresh", "BrowserSearch", "BrowserHome",
    "BrowserFavorites", "BrowserStop", "MediaPlayPause", "MediaTrackNext", "MediaTrackPrevious",
    "MediaStop", "AudioVolumeMute", "AudioVolumeDown", "AudioVolumeUp", "LaunchMail",
    "LaunchApp1", "LaunchApp2", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight",
    "AltLeft", "AltRight", "SuperLeft", "SuperRight", "IntlBackslash", "CapsLock", "NumLock",
    "ScrollLock", "PrintScreen", "Pause", "Menu", "Fn", "Eject", "Help", "Power", "Sleep",
    "Clear",
};
// clang-format on
static_assert(KEY_NAMES.back() == "Clear" && static_cast<std::size_t>(Key::Clear) + 1 == KEY_COUNT);
// Inserting an action before FilmBasePicker breaks the build until ACTION_COUNT is raised. An
// action added after it needs this line changed to name the new last one.
static_assert(static_cast<std::size_t>(Action::FilmBasePicker) + 1 == ACTION_COUNT);

constexpr Modifiers NONE{};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};

// Ctrl and the Mac's Cmd are interchangeable in matching, so a Ctrl+S binding also answers to
// Cmd+S.
bool control_state(const Modifiers& m) {
  return m.ctrl || m.mac_cmd;
}

// Extra modifiers prevent a match as much as missing ones do: Ctrl+Shift+Z does not trigger a
// Ctrl+Z binding, which lets Undo and Redo share the Z key.
bool same_editor_modifiers(const Modifiers& event, const Modifiers& binding) {
  return event.alt == binding.alt && event.shift == binding.shift &&
         control_state(event) == control_state(binding);
}

// A value out of range is replaced, not clamped: a width of 700 with limits 360 and 640 and
// fallback 440 gives 440. NaN and infinities take the fallback too.
float within_or(float value, float low, float high, float fallback) {
  return std::isfinite(value) && value >= low && value <= high ? value : fallback;
}

}  // namespace

const std::array<Action, ACTION_COUNT>& all_actions() {
  // Built once, on the first call. The cast relies on the enumerators running from 0 without gaps.
  static const std::array<Action, ACTION_COUNT> actions = [] {
    std::array<Action, ACTION_COUNT> a{};
    for (std::size_t i = 0; i < ACTION_COUNT; ++i) a[i] = static_cast<Action>(i);
    return a;
  }();
  return actions;
}

// The index is not checked, so `action` must be a real enumerator. The view points at a string
// literal and stays valid for the whole run.
std::string_view action_name(Action action) {
  return ACTIONS[static_cast<std::size_t>(action)].name;
}

std::string_view action_label(Action action) {
  return ACTIONS[static_cast<std::size_t>(action)].label;
}

// Compares exactly, case included: "Undo" is found, while "undo" gives nullopt.
std::optional<Action> action_named(std::string_view name) {
  for (std::size_t i = 0; i < ACTION_COUNT; ++i) {
    if (ACTIONS[i].name == name) return static_cast<Action>(i);
  }
  return std::nullopt;
}

bool is_repeatable(Action action) {
  switch (action) {
    case Action::Undo:
    case Action::Redo:
    case Action::Previous:
    case Action::Next:
    case Action::RowUp:
    case Action::RowDown:
      return true;
    // Every other action, such as Save, fires on the initial press only, however long the key is
    // held.
    default:
      return false;
  }
}

std::string_view key_name(Key key) {
  return KEY_NAMES[static_cast<std::size_t>(key)];
}

// Takes stored names, not display names: "ArrowLeft" is found, "Left" is not.
std::optional<Key> key_named(std::string_view name) {
  for (std::size_t i = 0; i < KEY_COUNT; ++i) {
    if (KEY_NAMES[i] == name) return static_cast<Key>(i);
  }
  return std::nullopt;
}

std::string_view key_display_name(Key key) {
  static constexpr std::array<std::string_view, 10> DIGITS = {"0", "1", "2", "3", "4",
                                                              "5", "6", "7", "8", "9"};
  switch (key) {
    case Key::ArrowDown:
      return "Down";
    case Key::ArrowLeft:
      return "Left";
    case Key::ArrowRight:
      return "Right";
    case Key::ArrowUp:
      return "Up";
    default:
      break;
  }
  // The digit keys are consecutive in the enum, so the difference is the digit: Num7 has value 43
  // and Num0 has 36, giving index 7.
  if (key >= Key::Num0 && key <= Key::Num9) {
    return DIGITS[static_cast<std::size_t>(key) - static_cast<std::size_t>(Key::Num0)];
  }
  return key_name(key);
}

ShortcutMap default_shortcuts() {
  // Rows of the same action fill its slots in this order, so Redo gets Ctrl+Y in slot 0 and
  // Ctrl+Shift+Z in slot 1. A binding must not appear under two actions, or sanitize_preferences
  // would drop it from the later one.
  const std::pair<Action, Binding> defaults[] = {
      {Action::Import, {Key::O, CTRL}},
      {Action::OpenSave, {Key::O, CTRL_SHIFT}},
      {Action::Save, {Key::S, CTRL}},
      {Action::SaveAs, {Key::S, CTRL_SHIFT}},
      {Action::Undo, {Key::Z, CTRL}},
      {Action::Redo, {Key::Y, CTRL}},
      {Action::Redo, {Key::Z, CTRL_SHIFT}},
      {Action::Prepare, {Key::F6, NONE}},
      {Action::Develop, {Key::F7, NONE}},
      {Action::Library, {Key::L, NONE}},
      {Action::Confirm, {Key::Enter, NONE}},
      {Action::Cancel, {Key::Escape, NONE}},
      {Action::Focus, {Key::F, NONE}},
      {Action::RotateLeft, {Key::OpenBracket, CTRL}},
      {Action::RotateRight, {Key::CloseBracket, CTRL}},
      {Action::Invert, {Key::I, CTRL}},
      {Action::Monochrome, {Key::V, NONE}},
      {Action::Remove, {Key::Delete, NONE}},
      {Action::CopyGrade, {Key::C, CTRL_SHIFT}},
      {Action::PasteGrade, {Key::V, CTRL_SHIFT}},
      {Action::Wheels, {Key::G, NONE}},
      {Action::Curves, {Key::C, NONE}},
      {Action::Mixer, {Key::M, NONE}},
      {Action::Balance, {Key::W, NONE}},
      {Action::Crop, {Key::R, NONE}},
      {Action::SelectAll, {Key::A, CTRL}},
      {Action::Previous, {Key::ArrowLeft, NONE}},
      {Action::Next, {Key::ArrowRight, NONE}},
      {Action::RowUp, {Key::ArrowUp, NONE}},
      {Action::RowDown, {Key::ArrowDown, NONE}},
      {Action::First, {Key::Home, NONE}},
      {Action::Last, {Key::End, NONE}},
      {Action::Pick, {Key::P, NONE}},
      {Action::Reject, {Key::X, NONE}},
      {Action::Unflag, {Key::U, NONE}},
      {Action::Rate0, {Key::Num0, NONE}},
      {Action::Rate1, {Key::Num1, NONE}},
      {Action::Rate2, {Key::Num2, NONE}},
      {Action::Rate3, {Key::Num3, NONE}},
      {Action::Rate4, {Key::Num4, NONE}},
      {Action::Rate5, {Key::Num5, NONE}},
      {Action::Compare, {Key::Backslash, NONE}},
      {Action::NeutralPicker, {Key::N, NONE}},
      {Action::FilmBasePicker, {Key::B, NONE}},
  };
  ShortcutMap map;
  for (const auto& [action, binding] : defaults) map[action].push_back(binding);
  return map;
}

Preferences default_preferences() {
  return Preferences{};
}

Preferences sanitize_preferences(Preferences preferences) {
  preferences.inspector_width =
      within_or(preferences.inspector_width, 360.0f, 640.0f, DEFAULT_INSPECTOR_WIDTH);
  preferences.fine_drag = within_or(preferences.fine_drag, 0.05f, 0.5f, DEFAULT_FINE_DRAG);
  preferences.zoom_speed = within_or(preferences.zoom_speed, 0.0005f, 0.006f, DEFAULT_ZOOM_SPEED);
  std::vector<Binding> kept;
  // `kept` spans the whole walk, and std::map iterates in key order. If Import and Save both hold
  // Ctrl+O, Import comes first and keeps it, and Save loses it.
  for (auto& [action, bindings] : preferences.shortcuts) {
    std::vector<Binding> own;
    // Only positions 0 and 1 are looked at, so a third entry does not move up to replace a dropped
    // duplicate: F6, F6, F7 becomes just F6.
    for (std::size_t i = 0; i < bindings.size() && i < 2; ++i) {
      if (std::find(kept.begin(), kept.end(), bindings[i]) != kept.end()) continue;
      kept.push_back(bindings[i]);
      own.push_back(bindings[i]);
    }
    bindings = std::move(own);
  }
  return preferences;
}

Result<void> assign_shortcut(Preferences& preferences, Action action, std::size_t slot,
                             const std::optional<Binding>& binding) {
  if (slot >= 2) return fail("Only two shortcuts per action are supported");
  ShortcutMap& map = preferences.shortcuts;
  if (binding) {
    // The conflict check runs before the first change, so a refused assignment leaves the map
    // untouched. The action's own list is skipped, since repeating its own binding is no conflict
    // and is tidied up at the end.
    for (const auto& [other, bindings] : map) {
      if (other == action) continue;
      if (std::find(bindings.begin(), bindings.end(), *binding) != bindings.end()) {
        return fail(binding_label(*binding) + " is already assigned to " +
                    std::string(action_label(other)));
      }
    }
  }
  // operator[] adds an empty list for a missing action, so it must come after the checks that can
  // fail.
  std::vector<Binding>& list = map[action];
  if (binding) {
    // A slot past the end appends, so lists have no gaps: setting slot 1 of an empty list fills
    // slot 0.
    if (slot >= list.size()) {
      list.push_back(*binding);
    } else {
      list[slot] = *binding;
    }
  } else if (slot < list.size()) {
    // Clearing slot 0 moves the second binding down into it.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(slot));
  }
  // Setting slot 1 to the F6 that slot 0 already holds leaves F6 twice, and this reduces it to
  // one. std::unique compares neighbours only, which is enough for two entries.
  if (list.size() >= 2) list.erase(std::unique(list.begin(), list.end()), list.end());
  return {};
}

std::string binding_label(const Binding& binding) {
  std::string label;
  if (binding.modifiers.ctrl) label += "Ctrl+";
  if (binding.modifiers.alt) label += "Alt+";
  if (binding.modifiers.shift) label += "Shift+";
  label += key_display_name(binding.key);
  return label;
}

std::string shortcut_label(const ShortcutMap& shortcuts, Action action) {
  std::string label;
  if (auto found = shortcuts.find(action); found != shortcuts.end()) {
    for (const Binding& binding : found->second) {
      if (!label.empty()) label += " / ";
      label += binding_label(binding);
    }
  }
  // An empty label covers both an action missing from the map and one with an empty list. The
  // default Redo gives "Ctrl+Y / Ctrl+Shift+Z".
  return label.empty() ? std::string("Unassigned") : label;
}

std::size_t consume_key(KeyInput& input, Key key, const Modifiers& modifiers) {
  // The toolkit's own rule counts the platform command flag as control too.
  const auto control = [](const Modifiers& m) { return m.ctrl || m.mac_cmd || m.command; };
  // True for what stays in the frame: releases, other keys, and presses with different modifiers.
  const auto kept = [&](const KeyEvent& e) {
    return !(e.pressed && e.key == key && e.modifiers.alt == modifiers.alt &&
             e.modifiers.shift == modifiers.shift && control(e.modifiers) == control(modifiers));
  };
  // The stable form keeps arrival order both in the events that stay and in those moved out.
  const auto taken = std::stable_partition(input.events.begin(), input.events.end(), kept);
  const auto count = std::size_t(input.events.end() - taken);
  // The count and the copy are taken before the erase, which destroys these events and invalidates
  // the iterators. Appending lets several calls in one frame add up.
  input.consumed.insert(input.consumed.end(), taken, input.events.end());
  input.events.erase(taken, input.events.end());
  return count;
}

bool consume_shortcut(const ShortcutMap& shortcuts, KeyInput& input, Action action) {
  const auto found = shortcuts.find(action);
  if (found == shortcuts.end()) return false;
  const bool repeats = is_repeatable(action);
  // The first binding that fires ends the search, so a press of the action's other binding stays
  // in the events. All matching presses of the fired binding go together, so two quick ones in a
  // single frame run the action once.
  for (const Binding& binding : found->second) {
    const bool pressed =
        std::any_of(input.events.begin(), input.events.end(), [&](const KeyEvent& e) {
          return e.pressed && (repeats || !e.repeat) && e.key == binding.key &&
                 same_editor_modifiers(e.modifiers, binding.modifiers);
        });
    // consume_key also counts `command` as control, so it can leave a press that the test above
    // accepted. The action fires only if a press was really removed.
    if (pressed && consume_key(input, binding.key, binding.modifiers) > 0) return true;
  }
  return false;
}

// Goes by the key and modifier state of the moment, not by events, so a change of modifiers ends
// it: with Compare on plain Backslash, adding Shift while the key is down makes this false.
bool shortcut_held(const ShortcutMap& shortcuts, const KeyInput& input, Action action) {
  const auto found = shortcuts.find(action);
  if (found == shortcuts.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const Binding& binding) {
    return std::find(input.held.begin(), input.held.end(), binding.key) != input.held.end() &&
           same_editor_modifiers(input.modifiers, binding.modifiers);
  });
}

}  // namespace quorl
