// Presets: saved looks, the rules of the preset library and applying a look.
//
// A `Preset` is a complete `Adjustments` record together with the set of
// parts of it (`included`) that the look carries; applying it copies only
// those parts into a photo. Every road by which a preset enters or leaves the
// editor runs through `validate_preset`, so every preset in the library is
// valid. The preset library itself is a plain ordered list of at most 1000
// presets owned by the application object; `add_preset_to_library` keeps its
// names unique and drops exact copies.
//
// The serial forms live beside this header: files.h (native preset files,
// importing files and folders, writing packs), stored.h (the stored list in
// the storage notation) and xmp.h (Camera Raw XMP import).
//
// Threads: pure values and functions; the library and `apply_*` run on the
// UI thread on data it owns, the file work on the "preset-files" worker with
// its own copies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "grading/grading.h"
#include "grading/setting.h"

namespace quorl {

inline constexpr std::size_t MAX_PRESETS = 1000;
inline constexpr std::size_t MAX_PRESET_NAME_CHARS = 120;
inline constexpr std::size_t MAX_PRESET_NOTES = 128;
inline constexpr std::size_t MAX_PRESET_NOTE_BYTES = 4096;
// Characters of the original name kept in front of " (n)" when renaming.
inline constexpr std::size_t PRESET_RENAME_PREFIX_CHARS = 100;

inline constexpr const char* PRESET_NAME_ERROR =
    "Preset names must contain 1\xE2\x80\x93"
    "120 visible characters";
inline constexpr const char* PRESET_SETTINGS_ERROR = "Preset contains invalid or empty settings";
inline constexpr const char* PRESET_NOTES_ERROR = "Preset notes exceed limits";

struct Preset {
  std::string name;        // UTF-8; unique within the preset library
  Adjustments settings{};  // only the parts named by `included` take effect
  IncludedSet included;    // never empty in a valid preset
  std::vector<std::string> notes;
};

// Name (1 to 120 characters, not blank, no control characters), settings in
// range, a non-empty included set with zones and channels at most 3 and bands
// at most 7, at most 128 notes of at most 4096 bytes; the first failing rule's
// message.
Result<void> validate_preset(const Preset& preset);

// The name, the settings and the default included set: every setting except
// crop and rotation (55 entries), or all 57 with `include_geometry`. No notes;
// not validated.
Preset new_preset(std::string name, const Adjustments& settings, bool include_geometry);

// Appends the preset unless the library is full, the preset is invalid or an
// identical one (same name, equal settings, same included set; notes do not
// count) is there. A name already taken becomes its first 100 characters and
// " (2)", " (3)", ... until it is free. True when appended.
bool add_preset_to_library(std::vector<Preset>& library, Preset preset);

// Copies the included parts of the preset's settings into `target`; treatment
// only ever turns black and white on. Precondition: the preset is valid.
void apply_preset_settings(const Preset& preset, Adjustments& target);

// apply_preset_settings when the preset is valid, otherwise nothing.
void apply_preset_if_valid(const Preset& preset, Adjustments& target);

// Equal names, settings (adjustments_equal), included sets and notes.
bool presets_equal(const Preset& a, const Preset& b);

// Unicode white space (the White_Space property) and the text without it at
// both ends; bytes that are not UTF-8 are not white space.
bool is_unicode_white_space(char32_t c);
std::string_view trim_white_space(std::string_view text);

// True when `text` equals `lower` (lower-case ASCII) with ASCII letters
// compared regardless of case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower);

// The first `max_chars` characters (Unicode scalar values) of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace quorl
