// The grid, the filmstrip, the toolbar and the menus in a real window,
// driven by synthetic pointer and keyboard input.
#include <algorithm>
#include <set>

#include "app/commands.h"
#include "library/library_serial.h"
#include "tests/ui_catalog/harness.h"

namespace quorl::test {
namespace {

std::set<PhotoId> drawn_tiles(const StudioApp& app) {
  std::set<PhotoId> ids;
  for (const auto& [id, rect] : app.tile_rects) ids.insert(id);
  return ids;
}

std::set<PhotoId> range(PhotoId first, PhotoId last) {
  std::set<PhotoId> ids;
  for (PhotoId id = first; id <= last; ++id) ids.insert(id);
  return ids;
}

struct Click {
  PhotoId photo;
  Mods mods;
  int button = 0;
};

TEST(LibrarySelection, ClicksWithModifiersSelectOverTheShownPhotos) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    bool rated_only;  // only photos 1, 4 and 7 shown
    std::vector<Click> clicks;
    std::set<PhotoId> selection;
    PhotoId active;
  };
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
      for (Photo& photo : h.app.library.photos) photo.rating = photo.id % 3 == 1 ? 2 : 0;
      h.app.min_rating = 1;
    }
    for (const Click& click : c.clicks) click_tile(h, click.photo, click.mods, click.button);
    check(h, [&](LibraryWindow& h) {
      EXPECT_EQ(h.app.library.selection, c.selection);
      EXPECT_EQ(h.app.library.active, c.active);
    });
    ASSERT_TRUE(h.run("selection")) << h.failure;
  }
}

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
    h.app.view.auto_fit = false;
    click_tile(h, 7, c.mods);
    check(h, [&](LibraryWindow& h) {
      EXPECT_TRUE(h.app.library.selection.contains(7));
      EXPECT_EQ(h.app.library.active, PhotoId(7));
      EXPECT_EQ(h.app.prepare_grid, !c.opened);
      EXPECT_EQ(h.app.view.auto_fit, c.opened);
      EXPECT_TRUE(h.app.prepare_view);
    });
    ASSERT_TRUE(h.run("grid-open")) << h.failure;
  }
}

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
    EXPECT_FLOAT_EQ(first.max_x - first.min_x, 1232.0f / 5.0f - 14.0f);
    EXPECT_FLOAT_EQ(first.max_y - first.min_y, 210.0f);
    EXPECT_FLOAT_EQ(sixth.min_x, first.min_x);
    EXPECT_FLOAT_EQ(sixth.min_y - first.min_y, 224.0f + ImGui::GetStyle().ItemSpacing.y);
    EXPECT_FLOAT_EQ(last.min_x, first.min_x + 1232.0f / 5.0f);  // row 3 holds two
    EXPECT_EQ(h.app.thumbnail_requests.size(), 12u);
  });
  ASSERT_TRUE(h.run("grid-rows")) << h.failure;
}

TEST(LibraryGrid, OnlyTheRowsInViewAreLaidOutAndAskForThumbnails) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(1000);
  h.app.prepare_view = true;
  std::set<PhotoId> first_view;
  check(h, [&](LibraryWindow& h) {
    first_view = drawn_tiles(h.app);
    // Five columns; the grid area below the header and toolbar shows three
    // rows, and one more row is laid out below them.
    EXPECT_EQ(first_view, range(1, 20));
    EXPECT_EQ(std::set<PhotoId>(h.app.thumbnail_requests.begin(), h.app.thumbnail_requests.end()),
              first_view);
    h.input.position = h.tile_centre(7);
    h.input.wheel = -30.0f;
  });
  idle(h, 2);
  check(h, [&](LibraryWindow& h) {
    const std::set<PhotoId> scrolled = drawn_tiles(h.app);
    ASSERT_FALSE(scrolled.empty());
    EXPECT_FALSE(scrolled.contains(1));
    EXPECT_EQ(std::set<PhotoId>(h.app.thumbnail_requests.begin(), h.app.thumbnail_requests.end()),
              scrolled);
    // Whole rows, in order: every tile that meets the view, and one row below.
    EXPECT_EQ((*scrolled.begin() - 1) % 5, 0u);
    EXPECT_EQ(*scrolled.rbegin() - *scrolled.begin() + 1, scrolled.size());
    ImGuiWindow* grid = find_window("central/library-grid-scroll");
    ASSERT_NE(grid, nullptr);
    const float pitch = 224.0f + ImGui::GetStyle().ItemSpacing.y;
    for (const auto& [id, tile] : h.app.tile_rects) {
      EXPECT_LT(tile.min_y, grid->InnerRect.Max.y + pitch) << id;
      EXPECT_GT(tile.max_y + pitch, grid->InnerRect.Min.y) << id;
    }
    const PhotoId top_left = *scrolled.begin();
    const PhotoId bottom_right = *scrolled.rbegin();
    EXPECT_LE(h.app.tile_rects.at(top_left).min_y, grid->InnerRect.Min.y);
    EXPECT_GE(h.app.tile_rects.at(bottom_right).min_y, grid->InnerRect.Max.y - pitch);
  });
  ASSERT_TRUE(h.run("grid-virtual")) << h.failure;
}

TEST(LibraryGrid, RevealPutsTheActiveRowAtTheTop) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(100);
  h.app.prepare_view = true;
  check(h, [](LibraryWindow& h) {
    EXPECT_FALSE(h.app.reveal_active);  // the start's request was served
    select_photo(h.app.library, 43, false, false, collect_photo_ids(h.app.library));
    h.app.reveal_active = true;
  });
  idle(h);
  check(h, [](LibraryWindow& h) {
    EXPECT_FALSE(h.app.reveal_active);
    ImGuiWindow* grid = find_window("central/library-grid-scroll");
    ASSERT_NE(grid, nullptr);
    // Photo 43 is in row 8 (0-based) of five columns.
    EXPECT_FLOAT_EQ(grid->Scroll.y, 8.0f * (224.0f + ImGui::GetStyle().ItemSpacing.y));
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

TEST(Filmstrip, OnlyTheTilesInViewAreDrawnAndRevealScrollsTheLeastNeeded) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(100);
  h.scene = filmstrip_scene;
  check(h, [](LibraryWindow& h) {
    // A 1248-point strip at scroll 0: tiles 0 to ceil(1248 / 154) + 1.
    EXPECT_EQ(drawn_tiles(h.app), range(1, 11));
    select_photo(h.app.library, 60, false, false, collect_photo_ids(h.app.library));
    h.app.reveal_active = true;
  });
  idle(h, 2);
  check(h, [](LibraryWindow& h) {
    ImGuiWindow* strip = find_window("filmstrip/filmstrip-scroll");
    ASSERT_NE(strip, nullptr);
    // Photo 60's tile (index 59) ends at the strip's right edge.
    const float right = 59.0f * 154.0f + 154.0f;
    EXPECT_NEAR(strip->Scroll.x + strip->InnerRect.GetWidth(), right, 1.0f);
    const std::set<PhotoId> drawn = drawn_tiles(h.app);
    EXPECT_TRUE(drawn.contains(60));
    EXPECT_FALSE(drawn.contains(40));
    EXPECT_FALSE(h.app.reveal_active);
    // In view already: a reveal of a photo on screen moves nothing.
    select_photo(h.app.library, 55, false, false, collect_photo_ids(h.app.library));
    h.app.reveal_active = true;
  });
  idle(h, 2);
  check(h, [](LibraryWindow&) {
    ImGuiWindow* strip = find_window("filmstrip/filmstrip-scroll");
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
  library.photos[3].flag = Flag::Reject;
  library.photos[4].rating = 4;
  app.prepare_view = true;
  return app;
}

// Types `text` into the toolbar's search field.
void type_search(LibraryWindow& h, const std::string& text) {
  activate(h, "central", "##search");
  h.steps.push_back([text](LibraryWindow& h, shell::Frame&) { h.input.typed = text; });
  idle(h);
}

void choose_rating(LibraryWindow& h, const std::string& entry) {
  activate(h, "central", "##rating-filter");
  activate_in_popup(h, entry);
}

TEST(LibraryToolbar, FiltersDecideTheShownTilesInTheFrameTheyChange) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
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

TEST(LibraryToolbar, AFilterHidingTheActivePhotoSelectsTheFirstShown) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = filter_library();
  check(h, [](LibraryWindow& h) {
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
    EXPECT_EQ(grid->Scroll.y, 0.0f);
  });
  ASSERT_TRUE(h.run("filter-hides-active")) << h.failure;
}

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

TEST(LibraryToolbar, RemoveWorksOnTheSelectionAndLibraryGridOnlyBelowOnePhoto) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  h.app = numbered_library(5);
  h.scene = filmstrip_scene;
  h.app.prepare_view = true;
  h.app.prepare_grid = false;
  check(h, [](LibraryWindow& h) {
    h.app.library.selection = {2, 4};
    h.app.library.active = 2;
  });
  activate(h, "filmstrip", "Remove…");
  check(h, [](LibraryWindow& h) {
    EXPECT_EQ(collect_photo_ids(h.app.library), (std::vector<PhotoId>{1, 3, 5}));
    EXPECT_EQ(h.app.status, "Removed 2 photo(s) from gallery · originals kept on disk");
    undo_redo(h.app, false);
    EXPECT_EQ(collect_photo_ids(h.app.library), (std::vector<PhotoId>{1, 2, 3, 4, 5}));
    h.app.library.selection.clear();
  });
  // Disabled without a selection: the activation does nothing.
  activate(h, "filmstrip", "Remove…");
  check(h, [](LibraryWindow& h) { EXPECT_EQ(h.app.library.photos.size(), 5u); });
  activate(h, "filmstrip", "Library grid");
  check(h, [](LibraryWindow& h) {
    EXPECT_TRUE(h.app.prepare_grid);
    EXPECT_TRUE(h.app.prepare_view);
  });
  ASSERT_TRUE(h.run("toolbar-remove")) << h.failure;
}

// ---- Tile context menu ------------------------------------------------------------

// Right-clicks `photo`'s tile, then activates each entry of `path` in turn
// (a submenu entry opens it).
void choose_in_tile_menu(LibraryWindow& h, PhotoId photo, std::vector<std::string> path) {
  click_tile(h, photo, {}, 1);
  for (const std::string& entry : path) activate_in_popup(h, entry);
  idle(h);
}

TEST(TileMenu, EveryEntryActsOnTheSelectionAndClosesTheMenu) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* name;
    std::set<PhotoId> selection;  // before the right-click; photo 1 active
    PhotoId clicked;
    std::vector<std::string> path;
    std::function<void(LibraryWindow&)> expect;
  };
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
         EXPECT_EQ(ratings(h.app), (std::vector<int>{0, 0, 0, 0, 0, 2}));
       }},
      {"one star reads as stars too",
       {1},
       1,
       {"Rating", "1 stars"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(ratings(h.app), (std::vector<int>{1, 0, 0, 0, 0, 2}));
       }},
      {"clear rating, hidden photos too",
       {2, 6},
       2,
       {"Rating", "Clear rating"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(ratings(h.app), (std::vector<int>{0, 0, 0, 0, 0, 0}));
       }},
      {"an unselected photo's menu acts on it alone",
       {1, 2, 3},
       5,
       {"Flag", "Pick"},
       [&](LibraryWindow& h) {
         EXPECT_EQ(h.app.library.selection, std::set<PhotoId>{5});
         EXPECT_EQ(flags(h.app), (std::vector<Flag>{N, N, N, R, P, N}));
       }},
      {"pick replaces reject",
       {4},
       4,
       {"Flag", "Pick"},
       [&](LibraryWindow& h) {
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
         EXPECT_EQ(collect_photo_ids(h.app.library), (std::vector<PhotoId>{4, 5, 6}));
         EXPECT_EQ(h.app.journal.undo_entries.back().label, "Remove photos");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryWindow h;
    h.app = numbered_library(6);
    h.app.prepare_view = true;
    h.app.view.auto_fit = false;
    h.app.library.photos[3].flag = Flag::Reject;
    h.app.library.photos[5].rating = 2;
    // Photo 6 is hidden by the search, photos 1 to 5 are shown.
    h.app.search = "photo-";
    h.app.library.photos[5].path = "/photos/hidden.jpg";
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

// ---- The Image menu's selection actions ---------------------------------------------

TEST(SelectionActions, FlagRatingAndRemoveActOnTheWholeSelectionAtOnce) {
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
         EXPECT_EQ(collect_photo_ids(app.library), (std::vector<PhotoId>{1, 3, 5}));
         EXPECT_EQ(app.status, "Removed 3 photo(s) from gallery · originals kept on disk");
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
    h.popup_body = [](LibraryWindow& h) { ui::show_selection_actions(h.app); };
    check(h, [](LibraryWindow& h) {
      h.app.library.selection = {2, 4, 6};
      h.app.library.active = 2;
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

}  // namespace
}  // namespace quorl::test
