/*
 * Tests the commands that act on the whole application state: importing files, filtering the
 * visible photos, repairing rotated crops, undo and redo, focus mode and the crop tool. Each test
 * builds its own StudioApp in memory, calls a command and compares the state it leaves, so no
 * state passes between tests and the image paths are only names. Undo tests depend on an order:
 * the journal is reset once the starting library is in place, and each change is settled by a
 * frame commit before the next step. Table-driven tests build a fresh application per case unless
 * the command only reads it.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/frame.h"
#include "serial/utf8.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

Photo make_photo(PhotoId id, fs::path path) {
  Photo photo;
  photo.id = id;
  photo.path = std::move(path);
  // Brings the history in line with the untouched edits, so that a setting changed later by a test
  // is the first difference from it.
  reconcile_history(photo.history, photo.edits);
  return photo;
}

// The next id is given separately from the photos, so a test can leave a gap as if the highest ids
// had been removed. The journal is not reset here, so undo tests use UndoFixture instead.
StudioApp app_with(std::vector<Photo> photos, PhotoId next_id) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  app.library.photos = std::move(photos);
  app.library.next_id = next_id;
  return app;
}

std::vector<fs::path> paths_of(const Library& library) {
  std::vector<fs::path> paths;
  for (const Photo& photo : library.photos) paths.push_back(photo.path);
  return paths;
}

TEST(ImportFiles, AddsNewSupportedFilesInOrderAndTellsTheCount) {
  struct Case {
    const char* name;
    std::vector<fs::path> given;
    std::vector<fs::path> added;
    std::string status;
  };
  // The status counts the paths given, not the distinct ones: b, c and b again read as 2 of 3. Its
  // closing words about skipped files appear even when nothing was skipped, as in the 5 of 5 case.
  const Case cases[] = {
      {"a duplicate of a library photo and a text file",
       {"/photos/lib.jpg", "/photos/new.arw", "/photos/notes.txt"},
       {"/photos/new.arw"},
       "Imported 1 of 3 files · duplicates and unsupported formats skipped"},
      {"the same new file twice",
       {"/photos/b.png", "/photos/c.png", "/photos/b.png"},
       {"/photos/b.png", "/photos/c.png"},
       "Imported 2 of 3 files · duplicates and unsupported formats skipped"},
      // Other files here, however alike their names look.
      {"names told apart only by case or a backslash",
       {"/photos/LIB.JPG", "/photos/b.png", "/photos/B.png", "/photos/x\\y.tif",
        "/photos/x/y.tif"},
       {"/photos/LIB.JPG", "/photos/b.png", "/photos/B.png", "/photos/x\\y.tif",
        "/photos/x/y.tif"},
       "Imported 5 of 5 files · duplicates and unsupported formats skipped"},
      {"an empty path and a folder", {"", "/photos/"}, {},
       "Imported 0 of 2 files · duplicates and unsupported formats skipped"},
      {"three in the order given",
       {"/x/3.tif", "/x/1.jpeg", "/x/2.dng"},
       {"/x/3.tif", "/x/1.jpeg", "/x/2.dng"},
       "Imported 3 of 3 files · duplicates and unsupported formats skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = app_with({make_photo(4, "/photos/lib.jpg")}, 9);
    import_files(app, c.given);
    // The photo already there must keep its place at the front, with the new ones after it.
    std::vector<fs::path> expected = {"/photos/lib.jpg"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(paths_of(app.library), expected);
    EXPECT_EQ(app.status, c.status);
    // Ids go on after next_id even though the highest ids were removed.
    for (std::size_t i = 1; i < app.library.photos.size(); ++i) {
      // Index 0 is the old photo with id 4, so the first added one, at index 1, must get 9 and the
      // second 10. After two additions next_id is 11.
      EXPECT_EQ(app.library.photos[i].id, 8 + i);
      EXPECT_EQ(app.library.photos[i].history.steps.size(), 1u);
      EXPECT_EQ(app.library.photos[i].history.steps[0].label, "Original");
    }
    EXPECT_EQ(app.library.next_id, 9 + c.added.size());
  }
}

// The saved library cannot hold a path that is not Unicode text; once such a
// photo was in it, no later save of the library or the session succeeded.
TEST(ImportFiles, PhotosWhosePathsAreNotUnicodeAreRefusedByName) {
  struct Case {
    const char* name;
    std::vector<fs::path> given;
    std::string status;
    std::optional<std::string> error;
  };
  // Only files of a supported type are named in the error, so the broken .txt path counts in the
  // status alone. Each broken byte in these paths shows as one replacement character, which gives
  // two for the cut-off three-byte sequence and one for the lone lead byte. At most three paths
  // are named and the rest counted: five refused files give three names and "2 more". The wording
  // changes between one path and several.
  const Case cases[] = {
      {"one among good ones",
       {"/p/a.jpg", "/p/img\xff.jpg", "/p/notes\xff.txt"},
       "Imported 1 of 3 files · duplicates and unsupported formats skipped",
       "Not added: \"/p/img\uFFFD.jpg\". Its path is not valid Unicode text, which the saved "
       "library cannot hold; rename it and add it again."},
      {"in a folder's name, and a cut-off sequence",
       {"/p/\xe2\x82/b.png", "/p/c\xc3.tif"},
       "Imported 0 of 2 files · duplicates and unsupported formats skipped",
       "Not added: \"/p/\uFFFD\uFFFD/b.png\" and \"/p/c\uFFFD.tif\". Their paths are not "
       "valid Unicode text, which the saved library cannot hold; rename them and add them again."},
      {"more than are named",
       {"/p/1\xff.jpg", "/p/2\xff.jpg", "/p/3\xff.jpg", "/p/4\xff.jpg", "/p/5\xff.jpg"},
       "Imported 0 of 5 files · duplicates and unsupported formats skipped",
       "Not added: \"/p/1\uFFFD.jpg\", \"/p/2\uFFFD.jpg\", \"/p/3\uFFFD.jpg\" and 2 more. "
       "Their paths are not valid Unicode text, which the saved library cannot hold; rename "
       "them and add them again."},
      {"none", {"/p/ü.jpg"}, "Imported 1 of 1 files · duplicates and unsupported formats skipped",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = app_with({make_photo(4, "/photos/lib.jpg")}, 9);
    import_files(app, c.given);
    // Looks at the whole library rather than the new photos, since a single bad path anywhere in
    // it would block saving.
    for (const Photo& photo : app.library.photos) {
      EXPECT_TRUE(serial::is_valid_utf8(photo.path.native())) << photo.path;
    }
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.error, c.error);
  }
}

TEST(ImportFiles, FindsDuplicatesOfAnyPhotoOfALargeLibrary) {
  std::vector<Photo> photos;
  for (PhotoId id = 1; id <= 300; ++id) {
    photos.push_back(make_photo(id, "/p/IMG_" + std::to_string(id) + ".jpg"));
  }
  StudioApp app = app_with(std::move(photos), 301);
  // The first three are in the library, at its middle, end and start. The other three are new: 301
  // and 0 lie just outside the range, and img_2 differs from IMG_2 by case. That makes 300 + 3
  // photos.
  import_files(app, {"/p/IMG_150.jpg", "/p/IMG_300.jpg", "/p/IMG_1.jpg", "/p/IMG_301.jpg",
                     "/p/IMG_0.jpg", "/p/img_2.jpg"});
  // Stops the test on a wrong count, because the lines below index up to 302.
  ASSERT_EQ(app.library.photos.size(), 303u);
  EXPECT_EQ(app.library.photos[300].path, "/p/IMG_301.jpg");
  EXPECT_EQ(app.library.photos[301].path, "/p/IMG_0.jpg");
  EXPECT_EQ(app.library.photos[302].path, "/p/img_2.jpg");
  EXPECT_EQ(app.status, "Imported 3 of 6 files · duplicates and unsupported formats skipped");
}

// As a restored library holds them, so a saved selection finds them again.
TEST(ImportFiles, PathsBecomeAbsoluteWithDotsFolded) {
  StudioApp app = app_with({}, 1);
  // The first two resolve against the current directory, and a folder followed by ".." cancels
  // out: relative/../b/./c.jpg becomes b/c.jpg. None of these files has to exist, so the folding
  // works on the text of the path.
  import_files(app, {"relative/a.jpg", "relative/../b/./c.jpg", "/x/y/../z.png"});
  EXPECT_EQ(paths_of(app.library),
            (std::vector<fs::path>{fs::current_path() / "relative/a.jpg",
                                   fs::current_path() / "b/c.jpg", "/x/z.png"}));
}

TEST(ImportFiles, TheFirstNewPhotoBecomesActiveAndTheFiltersClear) {
  // The next id is 6, so the files imported further down become 6 and 7, and the first of them is
  // the one expected to be active.
  StudioApp app = app_with({make_photo(5, "/photos/five.jpg")}, 6);
  app.library.active = 5;
  app.library.selection = {5};
  app.search = "five";
  app.picks_only = true;
  app.min_rating = 3;
  app.reveal_active = false;

  // Nothing added: selection and filters stay, the status still tells.
  import_files(app, {"/a.txt", "/b.doc"});
  EXPECT_EQ(app.library.active, 5u);
  EXPECT_EQ(app.search, "five");
  EXPECT_TRUE(app.picks_only);
  EXPECT_EQ(app.status, "Imported 0 of 2 files · duplicates and unsupported formats skipped");

  // The old search "five", the picks filter and the rating of 3 would each hide the new photo, so
  // all three must be cleared for it to be seen. The selection is replaced, not extended: 5 is no
  // longer in it.
  import_files(app, {"/photos/six.jpg", "/photos/seven.jpg"});
  EXPECT_EQ(app.library.active, 6u);
  EXPECT_EQ(app.library.selection, std::set<PhotoId>{6});
  EXPECT_TRUE(app.search.empty());
  EXPECT_FALSE(app.picks_only);
  EXPECT_EQ(app.min_rating, 0);
  EXPECT_TRUE(app.reveal_active);
}

TEST(ImportFiles, StopsAtTheLibraryLimit) {
  std::vector<Photo> photos;
  // Stops one short of the limit, leaving room for exactly one more photo.
  for (PhotoId id = 1; id < MAX_LIBRARY_PHOTOS; ++id) {
    photos.push_back(make_photo(id, "/p/" + std::to_string(id) + ".jpg"));
  }
  StudioApp app = app_with(std::move(photos), MAX_LIBRARY_PHOTOS);
  // The first file takes the last place and the other two are left out. The status gives no
  // separate reason for them; only the count of 1 of 3 shows it.
  import_files(app, {"/new/a.jpg", "/new/b.jpg", "/new/c.jpg"});
  ASSERT_EQ(app.library.photos.size(), MAX_LIBRARY_PHOTOS);
  EXPECT_EQ(app.library.photos.back().path, "/new/a.jpg");
  EXPECT_EQ(app.status, "Imported 1 of 3 files · duplicates and unsupported formats skipped");
}

TEST(VisiblePhotoIds, FollowTheFiltersInLibraryOrder) {
  // The ids are deliberately out of order, so a result sorted by id would not pass for library
  // order.
  std::vector<Photo> photos = {make_photo(3, "/Trip/Beach.JPG"), make_photo(1, "/trip/city.jpg"),
                               make_photo(2, "/beach/dog.png")};
  photos[0].flag = Flag::Pick;
  photos[0].rating = 4;
  photos[1].rating = 2;
  StudioApp app = app_with(std::move(photos), 4);
  struct Case {
    std::string search;
    bool picks_only;
    std::uint8_t min_rating;
    std::vector<PhotoId> ids;
  };
  // Searches ignore case and surrounding blanks. The rating is a lower bound that includes its own
  // value: a minimum of 2 keeps the photos rated 4 and 2 and drops the unrated one. Filters
  // combine, so "jpg" matches photos 3 and 1, but a minimum of 3 leaves only 3.
  const Case cases[] = {
      {"", false, 0, {3, 1, 2}},
      {"  BEACH\t", false, 0, {3}},  // the file name only, not the folder
      {"", true, 0, {3}},
      {"", false, 2, {3, 1}},
      {"jpg", false, 3, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    app.search = c.search;
    app.picks_only = c.picks_only;
    app.min_rating = c.min_rating;
    EXPECT_EQ(visible_photo_ids(app), c.ids);
  }
}

// The four corners of a crop turned about its centre, in the frame's
// coordinates, lie within it.
bool corners_inside(const Crop& crop, float aspect) {
  // The crop stores its angle in degrees, while the sine and cosine below take radians.
  const float r = crop.angle * 0.017453292f;
  const float cx = crop.x + crop.width / 2, cy = crop.y + crop.height / 2;
  for (float sx : {-0.5f, 0.5f}) {
    for (float sy : {-0.5f, 0.5f}) {
      // Width and height are fractions of different lengths, so x is first scaled by the aspect to
      // give both axes the same unit; turning the raw fractions would skew the rectangle. For a
      // full-width crop at aspect 1.5, dx is 0.75 either way. The next line divides x by the
      // aspect again to return to fractions.
      const float dx = sx * crop.width * aspect, dy = sy * crop.height;
      const float x = cx + (dx * std::cos(r) - dy * std::sin(r)) / aspect;
      const float y = cy + dx * std::sin(r) + dy * std::cos(r);
      // The small margin allows for float rounding in corners that lie exactly on the edge, as a
      // crop shrunk just enough to fit will have.
      if (x < -1e-4f || x > 1.0001f || y < -1e-4f || y > 1.0001f) return false;
    }
  }
  return true;
}

TEST(CropRepair, ShrinksRotatedCropsThatLeaveTheirSourceAboutTheirCentre) {
  struct Case {
    const char* name;
    Crop crop;
    std::uint8_t rotation;
    bool known_size;
    bool changed;
    bool shrinks;
  };
  const Case cases[] = {
      {"whole frame at 30 degrees", {30.0f, 0, 0, 1, 1}, 0, true, true, true},
      {"whole frame at -12 degrees, turned a quarter", {-12.0f, 0, 0, 1, 1}, 1, true, true, true},
      {"an angle beyond the limit is brought back", {60.0f, 0.3f, 0.3f, 0.2f, 0.2f}, 0, true,
       true, false},
      {"a large crop beyond the limit also shrinks", {-80.0f, 0.1f, 0.1f, 0.8f, 0.8f}, 0, true,
       true, true},
      {"a small rotated crop that fits", {10.0f, 0.3f, 0.3f, 0.4f, 0.4f}, 0, true, false, false},
      {"angle exactly 0 is never touched", {0.0f, 0, 0, 1, 1}, 0, true, false, false},
      {"source size not known yet", {30.0f, 0, 0, 1, 1}, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = app_with({make_photo(1, "/p/a.jpg")}, 2);
    // A reference into the library, so what the repair writes can be read back through it.
    Adjustments& edits = app.library.photos[0].edits;
    edits.crop = c.crop;
    edits.rotation = c.rotation;
    // The entry is keyed by the photo's id. Without it the repair cannot know the aspect and must
    // leave the crop alone, even at 30 degrees.
    if (c.known_size) app.photo_media[1].source_size = {3000, 2000};
    repair_rotated_crops(app);
    const Crop& after = edits.crop;
    // An untouched crop must match exactly, with no tolerance, so a repair that rewrites it with
    // rounded values would fail here.
    if (!c.changed) {
      EXPECT_EQ(after.x, c.crop.x);
      EXPECT_EQ(after.width, c.crop.width);
      EXPECT_EQ(after.angle, c.crop.angle);
      continue;
    }
    // An odd number of quarter turns swaps the sides: 3000 by 2000 turned once has an aspect of
    // 2000/3000, about 0.67, instead of 1.5.
    const float aspect = c.rotation % 2 ? 2000.0f / 3000.0f : 3000.0f / 2000.0f;
    EXPECT_TRUE(crop_fits_source(after, aspect));
    EXPECT_TRUE(corners_inside(after, aspect));
    EXPECT_LE(std::fabs(after.angle), 45.0f);
    // Bringing the angle back to the limit does not shrink a crop by itself: the 0.2 wide one
    // still fits and keeps its width, while the 0.8 wide one does not.
    if (c.shrinks) {
      EXPECT_LT(after.width, c.crop.width);
    } else {
      EXPECT_EQ(after.width, c.crop.width);
    }
    // The centre and the shape stay.
    EXPECT_NEAR(after.x + after.width / 2, c.crop.x + c.crop.width / 2, 1e-6);
    EXPECT_NEAR(after.y + after.height / 2, c.crop.y + c.crop.height / 2, 1e-6);
    EXPECT_NEAR(after.width / after.height, c.crop.width / c.crop.height, 1e-5);
    // Once repaired it stays as it is.
    const Crop repaired = after;
    // The crop before this second run was copied by value, because after refers to the live crop
    // and would change along with it.
    repair_rotated_crops(app);
    EXPECT_EQ(edits.crop.width, repaired.width);
  }
}

// ---- Undo and redo on the application -------------------------------------------------

struct UndoFixture {
  // Starts with one active, selected photo and an empty undo journal.
  StudioApp app = default_studio_app(MonotonicClock::now());
  UndoFixture() {
    app.library.photos = {make_photo(1, "/p/one.jpg")};
    app.library.active = 1;
    app.library.selection = {1};
    app.library.next_id = 2;
    // Comes last, so the photo set up above belongs to the starting state and is not itself
    // something to undo.
    reset_journal(app.journal, app.library, app.presets);
  }
  // One frame's closing commit with nothing held.
  void settle() { commit_frame_edits(app, false); }
};

TEST(UndoRedo, ImportThenUndoDropsTheNewPhotosCachesAndRedoBringsThemBack) {
  UndoFixture f;
  import_files(f.app, {"/p/two.jpg", "/p/three.jpg", "/p/four.jpg"});
  f.settle();
  // The import took ids 2 to 4, since the fixture's next id is 2. Each gets an entry in every
  // store kept by photo id, so one that undo forgets to clear shows up below.
  for (PhotoId id : {2, 3, 4}) {
    insert_preview(f.app.preview_cache, id, PreviewImage{}, 10);
    f.app.photo_media[id].source_size = {10, 10};
    f.app.load_failures[id] = "x";
    f.app.thumbnail_failures[id] = "y";
  }
  // Turned off so that finding it on later can only come from the undo.
  f.app.view.auto_fit = false;
  const std::string workspace = f.app.workspace_id;

  undo_redo(f.app, false);
  EXPECT_EQ(f.app.status, "Undid Import photos");
  ASSERT_EQ(f.app.library.photos.size(), 1u);
  EXPECT_EQ(f.app.library.active, 1u);
  EXPECT_TRUE(f.app.preview_cache.entries.empty());
  EXPECT_TRUE(f.app.photo_media.empty());
  EXPECT_TRUE(f.app.load_failures.empty());
  EXPECT_TRUE(f.app.thumbnail_failures.empty());
  // Undo lists the source paths of the dropped photos, in library order. The photo that stays is
  // not among them.
  EXPECT_EQ(f.app.stale_sources,
            (std::vector<fs::path>{"/p/two.jpg", "/p/three.jpg", "/p/four.jpg"}));
  EXPECT_NE(f.app.workspace_id, workspace);
  EXPECT_TRUE(f.app.view.auto_fit);  // another photo is active again

  // The first imported photo is active again, as it was right after the import, not the one undo
  // had switched to.
  undo_redo(f.app, true);
  EXPECT_EQ(f.app.status, "Redid Import photos");
  ASSERT_EQ(f.app.library.photos.size(), 4u);
  EXPECT_EQ(f.app.library.photos[1].id, 2u);
  EXPECT_EQ(f.app.library.active, 2u);
}

TEST(UndoRedo, PendingSettingsAreCommittedThenUndoneAndNotCountedAgain) {
  UndoFixture f;
  Photo& photo = f.app.library.photos[0];
  photo.edits.exposure = 0.5f;  // not yet committed by any frame
  f.app.pending_history_label = "Preset: Warm";
  f.app.preset_undo = {{1, Adjustments{}}};
  const std::uint64_t revision = photo.revision;

  // The undo must first commit the waiting edit, otherwise there would be nothing to take back.
  // The entry is named after the exposure change itself, not after the pending preset label, which
  // is dropped.
  undo_redo(f.app, false);
  EXPECT_EQ(f.app.status, "Undid Exposure +0.50 EV");
  // Looked up again, so the checks do not depend on undo keeping the photo at the same address.
  const Photo& undone = f.app.library.photos[0];
  EXPECT_EQ(undone.edits.exposure, 0.0f);
  // The revision moves forward even though the settings go back to older values, so anything that
  // compares revisions sees a change.
  EXPECT_GT(undone.revision, revision);
  EXPECT_FALSE(f.app.pending_history_label.has_value());
  EXPECT_TRUE(f.app.preset_undo.empty());
  // The restored settings are not a change of the next frame.
  const std::uint64_t after_undo = undone.revision;
  // A frame commit after the undo must find nothing new: a new entry here would show in the undo
  // list or disturb the one redo entry.
  f.settle();
  EXPECT_EQ(f.app.library.photos[0].revision, after_undo);
  EXPECT_TRUE(f.app.journal.undo_entries.empty());
  ASSERT_EQ(f.app.journal.redo_entries.size(), 1u);
}

TEST(UndoRedo, TheViewFitsOnlyWhenTheFramingOrThePhotoChanged) {
  struct Case {
    const char* name;
    bool change_crop;
    bool crop_tool_open;
    bool refit;
  };
  const Case cases[] = {
      {"exposure only", false, false, false},
      {"crop changed", true, false, true},
      {"crop changed while the crop tool is open", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoFixture f;
    Photo& photo = f.app.library.photos[0];
    photo.edits.exposure = 1.0f;
    if (c.change_crop) photo.edits.crop.width = 0.5f;
    f.settle();
    // Set after the commit and with fitting off, so fitting can only be turned on by the undo. The
    // scale of 2 must survive in each case: the undo changes the fit flag and leaves the zoom
    // value alone.
    f.app.view = ViewTransform{2.0f, {5, 5}, false};
    f.app.crop_tool_active = c.crop_tool_open;
    // A drag or a selected curve point refers to settings the undo replaces, so both must be
    // dropped, including in the case where only the exposure changed.
    f.app.crop_drag.kind = CropDragKind::Move;
    f.app.curve_edit.selected = 1;
    f.app.curve_edit.drag = CurveDrag{};
    undo_redo(f.app, false);
    EXPECT_EQ(f.app.view.auto_fit, c.refit);
    EXPECT_EQ(f.app.crop_drag.kind, CropDragKind::None);
    EXPECT_FALSE(f.app.curve_edit.selected.has_value());
    EXPECT_FALSE(f.app.curve_edit.drag.has_value());
    EXPECT_EQ(f.app.view.scale, 2.0f);
  }
}

TEST(UndoRedo, UndoingARemovalClearsFiltersThatHideTheActivePhoto) {
  UndoFixture f;
  f.app.library.photos.push_back(make_photo(2, "/p/two.jpg"));
  f.app.library.next_id = 3;
  // Commits the added photo on its own, so that the undo further down takes back the removal and
  // not the addition.
  f.settle();
  f.app.library.active = 2;
  // The removal acts on the selection, so photo 2 is made both selected and active before it.
  f.app.library.selection = {2};
  f.settle();
  (void)remove_selected_photos(f.app.library);
  f.settle();
  // Either filter alone would hide the returning photo: its name is two.jpg, and its rating is 0,
  // below the minimum of 1.
  f.app.search = "one";
  f.app.min_rating = 1;
  undo_redo(f.app, false);
  EXPECT_EQ(f.app.status, "Undid Remove photos");
  EXPECT_EQ(f.app.library.active, 2u);
  EXPECT_TRUE(f.app.search.empty());
  EXPECT_EQ(f.app.min_rating, 0);
}

TEST(UndoRedo, NothingToUndoShowsNothingAndAnEmptyLibraryClosesTheCropTool) {
  UndoFixture f;
  f.app.status = "before";
  undo_redo(f.app, false);
  EXPECT_EQ(f.app.status, "before");

  // Undo the only import: no photo is left, the crop tool closes.
  UndoFixture empty;
  empty.app.library = Library{};
  // The library was just replaced, so the journal needs a new starting point; otherwise the loss
  // of the fixture's photo would count as a change.
  reset_journal(empty.app.journal, empty.app.library, empty.app.presets);
  import_files(empty.app, {"/p/a.jpg"});
  empty.settle();
  // Puts the crop tool in use on the imported photo with fitting off, so the checks after the undo
  // show each of these being reset.
  empty.app.crop_tool_active = true;
  empty.app.crop_target = std::make_pair(PhotoId(1), Crop{});
  empty.app.view.auto_fit = false;
  undo_redo(empty.app, false);
  EXPECT_FALSE(empty.app.library.active.has_value());
  EXPECT_FALSE(empty.app.crop_tool_active);
  EXPECT_FALSE(empty.app.crop_target.has_value());
  EXPECT_TRUE(empty.app.view.auto_fit);
}


// Photo 1 is active and is the whole selection; photo 2 is there to be switched to or to receive
// copied settings. Neither the histories nor the journal are prepared for undo.
StudioApp app_with_two_photos() {
  StudioApp app = default_studio_app(MonotonicClock::now());
  for (PhotoId id : {1, 2}) {
    Photo photo;
    photo.id = id;
    photo.path = "/p/" + std::to_string(id) + ".jpg";
    app.library.photos.push_back(photo);
  }
  app.library.next_id = 3;
  app.library.active = 1;
  app.library.selection = {1};
  return app;
}

TEST(FocusMode, EnteringShowsDevelopFittedAndLeavingRestoresTheViewOfTheSamePhoto) {
  struct Case {
    const char* name;
    std::optional<PhotoId> active_on_leave;
    bool view_restored;
  };
  const Case cases[] = {
      {"same photo", 1, true},
      {"another photo", 2, false},
      {"no photo any more", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = app_with_two_photos();
    app.prepare_view = true;
    // A view still waiting to be restored must be dropped on entry, or it could replace the fitted
    // view that focus mode starts with.
    app.restored_view = ViewTransform{3.0f, {1, 1}, false};
    app.restored_view_photo = 1;
    const ViewTransform zoomed{4.0f, {20.0f, -8.0f}, false};
    app.view = zoomed;
    app.crop_tool_active = true;
    app.crop_target = std::make_pair(PhotoId(1), Crop{});

    // Entering has to leave Prepare and close the crop tool, and it shows the default view in
    // place of the zoomed one.
    toggle_focus_mode(app);
    EXPECT_TRUE(app.focus_mode);
    EXPECT_FALSE(app.prepare_view);
    EXPECT_FALSE(app.crop_tool_active);
    EXPECT_FALSE(app.restored_view.has_value());
    EXPECT_EQ(app.view, ViewTransform{});

    app.library.active = c.active_on_leave;
    // A zoom made inside focus mode must not outlast it: neither expected result has a scale of
    // 0.25.
    app.view.scale = 0.25f;
    app.inspector_revealed = true;
    toggle_focus_mode(app);
    EXPECT_FALSE(app.focus_mode);
    EXPECT_FALSE(app.inspector_revealed);
    EXPECT_FALSE(app.focus_saved_view.has_value());
    // The view saved on entry is the one after the switch to Develop fitted it.
    const ViewTransform saved{4.0f, {20.0f, -8.0f}, true};
    // Scale 4 and the pan return only for the photo that was active on entry, with fitting on
    // although it was off at the start. For another photo, or none, the view is the default one.
    EXPECT_EQ(app.view, c.view_restored ? saved : ViewTransform{});
  }
}

TEST(CropTool, OpensOnTheActivePhotoInPrepareAndClosesKeepingTheCrop) {
  StudioApp app = app_with_two_photos();
  app.prepare_view = false;
  app.prepare_grid = true;
  app.develop_tab = 3;
  app.focus_mode = true;
  // Focus mode is set up by hand with a saved view for photo 1, so opening the crop tool also has
  // to go through leaving it.
  app.focus_saved_view = std::make_pair(std::optional<PhotoId>(1), ViewTransform{2.0f, {}, false});
  app.library.photos[0].edits.crop.width = 0.5f;

  toggle_crop_tool(app);
  EXPECT_TRUE(app.crop_tool_active);
  EXPECT_FALSE(app.focus_mode);  // left first
  EXPECT_TRUE(app.prepare_view);
  EXPECT_FALSE(app.prepare_grid);
  EXPECT_EQ(app.develop_tab, 0u);
  ASSERT_TRUE(app.crop_target.has_value());
  // The target records the photo and its crop at the moment of opening, here 0.5 wide.
  EXPECT_EQ(app.crop_target->first, 1u);
  EXPECT_EQ(app.crop_target->second.width, 0.5f);
  EXPECT_TRUE(app.view.auto_fit);

  // Closing keeps the edited crop; with edit-selected every setting goes
  // to the selection.
  app.library.photos[0].edits.crop.width = 0.4f;
  app.library.photos[0].edits.exposure = 0.7f;
  app.edit_selected = true;
  app.library.selection = {1, 2};
  app.view.auto_fit = false;
  // Closing keeps the live 0.4, not the 0.5 recorded on opening. As both photos are selected,
  // photo 2 receives the crop and also the exposure of 0.7, which has nothing to do with cropping.
  toggle_crop_tool(app);
  EXPECT_FALSE(app.crop_tool_active);
  EXPECT_FALSE(app.crop_target.has_value());
  EXPECT_TRUE(app.view.auto_fit);
  EXPECT_EQ(app.library.photos[0].edits.crop.width, 0.4f);
  EXPECT_EQ(app.library.photos[1].edits.crop.width, 0.4f);
  EXPECT_EQ(app.library.photos[1].edits.exposure, 0.7f);

  // Without an active photo nothing opens; the view fits.
  app.library.active.reset();
  // Turned off again, so the check below shows that the view is fitted even when the tool refuses
  // to open.
  app.view.auto_fit = false;
  toggle_crop_tool(app);
  EXPECT_FALSE(app.crop_tool_active);
  EXPECT_TRUE(app.view.auto_fit);
}

}  // namespace
}  // namespace quorl
