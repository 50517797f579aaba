// The library views in a real editor window under Xvfb on Mesa's software
// device, with the pointer, the modifiers and typed text driven by the test.
//
// Each frame: the test's step for this frame runs first (it sees the app and
// the tile rectangles as the previous frame left them, and sets the input of
// the next frame), then the frame's tile registrations are emptied, the
// scene is drawn, and the frame's commit runs (revisions, history, journal
// checkpoint) as the editor's frame does after its panels.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/frame.h"
#include "app/theme.h"
#include "app/worker_events.h"
#include "tests/support/display.h"
#include "tests/support/scratch.h"
#include "tests/ui/screenshot.h"
#include "tests/ui_catalog/fixtures.h"
#include "toolkit/recorder.h"
#include "ui/catalog/catalog.h"
#include "ui/style/style.h"
#include "ui/timeline/timeline.h"

namespace quorl::test {

#define SKIP_WITHOUT_DISPLAY() \
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)"

struct Input {
  ImVec2 position{-FLT_MAX, -FLT_MAX};
  bool down[3] = {false, false, false};
  float wheel = 0.0f;  // notches, consumed by one frame
  bool ctrl = false;
  bool shift = false;
  std::string typed;  // consumed by one frame
};

struct Mods {
  bool ctrl = false;
  bool shift = false;
};

struct LibraryWindow;
using Step = std::function<void(LibraryWindow&, shell::Frame&)>;
using Scene = std::function<void(LibraryWindow&)>;

// Where the scenes put the views: the editor's panel sizes.
inline constexpr float STATUS_HEIGHT = 26.0f;
inline constexpr float FILMSTRIP_HEIGHT = 218.0f;
inline constexpr float CENTRAL_MARGIN = 24.0f;

inline const ImGuiWindowFlags FIXED_WINDOW =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus;

// The central panel of the Prepare grid: the whole window, inner margin 24.
inline void grid_scene(LibraryWindow& h);
// The bottom panel "filmstrip" above a status bar's place, and the removal
// after it.
inline void filmstrip_scene(LibraryWindow& h);

struct LibraryWindow {
  StudioApp app = numbered_library(0);
  Input input;
  Scene scene = grid_scene;
  std::vector<Step> steps;
  // Uploaded into the two thumbnail caches in the first frame.
  std::vector<std::pair<PhotoId, Thumbnails>> thumbnails;
  std::string failure;
  int frame = 0;
  // Drawn in the popup "test-popup" after the scene: `open_popup` opens it
  // in the next frame, `popup_shown` tells whether it was drawn last frame.
  std::function<void(LibraryWindow&)> popup_body;
  bool open_popup = false;
  bool popup_shown = false;
  // The labelled widgets the last frame drew (those that note themselves).
  toolkit::WidgetRects widgets;

  void press(ImVec2 at, int button = 0) {
    input.position = at;
    input.down[button] = true;
  }
  void release(int button = 0) { input.down[button] = false; }

  // The centre of the tile photo `id` drew in the last frame.
  ImVec2 tile_centre(PhotoId id) {
    const auto it = app.tile_rects.find(id);
    if (it == app.tile_rects.end()) {
      failure = "no tile drawn for photo " + std::to_string(id);
      return {-FLT_MAX, -FLT_MAX};
    }
    return {(it->second.min_x + it->second.max_x) / 2.0f,
            (it->second.min_y + it->second.max_y) / 2.0f};
  }

  bool run(const char* name, std::uint32_t width = 1280, std::uint32_t height = 800);

 private:
  Result<void> run_window(const char* name, const shell::NativeOptions& options,
                          std::size_t& next);
};

// ---- Steps --------------------------------------------------------------------

// A click (press, release, modifiers off again) at `at`; its effect is seen by
// the step after these three.
inline void click(LibraryWindow& h, std::function<ImVec2(LibraryWindow&)> at, Mods mods = {},
                  int button = 0) {
  h.steps.push_back([at, mods, button](LibraryWindow& h, shell::Frame&) {
    h.input.ctrl = mods.ctrl;
    h.input.shift = mods.shift;
    h.press(at(h), button);
  });
  h.steps.push_back([button](LibraryWindow& h, shell::Frame&) { h.release(button); });
  h.steps.push_back([](LibraryWindow& h, shell::Frame&) {
    h.input.ctrl = false;
    h.input.shift = false;
  });
}

inline void click_tile(LibraryWindow& h, PhotoId id, Mods mods = {}, int button = 0) {
  click(
      h, [id](LibraryWindow& h) { return h.tile_centre(id); }, mods, button);
}

inline void idle(LibraryWindow& h, int frames = 1) {
  for (int i = 0; i < frames; ++i) h.steps.push_back([](LibraryWindow&, shell::Frame&) {});
}

inline void check(LibraryWindow& h, std::function<void(LibraryWindow&)> body) {
  h.steps.push_back([body](LibraryWindow& h, shell::Frame&) { body(h); });
}

// The window whose name starts with `prefix` and holds `inner` further on
// (child windows are named "parent/id_XXXXXXXX").
inline ImGuiWindow* find_window(const std::string& prefix, const std::string& inner = "") {
  for (ImGuiWindow* window : GImGui->Windows) {
    const std::string name = window->Name;
    if (name.rfind(prefix, 0) == 0 && name.find(inner, prefix.size()) != std::string::npos) {
      return window;
    }
  }
  return nullptr;
}

// The innermost open popup or menu.
inline ImGuiWindow* top_popup() {
  ImGuiContext& g = *GImGui;
  return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

// Keyboard activation of the entry `label` of the innermost open popup, in
// the next frame: the toolkit's "click" by keys.
inline void activate_in_popup(LibraryWindow& h, std::string label) {
  h.steps.push_back([label](LibraryWindow& h, shell::Frame&) {
    ImGuiWindow* popup = top_popup();
    if (!popup) {
      h.failure = "no popup open for " + label;
      return;
    }
    ImGui::ActivateItem(popup->GetID(label.c_str()));
  });
  idle(h);
}

// A click of the pointer on the widget `label` as the last frame drew it: a
// disabled widget does not take it (keyboard activation by the test would).
inline void click_widget(LibraryWindow& h, std::string label) {
  click(h, [label](LibraryWindow& h) {
    const auto found = h.widgets.rects.find(label);
    if (found == h.widgets.rects.end()) {
      h.failure = "no widget " + label;
      return ImVec2(-FLT_MAX, -FLT_MAX);
    }
    return found->second.GetCenter();
  });
}

// Keyboard activation of the widget `label` of window `window`.
inline void activate(LibraryWindow& h, std::string window, std::string label) {
  h.steps.push_back([window, label](LibraryWindow& h, shell::Frame&) {
    ImGuiWindow* w = ImGui::FindWindowByName(window.c_str());
    if (!w) {
      h.failure = "no window " + window;
      return;
    }
    ImGui::ActivateItem(w->GetID(label.c_str()));
    GImGui->NavInputSource = ImGuiInputSource_Keyboard;
  });
  idle(h);
}

// ---- Scenes ---------------------------------------------------------------------

inline void grid_scene(LibraryWindow& h) {
  const ImVec2 size = ImGui::GetMainViewport()->Size;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CENTRAL_MARGIN, CENTRAL_MARGIN));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(11, 13, 10, 255));
  ImGui::Begin("central", nullptr, FIXED_WINDOW);
  ui::show_library_grid(h.app);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

inline void filmstrip_scene(LibraryWindow& h) {
  const ImVec2 size = ImGui::GetMainViewport()->Size;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(size.x, size.y - STATUS_HEIGHT - FILMSTRIP_HEIGHT));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(11, 13, 10, 255));
  ImGui::Begin("central", nullptr, FIXED_WINDOW);
  ImGui::End();
  ImGui::PopStyleColor();

  ImGui::SetNextWindowPos(ImVec2(0, size.y - STATUS_HEIGHT - FILMSTRIP_HEIGHT));
  ImGui::SetNextWindowSize(ImVec2(size.x, FILMSTRIP_HEIGHT));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(14, 16, 13, 255));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(43, 47, 34, 255));
  ImGui::Begin("filmstrip", nullptr, FIXED_WINDOW);
  bool remove = false;
  ui::show_filmstrip(h.app, remove);
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
  if (remove) ui::remove_photos_from_gallery(h.app);
}

inline void draw_test_popup(LibraryWindow& h) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 40));
  ImGui::Begin("popup-host", nullptr, FIXED_WINDOW);
  if (std::exchange(h.open_popup, false)) ImGui::OpenPopup("test-popup");
  h.popup_shown = ImGui::BeginPopup("test-popup");
  if (h.popup_shown) {
    h.popup_body(h);
    ImGui::EndPopup();
  }
  ImGui::End();
}

// ---- Running ----------------------------------------------------------------------

inline bool LibraryWindow::run(const char* name, std::uint32_t width, std::uint32_t height) {
  if (!quorl::test::display_answers()) return false;
  shell::NativeOptions options;
  options.inner_width = int(width);
  options.inner_height = int(height);
  options.persist_gui_memory = false;
  // The editor's own faces, so the views measure and draw text as it does.
  options.load_fonts = ui::load_interface_fonts;
  options.grow_fonts = ui::grow_interface_fonts;
  options.storage_file = program_scratch("quorl-catalog") / (std::string(name) + ".sqlite3");
  options.feed_input = [this](ImGuiIO& io) {
    io.MousePos = input.position;
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = input.down[i];
    io.MouseWheel = input.wheel;
    input.wheel = 0.0f;
    io.KeyCtrl = input.ctrl;
    io.KeyShift = input.shift;
    io.AddInputCharactersUTF8(input.typed.c_str());
    input.typed.clear();
    // Software rendering is slow; a double-click is still two clicks in a row.
    io.MouseDoubleClickTime = 2.0f;
  };
  std::size_t next = 0;
  Result<void> result = run_window(name, options, next);
  // A loaded machine's virtual X server at times turns a new window away;
  // one that never drew a frame is tried again.
  for (int attempt = 0; !result && frame == 0 && attempt < 5; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    result = run_window(name, options, next);
  }
  if (!result) failure = result.error();
  return failure.empty() && next == steps.size();
}

inline Result<void> LibraryWindow::run_window(const char* name,
                                              const shell::NativeOptions& options,
                                              std::size_t& next) {
  auto result = shell::run_native(
      name, options, [&](shell::CreationContext&) -> Result<std::unique_ptr<shell::App>> {
        apply_theme(ImGui::GetStyle());
        struct Driver : shell::App {
          LibraryWindow* h = nullptr;
          std::size_t* next = nullptr;
          void update(shell::Frame& f) override {
            f.request_repaint();
            LibraryWindow& w = *h;
            if (w.frame == 0) {
              const ThumbnailUploader upload = window_thumbnail_uploader(f);
              for (auto& [id, pair] : w.thumbnails) {
                const std::pair<ThumbnailCache*, const ColorImage*> caches[] = {
                    {&w.app.thumbnail_cache, &pair.color},
                    {&w.app.mono_thumbnail_cache, &pair.mono}};
                for (const auto& [cache, image] : caches) {
                  auto texture = upload(*image, "thumbnail-" + std::to_string(id));
                  if (!texture) {
                    w.failure = texture.error();
                    break;
                  }
                  insert_thumbnail(*cache, id, std::move(*texture),
                                   std::uint64_t(image->width) * image->height * 4);
                }
              }
            }
            // Two frames to settle the layout before the script starts.
            if (w.frame >= 2 && *next < w.steps.size()) w.steps[(*next)++](w, f);
            reset_after_bridge(w.app);
            w.widgets.clear();
            toolkit::set_widget_recorder(&w.widgets);
            w.scene(w);
            if (w.popup_body) draw_test_popup(w);
            const ImGuiIO& io = ImGui::GetIO();
            const bool held = io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2];
            commit_frame_edits(w.app, held || io.WantTextInput);
            ++w.frame;
            if (*next >= w.steps.size() || w.frame > 2000 || !w.failure.empty()) f.close();
          }
        };
        auto driver = std::make_unique<Driver>();
        driver->h = this;
        driver->next = &next;
        return std::unique_ptr<shell::App>(std::move(driver));
      });
  toolkit::set_widget_recorder(nullptr);
  return result;
}

}  // namespace quorl::test
