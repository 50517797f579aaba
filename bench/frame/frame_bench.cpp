// Frame and save costs of the editor window. The window figures need a
// display (or xvfb-run); the storage figures need none.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/studio_app.h"
#include "bench/figures.h"
#include "grading/adjustments_serial.h"
#include "shell/renderer.h"
#include "shell/shell.h"
#include "storage/storage.h"
#include "studio/studio.h"
#include "ui/style/style.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorl::bench::percentile;
using quorl::bench::thread_cpu_ms;

double wall_ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

fs::path scratch_folder() {
  return fs::temp_directory_path() / ("quorl-bench-" + std::to_string(getpid()));
}

fs::path temp_file(const char* name) {
  const auto folder = scratch_folder();
  fs::create_directories(folder);
  fs::remove(folder / name);
  return folder / name;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / double(values.size());
}

// What the measuring wrapper records; outlives the run.
struct Record {
  std::vector<double> render_cpu;     // the renderer's part of the previous frame
  std::vector<double> present_cpu;    // of which the presentation call
  std::vector<double> update_cpu;     // the editor's frame hook
  std::vector<double> iteration_cpu;  // the UI thread between two frame starts
  std::vector<Clock::time_point> frame_times;
};

// The editor's own application object inside a measuring wrapper.
class MeasuredApp : public quorl::shell::App {
 public:
  MeasuredApp(std::unique_ptr<quorl::StudioApp> app, Record& record,
              std::function<void(quorl::StudioApp&, quorl::shell::Frame&, int)> script)
      : inner_(std::move(app)), record_(record), script_(std::move(script)) {}

  void update(quorl::shell::Frame& frame) override {
    const double start = thread_cpu_ms();
    if (last_start_ >= 0) record_.iteration_cpu.push_back(start - last_start_);
    last_start_ = start;
    record_.frame_times.push_back(Clock::now());
    if (auto* render = frame.render_state(); render && render->renderer && frames_ > 0) {
      record_.render_cpu.push_back(render->renderer->stats().render_cpu_ms);
      record_.present_cpu.push_back(render->renderer->stats().present_cpu_ms);
    }
    inner_.update(frame);
    record_.update_cpu.push_back(thread_cpu_ms() - start);
    script_(inner_.app(), frame, frames_++);
  }
  void save(quorl::storage::Storage& storage) override { inner_.save(storage); }
  std::chrono::milliseconds autosave_interval() const override {
    return inner_.autosave_interval();
  }

 private:
  quorl::StudioShellApp inner_;
  Record& record_;
  std::function<void(quorl::StudioApp&, quorl::shell::Frame&, int)> script_;
  double last_start_ = -1;
  int frames_ = 0;
};

using Script =
    std::function<void(quorl::StudioApp&, quorl::shell::Frame&, int, quorl::shell::Repainter&)>;

quorl::Result<void> run_measured(const char* storage, Record& record, Script script,
                                 quorl::LaunchOptions launch = {}) {
  quorl::shell::NativeOptions options;
  options.inner_width = 1440;
  options.inner_height = 960;
  options.min_width = 1000;
  options.min_height = 640;
  options.storage_file = temp_file(storage);
  options.load_fonts = quorl::ui::load_interface_fonts;
  options.grow_fonts = quorl::ui::grow_interface_fonts;
  quorl::shell::Repainter repainter;
  return quorl::shell::run_native(
      "Quorl · GPU image lab", options,
      [&](quorl::shell::CreationContext& context)
          -> quorl::Result<std::unique_ptr<quorl::shell::App>> {
        QUORL_TRY(studio, quorl::new_studio_app(context, std::move(launch)));
        repainter = context.repainter;
        return std::unique_ptr<quorl::shell::App>(std::make_unique<MeasuredApp>(
            std::move(studio), record, [&](quorl::StudioApp& app, quorl::shell::Frame& frame, int n) {
              script(app, frame, n, repainter);
            }));
      });
}

// An event as the window system would deliver it, from any thread.
void push_pointer_event(Uint32 type, int x, int y) {
  SDL_Event event{};
  event.type = type;
  if (type == SDL_MOUSEMOTION) {
    event.motion.x = x;
    event.motion.y = y;
  } else {
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
  }
  for (Uint32 id = 1; id < 100; ++id) {
    if (SDL_GetWindowFromID(id)) {
      event.motion.windowID = id;
      break;
    }
  }
  SDL_PushEvent(&event);
}

// Frames drawn over two quiet seconds after start-up, with nothing moving:
// the empty library, or (with `image`) a photo shown in Develop. Then what
// one pointer move, and one click on a spot that holds no control, cost
// before the window rests again: the frame the input asks for and those the
// toolkit needs to settle.
void bench_idle_window(const char* what, std::optional<fs::path> image) {
  Record record;
  quorl::LaunchOptions launch;
  launch.image = image;
  std::atomic<bool> done{false};
  std::thread closer;
  struct Span {
    Clock::time_point from{}, to{};
  };
  Span quiet, moved, clicked;
  const auto wait = [](Span& span, Clock::duration d) {
    span.from = Clock::now();
    std::this_thread::sleep_for(d);
    span.to = Clock::now();
  };
  auto result =
      run_measured("idle.sqlite3", record,
                   [&](quorl::StudioApp& app, quorl::shell::Frame& frame, int n,
                       quorl::shell::Repainter& repainter) {
                     if (image) quorl::set_workspace(app, false);
                     const bool shown =
                         app.library.active && app.gpu_ready_photo == app.library.active;
                     // Until the photo is shown its loading keeps the window drawing.
                     if (!closer.joinable() && (!image || shown || n > 2000)) {
                       // Let start-up events settle, then count over two quiet seconds.
                       closer = std::thread([&] {
                         std::this_thread::sleep_for(300ms);
                         wait(quiet, 2s);
                         // The status bar's free right end.
                         push_pointer_event(SDL_MOUSEMOTION, 1400, 947);
                         wait(moved, 1s);
                         push_pointer_event(SDL_MOUSEBUTTONDOWN, 1400, 947);
                         push_pointer_event(SDL_MOUSEBUTTONUP, 1400, 947);
                         wait(clicked, 1s);
                         done = true;
                         repainter.request_repaint();
                       });
                     }
                     if (done) frame.close();
                   },
                   launch);
  if (closer.joinable()) closer.join();
  if (!result) {
    std::printf("idle window, %s: not measured (%s)\n", what, result.error().c_str());
    return;
  }
  const auto frames_in = [&](const Span& span) {
    return long(std::count_if(record.frame_times.begin(), record.frame_times.end(),
                              [&](Clock::time_point t) { return t >= span.from && t < span.to; }));
  };
  std::printf(
      "idle window, %s: %ld frames drawn in %.0f ms without input (%zu frames in the run)\n", what,
      frames_in(quiet), wall_ms(quiet.to - quiet.from), record.frame_times.size());
  std::printf("idle window, %s: one pointer move draws %ld frames, one click %ld, before rest\n",
              what, frames_in(moved), frames_in(clicked));
}

void bench_busy_frames() {
  constexpr int kFrames = 600;
  Record record;
  auto result = run_measured("busy.sqlite3", record,
                             [&](quorl::StudioApp&, quorl::shell::Frame& frame, int n,
                                 quorl::shell::Repainter&) {
                               if (n >= kFrames) frame.close();
                               frame.request_repaint();
                             });
  if (!result) {
    std::printf("empty workspace frame: not measured (%s)\n", result.error().c_str());
    return;
  }
  // The first frames build pipelines and fonts; measure the steady state.
  auto steady = [](const std::vector<double>& v) {
    return std::vector<double>(v.begin() + std::min<std::size_t>(v.size(), 60), v.end());
  };
  const auto update = steady(record.update_cpu);
  const auto iteration = steady(record.iteration_cpu);
  const auto render = steady(record.render_cpu);
  const auto present = steady(record.present_cpu);
  const double seconds = wall_ms(record.frame_times.back() - record.frame_times[60]) / 1000.0;
  std::printf("empty workspace frame hook: UI-thread CPU mean %.3f ms, p95 %.3f ms (%zu frames)\n",
              mean(update), percentile(update, 0.95), update.size());
  std::printf(
      "empty workspace whole frame (hook, GUI, draw-list upload, submit, present): "
      "UI-thread CPU mean %.3f ms, p95 %.3f ms, %.0f frames/s\n",
      mean(iteration), percentile(iteration, 0.95),
      double(iteration.size()) / std::max(seconds, 1e-9));
  std::vector<double> without_present(iteration.size());
  for (std::size_t i = 0; i < iteration.size() && i < present.size(); ++i) {
    without_present[i] = iteration[i] - present[i];
  }
  std::printf(
      "  of which the renderer: mean %.3f ms; the driver's presentation call: mean %.3f ms "
      "(Mesa's software device copies the frame to the X server here)\n",
      mean(render), mean(present));
  std::printf("  whole frame without the presentation call: mean %.3f ms, p95 %.3f ms\n",
              mean(without_present), percentile(without_present, 0.95));
}

// The whole shell around a photo in Develop, menus closed: the frame hook's
// UI-thread CPU once the photo's preview is loaded.
void bench_develop_frames() {
  constexpr int kFrames = 600;
  Record record;
  quorl::LaunchOptions launch;
  launch.image = std::filesystem::path(QUORL_TESTDATA) / "jpeg" / "nolmoonen_006mp-cathedral_444.jpg";
  std::optional<std::size_t> first;  // the first measured frame
  auto result = run_measured(
      "develop.sqlite3", record,
      [&](quorl::StudioApp& app, quorl::shell::Frame& frame, int n, quorl::shell::Repainter&) {
        frame.request_repaint();
        quorl::set_workspace(app, false);
        const bool loaded = app.library.active &&
                            quorl::contains_preview(app.preview_cache, *app.library.active);
        // A few frames for the first uses of the loaded photo to settle.
        if (!first && loaded) first = std::size_t(n) + 30;
        if ((first && std::size_t(n) >= *first + kFrames) || n > 20 * kFrames) frame.close();
      },
      std::move(launch));
  if (!result || !first || record.update_cpu.size() <= *first) {
    std::printf("photo in Develop frame: not measured (%s)\n",
                result ? "the photo never loaded" : result.error().c_str());
    return;
  }
  const std::vector<double> update(record.update_cpu.begin() + std::ptrdiff_t(*first),
                                   record.update_cpu.end());
  std::printf(
      "photo in Develop, whole shell, menus closed: frame hook UI-thread CPU mean %.3f ms, "
      "p95 %.3f ms, max %.3f ms (%zu frames)\n",
      mean(update), percentile(update, 0.95), percentile(update, 1.0), update.size());
}

// A library-sized text: 10,000 photos with their settings and 4,096 removable
// history steps plus each photo's first step, written in the settings' own
// stored form.
std::string full_budget_library_text() {
  quorl::Adjustments edits;
  edits.exposure = 0.35f;
  edits.contrast = 1.12f;
  const std::string settings = quorl::adjustments_notation_text(edits);
  std::string text = "(photos:[";
  int steps_left = 4096;
  for (int i = 1; i <= 10000; ++i) {
    if (i > 1) text += ",";
    text += "(id:" + std::to_string(i) + ",path:\"/home/user/Pictures/2026/IMG_" +
            std::to_string(10000 + i) + ".ARW\",edits:" + settings +
            ",flag:None,rating:0,history:(steps:[(label:\"Original\",time_ms:0,edits:" + settings +
            ")";
    if (steps_left > 0) {
      --steps_left;
      text += ",(label:\"Exposure\",time_ms:1760000000000,edits:" + settings + ")";
    }
    text += "],cursor:0),revision:1)";
  }
  return text + "],active:Some(1),next_id:10001)";
}

// 10,000 photos, each with its "Original" step, and 4,096 removable steps.
quorl::Library full_budget_library() {
  quorl::Library library;
  quorl::Adjustments edited;
  edited.exposure = 0.35f;
  edited.contrast = 1.12f;
  std::size_t steps_left = quorl::MAX_LIBRARY_HISTORY_STEPS;
  for (quorl::PhotoId id = 1; id <= quorl::MAX_LIBRARY_PHOTOS; ++id) {
    quorl::Photo photo;
    photo.id = id;
    photo.path = "/home/user/Pictures/2026/IMG_" + std::to_string(10000 + id) + ".ARW";
    photo.history.steps.push_back({"Original", 0, quorl::Adjustments{}});
    if (steps_left > 0) {
      --steps_left;
      photo.edits = edited;
      photo.history.steps.push_back({"Exposure", 1760000000000, edited});
      photo.history.cursor = 1;
    }
    library.photos.push_back(std::move(photo));
  }
  library.active = 1;
  library.next_id = quorl::MAX_LIBRARY_PHOTOS + 1;
  return library;
}

void bench_save_hook() {
  auto storage = quorl::storage::Storage::open(temp_file("hook.sqlite3"));
  if (!storage) {
    std::printf("save hook: %s\n", storage.error().c_str());
    return;
  }
  auto app = quorl::default_studio_app(Clock::now());
  app.library = full_budget_library();
  for (int i = 0; i < 1000; ++i) {
    app.presets.push_back(
        quorl::new_preset("Look " + std::to_string(i), quorl::Adjustments{}, i % 2));
  }
  for (quorl::PhotoId id = 1; id <= 100; ++id) app.library.selection.insert(id);
  // One save of the UI thread's part, handed to the writer; the writer's
  // part is waited for outside the clock.
  auto timed = [&](quorl::SaveCheck check, std::size_t* keys = nullptr) {
    const auto t0 = Clock::now();
    quorl::save_app_state(app, *storage, quorl::saved_text_writers(), check);
    auto flushed = storage->flush();
    const double ms = wall_ms(Clock::now() - t0);
    if (keys) *keys = flushed ? flushed->keys_written : 0;
    (void)storage->wait_written();
    return ms;
  };
  const double first = timed(quorl::SaveCheck::Changes);
  std::vector<double> changed, again, pending, closing;
  std::size_t unexpected = 0;
  for (int round = 0; round < 5; ++round) {
    // A changed photo, then the same state once more.
    app.library.photos[std::size_t(round) * 1999].rating = std::uint8_t(1 + round % 5);
    std::size_t keys = 0;
    changed.push_back(timed(quorl::SaveCheck::Changes, &keys));
    unexpected += keys != 2;
    again.push_back(timed(quorl::SaveCheck::Changes, &keys));
    unexpected += keys != 0;
  }
  // A photo whose edit is still held (a drag, or the crop tool open): the
  // session records it as a step, and at the full budget trims another
  // photo's oldest step, in copies.
  quorl::Photo& held = app.library.photos[5000];
  for (int round = 0; round < 5; ++round) {
    held.edits.exposure += 0.05f;
    quorl::raise_revision(held);
    pending.push_back(timed(quorl::SaveCheck::Changes));
  }
  quorl::record_history_step(held.history, held.edits);
  quorl::trim_history_budget(app.library);
  (void)timed(quorl::SaveCheck::Changes);
  for (int round = 0; round < 3; ++round) {
    std::size_t keys = 0;
    closing.push_back(timed(quorl::SaveCheck::Everything, &keys));
    unexpected += keys != 0;
  }
  if (unexpected) std::printf("save hook: %zu saves set other keys than expected\n", unexpected);
  std::printf(
      "save hook, full-budget workspace (10,000 photos, 4,096 steps, 1,000 presets; "
      "all four keys), UI thread: one photo changed mean %.3f ms (max %.3f), "
      "unchanged mean %.3f ms (max %.3f, nothing written)\n",
      mean(changed), percentile(changed, 1.0), mean(again), percentile(again, 1.0));
  std::printf(
      "  an edit held at the full step budget, mean %.3f ms (max %.3f); the first save "
      "(every photo written) %.1f ms; the save before closing (every photo written and "
      "compared) mean %.1f ms\n",
      mean(pending), percentile(pending, 1.0), first, mean(closing));
}

void bench_save() {
  const std::string library = full_budget_library_text();
  auto storage = quorl::storage::Storage::open(temp_file("save.sqlite3"));
  if (!storage) {
    std::printf("save: %s\n", storage.error().c_str());
    return;
  }
  // What the save hook sets: the session (holding the library) and the library.
  const std::string session = "(workspace:(library:" + library +
                              ",selection:[],presets:[],"
                              "ui:()),project_path:None)";
  // Two versions of the texts. The save hook moves freshly converted texts
  // into the storage, so each round copies them before its clock starts.
  const std::string texts[2][2] = {{session, library}, {session + " ", library + " "}};
  auto timed_save = [&](int version, double& ui_ms, double& disk_ms, std::size_t& keys) {
    std::string session_text = texts[version][0];
    std::string library_text = texts[version][1];
    auto t0 = Clock::now();
    storage->set(quorl::SESSION_KEY, std::move(session_text));
    storage->set(quorl::LIBRARY_KEY, std::move(library_text));
    auto flushed = storage->flush();
    ui_ms = wall_ms(Clock::now() - t0);
    keys = flushed ? flushed->keys_written : 0;
    t0 = Clock::now();
    (void)storage->wait_written();
    disk_ms = wall_ms(Clock::now() - t0);
  };
  double ui = 0, disk = 0;
  std::size_t keys = 0;
  timed_save(1, ui, disk, keys);

  constexpr int kRounds = 20;
  std::vector<double> unchanged_ui, changed_ui, changed_disk;
  std::size_t unchanged_keys = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The texts of the previous save again, then changed ones.
    timed_save(round % 2 ? 0 : 1, ui, disk, keys);
    unchanged_ui.push_back(ui);
    unchanged_keys += keys;
    timed_save(round % 2 ? 1 : 0, ui, disk, keys);
    changed_ui.push_back(ui);
    changed_disk.push_back(disk);
  }
  std::printf("save: library text %.1f MiB, session text %.1f MiB\n",
              double(library.size()) / 1048576.0, double(session.size()) / 1048576.0);
  std::printf(
      "save of unchanged texts, UI thread (compare only): mean %.3f ms, max %.3f ms, "
      "%zu keys written in %d saves\n",
      mean(unchanged_ui), percentile(unchanged_ui, 1.0), unchanged_keys, kRounds);
  std::printf(
      "save of two changed texts, UI thread (compare, hand-over): mean %.3f ms, "
      "max %.3f ms\n",
      mean(changed_ui), percentile(changed_ui, 1.0));
  std::printf(
      "save of two changed texts, storage-writer thread (one transaction): mean %.1f ms, "
      "max %.1f ms\n",
      mean(changed_disk), percentile(changed_disk, 1.0));
}

}  // namespace

// With an argument, only that group: "save" or "window".
int main(int argc, char** argv) {
  // Gone on every way out, the early ones included.
  const quorl::bench::RemovedAtExit scratch_gone{scratch_folder()};
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "save") {
    bench_save();
    bench_save_hook();
  }
  if (only == "save") return 0;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::printf("window figures need a display: run under xvfb-run\n");
    return 0;
  }
  bench_idle_window("empty library", std::nullopt);
  bench_idle_window("a photo in Develop",
                    fs::path(QUORL_TESTDATA) / "jpeg" / "nolmoonen_006mp-cathedral_444.jpg");
  bench_busy_frames();
  bench_develop_frames();
  return 0;
}
