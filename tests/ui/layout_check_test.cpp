// The layout check on frames noted by hand: what it must find, and what a
// sound frame of labels, controls and scrolled lists must not give.
#include <gtest/gtest.h>

#include "tests/ui/layout_check.h"

namespace quorl::test {
namespace {

// Builds one noted widget by hand. The visible part is fixed at 200 by 100, so with the tolerance
// of 0.5 a widget that does not scroll is reported once it passes x 200.5 or y 100.5. Fields not
// set here keep the defaults of the type, and the cases that expect a fault need those to mean
// shown and not a group.
toolkit::NotedWidget noted(const char* label, ImRect rect, bool text = false,
                      const char* window = "card", bool scrolls = false) {
  toolkit::NotedWidget w;
  // Assigns the rectangle part alone; the cast to the base leaves the other fields of `w` as they
  // are.
  static_cast<ImRect&>(w) = rect;
  w.name = label;
  w.text = text;
  w.window = window;
  w.visible = ImRect(0, 0, 200, 100);
  w.scrolls = scrolls;
  return w;
}

toolkit::NotedWidget hidden(toolkit::NotedWidget w) {
  w.shown = false;
  return w;
}

TEST(LayoutCheck, FindsWhatIsCutOffOrRunsUnderItsNeighbour) {
  struct Case {
    const char* what;
    std::vector<toolkit::NotedWidget> drawn;
    std::size_t faults;
  };
  // For the label under its neighbour, 0 to 80 and 70 to 130 share 10 points across and 20 down,
  // and neither holds the other, so one fault. Rows that touch share 0 points down, which is not
  // above the tolerance.
  const std::vector<Case> cases = {
      {"a row of a label and two buttons",
       {noted("Undo", {0, 0, 60, 20}, true), noted("Shortcut", {70, 0, 130, 20}),
        noted("Alternate", {134, 0, 194, 20})},
       0},
      {"a label running under the button beside it",
       {noted("Hold base-conversion comparison", {0, 0, 80, 20}, true),
        noted("Backslash", {70, 0, 130, 20})},
       1},
      {"two buttons on top of each other in part", {noted("A", {0, 0, 50, 20}), noted("B", {40, 10, 90, 30})}, 1},
      {"a label on its own button", {noted("Export", {10, 2, 40, 18}, true), noted("Export", {0, 0, 50, 20})}, 0},
      {"the same control noted twice", {noted("A", {0, 0, 50, 20}), noted("A", {0, 0, 50, 20})}, 0},
      {"rows that touch", {noted("A", {0, 0, 50, 20}), noted("B", {0, 20, 50, 40})}, 0},
      {"overlapping, but in two windows",
       {noted("A", {0, 0, 50, 20}), noted("B", {40, 10, 90, 30}, false, "popup")},
       0},
      {"a button cut at the window's bottom", {noted("Cancel export", {0, 80, 60, 103})}, 1},
      {"a hover text past the screen's edge", {noted("Not imported: …", {150, 0, 400, 16}, true)}, 1},
      {"a row scrolled out of a list", {noted("00  Original", {0, 110, 60, 130}, false, "card", true)}, 0},
      {"an item the toolkit skipped", {noted("hidden", {0, 120, 0, 120})}, 0},
      {"a pop-up measured hidden in its first frame", {hidden(noted("Rating", {0, 90, 50, 130}))}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> faults = layout_faults(c.drawn);
    // The first sentence is added only if there is one, since a case that expects a fault may get
    // none.
    EXPECT_EQ(faults.size(), c.faults) << c.what << (faults.empty() ? "" : ": " + faults[0]);
  }
}

}  // namespace
}  // namespace quorl::test
