// Setting and Component: the selectable parts of the develop settings that a
// preset's included set names, their order and their three serial forms.
//
// A Setting is a kind (20, in index order) with data for three kinds: `wheel`
// (zone, component), `curve` (channel) and `mixer` (band, component). The
// readers take any u8 for zone, channel and band; the preset validation
// refuses values beyond 3, 3 and 7. Readers take an element's `kind` as it
// comes and let it decide how the rest is read: object (storage notation:
// record or map) or array form, `kind` anywhere in an object, first in an
// array. Members a kind does not read are skipped, never kept. Pure values
// and functions; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "serial/record.h"

namespace quorl {

enum class Component : std::uint8_t { Hue = 0, Saturation = 1, Luminance = 2 };

enum class SettingKind : std::uint8_t {
  Exposure = 0,
  Contrast,
  Highlights,
  Shadows,
  Whites,
  Blacks,
  Temperature,
  Tint,
  ChannelBalance,
  Saturation,
  Vibrance,
  Wheel,
  Blending,
  Balance,
  Curve,
  Mixer,
  Crop,
  Rotation,
  Negative,
  Treatment,
};

inline constexpr std::size_t SETTING_KIND_COUNT = 20;

// Order: kind, then zone/channel/band, then component (hue, saturation,
// luminance). Kinds without data keep index 0 and Hue, so that equal
// settings compare equal; build them with the functions below.
struct Setting {
  SettingKind kind = SettingKind::Exposure;
  std::uint8_t index = 0;                // zone (wheel), channel (curve) or band (mixer)
  Component component = Component::Hue;  // wheel and mixer only

  friend auto operator<=>(const Setting&, const Setting&) = default;
};

// A preset's included set, in setting order without repeats.
using IncludedSet = std::set<Setting>;

Setting setting_of(SettingKind kind);  // a kind without data
Setting wheel_setting(std::uint8_t zone, Component component);
Setting curve_setting(std::uint8_t channel);
Setting mixer_setting(std::uint8_t band, Component component);
bool setting_kind_has_data(SettingKind kind);

std::string_view setting_kind_name(SettingKind kind);  // "exposure", "channel_balance", ...
std::string_view component_name(Component component);  // "hue", "saturation", "luminance"

// Name matchers; failures are the record layer's unknown-variant and
// unknown-field errors.
serial::SerialResult<SettingKind> identify_setting_kind(std::string_view name);
serial::SerialResult<Component> identify_component(std::string_view name);
// Field index within the kind's data: wheel zone 0, component 1; curve
// channel 0; mixer band 0, component 1.
serial::SerialResult<std::size_t> identify_wheel_setting_field(std::string_view name);
serial::SerialResult<std::size_t> identify_curve_setting_field(std::string_view name);
serial::SerialResult<std::size_t> identify_mixer_setting_field(std::string_view name);

// ---- JSON text --------------------------------------------------------------

void write_setting_json(serial::JsonWriter& writer, const Setting& setting);
// The member `key` holding the set as an array in set order.
void write_included_json(serial::JsonWriter& writer, std::string_view key,
                         const IncludedSet& included);
void write_json_component_field(serial::JsonWriter& writer, std::string_view key,
                                Component component);
serial::SerialResult<Setting> read_setting_json(serial::JsonReader& reader);
serial::SerialResult<IncludedSet> read_included_json(serial::JsonReader& reader);

// ---- JSON value ---------------------------------------------------------------

serial::JsonValue setting_to_value(const Setting& setting);
serial::JsonValue included_to_value(const IncludedSet& included);
serial::SerialResult<Setting> setting_from_value(const serial::JsonValue& value);
Result<IncludedSet> included_from_value(const serial::JsonValue& value);

// ---- Storage notation ------------------------------------------------------------

serial::Status write_setting_notation(serial::NotationWriter& writer, const Setting& setting);
// A Setting record's opening entry: `kind` and the kind's name as a string.
void write_stored_setting_kind(serial::NotationWriter& writer, SettingKind kind);
serial::Status write_included_notation(serial::NotationWriter& writer, const IncludedSet& included);
// `component` as a bare name.
void write_component_notation(serial::NotationWriter& writer, Component component);
// One Setting record.
serial::SerialResult<Setting> read_stored_setting(serial::NotationReader& reader);
serial::SerialResult<IncludedSet> read_included_notation(serial::NotationReader& reader);
// A component from an element already read whole.
serial::SerialResult<Component> read_component_content(const serial::NotationContent& content);

}  // namespace quorl

namespace quorl::serial {

// So that records holding settings declare them as plain fields.
template <>
struct Codec<Setting> {
  static constexpr std::string_view description = "internally tagged enum Setting";
  static Status read_json(JsonReader& r, Setting& out);
  static Status from_value(const JsonValue& v, Setting& out);
  static Status read_notation(NotationReader& r, Setting& out);
  static void write_json(JsonWriter& w, const Setting& v) { write_setting_json(w, v); }
  static JsonValue to_value(const Setting& v) { return setting_to_value(v); }
  static Status write_notation(NotationWriter& w, const Setting& v) {
    return write_setting_notation(w, v);
  }
};

template <>
struct Codec<IncludedSet> {
  static constexpr std::string_view description = "a sequence";
  static Status read_json(JsonReader& r, IncludedSet& out);
  static Status from_value(const JsonValue& v, IncludedSet& out);
  static Status read_notation(NotationReader& r, IncludedSet& out);
  static void write_json(JsonWriter& w, const IncludedSet& v);
  static JsonValue to_value(const IncludedSet& v) { return included_to_value(v); }
  static Status write_notation(NotationWriter& w, const IncludedSet& v) {
    return write_included_notation(w, v);
  }
};

}  // namespace quorl::serial
