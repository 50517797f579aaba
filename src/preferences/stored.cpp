// The stored text of the preferences: a record of six fields whose shortcut
// map is {Action:[Binding,...],...}.
#include "preferences/preferences.h"
#include "serial/record.h"

namespace quorl::serial {

// A key is stored as a bare name. `out` is assigned only once the lookup succeeds, so an unknown
// name fails the read and leaves the caller's key as it was.
template <>
struct Codec<Key> {
  static constexpr std::string_view description = "enum Key";
  static Status read_notation(NotationReader& r, Key& out) {
    QUORL_SERIAL_TRY(name, r.read_identifier());
    const std::optional<Key> key = key_named(name);
    if (!key) return serial_fail(r.error_here("unknown key `" + name + "`"));
    out = *key;
    return {};
  }
  static Status write_notation(NotationWriter& w, Key key) {
    w.identifier(key_name(key));
    return {};
  }
};

template <>
struct Schema<Modifiers> {
  static constexpr std::string_view description = "struct Modifiers";
  // A modifiers record must spell out all five flags, while a field of Preferences itself may be
  // left out.
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields =
      std::make_tuple(field("alt", &Modifiers::alt), field("ctrl", &Modifiers::ctrl),
                      field("shift", &Modifiers::shift), field("mac_cmd", &Modifiers::mac_cmd),
                      field("command", &Modifiers::command));
};

template <>
struct Schema<Binding> {
  static constexpr std::string_view description = "struct Binding";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields =
      std::make_tuple(field("key", &Binding::key), field("modifiers", &Binding::modifiers));
};

// A map keyed by bare action names; a name given twice keeps its later list.
struct ShortcutMapCodec {
  static constexpr std::string_view description = "a map";
  using List = Codec<std::vector<Binding>>;
  static Status read_notation(NotationReader& r, ShortcutMap& out) {
    QUORL_SERIAL_CHECK(r.begin_map());
    ShortcutMap map;
    // `first` is true on the opening pass only, so that the reader can tell the first element from
    // those after it; the loop ends when next_element reports no further element.
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_element(first, '}'));
      if (!more) break;
      QUORL_SERIAL_TRY(name, r.read_identifier());
      const std::optional<Action> action = action_named(name);
      // One unknown action refuses the whole map; the entry is not skipped.
      if (!action) return serial_fail(r.error_here("unknown action `" + name + "`"));
      QUORL_SERIAL_CHECK(r.expect(':'));
      std::vector<Binding> bindings;
      QUORL_SERIAL_CHECK(List::read_notation(r, bindings));
      // Assignment is what lets the later list win; an emplace would keep the earlier one.
      map[*action] = std::move(bindings);
    }
    // Handed over only after the closing brace, so a fault halfway leaves the caller's map
    // unchanged.
    out = std::move(map);
    return {};
  }
  static Status write_notation(NotationWriter& w, const ShortcutMap& map) {
    QUORL_SERIAL_CHECK(w.begin_map());
    // An action without bindings is written too, with its empty list, so it reads back as present
    // and empty rather than absent.
    for (const auto& [action, bindings] : map) {
      w.map_key();
      w.identifier(action_name(action));
      w.map_value();
      QUORL_SERIAL_CHECK(List::write_notation(w, bindings));
    }
    w.end_map();
    return {};
  }
};

template <>
struct Schema<Preferences> {
  static constexpr std::string_view description = "struct Preferences";
  // Text that lacks some of the six fields still reads, each absent one taking its default.
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields = std::make_tuple(
      field("automatic_update_checks", &Preferences::automatic_update_checks),
      field("skipped_update_build", &Preferences::skipped_update_build),
      field<ShortcutMapCodec>("shortcuts", &Preferences::shortcuts),
      field("inspector_width", &Preferences::inspector_width),
      field("fine_drag", &Preferences::fine_drag), field("zoom_speed", &Preferences::zoom_speed));
};

}  // namespace quorl::serial

namespace quorl {

std::string write_preferences_store(const Preferences& preferences) {
  // Six fields and a map of short lists stay far inside the nesting budget.
  auto text = serial::write_notation_text(preferences);
  // The writer's error is dropped here: a failed write gives an empty string.
  return text ? std::move(*text) : std::string();
}

// Gives the values just as the text has them; the sanitizing happens in load_preferences.
serial::SerialResult<Preferences> read_preferences_store(std::string_view text) {
  return serial::read_notation_text<Preferences>(text);
}

// Gives usable preferences on every path: nothing stored means defaults without a reason,
// unreadable text means defaults with the reason in `unreadable`, and all three results pass
// through sanitize_preferences.
Preferences load_preferences(const std::optional<std::string>& stored,
                             std::optional<std::string>* unreadable) {
  // Cleared first, so that a reason left by an earlier call does not outlive a successful one.
  if (unreadable) unreadable->reset();
  if (!stored) return sanitize_preferences(default_preferences());
  auto read = read_preferences_store(*stored);
  if (!read) {
    if (unreadable) *unreadable = read.error().render();
    return sanitize_preferences(default_preferences());
  }
  return sanitize_preferences(std::move(*read));
}

}  // namespace quorl
