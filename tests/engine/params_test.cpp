// Packing of the parameter block: source mapping, wheel vectors, stage flags,
// change detection and the timestamp arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/engine.h"

namespace quorl {
namespace {

constexpr float EPS = 1e-6f;

// Compares within an absolute tolerance, so results of float arithmetic such as 0.1f + 0.5f need
// not match to the last bit. EXPECT_NEAR also treats -0.0 and 0.0 as equal, which the turned
// mappings rely on when they negate a zero.
void expect_vec(const std::array<float, 4>& got, const std::array<float, 4>& want,
                float eps = EPS) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], eps) << "component " << i;
}

TEST(BuildParams, DefaultsGiveTheNeutralBlock) {
  const Params p = build_params({0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 1, 1}, Adjustments{}, false);
  expect_vec(p.rect, {0.1f, 0.2f, 0.3f, 0.4f});
  expect_vec(p.uv_rect, {0, 0, 0, 0});
  expect_vec(p.uv_linear, {1, 0, 0, 1});
  EXPECT_EQ(p.processing_flags, 0u);
  EXPECT_EQ(p.target_is_srgb, 0u);
  // Wheels left at their defaults must pack to zero, because grading applies their sum as an
  // exponent and 2^0 leaves the colour alone.
  for (const auto& w : p.grade_wheels) expect_vec(w, {0, 0, 0, 0});
  // The first component is the blending, whose default is 0.5 and not 0; the second is the
  // balance.
  expect_vec(p.grade_controls, {0.5f, 0, 0, 0});
  expect_vec(p.negative_base, {1, 1, 1, 0});
  expect_vec(p.negative_tone, {0, 1, 1, 0});
  expect_vec(p.channel_balance, {0, 0, 0, 0});
  EXPECT_EQ(p.contrast, 1.0f);
  EXPECT_EQ(p.saturation, 1.0f);
  EXPECT_EQ(build_params({}, {0, 0, 1, 1}, Adjustments{}, true).target_is_srgb, 1u);
  // A default-constructed Params has to equal the neutral block for the full rectangle and full
  // region, so changing a default in one place means changing it in the other.
  EXPECT_TRUE(
      params_equal(Params{}, build_params({0, 0, 1, 1}, {0, 0, 1, 1}, Adjustments{}, false)));
}

// Each quarter turn maps the region's corners to the source points the
// turned frame shows there.
TEST(BuildParams, QuarterTurnsMapTheRegionCorners) {
  // A Rect holds x, y, width and height, so this region spans 0.1 to 0.6 across and 0.2 to 0.6
  // down.
  const Rect region{0.1f, 0.2f, 0.5f, 0.4f};
  struct Case {
    std::uint8_t rotation;
    std::array<float, 4> uv_rect, uv_linear;
  };
  // With (u, v) running over the region, source x is uv_rect[0] + uv_linear[0] * u + uv_linear[1]
  // * v, and source y is uv_rect[1] + uv_linear[2] * u + uv_linear[3] * v. One turn sends a turned
  // point (a, b) to (b, 1 - a): the origin (0.1, 0.2) becomes (0.2, 0.9), the width 0.5 moves y by
  // -0.5 and the height 0.4 moves x by 0.4.
  const Case cases[] = {
      {0, {0.1f, 0.2f, 0, 0}, {0.5f, 0, 0, 0.4f}},   {1, {0.2f, 0.9f, 0, 0}, {0, 0.4f, -0.5f, 0}},
      {2, {0.9f, 0.8f, 0, 0}, {-0.5f, 0, 0, -0.4f}}, {3, {0.8f, 0.1f, 0, 0}, {0, -0.4f, 0.5f, 0}},
      {5, {0.2f, 0.9f, 0, 0}, {0, 0.4f, -0.5f, 0}},  // taken modulo 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.rotation));
    Adjustments a;
    a.rotation = c.rotation;
    const Params p = build_params({0, 0, 1, 1}, region, a, false);
    expect_vec(p.uv_rect, c.uv_rect);
    expect_vec(p.uv_linear, c.uv_linear);
    // The flags carry the rotation unreduced from bit 8 up: a rotation of 5 gives 1280, although
    // its mapping equals that of 1.
    EXPECT_EQ(p.processing_flags, std::uint32_t{c.rotation} << 8);
  }
  // The top-right corner of the turned region samples source (0.2, 0.4).
  Adjustments a;
  a.rotation = 1;
  const Params p = build_params({0, 0, 1, 1}, region, a, false);
  EXPECT_NEAR(p.uv_rect[0] + p.uv_linear[0], 0.2f, EPS);
  EXPECT_NEAR(p.uv_rect[1] + p.uv_linear[2], 0.4f, EPS);
}

TEST(BuildParams, WheelVectors) {
  struct Case {
    Wheel wheel;
    std::array<float, 4> vector;
  };
  // The vector is 0.8 * saturation * (hue colour - its luma), with the luminance appended. Hue 120
  // is pure green with luma 0.7152, so green gets 0.8 * 0.2848 = 0.22784 and the others 0.8 *
  // -0.7152 = -0.57216. Hues wrap, so 360 and -360 match 0 and -90 acts as 270; at saturation 0
  // the hue drops out and only the luminance remains.
  const Case cases[] = {
      {{120, 1, 0.25f}, {-0.57216f, 0.22784f, -0.57216f, 0.25f}},
      {{0, 1, 0}, {0.62992f, -0.17008f, -0.17008f, 0}},
      {{360, 1, 0}, {0.62992f, -0.17008f, -0.17008f, 0}},
      {{-360, 1, 0}, {0.62992f, -0.17008f, -0.17008f, 0}},
      {{30, 0.5f, 0}, {0.17192f, -0.02808f, -0.22808f, 0}},
      {{-90, 1, 0}, {0.8f * (0.5f - 0.1785f), 0.8f * (0 - 0.1785f), 0.8f * (1 - 0.1785f), 0}},
      {{200, 0, 0.3f}, {0, 0, 0, 0.3f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wheel.hue);
    expect_vec(wheel_vector(c.wheel), c.vector, 1e-5f);
  }
}

TEST(BuildParams, StageFlags) {
  auto curve = [](float mid_y) {
    const CurvePoint points[] = {{0, 0}, {0.5f, mid_y}, {1, 1}};
    return *curve_from_points(points);
  };
  struct Case {
    const char* name;
    std::function<void(Adjustments&)> edit;
    std::uint32_t flags;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A flag is expected only where the stage would change the picture: hue, blending or balance
  // without saturation or luminance leaves grading off, and -0.0 counts as zero. A NaN must still
  // switch its stage on. In the last case 792 is 3 << 8 = 768 plus 24 for the two switches.
  const Case cases[] = {
      {"diagonal curve points", [&](Adjustments& a) { a.curves[0] = curve(0.5f); }, 0},
      {"bent master curve", [&](Adjustments& a) { a.curves[0] = curve(0.6f); }, FLAG_CURVES},
      {"bent blue curve", [&](Adjustments& a) { a.curves[3] = curve(0.4f); }, FLAG_CURVES},
      {"points beyond the count do not count",
       [&](Adjustments& a) {
         a.curves[2].points[5] = {0.2f, 0.9f};
       },
       0},
      {"NaN point", [&](Adjustments& a) { a.curves[1].points[1].y = nan; }, FLAG_CURVES},
      {"mixer hue", [](Adjustments& a) { a.mixer[7].hue = 0.01f; }, FLAG_MIXER},
      {"mixer negative zero", [](Adjustments& a) { a.mixer[2].luminance = -0.0f; }, 0},
      {"mixer NaN", [&](Adjustments& a) { a.mixer[0].saturation = nan; }, FLAG_MIXER},
      {"wheel hue alone", [](Adjustments& a) { a.grading.wheels[1].hue = 90; }, 0},
      {"blending and balance alone",
       [](Adjustments& a) {
         a.grading.blending = 0.9f;
         a.grading.balance = 0.3f;
       },
       0},
      {"wheel luminance", [](Adjustments& a) { a.grading.wheels[3].luminance = 0.3f; },
       FLAG_GRADING},
      {"wheel saturation", [](Adjustments& a) { a.grading.wheels[0].saturation = 0.1f; },
       FLAG_GRADING},
      {"negative, black and white, three turns",
       [](Adjustments& a) {
         a.negative.enabled = true;
         a.black_and_white = true;
         a.rotation = 3;
       },
       792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adjustments a;
    c.edit(a);
    EXPECT_EQ(build_params({0, 0, 1, 1}, {0, 0, 1, 1}, a, false).processing_flags, c.flags);
  }
}

TEST(BuildParams, CopiesTheScalarsAndGroups) {
  Adjustments a;
  a.exposure = 1.5f;
  a.contrast = 1.2f;
  a.highlights = -0.3f;
  a.shadows = 0.4f;
  a.whites = 0.1f;
  a.blacks = -0.2f;
  a.temperature = 0.6f;
  a.tint = -0.7f;
  a.saturation = 1.3f;
  a.vibrance = 0.25f;
  a.channel_balance = {0.1f, 0.2f, 0.3f};
  a.mixer[4] = {0.02f, -0.5f, 0.25f};
  a.negative = {true, {0.8f, 0.6f, 0.4f}, 0.05f, 0.9f, 1.4f};
  a.grading.blending = 0.2f;
  a.grading.balance = -0.4f;
  const Params p = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, a, false);
  // The order here must match that of the want array below, as the loop pairs them by index. They
  // are compared exactly, since these values are copied and not computed.
  const float scalars[] = {p.exposure, p.contrast,    p.highlights, p.shadows,    p.whites,
                           p.blacks,   p.temperature, p.tint,       p.saturation, p.vibrance};
  const float want[] = {1.5f, 1.2f, -0.3f, 0.4f, 0.1f, -0.2f, 0.6f, -0.7f, 1.3f, 0.25f};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(scalars[i], want[i]) << i;
  expect_vec(p.channel_balance, {0.1f, 0.2f, 0.3f, 0});
  expect_vec(p.mixer[4], {0.02f, -0.5f, 0.25f, 0});
  expect_vec(p.mixer[3], {0, 0, 0, 0});
  expect_vec(p.negative_base, {0.8f, 0.6f, 0.4f, 0});
  expect_vec(p.negative_tone, {0.05f, 0.9f, 1.4f, 0});
  expect_vec(p.grade_controls, {0.2f, -0.4f, 0, 0});
  // The changed blending and balance raise no grading flag, because every wheel is still neutral.
  EXPECT_EQ(p.processing_flags, FLAG_MIXER | FLAG_NEGATIVE);
}

TEST(ParamsEqual, ComparesFloatsAsFloatsAndFlagsAsIntegers) {
  const Params base = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, Adjustments{}, false);
  EXPECT_TRUE(params_equal(base, base));
  Params zero = base;
  zero.exposure = -0.0f;
  EXPECT_TRUE(params_equal(base, zero));
  Params nan = base;
  // The fourth mixer component is zero in a packed block, yet it takes part in the comparison: a
  // NaN there makes the block unequal even to itself.
  nan.mixer[7][3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(params_equal(nan, nan));
  Params turned = base;
  turned.processing_flags = 1u << 8;
  EXPECT_FALSE(params_equal(base, turned));
  // An integer word whose bits read as a float NaN still compares by value.
  Params odd = base;
  odd.processing_flags = 0x7FC00000u;
  EXPECT_TRUE(params_equal(odd, odd));
  Params last = base;
  // The comparison has no tolerance, so even 1e-30 in a component that is otherwise zero counts as
  // a change.
  last.channel_balance[3] = 1e-30f;
  EXPECT_FALSE(params_equal(base, last));
}

// The third argument is the length of a tick in nanoseconds: 2,500,000 ticks of 1 ns are 2.5 ms.
// An end before its start gives no value instead of a wrapped, enormous interval, while equal
// stamps give a valid 0. In the last check the counters lie near 2^64, where neighbouring doubles
// are 2048 apart, so converting before subtracting would spoil the result.
TEST(TimestampInterval, ConvertsTicksToMilliseconds) {
  EXPECT_DOUBLE_EQ(*timestamp_interval_ms(1'000'000, 3'500'000, 1.0f), 2.5);
  EXPECT_NEAR(*timestamp_interval_ms(1'000'000, 3'500'000, 83.333f), 208.3325, 1e-3);
  EXPECT_DOUBLE_EQ(*timestamp_interval_ms(7, 7, 1.0f), 0.0);
  EXPECT_FALSE(timestamp_interval_ms(3'500'000, 1'000'000, 1.0f));
  // The difference is taken in integers, so huge counters keep their precision.
  EXPECT_DOUBLE_EQ(*timestamp_interval_ms(~0ull - 1'000'000, ~0ull, 1.0f), 1.0);
}

TEST(UploadSlices, AtMostFourMebibytesButAlwaysOneRow) {
  EXPECT_EQ(upload_rows_per_slice(32768), 128u);  // 4096 half-float texels
  EXPECT_EQ(upload_rows_per_slice(16384), 256u);  // 4096 8-bit texels
  // 4194304 / 12 is 349525.33, rounded down so that a slice stays within the limit.
  EXPECT_EQ(upload_rows_per_slice(3 * 4), 349525u);
  EXPECT_EQ(upload_rows_per_slice(5u << 20), 1u);  // a row longer than a slice
}

}  // namespace
}  // namespace quorl
