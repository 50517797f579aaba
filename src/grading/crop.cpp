/*
 * Works out where a crop lies on the source photo, in normalized coordinates and in whole pixels,
 * and turns a crop together with its photo. A crop is stored relative to the photo as shown after
 * its quarter turns, so points first get the free rotation in that turned frame and are then
 * carried back to the unturned source. The pixel rectangle works in the turned frame alone and
 * ignores the free angle.
 */
#include <algorithm>
#include <cmath>

#include "grading/grading.h"

namespace quorl {

namespace {

constexpr float DEGREES_TO_RADIANS = 0.017453292f;
// Tolerance for float rounding, in fractions of the frame: a corner at 1.0000005 still counts as
// inside.
constexpr float FIT_SLACK = 0.000001f;

struct Point {
  float x;
  float y;
};

// Rotation about the crop's centre carried out in pixel units of the turned
// frame, so a turned crop keeps its shape on a photo of any aspect ratio.
struct TurnedCrop {
  float cx, cy, width, height, s, c, r;

  TurnedCrop(const Crop& crop, float aspect)
      : cx(crop.x + crop.width * 0.5f),
        cy(crop.y + crop.height * 0.5f),
        width(crop.width),
        height(crop.height),
        s(std::sin(crop.angle * DEGREES_TO_RADIANS)),
        c(std::cos(crop.angle * DEGREES_TO_RADIANS)),
        r(aspect) {}

  Point at(float u, float v) const {
    const float dx = (u - 0.5f) * width;
    const float dy = (v - 0.5f) * height;
    // The offsets are fractions of different lengths, so the cross terms are scaled by the aspect
    // ratio. With r = 2 and a 90 degree turn, a horizontal offset of 0.1 becomes a vertical one of
    // 0.2, the same number of pixels.
    return {cx + dx * c - dy * s / r, cy + dx * s * r + dy * c};
  }
};

float turned_aspect(std::uint32_t width, std::uint32_t height, std::uint8_t rotation) {
  // An odd number of quarter turns swaps the sides: 6000 x 4000 gives 1.5 unturned and about 0.667
  // after one turn.
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  return rotation % 2 == 0 ? w / h : h / w;
}

// Undoes the clockwise quarter turns. After one turn the shown top left (0, 0) comes from the
// source's bottom left (0, 1).
Point to_source(Point p, std::uint8_t rotation) {
  switch (rotation % 4) {
    case 1:
      return {p.y, 1.0f - p.x};
    case 2:
      return {1.0f - p.x, 1.0f - p.y};
    case 3:
      return {1.0f - p.y, p.x};
    default:
      return p;
  }
}

bool inside(Point p) {
  return p.x >= -FIT_SLACK && p.x <= 1.0f + FIT_SLACK && p.y >= -FIT_SLACK &&
         p.y <= 1.0f + FIT_SLACK;
}

// max(0, v), with a NaN becoming 0.
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }

}  // namespace

CropTransform crop_frame_transform(const Adjustments& adjustments, std::uint32_t width,
                                   std::uint32_t height) {
  const TurnedCrop turned(adjustments.crop,
                          turned_aspect(width, height, adjustments.rotation));
  const Point q00 = to_source(turned.at(0.0f, 0.0f), adjustments.rotation);
  const Point q10 = to_source(turned.at(1.0f, 0.0f), adjustments.rotation);
  const Point q01 = to_source(turned.at(0.0f, 1.0f), adjustments.rotation);
  CropTransform m;
  // Three corners fix an affine map: q00 is the offset, and the edges to q10 and q01 are the
  // columns for u and v. A full crop with rotation 1 gives offset (0, 1), u column (0, -1) and v
  // column (1, 0).
  m.m02 = q00.x;
  m.m12 = q00.y;
  m.m00 = q10.x - q00.x;
  m.m01 = q01.x - q00.x;
  m.m10 = q10.y - q00.y;
  m.m11 = q01.y - q00.y;
  return m;
}

bool crop_fits_source(const Crop& crop, float aspect) {
  if (!validate_crop(crop)) return false;
  const TurnedCrop turned(crop, aspect);
  // The frame is convex, so four corners inside mean the whole crop is inside.
  return inside(turned.at(0.0f, 0.0f)) && inside(turned.at(1.0f, 0.0f)) &&
         inside(turned.at(1.0f, 1.0f)) && inside(turned.at(0.0f, 1.0f));
}

PixelRect crop_pixel_rect(const Crop& crop, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  float left = 0.0f, top = 0.0f, right = 1.0f, bottom = 1.0f;
  if (validate_crop(crop)) {
    left = crop.x;
    top = crop.y;
    right = crop.x + crop.width;
    bottom = crop.y + crop.height;
  }
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // Clamp in floating point before converting, so no value can leave the
  // integer range.
  auto floor_to = [](float v, std::uint32_t lo, std::uint32_t hi) {
    const float f = std::clamp(std::floor(v), static_cast<float>(lo), static_cast<float>(hi));
    return static_cast<std::uint32_t>(f);
  };
  auto ceil_to = [](float v, std::uint32_t lo, std::uint32_t hi) {
    const float f = std::clamp(std::ceil(v), static_cast<float>(lo), static_cast<float>(hi));
    return std::clamp(static_cast<std::uint32_t>(f), lo, hi);
  };
  // The integer min is needed above 2^24, where width - 1 may round up as a float. Keeping x0
  // below width leaves room for x0 + 1, so the result is at least one pixel wide. On 100 pixels,
  // edges at 25.5 and 75.5 give x0 = 25, x1 = 76.
  const std::uint32_t x0 = std::min(floor_to(left * w, 0, width - 1), width - 1);
  const std::uint32_t y0 = std::min(floor_to(top * h, 0, height - 1), height - 1);
  const std::uint32_t x1 = ceil_to(right * w, x0 + 1, width);
  const std::uint32_t y1 = ceil_to(bottom * h, y0 + 1, height);
  return {x0, y0, x1 - x0, y1 - y0};
}

void rotate_crop_quarter_turn(Adjustments& adjustments, bool clockwise) {
  Crop& crop = adjustments.crop;
  // All four values are taken before the crop is overwritten. A crop at (0.1, 0.2) sized 0.3 x 0.4
  // turns clockwise to (0.4, 0.1) sized 0.4 x 0.3.
  const float x = non_negative(1.0f - crop.y - crop.height);
  const float y = crop.x;
  const float w = crop.height;
  const float h = crop.width;
  if (clockwise) {
    crop.x = x;
    crop.y = y;
    adjustments.rotation = static_cast<std::uint8_t>((adjustments.rotation + 1) % 4);
  } else {
    // Counterclockwise is the clockwise result turned by a further half turn: the same example
    // lands at (0.2, 0.6). Adding 3 modulo 4 steps the rotation back without going below zero.
    crop.x = non_negative(1.0f - x - w);
    crop.y = non_negative(1.0f - y - h);
    adjustments.rotation = static_cast<std::uint8_t>((adjustments.rotation + 3) % 4);
  }
  crop.width = w;
  crop.height = h;
}

}  // namespace quorl
