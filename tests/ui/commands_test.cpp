// Quarter turns, the crop tool and the samplers on a workspace, without a window.
#include <gtest/gtest.h>

#include <cmath>

#include "app/commands.h"
#include "color/sampling.h"
#include "tests/ui/crop_check.h"
#include "tests/ui/fixtures.h"
#include "ui/crop/crop.h"
#include "ui/sampling/sampling.h"

namespace quorl::ui {
namespace {

using test::Rgb8;

// The commands turn crops exactly; only float rounding may differ.
constexpr float kTurnEps = 1e-6f;

// The first crop starts at x 0.1, y 0.2 and measures 0.5 by 0.3. A clockwise turn moves its left
// edge to 1 - 0.2 - 0.3 = 0.5 and its top edge to the old x, 0.1, and swaps width and height. The
// angle of 3 stays, because it is measured against the photo, which turns too.
TEST(QuarterTurns, TurnTheCropWithThePhotoAndBack) {
  StudioApp app = test::workspace(1);
  Photo& photo = app.library.photos[0];
  photo.edits.crop = {3.0f, 0.1f, 0.2f, 0.5f, 0.3f};
  // Cleared first, so that the check below shows the turn itself asking for a new fit.
  app.view.auto_fit = false;
  rotate_selected_quarter_turn(app, true);
  expect_crop(photo.edits.crop, {3.0f, 0.5f, 0.1f, 0.3f, 0.5f}, kTurnEps);
  EXPECT_EQ(photo.edits.rotation, 1);
  EXPECT_TRUE(app.view.auto_fit);
  rotate_selected_quarter_turn(app, false);
  expect_crop(photo.edits.crop, {3.0f, 0.1f, 0.2f, 0.5f, 0.3f}, kTurnEps);
  EXPECT_EQ(photo.edits.rotation, 0);
  // The fourth turn must wrap the rotation from 3 to 0, and the rounding of all the turns so far
  // must still stay within kTurnEps.
  for (int i = 0; i < 4; ++i) rotate_selected_quarter_turn(app, true);
  expect_crop(photo.edits.crop, {3.0f, 0.1f, 0.2f, 0.5f, 0.3f}, kTurnEps);
  EXPECT_EQ(photo.edits.rotation, 0);
}

TEST(QuarterTurns, EditingTogetherTurnsEachSelectedPhotoFromItsOwnSettings) {
  StudioApp app = test::workspace(3);
  app.edit_selected = true;
  // The selection holds ids, which count from 1, while `photos` is indexed from 0: ids 1 and 2 are
  // photos[0] and photos[1], and photos[2] stays out.
  app.library.selection = {1, 2};
  app.library.photos[1].edits.rotation = 3;
  app.library.photos[1].edits.exposure = 1.0f;
  // One entry to begin with, or the check that the turn empties it would prove nothing.
  app.preset_undo = {{1, Adjustments{}}};
  rotate_selected_quarter_turn(app, true);
  EXPECT_EQ(app.library.photos[0].edits.rotation, 1);
  // It started at 3, so one more turn wraps to 0; a copy of the active photo's rotation would have
  // given 1.
  EXPECT_EQ(app.library.photos[1].edits.rotation, 0);
  EXPECT_EQ(app.library.photos[1].edits.exposure, 1.0f);  // not the active photo's settings
  EXPECT_EQ(app.library.photos[2].edits.rotation, 0);     // not selected
  EXPECT_TRUE(app.preset_undo.empty());

  // From the crop tool, leaving it first hands the selection the active
  // photo's settings; then each turns once.
  app.crop_tool_active = true;
  app.crop_target = std::make_pair(PhotoId(1), Crop{});
  rotate_selected_quarter_turn(app, false);
  EXPECT_FALSE(app.crop_tool_active);
  EXPECT_EQ(app.library.photos[0].edits.rotation, 0);
  // It stood at 0 before this call. Leaving the tool gives it the active photo's rotation of 1,
  // and the turn back then makes 0; without that copy it would not end at 0.
  EXPECT_EQ(app.library.photos[1].edits.rotation, 0);
  EXPECT_EQ(app.library.photos[1].edits.exposure, 0.0f);
}

TEST(CropTool, OpensInPrepareOnTheActivePhotoAndClosesCopyingToTheSelection) {
  StudioApp app = test::workspace(3);
  app.focus_mode = true;
  // The saved view has auto_fit off, so the fit found after opening cannot have come from
  // restoring it.
  app.focus_saved_view = std::make_pair(std::optional<PhotoId>(1), ViewTransform{2.0f, {5, 5}, false});
  app.library.photos[0].edits.crop = {0.0f, 0.1f, 0.1f, 0.5f, 0.5f};
  toggle_crop_tool(app);
  EXPECT_TRUE(app.crop_tool_active);
  EXPECT_FALSE(app.focus_mode);
  EXPECT_TRUE(app.prepare_view);
  EXPECT_FALSE(app.prepare_grid);
  ASSERT_TRUE(app.crop_target);
  EXPECT_EQ(app.crop_target->first, 1u);
  EXPECT_TRUE(app.view.auto_fit);

  // Set only once the tool is open, so the copy checked below belongs to closing it. Photo 2 is
  // left out of the selection and must keep its exposure of 0.
  app.edit_selected = true;
  app.library.selection = {1, 3};
  app.library.photos[0].edits.exposure = 0.7f;
  toggle_crop_tool(app);
  EXPECT_FALSE(app.crop_tool_active);
  EXPECT_FALSE(app.crop_target);
  EXPECT_EQ(app.library.photos[2].edits.exposure, 0.7f);
  EXPECT_FLOAT_EQ(app.library.photos[2].edits.crop.width, 0.5f);
  EXPECT_EQ(app.library.photos[1].edits.exposure, 0.0f);

  // With no photo to crop the tool stays shut, yet the call still asks for a fit.
  StudioApp empty = test::workspace(0);
  empty.view.auto_fit = false;
  toggle_crop_tool(empty);
  EXPECT_FALSE(empty.crop_tool_active);
  EXPECT_TRUE(empty.view.auto_fit);
}

// A workspace whose photo 1 is on screen with a preview from `colour`.
StudioApp sampling_workspace(std::size_t photos,
                             const std::function<Rgb8(std::uint32_t, std::uint32_t)>& colour) {
  // `photos` must be at least 1, since the preview is stored under photo 1 and takes its path from
  // that record.
  StudioApp app = test::workspace(photos);
  test::cache_preview(app, 1, test::rgba8_preview(100, 100, colour));
  // A picker starts only for a photo marked ready here; with this reset, toggle_picker just
  // reports that it is waiting.
  app.gpu_ready_photo = 1;
  return app;
}

// Left, top, right and bottom on the screen, so the photo covers 200 by 200: a click at (150, 200)
// falls at (0.25, 0.5) of it.
const ScreenRect IMAGE{100, 100, 300, 300};

TEST(Pickers, StartingTwiceCancelsAndTheViewComesBack) {
  StudioApp app = sampling_workspace(1, [](auto, auto) { return Rgb8{128, 128, 128}; });
  app.prepare_view = true;
  app.crop_tool_active = true;
  app.curves_expanded = true;
  app.view = ViewTransform{3.0f, {10, -4}, false};
  // Leaving Prepare asks for a fit before the view is saved.
  const ViewTransform zoomed{3.0f, {10, -4}, true};
  toggle_picker(app, PickerMode::FilmBase);
  EXPECT_EQ(active_picker(app), PickerMode::FilmBase);
  EXPECT_EQ(app.view, ViewTransform{});  // the whole scan, fitted
  EXPECT_FALSE(app.prepare_view);
  EXPECT_FALSE(app.crop_tool_active);
  EXPECT_FALSE(app.curves_expanded);
  EXPECT_EQ(app.develop_tab, 0u);
  EXPECT_EQ(app.status, std::string(picker_texts(PickerMode::FilmBase).hint));

  // Switching ends the first (view back) and starts the second.
  toggle_picker(app, PickerMode::Neutral);
  EXPECT_EQ(active_picker(app), PickerMode::Neutral);
  // The neutral picker leaves the view as it is, unlike the film-base one, so the view handed back
  // by the switch is still there.
  EXPECT_EQ(app.view, zoomed);
  EXPECT_EQ(app.develop_tab, 4u);
  toggle_picker(app, PickerMode::Neutral);
  EXPECT_EQ(active_picker(app), PickerMode::None);
  EXPECT_EQ(app.view, zoomed);
}

TEST(Pickers, WaitForThePreviewBeforeStarting) {
  StudioApp app = sampling_workspace(1, [](auto, auto) { return Rgb8{128, 128, 128}; });
  app.gpu_ready_photo.reset();
  app.prepare_view = true;
  app.error = "earlier";
  toggle_picker(app, PickerMode::Neutral);
  EXPECT_EQ(active_picker(app), PickerMode::None);
  EXPECT_EQ(app.status, std::string(WAIT_FOR_PREVIEW));
  EXPECT_EQ(app.error, "earlier");
  // The workspace already moves to Develop and the picker's tab although the picker has not
  // started.
  EXPECT_FALSE(app.prepare_view);
  EXPECT_EQ(app.develop_tab, 4u);
}

TEST(Pickers, FilmBaseSamplesTheTurnedScanWhereItWasClicked) {
  // Top half dark blue, bottom half orange; with one clockwise turn the
  // displayed point (0.25, 0.5) is the source point (0.5, 0.75), deep in the bottom.
  StudioApp app = sampling_workspace(1, [](auto, std::uint32_t y) {
    // Rows of the unturned scan: the click should read row 75, orange. A turn taken the wrong way
    // round would read row 25, blue.
    return y < 50 ? Rgb8{10, 20, 90} : Rgb8{200, 120, 40};
  });
  app.library.photos[0].edits.rotation = 1;
  const ViewTransform zoomed{2.0f, {1, 2}, false};
  app.view = zoomed;
  toggle_picker(app, PickerMode::FilmBase);
  apply_picker_sample(app, IMAGE, ImVec2(150, 200), shell::Repainter{});
  const Negative& negative = app.library.photos[0].edits.negative;
  EXPECT_TRUE(negative.enabled);
  // The film base keeps the encoded value, 200 / 255 or about 0.784, with no conversion to linear
  // light.
  EXPECT_NEAR(negative.film_base[0], 200 / 255.0f, 1e-3f);
  EXPECT_NEAR(negative.film_base[1], 120 / 255.0f, 1e-3f);
  EXPECT_NEAR(negative.film_base[2], 40 / 255.0f, 1e-3f);
  EXPECT_EQ(active_picker(app), PickerMode::None);
  EXPECT_EQ(app.view, zoomed);
  EXPECT_EQ(app.pending_history_label, "Film-base sample");
  EXPECT_EQ(app.status, std::string(picker_texts(PickerMode::FilmBase).applied));
}

TEST(Pickers, FilmBaseOfBlackAndWhite) {
  // Each channel is held between 0.01 and 1: 0 and -1 rise to 0.01, and 2 falls to 1.
  EXPECT_EQ(film_base_from_sample({0, 0, 0}), (std::array<float, 3>{0.01f, 0.01f, 0.01f}));
  const auto bright = film_base_from_sample({1, 2, -1});
  EXPECT_NEAR(bright[0], 1.0f, 1e-6f);
  EXPECT_NEAR(bright[1], 1.0f, 1e-6f);
  EXPECT_EQ(bright[2], 0.01f);
  struct Case {
    std::uint8_t rotation;
    float u, v, x, y;
  };
  // One turn maps (u, v) to (v, 1 - u), so (0.25, 0.5) gives (0.5, 0.75). Rotations count modulo
  // 4, which makes 5 the same as 1.
  const Case cases[] = {{0, 0.25f, 0.5f, 0.25f, 0.5f},
                        {1, 0.25f, 0.5f, 0.5f, 0.75f},
                        {2, 0.25f, 0.5f, 0.75f, 0.5f},
                        {3, 0.25f, 0.5f, 0.5f, 0.25f},
                        {5, 0.25f, 0.5f, 0.5f, 0.75f}};
  for (const Case& c : cases) {
    // Exact comparison works because quarters and halves have exact float values.
    EXPECT_EQ(turned_scan_point(c.rotation, c.u, c.v), (std::array<float, 2>{c.x, c.y}))
        << int(c.rotation);
  }
}

TEST(Pickers, NeutralBalancesTheSampleAndReachesTheSelection) {
  StudioApp app = sampling_workspace(3, [](auto, auto) { return Rgb8{200, 150, 110}; });
  app.edit_selected = true;
  app.library.selection = {1, 2, 3};
  app.library.photos[0].edits.temperature = 0.0f;
  app.preset_undo = {{2, Adjustments{}}};
  toggle_picker(app, PickerMode::Neutral);
  apply_picker_sample(app, IMAGE, ImVec2(200, 200), shell::Repainter{});
  ASSERT_FALSE(app.error) << *app.error;
  const auto& balance = app.library.photos[0].edits.channel_balance;
  // After the gains every channel sits at the same level.
  const float r = std::log2(srgb_decode(200 / 255.0f)) + balance[0];
  // The balance is in stops: adding it to the log2 of the linear value multiplies that value by
  // two to its power.
  const float g = std::log2(srgb_decode(150 / 255.0f)) + balance[1];
  const float b = std::log2(srgb_decode(110 / 255.0f)) + balance[2];
  EXPECT_NEAR(r, g, 1e-4f);
  EXPECT_NEAR(g, b, 1e-4f);
  // Photos 2 and 3 carry the weight here, as `balance` refers to photo 1's own field.
  for (const Photo& photo : app.library.photos) {
    EXPECT_EQ(photo.edits.channel_balance, balance) << photo.id;
  }
  EXPECT_TRUE(app.preset_undo.empty());
  EXPECT_EQ(app.pending_history_label, "Neutral RGB balance");
}

TEST(Pickers, FailuresLeaveThePickerAndThePhotosAlone) {
  struct Case {
    const char* name;
    // Runs after the picker has started, because starting needs the preview and fills the
    // `return_view` that one case changes.
    std::function<void(StudioApp&)> arrange;
    const char* error;
  };
  const Case cases[] = {
      {"clipped black", [](StudioApp&) {},
       "Choose a neutral midtone; this sample is too dark or clipped after conversion"},
      {"evicted", [](StudioApp& app) { take_preview(app.preview_cache, 1); },
       "Preview was evicted; open this photo again"},
      {"photo gone", [](StudioApp& app) { app.return_view->photo = 9; }, "Photo changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = sampling_workspace(1, [](auto, auto) { return Rgb8{0, 0, 0}; });
    toggle_picker(app, PickerMode::Neutral);
    c.arrange(app);
    // Taken after `arrange`, so the last checks compare against the state just before the failed
    // sample.
    const std::string status = app.status.value_or("");
    apply_picker_sample(app, IMAGE, ImVec2(200, 200), shell::Repainter{});
    EXPECT_EQ(app.error, c.error);
    EXPECT_EQ(active_picker(app), PickerMode::Neutral);
    EXPECT_TRUE(adjustments_equal(app.library.photos[0].edits, Adjustments{}));
    EXPECT_EQ(app.status, status);
    EXPECT_FALSE(app.pending_history_label);
  }
}

}  // namespace
}  // namespace quorl::ui
