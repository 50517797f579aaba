// Crops compared field by field within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include "ui/crop/crop.h"

namespace quorl::ui {

inline void expect_crop(const Crop& got, const Crop& want, float eps = 1e-5f) {
  EXPECT_NEAR(got.angle, want.angle, eps);
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.width, want.width, eps);
  EXPECT_NEAR(got.height, want.height, eps);
}

}  // namespace quorl::ui
