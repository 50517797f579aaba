// The parameter card's scroll guard over a run of frames: when a scroll
// gesture is in progress, when the wheel and the bar are held back, and how
// long the latch of a gesture that began by the curve plot lasts.
#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/fixtures.h"
#include "ui/grading/grading_ui.h"
#include "ui/workflow/workflow.h"

namespace quorl::test {
namespace {

constexpr float FRAME = 1.0f / 60.0f;
const ScreenRect PLOT{100, 100, 300, 300};
const ImVec2 ON_PLOT{200, 200};
const ImVec2 BY_PLOT{310, 200};  // within the growth around it
const ImVec2 AWAY{600, 600};

struct GuardFrame {
  bool wheel = false;
  float seconds = FRAME;
  std::optional<ImVec2> pointer = AWAY;
  std::optional<ImVec2> press{};
  bool blocked = false;     // expected: the wheel leaves the content still
  bool bar_blocked = false; // expected: the bar cannot be dragged
  bool latched = false;     // expected latch after the frame
};

struct GuardCase {
  const char* name;
  std::uint64_t tab;
  std::vector<GuardFrame> frames;
};

TEST(ScrollGuard, FollowsTheGestureAndThePressOverFrames) {
  const float gap = ui::SCROLL_GESTURE_PAUSE / 3.0f;  // between two wheel events of one gesture
  const std::vector<GuardCase> cases = {
      {"a gesture that begins on the plot holds the wheel between its events and after the "
       "pointer left, until it pauses",
       ui::TAB_CURVES,
       {{.wheel = true, .pointer = ON_PLOT, .blocked = true, .latched = true},
        {.seconds = gap, .blocked = true, .latched = true},
        {.wheel = true, .seconds = gap, .blocked = true, .latched = true},
        {.seconds = gap, .blocked = true, .latched = true},
        {.seconds = gap, .blocked = true, .latched = true},
        {.seconds = ui::SCROLL_GESTURE_PAUSE, .latched = false},
        {.wheel = true, .latched = false}}},
      {"a gesture away from the plot scrolls until the pointer reaches the plot",
       ui::TAB_CURVES,
       {{.wheel = true},
        {.wheel = true, .pointer = BY_PLOT, .blocked = true, .latched = true},
        {.wheel = true, .blocked = true, .latched = true}}},
      {"the pointer on the plot holds the wheel only on the Curves tab",
       ui::TAB_BASIC,
       {{.pointer = ON_PLOT}, {.wheel = true, .pointer = ON_PLOT}}},
      {"a press that began by the plot holds the wheel and the bar on any tab",
       ui::TAB_BASIC,
       {{.press = BY_PLOT, .blocked = true, .bar_blocked = true},
        {.wheel = true, .press = BY_PLOT, .blocked = true, .bar_blocked = true, .latched = true},
        {.press = AWAY, .blocked = true, .latched = true},
        {.seconds = ui::SCROLL_GESTURE_PAUSE, .press = AWAY}}},
      {"no known pointer and no press leaves everything free",
       ui::TAB_CURVES,
       {{.pointer = std::nullopt}, {.wheel = true, .pointer = std::nullopt}}},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = workspace(0);
    app.develop_tab = c.tab;
    app.curve_edit.plot_rect = PLOT;
    float quiet = ui::SCROLL_GESTURE_PAUSE;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const GuardFrame& f = c.frames[i];
      ui::ScrollGuardInput input;
      input.pointer = f.pointer;
      input.press_origin = f.press;
      input.scrolling = ui::scroll_gesture_step(quiet, f.wheel, f.seconds);
      const ui::ScrollGuard guard = ui::parameter_scroll_guard(app, input);
      EXPECT_EQ(guard.wheel_blocked, f.blocked);
      EXPECT_EQ(guard.near_press, f.bar_blocked);
      EXPECT_EQ(app.parameter_scroll_latched, f.latched);
    }
  }
}

TEST(ScrollGuard, ADraggedCurvePointHoldsTheBarWithoutAPlot) {
  StudioApp app = workspace(0);
  app.curve_edit.drag = CurveDrag{};
  const ui::ScrollGuard guard = ui::parameter_scroll_guard(app, {});
  EXPECT_TRUE(guard.near_press);
  EXPECT_TRUE(guard.wheel_blocked);
}

}  // namespace
}  // namespace quorl::test
