// How long a large photo takes from its preview reaching the editor to its
// first developed frame on screen, in the real editor (its fonts, layout,
// engine and workers) in a 1440 × 960 window; run under xvfb-run where there
// is no display. Each run starts a fresh editor on the photo and prints:
//   - preview: from the editor's start to the frame that took the preview
//     from the media worker (decode, reduction and thumbnails);
//   - ready: from that frame to the end of the first frame whose photo is the
//     engine's current source (the upload of the preview's rows, spread over
//     frames), and how many frames that took;
//   - drawn: from that frame to its picture being read back, i.e. the GPU has
//     developed and composed it.
// Usage: bench_first_frame [PHOTO] [RUNS]; a 6000 × 4000 JPEG is generated
// at PHOTO when it does not exist (kept for `quorl --benchmark`), or in a
// temporary folder without one.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/studio_app.h"
#include "fixtures.h"
#include "shell/shell.h"
#include "studio/studio.h"
#include "ui/style/style.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
  Clock::time_point start;
  std::optional<Clock::time_point> preview;  // the start of the frame that took it
  std::optional<Clock::time_point> ready;    // the end of the first frame drawing it
  std::optional<Clock::time_point> drawn;    // that frame's picture read back
  int frames_to_ready = 0;
  std::string preview_size;
  std::string failure;
};

class Probe : public quorl::shell::App {
 public:
  Probe(std::unique_ptr<quorl::StudioApp> app, Run& run) : studio_(std::move(app)), run_(run) {}

  void update(quorl::shell::Frame& frame) override {
    const auto frame_start = Clock::now();
    quorl::StudioApp& app = studio_.app();
    studio_.update(frame);
    const auto active = app.library.active;
    if (!active) return frame.request_repaint();
    if (const auto failure = app.load_failures.find(*active); failure != app.load_failures.end()) {
      run_.failure = failure->second;
      return frame.close();
    }
    if (!run_.preview) {
      if (const auto media = app.photo_media.find(*active); media != app.photo_media.end()) {
        run_.preview = frame_start;
        run_.preview_size = std::to_string(media->second.preview_size.width) + " x " +
                            std::to_string(media->second.preview_size.height);
      }
    }
    if (run_.preview && !run_.ready) {
      ++run_.frames_to_ready;
      if (app.gpu_ready_photo == active) {
        run_.ready = Clock::now();
        frame.capture([this, &frame](quorl::Result<quorl::shell::RgbaImage> image) {
          if (!image) run_.failure = image.error();
          run_.drawn = Clock::now();
          frame.close();
        });
      }
    }
    frame.request_repaint();
  }

 private:
  quorl::StudioShellApp studio_;
  Run& run_;
};

Run run_once(const fs::path& photo, const fs::path& storage) {
  quorl::shell::NativeOptions options;
  options.inner_width = 1440;
  options.inner_height = 960;
  options.persist_gui_memory = false;
  options.load_fonts = quorl::ui::load_interface_fonts;
  options.grow_fonts = quorl::ui::grow_interface_fonts;
  options.device_options = [] {
    quorl::gpu::DeviceOptions device;
    device.application_name = "Quorl device";
    device.allow_timestamps = true;
    return device;
  };
  for (const auto& f : {storage.string(), storage.string() + "-wal", storage.string() + "-shm"}) {
    fs::remove(f);
  }
  options.storage_file = storage;
  Run run;
  run.start = Clock::now();
  quorl::LaunchOptions launch;
  launch.image = photo;
  auto outcome = quorl::shell::run_native(
      "quorl", options,
      [&](quorl::shell::CreationContext& context)
          -> quorl::Result<std::unique_ptr<quorl::shell::App>> {
        QUORL_TRY(app, quorl::new_studio_app(context, launch));
        return std::unique_ptr<quorl::shell::App>(std::make_unique<Probe>(std::move(app), run));
      });
  if (!outcome) run.failure = outcome.error();
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  quorl::fixtures::TempDir dir;
  const fs::path photo = argc > 1 ? fs::path(argv[1]) : dir.file("photo.jpg");
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!fs::exists(photo)) {
    const std::uint32_t w = 6000, h = 4000;
    std::printf("Generating a %u x %u JPEG...\n", w, h);
    quorl::fixtures::write_jpeg(photo.string(), w, h, 3, quorl::fixtures::photographic_rgb(w, h), 92);
  }
  std::printf("%s, %d runs, %u cores\n", photo.c_str(), runs, std::thread::hardware_concurrency());
  std::vector<double> preview, ready, drawn;
  for (int i = 0; i < runs; ++i) {
    const Run run = run_once(photo, dir.file("storage.sqlite3"));
    if (!run.failure.empty() || !run.drawn) {
      std::fprintf(stderr, "run %d failed: %s\n", i + 1,
                   run.failure.empty() ? "the photo never became ready" : run.failure.c_str());
      return 1;
    }
    preview.push_back(ms(*run.preview - run.start));
    ready.push_back(ms(*run.ready - *run.preview));
    drawn.push_back(ms(*run.drawn - *run.preview));
    std::printf("  run %d: preview %s after %8.1f ms; ready %8.1f ms later (%d frames); drawn %8.1f ms after the preview\n",
                i + 1, run.preview_size.c_str(), preview.back(), ready.back(), run.frames_to_ready,
                drawn.back());
  }
  std::printf("median: preview %.1f ms, preview to ready %.1f ms, preview to drawn %.1f ms\n",
              median(preview), median(ready), median(drawn));
  return 0;
}
