// The engine's share of the frame: the active photo's preview made current
// on the GPU, and the benchmark that animates it and reports its timing.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/commands.h"
#include "app/engine_paint.h"
#include "app/frame.h"
#include "studio/studio.h"

namespace quorl {
namespace {

constexpr std::size_t REPORT_BUFFER_BYTES = 8 * 1024;

bool media_or_export_busy(const StudioApp& app) {
  return (app.media_worker && app.media_worker->pending) ||
         (app.export_worker && app.export_worker->busy);
}

// Everything held of one photo's media goes, so the frame's media request
// loads it again from its file.
void reload_photo(StudioApp& app, ImageEngine& engine, PhotoId id) {
  const Photo* photo = find_photo(app.library, id);
  if (!photo) return;
  evict_source(engine, photo->path);
  drop_photo_media(app, id);
}

// The photo just became ready: the view restored with the workspace, or a fit.
void settle_view(StudioApp& app) {
  app.view = app.restored_view.value_or(ViewTransform{});
  app.restored_view.reset();
  app.restored_view_photo.reset();
}

// Makes the active photo's preview the engine's current source, or starts
// its upload.
void make_active_current(StudioApp& app, ImageEngine& engine, const Photo& photo) {
  if (app.gpu_upload_photo == photo.id) {
    activate_uploaded_source(engine);
    if (!engine.status.uploading) {
      app.gpu_ready_photo = photo.id;
      app.gpu_upload_photo.reset();
      settle_view(app);
    }
  }
  if (app.gpu_ready_photo == photo.id || app.gpu_upload_photo == photo.id) return;
  if (reuse_cached_source(engine, photo.path)) {
    app.gpu_ready_photo = photo.id;
    settle_view(app);
    return;
  }
  const PreviewImage* cached = touch_preview(app.preview_cache, photo.id);
  if (!cached) return;  // the frame's media request loads it
  // The copy shares the cached pixels.
  if (auto created = create_gpu_source(engine, *cached); created) {
    app.gpu_upload_photo = photo.id;
  } else {
    app.load_failures[photo.id] = created.error();
  }
}

double seconds_since(MonotonicClock::time_point start, MonotonicClock::time_point now) {
  return elapsed_ms(start, now) / 1000.0;
}

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

PreparedPhoto prepare_engine(StudioApp& app, ImageEngine& engine) {
  for (const auto& path : app.stale_sources) evict_source(engine, path);
  app.stale_sources.clear();

  if (app.deferred_preview_load && !media_or_export_busy(app)) {
    const PhotoId id = *app.deferred_preview_load;
    app.deferred_preview_load.reset();
    reload_photo(app, engine, id);
  }

  const std::optional<PhotoId> active = app.library.active;
  if (app.gpu_upload_photo && app.gpu_upload_photo != active) {
    abandon_upload(engine);
    app.gpu_upload_photo.reset();
  }

  PreparedPhoto prepared;
  if (const Photo* photo = active ? find_photo(app.library, *active) : nullptr) {
    make_active_current(app, engine, *photo);
    prepared.shown = photo->edits;
    prepared.ready = app.gpu_ready_photo == photo->id;
  }
  prepared.figures = engine_figures(engine);
  return prepared;
}

PreparedPhoto prepare_engine(StudioApp& app, shell::RenderState& render) {
  if (!render.resources) return {};
  auto lock = render.resources->lock();
  ImageEngine* engine = find_engine(*render.resources);
  if (!engine) return {};
  return prepare_engine(app, *engine);
}

void run_benchmark_step(StudioApp& app, PreparedPhoto& prepared, double cadence_ms,
                        const std::function<void()>& close) {
  if (!app.benchmark || !prepared.ready) return;
  BenchmarkRun& run = *app.benchmark;
  if (!run.start) run.start = MonotonicClock::now();
  const float t = float(seconds_since(*run.start, MonotonicClock::now()));
  prepared.shown.exposure = 2.0f * std::sin(t);
  prepared.shown.contrast = 1.0f + 0.4f * std::sin(1.7f * t);
  // The panels draw the animated values too. The run commits nothing while
  // it lasts and puts every photo's own settings back when it ends, so the
  // animation never becomes an edit.
  if (Photo* photo = app.library.active ? find_photo(app.library, *app.library.active) : nullptr) {
    run.settings_before.try_emplace(photo->id, photo->edits);
    photo->edits = prepared.shown;
  }

  const double elapsed = seconds_since(*run.start, MonotonicClock::now());
  if (elapsed >= BENCHMARK_WARMUP_SECONDS) {
    run.samples.push_back(BenchmarkSample{prepared.figures.latest_delayed_gpu_ms, cadence_ms,
                                          app.ui_cpu_ms, prepared.figures.prepare_cpu_ms,
                                          prepared.figures.texture_uploads});
  }
  if (seconds_since(*run.start, MonotonicClock::now()) <
      run.duration_seconds + BENCHMARK_WARMUP_SECONDS) {
    return;
  }
  for (const auto& [id, settings] : run.settings_before) {
    if (Photo* photo = find_photo(app.library, id)) photo->edits = settings;
  }
  if (auto written = write_benchmark_report(run.output, run.samples); written) {
    close();
  } else {
    app.error = "Benchmark failed: " + written.error();
    // The window stays open and looks like any other, yet a benchmark
    // session never saves.
    app.standing_notices[STANDING_BENCHMARK] =
        "This window was started for a benchmark: nothing done in it is saved. Start Quorl "
        "again without --benchmark to keep your work.";
  }
  app.benchmark.reset();
}

std::string benchmark_report_text(const std::vector<BenchmarkSample>& samples) {
  std::string text = BENCHMARK_REPORT_HEADER;
  text += '\n';
  char line[160];
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const BenchmarkSample& s = samples[i];
    char gpu[48] = "";
    if (s.latest_delayed_gpu_ms) std::snprintf(gpu, sizeof gpu, "%.6f", *s.latest_delayed_gpu_ms);
    std::snprintf(line, sizeof line, "%zu,%.6f,%.6f,%.6f,%s,%llu\n", i, s.cadence_ms, s.ui_cpu_ms,
                  s.prepare_cpu_ms, gpu, static_cast<unsigned long long>(s.texture_upload_count));
    text += line;
  }
  return text;
}

Result<void> write_benchmark_report(const std::filesystem::path& path,
                                    const std::vector<BenchmarkSample>& samples) {
  if (const auto folder = path.parent_path(); !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(error.message());
  }
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail(system_error_text(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, REPORT_BUFFER_BYTES);
  const std::string text = benchmark_report_text(samples);
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0) {
    return fail(system_error_text(errno));
  }
  // A close can still report a failed write.
  if (std::fclose(file.release()) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace quorl
