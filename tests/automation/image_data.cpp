/*
 * Decodes Base64 with libsodium and walks a JPEG's segments to the baseline frame header for its
 * size.
 */
#include "image_data.h"

#include <sodium.h>

namespace quorl::automation::testing {

std::vector<std::uint8_t> decode_base64(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  bytes.resize(length);
  return bytes;
}

std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
  // Starts after the two-byte start-of-image marker. Each step skips the marker's two bytes plus
  // the segment length, which counts its own two bytes.
  for (std::size_t i = 2; i + 8 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return {0, 0};
    const int marker = jpeg[i + 1];
    const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    if (marker == 0xC0) return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
    i += 2 + length;
  }
  return {0, 0};
}

}  // namespace quorl::automation::testing
