// Full-resolution export of a generated 24-megapixel photographic JPEG and a
// generated 24-megapixel Bayer DNG, to JPEG quality 90 and to PNG, on the
// machine's Vulkan device. Prints the time of each stage (decode, render,
// encode, write), the whole export_photo call, and its peak memory against
// the decoded source's size; then the same jobs done by general image tools
// on the same files (vips, ImageMagick, LibRaw's dcraw_emu), as ratios.
// bench/export/run.sh installs those tools and runs this.
//
// Usage: bench_export [width height] [repeats]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/photos.h"
#include "engine/engine.h"
#include "export/encode.h"
#include "export/export.h"
#include "platform/files/file_write.h"
#include "export/render.h"
#include "export/write.h"
#include "media/media.h"

namespace fs = std::filesystem;
using namespace quorl;

namespace {

using bench::photographic_rgb;
using bench::write_jpeg;
using bench::MemorySink;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// An uncompressed 16-bit RGGB mosaic with the tags a RAW developer needs.
bool write_bayer_dng(const fs::path& path, const RenderedImage& image) {
  // The function writes the tags first and then one scanline at a time, deriving each sensor value
  // from the RGB picture: pick the channel of that site, undo the display encoding, apply the
  // camera's white balance and scale between black and white level.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const std::uint32_t w = image.width, h = image.height;
  static const std::uint8_t version[4] = {1, 4, 0, 0};
  static const std::uint16_t repeat[2] = {2, 2};
  // The colour at each site of the 2 x 2 cell, row by row, as 0 red, 1 green, 2 blue. It serves
  // both as the tag's value and as the channel index into the RGB picture, so the file's
  // description and its samples cannot disagree.
  static const std::uint8_t pattern[4] = {0, 1, 1, 2};
  static const float matrix[9] = {0.7f, -0.1f, -0.05f, -0.3f, 1.2f, 0.1f, -0.05f, 0.2f, 0.6f};
  static const float neutral[3] = {0.5f, 1.0f, 0.65f};
  // The highest 14-bit value, stored in 16-bit samples. Together with the black level it sets the
  // range the samples are scaled to, and both go into the tags so that a reader can undo the
  // scaling.
  const std::uint32_t white = 16383;
  const float black = 512.0f;
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  TIFFSetField(tif, TIFFTAG_MAKE, "Benchmark");
  TIFFSetField(tif, TIFFTAG_MODEL, "Mosaic 24");
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Benchmark Mosaic 24");
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
  // Tags of variable length take their count before the pointer, while those of fixed length, such
  // as the version and the repeat dimensions, take the pointer alone. TIFFSetField is variadic, so
  // the compiler does not catch a wrong argument list.
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
  TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black);
  TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);

  std::vector<std::uint16_t> row(w);
  bool ok = true;
  for (std::uint32_t y = 0; y < h && ok; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The parities of row and column select the site: x = 1, y = 0 gives index 1, green, and x =
      // 1, y = 1 gives index 3, blue.
      const int channel = pattern[(y % 2) * 2 + (x % 2)];
      const float encoded = image.rgb[(std::size_t{y} * w + x) * 3 + channel] / 255.0f;
      // Scaling by the neutral makes white uneven across the channels, as on a sensor, and a
      // developer that applies AsShotNeutral evens it out again. A white pixel's red site becomes
      // 512 + 0.5 x 15871, stored as 8447, while its green site reaches 16383.
      const float linear = std::pow(encoded, 2.2f) * neutral[channel];
      row[x] = static_cast<std::uint16_t>(black + linear * (white - black));
    }
    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// Peak resident memory since the last reset, in bytes (Linux).
void reset_peak_memory() {
  // Writing 5 makes the kernel lower VmHWM to the present resident size, so a later reading shows
  // the peak of what ran since. The temporary stream closes at the end of this statement, which
  // flushes the write before the caller goes on.
  std::ofstream("/proc/self/clear_refs") << "5";
}
// Returns the number behind a key such as "VmRSS:", in KiB, or 0 when no line starts with it. The
// key includes the colon, and strtoull skips the padding and stops at the unit.
std::uint64_t status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return 0;
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Runs a program (argument vector, no shell, output discarded) and returns
// its wall time, or a negative value when it could not run or failed.
double time_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the child's start. The list must end
  // in a null pointer, and the const_cast only meets the signature of posix_spawnp.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The spawn result is tested first, because without a child there is no valid pid to wait for.
  // The time returned below therefore spans process start, work and exit.
  if (spawned != 0 || waitpid(pid, &status, 0) < 0) return -1.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return seconds_since(start);
}

// Walks PATH entry by entry, so that a missing tool can be told from one that failed. For
// "/bin:/usr/bin" it tries characters 0 to 4, then 5 to 13, and stops when start reaches 14. An
// empty entry leaves the bare name, which is looked up in the current directory.
bool on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string rest = path;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    const fs::path candidate = fs::path(rest.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// 1e9 seconds means "not measured": std::min replaces it with the first real time, and a stage
// that never completed prints as that huge number.
struct Stages {
  double decode = 1e9, render = 1e9, encode = 1e9, write = 1e9;
  std::uint64_t decoded_bytes = 0;
};

// A user's light edit: exposure, contrast and vibrance.
Adjustments bench_settings() {
  Adjustments settings;
  settings.exposure = 0.3f;
  settings.contrast = 1.1f;
  settings.vibrance = 0.2f;
  return settings;
}

// Each stage of an export alone, best of `repeats`.
Stages measure_stages(const std::shared_ptr<gpu::Device>& device, const fs::path& source,
                      ExportFormat format, const fs::path& out_dir, int repeats) {
  const Adjustments settings = bench_settings();
  std::atomic<bool> cancel{false};
  Stages best;
  const char* extension = format == ExportFormat::Png ? ".png" : ".jpg";

  for (int run = 0; run < repeats; ++run) {
    auto start = Clock::now();
    auto decoded = decode_image(source);
    if (!decoded) {
      std::printf("  decode failed: %s\n", decoded.error().c_str());
      // A failure in any stage returns what has been measured so far, so the stages before it keep
      // their times.
      return best;
    }
    best.decode = std::min(best.decode, seconds_since(start));
    best.decoded_bytes = decoded->image.samples.size();

    PreviewInfo info;
    info.path = source;
    info.format = decoded->format;
    info.source_size = {decoded->image.width, decoded->image.height};
    // The whole picture is its own preview here, so the render works at the source's full size.
    info.preview_size = info.source_size;
    start = Clock::now();
    auto rendered = render_export(device, *decoded, info, settings, cancel);
    if (!rendered) {
      std::printf("  render failed: %s\n", rendered.error().c_str());
      return best;
    }
    best.render = std::min(best.render, seconds_since(start));
    // Replaces the result with an error, which frees the decoded pixels before encoding begins.
    // Nothing below may read decoded, and its size was saved above for that reason.
    decoded = fail("released");

    MemorySink sink;
    // Reserving the size of the raw RGB data keeps reallocation out of the encode time as long as
    // the compressed output is no larger than that.
    sink.bytes.reserve(rendered->rgb.size());
    start = Clock::now();
    if (!encode_export(*rendered, format, 90, sink)) return best;
    best.encode = std::min(best.encode, seconds_since(start));

    start = Clock::now();
    {
      // Flush comes before sync, since bytes still in the writer's buffer would miss it, and
      // persist gives the file its final name last. The sync puts the wait for storage into the
      // write time, and the inner scope adds closing the file.
      auto file = TemporaryFile::create_in(out_dir);
      if (!file) return best;
      BufferedFileWriter writer(file->fd());
      (void)writer.write(sink.bytes.data(), sink.bytes.size());
      (void)writer.flush();
      (void)file->sync();
      (void)file->persist(out_dir / (std::string("stage") + extension), true);
    }
    best.write = std::min(best.write, seconds_since(start));
  }

  return best;
}

struct Whole {
  double seconds = 1e9;          // the best run
  std::vector<double> runs;      // every run, for the median
  std::uint64_t peak_bytes = 0;  // the most any run added to the resident memory
};

// Takes the upper middle value for an even count. An empty set gives 0, so a job whose exports all
// failed prints 0 as its median.
double median_of(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One whole export_photo call; false when it failed.
bool export_once(const std::shared_ptr<gpu::Device>& device, const fs::path& source,
                 ExportFormat format, const fs::path& out_dir, Whole& best) {
  const fs::path destination = out_dir / (format == ExportFormat::Png ? "whole.png" : "whole.jpg");
  // Each run starts without an old result in place; a missing file is no error here.
  fs::remove(destination);
  ExportProgress progress;
  // The resident size is read before the peak is reset, and both before the clock starts, so that
  // only the export itself adds to the time and the peak.
  const std::uint64_t before = status_kib("VmRSS:") * 1024;
  reset_peak_memory();
  const auto start = Clock::now();
  auto exported =
      export_photo(device, ExportJob{source, std::nullopt, bench_settings(), format, 90},
                   destination, progress, true);
  const double seconds = seconds_since(start);
  if (!exported) {
    std::printf("  export failed: %s\n", exported.error().c_str());
    return false;
  }
  best.seconds = std::min(best.seconds, seconds);
  best.runs.push_back(seconds);
  const std::uint64_t peak = status_kib("VmHWM:") * 1024;
  // The values are unsigned, so a peak below the starting size must count as 0 and not wrap
  // around. Starting at 200 MiB with a peak of 350 MiB records 150 MiB, and the largest of the
  // runs is kept.
  best.peak_bytes = std::max(best.peak_bytes, peak > before ? peak - before : 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Width and height count only as a pair: with a single argument both defaults stay, 6000 x 4000
  // or 24 megapixels. Repeats come third and are at least 1.
  const std::uint32_t width = argc > 2 ? std::atoi(argv[1]) : 6000;
  const std::uint32_t height = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  gpu::DeviceOptions options;
  options.allow_timestamps = false;
  auto device = gpu::create_device(options);
  if (!device) {
    std::printf("no Vulkan device: %s\n", device.error().c_str());
    return 1;
  }
  std::printf("device: %s, %u x %u source, best of %d\n", (*device)->name().c_str(), width, height,
              repeats);

  std::string pattern = (fs::temp_directory_path() / "quorl-bench-export-XXXXXX").string();
  // mkdtemp creates the directory and writes its unique name over the X characters in the string
  // itself, so pattern holds the real path only after this call.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  // Both sources come from this one picture, so the JPEG and DNG rows differ in file format and
  // not in subject.
  const RenderedImage picture{width, height, photographic_rgb(width, height)};
  const fs::path jpeg = dir / "photo.jpg";
  const fs::path dng = dir / "mosaic.dng";
  if (!write_jpeg(jpeg, picture) || !write_bayer_dng(dng, picture)) {
    std::printf("cannot write the generated sources\n");
    return 1;
  }
  std::printf("sources: JPEG %.1f MiB, DNG %.1f MiB\n", mib(fs::file_size(jpeg)),
              mib(fs::file_size(dng)));

  // Each stage alone, then the whole export beside the peers.
  std::map<std::pair<std::string, ExportFormat>, Stages> stages;
  for (const auto& [label, source] : {std::pair{"JPEG", jpeg}, std::pair{"DNG", dng}}) {
    for (ExportFormat format : {ExportFormat::Jpeg, ExportFormat::Png}) {
      const Stages s = measure_stages(*device, source, format, dir, repeats);
      // The label becomes a std::string in the key, so the lookup further down matches by content.
      // It has to spell "JPEG" and "DNG" exactly as here, or operator[] would quietly add an entry
      // of unmeasured stages.
      stages[{label, format}] = s;
      std::printf("%-4s -> %-4s decode %6.3f s  render %6.3f s  encode %6.3f s  write %6.3f s\n",
                  label, format == ExportFormat::Png ? "PNG" : "JPEG", s.decode, s.render, s.encode,
                  s.write);
    }
  }

  // The peers are whole processes. Their edit is a linear one (x 1.1), about
  // what exposure and contrast cost a tool bound by its codecs; vips writes
  // JPEGs of quality 90 and above without chroma subsampling, as quorl does,
  // and ImageMagick is told to. Each round runs quorl's export_photo and then
  // every peer of the same job once, so that a machine busy with other work
  // weighs on both sides of a ratio alike; the best of the rounds counts.
  const std::string jpeg_in = jpeg.string(), dng_in = dng.string();
  // A prefix without extension: each command appends its own, and the outputs land in the
  // temporary directory that is removed at the end.
  const std::string out = (dir / "peer").string();
  // When neither name is installed this still yields "magick", and the on_path test in the loop
  // below then skips the peer.
  const std::string magick = on_path("convert-im6.q16") ? "convert-im6.q16" : "magick";
  // One competing command with its results. The job table fills only the first three fields, and
  // best stays at 1e9 until a run succeeds, which the report uses to recognise failure.
  struct Peer {
    const char* what;
    std::vector<std::string> command;
    const char* goal;
    double best = 1e9;
    std::vector<double> runs;
  };
  struct Job {
    const char* what;
    fs::path source;
    ExportFormat format;
    std::vector<Peer> peers;
  };
  std::vector<Job> jobs = {
      {"JPEG -> JPEG Q90",
       jpeg,
       ExportFormat::Jpeg,
       {{"vips linear", {"vips", "linear", jpeg_in, out + ".jpg[Q=90]", "1.1", "0"}, "goal <= 1.6"},
        {"ImageMagick -evaluate multiply",
         {magick, jpeg_in, "-evaluate", "multiply", "1.1", "-quality", "90", "-sampling-factor",
          "1x1", out + ".jpg"},
         ""}}},
      {"JPEG -> PNG",
       jpeg,
       ExportFormat::Png,
       {{"vips linear (its default compression 6)",
         {"vips", "linear", jpeg_in, out + ".png", "1.1", "0"},
         "goal <= 0.5"},
        {"vips linear, compression 1",
         {"vips", "linear", jpeg_in, out + "1.png[compression=1]", "1.1", "0"},
         ""},
        {"ImageMagick -evaluate multiply",
         {magick, jpeg_in, "-evaluate", "multiply", "1.1", out + ".png"},
         ""}}},
      {"DNG -> JPEG Q90",
       dng,
       ExportFormat::Jpeg,
       {{"dcraw_emu -4 (linear 16-bit develop to PPM)",
         {"dcraw_emu", "-4", "-Z", out + ".ppm", dng_in},
         "goal <= 1.5"}}},
  };
  std::printf("whole exports beside the peers (whole processes), %d rounds, median (best):\n",
              repeats);
  // Taken by reference because the peers collect their times inside the table, and the report
  // after the rounds reads them from there.
  for (Job& job : jobs) {
    Whole ours;
    for (int run = 0; run < repeats; ++run) {
      // If quorl's own export fails, the job's remaining rounds are dropped, peers included, as
      // there would be nothing to set them against.
      if (!export_once(*device, job.source, job.format, dir, ours)) break;
      for (Peer& peer : job.peers) {
        if (!on_path(peer.command[0].c_str())) continue;
        const double t = time_program(peer.command);
        // time_program returns a negative value on failure, which would otherwise win as the best
        // time.
        if (t >= 0) {
          peer.best = std::min(peer.best, t);
          peer.runs.push_back(t);
        }
      }
    }
    const Stages& s = stages[{job.source == jpeg ? "JPEG" : "DNG", job.format}];
    const double our_median = median_of(ours.runs);
    // The memory ratio divides the added peak by the decoded size. A 6000 x 4000 picture in 8-bit
    // RGB takes 68.7 MiB, so the goal of 3 allows about 206 MiB. When decoding never succeeded the
    // size is 0, and the ratio prints as 0 instead of dividing by it.
    std::printf(
        "%-17s quorl export_photo %6.3f s (%.3f), peak +%.0f MiB = %.2f x the decoded %.0f MiB "
        "(goal < 3)\n",
        job.what, our_median, ours.seconds, mib(ours.peak_bytes),
        s.decoded_bytes ? static_cast<double>(ours.peak_bytes) / s.decoded_bytes : 0.0,
        mib(s.decoded_bytes));
    for (const Peer& peer : job.peers) {
      if (!on_path(peer.command[0].c_str())) {
        std::printf("  %-46s not installed (bench/export/run.sh installs it)\n", peer.what);
      } else if (peer.best >= 1e9) {
        std::printf("  %-46s failed\n", peer.what);
      } else {
        const double their_median = median_of(peer.runs);
        // The first ratio compares medians, the one in brackets the best runs. Below 1 quorl took
        // less time than the peer.
        std::printf("  %-46s %6.3f s (%.3f), quorl / peer %.2f (%.2f)  %s\n", peer.what,
                    their_median, peer.best, our_median / their_median, ours.seconds / peer.best,
                    peer.goal);
      }
      // dcraw_emu develops the RAW file but encodes no JPEG, so decoding alone is the closer
      // match. This decode time comes from the separate stage measurements, not from the
      // alternating rounds.
      if (peer.command[0] == "dcraw_emu" && peer.best < 1e9) {
        std::printf("  %-46s %6.3f s, best against best %.2f  goal <= 1.05\n",
                    "quorl's decode_image alone against it", s.decode, s.decode / peer.best);
      }
    }
  }
  // Removes the generated sources together with the exports and the peers' outputs, which all lie
  // in this directory.
  fs::remove_all(dir);
  return 0;
}
