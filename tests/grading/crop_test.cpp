/*
 * Checks how crop and rotation settings become geometry: the map from crop to source coordinates,
 * whether a turned crop stays inside the photo, its pixel rectangle, and a quarter turn applied to
 * the settings. Crop sides are fractions of the frame and angles are in degrees, so the photo's
 * shape enters as pixel sizes or as width over height. Expected values were chosen so that they
 * can be worked out by hand from the crop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "grading/grading.h"

namespace quorl {
namespace {

void expect_transform(const CropTransform& m, std::array<float, 6> expected, float tolerance,
                      const char* what) {
  const std::array<float, 6> got = {m.m00, m.m01, m.m02, m.m10, m.m11, m.m12};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], tolerance) << what << " " << i;
}

// Maps a point of the crop's unit square to source fractions. The third column is the offset,
// which is where the crop's (0, 0) corner lands.
CurvePoint apply(const CropTransform& m, float u, float v) {
  return {m.m00 * u + m.m01 * v + m.m02, m.m10 * u + m.m11 * v + m.m12};
}

TEST(CropFrameTransform, QuarterTurnsOfTheFullFrame) {
  struct Case {
    std::uint8_t rotation;
    std::array<float, 6> map;
  };
  const std::vector<Case> cases = {
      {0, {1, 0, 0, 0, 1, 0}},
      {1, {0, 1, 0, -1, 0, 1}},
      {2, {-1, 0, 1, 0, -1, 1}},
      {3, {0, -1, 1, 1, 0, 0}},
      {5, {0, 1, 0, -1, 0, 1}},  // taken modulo 4
  };
  for (const Case& c : cases) {
    Adjustments a;
    a.rotation = c.rotation;
    expect_transform(crop_frame_transform(a, 300, 200), c.map, 1e-6f, "rotation");
  }
  // A clockwise turn shows source (v, 1 - u) at crop point (u, v).
  Adjustments turned;
  turned.rotation = 1;
  const CurvePoint p = apply(crop_frame_transform(turned, 300, 200), 0.2f, 0.7f);
  EXPECT_NEAR(p.x, 0.7f, 1e-6f);
  EXPECT_NEAR(p.y, 0.8f, 1e-6f);
}

TEST(CropFrameTransform, FreeRotationAboutTheCropCentre) {
  Adjustments a;
  a.crop = {45.0f, 0.25f, 0.25f, 0.5f, 0.5f};
  // The linear terms are 0.5 * cos 45 = 0.3536. The offsets hold the centre at 0.5: the two x
  // terms cancel and leave 0.5, while y gets 0.5 - 0.3536 = 0.1464.
  const CropTransform m = crop_frame_transform(a, 1000, 1000);
  expect_transform(m, {0.3536f, -0.3536f, 0.5f, 0.3536f, 0.3536f, 0.1464f}, 1e-4f, "+45");
  EXPECT_TRUE(crop_fits_source(a.crop, 1.0f));

  a.crop.angle = -45.0f;
  const CropTransform n = crop_frame_transform(a, 1000, 1000);
  expect_transform(n, {0.3536f, 0.3536f, 0.1464f, -0.3536f, 0.3536f, 0.5f}, 1e-4f, "-45");
  // The centre stays put whatever the angle.
  const CurvePoint centre = apply(n, 0.5f, 0.5f);
  EXPECT_NEAR(centre.x, 0.5f, 1e-6f);
  EXPECT_NEAR(centre.y, 0.5f, 1e-6f);

  // On a 2:1 photo the rotation is done in pixels: the crop's corners stay a
  // rectangle in pixel units.
  Adjustments wide;
  wide.crop = {30.0f, 0.3f, 0.3f, 0.4f, 0.4f};
  const CropTransform w = crop_frame_transform(wide, 2000, 1000);
  // The map's columns are the crop's edges in source fractions. Scaling x by 2000 and y by 1000
  // turns them into pixels, where a right angle and true lengths can be checked.
  const float edge_u_x = w.m00 * 2000.0f, edge_u_y = w.m10 * 1000.0f;
  const float edge_v_x = w.m01 * 2000.0f, edge_v_y = w.m11 * 1000.0f;
  // Edges of 800 and 400 pixels: a dot product near 0 relative to 320000.
  EXPECT_NEAR(edge_u_x * edge_v_x + edge_u_y * edge_v_y, 0.0f, 1.0f);
  EXPECT_NEAR(std::hypot(edge_u_x, edge_u_y), 800.0f, 0.01f);
  EXPECT_NEAR(std::hypot(edge_v_x, edge_v_y), 400.0f, 0.01f);
}

TEST(CropFitsSource, TurnedCropsAndInvalidCrops) {
  struct Case {
    const char* what;
    Crop crop;
    float aspect;
    bool fits;
  };
  // Fit is judged in the photo's proportions. With height 1, the strip on the 2:1 photo is 2 by
  // 0.2 and spans (2 + 0.2) * 0.707 = 1.56 from top to bottom, too much; on the tall photo it is
  // 0.5 by 0.2 and spans 0.495, inside both sides. The 46 degree crop is small enough to fit and
  // is refused for its angle.
  const std::vector<Case> cases = {
      {"full frame", {0, 0, 0, 1, 1}, 1.5f, true},
      {"full frame turned 10 degrees", {10, 0, 0, 1, 1}, 1.5f, false},
      {"small centred crop turned 45", {45, 0.25f, 0.25f, 0.5f, 0.5f}, 1.0f, true},
      {"full-width strip turned 45 on a wide photo", {45, 0.0f, 0.4f, 1.0f, 0.2f}, 2.0f, false},
      {"the same strip fits a tall photo", {45, 0.0f, 0.4f, 1.0f, 0.2f}, 0.5f, true},
      {"invalid width", {0, 0, 0, 0, 1}, 1.0f, false},
      {"angle beyond 45", {46, 0.45f, 0.45f, 0.1f, 0.1f}, 1.0f, false},
  };
  for (const Case& c : cases) EXPECT_EQ(crop_fits_source(c.crop, c.aspect), c.fits) << c.what;
}

TEST(CropPixelRect, WidensOutwardAndNeverLeavesTheImage) {
  struct Case {
    Crop crop;
    std::uint32_t width, height;
    PixelRect expect;
  };
  // Near edges round down and far edges round up: 10.5 to 60.5 becomes 10 to 61, a width of 51. A
  // crop starting at x = 1 would begin past the last column, so it is pulled back to column 9.
  const std::vector<Case> cases = {
      {{0, 0.105f, 0.2f, 0.5f, 0.5f}, 100, 50, {10, 10, 51, 25}},
      {{0, 0, 0, 1, 1}, 640, 480, {0, 0, 640, 480}},
      {{0, 0.999f, 0.999f, 0.001f, 0.001f}, 10, 10, {9, 9, 1, 1}},
      {{0, 0.3f, 0.3f, 0.0f, 0.5f}, 100, 100, {0, 0, 100, 100}},  // invalid: whole image
      {{30, 0.25f, 0.25f, 0.5f, 0.5f}, 8, 8, {2, 2, 4, 4}},       // angle plays no part
      {{0, 0, 0, 1, 1}, 0, 50, {0, 0, 0, 0}},
      {{0, 1.0f, 0.0f, 0.000001f, 1.0f}, 10, 10, {9, 0, 1, 10}},  // a sliver at the edge
  };
  for (const Case& c : cases) {
    const PixelRect r = crop_pixel_rect(c.crop, c.width, c.height);
    EXPECT_EQ(r.x, c.expect.x);
    EXPECT_EQ(r.y, c.expect.y);
    EXPECT_EQ(r.width, c.expect.width);
    EXPECT_EQ(r.height, c.expect.height);
  }
}

TEST(RotateCropQuarterTurn, TurnsTheCropWithThePhoto) {
  Adjustments a;
  a.crop = {12.0f, 0.1f, 0.2f, 0.5f, 0.4f};
  a.exposure = 1.5f;

  Adjustments cw = a;
  // Clockwise, the new x is the space that was below the crop, 1 - 0.2 - 0.4 = 0.4, the new y is
  // the old x, and the sides swap.
  rotate_crop_quarter_turn(cw, true);
  EXPECT_FLOAT_EQ(cw.crop.x, 0.4f);
  EXPECT_FLOAT_EQ(cw.crop.y, 0.1f);
  EXPECT_FLOAT_EQ(cw.crop.width, 0.4f);
  EXPECT_FLOAT_EQ(cw.crop.height, 0.5f);
  EXPECT_EQ(cw.rotation, 1);
  EXPECT_EQ(cw.crop.angle, 12.0f);
  EXPECT_EQ(cw.exposure, 1.5f);

  Adjustments ccw = a;
  // Counter-clockwise, the new y is the space that was right of the crop, 1 - 0.1 - 0.5 = 0.4, and
  // rotation wraps from 0 to 3.
  rotate_crop_quarter_turn(ccw, false);
  EXPECT_FLOAT_EQ(ccw.crop.x, 0.2f);
  EXPECT_FLOAT_EQ(ccw.crop.y, 0.4f);
  EXPECT_FLOAT_EQ(ccw.crop.width, 0.4f);
  EXPECT_FLOAT_EQ(ccw.crop.height, 0.5f);
  EXPECT_EQ(ccw.rotation, 3);

  Adjustments round = a;
  for (int i = 0; i < 4; ++i) rotate_crop_quarter_turn(round, true);
  EXPECT_EQ(round.rotation, 0);
  EXPECT_NEAR(round.crop.x, a.crop.x, 1e-6f);
  EXPECT_NEAR(round.crop.y, a.crop.y, 1e-6f);
  EXPECT_NEAR(round.crop.width, a.crop.width, 1e-6f);
  EXPECT_NEAR(round.crop.height, a.crop.height, 1e-6f);

  // Rotation 3 turned clockwise wraps to 0, and a counter-clockwise turn undoes it.
  Adjustments back = a;
  back.rotation = 3;
  rotate_crop_quarter_turn(back, true);
  EXPECT_EQ(back.rotation, 0);
  rotate_crop_quarter_turn(back, false);
  EXPECT_EQ(back.rotation, 3);
  EXPECT_NEAR(back.crop.x, a.crop.x, 1e-6f);
  EXPECT_NEAR(back.crop.y, a.crop.y, 1e-6f);
  EXPECT_NEAR(back.crop.width, a.crop.width, 1e-6f);
  EXPECT_NEAR(back.crop.height, a.crop.height, 1e-6f);

  // A crop beyond the frame clamps to 0 instead of going negative.
  Adjustments over;
  over.crop = {0, 0.0f, 0.3f, 1.0f, 0.9f};
  rotate_crop_quarter_turn(over, true);
  EXPECT_EQ(over.crop.x, 0.0f);
}

}  // namespace
}  // namespace quorl
