/*
 * Checks the way from an image file on disk to a scaled preview, its two thumbnails and the
 * texture bytes of a region. The loading tests write a file with the fixtures or take a sample
 * photo, call load_preview and compare sizes, error texts and pixels with values worked out here.
 * Where the decoder itself must be chosen or wrapped, they call load_preview_with, which takes it
 * as an argument. The later tests need no files: image_of and preview_of build the decoded image
 * or the preview in memory. The settings streamed_ring_bytes, parallel_limit and vector_scaling in
 * media_detail are shared by the whole process, so a test that changes one has to put it back for
 * those after it.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/half.h"
#include "fixtures.h"
#include "media/detail.h"
#include "media/media.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

using fixtures::TempDir;
using ::testing::StartsWith;

using fixtures::kData;

// `index` counts 16-bit values, not bytes, and the low byte comes first: bytes 0x00, 0x3C at index
// 0 read as 0x3C00, which is 1.0 as a half float.
std::uint16_t half_at(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  return static_cast<std::uint16_t>(bytes[index * 2] | bytes[index * 2 + 1] << 8);
}

// The longest side is held to the smaller of 4096 and `limit`, and the other side is rounded down:
// 4000 * 4096 / 6000 = 2730.67 gives 2730. Linear pictures also have a pixel budget, so 4096 x
// 4096 shrinks to 2896 x 2896, as 2897 squared would pass 8 Mi. A side that would round to 0 stays
// 1, while a zero input gives 0 x 0.
TEST(PreviewSize, FollowsTheEdgeAndPixelBudgets) {
  const struct {
    std::uint32_t w, h, limit;
    bool linear;
    ImageSize preview;
  } cases[] = {
      {6000, 4000, 8192, false, {4096, 2730}},
      {6000, 4000, 8192, true, {3547, 2364}},  // just under 8 Mi pixels
      {6000, 4000, 256, false, {256, 170}},
      {200, 100, 8192, false, {200, 100}},
      {4097, 4096, 8192, false, {4096, 4095}},
      {1, 50'000, 8192, false, {1, 4096}},
      {50'000, 1, 2048, false, {2048, 1}},
      {4096, 4096, 8192, true, {2896, 2896}},
      {0, 10, 8192, false, {0, 0}},
      {10, 10, 0, false, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_size_for(c.w, c.h, c.limit, c.linear), c.preview)
        << c.w << " x " << c.h << " limit " << c.limit << (c.linear ? " linear" : "");
  }
}

// The two sizes round differently. A preview limited to 256 has height 4000 * 256 / 6000 = 170.67,
// cut to 170, while the thumbnail of the 4096 x 2730 preview has 2730 * 256 / 4096 = 170.63,
// rounded to 171. The thumbnail is computed from the preview, not from the source, so a preview
// already 256 x 170 keeps that size.
TEST(LoadPreview, ScalesAPhotoAndMakesBothThumbnails) {
  TempDir dir;
  const auto path = dir.file("big.jpg");
  fixtures::write_jpeg(path, 6000, 4000, 3, fixtures::photographic_rgb(6000, 4000));
  const struct {
    std::uint32_t limit;
    ImageSize preview, thumbnail;
  } cases[] = {
      {8192, {4096, 2730}, {256, 171}},
      {256, {256, 170}, {256, 170}},
  };
  for (const auto& c : cases) {
    auto preview = load_preview(path, c.limit);
    ASSERT_TRUE(preview) << preview.error();
    const PreviewInfo& info = preview->info;
    EXPECT_EQ(info.path, path);
    EXPECT_EQ(info.format, "Rgb8");
    EXPECT_FALSE(info.hdr);
    EXPECT_EQ(info.source_size, (ImageSize{6000, 4000}));
    EXPECT_EQ(info.preview_size, c.preview);
    EXPECT_EQ(info.stamp, quorl::test::value_of(take_source_stamp(path)));
    EXPECT_GT(info.load_time.count(), 0);
    ASSERT_TRUE(preview->pixels);
    ASSERT_EQ(preview->pixels->size(), std::size_t{c.preview.width} * c.preview.height * 4);
    // A JPEG carries no alpha, so every fourth byte has to be filled in as opaque.
    for (std::size_t i = 3; i < preview->pixels->size(); i += 4) {
      ASSERT_EQ((*preview->pixels)[i], 255);
    }
    const Thumbnails thumbs = make_thumbnails(*preview);
    EXPECT_EQ(thumbs.color.width, c.thumbnail.width);
    EXPECT_EQ(thumbs.color.height, c.thumbnail.height);
    EXPECT_EQ(thumbs.mono.width, c.thumbnail.width);
    EXPECT_EQ(thumbs.mono.height, c.thumbnail.height);
    EXPECT_EQ(thumbs.color.rgba.size(), std::size_t{c.thumbnail.width} * c.thumbnail.height * 4);
  }
}

// An upright JPEG is scaled while it is being decoded, its rows kept only
// while the scaling reads them; the result must be the very bytes that
// scaling the finished picture gives, with one scaling thread (as on a
// two-core machine) or several, with the fewest rows kept (the ring wraps
// every few dozen rows) or the usual number, and a file that fails part way
// must fail cleanly with the scaling already under way.
TEST(LoadPreview, ScalingDuringDecodingChangesNothing) {
  TempDir dir;
  const auto path = dir.file("photo.jpg");
  fixtures::write_jpeg(path, 3000, 2000, 3, fixtures::photographic_rgb(3000, 2000));
  const auto grey = dir.file("grey.jpg");
  const auto rgb = fixtures::photographic_rgb(1999, 1001);
  // The first third of the RGB bytes serves as grey samples; only the count matters, one byte for
  // each of the 1999 x 1001 pixels.
  fixtures::write_jpeg(grey, 1999, 1001, 1, {rgb.begin(), rgb.begin() + 1999 * 1001});
  const std::size_t usual_ring = media_detail::streamed_ring_bytes;
  for (const std::size_t ring : {std::size_t{0}, usual_ring}) {
    media_detail::streamed_ring_bytes = ring;
    for (const std::size_t threads : {0u, 1u, 3u}) {
      media_detail::parallel_limit = threads;
      // The limits run from almost no shrinking (3000 to 2999) to a strong one (3000 to 64, about
      // 47 source pixels for each output pixel), which changes how many source rows one output row
      // needs at once.
      for (const auto& [file, limit] :
           {std::pair{path, 1024u}, {path, 2999u}, {path, 64u}, {grey, 1500u}}) {
        auto streamed = load_preview(file, limit);
        // Passing decode_image as the decoder makes the picture complete before it is scaled,
        // which gives the reference for the streamed result.
        auto whole = media_detail::load_preview_with(file, limit, decode_image);
        ASSERT_TRUE(streamed) << streamed.error();
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(streamed->info.preview_size, whole->info.preview_size) << limit;
        EXPECT_TRUE(*streamed->pixels == *whole->pixels)
            << limit << " on " << threads << " threads, ring of " << ring << " bytes";
      }
    }
  }
  media_detail::parallel_limit = 0;
  media_detail::streamed_ring_bytes = usual_ring;
  const auto bytes = fixtures::read_file(path);
  // The first 60 percent of the file keeps its headers, so the size is known and decoding can
  // begin before the data runs out.
  fixtures::write_file(
      dir.file("cut.jpg"),
      {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 0.6)});
  // The prefix here is "Decode failed: ", not the "Decoder failed: " expected for the broken PNG
  // in FailuresNameTheirCause; the two texts are distinct.
  auto cut = load_preview(dir.file("cut.jpg"), 512);
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), StartsWith("Decode failed: "));
}

// Neither the preview nor the thumbnail is enlarged: 200 x 100 lies under both the 8192 limit and
// the 256 pixel thumbnail side. The alpha bytes vary like the others, so multiplying colour by
// alpha or forcing alpha to 255 would show up.
TEST(LoadPreview, SmallImagesKeepTheirPixelsExactly) {
  TempDir dir;
  std::vector<std::uint8_t> rgba(200 * 100 * 4);
  // With i * 7 alone the bytes would repeat every 256, that is every 64 pixels, and a shift by
  // that much would go unnoticed; the slow i / 13 term breaks the repetition.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  fixtures::write_png(dir.file("small.png"), 200, 100, 4, 8, rgba.data());
  auto preview = load_preview(dir.file("small.png"), 8192);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->info.preview_size, (ImageSize{200, 100}));
  EXPECT_EQ(*preview->pixels, rgba);
  const Thumbnails thumbs = make_thumbnails(*preview);
  EXPECT_EQ(thumbs.color.width, 200u);
  EXPECT_EQ(thumbs.color.rgba, rgba);  // nearest neighbour at scale 1 is the identity
}

// Scaling 50,000 rows to 4096 would leave a width of 0.08 pixel, which has to be held at 1. The
// same happens again in the thumbnail, where 4096 rows become 256. The column is one even grey, so
// whatever rows are averaged the result must still be exactly 90.
TEST(LoadPreview, ExtremeAspectRatioKeepsOnePixel) {
  TempDir dir;
  std::vector<std::uint8_t> column(50'000, 90);
  fixtures::write_png(dir.file("line.png"), 1, 50'000, 1, 8, column.data());
  auto preview = load_preview(dir.file("line.png"), 8192);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->info.preview_size, (ImageSize{1, 4096}));
  for (std::size_t i = 0; i < preview->pixels->size(); i += 4) {
    ASSERT_EQ((*preview->pixels)[i], 90);
    ASSERT_EQ((*preview->pixels)[i + 1], 90);
  }
  const Thumbnails thumbs = make_thumbnails(*preview);
  EXPECT_EQ(thumbs.color.width, 1u);
  EXPECT_EQ(thumbs.color.height, 256u);
}

TEST(LoadPreview, FailuresNameTheirCause) {
  TempDir dir;
  fixtures::write_png(dir.file("ok.png"), 4, 4, 1, 8, std::vector<std::uint8_t>(16, 1).data());
  auto zero = load_preview(dir.file("ok.png"), 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Image and device dimensions must be nonzero");
  auto missing = load_preview(dir.file("gone.png"), 4096);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot inspect source: No such file or directory");
  // The eight signature bytes are right, so the file is recognised as a PNG, but the two bytes
  // after them are fewer than the four of the first chunk's length.
  fixtures::write_file(dir.file("bad.png"), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0});
  auto bad = load_preview(dir.file("bad.png"), 4096);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), StartsWith("Decoder failed: "));
}

// The file is changed while the decoder "reads" it: rewritten with the same
// length, or only its modification time moved.
TEST(LoadPreview, ASourceChangedWhileLoadingIsReported) {
  TempDir dir;
  const auto path = dir.file("photo.png");
  std::vector<std::uint8_t> grey(32 * 32, 50);
  fixtures::write_png(path, 32, 32, 1, 8, grey.data());
  const auto original = fixtures::read_file(path);

  // Each change runs after the decoder has its pixels and before load_preview_with returns, so the
  // decoded picture is good and only the state of the file on disk differs.
  const std::function<void()> changes[] = {
      [&] {
        auto bytes = original;
        // Flipping one byte in the middle alters the content and leaves the length as it was, so
        // the size cannot give the change away.
        bytes[bytes.size() / 2] ^= 0xFF;
        fixtures::write_file(path, bytes);
        // Same length; make sure the time moves even on a coarse clock.
        timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
      },
      [&] {
        // The first entry is the access time, left alone by UTIME_OMIT; the second is the
        // modification time. The content stays untouched here, so the moved time alone must be
        // enough to refuse the result.
        timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 123}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
      },
  };
  for (const auto& change : changes) {
    // Undoes the previous change, so that each one starts from a valid file.
    fixtures::write_file(path, original);
    // Decoding has to come before change(): on the altered bytes the decoder could fail by itself,
    // and the test would then see a decoding error instead of the one it expects.
    auto preview = media_detail::load_preview_with(path, 4096, [&](const auto& p) {
      auto decoded = decode_image(p);
      change();
      return decoded;
    });
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), "Source changed while loading; reopen the image");
  }
  // Untouched, the same file loads.
  fixtures::write_file(path, original);
  // Goes through the same function as the failing cases, which shows that the error came from the
  // change and not from the custom decoder path.
  EXPECT_TRUE(media_detail::load_preview_with(path, 4096, decode_image));
}

// An HDR preview holds four half floats a pixel, 8 bytes instead of 4, with alpha in bytes 6 and
// 7. The picture is loaded twice, once at full size and once scaled to 512, and the two are
// compared by their mean.
TEST(LoadPreview, RawSourcesGiveLinearHalfFloats) {
  auto preview = load_preview(kData / "raw/tinydng_canon_550d_magiclantern_bayer.dng", 8192);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(preview->info.hdr);
  const auto& bytes = *preview->pixels;
  const ImageSize size = preview->info.preview_size;
  EXPECT_EQ(size, preview->info.source_size);  // 2 Mpx fits the linear budget
  ASSERT_EQ(bytes.size(), std::size_t{size.width} * size.height * 8);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    ASSERT_EQ(bytes[i + 6], 0x00);
    ASSERT_EQ(bytes[i + 7], 0x3C);  // alpha 1.0
  }
  const Thumbnails thumbs = make_thumbnails(*preview);
  EXPECT_EQ(thumbs.color.width, 256u);

  // Scaled down, the filter keeps the mean light of the picture.
  auto small = load_preview(kData / "raw/tinydng_canon_550d_magiclantern_bayer.dng", 512);
  ASSERT_TRUE(small) << small.error();
  EXPECT_TRUE(small->info.hdr);
  EXPECT_EQ(std::max(small->info.preview_size.width, small->info.preview_size.height), 512u);
  // Uses EXPECT rather than ASSERT inside, because a failing ASSERT returns without a value and
  // this lambda returns a double.
  auto mean_of = [](const PreviewImage& p) {
    double sum = 0;
    const auto& b = *p.pixels;
    for (std::size_t i = 0; i < b.size() / 2; ++i) {
      if (i % 4 == 3) {
        EXPECT_EQ(half_at(b, i), 0x3C00);
        continue;
      }
      const float v = half_to_float(half_at(b, i));
      EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
      sum += v;
    }
    // Eight bytes make a pixel and three of its four values are summed, so size / 8 * 3 is the
    // number of colour values without alpha.
    return sum / (b.size() / 8 * 3);
  };
  EXPECT_NEAR(mean_of(*small), mean_of(*preview), 0.01);
}

// `format` names the layout of the source, Rgb16, while the pixels of the preview are already
// 8-bit RGBA: 100 x 40 pixels of 4 bytes.
TEST(LoadPreview, SixteenBitTiffGivesAnEightBitPreview) {
  auto preview = load_preview(kData / "tiff/pillow_tiff_16bit_RGB.tiff", 4096);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_FALSE(preview->info.hdr);
  EXPECT_EQ(preview->info.format, "Rgb16");
  EXPECT_EQ(preview->pixels->size(), 100u * 40 * 4);
}

// A horizontal ramp halved by the triangle filter stays a ramp: each output
// pixel is the mean of the two source pixels it covers.
TEST(Resize, TriangleFilterAveragesWhatItCovers) {
  TempDir dir;
  std::vector<std::uint8_t> ramp(5000 * 2);
  for (std::size_t y = 0; y < 2; ++y) {
    // x / 20 reaches 249 at the last column, so the ramp never wraps within a byte.
    for (std::size_t x = 0; x < 5000; ++x) ramp[y * 5000 + x] = static_cast<std::uint8_t>(x / 20);
  }
  fixtures::write_png(dir.file("ramp.png"), 5000, 2, 1, 8, ramp.data());
  auto preview = load_preview(dir.file("ramp.png"), 2500);
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->info.preview_size, (ImageSize{2500, 1}));
  // At a ratio of 2 an output pixel draws on four source pixels, 2x - 1 to 2x + 2, weighted 1, 3,
  // 3, 1 out of 8; the margin of two keeps all of them inside the picture. The tolerance covers
  // the outer two: for x = 10 the columns 19 to 22 hold 0, 1, 1, 1, which makes 0.875 against an
  // expected 1.
  for (std::size_t x = 2; x + 2 < 2500; ++x) {
    const double expected = (ramp[2 * x] + ramp[2 * x + 1]) / 2.0;
    ASSERT_NEAR((*preview->pixels)[x * 4], expected, 1.0) << x;
  }
  // A flat field stays exactly flat, edges included.
  std::vector<std::uint16_t> flat(3000 * 3000 * 3, 40000);
  fixtures::write_png(dir.file("flat.png"), 3000, 3000, 3, 16, flat.data());
  auto scaled = load_preview(dir.file("flat.png"), 1000);
  ASSERT_TRUE(scaled);
  // Converts 16 bits to 8 with rounding: 40000 * 255 / 65535 = 155.6 gives 156, where plain
  // division would give 155.
  const std::uint8_t eight = static_cast<std::uint8_t>((40000u * 255 + 32767) / 65535);
  for (std::size_t i = 0; i < scaled->pixels->size(); i += 4) {
    ASSERT_EQ((*scaled->pixels)[i], eight) << i;
    ASSERT_EQ((*scaled->pixels)[i + 2], eight) << i;
  }
}

// Every output pixel, edges included, is the triangle-weighted mean of the
// source pixels under it, for shrinking ratios whose taps the scaler runs in
// windows of fixed width and for wider ones.
TEST(Resize, EveryPixelIsTheTriangleWeightedMeanOfItsSource) {
  TempDir dir;
  // Weights of output index i over [0, in): a triangle of radius `ratio`.
  auto weights = [](std::uint32_t in, std::uint32_t out, std::uint32_t i) {
    // The radius never falls below one source pixel, whatever the ratio. For 601 to 500 the ratio
    // is 1.202 and output pixel 0 has its centre at 0.601: source pixels 0 and 1 get 0.916 and
    // 0.252, pixel 2 lies outside, and after the division by their sum the weights are 0.784 and
    // 0.216.
    const double ratio = double(in) / out, scale = std::max(ratio, 1.0);
    const double centre = (i + 0.5) * ratio;
    std::vector<double> w(in, 0.0);
    double sum = 0;
    for (std::uint32_t j = 0; j < in; ++j) {
      const double t = std::abs((j + 0.5 - centre) / scale);
      w[j] = t < 1.0 ? 1.0 - t : 0.0;
      sum += w[j];
    }
    // Makes the weights add up to 1 at the edges too, where part of the triangle hangs outside the
    // picture; without it the border pixels would come out dark.
    for (double& v : w) v /= sum;
    return w;
  };
  struct Case {
    std::uint32_t width, height, limit;
  };
  const Case cases[] = {{601, 9, 500}, {1000, 13, 640}, {777, 11, 333}, {53, 40, 41}, {90, 30, 20}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgb(std::size_t{c.width} * c.height * 3);
    std::uint32_t state = 12345;
    // A fixed seed gives the same noise in every run. The top byte is taken because the low bits
    // of such a generator repeat after short periods.
    for (auto& v : rgb) v = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const auto path = dir.file("noise.png");
    fixtures::write_png(path, c.width, c.height, 3, 8, rgb.data());
    auto preview = load_preview(path, c.limit);
    ASSERT_TRUE(preview) << preview.error();
    const auto [pw, ph] = preview->info.preview_size;
    // Makes sure the picture really was scaled, as otherwise the comparison below would only test
    // a copy.
    ASSERT_LT(pw, c.width);
    float worst = 0;
    for (std::uint32_t y = 0; y < ph; ++y) {
      // The vertical ratio comes from the rounded height and may differ from the horizontal one:
      // 601 x 9 becomes 500 x 7, a ratio of 1.286 down and 1.202 across.
      const auto wy = weights(c.height, ph, y);
      for (std::uint32_t x = 0; x < pw; ++x) {
        const auto wx = weights(c.width, pw, x);
        for (int k = 0; k < 3; ++k) {
          double want = 0;
          for (std::uint32_t sy = 0; sy < c.height; ++sy) {
            // Rows outside the triangle add nothing; skipping them keeps this direct sum over the
            // whole source affordable.
            if (wy[sy] == 0) continue;
            for (std::uint32_t sx = 0; sx < c.width; ++sx) {
              want += wy[sy] * wx[sx] * rgb[(std::size_t{sy} * c.width + sx) * 3 + k];
            }
          }
          const float got = (*preview->pixels)[(std::size_t{y} * pw + x) * 4 + k];
          worst = std::max(worst, static_cast<float>(std::abs(got - want)));
        }
      }
    }
    // Half a step of rounding, and single-precision sums.
    EXPECT_LE(worst, 0.51f) << c.width << " x " << c.height << " to " << pw << " x " << ph;
  }
}

// Where the processor has vector instructions the scaling takes them; the
// bytes must be those of the portable loops, for each channel count, windows
// of every width (and wider ones, outside the windows), rows whose length is
// no multiple of the vector's, and values that round to the ends of the range.
TEST(Resize, VectorPassesGiveThePortableBytes) {
  TempDir dir;
  struct Case {
    std::uint32_t width, height, channels, limit;
  };
  // The limit applies to the longer side, so the 13 x 30 case is bound by its height: it becomes 3
  // x 9, and its width shrinks by 4.33.
  const Case cases[] = {
      {1003, 7, 3, 700},  // 1.43 pixels a pixel: windows of 3
      {1600, 9, 3, 800},  // 2: windows of 4
      {1210, 12, 3, 500}, {613, 5, 3, 602},  {1003, 7, 4, 700}, {1600, 9, 4, 800},
      {1003, 7, 1, 700},  {611, 19, 2, 300}, {13, 30, 3, 9},    {30, 21, 4, 17},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> samples(std::size_t{c.width} * c.height * c.channels);
    std::uint32_t state = 99;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      state = state * 1103515245u + 12345u;
      // The column of the pixel that sample i belongs to. With 3 channels and a width of 1003,
      // sample 3010 is in pixel 1003, which is column 0 of the second row. All channels of a pixel
      // therefore fall into the same band.
      const std::size_t x = i / c.channels % c.width;
      // Noise, with bands of full and empty values that round to 255 and 0.
      samples[i] = x % 97 < 20 ? 255 : x % 97 < 30 ? 0 : static_cast<std::uint8_t>(state >> 24);
    }
    const auto path = dir.file("case.png");
    fixtures::write_png(path, c.width, c.height, static_cast<int>(c.channels), 8, samples.data());
    auto vector = load_preview(path, c.limit);
    media_detail::vector_scaling = false;
    auto portable = load_preview(path, c.limit);
    // Switched back before the assertions, because a failing ASSERT leaves the test at once and
    // the later tests would then run without the vector code.
    media_detail::vector_scaling = true;
    ASSERT_TRUE(vector) << vector.error();
    ASSERT_TRUE(portable) << portable.error();
    ASSERT_LT(vector->info.preview_size.width, c.width);
    EXPECT_TRUE(*vector->pixels == *portable->pixels)
        << c.width << " x " << c.height << " x " << c.channels << " to " << c.limit;
  }
}

// Builds a decoded image around a copy of `samples`, which must hold at least w * h *
// bytes_per_pixel(layout) bytes in host order; the count is not checked against the array.
DecodedImage image_of(PixelLayout layout, std::uint32_t w, std::uint32_t h, bool linear,
                      const void* samples) {
  DecodedImage image{{w, h, layout, {}}, std::string(pixel_layout_name(layout)), linear};
  image.image.samples.resize(std::size_t{w} * h * bytes_per_pixel(layout));
  std::memcpy(image.image.samples.data(), samples, image.image.samples.size());
  return image;
}

TEST(CropToTextureBytes, ConvertsEachLayoutToEightBitRgba) {
  const std::uint8_t grey[] = {0, 128};
  const std::uint8_t grey_alpha[] = {10, 20, 30, 40};
  const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
  const std::uint16_t wide[] = {0, 65535, 257, 32896};
  // Covers both ends of the clamp and the rounding: -0.5 gives 0, 0.5 is 127.5 and rounds up to
  // 128, 2.0 gives 255, and NaN becomes 0.
  const float floats[] = {-0.5f, 0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f};
  const struct {
    DecodedImage image;
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      {image_of(PixelLayout::L8, 2, 1, false, grey), {0, 0, 0, 255, 128, 128, 128, 255}},
      {image_of(PixelLayout::La8, 2, 1, false, grey_alpha), {10, 10, 10, 20, 30, 30, 30, 40}},
      {image_of(PixelLayout::Rgb8, 2, 1, false, rgb), {1, 2, 3, 255, 4, 5, 6, 255}},
      {image_of(PixelLayout::L16, 4, 1, false, wide),
       {0, 0, 0, 255, 255, 255, 255, 255, 1, 1, 1, 255, 128, 128, 128, 255}},
      {image_of(PixelLayout::Rgb32F, 2, 1, false, floats), {0, 128, 255, 255, 0, 255, 0, 255}},
  };
  for (const auto& c : cases) {
    // The region of 8 x 8 is larger than each of the pictures, so what comes back is the whole
    // picture.
    EXPECT_EQ(crop_to_texture_bytes(c.image, {0, 0, 8, 8}), c.rgba) << c.image.format;
  }
}

TEST(CropToTextureBytes, LinearImagesBecomeClampedHalfFloats) {
  const float values[] = {0.25f,
                          70'000.0f,
                          -70'000.0f,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          1.0f};
  const auto image = image_of(PixelLayout::Rgb32F, 2, 1, true, values);
  const auto bytes = crop_to_texture_bytes(image, {0, 0, 2, 1});
  ASSERT_EQ(bytes.size(), 16u);
  // Values too large for a half float stop at its largest finite one, 65504: 0x7BFF, or 0xFBFF
  // when negative. NaN and infinity both become 0, so infinity is not treated as a very large
  // number. The fourth value of each pixel is the added alpha of 1.0.
  const std::uint16_t expected[] = {0x3400, 0x7BFF, 0xFBFF, 0x3C00, 0, 0, 0x3C00, 0x3C00};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(half_at(bytes, i), expected[i]) << i;

  // An 8-bit source marked linear is scaled to 0..1 before the conversion.
  const std::uint8_t grey[] = {255, 51};
  // The region starts at column 1 and is clipped to one pixel, so only the second sample is
  // converted: 51 / 255 = 0.2.
  const auto from_bytes =
      crop_to_texture_bytes(image_of(PixelLayout::L8, 2, 1, true, grey), {1, 0, 5, 5});
  ASSERT_EQ(from_bytes.size(), 8u);
  EXPECT_EQ(half_at(from_bytes, 0), float_to_half(0.2f));
  EXPECT_EQ(half_at(from_bytes, 3), 0x3C00);
}

// Long rows take the processor's half-float instructions where it has them;
// every value must round exactly as the portable conversion does.
TEST(CropToTextureBytes, WideRowsRoundLikeThePortableConversion) {
  std::vector<float> values;
  // Walks the bit patterns of the finite positive floats from zero up to just below infinity,
  // 0x7F800000. The step takes about 106 samples from each power of two, and being odd it also
  // varies the lowest bits of the mantissa.
  for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += 0x00013579u) {
    const float v = std::bit_cast<float>(bits);
    values.push_back(v);
    values.push_back(-v);
  }
  // Points where rounding turns. From 65520 on, a value would round to infinity if it were not
  // clamped first. The smallest half float is about 5.96e-8, so 2.98e-8, just under half of it,
  // goes to 0 and 2.99e-8 goes up to that smallest value.
  const float specials[] = {65504.0f,
                            65519.99f,
                            65520.0f,
                            1e30f,
                            5.96e-8f,
                            2.98e-8f,
                            2.99e-8f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};
  values.insert(values.end(), std::begin(specials), std::end(specials));
  while (values.size() % 3 != 0) values.push_back(0.5f);
  // Three values make one RGB pixel, which is why the list was filled up to a multiple of three.
  const auto width = static_cast<std::uint32_t>(values.size() / 3);
  const auto bytes = crop_to_texture_bytes(
      image_of(PixelLayout::Rgb32F, width, 1, true, values.data()), {0, 0, width, 1});
  ASSERT_EQ(bytes.size(), std::size_t{width} * 8);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    const std::uint16_t expected =
        std::isfinite(v) ? float_to_half(std::clamp(v, -65504.0f, 65504.0f)) : 0;
    // The output has four values a pixel for three in the source: value 5 is the blue of pixel 1
    // and sits at 1 * 4 + 2 = 6.
    ASSERT_EQ(half_at(bytes, i / 3 * 4 + i % 3), expected) << "value " << v;
  }
}

// Each byte holds its own offset, so the expected ranges can be read as positions. The region at
// column 1, row 1 starts at (1 * 4 + 1) * 4 = 20 and spans two pixels, up to 28. The one at column
// 3, row 2 starts at 44 and keeps only the last pixel. A region wholly outside gives an empty
// result, not an error.
TEST(CropToTextureBytes, RegionIsClippedToTheImage) {
  std::vector<std::uint8_t> rgba(4 * 3 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i);
  const auto image = image_of(PixelLayout::Rgba8, 4, 3, false, rgba.data());
  const auto inner = crop_to_texture_bytes(image, {1, 1, 2, 1});
  EXPECT_EQ(inner, std::vector<std::uint8_t>(rgba.begin() + 20, rgba.begin() + 28));
  const auto overhang = crop_to_texture_bytes(image, {3, 2, 100, 100});
  EXPECT_EQ(overhang, std::vector<std::uint8_t>(rgba.begin() + 44, rgba.end()));
  EXPECT_TRUE(crop_to_texture_bytes(image, {9, 9, 2, 2}).empty());
}

// Fills in only the size, the HDR flag and the pixels; the other fields keep their defaults.
// `pixels` must match them: 4 bytes a pixel, or 8 when `hdr` is set.
PreviewImage preview_of(std::uint32_t w, std::uint32_t h, bool hdr,
                        std::vector<std::uint8_t> pixels) {
  PreviewImage preview;
  preview.info.preview_size = {w, h};
  preview.info.hdr = hdr;
  preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
  return preview;
}

TEST(MakeThumbnails, EncodesHdrAndKeepsAlpha) {
  // HDR: linear 0.5 encodes to 188, 2.0 clamps to 255, -1 to 0; alpha is 255
  // whatever is stored.
  std::vector<std::uint8_t> hdr(8);
  const std::uint16_t halves[] = {float_to_half(0.5f), float_to_half(2.0f), float_to_half(-1.0f),
                                  0};
  std::memcpy(hdr.data(), halves, 8);
  const Thumbnails from_hdr = make_thumbnails(preview_of(1, 1, true, hdr));
  EXPECT_EQ(from_hdr.color.rgba, (std::vector<std::uint8_t>{188, 255, 0, 255}));

  // 8-bit: red, a half-transparent grey and a fully transparent pixel.
  const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 188, 188, 188, 128, 9, 200, 30, 0};
  const Thumbnails thumbs = make_thumbnails(preview_of(3, 1, false, rgba));
  EXPECT_EQ(thumbs.color.rgba, rgba);
  // The expected greys fit a luminance taken in linear light and encoded again: red weighs 0.2126,
  // which encodes to 127, while weighing the stored 255 directly would give 54. A neutral grey
  // keeps its value, and alpha is passed on, even at 0, where the colour beneath is still
  // converted.
  EXPECT_EQ(thumbs.mono.rgba,
            (std::vector<std::uint8_t>{127, 127, 127, 255, 188, 188, 188, 128, 172, 172, 172, 0}));
}

TEST(MakeThumbnails, SamplesTheNearestPixel) {
  // 512 x 2 columns numbered by x / 2: the thumbnail (256 x 1) takes every
  // second column.
  std::vector<std::uint8_t> rgba(512 * 2 * 4);
  for (std::size_t y = 0; y < 2; ++y) {
    for (std::size_t x = 0; x < 512; ++x) {
      // Columns 2x and 2x + 1 share the same red, so green tells which of the pair was taken, and
      // blue tells the row. The checks below expect column 2x of row 0.
      std::uint8_t* p = &rgba[(y * 512 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x / 2);
      p[1] = static_cast<std::uint8_t>(x % 2);
      p[2] = static_cast<std::uint8_t>(y);
      p[3] = 255;
    }
  }
  const Thumbnails thumbs = make_thumbnails(preview_of(512, 2, false, rgba));
  ASSERT_EQ(thumbs.color.width, 256u);
  ASSERT_EQ(thumbs.color.height, 1u);
  for (std::size_t x = 0; x < 256; ++x) {
    EXPECT_EQ(thumbs.color.rgba[x * 4], x);
    EXPECT_EQ(thumbs.color.rgba[x * 4 + 1], 0);
    EXPECT_EQ(thumbs.color.rgba[x * 4 + 2], 0);
  }
}

}  // namespace
}  // namespace quorl
