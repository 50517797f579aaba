#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "fixtures.h"
#include "media/detail.h"
#include "media/media.h"
#include "media/raw_pool.h"

namespace quorl {
namespace {

using fixtures::TempDir;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::StartsWith;

using fixtures::kData;

// LibRaw's "Unsupported file format or not RAW file" for a file of a camera
// format the editor reads.
const std::string kUnreadable =
    "LibRaw cannot read this file, which may be damaged or cut short (Unsupported file format or "
    "not RAW file)";

const float* floats(const DecodedImage& image) {
  return reinterpret_cast<const float*>(image.image.samples.data());
}

TEST(RawPool, SizeIsProcessorsLessOneWithinOneToFour) {
  const struct {
    unsigned processors;
    std::size_t threads;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {8, 4}, {64, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(raw_develop_pool_size(c.processors), c.threads) << c.processors;
  EXPECT_EQ(raw_develop_thread_name(0), "raw-develop-0");
  EXPECT_EQ(raw_develop_thread_name(3), "raw-develop-3");
}

TEST(RawPool, RunsJobsOnItsNamedThreadsAndContainsFaults) {
  auto pool = media_detail::RawDevelopPool::create(3, media_detail::start_thread);
  ASSERT_TRUE(pool) << pool.error();
  std::mutex mutex;
  std::set<std::string> names;
  for (int i = 0; i < 12; ++i) {
    auto result = (*pool)->run([&]() -> Result<DecodedImage> {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      names.insert(name);
      return DecodedImage{{}, "ok", true};
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->format, "ok");
  }
  for (const auto& name : names) {
    EXPECT_THAT(name, AnyOf("raw-develop-0", "raw-develop-1", "raw-develop-2"));
  }
  EXPECT_FALSE(names.empty());

  auto fault = (*pool)->run([]() -> Result<DecodedImage> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error(),
            "RAW decoder could not process this file/camera mode. Try an uncompressed RAW or DNG, "
            "or update the decoder.");
  // The pool survives the fault.
  EXPECT_TRUE((*pool)->run([] { return Result<DecodedImage>(DecodedImage{}); }));
}

// LibRaw's OpenMP teams started from a pool thread stay within the pool.
TEST(RawPool, BoundsTheOpenMpTeamOfItsJobs) {
  const auto max_threads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
  ASSERT_NE(max_threads, nullptr) << "LibRaw is expected to bring the OpenMP runtime";
  auto pool = media_detail::RawDevelopPool::create(3, media_detail::start_thread);
  ASSERT_TRUE(pool);
  int seen = 0;
  ASSERT_TRUE((*pool)->run([&]() -> Result<DecodedImage> {
    seen = max_threads();
    return DecodedImage{};
  }));
  EXPECT_EQ(seen, 3);
}

// Jobs that start at different times share the pool's threads: the teams
// of the jobs running at any moment never add up to more than the pool.
TEST(RawPool, RunningJobsNeverUseMoreThreadsThanThePool) {
  const auto max_threads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
  ASSERT_NE(max_threads, nullptr);
  auto pool = media_detail::RawDevelopPool::create(3, media_detail::start_thread);
  ASSERT_TRUE(pool);
  std::atomic<int> in_use{0}, most{0}, smallest{100};
  auto job = [&]() -> Result<DecodedImage> {
    const int team = max_threads();
    const int now = in_use += team;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    for (int seen = smallest.load(); team < seen && !smallest.compare_exchange_weak(seen, team);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    in_use -= team;
    return DecodedImage{};
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] { EXPECT_TRUE((*pool)->run(job)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // staggered starts
  }
  for (auto& caller : callers) caller.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(smallest.load(), 1);
}

// The colour scaling and the conversion to output colours, split over
// threads, must give LibRaw's own values and histogram to the bit, for every
// kind of black level and colour count they handle.
TEST(RawLoops, SplitLoopsGiveLibRawsOwnValues) {
  const struct {
    int colors;
    bool raw_color;
    unsigned black[10];  // per channel, then a 2 x 2 pattern's size and values
  } cases[] = {
      {3, false, {0, 0, 0, 0, 0, 0}},
      {3, false, {512, 500, 520, 500, 0, 0}},
      {3, false, {0, 0, 0, 0, 2, 2, 30, 70, 110, 150}},
      {4, false, {64, 64, 64, 64, 2, 2, 1, 2, 3, 4}},
      {1, true, {100, 0, 0, 0, 0, 0}},
      {3, true, {0, 0, 0, 0, 0, 0}},
      {2, false, {0, 0, 0, 0, 0, 0}},
  };
  // A size that does not split evenly into the loops' pieces.
  const std::uint16_t width = 1031, height = 517;
  const std::size_t pixels = std::size_t{width} * height;
  std::vector<std::uint16_t> start(pixels * 4);
  std::uint32_t seed = 12345;
  for (auto& v : start) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint16_t>(seed >> 16);
    if (seed % 13 == 0) v = 0;  // zeros are skipped when there is a black level
  }
  float scale[4] = {1.9f, 1.0f, 2.47f, 1.01f};
  float matrix[3][4] = {
      {1.61f, -0.47f, -0.14f, 0.2f}, {-0.22f, 1.43f, -0.21f, 0.1f}, {0.03f, -0.55f, 1.52f, -0.3f}};
  for (const auto& c : cases) {
    std::vector<std::uint16_t> ours = start, theirs = start;
    std::vector<int> our_counts(4 * LIBRAW_HISTOGRAM_SIZE, -1),
        their_counts(4 * LIBRAW_HISTOGRAM_SIZE, -1);
    auto run = [&](std::vector<std::uint16_t>& image, std::vector<int>& counts, bool split) {
      auto raw = std::make_unique<media_detail::ParallelLibRaw>();
      auto& data = raw->imgdata;
      data.sizes.width = data.sizes.iwidth = width;
      data.sizes.height = data.sizes.iheight = height;
      data.idata.colors = c.colors;
      std::copy(std::begin(c.black), std::end(c.black), data.color.cblack);
      data.image = reinterpret_cast<std::uint16_t(*)[4]>(image.data());
      auto& internals = raw->internals();
      internals.internal_output_params.raw_color = c.raw_color;
      internals.output_data.histogram =
          reinterpret_cast<int(*)[LIBRAW_HISTOGRAM_SIZE]>(counts.data());
      if (split) {
        raw->scale_colors_loop(scale);
        raw->convert_to_rgb_loop(matrix);
      } else {
        raw->library_scale_colors_loop(scale);
        raw->library_convert_to_rgb_loop(matrix);
      }
      // Ours, not LibRaw's to free.
      data.image = nullptr;
      internals.output_data.histogram = nullptr;
    };
    run(ours, our_counts, true);
    run(theirs, their_counts, false);
    EXPECT_NE(ours, start) << c.colors;
    EXPECT_TRUE(ours == theirs) << "pixels differ: " << c.colors << " colours, black "
                                << c.black[0];
    EXPECT_TRUE(our_counts == their_counts) << "histograms differ: " << c.colors << " colours";
  }
}

// Turning four 16-bit values into three floats in the same memory must give
// what a separate output would, for sizes down to a single pixel.
TEST(RawLoops, InPlaceExpansionGivesEveryPixelItsFloats) {
  auto convert = [](const std::uint16_t* v, float* out) {
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(v[c]) * 0.5f + static_cast<float>(v[3]);
  };
  for (const std::size_t pixels : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 1000u, 65537u, 300001u}) {
    std::vector<std::uint16_t> values(pixels * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<std::uint16_t>(i * 7919);
    std::vector<float> expected(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) convert(&values[i * 4], &expected[i * 3]);
    std::vector<std::uint8_t> memory(pixels * 12);
    if (pixels > 0) std::memcpy(memory.data(), values.data(), values.size() * 2);
    media_detail::expand_in_place(memory.data(), pixels, convert);
    std::vector<float> got(pixels * 3);
    if (pixels > 0) std::memcpy(got.data(), memory.data(), memory.size());
    EXPECT_EQ(got, expected) << pixels << " pixels";
  }
}

// The mappings of this process that overlap [data, data + bytes), and
// whether huge pages were asked for in each.
struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  bool huge_advised = false;
};
std::vector<Mapping> mappings_over(const void* data, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::vector<Mapping> found;
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2 &&
        line.find(':') > line.find(' ')) {
      inside = from < begin + bytes && to > begin;
      if (inside) found.push_back({from, to, false});
    } else if (inside && line.starts_with("VmFlags:")) {
      found.back().huge_advised = line.find(" hg") != std::string::npos;
    }
  }
  return found;
}

// The developed picture grows by half in place, so huge-page advice on its
// block covers the block's whole mapping: advice on part of it splits it,
// and a realloc can then only copy it, faulting in a fresh page for every
// one written. A block in the heap (or under a sanitizer, whose allocator
// keeps large blocks its own way) is left as it was.
TEST(RawLoops, HugePageAdviceCoversALargeBlocksWholeMappingOrNothing) {
  constexpr std::size_t kLarge = std::size_t{64} << 20;
  auto* large = static_cast<std::uint8_t*>(std::calloc(kLarge, 1));
  ASSERT_NE(large, nullptr);
  std::vector<std::uint8_t> small(4096, 7);
  for (const auto& [block, bytes] : {std::pair{large, kLarge}, std::pair{small.data(), small.size()}}) {
    const std::vector<Mapping> before = mappings_over(block, bytes);
    ASSERT_FALSE(before.empty());
    media_detail::advise_huge_block(block);
    const std::vector<Mapping> after = mappings_over(block, bytes);
    ASSERT_EQ(after.size(), before.size()) << bytes << " bytes: the advice split a mapping";
    const bool mapped_apart = bytes == kLarge && !kSanitizedBuild;
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].begin, before[i].begin) << bytes;
      EXPECT_EQ(after[i].end, before[i].end) << bytes;
      if (!mapped_apart) {
        EXPECT_EQ(after[i].huge_advised, before[i].huge_advised) << bytes;
      }
    }
  }
  // glibc maps a block this large apart, and the advice reached all of it.
  if (!kSanitizedBuild) {
    const std::vector<Mapping> advised = mappings_over(large, kLarge);
    ASSERT_EQ(advised.size(), 1u);
    EXPECT_TRUE(advised[0].huge_advised);
  }
  std::free(large);
  media_detail::advise_huge_block(nullptr);
}

TEST(RawPool, FailedCreationIsRememberedAndNeverRetried) {
  int attempts = 0;
  const media_detail::ThreadStarter refuse = [](std::size_t index, std::function<void()> body) {
    if (index == 1) throw std::system_error(EAGAIN, std::generic_category(), "no threads left");
    return std::thread(std::move(body));
  };
  media_detail::RawPoolSlot slot;
  auto creator = [&] {
    ++attempts;
    return media_detail::RawDevelopPool::create(2, refuse);
  };
  auto first = slot.get(creator);
  auto second = slot.get(creator);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_THAT(first.error(), StartsWith("RAW worker pool failed: no threads left"));
  EXPECT_EQ(second.error(), first.error());
  EXPECT_EQ(attempts, 1);
}

TEST(RawDecode, FileSizeLimitsComeBeforeReading) {
  TempDir dir;
  auto sparse = [&](const char* name, off_t size) {
    const auto path = dir.file(name);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  };
  const char* limit = "RAW file must be nonempty and at most 512 MiB";
  auto empty = decode_image(sparse("x.arw", 0));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), limit);
  auto over = decode_image(sparse("over.dng", 536'870'913));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), limit);
  // Exactly the limit is read, and then refused by LibRaw as no RAW at all.
  auto exact = decode_image(sparse("exact.cr2", 536'870'912));
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error(), kUnreadable);
  auto missing = decode_image(dir.file("missing.srf"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "RAW open failed: No such file or directory");
}

// The file's length is taken when it is opened; one that grows while it is
// read is read on and fails only once it passes the limit (2,000 bytes
// here), and one that shrank is taken as read.
TEST(RawDecode, AFileThatChangedWhileReadIsReadToItsEnd) {
  TempDir dir;
  const struct {
    std::size_t actual, expected;
    bool read;
  } cases[] = {
      {1000, 10, true},    {1000, 998, true},  {1000, 999, true},
      {2000, 10, true},    {2000, 1999, true}, {2001, 10, false},
      {2001, 2000, false}, {5000, 10, false},  {100, 1000, true},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.actual);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    fixtures::write_file(dir.file("grown.arw"), bytes);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::fopen(dir.file("grown.arw").c_str(), "rb"), &std::fclose);
    auto input = media_detail::read_raw_input(file.get(), c.expected, 2000);
    if (c.read) {
      ASSERT_TRUE(input) << c.actual << " after " << c.expected << ": " << input.error();
      EXPECT_EQ(*input, SampleBytes(bytes.begin(), bytes.end()))
          << c.actual << " after " << c.expected;
    } else {
      ASSERT_FALSE(input) << c.actual << " after " << c.expected;
      EXPECT_EQ(input.error(), "RAW file grew beyond the 512 MiB limit while reading");
    }
  }
}

TEST(RawDecode, RawExtensionNeverReachesTheImageCodecs) {
  TempDir dir;
  const auto jpeg = fixtures::read_file(kData / "jpeg/exifsamples_Canon_40D.jpg");
  fixtures::write_file(dir.file("photo.dng"), jpeg);
  auto image = decode_image(dir.file("photo.dng"));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), kUnreadable);
}

TEST(RawDecode, DevelopsARealBayerDngToLinearFloats) {
  auto image = decode_image(kData / "raw/tinydng_canon_550d_magiclantern_bayer.dng");
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->linear);
  EXPECT_EQ(image->image.layout, PixelLayout::Rgb32F);
  // LibRaw names the model without the maker.
  EXPECT_EQ(image->format, "Canon EOS Kiss X4 RAW \xC2\xB7 linear");
  // The active area of the 1888 x 1182 sensor.
  EXPECT_GT(image->image.width, 1600u);
  EXPECT_LE(image->image.width, 1888u);
  EXPECT_GT(image->image.height, 1000u);
  EXPECT_LE(image->image.height, 1182u);
  const std::size_t n = std::size_t{image->image.width} * image->image.height * 3;
  ASSERT_EQ(image->image.samples.size(), n * sizeof(float));
  const float* v = floats(*image);
  double sum = 0, low = 1, high = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(std::isfinite(v[i]) && v[i] >= 0.0f && v[i] <= 1.0f) << i;
    sum += v[i];
    low = std::min<double>(low, v[i]);
    high = std::max<double>(high, v[i]);
  }
  // A colour chart: dark and bright patches, not a flat field.
  EXPECT_GT(high - low, 0.3);
  EXPECT_GT(sum / n, 0.005);
}

// The development must equal LibRaw's own output with the transfer curve
// left out: its 16-bit linear picture, to within that picture's rounding.
TEST(RawDecode, MatchesLibRawsLinearOutput) {
  const auto path = kData / "raw/tinydng_canon_550d_magiclantern_bayer.dng";
  auto ours = decode_image(path);
  ASSERT_TRUE(ours) << ours.error();
  auto raw = std::make_unique<LibRaw>();
  raw->imgdata.params.gamm[0] = raw->imgdata.params.gamm[1] = 1.0;
  raw->imgdata.params.output_bps = 16;
  ASSERT_EQ(raw->open_file(path.c_str()), LIBRAW_SUCCESS);
  ASSERT_EQ(raw->unpack(), LIBRAW_SUCCESS);
  ASSERT_EQ(raw->dcraw_process(), LIBRAW_SUCCESS);
  int code = 0;
  libraw_processed_image_t* reference = raw->dcraw_make_mem_image(&code);
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(reference->width, ours->image.width);
  ASSERT_EQ(reference->height, ours->image.height);
  ASSERT_EQ(reference->colors, 3);
  const auto* expected = reinterpret_cast<const std::uint16_t*>(reference->data);
  const float* got = floats(*ours);
  const std::size_t n = std::size_t{reference->width} * reference->height * 3;
  double worst = 0;
  for (std::size_t i = 0; i < n; ++i) {
    worst = std::max(worst, std::abs(got[i] - expected[i] / 65535.0));
  }
  LibRaw::dcraw_clear_mem(reference);
  EXPECT_LT(worst, 2.0 / 65535.0);
}

TEST(RawDecode, RealFilesWithoutUsableImageDataFailCleanly) {
  const char* files[] = {
      "raw/exiftool_CanonRaw.cr2",
      "raw/exiftool_CanonRaw.cr3",
      "raw/exiftool_CanonRaw.crw",
      "raw/exiftool_DNG.dng",
      "raw/exifpy_sony_a7iii.arw",
      "raw/filetype_sony_zv-e10_trunc100k.arw",
      "raw/exiv2_canon_r6_pruned.cr3",
      "raw/exiv2_iphone12pro_IMG_1361.dng",
      "raw/exifpy_nikon_z9_linear_jxl_overexposed.dng",
  };
  // Twice each: a stripped file once "developed" from whatever memory LibRaw
  // reused, so only a repeat shows that the refusal does not depend on it.
  for (const char* file : files) {
    ASSERT_FALSE(decode_image(kData / file)) << file;
    auto image = decode_image(kData / file);
    ASSERT_FALSE(image) << file;
    EXPECT_THAT(
        image.error(),
        AnyOf(StartsWith("Unsupported RAW camera or file: "), StartsWith("RAW header failed: "),
              Eq(kUnreadable), StartsWith("RAW decode failed: "),
              StartsWith("RAW development failed: "), StartsWith("RAW decoder could not process")))
        << file;
  }
  // Broken RAW containers that once crashed other readers.
  for (const char* file : {"bad/exiv2_issue_1887_poc.crw", "bad/exiv2_issue_843_poc.crw"}) {
    EXPECT_FALSE(decode_image(kData / file)) << file;
  }
}

TEST(RawDecode, CutShortDngFails) {
  TempDir dir;
  fixtures::write_dng(dir.file("whole.dng"), {.width = 256, .height = 192},
                      fixtures::bayer_scene(256, 192));
  ASSERT_TRUE(decode_image(dir.file("whole.dng")));
  const auto whole = fixtures::read_file(dir.file("whole.dng"));
  for (const double keep : {0.05, 0.5, 0.95}) {
    fixtures::write_file(
        dir.file("cut.dng"),
        {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * keep)});
    auto image = decode_image(dir.file("cut.dng"));
    ASSERT_FALSE(image) << keep;
    EXPECT_THAT(image.error(),
                AnyOf(StartsWith("Unsupported RAW camera or file: "), Eq(kUnreadable),
                      StartsWith("RAW header failed: "), StartsWith("RAW decode failed: ")))
        << keep;
  }
}

// Every byte LibRaw reads was read from the disk before it starts, so what
// it reports as an I/O error is the file stopping short of what its own
// structure promises: a cut or damaged file, never a failing disk. A file
// of a camera format cut before LibRaw could tell its camera is one it
// cannot read, not one of an unsupported camera.
TEST(RawDecode, ACameraFileCutShortIsToldAsDamagedNotAsADiskError) {
  const std::string header_cut = "RAW header failed: the file is damaged or ends early";
  const std::string data_cut = "RAW decode failed: the image data is damaged or ends early";
  const struct {
    const char* file;
    double keep;  // the share of the file left; 1: the sample as it is
    const std::string& error;
  } cases[] = {
      {"tinydng_canon_550d_magiclantern_bayer.dng", 0.02, data_cut},
      {"tinydng_canon_550d_magiclantern_bayer.dng", 0.5, data_cut},
      {"tinydng_canon_550d_magiclantern_bayer.dng", 0.99, data_cut},
      {"exiftool_DNG.dng", 0.1, header_cut},
      {"exiftool_CanonRaw.cr2", 0.3, header_cut},
      {"exifpy_nikon_z9_linear_jxl_overexposed.dng", 0.5, header_cut},
      {"filetype_sony_zv-e10_trunc100k.arw", 0.1, header_cut},
      {"filetype_sony_zv-e10_trunc100k.arw", 0.5, kUnreadable},
      {"exiftool_CanonRaw.cr3", 0.5, kUnreadable},
      {"exiftool_CanonRaw.cr3", 0.01, kUnreadable},
      // Samples whose image data was stripped before they were shared.
      {"exiftool_CanonRaw.crw", 1.0, data_cut},
      {"exifpy_sony_a7iii.arw", 1.0, header_cut},
      {"exiv2_canon_r6_pruned.cr3", 1.0, kUnreadable},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::filesystem::path sample = kData / "raw" / c.file;
    SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.keep));
    const auto whole = fixtures::read_file(sample);
    ASSERT_FALSE(whole.empty()) << sample;
    const auto cut = dir.file(std::string("cut") + sample.extension().string());
    fixtures::write_file(
        cut, {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * c.keep)});
    auto image = decode_image(cut);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.error);
  }

  // A read that fails on the way from the disk keeps the system's word.
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder.arw")));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> unreadable(
      std::fopen(dir.file("folder.arw").c_str(), "rb"), &std::fclose);
  ASSERT_TRUE(unreadable) << std::strerror(errno);
  auto input = media_detail::read_raw_input(unreadable.get(), 100, 2000);
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), std::string("RAW read failed: ") + std::strerror(EISDIR));
}

// The budget is the developed picture's: masked borders outside the
// sensor's active area do not count.
TEST(RawDecode, SensorBudgetIsTestedOnTheHeader) {
  TempDir dir;
  const struct {
    std::uint32_t width, height, border;
    bool refused;
  } cases[] = {{8192, 8193, 0, true},  {16384, 4097, 0, true}, {8192, 8192, 0, false},
               {8200, 8200, 4, false}, {8200, 8201, 4, true},  {8300, 8192, 50, false}};
  for (const auto& c : cases) {
    const auto path = dir.file("big.dng");
    fixtures::write_dng(path, {.width = c.width, .height = c.height, .border = c.border}, {});
    auto image = decode_image(path);
    ASSERT_FALSE(image);  // no pixel data behind any of these headers
    if (c.refused) {
      EXPECT_EQ(image.error(), "RAW exceeds the 64 Mi-pixel development safety budget")
          << c.width << " x " << c.height;
    } else {
      EXPECT_NE(image.error(), "RAW exceeds the 64 Mi-pixel development safety budget");
    }
  }
}

// `turned` must be `upright` shown with the EXIF orientation's meaning.
void expect_turned(const DecodedImage& upright, const DecodedImage& turned, int orientation) {
  const std::uint32_t w = upright.image.width, h = upright.image.height;
  const bool swap = orientation >= 5;
  ASSERT_EQ(turned.image.width, swap ? h : w) << orientation;
  ASSERT_EQ(turned.image.height, swap ? w : h) << orientation;
  const float* a = floats(upright);
  const float* b = floats(turned);
  for (std::uint32_t y = 0; y < turned.image.height; ++y) {
    for (std::uint32_t x = 0; x < turned.image.width; ++x) {
      std::uint32_t sx = x, sy = y;
      // Where each upright pixel was stored, by the EXIF meaning.
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;  // mirrored left to right
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;  // half turn
        case 4:
          sy = h - 1 - y;
          break;  // mirrored top to bottom
        case 5:
          sx = y, sy = x;
          break;  // main diagonal
        case 6:
          sx = y, sy = h - 1 - x;
          break;  // quarter turn clockwise
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;  // other diagonal
        case 8:
          sx = w - 1 - y, sy = x;
          break;  // quarter turn anticlockwise
      }
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(b[(std::size_t{y} * turned.image.width + x) * 3 + c],
                  a[(std::size_t{sy} * w + sx) * 3 + c])
            << "orientation " << orientation << " at " << x << "," << y;
      }
    }
  }
}

TEST(RawDecode, OrientationTurnsTheDevelopedImage) {
  TempDir dir;
  const auto mosaic = fixtures::bayer_scene(64, 48);
  fixtures::write_dng(dir.file("up.dng"), {.width = 64, .height = 48}, mosaic);
  auto upright = decode_image(dir.file("up.dng"));
  ASSERT_TRUE(upright) << upright.error();
  EXPECT_EQ(upright->format, "Quorl Test Camera RAW \xC2\xB7 linear");
  for (const std::uint16_t orientation : {2, 3, 4, 5, 6, 7, 8}) {
    fixtures::write_dng(dir.file("turned.dng"),
                        {.width = 64, .height = 48, .orientation = orientation}, mosaic);
    auto turned = decode_image(dir.file("turned.dng"));
    ASSERT_TRUE(turned) << turned.error();
    expect_turned(*upright, *turned, orientation);
  }
}

// The EXIF orientation is taken from the file's metadata as stored, only its
// low byte counting; values outside 1 to 8 leave the picture as it is.
TEST(RawDecode, OrientationComesFromTheFilesMetadata) {
  TempDir dir;
  const auto path = kData / "raw/tinydng_canon_550d_magiclantern_bayer.dng";
  auto upright = decode_image(path);
  ASSERT_TRUE(upright) << upright.error();
  const auto original = fixtures::read_file(path);
  const struct {
    std::uint16_t type, value;
    int shown;  // the orientation applied; 0: the metadata cannot be read
  } cases[] = {
      {3, 6, 6}, {3, 8, 8}, {3, 3, 3},  {3, 0x0106, 6}, {3, 0x0201, 1}, {4, 5, 5},
      {3, 0, 1}, {3, 9, 1}, {3, 10, 1}, {3, 16, 1},     {2, 6, 0},
  };
  for (const auto& c : cases) {
    fixtures::write_file(dir.file("tagged.dng"),
                         fixtures::with_tiff_orientation(original, c.type, c.value));
    auto tagged = decode_image(dir.file("tagged.dng"));
    if (c.shown == 0) {
      ASSERT_FALSE(tagged) << c.value;
      EXPECT_EQ(tagged.error(), "RAW metadata failed: the EXIF orientation holds no number");
      continue;
    }
    ASSERT_TRUE(tagged) << c.value << ": " << tagged.error();
    SCOPED_TRACE("stored value " + std::to_string(c.value));
    expect_turned(*upright, *tagged, c.shown);
  }
}

// The media and export workers decode at the same time; RAW jobs share the
// pool and must not disturb each other or the codecs.
TEST(RawDecode, ConcurrentDecodesGiveTheSamePictures) {
  const std::filesystem::path files[] = {kData / "raw/tinydng_canon_550d_magiclantern_bayer.dng",
                                         kData / "jpeg/orient_Landscape_6.jpg",
                                         kData / "tiff/pillow_tiff_tiled_planar_16bit_RGB.tiff"};
  std::vector<SampleBytes> expected;
  for (const auto& file : files) {
    auto image = decode_image(file);
    ASSERT_TRUE(image) << image.error();
    expected.push_back(image->image.samples);
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        const std::size_t which = static_cast<std::size_t>(t + round) % 3;
        auto image = decode_image(files[which]);
        if (!image || image->image.samples != expected[which]) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(RawDecode, MonochromeSensorFillsAllThreeChannels) {
  TempDir dir;
  std::vector<std::uint16_t> values(32 * 24);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i * 80);
  fixtures::write_dng(dir.file("mono.dng"), {.width = 32, .height = 24, .monochrome = true},
                      values);
  auto image = decode_image(dir.file("mono.dng"));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->image.layout, PixelLayout::Rgb32F);
  const float* v = floats(*image);
  float spread = 0;
  const std::size_t n = std::size_t{image->image.width} * image->image.height;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(v[i * 3], v[i * 3 + 1]);
    EXPECT_EQ(v[i * 3], v[i * 3 + 2]);
    spread = std::max(spread, v[i * 3]);
  }
  EXPECT_GT(spread, 0.1f);
}

}  // namespace
}  // namespace quorl
