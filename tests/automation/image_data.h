// Reading the image item of an assistant preview result in tests: its
// Base64 data and the pixel size its JPEG declares.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorl::automation::testing {

// Standard Base64 with padding; empty when the text is not that.
std::vector<std::uint8_t> decode_base64(const std::string& text);

// Width and height from a baseline JPEG's frame header; (0, 0) without one.
std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg);

}  // namespace quorl::automation::testing
