// Dragging the develop sliders of the real editor over a 24-megapixel photo
// (run under xvfb-run on lavapipe). The editor opens a generated 6000 × 4000
// JPEG as it opens any photo (the media worker's preview, then the upload),
// and the pointer drags the Exposure slider back and forth, one step a frame;
// then it drags each of the other tone sliders once, as a user's first touch
// of them in a session: each takes the photo's settings to a set of shader
// stages the view has not drawn with yet.
//
// Prints, for the frames of the Exposure drag: the UI thread's CPU time of
// the editor's frame (every step of the frame and the layout of its panels)
// and of the whole turn of the event loop (adding the toolkit's draw lists,
// the engine's parameter write and the renderer's recording and submission);
// how many frames pass from a slider change to the frame that draws it; and
// the source uploads and parameter block writes the drag caused. On lavapipe
// most of the whole turn is the software device's own work on this thread:
// waking its rasteriser threads and copying the presented image to the X
// server. Then, for the first drag of each slider, the longest frame (start
// to start) beside twice the median frame of all the drags: a first use of a
// set of stages that held the frame back shows there. Asserts nothing.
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
// The first drag of each of these after the Exposure drag: across the track
// and back, then a rest before the next.
constexpr const char* FIRST_DRAGS[] = {"Contrast", "Highlights", "Whites",
                                       "Blacks",   "Vibrance",   "Saturation"};
constexpr int FIRST_DRAG_FRAMES = 40;
constexpr int REST_FRAMES = 5;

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
  // Start-to-start frame times of each slider's first drag, by slider; its
  // slider was not drawn in view when empty.
  std::vector<std::vector<double>> first_drag_ms;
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
    if (settled_ > 3 && step_ <= DRAG_FRAMES + 1) drag(app, frame, track->second, start);
    if (step_ > DRAG_FRAMES + 1) first_drags(frame);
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
    }
    ++step_;
  }

  // One slider after another: a rest with the button up, a press at the
  // track's left end (away from its neutral value), a drag across and back.
  void first_drags(shell::Frame& frame) {
    const auto now = std::chrono::steady_clock::now();
    const std::size_t count = std::size(FIRST_DRAGS);
    if (slider_ >= count) {
      frame.close();
      return;
    }
    figures_.first_drag_ms.resize(count);
    const int at = phase_++;
    if (at > REST_FRAMES) {
      figures_.first_drag_ms[slider_].push_back(
          std::chrono::duration<double, std::milli>(now - last_frame_).count());
    }
    last_frame_ = now;
    const auto track = rects_.rects.find(std::string(FIRST_DRAGS[slider_]) + "/track");
    const bool in_view = track != rects_.rects.end() && track->second.shown &&
                         track->second.visible.Contains(track->second.GetCenter());
    if (at < REST_FRAMES || !in_view) {
      pointer_.down = false;
      if (!in_view && at >= REST_FRAMES) {
        ++slider_;
        phase_ = 0;
      }
      return;
    }
    const ImRect& r = track->second;
    const int i = at - REST_FRAMES;
    const float t = float(i % (FIRST_DRAG_FRAMES / 2)) / float(FIRST_DRAG_FRAMES / 2 - 1);
    const float f = i < FIRST_DRAG_FRAMES / 2 ? t : 1.0f - t;
    pointer_.position = ImVec2(r.Min.x + 2 + f * (r.GetWidth() - 4), r.GetCenter().y);
    pointer_.down = i < FIRST_DRAG_FRAMES;
    if (i >= FIRST_DRAG_FRAMES) {
      ++slider_;
      phase_ = 0;
    }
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
  std::size_t slider_ = 0;  // of FIRST_DRAGS
  int phase_ = 0;           // frames into its rest and drag
  std::chrono::steady_clock::time_point last_frame_;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::minutes(4);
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
  options.grow_fonts = ui::grow_interface_fonts;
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

  std::vector<double> all;
  for (const auto& ms : figures.first_drag_ms) all.insert(all.end(), ms.begin(), ms.end());
  if (all.empty()) {
    std::printf("First drags: no slider was drawn in view\n");
    return 0;
  }
  const double median = percentile(all, 0.5);
  std::printf("First drag of each slider, %d frames each: median frame %.2f ms (start to start), "
              "twice that %.2f ms\n",
              FIRST_DRAG_FRAMES, median, 2 * median);
  std::size_t over = 0;
  for (std::size_t i = 0; i < figures.first_drag_ms.size(); ++i) {
    const auto& ms = figures.first_drag_ms[i];
    if (ms.empty()) {
      std::printf("  %-10s not in view\n", FIRST_DRAGS[i]);
      continue;
    }
    const double longest = percentile(ms, 1.0);
    over += longest > 2 * median;
    std::printf("  %-10s median %.2f ms, longest %.2f ms (%.2f x the median frame)%s\n",
                FIRST_DRAGS[i], percentile(ms, 0.5), longest, longest / median,
                longest > 2 * median ? "  longer than twice the median" : "");
  }
  std::printf("  first drags with a frame longer than twice the median: %zu of %zu\n", over,
              figures.first_drag_ms.size());
  return 0;
}
