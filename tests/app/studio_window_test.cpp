// The editor as it runs: the real StudioApp in a window on a virtual X
// server, driven frame by frame with dropped files, real pointer presses
// (through the X server's test extension) and scripted file dialogs.
#include <SDL.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "toolkit/recorder.h"

#include <map>

#include "app/commands.h"
#include "app/hooks.h"
#include "library/library_serial.h"
#include "project/project.h"
#include "app/studio_app.h"
#include "editor_session.h"
#include "studio/studio.h"
#include "tests/support/display.h"
#include "x_input.h"

namespace quorl {
namespace {

using namespace test;

// Reads the first photo through at, which throws on an empty library instead of reading past the
// end. It does not check that the photo is the only one. A step that can run before the import
// tests photos.empty() first.
const Photo& only_photo(const StudioApp& app) { return app.library.photos.at(0); }

class StudioWindow : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so a machine without an X server
  // reports these tests as skipped rather than failed.
  void SetUp() override {
    if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  }
};

// Two runs share one storage file. The first makes a history of two steps, and the second has to
// find both again with nothing but that file to go by.
TEST_F(StudioWindow, TheLaunchPhotoLoadsWithItsThumbnailsAndARestartRestoresItsHistory) {
  const fs::path sample = kSamples / "jpeg" / "orient_Landscape_1.jpg";
  Session first{fresh_storage("launch")};
  first.options.image = sample;
  bool loaded = false;
  // The step runs once per frame and returns true to ask for another frame, false to end the run.
  // It captures the test's locals by reference, so they have to outlive run_editor.
  first.step = [&](StudioApp& app, shell::Frame&, int) {
    // A latch splits the run into two waits: first for the photo to load, then for the edit to
    // become a history step. Without it the exposure would be written again on every frame.
    if (!loaded) {
      if (app.library.photos.empty() || !fully_loaded(app, only_photo(app).id)) return true;
      loaded = true;
      EXPECT_EQ(app.photo_media.at(only_photo(app).id).source_size, (ImageSize{1800, 1200}));
      // No pointer button is down here, so the editor can take the new value as a finished change
      // and make a step of it without waiting for a release.
      app.library.photos[0].edits.exposure = 0.5f;  // as a panel would, released at once
      return true;
    }
    // Stopping in the frame of the edit would be too early: the step is made by the editor's own
    // frame work, so the run goes on until the second one exists.
    return only_photo(app).history.steps.size() < 2;
  };
  auto ran = run_editor(first);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(first.timed_out) << "the photo never loaded";

  // No launch image is given this time, so a photo in the library can only have come from the
  // storage the first run left behind.
  Session second{first.storage};
  std::size_t steps = 0;
  fs::path restored;
  second.step = [&](StudioApp& app, shell::Frame&, int) {
    // An empty library ends the run at once. steps and restored then keep their starting values,
    // and the expectations below fail directly instead of through a timeout.
    if (app.library.photos.empty()) return false;
    steps = only_photo(app).history.steps.size();
    restored = only_photo(app).path;
    return !fully_loaded(app, only_photo(app).id);
  };
  ran = run_editor(second);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(restored, sample);
  // One step for the photo as it was imported and one for the exposure change.
  EXPECT_EQ(steps, 2u);
}

TEST_F(StudioWindow, DroppedAndPickedFilesAreImportedInOrderWithoutDuplicates) {
  const fs::path a = kSamples / "jpeg" / "orient_Landscape_3.jpg";
  const fs::path b = kSamples / "png" / "pngsuite_basn2c16.png";
  const fs::path c = kSamples / "jpeg" / "orient_Landscape_5.jpg";
  const fs::path picked = kSamples / "jpeg" / "orient_Landscape_6.jpg";
  Session session{fresh_storage("drop")};
  // The answer is queued before the run because the dialog is asked for in the middle of it. It
  // names one new photo and one that is in the library by then, which gives the \"1 of 2\" status.
  session.dialogs->push_open_answer(std::optional<Paths>(Paths{picked, a}));
  std::vector<std::string> statuses;
  std::vector<fs::path> order;
  std::optional<PhotoId> active;
  // Each phase starts one import, and the next phase waits for its result. A wait returns true
  // without raising phase, so the same case runs again on the next frame.
  int phase = 0;
  session.step = [&](StudioApp& app, shell::Frame&, int) {
    switch (phase) {
      case 0:
        drop_files({a, b, c});
        ++phase;
        return true;
      case 1:
        if (app.library.photos.size() < 3) return true;
        statuses.push_back(*app.status);
        // Nothing in this drop can be added: b and a are in the library and SOURCES.md is not a
        // photo. The duplicates come in another order than before, which must not reorder the
        // library.
        drop_files({b, kSamples / "SOURCES.md", a});
        ++phase;
        return true;
      case 2:
        // The photo count stays at three after a drop that adds nothing, so the end of this import
        // is recognised by the status text instead. That works because \"0 of 3\" differs from the
        // \"3 of 3\" recorded before.
        if (!app.status || *app.status == statuses.back()) return true;
        statuses.push_back(*app.status);
        app.import_requested = true;  // "Add photos"
        ++phase;
        return true;
      default:
        if (app.library.photos.size() < 4) return true;
        statuses.push_back(*app.status);
        for (const Photo& photo : app.library.photos) order.push_back(photo.path);
        active = app.library.active;
        return false;
    }
  };
  auto ran = run_editor(session);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(session.timed_out);
  // The second number counts the files offered and the first those added: 3 of a, b, c; 0 of b,
  // SOURCES.md, a; 1 of picked, a.
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "Imported 3 of 3 files · duplicates and unsupported formats skipped",
                          "Imported 0 of 3 files · duplicates and unsupported formats skipped",
                          "Imported 1 of 2 files · duplicates and unsupported formats skipped"}));
  EXPECT_EQ(order, (std::vector<fs::path>{a, b, c, picked}));
  // Id 4 for the fourth photo shows that the skipped files used up no ids, and that the active
  // photo moved on to the latest import.
  EXPECT_EQ(active, 4u);
  ASSERT_EQ(session.dialogs->open_requests().size(), 1u);
}

TEST_F(StudioWindow, AChangeHeldAcrossFramesIsOneStepOnReleaseAndUndoRestoresIt) {
  Session session{fresh_storage("held")};
  session.options.image = kSamples / "jpeg" / "orient_Landscape_8.jpg";
  XInput pointer(editor_window);
  int phase = 0;
  int held_frames = 0;
  std::uint64_t revision_at_press = 0;
  std::uint64_t revisions_while_held = 0;
  std::size_t steps_while_held = 0;
  std::size_t steps_after = 0;
  std::string step_label;
  // Starts at a value that neither the drag nor the undo produces, so a run that ends before the
  // undo cannot pass the check for 0.
  float exposure_after_undo = -1.0f;
  std::string undo_status;
  session.step = [&](StudioApp& app, shell::Frame&, int) {
    Photo& photo = app.library.photos.at(0);
    switch (phase) {
      case 0:  // the first frame has seen the photo
        // The press has to come before the first change of the value. ADD_FAILURE with a return is
        // used because the ASSERT macros need a function returning void, and this lambda returns
        // bool.
        if (!pointer.move(400, 300) || !pointer.press()) {
          ADD_FAILURE() << "cannot press the pointer";
          return false;
        }
        revision_at_press = photo.revision;
        ++phase;
        return true;
      case 1:  // a slider drag: the value moves every frame the button is held
        // The press travels through the X server and may reach ImGui some frames later. A value
        // changed before then would look like a change with no button held and could become a step
        // of its own.
        if (!ImGui::GetIO().MouseDown[0]) return true;
        // Counts up by 0.1 a frame, so the twentieth held frame writes 0.1 * 20 = 2.0, the value
        // named in the expected step label.
        photo.edits.exposure = 0.1f * float(++held_frames);
        if (held_frames < 20) return true;
        revisions_while_held = photo.revision - revision_at_press;
        steps_while_held = photo.history.steps.size();
        pointer.release();
        ++phase;
        return true;
      case 2:
        // Waits for both the release to arrive and the step to appear, since the step may follow
        // the release by a frame.
        if (ImGui::GetIO().MouseDown[0] || photo.history.steps.size() < 2) return true;
        steps_after = photo.history.steps.size();
        step_label = photo.history.steps.back().label;
        // The false argument chooses undo, as the \"Undid\" status checked below confirms.
        undo_redo(app, false);
        // Looked up again instead of read through photo, so the check does not depend on the
        // reference still naming the right object after the undo.
        exposure_after_undo = app.library.photos.at(0).edits.exposure;
        undo_status = app.status.value_or("");
        return false;
    }
    return false;
  };
  auto ran = run_editor(session);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(session.timed_out);
  // Each frame that moved the value raised the revision; none made a step.
  EXPECT_GE(revisions_while_held, 19u);
  // The revision is read in the same step that writes the twentieth value, before the editor need
  // have noticed it. So 19 counted changes are as correct as 20.
  EXPECT_LE(revisions_while_held, 20u);
  EXPECT_EQ(steps_while_held, 1u);
  EXPECT_EQ(steps_after, 2u);
  EXPECT_EQ(step_label, "Exposure +2.00 EV");
  // An exact comparison is sound here because undo brings back the stored starting value and does
  // not subtract the 2.0 again.
  EXPECT_EQ(exposure_after_undo, 0.0f);
  EXPECT_EQ(undo_status, "Undid Exposure +2.00 EV");
}

TEST_F(StudioWindow, APhotoWhoseFileWasDeletedShowsItsLoadErrorAndTheEditorGoesOn) {
  // The test deletes this file, so it works on a copy and leaves the shared sample alone.
  // Overwriting lets it run again after a run that stopped before the removal.
  const fs::path copy = scratch_folder() / "soon-gone.jpg";
  fs::copy_file(kSamples / "jpeg" / "orient_Landscape_1.jpg", copy,
                fs::copy_options::overwrite_existing);
  Session first{fresh_storage("deleted")};
  first.options.image = copy;
  first.step = [&](StudioApp& app, shell::Frame&, int) {
    return !fully_loaded(app, only_photo(app).id);
  };
  auto ran = run_editor(first);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(first.timed_out);
  // Removed between the two runs: the storage still names the path, and the second start meets a
  // photo whose file is gone.
  fs::remove(copy);

  Session second{first.storage};
  const fs::path other = kSamples / "jpeg" / "orient_Landscape_3.jpg";
  std::string failure;
  std::optional<std::string> error_notice;
  bool other_loaded = false;
  second.step = [&](StudioApp& app, shell::Frame&, int) {
    const PhotoId gone = app.library.photos.at(0).id;
    // The recorded text doubles as the phase marker. While it is empty the step waits for the load
    // to fail; once it is filled the step waits for the dropped photo.
    if (failure.empty()) {
      if (!app.load_failures.contains(gone)) return true;
      failure = app.load_failures.at(gone);
      // Taken in the same frame as the failure, before the drop below can change what the editor
      // reports.
      error_notice = app.error;
      drop_files({other});
      return true;
    }
    if (app.library.photos.size() < 2) return true;
    // The dropped photo is second, after the broken one, which stays in the library. Its complete
    // load shows that one failed file does not stop the loading of others.
    other_loaded = fully_loaded(app, app.library.photos[1].id);
    return !other_loaded;
  };
  ran = run_editor(second);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(second.timed_out) << "failure: " << failure;
  EXPECT_EQ(failure,
            "This photo's file is missing: it was moved, renamed or deleted. Put it back and "
            "choose Retry loading, or remove the photo from the library. Missing: \"" +
                copy.string() + "\"");
  // The failure belongs to the photo; nothing is raised as the editor's error.
  EXPECT_FALSE(error_notice.has_value()) << *error_notice;
  EXPECT_TRUE(other_loaded);
}

// ---- Stored texts that cannot be read, across restarts ---------------------------------

// The stored texts under `keys`, as the storage file now holds them.
std::map<std::string, std::optional<std::string>> stored_texts(const fs::path& file,
                                                              std::vector<std::string> keys) {
  // Every key asked for gets an entry, with nullopt for one that has no text, so callers can use
  // at without it throwing. A storage that fails to open is reported and gives nullopt throughout.
  auto storage = storage::Storage::open(file);
  EXPECT_TRUE(storage) << storage.error();
  std::map<std::string, std::optional<std::string>> texts;
  for (const std::string& key : keys) texts[key] = storage ? storage->get(key) : std::nullopt;
  return texts;
}

// The ASSERT macros return from this helper only, so the calling test goes on after a failure
// here, with that failure recorded.
void store_texts(const fs::path& file, const std::map<std::string, std::string>& texts) {
  auto storage = storage::Storage::open(file);
  ASSERT_TRUE(storage) << storage.error();
  for (const auto& [key, text] : texts) storage->set(key, text);
  // The flush is followed by a wait until the texts are written, so that the editor started next
  // finds them in the file.
  ASSERT_TRUE(storage->flush());
  ASSERT_TRUE(storage->wait_written());
}

// Whether the last frame drew the notice.
bool notice_drawn() {
  // ImGui keeps a window's record after it stops being drawn, so finding it by name is not enough.
  // WasActive holds the state of the frame before.
  const ImGuiWindow* notice = ImGui::FindWindowByName("studio-notice");
  return notice && notice->WasActive;
}

// An unreadable library with no session: the first start writes a session
// holding the empty library it started with. Each later start reads that
// session, and the library key still holds the user's unreadable text: it
// stays held and is told again, in the Prepare grid where the editor starts.
TEST_F(StudioWindow, AnUnreadableLibraryStaysHeldAndToldAtEveryStart) {
  const std::string unreadable =
      "(photos:[(id:1,path:\"/photos/x.png\",edits:(),flag:Favorite,rating:0)],next_id:2)";
  const fs::path file = fresh_storage("held-library");
  store_texts(file, {{LIBRARY_KEY, unreadable}});
  // All three starts use the same file with no reset between them, so each one meets what the one
  // before wrote on closing.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Session session{file};
    std::optional<std::string> error;
    bool grid = false;
    bool drawn = false;
    session.step = [&](StudioApp& app, shell::Frame&, int frame) {
      error = app.error;
      grid = app.prepare_view && app.prepare_grid;
      // On frame 0 there is no earlier frame that could have drawn the notice. The later frames
      // overwrite the answer, so the value from the last one counts.
      if (frame > 0) drawn = notice_drawn();
      return frame < 3;
    };
    auto ran = run_editor(session);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(error.has_value());
    // A find result of 0 means the text begins with this sentence. The reason that follows it is
    // left free.
    EXPECT_EQ(error->find("The stored library could not be read: "), 0u) << *error;
    EXPECT_TRUE(grid);
    EXPECT_TRUE(drawn) << "the notice is seen in the Prepare grid";
    const auto texts = stored_texts(file, {LIBRARY_KEY, "quorl.library.v1.unreadable",
                                           "quorl.library.v1.unreadable.2", SESSION_KEY});
    EXPECT_EQ(texts.at(LIBRARY_KEY), unreadable);
    EXPECT_EQ(texts.at("quorl.library.v1.unreadable"), unreadable);
    // The unreadable text is met on every start but copied aside just once: a second copy under
    // the numbered key would mean that each start adds another.
    EXPECT_FALSE(texts.at("quorl.library.v1.unreadable.2"));
    EXPECT_TRUE(texts.at(SESSION_KEY));
  }

  // The user's first change releases it, as within one run.
  Session change{file};
  change.step = [&](StudioApp& app, shell::Frame&, int frame) {
    // Frame 1 comes once in a run, so the file is dropped once, while the step keeps waiting until
    // the library is no longer empty.
    if (frame == 1) drop_files({kSamples / "jpeg" / "orient_Landscape_6.jpg"});
    return app.library.photos.empty();
  };
  auto ran = run_editor(change);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(change.timed_out);
  const auto texts = stored_texts(file, {LIBRARY_KEY, "quorl.library.v1.unreadable"});
  // The library key now holds the library with the new photo, while the copy under the other key
  // still has the user's old text.
  EXPECT_NE(texts.at(LIBRARY_KEY), unreadable);
  EXPECT_EQ(texts.at("quorl.library.v1.unreadable"), unreadable);
}

// A session that cannot be used is held while the editor, by itself, fits
// the shown photo, loads its thumbnails and lays out its panels: none of it
// is a change by the user.
TEST_F(StudioWindow, AnUnusableSessionStaysHeldWhileThePhotoLoadsAndFits) {
  const fs::path photo = kSamples / "jpeg" / "orient_Landscape_5.jpg";
  Library library;
  Photo stored;
  stored.id = 1;
  stored.path = photo;
  reconcile_history(stored.history, stored.edits);
  library.photos = {stored};
  library.active = 1;
  library.next_id = 2;
  std::string library_text;
  ASSERT_TRUE(write_library_store(library, library_text));
  // This session holds an empty library, unlike the library key with its one photo. If the editor
  // took the library from here, no photo would load and the run would time out.
  const std::string unusable =
      "(workspace:(library:(photos:[],active:None,next_id:1),ui:(jpeg_quality:0)))";
  const fs::path file = fresh_storage("held-session");
  store_texts(file, {{SESSION_KEY, unusable}, {LIBRARY_KEY, library_text}});
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Session session{file};
    std::optional<std::string> error;
    float scale = 0.0f;
    int loaded_at = -1;
    session.step = [&](StudioApp& app, shell::Frame&, int frame) {
      error = app.error;
      scale = app.view.scale;
      // Records the first frame at which all of the editor's own work is done: thumbnails loaded,
      // no restored view waiting to be applied, and this photo ready on the GPU.
      if (loaded_at < 0 && !app.library.photos.empty() &&
          fully_loaded(app, app.library.photos[0].id) && !app.restored_view &&
          app.gpu_ready_photo == app.library.photos[0].id) {
        loaded_at = frame;
      }
      // Some frames after the fit, so the layout has settled too.
      return loaded_at < 0 || frame < loaded_at + 5;
    };
    auto ran = run_editor(session);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(session.timed_out) << "the photo never loaded";
    // Shows that the editor really changed the view by itself. Without such a change, finding the
    // session untouched would prove little.
    EXPECT_NE(scale, 1.0f) << "the view was fitted to the photo";
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->find("The stored session could not be read: "), 0u) << *error;
    // Read after the run has closed, so the save at closing is covered too: the text must be the
    // same, character for character.
    EXPECT_EQ(stored_texts(file, {SESSION_KEY}).at(SESSION_KEY), unusable);
  }
}

// ---- Projects whose paths the saved session cannot hold --------------------------------

// The library holds an opened project's photos, and a saved one's copies,
// with every link resolved: a link named in Unicode can lead to a bundle
// whose name is not. Opening it and saving onto it are refused where they
// are chosen, so the work done after them is saved, and a restart shows it.
TEST_F(StudioWindow, ABundleBehindALinkToANameThatIsNotUnicodeIsRefusedAndLaterWorkIsSaved) {
  const fs::path folder = scratch_folder() / "odd-bundle";
  const fs::path file = fresh_storage("odd-bundle");
  // Cleans up in its destructor, so also when an ASSERT leaves the test early. It is declared
  // before the sessions and therefore destroyed after them. Paths that do not exist are no error
  // for remove_all.
  struct Remove {
    std::vector<fs::path> paths;
    ~Remove() {
      for (const fs::path& path : paths) fs::remove_all(path);
    }
  } remove{{folder, file, file.string() + "-wal", file.string() + "-shm"}};
  fs::remove_all(folder);
  fs::create_directories(folder);
  WorkspaceState bundled;
  Photo copy;
  copy.id = 1;
  copy.path = kSamples / "jpeg" / "orient_Landscape_5.jpg";
  reconcile_history(copy.history, copy.edits);
  bundled.library.photos = {copy};
  bundled.library.next_id = 2;
  const std::atomic<bool> never_cancelled{false};
  ASSERT_TRUE(save_project_bundle(folder / "Trip.quorlsave", bundled, never_cancelled, {}));
  // The bundle is saved under a plain name and renamed afterwards. The byte 0xff occurs in no
  // valid UTF-8 text, so the new name cannot be written as Unicode.
  fs::rename(folder / "Trip.quorlsave", folder / "Trip\xff.quorlsave");
  // The link takes over the bundle's first name. Its target is relative and is therefore resolved
  // from the folder the link lies in.
  fs::create_directory_symlink("Trip\xff.quorlsave", folder / "Trip.quorlsave");

  const fs::path photo = kSamples / "jpeg" / "orient_Landscape_3.jpg";
  Session first{file};
  // Both dialog answers are plain Unicode, so a check of the chosen path alone would accept them.
  // The odd name appears only once the link is resolved.
  first.dialogs->push_folder_answer(std::optional<fs::path>(folder / "Trip.quorlsave"));
  first.dialogs->push_save_answer(std::optional<fs::path>(folder / "Trip"));
  std::vector<std::optional<std::string>> errors;
  int phase = 0;
  first.step = [&](StudioApp& app, shell::Frame&, int) {
    switch (phase) {
      case 0:
        drop_files({photo});
        break;
      case 1:
        if (app.library.photos.empty()) return true;
        open_project(app);
        break;
      case 2:
      case 3:
        // Opening and saving may go through the project worker, so their outcome is read only when
        // it is idle.
        if (app.project_worker->busy) return true;
        // Takes the error and clears it in one go, so the second entry can only come from the save
        // and not be the open's message seen twice.
        errors.push_back(std::exchange(app.error, std::nullopt));
        // Phases 2 and 3 share the wait above: phase 2 records the answer to opening and starts
        // the save, phase 3 records the answer to the save and then rates the photo.
        if (phase == 2) save_project_as(app);
        if (phase == 3) app.library.photos.at(0).rating = 4;
        break;
      default:
        return false;  // the window closes and saves
    }
    ++phase;
    return true;
  };
  auto ran = run_editor(first);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(first.timed_out);
  EXPECT_EQ(errors, (std::vector<std::optional<std::string>>{
                        "This project cannot be opened: its folder's path is not valid Unicode "
                        "text, which the saved session cannot hold. Rename the folder and open it "
                        "again.",
                        "The project cannot be saved there: the folder's path is not valid "
                        "Unicode text, which the saved session cannot hold. Choose another name "
                        "or folder."}));

  Session second{file};
  std::vector<std::pair<fs::path, int>> restored;
  std::optional<fs::path> project;
  second.step = [&](StudioApp& app, shell::Frame&, int) {
    for (const Photo& p : app.library.photos) restored.emplace_back(p.path, p.rating);
    project = app.project_path;
    return false;
  };
  ran = run_editor(second);
  ASSERT_TRUE(ran) << ran.error();
  // Just the dropped photo with its later rating: the bundle's own photo, orient_Landscape_5.jpg,
  // must not have come in with the refused project.
  EXPECT_EQ(restored, (std::vector<std::pair<fs::path, int>>{{photo, 4}}));
  EXPECT_FALSE(project) << *project;
}

}  // namespace
}  // namespace quorl
