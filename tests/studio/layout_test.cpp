// Where the editor's cards and photo go, focus mode's hidden inspector card
// and the notice.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "app/commands.h"
#include "studio/studio.h"
#include "ui/presets/presets_ui.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;

// The card keeps 16 points from the area's right, top and bottom. The photo keeps 24 from the
// edges and from the card, so beside a card its right edge is the width less the card less 40:
// 1440 - 440 - 40 = 960.
TEST(EditorLayout, TheCardTakesItsWidthAndThePhotoTheRoomLeft) {
  struct Case {
    const char* name;
    float width;
    bool prepare, left_card, focus;
    float inspector_width;
    float card_width;
    ScreenRect image;  // with R from (0, 66) to (width, 700)
  };
  // A left card moves the photo's left edge from 24 to 294, except in focus mode, where the photo
  // takes the whole area and the inspector card still gets its place on top of it. Prepare ignores
  // the preferred width: 640 is asked for and 310 given.
  const Case cases[] = {
      {"develop, room for the preferred width", 1440, false, true, false, 440, 440,
       {294, 90, 1440 - 480, 676}},
      {"develop, 1000 wide", 1000, false, true, false, 440, 400, {294, 90, 1000 - 440, 676}},
      {"develop, 900 wide: the least width", 900, false, false, false, 440, 360,
       {24, 90, 900 - 400, 676}},
      {"develop, narrower preference", 1440, false, false, false, 380, 380,
       {24, 90, 1440 - 420, 676}},
      {"prepare is always 310", 1000, true, true, false, 640, 310, {294, 90, 1000 - 350, 676}},
      {"focus: the whole area less 24", 1440, false, true, true, 440, 440,
       {24, 90, 1440 - 24, 676}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenRect r{0, 66, c.width, 700};
    const EditorLayout layout = editor_layout(r, c.prepare, c.left_card, c.focus, c.inspector_width);
    EXPECT_EQ(layout.card_width, c.card_width);
    EXPECT_EQ(layout.card.min_x, c.width - 16 - c.card_width);
    EXPECT_EQ(layout.card.max_x, c.width - 16);
    EXPECT_EQ(layout.card.min_y, 66 + 16);
    EXPECT_EQ(layout.card.max_y, 700 - 16);
    EXPECT_EQ(layout.image.min_x, c.image.min_x);
    EXPECT_EQ(layout.image.min_y, c.image.min_y);
    EXPECT_EQ(layout.image.max_x, c.image.max_x);
    EXPECT_EQ(layout.image.max_y, c.image.max_y);
  }
}

// The reveal state lives in app and carries over from one frame to the next, so each test is a
// sequence whose times must not go backwards.
struct Reveal : ::testing::Test {
  // The area R and the card of a 1440-wide focus-mode window.
  const ScreenRect r{0, 0, 1440, 900};
  // Spans 984 to 1424 across and 16 to 884 down, which leaves a strip of 16 points between the
  // card and the right edge.
  const ScreenRect card{1440 - 16 - 440, 16, 1440 - 16, 900 - 16};
  MonotonicClock::time_point start = MonotonicClock::now();
  StudioApp app = default_studio_app(start);
  std::optional<ImVec2> last_pointer;  // the frame before's

  // A frame at `when` with the pointer at `pointer`.
  std::optional<std::chrono::milliseconds> at(std::optional<ImVec2> pointer,
                                              MonotonicClock::duration when,
                                              bool held = false) {
    RevealInput input;
    input.pointer = pointer;
    // The previous position is read before it is overwritten below. With no pointer now, none is
    // passed for the frame before either.
    input.previous_pointer = pointer ? last_pointer : std::nullopt;
    input.pointer_held = held;
    input.now = start + when;
    last_pointer = pointer;
    // The result is how long to wait before a repaint is needed to hide the card, or nothing when
    // no hiding is due.
    return update_inspector_reveal(app, r, card, input);
  }
};

TEST_F(Reveal, TheRightEdgeShowsTheCardAndItHides650msAfterThePointerLeft) {
  // The last activity lies far before the first frame, so the card cannot start out shown because
  // of recent use.
  app.last_activity = start - 10s;
  at(ImVec2(700, 400), 0ms);
  EXPECT_FALSE(app.inspector_revealed);

  // 30 points from the edge, over the card.
  EXPECT_FALSE(at(ImVec2(1410, 400), 100ms)) << "over the card nothing waits";
  EXPECT_TRUE(app.inspector_revealed);

  // Off to the photo, seen first at 150 ms: a repaint is asked for when the
  // card must go.
  EXPECT_EQ(at(ImVec2(900, 400), 150ms), 650ms);
  // Moving over the photo does not extend the delay. It ends at 150 + 650 = 800 ms, so 500 remain
  // at 300 ms, 100 at 700 ms, and at 802 ms the card is gone.
  EXPECT_EQ(at(ImVec2(700, 400), 300ms), 500ms);
  EXPECT_TRUE(app.inspector_revealed);
  EXPECT_EQ(at(ImVec2(700, 400), 700ms), 100ms);
  EXPECT_FALSE(at(ImVec2(700, 400), 801ms + 1ms));
  EXPECT_FALSE(app.inspector_revealed);
}

TEST_F(Reveal, APointerThatRestedOverTheCardHidesIt650msAfterItLeaves) {
  app.last_activity = start - 10s;
  at(ImVec2(1410, 400), 0ms);
  // 1200 is far from the edge but still over the card, which starts at 984, so the card stays.
  at(ImVec2(1200, 400), 100ms);
  ASSERT_TRUE(app.inspector_revealed);
  // No frame runs while the pointer rests on the card; it leaves at 5 s.
  EXPECT_EQ(at(ImVec2(700, 400), 5s), 650ms);
  EXPECT_TRUE(app.inspector_revealed);
  // The card is due to go at 5.65 s: 50 ms remain at 5.6 s, and 5.651 s is just past it.
  EXPECT_EQ(at(ImVec2(690, 400), 5s + 600ms), 50ms);
  EXPECT_FALSE(at(ImVec2(690, 400), 5s + 651ms));
  EXPECT_FALSE(app.inspector_revealed);
}

TEST_F(Reveal, APointerThrownAgainstTheEdgeKeepsTheCardUp) {
  // The last 4 points lie beside the card's grown rectangle.
  app.last_activity = start - 10s;
  // 1439 is beyond the card's right side at 1424, so being over the card is not what keeps it up
  // here.
  at(ImVec2(1439, 400), 0ms);
  EXPECT_TRUE(app.inspector_revealed);
  at(ImVec2(1439, 400), 600ms);
  EXPECT_TRUE(app.inspector_revealed);
}

TEST_F(Reveal, PinHeldButtonsAndAnUnknownPointer) {
  app.last_activity = start - 10s;
  at(ImVec2(1410, 400), 0ms);
  app.inspector_pinned = true;
  // Nothing is returned because a pinned card has no time at which it must go, however long the
  // pointer has been away.
  EXPECT_FALSE(at(ImVec2(700, 400), 5s));
  EXPECT_TRUE(app.inspector_revealed) << "pinned, it never hides";

  app.inspector_pinned = false;
  at(ImVec2(700, 400), 6s, /*held=*/true);
  EXPECT_TRUE(app.inspector_revealed) << "a held button is use";
  // The held button at 6 s restarted the delay, so it ends at 6.65 s and 550 ms remain. A pointer
  // that is not known does not count as use, and the card hides by 7 s.
  EXPECT_EQ(at(std::nullopt, 6s + 100ms), 550ms);
  EXPECT_FALSE(at(std::nullopt, 7s));
  EXPECT_FALSE(app.inspector_revealed);
}

TEST(Notice, TheLaterTextShowsInItsColourAndTheWidthHasAFloor) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  EXPECT_FALSE(frame_notice(app));
  app.status = "Imported 2 of 2 files";
  ASSERT_TRUE(frame_notice(app));
  EXPECT_EQ(frame_notice(app)->text, "Imported 2 of 2 files");
  EXPECT_EQ(frame_notice(app)->colour, IM_COL32(143, 151, 163, 255));
  // The status is still set; the error is shown because it was set later.
  app.error = "Export failed";
  EXPECT_EQ(frame_notice(app)->text, "Export failed");
  EXPECT_EQ(frame_notice(app)->colour, IM_COL32(255, 128, 128, 255));

  EXPECT_EQ(notice_width(120), 100.0f);
  EXPECT_EQ(notice_width(1000), 650.0f);
}

// Standing notices stay on top of whatever the error or status says, in the
// order of their names; an error that repeats one is not drawn twice.
TEST(Notice, StandingNoticesStayAboveTheLatestTextWhileTheyLast) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  const std::string failure = "Could not save the library: disk full.";
  const std::string owner = "Another copy of Quorl is working with the editor's storage";
  struct Step {
    const char* name;
    std::function<void(StudioApp&)> act;
    std::vector<std::string> shown;
  };
  // The steps build on one another in a single app, so their order matters. The error keeps the
  // failure text throughout, yet after the last step it is not shown, because the status was set
  // later.
  const Step steps[] = {
      {"nothing", [](StudioApp&) {}, {}},
      {"a failure told and standing",
       [&](StudioApp& a) {
         // The same text is set as the error and as a standing notice, and must appear once.
         a.error = failure;
         a.standing_notices[STANDING_SAVE_FAILURE] = failure;
       },
       {failure}},
      {"a status after it", [](StudioApp& a) { a.status = "Imported 1 of 1 files"; },
       {failure, "Imported 1 of 1 files"}},
      {"a second standing notice",
       [&](StudioApp& a) { a.standing_notices[STANDING_NOT_OWNER] = owner; },
       {failure, owner, "Imported 1 of 1 files"}},
      {"the failure over", [](StudioApp& a) { a.standing_notices.erase(STANDING_SAVE_FAILURE); },
       {owner, "Imported 1 of 1 files"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(app);
    std::vector<std::string> shown;
    for (const Notice& notice : frame_notices(app)) {
      shown.emplace_back(notice.text);
    }
    EXPECT_EQ(shown, step.shown);
  }
}

// Applying a preset or copying a grade sets the status and leaves an earlier
// refusal in place: the notice must then read as the success it is.
TEST(Notice, WhicheverTextWasSetLastShowsThoughTheOtherIsKept) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  // Gives the preset and the copied grade a photo to work on; the "1 photo(s)" in the expected
  // text counts it.
  import_files(app, {"/photos/a.jpg"});
  Adjustments warm;
  warm.temperature = 0.3f;
  const std::string refusal = "An export is already running";
  constexpr ImU32 RED = IM_COL32(255, 128, 128, 255);
  constexpr ImU32 GREY = IM_COL32(143, 151, 163, 255);
  struct Step {
    const char* name;
    std::function<void(StudioApp&)> act;
    // Empty means that no notice may be shown at all. The colour defaults to grey, so only the
    // refusals name theirs.
    std::optional<std::string> shown;
    ImU32 colour = GREY;
  };
  // The app is shared by all steps. "The same refusal again" assigns a text the error already
  // holds, and the notice must still return to it, so comparing old and new texts is not enough to
  // tell which was set last.
  const Step steps[] = {
      {"a refusal", [&](StudioApp& a) { a.error = refusal; }, refusal, RED},
      {"a preset applied after it",
       [&](StudioApp& a) { ui::apply_preset(a, new_preset("Warm", warm, false)); },
       "Applied \xE2\x80\x98Warm\xE2\x80\x99 to 1 photo(s)"},
      {"a grade copied", [](StudioApp& a) { ui::copy_grade(a); },
       "Grade copied \xC2\xB7 crop, ratings and flags are excluded"},
      {"the same refusal again", [&](StudioApp& a) { a.error = refusal; }, refusal, RED},
      {"the status dropped", [](StudioApp& a) { a.status.reset(); }, refusal, RED},
      {"a status again", [](StudioApp& a) { a.status = std::string("Export cancelled"); },
       "Export cancelled"},
      {"both dropped", [](StudioApp& a) { a.error = std::nullopt; a.status.reset(); },
       std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(app);
    const auto notice = frame_notice(app);
    ASSERT_EQ(notice.has_value(), step.shown.has_value());
    // The assertion above has already matched presence with expectation, so an empty notice here
    // is the expected one and has no text or colour to compare.
    if (!notice) continue;
    EXPECT_EQ(notice->text, *step.shown);
    EXPECT_EQ(notice->colour, step.colour);
  }
}

}  // namespace
}  // namespace quorl
