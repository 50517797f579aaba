#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>

#include "fixtures.h"
#include "media/media.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORL_ASAN 1
#endif
#endif
#if QUORL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quorl {
namespace {

using fixtures::TempDir;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using fixtures::kData;

std::string budget_message(std::uint32_t w, std::uint32_t h) {
  return "Image exceeds the 512 MiB decoded / 128 MP / 100,000-pixel edge safety budget (" +
         std::to_string(w) + " \xC3\x97 " + std::to_string(h) +
         "). Full-resolution tiled decoding is future work.";
}

// Pictures' worth of samples live in memory of their own rather than the
// heap's (in the heap, where it sees overruns, under a sanitizer): growing
// into it, within it and out of a borrowed block keeps the bytes, and
// copies, moves and refills treat it as any other buffer.
TEST(SampleBytes, KeepsItsBytesAcrossHeapAndMappedMemory) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    std::size_t from, to;
  } cases[] = {{16, 9 * kMiB}, {9 * kMiB, 20 * kMiB + 3}, {20 * kMiB, 10 * kMiB}, {12 * kMiB, 5}};
  for (const auto& c : cases) {
    SampleBytes bytes(c.from);
    for (std::size_t i = 0; i < c.from; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    bytes.resize(c.to);
    ASSERT_EQ(bytes.size(), c.to);
    bool kept = true, zero = true;
    for (std::size_t i = 0; i < c.to; ++i) {
      if (i < c.from) {
        kept &= bytes[i] == static_cast<std::uint8_t>(i * 7 + 1);
      } else {
        zero &= bytes[i] == 0;
      }
    }
    EXPECT_TRUE(kept) << c.from << " -> " << c.to;
    // Whole huge pages from its first byte: a block starting inside one
    // faults its ends in 4 KiB at a time. A sanitizer sees the byte after
    // the last instead.
    if (c.to >= 8 * kMiB && !kSanitizedBuild) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % (2 * kMiB), 0u) << c.to;
    }
#if QUORL_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(bytes.data() + bytes.capacity())) << c.to;
#endif
    EXPECT_TRUE(zero) << c.from << " -> " << c.to;

    const SampleBytes copy = bytes;
    EXPECT_EQ(copy, bytes);
    SampleBytes moved = std::move(bytes);
    EXPECT_EQ(moved, copy);
    EXPECT_EQ(bytes.size(), 0u);
    moved.assign_zeros(c.to);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), 0), static_cast<std::ptrdiff_t>(c.to));
    moved.assign_zeros(c.to + 9 * kMiB);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), 0),
              static_cast<std::ptrdiff_t>(c.to + 9 * kMiB));
    moved = copy;  // frees the mapped block
    EXPECT_EQ(moved, copy);
  }
}

TEST(RawExtension, RecognisesOnlyTheLastThreeLetterExtension) {
  const struct {
    const char* path;
    bool raw;
  } cases[] = {
      {"PHOTO.ARW", true},     {"a.Dng", true},   {"x.SR2", true}, {"dir/y.srf", true},
      {"z.cr2", true},         {"z.CR3", true},   {"z.crw", true}, {".x.arw", true},
      {"x.arw.jpg", false},    {"x.arwx", false}, {".arw", false}, {"dir/", false},
      {"..", false},           {"", false},       {"x.ar", false}, {"arw", false},
      {"x.\xC3\xA4rw", false},  // non-ASCII bytes never match
  };
  for (const auto& c : cases) EXPECT_EQ(is_raw_extension(c.path), c.raw) << c.path;
}

// Real files made by cameras and tools elsewhere, as the codecs deliver them.
TEST(DecodeImage, RealFilesGiveTheirLayoutAndUprightSize) {
  const struct {
    const char* file;
    const char* format;
    std::uint32_t width, height;
  } cases[] = {
      {"jpeg/orient_Landscape_1.jpg", "Rgb8", 1800, 1200},
      {"jpeg/orient_Landscape_6.jpg", "Rgb8", 1800, 1200},  // stored 1200 x 1800
      {"jpeg/orient_Portrait_8.jpg", "Rgb8", 1200, 1800},   // stored 1800 x 1200
      {"jpeg/pillow_pil_sample_cmyk.jpg", "Rgb8", 100, 100},
      {"jpeg/pillow_app13-multiple.jpg", "Rgb8", 256, 160},  // progressive
      {"jpeg/pillow_hopper_orientation_6.jpg", "Rgb8", 128, 128},
      {"jpeg/pillow_empty_gps_ifd.jpg", "Rgb8", 10, 10},
      {"jpeg/exifsamples_Nikon_D70.jpg", "Rgb8", 100, 66},
      {"tiff/pillow_tiff_16bit_RGB.tiff", "Rgb16", 100, 40},
      {"tiff/pillow_tiff_16bit_RGBa.tiff", "Rgba16", 100, 40},
      {"tiff/pillow_tiff_tiled_planar_16bit_RGB.tiff", "Rgb16", 100, 40},
      {"tiff/pillow_16bit.MM.deflate.tif", "L16", 64, 64},
      {"tiff/pillow_g4_orientation_6.tif", "L8", 590, 88},  // stored 88 x 590
      {"tiff/pillow_hopper_lzw.tif", "Rgb8", 128, 128},
      {"tiff/exifr_canon5d3_prophoto_icc_iptc_xmp.tif", "Rgb8", 35, 23},
      {"tiff/exifr_dji_xt2_thermal_16bit_gray.tiff", "L16", 640, 512},
      {"png/pngsuite_basn6a08.png", "Rgba8", 32, 32},
      {"png/pngsuite_basn6a16.png", "Rgba16", 32, 32},
      {"png/pngsuite_basn2c16.png", "Rgb16", 32, 32},
      {"png/pngsuite_basn0g16.png", "L16", 32, 32},
      {"png/pngsuite_basn3p08.png", "Rgb8", 32, 32},
      {"png/pngsuite_tbbn3p08.png", "Rgba8", 32, 32},
      {"png/pngsuite_basi3p02.png", "Rgb8", 32, 32},
  };
  for (const auto& c : cases) {
    auto image = decode_image(kData / c.file);
    ASSERT_TRUE(image) << c.file << ": " << image.error();
    EXPECT_EQ(image->format, c.format) << c.file;
    EXPECT_EQ(pixel_layout_name(image->image.layout), c.format) << c.file;
    EXPECT_FALSE(image->linear) << c.file;
    EXPECT_EQ(image->image.width, c.width) << c.file;
    EXPECT_EQ(image->image.height, c.height) << c.file;
    EXPECT_EQ(image->image.samples.size(),
              std::size_t{c.width} * c.height * bytes_per_pixel(image->image.layout))
        << c.file;
  }
}

// Mean absolute difference of two Rgb8 images of the same size.
double mean_difference(const ImageBuffer& a, const ImageBuffer& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(a.samples[i] - b.samples[i]);
  return sum / static_cast<double>(a.samples.size());
}

// The example set stores one landscape picture under each orientation; once
// upright, every file must show the same picture as the unrotated one.
TEST(DecodeImage, ExifOrientationTurnsRealJpegsUpright) {
  auto reference = decode_image(kData / "jpeg/orient_Landscape_1.jpg");
  ASSERT_TRUE(reference);
  for (const char* name : {"orient_Landscape_3.jpg", "orient_Landscape_5.jpg",
                           "orient_Landscape_6.jpg", "orient_Landscape_8.jpg"}) {
    auto image = decode_image(kData / "jpeg" / name);
    ASSERT_TRUE(image) << name;
    ASSERT_EQ(image->image.width, reference->image.width) << name;
    ASSERT_EQ(image->image.height, reference->image.height) << name;
    EXPECT_LT(mean_difference(image->image, reference->image), 6.0) << name;
  }
}

// Every orientation value on a lossless file whose pixels are all different.
TEST(DecodeImage, AppliesEachOrientationExactly) {
  TempDir dir;
  // Stored 3 x 2 grey picture:  1 2 3
  //                             4 5 6
  const std::vector<std::uint8_t> stored{1, 2, 3, 4, 5, 6};
  const struct {
    std::uint16_t orientation;
    std::uint32_t width, height;
    SampleBytes upright;
  } cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}},
  };
  for (const auto& c : cases) {
    const auto path = dir.file("o" + std::to_string(c.orientation) + ".tif");
    fixtures::write_tiff(path,
                         {.width = 3,
                          .height = 2,
                          .samples = 1,
                          .bits = 8,
                          .photometric = 1,
                          .orientation = c.orientation},
                         stored);
    auto image = decode_image(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->format, "L8");
    EXPECT_EQ(image->image.width, c.width) << c.orientation;
    EXPECT_EQ(image->image.height, c.height) << c.orientation;
    EXPECT_EQ(image->image.samples, c.upright) << "orientation " << c.orientation;
  }
  // PNG carries the EXIF orientation in its eXIf chunk.
  for (const auto& c : cases) {
    const auto path = dir.file("o" + std::to_string(c.orientation) + ".png");
    fixtures::write_png(path, 3, 2, 1, 8, stored.data(), c.orientation);
    auto image = decode_image(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->image.width, c.width) << c.orientation;
    EXPECT_EQ(image->image.samples, c.upright) << "PNG orientation " << c.orientation;
  }
}

// The sample is red lettering on black, stored as Adobe (inverted) CMYK:
// a wrong ink inversion shows cyan on white instead.
TEST(DecodeImage, CmykJpegBecomesRgb) {
  auto image = decode_image(kData / "jpeg/pillow_pil_sample_cmyk.jpg");
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->format, "Rgb8");
  const auto& px = image->image.samples;
  std::size_t red = 0, black = 0;
  for (std::size_t i = 0; i < px.size(); i += 3) {
    if (px[i] > 150 && px[i + 1] < 90 && px[i + 2] < 90) ++red;
    if (px[i] < 40 && px[i + 1] < 40 && px[i + 2] < 40) ++black;
  }
  const std::size_t pixels = px.size() / 3;
  EXPECT_GT(red, pixels / 20);
  EXPECT_GT(black, pixels / 2);
}

TEST(DecodeImage, KeepsSampleDepthAndValues) {
  TempDir dir;
  // 16-bit PNG: values must survive unchanged, in host order.
  const std::vector<std::uint16_t> wide{0, 1, 256, 65535, 4660, 43981};
  fixtures::write_png(dir.file("w.png"), 2, 1, 3, 16, wide.data());
  auto png = decode_image(dir.file("w.png"));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->format, "Rgb16");
  std::vector<std::uint16_t> got(6);
  std::memcpy(got.data(), png->image.samples.data(), 12);
  EXPECT_EQ(got, wide);

  // Float TIFF, tiled, with alpha: stays float, not linear.
  std::vector<float> floats;
  for (int i = 0; i < 20 * 10 * 4; ++i) floats.push_back(static_cast<float>(i) * 0.25f - 3.0f);
  std::vector<std::uint8_t> bytes(floats.size() * 4);
  std::memcpy(bytes.data(), floats.data(), bytes.size());
  fixtures::write_tiff(dir.file("f.tif"),
                       {.width = 20,
                        .height = 10,
                        .samples = 4,
                        .bits = 32,
                        .sample_format = 3,
                        .alpha = true,
                        .tile = 16},
                       bytes);
  auto tiff = decode_image(dir.file("f.tif"));
  ASSERT_TRUE(tiff) << tiff.error();
  EXPECT_EQ(tiff->format, "Rgba32F");
  EXPECT_FALSE(tiff->linear);
  EXPECT_EQ(tiff->image.samples, SampleBytes(bytes.begin(), bytes.end()));
}

TEST(DecodeImage, SignatureDecidesBeforeTheExtension) {
  TempDir dir;
  const auto jpeg = fixtures::read_file(kData / "jpeg/exifsamples_Canon_40D.jpg");
  const auto png = fixtures::read_file(kData / "png/pngsuite_basn6a08.png");
  const std::vector<std::uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  const std::vector<std::uint8_t> noise{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  const struct {
    const char* name;
    const std::vector<std::uint8_t>* bytes;
    const char* format;  // empty: must fail with `error` at the start
    const char* error;
  } cases[] = {
      {"picture.png", &jpeg, "Rgb8", ""},
      {"picture.tif", &png, "Rgba8", ""},
      {"picture.jpg", &png, "Rgba8", ""},
      {"picture.raw-not", &png, "Rgba8", ""},
      {"picture.jpg", &gif, "", "Supported: Sony/Canon RAW, DNG, JPEG, TIFF, and PNG"},
      {"noise.tif", &noise, "", "Decoder failed: "},
      {"noise.TIFF", &noise, "", "Decoder failed: "},
      {"noise.jpeg", &noise, "", "Decoder failed: "},
      {"noise.apng", &noise, "", "Decoder failed: "},
      {"noise.bmp", &noise, "", "Supported: Sony/Canon RAW, DNG, JPEG, TIFF, and PNG"},
      {"noise", &noise, "", "Supported: Sony/Canon RAW, DNG, JPEG, TIFF, and PNG"},
  };
  for (const auto& c : cases) {
    fixtures::write_file(dir.file(c.name), *c.bytes);
    auto image = decode_image(dir.file(c.name));
    if (*c.format) {
      ASSERT_TRUE(image) << c.name << ": " << image.error();
      EXPECT_EQ(image->format, c.format) << c.name;
    } else {
      ASSERT_FALSE(image) << c.name;
      EXPECT_THAT(image.error(), StartsWith(c.error)) << c.name;
    }
  }
}

TEST(DecodeImage, BrokenFilesFailWithTheStageThatBroke) {
  TempDir dir;
  const struct {
    std::filesystem::path path;
    const char* error;
  } cases[] = {
      {kData / "bad/pngsuite_xc1n0g08.png", "Decoder failed: "},
      {kData / "bad/pngsuite_xd0n2c08.png", "Decoder failed: "},
      {kData / "bad/pngsuite_xhdn0g08.png", "Decoder failed: "},
      {kData / "bad/pngsuite_xcsn0g01.png", "Decode failed: "},
      {kData / "bad/pngsuite_xs1n0g01.png", "Decoder failed: "},  // .png names a PNG
      {kData / "bad/pillow_broken.png", "Decoder failed: "},
      {kData / "bad/pillow_broken_data_stream.png", "Decode failed: "},
      {kData / "bad/pillow_truncated_image.png", "Decode failed: "},
      {kData / "bad/pillow_truncated_jpeg.jpg", "Decode failed: "},
      {kData / "bad/pillow_seek_too_large.tif", "Decoder failed: "},
      {kData / "bad/mdx_crash-2b10c204.tif", "Decoder failed: "},
      {kData / "bad/pillow_crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif",
       "Decode failed: Read error at row 0; got 0 bytes, expected 1012"},
      {kData / "bad/pillow_crash-86214e58da443d2b80820cff9677a38a33dcbbca.tif",
       "Decode failed: Read error at row 0, col 0, tile 0; got 0 bytes, expected 60397"},
      // A sensor mosaic in a TIFF container: refused with the header.
      {kData / "raw/gopro_hero6_GOPR0024.gpr", "Decoder failed: "},
      {dir.file("missing.jpg"), "Open failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto image = decode_image(c.path);
    ASSERT_FALSE(image) << c.path;
    EXPECT_THAT(image.error(), StartsWith(c.error)) << c.path;
  }
}

// A named pipe or a folder is never read: opening a pipe for reading waits
// for a writer, which would block the worker forever.
TEST(DecodeImage, OnlyRegularFilesAreOpened) {
  TempDir dir;
  const struct {
    const char* name;
    bool pipe;
    const char* error;
  } cases[] = {
      {"photo.jpg", true, "Open failed: not a regular file"},
      {"photo.tif", true, "Open failed: not a regular file"},
      {"photo.png", true, "Open failed: not a regular file"},
      {"photo.dng", true, "RAW open failed: not a regular file"},
      {"folder.jpg", false, "Open failed: not a regular file"},
      {"folder.arw", false, "RAW open failed: not a regular file"},
  };
  for (const auto& c : cases) {
    const auto path = dir.file(c.name);
    ASSERT_EQ(c.pipe ? ::mkfifo(path.c_str(), 0600) : ::mkdir(path.c_str(), 0700), 0);
    for (const bool preview : {false, true}) {
      auto outcome = std::async(std::launch::async, [&]() -> std::string {
        if (preview) {
          auto loaded = load_preview(path, 256);
          return loaded ? "loaded" : loaded.error();
        }
        auto image = decode_image(path);
        return image ? "decoded" : image.error();
      });
      if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked reader go: a writer that leaves at once ends its read.
        ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << c.name << " blocked";
      }
      EXPECT_EQ(outcome.get(), c.error) << c.name << (preview ? " (preview)" : "");
    }
  }
}

// A strip that cannot be read is named by its first row.
TEST(DecodeImage, UnreadableTiffStripsNameTheirRow) {
  TempDir dir;
  const struct {
    std::uint32_t strips, present;
    const char* error;
  } cases[] = {
      {4, 0, "Decode failed: Read error at row 0; got 0 bytes, expected 70"},
      {4, 3, "Decode failed: Read error at row 21; got 0 bytes, expected 70"},
  };
  for (const auto& c : cases) {
    fixtures::write_file(dir.file("s.tif"),
                         fixtures::tiff_with_missing_strips(10, 7, c.strips, c.present));
    auto image = decode_image(dir.file("s.tif"));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.error);
  }
  fixtures::write_file(dir.file("whole.tif"), fixtures::tiff_with_missing_strips(10, 7, 4, 4));
  auto whole = decode_image(dir.file("whole.tif"));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->image.height, 28u);
}

// Packed pixels are placed a byte at a time. Tiles one pixel wide fill a byte
// of each row with one pixel: placed so, every column after the first landed
// further right than its pixel, and the last row's past the picture's end.
TEST(DecodeImage, OneBitTiffInTilesNarrowerThanAByteShowsEveryPixel) {
  TempDir dir;
  const std::vector<std::vector<std::uint8_t>> rows = {
      {1, 0, 1, 1, 0, 0},
      {0, 1, 0, 0, 1, 1},
      {1, 1, 0, 1, 0, 1},
  };
  fixtures::write_file(dir.file("narrow.tif"), fixtures::tiff_with_one_pixel_tiles(rows));
  auto image = decode_image(dir.file("narrow.tif"));
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->image.width, 6u);
  ASSERT_EQ(image->image.height, 3u);
  const std::size_t channels = channel_count(image->image.layout);
  ASSERT_EQ(bytes_per_pixel(image->image.layout), channels) << image->format;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      for (std::size_t c = 0; c < std::min<std::size_t>(channels, 3); ++c) {
        EXPECT_EQ(image->image.samples[(y * 6 + x) * channels + c], rows[y][x] ? 255 : 0)
            << "pixel (" << x << ", " << y << ") channel " << c << " of " << image->format;
      }
    }
  }
}

// Each format cut short at several points, and as an empty file: a failure,
// never a partial picture.
TEST(DecodeImage, TruncatedAndEmptyFilesFail) {
  TempDir dir;
  const auto rgb = fixtures::photographic_rgb(64, 48);
  fixtures::write_jpeg(dir.file("whole.jpg"), 64, 48, 3, rgb);
  fixtures::write_png(dir.file("whole.png"), 64, 48, 3, 8, rgb.data());
  fixtures::write_tiff(dir.file("whole.tif"), {.width = 64, .height = 48}, rgb);
  for (const char* ext : {"jpg", "png", "tif"}) {
    const auto whole = fixtures::read_file(dir.file(std::string("whole.") + ext));
    ASSERT_TRUE(decode_image(dir.file(std::string("whole.") + ext)));
    for (const double keep : {0.0, 0.01, 0.3, 0.9}) {
      const auto path = dir.file("cut" + std::to_string(keep) + "." + ext);
      fixtures::write_file(
          path,
          std::vector<std::uint8_t>(
              whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * keep)));
      auto image = decode_image(path);
      ASSERT_FALSE(image) << path;
      EXPECT_THAT(image.error(), StartsWith("Decode")) << path;
    }
  }
}

// Each scan of a progressive file is a pass over the whole picture; a file
// with hundreds of them is refused instead of decoding for minutes.
TEST(DecodeImage, ProgressiveScanCountIsBounded) {
  TempDir dir;
  const auto rgb = fixtures::photographic_rgb(32, 16);
  fixtures::write_jpeg_with_scans(dir.file("few.jpg"), 32, 16, rgb, 200);
  auto few = decode_image(dir.file("few.jpg"));
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ(few->image.width, 32u);
  fixtures::write_jpeg_with_scans(dir.file("many.jpg"), 32, 16, rgb, 757);
  auto many = decode_image(dir.file("many.jpg"));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "Decode failed: the file has more than 500 scans");
}

// Growth of the resident high-water mark while `step` runs, in MiB; -1 when
// the system does not let us reset the mark, and in a sanitized build, whose
// shadow memory and quarantine of freed blocks count in the resident size.
// `step` runs either way.
double peak_growth_mib(const std::function<void()>& step) {
  auto read_kib = [](const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return 0L;
  };
  const long before = read_kib("VmRSS:");
  bool measured = !kSanitizedBuild;
  if (measured) {
    std::ofstream clear("/proc/self/clear_refs");
    measured = static_cast<bool>(clear << "5");
  }
  step();
  return measured ? (read_kib("VmHWM:") - before) / 1024.0 : -1;
}

TEST(DecodeImage, HeadersBeyondTheBudgetAreRefusedBeforeDecoding) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  std::vector<Case> cases;
  // libpng enforces the edge limit itself while it reads the header.
  cases.push_back({"edge.png", fixtures::png_claiming(100'001, 10, 1, 8),
                   "Decoder failed: Invalid IHDR data: Image width exceeds user limit in IHDR"});
  cases.push_back({"tall.png", fixtures::png_claiming(10, 100'001, 1, 8),
                   "Decoder failed: Invalid IHDR data: Image height exceeds user limit in IHDR"});
  cases.push_back(
      {"square.png", fixtures::png_claiming(20'000, 20'000, 3, 8), budget_message(20'000, 20'000)});
  cases.push_back(
      {"square.jpg", fixtures::jpeg_claiming(20'000, 20'000), budget_message(20'000, 20'000)});
  for (auto& c : cases) {
    fixtures::write_file(dir.file(c.name), c.bytes);
    Result<DecodedImage> image = fail("not run");
    // Refused from the header: no pixel buffer was ever made.
    const double growth = peak_growth_mib([&] { image = decode_image(dir.file(c.name)); });
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error(), c.error) << c.name;
    if (growth >= 0) {  // -1: no way to measure here
      EXPECT_LT(growth, 16.0) << c.name;
    }
  }
  // TIFF headers that their data cannot back: the pixel count just over
  // 128 Mi with few bytes, the byte budget just over 512 MiB, and an edge.
  const struct {
    fixtures::TiffSpec spec;
  } tiffs[] = {
      {{.width = 16384, .height = 8193, .samples = 3, .bits = 8}},
      {{.width = 8192, .height = 8193, .samples = 4, .bits = 16, .alpha = true}},
      {{.width = 100'001, .height = 1, .samples = 1, .bits = 8, .photometric = 1}},
      {{.width = 70'000,
        .height = 2'000,
        .samples = 4,
        .bits = 32,
        .sample_format = 3,
        .alpha = true}},
  };
  for (const auto& t : tiffs) {
    const auto path = dir.file("claim.tif");
    fixtures::write_tiff(path, t.spec, {});
    auto image = decode_image(path);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), budget_message(t.spec.width, t.spec.height));
  }
}

// What decoding `path` gives ("decoded", or the error) in a child process
// that may map only `room` bytes more than it has: a buffer made for what a
// file claims fails there even if it is never touched, where the picture's
// resident memory would not show it.
std::string decode_in_address_space(const std::filesystem::path& path, std::size_t room) {
  int answer[2];
  if (::pipe(answer) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t size_kib = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) size_kib = std::stoul(line.substr(7));
    }
    const rlim_t limit = size_kib * 1024 + room;
    const rlimit space{limit, limit};
    std::string said = "no room set";
    if (size_kib > 0 && ::setrlimit(RLIMIT_AS, &space) == 0) {
      auto image = decode_image(path);
      said = image ? "decoded" : image.error();
    }
    const ssize_t wrote = ::write(answer[1], said.data(), said.size());
    ::_exit(wrote == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(answer[1]);
  if (child < 0) {
    ::close(answer[0]);
    return std::string("fork: ") + std::strerror(errno);
  }
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{answer[0], POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char part[512];
    const ssize_t got = ::read(answer[0], part, sizeof part);
    if (got > 0) said.append(part, static_cast<std::size_t>(got));
    ended = got == 0 || (got < 0 && errno != EINTR);
  }
  ::close(answer[0]);
  if (!ended) ::kill(child, SIGKILL);
  int how = 0;
  ::waitpid(child, &how, 0);
  if (!ended) return "the decoding child did not finish in 60 s";
  if (!WIFEXITED(how) || WEXITSTATUS(how) != 0) {
    return "the decoding child ended abnormally (" + std::to_string(how) + "): " + said;
  }
  return said;
}

// A small picture may claim enormous tiles, within the budget: a file that
// holds a few bytes of them fails at its first tile and costs memory only
// for what it holds, not for the tile it claimed. That includes the address
// space of a buffer never touched, which is time too under the address
// sanitizer (a second or more a decode).
TEST(DecodeImage, AClaimedTileCostsOnlyWhatTheFileHolds) {
  TempDir dir;
  const struct {
    const char* name;
    fixtures::TiffSpec spec;
    double claimed_mib;
  } cases[] = {
      {"square.tif", {.width = 64, .height = 64, .samples = 3, .bits = 8, .tile = 8192}, 192},
      // A picture a few rows tall under tiles far taller than it.
      {"rows.tif",
       {.width = 65535, .height = 5, .samples = 1, .bits = 16, .photometric = 1, .tile = 12816},
       313},
  };
  for (const auto& c : cases) {
    const auto path = dir.file(c.name);
    fixtures::write_tiff(path, c.spec, {});
    Result<DecodedImage> image = fail("not run");
    const double growth = peak_growth_mib([&] { image = decode_image(path); });
    ASSERT_FALSE(image) << c.name;
    EXPECT_THAT(image.error(), StartsWith("Decode failed: Not enough data")) << c.name;
    if (growth >= 0) {  // -1: no way to measure here
      EXPECT_LT(growth, 16.0) << c.name << ": MiB for a " << c.claimed_mib
                              << " MiB tile the file does not hold";
    }
    // The sanitizers map their own memory as they go: no limit fits them.
    if (!kSanitizedBuild) {
      EXPECT_THAT(decode_in_address_space(path, std::size_t{64} << 20),
                  StartsWith("Decode failed: Not enough data"))
          << c.name << ": within 64 MiB of address space, for a " << c.claimed_mib
          << " MiB tile the file does not hold";
    }
  }
}

// Damage that libjpeg works around (grey or garbage in place of the missing
// data) is a failure with its text, never a picture.
TEST(DecodeImage, DamagedJpegsFailWithTheLibrarysText) {
  TempDir dir;
  const auto whole = fixtures::read_file(kData / "jpeg/orient_Landscape_1.jpg");
  const std::vector<std::uint8_t> end_marker{0xFF, 0xD9};
  auto first_half = std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2);
  first_half.insert(first_half.end(), end_marker.begin(), end_marker.end());
  auto zeroed = whole;
  std::fill(zeroed.begin() + zeroed.size() / 2, zeroed.begin() + zeroed.size() / 2 + 4096, 0);
  std::vector<std::uint8_t> progressive_half;
  {
    fixtures::write_jpeg_with_scans(dir.file("p.jpg"), 256, 192,
                                    fixtures::photographic_rgb(256, 192), 12);
    const auto p = fixtures::read_file(dir.file("p.jpg"));
    progressive_half.assign(p.begin(), p.begin() + p.size() / 2);
    progressive_half.insert(progressive_half.end(), end_marker.begin(), end_marker.end());
  }
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"half.jpg", first_half},
      {"zeroed.jpg", zeroed},
      {"claim.jpg", fixtures::jpeg_claiming(10'000, 10'000)},
      {"progressive.jpg", progressive_half},
  };
  ASSERT_LT(cases[2].bytes.size(), 1000u);
  for (const auto& c : cases) {
    fixtures::write_file(dir.file(c.name), c.bytes);
    Result<DecodedImage> image = fail("not run");
    const double growth = peak_growth_mib([&] { image = decode_image(dir.file(c.name)); });
    ASSERT_FALSE(image) << c.name;
    EXPECT_THAT(image.error(), AnyOf(StartsWith("Decode failed: Corrupt JPEG data"),
                                     StartsWith("Decode failed: Premature end of JPEG file")))
        << c.name;
    // Nothing is decoded past the damage.
    if (growth >= 0) {
      EXPECT_LT(growth, 64.0) << c.name;
    }
  }
  // A header segment cut short, which libjpeg skips, costs no pixels.
  auto skipped = decode_image(kData / "bad/pillow_truncated_app14.jpg");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->image.width, 100u);
}

// A small file costs memory in proportion to what it holds, not to what its
// header claims: libpng's row buffers come only after the budget test, text
// chunks are never inflated, and pixel rows take memory only once decoded.
TEST(DecodeImage, SmallPngsCostLittleMemoryWhateverTheyClaim) {
  TempDir dir;
  const std::vector<std::uint8_t> grey(16, 90);
  fixtures::write_png(dir.file("small.png"), 4, 4, 1, 8, grey.data());
  std::vector<std::uint8_t> comment{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const auto bomb = fixtures::deflated_zeros(std::size_t{160} << 20);
  comment.insert(comment.end(), bomb.begin(), bomb.end());
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;  // empty: decodes
  } cases[] = {
      {"wide.png", fixtures::png_claiming(2'147'483'647, 1, 1, 8),
       "Decoder failed: Invalid IHDR data: Image width exceeds user limit in IHDR"},
      {"wide16.png", fixtures::png_claiming(2'147'483'647, 1, 4, 16),
       "Decoder failed: Invalid IHDR data: Image width exceeds user limit in IHDR"},
      {"row.png", fixtures::png_claiming(100'000, 1, 4, 16), "Decode failed: "},
      {"exact.png", fixtures::png_claiming(8192, 8192, 4, 16), "Decode failed: "},
      {"interlaced.png", fixtures::png_claiming(8192, 8192, 4, 16, true), "Decode failed: "},
      {"bomb.png",
       fixtures::png_with_chunk(fixtures::read_file(dir.file("small.png")), "zTXt", comment), ""},
  };
  ASSERT_GT(cases[5].bytes.size(), 100'000u);
  ASSERT_LT(cases[5].bytes.size(), 1'000'000u);
  for (const auto& c : cases) {
    fixtures::write_file(dir.file(c.name), c.bytes);
    Result<DecodedImage> image = fail("not run");
    const double growth = peak_growth_mib([&] { image = decode_image(dir.file(c.name)); });
    if (*c.error) {
      ASSERT_FALSE(image) << c.name;
      EXPECT_THAT(image.error(), StartsWith(c.error)) << c.name;
    } else {
      ASSERT_TRUE(image) << c.name << ": " << image.error();
      EXPECT_EQ(image->image.samples, SampleBytes(grey.begin(), grey.end())) << c.name;
    }
    if (growth >= 0) {
      EXPECT_LT(growth, 64.0) << c.name;
    }
  }
}

// Interlaced files arrive as seven passes that must land on the right pixels,
// including pictures too small to fill every pass.
TEST(DecodeImage, InterlacedPngsGiveTheSamePixels) {
  TempDir dir;
  const struct {
    std::uint32_t width, height;
    int channels, depth;
  } cases[] = {{13, 11, 3, 8}, {13, 11, 4, 16}, {1, 1, 1, 8}, {1, 9, 2, 8},
               {9, 1, 3, 16},  {8, 8, 1, 16},   {33, 2, 4, 8}};
  for (const auto& c : cases) {
    const std::size_t bytes = std::size_t{c.width} * c.height * c.channels * (c.depth / 8);
    std::vector<std::uint8_t> samples(bytes);
    for (std::size_t i = 0; i < bytes; ++i) samples[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
    const auto path = dir.file("i.png");
    fixtures::write_png(path, c.width, c.height, c.channels, c.depth, samples.data(), 0, true);
    auto image = decode_image(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->image.width, c.width);
    EXPECT_EQ(image->image.samples, SampleBytes(samples.begin(), samples.end()))
        << c.width << " x " << c.height << " x " << c.channels << " @ " << c.depth;
  }
}

// Exactly 512 MiB in the decoder's layout passes the budget; this file then
// fails only because its data is missing.
TEST(DecodeImage, ExactlyTheByteBudgetPasses) {
  TempDir dir;
  const auto path = dir.file("exact.tif");
  fixtures::write_tiff(
      path, {.width = 8192, .height = 8192, .samples = 4, .bits = 16, .alpha = true}, {});
  auto image = decode_image(path);
  ASSERT_FALSE(image);
  EXPECT_THAT(image.error(), StartsWith("Decode failed: "));
}

}  // namespace
}  // namespace quorl
