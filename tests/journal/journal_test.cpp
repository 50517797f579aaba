#include "journal/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "library/library_serial.h"
#include "allocations.h"

namespace quorl {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

Preset named(std::string name) {
  return new_preset(std::move(name), Adjustments{}, false);
}

// A workspace as the editor holds it: library, presets and journal.
struct Workspace {
  Library library;
  std::vector<Preset> presets;
  Journal journal;

  Workspace() { reset_journal(journal, library, presets); }

  // Adds photos the way import does, and selects the last one.
  std::vector<PhotoId> import(std::size_t count) {
    std::vector<PhotoId> ids;
    for (std::size_t i = 0; i < count; ++i) {
      Photo p;
      p.id = library.next_id++;
      p.path = "/w/" + std::to_string(p.id) + ".jpg";
      reconcile_history(p.history, p.edits);
      ids.push_back(p.id);
      library.photos.push_back(std::move(p));
    }
    if (!ids.empty()) select_photo(library, ids.back(), false, false, {});
    return ids;
  }

  Photo& photo(PhotoId id) { return *find_photo(library, id); }

  // The end of a frame: finished edits become steps, then the checkpoint.
  bool frame() {
    commit_all_edits(library);
    return checkpoint_journal(journal, library, presets);
  }

  std::optional<UndoRedoOutcome> undo() {
    return undo_redo_library(journal, false, library, presets);
  }
  std::optional<UndoRedoOutcome> redo() {
    return undo_redo_library(journal, true, library, presets);
  }
};

// Every stored field of every photo, plus active and selection; revisions
// optional because undo and redo raise them by design.
std::string dump(const Library& library, bool revisions = true) {
  std::ostringstream out;
  for (const Photo& p : library.photos) {
    out << p.id << ' ' << p.path << ' ' << p.edits.exposure << ' ' << p.edits.contrast << ' '
        << int(p.edits.rotation) << ' ' << write_flag(p.flag) << ' ' << int(p.rating) << ' '
        << (revisions ? std::to_string(p.revision) : "-") << " [";
    for (const Step& s : p.history.steps) out << s.label << '@' << s.edits.exposure << ';';
    out << "] " << p.history.cursor << '\n';
    EXPECT_TRUE(adjustments_equal(p.edits, p.history.steps.at(p.history.cursor).edits));
  }
  out << "active " << (library.active ? std::to_string(*library.active) : "none") << " sel";
  for (PhotoId id : library.selection) out << ' ' << id;
  return out.str();
}

std::vector<PhotoId> removed_ids(const UndoRedoOutcome& outcome) {
  std::vector<PhotoId> ids;
  for (const auto& [id, path] : outcome.removed) ids.push_back(id);
  return ids;
}

TEST(Journal, UndoImportRemovesThePhotosAndRedoBringsThemBack) {
  Workspace w;
  w.import(1);
  ASSERT_TRUE(w.frame());
  const std::string one = dump(w.library);
  w.import(3);
  w.photo(3).edits.exposure = 0.5f;
  ASSERT_TRUE(w.frame());
  const std::string four = dump(w.library);

  auto undone = w.undo();
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->label, "Import photos");
  EXPECT_THAT(removed_ids(*undone), ElementsAre(2, 3, 4));
  EXPECT_EQ(undone->removed[0].second, "/w/2.jpg");
  EXPECT_EQ(dump(w.library), one);

  auto redone = w.redo();
  ASSERT_TRUE(redone);
  EXPECT_EQ(redone->label, "Import photos");
  EXPECT_THAT(redone->removed, IsEmpty());
  EXPECT_EQ(dump(w.library), four);
}

TEST(Journal, SelectionAloneMakesNoEntryButTravelsWithTheNextOne) {
  Workspace w;
  w.import(3);
  ASSERT_TRUE(w.frame());
  select_photo(w.library, 1, false, false, {});
  EXPECT_FALSE(w.frame());
  select_photo(w.library, 2, true, false, {});
  EXPECT_FALSE(w.frame());
  ASSERT_EQ(w.journal.undo_entries.size(), 1u);

  select_photo(w.library, 3, false, false, {});
  w.photo(3).edits.contrast = 1.3f;
  ASSERT_TRUE(w.frame());
  const JournalEntry& entry = w.journal.undo_entries.back();
  EXPECT_EQ(entry.label, "Contrast 1.30");
  EXPECT_EQ(entry.before_active, 2u);
  EXPECT_THAT(entry.before_selection, ElementsAre(1, 2));
  EXPECT_EQ(entry.after_active, 3u);
  EXPECT_THAT(entry.after_selection, ElementsAre(3));

  ASSERT_TRUE(w.undo());
  EXPECT_EQ(w.library.active, 2u);
  EXPECT_THAT(w.library.selection, ElementsAre(1, 2));
  EXPECT_EQ(w.photo(3).edits.contrast, 1.0f);
}

TEST(Journal, LabelsFollowTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> change;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"import", [](Workspace& w) { w.import(1); }, "Import photos"},
      {"removal beats a preset change",
       [](Workspace& w) {
         w.library.selection = {2};
         remove_selected_photos(w.library);
         w.presets.push_back(named("Warm"));
       },
       "Remove photos"},
      {"preset beats a rating",
       [](Workspace& w) {
         w.presets.push_back(named("Warm"));
         w.photo(1).rating = 4;
       },
       "Preset library"},
      {"rating beats an edit of another photo",
       [](Workspace& w) {
         w.photo(1).edits.exposure = 1.0f;
         w.photo(2).rating = 3;
       },
       "Rating"},
      {"flag", [](Workspace& w) { w.photo(2).flag = Flag::Reject; }, "Flag"},
      {"edit of the first changed photo",
       [](Workspace& w) {
         w.photo(2).edits.rotation = 1;
         w.photo(1).edits.black_and_white = true;
         w.photo(1).edits.exposure = -0.5f;
       },
       "Black & white + 1 changes"},
      {"preset notes count", [](Workspace& w) { w.presets[0].notes.push_back("n"); },
       "Preset library"},
      {"preset included set counts",
       [](Workspace& w) { w.presets[1].included.erase(setting_of(SettingKind::Exposure)); },
       "Preset library"},
      {"preset order counts", [](Workspace& w) { std::swap(w.presets[0], w.presets[1]); },
       "Preset library"},
  };
  for (const Case& c : cases) {
    Workspace w;
    w.import(2);
    w.presets = {named("A"), named("B")};
    ASSERT_TRUE(w.frame());
    c.change(w);
    ASSERT_TRUE(w.frame()) << c.name;
    EXPECT_EQ(w.journal.undo_entries.back().label, c.label) << c.name;
  }
}

TEST(Journal, PresetListIsRestoredByUndoAndRedo) {
  Workspace w;
  w.presets = {named("Warm")};
  reset_journal(w.journal, w.library, w.presets);
  w.presets.push_back(named("Cool"));
  w.presets[0].settings.tint = 0.2f;
  ASSERT_TRUE(w.frame());
  ASSERT_TRUE(w.undo());
  ASSERT_EQ(w.presets.size(), 1u);
  EXPECT_EQ(w.presets[0].settings.tint, 0.0f);
  ASSERT_TRUE(w.redo());
  ASSERT_EQ(w.presets.size(), 2u);
  EXPECT_EQ(w.presets[1].name, "Cool");
  EXPECT_EQ(w.presets[0].settings.tint, 0.2f);
}

// A change of a full library costs one copy of the list: the entry's side
// before it is the baseline's copy, and the new baseline the entry's side
// after it.
TEST(Journal, AChangedPresetListIsCopiedOnceAndStillUndone) {
  Workspace w;
  for (int i = 0; i < 200; ++i) w.presets.push_back(named("Look " + std::to_string(i)));
  reset_journal(w.journal, w.library, w.presets);
  w.presets.push_back(named("Added"));
  std::size_t one_copy = 0;
  {
    test::AllocationCounter counter;
    const std::vector<Preset> copy = w.presets;
    one_copy = counter.count();
  }
  std::size_t checkpoint = 0;
  {
    test::AllocationCounter counter;
    ASSERT_TRUE(w.frame());
    checkpoint = counter.count();
  }
  EXPECT_LE(checkpoint, one_copy + 16) << "one copy takes " << one_copy;
  const JournalEntry& entry = w.journal.undo_entries.back();
  ASSERT_TRUE(entry.presets_before && entry.presets_after);
  EXPECT_EQ(entry.presets_before->size(), 200u);
  EXPECT_EQ(entry.presets_after->size(), 201u);
  EXPECT_EQ(w.journal.baseline_presets, entry.presets_after);

  ASSERT_TRUE(w.undo());
  EXPECT_EQ(w.presets.size(), 200u);
  ASSERT_TRUE(w.redo());
  ASSERT_EQ(w.presets.size(), 201u);
  EXPECT_EQ(w.presets.back().name, "Added");
}

TEST(Journal, HistoryMovesAloneRefreshTheBaselineSilently) {
  Workspace w;
  w.import(1);
  w.photo(1).edits.exposure = 1.0f;
  ASSERT_TRUE(w.frame());
  w.photo(1).edits.exposure = 2.0f;
  ASSERT_TRUE(w.frame());
  // Restoring step 1 and then re-recording the same settings moves only the
  // history; the settings equal the baseline again.
  Photo& p = w.photo(1);
  p.history.cursor = 1;
  p.edits = p.history.steps[1].edits;
  ASSERT_TRUE(w.frame());  // exposure 2 -> 1 is a change
  p.history.steps.resize(2);
  EXPECT_FALSE(w.frame());
  const PhotoSnapshot& base = w.journal.baseline_photos.by_id.front().photo;
  EXPECT_EQ(base->history.steps.size(), 2u);
  // A changed path or revision alone is no change either.
  p.path = "/moved/1.jpg";
  p.revision += 5;
  EXPECT_FALSE(w.frame());
}

// The checkpoint compares settings by value: -0 equals 0 although the bytes
// differ, and a NaN differs from itself although the bytes agree.
TEST(Journal, SettingsCompareByValueNotByBytes) {
  Workspace w;
  w.import(1);
  ASSERT_TRUE(w.frame());
  w.photo(1).edits.tint = -0.0f;
  EXPECT_FALSE(checkpoint_journal(w.journal, w.library, w.presets));

  w.photo(1).edits.grading.wheels[2].hue = std::nanf("");
  EXPECT_TRUE(checkpoint_journal(w.journal, w.library, w.presets));
  EXPECT_TRUE(checkpoint_journal(w.journal, w.library, w.presets));
  w.photo(1).edits.grading.wheels[2].hue = 10.0f;
  EXPECT_TRUE(checkpoint_journal(w.journal, w.library, w.presets));
  EXPECT_FALSE(checkpoint_journal(w.journal, w.library, w.presets));
}

TEST(Journal, AfterCopyHoldsPendingSettingsWithoutTouchingThePhoto) {
  Workspace w;
  w.import(1);
  ASSERT_TRUE(w.frame());
  w.photo(1).edits.exposure = 0.75f;
  ASSERT_TRUE(checkpoint_journal(w.journal, w.library, w.presets));
  EXPECT_EQ(w.photo(1).history.steps.size(), 1u);
  const PhotoSnapshot& after = w.journal.undo_entries.back().changes.at(0).after;
  ASSERT_EQ(after->history.steps.size(), 2u);
  EXPECT_EQ(after->history.cursor, 1u);
  EXPECT_EQ(after->history.steps[1].label, "Exposure +0.75 EV");
}

TEST(Journal, NewEntryEmptiesTheRedoStack) {
  Workspace w;
  w.import(1);
  ASSERT_TRUE(w.frame());
  w.photo(1).rating = 2;
  ASSERT_TRUE(w.frame());
  ASSERT_TRUE(w.undo());
  ASSERT_EQ(w.journal.redo_entries.size(), 1u);
  w.photo(1).flag = Flag::Pick;
  ASSERT_TRUE(w.frame());
  EXPECT_FALSE(w.redo());
  EXPECT_EQ(w.photo(1).rating, 0);
  EXPECT_EQ(w.photo(1).flag, Flag::Pick);
}

TEST(Journal, UndoFirstCommitsPendingSettingsAndUndoesExactlyThem) {
  Workspace w;
  w.import(1);
  ASSERT_TRUE(w.frame());
  w.photo(1).edits.exposure = 1.0f;
  ASSERT_TRUE(w.frame());
  w.photo(1).edits.exposure = 1.5f;  // not yet committed
  const std::uint64_t revision = w.photo(1).revision;

  auto undone = w.undo();
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->label, "Exposure +1.50 EV");
  EXPECT_EQ(w.photo(1).edits.exposure, 1.0f);
  // One raise for the committed step, one for the undo.
  EXPECT_EQ(w.photo(1).revision, revision + 2);
  EXPECT_EQ(w.journal.undo_entries.size(), 2u);
  ASSERT_TRUE(w.redo());
  EXPECT_EQ(w.photo(1).edits.exposure, 1.5f);
  EXPECT_EQ(w.photo(1).history.steps.back().label, "Exposure +1.50 EV");
}

TEST(Journal, UndoKeepsTheLivePathAndRaisesTheRevision) {
  Workspace w;
  w.import(2);
  ASSERT_TRUE(w.frame());
  w.photo(1).edits.tint = 0.4f;
  ASSERT_TRUE(w.frame());
  w.photo(1).path = "/bundle/photos/image-abc123/1.jpg";
  w.photo(1).revision = UINT64_MAX - 1;
  ASSERT_TRUE(w.undo());
  EXPECT_EQ(w.photo(1).path, "/bundle/photos/image-abc123/1.jpg");
  EXPECT_EQ(w.photo(1).revision, UINT64_MAX);
  EXPECT_EQ(w.photo(1).edits.tint, 0.0f);
  ASSERT_TRUE(w.redo());
  EXPECT_EQ(w.photo(1).revision, UINT64_MAX);
  EXPECT_EQ(w.photo(1).path, "/bundle/photos/image-abc123/1.jpg");
}

TEST(Journal, UndoingARemovalReactivatesThePhoto) {
  Workspace w;
  w.import(4);
  select_photo(w.library, 3, false, false, {});
  ASSERT_TRUE(w.frame());
  remove_selected_photos(w.library);
  ASSERT_TRUE(w.frame());
  EXPECT_EQ(w.library.active, 4u);

  auto undone = w.undo();
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->label, "Remove photos");
  EXPECT_THAT(collect_photo_ids(w.library), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(w.library.active, 3u);
  EXPECT_EQ(w.library.anchor, 3u);
  EXPECT_THAT(w.library.selection, ElementsAre(3));
}

TEST(Journal, MissingActivePhotoFallsBackToTheFirst) {
  Workspace w;
  w.import(3);
  select_photo(w.library, 3, false, false, {});
  ASSERT_TRUE(w.frame());
  w.photo(2).rating = 1;
  ASSERT_TRUE(w.frame());  // entry: before_active 3
  // Photo 3 disappears without an entry of its own reaching the undo side.
  w.library.selection = {3};
  remove_selected_photos(w.library);
  ASSERT_TRUE(w.frame());
  ASSERT_TRUE(apply_journal_entry(w.journal, false, w.library, w.presets));  // restores 3
  w.library.selection = {3};
  remove_selected_photos(w.library);
  rebuild_journal_baseline(w.journal, w.library, w.presets);

  auto label = apply_journal_entry(w.journal, false, w.library, w.presets);
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, "Rating");
  EXPECT_EQ(w.library.active, 1u);
  EXPECT_THAT(w.library.selection, ElementsAre(1));
}

// A project save moves photos without making an entry; a later undo of
// something else must not leave the old path in the journal, or undoing a
// removal would bring the photo back under a path that no longer exists.
TEST(Journal, BaselineFollowsPathsThatMovedWithoutAnEntry) {
  Workspace w;
  w.import(2);
  ASSERT_TRUE(w.frame());
  w.photo(2).edits.exposure = 1.0f;
  ASSERT_TRUE(w.frame());
  w.photo(1).path = "/bundle/photos/image-a1b2c3/1.jpg";
  EXPECT_FALSE(w.frame());
  ASSERT_TRUE(w.undo());  // the exposure of photo 2
  w.library.selection = {1};
  remove_selected_photos(w.library);
  ASSERT_TRUE(w.frame());
  ASSERT_TRUE(w.undo());  // the removal
  ASSERT_NE(find_photo(w.library, 1), nullptr);
  EXPECT_EQ(w.photo(1).path, "/bundle/photos/image-a1b2c3/1.jpg");
}

// Two photos sharing an id (which no operation makes) follow the written
// rule change by change: the first live photo with the id is replaced.
TEST(Journal, RepeatedIdsAreRestoredChangeByChange) {
  Workspace w;
  w.import(2);  // ids 1 and 2
  ASSERT_TRUE(w.frame());
  Photo twin = w.photo(2);
  twin.rating = 3;
  twin.path = "/w/twin.jpg";
  w.library.photos.push_back(twin);
  ASSERT_TRUE(w.frame());
  EXPECT_EQ(w.journal.undo_entries.back().label, "Rating");

  ASSERT_TRUE(apply_journal_entry(w.journal, false, w.library, w.presets));
  ASSERT_THAT(collect_photo_ids(w.library), ElementsAre(1, 2, 2));
  EXPECT_EQ(w.library.photos[1].rating, 0);
  EXPECT_EQ(w.library.photos[1].revision, 1u);
  EXPECT_EQ(w.library.photos[2].rating, 3);
  EXPECT_EQ(w.library.photos[2].path, "/w/twin.jpg");
}

TEST(Journal, EmptyStacksDoNothing) {
  Workspace w;
  w.import(1);
  reset_journal(w.journal, w.library, w.presets);
  const std::string before = dump(w.library);
  EXPECT_FALSE(w.undo());
  EXPECT_FALSE(w.redo());
  EXPECT_EQ(dump(w.library), before);
}

TEST(Journal, KeepsSixtyFourEntriesAndAlwaysTheNewest) {
  Workspace w;
  w.import(1);
  ASSERT_TRUE(w.frame());
  for (int i = 1; i <= 65; ++i) {
    w.photo(1).rating = static_cast<std::uint8_t>(i % 2 ? 3 : 4);
    ASSERT_TRUE(w.frame());
  }
  EXPECT_EQ(w.journal.undo_entries.size(), 64u);
  EXPECT_EQ(w.journal.undo_entries.front().label, "Rating");

  // One entry above the byte budget stays as the only one.
  Workspace big;
  big.import(1);
  ASSERT_TRUE(big.frame());
  big.photo(1).path = "/" + std::string(40u << 20, 'p') + ".jpg";
  big.photo(1).edits.exposure = 1.0f;
  ASSERT_TRUE(big.frame());
  ASSERT_EQ(big.journal.undo_entries.size(), 1u);
  EXPECT_GT(big.journal.undo_entries.back().size_estimate, MAX_JOURNAL_BYTES);
  EXPECT_EQ(big.journal.undo_entries.back().label, "Exposure +1.00 EV");
}

TEST(Journal, ByteBudgetDropsTheOldestEntries) {
  // Each copy of the photo is estimated at twice its 7 MiB path: the first
  // edit holds one such copy, later edits two.
  Workspace w;
  w.import(1);
  ASSERT_TRUE(w.frame());
  w.photo(1).path = "/" + std::string(7u << 20, 'q') + ".jpg";
  std::vector<std::string> labels;
  const auto edit = [&](float exposure) {
    w.photo(1).edits.exposure = exposure;
    ASSERT_TRUE(w.frame());
    labels.clear();
    for (const auto& entry : w.journal.undo_entries) labels.push_back(entry.label);
  };
  edit(1.0f);
  edit(2.0f);
  EXPECT_THAT(labels, ElementsAre("Import photos", "Exposure +1.00 EV", "Exposure +2.00 EV"));
  edit(3.0f);
  EXPECT_THAT(labels, ElementsAre("Exposure +2.00 EV", "Exposure +3.00 EV"));
  std::uint64_t total = 0;
  for (const auto& entry : w.journal.undo_entries) total += entry.size_estimate;
  EXPECT_LE(total, MAX_JOURNAL_BYTES);
}

// Scripts mixing imports, removals and edits: after each frame the state is
// noted; undoing everything walks back through the notes and redoing walks
// forward again, every photo identical but for revisions.
TEST(Journal, UndoAndRedoWalkBackAndForthThroughEveryState) {
  using Op = std::function<void(Workspace&)>;
  const Op import2 = [](Workspace& w) { w.import(2); };
  const Op remove_active = [](Workspace& w) { remove_selected_photos(w.library); };
  const Op edit_active = [](Workspace& w) {
    Photo& p = w.photo(*w.library.active);
    p.edits.exposure += 0.25f;
    p.edits.rotation = static_cast<std::uint8_t>((p.edits.rotation + 1) % 4);
  };
  const Op rate_all = [](Workspace& w) {
    for (Photo& p : w.library.photos) p.rating = static_cast<std::uint8_t>((p.rating + 1) % 6);
  };
  const Op select_first = [](Workspace& w) {
    select_photo(w.library, w.library.photos.front().id, false, false, {});
  };
  const Op flag_selection = [](Workspace& w) { toggle_pick_flag(w.library); };
  // Selecting alone makes no entry, so it always shares a frame with a change.
  const auto then = [](Op a, Op b) -> Op {
    return [a, b](Workspace& w) {
      a(w);
      b(w);
    };
  };
  const std::vector<std::vector<Op>> scripts = {
      {import2, edit_active, edit_active, remove_active, import2, edit_active},
      {import2, rate_all, then(select_first, edit_active), remove_active, flag_selection},
      {import2, import2, then(select_first, remove_active), remove_active, edit_active,
       then(select_first, rate_all)},
  };
  for (std::size_t s = 0; s < scripts.size(); ++s) {
    Workspace w;
    std::vector<std::string> states{dump(w.library, false)};
    for (const Op& op : scripts[s]) {
      op(w);
      ASSERT_TRUE(w.frame()) << "script " << s << " step " << states.size();
      states.push_back(dump(w.library, false));
    }
    for (std::size_t k = states.size() - 1; k > 0; --k) {
      ASSERT_TRUE(w.undo()) << "script " << s << " undo to " << k - 1;
      EXPECT_EQ(dump(w.library, false), states[k - 1]) << "script " << s << " undo to " << k - 1;
    }
    EXPECT_FALSE(w.undo());
    for (std::size_t k = 1; k < states.size(); ++k) {
      ASSERT_TRUE(w.redo()) << "script " << s << " redo to " << k;
      EXPECT_EQ(dump(w.library, false), states[k]) << "script " << s << " redo to " << k;
    }
    EXPECT_FALSE(w.redo());
  }
}

// The stored form after undo and redo is the stored form of the state they
// return to, byte for byte. Imports and removals bring photos back as they
// were, revisions included; undoing an edit raises the photo's revision, so
// edit scripts compare with revisions cleared. The next id only grows, so
// that an undone import never hands its ids out again: after undoing it is
// ahead of the earlier state, after redoing everything it is equal again.
TEST(Journal, UndoAndRedoRestoreTheStoredFormByteForByte) {
  const auto stored = [](Library library, bool revisions, bool next_id = true) {
    if (!revisions) {
      for (Photo& p : library.photos) p.revision = 0;
    }
    if (!next_id) library.next_id = 0;
    library.active.reset();  // compared separately: undo picks it by rule
    std::string text;
    EXPECT_TRUE(write_library_store(library, text));
    return text;
  };
  struct Script {
    const char* name;
    bool revisions;
    std::vector<std::function<void(Workspace&)>> ops;
  };
  const auto remove_first = [](Workspace& w) {
    w.library.selection = {w.library.photos.front().id};
    remove_selected_photos(w.library);
  };
  const std::vector<Script> scripts = {
      {"imports and removals",
       true,
       {[](Workspace& w) { w.import(3); }, remove_first, [](Workspace& w) { w.import(2); },
        remove_first, remove_first}},
      {"edits between imports",
       false,
       {[](Workspace& w) { w.import(2); },
        [](Workspace& w) {
          w.photo(1).edits.crop = {4.0f, 0.1f, 0.1f, 0.7f, 0.7f};
          w.photo(1).revision = 17;
        },
        [](Workspace& w) { w.photo(2).edits.mixer[3].hue = 0.05f; },
        [](Workspace& w) { w.import(1); }, remove_first,
        [](Workspace& w) { w.photo(3).edits.black_and_white = true; }}},
  };
  for (const Script& script : scripts) {
    Workspace w;
    std::vector<std::string> states{stored(w.library, script.revisions)};
    std::vector<std::string> without_next{stored(w.library, script.revisions, false)};
    for (const auto& op : script.ops) {
      op(w);
      ASSERT_TRUE(w.frame()) << script.name;
      states.push_back(stored(w.library, script.revisions));
      without_next.push_back(stored(w.library, script.revisions, false));
    }
    const PhotoId last_next_id = w.library.next_id;
    for (std::size_t k = states.size() - 1; k > 0; --k) {
      ASSERT_TRUE(w.undo()) << script.name;
      EXPECT_EQ(stored(w.library, script.revisions, false), without_next[k - 1])
          << script.name << " " << k;
      EXPECT_EQ(w.library.next_id, last_next_id) << script.name;
    }
    for (std::size_t k = 1; k < states.size(); ++k) {
      ASSERT_TRUE(w.redo()) << script.name;
      EXPECT_EQ(stored(w.library, script.revisions, false), without_next[k])
          << script.name << " " << k;
    }
    EXPECT_EQ(stored(w.library, script.revisions), states.back()) << script.name;
  }
}

}  // namespace
}  // namespace quorl
