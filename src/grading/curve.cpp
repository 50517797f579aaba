/*
 * Builds, edits and samples tone curves. Points enter through curve_from_points or the move,
 * insert and remove edits, which keep the ends at x = 0 and x = 1 and neighbours at least
 * CURVE_POINT_GAP apart. Evaluation relies on this: it divides by the x steps and needs at least
 * two points. build_curve_lut samples four curves through evaluate_curve, which gets its slopes
 * from curve_tangent.
 */
#include <algorithm>
#include <cassert>
#include <cmath>

#include "base/half.h"
#include "grading/grading.h"

namespace quorl {

namespace {

bool unit(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

}  // namespace

Result<Curve> curve_from_points(std::span<const CurvePoint> points) {
  const std::size_t n = points.size();
  if (n < 2 || n > MAX_CURVE_POINTS) return fail(CURVE_POINT_COUNT_ERROR);
  for (const CurvePoint& p : points) {
    if (!unit(p.x) || !unit(p.y)) return fail(CURVE_POINTS_ERROR);
  }
  if (points.front().x != 0.0f || points.back().x != 1.0f) return fail(CURVE_POINTS_ERROR);
  for (std::size_t i = 1; i < n; ++i) {
    const float step = points[i].x - points[i - 1].x;
    // Written as a negated comparison so that anything but a large enough step fails. Points at
    // 0.5 and 0.5001 are refused, since the gap is about 0.00024.
    if (!(step >= CURVE_POINT_GAP)) return fail(CURVE_POINTS_ERROR);
  }
  Curve curve;
  curve.points.fill(CurvePoint{});
  std::copy(points.begin(), points.end(), curve.points.begin());
  curve.count = static_cast<std::uint32_t>(n);
  return curve;
}

// The first and last points move only in y; their x stays anchored whatever is passed in.
void move_curve_point(Curve& curve, std::size_t index, CurvePoint point) {
  if (index >= curve.count || !std::isfinite(point.x) || !std::isfinite(point.y)) return;
  float x;
  if (index == 0) {
    x = 0.0f;
  } else if (index + 1 == curve.count) {
    x = 1.0f;
  } else {
    const float lo = curve.points[index - 1].x + CURVE_POINT_GAP;
    const float hi = curve.points[index + 1].x - CURVE_POINT_GAP;
    // Min over max stays defined when rounding puts lo above hi between tightly packed neighbours,
    // which std::clamp does not allow.
    x = std::min(std::max(point.x, lo), hi);
  }
  curve.points[index] = CurvePoint{x, std::clamp(point.y, 0.0f, 1.0f)};
}

std::optional<std::size_t> insert_curve_point(Curve& curve, CurvePoint point) {
  if (curve.count >= MAX_CURVE_POINTS || !std::isfinite(point.x) || !std::isfinite(point.y) ||
      point.y < 0.0f || point.y > 1.0f) {
    return std::nullopt;
  }
  std::size_t i = 0;
  while (i < curve.count && !(curve.points[i].x > point.x)) ++i;
  // The slot found is the first with a larger x. None means x is at or past the last point, and
  // slot 0 means x is below the first.
  if (i == curve.count || i == 0) return std::nullopt;
  if (point.x - curve.points[i - 1].x < CURVE_POINT_GAP ||
      curve.points[i].x - point.x < CURVE_POINT_GAP) {
    return std::nullopt;
  }
  // Opens slot i before the store. Adding (0.5, 0.7) to the identity moves (1, 1) to slot 2 and
  // returns 1.
  shift_curve_points(curve.points, i, curve.count, i + 1);
  curve.points[i] = point;
  ++curve.count;
  return i;
}

bool remove_curve_point(Curve& curve, std::size_t index) {
  // The second test covers both the last point and any index past it, so a two-point curve cannot
  // shrink.
  if (index == 0 || index + 1 >= curve.count) return false;
  shift_curve_points(curve.points, index + 1, curve.count, index);
  --curve.count;
  curve.points[curve.count] = CurvePoint{};
  return true;
}

void shift_curve_points(std::array<CurvePoint, MAX_CURVE_POINTS>& slots, std::size_t first,
                        std::size_t end, std::size_t destination) {
  assert(first <= end && end <= MAX_CURVE_POINTS && "curve slot range out of bounds");
  assert(destination + (end - first) <= MAX_CURVE_POINTS && "curve slots shifted out of bounds");
  // The ranges may overlap. Moving up has to copy from the back, or slots would be overwritten
  // before they are read; moving down copies from the front.
  if (destination > first) {
    std::copy_backward(slots.begin() + first, slots.begin() + end,
                       slots.begin() + destination + (end - first));
  } else {
    std::copy(slots.begin() + first, slots.begin() + end, slots.begin() + destination);
  }
}

float curve_tangent(const Curve& curve, std::size_t k) {
  const std::size_t n = curve.count;
  const auto& p = curve.points;
  auto secant = [&](std::size_t j) { return (p[j + 1].y - p[j].y) / (p[j + 1].x - p[j].x); };
  // The end points have one neighbour, so they take the slope of their only segment.
  if (k == 0) return secant(0);
  if (k + 1 >= n) return secant(n - 2);
  const float d0 = secant(k - 1);
  const float d1 = secant(k);
  // Flat or opposite neighbouring secants: a zero tangent keeps the segment
  // from overshooting (the curve stays monotone where its points are).
  if (!(d0 * d1 > 0.0f)) return 0.0f;
  const float h0 = p[k].x - p[k - 1].x;
  const float h1 = p[k + 1].x - p[k].x;
  const float w1 = 2.0f * h1 + h0;
  const float w2 = h1 + 2.0f * h0;
  // Weighted harmonic mean of the two secants, which leans toward the flatter one: equal steps
  // with slopes 1 and 3 give 1.5, not 2.
  return (w1 + w2) / (w1 / d0 + w2 / d1);
}

float evaluate_curve(const Curve& curve, float x) {
  const std::size_t n = curve.count;
  const auto& p = curve.points;
  x = std::clamp(x, 0.0f, 1.0f);
  // Stops at the last segment, so j + 1 is always a valid point. An x that falls exactly on an
  // inner point uses the segment to its left.
  std::size_t j = 0;
  while (j < n - 2 && !(p[j + 1].x >= x)) ++j;
  const float h = p[j + 1].x - p[j].x;
  const float t = (x - p[j].x) / h;
  const float m0 = curve_tangent(curve, j);
  const float m1 = curve_tangent(curve, j + 1);
  const float t2 = t * t;
  const float t3 = t2 * t;
  // Cubic Hermite blend of both end values and slopes. The slopes are multiplied by h because t
  // runs from 0 to 1 over the segment. The identity at 0.25 gives 0.140625 + 0.15625 - 0.046875 =
  // 0.25.
  const float value = p[j].y * (2.0f * t3 - 3.0f * t2 + 1.0f) + h * m0 * (t3 - 2.0f * t2 + t) +
                      p[j + 1].y * (3.0f * t2 - 2.0f * t3) + h * m1 * (t3 - t2);
  return std::clamp(value, 0.0f, 1.0f);
}

CurveLut build_curve_lut(const Curves& curves) {
  CurveLut lut{};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < CURVE_LUT_SIZE; ++i) {
    // Dividing by 255 puts entry 0 at x = 0 and entry 255 at x = 1.
    const float x = std::min(static_cast<float>(i) / 255.0f, 1.0f);
    for (const Curve& curve : curves) {
      const std::uint16_t half = float_to_half(evaluate_curve(curve, x));
      // Low byte first on any host. Each entry takes 8 bytes, so the red value of entry 10 starts
      // at byte 82.
      lut[offset++] = static_cast<std::uint8_t>(half & 0xffu);
      lut[offset++] = static_cast<std::uint8_t>(half >> 8);
    }
  }
  return lut;
}

std::string too_many_curve_points() { return "Too many curve points"; }

}  // namespace quorl
