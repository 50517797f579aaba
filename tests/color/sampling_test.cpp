/*
 * Checks the path from a preview buffer to a colour correction: sample_preview averages a small
 * window of pixels into a linear colour, convert_negative_sample turns a film negative's colour
 * into a positive one, and neutral_balance_from_sample derives the channel offsets that make a
 * sample grey. Expected values are worked out by hand in the tables, and failures are matched by
 * their exact message, so rewording an error means changing it here too.
 */
#include "color/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/half.h"

namespace quorl {
namespace {

// Pixels owned by a test, seen through the view the sampler takes.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool linear_half = false;
  std::vector<std::uint8_t> bytes;
  PixelView view() const { return {width, height, linear_half, bytes}; }
};

Pixels rgba8(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> pixels) {
  return {w, h, false, std::move(pixels)};
}

// A pixel is four 16-bit halves, low byte first, hence 8 bytes. i / 2 numbers the halves, so every
// fourth one, such as bytes 6 and 7, is alpha and gets 0x3C00, which is 1.0, whatever the value.
// An infinite value therefore spoils only the colour channels.
Pixels uniform_half(std::uint32_t w, std::uint32_t h, float value) {
  std::vector<std::uint8_t> bytes(std::size_t{w} * h * 8);
  const std::uint16_t v = float_to_half(value);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint16_t bits = (i / 2) % 4 == 3 ? 0x3C00 : v;
    bytes[i] = static_cast<std::uint8_t>(bits & 0xFF);
    bytes[i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  return {w, h, true, std::move(bytes)};
}

// A 2 x 2 preview of 8-bit pixels needs exactly 2 * 2 * 4 = 16 bytes: one byte less and one byte
// more are both refused. The position is also checked for being finite, since NaN and infinity
// cannot be clamped to a pixel in any useful way.
TEST(SamplePreview, RefusesWhatCannotBeSampled) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    Pixels preview;
    float x, y;
    const char* error;
  } cases[] = {
      {rgba8(2, 2, std::vector<std::uint8_t>(16)), nan, 0.5f, "No preview sample available"},
      {rgba8(2, 2, std::vector<std::uint8_t>(16)), 0.5f, std::numeric_limits<float>::infinity(),
       "No preview sample available"},
      {rgba8(0, 0, {}), 0.5f, 0.5f, "No preview sample available"},
      {rgba8(2, 2, std::vector<std::uint8_t>(15)), 0.5f, 0.5f, "Invalid preview buffer"},
      {rgba8(2, 2, std::vector<std::uint8_t>(17)), 0.5f, 0.5f, "Invalid preview buffer"},
      {uniform_half(2, 2, std::numeric_limits<float>::infinity()), 0.5f, 0.5f,
       "Sample contains invalid pixel values"},
  };
  for (const auto& c : cases) {
    auto sample = sample_preview(c.preview.view(), c.x, c.y);
    ASSERT_FALSE(sample) << c.error;
    EXPECT_EQ(sample.error(), c.error);
  }
  // Dimensions whose byte count does not fit 64 bits.
  Pixels huge = uniform_half(1, 1, 0.5f);
  // About 2^64 pixels of 8 bytes each come to about 2^67 bytes. The buffer still holds one pixel,
  // so a product that wrapped round would give the wrong message or, worse, pass the size check.
  huge.width = huge.height = 0xFFFFFFFFu;
  auto overflow = sample_preview(huge.view(), 0.5f, 0.5f);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "Invalid preview dimensions");
}

TEST(SamplePreview, DecodesAndAveragesTheWindow) {
  // 188 / 255 is 0.737, which the sRGB curve decodes to 0.503. Alpha is 0 here and must not darken
  // the result.
  auto grey = sample_preview(rgba8(1, 1, {188, 188, 188, 0}).view(), 0.3f, 0.9f);
  ASSERT_TRUE(grey);
  for (float v : *grey) EXPECT_NEAR(v, 0.5029f, 0.0001f);
  auto quarter = sample_preview(uniform_half(7, 5, 0.25f).view(), 0.5f, 0.5f);
  ASSERT_TRUE(quarter);
  // 0.25 is exact as a half and so is the mean of equal values, so no tolerance is needed.
  for (float v : *quarter) EXPECT_EQ(v, 0.25f);
}

// The red channel holds the column and green the row, as linear values, so
// the mean tells which window was read.
TEST(SamplePreview, WindowIsClippedAtTheEdges) {
  const std::uint32_t n = 100;
  std::vector<std::uint8_t> bytes(std::size_t{n} * n * 8);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      // Whole numbers up to 2048 are exact in a half, so columns and rows 0 to 99 are stored
      // without rounding.
      const std::uint16_t v[4] = {float_to_half(static_cast<float>(x)),
                                  float_to_half(static_cast<float>(y)), 0, 0x3C00};
      for (int c = 0; c < 4; ++c) {
        bytes[(std::size_t{y} * n + x) * 8 + 2 * c] = static_cast<std::uint8_t>(v[c] & 0xFF);
        bytes[(std::size_t{y} * n + x) * 8 + 2 * c + 1] = static_cast<std::uint8_t>(v[c] >> 8);
      }
    }
  }
  const Pixels preview{n, n, true, std::move(bytes)};
  const struct {
    float x, y, mean_x, mean_y;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 1.0f},    // 3 x 3 corner: columns 0..2
      {0.5f, 0.5f, 50.0f, 50.0f},  // centre 49.5 rounds to 50: columns 48..52
      {1.0f, 0.5f, 98.0f, 50.0f},  // right edge: 97..99
      {-3.0f, 7.0f, 1.0f, 98.0f},  // clamped into the preview
  };
  for (const auto& c : cases) {
    auto sample = sample_preview(preview.view(), c.x, c.y);
    ASSERT_TRUE(sample);
    EXPECT_FLOAT_EQ((*sample)[0], c.mean_x) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ((*sample)[1], c.mean_y) << c.x << "," << c.y;
    EXPECT_EQ((*sample)[2], 0.0f);
  }
}

TEST(ConvertNegativeSample, DisabledLeavesTheColourAlone) {
  // The values lie outside 0 to 1 on purpose: with the conversion off not even a clamp may touch
  // them.
  const LinearRgb colour{-0.5f, 0.3f, 7.0f};
  EXPECT_EQ(convert_negative_sample(colour, Negative{}), colour);
}

TEST(ConvertNegativeSample, InvertsAgainstTheFilmBase) {
  Negative negative;
  negative.enabled = true;
  negative.film_base = {0.8f, 0.6f, 0.4f};
  // A sample at the film base becomes black; a clear (black) sample white.
  const LinearRgb base{srgb_decode(0.8f), srgb_decode(0.6f), srgb_decode(0.4f)};
  for (float v : convert_negative_sample(base, negative)) EXPECT_NEAR(v, 0.0f, 1e-6f);
  for (float v : convert_negative_sample({0.0f, 0.0f, 0.0f}, negative)) EXPECT_FLOAT_EQ(v, 1.0f);
  // Half the film base's encoded density, with black, white and gamma.
  negative.black = 0.1f;
  // The film base is given in encoded values, so each channel of the sample is at half of it: 0.4
  // / 0.8, 0.3 / 0.6 and 0.2 / 0.4. That gives (1 - 0.5 - 0.1) / 0.8 = 0.5, gamma 2 takes the
  // square root, 0.707, and the result is decoded back to linear.
  negative.white = 0.9f;
  negative.gamma = 2.0f;
  const LinearRgb half{srgb_decode(0.4f), srgb_decode(0.3f), srgb_decode(0.2f)};
  const float positive = std::sqrt((1.0f - 0.5f - 0.1f) / (0.9f - 0.1f));
  for (float v : convert_negative_sample(half, negative)) {
    EXPECT_NEAR(v, srgb_decode(positive), 1e-5f);
  }
}

TEST(NeutralBalance, BalancesChannelsAroundTheirMean) {
  const struct {
    LinearRgb sample;
    float temperature, tint;
    LinearRgb balance;
  } cases[] = {
      {{0.2f, 0.2f, 0.2f}, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}},
      {{0.4f, 0.2f, 0.1f}, 0.0f, 0.0f, {-1.0f, 0.0f, 1.0f}},
      {{0.4f, 0.2f, 0.1f}, 1.0f, 0.0f, {-1.5f, 0.0f, 1.5f}},
      {{0.2f, 0.2f, 0.2f}, 0.0f, 1.0f, {-0.25f, 0.5f, -0.25f}},
      {{1.0f, 0.001f, 0.001f}, 0.0f, 0.0f, {-3.0f, 3.0f, 3.0f}},  // -6.64, 3.32, 3.32 clamped
  };
  for (const auto& c : cases) {
    Adjustments adjustments;
    adjustments.temperature = c.temperature;
    adjustments.tint = c.tint;
    adjustments.channel_balance = {2.0f, -2.0f, 1.0f};  // replaced, never read
    auto balance = neutral_balance_from_sample(c.sample, adjustments);
    ASSERT_TRUE(balance);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*balance)[i], c.balance[i], 1e-5f) << i;
  }
}

TEST(NeutralBalance, RefusesDarkOrClippedSamples) {
  Adjustments plain;
  Adjustments negative;
  negative.negative.enabled = true;
  negative.negative.film_base = {0.5f, 0.5f, 0.5f};
  // One bad channel is enough for a refusal. In the last case linear 0.9 encodes to about 0.95, or
  // 1.9 times the base of 0.5, so blue comes out at 1 - 1.9, below zero.
  const struct {
    LinearRgb sample;
    const Adjustments* adjustments;
  } cases[] = {
      {{0.2f, 0.2f, 0.000001f}, &plain},
      {{0.2f, std::numeric_limits<float>::quiet_NaN(), 0.2f}, &plain},
      {{0.2f, 0.2f, 0.9f}, &negative},  // denser than the base: clamps to black
  };
  for (const auto& c : cases) {
    auto balance = neutral_balance_from_sample(c.sample, *c.adjustments);
    ASSERT_FALSE(balance);
    EXPECT_EQ(balance.error(),
              "Choose a neutral midtone; this sample is too dark or clipped after conversion");
  }
}

}  // namespace
}  // namespace quorl
