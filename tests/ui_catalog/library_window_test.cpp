// The grid, the filmstrip, the toolbar and the menus in a real window,
// driven by synthetic pointer and keyboard input.
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/commands.h"
#include "library/library_serial.h"
#include "tests/support/scratch.h"
#include "tests/ui_catalog/harness.h"
#include "ui/presets/presets_ui.h"

namespace quorl::test {
namespace {

// Reduces the tile rectangles recorded for the frame to their photo ids. The set is ordered, so
// later checks can take begin() and rbegin() as the first and last tile drawn; with no tiles
// recorded it is empty.
std::set<PhotoId> drawn_tiles(const StudioApp& app) {
  std::set<PhotoId> ids;
  for (const auto& [id, rect] : app.tile_rects) ids.insert(id);
  return ids;
}

// Both ends are included: range(2, 5) is {2, 3, 4, 5}. A first id above the last gives an empty
// set.
std::set<PhotoId> range(PhotoId first, PhotoId last) {
  std::set<PhotoId> ids;
  for (PhotoId id = first; id <= last; ++id) ids.insert(id);
  return ids;
}

// One synthetic click on a photo's tile. A case lists them in the order they are made, because
// each click acts on the selection and anchor the ones before it left behind.
struct Click {
  PhotoId photo;
  Mods mods;
  // Cases leave this out for a primary click and pass 1 for a secondary one.
  int button = 0;
};

// Each case replays its clicks in a fresh window of eight photos and compares the final selection
// and active photo. The two are checked apart because they can differ: Shift from 5 back to 2
// selects 2 to 5 with 2 active, and a secondary click on 3 inside the selection 2 to 4 leaves 4
// active.
TEST(LibrarySelection, ClicksWithModifiersSelectOverTheShownPhotos) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    bool rated_only;  // only photos 1, 4 and 7 shown
    std::vector<Click> clicks;
    std::set<PhotoId> selection;
    // Expected after the last click. It need not be the photo clicked last: in the Ctrl case the
    // last click takes 4 out of {2, 4, 6}, and 2 is then active.
    PhotoId active;
  };
  // Mods holds Ctrl first and Shift second.
  const Mods ctrl{true, false};
  const Mods shift{false, true};
  const Mods both{true, true};
  const Case cases[] = {
      {"a plain click selects one photo", false, {{4, {}}}, {4}, 4},
      {"Shift extends from the anchor", false, {{2, {}}, {5, shift}}, range(2, 5), 5},
      {"Shift extends backwards too", false, {{5, {}}, {2, shift}}, range(2, 5), 2},
      {"a second Shift range replaces the first",
       false,
       {{3, {}}, {6, shift}, {1, shift}},
       range(1, 3),
       1},
      {"Ctrl adds and removes", false, {{2, {}}, {4, ctrl}, {6, ctrl}, {4, ctrl}}, {2, 6}, 2},
      {"Ctrl never empties the selection", false, {{3, {}}, {3, ctrl}}, {3}, 3},
      {"Ctrl with Shift adds the range to the selection",
       false,
       {{1, {}}, {3, ctrl}, {5, both}},
       {1, 3, 4, 5},
       5},
      // The anchor stays at 1: Shift ranges run from it over the shown order.
      {"a range skips the photos the filters hide", true, {{1, {}}, {4, shift}}, {1, 4}, 4},
      {"a secondary click on an unselected photo selects it alone",
       false,
       {{2, {}}, {3, shift}, {5, {}, 1}},
       {5},
       5},
      {"a secondary click on a selected photo keeps the selection",
       false,
       {{2, {}}, {4, shift}, {3, {}, 1}},
       range(2, 4),
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = numbered_library(8);
    h.scene = filmstrip_scene;
    if (c.rated_only) {
      // Ids 1, 4 and 7 leave a remainder of 1 and get two stars; the other five get none, so a
      // minimum of one star hides them. Shift from 1 to 4 must then select {1, 4} and pass over
      // the hidden 2 and 3.
      for (Photo& photo : h.app.library.photos) photo.rating = photo.id % 3 == 1 ? 2 : 0;
      h.app.min_rating = 1;
    }
    for (const Click& click : c.clicks) click_tile(h, click.photo, click.mods, click.button);
    // The lambda runs inside h.run below, within the same loop pass, so holding the case by
    // reference is sound.
    check(h, [&](LibraryWindow& h) {
      EXPECT_EQ(h.app.library.selection, c.selection);
      EXPECT_EQ(h.app.library.active, c.active);
    });
    ASSERT_TRUE(h.run("selection")) << h.failure;
  }
}

// Opening a photo shows as two changes at once: the grid goes off and the view is set to fit. A
// click with Ctrl or Shift must still select the photo and make it active, but leave both of those
// as they were.
TEST(LibraryGrid, APlainClickOpensThePhotoFittedAndModifiedClicksStay) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    Mods mods;
    bool opened;
  };
  const Case cases[] = {
      {"plain", {}, true},
      {"Ctrl", {true, false}, false},
      {"Shift", {false, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = numbered_library(10);
    h.app.prepare_view = true;
    h.app.prepare_grid = true;
    // Starts off so that finding it on after the plain click can be put down to the click itself.
    h.app.view.auto_fit = false;
    click_tile(h, 7, c.mods);
    check(h, [&](LibraryWindow& h) {
      EXPECT_TRUE(h.app.library.selection.contains(7));
      EXPECT_EQ(h.app.library.active, PhotoId(7));
      EXPECT_EQ(h.app.prepare_grid, !c.opened);
      EXPECT_EQ(h.app.view.auto_fit, c.opened);
      // Opening a photo from the grid leaves the grid, not Prepare, so this holds in all three
      // cases.
      EXPECT_TRUE(h.app.prepare_view);
    });
    ASSERT_TRUE(h.run("grid-open")) << h.failure;
  }
}

// Checks the grid's arithmetic on twelve photos, which make two full rows of five and a last row
// of two.
TEST(LibraryGrid, RowsFollowTheWidthAndTheLastRowMayBeShort) {
  SKIP_WITHOUT_DISPLAY();
  // 1280 wide less the 24-point margins: 1232 points, five columns.
  LibraryWindow h;
  h.app = numbered_library(12);
  h.app.prepare_view = true;
  check(h, [](LibraryWindow& h) {
    EXPECT_EQ(h.app.grid_columns, 5u);
    const ScreenRect first = h.app.tile_rects.at(1);
    const ScreenRect sixth = h.app.tile_rects.at(6);
    const ScreenRect last = h.app.tile_rects.at(12);
    // Column pitch is 1232 / 5 = 246.4 points, and 14 of them are the gap between tiles, so a tile
    // is 232.4 points wide.
    EXPECT_FLOAT_EQ(first.max_x - first.min_x, 1232.0f / 5.0f - 14.0f);
    EXPECT_FLOAT_EQ(first.max_y - first.min_y, 210.0f);
    // Photo 6 has index 5, which is row 1, column 0, so it lines up with photo 1.
    EXPECT_FLOAT_EQ(sixth.min_x, first.min_x);
    // A tile is 210 points high in a row of 224, and the style's item spacing comes on top of that
    // from row to row.
    EXPECT_FLOAT_EQ(sixth.min_y - first.min_y, 224.0f + ImGui::GetStyle().ItemSpacing.y);
    // Photo 12 has index 11 = 2 * 5 + 1, so it sits in column 1 of the third row, one column pitch
    // from the left. A short row keeps the column width and is not stretched.
    EXPECT_FLOAT_EQ(last.min_x, first.min_x + 1232.0f / 5.0f);  // row 3 holds two
    // The three rows are few enough to be laid out together, so there are as many requests as
    // photos.
    EXPECT_EQ(h.app.thumbnail_requests.size(), 12u);
  });
  ASSERT_TRUE(h.run("grid-rows")) << h.failure;
}

// With a thousand photos, laying out each tile or asking for each thumbnail would be costly, so
// the test bounds the drawn tiles from both sides: enough rows to cover the view, and no more than
// about one row beyond it. The thumbnail requests must name the same photos as the tiles.
TEST(LibraryGrid, OnlyTheRowsInViewAreLaidOutAndAskForThumbnails) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(1000);
  h.app.prepare_view = true;
  // Declared outside the steps because they run later, during h.run, and fill and read it by
  // reference.
  std::set<PhotoId> first_view;
  check(h, [&](LibraryWindow& h) {
    first_view = drawn_tiles(h.app);
    // Five columns; the grid area below the header and toolbar shows three
    // rows, and one more row is laid out below them.
    EXPECT_EQ(first_view, range(1, 20));
    EXPECT_EQ(std::set<PhotoId>(h.app.thumbnail_requests.begin(), h.app.thumbnail_requests.end()),
              first_view);
    // ImGui sends the wheel to the window under the pointer, so the pointer has to rest on a tile
    // for the grid to scroll.
    h.input.position = h.tile_centre(7);
    // A negative wheel value scrolls down, towards the later photos.
    h.input.wheel = -30.0f;
  });
  // Gives the scroll time to reach the layout before the tiles are looked at again.
  idle(h, 2);
  check(h, [&](LibraryWindow& h) {
    const std::set<PhotoId> scrolled = drawn_tiles(h.app);
    // The checks below dereference begin() and rbegin(), which is undefined on an empty set, so
    // the step must end here if nothing was drawn.
    ASSERT_FALSE(scrolled.empty());
    EXPECT_FALSE(scrolled.contains(1));
    EXPECT_EQ(std::set<PhotoId>(h.app.thumbnail_requests.begin(), h.app.thumbnail_requests.end()),
              scrolled);
    // Whole rows, in order: every tile that meets the view, and one row below.
    EXPECT_EQ((*scrolled.begin() - 1) % 5, 0u);
    // Ids in a set are distinct, so the span from first to last equals the size just when there is
    // no gap: 31 to 50 spans 20 and must hold 20 ids.
    EXPECT_EQ(*scrolled.rbegin() - *scrolled.begin() + 1, scrolled.size());
    ImGuiWindow* grid = find_window("central/library-grid-scroll");
    // The checks below read the window's rectangle, so a wrong window name has to stop the step
    // here.
    ASSERT_NE(grid, nullptr);
    // Distance from the top of one row to the top of the next.
    const float pitch = 224.0f + ImGui::GetStyle().ItemSpacing.y;
    for (const auto& [id, tile] : h.app.tile_rects) {
      // Upper bound on the work below the view: a tile may start under the bottom edge, but by
      // less than one row.
      EXPECT_LT(tile.min_y, grid->InnerRect.Max.y + pitch) << id;
      // The same bound above the view: a tile may end over the top edge, but by less than one row.
      EXPECT_GT(tile.max_y + pitch, grid->InnerRect.Min.y) << id;
    }
    const PhotoId top_left = *scrolled.begin();
    const PhotoId bottom_right = *scrolled.rbegin();
    // From here on the opposite is checked, that the view has no hole. The first tile starts at or
    // above the top edge, so no row is missing there.
    EXPECT_LE(h.app.tile_rects.at(top_left).min_y, grid->InnerRect.Min.y);
    // The last row starts no more than one pitch above the bottom edge, so it reaches the edge or
    // lies beyond it.
    EXPECT_GE(h.app.tile_rects.at(bottom_right).min_y, grid->InnerRect.Max.y - pitch);
  });
  ASSERT_TRUE(h.run("grid-virtual")) << h.failure;
}

// A reveal is a one-shot request: code sets reveal_active, the grid scrolls when it is next drawn,
// and clears the flag. The test serves two in a row, and the second must not move the grid.
TEST(LibraryGrid, RevealPutsTheActiveRowAtTheTop) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(100);
  h.app.prepare_view = true;
  check(h, [](LibraryWindow& h) {
    EXPECT_FALSE(h.app.reveal_active);  // the start's request was served
    // Makes photo 43 the active one while the grid is still at the top, far from its row. The list
    // of ids passed last is the order of the shown photos; without a filter that is the whole
    // library.
    select_photo(h.app.library, 43, false, false, collect_photo_ids(h.app.library));
    h.app.reveal_active = true;
  });
  // The request is served while the window draws, so a frame has to pass between setting the flag
  // and checking it.
  idle(h);
  check(h, [](LibraryWindow& h) {
    // The grid has cleared the flag itself. Were it left set, the grid would be pulled back to the
    // active photo whenever the user scrolled away.
    EXPECT_FALSE(h.app.reveal_active);
    ImGuiWindow* grid = find_window("central/library-grid-scroll");
    ASSERT_NE(grid, nullptr);
    // Photo 43 is in row 8 (0-based) of five columns.
    EXPECT_FLOAT_EQ(grid->Scroll.y, 8.0f * (224.0f + ImGui::GetStyle().ItemSpacing.y));
    // Photo 43 has index 42, and 42 / 5 gives row 8. That row starts at index 40, which is photo
    // 41, so its tile must touch the window's top edge.
    EXPECT_FLOAT_EQ(h.app.tile_rects.at(41).min_y, grid->Pos.y);
    // Already at the top: a second reveal leaves it there.
    h.app.reveal_active = true;
  });
  idle(h);
  check(h, [](LibraryWindow&) {
    ImGuiWindow* grid = find_window("central/library-grid-scroll");
    EXPECT_FLOAT_EQ(grid->Scroll.y, 8.0f * (224.0f + ImGui::GetStyle().ItemSpacing.y));
  });
  ASSERT_TRUE(h.run("grid-reveal")) << h.failure;
}

// The filmstrip differs from the grid in how it reveals: it scrolls just far enough to bring the
// tile into view, and not at all if the tile is there already. Tiles are 154 points apart.
TEST(Filmstrip, OnlyTheTilesInViewAreDrawnAndRevealScrollsTheLeastNeeded) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(100);
  h.scene = filmstrip_scene;
  // 1248 / 154 is about 8.1, rounded up to 9, plus 1 gives index 10. Indices 0 to 10 are photos 1
  // to 11.
  check(h, [](LibraryWindow& h) {
    // A 1248-point strip at scroll 0: tiles 0 to ceil(1248 / 154) + 1.
    EXPECT_EQ(drawn_tiles(h.app), range(1, 11));
    // Photo 60 lies off to the right of the strip at scroll 0, so the least movement that shows it
    // stops with its right edge on the strip's right edge.
    select_photo(h.app.library, 60, false, false, collect_photo_ids(h.app.library));
    h.app.reveal_active = true;
  });
  idle(h, 2);
  check(h, [](LibraryWindow& h) {
    ImGuiWindow* strip = find_window("filmstrip/filmstrip-scroll");
    ASSERT_NE(strip, nullptr);
    // Photo 60's tile (index 59) ends at the strip's right edge.
    const float right = 59.0f * 154.0f + 154.0f;
    // The right edge of photo 60 is at 60 * 154 = 9240 points, which puts the scroll of a
    // 1248-point strip near 7992. The one-point tolerance leaves room for rounding of the scroll
    // position.
    EXPECT_NEAR(strip->Scroll.x + strip->InnerRect.GetWidth(), right, 1.0f);
    const std::set<PhotoId> drawn = drawn_tiles(h.app);
    EXPECT_TRUE(drawn.contains(60));
    // Photo 40 ends at 40 * 154 = 6160 points, well to the left of the new scroll position, so its
    // tile must no longer be drawn.
    EXPECT_FALSE(drawn.contains(40));
    EXPECT_FALSE(h.app.reveal_active);
    // In view already: a reveal of a photo on screen moves nothing.
    select_photo(h.app.library, 55, false, false, collect_photo_ids(h.app.library));
    // Photo 55 covers 8316 to 8470 points, inside the 7992 to 9240 on screen.
    h.app.reveal_active = true;
  });
  idle(h, 2);
  check(h, [](LibraryWindow&) {
    ImGuiWindow* strip = find_window("filmstrip/filmstrip-scroll");
    // The edge is still that of photo 60, although photo 55 is now the active one: the strip has
    // not moved.
    EXPECT_NEAR(strip->Scroll.x + strip->InnerRect.GetWidth(), 59.0f * 154.0f + 154.0f, 1.0f);
  });
  ASSERT_TRUE(h.run("filmstrip-virtual")) << h.failure;
}

// ---- Toolbar and filters ----------------------------------------------------------

// Photos for the filters: names, flags and ratings.
StudioApp filter_library() {
  StudioApp app = library_of(
      {"img_0042.dng", "IMG_0043.jpg", "holiday.png", "img/beach.jpg", "Straße.tif", "été.jpg"});
  Library& library = app.library;
  library.photos[0].flag = Flag::Pick;
  library.photos[0].rating = 3;
  library.photos[1].rating = 5;
  library.photos[2].flag = Flag::Pick;
  library.photos[2].rating = 1;
  // A rejected photo carries a flag too, so "Picks" must look for the pick flag and not for just
  // any flag.
  library.photos[3].flag = Flag::Reject;
  library.photos[4].rating = 4;
  app.prepare_view = true;
  return app;
}

// Types `text` into the toolbar's search field.
void type_search(LibraryWindow& h, const std::string& text) {
  // The field has to have keyboard focus before text is typed, so this step comes first.
  activate(h, "central", "##search");
  // The step runs from h.run, after this function has returned, so it keeps its own copy of the
  // text; the argument may be a temporary made from a literal.
  h.steps.push_back([text](LibraryWindow& h, shell::Frame&) { h.input.typed = text; });
  idle(h);
}

// Two stages: activating the filter opens its list, and the entry is then activated inside that
// popup. The order matters, because the entry does not exist until the list is open.
void choose_rating(LibraryWindow& h, const std::string& entry) {
  activate(h, "central", "##rating-filter");
  activate_in_popup(h, entry);
}

// Each case sets filters through the toolbar, compares the drawn tiles, then clears the filters
// and expects the six photos back. The search looks at the file name alone, so "IMG" finds photos
// 1 and 2 but not img/beach.jpg, and it ignores case beyond ASCII, so "ÉTÉ" finds été.jpg.
TEST(LibraryToolbar, FiltersDecideTheShownTilesInTheFrameTheyChange) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    // Queues input steps on the window; nothing happens until h.run plays them.
    std::function<void(LibraryWindow&)> act;
    std::set<PhotoId> shown;
  };
  const Case cases[] = {
      {"no filter", [](LibraryWindow&) {}, range(1, 6)},
      {"picks only", [](LibraryWindow& h) { activate(h, "central", "Picks"); }, {1, 3}},
      {"at least three stars", [](LibraryWindow& h) { choose_rating(h, "3+ stars"); }, {1, 2, 5}},
      {"a file name in other case, never a folder",
       [](LibraryWindow& h) { type_search(h, "IMG"); },
       {1, 2}},
      {"blanks around the search are ignored",
       [](LibraryWindow& h) { type_search(h, "  img_004 "); },
       {1, 2}},
      {"Unicode case", [](LibraryWindow& h) { type_search(h, "ÉTÉ"); }, {6}},
      {"picks of three stars and more",
       [](LibraryWindow& h) {
         // Filters combine, and a photo has to pass both: picks are {1, 3}, three stars and more
         // are {1, 2, 5}, and the common photo is 1.
         activate(h, "central", "Picks");
         choose_rating(h, "3+ stars");
       },
       {1}},
      {"nothing passes", [](LibraryWindow& h) { type_search(h, "zebra"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = filter_library();
    c.act(h);
    idle(h);
    check(h, [&](LibraryWindow& h) { EXPECT_EQ(drawn_tiles(h.app), c.shown); });
    // The same button must undo whichever filters the case set, so the three filter fields are
    // checked as well as the tiles.
    activate(h, "central", "Clear filters");
    check(h, [](LibraryWindow& h) {
      EXPECT_EQ(drawn_tiles(h.app), range(1, 6));
      EXPECT_TRUE(h.app.search.empty());
      EXPECT_FALSE(h.app.picks_only);
      EXPECT_EQ(h.app.min_rating, 0);
    });
    ASSERT_TRUE(h.run("filters")) << h.failure;
  }
}

// The active photo must be one the user can see. When a filter hides it, the selection falls back
// to the first photo that passes, and the hidden ones drop out of it.
TEST(LibraryToolbar, AFilterHidingTheActivePhotoSelectsTheFirstShown) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = filter_library();
  check(h, [](LibraryWindow& h) {
    // Photo 4 has no rating and photo 5 has four stars, so "5+ stars" hides the whole selection.
    // Photo 2, with five stars, is the one left.
    h.app.library.selection = {4, 5};
    h.app.library.active = 5;
  });
  choose_rating(h, "5+ stars");
  check(h, [](LibraryWindow& h) {
    EXPECT_EQ(drawn_tiles(h.app), std::set<PhotoId>{2});
    EXPECT_EQ(h.app.library.selection, std::set<PhotoId>{2});
    EXPECT_EQ(h.app.library.active, PhotoId(2));
    EXPECT_EQ(h.app.min_rating, 5);
    ImGuiWindow* grid = find_window("central/library-grid-scroll");
    ASSERT_NE(grid, nullptr);
    // With a single tile left the grid has to be at its top, or the tile could be scrolled out of
    // sight.
    EXPECT_EQ(grid->Scroll.y, 0.0f);
  });
  ASSERT_TRUE(h.run("filter-hides-active")) << h.failure;
}

// The search text is part of the saved workspace, and the field has to stop at a length the
// workspace check accepts. Typing 5000 characters must leave the first 4096.
TEST(LibraryToolbar, TheSearchStopsAtTheLengthAWorkspaceCanBeSavedWith) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = filter_library();
  type_search(h, std::string(5000, 'x'));
  idle(h);
  check(h, [](LibraryWindow& h) {
    EXPECT_EQ(h.app.search, std::string(4096, 'x'));
    // The workspace with this search still passes the checks a restart runs.
    EXPECT_TRUE(validate_workspace(snapshot_workspace(h.app)));
  });
  ASSERT_TRUE(h.run("search-limit")) << h.failure;
}

// Covers the toolbar below a single photo: Remove takes the selection out of the library, undo
// brings it back, Remove does nothing without a selection, and "Library grid" returns to the grid.
TEST(LibraryToolbar, RemoveWorksOnTheSelectionAndLibraryGridOnlyBelowOnePhoto) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(5);
  h.scene = filmstrip_scene;
  h.app.prepare_view = true;
  // With the grid off, Prepare shows one photo with the filmstrip below it, the state in which
  // "Library grid" has something to do.
  h.app.prepare_grid = false;
  check(h, [](LibraryWindow& h) {
    h.app.library.selection = {2, 4};
    h.app.library.active = 2;
  });
  activate(h, "filmstrip", "Remove…");
  check(h, [](LibraryWindow& h) {
    EXPECT_EQ(collect_photo_ids(h.app.library), (std::vector<PhotoId>{1, 3, 5}));
    EXPECT_EQ(h.app.status, "Removed 2 photo(s) from gallery · originals kept on disk");
    // False undoes; the status checked further down begins with "Undid".
    undo_redo(h.app, false);
    // Compared as a vector, so the photos must return to their old places and not just to the
    // library.
    EXPECT_EQ(collect_photo_ids(h.app.library), (std::vector<PhotoId>{1, 2, 3, 4, 5}));
    // Sets up the disabled button for the next click.
    h.app.library.selection.clear();
  });
  // Disabled without a selection: a click does nothing.
  click_widget(h, "Remove…");
  check(h, [](LibraryWindow& h) {
    EXPECT_EQ(h.app.library.photos.size(), 5u);
    // The message is still the one from the undo. A removal, even of nothing, that reported itself
    // would have replaced it.
    EXPECT_EQ(h.app.status, "Undid Remove photos");
  });
  // Leads back to the grid, which was switched off at the start of the test.
  activate(h, "filmstrip", "Library grid");
  check(h, [](LibraryWindow& h) {
    EXPECT_TRUE(h.app.prepare_grid);
    EXPECT_TRUE(h.app.prepare_view);
  });
  ASSERT_TRUE(h.run("toolbar-remove")) << h.failure;
}

// A block picked with Shift and removed: the shown photo that followed it
// becomes active, never one further on.
TEST(LibraryToolbar, AfterRemovingABlockThePhotoThatFollowedItIsActive) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    bool filtered;  // photos 3 and 6 hidden
    PhotoId first, last;
    // Ids that remain in library order, hidden ones included.
    std::vector<PhotoId> left;
    // The shown photo after the block. With nothing after it, as for 7 and 8 at the end, the
    // nearest one before it: 6.
    PhotoId active;
  };
  const Case cases[] = {
      {"a block", false, 2, 3, {1, 4, 5, 6, 7, 8}, 4},
      // The range runs over the shown photos: 1, 2 and 4.
      {"a block under a filter", true, 1, 4, {3, 5, 6, 7, 8}, 5},
      {"the last block", false, 7, 8, {1, 2, 3, 4, 5, 6}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = numbered_library(8);
    h.scene = filmstrip_scene;
    if (c.filtered) {
      // Photos 3 and 6 get no stars and are hidden by the minimum of one, leaving 1, 2, 4, 5, 7
      // and 8 on show. Shift from 1 to 4 then takes 1, 2 and 4. Photo 3 stays in the library but
      // is hidden, so the next active photo is 5.
      for (Photo& photo : h.app.library.photos) photo.rating = photo.id % 3 == 0 ? 0 : 2;
      h.app.min_rating = 1;
    }
    click_tile(h, c.first);
    // The first click set the anchor, and this Shift click extends the range from it.
    click_tile(h, c.last, {false, true});
    activate(h, "filmstrip", "Remove…");
    check(h, [&](LibraryWindow& h) {
      EXPECT_EQ(collect_photo_ids(h.app.library), c.left);
      EXPECT_EQ(h.app.library.active, c.active);
      // The removed ids must not linger in the selection; it is reduced to the new active photo.
      EXPECT_EQ(h.app.library.selection, std::set<PhotoId>{c.active});
    });
    ASSERT_TRUE(h.run("remove-block")) << h.failure;
  }
}

// ---- Tile context menu ------------------------------------------------------------

// Right-clicks `photo`'s tile, then activates each entry of `path` in turn
// (a submenu entry opens it).
void choose_in_tile_menu(LibraryWindow& h, PhotoId photo, std::vector<std::string> path) {
  // Button 1 is the secondary click that opens the tile's menu, and it also settles which photos
  // are selected before an entry acts on them.
  click_tile(h, photo, {}, 1);
  // Order matters: an entry of a submenu can be activated only after the entry before it has
  // opened that submenu.
  for (const std::string& entry : path) activate_in_popup(h, entry);
  idle(h);
}

// Starts each case from the same library: photo 4 rejected, photo 6 rated two stars and hidden by
// the search. The expected lists cover all six photos, so a change to one that should have been
// left alone fails too. Ratings and flags must also reach selected photos that are hidden.
TEST(TileMenu, EveryEntryActsOnTheSelectionAndClosesTheMenu) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    std::set<PhotoId> selection;  // before the right-click; photo 1 active
    PhotoId clicked;
    std::vector<std::string> path;
    std::function<void(LibraryWindow&)> expect;
  };
  // Ratings in library order, so position 0 is photo 1.
  const auto ratings = [](const StudioApp& app) {
    std::vector<int> r;
    for (const Photo& photo : app.library.photos) r.push_back(photo.rating);
    return r;
  };
  const auto flags = [](const StudioApp& app) {
    std::vector<Flag> f;
    for (const Photo& photo : app.library.photos) f.push_back(photo.flag);
    return f;
  };
  const Flag N = Flag::None, P = Flag::Pick, R = Flag::Reject;
  const Case cases[] = {
      {"four stars for three selected photos",
       {1, 2, 3},
       2,
       {"Rating", "4 stars"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(ratings(h.app), (std::vector<int>{4, 4, 4, 0, 0, 2}));
         EXPECT_EQ(h.app.journal.undo_entries.back().label, "Rating");
         undo_redo(h.app, false);
         // Undo takes the three ratings back in one go, and the two stars of photo 6 from the
         // setup are still there.
         EXPECT_EQ(ratings(h.app), (std::vector<int>{0, 0, 0, 0, 0, 2}));
       }},
      {"one star reads as stars too",
       {1},
       1,
       {"Rating", "1 stars"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(ratings(h.app), (std::vector<int>{1, 0, 0, 0, 0, 2}));
       }},
      {"two stars",
       {2},
       2,
       {"Rating", "2 stars"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(ratings(h.app), (std::vector<int>{0, 2, 0, 0, 0, 2}));
       }},
      {"three stars",
       {3},
       3,
       {"Rating", "3 stars"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(ratings(h.app), (std::vector<int>{0, 0, 3, 0, 0, 2}));
       }},
      {"five stars",
       {4, 5},
       5,
       {"Rating", "5 stars"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(ratings(h.app), (std::vector<int>{0, 0, 0, 5, 5, 2}));
       }},
      {"clear rating, hidden photos too",
       {2, 6},
       2,
       {"Rating", "Clear rating"},
       [&](LibraryWindow& h) {
         // Photo 6 loses its two stars although the search hides it, because it is part of the
         // selection.
         EXPECT_EQ(ratings(h.app), (std::vector<int>{0, 0, 0, 0, 0, 0}));
       }},
      {"an unselected photo's menu acts on it alone",
       {1, 2, 3},
       5,
       {"Flag", "Pick"},
       [&](LibraryWindow& h) {
         // Photo 5 was outside the selection {1, 2, 3}, so the right-click selected it alone and
         // the flag went to no other photo.
         EXPECT_EQ(h.app.library.selection, std::set<PhotoId>{5});
         EXPECT_EQ(flags(h.app), (std::vector<Flag>{N, N, N, R, P, N}));
       }},
      {"pick replaces reject",
       {4},
       4,
       {"Flag", "Pick"},
       [&](LibraryWindow& h) {
         // Photo 4 goes straight from reject to pick; a photo has one flag value, not two
         // switches.
         EXPECT_EQ(flags(h.app), (std::vector<Flag>{N, N, N, P, N, N}));
       }},
      {"unflag",
       {4},
       4,
       {"Flag", "Unflag"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(flags(h.app), (std::vector<Flag>{N, N, N, N, N, N}));
         EXPECT_EQ(h.app.journal.undo_entries.back().label, "Flag");
       }},
      {"a hidden selected photo is flagged too",
       {1, 3, 6},
       3,
       {"Flag", "Reject"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(flags(h.app), (std::vector<Flag>{R, N, R, R, N, R}));
       }},
      {"the value every photo has already leaves no journal entry",
       {4},
       4,
       {"Flag", "Reject"},
       [&](LibraryWindow& h) { EXPECT_TRUE(h.app.journal.undo_entries.empty()); }},
      {"view photo leaves the grid for it, fitted",
       {1, 2},
       3,
       {"View photo"},
       [&](LibraryWindow& h) {
         // Photo 3 was not selected, so the right-click on it first replaced {1, 2}. The entry
         // then opens that photo.
         EXPECT_EQ(h.app.library.selection, std::set<PhotoId>{3});
         EXPECT_EQ(h.app.library.active, PhotoId(3));
         EXPECT_FALSE(h.app.prepare_grid);
         EXPECT_TRUE(h.app.prepare_view);
         EXPECT_TRUE(h.app.view.auto_fit);
       }},
      {"remove takes the whole selection once the tiles are drawn",
       {1, 2, 3},
       2,
       {"Remove from gallery"},
       [&](LibraryWindow& h) {
         // The click was on photo 2, yet all three selected photos go.
         EXPECT_EQ(collect_photo_ids(h.app.library), (std::vector<PhotoId>{4, 5, 6}));
         EXPECT_EQ(h.app.journal.undo_entries.back().label, "Remove photos");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = numbered_library(6);
    h.app.prepare_view = true;
    // Off at the start, so that "View photo" has to be what turns it on.
    h.app.view.auto_fit = false;
    h.app.library.photos[3].flag = Flag::Reject;
    h.app.library.photos[5].rating = 2;
    // Photo 6 is hidden by the search, photos 1 to 5 are shown.
    h.app.search = "photo-";
    // The new name lacks "photo-", so the search set above hides photo 6 while it stays in the
    // library.
    h.app.library.photos[5].path = "/photos/hidden.jpg";
    // The lines above changed the library directly. Resetting afterwards makes those values the
    // starting state and leaves the journal empty, which the case expecting no entry relies on;
    // undo must not go back past them.
    reset_journal(h.app.journal, h.app.library, h.app.presets);
    check(h, [&](LibraryWindow& h) { h.app.library.selection = c.selection; });
    choose_in_tile_menu(h, c.clicked, c.path);
    check(h, [&](LibraryWindow& h) {
      EXPECT_EQ(top_popup(), nullptr) << "the menu closed";
      c.expect(h);
    });
    ASSERT_TRUE(h.run("tile-menu")) << h.failure;
  }
}

// The number in the menu is that of the selection after the right-click: {1, 2, 6} counts as three
// with photo 6 hidden, while a click on photo 5 leaves that photo alone and reads one.
TEST(TileMenu, TheCountFollowsTheSelectionTheRightClickLeaves) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    PhotoId clicked;
    const char* count;
  };
  const Case cases[] = {
      {"a tile inside a selection of three, one of them hidden", 2, "3 selected"},
      {"a tile outside the selection", 5, "1 selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = numbered_library(6);
    h.app.prepare_view = true;
    h.app.library.photos[5].path = "/photos/hidden.jpg";
    h.app.search = "photo-";
    check(h, [](LibraryWindow& h) { h.app.library.selection = {1, 2, 6}; });
    click_tile(h, c.clicked, {}, 1);
    idle(h);
    check(h, [&](LibraryWindow& h) {
      ImGuiWindow* menu = top_popup();
      ASSERT_NE(menu, nullptr);
      // The toolbar shows the count too; the menu draws its own after it.
      const auto line = h.widgets.texts.find(c.count);
      // The iterator is dereferenced next, so a missing text has to stop the step here.
      ASSERT_NE(line, h.widgets.texts.end());
      // The same words also stand in the toolbar, so the text being found is not enough; it has to
      // lie inside the menu's rectangle.
      EXPECT_TRUE(menu->Rect().Contains(line->second));
    });
    ASSERT_TRUE(h.run("tile-menu-count")) << h.failure;
  }
}

// The filmstrip lays its rows out with no spacing between them; its tiles'
// menu and submenus keep the style's spacing between their entries.
TEST(TileMenu, TheFilmstripsTileMenuKeepsItsLineSpacing) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(3);
  h.scene = filmstrip_scene;
  click_tile(h, 2, {}, 1);
  idle(h);
  // Vertical distance from the bottom of the upper entry to the top of the lower one.
  const auto gap = [](LibraryWindow& h, const char* upper, const char* lower) {
    return h.widgets.at(lower).Min.y - h.widgets.at(upper).Max.y;
  };
  // Kept outside the steps, since the second check compares the submenu with the spacing read in
  // the first.
  float spacing = 0;
  check(h, [&](LibraryWindow& h) {
    ASSERT_NE(top_popup(), nullptr);
    spacing = ImGui::GetStyle().ItemSpacing.y;
    EXPECT_NEAR(gap(h, "Rating", "Flag"), spacing, 0.5f);
    // The separator takes a line of its own, with spacing above and below.
    EXPECT_GE(gap(h, "Flag", "Remove from gallery"), 2.0f * spacing);
    // Resting the pointer on "Rating" opens its submenu without a click.
    h.input.position = h.widgets.at("Rating").centre();
  });
  // ImGui may wait a little before opening a hovered submenu, so several idle steps go by before
  // its entries are looked for.
  idle(h, 3);
  check(h, [&](LibraryWindow& h) {
    ASSERT_TRUE(h.widgets.contains("2 stars")) << "the submenu opened";
    EXPECT_NEAR(gap(h, "1 stars", "2 stars"), spacing, 0.5f);
  });
  ASSERT_TRUE(h.run("filmstrip-tile-menu")) << h.failure;
}

// ---- The Image menu's selection actions ---------------------------------------------

// Flags and ratings reach every selected photo; removal only those the
// filters show.
TEST(SelectionActions, FlagAndRatingActOnTheWholeSelectionAndRemovalOnWhatShows) {
  // Flag and rating change the three selected photos, the hidden photo 6 among them. Removal
  // leaves photo 6 alone: of the selection {2, 4, 6} just 2 and 4 go, which is why the status says
  // two.
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    std::vector<std::string> path;
    std::function<void(const StudioApp&)> expect;
  };
  const Case cases[] = {
      {"pick",
       {"Flag", "Pick"},
       [](const StudioApp& app) {
         for (const Photo& photo : app.library.photos) {
           // The selection is the even ids, so parity tells which photos should have changed. The
           // odd ones are checked as well and must be untouched.
           EXPECT_EQ(photo.flag, photo.id % 2 == 0 ? Flag::Pick : Flag::None) << photo.id;
         }
       }},
      {"two stars",
       {"Rating", "2 stars"},
       [](const StudioApp& app) {
         for (const Photo& photo : app.library.photos) {
           EXPECT_EQ(photo.rating, photo.id % 2 == 0 ? 2 : 0) << photo.id;
         }
       }},
      {"remove, without asking",
       {"Remove from gallery"},
       [](const StudioApp& app) {
         EXPECT_EQ(collect_photo_ids(app.library), (std::vector<PhotoId>{1, 3, 5, 6}));
         EXPECT_EQ(app.status, "Removed 2 photo(s) from gallery · originals kept on disk");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = numbered_library(6);
    h.scene = filmstrip_scene;
    // Photo 6 is selected but hidden.
    h.app.library.photos[5].path = "/photos/hidden.jpg";
    h.app.search = "photo-";
    // Draws the actions in a popup of their own, so they can be tested without the application's
    // menu bar.
    h.popup_body = [](LibraryWindow& h) { ui::show_selection_actions(h.app); };
    check(h, [](LibraryWindow& h) {
      h.app.library.selection = {2, 4, 6};
      h.app.library.active = 2;
      // Asks for the popup to be opened; the idle step that follows lets it appear before an entry
      // is activated.
      h.open_popup = true;
    });
    idle(h);
    for (const std::string& entry : c.path) activate_in_popup(h, entry);
    idle(h);
    check(h, [&](LibraryWindow& h) {
      EXPECT_FALSE(h.popup_shown) << "the menu closed";
      c.expect(h.app);
    });
    ASSERT_TRUE(h.run("selection-actions")) << h.failure;
  }
}

// ---- The Image menu's photo actions -------------------------------------------------

// The photo actions in a popup.
void show_photo_actions(LibraryWindow& h, const bool& ready) {
  // The lambda keeps a reference to the caller's bool and reads it as the popup is drawn. The bool
  // must therefore be a named variable that outlives h.run; a literal passed here would dangle.
  h.popup_body = [&ready](LibraryWindow& h) { ui::show_photo_actions_menu(h.app, ready); };
}

// Builds the text an entry shows, name first and current key binding second. Taking the label from
// the preferences keeps the tests independent of the default keys.
std::string with_shortcut(const StudioApp& app, const char* text, Action action) {
  return std::string(text) + " · " + shortcut_label(app.preferences.shortcuts, action);
}

const Crop kNewCrop{0.0f, 0.1f, 0.1f, 0.5f, 0.5f};

// Compares floats exactly, with no tolerance: a crop that is kept or brought back must have the
// very same values.
bool same_crop(const Crop& a, const Crop& b) {
  return a.angle == b.angle && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height;
}

// Each case prepares the library, opens the photo actions, clicks one entry and checks two things:
// the effect on the application, and whether the menu closed. In these cases the two switches, and
// an entry that is greyed out, leave the menu open; the other entries close it.
TEST(PhotoActions, EveryEntryActsAndOnlyTheButtonsCloseTheMenu) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    std::function<void(StudioApp&)> setup;  // photos 1 to 4, 1 active, 1 and 2 selected
    // A function and not plain text, because the label can depend on the setup: the case that
    // clears the crop shortcut expects "Unassigned".
    std::function<std::string(const StudioApp&)> entry;
    // Expected value of popup_shown after the click.
    bool stays_open;
    std::function<void(const StudioApp&)> expect;
  };
  const auto label = [](const char* text) {
    return [text](const StudioApp&) { return std::string(text); };
  };
  // Returns a copy of the photo's settings. The photo must exist, as the result of the lookup is
  // dereferenced unchecked.
  const auto edits = [](const StudioApp& app, PhotoId id) {
    return find_photo(app.library, id)->edits;
  };
  // The order matters: the tool is switched on first and the crop changed after that. The crop
  // from before is then the untouched one, which "Cancel crop" has to bring back, and kNewCrop is
  // the pending change that the other entries have to keep.
  const auto crop_tool_on = [](StudioApp& app) {
    app.prepare_view = true;
    toggle_crop_tool(app);
    find_photo(app.library, 1)->edits.crop = kNewCrop;
  };
  // An unusual scale and pan with fitting off, so a view that was restored or left alone can be
  // told from a freshly fitted one.
  const ViewTransform zoomed{3.0f, {10.0f, 20.0f}, false};
  const Case cases[] = {
      {"Prepare from focus mode shows the grid with the view from before",
       [&](StudioApp& app) {
         app.focus_mode = true;
         // Focus mode stores the view together with the photo it belonged to. Here that is photo
         // 1, still the active one, so leaving focus mode restores scale 3 and pan (10, 20).
         app.focus_saved_view = std::make_pair(std::optional<PhotoId>(1), zoomed);
         app.prepare_grid = false;
       },
       label("Prepare · crop & orientation"), false,
       [&](const StudioApp& app) {
         EXPECT_FALSE(app.focus_mode);
         EXPECT_FALSE(app.focus_saved_view);
         EXPECT_TRUE(app.prepare_view);
         EXPECT_TRUE(app.prepare_grid);
         EXPECT_EQ(app.view.scale, 3.0f);
         EXPECT_EQ(app.view.pan, (std::array<float, 2>{10.0f, 20.0f}));
       }},
      {"Prepare from focus mode with another photo active fits it",
       [&](StudioApp& app) {
         app.focus_mode = true;
         // The saved view belongs to photo 2 while photo 1 is active, so it must not be applied;
         // the default view is expected instead.
         app.focus_saved_view = std::make_pair(std::optional<PhotoId>(2), zoomed);
       },
       label("Prepare · crop & orientation"), false,
       [](const StudioApp& app) {
         EXPECT_FALSE(app.focus_mode);
         EXPECT_EQ(app.view, ViewTransform{});
       }},
      {"Prepare leaves the crop tool keeping the new crop", crop_tool_on,
       label("Prepare · crop & orientation"), false,
       [&](const StudioApp& app) {
         EXPECT_FALSE(app.crop_tool_active);
         EXPECT_TRUE(same_crop(edits(app, 1).crop, kNewCrop));
         EXPECT_TRUE(app.prepare_grid);
       }},
      {"Develop leaves Prepare and the crop tool", crop_tool_on,
       label("Develop · inversion & color"), false,
       [&](const StudioApp& app) {
         EXPECT_FALSE(app.crop_tool_active);
         EXPECT_FALSE(app.prepare_view);
         EXPECT_TRUE(app.view.auto_fit);
         EXPECT_TRUE(same_crop(edits(app, 1).crop, kNewCrop));
       }},
      {"Develop while in Develop changes nothing",
       [&](StudioApp& app) { app.view = zoomed; }, label("Develop · inversion & color"), false,
       [&](const StudioApp& app) {
         EXPECT_FALSE(app.prepare_view);
         // Choosing the mode already in use must not refit the photo; the user's zoom and pan
         // stay.
         EXPECT_EQ(app.view, zoomed);
       }},
      {"Crop image opens the crop tool in Prepare", [](StudioApp&) {},
       [](const StudioApp& app) { return with_shortcut(app, "Crop image", Action::Crop); }, false,
       [](const StudioApp& app) {
         EXPECT_TRUE(app.crop_tool_active);
         EXPECT_TRUE(app.prepare_view);
         EXPECT_FALSE(app.prepare_grid);
       }},
      {"an unbound crop shortcut reads Unassigned",
       [](StudioApp& app) { app.preferences.shortcuts[Action::Crop].clear(); },
       label("Crop image · Unassigned"), false,
       [](const StudioApp& app) { EXPECT_TRUE(app.crop_tool_active); }},
      {"Apply crop keeps the new crop", crop_tool_on,
       [](const StudioApp& app) { return with_shortcut(app, "Apply crop", Action::Confirm); },
       false,
       [&](const StudioApp& app) {
         EXPECT_FALSE(app.crop_tool_active);
         EXPECT_TRUE(same_crop(edits(app, 1).crop, kNewCrop));
       }},
      {"Cancel crop brings back the crop from before, for the active photo alone",
       [&](StudioApp& app) {
         // Editing the whole selection is switched on to show that cancelling a crop still touches
         // the active photo alone: photo 2 keeps its default settings.
         app.edit_selected = true;
         crop_tool_on(app);
       },
       [](const StudioApp& app) { return with_shortcut(app, "Cancel crop", Action::Cancel); },
       false,
       [&](const StudioApp& app) {
         EXPECT_FALSE(app.crop_tool_active);
         EXPECT_FALSE(app.crop_target);
         EXPECT_TRUE(same_crop(edits(app, 1).crop, Crop{}));
         EXPECT_TRUE(adjustments_equal(edits(app, 2), Adjustments{}));
         EXPECT_TRUE(app.view.auto_fit);
       }},
      {"a clockwise turn turns the active photo", [](StudioApp&) {},
       label("Rotate 90° clockwise"), false,
       [&](const StudioApp& app) {
         // Rotation counts clockwise quarter turns.
         EXPECT_EQ(edits(app, 1).rotation, 1u);
         EXPECT_EQ(edits(app, 2).rotation, 0u);
       }},
      {"a counter-clockwise turn turns every selected photo together",
       [](StudioApp& app) { app.edit_selected = true; }, label("Rotate 90° counterclockwise"),
       false,
       [&](const StudioApp& app) {
         // One quarter turn back from 0 wraps round to 3. Photos 1 and 2 are selected and turn
         // together; photo 3 is not and stays at 0.
         EXPECT_EQ(edits(app, 1).rotation, 3u);
         EXPECT_EQ(edits(app, 2).rotation, 3u);
         EXPECT_EQ(edits(app, 3).rotation, 0u);
       }},
      {"Copy color settings fills the clipboard",
       [](StudioApp& app) { find_photo(app.library, 1)->edits.exposure = 0.75f; },
       label("Copy color settings"), false,
       [](const StudioApp& app) {
         ASSERT_TRUE(app.copied_grade);
         EXPECT_EQ(app.copied_grade->name, "Clipboard grade");
       }},
      {"Paste color settings goes to the selection and switches to Develop",
       [](StudioApp& app) {
         find_photo(app.library, 3)->edits.exposure = 0.75f;
         // Copying takes the grade of the active photo, so photo 3 is made active for the copy.
         // Afterwards photo 1 is active again and the selection becomes {1, 2}, so that the source
         // is not among the targets.
         select_photo(app.library, 3, false, false, collect_photo_ids(app.library));
         ui::copy_grade(app);
         select_photo(app.library, 1, false, false, collect_photo_ids(app.library));
         app.library.selection = {1, 2};
         app.prepare_view = true;
       },
       label("Paste color settings"), false,
       [&](const StudioApp& app) {
         EXPECT_EQ(edits(app, 1).exposure, 0.75f);
         EXPECT_EQ(edits(app, 2).exposure, 0.75f);
         EXPECT_EQ(edits(app, 4).exposure, 0.0f);
         EXPECT_TRUE(app.copied_grade);
         EXPECT_FALSE(app.prepare_view);
       }},
      {"Paste color settings does nothing while the clipboard is empty",
       [](StudioApp& app) { app.prepare_view = true; }, label("Paste color settings"), true,
       [&](const StudioApp& app) {
         // The entry is greyed out, so the click neither changes settings nor leaves Prepare, and
         // the menu stays open.
         for (PhotoId id = 1; id <= 4; ++id) EXPECT_TRUE(adjustments_equal(edits(app, id), Adjustments{})) << id;
         EXPECT_TRUE(app.prepare_view);
       }},
      {"Save current as preset opens the dialog as it was left",
       [](StudioApp& app) {
         // The dialog's state is filled in beforehand to show that opening it resets neither the
         // name nor the error message.
         app.save_preset.name = "Warm";
         app.save_preset.error = "A preset needs a name";
       },
       label("Save current as preset…"), false,
       [](const StudioApp& app) {
         EXPECT_TRUE(app.save_preset.open);
         EXPECT_EQ(app.save_preset.name, "Warm");
         EXPECT_EQ(app.save_preset.error, std::optional<std::string>("A preset needs a name"));
       }},
      {"black and white together gives the selection the active photo's whole settings",
       [](StudioApp& app) {
         app.edit_selected = true;
         app.prepare_view = true;
         app.library.selection = {1, 2, 3};
         Adjustments& active = find_photo(app.library, 1)->edits;
         active.crop = kNewCrop;
         active.rotation = 2;
         // A setting of photo 2's own, which has to be gone afterwards: the active photo's
         // settings replace the others as a whole, not just the one switch.
         find_photo(app.library, 2)->edits.exposure = 1.0f;
         // Gives the preset undo list something to lose; the change is expected to empty it.
         app.preset_undo.emplace_back(PhotoId(2), Adjustments{});
       },
       label("Black & white output"), true,
       [&](const StudioApp& app) {
         Adjustments expected;
         expected.crop = kNewCrop;
         expected.rotation = 2;
         expected.black_and_white = true;
         // Photos 1 to 3 must equal the active photo's settings in full, crop and rotation
         // included, with exposure back at its default for photo 2.
         for (PhotoId id = 1; id <= 3; ++id) EXPECT_TRUE(adjustments_equal(edits(app, id), expected)) << id;
         EXPECT_TRUE(adjustments_equal(edits(app, 4), Adjustments{}));
         EXPECT_TRUE(app.preset_undo.empty());
         EXPECT_TRUE(app.prepare_view);
       }},
      {"black and white alone changes the active photo",
       [](StudioApp& app) { app.library.selection = {1, 2, 3}; }, label("Black & white output"),
       true,
       [&](const StudioApp& app) {
         // With editing of the whole selection left off, the selected photos 2 and 3 are not meant
         // to follow.
         EXPECT_TRUE(edits(app, 1).black_and_white);
         EXPECT_FALSE(edits(app, 2).black_and_white);
       }},
      {"inverting a negative in Prepare switches to Develop",
       [](StudioApp& app) { app.prepare_view = true; }, label("Invert negative to positive"), true,
       [&](const StudioApp& app) {
         EXPECT_TRUE(edits(app, 1).negative.enabled);
         EXPECT_FALSE(edits(app, 2).negative.enabled);
         // The inversion belongs to Develop, so the switch leaves Prepare to show its result,
         // unlike the black and white switch, which stays.
         EXPECT_FALSE(app.prepare_view);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = numbered_library(4);
    h.scene = filmstrip_scene;
    h.app.library.selection = {1, 2};
    c.setup(h.app);
    // Has to come after the setup, which may change the shortcut the label shows.
    const std::string entry = c.entry(h.app);
    // A named variable because the popup keeps a reference to it until h.run has finished.
    const bool ready = true;
    show_photo_actions(h, ready);
    check(h, [](LibraryWindow& h) {
      // ImGui opens a popup at the pointer, so this places the menu at a known spot inside the
      // window.
      h.input.position = ImVec2(300, 200);
      h.open_popup = true;
    });
    idle(h, 2);
    // Checked before the click, so a label that has changed is reported by name.
    check(h, [&](LibraryWindow& h) { EXPECT_TRUE(h.widgets.rects.contains(entry)) << entry; });
    click_widget(h, entry);
    idle(h);
    check(h, [&](LibraryWindow& h) {
      EXPECT_EQ(h.popup_shown, c.stays_open);
      c.expect(h.app);
    });
    ASSERT_TRUE(h.run("photo-actions")) << h.failure;
  }
}

// Serialises the library so that two states can be compared as text. A failed write is reported
// with EXPECT, because ASSERT returns without a value and cannot be used in a function that
// returns one.
std::string stored(const Library& library) {
  std::string text;
  EXPECT_TRUE(write_library_store(library, text));
  return text;
}

// With ready false, clicks on the entries must change nothing and leave the menu open. Afterwards
// the active photo is taken away to show which entries are still drawn without one.
TEST(PhotoActions, TheGroupIsInertUntilTheActivePhotoIsShown) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(4);
  // No view: it would make the first photo active again.
  h.scene = [](LibraryWindow&) {};
  h.app.prepare_view = true;
  h.app.prepare_grid = false;
  ui::copy_grade(h.app);  // so that "Paste color settings" is not greyed out on its own
  // Taken before any click; the same text afterwards shows that no entry changed the stored
  // library.
  const std::string before = stored(h.app.library);
  const bool ready = false;
  show_photo_actions(h, ready);
  check(h, [](LibraryWindow& h) {
    h.input.position = ImVec2(300, 200);
    h.open_popup = true;
  });
  idle(h, 2);
  const std::vector<std::string> entries = {
      "Prepare · crop & orientation", "Develop · inversion & color",
      with_shortcut(h.app, "Crop image", Action::Crop), "Rotate 90° clockwise",
      "Rotate 90° counterclockwise", "Copy color settings", "Paste color settings",
      "Save current as preset…", "Black & white output", "Invert negative to positive"};
  // The entries are clicked one after another in the same open popup. This works because an inert
  // entry does not close it.
  for (const std::string& entry : entries) click_widget(h, entry);
  idle(h);
  check(h, [&](LibraryWindow& h) {
    EXPECT_TRUE(h.popup_shown);
    EXPECT_EQ(stored(h.app.library), before);
    EXPECT_TRUE(h.app.prepare_view);
    // Started as false; a working "Prepare" entry would have turned the grid on.
    EXPECT_FALSE(h.app.prepare_grid);
    EXPECT_FALSE(h.app.crop_tool_active);
    EXPECT_FALSE(h.app.save_preset.open);
    // Still the message from the copy made during the setup.
    EXPECT_EQ(h.app.status, "Grade copied · crop, ratings and flags are excluded");
    // Without an active photo the two switches are not drawn at all.
    h.app.library.active.reset();
    h.app.library.selection.clear();
  });
  idle(h);
  check(h, [&](LibraryWindow& h) {
    // The preset entry is still drawn, which shows that the menu itself is there and that the two
    // switches are missing for want of an active photo.
    EXPECT_TRUE(h.widgets.rects.contains("Save current as preset…"));
    EXPECT_FALSE(h.widgets.rects.contains("Black & white output"));
    EXPECT_FALSE(h.widgets.rects.contains("Invert negative to positive"));
  });
  ASSERT_TRUE(h.run("photo-actions-inert")) << h.failure;
}

// ---- Removal and undo ----------------------------------------------------------------

namespace fs = std::filesystem;

// The SHA-256 of a file's bytes.
std::array<unsigned char, crypto_hash_sha256_BYTES> file_hash(const fs::path& path) {
  // Opened as binary so that no platform translates line ends and the hash covers the bytes as
  // stored.
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return hash;
}

// Three ways of removing photos must do the same thing: take photos 2 and 4 out of the library
// with one undoable entry and leave the files on disk alone. Real image files are imported from
// copies in a scratch folder, so their bytes can be hashed before and after.
TEST(Removal, EveryWayOfRemovingIsUndoneToTheSameStoredLibraryAndTheFilesStay) {
  SKIP_WITHOUT_DISPLAY();
  // sodium_init returns 0 on the first call, 1 if it was initialised already and -1 on failure, so
  // anything from 0 up is fine.
  ASSERT_GE(sodium_init(), 0);
  struct Case {
    const char* name;
    // Queues the input that removes the selection.
    std::function<void(LibraryWindow&)> remove;  // photos 2 and 4 selected, 2 active
  };
  const Case cases[] = {
      {"the tile menu",
       [](LibraryWindow& h) {
         // Photo 4 is part of the selection, so the right-click keeps photo 2 selected and both
         // are removed.
         click_tile(h, 4, {}, 1);
         activate_in_popup(h, "Remove from gallery");
       }},
      {"the toolbar", [](LibraryWindow& h) { click_widget(h, "Remove…"); }},
      {"the selection actions",
       [](LibraryWindow& h) {
         h.popup_body = [](LibraryWindow& h) { ui::show_selection_actions(h.app); };
         check(h, [](LibraryWindow& h) { h.open_popup = true; });
         idle(h);
         activate_in_popup(h, "Remove from gallery");
       }},
  };
  const quorl::test::ScopedFolder scratch("quorl-library-remove");
  const fs::path& folder = scratch.path();
  const fs::path samples = fs::path(QUORL_TESTDATA) / "jpeg";
  const std::vector<std::string> names = {"orient_Landscape_1.jpg", "orient_Portrait_6.jpg",
                                          "exifsamples_Canon_40D.jpg",
                                          "pillow_hopper_orientation_6.jpg"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with fresh copies, so nothing one case did to the files can carry over to
    // the next.
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<fs::path> paths;
    for (const std::string& name : names) {
      paths.push_back(folder / name);
      fs::copy_file(samples / name, paths.back());
    }
    std::vector<std::array<unsigned char, crypto_hash_sha256_BYTES>> hashes;
    // Hashed before the import, so the comparison at the end covers the import as well as the
    // removal and the undo.
    for (const fs::path& path : paths) hashes.push_back(file_hash(path));

    LibraryWindow h;
    h.app.prepare_view = true;
    import_files(h.app, paths);
    // Photos are reached by index 1 and 3 below, so a failed import must stop the test here.
    ASSERT_EQ(h.app.library.photos.size(), 4u);
    // Something of their own for the removed photos to bring back: settings
    // with their history, a flag, a rating.
    Photo& second = h.app.library.photos[1];
    second.edits.exposure = 1.25f;
    // Commits the exposure change by itself, before the other settings, so photo 2 has a history
    // of its own for the undo to bring back.
    commit_all_edits(h.app.library);
    second.flag = Flag::Pick;
    h.app.library.photos[3].rating = 4;
    h.app.library.photos[3].edits.black_and_white = true;
    commit_all_edits(h.app.library);
    // Starts the journal from the prepared library, so that undoing the removal leads back to this
    // state with its flag, rating and settings.
    reset_journal(h.app.journal, h.app.library, h.app.presets);
    // Filled by the step below and compared two steps later, so it has to live outside both.
    std::string before;
    check(h, [&](LibraryWindow& h) {
      select_photo(h.app.library, 2, false, false, collect_photo_ids(h.app.library));
      // Passing true adds photo 4 to the selection in place of starting a new one, giving {2, 4}.
      select_photo(h.app.library, 4, true, false, collect_photo_ids(h.app.library));
      // Taken after the selection is made and before the removal, so just the removal and its undo
      // lie between the two texts compared.
      before = stored(h.app.library);
    });
    c.remove(h);
    idle(h);
    check(h, [&](LibraryWindow& h) {
      EXPECT_EQ(collect_photo_ids(h.app.library), (std::vector<PhotoId>{1, 3}));
      EXPECT_EQ(h.app.status, "Removed 2 photo(s) from gallery · originals kept on disk");
      ASSERT_FALSE(h.app.journal.undo_entries.empty());
      EXPECT_EQ(h.app.journal.undo_entries.back().label, "Remove photos");
      // Undone straight after the checks. The comparison waits for a later step, so the window has
      // drawn the restored library in between.
      undo_redo(h.app, false);
    });
    idle(h);
    check(h, [&](LibraryWindow& h) {
      EXPECT_EQ(stored(h.app.library), before);
      // Undo restores the selection too, not just the photos.
      EXPECT_EQ(h.app.library.selection, (std::set<PhotoId>{2, 4}));
    });
    ASSERT_TRUE(h.run("remove-undo")) << h.failure;
    // Checked after the run, once the removal and the undo are both over: the hashes show that no
    // file's contents changed.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(file_hash(paths[i]), hashes[i]) << paths[i];
    }
    // Four entries in the folder, as at the start: no original was deleted and no extra file was
    // left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
  }
}

}  // namespace
}  // namespace quorl::test
