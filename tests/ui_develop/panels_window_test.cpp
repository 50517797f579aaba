// The develop panels' other controls driven with the pointer in a real
// window: tabs, treatment, resets, wheels, the curve editor, the compare
// button, the history list, saving and applying a preset, the presets list
// and the review of imported XMP presets.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/worker_events.h"
#include "presets/files.h"
#include "tests/support/display.h"
#include "tests/support/wait.h"
#include "tests/ui/layout_check.h"
#include "tests/ui_develop/develop_host.h"

namespace quorl::test {
namespace {

// GTEST_SKIP returns from the function it stands in, so this is a macro and not a helper function:
// in a helper it would leave the helper and the test would run on.
#define SKIP_WITHOUT_DISPLAY() \
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)"

// Photo 2 beside photo 1, with its own settings and history.
void add_second_photo(StudioApp& app, const Adjustments& edits) {
  // Call this before taking a reference to a photo of the library: the push_back below may move
  // the photos and leave such a reference dangling.
  Photo second;
  second.id = 2;
  second.path = "/photos/photo-2.jpg";
  second.edits = edits;
  // Gives the still empty history its first step, with these edits as the state that later steps
  // build on.
  reconcile_history(second.history, second.edits);
  app.library.photos.push_back(second);
  // Kept above the highest id in use, which is now 2.
  app.library.next_id = 3;
}

// What one click does: the control, the state before and the change after.
struct ClickCase {
  // Names the case in failure messages through SCOPED_TRACE.
  const char* name;
  // Runs after the photo's edits have been set back to the shared graded settings, so it states
  // just what the case needs different: the open tab, a treatment turned off, a chosen channel.
  std::function<void(StudioApp&)> before;
  // The label under which the host finds the widget to click; it has to be drawn in the tab that
  // before opens.
  const char* control;
  // Checks the result once the click and a further idle have been drawn.
  std::function<void(DevelopHost&)> after;
};

// The calls on the host queue steps that run inside the window's frames, and host.run at the end
// plays them. Everything a step captures by reference must therefore live until then. Each case
// queues the same steps: set up, take the settings and the picture, click, take the picture again,
// check.
TEST(PanelsWindow, EachClickChangesWhatItNames) {
  SKIP_WITHOUT_DISPLAY();
  // Settings away from neutral in each group that a case resets, so that a reset which misses a
  // part shows up. The crop, rotation, negative and treatment are set too, because a color reset
  // has to leave them alone.
  const Adjustments graded = [] {
    Adjustments a;
    a.exposure = 0.3f;
    a.contrast = 1.2f;
    a.channel_balance = {0.5f, -0.25f, 1.0f};
    a.crop = {4.0f, 0.1f, 0.2f, 0.6f, 0.5f};
    a.rotation = 1;
    a.negative.enabled = true;
    // The Color case relies on this start in black and white; the B&W case first turns it off.
    a.black_and_white = true;
    // Strong enough to show in the grey tones of every region.
    for (MixerBand& band : a.mixer) band = {0.1f, 0.2f, 0.4f};
    // The three values are hue, saturation and luminance. Wheel 3 is the Global one.
    a.grading.wheels[0] = {100.0f, 0.5f, 0.2f};
    a.grading.wheels[3] = {100.0f, 0.5f, 0.5f};
    // Away from 0.5, the value that Reset wheels brings back.
    a.grading.blending = 0.8f;
    // A point off the diagonal makes the curve act on the photo. Curves 0 and 3 get one each, so a
    // reset of a single channel would not pass for a reset of all curves.
    insert_curve_point(a.curves[0], {0.5f, 0.65f});
    insert_curve_point(a.curves[3], {0.5f, 0.6f});
    return a;
  }();
  // The return type is spelled out because a lambda without it would return a copy of the edits.
  auto photo_edits = [](DevelopHost& h) -> Adjustments& { return h.photo().edits; };
  // Makes the before function of a case that needs nothing but an open tab.
  auto tab = [](std::uint64_t value) {
    return [value](StudioApp& app) { app.develop_tab = value; };
  };
  // The edits start anew for each case, but the app's other state carries over from one case to
  // the next. A case that depends on the mixer band, the wheel view or the curve channel sets it
  // itself.
  const std::vector<ClickCase> cases = {
      {"tab Balance", tab(ui::TAB_BASIC), "Balance",
       [](DevelopHost& h) { EXPECT_EQ(h.app().develop_tab, ui::TAB_BALANCE); }},
      {"tab Wheels", tab(ui::TAB_BASIC), "Wheels",
       [](DevelopHost& h) { EXPECT_EQ(h.app().develop_tab, ui::TAB_WHEELS); }},
      {"tab Curves", tab(ui::TAB_BASIC), "Curves",
       [](DevelopHost& h) { EXPECT_EQ(h.app().develop_tab, ui::TAB_CURVES); }},
      {"tab Mixer", tab(ui::TAB_BASIC), "Mixer",
       [](DevelopHost& h) { EXPECT_EQ(h.app().develop_tab, ui::TAB_MIXER); }},
      {"tab Basic", tab(ui::TAB_MIXER), "Basic",
       [](DevelopHost& h) { EXPECT_EQ(h.app().develop_tab, ui::TAB_BASIC); }},
      {"B&W",
       [](StudioApp& app) {
         app.develop_tab = ui::TAB_BASIC;
         // The click must have something to switch, as the shared settings are already black and
         // white.
         app.library.photos[0].edits.black_and_white = false;
       },
       "B&W",
       [=](DevelopHost& h) {
         EXPECT_TRUE(photo_edits(h).black_and_white);
         EXPECT_TRUE(h.drawn("Exposure")) << "no control is hidden by the treatment";
       }},
      {"Color", tab(ui::TAB_BASIC), "Color",
       [=](DevelopHost& h) { EXPECT_FALSE(photo_edits(h).black_and_white); }},
      {"Invert film negative",
       [](StudioApp& app) {
         app.develop_tab = ui::TAB_BASIC;
         // Turned off first so that the click turns it on and the negative's controls come into
         // view.
         app.library.photos[0].edits.negative.enabled = false;
       },
       "Invert film negative",
       [=](DevelopHost& h) {
         EXPECT_TRUE(photo_edits(h).negative.enabled);
         EXPECT_TRUE(h.drawn("Black point") && h.drawn("Film-base correction"));
         EXPECT_FALSE(h.drawn("Red base")) << "the film-base section starts closed";
       }},
      {"Reset RGB balance", tab(ui::TAB_BALANCE), "Reset RGB balance",
       [=](DevelopHost& h) {
         // Comparing with the full settings, in which the balance alone is zeroed, also proves
         // that the reset touched nothing else.
         Adjustments expected = graded;
         expected.channel_balance = {0, 0, 0};
         EXPECT_TRUE(adjustments_equal(photo_edits(h), expected));
       }},
      {"Reset color settings", tab(ui::TAB_CURVES), "Reset color settings",
       [=](DevelopHost& h) {
         // Built from neutral settings with the kept groups put back: crop, rotation, negative and
         // treatment survive a color reset, while exposure, contrast, balance, mixer, wheels and
         // curves go to their defaults.
         Adjustments expected;
         expected.crop = graded.crop;
         expected.rotation = graded.rotation;
         expected.negative = graded.negative;
         expected.black_and_white = true;
         EXPECT_TRUE(adjustments_equal(photo_edits(h), expected));
       }},
      {"the Magenta chip", tab(ui::TAB_MIXER), "Magenta",
       [](DevelopHost& h) { EXPECT_EQ(h.app().mixer_band, 7u); }},
      {"Reset mixer",
       [](StudioApp& app) {
         app.develop_tab = ui::TAB_MIXER;
         // The case before this one leaves band 7 chosen. Setting 5 gives the check below a known
         // choice that the reset must keep.
         app.mixer_band = 5;
       },
       "Reset mixer",
       [=](DevelopHost& h) {
         for (const MixerBand& band : photo_edits(h).mixer) EXPECT_EQ(band.saturation, 0.0f);
         // The reset stays within the mixer: the exposure set in another tab is still there.
         EXPECT_EQ(photo_edits(h).exposure, graded.exposure);
         EXPECT_EQ(h.app().mixer_band, 5u);
       }},
      {"the Highlights view",
       [](StudioApp& app) {
         app.develop_tab = ui::TAB_WHEELS;
         app.wheel_view = 0;
       },
       "Highlights",
       [](DevelopHost& h) {
         // The view's number is one more than the wheel's: view 3 shows Highlights, which is wheel
         // 2. Opening the view also selects that wheel.
         EXPECT_EQ(h.app().wheel_view, 3u);
         EXPECT_EQ(h.app().wheel_selected, 2u);
         // The wheel shown by itself has to keep a usable size, between 200 and 300 pixels across,
         // whatever room the panel has.
         const float d = h.rect("grading-wheel").GetWidth();
         EXPECT_GE(d, 200.0f);
         EXPECT_LE(d, 300.0f);
       }},
      {"Reset wheels", tab(ui::TAB_WHEELS), "Reset wheels",
       [=](DevelopHost& h) {
         EXPECT_EQ(photo_edits(h).grading.wheels[0].saturation, 0.0f);
         EXPECT_EQ(photo_edits(h).grading.wheels[0].luminance, 0.0f);
         EXPECT_EQ(photo_edits(h).grading.blending, 0.5f);
         EXPECT_EQ(photo_edits(h).exposure, graded.exposure);
       }},
      {"Reset all curves",
       [](StudioApp& app) {
         app.develop_tab = ui::TAB_CURVES;
         // Channel 2 has no added point of its own, so the points on curves 0 and 3 go away only
         // if the button reaches past the channel on show.
         app.curve_channel = 2;
       },
       "Reset all curves",
       [](DevelopHost& h) {
         // A neutral curve consists of its two end points, so a count of 2 means that the added
         // points are gone.
         for (const Curve& curve : h.photo().edits.curves) EXPECT_EQ(curve.count, 2u);
         EXPECT_EQ(h.app().curve_channel, 2u);
       }},
  };
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  // Whether the settings changed, and the photo drawn before and after.
  struct Drawn {
    // The settings after the case's own setup. They can differ from the shared ones, as in the B&W
    // case, so the check compares against these.
    Adjustments before;
    std::optional<shell::RgbaImage> shown_before, shown_after;
  };
  // Sized before the loop because the queued steps keep references to the elements; growing the
  // vector in the loop could move them.
  std::vector<Drawn> drawn(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ClickCase& c = cases[i];
    // The reference to the case stays good because cases outlives host.run. The edits are put back
    // before the case's setup, which may then change them.
    host.then([&c, graded](Harness& h, shell::Frame&) {
      h.app.library.photos[0].edits = graded;
      c.before(h.app);
    });
    host.idle();
    // The init-capture binds a reference to this round's element, so that the step does not depend
    // on the loop variable i.
    host.check([&slot = drawn[i]](DevelopHost& h) { slot.before = h.photo().edits; });
    host.then(capture_into(drawn[i].shown_before));
    host.click(c.control);
    host.then(capture_into(drawn[i].shown_after));
    host.idle();
    // Each failure in here carries the case's name. An ASSERT leaves just this step's lambda, and
    // the remaining cases still run.
    host.check([&c, &slot = drawn[i]](DevelopHost& h) {
      SCOPED_TRACE(c.name);
      c.after(h);
      // A change of the settings is drawn; a click that changes none
      // leaves the photo as it was.
      ASSERT_TRUE(slot.shown_before && slot.shown_after && h.app().image_rect);
      // Measured within the photo's rectangle alone. A click on a tab redraws the whole panel,
      // which must not count as a change of the photo.
      const double difference =
          mean_difference(*slot.shown_before, *slot.shown_after, *h.app().image_rect);
      // The settings themselves decide which rule holds. A tab click leaves them equal, so the
      // photo may differ by less than 0.01; Reset mixer changes them, so it must differ by more
      // than 0.5. The gap between the limits keeps the two outcomes apart.
      if (adjustments_equal(slot.before, h.photo().edits)) {
        EXPECT_LT(difference, 0.01) << "the photo changed without a settings change";
      } else {
        EXPECT_GT(difference, 0.5) << "the photo was not drawn anew";
      }
    });
  }
  // The tab row reads Basic, Balance, Wheels, Curves, Mixer from the left.
  host.check([](DevelopHost& h) {
    // Starts left of the window so that the first label passes; after that each label must begin
    // strictly right of the one before.
    float x = -1;
    for (const char* label : {"Basic", "Balance", "Wheels", "Curves", "Mixer"}) {
      EXPECT_GT(h.rect(label).Min.x, x) << label;
      x = h.rect(label).Min.x;
    }
  });
  // The queued steps run here. When the run fails, the host's own account of the failure is
  // printed.
  ASSERT_TRUE(host.run("panels-clicks")) << host.h.failure;
}

TEST(PanelsWindow, DraggingAWheelSetsHueAndSaturationAndSelectsItsZone) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  host.app().develop_tab = ui::TAB_WHEELS;
  // View 0 draws the zone wheels together, each under its own name such as \"Midtones wheel\".
  host.app().wheel_view = 0;
  // Set beforehand to show that a drag leaves the luminance alone and that the double-click clears
  // it as well.
  host.app().library.photos[0].edits.grading.wheels[1].luminance = 0.4f;
  host.idle();
  std::optional<shell::RgbaImage> plain, dragged, clicked;
  host.then(capture_into(plain));
  // From the centre of the Midtones wheel to far above it.
  host.drag("Midtones wheel", {0.5f, 0.5f}, {{0, -20}, {0, -60}, {0, -200}});
  host.then(capture_into(dragged));
  host.idle();
  host.expect_redrawn(plain, dragged, "the drag");
  host.check([](DevelopHost& h) {
    const Wheel& wheel = h.photo().edits.grading.wheels[1];
    // The hue is the angle from the centre, counted from the right through the top. The pointer
    // went straight up, which is 90 degrees.
    EXPECT_NEAR(wheel.hue, 90.0f, 0.5f);
    // The distance from the centre gives the saturation. The pointer ended 200 pixels away,
    // outside the wheel, and the value stops at 1.
    EXPECT_EQ(wheel.saturation, 1.0f);
    EXPECT_EQ(wheel.luminance, 0.4f);
    // The drag also makes its wheel the selected one, without a click on the combo.
    EXPECT_EQ(h.app().wheel_selected, 1u);
    EXPECT_EQ(h.photo().edits.grading.wheels[0].saturation, 0.0f);
  });
  // A click left of the centre, half way out.
  host.click_at([](DevelopHost& h) {
    const ImRect r = h.rect("Midtones wheel");
    // Half a radius to the left at the same height should give hue 180 and saturation 0.5. The
    // radius is asked of ui::wheel_radius and not taken as half the widget's width.
    return ImVec2(r.GetCenter().x - ui::wheel_radius(r.GetWidth()) / 2.0f, r.GetCenter().y);
  });
  host.then(capture_into(clicked));
  host.idle();
  host.expect_redrawn(dragged, clicked, "the click");
  host.check([](DevelopHost& h) {
    const Wheel& wheel = h.photo().edits.grading.wheels[1];
    EXPECT_NEAR(wheel.hue, 180.0f, 1.5f);
    EXPECT_NEAR(wheel.saturation, 0.5f, 0.02f);
  });
  // A double-click resets all three values.
  host.double_click("Midtones wheel", {0.7f, 0.3f});
  host.check([](DevelopHost& h) {
    const Wheel& wheel = h.photo().edits.grading.wheels[1];
    EXPECT_EQ(wheel.hue, 0.0f);
    EXPECT_EQ(wheel.saturation, 0.0f);
    EXPECT_EQ(wheel.luminance, 0.0f);
  });
  // The combo names a zone without a wheel in this view.
  host.click("selected-wheel");
  host.idle();  // the popup takes its place in its second frame
  host.click("option Global");
  // Global is wheel 3, although view 0 has no wheel of its own to click for it.
  host.check([](DevelopHost& h) { EXPECT_EQ(h.app().wheel_selected, 3u); });
  ASSERT_TRUE(host.run("panels-wheels")) << host.h.failure;
}

// A hover text shown in the frame just drawn, if any.
bool hover_text_shown(const DevelopHost& h) {
  // Looks at the widgets noted for the latest frame, so the answer is good for that frame alone.
  for (const toolkit::NotedWidget& w : h.rects.drawn) {
    // Dear ImGui names its tooltip windows with this prefix. Asking for text as well keeps a
    // tooltip window without any from counting.
    if (w.text && w.window.starts_with("##Tooltip")) return true;
  }
  return false;
}

// The wheel's hover text would cover the wheels below it while one is
// dragged: it shows on hover and gives way while the drag is held.
TEST(PanelsWindow, AWheelsHoverTextGivesWayToADrag) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  host.app().develop_tab = ui::TAB_WHEELS;
  host.app().wheel_view = 0;
  host.idle();
  // Shared because the position becomes known only while the steps run, and several later steps
  // need the same value.
  auto centre = std::make_shared<ImVec2>();
  // The wheel's place is asked for inside the step: it has none before a frame has drawn it.
  host.then([&host, centre](Harness& h, shell::Frame&) {
    *centre = host.point("Midtones wheel");
    h.move(*centre);
  });
  host.idle();
  host.check([](DevelopHost& h) { EXPECT_TRUE(hover_text_shown(h)) << "hovered"; });
  host.then([centre](Harness& h, shell::Frame&) { h.press(*centre); });
  // Moves in several frames, as a hand would. The last position is 50 pixels above the centre and
  // still over the wheel, which the final check needs, since the text comes back there without a
  // further move.
  for (const float dy : {-10.0f, -30.0f, -50.0f}) {
    host.then([centre, dy](Harness& h, shell::Frame&) { h.move(ImVec2(centre->x, centre->y + dy)); });
  }
  host.idle();
  host.check([](DevelopHost& h) { EXPECT_FALSE(hover_text_shown(h)) << "dragging"; });
  // The pointer stays where it is, so the return of the text depends on the end of the drag alone.
  host.then([](Harness& h, shell::Frame&) { h.release(); });
  host.idle();
  host.check([](DevelopHost& h) { EXPECT_TRUE(hover_text_shown(h)) << "let go over the wheel"; });
  ASSERT_TRUE(host.run("panels-wheel-hover")) << host.h.failure;
}

TEST(PanelsWindow, TheCurveEditorAddsMovesAndRemovesPointsInlineAndInItsWindow) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  host.app().develop_tab = ui::TAB_CURVES;
  // Channel 1 is the red curve. Curve 0 is left straight so that a change to the wrong channel can
  // be seen.
  host.app().curve_channel = 1;
  host.idle();
  // Turns curve units into a screen position from the plot's place in the latest frame. The panel
  // must have drawn the plot before, or plot_rect is empty and may not be dereferenced.
  auto plot_point = [](DevelopHost& h, CurvePoint p) {
    return ui::curve_to_screen(*h.app().curve_edit.plot_rect, p);
  };
  std::optional<shell::RgbaImage> straight, bent, moved;
  host.then(capture_into(straight));
  // A click on an empty part of the plot adds a point. On the straight curve x 0.25 gives y 0.25,
  // so a point at 0.5 lifts the tones enough to change the photo.
  host.click_at([=](DevelopHost& h) { return plot_point(h, {0.25f, 0.5f}); });
  host.then(capture_into(bent));
  host.idle();
  host.expect_redrawn(straight, bent, "the added point");
  host.check([](DevelopHost& h) {
    const Curve& red = h.photo().edits.curves[1];
    // The two end points and the new one. ASSERT guards the reads of points[1] below.
    ASSERT_EQ(red.count, 3u);
    EXPECT_NEAR(red.points[1].x, 0.25f, 0.01f);
    EXPECT_NEAR(red.points[1].y, 0.5f, 0.01f);
    // Points are kept in the order of x, so the new one stands at index 1 between the ends, and it
    // is selected at once.
    EXPECT_EQ(h.app().curve_edit.selected, 1u);
    EXPECT_EQ(h.photo().edits.curves[0].count, 2u) << "only the chosen channel changes";
  });
  // A drag past the last point stops short of it.
  host.then([&](Harness& harness, shell::Frame&) {
    harness.press(plot_point(host, {0.25f, 0.5f}));
  });
  // A stop inside the plot, so that the drag is under way before the pointer leaves it.
  host.then([&](Harness& harness, shell::Frame&) { harness.move(plot_point(host, {0.6f, 0.8f})); });
  // Beyond the plot: the point stops short of the last one.
  host.then([&](Harness& harness, shell::Frame&) {
    // 120 pixels right of the plot, at the height of y 0.8: x has to be held back while y still
    // follows the pointer.
    const ScreenRect& plot = *host.app().curve_edit.plot_rect;
    harness.move(ImVec2(plot.max_x + 120.0f, ui::curve_to_screen(plot, {1.0f, 0.8f}).y));
  });
  host.then([](Harness& harness, shell::Frame&) { harness.release(); });
  host.idle();
  host.then(capture_into(moved));
  host.idle();
  host.expect_redrawn(bent, moved, "the dragged point");
  host.check([](DevelopHost& h) {
    const Curve& red = h.photo().edits.curves[1];
    ASSERT_EQ(red.count, 3u);
    // The last point lies at x 1, and neighbours keep at least CURVE_POINT_GAP between them, so
    // the dragged point comes to rest exactly one gap before it.
    EXPECT_FLOAT_EQ(red.points[1].x, 1.0f - CURVE_POINT_GAP);
    EXPECT_NEAR(red.points[1].y, 0.8f, 0.01f);
    EXPECT_FALSE(h.app().curve_edit.drag.has_value());
    // One drag, one history step.
    EXPECT_EQ(h.photo().history.steps.back().label, "Tone / RGB curves");
  });
  // Button 1 is the right one in Dear ImGui. A right click on a point removes it; the position is
  // the one at which the drag left it.
  host.click_at([=](DevelopHost& h) { return plot_point(h, {1.0f - CURVE_POINT_GAP, 0.8f}); }, 1);
  host.check([](DevelopHost& h) {
    EXPECT_EQ(h.photo().edits.curves[1].count, 2u);
    // The selection is an index, and its point no longer exists, so it has to be cleared along
    // with it.
    EXPECT_FALSE(h.app().curve_edit.selected.has_value());
  });
  // The larger window edits the photo's curves through its own copy.
  host.click("Expand");
  host.idle();
  // Puts something in the preset undo, so that the check below can see the edit made in the larger
  // window empty it.
  host.then([](Harness& h, shell::Frame&) { h.app.preset_undo = {{1, Adjustments{}}}; });
  host.click_at([=](DevelopHost& h) { return plot_point(h, {0.5f, 0.7f}); });
  host.check([](DevelopHost& h) {
    EXPECT_TRUE(h.app().curves_expanded);
    EXPECT_EQ(h.photo().edits.curves[1].count, 3u);
    EXPECT_TRUE(h.app().preset_undo.empty());
    EXPECT_TRUE(h.drawn("Reset this channel"));
  });
  host.click("Reset this channel");
  // Back to the two end points.
  host.check([](DevelopHost& h) { EXPECT_EQ(h.photo().edits.curves[1].count, 2u); });
  ASSERT_TRUE(host.run("panels-curves")) << host.h.failure;
}

TEST(PanelsWindow, AShiftDragIsFineInTheCurveByThePreferenceAndInTheWheelByATenth) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  // A factor unlike the wheel's tenth, so the two kinds of fine drag cannot be mistaken for each
  // other.
  host.app().preferences.fine_drag = 0.2f;
  host.app().develop_tab = ui::TAB_CURVES;
  host.app().curve_channel = 0;
  // Placed straight into the settings, so that the press finds a point to take hold of and the
  // drag does not begin with adding one.
  insert_curve_point(host.photo().edits.curves[0], {0.5f, 0.5f});
  host.idle();
  auto travel = std::make_shared<ImVec2>();  // in curve units, over the whole drag
  host.then([&, travel](Harness& h, shell::Frame&) {
    // The drag covers 120 pixels across and 80 up. Divided by the plot's size this is the travel
    // in curve units: on a plot 300 pixels wide, 120 pixels are 0.4.
    const ScreenRect& plot = *host.app().curve_edit.plot_rect;
    *travel = ImVec2(120.0f / (plot.max_x - plot.min_x), 80.0f / (plot.max_y - plot.min_y));
    // Shift is down before the press, so the whole drag counts as fine.
    h.pointer.shift = true;
    h.press(ui::curve_to_screen(plot, {0.5f, 0.5f}));
  });
  for (const float part : {0.5f, 1.0f}) {
    host.then([&, part](Harness& h, shell::Frame&) {
      // Worked out from the point's first position and not its present one, since the point lags
      // behind the pointer in a fine drag.
      const ImVec2 start = ui::curve_to_screen(*host.app().curve_edit.plot_rect, {0.5f, 0.5f});
      // Screen y grows downward and curve y upward, hence the minus.
      h.move(ImVec2(start.x + part * 120.0f, start.y - part * 80.0f));
    });
  }
  host.then([](Harness& h, shell::Frame&) { h.release(); });
  // Shift goes up in a step of its own after the release. The drag thus ends while Shift is still
  // held.
  host.then([](Harness& h, shell::Frame&) { h.pointer.shift = false; });
  host.check([travel](DevelopHost& h) {
    const CurvePoint p = h.photo().edits.curves[0].points[1];
    // With the preference at 0.2, a travel of 0.4 moves the point by 0.08, from 0.5 to 0.58.
    EXPECT_NEAR(p.x, 0.5f + 0.2f * travel->x, 0.002f);
    EXPECT_NEAR(p.y, 0.5f + 0.2f * travel->y, 0.002f);
  });
  // The wheel: a Shift drag moves the marker a tenth of the pointer's travel,
  // and the release that ends the drag leaves it there.
  host.then([](Harness& h, shell::Frame&) {
    h.app.develop_tab = ui::TAB_WHEELS;
    h.app.wheel_view = 0;
  });
  host.idle();
  // Read when the wheel is drawn and then used by the moves that follow, so it is shared like the
  // travel above.
  auto radius = std::make_shared<float>();
  host.then([&, radius](Harness& h, shell::Frame&) {
    const ImRect r = host.rect("Midtones wheel");
    *radius = ui::wheel_radius(r.GetWidth());
    h.pointer.shift = true;
    h.press(r.GetCenter());
  });
  // The pointer ends half a radius right of the centre, at the centre's height.
  for (const float part : {0.25f, 0.5f}) {
    host.then([&, part, radius](Harness& h, shell::Frame&) {
      const ImVec2 c = host.rect("Midtones wheel").GetCenter();
      h.move(ImVec2(c.x + part * *radius, c.y));
    });
  }
  host.then([](Harness& h, shell::Frame&) { h.release(); });
  host.then([](Harness& h, shell::Frame&) { h.pointer.shift = false; });
  host.check([](DevelopHost& h) {
    const Wheel& wheel = h.photo().edits.grading.wheels[1];
    // Half the radius to the right at a tenth: a twentieth out, at red.
    EXPECT_NEAR(wheel.saturation, 0.05f, 0.005f);
    // Red lies where the hue wraps, so a value just under 360 must count as near 0. For 359.5 the
    // sum is 539.5, the remainder 179.5 and the result -0.5; for 0.5 the result is 0.5.
    EXPECT_NEAR(std::fmod(wheel.hue + 180.0f, 360.0f) - 180.0f, 0.0f, 1.0f);
  });
  ASSERT_TRUE(host.run("panels-fine-drag")) << host.h.failure;
}

TEST(PanelsWindow, CopyGradeAndPasteCarryTheGradeToTheSelectionWithoutItsFraming) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  StudioApp& app = host.app();
  // The second photo has a crop and a rotation of its own, which the paste must not replace.
  add_second_photo(app, [] {
    Adjustments edits;
    edits.crop = {0.0f, 0.2f, 0.2f, 0.4f, 0.4f};
    edits.rotation = 3;
    return edits;
  }());
  // Taken after the second photo was added, as adding it may move the first.
  Adjustments& graded = host.photo(1).edits;
  graded.exposure = 0.6f;
  graded.black_and_white = true;
  graded.mixer[4].hue = 0.1f;
  graded.crop = {8.0f, 0.1f, 0.1f, 0.7f, 0.7f};
  graded.rotation = 1;
  // A copy to compare with later; graded itself refers to the live settings.
  const Adjustments source = graded;
  app.looks_tab = true;
  host.idle();
  host.click("Copy grade");
  host.check([](DevelopHost& h) {
    // The two escaped bytes are the UTF-8 form of the middle dot.
    EXPECT_EQ(h.app().status, "Grade copied \xC2\xB7 crop, ratings and flags are excluded");
  });
  // Both the active photo and the selection move to photo 2: the paste goes to the selection, so
  // photo 1 must no longer be in it.
  host.then([](Harness& h, shell::Frame&) {
    h.app.library.active = 2;
    h.app.library.selection = {2};
  });
  host.idle();
  host.click("Paste");
  host.check([source](DevelopHost& h) {
    // The expected result is the copied grade with photo 2's own crop and rotation put back,
    // compared as a whole.
    Adjustments expected = source;
    expected.crop = {0.0f, 0.2f, 0.2f, 0.4f, 0.4f};
    expected.rotation = 3;
    EXPECT_TRUE(adjustments_equal(h.photo(2).edits, expected));
    EXPECT_TRUE(adjustments_equal(h.photo(1).edits, source));
  });
  ASSERT_TRUE(host.run("panels-clipboard")) << host.h.failure;
}

TEST(PanelsWindow, CompareHoldsWhileTheButtonIsDownAndTheDisabledInspectorIgnoresClicks) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  host.idle();
  host.then([&](Harness& h, shell::Frame&) {
    // The button is pressed and not let go, so host.click, which would also release it, does not
    // serve here.
    h.press(host.point("Hold to compare base conversion"));
  });
  host.idle();
  // Checked repeatedly because the state must last as long as the button is down and not just for
  // the moment of the press.
  for (int i = 0; i < 3; ++i) {
    host.check([](DevelopHost& h) { EXPECT_TRUE(h.app().compare_held); });
  }
  host.then([](Harness& h, shell::Frame&) { h.release(); });
  host.idle();
  host.check([](DevelopHost& h) { EXPECT_FALSE(h.app().compare_held); });
  // From here on the inspector is drawn disabled. The clicks below would each change a setting if
  // it were enabled.
  host.then([&](Harness&, shell::Frame&) { host.inspector_enabled = false; });
  host.idle();
  host.click("Exposure/track", {0.9f, 0.5f});
  host.click("B&W");
  host.double_click("Contrast/track", {0.2f, 0.5f});
  host.check([](DevelopHost& h) {
    // The photo began with neutral settings, so equality with fresh ones covers all three attempts
    // at once.
    EXPECT_TRUE(adjustments_equal(h.photo().edits, Adjustments{}));
  });
  ASSERT_TRUE(host.run("panels-compare")) << host.h.failure;
}

TEST(PanelsWindow, AHistoryClickRestoresThatStepsSettings) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  Photo& photo = host.photo();
  // Makes step 0, \"Original\", from the untouched settings. It has to come before the first
  // change, or the steps would be numbered differently.
  reconcile_history(photo.history, photo.edits);
  for (float exposure : {0.5f, 1.0f, 1.5f}) {
    photo.edits.exposure = exposure;
    // Each call adds one step: exposure 0.5 becomes step 1, 1.0 step 2 and 1.5 step 3. The crop
    // further down is step 4, which makes five in all.
    record_history_step(photo.history, photo.edits);
  }
  photo.edits.crop = {0.0f, 0.1f, 0.1f, 0.5f, 0.5f};
  record_history_step(photo.history, photo.edits);
  // The selected curve point, the preset undo and the view without auto fit are all states that a
  // restored step must do away with, so they are set before the click.
  host.app().curve_edit.selected = 1;
  host.app().preset_undo = {{1, Adjustments{}}};
  host.app().view.auto_fit = false;
  host.idle();
  // Filled by one step and read by a later one. It is captured by reference and must outlive the
  // run.
  std::uint64_t revision = 0;
  host.check([&](DevelopHost& h) {
    revision = h.photo().revision;
    // Newest first: the top row is the last step.
    const std::string newest = "04  " + h.photo().history.steps[4].label;
    EXPECT_LT(h.rect(newest).Min.y, h.rect("00  Original").Min.y);
  });
  std::optional<shell::RgbaImage> latest, restored;
  host.then(capture_into(latest));
  host.click("01  Exposure +0.50 EV");
  host.then(capture_into(restored));
  host.idle();
  host.expect_redrawn(latest, restored, "the restored step");
  host.check([&](DevelopHost& h) {
    const Photo& p = h.photo();
    // The cursor moves to the clicked step; no new step is recorded for the restore.
    EXPECT_EQ(p.history.cursor, 1u);
    EXPECT_EQ(p.history.steps.size(), 5u) << "the later steps stay as the redo branch";
    EXPECT_TRUE(adjustments_equal(p.edits, p.history.steps[1].edits));
    // The revision has to grow although the settings are older ones, since the photo's content has
    // changed again.
    EXPECT_GT(p.revision, revision);
    // The selection is an index into a curve's points, and the restored curves may not have that
    // point.
    EXPECT_FALSE(h.app().curve_edit.selected.has_value());
    EXPECT_TRUE(h.app().preset_undo.empty());
    EXPECT_TRUE(h.app().view.auto_fit) << "the crop changed";
  });
  ASSERT_TRUE(host.run("panels-history")) << host.h.failure;
}

TEST(PanelsWindow, APresetSavedFromOnePhotoAppliesItsIncludedSettingsToAnother) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  StudioApp& app = host.app();
  // Photo 2 has its own exposure, contrast and crop, so the check can tell a setting left alone
  // from one that was applied.
  add_second_photo(app, [] {
    Adjustments edits;
    edits.contrast = 1.7f;
    edits.exposure = -1.0f;
    edits.crop = {0.0f, 0.2f, 0.2f, 0.4f, 0.4f};
    return edits;
  }());
  Adjustments& graded = host.photo(1).edits;
  graded.exposure = 0.8f;
  graded.contrast = 1.3f;
  graded.temperature = 0.4f;
  graded.grading.wheels[2] = {40.0f, 0.3f, 0.1f};
  insert_curve_point(graded.curves[0], {0.4f, 0.5f});
  graded.crop = {10.0f, 0.1f, 0.1f, 0.7f, 0.7f};
  const Adjustments source = graded;
  app.looks_tab = true;
  host.idle();
  host.click("Save current as preset\xE2\x80\xA6");
  // The blanks around the name are typed on purpose: the saved name must come out trimmed.
  host.type("  Evening  ");
  // The click takes this group out of the preset, which is why exposure and contrast are missing
  // from its settings below.
  host.click("Light / tone");
  host.click("Save preset");
  host.check([](DevelopHost& h) {
    ASSERT_EQ(h.app().presets.size(), 1u);
    const Preset& preset = h.app().presets[0];
    EXPECT_EQ(preset.name, "Evening");
    // The crop is absent too, although the test never turned it off: the framing is not part of a
    // preset by default.
    for (const Setting& setting : preset.included) {
      EXPECT_NE(setting.kind, SettingKind::Exposure);
      EXPECT_NE(setting.kind, SettingKind::Contrast);
      EXPECT_NE(setting.kind, SettingKind::Crop);
    }
    EXPECT_EQ(h.app().status, "Preset saved locally");
    EXPECT_FALSE(h.app().save_preset.open);
  });
  host.then([](Harness& h, shell::Frame&) {
    h.app.library.active = 2;
    h.app.library.selection = {2};
  });
  host.idle();
  // A click on the preset's row applies it to the selection, now photo 2.
  host.click("Evening");
  host.check([source](DevelopHost& h) {
    const Adjustments& target = h.photo(2).edits;
    // Included: taken from the graded photo.
    EXPECT_EQ(target.temperature, source.temperature);
    EXPECT_TRUE(curves_equal(target.curves, source.curves));
    EXPECT_EQ(target.grading.wheels[2].hue, 40.0f);
    // Not included: the target's own.
    EXPECT_EQ(target.exposure, -1.0f);
    EXPECT_EQ(target.contrast, 1.7f);
    EXPECT_EQ(target.crop.width, 0.4f);
    EXPECT_EQ(h.photo(2).history.steps.back().label, "Preset: Evening");
    // The literal is split before \"Evening\" because a hex escape takes in every hex digit that
    // follows, and E is one: the byte 98 would swallow it.
    EXPECT_EQ(h.app().status, "Applied \xE2\x80\x98" "Evening\xE2\x80\x99 to 1 photo(s)");
    EXPECT_EQ(h.app().selected_preset, 0u);
    // The source photo is untouched.
    EXPECT_TRUE(adjustments_equal(h.photo(1).edits, source));
  });
  host.click("Undo preset / paste");
  host.check([](DevelopHost& h) {
    // Undo brings back photo 2's settings from before the preset: a temperature of 0 and a curve
    // with just its end points.
    EXPECT_EQ(h.photo(2).edits.temperature, 0.0f);
    EXPECT_EQ(h.photo(2).edits.curves[0].count, 2u);
    // The undo is used up, so a second click would have nothing to restore.
    EXPECT_TRUE(h.app().preset_undo.empty());
  });
  ASSERT_TRUE(host.run("panels-save-apply")) << host.h.failure;
}

TEST(PanelsWindow, TheListSearchesNamesAndItsRowMenuDeletes) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  Adjustments bright;
  bright.exposure = 1.0f;
  // Two names hold the searched word in different case, and one lacks it. The one with a changed
  // exposure is last, so applying the wrong preset would show.
  host.app().presets = {new_preset("Alpha", Adjustments{}, false),
                        new_preset("Film Look", Adjustments{}, false),
                        new_preset("FILM", bright, false)};
  host.app().looks_tab = true;
  host.idle();
  host.click("preset-search");
  // Typed in lower case, yet it must find both \"Film Look\" and \"FILM\": the search ignores
  // case.
  host.type("film");
  host.check([](DevelopHost& h) {
    EXPECT_FALSE(h.drawn("Alpha"));
    EXPECT_TRUE(h.drawn("Film Look") && h.drawn("FILM"));
  });
  host.click("FILM");
  host.check([](DevelopHost& h) {
    // The selection is the index in the library and not the row in the filtered list. \"FILM\" is
    // the second row on show but preset 2.
    EXPECT_EQ(h.app().selected_preset, 2u);
    EXPECT_EQ(h.photo().edits.exposure, 1.0f);
  });
  // The right button opens the row's menu, from which the next click picks an entry.
  host.click("FILM", {0.5f, 0.5f}, 1);
  host.click("Delete from preset library");
  host.check([](DevelopHost& h) {
    ASSERT_EQ(h.app().presets.size(), 2u);
    EXPECT_EQ(h.app().presets[1].name, "Film Look");
    // The selection is cleared with the deleted preset. Kept at 2, it would point past the end of
    // the two that are left.
    EXPECT_FALSE(h.app().selected_preset.has_value());
  });
  ASSERT_TRUE(host.run("panels-list")) << host.h.failure;
}

// How far right the text of a row reaches: the last column, within the
// row's middle band, with a point much brighter than the card behind it.
float inked_right_end(const shell::RgbaImage& image, const ImRect& row) {
  // A row without bright points gives its own left edge, which the caller turns into a reach of 0.
  float right = row.Min.x;
  for (float x = row.Min.x; x < row.Max.x; ++x) {
    // Three pixels at the top and the bottom are left out, so that the row's edges do not count as
    // text.
    for (float y = row.Min.y + 3; y < row.Max.y - 3; ++y) {
      // Columns are visited from left to right, so the last hit wins. Adding 1 gives the column's
      // right side, and the result can be compared with a text width.
      if (pixel(image, x, y).g > 120) right = x + 1;
    }
  }
  return right;
}

// Names with "##" in them show whole in the presets list and the history,
// and a preset's long hover text wraps on the screen.
TEST(PanelsWindow, UserTextsShowWholeAndALongHoverTextStaysOnTheScreen) {
  SKIP_WITHOUT_DISPLAY();
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  Preset bright = new_preset("Bright##x", Adjustments{}, false);
  bright.notes = {"Not imported: ToneCurvePV2012, ParametricShadowSplit, "
                  "ParametricMidtoneSplit, ParametricHighlightSplit, SplitToningBalance, "
                  "LensProfileEnable, AutoLateralCA, PostCropVignetteAmount and GrainAmount"};
  host.app().presets = {bright};
  Photo& photo = host.photo();
  reconcile_history(photo.history, photo.edits);
  // Pushed by hand because the test needs a label with \"##\" in it, whatever the recording code
  // would write.
  photo.history.steps.push_back({"Preset: Bright##x", 0, photo.edits});
  // The cursor has to follow the step that was pushed, as it is now the current one.
  photo.history.cursor = 1;
  const std::string row = ui::history_row_text(1, "Preset: Bright##x");
  std::optional<shell::RgbaImage> history, looks;
  ImRect history_row, preset_row;
  // Each row pictured with where it lies.
  const auto picture = [&host](std::optional<shell::RgbaImage>& image, ImRect& place,
                               std::string name) {
    // The place and the picture are taken in the same step, so both belong to one frame. The name
    // is captured by value, because the helper's parameter is gone when the step runs.
    host.then([&host, &image, &place, name](Harness& h, shell::Frame& frame) {
      place = host.rect(name);
      capture_into(image)(h, frame);
    });
    host.idle();
  };
  host.idle(2);
  picture(history, history_row, row);
  host.then([](Harness& h, shell::Frame&) { h.app.looks_tab = true; });
  host.idle(2);
  // Moves the pointer off the list, so that a hovered row's highlight or hover text does not get
  // into the picture.
  host.park_pointer();
  picture(looks, preset_row, "Bright##x");
  host.check([&](DevelopHost&) {
    ASSERT_TRUE(history && looks);
    // CalcTextSize measures the whole string by default, including what follows \"##\". It needs
    // the current font and is therefore called inside a step.
    const auto width = [](const char* text) { return ImGui::CalcTextSize(text).x; };
    // Both rows go through the same checks: the picture, the row's place, the full text, and the
    // text as it would look if Dear ImGui treated \"##\" as the start of a hidden id.
    for (const auto& [image, r, shown, cut] :
         {std::tuple{&*history, history_row, row.c_str(), "01  Preset: Bright"},
          std::tuple{&*looks, preset_row, "Bright##x", "Bright"}}) {
      SCOPED_TRACE(shown);
      const float reach = inked_right_end(*image, r) - r.Min.x;
      // The text must reach clearly beyond the shortened form. The next check then holds it to the
      // full width within 4 pixels.
      EXPECT_GT(reach, width(cut) + 8.0f) << "cut at the ##";
      EXPECT_NEAR(reach, width(shown), 4.0f);
    }
  });
  // Hovered, the row's notes show on the screen, wrapped.
  host.then([](Harness& h, shell::Frame&) { h.move(ImVec2(60, 0)); });
  host.then([&host](Harness& h, shell::Frame&) { h.move(host.point("Bright##x")); });
  host.idle(3);
  host.check([&](DevelopHost& h) {
    // The note comes first and the hint follows on a line of its own. The lookup needs the exact
    // text.
    const std::string hover = bright.notes[0] + "\nClick to apply supported settings";
    ASSERT_TRUE(h.drawn(hover)) << "no hover text";
    const ImRect text = h.rect(hover);
    EXPECT_LE(text.GetWidth(), ui::HOVER_TEXT_WIDTH);
    // Each layout fault is reported by itself, and the loop goes on to the next.
    for (const std::string& fault : layout_faults(h.rects.drawn)) ADD_FAILURE() << fault;
  });
  ASSERT_TRUE(host.run("panels-user-texts")) << host.h.failure;
}

TEST(PanelsWindow, TheLeftCardShowsWhatTheWorkspaceAndThePhotoHave) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    std::function<void(StudioApp&)> setup;
    // Labels that must be drawn, and below them labels that must not be. The second list catches a
    // message that belongs to another state.
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  PreviewInfo loaded;
  loaded.source_size = {6000, 4000};
  loaded.preview_size = {4096, 2731};
  // 1499.6 ms, so that the card's \"1500 ms\" shows rounding; cutting off the fraction would give
  // 1499.
  loaded.load_time = std::chrono::microseconds(1'499'600);
  const std::string times = " \xC3\x97 ";
  const std::vector<Case> cases = {
      {"Prepare with every photo filtered out",
       [](StudioApp& app) {
         app.prepare_view = true;
         // No active photo while the library still has some is how the app looks when the filters
         // hide everything. An empty library has its own message.
         app.library.active.reset();
       },
       {"SOURCE", "No photo shown",
        "The filters hide every photo. Clear or change them to compose one.", "Import photos"},
       {"photo-1.jpg", "Start a new edit", "Drop photos on the canvas or add a collection."}},
      {"Prepare before the preview arrived",
       [](StudioApp& app) {
         app.prepare_view = true;
         // Without a record of the preview the card must leave out its size lines and still name
         // the photo.
         app.photo_media.clear();
       },
       {"SOURCE", "photo-1.jpg", "Compose the original scan, then develop the positive."},
       {"Original", "Start a new edit"}},
      {"Prepare with the preview's record",
       [loaded](StudioApp& app) {
         app.prepare_view = true;
         app.photo_media[1] = loaded;
       },
       {"Original", "6000" + times + "4000", "Preview", "4096" + times + "2731",
        "CPU load 1500 ms"},
       {}},
      {"Develop with every photo filtered out",
       [](StudioApp& app) { app.library.active.reset(); },
       {"History", "Looks",
        "The filters hide every photo. Clear or change them to see a photo's history."},
       {"Edit history", "SOURCE", "Import a photo to begin its history."}},
      // The photos stay gone from here on.
      {"Prepare with an empty library",
       [](StudioApp& app) {
         app.prepare_view = true;
         app.library.active.reset();
         // The loop does not bring the photos back, so the cases that need one have to stand above
         // this one.
         app.library.photos.clear();
         app.library.selection.clear();
       },
       {"SOURCE", "Start a new edit", "Drop photos on the canvas or add a collection.",
        "Import photos"},
       {"photo-1.jpg", "No photo shown"}},
      {"Develop with an empty library",
       [](StudioApp& app) {
         // Needed again, since the loop makes photo 1 active before each setup.
         app.library.active.reset();
         app.library.photos.clear();
         app.library.selection.clear();
       },
       {"History", "Looks", "Import a photo to begin its history."},
       {"Edit history", "SOURCE"}},
      {"Looks with an empty library and a search",
       [](StudioApp& app) {
         app.looks_tab = true;
         app.presets.clear();
         app.preset_search = "film";
         app.library.selection.clear();
       },
       {"Save a grade to reuse it across photos, or import Quorl / Lightroom XMP presets.",
        "0 saved \xC2\xB7 applies to 0 selected", "PRESETS"},
       {"Edit history"}},
  };
  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  const StudioApp& start = host.app();
  // A copy, because one of the cases clears the map that it comes from.
  const PreviewInfo first_info = start.photo_media.at(1);
  for (const Case& c : cases) {
    host.then([&c, first_info](Harness& h, shell::Frame&) {
      // Brings the shared state back to Develop with photo 1 active and its preview known, then
      // lets the case's setup change it. The setup must come last.
      h.app.prepare_view = false;
      h.app.looks_tab = false;
      h.app.library.active = 1;
      h.app.photo_media[1] = first_info;
      c.setup(h.app);
    });
    host.idle();
    host.check([&c](DevelopHost& h) {
      SCOPED_TRACE(c.name);
      for (const std::string& label : c.shown) EXPECT_TRUE(h.drawn(label)) << label;
      for (const std::string& label : c.absent) EXPECT_FALSE(h.drawn(label)) << label;
    });
  }
  // The one button of the card that starts an import.
  host.then([](Harness& h, shell::Frame&) { h.app.prepare_view = true; });
  host.idle();
  host.click("Import photos");
  // The panel only raises a flag for the import; no dialog opens in this test.
  host.check([](DevelopHost& h) { EXPECT_TRUE(h.app().import_requested); });
  ASSERT_TRUE(host.run("panels-left-card")) << host.h.failure;
}

// The media worker's answer for photo 1: a small image made for the
// thumbnails alone, or the photo's preview, of a 1200 x 1000 source.
MediaEvent loaded_photo(bool thumbnail_only) {
  MediaEvent::Loaded loaded;
  // The small image keeps the proportions of the source: 256 * 1000 / 1200 is 213.3, hence 213
  // rows.
  loaded.preview = thumbnail_only ? rainbow_preview(256, 213) : rainbow_preview(1200, 1000);
  loaded.preview.info.source_size = {1200, 1000};
  // Different times for the two loads let the checks tell whose figures are on show.
  loaded.preview.info.load_time = std::chrono::milliseconds(thumbnail_only ? 10 : 40);
  // Two by two pixels of four bytes each make the 16 bytes.
  loaded.thumbnail = ColorImage{2, 2, std::vector<std::uint8_t>(16, 200)};
  loaded.thumbnail_mono = loaded.thumbnail;
  loaded.id = 1;
  loaded.thumbnail_only = thumbnail_only;
  return MediaEvent{std::move(loaded)};
}

// A load for the tile's thumbnails is no preview: neither the SOURCE card
// nor "Image details" gives its size and time as the preview's, until the
// preview itself has come.
TEST(PanelsWindow, PreviewFiguresComeOnlyFromAPreview) {
  SKIP_WITHOUT_DISPLAY();
  const std::string times = " \xC3\x97 ";
  const std::string dot = " \xC2\xB7 ";
  struct Case {
    const char* name;
    bool thumbnail_only;
    std::vector<std::string> source_card;  // the left card, in Prepare
    std::vector<std::string> details;      // "Image details", in either workspace
  };
  // The order matters, because the second load is applied on top of the first: the thumbnail load
  // must show no figures, and the preview then brings its own.
  const Case cases[] = {
      {"thumbnails only", true, {}, {}},
      {"the preview",
       false,
       {"Original", "1200" + times + "1000", "Preview", "CPU load 40 ms"},
       {"Source  1200" + times + "1000", "Preview 1200" + times + "1000" + dot + "RGBA8 sRGB",
        "CPU load 40.0 ms" + dot + "upload 0.0 ms"}},
  };
  // Every figure either card could show of the two loads.
  std::vector<std::string> any = {"256" + times + "213",
                                  "CPU load 10 ms",
                                  "Preview 256" + times + "213" + dot + "RGBA8 sRGB",
                                  "Reduced-resolution preview",
                                  "CPU load 10.0 ms" + dot + "upload 0.0 ms"};
  // With both cases' figures added, the list can be checked in full each time, for what must show
  // and for what must not.
  for (const Case& c : cases) {
    any.insert(any.end(), c.source_card.begin(), c.source_card.end());
    any.insert(any.end(), c.details.begin(), c.details.end());
  }
  DevelopHost host;
  // A workspace with one photo whose preview has not arrived. The loads below are the first that
  // the app hears of.
  host.h.app = workspace(1);
  // "Image details" opened as a click would, once the card has drawn it.
  host.idle();
  host.then([](Harness&, shell::Frame&) {
    for (ImGuiWindow* window : GImGui->Windows) {
      // Dear ImGui builds a child window's name from its parent's name, a slash, its own name and
      // an id, so the window is found by the middle part.
      if (std::string_view(window->Name).find("/parameter-scroll_") != std::string_view::npos) {
        // The open state of a collapsible section is kept in its window's storage under the
        // section's id; 1 means open.
        window->DC.StateStorage->SetInt(window->GetID("Image details"), 1);
      }
    }
  });
  for (const Case& c : cases) {
    host.then([&c](Harness& h, shell::Frame& frame) {
      // Applied inside a frame, since uploading the thumbnails needs that frame.
      apply_media_event(h.app, loaded_photo(c.thumbnail_only), window_thumbnail_uploader(frame));
    });
    for (const bool prepare : {true, false}) {
      host.then([prepare](Harness& h, shell::Frame&) { h.app.prepare_view = prepare; });
      host.idle();
      host.check([&c, &any, prepare](DevelopHost& h) {
        SCOPED_TRACE(std::string(c.name) + (prepare ? ", Prepare" : ", Develop"));
        // This line belongs to the opened details. Without it the figures would be missing simply
        // because the section is closed, and the checks for absence would prove nothing.
        ASSERT_TRUE(h.drawn("Curve LUT updates 0")) << "the details are not shown";
        ASSERT_EQ(h.drawn("SOURCE"), prepare);
        // "Image details" closes the inspector in both workspaces.
        std::vector<std::string> shown = c.details;
        if (prepare) shown.insert(shown.end(), c.source_card.begin(), c.source_card.end());
        for (const std::string& figure : any) {
          // Each figure is checked both ways: drawn when this case and workspace call for it,
          // absent otherwise.
          const bool expected = std::find(shown.begin(), shown.end(), figure) != shown.end();
          EXPECT_EQ(h.drawn(figure), expected) << figure;
        }
      });
    }
  }
  ASSERT_TRUE(host.run("panels-preview-figures")) << host.h.failure;
}

// Takes the worker's repaint requests and does nothing with them: the test draws its own frames
// and polls for the worker's events.
class CountingRepaint final : public RepaintHook {
 public:
  void request_repaint() override {}
};

// A folder dialog that stays open until the test lets it answer, as the
// user's own dialog would while they look.
class HeldFolderDialog final : public FileDialogs {
 public:
  // The folder is fixed here and handed out when the answer comes.
  explicit HeldFolderDialog(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~HeldFolderDialog() override { answer(); }
  // A successful result with an empty optional inside: the dialog worked, but no file was chosen.
  Result<std::optional<Paths>> open_files(const OpenFilesDialog&) override {
    return std::optional<Paths>();
  }
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog&) override {
    return std::optional<std::filesystem::path>();
  }
  Result<std::optional<std::filesystem::path>> pick_folder(const PickFolderDialog&) override {
    std::unique_lock lock(mutex_);
    // The predicate covers an answer given before the wait began as well as wake-ups without
    // cause. The time limit turns a forgotten answer into a failure instead of a hang.
    if (!answered_.wait_for(lock, test::kWaitLimit, [&] { return answer_; }))
      ADD_FAILURE() << "the test never answered the folder dialog";
    return std::optional<std::filesystem::path>(folder_);
  }
  void answer() {
    // The flag changes under the mutex, so a waiter cannot miss the notification between testing
    // the flag and going to sleep.
    std::lock_guard lock(mutex_);
    answer_ = true;
    answered_.notify_all();
  }

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::condition_variable answered_;
  // Guarded by mutex_. Once true it stays true, so later calls of pick_folder return at once.
  bool answer_ = false;
};

// The preset worker's next event, waited for up to 30 s; none if it never came.
std::optional<PresetEvent> next_preset_event(PresetWorker& worker) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<PresetEvent> event;
  // Polls before it looks at the clock, so an event that is already there is taken at once. The
  // loop ends with either an event or an empty optional.
  while (!(event = poll_preset_event(worker)) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return event;
}

TEST(PanelsWindow, APresetImportIsCancelledBesideItsSpinner) {
  SKIP_WITHOUT_DISPLAY();
  const std::filesystem::path folder = std::filesystem::path(QUORL_TESTDATA) / "xmp";
  // Held by both the test and the worker, because the test has to answer it while the worker is
  // waiting.
  auto dialog = std::make_shared<HeldFolderDialog>(folder);
  auto worker = spawn_preset_worker(std::make_shared<CountingRepaint>(), dialog);
  // Must come before the worker is moved out of the result below, which holds an error if the
  // start failed.
  ASSERT_TRUE(worker) << worker.error();

  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  host.app().preset_worker = std::move(*worker);
  host.app().looks_tab = true;
  host.idle();
  host.click("Import\xE2\x80\xA6");
  host.click("Folder with subfolders\xE2\x80\xA6");
  host.idle();
  host.check([](DevelopHost& h) {
    // The dialog has not been answered, so the operation is certain to be still running at this
    // point.
    ASSERT_TRUE(h.app().preset_worker->busy);
    EXPECT_FALSE(h.app().preset_worker->cancel->load());
    // On the spinner's line, after its text.
    const ImRect spinner = h.rect("presets/Cancel");
    EXPECT_GT(spinner.GetWidth(), 0.0f);
  });
  host.click("presets/Cancel");
  // The order matters: the cancel flag is seen to be set first, and then the dialog answers. The
  // worker thus comes back from the dialog with the flag already up and reports a cancellation
  // instead of an import.
  host.check([dialog](DevelopHost& h) {
    EXPECT_TRUE(h.app().preset_worker->cancel->load());
    dialog->answer();
  });
  // The frame's part: the worker's answer is applied as the editor does.
  host.then([](Harness& h, shell::Frame&) {
    // Blocks this frame until the worker has reported, which spares the test from guessing how
    // many frames that takes.
    std::optional<PresetEvent> event = next_preset_event(*h.app.preset_worker);
    ASSERT_TRUE(event.has_value()) << "the worker did not answer";
    EXPECT_TRUE(std::holds_alternative<PresetEvent::Cancelled>(event->value));
    apply_preset_event(h.app, std::move(*event));
  });
  host.idle();
  host.check([](DevelopHost& h) {
    EXPECT_FALSE(h.app().preset_worker->busy);
    // A cancelled import leaves no review behind, although the dialog did return a folder.
    EXPECT_FALSE(h.app().import_review.has_value());
    EXPECT_EQ(h.app().status, "Preset file operation cancelled");
    EXPECT_FALSE(h.drawn("presets/Cancel"));
  });
  ASSERT_TRUE(host.run("panels-preset-cancel")) << host.h.failure;
}

TEST(PanelsWindow, TheSharedXmpPresetsJoinTheLibraryThroughTheReview) {
  SKIP_WITHOUT_DISPLAY();
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(QUORL_TESTDATA) / "xmp")) {
    files.push_back(entry.path());
  }
  // A directory is listed in no particular order; sorting makes each run import the files in the
  // same one.
  std::sort(files.begin(), files.end());
  auto dialogs = std::make_shared<ScriptedDialogs>();
  // The answer is queued before the worker starts, so the dialog returns at once with these files.
  dialogs->push_open_answer(std::optional<Paths>(files));
  auto worker = spawn_preset_worker(std::make_shared<CountingRepaint>(), dialogs);
  ASSERT_TRUE(worker) << worker.error();

  DevelopHost host;
  with_photo(host.h, rainbow_preview());
  host.app().preset_worker = std::move(*worker);
  // A preset already in the library, used to try a second file operation and to show that imported
  // ones are added after it.
  host.app().presets = {new_preset("Mine", Adjustments{}, false)};
  host.app().looks_tab = true;
  host.idle();
  host.click("Import\xE2\x80\xA6");
  host.click("Preset files\xE2\x80\xA6");
  host.check([](DevelopHost& h) { EXPECT_TRUE(h.app().preset_worker->busy); });
  // While the import runs, another file operation is refused.
  host.click("Mine", {0.5f, 0.5f}, 1);
  host.click("Export this preset\xE2\x80\xA6");
  host.check([](DevelopHost& h) {
    EXPECT_EQ(h.app().error, "A preset file operation is already running");
  });
  // The frame's part: the worker's report becomes the review.
  auto names = std::make_shared<std::vector<std::string>>();
  host.then([names](Harness& h, shell::Frame&) {
    std::optional<PresetEvent> event = next_preset_event(*h.app.preset_worker);
    ASSERT_TRUE(event.has_value()) << "the worker did not answer";
    auto* imported = std::get_if<PresetEvent::Imported>(&event->value);
    ASSERT_NE(imported, nullptr);
    // The names are copied out first, because the presets are moved into the review just below.
    for (const Preset& p : imported->import.presets) names->push_back(p.name);
    h.app.import_review = std::move(imported->import.presets);
    h.app.import_review_skipped = std::move(imported->import.skipped);
  });
  host.idle();
  host.check([files](DevelopHost& h) {
    ASSERT_TRUE(h.app().import_review.has_value());
    // Each chosen file ends up either as a preset to review or in the skipped list; none may
    // vanish without a word.
    EXPECT_EQ(h.app().import_review->size() + h.app().import_review_skipped.size(), files.size());
    EXPECT_TRUE(h.drawn("Add to preset library"));
  });
  host.click("Add to preset library");
  host.idle();  // the list is drawn before the review adds
  host.check([names](DevelopHost& h) {
    const auto& presets = h.app().presets;
    // The imported presets and \"Mine\", which stays first. That is why preset i + 1 is compared
    // with name i below.
    ASSERT_EQ(presets.size(), names->size() + 1);
    for (std::size_t i = 0; i < names->size(); ++i) EXPECT_EQ(presets[i + 1].name, (*names)[i]);
    EXPECT_EQ(h.app().status, "Imported " + std::to_string(names->size()) +
                                  " preset(s) \xC2\xB7 duplicates skipped; name conflicts renamed");
    EXPECT_FALSE(h.app().import_review.has_value());
    // The rows follow the library's order down the list.
    float y = h.rect("Mine").Min.y;
    for (const std::string& name : *names) {
      if (!h.drawn(name)) continue;  // below the list's fold
      EXPECT_GT(h.rect(name).Min.y, y) << name;
      y = h.rect(name).Min.y;
    }
    // The loop above skips names that are not drawn, so at least the first must be, or the order
    // would have been checked on nothing. The message lists the drawn labels and is built only on
    // failure.
    EXPECT_TRUE(h.drawn((*names)[0])) << [&] {
      std::string all;
      for (const auto& [label, r] : h.rects.rects) all += label + "|";
      return all;
    }();
  });
  ASSERT_TRUE(host.run("panels-import")) << host.h.failure;
}

}  // namespace
}  // namespace quorl::test
