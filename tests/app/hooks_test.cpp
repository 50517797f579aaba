#include "app/hooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/commands.h"
#include "app/frame.h"
#include "app/worker_events.h"
#include "fake_workers.h"
#include "base/log.h"
#include "library/library_serial.h"
#include "presets/preset_serial.h"
#include "presets/presets.h"

namespace quorl {
namespace {

// Remembers every set in order over a map of current texts.
class RecordingStore : public storage::TextStore {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    auto it = texts.find(std::string(key));
    if (it == texts.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view key, std::string value) override {
    order.emplace_back(key);
    texts[std::string(key)] = std::move(value);
  }
  std::map<std::string, std::string> texts;
  std::vector<std::string> order;
};

Result<ComposedText> ok_preferences(const StudioApp&) {
  return std::string("(prefs)");
}
Result<ComposedText> ok_session(const StudioApp& app) {
  return write_session_text("(ws)", app.project_path).map([](std::string text) {
    return ComposedText(std::move(text));
  });
}
Result<ComposedText> ok_library(const StudioApp&) {
  return std::string("(lib)");
}
Result<ComposedText> ok_presets(const StudioApp&) {
  return std::string("[]");
}
Result<ComposedText> bad(const StudioApp&) {
  return fail("cannot convert");
}

TEST(SaveAppState, WritesTheFourKeysInOrderAndKeepsOldTextOnFailure) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  RecordingStore store;
  save_app_state(app, store, {ok_preferences, ok_session, ok_library, ok_presets});
  EXPECT_EQ(store.order, (std::vector<std::string>{"quorl.preferences.v1", "quorl.session.v2",
                                                   "quorl.library.v1", "quorl.presets.v1"}));
  EXPECT_EQ(store.texts["quorl.session.v2"], "(workspace:(ws),project_path:None)");

  // A session that cannot be converted keeps its earlier text; the others are written.
  store.order.clear();
  store.texts["quorl.preferences.v1"] = "old prefs";
  save_app_state(app, store, {ok_preferences, bad, ok_library, ok_presets});
  EXPECT_EQ(store.order, (std::vector<std::string>{"quorl.preferences.v1", "quorl.library.v1",
                                                   "quorl.presets.v1"}));
  EXPECT_EQ(store.texts["quorl.session.v2"], "(workspace:(ws),project_path:None)");
  EXPECT_EQ(store.texts["quorl.preferences.v1"], "(prefs)");
}

TEST(SaveAppState, ABenchmarkSessionWritesNothing) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  app.persist_state = false;
  RecordingStore store;
  store.texts["quorl.library.v1"] = "before";
  save_app_state(app, store, {ok_preferences, ok_session, ok_library, ok_presets});
  EXPECT_TRUE(store.order.empty());
  EXPECT_EQ(store.texts.size(), 1u);
  EXPECT_EQ(store.texts["quorl.library.v1"], "before");
}

TEST(SessionText, ProjectPathIsNoneOrAQuotedNotationString) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> path;
    std::string expected;  // empty: refused
  };
  const Case cases[] = {
      {"no project", std::nullopt, "(workspace:(w),project_path:None)"},
      {"plain", "/home/u/Trip.quorlsave",
       "(workspace:(w),project_path:Some(\"/home/u/Trip.quorlsave\"))"},
      {"quote and backslash", "/a \"b\"\\c",
       "(workspace:(w),project_path:Some(\"/a \\\"b\\\"\\\\c\"))"},
      {"not Unicode",
       std::filesystem::path("/bad\xff"
                             "name"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = write_session_text("(w)", c.path);
    if (c.expected.empty()) {
      EXPECT_FALSE(text.has_value());
    } else {
      ASSERT_TRUE(text.has_value()) << text.error();
      EXPECT_EQ(*text, c.expected);
    }
  }
}

TEST(Hooks, AutosaveEveryFiveSeconds) {
  EXPECT_EQ(autosave_interval(), std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

TEST(SavedTexts, TheLibraryKeySurvivesARestart) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  Photo first;
  first.id = 1;
  first.path = "/photos/trip/a.jpg";
  first.edits.exposure = 0.5f;
  first.rating = 4;
  Photo second;
  second.id = 2;
  second.path = "/photos/trip/b.ARW";
  second.flag = Flag::Pick;
  app.library.photos = {first, second};
  app.library.active = 2;
  app.library.next_id = 3;

  RecordingStore store;
  save_app_state(app, store);
  ASSERT_TRUE(store.texts.count(LIBRARY_KEY));
  EXPECT_EQ(store.order,
            (std::vector<std::string>{PREFERENCES_KEY, SESSION_KEY, LIBRARY_KEY, PRESETS_KEY}));

  StudioApp restarted = default_studio_app(MonotonicClock::now());
  const Library restored = restore_stored_library(store, restarted.held_texts);
  ASSERT_EQ(restored.photos.size(), 2u);
  EXPECT_EQ(restored.photos[0].path, first.path);
  EXPECT_EQ(restored.photos[0].rating, 4);
  EXPECT_TRUE(adjustments_equal(restored.photos[0].edits, first.edits));
  EXPECT_EQ(restored.photos[1].flag, Flag::Pick);
  EXPECT_EQ(restored.active, std::optional<PhotoId>(2));
  EXPECT_FALSE(restarted.held_texts.is_held(LIBRARY_KEY));

  RecordingStore empty;
  EXPECT_TRUE(restore_stored_library(empty, restarted.held_texts).photos.empty());
  EXPECT_TRUE(empty.texts.empty());
}

// A library of one photo, stored as the editor writes it.
std::string one_photo_library_text() {
  Library library;
  Photo photo;
  photo.id = 1;
  photo.path = "/photos/trip/a.jpg";
  photo.flag = Flag::Pick;
  photo.rating = 3;
  library.photos = {photo};
  library.next_id = 2;
  std::string text;
  EXPECT_TRUE(write_library_store(library, text).has_value());
  return text;
}

// A library of `count` photos written as briefly as the notation allows.
std::string many_photos_text(std::size_t count) {
  std::string text = "(photos:[";
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) text += ",";
    text += "(id:" + std::to_string(i) + ",path:\"/p/" + std::to_string(i) + ".jpg\",edits:(),flag:None,rating:0)";
  }
  return text + "],next_id:" + std::to_string(count + 1) + ")";
}

// The library as a restarted editor would read it from `store`.
void start_over(StudioApp& app, RecordingStore& store) {
  app = default_studio_app(MonotonicClock::now());
  app.library = restore_stored_library(store, app.held_texts);
  settle_held_texts(app);
}

TEST(SavedTexts, AnUnreadableLibraryIsKeptUntilTheUserChangesSomething) {
  const std::string good = one_photo_library_text();
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2), " at line 1 column "},
      {"unknown flag", replaced("flag:Pick", "flag:Favorite"), "Favorite"},
      {"rating beyond u8", replaced("rating:3", "rating:300"), "out of range"},
      // Values a newer version may write, which the repair would lose.
      {"exposure out of range", replaced("exposure:0.0", "exposure:6.5"),
       "the photo \"/photos/trip/a.jpg\" has settings outside the editor's ranges"},
      {"rating above 5", replaced("rating:3", "rating:9"),
       "the photo \"/photos/trip/a.jpg\" is rated above 5 stars"},
      {"a file type not opened", replaced("trip/a.jpg", "trip/a.heic"),
       "the photo \"/photos/trip/a.heic\" is not a file type the editor opens"},
      {"a history cursor past its steps", replaced("steps:[],cursor:0", "steps:[],cursor:3"),
       "the photo \"/photos/trip/a.jpg\" has an edit history the editor cannot use"},
      {"more photos than the editor keeps", many_photos_text(MAX_LIBRARY_PHOTOS + 1),
       "it holds 10001 photos, more than the 10000 the editor keeps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    store.texts[LIBRARY_KEY] = c.text;
    StudioApp app;
    start_over(app, store);
    EXPECT_TRUE(app.library.photos.empty());
    EXPECT_EQ(store.texts["quorl.library.v1.unreadable"], c.text);
    ASSERT_TRUE(app.error.has_value());
    EXPECT_EQ(app.error->find("The stored library could not be read: "), 0u) << *app.error;
    EXPECT_NE(app.error->find(c.reason), std::string::npos) << *app.error;
    EXPECT_NE(
        app.error->find("kept under \"quorl.library.v1.unreadable\" in the editor's storage."),
        std::string::npos)
        << *app.error;

    // Saves before any change leave the user's text where it was.
    save_app_state(app, store);
    save_app_state(app, store);
    EXPECT_EQ(store.texts[LIBRARY_KEY], c.text);
    // Moving about without changing the library is no change either.
    app.search = "trip";
    save_app_state(app, store);
    EXPECT_EQ(store.texts[LIBRARY_KEY], c.text);

    // The user's first change is saved; the kept copy stays.
    Photo added;
    added.id = 1;
    added.path = "/photos/new.png";
    app.library.photos.push_back(added);
    save_app_state(app, store);
    auto reread = read_library_store_text(store.texts[LIBRARY_KEY]);
    ASSERT_TRUE(reread.has_value()) << reread.error().render();
    ASSERT_EQ(reread->photos.size(), 1u);
    EXPECT_EQ(reread->photos[0].path, "/photos/new.png");
    EXPECT_EQ(store.texts["quorl.library.v1.unreadable"], c.text);
    // From then on every save writes, even one back to the start-up state.
    app.library.photos.clear();
    save_app_state(app, store);
    EXPECT_NE(store.texts[LIBRARY_KEY].find("photos:[]"), std::string::npos);
  }
}

TEST(SavedTexts, EachUnreadableTextIsKeptOnceUnderItsOwnKey) {
  RecordingStore store;
  store.texts[LIBRARY_KEY] = "(photos:[";
  StudioApp app;
  // Starting again over the same text keeps no second copy.
  start_over(app, store);
  start_over(app, store);
  EXPECT_EQ(store.texts.size(), 2u);
  EXPECT_EQ(store.texts["quorl.library.v1.unreadable"], "(photos:[");

  // A different unreadable text later never replaces the one kept before.
  store.texts[LIBRARY_KEY] = "(photos:[(";
  start_over(app, store);
  EXPECT_EQ(store.texts["quorl.library.v1.unreadable"], "(photos:[");
  EXPECT_EQ(store.texts["quorl.library.v1.unreadable.2"], "(photos:[(");
  ASSERT_TRUE(app.error.has_value());
  EXPECT_NE(app.error->find("\"quorl.library.v1.unreadable.2\""), std::string::npos) << *app.error;

  // A readable text holds nothing and raises no notice.
  store.texts[LIBRARY_KEY] = one_photo_library_text();
  start_over(app, store);
  EXPECT_EQ(app.library.photos.size(), 1u);
  EXPECT_FALSE(app.error.has_value());
  EXPECT_FALSE(app.held_texts.is_held(LIBRARY_KEY));
  EXPECT_EQ(store.texts.size(), 3u);
}

// A held session is released by the user's changes only. Repairing a
// rotated crop that left its photo (once the photo's size is known) is the
// editor's own work: it becomes a step as always, the library key (not held)
// saves it, and the session stays held; a change of the user's before,
// with or after it still releases the session.
TEST(SavedTexts, TheEditorsOwnCropRepairReleasesNoHeldSession) {
  struct Case {
    const char* name;
    std::function<void(StudioApp&)> before;  // with a frame's commit after it
    std::function<void(StudioApp&)> pending;  // left for the repair's frame to commit
    std::function<void(StudioApp&)> after;
    bool held;          // the session
    bool presets_held;  // the presets, held beside it
  };
  const auto nothing = [](StudioApp&) {};
  const auto rate = [](StudioApp& app) { app.library.photos[0].rating = 4; };
  const Case cases[] = {
      {"the repair alone", nothing, nothing, nothing, true, true},
      {"and the view fitted to the photo", nothing, nothing,
       [](StudioApp& app) { app.view = ViewTransform{0.4f, {3.0f, 4.0f}, true}; }, true, true},
      {"a rating before it", rate, nothing, nothing, false, true},
      {"a preset added before it",
       [](StudioApp& app) {
         app.presets.push_back(new_preset("Warm", Adjustments{}, false));
         ++app.presets_revision;
       },
       nothing, nothing, false, false},
      {"an exposure not yet recorded", nothing,
       [](StudioApp& app) { app.library.photos[0].edits.exposure = 0.5f; }, nothing, false, true},
      {"a rating after it", nothing, nothing, rate, false, true},
  };
  const std::string unusable = "(workspace:(library:(photos:[";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    store.texts[SESSION_KEY] = unusable;
    store.texts[PRESETS_KEY] = "[broken";
    StudioApp app = default_studio_app(MonotonicClock::now());
    Photo photo;
    photo.id = 1;
    photo.path = "/photos/turned.jpg";
    reconcile_history(photo.history, photo.edits);
    photo.edits.crop = {20.0f, 0.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_TRUE(record_history_step(photo.history, photo.edits));
    app.library.photos = {photo};
    app.library.active = 1;
    app.library.selection = {1};
    app.library.next_id = 2;
    reset_journal(app.journal, app.library, app.presets);
    auto refuse = [](std::string_view) -> Result<int> { return fail("unexpected end"); };
    ASSERT_FALSE(app.held_texts.read(store, SESSION_KEY, "the stored session", refuse));
    ASSERT_FALSE(app.held_texts.read(store, PRESETS_KEY, "the stored presets", refuse));
    settle_held_texts(app);
    save_app_state(app, store);
    ASSERT_EQ(store.texts[SESSION_KEY], unusable);

    // A change of the user's not saved yet when the repair comes.
    c.before(app);
    commit_frame_edits(app, false);
    c.pending(app);
    // The photo's size arrives: the frame repairs the crop, then commits.
    app.photo_media[1].source_size = {3000, 2000};
    const std::uint64_t revision = app.library.photos[0].revision;
    repair_rotated_crops(app);
    commit_frame_edits(app, false);
    c.after(app);
    commit_frame_edits(app, false);
    save_app_state(app, store);
    save_app_state(app, store, saved_text_writers(), SaveCheck::Everything);

    const Photo& repaired = app.library.photos[0];
    EXPECT_LT(repaired.edits.crop.width, 1.0f);
    EXPECT_EQ(repaired.history.steps.back().edits.crop.width, repaired.edits.crop.width);
    auto library = read_library_store_text(store.texts[LIBRARY_KEY]);
    ASSERT_TRUE(library.has_value()) << library.error().render();
    EXPECT_EQ(library->photos.at(0).edits.crop.width, repaired.edits.crop.width);
    EXPECT_EQ(store.texts[SESSION_KEY] == unusable, c.held) << store.texts[SESSION_KEY];
    EXPECT_EQ(store.texts[PRESETS_KEY] == "[broken", c.presets_held) << store.texts[PRESETS_KEY];
    if (c.held) {
      EXPECT_EQ(repaired.revision, revision + 1) << "one revision for the repair";
      EXPECT_EQ(repaired.history.steps.size(), 3u) << "one step for the repair";
      EXPECT_EQ(repaired.history.steps.back().label, "Crop & framing");
      ASSERT_EQ(app.journal.undo_entries.size(), 1u) << "and it can be undone";
      EXPECT_EQ(app.journal.undo_entries.back().label, "Crop & framing");
      // The user's first change after it still releases the session.
      app.library.photos[0].flag = Flag::Pick;
      save_app_state(app, store);
      EXPECT_NE(store.texts[SESSION_KEY], unusable);
    }
  }
}

// The rule is the save hook's, not the library's: any saved key read through
// the held texts is kept the same way.
Result<ComposedText> presets_from_search(const StudioApp& app) {
  return "[\"" + app.search + "\"]";
}

TEST(SavedTexts, EverySavedKeyFollowsTheSameRule) {
  const SavedTextWriters writers{ok_preferences, ok_session, ok_library, presets_from_search};
  RecordingStore store;
  store.texts[PRESETS_KEY] = "[broken";
  store.texts[PREFERENCES_KEY] = "(readable)";
  StudioApp app = default_studio_app(MonotonicClock::now());
  auto refuse = [](std::string_view) -> Result<int> { return fail("unexpected end"); };
  auto accept = [](std::string_view) -> Result<int> { return 1; };
  EXPECT_FALSE(app.held_texts.read(store, PRESETS_KEY, "the stored presets", refuse));
  EXPECT_EQ(app.held_texts.read(store, PREFERENCES_KEY, "the stored preferences", accept), 1);
  settle_held_texts(app, writers);
  ASSERT_TRUE(app.error.has_value());
  EXPECT_EQ(*app.error,
            "The stored presets could not be read: unexpected end. It was not loaded; its text "
            "is kept under \"quorl.presets.v1.unreadable\" in the editor's storage.");

  store.order.clear();
  save_app_state(app, store, writers);
  EXPECT_EQ(store.order, (std::vector<std::string>{PREFERENCES_KEY, SESSION_KEY, LIBRARY_KEY}));
  EXPECT_EQ(store.texts[PRESETS_KEY], "[broken");
  app.search = "changed";
  save_app_state(app, store, writers);
  EXPECT_EQ(store.texts[PRESETS_KEY], "[\"changed\"]");
  EXPECT_EQ(store.texts["quorl.presets.v1.unreadable"], "[broken");
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

StudioApp edited_app() {
  StudioApp app = default_studio_app(MonotonicClock::now());
  Photo a;
  a.id = 1;
  a.path = "/photos/trip/a.jpg";
  a.history.steps = {{"Original", 0, Adjustments{}}};
  Photo b = a;
  b.id = 2;
  b.path = "/photos/trip/b.tif";
  app.library.photos = {a, b};
  app.library.active = 2;
  app.library.next_id = 3;
  app.library.selection = {2};
  app.presets = {new_preset("Warm", Adjustments{}, false)};
  app.search = "trip";
  app.jpeg_quality = 80;
  app.project_path = "/projects/trip.quorlsave";
  return app;
}

// Saves and returns the keys set, then expects every stored text to equal a
// full write of the app: the session from a whole snapshot, the library as
// it stands. A step the snapshot records for a pending edit (with "Original"
// before it in an empty history) carries the time of the moment it was
// made, which no two recordings need share: such steps, the ones the live
// history does not hold, take their times over from the stored session.
std::vector<std::string> save_and_expect_full_write(StudioApp& app, RecordingStore& store,
                                                    const std::string& what,
                                                    SaveCheck check = SaveCheck::Changes) {
  store.order.clear();
  save_app_state(app, store, saved_text_writers(), check);

  SessionState snapshot{snapshot_workspace(app), app.project_path};
  auto stored = read_session_store(store.texts[SESSION_KEY]);
  EXPECT_TRUE(stored) << what;
  std::vector<Photo>& photos = snapshot.workspace.library.photos;
  for (std::size_t i = 0; stored && i < photos.size(); ++i) {
    const std::vector<Step>& live = app.library.photos.at(i).history.steps;
    const std::vector<Step>& saved = stored->workspace.library.photos.at(i).history.steps;
    std::vector<Step>& steps = photos[i].history.steps;
    for (std::size_t k = 0; k < steps.size() && k < saved.size(); ++k) {
      if (k < live.size() && live[k].label == steps[k].label &&
          live[k].time_ms == steps[k].time_ms)
        continue;  // the live history's own step
      EXPECT_GT(saved[k].time_ms, 0u) << what << ": a step recorded by the save has a time";
      steps[k].time_ms = saved[k].time_ms;
    }
  }
  std::string library;
  EXPECT_TRUE(write_library_store(app.library, library));
  auto session = write_session_store(snapshot);
  auto presets = stored_presets_text(app.presets);
  EXPECT_TRUE(session && presets);
  const std::map<std::string, std::string> expected = {
      {PREFERENCES_KEY, write_preferences_store(app.preferences)},
      {SESSION_KEY, session.value_or("")},
      {LIBRARY_KEY, library},
      {PRESETS_KEY, presets.value_or("")}};
  for (const auto& [key, text] : expected) EXPECT_EQ(store.texts[key], text) << what << ": " << key;
  return store.order;
}

TEST(SaveHook, SetsOnlyTheKeysWhoseTextChangedAndMatchesTheFullSnapshot) {
  StudioApp app = edited_app();
  RecordingStore store;
  EXPECT_EQ(save_and_expect_full_write(app, store, "first save").size(), 4u);

  // Each change as the editor makes it: a settings change raises the
  // photo's revision in the frame that made it.
  struct Case {
    const char* name;
    std::function<void(StudioApp&)> change;
    std::vector<std::string> keys;
  } cases[] = {
      {"nothing", [](StudioApp&) {}, {}},
      {"a binding",
       [](StudioApp& a) {
         ASSERT_TRUE(assign_shortcut(a.preferences, Action::Focus, 1, Binding{Key::F9, {}}));
       },
       {PREFERENCES_KEY}},
      {"a preference value", [](StudioApp& a) { a.preferences.zoom_speed = 0.004f; },
       {PREFERENCES_KEY}},
      {"a rating", [](StudioApp& a) { a.library.photos[0].rating = 3; },
       {SESSION_KEY, LIBRARY_KEY}},
      {"a flag", [](StudioApp& a) { a.library.photos[1].flag = Flag::Reject; },
       {SESSION_KEY, LIBRARY_KEY}},
      {"the selection", [](StudioApp& a) { a.library.selection = {1, 2}; }, {SESSION_KEY}},
      {"a view setting", [](StudioApp& a) { a.view.scale = 2.0f; }, {SESSION_KEY}},
      {"a pan of negative zero", [](StudioApp& a) { a.view.pan = {-0.0f, 0.0f}; },
       {SESSION_KEY}},
      {"the project folder", [](StudioApp& a) { a.project_path.reset(); }, {SESSION_KEY}},
      {"a preset",
       [](StudioApp& a) {
         a.presets[0].name = "Cool";
         ++a.presets_revision;
       },
       {SESSION_KEY, PRESETS_KEY}},
      {"a preset's zero turned negative",
       [](StudioApp& a) {
         a.presets[0].settings.exposure = -0.0f;
         ++a.presets_revision;
       },
       {SESSION_KEY, PRESETS_KEY}},
      {"a preset change announced that changed nothing",
       [](StudioApp& a) { ++a.presets_revision; }, {}},
      {"an edit not yet committed",
       [](StudioApp& a) {
         a.library.photos[1].edits.exposure = 0.5f;
         raise_revision(a.library.photos[1]);
       },
       {SESSION_KEY, LIBRARY_KEY}},
      // Its step is made at each save while it waits.
      {"the same edit still pending", [](StudioApp&) {}, {SESSION_KEY}},
      {"its step recorded",
       [](StudioApp& a) {
         Photo& p = a.library.photos[1];
         ASSERT_TRUE(record_history_step(p.history, p.edits));
       },
       {SESSION_KEY, LIBRARY_KEY}},
      {"settled", [](StudioApp&) {}, {}},
      {"a selected photo removed",
       [](StudioApp& a) {
         a.library.photos.erase(a.library.photos.begin());
         a.library.selection = {2};
       },
       {SESSION_KEY, LIBRARY_KEY}},
      {"a photo added before the selected one",
       [](StudioApp& a) {
         Photo c;
         c.id = 3;
         c.path = "/photos/trip/c.png";
         a.library.photos.insert(a.library.photos.begin(), c);
         a.library.next_id = 4;
       },
       {SESSION_KEY, LIBRARY_KEY}},
      {"the selected photo's path",
       [](StudioApp& a) { a.library.photos[1].path = "/photos/moved/b.tif"; },
       {SESSION_KEY, LIBRARY_KEY}},
      {"the active photo", [](StudioApp& a) { a.library.active = 3; }, {SESSION_KEY, LIBRARY_KEY}},
  };
  for (const Case& c : cases) {
    c.change(app);
    EXPECT_EQ(save_and_expect_full_write(app, store, c.name), c.keys) << c.name;
  }
  // The pending edit was a step in the session's copy only.
  EXPECT_EQ(app.library.photos[1].history.steps.size(), 2u);
}

// What the log received while it lived.
struct CapturedLog {
  CapturedLog() {
    previous = set_log_sink([this](LogLevel level, std::string_view message) {
      lines.emplace_back(level, std::string(message));
    });
  }
  ~CapturedLog() { set_log_sink(std::move(previous)); }
  LogSink previous;
  std::vector<std::pair<LogLevel, std::string>> lines;
};

// A text that cannot be built keeps the key's old text, as before; but the
// user learns that their work is no longer being saved, once per run of
// failures, and every failure is in the log.
TEST(SaveHook, AKeyWhoseTextCannotBeBuiltIsLoggedAndNoticedOnce) {
  struct Case {
    const char* key;
    SavedTextWriters writers;
    const char* notice;
  };
  const Case cases[] = {
      {PREFERENCES_KEY, {bad, ok_session, ok_library, ok_presets},
       "Could not save the preferences: cannot convert."},
      {SESSION_KEY, {ok_preferences, bad, ok_library, ok_presets},
       "Could not save the session: cannot convert."},
      {LIBRARY_KEY, {ok_preferences, ok_session, bad, ok_presets},
       "Could not save the library: cannot convert."},
      {PRESETS_KEY, {ok_preferences, ok_session, ok_library, bad},
       "Could not save the presets: cannot convert."},
  };
  const SavedTextWriters good{ok_preferences, ok_session, ok_library, ok_presets};
  const std::string after = " What was saved before is kept; later changes are not saved while "
                            "this lasts.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    StudioApp app = default_studio_app(MonotonicClock::now());
    RecordingStore store;
    store.texts[c.key] = "earlier";
    CapturedLog log;
    save_app_state(app, store, c.writers);
    EXPECT_EQ(store.texts[c.key], "earlier");
    EXPECT_EQ(store.order.size(), 3u) << "the other keys are written";
    EXPECT_EQ(app.error, c.notice + after);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, LogLevel::Error);
    EXPECT_NE(log.lines[0].second.find(std::string("\"") + c.key + "\": cannot convert"),
              std::string::npos)
        << log.lines[0].second;

    // Dismissed by whatever replaced it, it does not come back with every
    // save; the log still has each failure.
    app.error.reset();
    save_app_state(app, store, c.writers);
    EXPECT_FALSE(app.error);
    EXPECT_EQ(log.lines.size(), 2u);
    // Once the key saves again, a new failure is told again.
    save_app_state(app, store, good);
    EXPECT_NE(store.texts[c.key], "earlier");
    save_app_state(app, store, c.writers);
    EXPECT_EQ(app.error, c.notice + after);
  }
}

class CountingRepaint final : public RepaintHook {
 public:
  void request_repaint() override { ++count; }
  int count = 0;
};

// The storage's own writes failing (a full disk, another process holding
// the database) is told as a text that cannot be built is: one error notice
// per run of failures, drawn at once, and a standing notice while it lasts,
// which a later status does not hide. A write that succeeds ends the run.
TEST(SaveHook, AStorageThatCannotBeWrittenIsToldOncePerRunAndStandsWhileItLasts) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  auto repaint = std::make_shared<CountingRepaint>();
  app.ctx = repaint;
  const std::string after = " What was saved before is kept; later changes are not saved while "
                            "this lasts.";
  const std::string full = "Could not save to the editor's storage /data/quorl.sqlite3: "
                           "database or disk is full." + after;
  const auto standing = [&]() -> std::optional<std::string> {
    const auto it = app.standing_notices.find(STANDING_SAVE_FAILURE);
    if (it == app.standing_notices.end()) return std::nullopt;
    return it->second;
  };
  struct Step {
    const char* name;
    std::optional<std::string> failure;  // the storage's write failure in this frame
    std::function<void()> then;          // what else happens in the frame
    std::optional<std::string> error;
    std::optional<std::string> stands;
    int repaints;
  };
  const Step steps[] = {
      {"the first failed write", "database or disk is full", {}, full, full, 1},
      {"the same failure a frame later", "database or disk is full", {}, full, full, 1},
      {"a status set after it", "database or disk is full",
       [&] { app.status = "Imported 1 of 1 files"; }, full, full, 1},
      {"the error replaced by another", "database or disk is full",
       [&] { app.error = "An export is already running"; }, "An export is already running", full,
       1},
      {"a write that succeeds", std::nullopt, {}, "An export is already running", std::nullopt,
       1},
      {"a new failure", "database is locked", {},
       "Could not save to the editor's storage /data/quorl.sqlite3: database is locked." + after,
       "Could not save to the editor's storage /data/quorl.sqlite3: database is locked." + after,
       2},
      {"over again", std::nullopt, {}, std::nullopt, std::nullopt, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    note_storage_writes(app, step.failure, "/data/quorl.sqlite3");
    if (step.then) step.then();
    EXPECT_EQ(app.error, step.error);
    EXPECT_EQ(standing(), step.stands);
    EXPECT_EQ(repaint->count, step.repaints);
  }

  // Both at once: the standing notice names each, in save order, the
  // storage last; the key's failure joins as its own error notice.
  note_storage_writes(app, "database is locked", "/data/quorl.sqlite3");
  RecordingStore store;
  save_app_state(app, store, {ok_preferences, bad, ok_library, ok_presets});
  EXPECT_EQ(app.error, "Could not save the session: cannot convert." + after);
  EXPECT_EQ(standing(), "Could not save the session: cannot convert. Could not save to the "
                        "editor's storage /data/quorl.sqlite3: database is locked." + after);
  EXPECT_EQ(repaint->count, 4);
  note_storage_writes(app, std::nullopt, "/data/quorl.sqlite3");
  EXPECT_EQ(standing(), "Could not save the session: cannot convert." + after);
  save_app_state(app, store, {ok_preferences, ok_session, ok_library, ok_presets});
  EXPECT_FALSE(standing());
  EXPECT_FALSE(app.error);
}

// A close whose last save failed asks before the window goes.
TEST(SaveHook, TheBoxOfAFailedLastSaveSaysWhatHappenedAndOffersToTryAgain) {
  const QuestionBox box =
      unsaved_close_box("Cannot save the editor's storage /d/q.sqlite3: database or disk is full");
  EXPECT_EQ(box.title, "Last changes not saved");
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"Try again", "Close without saving"}));
  EXPECT_NE(box.message.find("could not save the last changes"), std::string::npos) << box.message;
  EXPECT_NE(box.message.find("/d/q.sqlite3: database or disk is full."), std::string::npos)
      << box.message;
  EXPECT_EQ(box.message.find("startup"), std::string::npos) << box.message;
}

// The real converters, over a photo whose path no stored text can hold (the
// import refuses such paths; this one got in by other means).
TEST(SaveHook, APathTheStoredFormsCannotHoldIsToldWithTheKeysItStops) {
  StudioApp app = edited_app();
  RecordingStore store;
  save_app_state(app, store);
  const std::map<std::string, std::string> saved = store.texts;
  app.library.photos[0].path = "/photos/trip/a\xff.jpg";
  raise_revision(app.library.photos[0]);
  app.preferences.zoom_speed = 0.004f;
  CapturedLog log;
  store.order.clear();
  save_app_state(app, store);
  EXPECT_EQ(store.order, (std::vector<std::string>{PREFERENCES_KEY}));
  EXPECT_EQ(store.texts[SESSION_KEY], saved.at(SESSION_KEY));
  EXPECT_EQ(store.texts[LIBRARY_KEY], saved.at(LIBRARY_KEY));
  EXPECT_EQ(app.error,
            "Could not save the session and the library: path contains invalid UTF-8 characters. "
            "What was saved before is kept; later changes are not saved while this lasts.");
  EXPECT_EQ(log.lines.size(), 2u);

  // A project folder that cannot be held stops the session alone.
  app.library.photos[0].path = "/photos/trip/a.jpg";
  raise_revision(app.library.photos[0]);
  app.project_path = "/projects/\xfe.quorlsave";
  store.order.clear();
  save_app_state(app, store);
  EXPECT_EQ(store.order, (std::vector<std::string>{LIBRARY_KEY}));
  EXPECT_EQ(store.texts[SESSION_KEY], saved.at(SESSION_KEY));
}

TEST(SaveHook, TheSaveBeforeClosingMissesNothing) {
  // Changes no stamp shows: a zero turned negative, which no frame counts
  // as a change of the settings, a step renamed in place and a preset
  // changed without a word. The periodic save goes by stamps and revisions
  // and passes them over; the last one compares every text.
  StudioApp app = edited_app();
  RecordingStore store;
  save_app_state(app, store);
  app.library.photos[0].edits.exposure = -0.0f;
  app.library.photos[1].history.steps[0].label = "Scan";
  app.presets[0].settings.contrast = 1.25f;
  store.order.clear();
  save_app_state(app, store);
  EXPECT_TRUE(store.order.empty());
  EXPECT_EQ(save_and_expect_full_write(app, store, "closing", SaveCheck::Everything),
            (std::vector<std::string>{SESSION_KEY, LIBRARY_KEY, PRESETS_KEY}));
  EXPECT_TRUE(save_and_expect_full_write(app, store, "again", SaveCheck::Everything).empty());
}

// A close during a project save waits for it, and what the save's end
// does to that close: only a save that ended as the user meant lets the
// window go.
TEST(SaveClose, TheHeldCloseGoesOnlyOnceTheSaveEndedAsTheUserMeant) {
  struct Case {
    const char* name;
    bool writing;   // the save is past its dialog
    bool stopping;  // "Stop saving and close" was pressed
    ProjectEvent event;
    std::optional<bool> close;  // none: the close is not held at all
  };
  const auto failed = [] { return ProjectEvent{ProjectEvent::Failed{"Disk full"}}; };
  Case cases[] = {
      {"still in its dialog", false, false, {ProjectEvent::Cancelled{}}, std::nullopt},
      {"saved", true, false, {ProjectEvent::Saved{}}, true},
      {"stopped, and cleaned up", true, true, {ProjectEvent::Cancelled{}}, true},
      {"failed: the window stays to tell why", true, false, failed(), false},
      {"failed while stopping", true, true, failed(), true},
      {"waiting for the user's word", true, false, {ProjectEvent::Asked{}}, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = default_studio_app(MonotonicClock::now());
    auto worker = testing::attach_project_worker(app);
    app.saving_work = SavedWork{};
    app.project_worker->busy = true;
    if (c.writing) app.project_worker->progress->value.bundle = "/p/Trip.quorlsave";
    ASSERT_EQ(hold_close_for_save(app), c.close.has_value());
    if (!c.close) {
      EXPECT_FALSE(app.save_close);
      continue;
    }
    EXPECT_EQ(held_close_answer(app), std::nullopt) << "held while the save runs";
    if (c.stopping) {
      stop_save_and_close(app);
      EXPECT_TRUE(app.project_worker->cancel->load()) << "the save is told to stop";
      EXPECT_EQ(held_close_answer(app), std::nullopt) << "held until it has cleaned up";
    }
    app.project_worker->busy = false;
    apply_project_event(app, std::move(c.event));
    EXPECT_EQ(held_close_answer(app), c.close);
    EXPECT_FALSE(app.save_close) << "the hold is over";
  }
}

}  // namespace
}  // namespace quorl
