// The assistant's tools on a real application object: what each reads and
// changes, the guards of the editing tools, and every refusal with its exact
// text and the editor left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands.h"
#include "app/frame.h"
#include "fixtures.h"
#include "grading/adjustments_serial.h"
#include "serial/json_writer.h"
#include "tests/support/results.h"
#include "ui/assistant/assistant.h"

namespace quorl {
namespace {

using serial::JsonObject;
using serial::JsonValue;
using test::app_with_photos;
using test::json;
using test::with_revision;

// Runs a tool that is expected to succeed and returns its value. On a refusal the test fails with
// the tool's own error text, and the caller gets a default value.
JsonValue run(StudioApp& app, std::string_view name, const JsonValue& arguments) {
  auto result = run_assistant_tool(app, name, arguments);
  EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error());
  return result ? *result : JsonValue();
}

// The counterpart of run: an unexpected success is reported with its arguments and gives an empty
// string, which then fails the caller's comparison with the expected message as well.
std::string refusal(StudioApp& app, std::string_view name, const JsonValue& arguments) {
  auto result = run_assistant_tool(app, name, arguments);
  EXPECT_FALSE(result) << name << " " << serial::write_json(arguments);
  return result ? std::string() : result.error();
}

std::vector<std::string> labels(const Photo& photo) {
  std::vector<std::string> out;
  for (const Step& step : photo.history.steps) out.push_back(step.label);
  return out;
}

// The id is read from the arguments or taken from the active photo; whether such a photo exists is
// not decided here, since the function is given no library.
TEST(AssistantTools, PhotoIdIsTheArgumentElseTheActivePhoto) {
  struct Case {
    const char* arguments;
    std::optional<PhotoId> active;
    std::variant<PhotoId, std::string> expected;
  };
  // The largest unsigned 64-bit value is accepted and the next one up is refused. Zero passes
  // despite the wording of the message and is left for the later lookup to turn away. 3.0 and 3e0
  // are refused although they equal 3, and an explicit null is an error, not a missing id that
  // falls back to the active photo.
  const std::vector<Case> cases = {
      {R"({"photo_id":3})", 1, PhotoId{3}},
      {R"({"photo_id":0})", 1, PhotoId{0}},
      {R"({"photo_id":18446744073709551615})", std::nullopt, PhotoId{18446744073709551615u}},
      {"{}", 4, PhotoId{4}},
      {"[5]", 4, PhotoId{4}},  // not an object: no arguments at all
      {"null", std::nullopt, std::string("Import and select a photo first")},
      {R"({"photo_id":3.0})", 1, std::string("photo_id must be a positive integer")},
      {R"({"photo_id":3e0})", 1, std::string("photo_id must be a positive integer")},
      {R"({"photo_id":"3"})", 1, std::string("photo_id must be a positive integer")},
      {R"({"photo_id":-1})", 1, std::string("photo_id must be a positive integer")},
      {R"({"photo_id":null})", 1, std::string("photo_id must be a positive integer")},
      {R"({"photo_id":18446744073709551616})", 1,
       std::string("photo_id must be a positive integer")},
  };
  for (const Case& c : cases) {
    // The error is a plain message, so the expected value is either an id or that text.
    auto id = photo_id_argument(c.active, json(c.arguments));
    if (std::holds_alternative<PhotoId>(c.expected)) {
      ASSERT_TRUE(id) << c.arguments << ": " << id.error();
      EXPECT_EQ(*id, std::get<PhotoId>(c.expected)) << c.arguments;
    } else {
      ASSERT_FALSE(id) << c.arguments;
      EXPECT_EQ(id.error(), std::get<std::string>(c.expected)) << c.arguments;
    }
  }
}

TEST(AssistantTools, PhotoStateDescribesThePhoto) {
  StudioApp app = app_with_photos(2);
  Photo& photo = app.library.photos[1];
  photo.flag = Flag::Pick;
  photo.rating = 4;
  photo.edits.exposure = 0.5f;
  // Adds a second step after "Original", which is where the cursor of 1 and the length of 2 below
  // come from.
  record_history_step(photo.history, photo.edits, "Brighter");
  photo.revision = 7;
  test::cache_preview(app, 2, 64, 40);

  auto state = photo_state_json(app, 2);
  ASSERT_TRUE(state) << state.error();
  // The whole object is compared, so a key added to the state or taken out of it fails this test
  // until it is listed here.
  JsonObject expected;
  expected.set("edits", adjustments_to_value(photo.edits));
  expected.set("flag", "Pick");
  expected.set("history_cursor", 1);
  expected.set("history_length", 2);
  expected.set("id", 2);
  expected.set("name", "photo-2.jpg");
  expected.set("preview_dimensions", json("[64,40]"));
  expected.set("preview_ready", true);
  expected.set("rating", 4);
  // Revision text is the workspace id, the photo id and the photo's counter joined by slashes;
  // photo 2 at counter 7 ends in "/2/7".
  expected.set("revision", app.workspace_id + "/2/7");
  expected.set("source_dimensions", json("[128,80]"));
  EXPECT_EQ(JsonValue(*state), JsonValue(expected));

  // Evicted pixels keep the sizes known; a photo never loaded has none.
  take_preview(app.preview_cache, 2);
  EXPECT_EQ(*quorl::test::value_of(photo_state_json(app, 2)).find("preview_ready"),
            JsonValue(false));
  EXPECT_EQ(*quorl::test::value_of(photo_state_json(app, 2)).find("source_dimensions"),
            json("[128,80]"));
  // The key is present with a null value, not left out.
  EXPECT_TRUE(
      quorl::test::value_of(photo_state_json(app, 1)).find("preview_dimensions")->is_null());
  EXPECT_EQ(quorl::test::error_of(photo_state_json(app, 9)), "Unknown imported photo");
}

// Covers the state with an active photo, with another photo asked for by id, and with none active.
TEST(AssistantTools, EditorStateNamesTheActivePhotoPresetsAndWorkspace) {
  StudioApp app = app_with_photos(3);
  app.presets.push_back(new_preset("Warm", Adjustments{}, false));
  app.presets.push_back(new_preset("Cool", Adjustments{}, false));
  JsonValue state = run(app, "get_editor_state", json("{}"));
  EXPECT_EQ(*state.find("active_photo_id"), JsonValue(1));
  EXPECT_EQ(*state.find("photo")->find("id"), JsonValue(1));
  EXPECT_EQ(*state.find("photo_count"), JsonValue(3));
  EXPECT_EQ(*state.find("presets"),
            json(R"([{"index":0,"name":"Warm"},{"index":1,"name":"Cool"}])"));
  EXPECT_EQ(*state.find("workspace"), JsonValue("Develop"));
  EXPECT_EQ(*state.find("workspace_id"), JsonValue(app.workspace_id));
  EXPECT_EQ(*run(app, "get_editor_state", json(R"({"photo_id":3})")).find("photo")->find("id"),
            JsonValue(3));

  // With no active photo the tool still succeeds and reports null, unlike the editing tools, which
  // refuse. An explicit id that is unknown or malformed is refused even so.
  app.library.active.reset();
  app.prepare_view = true;
  state = run(app, "get_editor_state", json("{}"));
  EXPECT_TRUE(state.find("active_photo_id")->is_null());
  EXPECT_TRUE(state.find("photo")->is_null());
  EXPECT_EQ(*state.find("workspace"), JsonValue("Prepare"));
  EXPECT_EQ(refusal(app, "get_editor_state", json(R"({"photo_id":9})")), "Unknown imported photo");
  EXPECT_EQ(refusal(app, "get_editor_state", json(R"({"photo_id":"1"})")),
            "photo_id must be a positive integer");
}

TEST(AssistantTools, ListPhotosPagesThroughTheWholeLibrary) {
  StudioApp app = app_with_photos(250);
  // The gallery's filters hide every photo; the list still has them all.
  app.search = "nothing matches";
  app.min_rating = 5;
  struct Case {
    const char* arguments;
    std::size_t count;
    PhotoId first;
    JsonValue next;
  };
  // The limit defaults to 100 and is held between 1 and 200, so 0 gives one photo and 500 gives
  // 200. Negative, fractional or textual numbers count as not given. next_offset is null once the
  // page reaches the end: 150 + 100 is 250, the whole library, while 100 + 100 leaves 50 and gives
  // 200. An offset at or past the end is an empty page, not a refusal.
  const std::vector<Case> cases = {
      {"{}", 100, 1, JsonValue(100)},
      {R"({"offset":200})", 50, 201, JsonValue()},
      {R"({"offset":150,"limit":100})", 100, 151, JsonValue()},
      {R"({"offset":100,"limit":100})", 100, 101, JsonValue(200)},
      {R"({"limit":0})", 1, 1, JsonValue(1)},
      {R"({"limit":500})", 200, 1, JsonValue(200)},
      {R"({"limit":-5})", 100, 1, JsonValue(100)},
      {R"({"limit":2.5,"offset":"3"})", 100, 1, JsonValue(100)},
      {R"({"offset":249})", 1, 250, JsonValue()},
      {R"({"offset":250})", 0, 0, JsonValue()},
      {R"({"offset":99999999999})", 0, 0, JsonValue()},
  };
  for (const Case& c : cases) {
    JsonValue page = run(app, "list_photos", json(c.arguments));
    const auto& photos = *page.find("photos")->as_array();
    ASSERT_EQ(photos.size(), c.count) << c.arguments;
    // An empty page has no first photo to look at; the 0 in those cases is a filler.
    if (c.count > 0) {
      EXPECT_EQ(*photos[0].find("id"), JsonValue(c.first)) << c.arguments;
    }
    EXPECT_EQ(*page.find("next_offset"), c.next) << c.arguments;
    EXPECT_EQ(*page.find("workspace_id"), JsonValue(app.workspace_id));
  }
  // The rating is set directly, without a history step, so the revision in the expected entry
  // still ends in 0.
  app.library.photos[0].rating = 2;
  EXPECT_EQ(run(app, "list_photos", json(R"({"limit":1})")).find("photos")->as_array()->front(),
            json(R"({"flag":"None","id":1,"name":"photo-1.jpg","rating":2,"revision":")" +
                 app.workspace_id + R"(/1/0"})"));
}

TEST(AssistantTools, SelectPhotoShowsItWithoutTouchingHistory) {
  StudioApp app = app_with_photos(3);
  // These filters would hide photo 2: its name does not contain "photo-1" and it is not flagged as
  // a pick. Selecting it therefore has to clear them, or the chosen photo would not show in the
  // gallery.
  app.search = "photo-1";
  app.picks_only = true;
  app.min_rating = 3;
  app.reveal_active = false;
  const auto before = test::photo_records(app);
  const std::string workspace = app.workspace_id;

  // The workspace id is required. Leaving it out gets the same refusal as a wrong one, because
  // photo ids are small numbers that start over in each library, and an id from an earlier listing
  // could name a different photo.
  EXPECT_EQ(refusal(app, "select_photo", json(R"({"photo_id":2})")),
            "Workspace changed; list photos again");
  EXPECT_EQ(refusal(app, "select_photo", json(R"({"photo_id":2,"workspace_id":"0a"})")),
            "Workspace changed; list photos again");
  EXPECT_EQ(
      refusal(app, "select_photo", json(R"({"photo_id":"2","workspace_id":")" + workspace + "\"}")),
      "photo_id must be a positive integer");
  EXPECT_EQ(
      refusal(app, "select_photo", json(R"({"photo_id":9,"workspace_id":")" + workspace + "\"}")),
      "Unknown imported photo");
  // None of the four refusals moved the selection.
  EXPECT_EQ(app.library.active, PhotoId{1});

  // The guard is for edits only: a reading tool runs in the middle of a drag.
  app.manual_edit_in_progress = true;
  JsonValue state =
      run(app, "select_photo", json(R"({"photo_id":2,"workspace_id":")" + workspace + "\"}"));
  EXPECT_EQ(*state.find("id"), JsonValue(2));
  EXPECT_EQ(app.library.active, PhotoId{2});
  EXPECT_EQ(app.library.selection, std::set<PhotoId>{2});
  EXPECT_EQ(app.search, "");
  EXPECT_FALSE(app.picks_only);
  EXPECT_EQ(app.min_rating, 0);
  EXPECT_TRUE(app.reveal_active);
  EXPECT_EQ(test::photo_records(app), before);
}

// Each case starts from a fresh app, makes one refused call, and compares both photos and the
// status with the state before it.
TEST(AssistantTools, EditingToolsRefuseAndChangeNothing) {
  // The exposure is written without a history step. A refusal that recorded this pending edit on
  // its way out would show up as an extra label or a higher revision.
  auto make_app = [] {
    StudioApp app = app_with_photos(2);
    app.library.photos[0].edits.exposure = 0.5f;  // a pending manual edit
    return app;
  };
  StudioApp app = make_app();
  const auto before = test::photo_records(app);
  const std::string current = quorl::test::value_of(photo_revision(app, 1));
  // One above the current counter. The number is higher rather than lower, so the match has to be
  // exact and not merely recent enough.
  const std::string stale =
      app.workspace_id + "/1/" + std::to_string(app.library.photos[0].revision + 1);
  const std::string patch = R"({"patch":{"exposure":1}})";

  struct Case {
    const char* name;
    std::function<void(StudioApp&)> arrange;
    std::string tool;
    JsonValue arguments;
    std::string message;
  };
  auto none = [](StudioApp&) {};
  // Adds the valid revision, so that a case gets past the revision guard and reaches the check it
  // is about.
  auto revised = [&](std::string text) {
    JsonValue a = json(text);
    a.as_object()->set("expected_revision", current);
    return a;
  };
  // The order of the checks shows in the cases. An unknown tool with no active photo reports the
  // missing photo, and photo 0 without a revision reports the missing photo and not a conflict. So
  // the photo is settled before the revision, and the revision before the tool's name and its own
  // arguments.
  const std::vector<Case> cases = {
      {"a slider being dragged", [](StudioApp& a) { a.manual_edit_in_progress = true; },
       "apply_edits", revised(patch), kManualEditUnderWay},
      {"the crop tool open", [](StudioApp& a) { a.crop_tool_active = true; }, "undo", revised("{}"),
       kManualEditUnderWay},
      {"a sampler armed",
       [](StudioApp& a) {
         // A pending return view counts as a manual edit under way, just like a drag or the open
         // crop tool.
         a.return_view = ReturnView{1, {}, PickerMode::Neutral};
       },
       "rotate_photo", revised(R"({"clockwise":true})"), kManualEditUnderWay},
      {"no photo active", [](StudioApp& a) { a.library.active.reset(); }, "apply_edits",
       json(patch), "Import and select a photo first"},
      {"an unknown tool with no photo", [](StudioApp& a) { a.library.active.reset(); },
       "export_originals", json("{}"), "Import and select a photo first"},
      {"a bad photo id", none, "redo", json(R"({"photo_id":1.5})"),
       "photo_id must be a positive integer"},
      {"a photo that is gone", none, "apply_edits", json(R"({"photo_id":0})"),
       "Photo no longer exists; list photos again"},
      {"no revision", none, "apply_edits", json(patch), kRevisionConflict},
      {"a revision that is not text", none, "undo", json(R"({"expected_revision":7})"),
       kRevisionConflict},
      {"a stale revision", none, "apply_edits",
       [&] {
         JsonValue a = json(patch);
         a.as_object()->set("expected_revision", stale);
         return a;
       }(),
       kRevisionConflict},
      {"another workspace's revision", none, "apply_edits",
       [&] {
         JsonValue a = json(patch);
         // The photo id and the counter are those of the current revision; the workspace part
         // alone makes it a conflict.
         a.as_object()->set("expected_revision", std::string(48, 'f') + "/1/0");
         return a;
       }(),
       kRevisionConflict},
      {"an unknown tool", none, "export_originals", revised("{}"), "Unknown editor tool"},
      {"no patch", none, "apply_edits", revised("{}"), "Missing patch"},
      {"an empty patch", none, "apply_edits", revised(R"({"patch":{}})"),
       "patch must be a nonempty parameter object"},
      {"an invalid patch", none, "apply_edits", revised(R"({"patch":{"exposure":9}})"),
       "Parameters exceed editor ranges or contain an invalid crop / curve"},
      {"a misspelt parameter", none, "apply_edits", revised(R"({"patch":{"exposre":1}})"),
       "Unknown parameter: exposre"},
      {"no direction", none, "rotate_photo", revised("{}"), "clockwise must be a boolean"},
      {"a direction that is not a boolean", none, "rotate_photo", revised(R"({"clockwise":1})"),
       "clockwise must be a boolean"},
      {"no preset index", none, "apply_preset", revised("{}"), "Missing preset_index"},
      {"a preset that does not exist", none, "apply_preset", revised(R"({"preset_index":0})"),
       "Unknown saved preset"},
  };
  for (const Case& c : cases) {
    StudioApp copy = make_app();
    // The revision texts were made from the first app and begin with its workspace id. The copy
    // must share that id, or the cases with a valid revision would end as conflicts before
    // reaching their own check.
    copy.workspace_id = app.workspace_id;
    c.arrange(copy);
    EXPECT_EQ(refusal(copy, c.tool, c.arguments), c.message) << c.name;
    EXPECT_EQ(test::photo_records(copy), before) << c.name;
    // A successful edit writes its label to the status, so an empty one shows that no tool got
    // that far.
    EXPECT_FALSE(copy.status.has_value()) << c.name;
  }
}

TEST(AssistantTools, ApplyEditsRecordsOneLabelledStepAndRaisesTheRevision) {
  StudioApp app = app_with_photos(2);
  app.library.photos[0].edits.contrast = 1.4f;  // a pending manual edit

  JsonValue state = run(app, "apply_edits",
                        with_revision(app, 1, R"({"patch":{"exposure":1.5},"label":"Brighter"})"));
  const Photo& photo = app.library.photos[0];
  EXPECT_EQ(photo.edits.exposure, 1.5f);
  EXPECT_EQ(photo.edits.contrast, 1.4f) << "a patch changes only what it names";
  // The contrast that was pending and the patched exposure end up in one step, and the counter
  // rises by one, not two.
  EXPECT_EQ(labels(photo), (std::vector<std::string>{"Original", "Assistant: Brighter"}));
  EXPECT_EQ(photo.revision, 1u);
  EXPECT_TRUE(adjustments_equal(app.edit_baselines.at(1), photo.edits));
  EXPECT_EQ(app.status, "Assistant: Brighter");
  EXPECT_EQ(*state.find("revision"), JsonValue(quorl::test::value_of(photo_revision(app, 1))));
  EXPECT_EQ(*state.find("edits"), adjustments_to_value(photo.edits));

  // The old revision is spent.
  JsonValue old = json(R"({"patch":{"exposure":1}})");
  // Spells out the revision the photo had before the first call, as a client that missed the
  // answer would still hold it.
  old.as_object()->set("expected_revision", app.workspace_id + "/1/0");
  EXPECT_EQ(refusal(app, "apply_edits", old), kRevisionConflict);

  // Values it already has: no step, the same revision, the status all the same.
  app.status.reset();
  // The revision is fetched anew here, so the call passes the guard and what is tested is a patch
  // with no effect.
  state = run(app, "apply_edits", with_revision(app, 1, R"({"patch":{"exposure":1.5}})"));
  EXPECT_EQ(photo.history.steps.size(), 2u);
  EXPECT_EQ(photo.revision, 1u);
  EXPECT_EQ(app.status, "Assistant: Develop settings");

  // A long label keeps its first 90 characters; a label that is not text
  // counts as none.
  const std::string long_label =
      std::string(85, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + "bbbbbbbbbb";
  run(app, "apply_edits", [&] {
    JsonValue a = with_revision(app, 1, R"({"patch":{"exposure":2}})");
    a.as_object()->set("label", long_label);
    return a;
  }());
  // The limit counts characters, not bytes: 85 letters and five two-byte characters make 90
  // characters in 95 bytes, and the ten b's are cut. A cut at 90 bytes would fall in the middle of
  // the third accented character.
  EXPECT_EQ(photo.history.steps.back().label,
            "Assistant: " + std::string(85, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  run(app, "apply_edits", with_revision(app, 1, R"({"patch":{"exposure":2.5},"label":5})"));
  EXPECT_EQ(photo.history.steps.back().label, "Assistant: Develop settings");
}

TEST(AssistantTools, EditsOnTheActivePhotoBringItIntoView) {
  struct Case {
    const char* name;
    std::string tool;
    const char* arguments;
    PhotoId photo;
    bool prepare_before;
    bool prepare_after, grid_after, fit_after;
  };
  // An edit of the active photo leaves Prepare, and the view is refitted if that switch happened
  // or the crop changed; otherwise the user's zoom stays. A turn goes the other way, into Prepare
  // with the grid off, and refits. Changes to a photo that is not active leave all three settings
  // as they were.
  const std::vector<Case> cases = {
      {"an edit while Prepare shows", "apply_edits", R"({"patch":{"exposure":1}})", 1, true, false,
       true, true},
      {"an edit while Develop shows", "apply_edits", R"({"patch":{"exposure":1}})", 1, false, false,
       true, false},
      {"a crop edit refits", "apply_edits", R"({"patch":{"crop":{"width":0.5}}})", 1, false, false,
       true, true},
      {"a turn while Develop shows", "rotate_photo", R"({"clockwise":false})", 1, false, true,
       false, true},
      {"an edit of another photo", "apply_edits", R"({"patch":{"exposure":1}})", 2, true, true,
       true, false},
      {"a turn of another photo", "rotate_photo", R"({"clockwise":true})", 2, false, false, true,
       false},
  };
  for (const Case& c : cases) {
    StudioApp app = app_with_photos(2);
    app.prepare_view = c.prepare_before;
    // The grid starts on and the fit starts off in each case, so a change in either comes from the
    // tool.
    app.prepare_grid = true;
    app.view = {2.0f, {10.0f, 5.0f}, false};
    app.focus_mode = false;
    JsonValue arguments = with_revision(app, c.photo, c.arguments);
    // Photo 1 is active, so without an explicit id a revision of photo 2 would be checked against
    // the wrong photo.
    arguments.as_object()->set("photo_id", JsonValue(c.photo));
    run(app, c.tool, arguments);
    EXPECT_EQ(app.prepare_view, c.prepare_after) << c.name;
    EXPECT_EQ(app.prepare_grid, c.grid_after) << c.name;
    EXPECT_EQ(app.view.auto_fit, c.fit_after) << c.name;
  }
}

TEST(AssistantTools, RotateTurnsThePhotoAndItsCrop) {
  StudioApp app = app_with_photos(1);
  app.library.photos[0].edits.crop = {0.0f, 0.1f, 0.2f, 0.5f, 0.6f};
  app.focus_mode = true;
  // Fills in the view that focus mode keeps for its end, so the tool meets the state of a focus
  // mode entered from photo 1.
  app.focus_saved_view = std::pair{std::optional<PhotoId>(1), ViewTransform{3.0f, {1, 1}, false}};
  run(app, "rotate_photo", with_revision(app, 1, R"({"clockwise":true})"));
  const Photo& photo = app.library.photos[0];
  EXPECT_EQ(photo.edits.rotation, 1);
  Adjustments expected{};
  expected.crop = {0.0f, 0.1f, 0.2f, 0.5f, 0.6f};
  // The expected crop comes from the same quarter-turn function on an equal starting crop, so the
  // test holds the tool to that function and not to numbers copied here.
  rotate_crop_quarter_turn(expected, true);
  EXPECT_TRUE(adjustments_equal(photo.edits, expected));
  EXPECT_EQ(labels(photo).back(), "Assistant: rotate");
  EXPECT_EQ(app.status, "Assistant: rotate");
  EXPECT_FALSE(app.focus_mode) << "the photo is shown in Prepare, so focus mode ends";
}

// A rotated crop that leaves the photo is fitted inside it by the tool, not
// by the frame after the answer: the answer, the one history step and the
// revision are what the next frames keep.
TEST(AssistantTools, ARotatedCropIsFittedBeforeTheAnswer) {
  struct Case {
    const char* tool;
    const char* arguments;
    int rotation;  // quarter turns before the call
  };
  const Case cases[] = {
      {"apply_edits", R"({"patch":{"crop":{"angle":-6}}})", 0},
      {"apply_edits", R"({"patch":{"crop":{"angle":30,"x":0.1,"width":0.9}}})", 1},
      {"rotate_photo", R"({"clockwise":false})", 0},
  };
  for (const Case& c : cases) {
    StudioApp app = app_with_photos(1);
    // Gives the photo a size with unequal sides, 300 by 200 from a source of 600 by 400, so a
    // quarter turn changes the shape the crop must fit.
    test::cache_preview(app, 1, 300, 200);
    Photo& photo = app.library.photos[0];
    photo.edits.rotation = c.rotation;
    // rotate_photo takes no angle, so the tilt has to be in place before the call.
    if (std::string_view(c.tool) == "rotate_photo") photo.edits.crop.angle = 10.0f;
    // Brings the baseline in line with the settings made by hand, so they do not stand as an
    // unrecorded edit and the one new step is the tool's.
    app.edit_baselines[1] = photo.edits;
    const JsonValue state = run(app, c.tool, with_revision(app, 1, c.arguments));
    // Copied now, because the frames below work on the same photo and could change its crop.
    const Crop answered = photo.edits.crop;

    // The frames after it: the crop repair and the history bookkeeping.
    for (int frame = 0; frame < 2; ++frame) {
      // Two rounds, so a repair that shifted the crop a little each time would show in the edits,
      // the step count or the revision.
      repair_rotated_crops(app);
      commit_frame_edits(app, false);
    }
    EXPECT_EQ(*state.find("edits"), adjustments_to_value(photo.edits)) << c.arguments;
    EXPECT_EQ(*state.find("revision"), JsonValue(quorl::test::value_of(photo_revision(app, 1))))
        << c.arguments;
    EXPECT_EQ(labels(photo).size(), 2u) << c.arguments << ": " << labels(photo).back();
    EXPECT_EQ(photo.revision, 1u) << c.arguments;
    EXPECT_LT(answered.width * answered.height, 1.0f) << c.arguments << ": the crop was fitted";
  }
}

TEST(AssistantTools, HistoryMovesAndTheirRefusals) {
  StudioApp app = app_with_photos(1);
  Photo& photo = app.library.photos[0];
  run(app, "apply_edits", with_revision(app, 1, R"({"patch":{"exposure":1},"label":"one"})"));
  run(app, "apply_edits", with_revision(app, 1, R"({"patch":{"exposure":2},"label":"two"})"));
  // Gives the preset undo list something to lose; a history move has to empty it.
  app.preset_undo.push_back({1, Adjustments{}});

  JsonValue history = run(app, "get_history", json("{}"));
  EXPECT_EQ(*history.find("cursor"), JsonValue(2));
  EXPECT_EQ(*history.find("photo_id"), JsonValue(1));
  EXPECT_EQ(*history.find("revision"), JsonValue(quorl::test::value_of(photo_revision(app, 1))));
  const auto& steps = *history.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(*steps[1].find("label"), JsonValue("Assistant: one"));
  EXPECT_EQ(*steps[2].find("current"), JsonValue(true));
  EXPECT_EQ(*steps[0].find("current"), JsonValue(false));
  EXPECT_EQ(*steps[2].find("index"), JsonValue(2));
  EXPECT_EQ(*steps[2].find("time_ms"), JsonValue(photo.history.steps[2].time_ms));
  // This tool words the refusal in its own way, without "imported".
  EXPECT_EQ(refusal(app, "get_history", json(R"({"photo_id":5})")), "Unknown photo");

  const std::uint64_t revision = photo.revision;
  JsonValue state = run(app, "undo", with_revision(app, 1));
  EXPECT_EQ(photo.edits.exposure, 1.0f);
  EXPECT_EQ(photo.history.cursor, 1u);
  // Undo moves the counter forward, from 2 to 3, and does not return to the older number. A
  // revision text from before the undo therefore stays spent even when the settings look the same
  // again.
  EXPECT_EQ(photo.revision, revision + 1);
  EXPECT_EQ(*state.find("history_cursor"), JsonValue(1));
  EXPECT_EQ(app.status, "Assistant restored an edit history state");
  EXPECT_TRUE(app.preset_undo.empty());

  // Each move spends the revision, so each call fetches a new one.
  run(app, "redo", with_revision(app, 1));
  EXPECT_EQ(photo.edits.exposure, 2.0f);
  EXPECT_EQ(refusal(app, "redo", with_revision(app, 1)), "No redo state");
  run(app, "restore_history", with_revision(app, 1, R"({"index":0})"));
  EXPECT_EQ(photo.edits.exposure, 0.0f);
  EXPECT_EQ(refusal(app, "undo", with_revision(app, 1)), "Already at the original state");
  // Three steps have indexes 0 to 2, so 3 is well formed but out of range, while -1 does not count
  // as an index at all and gets the message for a missing one.
  EXPECT_EQ(refusal(app, "restore_history", with_revision(app, 1, R"({"index":3})")),
            "History index is no longer available");
  EXPECT_EQ(refusal(app, "restore_history", with_revision(app, 1, R"({"index":-1})")),
            "Missing history index");
  // Going back to step 0 moves the cursor and keeps the later steps, so they could still be
  // redone.
  EXPECT_EQ(labels(photo),
            (std::vector<std::string>{"Original", "Assistant: one", "Assistant: two"}));

  // A pending manual edit is recorded first; undo then steps back over it.
  photo.edits.exposure = 0.75f;
  // The cursor is at 0 here. The 0.75 is recorded as a new step 1, which replaces "one" and "two",
  // and the undo then returns to step 0. That leaves two labels and an exposure of 0.
  run(app, "undo", with_revision(app, 1));
  EXPECT_EQ(labels(photo).size(), 2u) << "the redo branch gave way to the recorded edit";
  EXPECT_EQ(photo.edits.exposure, 0.0f);
}

TEST(AssistantTools, ApplyPresetCopiesItsIncludedSettings) {
  StudioApp app = app_with_photos(1);
  app.prepare_view = true;
  Adjustments look{};
  look.exposure = 1.25f;
  look.crop = {0.0f, 0.0f, 0.0f, 0.5f, 0.5f};
  // The last argument leaves the crop out, so the half-size crop of the look must not reach the
  // photo, whose crop width stays 1.
  app.presets.push_back(new_preset("Bright", look, false));  // crop not included
  Preset broken = new_preset("Broken", look, false);
  // Set after the preset was made, and far outside the range: an exposure of 9 is already refused
  // in a patch.
  broken.settings.exposure = 40.0f;
  app.presets.push_back(broken);

  run(app, "apply_preset", with_revision(app, 1, R"({"preset_index":0})"));
  const Photo& photo = app.library.photos[0];
  EXPECT_EQ(photo.edits.exposure, 1.25f);
  EXPECT_EQ(photo.edits.crop.width, 1.0f);
  EXPECT_EQ(labels(photo).back(), "Assistant preset: Bright");
  EXPECT_EQ(app.status, "Assistant preset: Bright");
  EXPECT_FALSE(app.prepare_view);

  // An invalid preset applies nothing and adds no step.
  const auto before = test::photo_records(app);
  // Unlike an invalid patch, an invalid preset is not refused. The call succeeds and the status
  // names the preset, so a client learns from the unchanged revision and edits that nothing was
  // applied.
  run(app, "apply_preset", with_revision(app, 1, R"({"preset_index":1})"));
  EXPECT_EQ(test::photo_records(app), before);
  EXPECT_EQ(app.status, "Assistant preset: Broken");
}

}  // namespace
}  // namespace quorl
