#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/half.h"

namespace quorl {
namespace {

TEST(HalfFloat, RoundingTable) {
  struct Case {
    float in;
    std::uint16_t out;
  };
  const std::vector<Case> cases = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {65504.0f, 0x7bff},
      {65519.99f, 0x7bff},
      {65520.0f, 0x7c00},  // the tie rounds to even, which is infinity
      {1e10f, 0x7c00},
      {-std::numeric_limits<float>::infinity(), 0xfc00},
      {std::ldexp(1.0f, -24), 0x0001},   // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},   // tie to even: zero
      {std::ldexp(1.5f, -25), 0x0001},
      {std::ldexp(3.0f, -25), 0x0002},   // 1.5 units: tie to even 2
      {std::ldexp(5.0f, -25), 0x0002},   // 2.5 units: tie to even 2
      {std::ldexp(1.0f, -14), 0x0400},   // smallest normal
      {std::ldexp(1023.5f, -24), 0x0400},  // largest subnormal tie carries into normal
      {1.0f + std::ldexp(1.0f, -11), 0x3c00},       // tie, even stays
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},   // tie, odd rounds up
      {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3c01},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_to_half(c.in), c.out) << c.in;
  }
  EXPECT_TRUE(std::isnan(half_to_float(float_to_half(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(HalfFloat, EveryHalfRoundTrips) {
  for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
    const auto h = static_cast<std::uint16_t>(bits);
    const float f = half_to_float(h);
    if (std::isnan(f)) {
      EXPECT_EQ(h & 0x7c00, 0x7c00);
      continue;
    }
    ASSERT_EQ(float_to_half(f), h) << std::hex << bits;
  }
}

// Nearest half by search over all finite halves, ties to the even pattern:
// an independent statement of correct rounding.
std::uint16_t nearest_half(float value, const std::vector<std::pair<double, std::uint16_t>>& sorted) {
  const double v = value;
  auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(v, std::uint16_t{0}));
  if (it == sorted.begin()) return it->second;
  if (it == sorted.end()) return std::prev(it)->second;
  const auto below = *std::prev(it);
  const auto above = *it;
  const double db = v - below.first, da = above.first - v;
  if (db < da) return below.second;
  if (da < db) return above.second;
  return (below.second & 1) ? above.second : below.second;
}

TEST(HalfFloat, MatchesNearestHalfOnRandomFloats) {
  std::vector<std::pair<double, std::uint16_t>> positives;
  for (std::uint32_t bits = 0; bits < 0x7c00; ++bits) {
    positives.push_back({half_to_float(static_cast<std::uint16_t>(bits)), static_cast<std::uint16_t>(bits)});
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> exponent(-26.0f, 15.9f);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  for (int i = 0; i < 200000; ++i) {
    const float v = std::ldexp(mantissa(rng), static_cast<int>(std::floor(exponent(rng))));
    if (v >= 65520.0f) continue;
    ASSERT_EQ(float_to_half(v), nearest_half(v, positives)) << v;
    ASSERT_EQ(float_to_half(-v), nearest_half(v, positives) | 0x8000) << -v;
  }
}

}  // namespace
}  // namespace quorl
