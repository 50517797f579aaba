// The stored session: exact written forms, what the reader accepts and
// refuses, the bounds of a restored workspace and its live form.
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.h"

namespace quorl {
namespace {

using testing::expect_same_workspace;
using testing::sample_workspace;

// The same defaults as in the JSON form but in the session's own notation: member names without
// quotes, records in parentheses, and the pan as a pair in parentheses instead of an array.
constexpr const char* DEFAULT_UI =
    "(search:\"\",picks_only:false,min_rating:0,develop_tab:0,wheel_view:1,wheel_selected:0,"
    "curve_channel:0,mixer_band:0,crop_aspect:0,edit_selected:false,presets_visible:true,"
    "scale:1.0,pan:(0.0,0.0),auto_fit:true,export_png:false,jpeg_quality:95,prepare_view:false,"
    "prepare_grid:true)";
// An absent value is None here, and a present one is wrapped in Some(...).
constexpr const char* EMPTY_LIBRARY = "(photos:[],active:None,next_id:1)";

// Builds the smallest session around a ui record: only the library is required, while selection,
// presets and project_path are left to their defaults. "()" gives
// "(workspace:(library:(photos:[],active:None,next_id:1),ui:()))".
std::string session_with_ui(const std::string& ui) {
  return std::string("(workspace:(library:") + EMPTY_LIBRARY + ",ui:" + ui + "))";
}

TEST(SessionText, AnEmptySessionIsWrittenExactly) {
  auto text = write_session_store(SessionState{});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, std::string("(workspace:(library:") + EMPTY_LIBRARY +
                       ",selection:[],presets:[],ui:" + DEFAULT_UI + "),project_path:None)");
  SessionState with_path;
  // The path holds two backslashes, each doubled in this literal. The writer escapes them once
  // more, so the text holds four and the literal compared below needs eight.
  with_path.project_path = "C:\\Photos\\Trip.quorlsave";
  auto path_text = write_session_store(with_path);
  ASSERT_TRUE(path_text);
  // Only the end is compared, as the workspace in front of it was checked in full above.
  EXPECT_TRUE(path_text->ends_with(",project_path:Some(\"C:\\\\Photos\\\\Trip.quorlsave\"))"))
      << *path_text;
}

TEST(SessionText, AWrittenSessionReadsBackWithEveryMember) {
  SessionState session{sample_workspace(), "/projects/roll 1.quorlsave"};
  auto text = write_session_store(session);
  ASSERT_TRUE(text) << text.error();
  auto read = read_session_store(*text);
  ASSERT_TRUE(read) << read.error().render();
  expect_same_workspace(read->workspace, session.workspace);
  EXPECT_EQ(read->project_path, session.project_path);
  // The same value always gives the same text.
  EXPECT_EQ(write_session_store(*read), text);
}

TEST(SessionText, TheReaderTakesMissingUnknownAndOtherwiseWrittenMembers) {
  // The cases together show what is optional in the notation: the type name before a record, a
  // comma after the last member, spaces and line breaks, and the decimal point of a float. Unknown
  // members are skipped whatever they hold.
  struct Case {
    const char* name;
    std::string text;
    UiState ui;
    std::optional<std::filesystem::path> project_path;
  } cases[] = {
      {"no ui member", std::string("(workspace:(library:") + EMPTY_LIBRARY + "))", {}, {}},
      {"an empty ui record", session_with_ui("()"), {}, {}},
      {"a ui with a search only", session_with_ui("(search:\"roll\")"), {.search = "roll"}, {}},
      {"unknown members at every level",
       std::string("SessionState(theme:\"dark\",workspace:WorkspaceState(extra:[1,2],library:") +
           EMPTY_LIBRARY + ",ui:UiState(zoom:3,jpeg_quality:100,)),)",
       {.jpeg_quality = 100},
       {}},
      {"spaces, line breaks and a pan of two integers",
       "( workspace : ( library : " + std::string(EMPTY_LIBRARY) +
           " , ui : ( pan : ( 2 , -3 ) ,\n scale : 32.0 ) ) )",
       {.scale = 32.0f, .pan = {2.0f, -3.0f}},
       {}},
      {"a project folder with doubled backslashes",
       std::string("(workspace:(library:") + EMPTY_LIBRARY +
           "),project_path:Some(\"C:\\\\Photos\\\\Trip.quorlsave\"))",
       {},
       std::filesystem::path("C:\\Photos\\Trip.quorlsave")},
  };
  for (const Case& c : cases) {
    auto read = read_session_store(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().render();
    EXPECT_EQ(read->workspace.ui, c.ui) << c.name;
    EXPECT_EQ(read->project_path, c.project_path) << c.name;
    // No case writes a selection or presets, so both must be empty by default.
    EXPECT_TRUE(read->workspace.selection.empty()) << c.name;
    EXPECT_TRUE(read->workspace.presets.empty()) << c.name;
  }
}

TEST(SessionText, TheReaderRefusesMalformedTexts) {
  // This library is valid by itself, so the texts built on it are refused only for what is added:
  // a repeated member, a path without Some, trailing text, a wrong type name or a missing
  // parenthesis.
  const std::string library = std::string("library:") + EMPTY_LIBRARY;
  const std::string texts[] = {
      session_with_ui("(scale:1.0,scale:1.0)"),
      session_with_ui("(min_rating:300)"),
      session_with_ui("(develop_tab:-1)"),
      session_with_ui("(picks_only:1)"),
      session_with_ui("(pan:[0.0,0.0])"),
      session_with_ui("(pan:(1.0))"),
      session_with_ui("(pan:(1.0,2.0,3.0))"),
      "(workspace:())",
      "(workspace:(selection:[]))",
      "(project_path:None)",
      "(workspace:(" + library + "),workspace:(" + library + "))",
      "(workspace:(" + library + ",selection:[],selection:[]))",
      "(workspace:(" + library + "),project_path:\"C:\\\\x\")",
      "(workspace:(" + library + ")) trailing",
      "Session(workspace:(" + library + "))",
      "(workspace:(" + library + ")",
  };
  // A refusal is all that is asked for; the wording of these errors isn't pinned here. The text
  // itself serves as the name of a failing case.
  for (const std::string& text : texts) EXPECT_FALSE(read_session_store(text)) << text;
}

TEST(SessionText, APathThatIsNotUnicodeFailsTheWholeWrite) {
  // The bytes ff and fe occur nowhere in valid UTF-8.
  const std::filesystem::path bad = std::string("/photos/\xff\xfe.jpg");
  // The bad path is put in each of the three places a session stores one: the selection, a photo
  // of the library and the project path. One of them is enough to fail the write, so no session is
  // stored with a path missing.
  SessionState in_selection{sample_workspace(), std::nullopt};
  in_selection.workspace.selection.push_back(bad);
  SessionState in_library{sample_workspace(), std::nullopt};
  in_library.workspace.library.photos[1].path = bad;
  SessionState in_project{sample_workspace(), bad};
  for (const SessionState* s : {&in_selection, &in_library, &in_project}) {
    auto text = write_session_store(*s);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  }
  std::string out = "kept";
  // The output argument is changed only on success. The photos in front of the bad path could
  // already have been written, but none of that may reach the caller's string.
  EXPECT_FALSE(write_workspace_store(in_library.workspace, out));
  EXPECT_EQ(out, "kept");
}

TEST(ValidateWorkspace, RefusesEachBoundWithItsMessageAndPassesTheEdges) {
  // Comparisons with NaN are false, so a bound written as "below the minimum or above the maximum"
  // would let it through. The NaN cases for scale, pan and exposure guard against that.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The three texts tell the view settings, the photos and the count limits apart, so a case also
  // shows which check refused the workspace.
  const char* settings = "Project contains invalid workspace settings";
  const char* photos = "Project contains invalid photo settings";
  const char* limits = "Project exceeds the photo or preset limit";
  struct Case {
    const char* name;
    // Applied to a fresh sample, which passes on its own, so the outcome depends on this change
    // alone.
    std::function<void(WorkspaceState&)> change;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"the sample", [](WorkspaceState&) {}, nullptr},
      {"jpeg quality 100, scale 32, pan 1e8",
       [](WorkspaceState& w) {
         // The highest values that still pass: 100, 32 and 1e8 in both directions. The search is
         // tested on both sides of its limit, 4096 bytes passing and 4097 refused.
         w.ui.jpeg_quality = 100;
         w.ui.scale = 32.0f;
         w.ui.pan = {1e8f, -1e8f};
       },
       nullptr},
      {"jpeg quality 0", [](WorkspaceState& w) { w.ui.jpeg_quality = 0; }, settings},
      {"scale 0.00005", [](WorkspaceState& w) { w.ui.scale = 0.00005f; }, settings},
      {"scale NaN", [nan](WorkspaceState& w) { w.ui.scale = nan; }, settings},
      {"pan x 2e8", [](WorkspaceState& w) { w.ui.pan[0] = 2e8f; }, settings},
      {"pan y NaN", [nan](WorkspaceState& w) { w.ui.pan[1] = nan; }, settings},
      {"mixer band 8", [](WorkspaceState& w) { w.ui.mixer_band = 8; }, settings},
      {"min rating 6", [](WorkspaceState& w) { w.ui.min_rating = 6; }, settings},
      {"wheel view 5", [](WorkspaceState& w) { w.ui.wheel_view = 5; }, settings},
      {"crop aspect 6", [](WorkspaceState& w) { w.ui.crop_aspect = 6; }, settings},
      {"a search of 4097 bytes", [](WorkspaceState& w) { w.ui.search.assign(4097, 'a'); },
       settings},
      {"a search of 4096 bytes", [](WorkspaceState& w) { w.ui.search.assign(4096, 'a'); }, nullptr},
      {"a rating above 5", [](WorkspaceState& w) { w.library.photos[0].rating = 6; }, photos},
      {"a file that is not a photo",
       [](WorkspaceState& w) { w.library.photos[1].path = "/photos/notes.txt"; }, photos},
      {"invalid settings", [nan](WorkspaceState& w) { w.library.photos[0].edits.exposure = nan; },
       photos},
      {"a history cursor past its steps",
       [](WorkspaceState& w) { w.library.photos[0].history.cursor = 9; }, photos},
      {"an invalid preset", [](WorkspaceState& w) { w.presets[0].included.clear(); },
       "Preset contains invalid or empty settings"},
      {"1001 presets", [](WorkspaceState& w) { w.presets.resize(1001, w.presets[0]); }, limits},
      {"photos before the view",
       [](WorkspaceState& w) {
         // Two faults at once. The message about photos is expected, which fixes the order of the
         // checks: the library comes before the view settings.
         w.library.photos[0].rating = 6;
         w.ui.jpeg_quality = 0;
       },
       photos},
  };
  for (const Case& c : cases) {
    // Copied anew for each case, so no change carries over into the next one.
    WorkspaceState w = sample_workspace();
    c.change(w);
    const Result<void> checked = validate_workspace(w);
    if (c.error) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error) << c.name;
    } else {
      // The error is read only when the check failed, as gtest evaluates the streamed text on
      // failure alone.
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    }
  }
}

TEST(RestoreWorkspace, MapsSelectedPathsToIdsAndKeepsOnlyASelectedActivePhoto) {
  // The sample selects both photos, with b.jpg first, and has the scan as its active photo. The
  // scan is selected, so it stays active although it isn't first in the list of paths.
  WorkspaceState w = sample_workspace();
  Library live = restore_workspace(w).library;
  ASSERT_EQ(live.photos.size(), 2u);
  // The ids are taken from the result, so the test doesn't assume that restoring keeps the stored
  // 3 and 5.
  const PhotoId scan = live.photos[0].id;
  const PhotoId b = live.photos[1].id;
  EXPECT_EQ(live.selection, (std::set<PhotoId>{scan, b}));
  EXPECT_EQ(live.active, scan);

  // Only the first path belongs to a photo. The other is passed over without an error, and the
  // scan, still stored as active, is no longer selected.
  w.selection = {"/photos/roll 1/b.jpg", "/photos/elsewhere.jpg"};
  const WorkspaceState restored = restore_workspace(w);
  EXPECT_EQ(restored.library.selection, std::set<PhotoId>{b});
  EXPECT_EQ(restored.library.active, b) << "the active photo is not selected: the first selected one";
  EXPECT_EQ(restored.selection, w.selection) << "the paths stay as they were";

  // Paths compare component by component, not as texts.
  w.selection = {"/photos//roll 1/b.jpg"};
  // std::filesystem::path treats a doubled separator as one, so this equals the stored path. A "."
  // is a component of its own, which is why the "./b.jpg" path below matches nothing.
  EXPECT_EQ(restore_workspace(w).library.selection, std::set<PhotoId>{b});
  // Naming no photo of the library, or none at all: the stored active photo
  // alone stays selected, as the library was normalised.
  for (const auto& selection : {std::vector<std::filesystem::path>{"/photos/roll 1/./b.jpg"},
                                std::vector<std::filesystem::path>{}}) {
    w.selection = selection;
    // The ids come from a new restore but are compared with those of the first one, so restoring
    // the same library must give the same ids each time.
    live = restore_workspace(w).library;
    EXPECT_EQ(live.selection, std::set<PhotoId>{scan});
    EXPECT_EQ(live.active, scan);
  }
}

}  // namespace
}  // namespace quorl
