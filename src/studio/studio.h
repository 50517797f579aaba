// The editor's frame: `update_frame` runs the application's per-frame steps
// in their fixed order and lays out the panels between them; `update_app` is
// the window shell's frame hook around it, and `StudioShellApp` is what the
// shell owns.
//
// The frame sits above the panels (src/ui/*) because the layout and the
// shortcut dispatch call them; the steps that hold logic of their own live in
// the application (app/frame.h) and are tested there.
//
// UI thread only, inside the shell's hooks. The StudioShellApp owns the
// StudioApp; a Frame is only borrowed for one update.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine_paint.h"
#include "app/hooks.h"
#include "app/studio_app.h"
#include "base/result.h"
#include "engine/engine.h"
#include "grading/grading.h"
#include "shell/shell.h"
#include "storage/storage.h"

namespace quorl {

// One frame of the editor. Never fails: every failure inside a step becomes
// a notice of the StudioApp.
void update_frame(StudioApp& app, shell::Frame& frame);

// ---- Engine preparation and the benchmark ----------------------------------------------

// What the preparation hands the rest of the frame.
struct PreparedPhoto {
  Adjustments shown;   // the active photo's settings; the defaults without one
  bool ready = false;  // the active photo's preview is the engine's current source
  EngineFigures figures;
};

// Brings the engine in line with the workspace: evicts the stale sources,
// carries out a reload once no media load or export runs, abandons an upload
// for a photo no longer active, and makes the active photo's preview current
// (a recent source at once, else a new upload from the preview cache). The
// view settles (the restored view, else a fit) when the photo becomes ready.
PreparedPhoto prepare_engine(StudioApp& app, ImageEngine& engine);
// The same with the engine from the renderer's resources, under their lock;
// without an engine nothing is ready.
PreparedPhoto prepare_engine(StudioApp& app, shell::RenderState& render);

inline constexpr double BENCHMARK_WARMUP_SECONDS = 0.5;
inline constexpr const char* BENCHMARK_REPORT_HEADER =
    "frame,cadence_ms,ui_cpu_ms,prepare_cpu_ms,latest_delayed_gpu_ms,texture_upload_count";

// The benchmark frame, once the active photo is ready: animates exposure and
// contrast from the run's start (in `prepared` and in the photo), samples the
// frame after the warm-up, and once the duration and the warm-up have passed
// writes the report and closes the window through `close`, or shows
// "Benchmark failed: {}". Either way the run then ends. `cadence_ms` is this
// frame's interval.
void run_benchmark_step(StudioApp& app, PreparedPhoto& prepared, double cadence_ms,
                        const std::function<void()>& close);

// The report's text: the header line, then one line per sample.
std::string benchmark_report_text(const std::vector<BenchmarkSample>& samples);
// Writes the report to `path`, creating its folder; the error is the
// system's text.
Result<void> write_benchmark_report(const std::filesystem::path& path,
                                    const std::vector<BenchmarkSample>& samples);

// The frame hook: the frame body when the frame has a GPU render state, then
// a requested update install.
void update_app(StudioApp& app, shell::Frame& frame);

class StudioShellApp : public shell::App {
 public:
  explicit StudioShellApp(std::unique_ptr<StudioApp> app) : app_(std::move(app)) {}
  void update(shell::Frame& frame) override { update_app(*app_, frame); }
  void save(storage::Storage& storage) override { save_app_state(*app_, storage); }
  void save_before_close(storage::Storage& storage) override {
    save_app_state(*app_, storage, saved_text_writers(), SaveCheck::Everything);
  }
  std::chrono::milliseconds autosave_interval() const override { return quorl::autosave_interval(); }
  StudioApp& app() { return *app_; }

 private:
  std::unique_ptr<StudioApp> app_;
};

}  // namespace quorl
