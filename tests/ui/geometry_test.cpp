// The image view's and crop overlay's maths, without a window.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui/crop_check.h"
#include "ui/crop/crop.h"

namespace quorl::ui {
namespace {

constexpr float EPS = 1e-5f;

TEST(ViewGeometry, FitLeavesAMarginAndStaysPositiveInTinyPlacements) {
  struct Case {
    float w, h, dw, dh, scale;
  };
  const Case cases[] = {
      {632, 432, 3000, 2000, 0.2f},       // min(600 / 3000, 400 / 2000)
      {632, 1000, 3000, 2000, 0.2f},      // width decides
      {20, 432, 3000, 2000, 1.0f / 3000},  // max(W - 32, 1) keeps it positive
      {1e9f, 1e9f, 1, 1, 32.0f},          // upper limit
      {100, 100, 1e9f, 1e9f, 0.0001f},    // lower limit
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(fit_view_scale(c.w, c.h, c.dw, c.dh), c.scale, c.scale * 1e-5f)
        << c.w << "x" << c.h;
  }
}

TEST(ViewGeometry, ZoomKeepsThePointUnderThePointerAndItsLimits) {
  struct Case {
    float scale, factor;
    ImVec2 pan, pointer;
    float want_scale;
  };
  const ImVec2 centre(500, 400);
  const Case cases[] = {
      {0.5f, 2.0f, {0, 0}, {700, 300}, 1.0f},
      {0.5f, 0.5f, {30, -20}, {100, 600}, 0.25f},
      {20.0f, 4.0f, {10, 10}, {510, 410}, 32.0f},  // clamped at 32
      {0.0002f, 0.1f, {0, 0}, {0, 0}, 0.0001f},    // clamped at 0.0001
  };
  for (const Case& c : cases) {
    ViewTransform view{c.scale, {c.pan.x, c.pan.y}, true};
    // The photo point under the pointer, in source pixels from the photo centre.
    const float before_x = (c.pointer.x - centre.x - c.pan.x) / c.scale;
    const float before_y = (c.pointer.y - centre.y - c.pan.y) / c.scale;
    zoom_view_about(view, c.factor, c.pointer, centre);
    EXPECT_FLOAT_EQ(view.scale, c.want_scale);
    EXPECT_FALSE(view.auto_fit);
    EXPECT_NEAR((c.pointer.x - centre.x - view.pan[0]) / view.scale, before_x, 1e-2f);
    EXPECT_NEAR((c.pointer.y - centre.y - view.pan[1]) / view.scale, before_y, 1e-2f);
  }
  for (float factor : {0.0f, -1.0f, NAN, INFINITY}) {
    ViewTransform view{0.5f, {3, 4}, true};
    zoom_view_about(view, factor, ImVec2(1, 1), centre);
    EXPECT_EQ(view, (ViewTransform{0.5f, {3, 4}, true})) << factor;
  }
  EXPECT_FLOAT_EQ(scroll_zoom_factor(1.0f, 0.002f), std::exp(0.1f));
  EXPECT_FLOAT_EQ(scroll_zoom_factor(0.0f, 0.006f), 1.0f);
}

TEST(ViewGeometry, UnrotatedCropsSnapToWholeSourcePixels) {
  Adjustments a;
  a.crop = {0.0f, 0.0f, 0.0f, 0.3333f, 1.0f};
  // 0.3333 of 1000 pixels is 333.3: export keeps 334 columns.
  Rect frame = crop_rect_in_view(a, 1000, 500);
  EXPECT_FLOAT_EQ(frame[2], 0.334f);
  EXPECT_FLOAT_EQ(frame[3], 1.0f);
  // Turned once, the 500-pixel side is the width: 166.65 -> 167.
  a.rotation = 1;
  frame = crop_rect_in_view(a, 1000, 500);
  EXPECT_FLOAT_EQ(frame[2], 167.0f / 500.0f);
  // A rotated crop is shown as stored.
  a.crop = {0.5f, 0.1f, 0.2f, 0.3333f, 0.5f};
  frame = crop_rect_in_view(a, 1000, 500);
  EXPECT_EQ(frame, (Rect{0.1f, 0.2f, 0.3333f, 0.5f}));
  a.crop.angle = NAN;
  EXPECT_EQ(crop_rect_in_view(a, 1000, 500), (Rect{0.1f, 0.2f, 0.3333f, 0.5f}));
}

// The photo 400 x 300 points at (100, 100); the crop spans x 200-400, y 175-325.
TEST(CropHitTest, HandlesBordersAndTheRestOfThePhoto) {
  const ScreenRect photo{100, 100, 500, 400};
  const Crop crop{0.0f, 0.25f, 0.25f, 0.5f, 0.5f};
  const float r = 4.0f / 3.0f;
  using K = CropDragKind;
  struct Case {
    ImVec2 point;
    bool space;
    CropHit want;
  };
  const Case cases[] = {
      {{300, 221}, false, {K::Rotate, 0}},   // 20 points from the knob at (300, 201)
      {{300, 221.5f}, false, {K::New, 0}},
      {{224, 175}, false, {K::Resize, 0}},
      {{224.5f, 175}, false, {K::Move, 0}},  // the border band
      {{176, 151}, false, {K::Resize, 0}},
      {{175.5f, 150.5f}, false, {K::New, 0}},
      {{300, 167}, false, {K::Move, 0}},  // 8 outside, inclusive
      {{300, 166.5f}, false, {K::New, 0}},
      {{207.5f, 250}, false, {K::Move, 0}},  // less than 8 inside
      {{208, 250}, false, {K::New, 0}},
      {{300, 250}, false, {K::New, 0}},
      {{300, 250}, true, {K::Move, 0}},
      {{400, 325}, false, {K::Resize, 2}},
      {{380, 180}, false, {K::Resize, 1}},
      {{50, 50}, false, {K::None, 0}},
      {{501, 300}, false, {K::None, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hit_test_crop_handle(photo, crop, r, c.point, c.space), c.want)
        << c.point.x << "," << c.point.y;
  }
}

TEST(CropHitTest, SmallCropsFullFramesAndRotatedCrops) {
  const ScreenRect photo{100, 100, 500, 400};
  const float r = 4.0f / 3.0f;
  using K = CropDragKind;
  // 40 x 40 points at (300, 250): 20 points from corners 1 and 2, the lower index wins.
  const Crop small{0.0f, 0.5f, 0.5f, 0.1f, 40.0f / 300.0f};
  EXPECT_EQ(hit_test_crop_handle(photo, small, r, {340, 270}, false), (CropHit{K::Resize, 1}));
  // 30 x 30 points: the knob lies in the lower half and wins over the corners.
  const Crop tiny{0.0f, 0.5f, 0.5f, 0.075f, 0.1f};
  EXPECT_EQ(hit_test_crop_handle(photo, tiny, r, {315, 280}, false), (CropHit{K::Rotate, 0}));
  const Crop full{};
  EXPECT_EQ(hit_test_crop_handle(photo, full, r, {96, 250}, false), (CropHit{K::Move, 0}));
  EXPECT_EQ(hit_test_crop_handle(photo, full, r, {91.5f, 250}, false), (CropHit{K::None, 0}));
  EXPECT_EQ(hit_test_crop_handle(photo, full, r, {110, 250}, false), (CropHit{K::New, 0}));
  // Turned a quarter clockwise on screen about its centre (300, 250), the
  // 200 x 150 crop's top-left corner moves to (375, 150).
  const Crop turned{90.0f, 0.25f, 0.25f, 0.5f, 0.5f};
  EXPECT_EQ(hit_test_crop_handle(photo, turned, r, {375, 150}, false), (CropHit{K::Resize, 0}));
  EXPECT_EQ(hit_test_crop_handle(photo, turned, r, {200, 175}, false), (CropHit{K::New, 0}));
}

TEST(CropDrags, MoveStaysInsideTheFrame) {
  const float r = 4.0f / 3.0f;
  expect_crop(move_crop({0.0f, 0.25f, 0.25f, 0.5f, 0.5f}, 0.9f, -0.9f, r),
              {0.0f, 0.5f, 0.0f, 0.5f, 0.5f});
  EXPECT_NEAR(move_crop({30.0f, 0.25f, 0.25f, 0.5f, 0.5f}, 0.3f, 0.0f, r).x, 0.4397f, 1e-4f);
  // Wider than the frame once rotated: stays centred on that axis.
  EXPECT_NEAR(move_crop({45.0f, 0.0f, 0.0f, 1.0f, 1.0f}, 0.2f, 0.1f, r).x, 0.0f, EPS);
}

TEST(CropDrags, ResizeKeepsTheOppositeCornerAndTheLockedAspect) {
  const float r = 4.0f / 3.0f;
  const Crop crop{0.0f, 0.25f, 0.25f, 0.5f, 0.5f};
  struct Case {
    std::size_t corner;
    FramePoint target;
    std::optional<float> ratio;
    Crop want;
  };
  const Case cases[] = {
      {0, {0.1f, 0.1f}, std::nullopt, {0, 0.1f, 0.1f, 0.65f, 0.65f}},
      {0, {0.9f, 0.9f}, std::nullopt, {0, 0.749f, 0.749f, 0.001f, 0.001f}},
      {2, {0.9f, 0.9f}, 1.0f, {0, 0.25f, 0.25f, 0.4875f, 0.65f}},
      {1, {1.5f, -0.5f}, std::nullopt, {0, 0.25f, 0.0f, 0.75f, 0.75f}},
      {3, {0.0f, 1.0f}, 4.0f / 3.0f, {0, 0.0f, 0.25f, 0.75f, 0.75f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.corner);
    expect_crop(resize_crop_corner(crop, c.corner, c.target, c.ratio, r), c.want);
  }
}

TEST(CropDrags, RotatedResizeStaysInsideTheSource) {
  const float r = 1.5f;
  const Crop crop{10.0f, 0.3f, 0.3f, 0.4f, 0.4f};
  // Dragging corner 2 far out: the result is the largest that still fits.
  const Crop grown = resize_crop_corner(crop, 2, {1.4f, 1.4f}, std::nullopt, r);
  EXPECT_TRUE(crop_fits_source(grown, r));
  EXPECT_GT(grown.width, crop.width);
  EXPECT_FLOAT_EQ(grown.angle, 10.0f);
  // The opposite corner did not move.
  const FramePoint before = crop_corner(crop, 0, r);
  const FramePoint after = crop_corner(grown, 0, r);
  EXPECT_NEAR(before[0], after[0], 1e-4f);
  EXPECT_NEAR(before[1], after[1], 1e-4f);
  // A small drag inside fits as asked.
  const FramePoint target = crop_corner(crop, 2, r);
  const Crop same = resize_crop_corner(crop, 2, target, std::nullopt, r);
  expect_crop(same, crop, 1e-4f);
}

TEST(CropDrags, NewCropsGrowFromThePressWithinTheRoom) {
  const float r = 1.5f;
  struct Case {
    FramePoint press, pointer;
    std::optional<float> ratio;
    Crop want;
  };
  const Case cases[] = {
      {{0.2f, 0.3f}, {0.6f, 0.5f}, std::nullopt, {0, 0.2f, 0.3f, 0.4f, 0.2f}},
      {{0.6f, 0.5f}, {0.2f, 0.3f}, std::nullopt, {0, 0.2f, 0.3f, 0.4f, 0.2f}},
      {{0.4f, 0.4f}, {0.4f, 0.4f}, std::nullopt, {0, 0.4f, 0.4f, 0.001f, 0.001f}},
      // Started on the right edge it grows to the left.
      {{1.0f, 0.5f}, {1.2f, 0.7f}, std::nullopt, {0, 0.999f, 0.5f, 0.001f, 0.2f}},
      {{0.5f, 0.5f}, {2.0f, 2.0f}, std::nullopt, {0, 0.5f, 0.5f, 0.5f, 0.5f}},
      // 1 : 1 on a 3 : 2 frame is width / height = 2 / 3 in fractions.
      {{0.0f, 0.0f}, {0.6f, 0.6f}, 1.0f, {0, 0.0f, 0.0f, 0.4f, 0.6f}},
  };
  for (const Case& c : cases) {
    expect_crop(new_crop(c.press, c.pointer, c.ratio, r), c.want);
  }
}

TEST(CropDrags, RotateStopsAtTheLimitAndBackRestoresTheSize) {
  const float r = 1.5f;
  const Crop crop{0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  // From right of the centre to straight below it: a quarter turn, held at 45.
  const Crop turned = rotate_crop(crop, {0.9f, 0.5f}, {0.5f, 0.9f}, r);
  EXPECT_FLOAT_EQ(turned.angle, 45.0f);
  EXPECT_LT(turned.width, 1.0f);
  EXPECT_TRUE(crop_fits_source(turned, r));
  const Crop back = rotate_crop(crop, {0.9f, 0.5f}, {0.9f, 0.5f}, r);
  expect_crop(back, crop);
  // Across the wrap-around at 180 degrees the turn is the short way round.
  EXPECT_NEAR(rotate_crop(crop, {0.1f, 0.51f}, {0.1f, 0.49f}, r).angle, 1.9097f, 1e-3f);
  EXPECT_NEAR(rotate_crop(crop, {0.1f, 0.49f}, {0.1f, 0.51f}, r).angle, -1.9097f, 1e-3f);
}

TEST(CropDrags, ResizeDragKeepsThePointersOffsetFromTheCorner) {
  const float r = 4.0f / 3.0f;
  CropDrag drag{CropDragKind::Resize, 2, {0.74f, 0.76f}, {0.0f, 0.25f, 0.25f, 0.5f, 0.5f}};
  // Pressed 0.01 left and 0.01 below the corner at (0.75, 0.75); moved by (0.1, 0.05).
  expect_crop(drag_crop(drag, {0.84f, 0.81f}, std::nullopt, r), {0, 0.25f, 0.25f, 0.6f, 0.55f});
  drag.kind = CropDragKind::Move;
  expect_crop(drag_crop(drag, {0.84f, 0.81f}, std::nullopt, r), {0, 0.35f, 0.3f, 0.5f, 0.5f});
}

TEST(CropPanel, AspectChoicesAndTheAngleFit) {
  // 6000 x 4000: "1 : 1" at angle 0.
  expect_crop(aspect_crop(1.0f, 0.0f, 1.5f), {0, 1.0f / 6.0f, 0.0f, 2.0f / 3.0f, 1.0f});
  // Turned once (f = 2/3): "3 : 2" is the full width, centred.
  expect_crop(aspect_crop(1.5f, 0.0f, 4000.0f / 6000.0f), {0, 0.0f, 5.0f / 18.0f, 1.0f, 4.0f / 9.0f});
  EXPECT_EQ(crop_aspect_ratio(0, 1.5f), std::nullopt);
  EXPECT_EQ(crop_aspect_ratio(1, 1.25f), 1.25f);
  EXPECT_EQ(crop_aspect_label(5), "16 : 9");

  // 10 degrees on a full frame of 3 : 2 shrinks about the centre; 0 does not grow it back.
  const float f = 1.5f;
  const Crop tilted = fit_crop_to_frame(Crop{}, 10.0f, f);
  const float t = 10.0f * 0.017453292f;
  const float half_x = (std::cos(t) + std::sin(t) / f) / 2.0f;
  const float half_y = (f * std::sin(t) + std::cos(t)) / 2.0f;
  const float q = std::min(0.5f / half_x, 0.5f / half_y);
  expect_crop(tilted, {10.0f, 0.5f - q / 2, 0.5f - q / 2, q, q});
  EXPECT_TRUE(crop_fits_source(tilted, f));
  expect_crop(fit_crop_to_frame(tilted, 0.0f, f), {0.0f, tilted.x, tilted.y, q, q});
}

}  // namespace
}  // namespace quorl::ui
