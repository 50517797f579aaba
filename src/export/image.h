// A developed photo in memory and the file formats it is written in.
//
// RenderedImage is what export rendering produces and the encoders consume:
// plain 8-bit sRGB RGB, owned by whoever holds it; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace quorl {

// width x height x 3 bytes, rows from the top, pixels from the left, R G B.
struct RenderedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

enum class ExportFormat : std::uint8_t { Jpeg = 0, Png = 1 };

}  // namespace quorl
