// Dragging the Exposure slider of the real editor over a 24-megapixel photo
// (run under xvfb-run on lavapipe). The editor opens a generated 6000 × 4000
// JPEG as it opens any photo (the media worker's preview, then the upload),
// and the pointer drags the slider back and forth, one step a frame.
//
// Prints, for the frames of the drag: the UI thread's CPU time of the
// editor's frame (every step of the frame and the layout of its panels) and
// of the whole turn of the event loop (adding the toolkit's draw lists, the
// engine's parameter write and the renderer's recording and submission); how
// many frames pass from a slider change to the frame that draws it; and the
// source uploads and parameter block writes the drag caused. On lavapipe most
// of the whole turn is the software device's own work on this thread: waking
// its rasteriser threads and copying the presented image to the X server.
// Asserts nothing.
#include <unistd.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "bench/figures.h"
#include "app/engine_paint.h"
#include "export/encode.h"
#include "studio/studio.h"
#include "toolkit/recorder.h"
#include "ui/style/style.h"

namespace {

using namespace quorl;
namespace fs = std::filesystem;
using quorl::bench::percentile;
using quorl::bench::thread_cpu_ms;

constexpr std::uint32_t WIDTH = 6000, HEIGHT = 4000;
constexpr int DRAG_FRAMES = 240;

// Smooth colour ramps with some texture, so the encoder does real work.
Result<void> write_photo(const fs::path& path) {
  RenderedImage image{WIDTH, HEIGHT, {}};
  image.rgb.resize(std::size_t(WIDTH) * HEIGHT * 3);
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      std::uint8_t* p = &image.rgb[(std::size_t(y) * WIDTH + x) * 3];
      p[0] = std::uint8_t(255 * x / WIDTH);
      p[1] = std::uint8_t(255 * y / HEIGHT);
      p[2] = std::uint8_t(((x / 40) ^ (y / 40)) & 1 ? 200 : 60);
    }
  }
  struct Bytes final : ByteSink {
    std::vector<std::uint8_t> data;
    Result<void> write(const std::uint8_t* bytes, std::size_t size) override {
      data.insert(data.end(), bytes, bytes + size);
      return {};
    }
  } jpeg;
  QUORL_CHECK(encode_jpeg(image, 90, jpeg));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data.data()), std::streamsize(jpeg.data.size()));
  if (!out.good()) return fail("Could not write " + path.string());
  return {};
}

struct Pointer {
  ImVec2 position{-FLT_MAX, -FLT_MAX};
  bool down = false;
};

struct Figures {
  std::vector<double> update_cpu;  // the editor's frame
  std::vector<double> loop_cpu;    // from one frame's start to the next one's
  std::vector<float> slider_value;  // the photo's exposure after each frame
  std::vector<float> engine_value;  // the block the engine drew before each frame
  std::uint64_t uploads = 0, slices = 0, writes = 0;
  std::optional<std::uint32_t> preview_width;
};

struct EngineCount {
  std::uint64_t uploads = 0, slices = 0, writes = 0;
  float exposure = NAN;
};

EngineCount count_engine(shell::Frame& frame) {
  EngineCount count;
  shell::RenderState* render = frame.render_state();
  if (!render) return count;
  auto lock = render->resources->lock();
  if (const ImageEngine* engine = find_engine(*render->resources)) {
    count = {engine->status.texture_uploads, engine->counters.upload_slices,
             engine->counters.buffer_writes,
             engine->last_params ? engine->last_params->exposure : NAN};
  }
  return count;
}

// The editor, with the drag laid over its frames.
class DragRun final : public shell::App {
 public:
  DragRun(std::unique_ptr<StudioApp> app, Pointer& pointer, toolkit::WidgetRects& rects,
          Figures& figures)
      : studio_(std::move(app)), pointer_(pointer), rects_(rects), figures_(figures) {}

  void update(shell::Frame& frame) override {
    const double start = thread_cpu_ms();
    frame.request_repaint();
    StudioApp& app = studio_.app();
    if (std::chrono::steady_clock::now() > deadline_) frame.close();
    const bool ready = app.library.active && app.gpu_ready_photo == app.library.active;
    const auto track = rects_.rects.find("Exposure/track");
    if (ready && track != rects_.rects.end()) ++settled_;
    // A few frames for the fit and the layout to settle, then the drag.
    if (settled_ > 3) drag(app, frame, track->second, start);
    studio_.update(frame);
    if (dragging_) {
      figures_.update_cpu.push_back(thread_cpu_ms() - start);
      figures_.slider_value.push_back(app.library.photos[0].edits.exposure);
    }
  }

 private:
  void drag(StudioApp& app, shell::Frame& frame, const ImRect& track, double start) {
    const EngineCount count = count_engine(frame);
    if (dragging_) {
      figures_.loop_cpu.push_back(start - last_start_);
      figures_.engine_value.push_back(count.exposure);
    }
    last_start_ = start;
    if (step_ == 0) {
      before_ = count;
      if (const auto media = app.photo_media.find(*app.library.active);
          media != app.photo_media.end()) {
        figures_.preview_width = media->second.preview_size.width;
      }
      pointer_.position = ImVec2(track.Min.x + 2, track.GetCenter().y);
      pointer_.down = true;
    } else if (step_ <= DRAG_FRAMES) {
      dragging_ = true;
      const int i = step_ - 1;
      const float t = float(i % 120) / 119.0f;
      const float f = (i / 120) % 2 == 0 ? t : 1.0f - t;
      pointer_.position = ImVec2(track.Min.x + 2 + f * (track.GetWidth() - 4), track.GetCenter().y);
    } else {
      dragging_ = false;
      pointer_.down = false;
      figures_.uploads = count.uploads - before_.uploads;
      figures_.slices = count.slices - before_.slices;
      figures_.writes = count.writes - before_.writes;
      frame.close();
    }
    ++step_;
  }

  StudioShellApp studio_;
  Pointer& pointer_;
  toolkit::WidgetRects& rects_;
  Figures& figures_;
  int settled_ = 0;
  int step_ = 0;
  bool dragging_ = false;
  double last_start_ = 0.0;
  EngineCount before_;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::minutes(2);
};

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: run under xvfb-run\n");
    return 1;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("quorl-slider-drag-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path photo = folder / "photo-24mp.jpg";
  if (auto written = write_photo(photo); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  Pointer pointer;
  toolkit::WidgetRects rects;
  Figures figures;
  shell::NativeOptions options;
  options.inner_width = 1440;
  options.inner_height = 960;
  options.persist_gui_memory = false;
  options.load_fonts = ui::load_interface_fonts;
  options.storage_file = folder / "storage.sqlite3";
  options.feed_input = [&](ImGuiIO& io) {
    io.MousePos = pointer.position;
    io.MouseDown[0] = pointer.down;
  };
  LaunchOptions launch;
  launch.image = photo;
  toolkit::set_widget_recorder(&rects);
  auto ran = shell::run_native(
      "quorl", options, [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app, new_studio_app(context, launch));
        return std::unique_ptr<shell::App>(
            std::make_unique<DragRun>(std::move(app), pointer, rects, figures));
      });
  toolkit::set_widget_recorder(nullptr);
  fs::remove_all(folder);
  if (!ran) {
    std::fprintf(stderr, "the editor did not run: %s\n", ran.error().c_str());
    return 1;
  }
  if (figures.update_cpu.empty()) {
    std::fprintf(stderr, "the photo never became ready, or the slider was never drawn\n");
    return 1;
  }
  // engine_value[j] is the block the engine drew in frame j (read at the
  // start of frame j + 1); a value the slider wrote in frame k is drawn in
  // the first j >= k that holds it.
  int worst_lag = 0;
  std::size_t changes = 0, never_drawn = 0;
  const std::size_t n = std::min(figures.slider_value.size(), figures.engine_value.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && figures.slider_value[k] == figures.slider_value[k - 1]) continue;
    ++changes;
    int lag = -1;
    for (std::size_t j = k; j < n; ++j) {
      if (figures.engine_value[j] == figures.slider_value[k]) {
        lag = int(j - k);
        break;
      }
      if (figures.slider_value[j] != figures.slider_value[k]) break;  // overtaken
    }
    if (lag < 0) ++never_drawn;
    worst_lag = std::max(worst_lag, lag);
  }
  const auto report = [](const char* what, const std::vector<double>& ms) {
    std::printf("  %s: median %.2f ms, p95 %.2f ms, max %.2f ms\n", what, percentile(ms, 0.5),
                percentile(ms, 0.95), percentile(ms, 1.0));
  };
  std::printf("Exposure slider drag over a %ux%u photo (preview %u wide), %zu frames\n", WIDTH,
              HEIGHT, figures.preview_width.value_or(0), figures.update_cpu.size());
  report("UI-thread CPU of the editor's frame", figures.update_cpu);
  report("UI-thread CPU of the whole loop turn", figures.loop_cpu);
  std::printf("  exposure changes: %zu; frames from a change to the frame that draws it: at most "
              "%d; changes overtaken before drawn: %zu\n",
              changes, worst_lag, never_drawn);
  std::printf("  during the drag: %llu source uploads (%llu slices), %llu parameter block writes\n",
              static_cast<unsigned long long>(figures.uploads),
              static_cast<unsigned long long>(figures.slices),
              static_cast<unsigned long long>(figures.writes));
  return 0;
}
