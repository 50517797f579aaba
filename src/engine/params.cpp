// Packing a photo's develop settings into the shader's parameter block.
#include <cmath>
#include <cstring>

#include "engine/engine.h"

namespace quorl {

namespace {

// Turns a photo's adjustments into the uniform block, derives from a finished block the shader
// stages it needs, and tells whether two blocks differ. The activity tests set flag bits while the
// block is packed, and the stage derivation later trusts those bits instead of looking at the
// mixer or wheel values again. Curve points are not packed: only their flag is. All functions are
// pure and share no state.
struct Point {
  float x, y;
};

// Source point of point (a, b) of the frame after q clockwise quarter turns.
Point turned_to_source(float a, float b, unsigned q) {
  switch (q) {
    case 1:
      return {b, 1.0f - a};
    case 2:
      return {1.0f - a, 1.0f - b};
    case 3:
      return {1.0f - b, a};
    default:
      return {a, b};
  }
}

bool off_diagonal(const CurvePoint& p) {
  // Written so that a NaN coordinate counts as off the diagonal.
  return !(std::fabs(p.x - p.y) < 0.000001f);
}

// A curve without points counts as inactive. The count is capped so that an oversized one cannot
// read past the array.
bool curves_active(const Curves& curves) {
  for (const Curve& curve : curves) {
    const std::size_t count = std::min<std::size_t>(curve.count, MAX_CURVE_POINTS);
    for (std::size_t i = 0; i < count; ++i)
      if (off_diagonal(curve.points[i])) return true;
  }
  return false;
}

bool mixer_active(const std::array<MixerBand, MIXER_BANDS>& mixer) {
  for (const MixerBand& band : mixer)
    if (band.hue != 0.0f || band.saturation != 0.0f || band.luminance != 0.0f) return true;
  return false;
}

// Hue alone does not count: at zero saturation `wheel_vector` scales the colour offset to zero
// whatever the hue. Blending and balance are ignored too.
bool grading_active(const Grading& grading) {
  for (const Wheel& wheel : grading.wheels)
    if (wheel.saturation != 0.0f || wheel.luminance != 0.0f) return true;
  return false;
}

}  // namespace

std::array<float, 4> wheel_vector(const Wheel& wheel) {
  float h = std::fmod(wheel.hue / 360.0f, 1.0f);
  // Negative hues wrap: -30 gives h = 0.9167 and p = 5.5, so sector 5 with x = 0.5, the colour (1,
  // 0, 0.5).
  if (h < 0.0f) h += 1.0f;
  const float p = 6.0f * h;
  float m = std::fmod(p, 2.0f);
  if (m < 0.0f) m += 2.0f;
  const float x = 1.0f - std::fabs(m - 1.0f);
  // A NaN fails the comparison and takes sector 0, since converting it to int would be undefined.
  int sector = p > 0.0f ? static_cast<int>(p) : 0;
  // A tiny negative hue can round up to h = 1 and p = 6; sector 5 with x = 0 then yields pure red,
  // the same as hue 0.
  if (sector > 5) sector = 5;
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0:
      r = 1;
      g = x;
      b = 0;
      break;
    case 1:
      r = x;
      g = 1;
      b = 0;
      break;
    case 2:
      r = 0;
      g = 1;
      b = x;
      break;
    case 3:
      r = 0;
      g = x;
      b = 1;
      break;
    case 4:
      r = x;
      g = 0;
      b = 1;
      break;
    default:
      r = 1;
      g = 0;
      b = x;
      break;
  }
  // The weights sum to 1, so subtracting l leaves an offset whose weighted sum is zero: colour
  // shifts without adding luminance. Hue 120 at saturation 1 gives about (-0.572, 0.228, -0.058).
  const float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  const float s = 0.8f * wheel.saturation;
  return {s * (r - l), s * (g - l), s * (b - l), wheel.luminance};
}

Params build_params(const Rect& rect, const Rect& shown, const Adjustments& a,
                    bool target_is_srgb) {
  Params p;
  p.rect = rect;

  const unsigned q = a.rotation % 4u;
  const auto [X, Y, W, H] = shown;
  // Three corners fix the whole affine map. For the full frame and q = 1 they are (0, 1), (0, 0)
  // and (1, 1), so `uv_linear` is {0, 1, -1, 0}: x = v, y = 1 - u.
  const Point q00 = turned_to_source(X, Y, q);
  const Point q10 = turned_to_source(X + W, Y, q);
  const Point q01 = turned_to_source(X, Y + H, q);
  p.uv_rect = {q00.x, q00.y, 0.0f, 0.0f};
  p.uv_linear = {q10.x - q00.x, q01.x - q00.x, q10.y - q00.y, q01.y - q00.y};

  p.exposure = a.exposure;
  p.contrast = a.contrast;
  p.highlights = a.highlights;
  p.shadows = a.shadows;
  p.whites = a.whites;
  p.blacks = a.blacks;
  p.temperature = a.temperature;
  p.tint = a.tint;
  p.saturation = a.saturation;
  p.vibrance = a.vibrance;
  p.target_is_srgb = target_is_srgb ? 1u : 0u;

  std::uint32_t flags = 0;
  if (curves_active(a.curves)) flags |= FLAG_CURVES;
  if (mixer_active(a.mixer)) flags |= FLAG_MIXER;
  if (grading_active(a.grading)) flags |= FLAG_GRADING;
  if (a.negative.enabled) flags |= FLAG_NEGATIVE;
  if (a.black_and_white) flags |= FLAG_BLACK_AND_WHITE;
  flags |= std::uint32_t{a.rotation} << ROTATION_SHIFT;
  p.processing_flags = flags;

  for (std::size_t i = 0; i < 4; ++i) p.grade_wheels[i] = wheel_vector(a.grading.wheels[i]);
  p.grade_controls = {a.grading.blending, a.grading.balance, 0.0f, 0.0f};
  for (std::size_t i = 0; i < MIXER_BANDS; ++i)
    p.mixer[i] = {a.mixer[i].hue, a.mixer[i].saturation, a.mixer[i].luminance, 0.0f};
  p.negative_base = {a.negative.film_base[0], a.negative.film_base[1], a.negative.film_base[2],
                     0.0f};
  p.negative_tone = {a.negative.black, a.negative.white, a.negative.gamma, 0.0f};
  p.channel_balance = {a.channel_balance[0], a.channel_balance[1], a.channel_balance[2], 0.0f};
  return p;
}

std::uint32_t needed_stages(const Params& p) {
  // The mask must drop the rotation bits: one quarter turn is 1 << 8 = 256, which would read as
  // `STAGE_BLACKS`.
  std::uint32_t stages = p.processing_flags & (FLAG_CURVES | FLAG_MIXER | FLAG_GRADING |
                                               FLAG_NEGATIVE | FLAG_BLACK_AND_WHITE);
  const auto& balance = p.channel_balance;
  if (p.exposure != 0.0f || p.temperature != 0.0f || p.tint != 0.0f || balance[0] != 0.0f ||
      balance[1] != 0.0f || balance[2] != 0.0f)
    stages |= STAGE_GAINS;
  if (p.shadows != 0.0f || p.highlights != 0.0f) stages |= STAGE_SHADOWS_HIGHLIGHTS;
  if (p.whites != 0.0f) stages |= STAGE_WHITES;
  if (p.blacks != 0.0f) stages |= STAGE_BLACKS;
  // Contrast and saturation are neutral at 1, the other values tested here at 0. A NaN compares
  // unequal and so requests its stage.
  if (p.contrast != 1.0f) stages |= STAGE_CONTRAST;
  if (p.saturation != 1.0f || p.vibrance != 0.0f) stages |= STAGE_SATURATION;
  return stages;
}

bool params_equal(const Params& a, const Params& b) {
  constexpr std::size_t WORDS = sizeof(Params) / 4;
  // Word 22, with `processing_flags` following at 23. Integer bits read as floats could look like
  // a NaN or a denormal, so another integer field would need adding to this case.
  constexpr std::size_t FIRST_INT = offsetof(Params, target_is_srgb) / 4;
  float fa[WORDS], fb[WORDS];
  std::memcpy(fa, &a, sizeof(Params));
  std::memcpy(fb, &b, sizeof(Params));
  for (std::size_t i = 0; i < WORDS; ++i) {
    if (i == FIRST_INT || i == FIRST_INT + 1) {
      std::uint32_t ia, ib;
      std::memcpy(&ia, &fa[i], 4);
      std::memcpy(&ib, &fb[i], 4);
      if (ia != ib) return false;
    } else if (!(fa[i] == fb[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace quorl
