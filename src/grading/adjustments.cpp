/*
 * Decides whether a set of edit settings is within range and whether two sets are the same. Range
 * checks build up from two float helpers to per-part validators, which validate_adjustments
 * combines, returning false at the first failure without saying which value failed. The equality
 * functions are built the same way, ending in adjustments_equal. Nothing here clamps, changes or
 * stores a value, so the functions can be called in any order.
 */
#include <cmath>

#include "grading/grading.h"

namespace quorl {

namespace {

// Every bound is the single-precision value of its decimal; NaN and the
// infinities fail because every comparison with them is false or out of range.
bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
// Symmetric range with both ends included: for a limit of 45, -45 and 45 pass.
bool magnitude_at_most(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// Crop sums may overshoot 1 by the rounding of x + width.
constexpr float CROP_SUM_LIMIT = 1.000001f;

}  // namespace

bool validate_crop(const Crop& c) {
  if (!magnitude_at_most(c.angle, 45.0f)) return false;
  // The later comparisons rely on this check: a NaN x would slip through the c.x < 0.0f test,
  // since that comparison is false for NaN.
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.width) ||
      !std::isfinite(c.height)) {
    return false;
  }
  if (c.x < 0.0f || c.y < 0.0f) return false;
  // Zero is rejected as well as negatives, so an accepted crop has a nonzero area.
  if (!(c.width > 0.0f) || c.width > 1.0f) return false;
  if (!(c.height > 0.0f) || c.height > 1.0f) return false;
  // Each side can be in range while the far edge is not: x 0.5 with width 0.6 ends near 1.1 and
  // fails, while x 0.25 with width 0.75 ends at 1 and passes.
  const float right = c.x + c.width;
  const float bottom = c.y + c.height;
  return right <= CROP_SUM_LIMIT && bottom <= CROP_SUM_LIMIT;
}

bool validate_grading(const Grading& g) {
  for (const Wheel& w : g.wheels) {
    // Hue includes both ends, so 0 and 360 are each valid, yet wheels_equal treats them as
    // different.
    if (!within(w.hue, 0.0f, 360.0f) || !within(w.saturation, 0.0f, 1.0f) ||
        !magnitude_at_most(w.luminance, 1.0f)) {
      return false;
    }
  }
  return within(g.blending, 0.0f, 1.0f) && magnitude_at_most(g.balance, 1.0f);
}

// Accepts any number of bands, and an empty span passes. Hue here is a signed value within 0.25 of
// zero, unlike the 0 to 360 hue of a wheel.
bool mixer_bands_in_range(std::span<const MixerBand> bands) {
  for (const MixerBand& b : bands) {
    if (!magnitude_at_most(b.hue, 0.25f) || !magnitude_at_most(b.saturation, 1.0f) ||
        !magnitude_at_most(b.luminance, 1.0f)) {
      return false;
    }
  }
  return true;
}

bool validate_negative(const Negative& n) {
  for (float base : n.film_base) {
    if (!within(base, 0.01f, 1.0f)) return false;
  }
  // The two ranges do not overlap, so white exceeds black by about 0.02 at least without comparing
  // the fields to each other.
  return within(n.black, 0.0f, 0.49f) && within(n.white, 0.51f, 1.0f) &&
         within(n.gamma, 0.2f, 3.0f);
}

bool validate_adjustments(const Adjustments& a) {
  if (!magnitude_at_most(a.exposure, 5.0f)) return false;
  if (!within(a.contrast, 0.0f, 3.0f)) return false;
  if (!within(a.saturation, 0.0f, 2.0f)) return false;
  // These fields share the range -1 to 1; a field with other limits needs its own check.
  for (float v : {a.highlights, a.shadows, a.whites, a.blacks, a.temperature, a.tint, a.vibrance}) {
    if (!magnitude_at_most(v, 1.0f)) return false;
  }
  if (!validate_crop(a.crop) || !validate_grading(a.grading) || !mixer_bands_in_range(a.mixer)) {
    return false;
  }
  if (a.rotation > 3) return false;
  if (!validate_negative(a.negative)) return false;
  for (float v : a.channel_balance) {
    if (!magnitude_at_most(v, 3.0f)) return false;
  }
  return true;
}

// Compares floats exactly, with no tolerance, so the smallest representable change counts as a
// difference and a NaN makes a wheel unequal even to itself.
bool wheels_equal(const std::array<Wheel, 4>& a, const std::array<Wheel, 4>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hue != b[i].hue || a[i].saturation != b[i].saturation ||
        a[i].luminance != b[i].luminance) {
      return false;
    }
  }
  return true;
}

bool mixer_equal(const std::array<MixerBand, MIXER_BANDS>& a,
                 const std::array<MixerBand, MIXER_BANDS>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hue != b[i].hue || a[i].saturation != b[i].saturation ||
        a[i].luminance != b[i].luminance) {
      return false;
    }
  }
  return true;
}

bool negative_equal(const Negative& a, const Negative& b) {
  return a.enabled == b.enabled && a.black == b.black && a.white == b.white &&
         a.gamma == b.gamma && a.film_base[0] == b.film_base[0] &&
         a.film_base[1] == b.film_base[1] && a.film_base[2] == b.film_base[2];
}

bool curves_equal(const Curves& a, const Curves& b) {
  for (std::size_t c = 0; c < a.size(); ++c) {
    // Needed even though all slots are compared below: two points and the same two followed by a
    // real point at (0, 0) have identical slots and differ only in count.
    if (a[c].count != b[c].count) return false;
    // All slots, including those beyond the count: the curve operations keep
    // them at (0, 0), so equal point lists always compare equal.
    for (std::size_t i = 0; i < MAX_CURVE_POINTS; ++i) {
      if (a[c].points[i].x != b[c].points[i].x || a[c].points[i].y != b[c].points[i].y) {
        return false;
      }
    }
  }
  return true;
}

// Fields are listed by hand, so a new one must be added here or a change to it will go unnoticed.
// The order of the terms affects only how early a difference is found, not the result.
bool adjustments_equal(const Adjustments& a, const Adjustments& b) {
  return a.black_and_white == b.black_and_white && a.exposure == b.exposure &&
         a.contrast == b.contrast && a.highlights == b.highlights && a.shadows == b.shadows &&
         a.whites == b.whites && a.blacks == b.blacks && a.temperature == b.temperature &&
         a.tint == b.tint && a.channel_balance[0] == b.channel_balance[0] &&
         a.channel_balance[1] == b.channel_balance[1] &&
         a.channel_balance[2] == b.channel_balance[2] && a.saturation == b.saturation &&
         a.vibrance == b.vibrance && a.crop.angle == b.crop.angle && a.crop.x == b.crop.x &&
         a.crop.y == b.crop.y && a.crop.width == b.crop.width && a.crop.height == b.crop.height &&
         wheels_equal(a.grading.wheels, b.grading.wheels) &&
         a.grading.blending == b.grading.blending && a.grading.balance == b.grading.balance &&
         curves_equal(a.curves, b.curves) && mixer_equal(a.mixer, b.mixer) &&
         a.rotation == b.rotation && negative_equal(a.negative, b.negative);
}

}  // namespace quorl
