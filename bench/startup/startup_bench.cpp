// Start-up and import costs of the editor, on this machine's window system
// (run under xvfb-run where there is no display):
//   - from process start to the first drawn frame, with an empty storage and
//     with a stored full-budget library (10,000 photos, 4,096 history steps);
//   - the frames while 1,000 files dropped onto the window are imported, into
//     an empty library and into one of 9,000 photos;
//   - without a window, the UI-thread work behind them: a frame's commit over
//     a full library, and a 1,000-path import with the commit that follows;
//   - the storage's open of that full library, and the part of it that
//     SQLite's quick check of the database takes;
//   - one autosave of that library with one photo's rating changed, from
//     the save hook until the text is on disk and folded into the database.
// The process figures come from child processes of this program, each
// starting the editor as the quorl executable does and reporting its first
// drawn frame through a pipe.
#include <SDL.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/frame.h"
#include "app/hooks.h"
#include "app/studio_app.h"
#include "bench/figures.h"
#include "shell/shell.h"
#include "storage/storage.h"
#include "studio/studio.h"
#include "ui/style/style.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quorl::bench::percentile;
using quorl::bench::thread_cpu_ms;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// steady_clock is CLOCK_MONOTONIC, one clock for every process of the machine.
std::int64_t monotonic_ns() { return Clock::now().time_since_epoch().count(); }

fs::path scratch_folder() {
  return fs::temp_directory_path() / ("quorl-bench-startup-" + std::to_string(getpid()));
}

fs::path scratch(const std::string& name) {
  fs::create_directories(scratch_folder());
  return scratch_folder() / name;
}

void remove_storage(const fs::path& file) {
  for (const auto& f : {file.string(), file.string() + "-wal", file.string() + "-shm"}) {
    fs::remove(f);
  }
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

quorl::shell::NativeOptions editor_window(const fs::path& storage) {
  // As the quorl executable opens it.
  quorl::shell::NativeOptions options;
  options.inner_width = 1440;
  options.inner_height = 960;
  options.min_width = 1000;
  options.min_height = 640;
  options.max_frames_in_flight = 2;
  options.load_fonts = quorl::ui::load_interface_fonts;
  options.grow_fonts = quorl::ui::grow_interface_fonts;
  options.storage_file = storage;
  return options;
}

// A library of `count` photos, each a different file with its own rating
// and flag; the first `steps` photos have two edits, the first of which is a
// removable history step (neither the first nor the current one).
quorl::Library stored_library(std::size_t count, std::size_t steps) {
  quorl::Library library;
  for (std::size_t i = 0; i < count; ++i) {
    quorl::Photo photo;
    photo.id = i + 1;
    photo.path = "/home/user/Pictures/2026/" + std::to_string(i / 500) + "/DSC" +
                 std::to_string(10000 + i) + (i % 3 ? ".ARW" : ".jpg");
    photo.rating = std::uint8_t(i % 6);
    photo.flag = i % 7 == 0 ? quorl::Flag::Pick : quorl::Flag::None;
    quorl::reconcile_history(photo.history, photo.edits);
    for (int edit = 1; edit <= 2 && i < steps; ++edit) {
      photo.edits.exposure = 0.25f * float(edit);
      photo.edits.temperature = float(i % 40) / 40.0f - 0.5f;
      quorl::record_history_step(photo.history, photo.edits);
    }
    library.photos.push_back(std::move(photo));
  }
  library.next_id = count + 1;
  if (count > 0) {
    library.active = 1;
    library.selection = {1};
  }
  return library;
}

// Writes what the save hook would leave behind for this library.
bool store_library(const fs::path& file, quorl::Library library) {
  auto storage = quorl::storage::Storage::open(file);
  if (!storage) {
    std::printf("storage: %s\n", storage.error().c_str());
    return false;
  }
  quorl::StudioApp app = quorl::default_studio_app(Clock::now());
  app.library = std::move(library);
  app.prepare_view = false;
  quorl::save_app_state(app, *storage);
  return storage->flush().has_value() && storage->wait_written().has_value();
}

// ---- The child: the editor until its first frame is drawn -------------------------------

// What the child reports, in monotonic nanoseconds.
struct ChildReport {
  std::int64_t main_entered = 0;
  std::int64_t window_ready = 0;  // window, device and storage: the editor's construction starts
  std::int64_t app_built = 0;
  std::int64_t first_frame_drawn = 0;
  std::size_t photos = 0;
  bool error_notice = false;  // a stored text could not be used
};

class FirstFrame : public quorl::shell::App {
 public:
  FirstFrame(std::unique_ptr<quorl::StudioApp> app, ChildReport& report, int fd)
      : inner_(std::move(app)), report_(report), fd_(fd) {}
  void update(quorl::shell::Frame& frame) override {
    // The second frame starts once the first is drawn and presented.
    if (frames_++ == 1) {
      report_.first_frame_drawn = monotonic_ns();
      report_.photos = inner_.app().library.photos.size();
      report_.error_notice = inner_.app().error.has_value();
      if (write(fd_, &report_, sizeof report_) != ssize_t(sizeof report_)) std::abort();
      frame.close();
    }
    inner_.update(frame);
    frame.request_repaint();
  }

 private:
  quorl::StudioShellApp inner_;
  ChildReport& report_;
  int fd_;
  int frames_ = 0;
};

int run_child(const fs::path& storage, int fd) {
  ChildReport report;
  report.main_entered = monotonic_ns();
  auto ran = quorl::shell::run_native(
      "Quorl · GPU image lab", editor_window(storage),
      [&](quorl::shell::CreationContext& context)
          -> quorl::Result<std::unique_ptr<quorl::shell::App>> {
        report.window_ready = monotonic_ns();
        QUORL_TRY(app, quorl::new_studio_app(context, quorl::LaunchOptions{}));
        report.app_built = monotonic_ns();
        return std::unique_ptr<quorl::shell::App>(
            std::make_unique<FirstFrame>(std::move(app), report, fd));
      });
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}

// Starts this program as a child on `storage`; the report, and the time from
// the spawn to the report.
std::optional<std::pair<ChildReport, double>> start_editor(const char* self,
                                                           const fs::path& storage) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const std::string fd_text = std::to_string(fds[1]);
  const std::string storage_text = storage.string();
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"),
                  const_cast<char*>(storage_text.c_str()), const_cast<char*>(fd_text.c_str()),
                  nullptr};
  const std::int64_t spawned_ns = monotonic_ns();
  const auto spawned = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return std::nullopt;
  close(fds[1]);
  ChildReport report;
  const bool got = read(fds[0], &report, sizeof report) == ssize_t(sizeof report);
  const auto reported = Clock::now();
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got) return std::nullopt;
  // The child's own times, from the spawn.
  report.main_entered -= spawned_ns;
  report.window_ready -= spawned_ns;
  report.app_built -= spawned_ns;
  report.first_frame_drawn -= spawned_ns;
  return std::pair{report, ms_between(spawned, reported)};
}

void bench_first_frame(const char* self, const char* what, const fs::path& storage,
                       const std::function<bool()>& prepare) {
  constexpr int kRuns = 5;
  std::vector<double> total, to_main, to_window, to_app;
  std::size_t photos = 0;
  bool notice = false;
  for (int run = 0; run < kRuns; ++run) {
    if (!prepare()) return;
    auto started = start_editor(self, storage);
    if (!started) {
      std::printf("start-up, %s: the editor did not start\n", what);
      return;
    }
    total.push_back(started->second);
    to_main.push_back(double(started->first.main_entered) / 1e6);
    to_window.push_back(double(started->first.window_ready) / 1e6);
    to_app.push_back(double(started->first.app_built) / 1e6);
    photos = started->first.photos;
    notice = notice || started->first.error_notice;
  }
  std::printf(
      "start-up, %s (%zu photos%s): process start to first drawn frame median %.0f ms "
      "(min %.0f, max %.0f; %d runs); medians of the steps: to main %.0f ms, window, device "
      "and storage open by %.0f ms, editor built by %.0f ms\n",
      what, photos, notice ? ", with an error notice: a stored text was not usable" : "",
      median(total), *std::min_element(total.begin(), total.end()),
      *std::max_element(total.begin(), total.end()), kRuns, median(to_main), median(to_window),
      median(to_app));
}

// ---- Importing dropped files -----------------------------------------------------------

struct FrameTimes {
  std::vector<double> hook_ms;   // the editor's frame hook
  std::vector<double> hook_cpu_ms;  // its CPU time: on a busy machine, the editor's own part
  std::vector<double> frame_ms;  // from one frame start to the next
};

class Measured : public quorl::shell::App {
 public:
  Measured(std::unique_ptr<quorl::StudioApp> app, FrameTimes& times,
           std::function<bool(quorl::StudioApp&, int)> script)
      : inner_(std::move(app)), times_(times), script_(std::move(script)) {}
  void update(quorl::shell::Frame& frame) override {
    const auto start = Clock::now();
    if (frames_ > 0) times_.frame_ms.push_back(ms_between(last_start_, start));
    last_start_ = start;
    const bool going = script_(inner_.app(), frames_++);
    const auto hook = Clock::now();
    const double hook_cpu = thread_cpu_ms();
    inner_.update(frame);
    times_.hook_ms.push_back(ms_between(hook, Clock::now()));
    times_.hook_cpu_ms.push_back(thread_cpu_ms() - hook_cpu);
    frame.request_repaint();
    if (!going) frame.close();
  }

 private:
  quorl::StudioShellApp inner_;
  FrameTimes& times_;
  std::function<bool(quorl::StudioApp&, int)> script_;
  Clock::time_point last_start_;
  int frames_ = 0;
};

void bench_drop(const char* what, std::size_t library_photos, const std::vector<fs::path>& files) {
  const fs::path storage = scratch("drop.sqlite3");
  remove_storage(storage);
  if (library_photos > 0 && !store_library(storage, stored_library(library_photos, 4096))) return;
  FrameTimes times;
  int drop_frame = -1;
  int imported_frame = -1;
  std::size_t photos_after = 0;
  auto ran = quorl::shell::run_native(
      "Quorl · GPU image lab", editor_window(storage),
      [&](quorl::shell::CreationContext& context)
          -> quorl::Result<std::unique_ptr<quorl::shell::App>> {
        QUORL_TRY(app, quorl::new_studio_app(context, quorl::LaunchOptions{}));
        return std::unique_ptr<quorl::shell::App>(std::make_unique<Measured>(
            std::move(app), times, [&](quorl::StudioApp& app, int n) {
              if (n == 30) {
                // Settled: drop every file at once, as a file manager does.
                for (const fs::path& file : files) {
                  SDL_Event event{};
                  event.type = SDL_DROPFILE;
                  event.drop.file = SDL_strdup(file.c_str());
                  SDL_PushEvent(&event);
                }
                drop_frame = n;
              }
              if (imported_frame < 0 && app.library.photos.size() > library_photos) {
                imported_frame = n - 1;
                photos_after = app.library.photos.size();
              }
              // Some frames after, while the new active photo loads.
              return imported_frame < 0 || n < imported_frame + 60;
            }));
      });
  if (!ran || imported_frame < 0) {
    std::printf("drop, %s: not measured (%s)\n", what, ran ? "nothing imported" : ran.error().c_str());
    return;
  }
  const auto from = std::size_t(drop_frame);
  const std::vector<double> hooks(times.hook_ms.begin() + long(from), times.hook_ms.end());
  const std::vector<double> frames(times.frame_ms.begin() + long(from), times.frame_ms.end());
  std::printf(
      "drop of %zu files, %s (%zu photos after): the importing frame's hook %.2f ms (%.2f ms "
      "of it on the CPU); over the %zu frames from the drop, longest hook %.2f ms, longest "
      "frame (start to start, with drawing and presenting) %.2f ms, median frame %.2f ms\n",
      files.size(), what, photos_after, times.hook_ms[std::size_t(imported_frame)],
      times.hook_cpu_ms[std::size_t(imported_frame)], hooks.size(),
      *std::max_element(hooks.begin(), hooks.end()),
      *std::max_element(frames.begin(), frames.end()), median(frames));
}

std::vector<fs::path> photo_files(std::size_t count) {
  // Links to one sample photo, each its own file name, as a camera card holds them.
  const fs::path sample = fs::path(QUORL_TESTDATA) / "jpeg" / "orient_Landscape_1.jpg";
  const fs::path folder = scratch("card");
  fs::create_directories(folder);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path file = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    std::error_code error;
    fs::create_symlink(sample, file, error);
    files.push_back(file);
  }
  return files;
}

// The closing steps of a frame in which nothing changed, over a full
// library: change detection, the history commit and the journal checkpoint.
void bench_idle_commit() {
  quorl::StudioApp app = quorl::default_studio_app(Clock::now());
  app.library = stored_library(quorl::MAX_LIBRARY_PHOTOS, 4096);
  quorl::reset_journal(app.journal, app.library, app.presets);
  quorl::commit_frame_edits(app, false);
  std::vector<double> commits;
  for (int round = 0; round < 200; ++round) {
    const auto t0 = Clock::now();
    quorl::commit_frame_edits(app, false);
    commits.push_back(ms_between(t0, Clock::now()));
  }
  std::printf(
      "frame commit of a full library (10,000 photos) with nothing changed: median %.3f ms, "
      "p95 %.3f ms, max %.3f ms (%zu frames)\n",
      median(commits), percentile(commits, 0.95),
      *std::max_element(commits.begin(), commits.end()), commits.size());
}

// The UI-thread work of a drop of 1,000 files onto a library of 9,000
// photos: the import itself, then the frame's commit that meets the new
// photos (their first sight and the journal entry "Import photos").
void bench_import_work() {
  std::vector<fs::path> paths;
  for (int i = 0; i < 1000; ++i) paths.push_back("/media/card/DCIM/IMG_" + std::to_string(i) + ".jpg");
  std::vector<double> imports, commits;
  for (int round = 0; round < 5; ++round) {
    quorl::StudioApp app = quorl::default_studio_app(Clock::now());
    app.library = stored_library(9000, 4096);
    quorl::reset_journal(app.journal, app.library, app.presets);
    quorl::commit_frame_edits(app, false);
    auto t0 = Clock::now();
    quorl::import_files(app, paths);
    imports.push_back(ms_between(t0, Clock::now()));
    t0 = Clock::now();
    quorl::commit_frame_edits(app, false);
    commits.push_back(ms_between(t0, Clock::now()));
  }
  std::printf(
      "import of 1,000 dropped paths into 9,000 photos, UI thread: the import median %.2f ms, "
      "the frame's commit after it median %.2f ms (%zu rounds)\n",
      median(imports), median(commits), imports.size());
}

// The storage's open of a stored full-budget library, which reads every key
// and first checks the whole database with SQLite's quick check; the check
// alone is timed on its own connection.
void bench_storage_open() {
  const fs::path file = scratch("open.sqlite3");
  remove_storage(file);
  if (!store_library(file, stored_library(quorl::MAX_LIBRARY_PHOTOS, 4096))) return;
  std::vector<double> opens, checks;
  for (int round = 0; round < 9; ++round) {
    const auto start = Clock::now();
    auto storage = quorl::storage::Storage::open(file);
    const auto opened = Clock::now();
    if (!storage) {
      std::printf("storage: %s\n", storage.error().c_str());
      return;
    }
    opens.push_back(ms_between(start, opened));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      const auto check_start = Clock::now();
      if (sqlite3_exec(db, "PRAGMA quick_check(1)", nullptr, nullptr, nullptr) == SQLITE_OK) {
        checks.push_back(ms_between(check_start, Clock::now()));
      }
    }
    sqlite3_close(db);
  }
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  std::printf(
      "storage open of a stored full-budget library (10,000 photos, %.1f MB database): median "
      "%.1f ms, of which the quick check median %.1f ms (%zu rounds)\n",
      double(size) / 1e6, percentile(opens, 0.5), percentile(checks, 0.5), opens.size());
  remove_storage(file);
}

// Autosaves of a stored full-budget library, each with one photo's rating
// changed: the texts built on this thread, then the writer's transaction
// and the fold of its commit into the database, waited for.
void bench_storage_save() {
  const fs::path file = scratch("save.sqlite3");
  remove_storage(file);
  // As the editor writes it: the owner.
  auto claim = quorl::storage::claim_owner(file);
  auto storage = quorl::storage::Storage::open(file);
  if (!claim || !*claim || !storage) {
    std::printf("storage: %s\n", !claim ? claim.error().c_str()
                                  : !*claim ? "owned by another process"
                                            : storage.error().c_str());
    return;
  }
  storage->write_as_owner(std::move(**claim));
  quorl::StudioApp app = quorl::default_studio_app(Clock::now());
  app.library = stored_library(quorl::MAX_LIBRARY_PHOTOS, 4096);
  app.prepare_view = false;
  quorl::save_app_state(app, *storage);
  if (!storage->flush() || !storage->wait_written()) return;
  std::error_code ec;
  const double megabytes = double(fs::file_size(file, ec)) / 1e6;
  const auto measure = [&](const char* what, const std::function<void(int)>& change) {
    std::vector<double> saves;
    for (int round = 0; round < 15; ++round) {
      change(round);
      const auto start = Clock::now();
      quorl::save_app_state(app, *storage);
      if (!storage->flush() || !storage->wait_written()) {
        std::printf("storage save, %s: it failed\n", what);
        return;
      }
      saves.push_back(ms_between(start, Clock::now()));
    }
    std::printf(
        "storage save of a full-budget library (10,000 photos, %.1f MB database), %s, until on "
        "disk: median %.1f ms, 90th percentile %.1f ms (%zu rounds)\n",
        megabytes, what, percentile(saves, 0.5), percentile(saves, 0.9), saves.size());
  };
  measure("one photo's rating changed", [&](int round) {
    quorl::Photo& photo = app.library.photos[std::size_t(round) * 613 % app.library.photos.size()];
    photo.rating = (photo.rating + 1) % 6;
    quorl::raise_revision(photo);
  });
  measure("only the preferences changed", [&](int round) {
    app.preferences.zoom_speed = 0.001f * float(round + 2);
  });
  storage = quorl::storage::Storage::open(scratch("other.sqlite3"));  // closes it
  remove_storage(file);
  remove_storage(scratch("other.sqlite3"));
  fs::remove(file.string() + ".owner");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], std::atoi(argv[3]));
  // With an argument, only that group: "commit" (with "import"), "import", "open",
  // "save", "start" or "drop".
  // Gone on every way out, the early ones included.
  const quorl::bench::RemovedAtExit scratch_gone{scratch_folder()};
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "open") bench_storage_open();
  if (only.empty() || only == "save") bench_storage_save();
  if (only == "open" || only == "save") return 0;
  if (only.empty() || only == "commit") {
    bench_idle_commit();
    bench_import_work();
  }
  if (only == "commit") return 0;
  if (only == "import") {
    bench_import_work();
    return 0;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::printf("the window figures need a display: run under xvfb-run\n");
    return 0;
  }
  if (only.empty() || only == "start") {
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path storage = scratch("startup.sqlite3");
    bench_first_frame(self.c_str(), "empty storage", storage, [&] {
      remove_storage(storage);
      return true;
    });
    remove_storage(storage);
    if (!store_library(storage, stored_library(quorl::MAX_LIBRARY_PHOTOS, 4096))) return 1;
    const fs::path kept = scratch("full.sqlite3");
    remove_storage(kept);
    fs::copy_file(storage, kept);
    bench_first_frame(self.c_str(), "stored full-budget library", storage, [&] {
      // Each run starts from the same stored state (a run saves on closing).
      remove_storage(storage);
      fs::copy_file(kept, storage);
      return true;
    });
  }
  if (only.empty() || only == "drop") {
    const std::vector<fs::path> files = photo_files(1000);
    bench_drop("into an empty library", 0, files);
    bench_drop("into a library of 9,000 photos", 9000, files);
  }
  return 0;
}
