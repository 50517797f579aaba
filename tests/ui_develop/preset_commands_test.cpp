// The preset commands the presets section, the clipboard buttons and the
// shortcuts share: apply, copy and paste, undo, the save dialog's save and
// adding reviewed imports.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/frame.h"
#include "tests/ui/fixtures.h"
#include "ui/presets/presets_ui.h"

namespace quorl::ui {
namespace {

// Photos 1..count, the first active and selected, each with its "Original".
StudioApp workspace(std::size_t count) {
  StudioApp app = test::workspace(count);
  // Each history gets its first step before the journal is reset, so a photo that a test leaves
  // alone ends with exactly one step.
  for (Photo& photo : app.library.photos) reconcile_history(photo.history, photo.edits);
  reset_journal(app.journal, app.library, app.presets);
  return app;
}

// The id must belong to a photo still in the library, since the lookup result is dereferenced
// unchecked. Ids are not positions: after photo 1 is erased, id 2 still finds its photo. The
// result is a reference, so writing through it edits the app's own photo.
Photo& photo(StudioApp& app, PhotoId id) { return *find_photo(app.library, id); }

// A warm look: exposure, temperature and a curve, with or without geometry.
Preset warm_look(bool geometry = false) {
  // Crop and rotation are filled in even when geometry is false. That lets a test tell a setting
  // that is left out from one that was never set: rotation stays 0 without geometry and becomes 1
  // with it.
  Adjustments settings;
  settings.exposure = 0.7f;
  settings.temperature = 0.3f;
  settings.curves[0].points[1] = {1.0f, 0.9f};
  settings.crop = {0.0f, 0.1f, 0.1f, 0.5f, 0.5f};
  settings.rotation = 1;
  return new_preset("Warm", settings, geometry);
}

// A selection wins over the active photo, which is the target only when nothing is selected. With
// neither, the command still runs to its end: it empties the undo list, reports 0 photos and sets
// the history label.
TEST(ApplyPreset, ReachesTheSelectionOrElseTheActivePhoto) {
  struct Case {
    const char* name;
    std::set<PhotoId> selection;
    std::optional<PhotoId> active;
    std::vector<PhotoId> changed;
  };
  // In the first row photo 2 is both selected and active and must be counted once, while photo 3
  // must keep its exposure of 0.
  const Case cases[] = {
      {"three selected", {1, 2, 4}, 2, {1, 2, 4}},
      {"nothing selected", {}, 3, {3}},
      {"nothing selected or active", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = workspace(4);
    app.library.selection = c.selection;
    app.library.active = c.active;
    // One target already has exactly the look: it still counts.
    if (!c.changed.empty()) apply_preset_settings(warm_look(), photo(app, c.changed[0]).edits);
    // A leftover undo entry for photo 9, which this workspace of four does not hold. The size
    // check below passes only if applying replaces the list instead of adding to it; with no
    // target the list must end empty.
    app.preset_undo = {{9, Adjustments{}}};
    apply_preset(app, warm_look());
    for (PhotoId id = 1; id <= 4; ++id) {
      const bool target = std::find(c.changed.begin(), c.changed.end(), id) != c.changed.end();
      EXPECT_EQ(photo(app, id).edits.exposure, target ? 0.7f : 0.0f) << id;
      // Crop and rotation are not in the default included set.
      EXPECT_EQ(photo(app, id).edits.rotation, 0) << id;
    }
    // This has to be an ASSERT: a shorter list would make the loop below index past its end.
    // Entries are expected in the order of the targets, here 1, 2, 4.
    ASSERT_EQ(app.preset_undo.size(), c.changed.size());
    for (std::size_t i = 0; i < c.changed.size(); ++i) {
      EXPECT_EQ(app.preset_undo[i].first, c.changed[i]);
    }
    EXPECT_EQ(app.status, "Applied \xE2\x80\x98Warm\xE2\x80\x99 to " +
                              std::to_string(c.changed.size()) + " photo(s)");
    EXPECT_EQ(app.pending_history_label, "Preset: Warm");
  }
}

// Refusal has to come before any side effect. The earlier undo entry, the status and the open crop
// tool must all survive, and only the error is set.
TEST(ApplyPreset, AnInvalidPresetChangesNoPhotoAndSaysWhy) {
  StudioApp app = workspace(2);
  app.library.selection = {1, 2};
  app.preset_undo = {{2, Adjustments{}}};
  app.status = "before";
  app.crop_tool_active = true;
  Preset empty = warm_look();
  // With no included setting the preset has nothing to apply, which is what makes it invalid; its
  // settings are still those of the warm look.
  empty.included.clear();
  apply_preset(app, empty);
  EXPECT_EQ(app.error, PRESET_SETTINGS_ERROR);
  EXPECT_EQ(app.status, "before");
  EXPECT_EQ(app.preset_undo.size(), 1u);
  EXPECT_TRUE(app.crop_tool_active);
  EXPECT_EQ(photo(app, 1).edits.exposure, 0.0f);
}

// The view is fitted again if the crop tool was open or the preset carries geometry. With neither,
// the user's zoom is left alone.
TEST(ApplyPreset, LeavesTheCropToolAndFitsOnlyWhenTheFramingMayChange) {
  struct Case {
    const char* name;
    bool crop_tool;
    bool geometry;
    bool fits;
  };
  const Case cases[] = {
      {"crop tool open", true, false, true},
      {"no crop tool, no geometry", false, false, false},
      {"no crop tool, geometry included", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = workspace(1);
    app.crop_tool_active = c.crop_tool;
    if (c.crop_tool) {
      // An unfinished crop with a drag in progress, so the checks below show that leaving the tool
      // also drops its target and drag, not just the active flag.
      app.crop_target = std::make_pair(PhotoId{1}, Crop{});
      app.crop_drag.kind = CropDragKind::Move;
    }
    // Starts false in every row, so a true value afterwards can only come from the apply.
    app.view.auto_fit = false;
    apply_preset(app, warm_look(c.geometry));
    EXPECT_FALSE(app.crop_tool_active);
    EXPECT_FALSE(app.crop_target.has_value());
    EXPECT_EQ(app.crop_drag.kind, CropDragKind::None);
    EXPECT_EQ(app.view.auto_fit, c.fits);
    EXPECT_EQ(photo(app, 1).edits.rotation, c.geometry ? 1 : 0);
  }
}

TEST(ApplyPreset, TheFramesCommitLabelsEachPhotosStepAndUndoTakesItBack) {
  StudioApp app = workspace(3);
  commit_frame_edits(app, false);
  app.library.selection = {1, 3};
  // Photo 3 gets a crop of its own, committed as a separate step before the preset. Undo must then
  // return to that state and not to default edits, which photo 1 alone could not show.
  photo(app, 3).edits.crop = {2.0f, 0.1f, 0.1f, 0.7f, 0.7f};
  commit_frame_edits(app, false);
  // Taken by value: a reference would follow the preset's changes and make the comparison after
  // the undo meaningless.
  const Adjustments before_three = photo(app, 3).edits;
  apply_preset(app, warm_look());
  commit_frame_edits(app, false);
  EXPECT_EQ(photo(app, 1).history.steps.back().label, "Preset: Warm");
  EXPECT_EQ(photo(app, 3).history.steps.back().label, "Preset: Warm");
  EXPECT_EQ(photo(app, 2).history.steps.size(), 1u);
  // Settings outside the look stay.
  EXPECT_EQ(photo(app, 3).edits.crop.angle, 2.0f);

  // Cleared again so that the check after the undo proves that undoing fits the view by itself.
  app.view.auto_fit = false;
  undo_preset_or_paste(app);
  EXPECT_TRUE(adjustments_equal(photo(app, 3).edits, before_three));
  EXPECT_TRUE(adjustments_equal(photo(app, 1).edits, Adjustments{}));
  EXPECT_TRUE(app.preset_undo.empty());
  EXPECT_TRUE(app.view.auto_fit);
  // Undo only writes the old edits back; this commit brings the history in line, after which the
  // last step must no longer carry the preset's label.
  commit_frame_edits(app, false);
  EXPECT_NE(photo(app, 3).history.steps.back().label, "Preset: Warm");
}

TEST(ApplyPreset, UndoSkipsPhotosRemovedSinceTheApply) {
  StudioApp app = workspace(2);
  app.library.selection = {1, 2};
  apply_preset(app, warm_look());
  // The undo list still names photo 1 after this. Its entry must be passed over without ending the
  // undo, because photo 2 comes later in the list and still has to be restored.
  app.library.photos.erase(app.library.photos.begin());
  undo_preset_or_paste(app);
  ASSERT_EQ(app.library.photos.size(), 1u);
  EXPECT_EQ(photo(app, 2).edits.exposure, 0.0f);
}

TEST(GradeClipboard, CarriesTheGradeOfTheMomentWithoutCropOrRotation) {
  StudioApp app = workspace(5);
  Adjustments& source = photo(app, 1).edits;
  source.exposure = 1.2f;
  source.crop = {3.0f, 0.1f, 0.1f, 0.6f, 0.6f};
  source.rotation = 3;
  photo(app, 1).rating = 5;
  copy_grade(app);
  EXPECT_EQ(app.status, "Grade copied \xC2\xB7 crop, ratings and flags are excluded");
  ASSERT_TRUE(app.copied_grade);
  EXPECT_EQ(app.copied_grade->name, "Clipboard grade");
  // Pins how many settings a copied grade includes, so a setting that joins or leaves the set
  // fails here.
  EXPECT_EQ(app.copied_grade->included.size(), 55u);
  source.exposure = -2.0f;  // after the copy

  // Photo 2 has its own crop and rotation, both different from the source's (width 0.3 against
  // 0.6, rotation 1 against 3), so the checks can tell kept values from pasted ones.
  photo(app, 2).edits.crop = {0.0f, 0.2f, 0.2f, 0.3f, 0.3f};
  photo(app, 2).edits.rotation = 1;
  app.library.selection = {2, 3, 4, 5};
  app.library.active = 2;
  paste_grade(app);
  for (PhotoId id = 2; id <= 5; ++id) EXPECT_EQ(photo(app, id).edits.exposure, 1.2f) << id;
  EXPECT_EQ(photo(app, 2).edits.rotation, 1);
  EXPECT_EQ(photo(app, 2).edits.crop.width, 0.3f);
  EXPECT_EQ(photo(app, 2).rating, 0);
  // The literal is split after \x98 because a hex escape takes in every hex digit that follows,
  // and the C of Clipboard is one. Before Warm no split is needed, as W is not a hex digit.
  EXPECT_EQ(app.status, "Applied \xE2\x80\x98" "Clipboard grade\xE2\x80\x99 to 4 photo(s)");
  EXPECT_EQ(app.pending_history_label, "Preset: Clipboard grade");
  // Pasting records into the same undo list as applying a preset, so one command takes back
  // either.
  undo_preset_or_paste(app);
  for (PhotoId id = 2; id <= 5; ++id) EXPECT_EQ(photo(app, id).edits.exposure, 0.0f) << id;

  // Pasting does not use the clipboard up; a second copy replaces it.
  paste_grade(app);
  EXPECT_EQ(photo(app, 3).edits.exposure, 1.2f);
  app.library.active = 5;
  photo(app, 5).edits.exposure = 0.25f;
  copy_grade(app);
  EXPECT_EQ(app.copied_grade->settings.exposure, 0.25f);

  // It outlives a workspace load.
  load_workspace(app, WorkspaceState{});
  ASSERT_TRUE(app.copied_grade);
  EXPECT_EQ(app.copied_grade->settings.exposure, 0.25f);
}

TEST(GradeClipboard, CopyWithoutAPhotoAndPasteWhenEmptyDoNothing) {
  StudioApp app = workspace(2);
  app.status = "before";
  // A photo is still active here, so only the empty clipboard can stop the paste. The active photo
  // is cleared afterwards to test copying.
  paste_grade(app);
  EXPECT_EQ(app.status, "before");
  EXPECT_FALSE(app.pending_history_label.has_value());
  app.library.active.reset();
  copy_grade(app);
  EXPECT_FALSE(app.copied_grade.has_value());
  EXPECT_EQ(app.status, "before");
}

// The included kinds of a preset, in setting order.
std::set<SettingKind> kinds(const Preset& preset) {
  // A set lists a kind once however many included settings share it, and compares without regard
  // to the order in which a table row names the kinds.
  std::set<SettingKind> out;
  for (const Setting& s : preset.included) out.insert(s.kind);
  return out;
}

TEST(SavePresetDialog, SavesTheCheckedGroupsUnderTheTrimmedName) {
  using enum SettingKind;
  struct Case {
    const char* name;
    std::array<bool, 9> include;
    std::set<SettingKind> kinds;
  };
  // One group alone.
  auto only = [](PresetGroup group) {
    // The braces start all nine flags as false; the group's enum value is its index in the
    // dialog's array.
    std::array<bool, 9> include{};
    include[std::size_t(group)] = true;
    return include;
  };
  const Case cases[] = {
      {"light / tone", only(PresetGroup::LightTone),
       {Exposure, Contrast, Highlights, Shadows, Whites, Blacks}},
      {"white balance", only(PresetGroup::WhiteBalance), {Temperature, Tint, ChannelBalance}},
      {"saturation", only(PresetGroup::SaturationVibrance), {Saturation, Vibrance}},
      {"mixer", only(PresetGroup::HslMixer), {Mixer}},
      {"wheels", only(PresetGroup::GradingWheels), {Wheel, Blending, Balance}},
      {"curves", only(PresetGroup::Curves), {Curve}},
      {"crop / orientation", only(PresetGroup::CropOrientation), {Crop, Rotation}},
      {"negative", only(PresetGroup::Negative), {SettingKind::Negative}},
      {"treatment", only(PresetGroup::Treatment), {Treatment}},
      {"the defaults", SavePresetDialog{}.include,
       {Exposure, Contrast, Highlights, Shadows, Whites, Blacks, Temperature, Tint, ChannelBalance,
        Saturation, Vibrance, Wheel, Blending, Balance, Curve, Mixer, SettingKind::Negative,
        Treatment}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = workspace(1);
    photo(app, 1).edits.exposure = 0.4f;
    app.save_preset.open = true;
    // The padding includes a tab and a no-break space (U+00A0), so trimming only ASCII blanks
    // would fail. The space inside the name must stay.
    app.save_preset.name = " \t Film look\u00A0 ";
    app.save_preset.include = c.include;
    app.error = "an older refusal";
    save_preset_from_dialog(app);
    // The periodic save looks at the preset list only after a raise.
    EXPECT_EQ(app.presets_revision, 1u);
    ASSERT_EQ(app.presets.size(), 1u);
    EXPECT_EQ(app.presets[0].name, "Film look");
    EXPECT_EQ(kinds(app.presets[0]), c.kinds);
    // Holds in each row, even where Exposure is not among the kinds: the preset stores the photo's
    // edits, and the included set decides which of them apply.
    EXPECT_EQ(app.presets[0].settings.exposure, 0.4f);
    EXPECT_EQ(app.status, "Preset saved locally");
    EXPECT_FALSE(app.error.has_value());
    EXPECT_FALSE(app.save_preset.open);
  }
}

// A refusal is written to the dialog's own error, leaves the dialog open, and touches neither the
// preset list nor its revision.
TEST(SavePresetDialog, RefusalsStayInTheOpenDialog) {
  struct Case {
    const char* name;
    std::string preset_name;
    bool include_any;
    std::size_t library;
    std::string error;
  };
  const Case cases[] = {
      {"nothing checked", "Look", false, 0, PRESET_SETTINGS_ERROR},
      {"a control character", "Lo\x07ok", true, 0, PRESET_NAME_ERROR},
      {"a full library", "Look", true, MAX_PRESETS, std::string(PRESET_LIBRARY_FULL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = workspace(1);
    // Runs only for the full library row; the numbered names keep the fillers distinct, and the
    // count sits exactly at the limit, where one more must be refused.
    for (std::size_t i = 0; i < c.library; ++i) {
      app.presets.push_back(new_preset("P" + std::to_string(i), Adjustments{}, false));
    }
    app.save_preset.open = true;
    app.save_preset.name = c.preset_name;
    if (!c.include_any) app.save_preset.include.fill(false);
    app.status = "before";
    save_preset_from_dialog(app);
    EXPECT_EQ(app.presets_revision, 0u);
    EXPECT_EQ(app.save_preset.error, c.error);
    EXPECT_TRUE(app.save_preset.open);
    EXPECT_EQ(app.presets.size(), c.library);
    EXPECT_EQ(app.status, "before");
  }
}

TEST(SavePresetDialog, AnIdenticalPresetIsNotSavedTwiceAndAChangedOneIsRenamed) {
  StudioApp app = workspace(1);
  app.save_preset.name = "Look";
  app.save_preset.open = true;
  save_preset_from_dialog(app);
  // Only the open flag is set again, so the name and checked groups left from the first save are
  // reused and the second preset comes out identical. That closes the dialog without raising the
  // revision.
  app.save_preset.open = true;
  save_preset_from_dialog(app);
  EXPECT_EQ(app.status, "Identical preset already exists");
  EXPECT_EQ(app.presets_revision, 1u);
  EXPECT_FALSE(app.save_preset.open);
  EXPECT_EQ(app.presets.size(), 1u);
  photo(app, 1).edits.exposure = 1.0f;
  // The same name with different settings is a conflict, not a duplicate, so a number is added:
  // Look becomes Look (2).
  save_preset_from_dialog(app);
  ASSERT_EQ(app.presets.size(), 2u);
  EXPECT_EQ(app.presets[1].name, "Look (2)");

  // Without an active photo nothing is saved.
  app.library.active.reset();
  app.save_preset.open = true;
  save_preset_from_dialog(app);
  EXPECT_EQ(app.presets.size(), 2u);
  EXPECT_TRUE(app.save_preset.open);
}

TEST(ImportReview, AddsInOrderRenamingConflictsAndDroppingIdenticalOnes) {
  StudioApp app = workspace(1);
  Adjustments bright;
  bright.exposure = 1.0f;
  app.presets = {new_preset("Same", Adjustments{}, false), new_preset("Taken", Adjustments{}, false)};
  // One import for each outcome. Same matches in name and settings and is dropped; Taken matches
  // in name only and is renamed; New shares its settings with the imported Taken but not its name,
  // so it is kept. Two of three are added.
  app.import_review = std::vector<Preset>{new_preset("Same", Adjustments{}, false),
                                          new_preset("Taken", bright, false),
                                          new_preset("New", bright, false)};
  app.import_review_skipped = {"a.xmp: not a preset"};
  add_reviewed_presets(app);
  EXPECT_GT(app.presets_revision, 0u);
  ASSERT_EQ(app.presets.size(), 4u);
  EXPECT_EQ(app.presets[2].name, "Taken (2)");
  EXPECT_EQ(app.presets[3].name, "New");
  EXPECT_EQ(app.status, "Imported 2 preset(s) \xC2\xB7 duplicates skipped; name conflicts renamed");
  EXPECT_FALSE(app.import_review.has_value());
  // The reasons stay until the next import replaces them.
  EXPECT_EQ(app.import_review_skipped.size(), 1u);
  // No photo changes.
  EXPECT_EQ(photo(app, 1).edits.exposure, 0.0f);
}

TEST(PresetRequests, RemoveThenApplyWithHiddenPresetsKeepingTheirIndexes) {
  StudioApp app = workspace(1);
  Adjustments bright;
  bright.exposure = 1.0f;
  app.presets = {new_preset("Alpha", Adjustments{}, false), new_preset("Beta", Adjustments{}, false),
                 new_preset("Gamma", bright, false)};
  // Only the third matches "gam"; its row is index 2.
  EXPECT_EQ(matching_presets(app.presets, "gam"), std::vector<std::size_t>{2});
  app.selected_preset = 1;
  PresetRequests requests;
  // Requests use indexes into the full preset list, not positions among the visible rows: Gamma is
  // the only row shown for this search, yet it is number 2.
  requests.delete_request = 2;
  requests.apply_request = app.presets[2];
  carry_out_preset_requests(app, std::move(requests));
  EXPECT_EQ(app.presets_revision, 1u);
  ASSERT_EQ(app.presets.size(), 2u);
  EXPECT_EQ(app.presets[1].name, "Beta");
  // The selection is cleared even though it pointed at Beta, which is still in the list at index
  // 1.
  EXPECT_FALSE(app.selected_preset.has_value());
  // The copy taken before the removal still applies.
  EXPECT_EQ(photo(app, 1).edits.exposure, 1.0f);
}

TEST(PresetSearch, MatchesLowerCasedNamesAsPlainSubstrings) {
  std::vector<Preset> presets;
  for (const char* name : {"Film Look", "FILM", "Film", "\xC3\x84rger", "Portra"}) {
    presets.push_back(new_preset(name, Adjustments{}, false));
  }
  struct Case {
    const char* search;  // lower-cased already
    std::vector<std::size_t> shown;
  };
  // Results are indexes into the full list, in list order. An empty search shows everything, and a
  // trailing space counts: "film " is found only in Film Look.
  const Case cases[] = {
      {"", {0, 1, 2, 3, 4}},
      {"film", {0, 1, 2}},
      {"film ", {0}},
      {"\xC3\xA4r", {3}},  // a small umlaut finds the capital one
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matching_presets(presets, c.search), c.shown) << c.search;
  }
}

// Numbers below ten get a leading zero, and two spaces separate the number from the label.
TEST(HistoryRows, NumberTheStepsWithTwoDigits) {
  EXPECT_EQ(history_row_text(0, "Original"), "00  Original");
  EXPECT_EQ(history_row_text(7, "Exposure +0.50 EV"), "07  Exposure +0.50 EV");
  EXPECT_EQ(history_row_text(63, "Preset: Warm"), "63  Preset: Warm");
}

}  // namespace
}  // namespace quorl::ui
