// Preview cost against its floors: a generated 24-megapixel photographic JPEG
// and a generated 24-megapixel Bayer DNG, each timed stage by stage inside
// this process (the plain library work that cannot be avoided, decode_image,
// the scaling into texture bytes of an already decoded picture, the
// thumbnails, and the whole load_preview with both thumbnails), then as whole
// processes beside the peers in alternating rounds: djpeg's full decode of
// the JPEG and dcraw_emu -4 of the DNG against a process that makes the
// preview and its thumbnails. Peak memory is the resident high-water mark of
// each step over the decoded size. bench/preview/run.sh installs the peers.
//
// Usage: bench_preview [runs]   (default 5; the median and best runs are reported)
//        bench_preview --preview PHOTO [TIME_FILE]   (one load_preview +
//          make_thumbnails; the time of those calls alone goes to TIME_FILE)
// cstddef and cstdio first: jpeglib.h needs size_t and FILE declared.
#include <cstddef>
#include <cstdio>
#include <dlfcn.h>
#include <jpeglib.h>
#include <libraw/libraw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "fixtures.h"
#include "media/detail.h"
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

// The scaling and texture conversion of load_preview alone, as its load time
// tells: the picture is decoded before each run and handed over as the
// decoding's result.
Figure scaling_alone(int runs, const std::string& path, std::uint32_t limit) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto decoded = quorl::decode_image(path);
    if (!decoded) std::exit(1);
    auto preview = quorl::media_detail::load_preview_with(
        path, limit, [&](const std::filesystem::path&) -> quorl::Result<quorl::DecodedImage> {
          auto image = std::move(*decoded);
          return image;
        });
    if (!preview) std::exit(1);
    times.push_back(std::chrono::duration<double, std::milli>(preview->info.load_time).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front(), 0};
}

Figure thumbnails_alone(int runs, const std::string& path, std::uint32_t limit) {
  auto preview = quorl::load_preview(path, limit);
  if (!preview) std::exit(1);
  return measure(runs, [&] { quorl::make_thumbnails(*preview); });
}

// A program on the PATH, or empty.
std::string on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// Whole processes in alternating rounds, so a machine busy with other work
// weighs on both sides alike; medians and best rounds.
// `empty`: the same program on a 16 x 16 picture, the cost of starting a
// process that links every codec and LibRaw, which djpeg and dcraw_emu do not.
// `calls`: the file in which our process leaves the time of the library's
// calls alone, load_preview and make_thumbnails, as the first thing it does.
void whole_processes(const char* what, int runs, std::vector<std::string> ours,
                     const std::vector<std::string>& empty, const std::string& calls,
                     const char* peer_name, const std::vector<std::string>& peer, double goal) {
  if (peer.empty() || peer[0].empty()) {
    std::printf("  %s: %s not installed (bench/preview/run.sh installs it)\n", what, peer_name);
    return;
  }
  ours.push_back(calls);
  quorl::bench::run_process(peer);  // warm the page cache
  quorl::bench::run_process(ours);
  std::vector<double> own, theirs, start, library;
  for (int i = 0; i < runs; ++i) {
    theirs.push_back(quorl::bench::run_process(peer).wall_ms);
    own.push_back(quorl::bench::run_process(ours).wall_ms);
    double ms = 0;
    std::ifstream(calls) >> ms;
    library.push_back(ms);
    start.push_back(quorl::bench::run_process(empty).wall_ms);
  }
  for (auto* values : {&own, &theirs, &start, &library}) std::sort(values->begin(), values->end());
  const double own_median = own[own.size() / 2], their_median = theirs[theirs.size() / 2];
  const double start_median = start[start.size() / 2];
  const double library_median = library[library.size() / 2];
  std::printf("  %-30s median %7.1f ms  best %7.1f ms\n", peer_name, their_median, theirs[0]);
  std::printf("  %-30s median %7.1f ms  best %7.1f ms\n", "quorl preview + thumbnails",
              own_median, own[0]);
  std::printf("  %-30s median %7.1f ms  best %7.1f ms\n", "  of which the library's calls",
              library_median, library[0]);
  std::printf("  %-30s median %7.1f ms  best %7.1f ms\n", "  a 16 x 16 picture (start-up)",
              start_median, start[0]);
  std::printf("  ratio %-24s median %5.2f   best %5.2f\n", what, own_median / their_median,
              own[0] / theirs[0]);
  std::printf("  ratio %-24s median %5.2f   best %5.2f\n", "  less the start-up",
              (own_median - start_median) / their_median, (own[0] - start[0]) / theirs[0]);
  std::printf("  ratio %-24s median %5.2f   best %5.2f   (goal <= %.2f)\n", "  the library's calls",
              library_median / their_median, library[0] / theirs[0], goal);
}

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--preview") {
    const auto start = Clock::now();
    auto preview = quorl::load_preview(argv[2], 16384);
    if (!preview) {
      std::fprintf(stderr, "%s\n", preview.error().c_str());
      return 1;
    }
    quorl::make_thumbnails(*preview);
    if (argc == 4) {
      std::ofstream(argv[3])
          << std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  quorl::fixtures::TempDir dir;
  const std::uint32_t w = 6000, h = 4000;
  const std::string jpeg = dir.file("photo.jpg").string();
  const std::string dng = dir.file("photo.dng").string();
  std::printf("Generating a %u x %u JPEG and DNG...\n", w, h);
  quorl::fixtures::write_jpeg(jpeg, w, h, 3, quorl::fixtures::photographic_rgb(w, h), 92);
  quorl::fixtures::write_dng(dng, {.width = w, .height = h}, quorl::fixtures::bayer_scene(w, h));
  std::printf("%u cores, %d runs each (median), load average %s\n\n",
              std::thread::hardware_concurrency(), runs, quorl::bench::load_average().c_str());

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
  const Figure jpeg_scaling = scaling_alone(runs, jpeg, limit);
  const Figure jpeg_thumbnails = thumbnails_alone(runs, jpeg, limit);
  print("libjpeg-turbo plain decode (floor)", jpeg_floor);
  print("  the same into a huge-page buffer", jpeg_floor_huge);
  print("decode_image", jpeg_decode);
  print("scaling to texture bytes, decoded", jpeg_scaling);
  print("make_thumbnails", jpeg_thumbnails);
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
  const Figure raw_scaling = scaling_alone(runs, dng, limit);
  const Figure raw_thumbnails = thumbnails_alone(runs, dng, limit);
  print("LibRaw open + unpack + develop (floor)", raw_floor);
  std::printf("  the same with %zu threads, the pool's size:\n", pool);
  print("", raw_floor_pool);
  print("decode_image", raw_decode);
  print("scaling to texture bytes, decoded", raw_scaling);
  print("make_thumbnails", raw_thumbnails);
  print("load_preview + make_thumbnails", raw_preview);
  ratios("decode / floor", raw_decode, raw_floor);
  ratios("preview + thumbnails / floor (goal <= 1.2)", raw_preview, raw_floor);
  ratios("preview + thumbnails / pool-sized floor", raw_preview, raw_floor_pool);
  std::printf("  peak memory / developed image (goal < 2)        %5.2f\n\n",
              raw_preview.peak_mib / (w * h * 12 / 1048576.0));

  char exe[4096] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 1;
  const std::string tiny = dir.file("tiny.jpg").string();
  quorl::fixtures::write_jpeg(tiny, 16, 16, 3, quorl::fixtures::photographic_rgb(16, 16), 92);
  std::printf("Whole processes, %d alternating rounds\n", runs);
  const std::string calls = dir.file("calls.txt").string();
  whole_processes("JPEG preview / djpeg", runs, {exe, "--preview", jpeg}, {exe, "--preview", tiny},
                  calls, "djpeg full decode", {on_path("djpeg"), "-outfile", "/dev/null", jpeg},
                  1.1);
  whole_processes("RAW preview / dcraw_emu -4", runs, {exe, "--preview", dng},
                  {exe, "--preview", tiny}, calls, "dcraw_emu -4",
                  {on_path("dcraw_emu"), "-4", "-Z", "-", dng}, 1.2);
  std::printf("load average after the runs: %s\n", quorl::bench::load_average().c_str());
  return 0;
}
