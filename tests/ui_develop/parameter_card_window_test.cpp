// The cards beside the photo in a real window: the parameter card's scroll
// bar (its width, its distance from the content, and that a press by the
// curve plot cannot drag it) and the left card's photo name on one line.
#include "toolkit/recorder.h"

#include "tests/support/display.h"
#include "tests/ui_develop/develop_host.h"

namespace quorl::test {
namespace {

#define SKIP_WITHOUT_DISPLAY() \
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)"

ImGuiWindow* parameter_scroll_window() {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("/parameter-scroll_") != std::string_view::npos) {
      return window;
    }
  }
  ADD_FAILURE() << "no parameter scroll area was drawn";
  return nullptr;
}

ImRect scroll_bar() {
  ImGuiWindow* window = parameter_scroll_window();
  return window ? ImGui::GetWindowScrollbarRect(window, ImGuiAxis_Y) : ImRect();
}

TEST(ParameterCardWindow, TheScrollBarStandsBesideTheContent) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  host.idle(2);
  host.check([](DevelopHost&) {
    ImGuiWindow* window = parameter_scroll_window();
    ASSERT_TRUE(window);
    const ImRect bar = ImGui::GetWindowScrollbarRect(window, ImGuiAxis_Y);
    EXPECT_FLOAT_EQ(bar.GetWidth(), ui::PARAMETER_SCROLLBAR_WIDTH);
    EXPECT_FLOAT_EQ(bar.Min.x - window->WorkRect.Max.x, 12.0f) << "the gap to the content";
    EXPECT_FLOAT_EQ(bar.Min.x - window->ContentRegionRect.Max.x, 12.0f);
  });
  ASSERT_TRUE(host.run("parameter-card-bar", 1440, 500)) << host.h.failure;
}

// A press on the bar's handle dragged down scrolls the card, unless the
// press began within reach of the curve plot, which then lies just left of
// the bar.
TEST(ParameterCardWindow, APressByTheCurvePlotCannotDragTheBar) {
  SKIP_WITHOUT_DISPLAY();
  for (const bool by_plot : {false, true}) {
    SCOPED_TRACE(by_plot ? "press by the plot" : "press away from the plot");
    DevelopHost host;
    with_photo(host.h, rainbow_preview());
    host.h.app.develop_tab = ui::TAB_BASIC;
    auto start = std::make_shared<ImVec2>();
    // The plot is forgotten by tabs without a curve editor, so each frame
    // puts it back before the card looks at it.
    const auto place_plot = [by_plot](StudioApp& app) {
      const ImRect bar = scroll_bar();
      if (by_plot) {
        app.curve_edit.plot_rect = ScreenRect{bar.Min.x - 200, bar.Min.y, bar.Min.x - 8, bar.Max.y};
      }
    };
    host.idle(2);
    host.check([](DevelopHost&) {
      ImGuiWindow* window = parameter_scroll_window();
      ASSERT_TRUE(window);
      ASSERT_GT(window->ScrollMax.y, 100.0f) << "the content must overflow the card";
      EXPECT_EQ(window->Scroll.y, 0.0f);
    });
    host.then([start, place_plot](Harness& h, shell::Frame&) {
      const ImRect bar = scroll_bar();
      *start = ImVec2(bar.Min.x + 5, bar.Min.y + 8);
      place_plot(h.app);
      h.pointer.position = *start;
      h.pointer.down[0] = true;
    });
    for (const float down : {30.0f, 60.0f, 90.0f}) {
      host.then([start, place_plot, down](Harness& h, shell::Frame&) {
        place_plot(h.app);
        h.pointer.position = ImVec2(start->x, start->y + down);
      });
    }
    host.then([place_plot](Harness& h, shell::Frame&) {
      place_plot(h.app);
      h.pointer.down[0] = false;
    });
    host.idle();
    host.check([by_plot](DevelopHost&) {
      ImGuiWindow* window = parameter_scroll_window();
      ASSERT_TRUE(window);
      if (by_plot) {
        EXPECT_EQ(window->Scroll.y, 0.0f) << "the bar moved the content";
      } else {
        EXPECT_GT(window->Scroll.y, 50.0f) << "the bar did not scroll";
      }
    });
    ASSERT_TRUE(host.run("parameter-card-bar-drag", 1440, 500)) << host.h.failure;
  }
}

// A file name wider than the card is cut with an ellipsis within the card's
// content, in either workspace, and shown whole on hover; a short one whole.
TEST(ParameterCardWindow, TheLeftCardCutsALongPhotoNameToItsWidth) {
  SKIP_WITHOUT_DISPLAY();
  const std::string long_name =
      "a-very-long-photo-name-from-the-camera-card-2026-12-16-0001-final-edit.jpg";
  for (const bool prepare : {true, false}) {
    SCOPED_TRACE(prepare ? "Prepare" : "Develop");
    DevelopHost host;
    with_photo(host.h, rainbow_preview());
    host.h.app.prepare_view = prepare;
    host.h.app.library.photos[0].path = "/photos/" + long_name;
    host.idle(2);
    host.check([&long_name](DevelopHost& h) {
      const ImRect name = h.rect(long_name);
      const float right = LEFT_CARD_WIDTH - ImGui::GetStyle().WindowPadding.x;
      EXPECT_LE(name.Max.x, right) << "the name runs off the card";
      EXPECT_GT(name.Max.x, right - 20.0f) << "the cut name should fill the line";
      bool cut = false;
      for (const auto& [text, rect] : h.rects.texts) {
        if (text.size() > 3 && text.ends_with("…") &&
            long_name.starts_with(text.substr(0, text.size() - 3))) {
          cut = true;
        }
      }
      EXPECT_TRUE(cut) << "no shortened name ending in an ellipsis was drawn";
    });
    host.then([&host, &long_name](Harness& h, shell::Frame&) {
      h.move(host.point(long_name));
    });
    host.idle(2);
    host.check([&long_name](DevelopHost&) {
      ImGuiWindow* tooltip = nullptr;
      for (ImGuiWindow* window : GImGui->Windows) {
        if (window->WasActive && (window->Flags & ImGuiWindowFlags_Tooltip)) tooltip = window;
      }
      ASSERT_TRUE(tooltip) << "no hover text with the whole name";
      EXPECT_GT(tooltip->Size.x, LEFT_CARD_WIDTH) << "the hover text is not the whole name";
    });
    ASSERT_TRUE(host.run("left-card-long-name")) << host.h.failure;
  }
}

}  // namespace
}  // namespace quorl::test
