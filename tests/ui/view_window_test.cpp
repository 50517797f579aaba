// The image view, the crop overlay, the crop panel and the slider in a real
// window, driven by synthetic pointer input; read back through the engine.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "tests/support/display.h"
#include "tests/ui/harness.h"
#include "tests/ui/layout_check.h"
#include "toolkit/recorder.h"
#include "ui/sampling/sampling.h"
#include "ui/shell/widgets.h"
#include "ui/style/style.h"

namespace quorl::test {
namespace {

// Has to stand directly in a test body, ahead of the harness: GTEST_SKIP returns from the function
// it is written in and no further.
#define SKIP_WITHOUT_DISPLAY() \
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)"

// 300 x 200: fitted into the 1232 x 752 placement of a 1280 x 800 window at
// scale 3.6, the photo spans (100, 40)-(1180, 760).
PreviewImage gradient_photo() {
  // Red runs from 0 in column 0 to 255 in column 299, green likewise from row 0 to row 199, so the
  // colour tells the place in the photo.
  return rgba8_preview(300, 200, [](std::uint32_t x, std::uint32_t y) {
    return Rgb8{std::uint8_t(x * 255 / 299), std::uint8_t(y * 255 / 199), 96};
  });
}
// 300 x 3.6 is 1080 and 200 x 3.6 is 720; centred in 1280 x 800 that leaves 100 points at either
// side and 40 above and below. The pointer positions in the tests below are worked out from this
// rectangle.
const ScreenRect FITTED{100, 40, 1180, 760};

// The assertion guards the reads after it, but it returns from this helper alone: the step that
// called it goes on.
void expect_rect(const std::optional<ScreenRect>& got, const ScreenRect& want) {
  ASSERT_TRUE(got.has_value());
  EXPECT_NEAR(got->min_x, want.min_x, 0.01f);
  EXPECT_NEAR(got->min_y, want.min_y, 0.01f);
  EXPECT_NEAR(got->max_x, want.max_x, 0.01f);
  EXPECT_NEAR(got->max_y, want.max_y, 0.01f);
}

TEST(ImageViewWindow, ADragPansByTheDraggedAmountAndADoubleClickFitsAgain) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  with_photo(h, gradient_photo());
  h.steps = {
      [](Harness& h, shell::Frame&) {
        EXPECT_TRUE(h.app.view.auto_fit);
        EXPECT_FLOAT_EQ(h.app.view.scale, 3.6f);
        expect_rect(h.app.image_rect, FITTED);
        // The drag takes two moves, so a pan that added the whole distance from the press at each
        // move would come out too large.
        h.press({640, 400});
      },
      [](Harness& h, shell::Frame&) { h.move({660, 390}); },
      [](Harness& h, shell::Frame&) { h.move({677, 379}); },
      [](Harness& h, shell::Frame&) { h.release(); },
      [](Harness&, shell::Frame&) {},
      [](Harness& h, shell::Frame&) {
        EXPECT_FALSE(h.app.view.auto_fit);
        // The sum of both moves: 677 - 640 is 37 and 379 - 400 is -21. The scale has to stay at
        // 3.6, though the view no longer fits itself.
        EXPECT_FLOAT_EQ(h.app.view.pan[0], 37.0f);
        EXPECT_FLOAT_EQ(h.app.view.pan[1], -21.0f);
        EXPECT_FLOAT_EQ(h.app.view.scale, 3.6f);
        // The fitted rectangle shifted by the pan: 100 + 37, 40 - 21, 1180 + 37 and 760 - 21.
        expect_rect(h.app.image_rect, {137, 19, 1217, 739});
        // Two clicks at one and the same point, with press and release in steps of their own so
        // that each is seen as a change of the button.
        h.press({700, 300});
      },
      [](Harness& h, shell::Frame&) { h.release(); },
      [](Harness& h, shell::Frame&) { h.press({700, 300}); },
      [](Harness& h, shell::Frame&) { h.release(); },
      [](Harness&, shell::Frame&) {},
      [](Harness& h, shell::Frame&) {
        EXPECT_TRUE(h.app.view.auto_fit);
        // Compared exactly, since fitting has to set the pan back to zero and not merely near it.
        EXPECT_EQ(h.app.view.pan, (std::array<float, 2>{0, 0}));
        expect_rect(h.app.image_rect, FITTED);
      },
  };
  ASSERT_TRUE(h.run("pan")) << h.failure;
}

// Without a photo to draw, the view's texts stay in the placement it is
// given (the part of the view the cards leave free), each line whole or cut
// with "…" to it, and a cut line shows whole on hover. The reason a photo
// failed wraps instead, onto the lines it needs, whole when they fit.
TEST(ImageViewWindow, EmptyStatesKeepToThePlacementAndCutWithAnEllipsis) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    std::function<void(StudioApp&)> setup;
    std::vector<std::string> lines;
    bool last_wraps = false;  // the last text wraps onto the lines it needs
  };
  // Given to the app as the reason and expected back as the text, so that the two cannot drift
  // apart.
  const std::string failure = "Cannot inspect source: No such file or directory";
  // "loading" needs no setup: a workspace with photos but no preview yet is in that state already.
  // "none shown" clears both the active photo and the selection, while the photos stay in the
  // library.
  const Case cases[] = {
      {"no photos", [](StudioApp&) {},
       {"Your next edit starts here", "Drop photos or choose Import photos"}},
      {"none shown",
       [](StudioApp& app) {
         app.library.active.reset();
         app.library.selection.clear();
       },
       {"No photos match the current filters"}},
      {"loading", [](StudioApp&) {}, {"Preparing image preview\xE2\x80\xA6"}},
      {"failed", [&](StudioApp& app) { app.load_failures[1] = failure; },
       {"This photo could not be loaded", failure},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The case's name decides here: "no photos" gets an empty workspace, the others two photos.
    // Renaming that case changes what it sets up.
    h.app = workspace(std::string(c.name) == "no photos" ? 0 : 2);
    c.setup(h.app);
    // The interface's own fonts are loaded, because where a line is cut or wrapped depends on the
    // widths of its characters.
    h.load_fonts = ui::load_interface_fonts;
    h.grow_fonts = ui::grow_interface_fonts;
    // A view of 260 points between the cards: a placement of 212.
    h.left_width = 300.0f;
    // The window is 1000 points wide, set in the call to run below: 1000 - 300 - 440 leaves 260. A
    // change to one of the three moves the width at which the lines are cut.
    h.right_width = 440.0f;
    // Steps and recorder both refer to this object, so it is declared ahead of the steps and stays
    // alive through the run.
    toolkit::WidgetRects probe;
    // The lines drawn cut short: where they are, and their whole text.
    std::vector<std::pair<ImVec2, std::string>> cut;
    idle(h, 2);
    h.steps.push_back([&](Harness& h, shell::Frame&) {
      std::vector<toolkit::NotedWidget> lines = noted_lines(probe, "central");
      const ImRect placement(h.placement.min_x, h.placement.min_y, h.placement.max_x,
                             h.placement.max_y);
      for (const toolkit::NotedWidget& line : lines) {
        EXPECT_TRUE(placement.Contains(line)) << line.name << " reaches out of the placement";
      }
      // Only the last expected text may take several lines, so every drawn line from its place
      // onward belongs to it.
      if (c.last_wraps) {
        // The lines of the wrapped text, joined at their breaks, are it.
        ASSERT_GT(lines.size(), c.lines.size()) << "the last text is not wrapped";
        // With two texts expected and four lines drawn, the third and fourth are added to the
        // second. A space is put back at each join because a break at a space drops it.
        for (std::size_t i = c.lines.size(); i < lines.size(); ++i) {
          lines[c.lines.size() - 1].name += " " + lines[i].name;
        }
        // Drops the lines just joined, so that the loop below can pair drawn and expected texts by
        // index.
        lines.resize(c.lines.size());
        EXPECT_EQ(lines.back().name, c.lines.back()) << "the text is cut though its lines fit";
      }
      // Ends the step on a wrong count, as the loop below indexes the expected lines by the drawn
      // ones.
      ASSERT_EQ(lines.size(), c.lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& shown = lines[i].name;
        const std::string& whole = c.lines[i];
        EXPECT_TRUE(whole_or_cut(shown, whole)) << shown << " is not " << whole << " cut with \"…\"";
        // The centre is where the pointer is to hover later, and the whole text is what the hover
        // has to show.
        if (shown != whole) cut.emplace_back(lines[i].GetCenter(), whole);
      }
    });
    // The steps are queued before the run, when `cut` is still empty, so their number cannot
    // depend on it. Two is the most lines a case expects; whether there is a line for `i` is asked
    // when the step runs.
    for (std::size_t i = 0; i < 2; ++i) {
      h.steps.push_back([&, i](Harness& h, shell::Frame&) {
        // Without a line to hover, the pointer goes to -FLT_MAX, which Dear ImGui takes as no
        // mouse position, so no hover text comes up.
        h.move(i < cut.size() ? cut[i].first : ImVec2(-FLT_MAX, -FLT_MAX));
      });
      idle(h, 1);
      h.steps.push_back([&, i](Harness&, shell::Frame&) {
        if (i >= cut.size()) return;
        // The line itself was noted under its shortened text, so a widget with the whole text can
        // only come from the hover. The window's name then confirms it: Dear ImGui begins the
        // names of its tooltip windows with "##Tooltip".
        const toolkit::NotedWidget* hover = probe.find(cut[i].second);
        ASSERT_TRUE(hover) << "no hover text for " << cut[i].second;
        EXPECT_TRUE(hover->window.starts_with("##Tooltip")) << hover->window;
      });
    }
    // Each case has to cut at least one line; otherwise the hover steps above would pass without
    // having looked at anything.
    h.steps.push_back([&](Harness&, shell::Frame&) {
      EXPECT_FALSE(cut.empty()) << "a placement of 212 points holds every line whole";
    });
    toolkit::set_widget_recorder(&probe);
    const bool ran = h.run("empty-states", 1000, 640);
    // Taken out before the assertion, which may return from the test: the recorder would otherwise
    // be left pointing at a local that is gone.
    toolkit::set_widget_recorder(nullptr);
    ASSERT_TRUE(ran) << h.failure;
  }
}

TEST(ImageViewWindow, AScrollZoomsAboutThePointerAtThePreferencesSpeed) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  with_photo(h, gradient_photo());
  // Chosen so that one unit of wheel has an easily worked effect, an exponent of 50 x 0.004 = 0.2.
  h.app.preferences.zoom_speed = 0.004f;
  const ImVec2 at(900, 300);
  ScreenRect before;
  h.steps = {
      [&](Harness& h, shell::Frame&) { h.move(at); },
      [&](Harness& h, shell::Frame&) {
        // Taken when the pointer is already in place and before the wheel turns, so that the
        // scroll alone lies between the two rectangles.
        before = *h.app.image_rect;
        h.pointer.wheel = 1.0f;
      },
      [](Harness&, shell::Frame&) {},
      [&](Harness& h, shell::Frame&) {
        EXPECT_FALSE(h.app.view.auto_fit);
        // One unit of wheel counts as 50 in the exponent: exp(0.2) is about 1.221, which takes the
        // scale from 3.6 to about 4.397.
        EXPECT_NEAR(h.app.view.scale, 3.6f * std::exp(50.0f * 0.004f), 1e-4f);
        const ScreenRect& after = *h.app.image_rect;
        // The photo point under the pointer stayed under it.
        auto fraction = [&](const ScreenRect& r) {
          // Where the pointer lies within the photo, from 0 to 1 each way. On the fitted photo
          // that is 800 / 1080, about 0.741, across and 260 / 720, about 0.361, down; zooming
          // about the pointer keeps both.
          return std::array<float, 2>{(at.x - r.min_x) / (r.max_x - r.min_x),
                                      (at.y - r.min_y) / (r.max_y - r.min_y)};
        };
        EXPECT_NEAR(fraction(after)[0], fraction(before)[0], 1e-4f);
        EXPECT_NEAR(fraction(after)[1], fraction(before)[1], 1e-4f);
        EXPECT_NEAR((after.max_x - after.min_x) / (before.max_x - before.min_x), std::exp(0.2f),
                    1e-4f);
      },
  };
  ASSERT_TRUE(h.run("zoom")) << h.failure;
}

TEST(CropOverlayWindow, ACornerDragResizesTheCropWithinThePhoto) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  with_photo(h, gradient_photo());
  h.app.library.photos[0].edits.crop = {0.0f, 0.25f, 0.25f, 0.5f, 0.5f};
  // One entry to undo a preset, put there so that the test can see the crop drag clear it.
  h.app.preset_undo = {{1, Adjustments{}}};
  int hover_frame = 0;
  // The crop ends at 0.25 + 0.5 = 0.75 each way: 100 + 0.75 x 1080 is 910 and 40 + 0.75 x 720 is
  // 580.
  const ImVec2 corner(910, 580);  // corner 2 of the crop on the fitted photo
  h.steps = {
      [](Harness& h, shell::Frame&) { toggle_crop_tool(h.app); },
      [&](Harness& h, shell::Frame&) { h.move(corner); },
      [&](Harness& h, shell::Frame&) {
        // The cursors are kept by frame number, so this frame is remembered for the checks after
        // the run.
        hover_frame = h.frame;
        expect_rect(h.app.image_rect, FITTED);
        h.press(corner);
      },
      [](Harness& h, shell::Frame&) { h.move({964, 616}); },
      [](Harness&, shell::Frame&) {},
      [](Harness& h, shell::Frame&) {
        EXPECT_EQ(h.app.crop_drag.kind, CropDragKind::Resize);
        const Crop& crop = h.app.library.photos[0].edits.crop;
        // The corner moved by 54 and 36 points, which is 0.05 of 1080 and of 720, so both sides
        // grow from 0.5 to 0.55. The opposite corner has to stay at 0.25.
        EXPECT_NEAR(crop.x, 0.25f, 1e-5f);
        EXPECT_NEAR(crop.width, 0.55f, 1e-4f);
        EXPECT_NEAR(crop.height, 0.55f, 1e-4f);
        EXPECT_TRUE(h.app.preset_undo.empty());
        // The photo ends at (1180, 760), so the crop has to stop at its edge while the pointer
        // goes on.
        h.move({1270, 795});  // beyond the photo's corner
      },
      [](Harness& h, shell::Frame&) { h.release(); },
      [](Harness&, shell::Frame&) {},
      [](Harness& h, shell::Frame&) {
        EXPECT_EQ(h.app.crop_drag.kind, CropDragKind::None);
        const Crop& crop = h.app.library.photos[0].edits.crop;
        // Held at the photo's edge, the crop ends at exactly 1 each way and still starts at 0.25,
        // so it was resized and not pushed along.
        EXPECT_NEAR(crop.x + crop.width, 1.0f, 1e-5f);
        EXPECT_NEAR(crop.y + crop.height, 1.0f, 1e-5f);
        EXPECT_NEAR(crop.x, 0.25f, 1e-5f);
      },
  };
  ASSERT_TRUE(h.run("crop-drag")) << h.failure;
  // Makes sure both cursors read below are there: a run that ended early would have noted fewer
  // frames.
  ASSERT_GT(h.cursors.size(), std::size_t(hover_frame + 4));
  EXPECT_EQ(h.cursors[hover_frame], shell::Cursor::ResizeNwSe);  // hovering the corner
  // Three frames after the hover the button is still down, as the release comes in the step after
  // that, so this is the cursor of the drag.
  EXPECT_EQ(h.cursors[hover_frame + 3], shell::Cursor::ResizeNwSe);  // dragging it
}

// The dimming alone over a white photo rectangle, read back: at every angle,
// either way round, no point of the crop is darkened and every point outside
// it takes one and the same dimmed level (twice-dimmed bands, where two
// triangles overlap, come out darker). Points within a pixel of the crop's
// sides are left out: they are shared by the two.
TEST(CropOverlayWindow, TheDimmingCoversTheOutsideOfTheCropOnceAtEveryAngle) {
  SKIP_WITHOUT_DISPLAY();
  const ScreenRect photo{100, 100, 500, 400};
  // The photo's width over its height, 400 / 300. The dimming, the fitting and the corners have to
  // be given the same value, or the outline worked out below would not be the one drawn.
  const float r = 4.0f / 3.0f;
  // Shared by reference: the steps set it for each angle and the panel draws whatever it holds in
  // that frame.
  Crop crop;
  Harness h;
  h.panels = [&](Harness&, shell::Frame&) {
    // One window over the whole viewport, without background, decoration or input, so that it adds
    // nothing of its own to the pixels read back.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetMainViewport()->Size);
    ImGui::Begin("dimming", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoInputs);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(photo.min_x, photo.min_y), ImVec2(photo.max_x, photo.max_y),
                        IM_COL32_WHITE);
    ui::draw_crop_dimming(list, photo, crop, r);
    ImGui::End();
  };
  for (const float angle : {2.0f, -2.0f, 10.0f, -10.0f, 25.0f, -25.0f}) {
    h.steps.push_back([&crop, r, angle](Harness& h, shell::Frame& frame) {
      // The crop is set in the same step that asks for the picture, and the step capture() returns
      // is run on the spot, so picture and angle belong together.
      crop = ui::fit_crop_to_frame(Crop{0.0f, 0.15f, 0.15f, 0.7f, 0.7f}, angle, r);
      capture()(h, frame);
    });
    // Leaves a frame for the picture to arrive before the step that reads it.
    idle(h, 1);
    h.steps.push_back([&, angle](Harness& h, shell::Frame&) {
      SCOPED_TRACE(angle);
      ASSERT_TRUE(h.captured && *h.captured);
      const shell::RgbaImage& image = **h.captured;
      ImVec2 corners[4];
      // The corners run clockwise on the screen, y pointing down; the sign of the distance below
      // depends on that order.
      for (std::size_t i = 0; i < 4; ++i) corners[i] = ui::to_screen(photo, ui::crop_corner(crop, i, r));
      // The signed distance from the crop's outline, positive inside.
      const auto depth = [&](ImVec2 p) {
        float inside = FLT_MAX;
        for (std::size_t i = 0; i < 4; ++i) {
          const ImVec2 a = corners[i], b = corners[(i + 1) % 4];
          const float length = std::hypot(b.x - a.x, b.y - a.y);
          // The cross product of a side with the way to the point, divided by the side's length,
          // is the distance from that side's line. The smallest of the four counts, so one side
          // with the point beyond it makes the result negative. On an unturned crop with its top
          // side at y 145, a point at y 150 near that side has depth 5.
          inside = std::min(inside, ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / length);
        }
        return inside;
      };
      // The photo's own corner lies outside the crop at each of these angles, so its level serves
      // as the reference for a point dimmed once.
      const int once = pixel(image, photo.min_x + 3, photo.min_y + 3).g;
      EXPECT_LT(once, 200) << "the photo's corner is dimmed";
      int dimmed_inside = 0, outside_off = 0;
      for (float y = photo.min_y; y < photo.max_y; ++y) {
        for (float x = photo.min_x; x < photo.max_x; ++x) {
          // A pixel's centre lies half a point on from its index, and the depth is measured there.
          const float d = depth(ImVec2(x + 0.5f, y + 0.5f));
          const int level = pixel(image, x, y).g;
          // White is 255, so a level below 250 means dimming reached into the crop. Points are
          // counted and not checked one by one, as there are 400 x 300 of them for each angle.
          if (d > 1.0f && level < 250) ++dimmed_inside;
          if (d < -1.0f && std::abs(level - once) > 2) ++outside_off;
        }
      }
      EXPECT_EQ(dimmed_inside, 0) << "crop points dimmed";
      EXPECT_EQ(outside_off, 0) << "outside points not dimmed exactly once";
    });
  }
  ASSERT_TRUE(h.run("crop-dimming")) << h.failure;
}

TEST(CropPanelWindow, AQuarterTurnTurnsTheCropWithThePhoto) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  with_photo(h, gradient_photo());
  h.panel = true;
  h.app.prepare_view = true;
  h.app.prepare_grid = false;
  // Position and size all differ, so a turn that mixed up two of them would show in the result.
  h.app.library.photos[0].edits.crop = {0.0f, 0.1f, 0.2f, 0.5f, 0.3f};
  h.steps = {
      [](Harness& h, shell::Frame&) {
        ASSERT_TRUE(h.app.image_rect);
        const ScreenRect& r = *h.app.image_rect;
        // Prepare shows the crop: 0.5 x 0.3 of a 3 : 2 photo.
        EXPECT_NEAR((r.max_x - r.min_x) / (r.max_y - r.min_y), 2.5f, 0.01f);
        // The button's label carries its shortcut, so it is put together from the current shortcut
        // map; it has to match the drawn label to be found.
        const std::string label =
            "Crop image · " + shortcut_label(h.app.preferences.shortcuts, Action::Crop);
        Harness::activate("studio-parameter-card", label.c_str());
      },
      [](Harness&, shell::Frame&) {},
      [](Harness& h, shell::Frame&) {
        EXPECT_TRUE(h.app.crop_tool_active);
        Harness::activate("studio-parameter-card", "90° right");
      },
      [](Harness&, shell::Frame&) {},
      [](Harness&, shell::Frame&) {},
      [](Harness& h, shell::Frame&) {
        const Adjustments& edits = h.app.library.photos[0].edits;
        EXPECT_EQ(edits.rotation, 1);
        // A quarter turn to the right puts the old bottom edge at the left: x becomes 1 - 0.2 -
        // 0.3 = 0.5 and y the old x, 0.1. Width and height change places.
        EXPECT_NEAR(edits.crop.x, 0.5f, 1e-6f);
        EXPECT_NEAR(edits.crop.y, 0.1f, 1e-6f);
        EXPECT_NEAR(edits.crop.width, 0.3f, 1e-6f);
        EXPECT_NEAR(edits.crop.height, 0.5f, 1e-6f);
        EXPECT_FALSE(h.app.crop_tool_active);  // a turn leaves the crop tool
        ASSERT_TRUE(h.app.image_rect);
        const ScreenRect& r = *h.app.image_rect;
        // The turned crop: 0.3 of the 200-pixel width by 0.5 of the 300-pixel height.
        EXPECT_NEAR((r.max_x - r.min_x) / (r.max_y - r.min_y), 60.0f / 150.0f, 0.01f);
      },
  };
  ASSERT_TRUE(h.run("quarter-turn")) << h.failure;
}

// The panel's headings, notes and help are in the small text style: each of
// their lines is lower than a line of the 13-point body text.
TEST(CropPanelWindow, ItsHeadingsAndNotesAreSmallText) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  with_photo(h, gradient_photo());
  h.load_fonts = ui::load_interface_fonts;
  h.grow_fonts = ui::grow_interface_fonts;
  h.panel = true;
  h.app.prepare_view = true;
  h.app.prepare_grid = false;
  toolkit::WidgetRects noted;
  h.steps = {
      [](Harness& h, shell::Frame&) { toggle_crop_tool(h.app); },
      [](Harness&, shell::Frame&) {},
      [&noted](Harness& h, shell::Frame&) {
        const ShortcutMap& keys = h.app.preferences.shortcuts;
        // Has to equal the drawn text to the letter, line breaks included, because the recorder is
        // searched for the whole of it.
        const std::string help = "Drag inside the image to draw a crop.\nGrab a corner to resize; "
                                 "drag the border or hold Space to move.\n" +
                                 shortcut_label(keys, Action::Confirm) + " applies · " +
                                 shortcut_label(keys, Action::Cancel) + " cancels.";
        const struct {
          std::string text;
          // The number of lines where it is known; 0 stands for a note whose lines are counted
          // from its height.
          int lines;
        } smalls[] = {{"ORIENTATION", 1},
                      {"0° clockwise · nondestructive", 1},
                      {"CROP & COMPOSE", 1},
                      {"Rotate the crop using the green handle or angle control.", 0},
                      {help, 0}};
        ImFont* body = ui::interface_font(ui::BODY_TEXT_SIZE, false);
        ASSERT_TRUE(body);
        for (const auto& small : smalls) {
          SCOPED_TRACE(small.text);
          const toolkit::NotedWidget* line = noted.find(small.text);
          ASSERT_TRUE(line) << "not drawn as text";
          // Wrapped notes: as many lines as their height holds at the body's.
          const float lines = small.lines ? float(small.lines)
                                          : std::round(line->GetHeight() / ui::SMALL_TEXT_SIZE);
          // The height of one line has to be more than a point below the body font's size, so a
          // small rounding difference does not pass for small text.
          EXPECT_LT(line->GetHeight() / lines, body->FontSize - 1.0f);
        }
      },
  };
  toolkit::set_widget_recorder(&noted);
  const bool ran = h.run("crop-panel-text");
  // Cleared ahead of the assertion below, which can return while `noted` is about to go out of
  // scope.
  toolkit::set_widget_recorder(nullptr);
  ASSERT_TRUE(ran) << h.failure;
}

TEST(CropPanelWindow, CancelPutsTheCropBackAndResetReachesTheSelection) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  with_photo(h, gradient_photo());
  // Two more photos with ids 2 and 3, for the reset at the end to reach through the selection.
  h.app.library.photos.push_back(Photo{2, "/photos/photo-2.jpg"});
  h.app.library.photos.push_back(Photo{3, "/photos/photo-3.jpg"});
  h.panel = true;
  h.app.prepare_view = true;
  h.app.prepare_grid = false;
  // On the fitted photo this crop ends at 100 + 0.7 x 1080 = 856 across and 40 + 0.7 x 720 = 544
  // down. The press at (1000, 650) lies outside it, so the drag draws a new crop and does not move
  // the old one.
  const Crop before{0.0f, 0.1f, 0.1f, 0.6f, 0.6f};
  h.app.library.photos[0].edits.crop = before;
  auto cancel_label = [](Harness& h) {
    return "Cancel crop · " + shortcut_label(h.app.preferences.shortcuts, Action::Cancel);
  };
  h.steps = {
      [](Harness& h, shell::Frame&) { toggle_crop_tool(h.app); },
      // A new crop drawn from (1000, 650) to (1100, 740), beside the old one
      // on the whole photo.
      [](Harness& h, shell::Frame&) { h.press({1000, 650}); },
      [](Harness& h, shell::Frame&) { h.move({1050, 700}); },
      [](Harness& h, shell::Frame&) { h.move({1100, 740}); },
      [](Harness& h, shell::Frame&) { h.release(); },
      [](Harness&, shell::Frame&) {},
      [&](Harness& h, shell::Frame&) {
        const Crop& crop = h.app.library.photos[0].edits.crop;
        // The photo starts at (100, 40), so the press is 900 of 1080 points across. The drag
        // covers 100 by 90 points, and 90 / 720 is 0.125.
        EXPECT_NEAR(crop.x, 900.0f / 1080.0f, 1e-4f);
        EXPECT_NEAR(crop.width, 100.0f / 1080.0f, 1e-4f);
        EXPECT_NEAR(crop.height, 90.0f / 720.0f, 1e-4f);
        Harness::activate("studio-parameter-card", cancel_label(h).c_str());
      },
      [](Harness&, shell::Frame&) {},
      [](Harness&, shell::Frame&) {},
      [&](Harness& h, shell::Frame&) {
        EXPECT_FALSE(h.app.crop_tool_active);
        const Crop& crop = h.app.library.photos[0].edits.crop;
        // Exact equality: cancelling has to restore the stored crop itself, not one worked back
        // from screen points.
        EXPECT_EQ(crop.x, before.x);
        EXPECT_EQ(crop.width, before.width);
        h.app.edit_selected = true;
        h.app.library.selection = {1, 2, 3};
        // Set on the first photo alone, so that finding it on the others shows the reset handed on
        // the active photo's settings together with the crop.
        h.app.library.photos[0].edits.exposure = 0.4f;
        Harness::activate("studio-parameter-card", "Reset crop");
      },
      [](Harness&, shell::Frame&) {},
      [](Harness&, shell::Frame&) {},
      [](Harness& h, shell::Frame&) {
        for (const Photo& photo : h.app.library.photos) {
          EXPECT_EQ(photo.edits.crop.width, 1.0f) << photo.id;
          EXPECT_EQ(photo.edits.exposure, 0.4f) << photo.id;  // the active photo's settings
        }
      },
  };
  // The extra 310 points of width make up for the panel, so that the view keeps its 1280 and the
  // photo the place the drag above counts on.
  ASSERT_TRUE(h.run("cancel-reset", 1280 + 310, 800)) << h.failure;
}

TEST(SliderWindow, ADoubleClickOnTheTrackResetsAndNowhereElse) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  float value = 2.5f;
  bool disabled = false;
  ui::Response response;
  bool changed_seen = false;
  h.widgets = [&](Harness&) {
    ImGui::PushItemWidth(200.0f);
    ImGui::BeginDisabled(disabled);
    response = ui::slider_with_reset("exposure", value, -5.0f, 5.0f, 0.0f, " EV");
    ImGui::EndDisabled();
    ImGui::PopItemWidth();
    // A change is reported in the frame it happens in, and the next frame overwrites `response`,
    // so it is gathered over all frames.
    changed_seen = changed_seen || response.changed;
  };
  // Queues press and release twice, each in a step of its own, then an idle frame for the result
  // to arrive. `where` is called when the step runs: while the steps are being queued no slider
  // has been drawn and `response` holds no place yet.
  auto double_click = [&](std::function<ImVec2()> where) {
    for (int i = 0; i < 2; ++i) {
      h.steps.push_back([where](Harness& h, shell::Frame&) { h.press(where()); });
      h.steps.push_back([](Harness& h, shell::Frame&) { h.release(); });
    }
    idle(h, 1);
  };
  auto track = [&] { return ImVec2(response.min.x + 150.0f, (response.min.y + response.max.y) / 2); };
  auto value_box = [&] { return ImVec2(response.max.x - 10.0f, (response.min.y + response.max.y) / 2); };
  // The first frame draws the slider and fills `response`, which the positions of the clicks are
  // taken from.
  idle(h, 1);
  double_click(track);
  h.steps.push_back([&](Harness&, shell::Frame&) {
    EXPECT_EQ(value, 0.0f);
    EXPECT_TRUE(changed_seen);
    // Moved off the reset value again, so that a reset by the double click on the value box would
    // be seen.
    value = 2.5f;
  });
  double_click(value_box);
  h.steps.push_back([&](Harness&, shell::Frame&) {
    EXPECT_EQ(value, 2.5f);
    disabled = true;
  });
  double_click(track);
  h.steps.push_back([&](Harness&, shell::Frame&) {
    EXPECT_EQ(value, 2.5f);
    disabled = false;
    // No input follows: drawing the slider has to be enough to bring the value back to the range's
    // end, 5.
    value = 9.0f;  // outside the range
  });
  idle(h, 1);
  h.steps.push_back([&](Harness&, shell::Frame&) { EXPECT_EQ(value, 5.0f); });
  ASSERT_TRUE(h.run("slider")) << h.failure;
  // The hint drops decimals a number does not need, 0 but 0.5, while the value's text keeps two in
  // any case. The unit is appended as given, so " EV" brings its own space.
  EXPECT_EQ(ui::slider_reset_hint(0.0f, " EV"), "Double-click the track to reset to 0 EV");
  EXPECT_EQ(ui::slider_reset_hint(1.0f, ""), "Double-click the track to reset to 1");
  EXPECT_EQ(ui::slider_reset_hint(-45.0f, "°"), "Double-click the track to reset to -45°");
  EXPECT_EQ(ui::slider_reset_hint(0.5f, "%"), "Double-click the track to reset to 0.5%");
  EXPECT_EQ(ui::format_slider_value(360.0f, "°"), "360.00°");
  EXPECT_EQ(ui::format_slider_value(1.0f, ""), "1.00");
}

// Only the value box's text shows two decimals: a drag on the box or the
// track moves the value by the pointer's own amount, not to the nearest
// hundredth. Contrast's box moves 3/400 per point.
TEST(SliderWindow, ADragKeepsTheExactValueAndOnlyTheTextRounds) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* what;
    float from_right;  // where the press lands, points left of the slider's right end
  };
  const Case cases[] = {{"the value box", 10.0f}, {"the track", 150.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    // Made anew for each case, so that both drags start from 1, a whole hundredth.
    float value = 1.0f;
    ui::Response response;
    h.widgets = [&](Harness&) {
      ImGui::PushItemWidth(200.0f);
      response = ui::slider_with_reset("contrast", value, 0.0f, 3.0f, 1.0f, "");
      ImGui::PopItemWidth();
    };
    ImVec2 at;
    idle(h, 1);
    h.steps.push_back([&](Harness& h, shell::Frame&) {
      at = ImVec2(response.max.x - c.from_right, (response.min.y + response.max.y) / 2);
      // The pointer rests on the slider for a step before the press, so the slider is hovered when
      // the button goes down.
      h.move(at);
    });
    h.steps.push_back([&at](Harness& h, shell::Frame&) { h.press(at); });
    // Distances from the point of the press, not from one another: the drag ends 23 points to the
    // right. For the value box that comes to 23 x 3 / 400 = 0.1725, which lies between two
    // hundredths.
    for (const float dx : {10.0f, 17.0f, 23.0f}) {
      h.steps.push_back([&at, dx](Harness& h, shell::Frame&) { h.move(ImVec2(at.x + dx, at.y)); });
    }
    h.steps.push_back([](Harness& h, shell::Frame&) { h.release(); });
    idle(h, 1);
    h.steps.push_back([&](Harness&, shell::Frame&) {
      EXPECT_GT(value, 1.0f) << "dragged";
      const float hundredths = value * 100.0f;
      // Measures how far the value is from the nearest hundredth: 1.1725 gives 117.25, which is
      // 0.25 away. The limit of 0.001 only has to be above the error of float arithmetic.
      EXPECT_GT(std::abs(hundredths - std::round(hundredths)), 1e-3f) << value << " was rounded";
    });
    ASSERT_TRUE(h.run("slider-drag")) << h.failure;
  }
}

TEST(PickerWindow, TheNeutralPickerMakesTheNextDrawNeutral) {
  SKIP_WITHOUT_DISPLAY();
  Harness h;
  // A warm grey patch in the middle of a blue frame.
  with_photo(h, rgba8_preview(300, 200, [](std::uint32_t x, std::uint32_t y) {
               // The middle hundred pixels each way. On the fitted photo the patch covers (460,
               // 220) to (820, 580), so the point (640, 400) read and clicked below is its centre.
               const bool patch = x >= 100 && x < 200 && y >= 50 && y < 150;
               return patch ? Rgb8{170, 128, 96} : Rgb8{40, 60, 160};
             }));
  Rgb tinted{}, neutral{};
  h.steps = {
      capture(),
      [&](Harness& h, shell::Frame&) {
        ASSERT_TRUE(h.captured && *h.captured);
        // Read ahead of the click, as the starting colour the result is judged against.
        tinted = pixel(**h.captured, 640, 400);
        // The picker has to be on before the press, or the click would go to the view itself.
        ui::toggle_picker(h.app, PickerMode::Neutral);
        h.press({640, 400});
      },
      [](Harness& h, shell::Frame&) { h.release(); },
      [](Harness&, shell::Frame&) {},
      [](Harness& h, shell::Frame&) {
        // A pick switches the picker off again and leaves the label for the history entry it
        // causes.
        EXPECT_EQ(ui::active_picker(h.app), PickerMode::None);
        EXPECT_EQ(h.app.pending_history_label, "Neutral RGB balance");
      },
      capture(),
      [&](Harness& h, shell::Frame&) {
        ASSERT_TRUE(h.captured && *h.captured);
        neutral = pixel(**h.captured, 640, 400);
      },
  };
  ASSERT_TRUE(h.run("neutral")) << h.failure;
  // The patch's red lies 74 above its blue in the photo; a limit of 40 leaves room for what
  // developing does to the colours. Without a tint to begin with, the two checks below would prove
  // nothing.
  EXPECT_GT(tinted.r - tinted.b, 40) << "the patch starts warm";
  EXPECT_NEAR(neutral.r, neutral.g, 2);
  EXPECT_NEAR(neutral.g, neutral.b, 2);
}

}  // namespace
}  // namespace quorl::test
