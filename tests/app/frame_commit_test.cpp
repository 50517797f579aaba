/*
 * Checks how a frame's changed settings become revisions, history steps and journal entries, and
 * which request a frame sends to the media worker. The tests run without a window: they change the
 * application's fields directly, as the interface would, call the frame function and read the
 * state it leaves. A photo's history and the application's journal are separate records, and some
 * tests expect one to grow while the other waits. Most commit tests make one commit before
 * changing anything, so that later commits compare against photos already seen. The media tests
 * put channel ends in place of the worker and read the request from there.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/frame.h"
#include "app/commands.h"
#include "app/worker_events.h"
#include "fake_workers.h"

namespace quorl {
namespace {

// Reconciling the fresh history with the untouched edits gives it its starting step, which is why
// the tests count one step before any change and two after the first recorded one.
Photo make_photo(PhotoId id) {
  Photo photo;
  photo.id = id;
  photo.path = "/p/" + std::to_string(id) + ".jpg";
  reconcile_history(photo.history, photo.edits);
  return photo;
}

// Builds an application whose first photo is both active and the whole selection. Pass ids that
// run from 1 without gaps: next_id is taken from the count, so {1, 2, 3} gives 4, but {5} would
// give 2.
StudioApp app_with_photos(std::initializer_list<PhotoId> ids) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  for (PhotoId id : ids) app.library.photos.push_back(make_photo(id));
  app.library.next_id = app.library.photos.size() + 1;
  if (!app.library.photos.empty()) {
    app.library.active = app.library.photos[0].id;
    app.library.selection = {app.library.photos[0].id};
  }
  // Comes after the library is filled, so the journal starts from these photos and does not see
  // their arrival as a change.
  reset_journal(app.journal, app.library, app.presets);
  return app;
}

TEST(FrameCommit, AHeldChangeBecomesOneStepWhenReleased) {
  StudioApp app = app_with_photos({1, 2});
  commit_frame_edits(app, false);  // first sight of every photo
  Photo& photo = app.library.photos[0];
  for (int frame = 1; frame <= 30; ++frame) {
    // Thirty frames of 0.05 end at 1.50, the value the step's label shows.
    photo.edits.exposure = 0.05f * float(frame);
    EXPECT_FALSE(commit_frame_edits(app, true)) << "nothing recorded while held";
  }
  // The revision rises in each frame that moved the settings, while the step and the journal entry
  // wait for the release.
  EXPECT_EQ(photo.revision, 30u);
  EXPECT_EQ(photo.history.steps.size(), 1u);
  EXPECT_TRUE(app.journal.undo_entries.empty());

  // A frame that moved nothing while still held raises nothing.
  commit_frame_edits(app, true);
  EXPECT_EQ(photo.revision, 30u);

  EXPECT_TRUE(commit_frame_edits(app, false)) << "the step recorded";
  ASSERT_EQ(photo.history.steps.size(), 2u);
  EXPECT_EQ(photo.history.steps[1].label, "Exposure +1.50 EV");
  EXPECT_EQ(photo.history.cursor, 1u);
  // The releasing frame changed no setting, so recording the step leaves the revision alone.
  EXPECT_EQ(photo.revision, 30u);
  ASSERT_EQ(app.journal.undo_entries.size(), 1u);
  EXPECT_EQ(app.journal.undo_entries.back().label, "Exposure +1.50 EV");
  // The other photo was not touched.
  EXPECT_EQ(app.library.photos[1].revision, 0u);
  EXPECT_EQ(app.library.photos[1].history.steps.size(), 1u);

  // Settled: nothing more happens.
  EXPECT_FALSE(commit_frame_edits(app, false));
  EXPECT_EQ(photo.history.steps.size(), 2u);
  EXPECT_EQ(app.journal.undo_entries.size(), 1u);

  // Undo through the journal restores the settings before the drag.
  undo_redo(app, false);
  // Read through the library again, so the check holds even if undo put another photo object in
  // place.
  EXPECT_EQ(app.library.photos[0].edits.exposure, 0.0f);
  EXPECT_EQ(app.status, "Undid Exposure +1.50 EV");
}

// One label names the step of every photo changed in the frame; photo 4 did not change and gets no
// step.
TEST(FrameCommit, APresetLabelNamesTheStepsOfOneFrameAndIsThenGone) {
  StudioApp app = app_with_photos({1, 2, 3, 4});
  commit_frame_edits(app, false);
  for (PhotoId id : {1, 2, 3}) find_photo(app.library, id)->edits.contrast = 1.3f;
  app.pending_history_label = "Preset: Warm";
  commit_frame_edits(app, false);
  for (PhotoId id : {1, 2, 3}) {
    const History& history = find_photo(app.library, id)->history;
    ASSERT_EQ(history.steps.size(), 2u) << id;
    EXPECT_EQ(history.steps[1].label, "Preset: Warm");
  }
  EXPECT_EQ(find_photo(app.library, 4)->history.steps.size(), 1u);
  EXPECT_FALSE(app.pending_history_label.has_value());

  // While the user holds on, the label waits for the step that ends it.
  app.pending_history_label = "Neutral RGB balance";
  app.library.photos[3].edits.temperature = 0.2f;
  commit_frame_edits(app, true);
  EXPECT_EQ(app.pending_history_label, "Neutral RGB balance");
  commit_frame_edits(app, false);
  EXPECT_EQ(app.library.photos[3].history.steps.back().label, "Neutral RGB balance");

  // An empty library still lets the label go.
  StudioApp empty = app_with_photos({});
  empty.pending_history_label = "Film-base sample";
  commit_frame_edits(empty, false);
  EXPECT_FALSE(empty.pending_history_label.has_value());
}

// With the crop tool open, two changes give two journal entries but no history step. Closing the
// tool then records both changes as a single step.
TEST(FrameCommit, TheCropToolHoldsBackTheStepButNotTheJournal) {
  StudioApp app = app_with_photos({1});
  commit_frame_edits(app, false);
  app.crop_tool_active = true;
  app.pending_history_label = "kept";
  Photo& photo = app.library.photos[0];
  photo.edits.crop.width = 0.5f;
  commit_frame_edits(app, true);
  commit_frame_edits(app, false);
  EXPECT_EQ(photo.history.steps.size(), 1u);
  // One entry covers the held frame and the release after it.
  EXPECT_EQ(app.journal.undo_entries.size(), 1u);
  EXPECT_EQ(app.pending_history_label, "kept");
  photo.edits.crop.height = 0.5f;
  commit_frame_edits(app, false);
  EXPECT_EQ(app.journal.undo_entries.size(), 2u);
  app.crop_tool_active = false;
  // No setting changes in this frame; closing the tool alone lets the waiting step through, and
  // the label that survived the earlier commits names it.
  EXPECT_TRUE(commit_frame_edits(app, false)) << "the step recorded";
  ASSERT_EQ(photo.history.steps.size(), 2u);
  EXPECT_EQ(photo.history.steps[1].label, "kept");
}

// The list is walked only in the frame after a raise of the presets revision,
// which every command that changes it makes; a change it has not heard of
// waits for the next raise and is then recorded against the list before it.
TEST(FrameCommit, ThePresetListJoinsTheJournalInTheFrameAfterItsRevisionMoved) {
  StudioApp app = app_with_photos({1});
  commit_frame_edits(app, false);
  app.presets.push_back(new_preset("Warm", Adjustments{}, false));
  // Gives the commit something to record, so there is an entry in which the missing preset list
  // can be checked.
  app.library.photos[0].edits.exposure = 1.0f;
  EXPECT_TRUE(commit_frame_edits(app, false));
  ASSERT_EQ(app.journal.undo_entries.size(), 1u);
  EXPECT_FALSE(app.journal.undo_entries[0].presets_after.has_value())
      << "a change no revision announced is not looked for";
  EXPECT_TRUE(app.journal.baseline_presets.empty());

  ++app.presets_revision;
  app.presets.push_back(new_preset("Cold", Adjustments{}, false));
  EXPECT_TRUE(commit_frame_edits(app, false));
  ASSERT_EQ(app.journal.undo_entries.size(), 2u);
  const JournalEntry& entry = app.journal.undo_entries[1];
  EXPECT_EQ(entry.label, "Preset library");
  ASSERT_TRUE(entry.presets_before && entry.presets_after);
  // The baseline never took in "Warm", so this entry runs from an empty list to both presets, and
  // undoing it would remove the two together.
  EXPECT_TRUE(entry.presets_before->empty());
  EXPECT_EQ(entry.presets_after->size(), 2u);
  EXPECT_FALSE(commit_frame_edits(app, false)) << "settled";
  EXPECT_EQ(app.journal.undo_entries.size(), 2u);
}

// During a benchmark a changed exposure leaves the revision, the history and the journal as they
// were.
TEST(FrameCommit, NothingIsCountedOrRecordedDuringABenchmark) {
  StudioApp app = app_with_photos({1});
  app.benchmark = BenchmarkRun{};
  app.library.photos[0].edits.exposure = 2.0f;
  commit_frame_edits(app, false);
  EXPECT_EQ(app.library.photos[0].revision, 0u);
  EXPECT_EQ(app.library.photos[0].history.steps.size(), 1u);
  EXPECT_TRUE(app.journal.undo_entries.empty());
}

TEST(FrameCommit, RevisionsSaturateAndInvalidSettingsRaiseThemWithoutAStep) {
  StudioApp app = app_with_photos({1});
  commit_frame_edits(app, false);
  Photo& photo = app.library.photos[0];
  // One more increment would wrap this unsigned value to 0, so the counter has to stay at its
  // maximum.
  photo.revision = std::numeric_limits<std::uint64_t>::max();
  photo.edits.exposure = 99.0f;  // out of range
  commit_frame_edits(app, false);
  EXPECT_EQ(photo.revision, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(photo.history.steps.size(), 1u);
}

// ---- The frame's media request ---------------------------------------------------------

struct MediaFixture {
  // The order of these members matters: `media` attaches itself to `app`, and `requests` refers
  // into `media`, so each needs the one before it to exist.
  StudioApp app = app_with_photos({1, 2, 3});
  testing::WorkerEnds<MediaRequest, MediaEvent> media = testing::attach_media_worker(app);
  // A reference, so that assigning an empty receiver to it drops the test's real end of the
  // channel.
  Receiver<MediaRequest>& requests = media.requests;
  // The cases start outside the Prepare view, where the active photo's preview is wanted; the
  // Prepare case switches the view on itself.
  MediaFixture() { app.prepare_view = false; }
  // "pick", "load 2", "thumb 3" or "" for no request.
  std::string sent() {
    // Takes one request off the channel without waiting, so a second call reports the next request
    // or "".
    auto request = requests.try_receive();
    if (!request) return "";
    if (std::holds_alternative<MediaRequest::PickFiles>(request->value)) return "pick";
    // A request of another kind makes std::get throw, which fails the test.
    const auto& load = std::get<MediaRequest::Load>(request->value);
    return (load.thumbnail_only ? "thumb " : "load ") + std::to_string(load.id);
  }
};

TEST(FrameMedia, OneRequestForWhatTheInterfaceLacksFirst) {
  struct Case {
    const char* name;
    std::function<void(StudioApp&)> set_up;
    std::string request;
  };
  const Case cases[] = {
      {"the active photo's preview", [](StudioApp&) {}, "load 1"},
      {"an import request comes first",
       [](StudioApp& app) { app.import_requested = true; }, "pick"},
      {"the Prepare grid needs no preview",
       [](StudioApp& app) {
         app.prepare_view = true;
         app.prepare_grid = true;
         app.thumbnail_requests = {2};
       },
       "thumb 2"},
      {"a preview on the GPU or cached is not asked again",
       [](StudioApp& app) {
         // The active photo is now 2, whose preview is cached, and no tile asks for a thumbnail,
         // so nothing is left to request.
         app.gpu_ready_photo = 1;
         insert_preview(app.preview_cache, 2, PreviewImage{}, 1);
         app.library.active = 2;
       },
       ""},
      {"a failed photo is skipped for good, its thumbnail too",
       [](StudioApp& app) {
         // Photo 1 is the active photo and also the first tile. Its failure rules out both loads,
         // and the walk goes on to photo 3.
         app.load_failures[1] = "broken";
         app.thumbnail_requests = {1, 3};
       },
       "thumb 3"},
      {"a failed thumbnail is not asked again",
       [](StudioApp& app) {
         // With the active photo's preview already on the GPU, the choice falls to the thumbnails.
         app.gpu_ready_photo = 1;
         app.thumbnail_failures[2] = "broken";
         app.thumbnail_requests = {2, 3};
       },
       "thumb 3"},
      {"a monochrome photo looks in the monochrome cache",
       [](StudioApp& app) {
         // An upload still under way counts as having the preview. Photo 2 is monochrome and found
         // in its own cache, photo 3 is found in the colour cache, and photo 1 is in neither, so
         // it is requested.
         app.gpu_upload_photo = 1;
         app.library.photos[1].edits.black_and_white = true;
         insert_thumbnail(app.mono_thumbnail_cache, 2, nullptr, 1);
         insert_thumbnail(app.thumbnail_cache, 3, nullptr, 1);
         app.thumbnail_requests = {2, 3, 1};
       },
       "thumb 1"},
      {"a removed photo's tile ends the walk",
       [](StudioApp& app) {
         app.gpu_ready_photo = 1;
         // No photo has id 9. The walk stops there, so photo 2 is not requested in this frame
         // although its thumbnail is missing.
         app.thumbnail_requests = {9, 2};
       },
       ""},
      {"nothing while the export dialog is open",
       [](StudioApp& app) {
         // The open dialog holds back even the import request, which otherwise comes first.
         app.export_dialog_open = true;
         app.import_requested = true;
       },
       ""},
      {"nothing while a request is in flight",
       [](StudioApp& app) { app.media_worker->pending = true; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaFixture f;
    c.set_up(f.app);
    // Read before the call, because sending a request sets `pending`; a case that sends nothing
    // must leave it as it was.
    const bool was_pending = f.app.media_worker->pending;
    request_frame_media(f.app);
    EXPECT_EQ(f.sent(), c.request);
    EXPECT_EQ(f.app.media_worker->pending, was_pending || !c.request.empty());
    if (c.request == "pick") {
      EXPECT_FALSE(f.app.import_requested);
    }
  }
}

// A tile's thumbnail-only load that fails marks the tile alone: the active
// photo's preview is still loaded, while a failed preview load holds back
// both.
TEST(FrameMedia, AFailedThumbnailLoadLeavesTheActivePhotosPreviewToLoad) {
  struct Case {
    const char* name;
    bool thumbnail_only;
    bool load_failure;
    bool thumbnail_failure;
    std::string request;
  };
  const Case cases[] = {
      {"the thumbnails alone failed", true, false, true, "load 1"},
      {"the preview failed", false, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaFixture f;
    f.app.thumbnail_requests = {1};
    // As if the load were still in flight. Handling the failure has to clear this, or the first
    // case could not send its next request.
    f.app.media_worker->pending = true;
    const MediaEvent failed{MediaEvent::Failed{1, "Cannot decode", c.thumbnail_only}};
    ASSERT_EQ(f.media.events.send(failed), ChannelStatus::Ok);
    // There is no renderer to make textures with, and a failed load brings no image that would
    // need one.
    poll_worker_events(f.app, [](const ColorImage&, const std::string&) -> Result<ThumbnailHandle> {
      return fail("no textures here");
    });
    EXPECT_EQ(f.app.load_failures.contains(1), c.load_failure);
    EXPECT_EQ(f.app.thumbnail_failures.contains(1), c.thumbnail_failure);
    request_frame_media(f.app);
    EXPECT_EQ(f.sent(), c.request);
  }
}

TEST(FrameMedia, AnExportHoldsRequestsBackAndALostWorkerIsTheError) {
  MediaFixture f;
  auto exports = testing::attach_export_worker(f.app);
  f.app.export_worker->busy = true;
  request_frame_media(f.app);
  EXPECT_EQ(f.sent(), "");
  f.app.export_worker->busy = false;
  // Drops the worker's end of the channel, so the next send fails and the application has to
  // report it.
  f.requests = Receiver<MediaRequest>{};
  request_frame_media(f.app);
  ASSERT_TRUE(f.app.error.has_value());
  EXPECT_NE(f.app.error->find("Library worker unavailable"), std::string::npos);
}

}  // namespace
}  // namespace quorl
