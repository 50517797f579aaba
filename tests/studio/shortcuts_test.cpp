// The shortcut step over a real application object: each default binding
// pressed once, the guards that keep keys with the widgets, and the order
// and edge rules of the actions.
#include <gtest/gtest.h>

#include <functional>

#include "app/commands.h"
#include "journal/journal.h"
#include "studio/studio.h"
#include "tests/ui/fixtures.h"

namespace quorl {
namespace {

// Drives run_shortcuts with made-up key presses on a real StudioApp and then reads the state that
// the actions left behind. A test builds its app with editor, changes what the case needs, sends
// one frame of keys through press, and looks at photos, workspace flags, journal or workers. Tests
// share no state, since each builds its own app. The order inside editor matters to the undo
// cases: the journal must have started before a change is made, and the change must be
// checkpointed before undo is pressed.
constexpr Modifiers NONE{};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};

// Photos 1..count with their "Original" steps, photo 1 active and selected,
// in Develop, the journal started.
StudioApp editor(std::size_t count) {
  StudioApp app = test::workspace(count);
  // The steps have to be in the library before reset_journal takes it as the starting point, so
  // that the first checkpoint in a test differs from that start by the test's own change alone.
  for (Photo& photo : app.library.photos) reconcile_history(photo.history, photo.edits);
  reset_journal(app.journal, app.library, app.presets);
  return app;
}

// All bindings go into one KeyInput in the order given, so a list of two stands for two presses in
// the same frame. No release events are added, and the repeat flag applies to the whole list.
KeyInput presses(std::initializer_list<Binding> bindings, bool repeat = false) {
  KeyInput input;
  for (const Binding& b : bindings) input.events.push_back({b.key, b.modifiers, true, repeat});
  return input;
}

// Runs one frame's shortcut step with these presses; returns what is left.
KeyInput press(StudioApp& app, std::initializer_list<Binding> bindings, bool text_focus = false) {
  // run_shortcuts takes the matched presses out of the input it is given, so a local copy is built
  // here and handed back for the caller to count what remains.
  KeyInput input = presses(bindings);
  run_shortcuts(app, input, text_focus);
  return input;
}

// There is no null check, so the id must belong to a photo in the library; editor(n) gives ids 1
// to n. The reference points into the library and must not outlive the app.
const Photo& photo(const StudioApp& app, PhotoId id) { return *find_photo(app.library, id); }

// A change the journal took as its newest entry.
void rate_and_checkpoint(StudioApp& app, PhotoId id, std::uint8_t rating) {
  // The rating is written straight to the photo, without a command, so the journal learns of it
  // only through the checkpoint on the next line. Without that, Ctrl+Z would have no entry to take
  // back.
  find_photo(app.library, id)->rating = rating;
  checkpoint_journal(app.journal, app.library, app.presets);
}

// Makes a new object on each call, so two workers in one test share no dialog state.
std::shared_ptr<ScriptedDialogs> no_answers() { return std::make_shared<ScriptedDialogs>(); }

// Returns void because ASSERT_TRUE can only be used in such a function. The assertion must also
// come before the move, as *worker holds a worker only when the spawn succeeded.
void with_project_worker(StudioApp& app) {
  auto worker = spawn_project_worker(nullptr, no_answers());
  ASSERT_TRUE(worker) << worker.error();
  app.project_worker = std::move(*worker);
}

void with_preset_worker(StudioApp& app) {
  auto worker = spawn_preset_worker(nullptr, no_answers());
  ASSERT_TRUE(worker) << worker.error();
  app.preset_worker = std::move(*worker);
}

// One row of the table below. The setup may be left empty and is then skipped, but check is called
// without a test and must be set, since calling an empty std::function throws.
struct ShortcutCase {
  const char* name;
  Binding key;
  std::function<void(StudioApp&)> setup;
  std::function<void(const StudioApp&)> check;
};

TEST(Shortcuts, EveryDefaultBindingRunsItsAction) {
  // Rows that expect Develop start from here, because the editor opens in Develop already and the
  // check would otherwise pass without the key doing anything.
  const auto in_prepare_grid = [](StudioApp& app) {
    app.prepare_view = true;
    app.prepare_grid = true;
  };
  // Photo 3 is at index 2, alone in the second row. Up goes to index 2 - 2 = 0, photo 1; Down
  // would reach index 4, past the end, and so stays on photo 3.
  const auto in_grid_of_two_columns_at_third = [](StudioApp& app) {
    app.prepare_view = true;
    app.prepare_grid = true;
    app.grid_columns = 2;
    select_photo(app.library, 3, false, false, collect_photo_ids(app.library));
  };
  // The middle one of three photos, so that Previous and Next both have somewhere to go.
  const auto second_active = [](StudioApp& app) {
    select_photo(app.library, 2, false, false, collect_photo_ids(app.library));
  };
  const auto preview_ready = [](StudioApp& app) { app.gpu_ready_photo = 1; };
  // An empty setup leaves the starting state: three photos, with photo 1 active and selected in
  // Develop. Rotation counts quarter turns to the right and wraps at four, so one turn left from 0
  // gives 3 and one turn right gives 1.
  const ShortcutCase cases[] = {
      {"Ctrl+O asks for the import dialog", {Key::O, CTRL}, {},
       [](const StudioApp& app) { EXPECT_TRUE(app.import_requested); }},
      {"Ctrl+Shift+O opens a project", {Key::O, CTRL_SHIFT}, with_project_worker,
       [](const StudioApp& app) { EXPECT_TRUE(app.project_worker->busy); }},
      {"Ctrl+S saves the project", {Key::S, CTRL}, with_project_worker,
       [](const StudioApp& app) { EXPECT_TRUE(app.project_worker->busy); }},
      {"Ctrl+Shift+S saves it elsewhere", {Key::S, CTRL_SHIFT}, with_project_worker,
       [](const StudioApp& app) { EXPECT_TRUE(app.project_worker->busy); }},
      {"Ctrl+Z undoes the newest change", {Key::Z, CTRL},
       [](StudioApp& app) { rate_and_checkpoint(app, 1, 4); },
       [](const StudioApp& app) {
         EXPECT_EQ(photo(app, 1).rating, 0);
         EXPECT_EQ(app.status, "Undid Rating");
       }},
      {"Ctrl+Y redoes it", {Key::Y, CTRL},
       [](StudioApp& app) {
         rate_and_checkpoint(app, 1, 4);
         // Leaves the rating at 0 with one change to redo, so a 4 in the check can only come from
         // the key press.
         undo_redo(app, false);
       },
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).rating, 4); }},
      {"Ctrl+Shift+Z redoes it too", {Key::Z, CTRL_SHIFT},
       [](StudioApp& app) {
         rate_and_checkpoint(app, 1, 4);
         undo_redo(app, false);
       },
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).rating, 4); }},
      {"F6 shows the library grid", {Key::F6, NONE},
       [](StudioApp& app) { app.prepare_grid = false; },
       [](const StudioApp& app) { EXPECT_TRUE(app.prepare_view && app.prepare_grid); }},
      {"F7 switches to Develop", {Key::F7, NONE}, in_prepare_grid,
       [](const StudioApp& app) { EXPECT_FALSE(app.prepare_view); }},
      {"L shows the library grid, leaving focus mode", {Key::L, NONE},
       [](StudioApp& app) { toggle_focus_mode(app); },
       [](const StudioApp& app) {
         EXPECT_TRUE(app.prepare_view && app.prepare_grid);
         EXPECT_FALSE(app.focus_mode);
       }},
      {"Enter opens the active photo from the grid", {Key::Enter, NONE},
       [](StudioApp& app) {
         app.prepare_view = true;
         app.prepare_grid = true;
         // Cleared first, so that the check can tell that opening the photo turned fitting back
         // on.
         app.view.auto_fit = false;
       },
       [](const StudioApp& app) {
         EXPECT_FALSE(app.prepare_grid);
         EXPECT_TRUE(app.view.auto_fit);
       }},
      {"Escape leaves focus mode", {Key::Escape, NONE},
       [](StudioApp& app) { toggle_focus_mode(app); },
       [](const StudioApp& app) { EXPECT_FALSE(app.focus_mode); }},
      {"F enters focus mode in Develop", {Key::F, NONE}, in_prepare_grid,
       [](const StudioApp& app) {
         EXPECT_TRUE(app.focus_mode);
         EXPECT_FALSE(app.prepare_view);
       }},
      {"Ctrl+[ turns the photo left", {Key::OpenBracket, CTRL}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).edits.rotation, 3); }},
      {"Ctrl+] turns it right", {Key::CloseBracket, CTRL}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).edits.rotation, 1); }},
      {"Ctrl+I inverts the negative, in Develop", {Key::I, CTRL}, in_prepare_grid,
       [](const StudioApp& app) {
         EXPECT_TRUE(photo(app, 1).edits.negative.enabled);
         EXPECT_FALSE(app.prepare_view);
       }},
      {"V turns the photo black and white", {Key::V, NONE}, {},
       [](const StudioApp& app) { EXPECT_TRUE(photo(app, 1).edits.black_and_white); }},
      {"Ctrl+Shift+C copies the grade", {Key::C, CTRL_SHIFT},
       [](StudioApp& app) { find_photo(app.library, 1)->edits.exposure = 0.5f; },
       [](const StudioApp& app) {
         ASSERT_TRUE(app.copied_grade);
         // Exact comparison is fine for these floats: 0.5 and 1.25 have exact binary forms and are
         // only copied, not computed.
         EXPECT_EQ(app.copied_grade->settings.exposure, 0.5f);
         EXPECT_EQ(app.status, "Grade copied · crop, ratings and flags are excluded");
       }},
      {"Ctrl+Shift+V pastes it", {Key::V, CTRL_SHIFT},
       [](StudioApp& app) {
         // The clipboard is filled by hand, so this row does not depend on the copy shortcut
         // working.
         Adjustments graded;
         graded.exposure = 1.25f;
         app.copied_grade = new_preset("Clipboard grade", graded, false);
       },
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).edits.exposure, 1.25f); }},
      {"G shows the grading wheels", {Key::G, NONE}, in_prepare_grid,
       [](const StudioApp& app) {
         // Develop tabs are told apart by index: 0 Basic, 1 grading wheels, 2 curves, 3 mixer and
         // 4 Balance. Reordering them means changing the numbers in these rows.
         EXPECT_EQ(app.develop_tab, 1u);
         EXPECT_FALSE(app.prepare_view);
       }},
      {"C shows the curves", {Key::C, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(app.develop_tab, 2u); }},
      {"M shows the mixer", {Key::M, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(app.develop_tab, 3u); }},
      {"W shows the colour balance", {Key::W, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(app.develop_tab, 4u); }},
      {"R opens the crop tool on the photo", {Key::R, NONE}, {},
       [](const StudioApp& app) {
         // The crop tool works on a single photo inside Prepare, so from Develop the key has to
         // switch the workspace and also keep the grid off.
         EXPECT_TRUE(app.crop_tool_active);
         EXPECT_TRUE(app.prepare_view);
         EXPECT_FALSE(app.prepare_grid);
       }},
      {"Ctrl+A selects every visible photo", {Key::A, CTRL}, {},
       [](const StudioApp& app) {
         EXPECT_EQ(app.library.selection, (std::set<PhotoId>{1, 2, 3}));
       }},
      {"Left goes to the previous photo", {Key::ArrowLeft, NONE}, second_active,
       [](const StudioApp& app) { EXPECT_EQ(app.library.active, 1u); }},
      {"Right goes to the next photo", {Key::ArrowRight, NONE}, second_active,
       [](const StudioApp& app) { EXPECT_EQ(app.library.active, 3u); }},
      {"Up goes a grid row up", {Key::ArrowUp, NONE}, in_grid_of_two_columns_at_third,
       [](const StudioApp& app) { EXPECT_EQ(app.library.active, 1u); }},
      {"Down stays on the last row's photo", {Key::ArrowDown, NONE},
       in_grid_of_two_columns_at_third,
       [](const StudioApp& app) { EXPECT_EQ(app.library.active, 3u); }},
      {"Home goes to the first photo", {Key::Home, NONE}, in_grid_of_two_columns_at_third,
       [](const StudioApp& app) { EXPECT_EQ(app.library.active, 1u); }},
      {"End goes to the last photo", {Key::End, NONE},
       [](StudioApp& app) {
         app.prepare_view = true;
         app.prepare_grid = true;
       },
       [](const StudioApp& app) { EXPECT_EQ(app.library.active, 3u); }},
      {"P picks the selection", {Key::P, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).flag, Flag::Pick); }},
      {"X rejects the selection", {Key::X, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).flag, Flag::Reject); }},
      {"U clears the flag", {Key::U, NONE},
       [](StudioApp& app) { find_photo(app.library, 1)->flag = Flag::Pick; },
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).flag, Flag::None); }},
      {"0 clears the rating", {Key::Num0, NONE},
       [](StudioApp& app) { find_photo(app.library, 1)->rating = 3; },
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).rating, 0); }},
      {"1 rates one star", {Key::Num1, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).rating, 1); }},
      {"2 rates two stars", {Key::Num2, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).rating, 2); }},
      {"3 rates three stars", {Key::Num3, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).rating, 3); }},
      {"4 rates four stars", {Key::Num4, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).rating, 4); }},
      {"5 rates five stars", {Key::Num5, NONE}, {},
       [](const StudioApp& app) { EXPECT_EQ(photo(app, 1).rating, 5); }},
      {"Backslash is held, not pressed: nothing changes", {Key::Backslash, NONE}, {},
       [](const StudioApp& app) {
         // The press is still taken out of the input, as the loop below checks for each row, but
         // it must not switch the comparison on.
         EXPECT_FALSE(app.compare_held);
         EXPECT_TRUE(adjustments_equal(photo(app, 1).edits, Adjustments{}));
       }},
      {"N starts the neutral picker on the Balance tab", {Key::N, NONE}, preview_ready,
       [](const StudioApp& app) {
         // Has to stop the check when no picker started, since the next line reads through the
         // optional.
         ASSERT_TRUE(app.return_view);
         EXPECT_EQ(app.return_view->mode, PickerMode::Neutral);
         EXPECT_EQ(app.develop_tab, 4u);
       }},
      {"B starts the film-base picker on the Basic tab", {Key::B, NONE}, preview_ready,
       [](const StudioApp& app) {
         ASSERT_TRUE(app.return_view);
         EXPECT_EQ(app.return_view->mode, PickerMode::FilmBase);
         EXPECT_EQ(app.develop_tab, 0u);
       }},
  };
  for (const ShortcutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each row keeps one shortcut's effects, such as a changed workspace or a busy
    // worker, out of the next.
    StudioApp app = editor(3);
    if (c.setup) c.setup(app);
    const KeyInput left = press(app, {c.key});
    EXPECT_TRUE(left.events.empty()) << "the matched press is taken out of the input";
    c.check(app);
  }
}

// Each case opens one thing that should hold the shortcuts back, then sends undo and a five-star
// rating together. Both must stay in the input and neither may act.
TEST(Shortcuts, NoActionRunsWhileAWindowOrATextFieldHasTheKeys) {
  struct Case {
    const char* name;
    std::function<void(StudioApp&)> open;
    bool text_focus = false;
  };
  const Case cases[] = {
      {"the updates window", [](StudioApp& app) { app.updates_window_open = true; }},
      {"the preferences window", [](StudioApp& app) { app.settings_open = true; }},
      {"the export settings", [](StudioApp& app) { app.export_dialog_open = true; }},
      {"the save-preset dialog", [](StudioApp& app) { app.save_preset.open = true; }},
      {"a preset import waiting for review",
       [](StudioApp& app) { app.import_review = std::vector<Preset>{}; }},
      {"an opened project asking to replace the workspace",
       [](StudioApp& app) {
         // An empty workspace is enough, like the empty preset list in the case before: what
         // blocks the keys is that a value is present, not what it holds.
         app.opened_project =
             OpenedProject{"/b.quorlsave", std::make_unique<WorkspaceState>()};
       }},
      {"a focused text field", [](StudioApp&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = editor(2);
    // Gives undo something to take back. The rating would become 0 if undo ran and 5 if the rating
    // key did, so a 4 afterwards rules out both.
    rate_and_checkpoint(app, 1, 4);
    c.open(app);
    EXPECT_FALSE(shortcuts_allowed(app, c.text_focus));
    const KeyInput left = press(app, {{Key::Z, CTRL}, {Key::Num5, NONE}}, c.text_focus);
    // The widgets still get both presses.
    EXPECT_EQ(left.events.size(), 2u);
    EXPECT_EQ(photo(app, 1).rating, 4) << "neither undone nor rated";
    EXPECT_EQ(app.journal.undo_entries.size(), 1u);
  }
  // The counterpart to the cases above: with nothing open and no text focus the same check says
  // yes, so the refusals come from what each case opened.
  StudioApp app = editor(1);
  EXPECT_TRUE(shortcuts_allowed(app, false));
}

TEST(Shortcuts, PressesRunInActionOrderNotInTheOrderTyped) {
  // Undo restores the active photo it recorded; Next, run after it, moves on.
  StudioApp app = editor(3);
  rate_and_checkpoint(app, 1, 4);
  // Undo runs first, setting the rating to 0 with photo 1 active, and Next then moves to photo 2.
  // In the typed order Next would reach photo 2 and undo would bring back photo 1, so the active
  // photo tells the two orders apart.
  press(app, {{Key::ArrowRight, NONE}, {Key::Z, CTRL}});
  EXPECT_EQ(photo(app, 1).rating, 0);
  EXPECT_EQ(app.library.active, 2u);
}

TEST(Shortcuts, OnlyUndoRedoAndTheArrowsRepeat) {
  StudioApp app = editor(3);
  rate_and_checkpoint(app, 1, 4);
  // Marks all three presses as repeats in one frame. Undo and Next act on them, while the import
  // shortcut needs a fresh press.
  KeyInput held = presses({{Key::Z, CTRL}, {Key::O, CTRL}, {Key::ArrowRight, NONE}}, true);
  run_shortcuts(app, held, false);
  EXPECT_EQ(photo(app, 1).rating, 0) << "undo repeats";
  EXPECT_EQ(app.library.active, 2u) << "next repeats";
  EXPECT_FALSE(app.import_requested) << "import does not";
}

TEST(Shortcuts, StepsAlongTheVisiblePhotos) {
  struct Case {
    const char* name;
    std::size_t photos;
    std::function<void(StudioApp&)> setup;
    Key key;
    std::optional<PhotoId> active;
  };
  // Takes a photo id, while the case names speak of indexes, which are one lower: id 8 is index 7.
  // In five columns Down aims for index 12 and is held to 8, photo 9; Up reaches index 2, photo 3.
  const auto in_grid = [](std::uint64_t columns, PhotoId at) {
    // Captures by value, because the returned function runs long after this call's parameters are
    // gone.
    return [columns, at](StudioApp& app) {
      app.prepare_view = true;
      app.prepare_grid = true;
      app.grid_columns = columns;
      select_photo(app.library, at, false, false, collect_photo_ids(app.library));
    };
  };
  // Leaves photos 2 and 3 visible while photo 1 stays active. A hidden active photo counts as
  // standing at the first visible place, so Next goes one further to photo 3 and Previous stays at
  // photo 2.
  const auto hide_first = [](StudioApp& app) {
    for (Photo& p : app.library.photos) p.rating = p.id == 1 ? 0 : 3;
    app.min_rating = 3;
  };
  const Case cases[] = {
      {"Next on the last photo keeps it", 3,
       [](StudioApp& app) { select_photo(app.library, 3, false, false, collect_photo_ids(app.library)); },
       Key::ArrowRight, 3},
      {"Previous on the first keeps it", 3, {}, Key::ArrowLeft, 1},
      {"Next with the active photo filtered out goes to the second visible", 3, hide_first,
       Key::ArrowRight, 3},
      {"Previous with it filtered out goes to the first visible", 3, hide_first, Key::ArrowLeft,
       2},
      {"Down in 5 columns from index 7 of 9 stops at the last", 9, in_grid(5, 8), Key::ArrowDown,
       9},
      {"Up in 5 columns from index 7 goes to index 2", 9, in_grid(5, 8), Key::ArrowUp, 3},
      {"Down does nothing in Develop", 9, [](StudioApp&) {}, Key::ArrowDown, 1},
      {"End does nothing on a single photo in Prepare", 9,
       [](StudioApp& app) {
         app.prepare_view = true;
         app.prepare_grid = false;
       },
       Key::End, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = editor(c.photos);
    if (c.setup) c.setup(app);
    app.reveal_active = false;
    press(app, {{c.key, NONE}});
    EXPECT_EQ(app.library.active, c.active);
    // Stepping leaves just the active photo selected. Reading *c.active means that each case must
    // name an expected photo.
    EXPECT_EQ(app.library.selection, std::set<PhotoId>{*c.active});
  }
  // Previous and Next ask for the active photo to be shown even with nothing to step to.
  StudioApp app = editor(1);
  // The only photo is unrated, so this filter empties the visible list and Next has no entry to
  // move to.
  app.min_rating = 5;
  app.reveal_active = false;
  press(app, {{Key::ArrowRight, NONE}});
  EXPECT_TRUE(app.reveal_active);
  EXPECT_EQ(app.library.active, 1u);
}

TEST(Shortcuts, CancelEndsOneThingAtATime) {
  StudioApp app = editor(1);
  app.gpu_ready_photo = 1;
  const Crop kept{0.0f, 0.1f, 0.1f, 0.5f, 0.5f};
  // Set before the tool opens, because the crop found at that moment is the one that cancelling
  // must bring back. It differs from a default Crop, so the reset below can be told from a real
  // restore.
  find_photo(app.library, 1)->edits.crop = kept;
  toggle_crop_tool(app);
  find_photo(app.library, 1)->edits.crop = Crop{};  // dragged in the tool
  // A sampler over the open crop tool (the picker command itself would close
  // the tool first).
  app.return_view = ReturnView{1, app.view, PickerMode::Neutral};
  // Each Escape goes in its own frame, so that the state between the two can be checked: the
  // sampler gone, the crop tool still open.
  press(app, {{Key::Escape, NONE}});
  EXPECT_FALSE(app.return_view) << "first the sampler";
  EXPECT_TRUE(app.crop_tool_active);
  press(app, {{Key::Escape, NONE}});
  EXPECT_FALSE(app.crop_tool_active) << "then the crop tool";
  EXPECT_TRUE(same_framing(photo(app, 1).edits, Adjustments{.crop = kept}))
      << "with the crop it had when it opened";

  StudioApp focused = editor(1);
  toggle_focus_mode(focused);
  // Escape alone would leave focus mode, as the table above shows, so an open curve editor must
  // take the press first.
  focused.curves_expanded = true;
  press(focused, {{Key::Escape, NONE}});
  EXPECT_FALSE(focused.curves_expanded);
  EXPECT_TRUE(focused.focus_mode) << "only the curve editor closes";
}

TEST(Shortcuts, PhotoSwitchesKeepOrChangeTheWorkspaceAsTheyShould) {
  StudioApp app = editor(2);
  app.prepare_view = true;
  press(app, {{Key::V, NONE}});
  EXPECT_TRUE(app.prepare_view) << "black and white stays in Prepare";
  press(app, {{Key::I, CTRL}});
  EXPECT_FALSE(app.prepare_view) << "inversion shows Develop";

  // With "Edit selected photos together" every selected photo takes the
  // active photo's whole settings, inverted.
  StudioApp together = editor(3);
  together.edit_selected = true;
  together.library.selection = {1, 2, 3};
  find_photo(together.library, 1)->edits.exposure = 0.75f;
  // This contrast must be lost: photo 3 takes all of photo 1's settings, not just the inversion,
  // so the expected value keeps the default contrast with exposure 0.75.
  find_photo(together.library, 3)->edits.contrast = 1.5f;
  press(together, {{Key::I, CTRL}});
  Adjustments expected;
  expected.exposure = 0.75f;
  expected.negative.enabled = true;
  for (PhotoId id : {1, 2, 3}) EXPECT_TRUE(adjustments_equal(photo(together, id).edits, expected)) << id;
}

TEST(Shortcuts, PastingAnEmptyClipboardDoesNothing) {
  StudioApp app = editor(1);
  press(app, {{Key::V, CTRL_SHIFT}});
  EXPECT_TRUE(adjustments_equal(photo(app, 1).edits, Adjustments{}));
  EXPECT_FALSE(app.status);
  EXPECT_FALSE(app.error);
}

TEST(Shortcuts, SelectionCommandsWithNothingToActOn) {
  StudioApp app = editor(2);
  app.min_rating = 5;  // hides both
  // Select all replaces the selection with the visible photos, so with none visible even photo 1,
  // selected at the start, drops out.
  press(app, {{Key::A, CTRL}});
  EXPECT_TRUE(app.library.selection.empty());
  EXPECT_EQ(app.library.active, 1u) << "the active photo stays";

  StudioApp none_selected = editor(2);
  // Photo 1 is still active, which shows that flags and ratings go to the selection and do not
  // fall back to the active photo.
  none_selected.library.selection.clear();
  press(none_selected, {{Key::X, NONE}, {Key::Num3, NONE}});
  EXPECT_EQ(photo(none_selected, 1).flag, Flag::None);
  EXPECT_EQ(photo(none_selected, 1).rating, 0);

  // With the active photo hidden, Select all starts from the first visible one.
  StudioApp hidden = editor(3);
  for (Photo& p : hidden.library.photos) p.rating = p.id == 1 ? 0 : 2;
  hidden.min_rating = 2;
  press(hidden, {{Key::A, CTRL}});
  EXPECT_EQ(hidden.library.active, 2u);
  EXPECT_EQ(hidden.library.selection, (std::set<PhotoId>{2, 3}));
}

TEST(Shortcuts, ProjectCommandsWaitForTheWorkersTheyNeed) {
  // A preset file operation holds back opening a project but not saving one.
  StudioApp app = editor(1);
  with_project_worker(app);
  with_preset_worker(app);
  // The flag is set by hand, so the test needs no real preset file operation under way.
  app.preset_worker->busy = true;
  press(app, {{Key::O, CTRL_SHIFT}});
  EXPECT_FALSE(app.project_worker->busy);
  press(app, {{Key::S, CTRL_SHIFT}});
  EXPECT_TRUE(app.project_worker->busy);

  // A running project operation refuses nothing loudly: the keys do nothing.
  press(app, {{Key::S, CTRL}});
  EXPECT_FALSE(app.error);

  // A running export holds back every project command.
  StudioApp exporting = editor(1);
  with_project_worker(exporting);
  // A default-built worker will do, since only its busy flag matters here.
  exporting.export_worker.emplace();
  exporting.export_worker->busy = true;
  // All three go in one frame; a single one getting through would mark the project worker busy.
  press(exporting, {{Key::O, CTRL_SHIFT}, {Key::S, CTRL}, {Key::S, CTRL_SHIFT}});
  EXPECT_FALSE(exporting.project_worker->busy);
}

}  // namespace
}  // namespace quorl
