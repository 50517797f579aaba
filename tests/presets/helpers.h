// Helpers shared by the preset tests: readable differences of settings,
// XMP documents built from parts, scratch folders and resident memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "grading/grading.h"
#include "presets/presets.h"

namespace quorl::test {

// "exposure=0.5 mixer[1].hue=-0.0075 ...": every value that differs from the
// default settings, in field order, floats in their shortest form.
std::string differences(const Adjustments& settings);

// The included set as "exposure wheel/1/saturation curve/2 ..." words.
std::string included_words(const IncludedSet& included);

// An XMP document whose one description carries `attributes` (written as
// crs:Key="value" pairs, or anything else) and `children`, with the usual
// x, rdf and crs prefixes.
std::string xmp_document(std::string_view attributes, std::string_view children = "");

// A fresh empty folder under the system's temporary folder, removed with the
// object.
class ScratchFolder {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` at the relative path, creating its folders.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Resets the process's peak resident size, so that the next reading shows
// the peak of what ran in between; false where the system cannot, or where
// a sanitizer's allocator makes the peak its own.
bool reset_peak_resident_bytes();
std::size_t peak_resident_bytes();

}  // namespace quorl::test
