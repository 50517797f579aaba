// The library views' arithmetic and their commands, without a window.
#include "ui/catalog/catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "app/commands.h"
#include "app/frame.h"
#include "library/library_serial.h"
#include "tests/ui_catalog/fixtures.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;
using ui::IndexRange;

// Checks the layout and text functions against tables of hand-worked numbers, then runs the
// library commands on a StudioApp held in memory. The table tests put the row's name or key value
// in a SCOPED_TRACE, so a failure tells which row broke. The command tests build numbered photos
// with ids from 1, set the active photo and selection directly, call the command and compare the
// state it leaves. Undo needs a further step: commit_frame_edits must run after a command before
// undo_redo can take it back. The last test works on real files, because its subject is what stays
// on disk.
TEST(GridLayout, ColumnsOfAtLeast228PointsShareTheWidth) {
  struct Case {
    float width;
    std::size_t count;
    std::size_t columns;
    float cell;
    std::size_t rows;
  };
  // Columns are the width divided by 228, rounded down but at least one, and they share the whole
  // width: 1000 / 228 gives 4 columns of 250. Rows round up, so 10 photos in 4 columns need 3. At
  // 455.9 a second column just fails to fit, since two need 456. A negative width passes through
  // as the cell width of the single column.
  const Case cases[] = {
      {200.0f, 5, 1, 200.0f, 5},    // narrower than a column: still one
      {228.0f, 1, 1, 228.0f, 1},    // exactly one column
      {1000.0f, 10, 4, 250.0f, 3},  // the last row holds two
      {1232.0f, 10, 5, 246.4f, 2},  // full rows only
      {455.9f, 0, 1, 455.9f, 0},    // nothing to show
      {-5.0f, 3, 1, -5.0f, 3},      // a collapsed area
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const ui::GridLayout layout = ui::grid_layout(c.width, c.count);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_FLOAT_EQ(layout.cell_width, c.cell);
    EXPECT_EQ(layout.rows, c.rows);
  }
  // NaN has no defined conversion to an integer and fails ordered comparisons, so the column count
  // must come from the minimum of one and not from the division.
  EXPECT_EQ(ui::grid_layout(std::nanf(""), 3).columns, 1u);
}

TEST(GridLayout, TilesSitInTheirCellsInsetFromTheRightAndTheBottom) {
  // Column 2 starts at 24 + 2 * 250 = 524. The tile ends 14 points short of its cell on the right
  // (774 - 14 = 760) and at the bottom (100 + 224 - 14 = 310), while its left and top edges lie on
  // the cell's own.
  const ScreenRect tile = ui::grid_tile_rect(ImVec2(24, 100), 2, 250.0f);
  EXPECT_FLOAT_EQ(tile.min_x, 524.0f);
  EXPECT_FLOAT_EQ(tile.max_x, 760.0f);
  EXPECT_FLOAT_EQ(tile.min_y, 100.0f);
  EXPECT_FLOAT_EQ(tile.max_y, 310.0f);
}

TEST(GridLayout, OnlyTheRowsInViewAndOneBelowAreLaidOut) {
  struct Case {
    const char* name;
    float top, bottom;
    std::size_t rows;
    IndexRange expected;
  };
  // Rows of 224 points with 9 points between them.
  const float pitch = 233.0f;
  // The range is half open. Its start is top / pitch rounded down; its end is bottom / pitch
  // rounded up, plus one row, capped at the row count. For 0 to 600, 600 / 233 = 2.6 rounds up to
  // 3 and the extra row makes 4. A view ending exactly at 466 gives 2 + 1 = 3. At 22600 a last
  // point of row 96 is still in view, and the end of 101 is capped to 100.
  const Case cases[] = {
      {"the top of a long grid", 0.0f, 600.0f, 100, {0, 4}},
      {"scrolled into the middle", 2330.0f, 2930.0f, 100, {10, 14}},
      {"a view ending on a row boundary", 233.0f, 466.0f, 100, {1, 3}},
      {"the end of the grid", 22600.0f, 23300.0f, 100, {96, 100}},
      {"fewer rows than fit", 0.0f, 600.0f, 2, {0, 2}},
      {"an empty grid", 0.0f, 600.0f, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::grid_rows_in_view(c.top, c.bottom, pitch, c.rows), c.expected);
  }
}

TEST(FilmstripLayout, DrawsOneTileOfMarginLeftAndUpToTwoRight) {
  struct Case {
    const char* name;
    float a, b;
    std::size_t count;
    IndexRange expected;
  };
  // Tiles repeat every 154 points. At 3080 the first tile in view is 20, so the margin starts at
  // 19; 4080 / 154 = 26.5 rounds up to 27, and two more make the end 29. At the start there is no
  // tile to the left, so the index must stop at 0 and not wrap below it, being unsigned. Both ends
  // are capped at the count, which turns a scroll past 10 photos into the empty range 10 to 10.
  const Case cases[] = {
      {"scrolled to 3080 in a 1000 point view", 3080.0f, 4080.0f, 100, {19, 29}},
      {"at the start", 0.0f, 1000.0f, 100, {0, 9}},
      {"one pitch in: the margin tile is the first", 154.0f, 1154.0f, 100, {0, 10}},
      {"fewer photos than the view holds", 0.0f, 1000.0f, 3, {0, 3}},
      {"scrolled past the photos there are", 3080.0f, 4080.0f, 10, {10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::filmstrip_tiles_in_view(c.a, c.b, c.count), c.expected);
  }
  // Tile 3 starts 3 * 154 = 462 points in. It is 144 wide, leaving 10 points before the next tile,
  // and 132 high, starting 2 points below the origin.
  const ScreenRect tile = ui::filmstrip_tile_rect(ImVec2(16, 500), 3);
  EXPECT_FLOAT_EQ(tile.min_x, 16.0f + 462.0f);
  EXPECT_FLOAT_EQ(tile.max_x, 16.0f + 462.0f + 144.0f);
  EXPECT_FLOAT_EQ(tile.min_y, 502.0f);
  EXPECT_FLOAT_EQ(tile.max_y, 634.0f);
}

// Corners run clockwise on screen from the top left: top left, top right, bottom right, bottom
// left. The uv at an index is the point of the source texture shown at that same corner, so a
// rotation shows up as the uv values moving round the array.
struct Quad {
  std::array<ImVec2, 4> position;
  std::array<ImVec2, 4> uv;
};

// Returns a value, so it can't use the ASSERT macros, which return void. A missing quad is
// recorded as a failure and a zeroed Quad goes back, which lets the caller carry on without
// reading an empty optional.
Quad quad_of(ImageSize texture, const Adjustments& settings, const ScreenRect& area) {
  const auto quad = ui::thumbnail_quad(texture, settings, area);
  EXPECT_TRUE(quad.has_value());
  Quad q;
  if (!quad) return q;
  for (std::size_t i = 0; i < 4; ++i) {
    q.position[i] = (*quad)[i].position;
    q.uv[i] = (*quad)[i].uv;
  }
  return q;
}

void expect_points(const std::array<ImVec2, 4>& got, const std::array<ImVec2, 4>& want) {
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got[i].x, want[i].x, 1e-4f);
    EXPECT_NEAR(got[i].y, want[i].y, 1e-4f);
  }
}

TEST(ThumbnailQuad, FitsTheTurnedAndCroppedPhotoWithoutDistortion) {
  const ScreenRect square{0, 0, 100, 100};
  struct Case {
    const char* name;
    unsigned rotation;
    Crop crop;
    std::array<ImVec2, 4> position;
    std::array<ImVec2, 4> uv;
  };
  // Positions come from fitting the turned photo into the 100 point square and centring it. A
  // quarter turn makes 200 x 100 into 100 x 200, which is halved to 50 x 100 and so spans x from
  // 25 to 75. Five quarters must match one in both position and uv, so the rotation counts modulo
  // 4.
  const Case cases[] = {
      {"a wide photo as it is",
       0,
       Crop{},
       {{{0, 25}, {100, 25}, {100, 75}, {0, 75}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
      // Turned clockwise the photo stands up; its top-left is the source's
      // bottom-left.
      {"one quarter clockwise",
       1,
       Crop{},
       {{{25, 0}, {75, 0}, {75, 100}, {25, 100}}},
       {{{0, 1}, {0, 0}, {1, 0}, {1, 1}}}},
      {"upside down",
       2,
       Crop{},
       {{{0, 25}, {100, 25}, {100, 75}, {0, 75}}},
       {{{1, 1}, {0, 1}, {0, 0}, {1, 0}}}},
      {"five quarters are one",
       5,
       Crop{},
       {{{25, 0}, {75, 0}, {75, 100}, {25, 100}}},
       {{{0, 1}, {0, 0}, {1, 0}, {1, 1}}}},
      // The middle quarter of the area, scaled up as far as its 2:1 aspect
      // allows.
      {"the middle of the photo",
       0,
       Crop{0.0f, 0.25f, 0.25f, 0.5f, 0.5f},
       {{{0, 25}, {100, 25}, {100, 75}, {0, 75}}},
       {{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adjustments settings;
    settings.rotation = c.rotation;
    settings.crop = c.crop;
    const Quad q = quad_of({200, 100}, settings, square);
    expect_points(q.position, c.position);
    expect_points(q.uv, c.uv);
  }
}

TEST(ThumbnailQuad, TurnsTheCropInPixelProportions) {
  // A crop of half the width and height of a 200 x 100 photo, turned by a
  // right angle: it covers 50 x 100 pixels about the same centre, so the
  // texture strip is a quarter of the width and the whole height.
  Adjustments settings;
  settings.crop = Crop{90.0f, 0.25f, 0.25f, 0.5f, 0.5f};
  const Quad q = quad_of({200, 100}, settings, {0, 0, 100, 100});
  // Each minimum starts at 1 and each maximum at 0, the far ends of the uv range, so the four
  // corners give the bounding strip whatever their order.
  float min_u = 1, max_u = 0, min_v = 1, max_v = 0;
  for (const ImVec2& uv : q.uv) {
    min_u = std::min(min_u, uv.x);
    max_u = std::max(max_u, uv.x);
    min_v = std::min(min_v, uv.y);
    max_v = std::max(max_v, uv.y);
  }
  // The strip is 50 pixels wide about x = 100, from 75 / 200 = 0.375 to 125 / 200 = 0.625. Turning
  // the crop in uv units, without regard to the 2:1 aspect, would give 0.25 to 0.75 on both axes.
  EXPECT_NEAR(min_u, 0.375f, 1e-5f);
  EXPECT_NEAR(max_u, 0.625f, 1e-5f);
  EXPECT_NEAR(min_v, 0.0f, 1e-5f);
  EXPECT_NEAR(max_v, 1.0f, 1e-5f);
  // Clockwise on screen: the crop's top-left corner comes from the top
  // edge's right half.
  EXPECT_NEAR(q.uv[0].x, 0.625f, 1e-5f);
  EXPECT_NEAR(q.uv[0].y, 0.0f, 1e-5f);
}

TEST(ThumbnailQuad, NothingToDrawForAnEmptyTextureOrArea) {
  EXPECT_FALSE(ui::thumbnail_quad({0, 0}, Adjustments{}, {0, 0, 100, 100}).has_value());
  EXPECT_FALSE(ui::thumbnail_quad({200, 100}, Adjustments{}, {10, 10, 10, 10}).has_value());
  // A wide area over a zero-width crop: the height decides, which is no size.
  Adjustments zero_width;
  zero_width.crop.width = 0.0f;
  EXPECT_FALSE(ui::thumbnail_quad({200, 100}, zero_width, {0, 0, 100, 100}).has_value());
}

TEST(TileText, NameIsTheLastPathComponent) {
  struct Case {
    fs::path path;
    std::string name;
  };
  // A path ending in a slash has an empty last component, so the name is empty and not the
  // folder's. A byte that isn't valid UTF-8 becomes the replacement character U+FFFD, the three
  // bytes ef bf bd, so the text can still be drawn.
  const Case cases[] = {
      {"/photos/img_0042.dng", "img_0042.dng"},
      {"/photos/", ""},
      {"/", ""},
      {fs::path(std::string("/photos/bad\xff.jpg")), "bad\xef\xbf\xbd.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Photo photo;
    photo.path = c.path;
    EXPECT_EQ(ui::photo_file_name(photo), c.name);
  }
  Photo photo;
  photo.path = "/photos/a b/x.jpg";
  EXPECT_EQ(ui::tile_hover_text(photo),
            "/photos/a b/x.jpg\nClick to view · Ctrl+click: select · Shift+click: range\n"
            "Original preview; lime dot indicates edits");
}

TEST(TileText, StarsAlternateOuterAndInnerPointsClockwiseFromTheTop) {
  // Ten points at 36 degree steps: even indices lie on the outer radius of 4.5, odd ones on the
  // inner radius of 2.025. Index 5 is half a turn from the top, hence 50 + 2.025, as y grows
  // downwards.
  const std::array<ImVec2, 10> points = ui::star_points(ImVec2(50, 50));
  EXPECT_NEAR(points[0].x, 50.0f, 1e-4f);
  EXPECT_NEAR(points[0].y, 45.5f, 1e-4f);  // straight up
  EXPECT_NEAR(points[5].x, 50.0f, 1e-4f);
  EXPECT_NEAR(points[5].y, 52.025f, 1e-4f);  // an inner point straight down
  EXPECT_GT(points[2].x, 50.0f);             // clockwise on screen: right after the top
  EXPECT_EQ(ui::rating_filter_text(0), "All ratings");
  EXPECT_EQ(ui::rating_filter_text(3), "3+ stars");
}

TEST(KeepActiveVisible, AHiddenOrMissingActivePhotoGivesWayToTheFirstVisibleOrNone) {
  struct Case {
    const char* name;
    std::optional<PhotoId> active;
    std::set<PhotoId> selection;
    std::vector<PhotoId> visible;
    std::optional<PhotoId> new_active;
    std::set<PhotoId> new_selection;
    bool reveal;
  };
  // A visible active photo keeps the whole selection. Otherwise the selection shrinks to the
  // replacement alone, and a scroll to it is requested only if there is one.
  const Case cases[] = {
      {"the active photo is shown", 3, {2, 3}, {2, 3, 4}, 3, {2, 3}, false},
      {"the filters hide it", 1, {1, 2}, {3, 4}, 3, {3}, true},
      {"no photo is active", std::nullopt, {}, {2, 4}, 2, {2}, true},
      // A photo the filters hide is not edited or removed unseen.
      {"nothing is shown", 1, {1, 2}, {}, std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = numbered_library(4);
    app.library.active = c.active;
    app.library.selection = c.selection;
    app.reveal_active = false;
    ui::keep_active_visible(app, c.visible);
    EXPECT_EQ(app.library.active, c.new_active);
    EXPECT_EQ(app.library.selection, c.new_selection);
    EXPECT_EQ(app.reveal_active, c.reveal);
  }
}

// Everything an app keeps for photo `id`, filled in.
void remember_media(StudioApp& app, PhotoId id) {
  cache_fake_thumbnails(app, id);
  PreviewImage preview;
  preview.info.source_size = {400, 300};
  preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(16, 0);
  // Has to come before insert_preview, which is handed the preview by move.
  app.photo_media[id] = preview.info;
  insert_preview(app.preview_cache, id, std::move(preview), 16);
  app.load_failures[id] = "The file could not be read";
  app.thumbnail_failures[id] = "The thumbnail could not be made";
  app.edit_baselines[id] = Adjustments{};
}

TEST(RemovePhotos, TheNextPhotoTakesTheActivePlaceAndTheNoticeCountsThem) {
  struct Case {
    const char* name;
    PhotoId active;
    std::set<PhotoId> selection;
    std::vector<PhotoId> left;
    std::optional<PhotoId> new_active;
    std::optional<std::string> status;  // none: nothing was removed, nothing changes
  };
  // The active place goes to the next photo that stays, or to the one before if none follows:
  // removing 3 activates 4, and removing 5, the last, also activates 4. An active photo outside
  // the selection keeps its place.
  const Case cases[] = {
      {"the active photo from the middle",
       3,
       {3},
       {1, 2, 4, 5},
       4,
       "Removed 1 photo(s) from gallery · originals kept on disk"},
      {"the last photo",
       5,
       {5},
       {1, 2, 3, 4},
       4,
       "Removed 1 photo(s) from gallery · originals kept on disk"},
      {"three around a kept active photo",
       2,
       {1, 3, 5},
       {2, 4},
       2,
       "Removed 3 photo(s) from gallery · originals kept on disk"},
      {"every photo",
       1,
       {1, 2, 3, 4, 5},
       {},
       std::nullopt,
       "Removed 5 photo(s) from gallery · originals kept on disk"},
      {"nothing selected", 2, {}, {1, 2, 3, 4, 5}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = numbered_library(5);
    app.library.active = c.active;
    app.library.selection = c.selection;
    app.error = "an older failure";
    app.reveal_active = false;
    // Filled in so the test can tell a removal, which clears it, from a call with nothing
    // selected, which must leave it.
    app.preset_undo = {{c.active, Adjustments{}}};
    const std::set<PhotoId> selection_before = app.library.selection;
    ui::remove_photos_from_gallery(app);
    const bool removed = c.status.has_value();
    EXPECT_EQ(collect_photo_ids(app.library), c.left);
    EXPECT_EQ(app.library.active, c.new_active);
    const std::set<PhotoId> alone =
        c.new_active ? std::set<PhotoId>{*c.new_active} : std::set<PhotoId>{};
    // The selection collapses to the active photo after a removal: {1, 3, 5} around active 2
    // becomes {2}.
    EXPECT_EQ(app.library.selection, removed ? alone : selection_before);
    if (removed) {
      EXPECT_EQ(app.library.anchor, c.new_active);
    }
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.error, "an older failure");
    EXPECT_EQ(app.reveal_active, removed);
    EXPECT_EQ(app.preset_undo.empty(), removed) << "\"Undo preset / paste\" lost for nothing";
  }
}

TEST(RemovePhotos, DropsEverythingKeptForTheRemovedPhotosAndNothingElse) {
  StudioApp app = numbered_library(3);
  // Photo 1 gets the same entries as the two to be removed, so clearing whole maps would fail as
  // surely as leaving entries behind.
  for (PhotoId id = 1; id <= 3; ++id) remember_media(app, id);
  app.library.selection = {2, 3};
  app.library.active = 2;
  app.gpu_ready_photo = 2;
  app.gpu_upload_photo = 3;
  app.preset_undo = {{2, Adjustments{}}};
  // The crop tool open with "Edit selected photos together": removal closes
  // it without handing the active photo's settings to anyone.
  app.edit_selected = true;
  app.crop_tool_active = true;
  app.crop_target = std::make_pair(PhotoId(2), Crop{});
  app.crop_drag.kind = CropDragKind::Move;
  // Index 1 is photo 2, the active one. Its exposure is the value that would spread through shared
  // editing if closing the crop tool applied it; the last check looks for it on photo 1.
  app.library.photos[1].edits.exposure = 2.0f;

  ui::remove_photos_from_gallery(app);

  EXPECT_EQ(collect_photo_ids(app.library), std::vector<PhotoId>{1});
  for (PhotoId gone : {PhotoId(2), PhotoId(3)}) {
    SCOPED_TRACE(gone);
    EXPECT_FALSE(contains_thumbnail(app.thumbnail_cache, gone));
    EXPECT_FALSE(contains_thumbnail(app.mono_thumbnail_cache, gone));
    EXPECT_FALSE(contains_preview(app.preview_cache, gone));
    EXPECT_FALSE(app.photo_media.contains(gone));
    EXPECT_FALSE(app.load_failures.contains(gone));
    EXPECT_FALSE(app.thumbnail_failures.contains(gone));
    EXPECT_FALSE(app.edit_baselines.contains(gone));
  }
  EXPECT_TRUE(contains_thumbnail(app.thumbnail_cache, 1));
  EXPECT_TRUE(contains_preview(app.preview_cache, 1));
  EXPECT_TRUE(app.photo_media.contains(1));
  EXPECT_TRUE(app.load_failures.contains(1));
  EXPECT_TRUE(app.thumbnail_failures.contains(1));
  EXPECT_TRUE(app.edit_baselines.contains(1));
  // One thumbnail's bytes are left of three, so the cache's running total must shrink with its
  // entries.
  EXPECT_EQ(app.thumbnail_cache.total, 256u * 170u * 4u);
  EXPECT_EQ(app.stale_sources,
            (std::vector<fs::path>{"/photos/photo-2.jpg", "/photos/photo-3.jpg"}));
  EXPECT_FALSE(app.gpu_ready_photo.has_value());
  EXPECT_FALSE(app.gpu_upload_photo.has_value());
  EXPECT_TRUE(app.preset_undo.empty());
  EXPECT_FALSE(app.crop_tool_active);
  EXPECT_FALSE(app.crop_target.has_value());
  EXPECT_EQ(app.crop_drag.kind, CropDragKind::None);
  EXPECT_FLOAT_EQ(app.library.photos[0].edits.exposure, 0.0f);
}

TEST(RemovePhotos, KeepsTheEngineMarksOfAPhotoThatStays) {
  StudioApp app = numbered_library(3);
  app.library.selection = {3};
  app.gpu_ready_photo = 1;
  app.gpu_upload_photo = 2;
  ui::remove_photos_from_gallery(app);
  EXPECT_EQ(app.gpu_ready_photo, PhotoId(1));
  EXPECT_EQ(app.gpu_upload_photo, PhotoId(2));
}

// The library as its store text, so that one comparison covers everything the store writes.
std::string stored(const Library& library) {
  std::string text;
  EXPECT_TRUE(write_library_store(library, text));
  return text;
}

TEST(RemovePhotos, OneUndoBringsTheSameLibraryBack) {
  StudioApp app = numbered_library(6);
  // Photos with something of their own to lose: settings with a history,
  // flags and ratings.
  app.library.photos[1].edits.exposure = 1.5f;
  commit_all_edits(app.library);
  app.library.photos[1].flag = Flag::Pick;
  app.library.photos[2].rating = 4;
  app.library.photos[4].flag = Flag::Reject;
  app.library.active = 3;
  app.library.selection = {2, 3, 5};
  // Taken after the setup, so the edits above don't become an undo entry and the removal is the
  // only one.
  reset_journal(app.journal, app.library, app.presets);
  const std::string before = stored(app.library);

  ui::remove_photos_from_gallery(app);
  // The removal enters the journal when the frame's edits are committed; false says no button or
  // text entry is holding the commit back.
  commit_frame_edits(app, false);
  ASSERT_EQ(app.journal.undo_entries.size(), 1u);
  EXPECT_EQ(app.journal.undo_entries.back().label, "Remove photos");

  undo_redo(app, false);
  EXPECT_EQ(app.status, "Undid Remove photos");
  EXPECT_EQ(stored(app.library), before);
  // The selection is checked by itself, next to the stored text.
  EXPECT_EQ(app.library.selection, (std::set<PhotoId>{2, 3, 5}));

  undo_redo(app, true);
  EXPECT_EQ(collect_photo_ids(app.library), (std::vector<PhotoId>{1, 4, 6}));
}

// A file that can't be opened reads as an empty string, which is why the test below asserts that
// each file exists before comparing contents.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RemovePhotos, LeavesTheSourceFilesAsTheyWere) {
  const fs::path folder =
      fs::temp_directory_path() / ("quorl-remove-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path sample = fs::path(QUORL_TESTDATA) / "jpeg" / "orient_Landscape_1.jpg";
  StudioApp app = default_studio_app(MonotonicClock::now());
  std::vector<fs::path> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(folder / ("copy-" + std::to_string(i) + ".jpg"));
    fs::copy_file(sample, paths.back(), fs::copy_options::overwrite_existing);
  }
  import_files(app, paths);
  app.library.selection = {1, 2, 3};
  std::vector<std::string> contents;
  // Write times catch a file rewritten with the very same bytes, which comparing contents would
  // miss.
  std::vector<fs::file_time_type> times;
  for (const fs::path& path : paths) {
    contents.push_back(file_bytes(path));
    times.push_back(fs::last_write_time(path));
  }

  // Removal, undo and a second removal all run before anything is compared, so a change to the
  // files by either command would show.
  ui::remove_photos_from_gallery(app);
  commit_frame_edits(app, false);
  undo_redo(app, false);
  ui::remove_photos_from_gallery(app);

  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i].string());
    ASSERT_TRUE(fs::exists(paths[i]));
    EXPECT_EQ(file_bytes(paths[i]), contents[i]);
    EXPECT_EQ(fs::last_write_time(paths[i]), times[i]);
  }
  // Exactly the three copies may be in the folder, so an extra file written beside the photos
  // fails the test too.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quorl::test
