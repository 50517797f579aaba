// Colour sampling: the arithmetic of the neutral and film-base samplers.
//
// A sampler averages a small window of the shown preview into one linear RGB
// colour, may run it through the film-negative inversion exactly as the
// develop shader does, and derives the channel balance that makes it neutral.
// Pure functions on values the caller owns; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "grading/grading.h"

namespace quorl {

using LinearRgb = std::array<float, 3>;

// Pixels to sample, borrowed from their owner: `width` x `height` pixels, rows
// from the top without padding, each RGBA 8-bit sRGB-encoded or, with
// `linear_half`, RGBA little-endian half floats of linear light. A preview
// gives its preview size, its HDR flag and its pixel buffer.
struct PixelView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool linear_half = false;
  std::span<const std::uint8_t> bytes;
};

// sRGB transfer curve, one channel.
float srgb_encode(float linear);
float srgb_decode(float encoded);

// Mean linear RGB of the 5 x 5 window (clipped at the edges) around the
// normalized point (x, y) of the preview's pixels.
Result<LinearRgb> sample_preview(const PixelView& preview, float x, float y);

// The negative inversion of the shader applied to one linear colour; the
// colour unchanged when the negative is off.
LinearRgb convert_negative_sample(const LinearRgb& color, const Negative& negative);

// The channel_balance (stops, each -3..3) that makes the sample neutral after
// white balance, keeping its mean logarithmic brightness.
Result<LinearRgb> neutral_balance_from_sample(const LinearRgb& sample,
                                              const Adjustments& adjustments);

}  // namespace quorl
