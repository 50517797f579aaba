/*
 * Checks how the editor's state is built at start-up and how it comes back after a save. The
 * restart tests put text records into a scratch SQLite storage, hand it to new_studio_app together
 * with a GPU device, and inspect the StudioApp that results. A usable session record brings back
 * the whole workspace, the library record is the fallback, and a launch photo or a benchmark
 * narrows what is loaded. Where a record cannot be used, the tests follow its text through the
 * notice, the copy kept aside and later saves. They need a working Vulkan device wherever an app
 * is started through new_studio_app.
 */
#include "app/studio_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <imgui.h>

#include "app/hooks.h"
#include "base/log.h"
#include "library/library_serial.h"
#include "serial/utf8.h"
#include "tests/support/scratch.h"
#include "workspace/workspace.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;

// The time is passed in rather than read inside, so the two time fields can be compared exactly:
// the last frame is now and the first update check is due four seconds later.
TEST(StudioApp, FreshStartHasTheDocumentedDefaults) {
  const auto now = MonotonicClock::now();
  const StudioApp app = default_studio_app(now);
  EXPECT_TRUE(app.library.photos.empty());
  EXPECT_FALSE(app.library.active.has_value());
  EXPECT_TRUE(app.prepare_view);
  EXPECT_TRUE(app.prepare_grid);
  EXPECT_EQ(app.jpeg_quality, 95);
  EXPECT_EQ(app.wheel_view, 1u);
  EXPECT_EQ(app.develop_tab, 0u);
  EXPECT_TRUE(app.presets_visible);
  EXPECT_FALSE(app.export_png);
  EXPECT_TRUE(app.export_selected);
  EXPECT_TRUE(app.history_visible);
  EXPECT_TRUE(app.reveal_active);
  EXPECT_EQ(app.grid_columns, 1u);
  EXPECT_FALSE(app.error.has_value());
  EXPECT_FALSE(app.status.has_value());
  EXPECT_EQ(app.view, ViewTransform{});
  EXPECT_EQ(app.view.scale, 1.0f);
  EXPECT_TRUE(app.view.auto_fit);
  EXPECT_EQ(app.next_update_check, now + 4s);
  EXPECT_EQ(app.last_frame, now);
  EXPECT_TRUE(app.frame_intervals.empty());
  EXPECT_EQ(app.ui_cpu_ms, 0.0);
  EXPECT_TRUE(app.persist_state);
  EXPECT_FALSE(app.benchmark.has_value());
  EXPECT_TRUE(app.central_rect.empty());
  // An empty rectangle is stored inside out, from plus infinity to minus infinity. Taking the
  // minimum or maximum with a first finite coordinate then gives that coordinate, with no special
  // case for empty.
  EXPECT_TRUE(std::isinf(app.central_rect.min_x) && app.central_rect.min_x > 0);
  EXPECT_TRUE(std::isinf(app.central_rect.max_x) && app.central_rect.max_x < 0);
  // This is 192 times 1,048,576. The two thumbnail budgets below are 24 times 1,048,576 each, an
  // eighth of it.
  EXPECT_EQ(app.preview_cache.budget, 201'326'592u);
  EXPECT_EQ(app.thumbnail_cache.budget, 25'165'824u);
  EXPECT_EQ(app.mono_thumbnail_cache.budget, 25'165'824u);
  // Only "Crop / orientation" (index 6 of 9) starts cleared.
  for (std::size_t i = 0; i < app.save_preset.include.size(); ++i) {
    EXPECT_EQ(app.save_preset.include[i], i != 6) << i;
  }
  EXPECT_FALSE(app.save_preset.open);
}

// The 48 digits can write 24 bytes. Two apps made one right after the other must still differ, so
// an id built from a coarse clock would not do.
TEST(StudioApp, WorkspaceIdsAreFreshLowerCaseHex) {
  const std::string a = default_studio_app(MonotonicClock::now()).workspace_id;
  const std::string b = default_studio_app(MonotonicClock::now()).workspace_id;
  ASSERT_EQ(a.size(), 48u);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
  EXPECT_NE(a, b);
}

TEST(NewStudioApp, NeedsTheGpuRendererAndTakesTheLaunchOptions) {
  // A context left as constructed has no render state. The start must then return an error that
  // can be shown, not go on to use a missing device.
  shell::CreationContext without_gpu;
  const auto refused = new_studio_app(without_gpu, LaunchOptions{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("GPU renderer"), std::string::npos) << refused.error();

  auto device = gpu::create_device();
  // The message after an assertion is evaluated only when it fails, so error() is read only when
  // there is an error to read.
  ASSERT_TRUE(device.has_value()) << device.error();
  shell::RenderState render{*device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_UNORM};
  shell::CreationContext context;
  // The context keeps a plain pointer, so the render state has to outlive the calls that use the
  // context.
  context.render = &render;

  struct Case {
    const char* name;
    LaunchOptions options;
    bool persist_state;
    // Holds the expected report path, or nothing when the options should not start a benchmark at
    // all.
    std::optional<std::string> report;
  };
  // The duration is what makes a benchmark: an output path alone leaves a normal session that
  // persists its state. With a duration, saving is turned off and a missing path is filled with
  // the default report.
  const Case cases[] = {
      {"normal", {}, true, std::nullopt},
      {"output without a duration is ignored", {.benchmark_output = "x.csv"}, true, std::nullopt},
      {"benchmark with the default report",
       {.image = "a.jpg", .benchmark_seconds = 10.0},
       false,
       "bench-results/session.csv"},
      {"benchmark with its own report",
       {.image = "a.jpg", .benchmark_seconds = 2.5, .benchmark_output = "out/r.csv"},
       false,
       "out/r.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = new_studio_app(context, c.options);
    ASSERT_TRUE(app.has_value()) << app.error();
    EXPECT_EQ((*app)->persist_state, c.persist_state);
    EXPECT_EQ((*app)->benchmark.has_value(), c.report.has_value());
    if (c.report) {
      EXPECT_EQ((*app)->benchmark->output, *c.report);
      // The options have a duration whenever a report is expected, as both benchmark rows set one,
      // so reading it here is allowed.
      EXPECT_EQ((*app)->benchmark->duration_seconds, *c.options.benchmark_seconds);
    }
    EXPECT_EQ((*app)->max_texture_side, (*device)->max_texture_dimension_2d());
    EXPECT_GT((*app)->max_texture_side, 0u);
    EXPECT_EQ((*app)->gpu_description, (*device)->name() + " · Vulkan");
    // The target format is the UNORM one, which does no sRGB encoding. The worker test further
    // down uses the SRGB format and expects true.
    EXPECT_FALSE((*app)->target_is_srgb);
  }
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

// Both starts read the same storage, the normal one first. The record is therefore known to be
// loadable when the benchmark start leaves it out and holds only its own image.
TEST(NewStudioApp, RestoresTheStoredLibraryExceptInABenchmark) {
  const auto file = test::program_scratch("quorl-app-restore") / "storage.sqlite3";
  std::filesystem::remove(file);
  auto storage = storage::Storage::open(file);
  ASSERT_TRUE(storage.has_value()) << storage.error();
  Library stored;
  Photo photo;
  photo.id = 7;
  photo.path = "/photos/x.png";
  stored.photos.push_back(photo);
  stored.active = 7;
  // Must lie above the ids in use, here 7, or the next photo added would get an id already taken.
  stored.next_id = 8;
  std::string text;
  ASSERT_TRUE(write_library_store(stored, text).has_value());
  storage->set("quorl.library.v1", text);

  auto device = gpu::create_device();
  ASSERT_TRUE(device.has_value()) << device.error();
  shell::RenderState render{*device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_UNORM};
  shell::CreationContext context;
  context.render = &render;
  context.storage = &*storage;

  auto normal = new_studio_app(context, LaunchOptions{});
  ASSERT_TRUE(normal.has_value()) << normal.error();
  ASSERT_EQ((*normal)->library.photos.size(), 1u);
  EXPECT_EQ((*normal)->library.photos[0].path, "/photos/x.png");
  // A fresh start opens the prepare view; a restored photo switches that off.
  EXPECT_FALSE((*normal)->prepare_view);  // a library to work on

  LaunchOptions benchmark;
  benchmark.image = "/photos/y.jpg";
  benchmark.benchmark_seconds = 5.0;
  auto bench = new_studio_app(context, benchmark);
  ASSERT_TRUE(bench.has_value()) << bench.error();
  ASSERT_EQ((*bench)->library.photos.size(), 1u);
  EXPECT_EQ((*bench)->library.photos[0].path, "/photos/y.jpg");
  std::filesystem::remove(file);
}

// The whole road: an unreadable library in the database survives a start, a
// save and the storage's flush, and the one notice names the database file.
TEST(NewStudioApp, AnUnreadableStoredLibrarySurvivesTheSavesOfAnUnchangedSession) {
  const auto file = test::program_scratch("quorl-app-unreadable") / "storage.sqlite3";
  std::filesystem::remove(file);
  const std::string unreadable =
      "(photos:[(id:1,path:\"/photos/x.png\",edits:(),flag:Favorite,rating:0)],next_id:2)";
  {
    auto storage = storage::Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    storage->set("quorl.library.v1", unreadable);
    ASSERT_TRUE(storage->flush().has_value());
  }
  auto device = gpu::create_device();
  ASSERT_TRUE(device.has_value()) << device.error();
  shell::RenderState render{*device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_UNORM};
  {
    auto storage = storage::Storage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error();
    shell::CreationContext context;
    context.render = &render;
    context.storage = &*storage;
    auto app = new_studio_app(context, LaunchOptions{});
    ASSERT_TRUE(app.has_value()) << app.error();
    // The fallback is an empty library. This is the dangerous state for the save below: written
    // out, it would replace the photos still held in the unreadable text.
    EXPECT_TRUE((*app)->library.photos.empty());
    ASSERT_TRUE((*app)->error.has_value());
    EXPECT_NE((*app)->error->find("The stored library could not be read"), std::string::npos);
    EXPECT_NE((*app)->error->find("\"quorl.library.v1.unreadable\" in " + file.string() + "."),
              std::string::npos)
        << *(*app)->error;
    // Nothing has changed since the start, so this save has to leave the library record as it is.
    save_app_state(**app, *storage);
    ASSERT_TRUE(storage->flush().has_value());
    // Waits until the flushed data is written, and reports a failure here rather than as a
    // puzzling mismatch after reopening.
    ASSERT_TRUE(storage->wait_written().has_value());
  }
  auto reopened = storage::Storage::open(file);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  // Read through a newly opened storage, so the text comes from the file and not from values the
  // earlier one held in memory. Both the original key and the copy kept aside must have it
  // unchanged.
  EXPECT_EQ(reopened->get("quorl.library.v1"), unreadable);
  EXPECT_EQ(reopened->get("quorl.library.v1.unreadable"), unreadable);
  std::filesystem::remove(file);
  // SQLite may leave its write-ahead log and shared-memory file beside the database; they go too,
  // so that the next run starts with none of them.
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

// Gives a test one database path and one GPU device for several starts. Tests declare their
// storage after the harness, so it is destroyed first and the file is closed before the harness
// deletes it.
struct RestartHarness {
  // In the program's own folder: the storage leaves its lock file beside it.
  std::filesystem::path file = test::program_scratch("quorl-app-restart") / "storage.sqlite3";
  std::shared_ptr<gpu::Device> device;
  // Clears what an interrupted run may have left. The log files go along with the database, since
  // they belong to it. A fatal gtest assertion cannot be used in a constructor, so a failed device
  // stays null and the tests check it first.
  RestartHarness() {
    for (const auto& f : {file.string(), file.string() + "-wal", file.string() + "-shm"}) {
      std::filesystem::remove(f);
    }
    auto made = gpu::create_device();
    if (made) device = *made;
  }
  ~RestartHarness() {
    for (const auto& f : {file.string(), file.string() + "-wal", file.string() + "-shm"}) {
      std::filesystem::remove(f);
    }
  }
  // The render state and context exist only during this call, so the app must not keep pointers to
  // them. The storage is the caller's and stays open for later saves and starts.
  Result<std::unique_ptr<StudioApp>> start(storage::Storage& storage) {
    shell::RenderState render{device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_UNORM};
    shell::CreationContext context;
    context.render = &render;
    context.storage = &storage;
    return new_studio_app(context, LaunchOptions{});
  }
};

// Both starts share one open storage without a flush between them, so what save_app_state sets
// must be readable at once. The first app is destroyed at the end of its scope, before the second
// is made.
TEST(NewStudioApp, RestoresTheSessionPreferencesAndPresetsThatTheSaveHookWrote) {
  RestartHarness harness;
  ASSERT_TRUE(harness.device);
  auto storage = storage::Storage::open(harness.file);
  ASSERT_TRUE(storage) << storage.error();
  {
    auto app = harness.start(*storage);
    ASSERT_TRUE(app) << app.error();
    StudioApp& a = **app;
    Photo photo;
    photo.id = 1;
    photo.path = "/photos/x.png";
    photo.rating = 2;
    photo.history.steps = {{"Original", 0, Adjustments{}}};
    a.library.photos = {photo};
    a.library.active = 1;
    a.library.next_id = 2;
    a.library.selection = {1};
    a.presets = {new_preset("Warm", Adjustments{}, true)};
    ++a.presets_revision;
    a.preferences.inspector_width = 500.0f;
    // Slot 1 is the second binding of the action. The default F in slot 0 stays, which is why the
    // label after the restart reads "F / Ctrl+F9".
    ASSERT_TRUE(assign_shortcut(a.preferences, Action::Focus, 1, Binding{Key::F9, {.ctrl = true}}));
    a.jpeg_quality = 77;
    a.view.scale = 2.0f;
    a.project_path = "/projects/x.quorlsave";
    save_app_state(a, *storage);
  }
  auto app = harness.start(*storage);
  ASSERT_TRUE(app) << app.error();
  const StudioApp& a = **app;
  // A save followed by a start must raise no notice; an error here would mean that a record was
  // written which its own reader refuses.
  EXPECT_FALSE(a.error.has_value());
  EXPECT_EQ(a.preferences.inspector_width, 500.0f);
  EXPECT_EQ(shortcut_label(a.preferences.shortcuts, Action::Focus), "F / Ctrl+F9");
  ASSERT_EQ(a.library.photos.size(), 1u);
  EXPECT_EQ(a.library.photos[0].rating, 2);
  // Compared with the id the photo has now, not with the 1 set above: a session names its selected
  // photos by path, and the ids are looked up again on loading.
  EXPECT_EQ(a.library.selection, std::set<PhotoId>{a.library.photos[0].id});
  ASSERT_EQ(a.presets.size(), 1u);
  EXPECT_EQ(a.presets[0].name, "Warm");
  EXPECT_EQ(a.jpeg_quality, 77);
  // The saved view comes back in restored_view, separate from the app's current view.
  ASSERT_TRUE(a.restored_view.has_value());
  EXPECT_EQ(a.restored_view->scale, 2.0f);
  EXPECT_EQ(a.project_path, std::filesystem::path("/projects/x.quorlsave"));
}

// An unreadable or invalid session starts the editor on the stored library,
// and the stored text stays as it was (and is kept aside as well) until the
// user changes something: the save that follows start-up alone does not
// overwrite it with the fallback.
TEST(NewStudioApp, AnUnusableSessionFallsBackToTheLibraryAndIsKeptUntilAChange) {
  // The first session text breaks off and cannot be parsed. The second parses, but a JPEG quality
  // of 0 is outside the allowed range, so validation has to refuse it with the same care for the
  // stored text.
  struct Case {
    const char* name;
    std::string session;
    const char* told;  // how the notice begins
  } cases[] = {
      {"cut short", "(workspace:(library:(photos:[],active:None,next_id:1),presets:[",
       "The stored session could not be read: "},
      // No project is open: the session is named, not a project.
      {"out of bounds",
       "(workspace:(library:(photos:[],active:None,next_id:1),ui:(jpeg_quality:0)))",
       "The stored session could not be read: it contains invalid workspace settings. "},
  };
  for (const Case& c : cases) {
    RestartHarness harness;
    ASSERT_TRUE(harness.device);
    auto storage = storage::Storage::open(harness.file);
    ASSERT_TRUE(storage) << storage.error();
    Library stored;
    Photo photo;
    photo.id = 4;
    photo.path = "/photos/kept.jpg";
    stored.photos = {photo};
    stored.next_id = 5;
    std::string library;
    ASSERT_TRUE(write_library_store(stored, library));
    storage->set(SESSION_KEY, c.session);
    // The separate library record is what the start falls back to once the session has been
    // refused. Its one photo tells the fallback apart from an empty start.
    storage->set(LIBRARY_KEY, library);
    auto app = harness.start(*storage);
    ASSERT_TRUE(app) << c.name << ": " << app.error();
    StudioApp& a = **app;
    ASSERT_EQ(a.library.photos.size(), 1u) << c.name;
    EXPECT_EQ(a.library.photos[0].path, "/photos/kept.jpg");
    ASSERT_TRUE(a.error.has_value()) << c.name;
    // Position 0 means that the notice begins with this text; merely containing it is not enough.
    EXPECT_EQ(a.error->find(c.told), 0u) << *a.error;
    EXPECT_EQ(a.error->find("Project"), std::string::npos) << *a.error;
    EXPECT_EQ(storage->get(std::string(SESSION_KEY) + ".unreadable"), c.session);
    // The first save comes before any change and must leave the unusable session in place. The
    // second comes after the rating has changed and may replace it, as the text is also kept under
    // the ".unreadable" key.
    save_app_state(a, *storage);
    EXPECT_EQ(storage->get(SESSION_KEY), c.session) << c.name;
    a.library.photos[0].rating = 1;
    save_app_state(a, *storage);
    // The record parses only if the new session has replaced the broken one, so success here
    // already shows that the second save wrote it.
    auto written = read_session_store(*storage->get(SESSION_KEY));
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(written->workspace.library.photos[0].rating, 1);
  }
}

// Each stored record read by its own reader at start-up: the notice is one
// sentence naming the record once, with the reader's reason.
TEST(NewStudioApp, EachUnreadableStoredTextIsToldInOneSentence) {
  struct Case {
    const char* key;
    const char* text;
    const char* notice;  // up to the reason
    const char* reason = "";  // what the reason says, when the case shows it
  };
  const Case cases[] = {
      {PREFERENCES_KEY, "(automatic_update_checks:maybe)",
       "The stored preferences could not be read: "},
      {SESSION_KEY, "(workspace:(library:(photos:[", "The stored session could not be read: "},
      {LIBRARY_KEY, "(photos:[(id:1,path:\"/p/x.png\",edits:(),flag:Favorite,rating:0)],next_id:2)",
       "The stored library could not be read: "},
      // Read whole, but with a value a newer version may write: held alike.
      {LIBRARY_KEY,
       "(photos:[(id:1,path:\"/p/x.png\",edits:(exposure:6.5),flag:None,rating:0)],next_id:2)",
       "The stored library could not be read: ",
       "the photo \"/p/x.png\" has settings outside the editor's ranges"},
      {PRESETS_KEY, "[broken", "The stored presets could not be read: "},
  };
  // A new harness for each row empties the database, so the row's record is the only one stored
  // and the notice can come from no other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    RestartHarness harness;
    ASSERT_TRUE(harness.device);
    auto storage = storage::Storage::open(harness.file);
    ASSERT_TRUE(storage) << storage.error();
    storage->set(c.key, c.text);
    std::vector<std::pair<LogLevel, std::string>> logged;
    // The message is copied into a string because a string_view does not own its text, which may
    // be gone after the call. The returned sink is kept so that it can be put back.
    LogSink previous = set_log_sink([&logged](LogLevel level, std::string_view message) {
      logged.emplace_back(level, std::string(message));
    });
    auto app = harness.start(*storage);
    // Put back before the first assertion that can leave the loop body. The temporary sink refers
    // to the local vector and must not stay installed once that is destroyed.
    set_log_sink(std::move(previous));
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE((*app)->error.has_value());
    const std::string& notice = *(*app)->error;
    // The log keeps the same sentence for after the notice is gone.
    EXPECT_EQ(logged, (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::Error, notice}}));
    EXPECT_EQ(notice.find(c.notice), 0u) << notice;
    // The notice is built from three pieces: the opening with the record's name, the reader's
    // reason, and this fixed tail naming the backup key and the database file.
    const std::string tail = ". It was not loaded; its text is kept under \"" + std::string(c.key) +
                             ".unreadable\" in " + harness.file.string() + ".";
    // Without this check a short notice would make the unsigned subtraction below wrap to a huge
    // position, and substr would throw.
    ASSERT_GT(notice.size(), tail.size());
    EXPECT_EQ(notice.substr(notice.size() - tail.size()), tail) << notice;
    // The reason between them is the reader's own, naming no record again.
    const std::string reason =
        notice.substr(std::strlen(c.notice), notice.size() - tail.size() - std::strlen(c.notice));
    EXPECT_FALSE(reason.empty()) << notice;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << notice;
    // The opening already says "stored" and "could not be read". Finding either word in the reason
    // would mean that one such sentence had been wrapped inside another.
    EXPECT_EQ(reason.find("stored"), std::string::npos) << notice;
    EXPECT_EQ(reason.find("read"), std::string::npos) << notice;
  }
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

namespace fs = std::filesystem;

// Builds a library with ids counted from 1, so two paths get ids 1 and 2 and next_id 3. The active
// photo is given as an index, not an id: 1 means the second path, whose id is 2. It must be below
// the number of paths.
Library stored_library(std::vector<fs::path> paths, std::optional<std::size_t> active) {
  Library library;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Photo photo;
    photo.id = i + 1;
    photo.path = paths[i];
    library.photos.push_back(photo);
  }
  library.next_id = paths.size() + 1;
  if (active) library.active = library.photos[*active].id;
  return library;
}

TEST(NewStudioApp, TheLaunchPhotoIsAddedOrFoundAndShownAlone) {
  struct Case {
    const char* name;
    std::vector<fs::path> stored;
    fs::path image;
    // The number of photos expected after the start: one more than stored when the launch photo is
    // added, the same when it is found or refused.
    std::size_t photos;
    std::optional<fs::path> active;
  };
  const Case cases[] = {
      {"a new photo is added and shown", {"/p/a.jpg", "/p/b.jpg"}, "/p/c.png", 3, "/p/c.png"},
      {"an unsupported file adds nothing, the restored photo stays",
       {"/p/a.jpg", "/p/b.jpg"}, "/p/readme.txt", 2, "/p/b.jpg"},
      {"a photo of the library is shown, not added again",
       {"/p/a.jpg", "/p/b.jpg"}, "/p/a.jpg", 2, "/p/a.jpg"},
      {"a name in other letter case is another photo, added and shown",
       {"/p/a.jpg", "/p/b.jpg"}, "/p/A.JPG", 3, "/p/A.JPG"},
      {"a relative path finds the photo stored under its absolute path",
       {fs::current_path() / "here.jpg", "/p/b.jpg"}, "here.jpg", 2,
       fs::current_path() / "here.jpg"},
      {"a relative path is added as an absolute one", {}, "sub/x.tif", 1,
       fs::current_path() / "sub/x.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartHarness harness;
    ASSERT_TRUE(harness.device);
    auto storage = storage::Storage::open(harness.file);
    ASSERT_TRUE(storage) << storage.error();
    // The second stored photo was the active one.
    const auto stored_active = c.stored.size() > 1 ? std::optional<std::size_t>(1) : std::nullopt;
    std::string text;
    ASSERT_TRUE(write_library_store(stored_library(c.stored, stored_active), text));
    storage->set(LIBRARY_KEY, text);
    shell::RenderState render{harness.device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_UNORM};
    shell::CreationContext context;
    context.render = &render;
    context.storage = &*storage;
    auto app = new_studio_app(context, LaunchOptions{.image = c.image});
    ASSERT_TRUE(app) << app.error();
    const Library& library = (*app)->library;
    ASSERT_EQ(library.photos.size(), c.photos);
    ASSERT_TRUE(library.active.has_value());
    const Photo* active = find_photo(library, *library.active);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->path, *c.active);
    EXPECT_EQ(library.selection, std::set<PhotoId>{active->id});
    // New photos are appended with the next free id. After adding a third to ids 1 and 2, the last
    // photo has id 3 and next_id is 4.
    EXPECT_EQ(library.next_id, library.photos.back().id + 1);
    EXPECT_EQ(active->history.steps.size(), 1u);
    // The journal starts from the library as it now is.
    EXPECT_EQ((*app)->journal.baseline_photos.by_id.size(), c.photos);
    // Adding the launch photo is part of the start, so there is nothing for the user to undo yet.
    EXPECT_TRUE((*app)->journal.undo_entries.empty());
  }
}

// The command line takes Unicode text only, but a relative path is made
// absolute against the working folder, whose name may be anything.
TEST(NewStudioApp, ALaunchPhotoWhosePathIsNotUnicodeIsRefusedAndTheLibraryStillSaves) {
  RestartHarness harness;
  ASSERT_TRUE(harness.device);
  auto storage = storage::Storage::open(harness.file);
  ASSERT_TRUE(storage) << storage.error();
  std::string text;
  ASSERT_TRUE(write_library_store(stored_library({"/p/a.jpg"}, 0), text));
  storage->set(LIBRARY_KEY, text);
  // The byte 0xff cannot occur in UTF-8, which makes every absolute path below this folder invalid
  // text. The dash ends the hex escape, and the process id keeps parallel runs apart.
  const fs::path odd = fs::temp_directory_path() / ("quorl-\xff-" + std::to_string(::getpid()));
  fs::create_directories(odd);
  const fs::path was = fs::current_path();
  // The working folder belongs to the whole process. It is changed only around the start, which
  // resolves "x.jpg" against it, and is put back before the folder is removed and before an
  // assertion can end the test.
  fs::current_path(odd);
  shell::RenderState render{harness.device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_UNORM};
  shell::CreationContext context;
  context.render = &render;
  context.storage = &*storage;
  auto app = new_studio_app(context, LaunchOptions{.image = "x.jpg"});
  fs::current_path(was);
  fs::remove_all(odd);
  ASSERT_TRUE(app) << app.error();
  StudioApp& a = **app;
  ASSERT_EQ(a.library.photos.size(), 1u);
  EXPECT_EQ(a.library.photos[0].path, "/p/a.jpg");
  // The notice shows a repaired form of the path, as the raw bytes are not valid text to display.
  EXPECT_EQ(a.error, "Not added: \"" + serial::repair_utf8((odd / "x.jpg").native()) +
                         "\". Its path is not valid Unicode text, which the saved library "
                         "cannot hold; rename it and add it again.");
  a.library.photos[0].rating = 5;
  raise_revision(a.library.photos[0]);
  // Clears the notice about the refused photo, so that an error seen after the save must come from
  // the save itself.
  a.error.reset();
  save_app_state(a, *storage);
  EXPECT_FALSE(a.error) << *a.error;
  auto saved = read_session_store(*storage->get(SESSION_KEY));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->workspace.library.photos.at(0).rating, 5);
}

TEST(NewStudioApp, AtTheLibraryLimitTheLaunchPhotoIsOnlyFound) {
  RestartHarness harness;
  ASSERT_TRUE(harness.device);
  auto storage = storage::Storage::open(harness.file);
  ASSERT_TRUE(storage) << storage.error();
  std::vector<fs::path> paths;
  // Fills the library exactly to its limit, with names counted from "/p/0.jpg", so one more photo
  // cannot be added.
  for (std::size_t i = 0; i < MAX_LIBRARY_PHOTOS; ++i) {
    paths.push_back("/p/" + std::to_string(i) + ".jpg");
  }
  std::string text;
  ASSERT_TRUE(write_library_store(stored_library(paths, 0), text));
  storage->set(LIBRARY_KEY, text);
  shell::RenderState render{harness.device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_UNORM};
  shell::CreationContext context;
  context.render = &render;
  context.storage = &*storage;
  // The new photo is turned away and photo 0 stays active, while number 77 is already in the
  // library and becomes active. The full library blocks adding, not finding.
  for (const auto& [image, active] : {std::pair<fs::path, fs::path>{"/p/new.jpg", "/p/0.jpg"},
                                      {"/p/77.jpg", "/p/77.jpg"}}) {
    auto app = new_studio_app(context, LaunchOptions{.image = image});
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ((*app)->library.photos.size(), MAX_LIBRARY_PHOTOS);
    EXPECT_EQ(find_photo((*app)->library, *(*app)->library.active)->path, active);
  }
}

TEST(NewStudioApp, WithALaunchPhotoTheSessionsLibraryStaysButNotItsViewOrSelection) {
  RestartHarness harness;
  ASSERT_TRUE(harness.device);
  auto storage = storage::Storage::open(harness.file);
  ASSERT_TRUE(storage) << storage.error();
  SessionState session;
  // Both photos are selected and the first is active, and the preset, quality and search differ
  // from the defaults. Each value below thus shows whether it came from the session or from a
  // fresh start.
  session.workspace.library = stored_library({"/p/a.jpg", "/p/b.jpg"}, 0);
  session.workspace.selection = {"/p/a.jpg", "/p/b.jpg"};
  session.workspace.presets = {new_preset("Session look", Adjustments{}, false)};
  session.workspace.ui.jpeg_quality = 50;
  session.workspace.ui.search = "b";
  session.project_path = "/projects/trip.quorlsave";
  auto text = write_session_store(session);
  ASSERT_TRUE(text);
  storage->set(SESSION_KEY, *text);
  shell::RenderState render{harness.device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_UNORM};
  shell::CreationContext context;
  context.render = &render;
  context.storage = &*storage;

  auto with_image = new_studio_app(context, LaunchOptions{.image = "/p/c.jpg"});
  ASSERT_TRUE(with_image) << with_image.error();
  const StudioApp& a = **with_image;
  ASSERT_EQ(a.library.photos.size(), 3u);
  EXPECT_EQ(a.library.photos[2].path, "/p/c.jpg");
  EXPECT_EQ(a.library.selection, std::set<PhotoId>{a.library.photos[2].id});
  // The default quality, not the session's 50: with a launch photo only the library and the
  // project path are taken over, while search and presets start fresh.
  EXPECT_EQ(a.jpeg_quality, 95);
  EXPECT_TRUE(a.search.empty());
  EXPECT_TRUE(a.presets.empty());
  EXPECT_FALSE(a.prepare_view);
  EXPECT_EQ(a.project_path, fs::path("/projects/trip.quorlsave"));

  // Without one, the session's workspace is loaded whole.
  auto without = new_studio_app(context, LaunchOptions{});
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ((*without)->library.selection.size(), 2u);
  EXPECT_EQ((*without)->jpeg_quality, 50);
  ASSERT_EQ((*without)->presets.size(), 1u);
  EXPECT_EQ((*without)->presets[0].name, "Session look");
  // The journal's baseline is taken after the workspace is loaded, so the restored preset counts
  // as part of the starting state and not as a change.
  EXPECT_EQ((*without)->journal.baseline_presets->size(), 1u);
}

TEST(NewStudioApp, StartsItsWorkersAndTheThemeAndDueTheFirstUpdateCheck) {
  auto device = gpu::create_device();
  ASSERT_TRUE(device.has_value()) << device.error();
  shell::RenderState render{*device, nullptr, nullptr, VK_FORMAT_B8G8R8A8_SRGB};
  ImGuiContext* gui = ImGui::CreateContext();
  shell::CreationContext context;
  context.render = &render;
  context.gui = gui;
  auto dialogs = std::make_shared<ScriptedDialogs>();
  // The answer is queued before the app starts, so it is ready when the media worker asks for
  // files and no real dialog is needed.
  dialogs->push_open_answer(std::optional<Paths>(Paths{"/p/picked.jpg"}));
  const auto before = MonotonicClock::now();
  auto made = new_studio_app(context, LaunchOptions{}, StudioServices{dialogs, {}});
  ASSERT_TRUE(made) << made.error();
  StudioApp& app = **made;
  EXPECT_TRUE(app.target_is_srgb);
  // new_studio_app reads the clock itself, so the exact time is unknown here. The due time is
  // bracketed instead, between four seconds after the reading taken before the start and four
  // seconds after the present one.
  EXPECT_GE(app.next_update_check, before + 4s);
  EXPECT_LE(app.next_update_check, MonotonicClock::now() + 4s);
  ASSERT_TRUE(app.update_worker && app.preset_worker && app.media_worker && app.export_worker &&
              app.project_worker);
  EXPECT_TRUE(app.library.photos.empty());
  EXPECT_TRUE(app.prepare_view);

  // The media worker answers through the scripted dialog.
  ASSERT_TRUE(send_media_request(*app.media_worker, MediaRequest{MediaRequest::PickFiles{}}));
  std::optional<MediaEvent> event;
  // The worker answers from its own thread, so the test polls: up to 500 tries with 10 ms between
  // them, about five seconds, before it gives up.
  for (int i = 0; i < 500 && !event; ++i) {
    event = poll_media_event(*app.media_worker);
    if (!event) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(std::holds_alternative<MediaEvent::Picked>(event->value));
  EXPECT_EQ(std::get<MediaEvent::Picked>(event->value).paths, Paths{"/p/picked.jpg"});

  // The editor's look is in the GUI context it was given.
  ImGui::SetCurrentContext(gui);
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_EQ(style.ItemSpacing.x, 10.0f);
  EXPECT_EQ(style.ItemSpacing.y, 9.0f);
  EXPECT_EQ(style.FramePadding.x, 12.0f);
  EXPECT_EQ(style.FrameRounding, 10.0f);
  // ImGui keeps colour channels as floats from 0 to 1, so 0x17, which is 23, becomes 23 / 255 or
  // about 0.09. The float comparison allows for rounding.
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_WindowBg].x, 0x17 / 255.0f);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_ButtonHovered].y, 0x3A / 255.0f);
  ImGui::DestroyContext(gui);
}

}  // namespace
}  // namespace quorl
