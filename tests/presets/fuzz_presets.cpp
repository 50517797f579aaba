// Preset files come from anyone, and the stored list from storage that
// another build may have written. Whatever any reader accepts must be valid
// where the reader promises it, and must write a text that reads back to
// the same presets and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "presets/files.h"
#include "presets/preset_serial.h"
#include "presets/xmp.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_native(std::string_view text) {
  auto read = quorl::parse_preset_file_json(text);
  if (!read) return;
  require(!read->empty() && read->size() <= quorl::MAX_PRESETS);
  for (const quorl::Preset& p : *read) require(quorl::validate_preset(p).has_value());
  quorl::PresetFile file;
  file.presets = *read;
  auto encoded = quorl::encode_preset_file(file);
  require(encoded.has_value());
  // Repeated keys fold away, so a read file may encode longer than 2 MiB.
  if (encoded->size() > quorl::MAX_PRESET_FILE_BYTES) return;
  auto again = quorl::parse_preset_file_json(*encoded);
  require(again.has_value() && again->size() == read->size());
  for (std::size_t i = 0; i < read->size(); ++i) {
    require(quorl::presets_equal((*again)[i], (*read)[i]));
  }
  file.presets = *again;
  require(*quorl::encode_preset_file(file) == *encoded);
}

void check_stored(std::string_view text) {
  auto read = quorl::read_stored_presets_text(text);
  if (!read) return;
  auto stored = quorl::stored_presets_text(*read);
  require(stored.has_value());
  auto again = quorl::read_stored_presets_text(*stored);
  require(again.has_value() && again->size() == read->size());
  require(*quorl::stored_presets_text(*again) == *stored);
  const quorl::RestoredPresets restored = quorl::restore_stored_presets(*stored);
  require(restored.presets.size() <= quorl::MAX_PRESETS);
  for (const quorl::Preset& p : restored.presets) require(quorl::validate_preset(p).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto preset = quorl::import_xmp_preset(text, "fuzz")) {
    require(quorl::validate_preset(*preset).has_value());
  }
  check_native(text);
  check_stored(text);
  return 0;
}
