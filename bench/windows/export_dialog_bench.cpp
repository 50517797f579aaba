// A batch export from the export dialog in the running editor: 20 generated
// 24-megapixel photographic JPEGs, first exported one at a time (the current
// photo, to a scripted save dialog), then all together as the selection (to
// a scripted folder), each started by the dialog's "Choose destination…".
// Prints the UI thread's CPU time per frame while the batch runs (longest,
// 99th percentile, mean; the goal is every frame under 16 ms), the batch's
// time against 1.1 × the sum of the single exports in the same run, and the
// machine's load average before and after.
//
// Needs a display (or xvfb-run) and a Vulkan device (Mesa's lavapipe here).
// Usage: bench_export_dialog [photos] [width height]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/commands.h"
#include "app/studio_app.h"
#include "app/window_actions.h"
#include "bench/figures.h"
#include "bench/photos.h"
#include "platform/dialogs/dialogs.h"
#include "shell/shell.h"
#include "studio/studio.h"
#include "toolkit/recorder.h"
#include "ui/style/style.h"

namespace {

namespace fs = std::filesystem;
using namespace quorl;
using Clock = std::chrono::steady_clock;

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The run's plan: import, the singles, then the batch; each step of `next`
// runs before one of the editor's frames.
struct Run {
  std::vector<fs::path> photos;
  fs::path out;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::vector<double> single_seconds;
  double batch_seconds = 0.0;
  std::vector<double> batch_frame_cpu;  // the editor's frame hook, UI thread
  std::string batch_status;
  std::string failure;
  int stage = 0;
  std::size_t single = 0;
  Clock::time_point started;
  bool exporting = false;
  bool clicking = false;
};

// "Choose destination…" pressed as the toolkit's own activation of the button.
void press_choose_destination() {
  if (ImGuiWindow* dialog = ImGui::FindWindowByName("export-settings")) {
    ImGui::ActivateItem(dialog->GetID("Choose destination…"));
  }
}

bool photo_shown(const StudioApp& app) {
  return app.library.active && app.gpu_ready_photo == app.library.active;
}

// Before the editor's frame; false ends the run.
bool step(Run& run, StudioApp& app) {
  switch (run.stage) {
    case 0:
      import_files(app, run.photos);
      app.prepare_grid = false;
      run.stage = 1;
      return true;
    case 1: {  // one photo at a time, each shown first, as the dialog asks
      if (run.exporting) {
        if (app.export_worker->busy || app.export_dialog_open) return true;
        run.single_seconds.push_back(seconds(Clock::now() - run.started));
        if (app.error) {
          run.failure = *app.error;
          return false;
        }
        run.exporting = false;
        ++run.single;
      }
      if (run.single == run.photos.size()) {
        run.stage = 2;
        return true;
      }
      const PhotoId id = app.library.photos.at(run.single).id;
      if (app.library.active != id) {
        app.library.active = id;
        return true;
      }
      if (!photo_shown(app)) return true;
      if (!app.export_dialog_open) {
        app.export_selected = false;
        run.dialogs->push_save_answer(std::optional<fs::path>(
            run.out / ("single-" + std::to_string(run.single) + ".jpg")));
        open_export_dialog(app);
        return true;
      }
      press_choose_destination();
      run.started = Clock::now();
      run.exporting = true;
      return true;
    }
    case 2:
      for (const Photo& photo : app.library.photos) app.library.selection.insert(photo.id);
      app.export_selected = true;
      fs::create_directories(run.out / "batch");
      run.dialogs->push_folder_answer(std::optional<fs::path>(run.out / "batch"));
      open_export_dialog(app);
      run.stage = 3;
      return true;
    case 3:
      if (!photo_shown(app)) return true;
      press_choose_destination();
      run.started = Clock::now();
      run.stage = 4;
      return true;
    default:
      if (app.export_worker->busy || app.export_dialog_open) return true;
      run.batch_seconds = seconds(Clock::now() - run.started);
      run.batch_status = app.status.value_or("");
      if (app.error) run.failure = *app.error;
      return false;
  }
}

class BenchEditor : public shell::App {
 public:
  BenchEditor(std::unique_ptr<StudioApp> app, Run& run) : studio_(std::move(app)), run_(run) {}
  void update(shell::Frame& frame) override {
    StudioApp& app = studio_.app();
    const bool going = step(run_, app);
    const bool batch = run_.stage == 4;
    const double start = bench::thread_cpu_ms();
    studio_.update(frame);
    if (batch) run_.batch_frame_cpu.push_back(bench::thread_cpu_ms() - start);
    frame.request_repaint();  // a window kept drawing, as under a moving pointer
    if (!going) frame.close();
  }
  void save(storage::Storage& storage) override { studio_.save(storage); }
  std::chrono::milliseconds autosave_interval() const override {
    return studio_.autosave_interval();
  }

 private:
  StudioShellApp studio_;
  Run& run_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::size_t(std::atoi(argv[1])) : 20;
  const std::uint32_t width = argc > 3 ? std::uint32_t(std::atoi(argv[2])) : 6000;
  const std::uint32_t height = argc > 3 ? std::uint32_t(std::atoi(argv[3])) : 4000;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display (run under xvfb-run)\n");
    return 1;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("quorl-bench-export-dialog-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "out");
  Run run;
  run.out = folder / "out";
  {
    const RenderedImage picture{width, height, bench::photographic_rgb(width, height)};
    const fs::path first = folder / "photo-00.jpg";
    if (!bench::write_jpeg(first, picture)) {
      std::fprintf(stderr, "cannot write the source photo\n");
      return 1;
    }
    run.photos.push_back(first);
    for (std::size_t i = 1; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photo-%02zu.jpg", i);
      fs::copy_file(first, folder / name);
      run.photos.push_back(folder / name);
    }
  }
  const std::string load_before = load_average();

  shell::NativeOptions options;
  options.inner_width = 1400;
  options.inner_height = 900;
  options.storage_file = folder / "storage.sqlite3";
  options.load_fonts = ui::load_interface_fonts;
  options.grow_fonts = ui::grow_interface_fonts;
  auto ran = shell::run_native(
      "quorl", options, [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app, new_studio_app(context, LaunchOptions{}, StudioServices{run.dialogs, {}, {}}));
        return std::unique_ptr<shell::App>(std::make_unique<BenchEditor>(std::move(app), run));
      });
  const std::string load_after = load_average();
  fs::remove_all(folder);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  if (!run.failure.empty() || run.single_seconds.size() != count) {
    std::fprintf(stderr, "export failed: %s\n", run.failure.c_str());
    return 1;
  }

  double singles = 0.0;
  for (double s : run.single_seconds) singles += s;
  double cpu_sum = 0.0, longest = 0.0;
  for (double ms : run.batch_frame_cpu) {
    cpu_sum += ms;
    longest = std::max(longest, ms);
  }
  const double frames = double(run.batch_frame_cpu.size());
  std::printf("export dialog batch: %zu photos of %u x %u (%.1f MP), JPEG quality 95\n", count,
              width, height, double(width) * height / 1e6);
  std::printf("load average before: %s   after: %s   (%u processors)\n", load_before.c_str(),
              load_after.c_str(), unsigned(sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf("UI thread CPU per frame while the batch ran: %.0f frames, longest %.2f ms, "
              "p99 %.2f ms, mean %.2f ms (goal: longest < 16 ms)\n",
              frames, longest, bench::percentile(run.batch_frame_cpu, 0.99),
              frames > 0 ? cpu_sum / frames : 0.0);
  std::printf("single exports: sum %.2f s (%.2f s each on average)\n", singles,
              singles / double(count));
  std::printf("batch: %.2f s = %.3f x the singles' sum (goal: at most 1.1 x, %.2f s)\n",
              run.batch_seconds, run.batch_seconds / singles, 1.1 * singles);
  std::printf("batch status: %s\n", run.batch_status.c_str());
  return 0;
}
