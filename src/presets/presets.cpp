/*
 * Checks presets, adds them to a library under unique names and copies their settings onto an
 * Adjustments, with the UTF-8 helpers this takes. The `included` set ties the steps together:
 * new_preset fills it, validate_preset checks its indexes, and apply_preset_settings then uses
 * them as array indexes without a check of its own. Validation therefore has to come before
 * applying, as in apply_preset_if_valid.
 */
#include "presets/presets.h"

#include <algorithm>
#include <utility>

#include "history/history.h"
#include "serial/utf8.h"

namespace quorl {

namespace {

// Calls `visit(c, bytes)` for each character; false when the text is not
// UTF-8 (the visit stops at the first bad byte).
template <class Visit>
bool for_each_char(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = serial::utf8_sequence_length(text.substr(i));
    if (n == 0) return false;
    // A visitor that stops early still gives true, so true means that no bad byte was met up to
    // that point, not that the whole text is UTF-8.
    if (!visit(static_cast<char32_t>(serial::decode_utf8(text.substr(i), n)), i, n)) return true;
    i += n;
  }
  return true;
}

bool name_is_valid(std::string_view name) {
  // Refuses a name of nothing but white space; spaces around visible text are allowed.
  if (trim_white_space(name).empty()) return false;
  std::size_t count = 0;
  // Needed beside the result of for_each_char, which is true as well when the visitor itself broke
  // off at a control character or past the length limit.
  bool clean = true;
  const bool utf8 = for_each_char(name, [&](char32_t c, std::size_t, std::size_t) {
    if (is_control_character(c) || ++count > MAX_PRESET_NAME_CHARS) {
      clean = false;
      return false;
    }
    return true;
  });
  return utf8 && clean;
}

bool included_is_valid(const IncludedSet& included) {
  // An empty set would make a preset that changes nothing.
  if (included.empty()) return false;
  return std::all_of(included.begin(), included.end(), [](const Setting& s) {
    switch (s.kind) {
      case SettingKind::Wheel:
      case SettingKind::Curve:
        // Four wheels and four curves, 0 to 3, as new_preset inserts them. apply_preset_settings
        // indexes its arrays with this value, so a looser bound here would let it reach past their
        // ends.
        return s.index <= 3;
      case SettingKind::Mixer:
        return s.index < MIXER_BANDS;
      default:
        return true;
    }
  });
}

bool name_taken(const std::vector<Preset>& library, std::string_view name) {
  return std::any_of(library.begin(), library.end(),
                     [&](const Preset& p) { return p.name == name; });
}

// n when `name` is `base`, " (", n in decimal as it is written (no leading
// zero) and ")"; else 0.
std::size_t number_after(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return 0;
  name.remove_prefix(base.size());
  if (!name.starts_with(" (") || !name.ends_with(')')) return 0;
  // After "Film" is removed from "Film (12)", " (12)" has 5 characters, and the 2 from position 2
  // on are "12". The subtraction cannot wrap, since text that passed the line above has at least
  // the 3 characters " ()".
  const std::string_view digits = name.substr(2, name.size() - 3);
  // Nine digits at most keep the sum below from overflowing. "Film (02)" gives 0, because it is a
  // different name from "Film (2)" and does not block it.
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return 0;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// The smallest n from 2 on for which "`base` (n)" names no preset, found in
// one pass over the library: of the numbers the library's names take, only
// those up to its size can stand in the way.
std::size_t first_free_number(const std::vector<Preset>& library, std::string_view base) {
  // Indexes run from 0 to the library's size plus 2. The candidates from 2 up are then one more
  // than the presets, so one stays free and the search below ends inside the vector. With just
  // "Film (2)" and "Film (3)" there are 5 slots, and 4 is found.
  std::vector<bool> taken(library.size() + 3, false);
  for (const Preset& p : library) {
    const std::size_t n = number_after(p.name, base);
    // Names that do not match give 0 and mark a slot the search never looks at; numbers past the
    // end are too large to matter.
    if (n < taken.size()) taken[n] = true;
  }
  std::size_t n = 2;
  while (taken[n]) ++n;
  return n;
}

// Returns a reference into the wheel, so the same call serves to read and to assign. Whatever is
// neither hue nor saturation is taken as luminance.
float& component_of(Wheel& w, Component c) {
  return c == Component::Hue ? w.hue : c == Component::Saturation ? w.saturation : w.luminance;
}
float& component_of(MixerBand& b, Component c) {
  return c == Component::Hue ? b.hue : c == Component::Saturation ? b.saturation : b.luminance;
}

}  // namespace

// The characters with Unicode's White_Space property. The zero-width space U+200B is not among
// them, so trimming keeps it.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result is a view into `text`. A byte that is not valid UTF-8 counts as visible on both sides
// and is kept.
std::string_view trim_white_space(std::string_view text) {
  // Leading: walk forward over white characters.
  std::size_t begin = 0;
  for_each_char(text, [&](char32_t c, std::size_t at, std::size_t n) {
    if (!is_unicode_white_space(c)) return false;
    begin = at + n;
    return true;
  });
  text.remove_prefix(begin);
  // Trailing: the end of the last character that is not white.
  std::size_t end = 0;
  // Walks forward, since characters are decoded from their first byte, and moves `end` only past
  // visible ones: for "a b " it goes to 1, then to 3, and the last space leaves it there.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = serial::utf8_sequence_length(text.substr(i));
    if (n == 0) {
      end = ++i;  // a stray byte is not white space
      continue;
    }
    if (!is_unicode_white_space(static_cast<char32_t>(serial::decode_utf8(text.substr(i), n)))) {
      end = i + n;
    }
    i += n;
  }
  return text.substr(0, end);
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  // The sizes are compared first because std::equal is given no end for `lower` and would
  // otherwise read past it.
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < max_chars) {
    const std::size_t n = serial::utf8_sequence_length(text.substr(i));
    // Whole characters are stepped over, so the cut never splits one, and a bad byte counts as one
    // character: two characters of "aéb" are 3 bytes, "aé".
    i += n == 0 ? 1 : n;
    ++count;
  }
  return text.substr(0, i);
}

Result<void> validate_preset(const Preset& preset) {
  if (!name_is_valid(preset.name)) return fail(PRESET_NAME_ERROR);
  if (!validate_adjustments(preset.settings)) return fail(PRESET_SETTINGS_ERROR);
  if (!included_is_valid(preset.included)) return fail(PRESET_SETTINGS_ERROR);
  // Notes are limited in bytes, whereas the name's limit counts characters.
  if (preset.notes.size() > MAX_PRESET_NOTES ||
      std::any_of(preset.notes.begin(), preset.notes.end(),
                  [](const std::string& n) { return n.size() > MAX_PRESET_NOTE_BYTES; })) {
    return fail(PRESET_NOTES_ERROR);
  }
  return {};
}

Preset new_preset(std::string name, const Adjustments& settings, bool include_geometry) {
  Preset preset;
  preset.name = std::move(name);
  preset.settings = settings;
  for (SettingKind kind : {SettingKind::Exposure, SettingKind::Contrast, SettingKind::Highlights,
                           SettingKind::Shadows, SettingKind::Whites, SettingKind::Blacks,
                           SettingKind::Temperature, SettingKind::Tint, SettingKind::ChannelBalance,
                           SettingKind::Saturation, SettingKind::Vibrance, SettingKind::Blending,
                           SettingKind::Balance, SettingKind::Negative, SettingKind::Treatment}) {
    preset.included.insert(setting_of(kind));
  }
  constexpr Component COMPONENTS[] = {Component::Hue, Component::Saturation, Component::Luminance};
  for (std::uint8_t i = 0; i < 4; ++i) {
    preset.included.insert(curve_setting(i));
    for (Component c : COMPONENTS) preset.included.insert(wheel_setting(i, c));
  }
  for (std::uint8_t band = 0; band < MIXER_BANDS; ++band) {
    for (Component c : COMPONENTS) preset.included.insert(mixer_setting(band, c));
  }
  // Crop and rotation are copied into `settings` either way; leaving them out of `included` is
  // what keeps the preset from changing the target's framing.
  if (include_geometry) {
    preset.included.insert(setting_of(SettingKind::Crop));
    preset.included.insert(setting_of(SettingKind::Rotation));
  }
  return preset;
}

bool add_preset_to_library(std::vector<Preset>& library, Preset preset) {
  if (library.size() >= MAX_PRESETS) return false;
  if (!validate_preset(preset)) return false;
  // Notes do not count here, unlike in presets_equal: a preset that differs from a stored one in
  // its notes alone is refused as a duplicate.
  const bool identical = std::any_of(library.begin(), library.end(), [&](const Preset& p) {
    return p.name == preset.name && adjustments_equal(p.settings, preset.settings) &&
           p.included == preset.included;
  });
  if (identical) return false;
  if (name_taken(library, preset.name)) {
    // The free number is sought for the shortened base, the one the new name is built from. If
    // "Film" is kept whole and the library holds "Film" and "Film (2)", the newcomer becomes "Film
    // (3)".
    const std::string base(first_chars(preset.name, PRESET_RENAME_PREFIX_CHARS));
    preset.name = base + " (" + std::to_string(first_free_number(library, base)) + ")";
  }
  library.push_back(std::move(preset));
  return true;
}

// Requires a preset that passed validate_preset. Settings outside `included` keep the target's
// values.
void apply_preset_settings(const Preset& preset, Adjustments& target) {
  const Adjustments& source = preset.settings;
  for (const Setting& s : preset.included) {
    switch (s.kind) {
      case SettingKind::Exposure:
        target.exposure = source.exposure;
        break;
      case SettingKind::Contrast:
        target.contrast = source.contrast;
        break;
      case SettingKind::Highlights:
        target.highlights = source.highlights;
        break;
      case SettingKind::Shadows:
        target.shadows = source.shadows;
        break;
      case SettingKind::Whites:
        target.whites = source.whites;
        break;
      case SettingKind::Blacks:
        target.blacks = source.blacks;
        break;
      case SettingKind::Temperature:
        target.temperature = source.temperature;
        break;
      case SettingKind::Tint:
        target.tint = source.tint;
        break;
      case SettingKind::ChannelBalance:
        target.channel_balance = source.channel_balance;
        break;
      case SettingKind::Saturation:
        target.saturation = source.saturation;
        break;
      case SettingKind::Vibrance:
        target.vibrance = source.vibrance;
        break;
      case SettingKind::Wheel: {
        // A copy, because component_of takes a reference it could write through and the source is
        // const.
        Wheel from = source.grading.wheels[s.index];
        component_of(target.grading.wheels[s.index], s.component) = component_of(from, s.component);
        break;
      }
      case SettingKind::Blending:
        target.grading.blending = source.grading.blending;
        break;
      case SettingKind::Balance:
        target.grading.balance = source.grading.balance;
        break;
      case SettingKind::Curve:
        target.curves[s.index] = source.curves[s.index];
        break;
      case SettingKind::Mixer: {
        MixerBand from = source.mixer[s.index];
        component_of(target.mixer[s.index], s.component) = component_of(from, s.component);
        break;
      }
      case SettingKind::Crop:
        target.crop = source.crop;
        break;
      case SettingKind::Rotation:
        target.rotation = source.rotation;
        break;
      case SettingKind::Negative:
        target.negative = source.negative;
        break;
      case SettingKind::Treatment:
        // Can only switch black and white on: a preset that has it off leaves a black-and-white
        // target as it is.
        target.black_and_white = target.black_and_white || source.black_and_white;
        break;
    }
  }
}

// An invalid preset leaves the target untouched and is not reported.
void apply_preset_if_valid(const Preset& preset, Adjustments& target) {
  if (validate_preset(preset)) apply_preset_settings(preset, target);
}

bool presets_equal(const Preset& a, const Preset& b) {
  return a.name == b.name && adjustments_equal(a.settings, b.settings) &&
         a.included == b.included && a.notes == b.notes;
}

}  // namespace quorl
