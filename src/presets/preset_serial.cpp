/*
 * Binds the codecs built on the Schema declarations to fixed preset signatures, in JSON and in the
 * storage notation. Functions given a reader or writer continue at its current position and pass
 * serial errors on, while those that deal in whole texts turn them into a plain Result. Only
 * restore_stored_presets judges what was read.
 */
#include "presets/preset_serial.h"

#include <utility>

namespace quorl {

using namespace serial;

void write_preset_json(JsonWriter& writer, const Preset& preset) {
  Codec<Preset>::write_json(writer, preset);
}

SerialResult<std::vector<Preset>> read_preset_json(JsonReader& reader) {
  std::vector<Preset> presets;
  QUORL_SERIAL_CHECK(Codec<std::vector<Preset>>::read_json(reader, presets));
  return presets;
}

Result<std::vector<Preset>> read_preset_json(std::string_view text) {
  return to_result(read_json_text<std::vector<Preset>>(text));
}

SerialResult<std::vector<std::string>> read_string_list_json(JsonReader& reader) {
  std::vector<std::string> list;
  QUORL_SERIAL_CHECK(Codec<std::vector<std::string>>::read_json(reader, list));
  return list;
}

Status write_stored_presets(NotationWriter& writer, const std::vector<Preset>& presets) {
  return Codec<std::vector<Preset>>::write_notation(writer, presets);
}

Status write_stored_preset(NotationWriter& writer, const Preset& preset) {
  return Codec<Preset>::write_notation(writer, preset);
}

SerialResult<std::vector<Preset>> read_stored_presets(NotationReader& reader) {
  std::vector<Preset> presets;
  QUORL_SERIAL_CHECK(Codec<std::vector<Preset>>::read_notation(reader, presets));
  return presets;
}

Result<std::string> stored_presets_text(const std::vector<Preset>& presets) {
  return to_result(write_notation_text(presets));
}

Result<std::vector<Preset>> read_stored_presets_text(std::string_view text) {
  return to_result(read_notation_text<std::vector<Preset>>(text));
}

RestoredPresets restore_stored_presets(std::optional<std::string_view> stored) {
  RestoredPresets restored;
  if (!stored) return restored;
  Result<std::vector<Preset>> read = read_stored_presets_text(*stored);
  if (!read) {
    // The bare reason: whoever reports it names the record in its own sentence.
    restored.error = read.error();
    return restored;
  }
  for (Preset& preset : *read) {
    // The limit counts presets kept, not presets read: of 1005 stored, with 5 invalid ones among
    // them, the other 1000 are all restored.
    if (restored.presets.size() == MAX_PRESETS) break;
    // An invalid preset is dropped alone, unlike a fault in the text, which leaves the list empty.
    if (validate_preset(preset)) restored.presets.push_back(std::move(preset));
  }
  return restored;
}

}  // namespace quorl
