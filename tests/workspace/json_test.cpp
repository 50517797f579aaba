// The workspace inside a project manifest: the exact JSON written, reading it
// back, and every reader error with its text.
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.h"

namespace quorl {
namespace {

using testing::expect_same_workspace;
using testing::sample_workspace;

// Spelled out by hand instead of being built from UiState, so a changed default, a renamed member
// or a new order fails the exact comparison. Whole floats keep their ".0" while integers have
// none.
constexpr const char* DEFAULT_UI_JSON =
    "{\"search\":\"\",\"picks_only\":false,\"min_rating\":0,\"develop_tab\":0,\"wheel_view\":1,"
    "\"wheel_selected\":0,\"curve_channel\":0,\"mixer_band\":0,\"crop_aspect\":0,"
    "\"edit_selected\":false,\"presets_visible\":true,\"scale\":1.0,\"pan\":[0.0,0.0],"
    "\"auto_fit\":true,\"export_png\":false,\"jpeg_quality\":95,\"prepare_view\":false,"
    "\"prepare_grid\":true}";
constexpr const char* LIBRARY_JSON = "{\"photos\":[],\"active\":null,\"next_id\":1}";

// Writes compactly, without spaces or line breaks, which the literal texts in these tests rely on.
// A failed write comes back as the error instead of a partial text.
Result<std::string> json_of(const WorkspaceState& w) {
  serial::JsonWriter writer(serial::JsonLayout::Compact);
  QUORL_CHECK(serialize_workspace_json(w, writer));
  return writer.take();
}

TEST(WorkspaceJson, AnEmptyWorkspaceIsWrittenExactly) {
  auto text = json_of(WorkspaceState{});
  ASSERT_TRUE(text) << text.error();
  // The std::string at the front is needed because two char pointers can't be added.
  EXPECT_EQ(*text, std::string("{\"library\":") + LIBRARY_JSON +
                       ",\"selection\":[],\"presets\":[],\"ui\":" + DEFAULT_UI_JSON + "}");
}

TEST(WorkspaceJson, PresetsSettingsAndViewValuesTakeTheirWrittenForms) {
  WorkspaceState w;
  Preset look = new_preset("Cool", Adjustments{}, false);
  // The wheel setting is named first here, yet the text expected below lists the exposure first:
  // the written order doesn't follow the order of insertion.
  look.included = {wheel_setting(2, Component::Luminance), setting_of(SettingKind::Exposure)};
  w.presets = {look};
  w.ui.scale = 0.25f;
  w.ui.pan = {0.0f, -12.5f};
  // The library is empty, so this path names no photo. It must be written all the same; matching
  // paths to photos is left to restoring.
  w.selection = {"/nowhere/missing.jpg"};
  auto text = json_of(w);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("\"selection\":[\"/nowhere/missing.jpg\"]"), std::string::npos);
  EXPECT_NE(text->find("\"included\":[{\"kind\":\"exposure\"},"
                       "{\"kind\":\"wheel\",\"zone\":2,\"component\":\"luminance\"}],"
                       "\"notes\":[]}"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("\"scale\":0.25,\"pan\":[0.0,-12.5]"), std::string::npos) << *text;

  // JSON has no form for infinity or NaN. The write still succeeds and puts null in their place,
  // for a lone member as well as for one inside the pan array.
  w.ui.scale = std::numeric_limits<float>::infinity();
  w.ui.pan[1] = std::numeric_limits<float>::quiet_NaN();
  auto unbounded = json_of(w);
  ASSERT_TRUE(unbounded);
  EXPECT_NE(unbounded->find("\"scale\":null,\"pan\":[0.0,null]"), std::string::npos) << *unbounded;
}

TEST(WorkspaceJson, AWrittenWorkspaceReadsBackEqualInBothForms) {
  const WorkspaceState w = sample_workspace();
  auto text = json_of(w);
  ASSERT_TRUE(text) << text.error();
  serial::JsonReader reader(*text);
  auto read = deserialize_workspace_json(reader);
  ASSERT_TRUE(read) << read.error().render();
  // Reading a workspace stops after its value, so the end of the text needs this separate check.
  ASSERT_TRUE(reader.finish());
  expect_same_workspace(*read, w);
  // Writing the value again also catches a stored member that expect_same_workspace doesn't
  // compare.
  EXPECT_EQ(json_of(*read), text);

  // The positional form: the members in their order, missing ones defaulted.
  const std::string positional = "[" + std::string(LIBRARY_JSON) + ",[\"/a.jpg\"]]";
  // Only the first two of the four members are given, the library and the selection; presets and
  // ui take their defaults.
  serial::JsonReader array_reader(positional);
  auto from_array = deserialize_workspace_json(array_reader);
  ASSERT_TRUE(from_array) << from_array.error().render();
  EXPECT_EQ(from_array->selection, std::vector<std::filesystem::path>{"/a.jpg"});
  EXPECT_EQ(from_array->ui, UiState{});
}

TEST(WorkspaceJson, APathThatIsNotUnicodeFailsTheWrite) {
  WorkspaceState w = sample_workspace();
  // The byte c3 opens a two-byte UTF-8 sequence, but the dot after it is no continuation byte, so
  // the path can't become a JSON string.
  w.library.photos[0].path = std::string("/photos/\xc3.jpg");
  auto text = json_of(w);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

TEST(WorkspaceJson, TheReaderTakesWhatTheRecordsAllow) {
  // The library is the one member without a default, so each object below needs it to be accepted
  // at all.
  const std::string lib = std::string("\"library\":") + LIBRARY_JSON;
  struct Case {
    const char* name;
    std::string text;
    // Holds only what the case changes; members not named keep the defaults of UiState, just as
    // the reader must fill them in.
    UiState ui;
    std::vector<std::filesystem::path> selection;
  } cases[] = {
      {"the library alone", "{" + lib + "}", {}, {}},
      {"members of a newer version at both levels",
       "{\"theme\":{\"a\":[1]}," + lib + ",\"ui\":{\"zoom\":3,\"search\":\"x\"}}",
       {.search = "x"},
       {}},
      {"out-of-range view values are read; the project's check refuses them",
       "{" + lib + ",\"ui\":{\"min_rating\":9,\"develop_tab\":7}}",
       {.min_rating = 9, .develop_tab = 7},
       {}},
      {"a pan of two integers",
       "{" + lib + ",\"ui\":{\"pan\":[1,-2],\"scale\":2}}",
       {.scale = 2.0f, .pan = {1.0f, -2.0f}},
       {}},
      {"a repeated selection path stays twice",
       "{" + lib + ",\"selection\":[\"/a.jpg\",\"/a.jpg\"]}",
       {},
       {"/a.jpg", "/a.jpg"}},
      {"a positional ui",
       "{" + lib + ",\"ui\":[\"y\",true]}",
       {.search = "y", .picks_only = true},
       {}},
  };
  for (const Case& c : cases) {
    serial::JsonReader reader(c.text);
    auto read = deserialize_workspace_json(reader);
    // Leaves the whole test at the first refused text, because the lines below dereference the
    // result.
    ASSERT_TRUE(read) << c.name << ": " << read.error().render();
    EXPECT_EQ(read->ui, c.ui) << c.name;
    EXPECT_EQ(read->selection, c.selection) << c.name;
    // No case names any presets, so the missing member must come out as an empty list.
    EXPECT_TRUE(read->presets.empty()) << c.name;
  }
}

TEST(WorkspaceJson, EveryReaderErrorCarriesItsTextAndPosition) {
  // With a valid library in front, a text is refused for the one thing added after it. Leaving the
  // library out gives two errors: an object reports the missing field, an empty array its invalid
  // length.
  const std::string lib = std::string("\"library\":") + LIBRARY_JSON;
  struct Case {
    std::string text;
    // A min_rating of 300 or -1 is refused here, while 9 is read in the test above: the reader
    // refuses only what the member can't hold and leaves the meaning of a value to the later
    // check.
    std::string message;  // empty: the JSON reader's own wording
  } cases[] = {
      {"3", "invalid type: integer `3`, expected struct WorkspaceState"},
      {"\"w\"", "invalid type: string \"w\", expected struct WorkspaceState"},
      {"{}", "missing field `library`"},
      {"{\"selection\":[]}", "missing field `library`"},
      {"[]", "invalid length 0, expected struct WorkspaceState with 4 elements"},
      {"{" + lib + "," + lib + "}", "duplicate field `library`"},
      {"{" + lib + ",\"ui\":{},\"ui\":{}}", "duplicate field `ui`"},
      {"{" + lib + ",\"ui\":{\"scale\":1,\"scale\":1}}", "duplicate field `scale`"},
      {"{" + lib + ",\"ui\":true}", "invalid type: boolean `true`, expected struct UiState"},
      {"{" + lib + ",\"selection\":{}}", "invalid type: map, expected a sequence"},
      {"{" + lib + ",\"selection\":[1]}", "invalid type: integer `1`, expected path string"},
      {"{" + lib + ",\"ui\":{\"pan\":3}}",
       "invalid type: integer `3`, expected an array of length 2"},
      {"{" + lib + ",\"ui\":{\"pan\":[1]}}", "invalid length 1, expected an array of length 2"},
      {"{" + lib + ",\"ui\":{\"pan\":[1,2,3]}}", ""},
      {"{" + lib + ",\"ui\":{\"min_rating\":300}}", ""},
      {"{" + lib + ",\"ui\":{\"min_rating\":-1}}", ""},
      {"{" + lib + ",\"ui\":{\"jpeg_quality\":2.5}}", ""},
      {"{" + lib + ",\"ui\":{\"picks_only\":1}}", ""},
      {"{" + lib + ",\"extra\":[1,}", ""},
      {"[" + std::string(LIBRARY_JSON) + ",[],[],{},5]", ""},
  };
  for (const Case& c : cases) {
    serial::JsonReader reader(c.text);
    auto read = deserialize_workspace_json(reader);
    ASSERT_FALSE(read) << c.text;
    // Lines count from 1, so a 0 would mean an error that never got its position.
    EXPECT_GT(read.error().line, 0u) << c.text;
    // Holds for every case, including those whose wording isn't pinned: the rendered text is the
    // bare message followed by the position.
    EXPECT_TRUE(read.error().render().starts_with(read.error().message + " at line "));
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().message, c.message) << c.text;
    }
  }
}

TEST(WorkspaceJson, TheSelectionAndUiReadersStandAlone) {
  // The space in front and the comma behind stand for a surrounding text. The reader skips the one
  // and leaves the other, so it can be used in the middle of a larger record; finish() is not
  // called for that reason.
  serial::JsonReader selection(" [\"/a.jpg\",\"/b.png\"] ,");
  auto paths = deserialize_selection_json(selection);
  ASSERT_TRUE(paths) << paths.error().render();
  EXPECT_EQ(*paths, (std::vector<std::filesystem::path>{"/a.jpg", "/b.png"}));
  serial::JsonReader ui("{\"jpeg_quality\":80}");
  auto read = deserialize_ui_state_json(ui);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->jpeg_quality, 80);
  // The default is 1, not 0, which shows that an omitted member comes from UiState and isn't
  // merely zeroed.
  EXPECT_EQ(read->wheel_view, 1u);
  // A null doesn't count as an omitted record, so it gives an error and not the defaults.
  serial::JsonReader not_ui("null");
  auto refused = deserialize_ui_state_json(not_ui);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid type: null, expected struct UiState");
}

}  // namespace
}  // namespace quorl
