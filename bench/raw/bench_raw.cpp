// RAW decoding against LibRaw's own speed: decode_image of a 24-megapixel
// Bayer DNG beside dcraw_emu, LibRaw's command-line developer, doing its
// linear 16-bit develop (-4) of the same file (written to /dev/null as a PPM).
//
// Each round runs both as whole processes, one right after the other, so the
// load of a shared machine falls on both alike; the median and the best round
// are reported with the processes' CPU time and page faults. decode_image is
// also timed inside this process, where the RAW pool already exists.
//
// Usage: bench_raw DCRAW_EMU [runs] [photo.dng]
//   (default 5 runs; a 6000 x 4000 16-bit DNG is generated when no file is
//   given). bench/raw/run.sh installs dcraw_emu and passes its path.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "fixtures.h"
#include "media/media.h"

namespace {

using Clock = std::chrono::steady_clock;

using Run = quorl::bench::ProcessRun;
using quorl::bench::ms_of;
using quorl::bench::run_process;

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

Run run_here(const std::string& path) {
  const long resident = status_kib("VmRSS:");
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // forget the high-water mark, so it covers this decode alone
  }
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  auto image = quorl::decode_image(path);
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  if (!image) {
    std::fprintf(stderr, "%s\n", image.error().c_str());
    std::exit(1);
  }
  const double sys = ms_of(after.ru_stime) - ms_of(before.ru_stime);
  const double peak = static_cast<double>(status_kib("VmHWM:") - resident) / 1024.0;
  return {wall, ms_of(after.ru_utime) - ms_of(before.ru_utime) + sys, sys,
          after.ru_minflt - before.ru_minflt, peak};
}

struct Summary {
  Run median;
  double best_ms = 0;
};

Summary summarise(std::vector<Run> runs) {
  auto median_of = [&](auto field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(static_cast<double>(r.*field));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Summary s;
  s.median.wall_ms = median_of(&Run::wall_ms);
  s.median.cpu_ms = median_of(&Run::cpu_ms);
  s.median.sys_ms = median_of(&Run::sys_ms);
  s.median.faults = static_cast<long>(median_of(&Run::faults));
  s.median.peak_mib = median_of(&Run::peak_mib);
  s.best_ms = std::min_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
                return a.wall_ms < b.wall_ms;
              })->wall_ms;
  return s;
}

void print(const char* name, const Summary& s) {
  std::printf("  %-34s median %7.1f ms  best %7.1f ms  cpu %7.1f ms (sys %6.1f)  faults %7ld", name,
              s.median.wall_ms, s.best_ms, s.median.cpu_ms, s.median.sys_ms, s.median.faults);
  if (s.median.peak_mib > 0) std::printf("  peak +%6.1f MiB", s.median.peak_mib);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--decode") {
    auto image = quorl::decode_image(argv[2]);
    if (!image) std::fprintf(stderr, "%s\n", image.error().c_str());
    return image ? 0 : 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DCRAW_EMU [runs] [photo.dng]\n", argv[0]);
    return 2;
  }
  const std::string dcraw_emu = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  quorl::fixtures::TempDir dir;
  std::string dng;
  if (argc > 3) {
    dng = argv[3];
  } else {
    const std::uint32_t w = 6000, h = 4000;
    dng = dir.file("photo.dng").string();
    std::printf("Generating a %u x %u Bayer DNG...\n", w, h);
    quorl::fixtures::write_dng(dng, {.width = w, .height = h}, quorl::fixtures::bayer_scene(w, h));
  }
  const std::string self = "/proc/self/exe";
  char exe[4096] = {};
  if (readlink(self.c_str(), exe, sizeof exe - 1) <= 0) return 1;

  // Warm the page cache and the RAW pool of this process.
  run_process({dcraw_emu, "-4", "-Z", "-", dng});
  run_here(dng);
  std::printf("%s: %u cores, RAW pool of %zu threads, %d rounds, load average %s\n\n",
              dng.c_str(), std::thread::hardware_concurrency(),
              quorl::raw_develop_pool_size(std::thread::hardware_concurrency()), runs,
              quorl::bench::load_average().c_str());

  std::vector<Run> reference, process, here;
  for (int i = 0; i < runs; ++i) {
    reference.push_back(run_process({dcraw_emu, "-4", "-Z", "-", dng}));
    process.push_back(run_process({exe, "--decode", dng}));
    here.push_back(run_here(dng));
  }
  const Summary ref = summarise(reference), proc = summarise(process), in = summarise(here);
  print("dcraw_emu -4 (process)", ref);
  print("decode_image (process)", proc);
  print("decode_image (in this process)", in);
  std::printf("\n  ratio decode_image / dcraw_emu (goal <= 1.05)  median %5.2f  best %5.2f\n",
              proc.median.wall_ms / ref.median.wall_ms, proc.best_ms / ref.best_ms);
  std::printf("  ratio in process / dcraw_emu                   median %5.2f  best %5.2f\n",
              in.median.wall_ms / ref.median.wall_ms, in.best_ms / ref.best_ms);
  std::printf("  load average after the rounds: %s\n", quorl::bench::load_average().c_str());
  return 0;
}
