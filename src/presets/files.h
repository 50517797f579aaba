// Preset files on disk: reading native files and XMP presets, importing
// batches of files and whole folders, and writing native files.
//
// A native file is the pretty-printed JSON `PresetFile` ("quorl-presets",
// version 1, 1 to 1000 valid presets) of at most 2 MiB. Reading one never
// reads more than 2 MiB and a byte from any file; a file that is XMP (by its
// extension, or by a "<" as its first visible character) goes to the XMP
// importer. A batch keeps going past files that cannot be read and names
// each of them; a folder scan walks at most eight levels and 20,000
// entries without following links and collects at most 1000 files. Both
// stop when their cancel flag is set. Writing goes through a temporary
// file in the destination's folder that is synced and then moved over the
// destination, so the destination holds its old content or the whole new one.
//
// Threads: everything here blocks on the file system and runs on the
// "preset-files" worker (tests and benchmarks call it directly); it keeps no
// state and returns values the caller owns.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "presets/preset_serial.h"
#include "presets/presets.h"

namespace quorl {

inline constexpr std::size_t MAX_PRESET_FILE_BYTES = 2'097'152;
inline constexpr std::size_t MAX_IMPORT_PATHS = 1000;
inline constexpr std::size_t MAX_FOLDER_PRESET_FILES = 1000;
inline constexpr std::size_t MAX_PRESET_FOLDER_DEPTH = 8;
// Files and folders a folder scan looks through at most, matching or not.
inline constexpr std::size_t MAX_FOLDER_SCAN_ENTRIES = 20'000;

// The message of an import or scan stopped by its cancel flag.
inline constexpr std::string_view PRESET_IMPORT_CANCELLED = "Preset import cancelled";

// Format and version, then 1 to 1000 presets, then each preset's validation.
Result<void> check_preset_file(const PresetFile& file);

// The presets of a native file's text (byte-order marks already removed).
// The cancel flag, when given, is read as the text is parsed
// (PRESET_IMPORT_CANCELLED).
Result<std::vector<Preset>> parse_preset_file_json(std::string_view text,
                                                   const std::atomic<bool>* cancel = nullptr);

// The presets of one file: 1 to 1000 from a native file, one from an XMP
// preset, each valid; or the reason it cannot be imported. The cancel flag,
// when given, is read while a native file is parsed.
Result<std::vector<Preset>> read_preset_file(const std::filesystem::path& path,
                                             const std::atomic<bool>* cancel = nullptr);

// The presets of one batch, in path order, and "{file name}: {reason}" for
// every file that could not be read, in path order.
struct PresetImport {
  std::vector<Preset> presets;
  std::vector<std::string> skipped;
};

// Refuses more than 1000 paths, and a batch whose presets would exceed 1000.
// The cancel flag, when given, is read before each file and while it is
// parsed (PRESET_IMPORT_CANCELLED).
Result<PresetImport> import_preset_files(const std::vector<std::filesystem::path>& paths,
                                         const std::atomic<bool>* cancel = nullptr);

// The ".quorlpreset", ".json" and ".xmp" files (any letter case) down to
// eight levels below the folder, sorted by path component by component;
// links are never followed. Fails with the system's text, when more than
// 1000 files match, or when more than `max_entries` files and folders would
// have to be looked through. The cancel flag, when given, is read at every
// entry (PRESET_IMPORT_CANCELLED).
Result<std::vector<std::filesystem::path>> scan_preset_folder(
    const std::filesystem::path& folder, const std::atomic<bool>* cancel = nullptr,
    std::size_t max_entries = MAX_FOLDER_SCAN_ENTRIES);

// The document in the file layout: two-space indentation, one member or
// element per line, no final line break.
Result<std::string> encode_preset_file(const PresetFile& file);

// Writes the presets as one native file at `destination` (".quorlpreset" or
// ".json"), replacing it whole or leaving it as it was.
Result<void> export_presets(const std::filesystem::path& destination,
                            const std::vector<Preset>& presets);

}  // namespace quorl
