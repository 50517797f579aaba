// Generated photographs for the benchmarks that export or open photos.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "export/encode.h"

namespace quorl::bench {

// A deterministic "photograph": smooth light, a few hard edges, texture and
// sensor-like noise, so the codecs see realistic entropy.
inline std::vector<std::uint8_t> photographic_rgb(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  // The seed is fixed, so equal dimensions give equal pixels; it must not be zero, since the
  // shifts and XORs below would then yield zero forever.
  std::uint32_t noise = 0x9E3779B9u;
  for (std::uint32_t y = 0; y < h; ++y) {
    const float fy = static_cast<float>(y) / h;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x) / w;
      // The state carries over from pixel to pixel, so the grain depends on the row-by-row
      // visiting order.
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const float grain = static_cast<float>(noise & 0xFF) / 255.0f - 0.5f;
      const float sky = 0.55f + 0.35f * std::sin(fx * 3.1f + fy * 1.7f);
      // The switch from 0 to 1 has no blend, which makes the hard edge; it wavers between 45% and
      // 65% of the height.
      const float hill = fy > 0.55f + 0.1f * std::sin(fx * 9.0f) ? 1.0f : 0.0f;
      const float texture = 0.08f * std::sin(fx * 420.0f) * std::sin(fy * 310.0f);
      float r = (1 - hill) * (0.35f + 0.3f * sky) + hill * (0.30f + texture);
      float g = (1 - hill) * (0.45f + 0.3f * sky) + hill * (0.45f + 1.5f * texture);
      float b = (1 - hill) * (0.75f + 0.2f * sky) + hill * (0.20f + texture);
      std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
      // Grain shifts a channel by at most 0.015, about 4 of 255 levels; clamping first keeps the
      // float within what the byte cast can represent.
      p[0] = static_cast<std::uint8_t>(std::clamp(r + 0.03f * grain, 0.0f, 1.0f) * 255.0f);
      p[1] = static_cast<std::uint8_t>(std::clamp(g + 0.03f * grain, 0.0f, 1.0f) * 255.0f);
      p[2] = static_cast<std::uint8_t>(std::clamp(b + 0.03f * grain, 0.0f, 1.0f) * 255.0f);
    }
  }
  return rgb;
}

// Gathers the encoder's output by appending each chunk in call order.
class MemorySink final : public ByteSink {
 public:
  Result<void> write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return {};
  }
  std::vector<std::uint8_t> bytes;
};

// Encodes into memory first, so a failed encode returns before the file at path is opened or
// truncated.
inline bool write_jpeg(const std::filesystem::path& path, const RenderedImage& image) {
  MemorySink sink;
  if (!encode_jpeg(image, 95, sink)) return false;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(sink.bytes.data()),
             static_cast<std::streamsize>(sink.bytes.size()));
  return true;
}

}  // namespace quorl::bench
