/*
 * Averages preview pixels into a linear colour and turns such a colour into channel offsets in
 * stops. neutral_balance_from_sample passes its sample through convert_negative_sample, then works
 * in base-2 logarithms, where a gain becomes an addition. Bad geometry, non-finite pixels and
 * channels too dark for a useful logarithm come back as errors.
 */
#include "color/sampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/half.h"

namespace quorl {

float srgb_encode(float linear) {
  // The straight part also takes negative input, which keeps pow away from a negative base.
  return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float srgb_decode(float encoded) {
  return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

Result<LinearRgb> sample_preview(const PixelView& preview, float x, float y) {
  const std::uint64_t w = preview.width;
  const std::uint64_t h = preview.height;
  if (!std::isfinite(x) || !std::isfinite(y) || w == 0 || h == 0) {
    return fail("No preview sample available");
  }
  const std::uint64_t p = preview.linear_half ? 8 : 4;
  // w and h come from 32-bit fields, so only the factor p can overflow.
  if (w * h > std::numeric_limits<std::uint64_t>::max() / p) {
    return fail("Invalid preview dimensions");
  }
  // The exact size match is what keeps the pixel reads below inside the buffer.
  if (w * h * p != preview.bytes.size()) return fail("Invalid preview buffer");

  const auto cx =
      static_cast<std::int64_t>(std::round(static_cast<float>(w - 1) * std::clamp(x, 0.0f, 1.0f)));
  const auto cy =
      static_cast<std::int64_t>(std::round(static_cast<float>(h - 1) * std::clamp(y, 0.0f, 1.0f)));
  // The window shrinks at the borders instead of repeating pixels: a corner of a large preview
  // averages 3 x 3, so the sum is divided by the counted pixels, not by 25.
  const auto x0 = std::max<std::int64_t>(cx - 2, 0);
  const auto x1 = std::min<std::int64_t>(cx + 2, static_cast<std::int64_t>(w) - 1);
  const auto y0 = std::max<std::int64_t>(cy - 2, 0);
  const auto y1 = std::min<std::int64_t>(cy + 2, static_cast<std::int64_t>(h) - 1);

  const std::uint8_t* bytes = preview.bytes.data();
  LinearRgb sum{0.0f, 0.0f, 0.0f};
  float count = 0.0f;
  for (auto row = y0; row <= y1; ++row) {
    for (auto column = x0; column <= x1; ++column) {
      const std::uint8_t* pixel =
          bytes + (w * static_cast<std::uint64_t>(row) + static_cast<std::uint64_t>(column)) * p;
      for (int c = 0; c < 3; ++c) {
        if (preview.linear_half) {
          // Little-endian binary16, whatever the host's byte order.
          const auto bits = static_cast<std::uint16_t>(pixel[2 * c] | (pixel[2 * c + 1] << 8));
          sum[c] += half_to_float(bits);
        } else {
          // Decoded before summing, so the mean is one of light and not of encoded values.
          sum[c] += srgb_decode(static_cast<float>(pixel[c]) / 255.0f);
        }
      }
      count += 1.0f;
    }
  }
  LinearRgb mean{sum[0] / count, sum[1] / count, sum[2] / count};
  for (const float v : mean) {
    // Half floats can hold infinities and NaN, and a single one in the window spoils the mean.
    if (!std::isfinite(v)) return fail("Sample contains invalid pixel values");
  }
  return mean;
}

LinearRgb convert_negative_sample(const LinearRgb& color, const Negative& negative) {
  if (!negative.enabled) return color;
  LinearRgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const float v = std::clamp(color[i], 0.0f, 1.0f);
    // Division by the film base happens on encoded values. An encoded 0.4 over a base of 0.8 gives
    // t = 0.5; with black 0.1 and white 0.9, positive is (1 - 0.5 - 0.1) / 0.8 = 0.5.
    const float t = srgb_encode(v) / negative.film_base[i];
    const float positive =
        std::clamp((1.0f - t - negative.black) / (negative.white - negative.black), 0.0f, 1.0f);
    const float q = std::pow(positive, 1.0f / negative.gamma);
    out[i] = srgb_decode(q);
  }
  return out;
}

Result<LinearRgb> neutral_balance_from_sample(const LinearRgb& sample,
                                              const Adjustments& adjustments) {
  const LinearRgb c = convert_negative_sample(sample, adjustments.negative);
  for (const float v : c) {
    // Written so that a NaN fails too.
    if (!(std::isfinite(v) && v >= 0.00001f)) {
      return fail("Choose a neutral midtone; this sample is too dark or clipped after conversion");
    }
  }
  const float temperature = adjustments.temperature;
  const float tint = adjustments.tint;
  // The three exponents sum to zero, so temperature and tint shift the channels against each other
  // without moving the mean level.
  const LinearRgb exponent{temperature * 0.5f + tint * 0.25f, -tint * 0.5f,
                           -temperature * 0.5f + tint * 0.25f};
  LinearRgb level{};
  for (std::size_t i = 0; i < 3; ++i) level[i] = std::log2(c[i]) + exponent[i];
  const float mean = (level[0] + level[1] + level[2]) / 3.0f;
  LinearRgb balance{};
  // With no white balance, a sample of 0.5, 0.25, 0.25 has levels -1, -2, -2 and mean -1.67,
  // giving about -0.67, 0.33, 0.33. A channel more than 3 stops from the mean is only partly
  // corrected.
  for (std::size_t i = 0; i < 3; ++i) balance[i] = std::clamp(mean - level[i], -3.0f, 3.0f);
  return balance;
}

}  // namespace quorl
