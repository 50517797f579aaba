/*
 * Describes pixel layouts and decides which files count as camera RAW and how many threads develop
 * them. The layout functions must agree with each other: bytes_per_pixel multiplies channel_count
 * by sample_bytes, and buffer sizes, row strides and budget checks rest on that product. A new
 * layout therefore needs a case in each switch here. Nothing is shared or kept between calls.
 */
#include <algorithm>
#include <array>
#include <cctype>

#include "media/media.h"

namespace quorl {

std::string_view pixel_layout_name(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
      return "L8";
    case PixelLayout::La8:
      return "La8";
    case PixelLayout::Rgb8:
      return "Rgb8";
    case PixelLayout::Rgba8:
      return "Rgba8";
    case PixelLayout::L16:
      return "L16";
    case PixelLayout::La16:
      return "La16";
    case PixelLayout::Rgb16:
      return "Rgb16";
    case PixelLayout::Rgba16:
      return "Rgba16";
    case PixelLayout::Rgb32F:
      return "Rgb32F";
    case PixelLayout::Rgba32F:
      return "Rgba32F";
  }
  return "?";
}

std::uint32_t channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::L16:
      return 1;
    case PixelLayout::La8:
    case PixelLayout::La16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F:
      return 4;
  }
  // Reached only by a value outside the enum.
  return 4;
}

std::uint32_t sample_bytes(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::La8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return 1;
    case PixelLayout::L16:
    case PixelLayout::La16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return 2;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 1;
}

bool has_alpha(PixelLayout layout) {
  const auto channels = channel_count(layout);
  return channels == 2 || channels == 4;
}

bool is_raw_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".dng" has no extension, while "a.b.CR2" yields "CR2".
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  // Three bytes of ASCII: anything else (including any UTF-8 sequence) cannot
  // be one of the names below.
  if (extension.size() != 3) return false;
  std::string lower;
  for (const char c : extension) {
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return false;
    lower.push_back(static_cast<char>(std::tolower(byte)));
  }
  static constexpr std::array<std::string_view, 7> raw{"arw", "cr2", "cr3", "crw",
                                                       "dng", "sr2", "srf"};
  return std::find(raw.begin(), raw.end(), lower) != raw.end();
}

std::string raw_develop_thread_name(std::size_t index) {
  return "raw-develop-" + std::to_string(index);
}

std::size_t raw_develop_pool_size(unsigned processors) {
  // Must come before the subtraction: unsigned 0 - 1 wraps to a huge value, which would clamp to 4
  // threads. Otherwise 1 gives 1, 4 gives 3 and 16 gives 4.
  if (processors == 0) return 1;
  return std::clamp<std::size_t>(processors - 1, 1, 4);
}

}  // namespace quorl
