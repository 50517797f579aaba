// The library views over 10,000 photos: the UI thread's CPU time of each
// frame while the grid and the filmstrip scroll through the whole library
// with thumbnails arriving for every tile drawn, the thumbnail caches' bytes
// against their budget, and the frames in which every photo is selected and
// a search filters the library. Drawn headless: the GUI toolkit builds its
// draw lists as in the window, without a GPU to submit them to.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/frame.h"
#include "app/theme.h"
#include "bench/figures.h"
#include "toolkit/recorder.h"
#include "ui/catalog/catalog.h"
#include "ui/timeline/timeline.h"

namespace {

using namespace quorl;
using quorl::bench::percentile;
using quorl::bench::thread_cpu_ms;

constexpr std::size_t PHOTOS = 10'000;
constexpr float WIDTH = 1440.0f;
constexpr float HEIGHT = 960.0f;

// A thumbnail drawn with the font atlas: the draw commands are those of a
// real texture, the pixels live nowhere.
struct AtlasThumbnail final : ThumbnailTexture {
  ImageSize extent;
  explicit AtlasThumbnail(ImageSize size) : extent(size) {}
  std::uintptr_t texture_id() const override {
    return reinterpret_cast<std::uintptr_t>(ImGui::GetIO().Fonts->TexID);
  }
  ImageSize size() const override { return extent; }
};

// Eight generated photos, thumbnailed as the media worker does.
std::vector<Thumbnails> generated_thumbnails() {
  std::vector<Thumbnails> out;
  for (int k = 0; k < 8; ++k) {
    const std::uint32_t w = k % 2 ? 1024 : 683, h = k % 2 ? 683 : 1024;
    std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &bytes[(std::size_t(y) * w + x) * 4];
        p[0] = std::uint8_t(x * 255 / w);
        p[1] = std::uint8_t(y * 255 / h);
        p[2] = std::uint8_t(32 * k);
        p[3] = 255;
      }
    }
    PreviewImage preview;
    preview.info.format = "Rgba8";
    preview.info.source_size = {w, h};
    preview.info.preview_size = {w, h};
    preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    out.push_back(make_thumbnails(preview));
  }
  return out;
}

StudioApp big_library() {
  StudioApp app = default_studio_app(MonotonicClock::now());
  for (std::size_t i = 1; i <= PHOTOS; ++i) {
    Photo photo;
    photo.id = i;
    photo.path = "/photos/2024/trip/DSC_" + std::to_string(10000 + i) + ".ARW";
    photo.rating = std::uint8_t(i % 6);
    photo.flag = i % 7 == 0 ? Flag::Pick : Flag::None;
    if (i % 5 == 0) photo.edits.exposure = 0.3f;
    if (i % 11 == 0) photo.edits.rotation = 1;
    reconcile_history(photo.history, photo.edits);
    app.library.photos.push_back(std::move(photo));
  }
  app.library.next_id = PHOTOS + 1;
  app.library.active = 1;
  app.library.selection = {1};
  app.prepare_view = true;
  return app;
}

struct Bench {
  StudioApp app = big_library();
  std::vector<Thumbnails> thumbnails = generated_thumbnails();
  std::uint64_t max_thumbnail_bytes = 0;
  std::size_t thumbnails_delivered = 0;
  bool grid = true;

  // The media worker at its fastest: every tile drawn last frame that has no
  // thumbnail gets both of its thumbnails before this frame.
  void deliver_thumbnails() {
    for (const PhotoId id : app.thumbnail_requests) {
      if (contains_thumbnail(app.thumbnail_cache, id)) continue;
      const Thumbnails& t = thumbnails[id % thumbnails.size()];
      insert_thumbnail(app.thumbnail_cache, id,
                       std::make_unique<AtlasThumbnail>(ImageSize{t.color.width, t.color.height}),
                       std::uint64_t(t.color.width) * t.color.height * 4);
      insert_thumbnail(app.mono_thumbnail_cache, id,
                       std::make_unique<AtlasThumbnail>(ImageSize{t.mono.width, t.mono.height}),
                       std::uint64_t(t.mono.width) * t.mono.height * 4);
      ++thumbnails_delivered;
    }
  }

  // One frame; returns its UI-thread CPU milliseconds. `input` runs before
  // the frame starts, as the window's events do.
  double frame(const std::function<void(ImGuiIO&)>& input = {}) {
    ImGuiIO& io = ImGui::GetIO();
    const double start = thread_cpu_ms();
    deliver_thumbnails();
    io.DeltaTime = 1.0f / 60.0f;
    if (input) input(io);
    ImGui::NewFrame();
    reset_after_bridge(app);
    const ImGuiWindowFlags fixed =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (grid) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(WIDTH, HEIGHT));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
      ImGui::Begin("central", nullptr, fixed);
      ui::show_library_grid(app);
      ImGui::End();
      ImGui::PopStyleVar();
    } else {
      ImGui::SetNextWindowPos(ImVec2(0, HEIGHT - 26 - 218));
      ImGui::SetNextWindowSize(ImVec2(WIDTH, 218));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 12));
      ImGui::Begin("filmstrip", nullptr, fixed);
      bool remove = false;
      ui::show_filmstrip(app, remove);
      ImGui::End();
      ImGui::PopStyleVar();
    }
    ImGui::Render();
    const double ms = thread_cpu_ms() - start;
    max_thumbnail_bytes =
        std::max({max_thumbnail_bytes, app.thumbnail_cache.total, app.mono_thumbnail_cache.total});
    return ms;
  }
};

ImGuiWindow* window_named(const std::string& prefix) {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string(window->Name).rfind(prefix, 0) == 0) return window;
  }
  return nullptr;
}

void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-44s frames %5zu  p50 %.3f ms  p95 %.3f ms  max %.3f ms\n", what, ms.size(),
              percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
}

// Scrolls the view through the whole library, `step` points a frame.
std::vector<double> scroll_through(Bench& bench, const char* area, bool vertical, float step) {
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) bench.frame();
  ImGuiWindow* window = window_named(area);
  if (!window) {
    std::printf("no scroll area %s\n", area);
    return ms;
  }
  for (float at = 0.0f;; at += step) {
    const float end = vertical ? window->ScrollMax.y : window->ScrollMax.x;
    if (at > end + step) break;
    if (vertical) {
      ImGui::SetScrollY(window, at);
    } else {
      ImGui::SetScrollX(window, at);
    }
    ms.push_back(bench.frame());
  }
  return ms;
}

}  // namespace

int main() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(WIDTH, HEIGHT);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t(1)));
  apply_theme(ImGui::GetStyle());

  std::printf("library views over %zu photos, %gx%g points\n", PHOTOS, WIDTH, HEIGHT);
  {
    Bench bench;
    const float pitch = ui::GRID_ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.y;
    const std::vector<double> grid =
        scroll_through(bench, "central/library-grid-scroll", true, pitch);
    report("grid, one row a frame, thumbnails arriving", grid);
    std::printf("  thumbnails delivered %zu, largest cache %.1f MiB of %.1f MiB\n",
                bench.thumbnails_delivered, double(bench.max_thumbnail_bytes) / 1048576.0,
                double(THUMBNAIL_CACHE_BUDGET) / 1048576.0);

    // Select all visible photos: first the top tile, then Shift+click on the
    // last one after scrolling to it.
    std::vector<double> select;
    bench.app.library.selection = {1};
    bench.app.library.anchor = 1;
    const ScreenRect last = bench.app.tile_rects.at(PHOTOS);
    const ImVec2 at((last.min_x + last.max_x) / 2, (last.min_y + last.max_y) / 2);
    select.push_back(bench.frame([&](ImGuiIO& io) {
      io.MousePos = at;
      io.KeyShift = true;
      io.MouseDown[0] = true;
    }));
    select.push_back(bench.frame([&](ImGuiIO& io) { io.MouseDown[0] = false; }));
    select.push_back(bench.frame([&](ImGuiIO& io) { io.KeyShift = false; }));
    report("Shift+click selecting all 10,000", select);
    std::printf("  selected %zu\n", bench.app.library.selection.size());

    // A search typed into the field: the frame that filters, then frames
    // that keep the filter.
    std::vector<double> search_frames;
    bench.app.search = "dsc_1";
    for (int i = 0; i < 60; ++i) search_frames.push_back(bench.frame());
    report("grid with a search filtering 10,000", search_frames);
    std::printf("  shown %zu\n", visible_photo_ids(bench.app).size());
    bench.app.search = "dsc_19";
    report("the frame the search narrows", {bench.frame()});
  }
  {
    Bench bench;
    bench.grid = false;
    const std::vector<double> strip =
        scroll_through(bench, "filmstrip/filmstrip-scroll", false, ui::FILMSTRIP_PITCH * 2);
    report("filmstrip, two tiles a frame, thumbnails arriving", strip);
    std::printf("  largest cache %.1f MiB of %.1f MiB\n",
                double(bench.max_thumbnail_bytes) / 1048576.0,
                double(THUMBNAIL_CACHE_BUDGET) / 1048576.0);
  }
  ImGui::DestroyContext();
  return 0;
}
