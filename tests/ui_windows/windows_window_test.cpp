// The editor's windows as a user works them, in the real editor on a virtual
// X server: photos exported through the export dialog and read back, a
// cancelled batch, a destination that cannot be written, a shortcut recorded
// in the settings window, and an update found, downloaded and installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>

#include "app/hooks.h"
#include "app/window_actions.h"
#include "driver.h"
#include "media/media.h"
#include "storage/storage.h"
#include "tests/support/display.h"
#include "tests/ui/layout_check.h"
#include "tests/updater/support.h"
#include "ui/windows/windows.h"

namespace quorl {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The path is normalised in its text alone, without touching the disk, so "." and ".." parts in
// the configured test data folder drop out of the paths used here.
const fs::path kSamples = fs::path(QUORL_TESTDATA).lexically_normal();

class WindowsWindow : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp also keeps the test body from running, so without a display these cases
  // count as skipped and never try to open the editor.
  void SetUp() override {
    if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  }
};

// What an earlier run left under the same name goes first, because the tests compare whole folder
// listings and copy files to fixed names. Two tests that use the same name would delete each
// other's files.
fs::path fresh_folder(const std::string& name) {
  const fs::path folder = scratch_folder() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The order of a directory iterator is unspecified, so the names are sorted before they are
// compared with a literal list. Entries of every kind are included, so a leftover partial file or
// a subfolder shows up in the comparison.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The active photo's preview is loaded and on show.
bool ready(const StudioApp& app) {
  // The first test guards the dereference after it. It also keeps an empty `active` from matching
  // an empty `gpu_ready_photo` in the last comparison, which would pass for a loaded photo.
  return app.library.active && fully_loaded(app, *app.library.active) &&
         app.gpu_ready_photo == app.library.active;
}

// The photos dropped, each loaded and shown once (the editor loads the
// active photo's preview), then all of them selected.
void import_and_select(Script& script, const std::vector<fs::path>& photos) {
  // The step keeps its own copy of the list, since it runs long after this function has returned
  // and some callers pass a temporary list.
  script.then("drop", [photos](StudioApp&, shell::Frame&) {
    drop_files(photos);
    return true;
  });
  // The count has to match exactly, so this helper expects a session that starts without photos
  // and a list without duplicates.
  script.wait_for("imported",
                  [n = photos.size()](StudioApp& app) { return app.library.photos.size() == n; });
  // Photos are addressed by index because their ids exist only once the import has run, while
  // these steps are built before it. Going through them one at a time makes each preview load
  // before the tests read or export it.
  for (std::size_t i = 0; i < photos.size(); ++i) {
    script.then("show", [i](StudioApp& app, shell::Frame&) {
      app.library.active = app.library.photos.at(i).id;
      app.prepare_grid = false;  // the photo in the view, as a double-click on its tile
      return true;
    });
    script.wait_for("loaded", [](StudioApp& app) { return ready(app); });
  }
  script.then("select", [](StudioApp& app, shell::Frame&) {
    for (const Photo& photo : app.library.photos) app.library.selection.insert(photo.id);
    return true;
  });
}

// The mean colour of each cell of a 4 × 4 grid over an RGB(A) 8-bit image.
using Cells = std::vector<std::array<double, 3>>;
// Rows must follow each other without padding, and there must be at least three channels; a fourth
// is ignored. Both sides must be at least 4 pixels, or some cells receive no pixel and their
// division below has a zero count.
Cells cell_means(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                 std::uint32_t channels) {
  Cells cells(16, {0.0, 0.0, 0.0});
  std::vector<double> counts(16, 0.0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The integer divisions map a pixel to one of four columns and four rows. In an 1800 × 1200
      // image, x = 450 and y = 300 give 450·4/1800 = 1 and 300·4/1200 = 1, so cell 1·4 + 1 = 5.
      // The last column, x = 1799, gives 7196/1800 = 3 and stays in range.
      const std::size_t cell = std::size_t(y * 4 / height) * 4 + x * 4 / width;
      const std::uint8_t* p = pixels + (std::size_t(y) * width + x) * channels;
      for (int c = 0; c < 3; ++c) cells[cell][c] += p[c];
      counts[cell] += 1.0;
    }
  }
  for (std::size_t i = 0; i < 16; ++i) {
    for (double& c : cells[i]) c /= counts[i];
  }
  return cells;
}

// The result is the worst single channel of any cell, not an average, so one wrong corner is
// enough to fail a comparison. The size of `a` bounds both lists, so `b` must hold at least as
// many cells.
double largest_difference(const Cells& a, const Cells& b) {
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(a[i][c] - b[i][c]));
  }
  return largest;
}

// What the view shows of a photo at its default settings: its preview.
struct ViewOfPhoto {
  fs::path source;
  // This is the size of the source photo, not of the preview, because the exported file is
  // expected at full size.
  ImageSize size;
  // Means over a fixed grid do not depend on resolution, which lets a small preview be compared
  // with a full-size export.
  Cells cells;
};

// The values are computed while the editor runs and returned as plain data, so the comparison
// after the run needs neither the app nor its preview cache.
ViewOfPhoto view_of(StudioApp& app, const Photo& photo) {
  const PreviewImage* preview = touch_preview(app.preview_cache, photo.id);
  EXPECT_TRUE(preview);
  // The failure is recorded with EXPECT and followed by an ordinary return, because the ASSERT
  // macros can only be used in functions that return void. An HDR preview is turned away as well,
  // since the cell means are taken from 8-bit samples.
  if (!preview || preview->info.hdr) return {photo.path, {}, {}};
  const ImageSize size = preview->info.preview_size;
  return {photo.path, app.photo_media.at(photo.id).source_size,
          cell_means(preview->pixels->data(), size.width, size.height, 4)};
}

// An ASSERT here leaves this function alone, so the caller's loop still checks the remaining
// files. The trace puts the file's path into each failure message.
void expect_exported_like_the_view(const fs::path& file, const ViewOfPhoto& view) {
  SCOPED_TRACE(file.string());
  auto decoded = decode_image(file);
  ASSERT_TRUE(decoded) << decoded.error();
  const ImageBuffer& image = decoded->image;
  // A photo written with its sides swapped, 1200 × 1800 in place of 1800 × 1200, already fails
  // here, before any colour is compared.
  EXPECT_EQ((ImageSize{image.width, image.height}), view.size);
  ASSERT_TRUE(image.layout == PixelLayout::Rgb8 || image.layout == PixelLayout::Rgba8)
      << pixel_layout_name(image.layout);
  // The channel count comes from the decoded layout, so a PNG with alpha and a JPEG without go
  // through the same calculation. The means are on the 0 to 255 scale, and so is the limit below.
  const Cells cells =
      cell_means(image.samples.data(), image.width, image.height, channel_count(image.layout));
  // Compression and the half-float pipeline move colours by a few levels; a
  // turned or mirrored photo, or another photo's settings, by far more.
  EXPECT_LT(largest_difference(cells, view.cells), 6.0);
}

TEST_F(WindowsWindow, TwoPhotosExportedThroughTheDialogAsJpegAndPngDecodeLikeTheView) {
  // An upright landscape stored turned, and a portrait stored turned the other way.
  const std::vector<fs::path> photos = {kSamples / "jpeg" / "orient_Landscape_6.jpg",
                                        kSamples / "jpeg" / "orient_Portrait_8.jpg"};
  const fs::path jpeg_folder = fresh_folder("export-jpeg");
  const fs::path png_folder = fresh_folder("export-png");
  Session session{fresh_storage("export")};
  // The answers are used in the order they are pushed: the first dialog gets the JPEG folder and
  // the second the PNG folder. Swapping these lines would put the files into the wrong folders for
  // the checks below.
  session.dialogs->push_folder_answer(std::optional<fs::path>(jpeg_folder));
  session.dialogs->push_folder_answer(std::optional<fs::path>(png_folder));
  Script script;
  import_and_select(script, photos);
  // The steps fill these through references, so they must live until run_script has returned. The
  // app is handed to steps alone, which is why whatever is checked later is copied out during the
  // run.
  std::vector<ViewOfPhoto> views;
  std::vector<std::string> statuses;
  script.then("the views", [&views](StudioApp& app, shell::Frame&) {
    for (const Photo& photo : app.library.photos) views.push_back(view_of(app, photo));
    open_export_dialog(app);
    return true;
  });
  // click() reads the centre of a button once, on the first frame it finds the label. The idle
  // frames give the new dialog time to settle at its final size and place before that.
  script.idle(3);
  click(script, session, "Choose destination…");
  // The condition also acts: on the frame it succeeds it stores the message and reopens the dialog
  // for the second batch. That happens once, because the script moves on as soon as a step returns
  // true.
  script.wait_for("the JPEG batch", [&statuses](StudioApp& app) {
    if (app.export_worker->busy || !app.status || !app.status->starts_with("Exported")) return false;
    statuses.push_back(*app.status);
    open_export_dialog(app);
    return true;
  });
  script.idle(3);
  click(script, session, "export-format");
  // The entries of the format list can be clicked only after the opened list has been drawn, so
  // the script waits between opening it and picking one.
  script.idle(2);
  click(script, session, "PNG · lossless");
  script.idle(2);
  script.then("the format row", [](StudioApp& app, shell::Frame&) {
    EXPECT_TRUE(app.export_png);
    return true;
  });
  click(script, session, "Choose destination…");
  // The first batch's "Exported" message may still stand when this wait begins. Asking for a
  // closed dialog as well keeps that old message from being taken for the end of the PNG batch.
  script.wait_for("the PNG batch", [&statuses](StudioApp& app) {
    if (app.export_worker->busy || app.export_dialog_open || !app.status ||
        !app.status->starts_with("Exported")) {
      return false;
    }
    statuses.push_back(*app.status);
    return true;
  });
  ASSERT_TRUE(run_script(session, script));

  ASSERT_EQ(statuses.size(), 2u);
  // Searching backwards from position 0 is a prefix test: the result is 0 when the message starts
  // with the text and npos otherwise.
  for (const std::string& status : statuses) EXPECT_EQ(status.rfind("Exported 2 / 2 photos", 0), 0u) << status;
  ASSERT_EQ(session.dialogs->folder_requests().size(), 2u);
  // Comparing the whole listing proves two things at once: both photos were written under their
  // expected names, and nothing else, such as a partial file, stayed behind.
  EXPECT_EQ(file_names(jpeg_folder), (std::vector<std::string>{"orient_Landscape_6_edited.jpg",
                                                               "orient_Portrait_8_edited.jpg"}));
  EXPECT_EQ(file_names(png_folder), (std::vector<std::string>{"orient_Landscape_6_edited.png",
                                                              "orient_Portrait_8_edited.png"}));
  ASSERT_EQ(views.size(), 2u);
  // These are the sizes with the stored turn applied, so a landscape is wider than high although
  // its file holds it on its side. The order follows the import order of `photos`.
  EXPECT_EQ(views[0].size, (ImageSize{1800, 1200}));
  EXPECT_EQ(views[1].size, (ImageSize{1200, 1800}));
  for (const ViewOfPhoto& view : views) {
    // Export names are the source's stem plus "_edited": "orient_Landscape_6.jpg" becomes
    // "orient_Landscape_6_edited.jpg" in one folder and "orient_Landscape_6_edited.png" in the
    // other.
    const std::string stem = view.source.stem().string() + "_edited";
    expect_exported_like_the_view(jpeg_folder / (stem + ".jpg"), view);
    expect_exported_like_the_view(png_folder / (stem + ".png"), view);
  }
}

// Removes the folders and storage files a test made when it ends, however
// it ends.
struct RemovedAtEnd {
  std::vector<fs::path> paths;
  // The overloads with an error code keep exceptions from leaving the destructor, and a path that
  // does not exist is no error for them.
  ~RemovedAtEnd() {
    std::error_code ignored;
    for (const fs::path& path : paths) {
      fs::remove_all(path, ignored);
      // SQLite keeps its write-ahead log and shared memory index beside the database, under the
      // database's name plus these endings. For the folders in the list such names normally do not
      // exist, and removing them does nothing.
      for (const char* end : {"-wal", "-shm"}) fs::remove(path.string() + end, ignored);
    }
  }
};

// `count` copies of a large photo in `folder`, "bus-0.jpg" on, added to
// `photos`: a batch of them runs for a while.
void add_large_copies(std::vector<fs::path>& photos, const fs::path& folder, int count) {
  // New entries go behind those already in `photos`, so a caller decides what the batch starts
  // with. copy_file refuses to overwrite, so `folder` must not already hold these names.
  for (int i = 0; i < count; ++i) {
    photos.push_back(folder / ("bus-" + std::to_string(i) + ".jpg"));
    fs::copy_file(kSamples / "jpeg" / "nolmoonen_012mp-bus_iphone11.jpg", photos.back());
  }
}

// With the export dialog open: the batch goes to `folder`, and is cancelled
// once its first photo is written ("Cancel export" in the status bar stores
// true into the shared flag).
void start_batch_and_cancel_after_one(Script& script, Session& session, const fs::path& folder) {
  // The caller must have pushed a folder answer and created `folder` beforehand, since iterating a
  // folder that does not exist throws.
  script.idle(3);
  click(script, session, "Choose destination…");
  // The folder itself is polled once a frame, not the worker's counters. A file counts once it
  // carries its final ending, so one still being written under another name does not trigger the
  // cancel.
  script.wait_for("the first photo written", [folder](StudioApp& app) {
    bool finished = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
      finished = finished || entry.path().filename().string().ends_with("_edited.jpg");
    }
    if (!finished) return false;
    app.export_worker->progress->cancel.store(true);
    return true;
  });
}

TEST_F(WindowsWindow, ACancelledBatchKeepsTheFinishedPhotosWholeAndLeavesNoPartialFile) {
  // Six large photos under their own names, so that the batch runs for a while.
  const fs::path sources = fresh_folder("cancel-sources");
  std::vector<fs::path> photos;
  add_large_copies(photos, sources, 6);
  const fs::path folder = fresh_folder("cancel-out");
  Session session{fresh_storage("cancel")};
  // Decoding and encoding photos of 12 megapixels takes a while on a slow machine, so this run
  // gets a longer limit.
  session.time_limit = 180s;
  session.dialogs->push_folder_answer(std::optional<fs::path>(folder));
  Script script;
  import_and_select(script, photos);
  script.then("open", [](StudioApp& app, shell::Frame&) {
    open_export_dialog(app);
    return true;
  });
  start_batch_and_cancel_after_one(script, session, folder);
  std::string status;
  // The message is awaited together with an idle worker because the cancel flag is only a request:
  // the worker still has to notice it and report.
  script.wait_for("the batch's end", [&status](StudioApp& app) {
    if (app.export_worker->busy || !app.status || !app.status->starts_with("Cancelled")) return false;
    status = *app.status;
    return true;
  });
  ASSERT_TRUE(run_script(session, script));

  EXPECT_EQ(status.rfind("Cancelled · Exported ", 0), 0u) << status;
  const std::vector<std::string> written = file_names(folder);
  // At least one file must exist, since the cancel waited for it, and fewer than six show that the
  // cancel took effect. The number on disk must also be the one reported: two files go with
  // "Exported 2 / 6".
  ASSERT_FALSE(written.empty());
  EXPECT_LT(written.size(), photos.size());
  EXPECT_NE(status.find("Exported " + std::to_string(written.size()) + " / 6"), std::string::npos)
      << status;
  for (const std::string& name : written) {
    EXPECT_TRUE(name.starts_with("bus-") && name.ends_with("_edited.jpg")) << name;
    auto decoded = decode_image(folder / name);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    // The product of the sides is compared, 4032 · 3024 = 12192768 pixels, so the check for a
    // whole picture does not depend on which way the photo is turned.
    EXPECT_EQ(decoded->image.width * decoded->image.height, 4032u * 3024u) << name;
  }
}

// The text the notice drew in the latest frame, if it drew one.
std::optional<std::string> notice_text(const Script& script) {
  // For a text entry, `name` holds the text as it was drawn. The first text of the notice window
  // is returned, so what the user sees is tested and not just the string in `app.error`.
  for (const toolkit::NotedWidget& noted : script.widgets.drawn) {
    if (noted.text && noted.window == "studio-notice") return noted.name;
  }
  return std::nullopt;
}

// A batch whose first photo's file went away, cancelled once the next one
// is written: the notice tells both how many were exported before the
// cancel and what failed.
TEST_F(WindowsWindow, ACancelledBatchWithAFailureShowsWhatWasExportedAndWhatFailed) {
  const fs::path sources = fresh_folder("cancel-failed-sources");
  // The photo that will fail comes first and is a small one, so its failure is on record before
  // any of the large copies is finished.
  std::vector<fs::path> photos = {sources / "gone.jpg"};
  fs::copy_file(kSamples / "jpeg" / "orient_Landscape_1.jpg", photos.back());
  add_large_copies(photos, sources, 4);
  const fs::path folder = fresh_folder("cancel-failed-out");
  Session session{fresh_storage("cancel-failed")};
  const RemovedAtEnd made{{sources, folder, session.storage}};
  session.time_limit = 180s;
  session.dialogs->push_folder_answer(std::optional<fs::path>(folder));
  Script script;
  import_and_select(script, photos);
  // The file has to exist through the import, which loads its preview, and is deleted just before
  // the export reads it. The step refers to the test's own `photos`, which outlives the run.
  script.then("the first file gone", [&photos](StudioApp& app, shell::Frame&) {
    fs::remove(photos.front());
    open_export_dialog(app);
    return true;
  });
  start_batch_and_cancel_after_one(script, session, folder);
  std::optional<std::string> shown;
  // The error may be set a frame before the notice is drawn. The step therefore repeats until a
  // text has been found, not just until the error exists.
  script.then("the notice after the batch", [&](StudioApp& app, shell::Frame&) {
    if (app.export_worker->busy || !app.error) return false;
    shown = notice_text(script);
    return shown.has_value();
  });
  ASSERT_TRUE(run_script(session, script));

  ASSERT_TRUE(shown.has_value());
  // The batch holds five photos, gone.jpg and four copies. Since gone.jpg fails, bus-0 is the
  // first finished file and sets off the cancel, which leaves one exported. The exact count relies
  // on the cancel arriving before bus-1 is done.
  EXPECT_TRUE(shown->starts_with("Cancelled · Exported 1 / 5 photos · ")) << *shown;
  EXPECT_NE(shown->find(" · 1 failed: gone.jpg: "), std::string::npos) << *shown;
  EXPECT_TRUE(shown->ends_with("No such file or directory")) << *shown;
}

// The source changed after its preview was loaded: the refusal names the
// command that mends it and offers it right there, and once it has run the
// photo exports.
TEST_F(WindowsWindow, AChangedSourceIsReloadedFromTheNoticeThatRefusedItsExport) {
  const fs::path sources = fresh_folder("changed-sources");
  const fs::path photo = sources / "changed.jpg";
  fs::copy_file(kSamples / "jpeg" / "orient_Landscape_1.jpg", photo);
  const fs::path out = fresh_folder("changed-out");
  Session session{fresh_storage("changed")};
  const RemovedAtEnd made{{sources, out, session.storage}};
  // One photo is exported through a save dialog, not a folder dialog. The two answers have
  // different names, so second.jpg can only come from the export after the reload.
  session.dialogs->push_save_answer(std::optional<fs::path>(out / "first.jpg"));
  session.dialogs->push_save_answer(std::optional<fs::path>(out / "second.jpg"));
  Script script;
  import_and_select(script, {photo});
  script.then("the file touched", [&photo](StudioApp& app, shell::Frame&) {
    // The time stamp alone moves and the contents stay the same, which is enough for the export to
    // be refused. Ten seconds is well beyond the resolution of file times.
    fs::last_write_time(photo, fs::last_write_time(photo) + 10s);
    open_export_dialog(app);
    return true;
  });
  script.idle(3);
  click(script, session, "Choose destination…");
  std::optional<std::string> refusal;
  // Besides the error, the step waits until the reload button has been noted, because the next
  // click needs its place. `refusal` is read again each time, so it ends up with the text drawn
  // alongside that button.
  script.then("the refusal", [&](StudioApp& app, shell::Frame&) {
    if (app.export_worker->busy || !app.error) return false;
    refusal = notice_text(script);
    return script.widgets.rects.contains("Reload source photo");
  });
  click(script, session, "Reload source photo");
  // The photo already counts as ready with its old preview, so that alone would let the script go
  // on too early. The stamp held by the app must also match the file's present one, which is true
  // only after a new read.
  script.wait_for("the photo read again", [&photo](StudioApp& app) {
    if (!ready(app)) return false;
    const auto stamp = app.photo_media.at(*app.library.active).stamp;
    const auto source = take_source_stamp(photo);
    return source && stamp.modified == source->modified;
  });
  script.then("export again", [](StudioApp& app, shell::Frame&) {
    // The streamed text is evaluated only if the check fails, so the dereference happens just when
    // there is an error to show. An old error must be gone here, or the next wait would take it
    // for the outcome of the second export.
    EXPECT_FALSE(app.error.has_value()) << *app.error;
    open_export_dialog(app);
    return true;
  });
  script.idle(3);
  click(script, session, "Choose destination…");
  std::optional<std::string> status;
  // Either outcome ends the wait, so a refused export fails below with its own message and not as
  // a script that ran out of time.
  script.wait_for("the export", [&status](StudioApp& app) {
    if (app.export_worker->busy || (!app.status && !app.error)) return false;
    status = app.error ? *app.error : *app.status;
    return true;
  });
  ASSERT_TRUE(run_script(session, script));
  const bool written = fs::is_regular_file(out / "second.jpg");

  EXPECT_EQ(refusal, "Source changed; choose Reload source photo before exporting");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->starts_with("Exported ")) << *status;
  EXPECT_TRUE(written);
}

TEST_F(WindowsWindow, ADestinationThatCannotBeWrittenShowsWhyAndWritesNothing) {
  // A path that runs through a regular file fails with "Not a directory" for any user. Taking away
  // write permission would not stop a run as root.
  const fs::path blocker = fresh_folder("unwritable") / "not-a-folder";
  // The stream is a temporary and closes at the end of this statement, so the file is on disk
  // before the session starts.
  std::ofstream(blocker) << "a file where the folder should be";
  Session session{fresh_storage("unwritable")};
  session.dialogs->push_save_answer(std::optional<fs::path>(blocker / "photo.jpg"));
  Script script;
  import_and_select(script, {kSamples / "jpeg" / "orient_Landscape_1.jpg"});
  script.then("open", [](StudioApp& app, shell::Frame&) {
    open_export_dialog(app);
    return true;
  });
  script.idle(3);
  click(script, session, "Choose destination…");
  std::optional<std::string> error;
  script.wait_for("the answer", [&error](StudioApp& app) {
    if (app.export_dialog_open || app.export_worker->busy || !app.error) return false;
    error = app.error;
    return true;
  });
  ASSERT_TRUE(run_script(session, script));

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("Cannot create export file: ", 0), 0u) << *error;
  EXPECT_NE(error->find("Not a directory"), std::string::npos) << *error;
  EXPECT_EQ(session.dialogs->save_requests().size(), 1u);
  // The blocking file is still the one entry in its folder, so the failed export left neither a
  // picture nor a partial file beside it.
  EXPECT_EQ(file_names(blocker.parent_path()), std::vector<std::string>{"not-a-folder"});
}

// An action without an entry yields an empty list, not a failure. The position in the list is the
// slot in the table: index 0 is the first key and index 1 the alternate one.
std::vector<Binding> bindings_of(const StudioApp& app, Action action) {
  const auto found = app.preferences.shortcuts.find(action);
  return found == app.preferences.shortcuts.end() ? std::vector<Binding>{} : found->second;
}

// "Open project…" over work no saved project holds: a photo saved in a
// project and then rated. The opened project waits behind a question that
// names what would be lost; Cancel keeps the rating, and a second open
// answered with "Replace workspace" brings back the project as saved.
TEST_F(WindowsWindow, OpeningAProjectOverUnsavedWorkAsksFirstAndOnlyTheAnswerReplacesIt) {
  const fs::path folder = fresh_folder("replace-workspace");
  struct Gone {
    fs::path folder;
    ~Gone() { fs::remove_all(folder); }
  } gone{folder};
  const fs::path bundle = folder / "trip.quorlsave";
  Session session{fresh_storage("replace-workspace")};
  Script script;
  import_and_select(script, {kSamples / "jpeg" / "orient_Landscape_3.jpg"});
  script.then("answer the save dialog", [&](StudioApp&, shell::Frame&) {
    session.dialogs->push_save_answer(std::optional<fs::path>{bundle});
    return true;
  });
  click(script, session, "menu/File");
  click(script, session, "file/Save as");
  // The rating may change only after this exact message, when the project is complete. A rating
  // given earlier could end up in the save, and then nothing would be unsaved when the project is
  // opened.
  script.wait_for("saved", [](StudioApp& app) {
    return app.status &&
           *app.status == "Project saved · photo copies included · later edits require Save";
  });
  press_key(script, SDLK_4, SDL_SCANCODE_4);
  script.wait_for("rated", [](StudioApp& app) { return app.library.photos.at(0).rating == 4; });

  // Calling this only appends steps to the script. `why` is used while the step's name is built,
  // whereas `session` and `bundle` are used later through references to the test's own variables.
  const auto open = [&](const char* why) {
    script.then(std::string("answer the folder dialog ") + why, [&](StudioApp&, shell::Frame&) {
      session.dialogs->push_folder_answer(std::optional<fs::path>{bundle});
      return true;
    });
    click(script, session, "menu/File");
    click(script, session, "file/Open");
    // The project being loaded is not enough: the button has to be drawn as well, so that the step
    // after this one finds the question's texts among the noted widgets.
    script.wait_for("the question", [&script](StudioApp& app) {
      return app.opened_project && script.widgets.contains("Replace workspace");
    });
  };
  std::vector<std::string> lines;
  open("first");
  script.then("read the question", [&](StudioApp& app, shell::Frame&) {
    // The expected lines come from the function that words the question, and each must appear
    // among the drawn texts. The literal list after the run then pins their wording.
    lines = ui::replace_workspace_lines(app, unsaved_work(app));
    for (const std::string& line : lines) {
      EXPECT_TRUE(script.widgets.texts.contains(line)) << "drawn: " << line;
    }
    EXPECT_EQ(app.library.photos.at(0).rating, 4) << "nothing replaced while it asks";
    return true;
  });
  click(script, session, "Cancel");
  script.wait_for("kept", [](StudioApp& app) { return !app.opened_project; });
  int rating_kept = -1;
  std::optional<std::string> status_kept;
  // Both values are copied now because the second open, later in the same run, replaces them.
  script.then("the workspace stays", [&](StudioApp& app, shell::Frame&) {
    rating_kept = app.library.photos.at(0).rating;
    status_kept = app.status;
    return true;
  });
  open("again");
  click(script, session, "Replace workspace");
  script.wait_for("opened", [](StudioApp& app) {
    return !app.opened_project && app.status &&
           *app.status == "Project opened · photos, grades and workspace restored";
  });
  int rating_opened = -1;
  fs::path photo_opened;
  script.then("the project as saved", [&](StudioApp& app, shell::Frame&) {
    rating_opened = app.library.photos.at(0).rating;
    photo_opened = app.library.photos.at(0).path;
    return true;
  });
  ASSERT_TRUE(run_script(session, script));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Opening \"trip.quorlsave\" replaces this workspace.",
                       "Not saved in \"trip.quorlsave\", and lost if you replace it:",
                       "· changed settings, flags or ratings of 1 photo"}));
  EXPECT_EQ(rating_kept, 4);
  EXPECT_EQ(status_kept, "Project not opened · the current workspace is kept");
  // The save took place before key 4 was pressed, so the restored rating is 0 and not 4.
  EXPECT_EQ(rating_opened, 0);
  // The restored photo lies three levels below the bundle, so three parent steps lead back to it.
  // This shows that the project's own copy is used and not the sample it was imported from.
  // canonical() resolves links, so both sides have the same form.
  EXPECT_EQ(photo_opened.parent_path().parent_path().parent_path(), fs::canonical(bundle));
}

TEST_F(WindowsWindow, AShortcutRecordedInTheTableRunsItsActionAndIsKeptAcrossARestart) {
  const Binding f9{Key::F9, Modifiers{}};
  Session first{fresh_storage("shortcut")};
  first.options.image = kSamples / "jpeg" / "orient_Landscape_3.jpg";
  Script script;
  script.wait_for("loaded", [](StudioApp& app) { return ready(app); });
  script.then("open", [](StudioApp& app, shell::Frame&) {
    open_preferences(app);
    return true;
  });
  script.idle(2);
  click(script, first, "shortcut-search");
  // The search text is in capitals and has a slash, and the next step reads it back from the app
  // to show that the typed characters arrive unchanged. The row of Action::Pick must still be
  // listed for the click that follows.
  script.then("type", [](StudioApp&, shell::Frame&) {
    type_text("PICK /");
    return true;
  });
  script.idle(2);
  std::string filter;
  script.then("filtered", [&filter](StudioApp& app, shell::Frame&) {
    filter = app.shortcut_filter;
    return true;
  });
  // The label is built from the action's own text and the slot number, so it follows a change of
  // wording. Slot 1 is the alternate key, which leaves the first key of the action in place.
  click(script, first, "shortcut:" + std::string(action_label(Action::Pick)) + ":1");
  std::string armed_text;
  script.then("armed", [&armed_text](StudioApp& app, shell::Frame&) {
    armed_text = ui::shortcut_slot_text(app, Action::Pick, 1);
    return true;
  });
  // A key already bound elsewhere is refused and the slot keeps waiting.
  script.then("Ctrl+S down", [](StudioApp&, shell::Frame&) {
    push_key(SDLK_s, SDL_SCANCODE_S, true, KMOD_LCTRL);
    return true;
  });
  script.then("Ctrl+S up", [](StudioApp&, shell::Frame&) {
    push_key(SDLK_s, SDL_SCANCODE_S, false, KMOD_LCTRL);
    return true;
  });
  std::optional<std::string> refusal;
  // The message is copied on each frame until there is one. F9 follows only after that, so the
  // recording that succeeds is the one made after the refusal.
  script.wait_for("the refusal", [&refusal](StudioApp& app) {
    refusal = app.shortcut_message;
    return refusal.has_value();
  });
  press_key(script, SDLK_F9, SDL_SCANCODE_F9);
  std::vector<Binding> recorded;
  // `capturing_action` is empty again once the slot has taken a key, and the bindings are then
  // copied for comparison with the restarted editor.
  script.wait_for("recorded", [&recorded](StudioApp& app) {
    if (app.capturing_action) return false;
    recorded = bindings_of(app, Action::Pick);
    return true;
  });
  // While the window is open the editor's shortcuts wait; once it is closed
  // the new key runs its action.
  Flag while_open = Flag::Reject;
  press_key(script, SDLK_F9, SDL_SCANCODE_F9);
  script.idle(1);
  // The variable starts as Reject, a value neither outcome would give, so the later comparison
  // with None passes only if this step really read the flag.
  script.then("still open", [&while_open](StudioApp& app, shell::Frame&) {
    while_open = app.library.photos.at(0).flag;
    return true;
  });
  click(script, first, "settings-close");
  bool closed = false;
  script.then("closed", [&closed](StudioApp& app, shell::Frame&) {
    closed = !app.settings_open;
    return true;
  });
  press_key(script, SDLK_F9, SDL_SCANCODE_F9);
  script.wait_for("picked", [](StudioApp& app) { return app.library.photos.at(0).flag == Flag::Pick; });
  ASSERT_TRUE(run_script(first, script));
  EXPECT_EQ(while_open, Flag::None);
  EXPECT_TRUE(closed);
  EXPECT_EQ(filter, "PICK /");
  EXPECT_EQ(armed_text, "Press keys…");
  EXPECT_EQ(refusal, "Ctrl+S is already assigned to Save");
  // Two entries mean that the original key is still in slot 0 and F9 was added in slot 1.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1], f9);

  // This session takes over the first one's storage instead of asking for a fresh one, so its
  // bindings can come only from what the first run saved.
  Session second{first.storage};
  second.options.image = first.options.image;
  Script again;
  std::vector<Binding> restored;
  std::string shown;
  again.wait_for("loaded", [](StudioApp& app) { return ready(app); });
  again.then("open", [](StudioApp& app, shell::Frame&) {
    open_preferences(app);
    return true;
  });
  again.idle(2);
  again.then("the table", [&](StudioApp& app, shell::Frame&) {
    restored = bindings_of(app, Action::Pick);
    shown = ui::shortcut_slot_text(app, Action::Pick, 1);
    // The window is closed here because the shortcuts are held back while it is open, and the next
    // step relies on F9 reaching its action.
    app.settings_open = false;
    return true;
  });
  // The photo was saved picked; the restored key takes the pick back.
  press_key(again, SDLK_F9, SDL_SCANCODE_F9);
  again.wait_for("unpicked", [](StudioApp& app) { return app.library.photos.at(0).flag == Flag::None; });
  ASSERT_TRUE(run_script(second, again));
  EXPECT_EQ(restored, recorded);
  EXPECT_EQ(shown, "F9");
}

// At its default size the settings window shows the table's rows whole, the
// longest action label clear of its buttons, and the restore button, without
// scrolling the tab row away: with the rows of one search and with them all.
TEST_F(WindowsWindow, TheShortcutTableFitsTheSettingsWindowAtItsDefaultSize) {
  Session session{fresh_storage("shortcut-table")};
  Script script;
  const std::string longest(action_label(Action::Compare));
  // The first round shows a short list and the second, with an empty search, the full one.
  // `search` points to string literals, so the steps can keep the pointer for the whole run.
  for (const char* search : {"hold", ""}) {
    script.then("open", [search](StudioApp& app, shell::Frame&) {
      open_preferences(app);
      app.shortcut_filter = search;
      return true;
    });
    script.idle(3);
    script.then("the table", [&script, &longest, search](StudioApp&, shell::Frame&) {
      SCOPED_TRACE(search);
      const ImGuiWindow* window = ImGui::FindWindowByName(ui::SETTINGS_WINDOW_NAME);
      // FindWindowByName gives null until the window has been created, and returning false then
      // tries again on the next frame.
      if (!window) return false;
      EXPECT_EQ(window->Size.x, ui::SETTINGS_WINDOW_WIDTH);
      EXPECT_EQ(window->Size.y, ui::SETTINGS_WINDOW_HEIGHT);
      // A maximum scroll of 0 means that the window's content fits its height, so any scrolling of
      // the rows happens inside the table and leaves the tabs in place.
      EXPECT_EQ(window->ScrollMax.y, 0.0f) << "the window scrolls its tabs away";
      for (const std::string& fault : layout_faults(script.widgets.drawn)) ADD_FAILURE() << fault;
      const toolkit::NotedWidget& restore = script.widgets.at("Restore default shortcuts");
      EXPECT_TRUE(rect_within(restore, restore.visible)) << "the restore button is out of view";
      // An empty search ends at once on its terminating zero and skips these checks, so the row of
      // the longest label is measured only in the filtered list.
      if (*search) {
        const toolkit::NotedWidget& label = script.widgets.at(longest);
        const toolkit::NotedWidget& slot = script.widgets.at("shortcut:" + longest + ":0");
        const toolkit::NotedWidget& alternate = script.widgets.at("shortcut:" + longest + ":1");
        // The gap runs from the right edge of the label to the left edge of the first button. The
        // two buttons are then measured from left edge to left edge, which covers a whole column
        // plus its gap.
        EXPECT_GE(slot.Min.x - label.Max.x, ui::SHORTCUT_COLUMN_GAP);
        EXPECT_GE(alternate.Min.x - slot.Min.x,
                  ui::SHORTCUT_COLUMN_WIDTH + ui::SHORTCUT_COLUMN_GAP);
      }
      return true;
    });
  }
  ASSERT_TRUE(run_script(session, script));
}

// The interface sliders are continuous: a drag leaves the value where the
// pointer puts it, whatever the decimals the number beside shows.
TEST_F(WindowsWindow, ThePreferenceSlidersTakeTheValueTheDragGivesUnrounded) {
  Session session{fresh_storage("preference-sliders")};
  Script script;
  script.then("open", [](StudioApp& app, shell::Frame&) {
    open_preferences(app);
    app.settings_tab = SettingsTab::Interface;
    return true;
  });
  script.idle(3);
  struct Case {
    const char* slider;
    float step;  // what the shown number rounds to
    // A pointer to a member lets the same steps read a different preference for each slider.
    float Preferences::*field;
  };
  const std::vector<Case> cases = {{"##inspector-width", 1.0f, &Preferences::inspector_width},
                                   {"##zoom-speed", 0.0001f, &Preferences::zoom_speed}};
  // The press happens at run time, after the slider has been laid out, so its position is shared
  // with the later drag steps through this pointer. Each case writes it anew before its own drags
  // use it.
  auto start = std::make_shared<ImVec2>();
  for (const Case& c : cases) {
    script.then("press", [&script, &session, c, start](StudioApp&, shell::Frame&) {
      const toolkit::NotedWidget* slider = script.widgets.find(c.slider);
      if (!slider) return false;
      *start = ImVec2(slider->Min.x + 0.3f * slider->GetWidth(), slider->GetCenter().y);
      session.pointer = *start;
      session.pointer_down = true;
      return true;
    });
    // Each offset is measured from the start and not from the previous position, so the pointer
    // ends 73 pixels to the right of the press. The stops in between make the move span several
    // frames, as a real drag does.
    for (const float dx : {9.0f, 40.0f, 73.0f}) {
      script.then("drag", [&session, start, dx](StudioApp&, shell::Frame&) {
        session.pointer = ImVec2(start->x + dx, start->y);
        return true;
      });
    }
    script.then("release", [&session](StudioApp&, shell::Frame&) {
      session.pointer_down = false;
      return true;
    });
    script.idle(1);
    script.then("the value", [c](StudioApp& app, shell::Frame&) {
      SCOPED_TRACE(c.slider);
      // The value is expressed in units of the displayed step, so a rounded one lies on a whole
      // number. An inspector width of 412.37 with step 1 is 0.37 away from 412 and passes, while
      // 412.0 is 0 away and fails.
      const float steps = app.preferences.*c.field / c.step;
      EXPECT_GT(std::abs(steps - std::round(steps)), 1e-2f)
          << app.preferences.*c.field << " was rounded to what it shows";
      return true;
    });
  }
  ASSERT_TRUE(run_script(session, script));
}

TEST_F(WindowsWindow, TheAssistantWindowSwitchesTheBridgeAndCopiesItsConfiguration) {
  Session session{fresh_storage("bridge")};
  Script script;
  script.then("open", [](StudioApp& app, shell::Frame&) {
    toggle_assistant_window(app);
    return true;
  });
  script.idle(2);
  click(script, session, "Enable local editing bridge");
  std::string address, key;
  // The address and key are copied while the bridge runs, because `app.bridge` is empty again
  // after it has been switched off and the checks come after the run.
  script.then("running", [&](StudioApp& app, shell::Frame&) {
    if (!app.bridge) return false;
    address = app.bridge->address;
    key = app.bridge->key;
    return true;
  });
  script.idle(2);
  click(script, session, "Copy MCP connection JSON");
  std::string copied;
  std::optional<std::string> status, error;
  script.then("copied", [&](StudioApp& app, shell::Frame&) {
    // SDL returns a copy that the caller has to release with SDL_free. The null check matters
    // because a std::string cannot be built from a null pointer.
    char* text = SDL_GetClipboardText();
    copied = text ? text : "";
    SDL_free(text);
    status = app.status;
    error = app.error;
    return true;
  });
  // The same checkbox is clicked a second time, which switches the bridge off again.
  click(script, session, "Enable local editing bridge");
  bool stopped = false;
  script.then("stopped", [&stopped](StudioApp& app, shell::Frame&) {
    stopped = !app.bridge.has_value();
    return true;
  });
  click(script, session, "Done");
  bool closed = false;
  script.then("closed", [&closed](StudioApp& app, shell::Frame&) {
    closed = !app.assistant_window_open;
    return true;
  });
  ASSERT_TRUE(run_script(session, script));

  EXPECT_EQ(status, "Copied MCP session configuration");
  // This program lies where no quorl-mcp stands beside it or a folder up, so
  // the copy names the one beside it and says that it is not there.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path server = self.parent_path() / "quorl-mcp";
  // The warning expected below appears only if no server is found, so a quorl-mcp in either place
  // ends the test here with the reason.
  ASSERT_FALSE(fs::exists(server) || fs::exists(self.parent_path().parent_path() / "quorl-mcp"))
      << "a quorl-mcp stands near " << self << ", which this case needs not to";
  EXPECT_EQ(error, "Copied MCP session configuration, but its server \"" + server.string() +
                       "\" was not found: the MCP client will not start until quorl-mcp is there.");
  EXPECT_NE(copied.find("\"command\": \"" + server.string() + "\""), std::string::npos) << copied;
  ASSERT_EQ(key.size(), 48u);
  EXPECT_NE(copied.find("\"QUORL_BRIDGE_ADDR\": \"" + address + "\""), std::string::npos)
      << copied;
  EXPECT_NE(copied.find("\"QUORL_BRIDGE_TOKEN\": \"" + key + "\""), std::string::npos) << copied;
  // The line break and the two spaces show that the copied JSON is indented, with the servers'
  // entry at its top level.
  EXPECT_NE(copied.find("\n  \"mcpServers\""), std::string::npos) << copied;
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(closed);
}

// Every file the assistant window points the user to is one this
// repository holds, with the bridge off and on.
TEST_F(WindowsWindow, TheAssistantWindowNamesOnlyFilesThatExist) {
  Session session{fresh_storage("bridge-files")};
  const RemovedAtEnd made{{session.storage}};
  Script script;
  std::vector<std::string> texts;
  // The step is used twice and appends each time, so `texts` holds the notes of both states. Texts
  // shown in both appear twice, which merely checks them again.
  const auto gather = [&](StudioApp&, shell::Frame&) {
    for (const toolkit::NotedWidget& noted : script.widgets.drawn) {
      if (noted.window == ui::BRIDGE_WINDOW_NAME && noted.text) texts.push_back(noted.name);
    }
    return true;
  };
  script.then("open", [](StudioApp& app, shell::Frame&) {
    toggle_assistant_window(app);
    return true;
  });
  script.idle(2);
  script.then("the texts with the bridge off", gather);
  click(script, session, "Enable local editing bridge");
  script.wait_for("running", [](StudioApp& app) { return app.bridge.has_value(); });
  script.idle(2);
  script.then("the texts with the bridge on", gather);
  click(script, session, "Enable local editing bridge");
  ASSERT_TRUE(run_script(session, script));

  // Without this lower bound the loop below would pass on an empty list, for instance if the
  // window's name no longer matched.
  EXPECT_GE(texts.size(), 4u) << "the window's notes were read";
  // A match needs a slash and an extension: "docs/bridge.md" is checked, a bare "README.md" is
  // not. A full stop at the end of a sentence stays outside the match, because letters or digits
  // must follow the last dot.
  const std::regex file_name(R"([A-Za-z0-9_.-]+/[A-Za-z0-9_./-]*\.[A-Za-z0-9]+)");
  for (const std::string& text : texts) {
    for (auto found = std::sregex_iterator(text.begin(), text.end(), file_name);
         found != std::sregex_iterator(); ++found) {
      EXPECT_TRUE(fs::exists(fs::path(QUORL_SOURCE_DIR) / found->str()))
          << found->str() << " in \"" << text << "\"";
    }
  }
}

// The updater's road from the window: a check finds build 9 on the local
// HTTPS server, "Download and verify" fetches the installer, and "Install
// update…" saves and writes out the storage before the installer starts.
TEST_F(WindowsWindow, AnUpdateFoundIsShownDownloadedAndInstalledAfterTheStorageIsOnDisk) {
  const auto& certs = test_certificates();
  HttpsServer server(certs.server_cert, certs.server_key);
  ScratchFolder downloads;
  ScratchFolder outside;
  const fs::path record = outside.path() / "started-with.txt";
  const fs::path snapshot = outside.path() / "storage-at-start.sqlite3";
  Session session{fresh_storage("update")};
  // The installer notes how it was started and copies the storage as it
  // finds it on disk. The editor closes meanwhile, and closing moves the
  // write-ahead log into the database and deletes it: the log is copied
  // first, so that whichever moment the move falls in, the copies hold
  // every saved page (a page the move rewrites is in the copied log too).
  const std::string db = session.storage.string();
  // The script copies the log, then the database, each under the snapshot's name so that they
  // still belong together. Its record is written as ".part" and renamed at the end, so the wait
  // below never sees half of it. The paths stand in single quotes and must not contain one.
  const std::string installer =
      "#!/bin/sh\n[ -f '" + db + "-wal' ] && cp '" + db + "-wal' '" + snapshot.string() +
      "-wal'\ncp '" + db + "' '" + snapshot.string() + "'\nprintf '%s\\n' \"$#\" \"$@\" > '" +
      record.string() + ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n";
  // The key pair is made for this test: the private half signs the manifest and the session is
  // given the public half, so the offered release can be verified without any real key.
  const SigningKey key = make_signing_key();
  const Release release = release_for(9, installer);
  server.put_file("manifest.json", manifest_text(release, key.sign(release)));
  server.put_file("setup.exe", installer);
  server.set_routes("{\"/updates/latest.json\":{\"file\":\"manifest.json\"},"
                    "\"/releases/9/Quorl-Setup.exe\":{\"file\":\"setup.exe\"}}");
  session.update.base_url = server.base_url();
  session.update.public_key = key.public_text();
  session.update.ca_file = certs.ca;
  session.update.temp_folder = downloads.path();
  session.update.check_timeouts = {5s, 2s, 1s};
  session.update.download_timeouts = {5s, 2s, 1s};

  Script script;
  std::string checking;
  script.then("check", [&checking](StudioApp& app, shell::Frame&) {
    app.preferences.automatic_update_checks = false;
    // The message is read straight after the call, before an answer from the server could replace
    // it.
    check_for_updates(app);
    checking = app.update_message;
    return true;
  });
  std::string offered;
  script.wait_for("the release", [&offered](StudioApp& app) {
    if (!app.available_release) return false;
    offered = app.update_message;
    return app.updates_window_open;
  });
  script.idle(2);
  click(script, session, "Download and verify");
  script.wait_for("the installer", [](StudioApp& app) { return app.pending_install.has_value(); });
  // This change comes as late as possible, after the download, so finding it in the snapshot shows
  // that the storage was written for the installation and not merely at some earlier moment.
  script.then("a last change", [](StudioApp& app, shell::Frame&) {
    app.preferences.inspector_width = 512.0f;
    return true;
  });
  script.idle(2);
  click(script, session, "Install update…");
  // The editor closes once the installer has started; the script waits for that.
  script.wait_for("closing", [](StudioApp&) { return false; });
  session.time_limit = 60s;
  // The last step never finishes, so the returned value is false even when all goes well and is
  // ignored. What counts is that the editor closed by itself within the time limit.
  run_script(session, script);
  EXPECT_FALSE(session.timed_out) << "stuck at: " << script.where();

  EXPECT_EQ(checking, "Checking 127.0.0.1…");
  EXPECT_EQ(offered, "A new Quorl version is available.");
  // The installer is a process of its own and may still be running when the editor has closed, so
  // its record is awaited for up to ten seconds.
  const auto give_up = Clock::now() + 10s;
  while (!fs::exists(record) && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
  // The script prints the number of its arguments and then each one on its own line, so this text
  // means exactly one argument, "/UPDATE".
  EXPECT_EQ(read_file(record), "1\n/UPDATE\n");
  // Opening the snapshot lets SQLite apply the copied log, if there is one, so pages that had not
  // yet reached the database file are read too.
  auto stored = storage::Storage::open(snapshot);
  ASSERT_TRUE(stored) << stored.error();
  const auto preferences = stored->get(PREFERENCES_KEY);
  ASSERT_TRUE(preferences.has_value());
  EXPECT_NE(preferences->find("inspector_width:512.0"), std::string::npos) << *preferences;
  for (const fs::path& left : folder_entries(downloads.path())) fs::remove(left);
}

}  // namespace
}  // namespace quorl
