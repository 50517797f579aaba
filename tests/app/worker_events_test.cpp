/*
 * Plays the far end of the media, export, project and preset workers: a test sends an event into a
 * worker's channel, runs a frame, and checks what poll_worker_events did to the StudioApp. One
 * frame takes at most one event from each worker, so a test that queues two events for the same
 * worker needs two frames. The fixtures build on each other, adding one worker at a time to a
 * shared app, and a fake uploader stands in for the window's textures. Many cases turn on stale
 * state: caches, failures and pending loads are keyed by photo id, and must go when a photo's path
 * or the whole workspace changes.
 */
#include "app/worker_events.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/commands.h"
#include "app/frame.h"
#include "fake_workers.h"
#include "project/project.h"
#include "tests/support/scratch.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;

// A texture that only remembers its name and size.
class FakeTexture final : public ThumbnailTexture {
 public:
  FakeTexture(std::string name, ImageSize size) : name(std::move(name)), size_(size) {}
  // The id is the same for all fakes; the tests tell uploads apart by the names that Uploads
  // records.
  std::uintptr_t texture_id() const override { return 1; }
  ImageSize size() const override { return size_; }
  std::string name;

 private:
  ImageSize size_;
};

// Stands in for the window when thumbnails become textures. It notes the name of each upload that
// succeeds, in order, or turns them all down while refuse is set.
struct Uploads {
  std::vector<std::string> names;
  std::optional<std::string> refuse;  // every upload fails with this text
  ThumbnailUploader uploader() {
    // The lambda keeps a pointer to this object, so the Uploads must outlive the uploader.
    // Changing refuse between frames takes effect at once, because it is read on each upload.
    return [this](const ColorImage& image, const std::string& name) -> Result<ThumbnailHandle> {
      // Returns before the name is recorded, so names lists successful uploads only.
      if (refuse) return fail(*refuse);
      names.push_back(name);
      return ThumbnailHandle(std::make_unique<FakeTexture>(name, ImageSize{image.width,
                                                                           image.height}));
    };
  }
};

// The application with a media and an export worker whose other ends the
// test holds.
struct WorkerEventsFixture {
  // Declared first because the workers below are attached to it while the fixture is being
  // constructed.
  StudioApp app = default_studio_app(MonotonicClock::now());
  testing::WorkerEnds<MediaRequest, MediaEvent> media = testing::attach_media_worker(app);
  testing::WorkerEnds<ExportJobs, ExportEvent> exports = testing::attach_export_worker(app);
  // References into the worker ends, not copies: assigning an empty Sender to one replaces the
  // real sender, which is how a test makes a worker go away.
  Sender<MediaEvent>& media_events = media.events;
  Sender<ExportEvent>& export_events = exports.events;
  Uploads uploads;

  // Ids must be given in ascending order, since next_id ends as the last id plus one: {1, 2}
  // leaves it at 3.
  void add_photos(std::initializer_list<PhotoId> ids) {
    for (PhotoId id : ids) {
      Photo photo;
      photo.id = id;
      photo.path = "/photos/p" + std::to_string(id) + ".jpg";
      // Gives the photo its first history step, so a later edit shows up as a second one.
      reconcile_history(photo.history, photo.edits);
      app.library.photos.push_back(photo);
      app.library.next_id = id + 1;
    }
  }
  void frame() { poll_worker_events(app, uploads.uploader()); }
};

// Builds the answer to a load. The source width can be varied to tell which load supplied the
// stored description. The preview pixels are filled in even for a thumbnail-only load, so a test
// can prove that they are not kept. The two thumbnails differ in size, 64 × 48 and 32 × 24, so
// their cache totals cannot be confused.
MediaEvent loaded(PhotoId id, bool thumbnail_only, std::uint32_t source_width = 600,
                  std::size_t pixel_bytes = 4 * 64 * 48) {
  MediaEvent::Loaded event;
  event.id = id;
  event.thumbnail_only = thumbnail_only;
  event.preview.info.path = "/photos/p" + std::to_string(id) + ".jpg";
  event.preview.info.source_size = {source_width, 400};
  event.preview.info.preview_size = {64, 48};
  // Holds pixel_bytes zeros; the default is 4 × 64 × 48 = 12288, four bytes for each preview
  // pixel.
  event.preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(pixel_bytes);
  event.thumbnail = ColorImage{64, 48, std::vector<std::uint8_t>(64 * 48 * 4)};
  event.thumbnail_mono = ColorImage{32, 24, std::vector<std::uint8_t>(32 * 24 * 4)};
  return MediaEvent{std::move(event)};
}

TEST(MediaEvents, LoadsFillTheCachesAndKeepTheSourceSize) {
  WorkerEventsFixture f;
  f.add_photos({1, 2});
  ASSERT_EQ(f.media_events.send(loaded(1, false)), ChannelStatus::Ok);
  f.frame();
  // The colour thumbnail is uploaded before the black-and-white one, and the names carry the
  // photo's id.
  EXPECT_EQ(f.uploads.names, (std::vector<std::string>{"photo-1", "photo-bw-1"}));
  EXPECT_TRUE(contains_preview(f.app.preview_cache, 1));
  // The totals count bytes: 12288 for the preview, 12288 for the colour thumbnail and 32 × 24 × 4
  // = 3072 for the mono one.
  EXPECT_EQ(f.app.preview_cache.total, 4u * 64 * 48);
  EXPECT_EQ(f.app.thumbnail_cache.total, 64u * 48 * 4);
  EXPECT_EQ(f.app.mono_thumbnail_cache.total, 32u * 24 * 4);
  EXPECT_EQ(f.app.photo_media.at(1).source_size, (ImageSize{600, 400}));

  // A thumbnail-only load keeps the description a full load gave.
  ASSERT_EQ(f.media_events.send(loaded(1, true, 900)), ChannelStatus::Ok);
  f.frame();
  // Still 600, although the thumbnail-only load reported 900.
  EXPECT_EQ(f.app.photo_media.at(1).source_size.width, 600u);
  // ... but gives one where there was none, without keeping any pixels.
  ASSERT_EQ(f.media_events.send(loaded(2, true, 900)), ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.photo_media.at(2).source_size.width, 900u);
  EXPECT_FALSE(contains_preview(f.app.preview_cache, 2));
  EXPECT_TRUE(contains_thumbnail(f.app.thumbnail_cache, 2));

  // A full load that alone exceeds the preview budget still tells the size.
  f.app.preview_cache.budget = 100;
  ASSERT_EQ(f.media_events.send(loaded(2, false, 1200)), ChannelStatus::Ok);
  // The 12288 bytes of the preview cannot fit a budget of 100. The size is stored all the same,
  // and 1200 from the full load replaces the 900 that the thumbnail load gave.
  f.frame();
  EXPECT_FALSE(contains_preview(f.app.preview_cache, 2));
  EXPECT_EQ(f.app.photo_media.at(2).source_size.width, 1200u);
}

TEST(MediaEvents, AnswersForGonePhotosOrAnOldWorkspaceAreDropped) {
  WorkerEventsFixture f;
  f.add_photos({1});
  // A photo removed meanwhile: no texture, no cache entry, no failure.
  ASSERT_EQ(f.media_events.send(loaded(9, false)), ChannelStatus::Ok);
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Failed{9, "gone"}}), ChannelStatus::Ok);
  // Two frames, because each takes a single media event and two are queued.
  f.frame();
  f.frame();
  EXPECT_TRUE(f.uploads.names.empty());
  EXPECT_TRUE(f.app.preview_cache.entries.empty());
  EXPECT_TRUE(f.app.photo_media.empty());
  EXPECT_TRUE(f.app.load_failures.empty());

  // Whatever the next event is, the discard flag drops it, once.
  f.app.discard_media_event = true;
  // A failure without a photo would normally set the error notice, as the end of this test shows,
  // so an empty error proves that this event was dropped.
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Failed{std::nullopt, "stale"}}),
            ChannelStatus::Ok);
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Failed{1, "Cannot decode"}}),
            ChannelStatus::Ok);
  f.frame();
  // The flag is cleared by the event it dropped. If it stayed set, the real decode failure queued
  // behind would be lost as well.
  EXPECT_FALSE(f.app.discard_media_event);
  EXPECT_FALSE(f.app.error.has_value());
  f.frame();
  EXPECT_EQ(f.app.load_failures.at(1), "Cannot decode");

  // A failure without a photo is the error notice; the status stays.
  f.app.status = "kept";
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Failed{std::nullopt, "No dialog"}}),
            ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.error, "No dialog");
  EXPECT_EQ(f.app.status, "kept");
}

// A load that finds no file at the photo's path names that file; where the
// file lay in a project bundle that is gone too, the bundle and the way to
// open it again. Every other failure stays as the worker told it.
TEST(MediaEvents, ALoadThatFindsNoFileNamesItAndTheBundleThatIsGone) {
  // mkdtemp writes the generated name into the string it is given, so the pattern has to be a
  // mutable std::string, and dir is taken from it only after the call.
  std::string pattern = quorl::test::temp_pattern("quorl-load-failures");
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  const std::filesystem::path dir = pattern;
  // Removes the directory when the test ends, including when an ASSERT returns early. It is
  // created after the mkdtemp check, so a failed creation leaves nothing to remove.
  struct Removed {
    std::filesystem::path dir;
    ~Removed() { std::filesystem::remove_all(dir); }
  } removed{dir};
  // This bundle exists on disk but holds no z.jpg, which separates a lost file from a lost bundle.
  std::filesystem::create_directories(dir / "Kept.quorlsave" / "photos");
  // The temporary stream is closed at the end of the statement, so the file is there, one byte
  // long, before a case looks at it.
  std::ofstream(dir / "here.jpg").put('x');
  // Built with strerror, so the text after the prefix is the platform's own wording for a file
  // that does not exist.
  const std::string no_file = "Cannot inspect source: " + std::string(std::strerror(ENOENT));
  const auto missing = [](const std::filesystem::path& file) {
    return "This photo's file is missing: it was moved, renamed or deleted. Put it back and "
           "choose Retry loading, or remove the photo from the library. Missing: \"" +
           file.string() + "\"";
  };
  // The bundle is passed separately because the notice names both: the project to open again and
  // the file that was not found.
  const auto moved = [](const std::filesystem::path& file, const std::filesystem::path& bundle) {
    return "The project \"" + bundle.string() +
           "\" that holds this photo is no longer there. If it was moved or renamed, open it from "
           "its new place with File \u2192 Open project\u2026 Missing: \"" +
           file.string() + "\"";
  };
  struct Case {
    const char* name;
    std::filesystem::path photo;
    std::optional<std::filesystem::path> project;
    // The message is what the worker reports; shown is the text that ends up in the failure map.
    std::string message;
    std::string shown;
  };
  // Neither path is created. Trip has no project extension, so it can be known as a bundle only
  // through project_path; Old.quorlproject is recognised by its name with no project open.
  const std::filesystem::path trip = dir / "Trip";
  const std::filesystem::path old = dir / "Old.quorlproject";
  // Four rows share the same worker message and differ only in what is on disk and which project
  // is open. The last row points at a missing file too, yet its decode message is passed on
  // unchanged: an absent file alone does not trigger the rewording, the worker must also have
  // reported it.
  const Case cases[] = {
      {"a file not there", dir / "gone.jpg", std::nullopt, no_file, missing(dir / "gone.jpg")},
      {"in the open project, moved with it", trip / "photos" / "image-a" / "x.jpg", trip, no_file,
       moved(trip / "photos" / "image-a" / "x.jpg", trip)},
      {"in a bundle known by its name", old / "photos" / "image-b" / "y.jpg", std::nullopt, no_file,
       moved(old / "photos" / "image-b" / "y.jpg", old)},
      {"in a bundle that is still there", dir / "Kept.quorlsave" / "photos" / "z.jpg", trip,
       no_file, missing(dir / "Kept.quorlsave" / "photos" / "z.jpg")},
      {"a file there that cannot be looked at", dir / "here.jpg", std::nullopt,
       "Cannot inspect source: Permission denied", "Cannot inspect source: Permission denied"},
      {"a file that cannot be decoded", dir / "gone.jpg", std::nullopt,
       "RAW decode failed: the image data is damaged or ends early",
       "RAW decode failed: the image data is damaged or ends early"},
  };
  for (const Case& c : cases) {
    // Preview and thumbnail failures are kept in separate maps, and the rewording has to reach
    // both.
    for (const bool thumbnail_only : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (thumbnail_only ? ", thumbnail" : ", preview"));
      WorkerEventsFixture f;
      f.add_photos({1});
      f.app.library.photos[0].path = c.photo;
      if (c.project) f.app.project_path = *c.project;
      ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Failed{1, c.message, thumbnail_only}}),
                ChannelStatus::Ok);
      f.frame();
      const auto& failures = thumbnail_only ? f.app.thumbnail_failures : f.app.load_failures;
      // Stops here when the entry is absent, because at() would throw on the next line.
      ASSERT_TRUE(failures.contains(1));
      EXPECT_EQ(failures.at(1), c.shown);
    }
  }
}

TEST(MediaEvents, PickedPathsAreImportedAndACancelledDialogChangesNothing) {
  WorkerEventsFixture f;
  f.add_photos({1});
  f.app.library.active = 1;
  // An empty list of paths is how a cancelled dialog arrives; it must not be reported as an import
  // of 0 files.
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Picked{}}), ChannelStatus::Ok);
  f.frame();
  EXPECT_FALSE(f.app.status.has_value());
  // The second path has an unsupported type, so one of two files is imported. The new photo takes
  // id 2 from next_id and becomes the active one in place of photo 1.
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Picked{{"/photos/new.png", "/notes.txt"}}}),
            ChannelStatus::Ok);
  f.frame();
  ASSERT_EQ(f.app.library.photos.size(), 2u);
  EXPECT_EQ(f.app.library.active, 2u);
  EXPECT_EQ(f.app.status, "Imported 1 of 2 files · duplicates and unsupported formats skipped");
}

TEST(MediaEvents, AThumbnailTheWindowCannotMakeBecomesTheThumbnailFailure) {
  WorkerEventsFixture f;
  f.add_photos({1});
  // The load itself succeeds here; only the step from pixels to texture fails. That is why the
  // failure belongs to the thumbnail and the preview is kept.
  f.uploads.refuse = "Cannot create the texture";
  ASSERT_EQ(f.media_events.send(loaded(1, false)), ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.thumbnail_failures.at(1), "Cannot create the texture");
  EXPECT_FALSE(f.app.load_failures.contains(1)) << "the preview is not the one that failed";
  EXPECT_FALSE(contains_thumbnail(f.app.thumbnail_cache, 1));
  // Its preview still arrived.
  EXPECT_TRUE(contains_preview(f.app.preview_cache, 1));
}

// A failed thumbnail marks the photo so it is not asked for again; a later
// load whose thumbnails arrive ends that, so the tile asks again (rather than
// showing "Unavailable") once they leave the cache.
TEST(MediaEvents, ALoadWhoseThumbnailsArriveClearsTheThumbnailFailure) {
  // The first event always ends in a thumbnail failure, either reported by the worker or caused by
  // the refusing uploader. The second event is a load that arrives properly, and its uploads
  // decide whether the mark goes.
  struct Case {
    const char* name;
    MediaEvent failure;
    bool thumbnail_only;         // of the later load
    bool later_upload_fails;     // the window refuses its textures too
    bool failure_kept;
  };
  const Case cases[] = {
      {"decode failure, then a thumbnail load",
       MediaEvent{MediaEvent::Failed{1, "Cannot decode", true}}, true, false, false},
      {"decode failure, then a full load", MediaEvent{MediaEvent::Failed{1, "Cannot decode", true}},
       false, false, false},
      {"refused texture, then a thumbnail load", loaded(1, true), true, false, false},
      {"refused texture, refused again", loaded(1, true), false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerEventsFixture f;
    f.add_photos({1});
    // Set for every row. It has no effect on the decode failures, which bring nothing to upload,
    // but it makes a plain load serve as the failure in the other rows.
    f.uploads.refuse = "Cannot create the texture";
    ASSERT_EQ(f.media_events.send(MediaEvent{c.failure}), ChannelStatus::Ok);
    f.frame();
    ASSERT_TRUE(f.app.thumbnail_failures.contains(1));
    // From here the window accepts textures again, except in the row that checks a repeated
    // refusal.
    if (!c.later_upload_fails) f.uploads.refuse.reset();
    ASSERT_EQ(f.media_events.send(loaded(1, c.thumbnail_only)), ChannelStatus::Ok);
    f.frame();
    EXPECT_EQ(f.app.thumbnail_failures.contains(1), c.failure_kept);
    // The mark and the cached thumbnail exclude each other: the photo has either a thumbnail or a
    // recorded reason for lacking one.
    EXPECT_EQ(contains_thumbnail(f.app.thumbnail_cache, 1), !c.later_upload_fails);
  }
}

TEST(WorkerEvents, EachWorkerGivesOneEventPerFrameAndALostBusyWorkerIsToldOnce) {
  WorkerEventsFixture f;
  f.add_photos({1});
  // Two media events and one export event are queued. The first frame takes "first" and the
  // cancellation, so the workers do not hold each other up; "second" waits for the next frame.
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Failed{1, "first"}}), ChannelStatus::Ok);
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Failed{1, "second"}}), ChannelStatus::Ok);
  ASSERT_EQ(f.export_events.send(ExportEvent{ExportEvent::Cancelled{}}), ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.load_failures.at(1), "first");
  EXPECT_EQ(f.app.status, "Export cancelled");
  f.frame();
  EXPECT_EQ(f.app.load_failures.at(1), "second");

  // The workers go away: idle, nothing is said; busy, exactly once.
  f.media_events = Sender<MediaEvent>{};
  f.export_events = Sender<ExportEvent>{};
  f.frame();
  EXPECT_FALSE(f.app.error.has_value());
  // Both flags are set by hand, as if a request were outstanding on each worker. The export worker
  // is polled last, so its text is the one left in the error notice.
  f.app.media_worker->pending = true;
  f.app.export_worker->busy = true;
  f.frame();
  EXPECT_EQ(f.app.error, "Export worker disconnected");
  f.app.error.reset();
  f.frame();
  // The error was cleared before this frame, so it would show up again if a closed channel were
  // reported on each poll.
  EXPECT_FALSE(f.app.error.has_value());
  EXPECT_FALSE(f.app.media_worker->pending);
}

TEST(ExportEvents, OutcomesBecomeTheNotices) {
  // Calls apply_export_event directly, with no channel or frame. The app is new for each row and
  // starts without notices, so an empty expectation means that the event left that notice alone.
  struct Case {
    const char* name;
    ExportEvent event;
    std::optional<std::string> status, error;
  };
  // Times are rounded to one decimal: 2.349 s becomes 2.3s and 12.05 s becomes 12.1s. A batch with
  // failures fills both notices: the status holds the summary, and the error repeats it, then adds
  // the number of failures and their texts joined by semicolons. The counts are exported out of
  // requested, so 1 / 4 with two failures leaves one photo that was never tried.
  const Case cases[] = {
      {"one photo",
       {ExportEvent::Exported{"/out/a_edited.jpg", 2s + 349ms, 6000, 4000}},
       "Exported 6000 × 4000 · /out/a_edited.jpg · 2.3s",
       std::nullopt},
      {"a batch",
       {ExportEvent::BatchFinished{{}, 12s + 50ms, 3, 3, false}},
       "Exported 3 / 3 photos · 12.1s",
       std::nullopt},
      {"a cancelled batch with failures",
       {ExportEvent::BatchFinished{{"a.jpg: Cannot decode", "b.png: Disk full"}, 900ms, 1, 4, true}},
       "Cancelled · Exported 1 / 4 photos · 0.9s",
       "Cancelled · Exported 1 / 4 photos · 0.9s · 2 failed: a.jpg: Cannot decode; b.png: Disk "
       "full"},
      {"a finished batch with a failure",
       {ExportEvent::BatchFinished{{"c.tif: Cannot decode"}, 1s, 2, 3, false}},
       "Exported 2 / 3 photos · 1.0s",
       "Exported 2 / 3 photos · 1.0s · 1 failed: c.tif: Cannot decode"},
      {"cancelled", {ExportEvent::Cancelled{}}, "Export cancelled", std::nullopt},
      {"failed", {ExportEvent::Failed{"An export is already running"}}, std::nullopt,
       "An export is already running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = default_studio_app(MonotonicClock::now());
    apply_export_event(app, c.event);
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.error, c.error);
  }
}


// Adds the project worker. The base class is constructed first, so app already exists when the
// worker is attached to it.
struct ProjectFixture : WorkerEventsFixture {
  testing::WorkerEnds<ProjectRequest, ProjectEvent> project = testing::attach_project_worker(app);
  Sender<ProjectEvent>& project_events = project.events;
  Receiver<ProjectRequest>& project_requests = project.requests;
  // Delivers a finished save with its list of old and new paths. An ASSERT that fails in here
  // returns from this helper only; the calling test carries on.
  void saved(CopyPairs copies) {
    ASSERT_EQ(project_events.send(ProjectEvent{ProjectEvent::Saved{"/b.quorlsave", copies}}),
              ChannelStatus::Ok);
    frame();
  }
  // Puts an entry for the photo into each cache at a cost of 1. Null thumbnails are enough, since
  // the tests ask only whether an entry exists.
  void cache_everything(PhotoId id) {
    insert_preview(app.preview_cache, id, PreviewImage{}, 1);
    insert_thumbnail(app.thumbnail_cache, id, nullptr, 1);
    insert_thumbnail(app.mono_thumbnail_cache, id, nullptr, 1);
    app.photo_media[id].source_size = {4, 4};
  }
};

TEST(ProjectEvents, ASaveRepointsCopiedPhotosAndDropsWhatWasCachedForTheirOldPaths) {
  ProjectFixture f;
  f.add_photos({1, 2, 3, 4});
  // Photo 4 already lives inside the bundle, so its pair below has the same path on both sides and
  // must not count as a move.
  f.app.library.photos[3].path = "/b.quorlsave/photos/image-aaaaaa/p4.jpg";
  for (PhotoId id : {1, 2, 3, 4}) f.cache_everything(id);
  // Failed loads of the old paths (the file was missing, then put back).
  for (PhotoId id : {2, 3}) {
    f.app.load_failures[id] = "This photo's file is missing";
    f.app.thumbnail_failures[id] = "This photo's file is missing";
  }
  f.app.library.active = 2;
  // One GPU marker names the photo that is repointed and the other a photo that is not, so
  // clearing both blindly would fail the test.
  f.app.gpu_ready_photo = 2;
  f.app.gpu_upload_photo = 3;
  f.app.view = ViewTransform{2.5f, {3, 4}, false};
  // A load is under way and may have been started for an old path, so its answer cannot be used
  // once a photo has moved.
  f.app.media_worker->pending = true;
  f.saved({
      {"/photos//p2.jpg", "/b.quorlsave/photos/image-bbbbbb/p2.jpg"},       // separators differ
      {"/PHOTOS/p3.jpg", "/b.quorlsave/photos/image-cccccc/p3.jpg"},        // case differs
      {"/photos/gone.jpg", "/b.quorlsave/photos/image-dddddd/gone.jpg"},    // no such photo
      {"/b.quorlsave/photos/image-aaaaaa/p4.jpg", "/b.quorlsave/photos/image-aaaaaa/p4.jpg"},
  });
  EXPECT_EQ(f.app.library.photos[0].path, "/photos/p1.jpg");
  // Matched although the pair spells the old path with a doubled separator: paths are compared by
  // their components and not as text.
  EXPECT_EQ(f.app.library.photos[1].path, "/b.quorlsave/photos/image-bbbbbb/p2.jpg");
  // /PHOTOS differs from /photos in case, so that pair matches no photo and this one stays where
  // it was.
  EXPECT_EQ(f.app.library.photos[2].path, "/photos/p3.jpg");
  // Of the four pairs only the first moves a photo. The others differ in case, name no photo, or
  // lead to the same path, and none of them makes a source stale.
  EXPECT_EQ(f.app.stale_sources, std::vector<std::filesystem::path>{"/photos/p2.jpg"});
  // Only the repointed photo lost its caches and its GPU state.
  for (PhotoId id : {1, 3, 4}) {
    EXPECT_TRUE(contains_preview(f.app.preview_cache, id)) << id;
    EXPECT_TRUE(f.app.photo_media.contains(id)) << id;
  }
  EXPECT_FALSE(contains_preview(f.app.preview_cache, 2));
  EXPECT_FALSE(contains_thumbnail(f.app.thumbnail_cache, 2));
  EXPECT_FALSE(contains_thumbnail(f.app.mono_thumbnail_cache, 2));
  EXPECT_FALSE(f.app.photo_media.contains(2));
  // The repointed photo loads from its copy rather than staying failed.
  EXPECT_FALSE(f.app.load_failures.contains(2));
  EXPECT_FALSE(f.app.thumbnail_failures.contains(2));
  EXPECT_TRUE(f.app.load_failures.contains(3));
  EXPECT_TRUE(f.app.thumbnail_failures.contains(3));
  EXPECT_FALSE(f.app.gpu_ready_photo.has_value());
  EXPECT_EQ(f.app.gpu_upload_photo, 3u);
  // The load in flight is dropped; the active photo's view comes back.
  EXPECT_TRUE(f.app.discard_media_event);
  EXPECT_EQ(f.app.restored_view, (ViewTransform{2.5f, {3, 4}, false}));
  EXPECT_EQ(f.app.restored_view_photo, 2u);
  EXPECT_EQ(f.app.project_path, std::filesystem::path("/b.quorlsave"));
  EXPECT_EQ(f.app.status, "Project saved · photo copies included · later edits require Save");
}

TEST(ProjectEvents, ASaveThatMovesNothingKeepsTheCachesAndStillNamesTheProject) {
  ProjectFixture f;
  f.add_photos({1});
  f.cache_everything(1);
  // With no photo moved, the answer to this load is still good. Dropping it would throw away a
  // valid result, so the discard flag must stay off.
  f.app.media_worker->pending = true;
  f.saved({{"/photos/p1.jpg", "/photos/p1.jpg"}});
  EXPECT_TRUE(contains_preview(f.app.preview_cache, 1));
  EXPECT_FALSE(f.app.discard_media_event);
  EXPECT_FALSE(f.app.restored_view.has_value());
  EXPECT_EQ(f.app.project_path, std::filesystem::path("/b.quorlsave"));
}

// Fills the old workspace with things that could leak into the new one: a cached photo, an error,
// a pending load, a preset review, a selected curve point and an undo entry. The project is then
// opened over it, and each of them is checked to be gone.
TEST(ProjectEvents, OpenedLoadsTheWorkspaceAndOtherOutcomesAreNotices) {
  ProjectFixture f;
  f.add_photos({1});
  f.cache_everything(1);
  f.app.error = "old";
  f.app.media_worker->pending = true;
  f.app.import_review = std::vector<Preset>{new_preset("Waiting", {}, false)};
  f.app.curve_edit.selected = 2;
  import_files(f.app, {"/photos/p2.jpg"});
  // Records the import in the journal; without this step there would be no undo entry whose
  // removal could be checked.
  commit_frame_edits(f.app, false);
  ASSERT_EQ(f.app.journal.undo_entries.size(), 1u);
  auto workspace = std::make_unique<WorkspaceState>();
  Photo photo;
  photo.id = 1;
  photo.path = "/b.quorlsave/photos/image-x/a.jpg";
  workspace->library.photos = {photo};
  workspace->library.next_id = 2;
  // A value from the saved interface state, to show that opening restores more than the library.
  workspace->ui.jpeg_quality = 60;
  ASSERT_EQ(f.project_events.send(ProjectEvent{ProjectEvent::Opened{"/b.quorlsave",
                                                                    std::move(workspace)}}),
            ChannelStatus::Ok);
  f.frame();
  // No saved project holds the two photos: the user is asked first.
  ASSERT_TRUE(f.app.opened_project.has_value());
  EXPECT_EQ(f.app.library.photos.size(), 2u);
  // Gives the user's answer. Up to this call the opened workspace is parked in opened_project and
  // the library is untouched.
  replace_workspace_with_opened_project(f.app);
  ASSERT_EQ(f.app.library.photos.size(), 1u);
  EXPECT_EQ(f.app.library.photos[0].path, "/b.quorlsave/photos/image-x/a.jpg");
  EXPECT_EQ(f.app.jpeg_quality, 60);
  EXPECT_FALSE(f.app.error.has_value());
  EXPECT_EQ(f.app.project_path, std::filesystem::path("/b.quorlsave"));
  EXPECT_EQ(f.app.status, "Project opened · photos, grades and workspace restored");
  // A new workspace: nothing of the old one is cached, waits or can be undone.
  EXPECT_EQ(f.app.journal.baseline_photos.by_id.size(), 1u);
  EXPECT_TRUE(f.app.journal.undo_entries.empty());
  EXPECT_TRUE(f.app.photo_media.empty());
  // The new workspace reuses id 1 for a different file, so an entry left from the old photo 1
  // would show the wrong picture.
  EXPECT_FALSE(contains_preview(f.app.preview_cache, 1));
  // Both photos of the old workspace are listed, in library order, including the one imported just
  // before.
  EXPECT_EQ(f.app.stale_sources,
            (std::vector<std::filesystem::path>{"/photos/p1.jpg", "/photos/p2.jpg"}));
  // The answer still under way may carry an id that now belongs to another photo, so it has to be
  // thrown away.
  EXPECT_TRUE(f.app.discard_media_event);
  EXPECT_FALSE(f.app.import_review.has_value());
  EXPECT_FALSE(f.app.curve_edit.selected.has_value());

  ASSERT_EQ(f.project_events.send(ProjectEvent{ProjectEvent::Cancelled{}}), ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.status, "Project operation cancelled");
  ASSERT_EQ(f.project_events.send(ProjectEvent{ProjectEvent::Failed{"Invalid project manifest"}}),
            ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.error, "Invalid project manifest");
}

// A workspace of one photo, as an opened project's bundle holds it.
std::unique_ptr<WorkspaceState> bundle_workspace(std::initializer_list<const char*> names) {
  auto workspace = std::make_unique<WorkspaceState>();
  // Ids run from 1 in the order of the names, and next_id ends one past the last: two names give
  // ids 1 and 2 and a next_id of 3.
  PhotoId id = 1;
  for (const char* name : names) {
    Photo photo;
    photo.id = id++;
    // The folder is fixed, so the photos lie under /a.quorlsave even when a test sends the
    // workspace as opened from another path.
    photo.path = std::string("/a.quorlsave/photos/image-x/") + name;
    reconcile_history(photo.history, photo.edits);
    workspace->library.photos.push_back(photo);
  }
  workspace->library.next_id = id;
  return workspace;
}

// Hands over the workspace and runs one frame. Whether the project then replaces the current one
// or waits depends on the state the caller prepared.
void send_opened(ProjectFixture& f, const char* path, std::unique_ptr<WorkspaceState> workspace) {
  ASSERT_EQ(f.project_events.send(ProjectEvent{ProjectEvent::Opened{path, std::move(workspace)}}),
            ChannelStatus::Ok);
  f.frame();
}

// The project the user last saved, with `project_path` pointing at it.
void save_and_finish(ProjectFixture& f, ProjectEvent outcome) {
  // The request has to go out first: the app notes what it sent, and the outcome decides whether
  // that becomes the saved state.
  save_project_as(f.app);
  ASSERT_TRUE(f.project_requests.try_receive().has_value());
  ASSERT_EQ(f.project_events.send(std::move(outcome)), ChannelStatus::Ok);
  f.frame();
}

// The list of copies is empty, so the save repoints no photo and drops no caches.
ProjectEvent saved_as_a() { return ProjectEvent{ProjectEvent::Saved{"/a.quorlsave", {}}}; }

// Opening a project replaces the workspace at once only when nothing of it
// would be lost; otherwise the opened project waits for the user, and what
// would be lost is counted against what the last save or open of this run
// left in the project.
TEST(ProjectEvents, AnOpenedProjectWaitsWhileTheWorkspaceHoldsWorkNoSavedProjectHas) {
  // Opens a project with two photos over an empty workspace. Nothing can be lost there, so it
  // replaces at once and becomes the state that later changes are counted against.
  const auto opened_a = [](ProjectFixture& f) {
    send_opened(f, "/a.quorlsave", bundle_workspace({"x.jpg", "y.jpg"}));
  };
  struct Case {
    const char* name;
    std::function<void(ProjectFixture&)> before;
    bool asks;
    // Expected result of unsaved_work just before the second project arrives. Fields not named in
    // a row are zero or false; known is true once a save or an open has succeeded.
    UnsavedWork lost;
  };
  // The rows pair an action with what it would cost. Work is counted by comparing states, not by
  // counting edits, so a change that was undone costs nothing. Without a known project each photo
  // counts as added, as in the row with two photos and .added = 2.
  const Case cases[] = {
      {"an empty workspace", [](ProjectFixture&) {}, false, {}},
      {"photos in no project", [](ProjectFixture& f) { f.add_photos({1, 2}); }, true,
       {.added = 2}},
      {"presets in no project",
       [](ProjectFixture& f) { f.app.presets = {new_preset("Warm", {}, false)}; }, true,
       {.presets = true}},
      {"a project just opened", opened_a, false, {.known = true}},
      {"a rating changed since the open",
       [&](ProjectFixture& f) {
         opened_a(f);
         f.app.library.photos[1].rating = 3;
       },
       true, {.known = true, .changed = 1}},
      {"an exposure not yet recorded",
       [&](ProjectFixture& f) {
         opened_a(f);
         // Changed without a commit, so it is not in the photo's history yet; it must count as a
         // loss all the same.
         f.app.library.photos[0].edits.exposure = 0.5f;
       },
       true, {.known = true, .changed = 1}},
      {"changed and changed back",
       [&](ProjectFixture& f) {
         opened_a(f);
         f.app.library.photos[0].flag = Flag::Pick;
         // The flag has to be committed first, since undo works on recorded entries and would find
         // nothing to take back.
         commit_frame_edits(f.app, false);
         undo_redo(f.app, false);
       },
       false, {.known = true}},
      {"a photo imported since the open",
       [&](ProjectFixture& f) {
         opened_a(f);
         import_files(f.app, {"/photos/new.jpg"});
       },
       true, {.known = true, .added = 1}},
      {"a photo removed since the open: the project still holds it",
       [&](ProjectFixture& f) {
         opened_a(f);
         // Removing a photo from the workspace destroys no work, because the project still has it.
         // That is why neither added nor changed goes up.
         f.app.library.photos.pop_back();
       },
       false, {.known = true}},
      {"the presets changed since the open",
       [&](ProjectFixture& f) {
         opened_a(f);
         f.app.presets = {new_preset("Cool", {}, false)};
       },
       true, {.known = true, .presets = true}},
      {"saved and unchanged since",
       [](ProjectFixture& f) {
         f.add_photos({1});
         f.app.library.photos[0].edits.exposure = 0.5f;  // recorded by the save's snapshot
         save_and_finish(f, saved_as_a());
       },
       false, {.known = true}},
      {"an edit after the save was sent",
       [](ProjectFixture& f) {
         f.add_photos({1});
         // Written out instead of calling save_and_finish, because the rating has to change
         // between the request and its answer. The project holds the state as it was sent, so the
         // finished save must not mark the newer rating as saved.
         save_project_as(f.app);
         ASSERT_TRUE(f.project_requests.try_receive().has_value());
         f.app.library.photos[0].rating = 2;
         ASSERT_EQ(f.project_events.send(saved_as_a()), ChannelStatus::Ok);
         f.frame();
       },
       true, {.known = true, .changed = 1}},
      {"a save that failed holds nothing",
       [](ProjectFixture& f) {
         f.add_photos({1});
         // A failed save must not become the saved state: known stays false and the photo still
         // counts as added.
         save_and_finish(f, ProjectEvent{ProjectEvent::Failed{"No space left on device"}});
       },
       true, {.added = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f;
    c.before(f);
    // Taken before the second project arrives, to compare with the library while the question
    // waits.
    const std::size_t photos = f.app.library.photos.size();
    const UnsavedWork lost = unsaved_work(f.app);
    EXPECT_EQ(lost.known, c.lost.known);
    EXPECT_EQ(lost.added, c.lost.added);
    EXPECT_EQ(lost.changed, c.lost.changed);
    EXPECT_EQ(lost.presets, c.lost.presets);
    // The preparing step may have left a notice, such as the one for a finished save. Clearing it
    // makes the check below cover this open alone.
    f.app.status.reset();
    send_opened(f, "/b.quorlsave", bundle_workspace({"z.jpg"}));
    if (!c.asks) {
      EXPECT_FALSE(f.app.opened_project.has_value());
      EXPECT_EQ(f.app.project_path, std::filesystem::path("/b.quorlsave"));
      EXPECT_EQ(f.app.library.photos.size(), 1u);
      continue;
    }
    // Nothing is replaced while the question waits.
    ASSERT_TRUE(f.app.opened_project.has_value());
    EXPECT_EQ(f.app.library.photos.size(), photos);
    EXPECT_NE(f.app.project_path, std::filesystem::path("/b.quorlsave"));
    EXPECT_FALSE(f.app.status.has_value());
    EXPECT_FALSE(f.app.project_worker->busy) << "the worker's answer was taken";
  }
}

TEST(ProjectEvents, TheUserKeepsTheWorkspaceOrLetsTheOpenedProjectReplaceIt) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "keep");
    ProjectFixture f;
    f.add_photos({1, 2});
    // A rating only this workspace has, so keeping it can be told from reloading the photos.
    f.app.library.photos[0].rating = 4;
    f.app.project_path = "/old.quorlsave";
    send_opened(f, "/b.quorlsave", bundle_workspace({"z.jpg"}));
    ASSERT_TRUE(f.app.opened_project.has_value());
    if (!replace) {
      // Keeping discards the opened project altogether: the library, its rating and the old
      // project path stay as they were.
      keep_workspace(f.app);
      EXPECT_FALSE(f.app.opened_project.has_value());
      ASSERT_EQ(f.app.library.photos.size(), 2u);
      EXPECT_EQ(f.app.library.photos[0].rating, 4);
      EXPECT_EQ(f.app.project_path, std::filesystem::path("/old.quorlsave"));
      EXPECT_EQ(f.app.status, "Project not opened · the current workspace is kept");
      continue;
    }
    replace_workspace_with_opened_project(f.app);
    EXPECT_FALSE(f.app.opened_project.has_value());
    ASSERT_EQ(f.app.library.photos.size(), 1u);
    EXPECT_EQ(f.app.library.photos[0].path, "/a.quorlsave/photos/image-x/z.jpg");
    EXPECT_EQ(f.app.project_path, std::filesystem::path("/b.quorlsave"));
    EXPECT_EQ(f.app.status, "Project opened · photos, grades and workspace restored");
    // What was opened is what the project holds.
    EXPECT_TRUE(unsaved_work(f.app).empty());
    // Opening also sets the state that later losses are measured against, so a second open right
    // after this one would not have to ask.
    EXPECT_TRUE(unsaved_work(f.app).known);
  }
}

TEST(SaveProject, SendsTheSnapshotToTheOpenProjectUnlessSomethingRuns) {
  ProjectFixture f;
  f.add_photos({1});
  f.app.library.photos[0].edits.exposure = 0.5f;  // pending: the snapshot records it
  f.app.project_path = "/b.quorlsave";
  // A running export blocks saving without a word: no request is sent, and the error notice is
  // still empty at the end.
  f.app.export_worker->busy = true;
  save_project(f.app);
  EXPECT_FALSE(f.project_requests.try_receive().has_value());
  f.app.export_worker->busy = false;
  save_project(f.app);
  auto request = f.project_requests.try_receive();
  ASSERT_TRUE(request.has_value());
  // A reference into request, so request must outlive it. std::get throws if the app sent another
  // kind of request.
  auto& save = std::get<ProjectRequest::Save>(request->value);
  EXPECT_EQ(save.path, std::filesystem::path("/b.quorlsave"));
  // The snapshot has two steps, the starting state and the pending exposure of 0.5. It is a
  // separate copy: the live photo still has its single step, so saving does not commit an edit the
  // user may be in the middle of.
  EXPECT_EQ(save.workspace->library.photos[0].history.steps.size(), 2u);
  EXPECT_EQ(f.app.library.photos[0].history.steps.size(), 1u);
  // Set when the request goes out, which is what makes the second save below a no-op.
  EXPECT_TRUE(f.app.project_worker->busy);
  // A second save while the first runs is ignored.
  save_project(f.app);
  EXPECT_FALSE(f.project_requests.try_receive().has_value());
  EXPECT_FALSE(f.app.error.has_value());
}


// Adds the last of the four workers, so that a single frame can be given an event from each.
struct AllWorkers : ProjectFixture {
  testing::WorkerEnds<PresetRequest, PresetEvent> presets = testing::attach_preset_worker(app);
  Sender<PresetEvent>& preset_events = presets.events;
};

TEST(PresetEvents, AnImportWaitsForReviewAndOtherOutcomesAreNotices) {
  AllWorkers f;
  // Sends an import of presets with the given names and runs a frame. A failing ASSERT leaves only
  // this lambda, so the test checks import_review itself.
  auto imported = [&](std::vector<std::string> names, std::vector<std::string> skipped) {
    PresetImport import;
    for (const std::string& name : names) import.presets.push_back(new_preset(name, {}, false));
    import.skipped = std::move(skipped);
    ASSERT_EQ(f.preset_events.send(PresetEvent{PresetEvent::Imported{std::move(import)}}),
              ChannelStatus::Ok);
    f.frame();
  };
  imported({"Warm", "Cool"}, {"notes.txt: Unsupported preset file"});
  ASSERT_TRUE(f.app.import_review.has_value());
  EXPECT_EQ(f.app.import_review->size(), 2u);
  EXPECT_EQ(f.app.import_review_skipped,
            std::vector<std::string>{"notes.txt: Unsupported preset file"});
  EXPECT_TRUE(f.app.presets.empty());  // not in the library before the review
  EXPECT_FALSE(f.app.status.has_value());
  // A second import replaces the review still waiting.
  imported({"Faded"}, {});
  // One entry and not three: the new import replaces the waiting list and does not add to it, and
  // the skipped files are replaced along with it.
  ASSERT_EQ(f.app.import_review->size(), 1u);
  EXPECT_EQ((*f.app.import_review)[0].name, "Faded");
  EXPECT_TRUE(f.app.import_review_skipped.empty());

  ASSERT_EQ(f.preset_events.send(PresetEvent{PresetEvent::Exported{"/looks/mine.quorlpreset"}}),
            ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.status, "Preset file saved: /looks/mine.quorlpreset");
  ASSERT_EQ(f.preset_events.send(PresetEvent{PresetEvent::Cancelled{}}), ChannelStatus::Ok);
  f.frame();
  // Cancelling a preset dialog leaves the earlier status in place, unlike a cancelled project
  // operation or export, which set a status of their own.
  EXPECT_EQ(f.app.status, "Preset file saved: /looks/mine.quorlpreset");
  EXPECT_FALSE(f.app.error.has_value());
  ASSERT_EQ(f.preset_events.send(PresetEvent{PresetEvent::Failed{"Preset file exceeds 2 MiB"}}),
            ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.error, "Preset file exceeds 2 MiB");
}

TEST(WorkerEvents, OneFrameAppliesProjectPresetMediaAndExportInThatOrder) {
  AllWorkers f;
  // The opened project clears the error notice, so the media failure that
  // follows it in the same frame stays; the export's status comes last.
  auto workspace = std::make_unique<WorkspaceState>();
  // Both workspaces are empty, so nothing can be lost and the project is opened within this frame,
  // without a question.
  ASSERT_EQ(f.project_events.send(ProjectEvent{ProjectEvent::Opened{"/b.quorlsave",
                                                                    std::move(workspace)}}),
            ChannelStatus::Ok);
  ASSERT_EQ(f.preset_events.send(PresetEvent{PresetEvent::Exported{"/p.json"}}),
            ChannelStatus::Ok);
  ASSERT_EQ(f.media_events.send(MediaEvent{MediaEvent::Failed{std::nullopt, "No dialog"}}),
            ChannelStatus::Ok);
  ASSERT_EQ(f.export_events.send(ExportEvent{ExportEvent::Cancelled{}}), ChannelStatus::Ok);
  f.frame();
  EXPECT_EQ(f.app.project_path, std::filesystem::path("/b.quorlsave"));
  // Had the media event been applied before the project, opening would have wiped this text.
  EXPECT_EQ(f.app.error, "No dialog");
  // The project, the preset and the export each set a status in this frame; the one applied last
  // is what remains.
  EXPECT_EQ(f.app.status, "Export cancelled");
}

}  // namespace
}  // namespace quorl
