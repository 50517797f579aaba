// The develop panels in a real window, placed as the frame layout places
// them: the left card on the left, the parameter card (the editor's own card
// body, which writes the inspector's working copy back) on the right, the
// image view between them, and the windows of the frame. The frame's history
// commit follows each frame.
//
// Steps find widgets by the labels the panels note (ui::note_widget), as
// drawn in the previous frame.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/commands.h"
#include "app/frame.h"
#include "app/theme.h"
#include "tests/ui/harness.h"
#include "ui/grading/grading_ui.h"
#include "ui/presets/presets_ui.h"
#include "ui/style/style.h"
#include "ui/workflow/workflow.h"

namespace quorl::test {

// The mean absolute difference of two captures inside `r`, per channel.
inline double mean_difference(const shell::RgbaImage& a, const shell::RgbaImage& b,
                              const ScreenRect& r) {
  double sum = 0;
  std::size_t n = 0;
  for (float y = r.min_y + 2; y < r.max_y - 2; y += 3) {
    for (float x = r.min_x + 2; x < r.max_x - 2; x += 3) {
      const Rgb p = pixel(a, x, y), q = pixel(b, x, y);
      sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      n += 3;
    }
  }
  return n ? sum / double(n) : 0.0;
}

inline constexpr float LEFT_CARD_WIDTH = 250.0f;
// The card's width; a test may set another in `h.right_width`.
inline constexpr float INSPECTOR_WIDTH = 440.0f;

class DevelopHost {
 public:
  Harness h;
  toolkit::WidgetRects rects;
  bool inspector_enabled = true;
  bool left_card = true;

  DevelopHost() {
    h.left_width = LEFT_CARD_WIDTH;
    h.right_width = INSPECTOR_WIDTH;
    h.panels = [this](Harness& harness, shell::Frame& frame) { draw(harness, frame); };
    h.load_fonts = ui::load_interface_fonts;
    h.grow_fonts = ui::grow_interface_fonts;
  }
  DevelopHost(const DevelopHost&) = delete;
  DevelopHost& operator=(const DevelopHost&) = delete;

  StudioApp& app() { return h.app; }
  Photo& photo(PhotoId id = 1) { return *find_photo(h.app.library, id); }

  // The rectangle a widget was drawn in last; a failure when it was not.
  ImRect rect(const std::string& label) {
    if (const toolkit::NotedWidget* found = rects.find(label)) return *found;
    ADD_FAILURE() << "no widget \"" << label << "\" was drawn";
    return ImRect(-100, -100, -90, -90);
  }
  bool drawn(const std::string& label) const { return rects.contains(label); }
  // A point of a widget's rectangle, as fractions of its size.
  ImVec2 point(const std::string& label, ImVec2 fraction = {0.5f, 0.5f}) {
    const ImRect r = rect(label);
    return ImVec2(r.Min.x + fraction.x * r.GetWidth(), r.Min.y + fraction.y * r.GetHeight());
  }

  void then(Step step) { h.steps.push_back(std::move(step)); }
  void idle(int frames = 1) { test::idle(h, frames); }
  // Press and release the button over a place that a step computes then.
  void click_at(std::function<ImVec2(DevelopHost&)> where, int button = 0) {
    then([this, where, button](Harness& harness, shell::Frame&) {
      harness.pointer.position = where(*this);
      harness.pointer.down[button] = true;
    });
    then([button](Harness& harness, shell::Frame&) { harness.pointer.down[button] = false; });
    idle();
  }
  void click(const std::string& label, ImVec2 fraction = {0.5f, 0.5f}, int button = 0) {
    click_at([label, fraction](DevelopHost& host) { return host.point(label, fraction); }, button);
  }
  void double_click(const std::string& label, ImVec2 fraction) {
    for (int i = 0; i < 2; ++i) {
      then([this, label, fraction](Harness& harness, shell::Frame&) {
        harness.pointer.position = point(label, fraction);
        harness.pointer.down[0] = true;
      });
      then([](Harness& harness, shell::Frame&) { harness.pointer.down[0] = false; });
    }
    idle();
  }
  // A primary drag from a point of `label` through points relative to it.
  void drag(const std::string& label, ImVec2 from, std::vector<ImVec2> moves) {
    auto start = std::make_shared<ImVec2>();
    then([this, label, from, start](Harness& harness, shell::Frame&) {
      *start = point(label, from);
      harness.pointer.position = *start;
      harness.pointer.down[0] = true;
    });
    for (const ImVec2 move : moves) {
      then([start, move](Harness& harness, shell::Frame&) {
        harness.pointer.position = ImVec2(start->x + move.x, start->y + move.y);
      });
    }
    then([](Harness& harness, shell::Frame&) { harness.pointer.down[0] = false; });
    idle();
  }
  // The pointer off every widget, so no hover text covers a picture, and the
  // window at rest, so the picture shows what the user sees.
  void park_pointer() {
    then([](Harness& harness, shell::Frame&) { harness.move(ImVec2(600, 990)); });
    test::settle(h);
  }
  void check(std::function<void(DevelopHost&)> expectations) {
    then([this, expectations](Harness&, shell::Frame&) { expectations(*this); });
  }
  // After the photo was captured into `before` and `after`: it was drawn
  // anew in between.
  void expect_redrawn(const std::optional<shell::RgbaImage>& before,
                      const std::optional<shell::RgbaImage>& after, std::string what) {
    check([&before, &after, what](DevelopHost& h) {
      ASSERT_TRUE(before && after && h.app().image_rect) << what;
      EXPECT_GT(mean_difference(*before, *after, *h.app().image_rect), 0.5)
          << what << ": the photo was not drawn anew";
    });
  }
  void type(std::string text) {
    then([text](Harness& harness, shell::Frame&) { harness.pointer.typed = text; });
    idle();
  }

  bool run(const char* name, std::uint32_t width = 1440, std::uint32_t height = 1000) {
    toolkit::set_widget_recorder(&rects);
    const bool ran = h.run(name, width, height);
    toolkit::set_widget_recorder(nullptr);
    return ran;
  }

 private:
  bool themed = false;

  void draw(Harness& harness, shell::Frame& frame) {
    if (!themed) {
      apply_theme(ImGui::GetStyle());
      themed = true;
    }
    rects.clear();
    StudioApp& app = harness.app;
    const ImVec2 size = ImGui::GetMainViewport()->Size;
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (left_card) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(LEFT_CARD_WIDTH, size.y));
      ImGui::Begin("studio-left-card", nullptr, fixed);
      ui::show_studio_left_card(app, size.y - ImGui::GetStyle().WindowPadding.y);
      ImGui::End();
    }
    // The editor's own card body: title row, scroll area, the inspector and
    // its write-back to the active and the selected photos.
    const float card_width = harness.right_width;
    const ScreenRect card{size.x - card_width, 0, size.x, size.y};
    ImGui::SetNextWindowPos(ImVec2(card.min_x, card.min_y));
    ImGui::SetNextWindowSize(ImVec2(card_width, size.y));
    ImGui::Begin("studio-parameter-card", nullptr,
                 fixed | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const bool ready = app.library.active && app.gpu_ready_photo == app.library.active;
    ui::show_parameter_card(app, frame, card, inspector_enabled && ready, EngineFigures{});
    ImGui::End();
    ui::show_expanded_curves_window(app);
    ui::show_save_preset_window(app);
    ui::show_import_presets_window(app);
    const ImGuiIO& io = ImGui::GetIO();
    bool held = io.WantTextInput;
    for (bool down : io.MouseDown) held = held || down;
    commit_frame_edits(app, held);
  }
};

// A colourful photo: the hue runs left to right, the brightness bottom to
// top, and the saturation falls off towards the top, so every band, zone
// and curve region is present.
inline PreviewImage rainbow_preview(std::uint32_t width = 384, std::uint32_t height = 256) {
  return rgba8_preview(width, height, [=](std::uint32_t x, std::uint32_t y) {
    const auto hue = ui::pure_hue_rgb(double(x) / double(width));
    const float value = 0.05f + 0.95f * float(height - 1 - y) / float(height - 1);
    const float saturation = 0.35f + 0.65f * float(y) / float(height - 1);
    Rgb8 c;
    for (std::size_t i = 0; i < 3; ++i) {
      const float pure = float(hue[i]) / 255.0f;
      c[i] = std::uint8_t(255.0f * value * (1.0f - saturation + saturation * pure));
    }
    return c;
  });
}

// A step that captures the frame it runs in into `slot`.
inline Step capture_into(std::optional<shell::RgbaImage>& slot) {
  return [&slot](Harness&, shell::Frame& frame) {
    frame.capture([&slot](Result<shell::RgbaImage> image) {
      ASSERT_TRUE(image) << image.error();
      slot = std::move(*image);
    });
  };
}

}  // namespace quorl::test
