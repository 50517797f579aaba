// The shell's texts that are built from state (frame timing, the labels that
// name a shortcut or a journal entry, project progress and folder names).
#include <gtest/gtest.h>

#include <deque>

#include "app/commands.h"
#include "journal/journal.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl {
namespace {

// Each text follows from the mean interval: 1000 divided by the mean gives the rate. {4, 4, 4,
// 100} has mean 112 / 4 = 28 ms, and 1000 / 28 = 35.7 shows as 36 FPS; averaging the four rates
// instead would give 190. An empty list and a mean of zero must both give the finite 1000000 FPS,
// not a division by zero.
TEST(StatusBarTexts, FrameReadoutIsTheMeanOfTheRecordedIntervals) {
  struct Case {
    const char* name;
    std::deque<double> intervals;
    const char* text;
  };
  const Case cases[] = {
      {"240 frames of 20 ms", std::deque<double>(240, 20.0), "20.0 ms · 50 FPS"},
      {"no frame yet", {}, "0.0 ms · 1000000 FPS"},
      {"every interval zero", {0.0, 0.0, 0.0}, "0.0 ms · 1000000 FPS"},
      {"a backwards clock's zero lowers the mean", {10.0, 0.0}, "5.0 ms · 200 FPS"},
      {"sixty frames a second", {16.66, 16.67, 16.67}, "16.7 ms · 60 FPS"},
      {"a slow frame among fast ones", {4.0, 4.0, 4.0, 100.0}, "28.0 ms · 36 FPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::frame_readout_text(c.intervals), c.text);
  }
}

TEST(StatusBarTexts, CpuAndGpuReadouts) {
  EXPECT_EQ(ui::cpu_readout_text(1.234, 2.346), "CPU UI 1.23 · prepare 2.35 ms");
  EXPECT_EQ(ui::cpu_readout_text(0.0, 0.0), "CPU UI 0.00 · prepare 0.00 ms");
  // No measurement and a measured zero are different states: nullopt gives the pending text, while
  // 0.0 below still prints as a time.
  EXPECT_EQ(ui::gpu_readout_text(std::nullopt), "GPU timing unavailable / pending");
  EXPECT_EQ(ui::gpu_readout_text(1.23456), "GPU 1.235 ms · delayed");
  EXPECT_EQ(ui::gpu_readout_text(0.0), "GPU 0.000 ms · delayed");
}

TEST(MenuTexts, UndoAndRedoNameTheEntriesTheyWouldApply) {
  Library library;
  Photo photo;
  photo.id = 1;
  photo.path = "/photos/a.jpg";
  reconcile_history(photo.history, photo.edits);
  // The library holds a copy, so the edits below go through library.photos[0]; changing the local
  // photo would leave the journal nothing to record.
  library.photos.push_back(photo);
  std::vector<Preset> presets;
  Journal journal;
  reset_journal(journal, library, presets);
  const ShortcutMap defaults = default_shortcuts();
  // A freshly reset journal has nothing to undo or redo, so the labels carry only the command and
  // its shortcuts.
  EXPECT_EQ(ui::undo_item_label(journal, defaults), "Undo · Ctrl+Z");
  EXPECT_EQ(ui::redo_item_label(journal, defaults), "Redo · Ctrl+Y / Ctrl+Shift+Z");

  library.photos[0].rating = 2;
  // A checkpoint after each change makes two separate entries, Rating and then Flag.
  ASSERT_TRUE(checkpoint_journal(journal, library, presets));
  library.photos[0].flag = Flag::Pick;
  ASSERT_TRUE(checkpoint_journal(journal, library, presets));
  EXPECT_EQ(ui::undo_item_label(journal, defaults), "Undo Flag · Ctrl+Z") << "the newest";
  // Passing false undoes: the first call takes back Flag, the second Rating, which leaves Rating
  // next to redo.
  ASSERT_TRUE(apply_journal_entry(journal, false, library, presets));
  ASSERT_TRUE(apply_journal_entry(journal, false, library, presets));
  EXPECT_EQ(ui::redo_item_label(journal, defaults), "Redo Rating · Ctrl+Y / Ctrl+Shift+Z")
      << "the next to redo is the one undone last";

  ShortcutMap unbound = defaults;
  unbound.erase(Action::Undo);
  unbound[Action::Redo].clear();
  // Both entries are undone by now, so no entry name appears, and the erased binding reads as
  // Unassigned.
  EXPECT_EQ(ui::undo_item_label(journal, unbound), "Undo · Unassigned");
  EXPECT_EQ(ui::command_label("Import photos…", unbound, Action::Import),
            "Import photos… · Ctrl+O");
}

TEST(MenuTexts, ProjectProgressAndFolderName) {
  // The total decides the form: with a total of zero there are no counts to show, while 0 of 12 is
  // still progress.
  EXPECT_EQ(ui::project_progress_text({0, 0}), "Project…");
  EXPECT_EQ(ui::project_progress_text({3, 12}), "Project 3/12");
  EXPECT_EQ(ui::project_progress_text({0, 12}), "Project 0/12");
  EXPECT_EQ(ui::project_folder_label("/home/a/Trip.quorlsave"), "Trip.quorlsave");
  EXPECT_EQ(ui::project_folder_label("/home/a/Trip.quorlsave/"), "Trip.quorlsave");
  // A lone E9 byte is not valid UTF-8; the expected EF BF BD is U+FFFD, the replacement character.
  EXPECT_EQ(ui::project_folder_label("/home/a/Caf\xE9.quorlsave"), "Caf\xEF\xBF\xBD.quorlsave")
      << "bytes that are not text are replaced";
  EXPECT_EQ(ui::project_folder_label("/"), "");
}

}  // namespace
}  // namespace quorl
