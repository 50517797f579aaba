// Tiled full-resolution rendering on the machine's Vulkan device (lavapipe).
#include "export/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "gpu_helpers.h"
#include "helpers.h"
#include "tests/support/results.h"
#include "tests/support/wait.h"

namespace quorl {
namespace {

using test::interactive_draw;
using test::synthetic_photo;

// Pixel (i, j) of the photo after `turns` clockwise quarter turns.
const std::uint8_t* turned_pixel(const DecodedImage& image, unsigned turns, std::uint32_t i,
                                 std::uint32_t j) {
  // Maps a pixel of the turned picture back to the photo. For a 3 x 2 photo turned once, the
  // output is 2 x 3 and its pixel (0, 0) reads x = 0, y = 2 - 1 - 0 = 1, the photo's bottom left.
  // There is no bounds check, so i and j must lie inside the turned size.
  const std::uint32_t w = image.image.width, h = image.image.height;
  std::uint32_t x = i, y = j;
  switch (turns % 4) {
    case 1:
      x = j, y = h - 1 - i;
      break;
    case 2:
      x = w - 1 - i, y = h - 1 - j;
      break;
    case 3:
      x = w - 1 - j, y = i;
      break;
  }
  // Three bytes a pixel, so this suits 8-bit RGB photos and not float ones. The pointer goes into
  // the photo's own samples and is valid as long as they are.
  return &image.image.samples[(std::size_t{y} * w + x) * 3];
}

TEST(ExportPlanTest, TileEdgeFollowsTheDeviceLimitAndTheCropAngle) {
  struct Case {
    std::uint32_t limit;
    float angle;
    std::uint32_t tile;
  };
  // Upright tiles are capped at 1024 and at the device limit, so 600 gives 600, and -0.0 counts as
  // upright. Rotated tiles are capped at 512; the smaller results fit (limit - 4) / 2 in whole
  // numbers: 600 gives 298, 6 gives 1 and 5 gives 0, which means no tile fits. A NaN angle is
  // handled as rotated.
  const Case cases[] = {
      {8192, 0.0f, 1024}, {8192, -0.0f, 1024}, {8192, 45.0f, 512}, {8192, NAN, 512},
      {600, 0.0f, 600},   {600, 10.0f, 298},   {6, 1.0f, 1},       {5, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.angle);
    EXPECT_EQ(export_tile_edge(c.limit, c.angle), c.tile);
  }
}

TEST(ExportPlanTest, RefusalsAndOutputSizes) {
  const auto info_of = [](std::uint32_t w, std::uint32_t h) {
    PreviewInfo info;
    info.source_size = {w, h};
    return info;
  };
  Adjustments plain;
  Adjustments turned_crop;
  turned_crop.rotation = 1;
  // The crop's fields are angle, x, y, width and height, as fractions of the turned photo. The
  // turn makes 3000 x 2000 into 2000 x 3000, and half of both sides is the expected 1000 x 1500.
  turned_crop.crop = {0.0f, 0.25f, 0.0f, 0.5f, 0.5f};
  Adjustments rotated;
  // With a limit of 5 a rotated crop has a tile edge of 0, so the plan must be refused, or a loop
  // stepping by the tile edge would not advance.
  rotated.crop.angle = 30.0f;
  Adjustments nan_exposure;
  nan_exposure.exposure = NAN;

  struct Case {
    const char* name;
    std::uint32_t w, h;
    PreviewInfo info;
    Adjustments settings;
    std::uint32_t limit;
    const char* message;  // null: accepted with out_w x out_h
    std::uint32_t out_w, out_h;
  };
  // 512 MiB is 536,870,912 bytes, which at three bytes a pixel holds 178,956,970 pixels with two
  // bytes left. 13,765,920 x 13 is 178,956,960 and passes; 3,033,169 x 59 is 178,956,971 and is
  // refused.
  const Case cases[] = {
      {"whole photo", 3000, 2000, info_of(3000, 2000), plain, 8192, nullptr, 3000, 2000},
      {"quarter turn swaps the frame", 3000, 2000, info_of(3000, 2000), turned_crop, 8192, nullptr,
       1000, 1500},
      // 178,956,970 pixels fit exactly but have no factor pair a float crop
      // holds exactly; 10 pixels below stands in for the boundary.
      {"just inside the budget", 13'765'920, 13, info_of(13'765'920, 13), plain, 8192, nullptr,
       13'765'920, 13},
      {"one pixel over the budget", 3'033'169, 59, info_of(3'033'169, 59), plain, 8192,
       "Export exceeds the 512 MiB output safety budget"},
      {"decoded size differs from the preview's source", 3000, 2000, info_of(2000, 3000), plain,
       8192, "Source dimensions changed; reopen the image"},
      {"empty image", 0, 2000, info_of(0, 2000), plain, 8192,
       "Source dimensions changed; reopen the image"},
      {"device too small for rotated tiles", 3000, 2000, info_of(3000, 2000), rotated, 5,
       "Source dimensions changed; reopen the image"},
      {"settings out of range", 30, 20, info_of(30, 20), nan_exposure, 8192,
       "Invalid export adjustments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_export(c.w, c.h, c.info, c.settings, c.limit);
    // Refused rows leave out_w and out_h out, which makes them 0. The branch must end in continue,
    // since a refused plan has no sizes to compare.
    if (c.message) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), c.message);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->width, c.out_w);
    EXPECT_EQ(plan->height, c.out_h);
  }
}

TEST(ExportPlanTest, RotatedCropTouchingTheBorderIsShrunkAboutItsCentre) {
  Adjustments settings;
  // Turned by 20 degrees, the full frame would need about 3000 * 0.342 + 2000 * 0.940 = 2906 rows
  // of a photo that has 2000. The shrink factor can therefore be at most about 0.69.
  settings.crop = {20.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  auto plan = plan_export(
      3000, 2000,
      [] {
        PreviewInfo info;
        info.source_size = {3000, 2000};
        return info;
      }(),
      settings, 8192);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->rotated);
  EXPECT_EQ(plan->tile, 512u);
  const Crop& fitted = plan->settings.crop;
  EXPECT_LT(fitted.width, 1.0f);
  EXPECT_NEAR(fitted.x + fitted.width / 2, 0.5f, 1e-6);
  EXPECT_NEAR(fitted.y + fitted.height / 2, 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(fitted.width, fitted.height) << "shrunk by one factor";
  // 1.5 is the photo's width over its height, 3000 / 2000. The fit depends on it because the crop
  // is stored in fractions while the rotation happens in pixels.
  EXPECT_TRUE(crop_fits_source(fitted, 1.5f));
  // The output size comes from the shrunk crop and not from the one asked for, so callers must
  // take width and height from the plan.
  EXPECT_EQ(plan->width, static_cast<std::uint32_t>(std::lround(3000 * fitted.width)));
  EXPECT_EQ(plan->height, static_cast<std::uint32_t>(std::lround(2000 * fitted.height)));

  // Every tile's source region holds its corners with a pixel to spare and
  // stays inside the image.
  for (std::uint32_t y0 = 0; y0 < plan->height; y0 += plan->tile) {
    for (std::uint32_t x0 = 0; x0 < plan->width; x0 += plan->tile) {
      // The output need not be a multiple of 512, so the last column and row of tiles are cut to
      // what is left.
      const std::uint32_t tw = std::min(plan->tile, plan->width - x0);
      const std::uint32_t th = std::min(plan->tile, plan->height - y0);
      const TileSource tile = export_tile_source(*plan, 3000, 2000, x0, y0, tw, th);
      EXPECT_LE(tile.region.x + tile.region.width, 3000u);
      EXPECT_LE(tile.region.y + tile.region.height, 2000u);
      // The margin is clipped where the region meets the image's edge.
      const PixelRect& r = tile.region;
      // A region starting at x = 100 may have no corner left of 101, give or take 0.001 for float
      // rounding. One starting at 0 has no pixel to spare on that side, so there the bound is the
      // image's edge itself.
      const float left = r.x == 0 ? 0.0f : r.x + 1.0f;
      const float top = r.y == 0 ? 0.0f : r.y + 1.0f;
      const float right = r.x + r.width == 3000 ? 3000.0f : r.x + r.width - 1.0f;
      const float bottom = r.y + r.height == 2000 ? 2000.0f : r.y + r.height - 1.0f;
      for (const auto& corner : tile.corners) {
        EXPECT_GE(corner[0], left - 1e-3f);
        EXPECT_LE(corner[0], right + 1e-3f);
        EXPECT_GE(corner[1], top - 1e-3f);
        EXPECT_LE(corner[1], bottom + 1e-3f);
      }
    }
  }
}

class RenderExportTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, which is why the tests use device_ without
  // checking it.
  void SetUp() override {
    device_ = test::test_device();
    if (!device_) GTEST_SKIP() << "no Vulkan device";
  }
  std::shared_ptr<gpu::Device> device_;
  // Passed to the renders as their cancel flag. GoogleTest builds a new fixture for each test, so
  // a flag left set does not reach the next one.
  std::atomic<bool> cancel_{false};
};

TEST_F(RenderExportTest, TilesReproduceTheSourceUnderEveryQuarterTurnAndCrop) {
  // 2100 x 1100 with 1024-pixel tiles: three columns (the last 52 wide) and
  // two rows (the last 76 high), more or fewer once turned and cropped.
  const DecodedImage photo = synthetic_photo(2100, 1100);
  struct Case {
    std::uint8_t turns;
    Crop crop;
  };
  const Case cases[] = {
      {0, {}}, {1, {0.0f, 0.1f, 0.05f, 0.8f, 0.9f}},      {2, {0.0f, 0.013f, 0.2f, 0.5f, 0.7f}},
      {3, {}}, {0, {0.0f, 0.5f, 0.5f, 0.0004f, 0.0008f}},  // under a pixel: widened to one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.turns} << " turns, crop " << c.crop.x << ","
                                    << c.crop.y << " " << c.crop.width << "x" << c.crop.height);
    Adjustments settings;
    settings.rotation = c.turns;
    settings.crop = c.crop;
    const bool swap = c.turns % 2 == 1;
    // The crop applies to the turned photo, so an odd number of turns swaps the sides first. The
    // second case takes 0.8 of 1100 by 0.9 of 2100, about 880 x 1890. The last one asks for 0.84 x
    // 0.88 pixels and still yields one pixel.
    const PixelRect rect = crop_pixel_rect(c.crop, swap ? 1100 : 2100, swap ? 2100 : 1100);

    auto rendered = render_export(device_, photo, test::info_for(photo), settings, cancel_);
    ASSERT_TRUE(rendered) << rendered.error();
    ASSERT_EQ(rendered->width, rect.width);
    ASSERT_EQ(rendered->height, rect.height);
    int worst = 0;
    for (std::uint32_t j = 0; j < rect.height; ++j) {
      for (std::uint32_t i = 0; i < rect.width; ++i) {
        // rect.x and rect.y lead from the cropped output to the turned photo, and turned_pixel
        // leads from there to the source. Keeping the worst difference gives one failure for the
        // whole picture instead of one for each wrong pixel.
        const std::uint8_t* want = turned_pixel(photo, c.turns, rect.x + i, rect.y + j);
        const std::uint8_t* got = &rendered->rgb[(std::size_t{j} * rect.width + i) * 3];
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{want[k]} - int{got[k]}));
      }
    }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(RenderExportTest, RowsOfTilesAreReportedOnlyOnceFinalUntilACancel) {
  // An encoder reads the rows reported so far while later tiles render: each
  // report must cover exactly the rows that will not change any more. Tiles
  // are cut and submitted ahead of the one that finishes; a cancel set at a
  // report must still end the call at the next tile, reporting no more rows.
  const DecodedImage photo = synthetic_photo(2100, 2100);
  // The limit of 16384 leaves the upright tile edge at 1024, so 2100 rows make three rows of tiles
  // ending at 1024, 2048 and 2100.
  auto plan = plan_export(2100, 2100, test::info_for(photo), Adjustments{}, 16384);
  ASSERT_TRUE(plan);
  for (const bool cancel_at_first_report : {false, true}) {
    SCOPED_TRACE(cancel_at_first_report ? "cancelled at the first report" : "to the end");
    cancel_ = false;
    auto output = allocate_export(plan->width, plan->height);
    ASSERT_TRUE(output);
    std::vector<std::uint32_t> ends;
    std::vector<std::vector<std::uint8_t>> seen;
    auto rendered = render_export_into(device_, photo, test::info_for(photo), Adjustments{},
                                       cancel_, *output, [&](std::uint32_t end) {
                                         ends.push_back(end);
                                         // Copies rows 0 to end - 1 as they are at the moment of
                                         // the report. A later write to a row already reported
                                         // then shows up in the comparison with the finished
                                         // output.
                                         seen.emplace_back(output->rgb.begin(),
                                                           output->rgb.begin() + end * 2100 * 3);
                                         // The flag is set inside the callback, before the render
                                         // goes on, so the report of 2048 must not come.
                                         if (cancel_at_first_report) cancel_ = true;
                                       });
    if (cancel_at_first_report) {
      ASSERT_FALSE(rendered);
      EXPECT_EQ(rendered.error(), "Export cancelled");
      EXPECT_THAT(ends, ::testing::ElementsAre(1024u));
      continue;
    }
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_THAT(ends, ::testing::ElementsAre(1024u, 2048u, 2100u));
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(ends[i]);
      EXPECT_TRUE(std::equal(seen[i].begin(), seen[i].end(), output->rgb.begin()));
    }
  }
}

TEST(SourceRowsTest, ReadersWaitForTheirRowsAndAnAbandonWaitsForReaders) {
  SourceRows rows;
  std::atomic<int> stage{0};
  std::thread reader([&] {
    // acquire blocks until that many rows are published or the picture is abandoned. A true result
    // is a hold on the picture that has to be given back with release.
    EXPECT_TRUE(rows.acquire(100));
    stage = 1;
    // Held while the picture is read: the abandon below must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stage = 2;
    rows.release();
    // 150 rows are published at most, so asking for 200 cannot succeed. It waits for the abandon
    // or finds it already made, and returns false in both orders.
    EXPECT_FALSE(rows.acquire(200)) << "an abandoned picture is never read again";
  });
  // publish takes the number of rows ready from the top, not the number added. Were they summed,
  // 60 and 99 would make 159 and wake the reader too early.
  rows.publish(60);
  rows.publish(99);
  // Gives a reader that wakes wrongly the time to show it. A slow machine cannot make the next
  // check fail, since stage then merely stays 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(stage.load(), 0) << "rows 99 of 100 are not enough";
  rows.publish(150);
  // Not an ASSERT: the abandon below lets a reader that never woke go.
  EXPECT_TRUE(test::wait_until([&] { return stage.load() != 0; }))
      << "rows 150 of 100 did not wake the reader";
  rows.abandon();
  // The reader sets stage to 2 before it releases, so an abandon that waits for the release must
  // find 2 here.
  EXPECT_EQ(stage.load(), 2) << "abandon returned while the picture was being read";
  reader.join();

  SourceRows whole;
  whole.complete();
  EXPECT_TRUE(whole.acquire(std::numeric_limits<std::uint32_t>::max()));
  whole.release();
}

// A picture whose rows a decoder writes and publishes a few at a time, from
// the top, on a thread of its own; unwritten rows are zero.
class RowByRowDecoder {
 public:
  // The thread keeps references to all three objects, so they must outlive the decoder, whose
  // destructor joins the thread.
  RowByRowDecoder(const DecodedImage& photo, DecodedImage& target, SourceRows& rows,
                  std::uint32_t abandon_at)
      : thread_([&photo, &target, &rows, abandon_at] {
          const std::size_t row_bytes = std::size_t{photo.image.width} * 3;
          for (std::uint32_t y = 0; y < photo.image.height; y += 50) {
            // Checked at the start of each step of 50 rows: with 1300, rows 0 to 1299 are written
            // and published before the abandon. A value equal to the photo's height is not
            // reached, because the loop ends first.
            if (y >= abandon_at) {
              rows.abandon();
              return;
            }
            const std::uint32_t end = std::min(y + 50, photo.image.height);
            std::copy(photo.image.samples.begin() + y * row_bytes,
                      photo.image.samples.begin() + end * row_bytes,
                      target.image.samples.begin() + y * row_bytes);
            // Must follow the copy: a publish lets a waiting reader go, and it may read at once up
            // to row end - 1.
            rows.publish(end);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~RowByRowDecoder() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(RenderExportTest, TilesOfAPictureStillBeingDecodedWaitForTheirRows) {
  // Every tile must be cut only once all its source rows are written: a tile
  // cut early shows zero rows. A quarter turn makes the first output tiles
  // need the source's last rows.
  const DecodedImage photo = synthetic_photo(2100, 1500);
  struct Case {
    const char* name;
    std::uint8_t turns;
    bool prepared;
  };
  // In the quarter turn, output column 0 reads source row 1500 - 1 - 0 = 1499, so the first tile
  // waits for the decoder's last publish.
  const Case cases[] = {{"upright, GPU objects made ahead", 0, true},
                        {"upright", 0, false},
                        {"a quarter turn", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adjustments settings;
    settings.rotation = c.turns;
    settings.exposure = 0.4f;
    auto expected = render_export(device_, photo, test::info_for(photo), settings, cancel_);
    ASSERT_TRUE(expected) << expected.error();

    DecodedImage arriving = photo;
    std::fill(arriving.image.samples.begin(), arriving.image.samples.end(), std::uint8_t{0});
    // Made in all three cases but handed over in the first alone; the others pass null and the
    // render does without it.
    auto prepared = prepare_export_render(device_, settings, false);
    ASSERT_TRUE(prepared) << prepared.error();
    auto plan = plan_export(2100, 1500, test::info_for(photo), settings, 16384);
    ASSERT_TRUE(plan);
    auto output = allocate_export(plan->width, plan->height);
    ASSERT_TRUE(output);
    SourceRows rows;
    Result<void> rendered;
    {
      // The inner block joins the decoder's thread before the output is compared and before
      // arriving and rows are destroyed.
      RowByRowDecoder decoder(photo, arriving, rows, photo.image.height);
      rendered = render_export_into(
          device_, arriving, test::info_for(photo), settings, cancel_, *output,
          [](std::uint32_t) {}, c.prepared ? &*prepared : nullptr, &rows);
    }
    ASSERT_TRUE(rendered) << rendered.error();
    // Both renders use the same settings and device, so waiting for rows may not change a single
    // byte.
    EXPECT_EQ(test::max_difference(*output, *expected), 0);
  }
}

TEST_F(RenderExportTest, AnAbandonedPictureEndsTheRender) {
  const DecodedImage photo = synthetic_photo(2100, 2100);
  DecodedImage arriving = photo;
  auto plan = plan_export(2100, 2100, test::info_for(photo), Adjustments{}, 16384);
  ASSERT_TRUE(plan);
  auto output = allocate_export(plan->width, plan->height);
  ASSERT_TRUE(output);
  SourceRows rows;
  // The second row of tiles covers source rows 1024 to 2047 and cannot be cut from 1300 rows. The
  // list therefore ends up empty or holding 1024, and Each accepts both.
  std::vector<std::uint32_t> ends;
  Result<void> rendered;
  {
    // The decoder fails after 1300 rows: the first row of tiles is whole.
    RowByRowDecoder decoder(photo, arriving, rows, 1300);
    rendered = render_export_into(
        device_, arriving, test::info_for(photo), Adjustments{}, cancel_, *output,
        [&](std::uint32_t end) { ends.push_back(end); }, nullptr, &rows);
  }
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error(), "The source could not be decoded");
  // Tiles already cut may still finish, but none past the rows it had.
  EXPECT_THAT(ends, ::testing::Each(::testing::Le(1024u)));
}

TEST_F(RenderExportTest, MatchesTheInteractiveDrawForDevelopSettings) {
  const DecodedImage photo = synthetic_photo(1300, 700);
  const PreviewImage preview = test::whole_preview(photo);

  struct Case {
    const char* name;
    Adjustments settings;
  };
  std::vector<Case> cases;
  {
    Adjustments a;
    a.exposure = 1.0f;
    a.contrast = 1.3f;
    cases.push_back({"exposure and contrast", a});
  }
  {
    Adjustments a;
    a.black_and_white = true;
    a.crop = {0.0f, 0.2f, 0.1f, 0.6f, 0.7f};
    cases.push_back({"black and white, cropped", a});
  }
  {
    Adjustments a;
    a.saturation = 0.4f;
    a.temperature = 0.3f;
    const CurvePoint points[] = {{0.0f, 0.1f}, {0.5f, 0.7f}, {1.0f, 0.9f}};
    a.curves[0] = quorl::test::value_of(curve_from_points(points));
    a.rotation = 1;
    cases.push_back({"curve, temperature and a quarter turn", a});
  }
  {
    Adjustments a;
    // 0.8 of the frame is 1040 x 560 pixels. At 10 degrees that spans about 732 of the photo's 700
    // rows, so this crop is shrunk too, to at most about 994 x 535, which still takes two columns
    // and two rows of tiles.
    a.crop = {10.0f, 0.1f, 0.1f, 0.8f, 0.8f};
    a.exposure = -0.5f;
    cases.push_back({"free rotation over several 512-pixel tiles", a});
  }
  {
    Adjustments a;
    a.crop = {-33.0f, 0.0f, 0.0f, 1.0f, 1.0f};
    a.rotation = 3;
    a.negative.enabled = true;
    cases.push_back({"negative, turned, rotated crop shrunk to fit", a});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rendered = render_export(device_, photo, test::info_for(photo), c.settings, cancel_);
    ASSERT_TRUE(rendered) << rendered.error();
    // Planned again for its settings: the render shrinks a rotated crop to fit, and the single
    // draw must be given that same shrunk crop to show the same part of the photo.
    auto plan = plan_export(1300, 700, test::info_for(photo), c.settings, 16384);
    ASSERT_TRUE(plan);
    auto expected =
        interactive_draw(device_, preview, plan->settings, rendered->width, rendered->height);
    ASSERT_TRUE(expected) << expected.error();
    // Tiles sample the same texels with the same weights as the one draw.
    EXPECT_LE(test::max_difference(*rendered, *expected), 2);
    // The bound on the largest difference alone would accept a whole tile that is two levels off;
    // the bound on the mean does not.
    EXPECT_LT(test::mean_difference(*rendered, *expected), 0.05);
    // And the settings did something: the output is not the plain photo.
    auto plain =
        interactive_draw(device_, preview, Adjustments{}, rendered->width, rendered->height);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_GT(test::mean_difference(*rendered, *plain), 1.0);
  }
}

TEST_F(RenderExportTest, LinearSourcesRenderThroughHalfFloatTiles) {
  DecodedImage linear;
  linear.linear = true;
  linear.format = "Test RAW · linear";
  linear.image.width = 1100;
  linear.image.height = 300;
  linear.image.layout = PixelLayout::Rgb32F;
  // Twelve bytes a pixel: three 32-bit floats.
  linear.image.samples.resize(std::size_t{1100} * 300 * 12);
  auto* values = reinterpret_cast<float*>(linear.image.samples.data());
  for (std::size_t i = 0; i < std::size_t{1100} * 300; ++i) {
    values[i * 3 + 0] = 0.18f;
    // Green rises with the column from 0 to 1099 / 1100, so a tile put in the wrong column shows.
    // At 1100 pixels wide the picture needs a second column of tiles, 76 pixels wide.
    values[i * 3 + 1] = static_cast<float>(i % 1100) / 1100.0f;
    values[i * 3 + 2] = 1.0f;
  }
  auto rendered = render_export(device_, linear, test::info_for(linear), Adjustments{}, cancel_);
  ASSERT_TRUE(rendered) << rendered.error();
  ASSERT_EQ(rendered->width, 1100u);
  // Linear 0.18 encodes to about 118 in sRGB; 1.0 to 255.
  EXPECT_NEAR(rendered->rgb[0], 118, 2);
  EXPECT_NEAR(rendered->rgb[2], 255, 1);
  // The last pixel, row 299 and column 1099. Its green of about 0.999 encodes to almost 255.
  const std::size_t last = (std::size_t{299} * 1100 + 1099) * 3;
  EXPECT_NEAR(rendered->rgb[last + 1], 255, 2);
  auto expected = interactive_draw(device_, test::whole_preview(linear), Adjustments{}, 1100, 300);
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_LE(test::max_difference(*rendered, *expected), 1);
}

TEST_F(RenderExportTest, RefusedBeforeAnyGpuWork) {
  const DecodedImage photo = synthetic_photo(64, 48);
  std::atomic<bool> cancelled{true};
  auto stopped = render_export(device_, photo, test::info_for(photo), Adjustments{}, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Export cancelled");

  PreviewInfo other = test::info_for(photo);
  // The photo is 64 x 48, so the preview's swapped sides hold the same number of pixels and just
  // the shape gives the mismatch away.
  other.source_size = {48, 64};
  auto changed = render_export(device_, photo, other, Adjustments{}, cancel_);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Source dimensions changed; reopen the image");

  // A photo whose output would exceed the budget is refused from its size
  // alone: no pixel buffer exists to render.
  DecodedImage huge;
  huge.image.width = 3'033'169;
  huge.image.height = 59;
  auto budget = render_export(device_, huge, test::info_for(huge), Adjustments{}, cancel_);
  ASSERT_FALSE(budget);
  EXPECT_EQ(budget.error(), "Export exceeds the 512 MiB output safety budget");
}

}  // namespace
}  // namespace quorl
