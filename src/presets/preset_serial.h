// The serial forms of presets: the JSON form inside native preset files and
// project workspaces, and the stored list in the storage notation.
//
// Both forms carry the four members `name`, `settings`, `included`, `notes`
// in that order; `name`, `settings` and `included` are required, a missing
// `notes` is an empty list, any other key is refused. A `Setting`'s
// component is a JSON string in JSON and a bare name in the notation. The
// readers never validate: callers run validate_preset on what they read.
//
// The application's save hook and start-up use the stored list:
//   stored_presets_text(app presets)        -> the text for "quorl.presets.v1"
//   restore_stored_presets(stored or none)  -> the preset library at start-up
// and the stored workspace record declares its `presets` member as a plain
// std::vector<Preset> field, which reads and writes through the Schema below.
//
// Pure; any thread; nothing is retained.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "grading/adjustments_serial.h"
#include "grading/setting.h"
#include "presets/presets.h"
#include "serial/record.h"

namespace quorl {

inline constexpr std::string_view PRESET_FILE_FORMAT = "quorl-presets";
inline constexpr std::uint32_t PRESET_FILE_VERSION = 1;

// A native preset file's document.
struct PresetFile {
  std::string format{PRESET_FILE_FORMAT};
  std::uint32_t version = PRESET_FILE_VERSION;
  std::vector<Preset> presets;
};

// ---- JSON ------------------------------------------------------------------------

// Appends one preset object in the writer's layout (the value of an array
// element or of a member whose key was just written).
void write_preset_json(serial::JsonWriter& writer, const Preset& preset);

// A JSON array of presets read straight from the text (a project workspace's
// `presets`): a key repeated within one object is an error, and keys that
// `Adjustments` does not define are skipped.
serial::SerialResult<std::vector<Preset>> read_preset_json(serial::JsonReader& reader);
Result<std::vector<Preset>> read_preset_json(std::string_view text);

// A JSON array of strings (a preset's notes).
serial::SerialResult<std::vector<std::string>> read_string_list_json(serial::JsonReader& reader);

// ---- Storage notation --------------------------------------------------------------

// Appends the list `[(name:...,settings:(...),included:[...],notes:[...]),...]`.
// Fails only with the writer's nesting error.
serial::Status write_stored_presets(serial::NotationWriter& writer,
                                    const std::vector<Preset>& presets);
serial::Status write_stored_preset(serial::NotationWriter& writer, const Preset& preset);

// Reads one list at the reader; any fault fails the whole list.
serial::SerialResult<std::vector<Preset>> read_stored_presets(serial::NotationReader& reader);

// The whole stored text of a preset list, and back (nothing but the
// notation's white space and comments may follow the list).
Result<std::string> stored_presets_text(const std::vector<Preset>& presets);
Result<std::vector<Preset>> read_stored_presets_text(std::string_view text);

// The preset library from the value stored under "quorl.presets.v1": empty
// when there is none or it cannot be read (`error` then gives the reader's
// reason alone, without naming the record), else the stored presets that
// pass validate_preset, in stored order, at most 1000.
struct RestoredPresets {
  std::vector<Preset> presets;
  std::optional<std::string> error;
};
RestoredPresets restore_stored_presets(std::optional<std::string_view> stored);

}  // namespace quorl

// ---- Record declarations ----------------------------------------------------------

namespace quorl::serial {

template <>
struct Schema<Preset> {
  static constexpr std::string_view description = "struct Preset";
  static constexpr std::string_view length_description = "struct Preset with 4 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("name", &Preset::name), field("settings", &Preset::settings),
      field("included", &Preset::included),
      optional_field("notes", &Preset::notes).at_most(MAX_PRESET_NOTES));
};

template <>
struct Schema<PresetFile> {
  static constexpr std::string_view description = "struct PresetFile";
  static constexpr std::string_view length_description = "struct PresetFile with 3 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("format", &PresetFile::format), field("version", &PresetFile::version),
                      field("presets", &PresetFile::presets).at_most(MAX_PRESETS));
};

}  // namespace quorl::serial
