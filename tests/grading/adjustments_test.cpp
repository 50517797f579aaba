/*
 * Checks which values the adjustments record accepts and when two records count as equal. A table
 * of accessors, one for each float with a fixed range, drives both the bounds test and the
 * equality test, so a new float field needs a row there to be covered by either. Rules that tie
 * fields together, integers, flags and curve points are tried by hand-written changes. Those tests
 * start from a default record, which must itself be valid, so that a refusal can be blamed on the
 * one change made.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "grading/grading.h"

namespace quorl {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct FloatField {
  std::string name;
  // Returns a reference so that one function serves for reading and writing. The lambdas must
  // spell out the float& return type, since they would otherwise return a copy, which does not
  // convert to it.
  std::function<float&(Adjustments&)> field;
  float lo;
  float hi;
  // Set for the crop's width and height, where 0 itself is refused but any positive value passes.
  bool lo_exclusive = false;
};

// Every float of the record with its inclusive range, as single-precision
// values of the decimal bounds.
std::vector<FloatField> float_fields() {
  // crop.x and crop.y have no row, because how far they may go depends on the width and height;
  // the other tests change them by hand. The black limit of 0.49 lies below the white minimum of
  // 0.51, so any two values in range keep black under white.
  std::vector<FloatField> f = {
      {"exposure", [](Adjustments& a) -> float& { return a.exposure; }, -5.0f, 5.0f},
      {"contrast", [](Adjustments& a) -> float& { return a.contrast; }, 0.0f, 3.0f},
      {"highlights", [](Adjustments& a) -> float& { return a.highlights; }, -1.0f, 1.0f},
      {"shadows", [](Adjustments& a) -> float& { return a.shadows; }, -1.0f, 1.0f},
      {"whites", [](Adjustments& a) -> float& { return a.whites; }, -1.0f, 1.0f},
      {"blacks", [](Adjustments& a) -> float& { return a.blacks; }, -1.0f, 1.0f},
      {"temperature", [](Adjustments& a) -> float& { return a.temperature; }, -1.0f, 1.0f},
      {"tint", [](Adjustments& a) -> float& { return a.tint; }, -1.0f, 1.0f},
      {"saturation", [](Adjustments& a) -> float& { return a.saturation; }, 0.0f, 2.0f},
      {"vibrance", [](Adjustments& a) -> float& { return a.vibrance; }, -1.0f, 1.0f},
      {"crop.angle", [](Adjustments& a) -> float& { return a.crop.angle; }, -45.0f, 45.0f},
      {"crop.width", [](Adjustments& a) -> float& { return a.crop.width; }, 0.0f, 1.0f, true},
      {"crop.height", [](Adjustments& a) -> float& { return a.crop.height; }, 0.0f, 1.0f, true},
      {"grading.blending", [](Adjustments& a) -> float& { return a.grading.blending; }, 0.0f, 1.0f},
      {"grading.balance", [](Adjustments& a) -> float& { return a.grading.balance; }, -1.0f, 1.0f},
      {"negative.black", [](Adjustments& a) -> float& { return a.negative.black; }, 0.0f, 0.49f},
      {"negative.white", [](Adjustments& a) -> float& { return a.negative.white; }, 0.51f, 1.0f},
      {"negative.gamma", [](Adjustments& a) -> float& { return a.negative.gamma; }, 0.2f, 3.0f},
  };
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the lambda is called long after the loop has ended.
    f.push_back({"channel_balance[" + std::to_string(i) + "]",
                 [i](Adjustments& a) -> float& { return a.channel_balance[i]; }, -3.0f, 3.0f});
    f.push_back({"negative.film_base[" + std::to_string(i) + "]",
                 [i](Adjustments& a) -> float& { return a.negative.film_base[i]; }, 0.01f, 1.0f});
  }
  for (int w = 0; w < 4; ++w) {
    const std::string p = "wheel[" + std::to_string(w) + "].";
    // Both ends of the hue circle are valid: 360 is accepted as it stands and need not be written
    // as 0.
    f.push_back({p + "hue", [w](Adjustments& a) -> float& { return a.grading.wheels[w].hue; },
                 0.0f, 360.0f});
    f.push_back({p + "saturation",
                 [w](Adjustments& a) -> float& { return a.grading.wheels[w].saturation; }, 0.0f,
                 1.0f});
    f.push_back({p + "luminance",
                 [w](Adjustments& a) -> float& { return a.grading.wheels[w].luminance; }, -1.0f,
                 1.0f});
  }
  for (int b = 0; b < 8; ++b) {
    const std::string p = "mixer[" + std::to_string(b) + "].";
    f.push_back(
        {p + "hue", [b](Adjustments& a) -> float& { return a.mixer[b].hue; }, -0.25f, 0.25f});
    f.push_back({p + "saturation", [b](Adjustments& a) -> float& { return a.mixer[b].saturation; },
                 -1.0f, 1.0f});
    f.push_back({p + "luminance", [b](Adjustments& a) -> float& { return a.mixer[b].luminance; },
                 -1.0f, 1.0f});
  }
  return f;
}

// Pins the defaults the other tests build on: a curve begins with two points, the film base is 1
// and the blending 0.5.
TEST(Adjustments, DefaultRecordIsValidAndEqualToItself) {
  const Adjustments a;
  EXPECT_TRUE(validate_adjustments(a));
  EXPECT_TRUE(adjustments_equal(a, Adjustments{}));
  EXPECT_EQ(a.curves[0].count, 2u);
  EXPECT_EQ(a.negative.film_base[1], 1.0f);
  EXPECT_EQ(a.grading.blending, 0.5f);
}

TEST(Adjustments, EveryFloatBoundIsInclusiveAndTheNextFloatBeyondFails) {
  for (const FloatField& f : float_fields()) {
    SCOPED_TRACE(f.name);
    // The crop sums bind width/height at 1 only with x = y = 0 (the default).
    Adjustments a;
    // The limit must be held in single precision. 0.49f is really about 0.4900000095, so a check
    // against the double 0.49 would wrongly refuse the upper bound of negative.black.
    f.field(a) = f.hi;
    EXPECT_TRUE(validate_adjustments(a)) << "upper bound " << f.hi;
    // The very next float has to fail, about 5.0000005 for an exposure limit of 5, which leaves no
    // room for a tolerance in the range check.
    f.field(a) = std::nextafter(f.hi, kInf);
    EXPECT_FALSE(validate_adjustments(a)) << "just above " << f.hi;

    if (f.lo_exclusive) {
      f.field(a) = f.lo;
      EXPECT_FALSE(validate_adjustments(a)) << "exclusive lower bound";
      // The float after 0 is the smallest denormal, around 1.4e-45, so the rule is strictly
      // greater than zero and not some minimum size.
      f.field(a) = std::nextafter(f.lo, kInf);
      EXPECT_TRUE(validate_adjustments(a)) << "just above exclusive lower bound";
    } else {
      f.field(a) = f.lo;
      EXPECT_TRUE(validate_adjustments(a)) << "lower bound " << f.lo;
      f.field(a) = std::nextafter(f.lo, -kInf);
      EXPECT_FALSE(validate_adjustments(a)) << "just below " << f.lo;
    }
    // NaN needs a try of its own: each ordered comparison with it is false, so a check written as
    // below lo or above hi would let it through.
    for (float bad : {kNaN, kInf, -kInf}) {
      f.field(a) = bad;
      EXPECT_FALSE(validate_adjustments(a)) << bad;
    }
  }
}

TEST(Adjustments, DecimalBoundsFromTheSettingsTable) {
  struct Case {
    const char* what;
    std::function<void(Adjustments&)> change;
    bool valid;
  };
  // The crop cases show that the sum of offset and size has a small slack: 0.5 + 0.5000009 passes
  // and 0.5 + 0.50001 does not. That slack belongs to the sum only, as a width just above 1 is
  // refused by its own range. Minus zero passes because it compares equal to 0.
  const std::vector<Case> cases = {
      {"exposure 5.0001", [](Adjustments& a) { a.exposure = 5.0001f; }, false},
      {"contrast -0.0001", [](Adjustments& a) { a.contrast = -0.0001f; }, false},
      {"saturation 2.01", [](Adjustments& a) { a.saturation = 2.01f; }, false},
      {"rotation 3", [](Adjustments& a) { a.rotation = 3; }, true},
      {"rotation 4", [](Adjustments& a) { a.rotation = 4; }, false},
      {"crop x 0.5 width 0.5000009",
       [](Adjustments& a) { a.crop.x = 0.5f, a.crop.width = 0.5000009f; }, true},
      {"crop x 0.5 width 0.50001",
       [](Adjustments& a) { a.crop.x = 0.5f, a.crop.width = 0.50001f; }, false},
      {"crop y 0.25 height 0.75", [](Adjustments& a) { a.crop.y = 0.25f, a.crop.height = 0.75f; },
       true},
      {"crop x -0", [](Adjustments& a) { a.crop.x = -0.0f; }, true},
      {"crop x negative", [](Adjustments& a) { a.crop.x = -0.0001f; }, false},
      {"crop angle 45.01", [](Adjustments& a) { a.crop.angle = 45.01f; }, false},
      {"wheel hue -0.01", [](Adjustments& a) { a.grading.wheels[2].hue = -0.01f; }, false},
      {"mixer hue 0.2501", [](Adjustments& a) { a.mixer[5].hue = 0.2501f; }, false},
      {"negative limits while disabled",
       [](Adjustments& a) {
         // The negative's values are checked even while its enabled flag is off, so limits must
         // pass and values outside them must fail in that state too.
         a.negative.film_base = {0.01f, 0.01f, 0.01f};
         a.negative.black = 0.49f, a.negative.white = 0.51f, a.negative.gamma = 0.2f;
       },
       true},
      {"film base 0 while disabled", [](Adjustments& a) { a.negative.film_base[0] = 0.0f; },
       false},
      {"gamma 0.1 while disabled", [](Adjustments& a) { a.negative.gamma = 0.1f; }, false},
      {"flags are free",
       [](Adjustments& a) { a.black_and_white = true, a.negative.enabled = true; }, true},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one change from affecting the next.
    Adjustments a;
    c.change(a);
    EXPECT_EQ(validate_adjustments(a), c.valid) << c.what;
  }
}

TEST(Adjustments, PartChecksAgreeWithTheWholeRecord) {
  // An empty list of bands holds nothing out of range, so it passes.
  EXPECT_TRUE(mixer_bands_in_range({}));
  std::array<MixerBand, 2> bands{};
  // The bad value sits in the second band, so a check that stops after the first would miss it.
  bands[1].luminance = kNaN;
  EXPECT_FALSE(mixer_bands_in_range(bands));
  Crop crop;
  crop.width = 0.0f;
  EXPECT_FALSE(validate_crop(crop));
  Grading grading;
  // Uses the last of the four wheels at the top of its saturation range, which is still valid.
  grading.wheels[3].saturation = 1.0f;
  EXPECT_TRUE(validate_grading(grading));
  Negative negative;
  // Halfway between the black limit and the white minimum, and so just under the 0.51 that white
  // needs.
  negative.white = 0.5f;
  EXPECT_FALSE(validate_negative(negative));
}

TEST(Adjustments, EqualityDetectsEveryFieldAndFollowsIeee) {
  for (const FloatField& f : float_fields()) {
    Adjustments a, b;
    // The step of 0.125 is far larger than the rounding of any default, so the two values really
    // differ. Some results leave their valid range, such as a film base of 1.125, but equality
    // does not validate.
    f.field(b) = f.field(a) + 0.125f;
    EXPECT_FALSE(adjustments_equal(a, b)) << f.name;
    // Comparing a record with itself must still find the NaN unequal, which rules out shortcuts by
    // address or by raw bytes.
    f.field(a) = kNaN;
    EXPECT_FALSE(adjustments_equal(a, a)) << f.name << " NaN equals itself";
  }
  // Covers what the float table leaves out: flags, the rotation, the crop's offset and curve
  // points.
  const std::vector<std::function<void(Adjustments&)>> others = {
      [](Adjustments& a) { a.black_and_white = true; },
      [](Adjustments& a) { a.negative.enabled = true; },
      [](Adjustments& a) { a.rotation = 2; },
      [](Adjustments& a) { a.crop.x = 0.25f; },
      [](Adjustments& a) { a.crop.y = 0.25f; },
      [](Adjustments& a) { a.curves[3].points[1].y = 0.5f; },
      // A slot beyond the count still counts: the curve operations never
      // leave one behind, so only a corrupted curve differs this way.
      [](Adjustments& a) { a.curves[1].points[5] = {0.5f, 0.5f}; },
  };
  for (std::size_t i = 0; i < others.size(); ++i) {
    Adjustments a;
    others[i](a);
    EXPECT_FALSE(adjustments_equal(Adjustments{}, a)) << "change " << i;
  }
  // The reverse of the NaN case: 0 and -0 differ in their sign bit but compare equal, so a
  // bytewise comparison would fail here.
  Adjustments zero, negative_zero;
  negative_zero.exposure = -0.0f;
  negative_zero.crop.x = -0.0f;
  EXPECT_TRUE(adjustments_equal(zero, negative_zero));
}

}  // namespace
}  // namespace quorl
