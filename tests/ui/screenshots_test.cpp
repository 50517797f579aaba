// Pictures of the image view's states in build/screenshots/, for people to
// look at; each also checks what it shows.
#include <cmath>

#include "app/commands.h"
#include "tests/ui/harness.h"

namespace quorl::test {
namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// leave the test body itself, before a harness is made there.
#define SKIP_WITHOUT_DISPLAY() \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)"

const std::filesystem::path kPhoto =
    std::filesystem::path(QUORL_TESTDATA) / "jpeg" / "nolmoonen_006mp-cathedral_444.jpg";

// A photo that cannot be loaded is noted as a failure and an empty preview returned, so the caller
// still gets a value. ASSERT_TRUE cannot be used here, as it returns nothing.
PreviewImage sample_photo() {
  auto preview = load_preview(kPhoto, PREVIEW_MAX_EDGE);
  EXPECT_TRUE(preview) << preview.error();
  return preview ? *preview : PreviewImage{};
}

// Mean brightness and spread of the grey levels inside `r`.
struct Levels {
  double mean = 0, deviation = 0;
};
Levels levels(const shell::RgbaImage& image, const ScreenRect& r) {
  double sum = 0, sum2 = 0;
  std::size_t n = 0;
  // Starts 2 points inside the edges and takes every fourth point each way: a 40 by 40 area gives
  // 9 by 9 samples.
  for (float y = r.min_y + 2; y < r.max_y - 2; y += 4) {
    for (float x = r.min_x + 2; x < r.max_x - 2; x += 4) {
      const Rgb p = pixel(image, x, y);
      const double v = (p.r + p.g + p.b) / 3.0;
      sum += v;
      sum2 += v * v;
      ++n;
    }
  }
  const double mean = sum / double(n);
  // The spread is the root of the mean square less the squared mean. On a flat fill, rounding can
  // take that difference just below zero, where the root would be NaN, hence the clamp.
  return {mean, std::sqrt(std::max(0.0, sum2 / double(n) - mean * mean))};
}

// A step that captures the frame and writes it as `name`.
Step shot(const char* name, std::function<void(const shell::RgbaImage&, Harness&)> check = {}) {
  // `name` and `check` are copied into the callback because the picture arrives after the step has
  // run. The harness is held by reference and has to outlive its run. A failed capture leaves the
  // callback before anything is written or checked.
  return [name, check](Harness& h, shell::Frame& frame) {
    frame.capture([&h, name, check](Result<shell::RgbaImage> image) {
      ASSERT_TRUE(image) << image.error();
      write_screenshot(*image, name);
      if (check) check(*image, h);
    });
  };
}

TEST(Screenshots, ThePhotoDevelopedZoomedAndCompared) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  with_photo(h, sample_photo());
  // Set by the first picture and read by the two after it, so the order of the steps matters.
  double plain_mean = 0;
  h.steps = {
      shot("develop-photo",
           [&](const shell::RgbaImage& image, Harness& h) {
             const Levels photo = levels(image, *h.app.image_rect);
             EXPECT_GT(photo.deviation, 10.0) << "the photo area is not blank";
             plain_mean = photo.mean;
           }),
      [](Harness& h, shell::Frame&) { h.app.library.photos[0].edits.exposure = 1.0f; },
      shot("develop-photo-brighter",
           [&](const shell::RgbaImage& image, Harness& h) {
             EXPECT_GT(levels(image, *h.app.image_rect).mean, plain_mean + 15.0);
           }),
      [](Harness& h, shell::Frame&) { h.app.compare_held = true; },
      shot("develop-compare",
           [&](const shell::RgbaImage& image, Harness& h) {
             // The grade is bypassed: back to the plain exposure.
             EXPECT_NEAR(levels(image, *h.app.image_rect).mean, plain_mean, 2.0);
           }),
      [](Harness& h, shell::Frame&) {
        h.app.compare_held = false;
        h.move({500, 300});
        // The empty step that follows gives the view a frame to take the scroll in before the
        // zoomed picture is asked for.
        h.pointer.wheel = 8.0f;
      },
      [](Harness&, shell::Frame&) {},
      shot("develop-photo-zoomed",
           [](const shell::RgbaImage&, Harness& h) { EXPECT_GT(h.app.view.scale, 0.2f); }),
  };
  ASSERT_TRUE(h.run("screenshots-develop", 1440, 960)) << h.failure;
}

TEST(Screenshots, TheCropToolWithItsPanel) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  with_photo(h, sample_photo());
  h.panel = true;
  h.app.prepare_grid = false;
  h.app.library.photos[0].edits.crop = {6.0f, 0.18f, 0.16f, 0.6f, 0.62f};
  double dimmed_corner = 0, uncropped_corner = 0;
  // The photo's top-left corner, outside the crop.
  auto corner = [](const Harness& h) {
    // Read anew at each call, from the rectangle the photo has in that frame.
    const ScreenRect& r = *h.app.image_rect;
    return ScreenRect{r.min_x, r.min_y, r.min_x + 40, r.min_y + 40};
  };
  h.steps = {
      [](Harness& h, shell::Frame&) { toggle_crop_tool(h.app); },
      [](Harness& h, shell::Frame&) {
        // Hover the bottom-right corner so its bracket lights up.
        const ScreenRect& r = *h.app.image_rect;
        // The corner's place depends on the photo's width over its height as well as on the crop,
        // since the crop is tilted.
        const Crop& crop = h.app.library.photos[0].edits.crop;
        h.move(ui::to_screen(r, ui::crop_corner(crop, 2, (r.max_x - r.min_x) / (r.max_y - r.min_y))));
      },
      [](Harness&, shell::Frame&) {},
      shot("crop-tool",
           [&](const shell::RgbaImage& image, Harness& h) {
             dimmed_corner = levels(image, corner(h)).mean;
           }),
      [](Harness& h, shell::Frame&) { h.app.library.photos[0].edits.crop = Crop{}; },
      shot("crop-tool-full-frame",
           [&](const shell::RgbaImage& image, Harness& h) {
             uncropped_corner = levels(image, corner(h)).mean;
           }),
  };
  ASSERT_TRUE(h.run("screenshots-crop", 1440, 960)) << h.failure;
  // Outside the crop the photo is dimmed.
  EXPECT_GT(uncropped_corner, 20.0);
  // The means come from two pictures, so they are compared after the run. With an undimmed corner
  // of 20, the dimmed one has to be below 12.
  EXPECT_LT(dimmed_corner, 0.6 * uncropped_corner);
}

TEST(Screenshots, EmptyAndWaitingStates) {
  SKIP_WITHOUT_DISPLAY();
  {
    // Each state has a harness in a block of its own, so the first is destroyed before the second
    // is made.
    Harness h;
    h.steps = {shot("image-view-empty-library")};
    ASSERT_TRUE(h.run("screenshots-empty", 1440, 960)) << h.failure;
  }
  {
    Harness h;
    h.app = workspace(2);
    h.app.load_failures[1] = "The file could not be read";
    h.steps = {shot("image-view-load-failed")};
    ASSERT_TRUE(h.run("screenshots-failed", 1440, 960)) << h.failure;
  }
}

}  // namespace
}  // namespace quorl::test
