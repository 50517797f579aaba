// Adding presets to a crowded library in the running editor, with the Looks
// tab showing the list. Two ways in:
//  - the save-preset dialog saves "Look" into a library of 999 presets of
//    that name ("Look", "Look (2)" … "Look (999)");
//  - "Add to preset library" of the import review adds 999 presets all named
//    "Look" (as a folder of copies of one XMP file gives) to an empty library.
// For each it prints the UI thread's CPU time of the frames before (the list
// drawn, or the review open), of the frame that adds, and of the 120 frames
// after it (longest and median), the time between frames around the add (the
// shell's saves run there), and the longest save of the run.
//
// Needs a display (or xvfb-run) and a Vulkan device (Mesa's lavapipe here).
// Usage: bench_preset_add
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/commands.h"
#include "app/studio_app.h"
#include "bench/figures.h"
#include "bench/photos.h"
#include "shell/shell.h"
#include "studio/studio.h"
#include "ui/style/style.h"

namespace {

namespace fs = std::filesystem;
using namespace quorl;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t CROWD = 999;
inline constexpr int BEFORE_FRAMES = 60;
inline constexpr int AFTER_FRAMES = 120;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// "Look", "Look (2)" … "Look (count)", as repeated saves of one name leave.
std::vector<Preset> numbered_looks(std::size_t count) {
  std::vector<Preset> presets;
  for (std::size_t n = 1; n <= count; ++n) {
    Adjustments a;
    a.exposure = 0.001f * static_cast<float>(n);
    presets.push_back(
        new_preset(n == 1 ? "Look" : "Look (" + std::to_string(n) + ")", a, false));
  }
  return presets;
}

// `count` imported presets all named "Look", each with its own settings.
std::vector<Preset> same_named_imports(std::size_t count) {
  std::vector<Preset> presets;
  for (std::size_t n = 0; n < count; ++n) {
    Adjustments a;
    a.contrast = 0.0005f * static_cast<float>(n + 1);
    Preset p = new_preset("Look", a, false);
    p.notes = {"XMP import is approximate", "Not imported: Clarity2012, Dehaze"};
    presets.push_back(std::move(p));
  }
  return presets;
}

// The frames of one way in.
struct Phase {
  std::vector<double> before;  // UI thread CPU, ms
  double add = 0.0;
  std::vector<double> after;
  std::vector<double> intervals;  // from the start of the frame before, for those after
  std::size_t presets_after = 0;
  std::string status;
};

struct Run {
  fs::path photo;
  Phase save;    // the save-preset dialog
  Phase review;  // the import review
  double longest_save = 0.0;
  int saves = 0;
  std::string failure;
  int stage = 0;
  int frames = 0;  // in the current stage
  Phase* measuring = nullptr;
  bool pressed = false;
};

bool photo_shown(const StudioApp& app) {
  return app.library.active && app.gpu_ready_photo == app.library.active;
}

// The button pressed as the toolkit's own activation, in the modal `window`.
bool press(const char* window, const char* button) {
  ImGuiWindow* found = ImGui::FindWindowByName(window);
  if (!found) return false;
  ImGui::ActivateItem(found->GetID(button));
  return true;
}

// Before the editor's frame; false ends the run.
bool step(Run& run, StudioApp& app) {
  ++run.frames;
  auto next = [&run](int stage) {
    run.stage = stage;
    run.frames = 0;
  };
  switch (run.stage) {
    case 0:
      import_files(app, {run.photo});
      app.prepare_view = false;
      app.prepare_grid = false;
      app.looks_tab = true;
      next(1);
      return true;
    case 1:
      if (!photo_shown(app)) return run.frames < 2000;
      app.presets = numbered_looks(CROWD);
      ++app.presets_revision;
      next(2);
      return true;
    case 2:  // the list settles, then the frames before the add
      if (run.frames < 30 + BEFORE_FRAMES) return true;
      app.save_preset.open = true;
      app.save_preset.name = "Look";
      next(3);
      return true;
    case 3:
      if (run.frames < 3) return true;
      if (!press("save-preset", "Save preset")) {
        run.failure = "no save-preset window";
        return false;
      }
      run.measuring = &run.save;
      next(4);
      return true;
    case 4:
      if (run.frames < AFTER_FRAMES + 10) return true;
      run.save.presets_after = app.presets.size();
      run.save.status = app.status.value_or("");
      run.measuring = nullptr;
      app.presets.clear();
      ++app.presets_revision;
      next(5);
      return true;
    case 5:
      if (run.frames < 30) return true;
      app.import_review = same_named_imports(CROWD);
      app.import_review_skipped.clear();
      next(6);
      return true;
    case 6:
      if (run.frames < 3 + BEFORE_FRAMES) return true;
      if (!press("import-presets", "Add to preset library")) {
        run.failure = "no import-presets window";
        return false;
      }
      run.measuring = &run.review;
      next(7);
      return true;
    default:
      if (run.frames < AFTER_FRAMES + 10) return true;
      run.review.presets_after = app.presets.size();
      run.review.status = app.status.value_or("");
      return false;
  }
}

class BenchEditor : public shell::App {
 public:
  BenchEditor(std::unique_ptr<StudioApp> app, Run& run) : studio_(std::move(app)), run_(run) {}
  void update(shell::Frame& frame) override {
    StudioApp& app = studio_.app();
    const Clock::time_point now = Clock::now();
    const bool going = step(run_, app);
    Phase* phase = run_.measuring;
    const int stage = run_.stage;
    const std::size_t count = app.presets.size();
    const double start = bench::thread_cpu_ms();
    studio_.update(frame);
    const double cpu = bench::thread_cpu_ms() - start;
    if (stage == 2 && run_.frames > 30) run_.save.before.push_back(cpu);
    if (stage == 6 && run_.frames > 3) run_.review.before.push_back(cpu);
    if (phase) {
      if (phase->add > 0.0 && phase->after.size() < std::size_t(AFTER_FRAMES)) {
        phase->after.push_back(cpu);
        phase->intervals.push_back(ms_between(last_, now));
      } else if (phase->add == 0.0 && app.presets.size() != count) {
        phase->add = cpu;
      }
    }
    last_ = now;
    frame.request_repaint();  // a window kept drawing, as under a moving pointer
    if (!going) frame.close();
  }
  void save(storage::Storage& storage) override {
    const double start = bench::thread_cpu_ms();
    studio_.save(storage);
    run_.longest_save = std::max(run_.longest_save, bench::thread_cpu_ms() - start);
    ++run_.saves;
  }
  // Often enough that saves fall among the measured frames.
  std::chrono::milliseconds autosave_interval() const override {
    return std::chrono::milliseconds(500);
  }

 private:
  StudioShellApp studio_;
  Run& run_;
  Clock::time_point last_ = Clock::now();
};

double longest(const std::vector<double>& values) {
  double most = 0.0;
  for (double v : values) most = std::max(most, v);
  return most;
}

void print_phase(const char* name, const Phase& phase) {
  std::printf("%s\n", name);
  std::printf("  frames before the add: %zu, median %.2f ms, longest %.2f ms\n",
              phase.before.size(), bench::percentile(phase.before, 0.5), longest(phase.before));
  std::printf("  the frame that adds: %.2f ms\n", phase.add);
  const auto worst = std::max_element(phase.after.begin(), phase.after.end());
  std::printf("  %zu frames after: median %.2f ms, longest %.2f ms (the %zuth)\n",
              phase.after.size(), bench::percentile(phase.after, 0.5), longest(phase.after),
              std::size_t(worst - phase.after.begin()) + 1);
  std::printf("  time from the frame before, for those after: median %.2f ms, longest %.2f ms\n",
              bench::percentile(phase.intervals, 0.5), longest(phase.intervals));
  std::printf("  library after: %zu presets; status: %s\n", phase.presets_after,
              phase.status.c_str());
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display (run under xvfb-run)\n");
    return 1;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("quorl-bench-preset-add-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  Run run;
  run.photo = folder / "photo.jpg";
  if (!bench::write_jpeg(run.photo, RenderedImage{1200, 800, bench::photographic_rgb(1200, 800)})) {
    std::fprintf(stderr, "cannot write the photo\n");
    fs::remove_all(folder);
    return 1;
  }
  const std::string load_before = bench::load_average();
  shell::NativeOptions options;
  options.inner_width = 1400;
  options.inner_height = 900;
  options.storage_file = folder / "storage.sqlite3";
  options.load_fonts = ui::load_interface_fonts;
  options.grow_fonts = ui::grow_interface_fonts;
  auto ran = shell::run_native(
      "quorl", options, [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app, new_studio_app(context, LaunchOptions{}, StudioServices{}));
        return std::unique_ptr<shell::App>(std::make_unique<BenchEditor>(std::move(app), run));
      });
  const std::string load_after = bench::load_average();
  fs::remove_all(folder);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  if (!run.failure.empty() || run.review.after.empty()) {
    std::fprintf(stderr, "run failed: %s\n", run.failure.c_str());
    return 1;
  }
  std::printf("adding presets to a library of %zu, the Looks tab shown\n", CROWD);
  std::printf("load average before: %s   after: %s   (%u processors)\n", load_before.c_str(),
              load_after.c_str(), unsigned(sysconf(_SC_NPROCESSORS_ONLN)));
  print_phase("\"Save preset\" of \"Look\" among 999 of that name:", run.save);
  print_phase("\"Add to preset library\" of 999 imports named \"Look\":", run.review);
  std::printf("saves: %d, longest %.2f ms (UI thread CPU)\n", run.saves, run.longest_save);
  return 0;
}
