// Preview cost against its floors: a generated 24-megapixel photographic JPEG
// and a generated 24-megapixel Bayer DNG, each timed through decode_image
// alone, load_preview with both thumbnails, and the plain library work that
// cannot be avoided (libjpeg-turbo's decode, LibRaw's own develop). Peak
// memory is the resident high-water mark of each step over the decoded size.
//
// Usage: bench_preview [runs]   (default 5; the median and best runs are reported)
// cstddef and cstdio first: jpeglib.h needs size_t and FILE declared.
#include <cstddef>
#include <cstdio>
#include <dlfcn.h>
#include <jpeglib.h>
#include <libraw/libraw.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "media/media.h"

namespace {

using Clock = std::chrono::steady_clock;

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

// Forgets the resident high-water mark, so the next reading covers one step.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Figure {
  double ms = 0;        // median run
  double best_ms = 0;   // fastest run: the least disturbed by other load
  double peak_mib = 0;  // above the resident size before the step
};

Figure measure(int runs, const std::function<void()>& step) {
  std::vector<double> times;
  double peak = 0;
  for (int i = 0; i < runs; ++i) {
    const long before = status_kib("VmRSS:");
    reset_peak();
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    peak = std::max(peak, (status_kib("VmHWM:") - before) / 1024.0);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front(), peak};
}

// `huge`: the output buffer is backed by huge pages as decode_image's is, to
// show how much of the plain decode is page faults rather than decoding.
void plain_jpeg_decode(const std::string& path, bool huge = false) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t{info.output_width} * 3;
  std::vector<std::uint8_t> pixels;
  if (huge) {
    pixels.reserve(stride * info.output_height);
    const auto begin = reinterpret_cast<std::uintptr_t>(pixels.data());
    const std::uintptr_t first = (begin + (2u << 20) - 1) & ~std::uintptr_t{(2u << 20) - 1};
    madvise(reinterpret_cast<void*>(first), stride * info.output_height - (first - begin),
            MADV_HUGEPAGE);
  }
  pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[4];
    for (JDIMENSION i = 0; i < 4; ++i) {
      rows[i] = pixels.data() +
                std::min<JDIMENSION>(info.output_scanline + i, info.output_height - 1) * stride;
    }
    jpeg_read_scanlines(&info, rows, 4);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
}

// `threads`: the OpenMP team LibRaw may use (0: its default, one per core).
void libraw_develop(const std::string& path, int threads = 0) {
  using SetThreads = void (*)(int);
  static const auto set_threads =
      reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  static const auto get_procs =
      reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_num_procs"));
  if (set_threads && get_procs) set_threads(threads > 0 ? threads : get_procs());
  auto raw = std::make_unique<LibRaw>();
  if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
      raw->dcraw_process() != LIBRAW_SUCCESS) {
    std::fprintf(stderr, "LibRaw failed on %s\n", path.c_str());
    std::exit(1);
  }
  int code = 0;
  libraw_processed_image_t* image = raw->dcraw_make_mem_image(&code);
  LibRaw::dcraw_clear_mem(image);
}

void print(const char* name, const Figure& f) {
  std::printf("  %-40s median %8.1f ms  best %8.1f ms  peak +%7.1f MiB\n", name, f.ms, f.best_ms,
              f.peak_mib);
}

void ratios(const char* name, const Figure& a, const Figure& floor) {
  std::printf("  ratio %-42s median %5.2f   best %5.2f\n", name, a.ms / floor.ms,
              a.best_ms / floor.best_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  quorl::fixtures::TempDir dir;
  const std::uint32_t w = 6000, h = 4000;
  const std::string jpeg = dir.file("photo.jpg").string();
  const std::string dng = dir.file("photo.dng").string();
  std::printf("Generating a %u x %u JPEG and DNG...\n", w, h);
  quorl::fixtures::write_jpeg(jpeg, w, h, 3, quorl::fixtures::photographic_rgb(w, h), 92);
  quorl::fixtures::write_dng(dng, {.width = w, .height = h}, quorl::fixtures::bayer_scene(w, h));
  std::printf("%u cores, %d runs each (median)\n\n", std::thread::hardware_concurrency(), runs);

  auto must = [](const auto& result) {
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      std::exit(1);
    }
  };
  const std::uint32_t limit = 16384;  // a typical GPU's texture limit

  std::printf("JPEG (%.1f MiB decoded as Rgb8)\n", w * h * 3 / 1048576.0);
  const Figure jpeg_floor = measure(runs, [&] { plain_jpeg_decode(jpeg); });
  const Figure jpeg_decode = measure(runs, [&] { must(quorl::decode_image(jpeg)); });
  const Figure jpeg_preview = measure(runs, [&] {
    auto preview = quorl::load_preview(jpeg, limit);
    must(preview);
    quorl::make_thumbnails(*preview);
  });
  const Figure jpeg_floor_huge = measure(runs, [&] { plain_jpeg_decode(jpeg, true); });
  print("libjpeg-turbo plain decode (floor)", jpeg_floor);
  print("  the same into a huge-page buffer", jpeg_floor_huge);
  print("decode_image", jpeg_decode);
  print("load_preview + make_thumbnails", jpeg_preview);
  ratios("decode / floor", jpeg_decode, jpeg_floor);
  ratios("preview + thumbnails / floor (goal <= 1.2)", jpeg_preview, jpeg_floor);
  ratios("preview + thumbnails / huge-page floor", jpeg_preview, jpeg_floor_huge);
  std::printf("  peak memory / decoded image (goal < 2)          %5.2f\n\n",
              jpeg_preview.peak_mib / (w * h * 3 / 1048576.0));

  std::printf("DNG (%.1f MiB developed as Rgb32F)\n", w * h * 12 / 1048576.0);
  const Figure raw_floor = measure(runs, [&] { libraw_develop(dng); });
  const Figure raw_decode = measure(runs, [&] { must(quorl::decode_image(dng)); });
  const Figure raw_preview = measure(runs, [&] {
    auto preview = quorl::load_preview(dng, limit);
    must(preview);
    quorl::make_thumbnails(*preview);
  });
  const std::size_t pool = quorl::raw_develop_pool_size(std::thread::hardware_concurrency());
  const Figure raw_floor_pool = measure(runs, [&] { libraw_develop(dng, static_cast<int>(pool)); });
  print("LibRaw open + unpack + develop (floor)", raw_floor);
  std::printf("  the same with %zu threads, the pool's size:\n", pool);
  print("", raw_floor_pool);
  print("decode_image", raw_decode);
  print("load_preview + make_thumbnails", raw_preview);
  ratios("decode / floor", raw_decode, raw_floor);
  ratios("preview + thumbnails / floor (goal <= 1.2)", raw_preview, raw_floor);
  ratios("preview + thumbnails / pool-sized floor", raw_preview, raw_floor_pool);
  std::printf("  peak memory / developed image (goal < 2)        %5.2f\n",
              raw_preview.peak_mib / (w * h * 12 / 1048576.0));
  return 0;
}
