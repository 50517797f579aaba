#include "app/hooks.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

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

Result<std::string> ok_preferences(const StudioApp&) { return std::string("(prefs)"); }
Result<std::string> ok_session(const StudioApp& app) {
  return write_session_text("(ws)", app.project_path);
}
Result<std::string> ok_library(const StudioApp&) { return std::string("(lib)"); }
Result<std::string> ok_presets(const StudioApp&) { return std::string("[]"); }
Result<std::string> bad(const StudioApp&) { return fail("cannot convert"); }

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
  EXPECT_EQ(store.order,
            (std::vector<std::string>{"quorl.preferences.v1", "quorl.library.v1",
                                      "quorl.presets.v1"}));
  EXPECT_EQ(store.texts["quorl.session.v2"], "(workspace:(ws),project_path:None)");
  EXPECT_EQ(store.texts["quorl.preferences.v1"], "(prefs)");
}

TEST(SaveAppState, ABenchmarkSessionWritesNothing) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  app.save_enabled = false;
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
      {"plain", "/home/u/Trip.quorlsave", "(workspace:(w),project_path:Some(\"/home/u/Trip.quorlsave\"))"},
      {"quote and backslash", "/a \"b\"\\c", "(workspace:(w),project_path:Some(\"/a \\\"b\\\"\\\\c\"))"},
      {"not Unicode", std::filesystem::path("/bad\xff" "name"), ""},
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
  StudioShellApp shell_app(std::make_unique<StudioApp>(default_studio_app(MonotonicClock::now())));
  EXPECT_EQ(shell_app.autosave_interval(), std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

TEST(SavedTexts, TheLibraryKeySurvivesARestartAndUnreadableTextCountsAsAbsent) {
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
  // Keys whose records have no stored form yet are left alone.
  EXPECT_EQ(store.order, (std::vector<std::string>{LIBRARY_KEY}));

  const Library restored = restore_stored_library(store);
  ASSERT_EQ(restored.photos.size(), 2u);
  EXPECT_EQ(restored.photos[0].path, first.path);
  EXPECT_EQ(restored.photos[0].rating, 4);
  EXPECT_TRUE(adjustments_equal(restored.photos[0].edits, first.edits));
  EXPECT_EQ(restored.photos[1].flag, Flag::Pick);
  EXPECT_EQ(restored.active, std::optional<PhotoId>(2));

  for (const char* text : {"", "(photos:[", "not a library", "(photos:[],photos:[])"}) {
    SCOPED_TRACE(text);
    RecordingStore broken;
    broken.texts[LIBRARY_KEY] = text;
    EXPECT_TRUE(restore_stored_library(broken).photos.empty());
  }
  EXPECT_TRUE(restore_stored_library(RecordingStore{}).photos.empty());
}

}  // namespace
}  // namespace quorl
