/*
 * Exercises the operations a user performs on a set of photos: selecting, removing, flagging and
 * applying a preset. Each case builds a fresh library with library_of, puts selection, active
 * photo and anchor into a starting state, runs the operation in place and compares the result.
 * Those three fields are shared by the operations and must move together, so the selection and
 * removal tests check them as a group through expect_selection. The preset tests supply their own
 * small preset type, which the library's function uses through two free functions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/library.h"

namespace quorl {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The order of the ids becomes the library order and need not be ascending; the preset test relies
// on that.
Library library_of(std::vector<PhotoId> ids) {
  Library library;
  for (PhotoId id : ids) {
    Photo p;
    p.id = id;
    p.path = "/ops/" + std::to_string(id) + ".jpg";
    library.photos.push_back(std::move(p));
  }
  return library;
}

// The selection is compared element by element in ascending id order, so `selected` must be
// written ascending whatever order the photos were clicked or shown in.
struct Selection {
  std::vector<PhotoId> selected;
  std::optional<PhotoId> active;
  std::optional<PhotoId> anchor;
};

void expect_selection(const Library& library, const Selection& expected, const std::string& name) {
  EXPECT_THAT(library.selection, ElementsAreArray(expected.selected)) << name;
  EXPECT_EQ(library.active, expected.active) << name;
  EXPECT_EQ(library.anchor, expected.anchor) << name;
}

TEST(SelectPhoto, PlainToggleAndRangeOverTheShownPhotos) {
  struct Click {
    PhotoId id;
    bool toggle;
    bool range;
  };
  // `start` is the state before the first click and `expected` the state after the last one.
  struct Case {
    const char* name;
    Selection start;
    std::vector<PhotoId> shown;
    std::vector<Click> clicks;
    Selection expected;
  };
  // The display order differs on purpose from both id order and library order, so a range computed
  // from either of those gives the wrong photos.
  const std::vector<PhotoId> all = {5, 2, 9, 4};
  // A range covers what lies between anchor and target as shown: from 2 to 4 in 5, 2, 9, 4 that is
  // 2, 9, 4. The anchor stays during a range, so a following range to 5 starts at 2 again and
  // yields 2 and 5. A plain click or a toggle moves the anchor to the clicked photo, even one just
  // toggled off: after 4 leaves 3, 4, 8, photo 3 is active but the anchor is 4. If either end of a
  // range is not shown, the click acts as if range were not set.
  const std::vector<Case> cases = {
      {"plain click", {{2, 9}, 9, 9}, all, {{4, false, false}}, {{4}, 4, 4}},
      {"range from the anchor", {{2}, 2, 2}, all, {{4, false, true}}, {{2, 4, 9}, 4, 2}},
      {"second range replaces the first",
       {{2}, 2, 2},
       all,
       {{4, false, true}, {5, false, true}},
       {{2, 5}, 5, 2}},
      {"range with toggle keeps the selection",
       {{4, 5}, 5, 9},
       {5, 2, 9, 4},
       {{2, true, true}},
       {{2, 4, 5, 9}, 2, 9}},
      {"range with a hidden anchor is a plain click",
       {{2}, 2, 2},
       {5, 9, 4},
       {{9, false, true}},
       {{9}, 9, 9}},
      {"range with a hidden anchor and toggle is a toggle",
       {{2}, 2, 2},
       {5, 9, 4},
       {{9, true, true}},
       {{2, 9}, 9, 9}},
      {"range without an anchor is a plain click",
       {{}, std::nullopt, std::nullopt},
       all,
       {{9, false, true}},
       {{9}, 9, 9}},
      {"range on a hidden target is a plain click",
       {{2}, 2, 2},
       {5, 2, 4},
       {{9, false, true}},
       {{9}, 9, 9}},
      {"range with nothing shown is a plain click",
       {{2}, 2, 2},
       {},
       {{9, false, true}},
       {{9}, 9, 9}},
      {"toggle adds", {{2}, 2, 2}, all, {{5, true, false}}, {{2, 5}, 5, 5}},
      {"toggling the only selected photo keeps it",
       {{4}, 4, 4},
       all,
       {{4, true, false}},
       {{4}, 4, 4}},
      {"toggling the active photo off activates the smallest",
       {{3, 4, 8}, 4, 4},
       {3, 4, 8},
       {{4, true, false}},
       {{3, 8}, 3, 4}},
      {"unknown id changes nothing", {{2, 9}, 9, 2}, all, {{77, false, false}}, {{2, 9}, 9, 2}},
  };
  for (const Case& c : cases) {
    Library library = library_of({2, 3, 4, 5, 8, 9});
    library.selection.insert(c.start.selected.begin(), c.start.selected.end());
    library.active = c.start.active;
    library.anchor = c.start.anchor;
    // Clicks build on one another, so the second range sees the anchor and selection left by the
    // first.
    for (const Click& click : c.clicks)
      select_photo(library, click.id, click.toggle, click.range, c.shown);
    expect_selection(library, c.expected, c.name);
  }
}

// A view that hides photos (`shown`, when given) removes only the selected
// ones it shows, and what becomes active is the shown photo that followed the
// active one (the one before it when none follows).
TEST(RemoveSelectedPhotos, TheShownPhotoAfterTheActiveOneBecomesActive) {
  // `removed` and `left` are both in library order, and `active_after` also stands for the
  // expected selection and anchor.
  struct Case {
    const char* name;
    std::vector<PhotoId> selected;
    std::optional<PhotoId> active;
    std::vector<PhotoId> removed;
    std::vector<PhotoId> left;
    std::optional<PhotoId> active_after;
    // No value calls the overload without a view, where all photos count as shown. An empty list
    // is different: a view showing nothing, from which nothing can be removed.
    std::optional<std::vector<PhotoId>> shown = std::nullopt;
  };
  const std::vector<PhotoId> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<PhotoId> odd = {1, 3, 5, 7, 9};
  // The successor is searched past the whole removed block: with 2 and 3 selected and 2 active, it
  // is 4. Only when no shown photo follows does the search go backwards, as from 9 to 3 with 1, 3,
  // 9 shown. Hidden photos are never chosen after a removal, so removing every shown photo leaves
  // none active although eight remain. An active photo that stays keeps its role. Without a known
  // active photo, the first one left is taken.
  const std::vector<Case> cases = {
      // Positions 2, 4 and 7 of ids 1..10: 6 followed the active 5 and stays.
      {"active among the removed", {3, 5, 8}, 5, {3, 5, 8}, {1, 2, 4, 6, 7, 9, 10}, 6},
      {"a block ending with the active", {2, 3}, 3, {2, 3}, {1, 4, 5, 6, 7, 8, 9, 10}, 4},
      {"a block starting with the active", {2, 3}, 2, {2, 3}, {1, 4, 5, 6, 7, 8, 9, 10}, 4},
      {"the last block", {9, 10}, 10, {9, 10}, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
      {"last three with the active", {8, 9, 10}, 9, {8, 9, 10}, {1, 2, 3, 4, 5, 6, 7}, 7},
      {"active survives", {2, 3}, 6, {2, 3}, {1, 4, 5, 6, 7, 8, 9, 10}, 6},
      {"no active photo", {1, 4}, std::nullopt, {1, 4}, {2, 3, 5, 6, 7, 8, 9, 10}, 2},
      {"active id unknown", {10}, 42, {10}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
      {"nothing selected", {}, 3, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3},
      {"everything",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {},
       std::nullopt},
      // 4 moves to the removed photo's index, but it is hidden.
      {"hidden photo selected beside", {2, 3}, 3, {3}, {1, 2, 4, 5, 6, 7, 8, 9, 10}, 5, odd},
      {"every selected photo hidden", {2, 4}, 2, {}, all, 2, odd},
      {"nothing shown", {3}, 3, {}, all, 3, std::vector<PhotoId>{}},
      {"no shown photo after the removed one", {9}, 9, {9}, {1, 2, 3, 4, 5, 6, 7, 8, 10}, 3,
       std::vector<PhotoId>{1, 3, 9}},
      {"every shown photo removed", all, 1, {1, 2}, {3, 4, 5, 6, 7, 8, 9, 10}, std::nullopt,
       std::vector<PhotoId>{1, 2}},
      // 4 and 8 hidden: 7 is the shown photo that followed the block.
      {"a block under a filter", {5, 6}, 6, {5, 6}, {1, 2, 3, 4, 7, 8, 9, 10}, 7,
       std::vector<PhotoId>{1, 2, 3, 5, 6, 7, 9, 10}},
  };
  for (const Case& c : cases) {
    Library library = library_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    library.selection.insert(c.selected.begin(), c.selected.end());
    library.active = c.active;
    // Most cases end with another active photo, so an anchor left at 1 would be noticed.
    library.anchor = 1;
    // The removed photos are handed back whole, not just as ids.
    const std::vector<Photo> removed =
        c.shown ? remove_selected_photos(library, *c.shown) : remove_selected_photos(library);
    std::vector<PhotoId> removed_ids;
    for (const Photo& p : removed) removed_ids.push_back(p.id);
    EXPECT_THAT(removed_ids, ElementsAreArray(c.removed)) << c.name;
    EXPECT_THAT(collect_photo_ids(library), ElementsAreArray(c.left)) << c.name;
    // Afterwards the selection is exactly the active photo, or empty when there is none. This
    // holds even if nothing was removed: with 2 and 4 selected but hidden, only the active 2 stays
    // selected.
    const std::vector<PhotoId> sole =
        c.active_after ? std::vector<PhotoId>{*c.active_after} : std::vector<PhotoId>{};
    expect_selection(library, {sole, c.active_after, c.active_after}, c.name);
  }
}

// One decision is made for the whole selection: if the active photo is a Pick all selected ones
// become None, otherwise all become Pick. Toggling each photo by its own flag would leave a mixed
// selection mixed.
TEST(TogglePickFlag, ActivePhotoDecidesForTheSelection) {
  Library library = library_of({1, 2, 3, 4});
  library.photos[0].flag = Flag::Reject;  // active
  library.photos[1].flag = Flag::Pick;
  library.photos[3].flag = Flag::Reject;  // not selected
  library.active = 1;
  library.selection = {1, 2, 3};

  // Reads the library by reference, so each call sees the flags as the latest toggle left them.
  const auto flags = [&] {
    std::vector<Flag> out;
    for (const Photo& p : library.photos) out.push_back(p.flag);
    return out;
  };
  toggle_pick_flag(library);
  EXPECT_THAT(flags(), ElementsAre(Flag::Pick, Flag::Pick, Flag::Pick, Flag::Reject));
  // The active photo is a Pick by now, so this clears the flags. The earlier Reject is not
  // restored: toggling twice does not bring back the first state.
  toggle_pick_flag(library);
  EXPECT_THAT(flags(), ElementsAre(Flag::None, Flag::None, Flag::None, Flag::Reject));

  // An unselected active photo still decides, but keeps its own flag.
  library.photos[3].flag = Flag::Pick;
  library.active = 4;
  library.selection = {2};
  // Photo 2 has no flag and by itself would become a Pick; it stays None because the active photo
  // 4 is one.
  toggle_pick_flag(library);
  EXPECT_THAT(flags(), ElementsAre(Flag::None, Flag::None, Flag::None, Flag::Pick));
  library.active.reset();
  // With no active photo to decide, the unflagged selected photo 2 becomes a Pick.
  toggle_pick_flag(library);
  EXPECT_THAT(flags(), ElementsAre(Flag::None, Flag::Pick, Flag::None, Flag::Pick));
}

}  // namespace

// A preset stand-in: the library only needs its check and its copy rule.
namespace fake {
// Declared after the library header, so the header's function can reach the two functions below
// only by argument-dependent lookup. They must stay in the namespace of Preset and keep their
// names.
struct Preset {
  std::string error;
  float exposure = 0.0f;
};
// A non-empty error makes the check fail with that very text, which lets a test choose the
// outcome.
Result<void> validate_preset(const Preset& preset) {
  if (!preset.error.empty()) return fail(preset.error);
  return {};
}
// Writes exposure and leaves the other settings of the target as they were.
void apply_preset_settings(const Preset& preset, Adjustments& target) {
  target.exposure = preset.exposure;
}
}  // namespace fake

namespace {

TEST(ApplyPresetToSelection, ChangesTargetsAndReturnsTheirPreviousSettings) {
  struct Case {
    const char* name;
    std::vector<PhotoId> selected;
    std::optional<PhotoId> active;
    std::vector<PhotoId> changed;
  };
  // The library order is 7, 5, 3, so the returned entries follow the library and not ascending
  // ids. The active photo serves as target only when the selection is empty; otherwise it is
  // changed only if selected.
  const std::vector<Case> cases = {
      {"selection in library order", {7, 3}, 3, {7, 3}},
      {"empty selection uses the active photo", {}, 5, {5}},
      {"no selection and no active photo", {}, std::nullopt, {}},
      {"active photo outside a selection is left", {5}, 3, {5}},
  };
  for (const Case& c : cases) {
    Library library = library_of({7, 5, 3});
    // Gives 0.25, 0.5 and 0.75: different from each other, so mixed-up previous settings are
    // caught, and different from the preset's 1.5.
    for (std::size_t i = 0; i < library.photos.size(); ++i)
      library.photos[i].edits.exposure = 0.25f * static_cast<float>(i + 1);
    library.selection.insert(c.selected.begin(), c.selected.end());
    library.active = c.active;
    // A full copy, needed because the preset is applied in place and the returned settings are
    // compared with the earlier ones.
    const Library before = library;

    const auto result = apply_preset_to_selection(library, fake::Preset{"", 1.5f});
    ASSERT_TRUE(result) << c.name;
    std::vector<PhotoId> ids;
    for (const PreviousEdits& previous : *result) {
      ids.push_back(previous.id);
      EXPECT_TRUE(adjustments_equal(previous.edits, find_photo(before, previous.id)->edits));
    }
    EXPECT_THAT(ids, ElementsAreArray(c.changed)) << c.name;
    for (const Photo& p : library.photos) {
      // Photos that are not in the result must keep their old exposure, so a change that goes
      // unreported fails here.
      const bool target = std::find(ids.begin(), ids.end(), p.id) != ids.end();
      EXPECT_EQ(p.edits.exposure, target ? 1.5f : find_photo(before, p.id)->edits.exposure)
          << c.name;
      // Applying a preset touches the edits only. Adding a history step and raising the revision
      // are left to a later commit, such as commit_all_edits.
      EXPECT_EQ(p.history.steps.size(), 0u) << c.name;
      EXPECT_EQ(p.revision, 0u) << c.name;
    }
  }
}

TEST(ApplyPresetToSelection, InvalidPresetChangesNothing) {
  Library library = library_of({1, 2});
  library.selection = {1, 2};
  library.active = 1;
  // The check comes before the first write. Exposure 2.0 differs from the photos' 0.0, so even one
  // photo changed before the failure would be seen.
  const auto result =
      apply_preset_to_selection(library, fake::Preset{"Preset notes exceed limits", 2.0f});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Preset notes exceed limits");
  for (const Photo& p : library.photos) EXPECT_EQ(p.edits.exposure, 0.0f);
  // A preset equal to the photo's settings still counts the photo as changed.
  const auto same = apply_preset_to_selection(library, fake::Preset{"", 0.0f});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 2u);
  EXPECT_THAT(library.selection, ElementsAre(1, 2));
}

}  // namespace
}  // namespace quorl
