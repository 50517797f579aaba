/*
 * Checks tone curves from control points to lookup table: which point lists are accepted, how
 * moving, inserting and removing points keep a curve valid, how values between points are
 * interpolated, and how four curves are packed as half floats. A valid curve has 2 to 16 points
 * with x rising from exactly 0 to exactly 1, at least 1/4096 apart, and y within 0 to 1. The
 * editing tests rely on those rules, and the evaluation tests build their curves through the same
 * checked constructor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/half.h"
#include "grading/grading.h"

namespace quorl {
namespace {

constexpr float kCurveNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a curve that the test expects to be valid. A refusal is recorded as a failure but does
// not stop the test, which goes on with a default curve.
Curve make(std::vector<CurvePoint> points) {
  auto curve = curve_from_points(points);
  EXPECT_TRUE(curve.has_value()) << (curve ? "" : curve.error());
  return curve.value_or(Curve{});
}

// A table entry takes 8 bytes, four channels of 2 bytes with the low byte first. Entry 128,
// channel 3 starts at 128 * 8 + 3 * 2 = 1030.
std::uint16_t lut_entry(const CurveLut& lut, std::size_t entry, std::size_t channel) {
  const std::size_t at = entry * 8 + channel * 2;
  return static_cast<std::uint16_t>(lut[at] | (lut[at + 1] << 8));
}

TEST(CurveFromPoints, RefusesWithExactMessages) {
  struct Case {
    const char* what;
    std::vector<CurvePoint> points;
    const char* error;
  };
  std::vector<CurvePoint> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back({static_cast<float>(i) / 16.0f, 0.5f});
  const float gap = 1.0f / 4096.0f;
  // Seventeen points are evenly spaced and end at x = 1, so their number is the sole fault. The
  // single point also misses the anchor at x = 1, yet the count error is expected, so the count
  // has to be judged first.
  const std::vector<Case> cases = {
      {"one point", {{0, 0}}, CURVE_POINT_COUNT_ERROR},
      {"no points", {}, CURVE_POINT_COUNT_ERROR},
      {"seventeen points", seventeen, CURVE_POINT_COUNT_ERROR},
      {"first x not 0", {{0.001f, 0}, {1, 1}}, CURVE_POINTS_ERROR},
      {"last x not 1", {{0, 0}, {0.999f, 1}}, CURVE_POINTS_ERROR},
      {"unsorted", {{0, 0}, {0.6f, 0.5f}, {0.4f, 0.5f}, {1, 1}}, CURVE_POINTS_ERROR},
      {"repeated x", {{0, 0}, {0.5f, 0.2f}, {0.5f, 0.8f}, {1, 1}}, CURVE_POINTS_ERROR},
      {"y above 1", {{0, 0}, {1, 1.0001f}}, CURVE_POINTS_ERROR},
      {"y below 0", {{0, -0.0001f}, {1, 1}}, CURVE_POINTS_ERROR},
      {"NaN", {{0, 0}, {0.5f, kCurveNaN}, {1, 1}}, CURVE_POINTS_ERROR},
      {"too close", {{0, 0}, {0.5f, 0.5f}, {0.5f + gap / 2, 0.5f}, {1, 1}}, CURVE_POINTS_ERROR},
  };
  for (const Case& c : cases) {
    const auto curve = curve_from_points(c.points);
    ASSERT_FALSE(curve.has_value()) << c.what;
    EXPECT_EQ(curve.error(), c.error) << c.what;
  }
  EXPECT_EQ(std::string(CURVE_POINT_COUNT_ERROR), "Curves require 2\u201316 control points");
  EXPECT_EQ(too_many_curve_points(), "Too many curve points");
}

TEST(CurveFromPoints, BuildsTheInvariantLayout) {
  const Curve identity = make({{0, 0}, {1, 1}});
  EXPECT_TRUE(curves_equal(Curves{identity, identity, identity, identity}, Curves{}));

  const float gap = 1.0f / 4096.0f;
  // A spacing of exactly 1/4096 is accepted, while half of it is refused above. These sums are
  // exact in binary floats, so rounding does not blur the limit.
  const Curve close = make({{0, 0}, {0.5f, 0.5f}, {0.5f + gap, 0.6f}, {1, 1}});
  EXPECT_EQ(close.count, 4u);
  // Slots past count must be zero, so that the stored array depends on the curve's points alone.
  for (std::size_t i = 4; i < MAX_CURVE_POINTS; ++i) {
    EXPECT_EQ(close.points[i].x, 0.0f);
    EXPECT_EQ(close.points[i].y, 0.0f);
  }
  std::vector<CurvePoint> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back({static_cast<float>(i) / 15.0f, 0.25f});
  sixteen.back().x = 1.0f;
  EXPECT_EQ(make(sixteen).count, 16u);
}

TEST(CurveEditing, MoveKeepsAnchorsOrderAndRange) {
  const float gap = 1.0f / 4096.0f;
  struct Case {
    const char* what;
    std::size_t index;
    CurvePoint to;
    CurvePoint expect;
  };
  // A move is clamped, not refused: end points keep their x and take the new y, and an inner point
  // stops 1/4096 short of the neighbour it would pass.
  const std::vector<Case> cases = {
      {"first keeps x 0", 0, {0.3f, 0.7f}, {0.0f, 0.7f}},
      {"last keeps x 1", 2, {0.2f, 0.4f}, {1.0f, 0.4f}},
      {"past right neighbour", 1, {1.5f, 0.5f}, {1.0f - gap, 0.5f}},
      {"past left neighbour", 1, {-3.0f, 0.5f}, {0.0f + gap, 0.5f}},
      {"y above 1", 1, {0.5f, 1.5f}, {0.5f, 1.0f}},
      {"y below 0", 1, {0.5f, -0.2f}, {0.5f, 0.0f}},
  };
  for (const Case& c : cases) {
    Curve curve = make({{0, 0}, {0.4f, 0.4f}, {1, 1}});
    move_curve_point(curve, c.index, c.to);
    EXPECT_EQ(curve.points[c.index].x, c.expect.x) << c.what;
    EXPECT_EQ(curve.points[c.index].y, c.expect.y) << c.what;
    EXPECT_EQ(curve.count, 3u);
  }
  // NaN cannot be clamped into range, and index 3 is one past the last point, so these moves must
  // leave the curve as it was.
  for (auto [index, point] : std::vector<std::pair<std::size_t, CurvePoint>>{
           {1, {kCurveNaN, 0.5f}}, {1, {0.5f, kCurveNaN}}, {3, {0.5f, 0.5f}}, {16, {0.5f, 0.5f}}}) {
    Curve curve = make({{0, 0}, {0.4f, 0.4f}, {1, 1}});
    move_curve_point(curve, index, point);
    EXPECT_TRUE(curves_equal(Curves{curve}, Curves{make({{0, 0}, {0.4f, 0.4f}, {1, 1}})}));
  }
}

TEST(CurveEditing, InsertAndRemoveKeepEqualityOfEqualPointLists) {
  Curve curve;
  EXPECT_EQ(insert_curve_point(curve, {0.5f, 0.6f}), std::optional<std::size_t>(1));
  EXPECT_EQ(curve.count, 3u);
  EXPECT_EQ(insert_curve_point(curve, {0.25f, 0.1f}), std::optional<std::size_t>(1));
  EXPECT_EQ(curve.points[2].x, 0.5f);
  EXPECT_TRUE(curves_equal(Curves{curve},
                           Curves{make({{0, 0}, {0.25f, 0.1f}, {0.5f, 0.6f}, {1, 1}})}));

  const float gap = 1.0f / 4096.0f;
  // Unlike a move, an insertion is not clamped. A point on an anchor, too near another point, out
  // of range or NaN is refused, and the curve stays unchanged.
  for (CurvePoint refused : {CurvePoint{0.0f, 0.5f}, CurvePoint{1.0f, 0.5f},
                             CurvePoint{0.5f + gap / 2, 0.5f}, CurvePoint{0.5f, 0.3f},
                             CurvePoint{0.7f, 1.2f}, CurvePoint{0.7f, -0.1f},
                             CurvePoint{kCurveNaN, 0.5f}, CurvePoint{1.5f, 0.5f}}) {
    Curve copy = curve;
    EXPECT_FALSE(insert_curve_point(copy, refused).has_value()) << refused.x << "," << refused.y;
    EXPECT_TRUE(curves_equal(Curves{copy}, Curves{curve}));
  }

  std::vector<CurvePoint> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back({static_cast<float>(i) / 15.0f, 0.25f});
  sixteen.back().x = 1.0f;
  Curve full = make(sixteen);
  // x = 0.03 lies well clear of its neighbours at 0 and 1/15, so the refusal comes from the full
  // curve.
  EXPECT_FALSE(insert_curve_point(full, {0.03f, 0.5f}).has_value());

  // Removing the inserted points gives back a curve equal to the identity,
  // freed slots included.
  EXPECT_FALSE(remove_curve_point(curve, 0));
  // With four points, indices 0 and 3 are the anchors and cannot be removed. Removing index 1
  // twice takes 0.25 and then 0.5, which has moved down into its place.
  EXPECT_FALSE(remove_curve_point(curve, 3));
  EXPECT_TRUE(remove_curve_point(curve, 1));
  EXPECT_TRUE(remove_curve_point(curve, 1));
  EXPECT_TRUE(curves_equal(Curves{curve}, Curves{}));
}

TEST(CurveEvaluation, HermiteValuesAtKnownPoints) {
  const Curve identity;
  for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.999f, 1.0f}) {
    EXPECT_NEAR(evaluate_curve(identity, x), x, 1e-6f);
  }
  EXPECT_EQ(evaluate_curve(identity, -2.0f), 0.0f);
  EXPECT_EQ(evaluate_curve(identity, 7.0f), 1.0f);

  // Secants 0.5 and 1.5 on equal halves: end tangents are the end secants,
  // the interior one their weighted harmonic mean 0.75; worked by hand.
  const Curve bend = make({{0, 0}, {0.5f, 0.25f}, {1, 1}});
  EXPECT_FLOAT_EQ(curve_tangent(bend, 0), 0.5f);
  EXPECT_FLOAT_EQ(curve_tangent(bend, 1), 0.75f);
  EXPECT_FLOAT_EQ(curve_tangent(bend, 2), 1.5f);
  // Halfway along the first segment, the mean of the end values is 0.125 and the tangents add 0.5
  // / 8 * (0.5 - 0.75) = -0.015625, which gives 0.109375.
  EXPECT_FLOAT_EQ(evaluate_curve(bend, 0.25f), 0.109375f);
  EXPECT_FLOAT_EQ(evaluate_curve(bend, 0.5f), 0.25f);

  const Curve peak = make({{0, 0}, {0.5f, 1}, {1, 0}});
  // The secants are 2 and -2. Where the slope changes sign the tangent must be 0, or the curve
  // would overshoot y = 1 beside the peak.
  EXPECT_EQ(curve_tangent(peak, 1), 0.0f);
  for (int i = 0; i <= 1000; ++i) {
    const float v = evaluate_curve(peak, static_cast<float>(i) / 1000.0f);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(CurveEvaluation, MonotonePointsGiveAMonotoneCurve) {
  // Sharp bends, a falling curve and flat stretches are where a plain cubic would overshoot. The
  // 1e-6 slack below allows for float rounding.
  const std::vector<std::vector<CurvePoint>> shapes = {
      {{0, 0}, {0.1f, 0.6f}, {0.2f, 0.62f}, {0.9f, 0.65f}, {1, 1}},
      {{0, 1}, {0.3f, 0.95f}, {0.35f, 0.2f}, {1, 0}},
      {{0, 0.2f}, {0.25f, 0.2f}, {0.5f, 0.8f}, {0.75f, 0.8f}, {1, 0.9f}},
  };
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const Curve curve = make(shapes[s]);
    const bool rising = shapes[s].back().y >= shapes[s].front().y;
    float previous = evaluate_curve(curve, 0.0f);
    for (int i = 1; i <= 4096; ++i) {
      const float v = evaluate_curve(curve, static_cast<float>(i) / 4096.0f);
      if (rising) {
        ASSERT_GE(v, previous - 1e-6f) << "shape " << s << " at " << i;
      } else {
        ASSERT_LE(v, previous + 1e-6f) << "shape " << s << " at " << i;
      }
      previous = v;
    }
  }
}

TEST(CurveLookupTable, IdentityAndSteepCurveBytes) {
  const CurveLut identity = build_curve_lut(Curves{});
  ASSERT_EQ(identity.size(), 2048u);
  for (std::size_t i = 0; i < 256; ++i) {
    const float expected = static_cast<float>(i) / 255.0f;
    for (std::size_t c = 0; c < 4; ++c) {
      const float v = half_to_float(lut_entry(identity, i, c));
      // The 0.0005 tolerance above covers half precision, whose steps just under 1 are about
      // 0.00049. This check is stricter and compares the stored bits.
      EXPECT_NEAR(v, expected, 0.0005f) << i;
      // Exactly the rounded half of the evaluated value.
      EXPECT_EQ(lut_entry(identity, i, c), float_to_half(evaluate_curve(Curve{}, expected)));
    }
  }
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(lut_entry(identity, 0, c), 0x0000);
    EXPECT_EQ(lut_entry(identity, 255, c), 0x3c00);
  }

  // A steep master curve sits in channel 0 only; the others stay identity.
  Curves steep{};
  steep[0] = make({{0, 0}, {0.01f, 1}, {1, 1}});
  const CurveLut lut = build_curve_lut(steep);
  EXPECT_EQ(lut_entry(lut, 0, 0), 0x0000);
  // Entry 3 samples x = 3/255 = 0.0118, already past the point at 0.01, so from there on the curve
  // is flat at 1, stored as 0x3c00. Entry 1, at 0.0039, is still on the rise.
  for (std::size_t i = 3; i < 256; ++i) EXPECT_EQ(lut_entry(lut, i, 0), 0x3c00) << i;
  EXPECT_GT(half_to_float(lut_entry(lut, 1, 0)), 0.3f);
  EXPECT_EQ(lut_entry(lut, 128, 1), float_to_half(128.0f / 255.0f));
  EXPECT_EQ(lut_entry(lut, 128, 3), lut_entry(identity, 128, 3));
}

}  // namespace
}  // namespace quorl
