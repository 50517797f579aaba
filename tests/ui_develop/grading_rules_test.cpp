// The pointer rules, geometry and colours of the curve editor, the grading
// wheel and the mixer, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/support/results.h"
#include "ui/grading/grading_ui.h"

namespace quorl::ui {
namespace {

// A 400 × 400 plot: curve (x, y) sits at (100 + 400 x, 500 − 400 y).
const ScreenRect kPlot{100.0f, 100.0f, 500.0f, 500.0f};

// curve_from_points returns a result that value_of unwraps, so list only points it accepts.
Curve curve_of(std::initializer_list<CurvePoint> points) {
  return quorl::test::value_of(curve_from_points(std::vector<CurvePoint>(points)));
}

TEST(CurveHitTest, TheNearestPointWithinFourteenPointsTheEarlierOnATie) {
  // On kPlot the two middle points lie at (300, 300) and (308, 300), 8 points apart, so their
  // reach overlaps and the nearer one has to be chosen.
  const Curve curve = curve_of({{0, 0}, {0.5f, 0.5f}, {0.52f, 0.5f}, {1, 1}});
  struct Case {
    ImVec2 at;
    std::optional<std::size_t> hit;
  };
  // The reach includes its limit: 14 points away hits, 14.01 misses. A NAN coordinate must give no
  // hit and not fall through to some index.
  const Case cases[] = {
      {{304.0f, 300.0f}, 1},           // 4 points from both: the lower index
      {{307.0f, 300.0f}, 2},           // nearer the second
      {{300.0f, 314.0f}, 1},           // exactly 14 points away
      {{300.0f, 314.01f}, std::nullopt},
      {{100.0f, 500.0f}, 0},
      {{500.0f, 100.0f}, 3},
      {{NAN, 300.0f}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hit_test_curve_point(kPlot, c.at, curve), c.hit) << c.at.x << ", " << c.at.y;
  }
}

CurvePointer click_at(ImVec2 at) {
  CurvePointer pointer;
  pointer.clicked = true;
  pointer.position = at;
  return pointer;
}

TEST(CurvePointer, AClickSelectsAPointOrInsertsOneWhereTheRulesAllow) {
  Curve sixteen = curve_of({{0, 0}, {1, 1}});
  // Two ends and fourteen points at x = 1/15 to 14/15 make sixteen, spaced far wider than the
  // smallest allowed gap.
  for (int i = 1; i <= 14; ++i) insert_curve_point(sixteen, {float(i) / 15.0f, 0.5f});
  // Stops here if an insertion was refused; otherwise the "a full curve" case would test a curve
  // with room left.
  ASSERT_EQ(sixteen.count, 16u);
  struct Case {
    const char* name;
    Curve curve;
    ImVec2 at;
    std::optional<std::size_t> selected;
    std::uint32_t count;
  };
  // Each refusal has one cause. At (300.05, 110) x is 0.500125, only 0.000125 from its neighbour,
  // with 1/4096 about 0.000244. At (105, 120) x is 0.0125 and no point is within reach, so only
  // the full count can refuse it.
  const Case cases[] = {
      {"on a point", curve_of({{0, 0}, {0.5f, 0.5f}, {1, 1}}), {302, 303}, 1, 3},
      {"on empty plot", curve_of({{0, 0}, {1, 1}}), {200, 200}, 1, 3},
      {"on the left border", curve_of({{0, 0}, {1, 1}}), {100, 300}, std::nullopt, 2},
      {"in the margin right of the plot", curve_of({{0, 0}, {1, 1}}), {510, 300}, std::nullopt, 2},
      // Far on screen, but closer than 1/4096 to x = 0.5.
      {"too close to a point in x", curve_of({{0, 0}, {0.5f, 0.5f}, {1, 1}}), {300.05f, 110},
       std::nullopt, 3},
      {"a full curve", sixteen, {105, 120}, std::nullopt, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Curve curve = c.curve;
    CurveEditState state;
    // Starts with a selection so that an empty result shows the refused click cleared it, not that
    // nothing was ever selected.
    state.selected = 0;
    apply_curve_pointer(state, curve, kPlot, click_at(c.at), 0.15f);
    EXPECT_EQ(state.selected, c.selected);
    EXPECT_EQ(curve.count, c.count);
    EXPECT_FALSE(state.drag.has_value());
  }
  // The inserted point lies under the pointer.
  Curve curve = curve_of({{0, 0}, {1, 1}});
  CurveEditState state;
  apply_curve_pointer(state, curve, kPlot, click_at({200, 200}), 0.15f);
  // From the screen: (200 - 100) / 400 = 0.25 and (500 - 200) / 400 = 0.75.
  EXPECT_FLOAT_EQ(curve.points[1].x, 0.25f);
  EXPECT_FLOAT_EQ(curve.points[1].y, 0.75f);
}

// A drag from `from` through `path`, with Shift held from `shift_from` on.
struct DragResult {
  Curve curve;
  CurveEditState state;
  std::vector<CurvePoint> positions;  // of the dragged point after each step
};
// Plays the events of one gesture through apply_curve_pointer: a first step that starts the drag,
// further moves, then a release. `path` must not be empty, since the release happens at its last
// position.
DragResult drag(Curve curve, ImVec2 from, const std::vector<ImVec2>& path,
                std::size_t shift_from = SIZE_MAX, float fine = 0.15f) {
  DragResult result{curve, {}, {}};
  for (std::size_t i = 0; i < path.size(); ++i) {
    CurvePointer pointer;
    pointer.drag_started = i == 0;
    pointer.dragging = true;
    // The origin stays the same for the whole gesture; travel is measured from it and not from the
    // previous step.
    pointer.press_origin = from;
    pointer.position = path[i];
    // The default of SIZE_MAX is never reached by `i`, which means no Shift at all.
    pointer.shift = i >= shift_from;
    apply_curve_pointer(result.state, result.curve, kPlot, pointer, fine);
    // A refused insertion leaves no drag and so no positions; check for that before indexing them.
    if (result.state.drag) result.positions.push_back(result.curve.points[result.state.drag->index]);
  }
  CurvePointer stop;
  stop.drag_stopped = true;
  stop.position = path.back();
  apply_curve_pointer(result.state, result.curve, kPlot, stop, fine);
  return result;
}

TEST(CurvePointer, ADragMovesThePointWithinItsNeighboursAndTheSquare) {
  const Curve three = curve_of({{0, 0}, {0.5f, 0.5f}, {0.75f, 0.6f}, {1, 1}});
  {
    SCOPED_TRACE("past the right neighbour and back");
    // The point starts at 300 on screen and its right neighbour is at 400. Travel of 150 would
    // give 0.5 + 0.375 = 0.875, so it stops one gap short of 0.75. Back at 260 the travel is -40,
    // or -0.1, giving 0.4: the distance lost at the stop is not carried along.
    auto r = drag(three, {300, 300}, {{450, 300}, {480, 300}, {260, 300}});
    EXPECT_FLOAT_EQ(r.positions[0].x, 0.75f - CURVE_POINT_GAP);
    EXPECT_FLOAT_EQ(r.positions[1].x, 0.75f - CURVE_POINT_GAP);
    EXPECT_FLOAT_EQ(r.positions[2].x, 0.4f);
    EXPECT_FALSE(r.state.drag.has_value());
    EXPECT_EQ(r.state.selected, 1u);
  }
  {
    SCOPED_TRACE("the first point, up and far above the plot");
    // The sideways travel of 80 is ignored because the first point keeps x = 0. Going up 100 gives
    // 0.25; going up 1400 would give 3.5 and is held at 1.
    auto r = drag(three, {100, 500}, {{180, 400}, {300, -900}});
    EXPECT_FLOAT_EQ(r.positions[0].x, 0.0f);
    EXPECT_FLOAT_EQ(r.positions[0].y, 0.25f);
    EXPECT_FLOAT_EQ(r.positions[1].y, 1.0f);
  }
  {
    SCOPED_TRACE("the last point moves vertically only");
    // 80 points down is 0.2 of the plot, so y falls from 1 to 0.8 while x stays at 1.
    auto r = drag(three, {500, 100}, {{420, 180}});
    EXPECT_FLOAT_EQ(r.positions[0].x, 1.0f);
    EXPECT_FLOAT_EQ(r.positions[0].y, 0.8f);
  }
}

TEST(CurvePointer, ShiftScalesTheWholeTravelByTheFineDragFactor) {
  const Curve three = curve_of({{0, 0}, {0.5f, 0.5f}, {1, 1}});
  // 100 points right and 40 down: 0.25 and -0.1 of the plot.
  auto fine = drag(three, {300, 300}, {{400, 340}}, 0);
  EXPECT_FLOAT_EQ(fine.positions[0].x, 0.5f + 0.25f * 0.15f);
  EXPECT_FLOAT_EQ(fine.positions[0].y, 0.5f - 0.1f * 0.15f);
  // Shift pressed halfway: the point jumps to the scaled whole travel.
  auto halfway = drag(three, {300, 300}, {{340, 300}, {400, 300}}, 1, 0.5f);
  EXPECT_FLOAT_EQ(halfway.positions[0].x, 0.6f);
  // The factor applies to all 100 points: 0.5 + 0.125 = 0.625. Scaling only the 60 points
  // travelled after Shift went down would give 0.675.
  EXPECT_FLOAT_EQ(halfway.positions[1].x, 0.5f + 0.25f * 0.5f);
}

TEST(CurvePointer, ADragFromEmptyPlotInsertsWhereTheButtonWentDown) {
  // The first drag event already has the pointer 60 points from the press, so insertion has to use
  // the press origin and then add 60 / 400 = 0.15.
  auto r = drag(curve_of({{0, 0}, {1, 1}}), {200, 400}, {{260, 400}});
  ASSERT_EQ(r.curve.count, 3u);
  // Inserted at the press, (0.25, 0.25), then moved by the travel.
  EXPECT_FLOAT_EQ(r.curve.points[1].x, 0.25f + 0.15f);
  EXPECT_FLOAT_EQ(r.curve.points[1].y, 0.25f);
  // A drag whose insertion is refused drags nothing.
  auto refused = drag(curve_of({{0, 0}, {1, 1}}), {100, 300}, {{200, 300}});
  // The press is on the left border, where x equals the first point's. The pointer ends at (200,
  // 300), where a point could go in, so this also shows that the later position does not earn a
  // second try.
  EXPECT_EQ(refused.curve.count, 2u);
  EXPECT_FALSE(refused.state.selected.has_value());
}

TEST(CurvePointer, ARightClickRemovesOnlyInteriorPointsAndClearsTheSelection) {
  struct Case {
    const char* name;
    ImVec2 at;
    std::uint32_t count;
    bool cleared;
  };
  // An end point survives the right click, yet the selection is still cleared; a right click that
  // hits no point leaves both alone.
  const Case cases[] = {
      {"an interior point", {300, 300}, 3, true},
      {"the first point", {100, 500}, 4, true},
      {"the last point", {500, 100}, 4, true},
      {"empty plot", {200, 150}, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Curve curve = curve_of({{0, 0}, {0.5f, 0.5f}, {0.75f, 0.6f}, {1, 1}});
    CurveEditState state;
    // Not the index under any of the clicks, so clearing is shown to cover a selection on another
    // point too.
    state.selected = 2;
    CurvePointer pointer;
    pointer.secondary_clicked = true;
    pointer.position = c.at;
    apply_curve_pointer(state, curve, kPlot, pointer, 0.15f);
    EXPECT_EQ(curve.count, c.count);
    EXPECT_EQ(state.selected.has_value(), !c.cleared);
    if (c.count == 3) {
      EXPECT_FLOAT_EQ(curve.points[1].x, 0.75f);
      EXPECT_FLOAT_EQ(curve.points[2].x, 1.0f);
      // The later points move down one place and the slot they free is zeroed, so no stale point
      // remains beyond `count`.
      EXPECT_EQ(curve.points[3].x, 0.0f);
      EXPECT_EQ(curve.points[3].y, 0.0f);
    }
  }
}

TEST(CurveGeometry, ScreenAndCurveCoordinatesMapBothWays) {
  const ImVec2 p = curve_to_screen(kPlot, {0.25f, 0.75f});
  EXPECT_FLOAT_EQ(p.x, 200.0f);
  EXPECT_FLOAT_EQ(p.y, 200.0f);
  const CurvePoint back = screen_to_curve(kPlot, {200.0f, 200.0f});
  EXPECT_FLOAT_EQ(back.x, 0.25f);
  EXPECT_FLOAT_EQ(back.y, 0.75f);
  // Unclamped this would be (-0.15, -1); both coordinates are held to the unit square, hence the
  // exact comparison below.
  const CurvePoint outside = screen_to_curve(kPlot, {40.0f, 900.0f});
  EXPECT_EQ(outside.x, 0.0f);
  EXPECT_EQ(outside.y, 0.0f);
}

// A wheel of 150 points: disc radius 63.
constexpr float kRadius = 63.0f;

// Offsets run from the wheel's centre in screen points with y downwards, so a negative y is above
// the centre.
WheelPointer at(float x, float y) {
  WheelPointer pointer;
  pointer.offset = ImVec2(x, y);
  return pointer;
}

TEST(WheelPointer, PlacesHueAndSaturationFromThePointer) {
  struct Case {
    const char* name;
    WheelPointer pointer;
    Wheel before;
    float hue;
    float saturation;
  };
  // Alt is tested within a drag: the pointer is straight below, which would otherwise set the hue
  // to 270.
  WheelPointer alt = at(0, 30);
  alt.dragging = true;
  alt.alt = true;
  WheelPointer shift_click = at(0.6f, 0);
  shift_click.shift = true;
  // Saturation is distance over radius, held to 1: 31.5 / 63 = 0.5. The exact centre has no angle,
  // so the old hue of 40 stays. At 0.6 points the hue is still taken from the pointer, but the
  // saturation of about 0.0095 snaps to 0 unless Shift is down.
  const Case cases[] = {
      {"the centre", at(0, 0), {40, 0.5f, 0}, 40, 0},
      {"0.6 points right of the centre", at(0.6f, 0), {40, 0.5f, 0}, 0, 0},
      {"beyond the disc, up", at(0, -100), {}, 90, 1},
      {"half way to the left", at(-31.5f, 0), {}, 180, 0.5f},
      {"straight below", at(0, 20), {}, 270, 20.0f / kRadius},
      {"with Alt the hue stays", alt, {40, 0.5f, 0}, 40, 30.0f / kRadius},
      {"a Shift click does not snap", shift_click, {40, 0.5f, 0}, 0, 0.6f / kRadius},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wheel wheel = c.before;
    // Replaces the zero from the table, so a placement that touched the luminance would show.
    wheel.luminance = 0.3f;
    apply_wheel_pointer(wheel, kRadius, c.pointer);
    EXPECT_NEAR(wheel.hue, c.hue, 1e-4f);
    EXPECT_NEAR(wheel.saturation, c.saturation, 1e-6f);
    EXPECT_EQ(wheel.luminance, 0.3f);
    // Angles below the centre must wrap into the range: straight down is 270 and not -90.
    EXPECT_GE(wheel.hue, 0.0f);
    EXPECT_LT(wheel.hue, 360.0f);
  }
}

TEST(WheelPointer, AShiftDragMovesTheMarkerATenthOfThePointer) {
  Wheel wheel{0.0f, 0.5f, 0.0f};  // marker 31.5 points right of the centre
  WheelPointer pointer = at(500, 500);  // where the pointer is does not count
  pointer.dragging = true;
  pointer.shift = true;
  pointer.motion = ImVec2(100, 0);
  apply_wheel_pointer(wheel, kRadius, pointer);
  // The marker moves by a tenth of `motion`: 31.5 + 100 / 10 = 41.5 points from the centre.
  EXPECT_NEAR(wheel.saturation, 41.5f / kRadius, 1e-6f);
  EXPECT_NEAR(wheel.hue, 0.0f, 1e-4f);
  // Small saturations stay while Shift is held.
  Wheel small{90.0f, 0.005f, 0.0f};
  // 0.005 is below the 0.0095 that snapped to 0 in the placement test, so with no motion only
  // Shift keeps it from being lost.
  pointer.motion = ImVec2(0, 0);
  apply_wheel_pointer(small, kRadius, pointer);
  EXPECT_NEAR(small.saturation, 0.005f, 1e-6f);
}

TEST(WheelDisc, HueRunsCounterClockwiseFromRedWithGreyInTheMiddle) {
  const std::vector<std::uint8_t> disc = build_wheel_disc();
  ASSERT_EQ(disc.size(), WHEEL_DISC_SIZE * WHEEL_DISC_SIZE * 4);
  auto px = [&](int x, int y) {
    // Rows run from the top, four bytes to a pixel: red, green, blue, alpha.
    const std::uint8_t* p = &disc[(std::size_t(y) * WHEEL_DISC_SIZE + std::size_t(x)) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(127, 127), (std::array<int, 4>{87, 87, 87, 255}));
  // Outside the disc the colour bytes are zero as well as the alpha, as premultiplied data
  // requires.
  EXPECT_EQ(px(0, 0), (std::array<int, 4>{0, 0, 0, 0}));
  // Just inside the rim: the pure hue at about 84 %.
  const auto right = px(253, 127), top = px(128, 2), left = px(2, 128), bottom = px(127, 253);
  EXPECT_NEAR(right[0], 214, 2);
  EXPECT_LT(right[1], 10);
  EXPECT_LT(right[2], 10);
  EXPECT_NEAR(top[1], 214, 2);  // 90°: between yellow and green
  // Halfway between yellow and green, red is at half of green's level: 214 / 2 = 107. The same
  // holds for red against blue at 270°.
  EXPECT_NEAR(top[0], 107, 3);
  EXPECT_NEAR(left[1], 214, 2);  // 180°: cyan
  EXPECT_NEAR(left[2], 214, 2);
  EXPECT_LT(left[0], 10);
  EXPECT_NEAR(bottom[2], 214, 2);  // 270°: violet
  EXPECT_NEAR(bottom[0], 107, 3);
  for (const auto& p : {right, top, left, bottom}) EXPECT_EQ(p[3], 255);
  // Premultiplied: no channel exceeds its alpha, and the rim fades out.
  std::size_t fading = 0;
  for (std::size_t i = 0; i < disc.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_LE(disc[i + c], disc[i + 3]);
    if (disc[i + 3] > 0 && disc[i + 3] < 255) ++fading;
  }
  // Demands a soft edge all round; a disc cut off hard would have no pixel with partial alpha.
  EXPECT_GT(fading, 300u);
}

TEST(MixerChips, ArePureHuesTruncatedToBytes) {
  // Half of 255 is 127.5 and is cut to 127, where rounding would give 128. The bands are not
  // evenly spaced: orange sits 30° from red, but green 60° from yellow.
  const std::array<std::array<std::uint8_t, 3>, MIXER_BANDS> expected = {{{255, 0, 0},
                                                                          {255, 127, 0},
                                                                          {255, 255, 0},
                                                                          {0, 255, 0},
                                                                          {0, 255, 255},
                                                                          {0, 0, 255},
                                                                          {127, 0, 255},
                                                                          {255, 0, 255}}};
  for (std::size_t band = 0; band < MIXER_BANDS; ++band) {
    EXPECT_EQ(band_chip_rgb(band), expected[band]) << MIXER_BAND_NAMES[band];
  }
}

TEST(InspectorLayout, SliderAndWheelSizesFollowTheAvailableWidth) {
  struct Case {
    float width;
    float slider;
    float three_way;
  };
  // The slider results fit the width less 160, held between 120 and 260: 330 gives 170, 270 would
  // give 110 and is raised to 120. Three wheels fit (width - 20) / 3, held between 90 and 150: 330
  // gives 103.33.
  const Case cases[] = {{250, 120, 90}, {270, 120, 90}, {330, 170, 103.333336f}, {600, 260, 150}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(inspector_slider_width(c.width), c.slider) << c.width;
    EXPECT_FLOAT_EQ(three_way_wheel_size(c.width), c.three_way) << c.width;
  }
  // These fit 0.4 of the second argument, held between 200 and 300 and then to the width: 600
  // gives 240, 200 would give 80 and is raised to 200, and 2000 would give 800 and is cut to 300.
  EXPECT_FLOAT_EQ(single_wheel_size(400, 600), 240);
  EXPECT_FLOAT_EQ(single_wheel_size(400, 200), 200);
  EXPECT_FLOAT_EQ(single_wheel_size(400, 2000), 300);
  EXPECT_FLOAT_EQ(single_wheel_size(180, 2000), 180);  // never wider than the panel
}

TEST(ResetColorSettings, KeepsCropRotationInversionAndTreatment) {
  Adjustments edits;
  edits.crop = {5.0f, 0.1f, 0.1f, 0.5f, 0.5f};
  edits.rotation = 2;
  edits.negative.enabled = true;
  edits.negative.gamma = 1.8f;
  edits.black_and_white = true;
  // From here on each value is off its default, so a setting the reset passes over makes the
  // comparison fail.
  edits.exposure = 1.0f;
  edits.contrast = 2.0f;
  edits.saturation = 0.3f;
  edits.channel_balance = {1.0f, -1.0f, 0.5f};
  edits.grading.blending = 0.9f;
  edits.grading.wheels[3] = {120.0f, 0.4f, 0.2f};
  edits.mixer[5].hue = 0.1f;
  insert_curve_point(edits.curves[2], {0.5f, 0.7f});
  reset_color_settings(edits);
  // Starts from the defaults and takes over only what the reset must keep; a new setting that
  // should survive a reset has to be added here too.
  Adjustments expected;
  expected.crop = edits.crop;
  expected.rotation = 2;
  expected.negative = edits.negative;
  expected.black_and_white = true;
  EXPECT_TRUE(adjustments_equal(edits, expected));
  // The inserted point is gone and the two end points are left.
  EXPECT_EQ(edits.curves[2].count, 2u);
}

}  // namespace
}  // namespace quorl::ui
