// A real editor window under Xvfb on Mesa's software device, drawing the
// image view (and, when asked, the crop panel beside it) from a StudioApp,
// with the pointer and keys driven by the test.
//
// Each frame: the engine takes up the active photo's preview (a stand-in for
// the per-frame engine step), the test's step for this frame runs (it sees
// the app as the previous frames left it and sets the pointer for the next
// one), then the view is drawn.
#pragma once

#include <SDL.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/engine_paint.h"
#include "tests/support/display.h"
#include "tests/support/scratch.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/screenshot.h"
#include "toolkit/recorder.h"
#include "toolkit/toolkit.h"
#include "ui/crop/crop.h"

namespace quorl::test {

// What the next frame's input holds.
struct Pointer {
  ImVec2 position{-FLT_MAX, -FLT_MAX};
  bool down[3] = {false, false, false};
  float wheel = 0.0f;  // notches, consumed by one frame
  bool space = false;
  bool shift = false;
  bool alt = false;
  bool escape = false;
  std::string typed;  // characters, consumed by one frame
};

struct Harness;
using Step = std::function<void(Harness&, shell::Frame&)>;

inline constexpr float PANEL_WIDTH = 310.0f;

struct Harness {
  StudioApp app = workspace(0);
  std::optional<PreviewImage> preview;  // photo 1's, uploaded at start
  bool panel = false;                   // the crop panel beside the view
  Pointer pointer;
  std::vector<Step> steps;
  int frame = 0;
  int ready_frame = -1;
  std::string failure;
  ScreenRect placement;
  std::vector<shell::Cursor> cursors;                // each frame's, by frame number
  std::function<void(Harness&)> widgets;             // drawn in the window "widgets"
  // Drawn last with the frame, in windows of their own; the view leaves
  // `left_width` and `right_width` points free for them.
  std::function<void(Harness&, shell::Frame&)> panels;
  float left_width = 0.0f;
  float right_width = 0.0f;
  int max_frames = 600;  // the script's own frames; a wait to settle does not count
  // Frames drawn in a row in their final form (toolkit::gui_frame_settled).
  int settled_frames = 0;
  // Set by settle(): the next step waits until two frames in a row have
  // settled, as the editor draws on before it rests, for at most 10 s.
  std::optional<std::chrono::steady_clock::time_point> settle_deadline;
  int settle_wait_frames = 0;  // frames spent waiting, all waits together
  // The interface fonts and their growth by the texts drawn; absent: the
  // toolkit's own font as it is.
  std::function<Result<void>(ImFontAtlas&, float)> load_fonts;
  std::function<Result<bool>(ImFontAtlas&)> grow_fonts;
  std::optional<Result<shell::RgbaImage>> captured;  // the last capture asked for

  void press(ImVec2 at) {
    pointer.position = at;
    pointer.down[0] = true;
  }
  void move(ImVec2 to) { pointer.position = to; }
  void release() { pointer.down[0] = false; }

  // The id of a widget drawn in window `window` under `label`.
  static ImGuiID widget_id(const char* window, const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    return w ? w->GetID(label) : 0;
  }
  // Keyboard activation of a button in the next frame.
  static void activate(const char* window, const char* label) {
    ImGui::ActivateItem(widget_id(window, label));
  }

  void draw(shell::Frame& frame_ref) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 size = viewport->Size;
    const float view_width = (panel ? size.x - PANEL_WIDTH : size.x) - left_width - right_width;
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::SetNextWindowPos(ImVec2(left_width, 0));
    ImGui::SetNextWindowSize(ImVec2(view_width, size.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(11, 13, 10, 255));
    ImGui::Begin("central", nullptr, fixed | ImGuiWindowFlags_NoScrollWithMouse);
    placement = ScreenRect{left_width + 24, 24, left_width + view_width - 24, size.y - 24};
    ui::ImageViewInput input;
    const Photo* active = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
    input.photo_ready = active && app.gpu_ready_photo == active->id;
    input.shown = active ? active->edits : Adjustments{};
    input.placement = placement;
    ui::show_image_view(app, frame_ref, input);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (widgets) {
      ImGui::SetNextWindowPos(ImVec2(40, 40));
      ImGui::SetNextWindowSize(ImVec2(500, 200));
      ImGui::Begin("widgets", nullptr, fixed);
      // Over the view, which is drawn first but would otherwise take the pointer.
      ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
      widgets(*this);
      ImGui::End();
    }
    if (panel) {
      ImGui::SetNextWindowPos(ImVec2(view_width, 0));
      ImGui::SetNextWindowSize(ImVec2(PANEL_WIDTH, size.y));
      ImGui::Begin("studio-parameter-card", nullptr, fixed);
      ImGui::PushItemWidth(160.0f);
      ui::show_crop_panel(app, true);
      ImGui::PopItemWidth();
      ImGui::End();
    }
    if (panels) panels(*this, frame_ref);
  }

  // The engine takes photo 1's preview once; the photo is ready when the
  // upload has finished.
  void prepare_engine(shell::RenderState& render) {
    auto lock = render.resources->lock();
    ImageEngine* engine = find_engine(*render.resources);
    if (!engine) return;
    if (preview) {
      auto created = create_gpu_source(*engine, std::move(*preview));
      preview.reset();
      if (!created) failure = created.error();
      app.gpu_upload_photo = 1;
      return;
    }
    if (app.gpu_upload_photo && !engine->pending) {
      activate_uploaded_source(*engine);
      app.gpu_ready_photo = app.gpu_upload_photo;
      app.gpu_upload_photo.reset();
    }
  }

  // Runs the window until every step ran (one per frame once the photo is
  // ready, or at once without one). False when it never got there.
  bool run(const char* name, std::uint32_t width = 1280, std::uint32_t height = 800) {
    if (!quorl::test::display_answers()) return false;
    shell::NativeOptions options;
    options.inner_width = int(width);
    options.inner_height = int(height);
    options.persist_gui_memory = false;
    options.load_fonts = load_fonts;
    options.grow_fonts = grow_fonts;
    options.storage_file = program_scratch("quorl-ui") / (std::string(name) + ".sqlite3");
    options.feed_input = [this](ImGuiIO& io) {
      io.MousePos = pointer.position;
      for (int i = 0; i < 3; ++i) io.MouseDown[i] = pointer.down[i];
      io.MouseWheel = pointer.wheel;
      pointer.wheel = 0.0f;
      io.KeysDown[SDL_SCANCODE_SPACE] = pointer.space;
      io.KeysDown[SDL_SCANCODE_ESCAPE] = pointer.escape;
      io.KeyShift = pointer.shift;
      io.KeyAlt = pointer.alt;
      if (!pointer.typed.empty()) io.AddInputCharactersUTF8(std::exchange(pointer.typed, {}).c_str());
      // Software rendering is slow; a double-click is still two clicks in a row.
      io.MouseDoubleClickTime = 2.0f;
    };
    const bool wants_photo = preview.has_value();
    std::size_t next = 0;
    auto result = shell::run_native(name, options, [&](shell::CreationContext& context)
                                                        -> Result<std::unique_ptr<shell::App>> {
      QUORL_CHECK(install_engine(*context.render));
      app.target_is_srgb = gpu::is_srgb_format(context.render->target_format);
      struct Driver : shell::App {
        Harness* h;
        shell::RenderState* render;
        std::size_t* next;
        bool wants_photo;
        void update(shell::Frame& f) override {
          f.request_repaint();
          h->prepare_engine(*render);
          const bool ready = !wants_photo || h->app.gpu_ready_photo.has_value();
          if (ready && h->ready_frame < 0) h->ready_frame = h->frame;
          // Two frames to settle the fit before the script starts.
          if (ready && h->frame >= h->ready_frame + 2 && *next < h->steps.size()) {
            if (h->settle_deadline && h->settled_frames < 2) {
              ++h->settle_wait_frames;
              if (std::chrono::steady_clock::now() > *h->settle_deadline) {
                h->failure = "the window had not settled 10 s after step " +
                             std::to_string(*next) + " asked for it";
              }
            } else {
              h->settle_deadline.reset();
              h->steps[(*next)++](*h, f);
            }
          }
          h->draw(f);
          const bool settled = toolkit::gui_frame_settled(*ImGui::GetCurrentContext());
          h->settled_frames = settled ? h->settled_frames + 1 : 0;
          h->cursors.push_back(f.cursor());
          ++h->frame;
          if (*next >= h->steps.size() || h->frame - h->settle_wait_frames > h->max_frames ||
              !h->failure.empty()) {
            f.close();
          }
        }
      };
      auto driver = std::make_unique<Driver>();
      driver->h = this;
      driver->render = context.render;
      driver->next = &next;
      driver->wants_photo = wants_photo;
      return std::unique_ptr<shell::App>(std::move(driver));
    });
    if (!result) failure = result.error();
    return failure.empty() && next == steps.size();
  }
};

// A step that captures this frame's image into `captured`.
inline Step capture() {
  return [](Harness& h, shell::Frame& frame) {
    h.captured.reset();
    frame.capture([&h](Result<shell::RgbaImage> image) { h.captured = std::move(image); });
  };
}

// A step after which the script waits until the window has settled: a
// picture taken then shows what the user sees at rest, however fast the
// frames come (a modal's backdrop fades in over a sixth of a second).
inline void settle(Harness& h) {
  h.steps.push_back([](Harness& harness, shell::Frame&) {
    // What was drawn before this step no longer counts.
    harness.settled_frames = 0;
    harness.settle_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  });
}

// Steps that do nothing for `frames` frames (captures land, drags settle).
inline void idle(Harness& h, int frames) {
  for (int i = 0; i < frames; ++i) h.steps.push_back([](Harness&, shell::Frame&) {});
}

// A photo of `width` × `height` active, selected and ready to upload.
inline void with_photo(Harness& h, PreviewImage preview) {
  h.app = workspace(1);
  cache_preview(h.app, 1, preview);
  h.preview = std::move(preview);
}

}  // namespace quorl::test
