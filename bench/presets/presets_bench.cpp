// Preset files at their limits: a folder of 1,000 XMP presets (copies of the
// shared samples) scanned and imported as one batch, and a pack of 1,000
// presets written as one native file. Both run on the "preset-files"
// worker; the goals are an import under 0.5 s, a write under 50 ms, and a
// peak resident size under 64 MiB. The peak is printed after the runs. And
// one "Add to preset library" into a library of 999 presets of one name.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "presets/files.h"

namespace {

using namespace quorl;
namespace fs = std::filesystem;

std::size_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
  }
  return 0;
}

// A folder of 1,000 copies of the samples, spread over ten subfolders.
class PresetFolder {
 public:
  PresetFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorl-bench-presets-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::vector<std::string> samples;
    for (const auto& e : fs::directory_iterator(fs::path(QUORL_TESTDATA) / "xmp")) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      samples.push_back(text.str());
    }
    for (std::size_t i = 0; i < 1000; ++i) {
      const fs::path sub = path_ / ("set" + std::to_string(i % 10));
      fs::create_directories(sub);
      std::ofstream(sub / ("look" + std::to_string(i) + ".xmp"), std::ios::binary)
          << samples[i % samples.size()];
    }
  }
  ~PresetFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_ImportFolderOf1000Xmp(benchmark::State& state) {
  PresetFolder folder;
  std::size_t imported = 0;
  for (auto _ : state) {
    Result<std::vector<fs::path>> paths = scan_preset_folder(folder.path());
    if (!paths) state.SkipWithError(paths.error().c_str());
    Result<PresetImport> batch = import_preset_files(*paths);
    if (!batch) state.SkipWithError(batch.error().c_str());
    imported = batch->presets.size();
    benchmark::DoNotOptimize(batch);
  }
  state.counters["presets"] = static_cast<double>(imported);
}
BENCHMARK(BM_ImportFolderOf1000Xmp)->Unit(benchmark::kMillisecond);

// Presets as the editor makes them: the default set and a few notes.
std::vector<Preset> pack(std::size_t count) {
  std::vector<Preset> presets;
  for (std::size_t i = 0; i < count; ++i) {
    Adjustments a;
    a.exposure = 0.001f * static_cast<float>(i);
    a.grading.wheels[1].hue = static_cast<float>(i % 360);
    Preset p = new_preset("Look " + std::to_string(i), a, i % 2 == 0);
    p.notes = {"XMP import is approximate", "Not imported: Clarity2012, Dehaze"};
    presets.push_back(std::move(p));
  }
  return presets;
}

// The most presets of this kind whose file stays within 2 MiB.
std::size_t largest_pack() {
  std::size_t low = 1, high = MAX_PRESETS;
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    PresetFile file;
    file.presets = pack(mid);
    if (encode_preset_file(file)->size() <= MAX_PRESET_FILE_BYTES) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// Writes `count` presets; 1,000 presets in the file layout take more than
// 2 MiB, so that run encodes them whole and is then refused, as the editor
// refuses such an export.
void BM_WriteNativeFile(benchmark::State& state) {
  const std::size_t count =
      state.range(0) == 0 ? largest_pack() : static_cast<std::size_t>(state.range(0));
  const std::vector<Preset> presets = pack(count);
  std::string pattern = (fs::temp_directory_path() / "quorl-bench-pack-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) state.SkipWithError("mkdtemp failed");
  const fs::path destination = fs::path(pattern) / "pack.quorlpreset";
  bool written = false;
  for (auto _ : state) {
    written = static_cast<bool>(export_presets(destination, presets));
  }
  PresetFile file;
  file.presets = presets;
  state.counters["presets"] = static_cast<double>(count);
  state.counters["bytes"] = static_cast<double>(encode_preset_file(file)->size());
  state.counters["written"] = written ? 1 : 0;
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}
// 0: the largest pack that fits.
BENCHMARK(BM_WriteNativeFile)->Arg(1000)->Arg(0)->Unit(benchmark::kMillisecond);

// "Add to preset library" into a library of 999 presets of one name ("Look",
// "Look (2)" … "Look (999)"): the free " (1000)" is found in one pass. The
// editor adds on its UI thread, so this is a frame's worth of work.
void BM_AddToACrowdedLibrary(benchmark::State& state) {
  std::vector<Preset> library;
  library.reserve(MAX_PRESETS);
  for (std::size_t n = 1; n < MAX_PRESETS; ++n) {
    Preset preset = new_preset(n == 1 ? "Look" : "Look (" + std::to_string(n) + ")",
                               Adjustments{}, false);
    preset.settings.exposure = 0.001f * static_cast<float>(n);
    library.push_back(std::move(preset));
  }
  Preset added = new_preset("Look", Adjustments{}, false);
  added.settings.exposure = 2.0f;
  std::vector<Preset> copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = library;
    state.ResumeTiming();
    if (!add_preset_to_library(copy, added)) state.SkipWithError("not added");
    benchmark::DoNotOptimize(copy.back().name);
  }
  state.counters["presets"] = static_cast<double>(library.size());
}
BENCHMARK(BM_AddToACrowdedLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("peak resident size: %.1f MiB\n", static_cast<double>(status_kib("VmHWM:")) / 1024);
  return 0;
}
