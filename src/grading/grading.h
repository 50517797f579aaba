// The develop settings of one photo, their checks, tone curves and crop geometry.
//
// `Adjustments` is everything the develop engine needs to turn a photo's pixels
// into the developed image. It is a fixed-size plain value without heap
// storage: every history step, journal snapshot, preset, export job and each
// frame's paint call holds its own copy. Everything here is pure and may run
// on any thread; nothing owns anything beyond its own value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace quorl {

// ---- Tone curves -------------------------------------------------------------

// One control point, input level x to output level y, both 0..1 in
// display-encoded (sRGB) units.
struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;
};

inline constexpr std::size_t MAX_CURVE_POINTS = 16;
// Smallest allowed step between neighbouring x values.
inline constexpr float CURVE_POINT_GAP = 1.0f / 4096.0f;
inline constexpr std::size_t CURVE_LUT_SIZE = 256;
// Four half floats (master, red, green, blue) per lookup entry.
inline constexpr std::size_t CURVE_LUT_BYTES = CURVE_LUT_SIZE * 4 * 2;

// 2 to 16 points anchored at x = 0 and x = 1 with strictly increasing x; slots
// beyond `count` hold (0, 0). Only the functions below make or change one, and
// they keep those invariants. Defaults to the identity (0, 0), (1, 1).
struct Curve {
  std::array<CurvePoint, MAX_CURVE_POINTS> points{{{0.0f, 0.0f}, {1.0f, 1.0f}}};
  std::uint32_t count = 2;
};

// Master, red, green, blue.
using Curves = std::array<Curve, 4>;

using CurveLut = std::array<std::uint8_t, CURVE_LUT_BYTES>;

inline constexpr const char* CURVE_POINT_COUNT_ERROR = "Curves require 2–16 control points";
inline constexpr const char* CURVE_POINTS_ERROR =
    "Curve points must be finite, ordered, within 0–1, and anchored at x=0 and x=1";

// The only checked way to build a curve from a list of points.
Result<Curve> curve_from_points(std::span<const CurvePoint> points);

// Moves point `index`, clamping it between its neighbours; an index beyond the
// count or a non-finite coordinate changes nothing.
void move_curve_point(Curve& curve, std::size_t index, CurvePoint point);

// Inserts a point where the invariants allow and returns its slot.
std::optional<std::size_t> insert_curve_point(Curve& curve, CurvePoint point);

// Removes an interior point (never the first or last): later points move down
// one slot and the freed slot becomes (0, 0). Returns false when refused.
bool remove_curve_point(Curve& curve, std::size_t index);

// Moves slots [first, end) so that they start at `destination`. A range that
// leaves the 16 slots is a programming error.
void shift_curve_points(std::array<CurvePoint, MAX_CURVE_POINTS>& slots, std::size_t first,
                        std::size_t end, std::size_t destination);

// Shape-preserving cubic Hermite value of the curve at x, within 0..1.
float evaluate_curve(const Curve& curve, float x);

// Slope used at point k.
float curve_tangent(const Curve& curve, std::size_t k);

// 256 entries of four binary16 values (master, red, green, blue curve),
// little-endian: texel i of a 256 x 1 RGBA16F texture.
CurveLut build_curve_lut(const Curves& curves);

// The read error for a point list of more than 16 points.
std::string too_many_curve_points();

// ---- The settings record -------------------------------------------------------

// Fractions of the photo as shown after its quarter turns; angle in degrees.
struct Crop {
  float angle = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
};

struct Wheel {
  float hue = 0.0f;  // degrees
  float saturation = 0.0f;
  float luminance = 0.0f;
};

enum WheelZone : std::size_t { WHEEL_SHADOWS = 0, WHEEL_MIDTONES, WHEEL_HIGHLIGHTS, WHEEL_GLOBAL };

struct Grading {
  std::array<Wheel, 4> wheels{};  // shadows, midtones, highlights, global
  float blending = 0.5f;
  float balance = 0.0f;
};

struct MixerBand {
  float hue = 0.0f;  // turns of the hue circle
  float saturation = 0.0f;
  float luminance = 0.0f;
};

inline constexpr std::size_t MIXER_BANDS = 8;  // red, orange, yellow, green, aqua, blue, purple, magenta

struct Negative {
  bool enabled = false;
  std::array<float, 3> film_base{1.0f, 1.0f, 1.0f};  // sRGB-encoded transmission
  float black = 0.0f;
  float white = 1.0f;
  float gamma = 1.0f;
};

// Fields in serial order; the default value is the "Original" of every photo.
struct Adjustments {
  bool black_and_white = false;
  float exposure = 0.0f;  // stops
  float contrast = 1.0f;
  float highlights = 0.0f;
  float shadows = 0.0f;
  float whites = 0.0f;
  float blacks = 0.0f;
  float temperature = 0.0f;
  float tint = 0.0f;
  std::array<float, 3> channel_balance{0.0f, 0.0f, 0.0f};  // stops
  float saturation = 1.0f;
  float vibrance = 0.0f;
  Crop crop{};
  Grading grading{};
  Curves curves{};
  std::array<MixerBand, MIXER_BANDS> mixer{};
  std::uint8_t rotation = 0;  // clockwise quarter turns
  Negative negative{};
};

// Range checks: true when valid. NaN and infinities fail every check.
bool validate_adjustments(const Adjustments& adjustments);
bool validate_crop(const Crop& crop);
bool validate_grading(const Grading& grading);
bool validate_negative(const Negative& negative);
bool mixer_bands_in_range(std::span<const MixerBand> bands);

// IEEE equality field by field: 0 equals -0 and a NaN never equals anything.
bool adjustments_equal(const Adjustments& a, const Adjustments& b);
bool curves_equal(const Curves& a, const Curves& b);
bool wheels_equal(const std::array<Wheel, 4>& a, const std::array<Wheel, 4>& b);
bool mixer_equal(const std::array<MixerBand, MIXER_BANDS>& a,
                 const std::array<MixerBand, MIXER_BANDS>& b);
bool negative_equal(const Negative& a, const Negative& b);

// ---- Crop geometry --------------------------------------------------------------

// Source point of crop-frame point (u, v): (m00 u + m01 v + m02, m10 u + m11 v + m12),
// in normalized coordinates of the unturned source.
struct CropTransform {
  float m00 = 1.0f, m01 = 0.0f, m02 = 0.0f;
  float m10 = 0.0f, m11 = 1.0f, m12 = 0.0f;
};

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Map from the crop frame into the source of `width` x `height` pixels (both
// above 0), free rotation and quarter turns included.
CropTransform crop_frame_transform(const Adjustments& adjustments, std::uint32_t width,
                                   std::uint32_t height);

// True when the turned crop lies inside a turned frame of aspect ratio
// `aspect` (width over height).
bool crop_fits_source(const Crop& crop, float aspect);

// The crop widened outward to whole pixels of an image of the turned frame;
// never empty and never outside the image (the whole image for an invalid crop).
PixelRect crop_pixel_rect(const Crop& crop, std::uint32_t width, std::uint32_t height);

// Turns the photo a quarter turn with its crop; every other setting stays.
void rotate_crop_quarter_turn(Adjustments& adjustments, bool clockwise);

}  // namespace quorl
