// The default shortcuts typed on the keyboard of the running editor (through
// the X server, so each press takes the window system's road to the shortcut
// step), and keys typed into a text field, which stay text.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "app/commands.h"
#include "journal/journal.h"
#include "tests/studio/editor_harness.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;

// Queues steps in a script, then has run_scripted play them against an editor that imports these
// three photos. The first test walks a table of keys, setups and expected effects, with the
// workspace put back before each entry. The second pushes SDL events itself and reads the
// toolkit's key timing, and the third types into the Quality field and then outside it. The queued
// lambdas run later than the lines that add them, so they copy the case they need and pass results
// on through shared pointers. Photos are addressed by fixed index, so the scripts wait for the
// import before touching the library.
const std::vector<fs::path> kPhotos = {kJpegSamples / "orient_Landscape_1.jpg",
                                       kJpegSamples / "orient_Landscape_3.jpg",
                                       kJpegSamples / "orient_Landscape_5.jpg"};

// Three photos untouched, the first active and selected, in Develop, nothing
// open, the journal started from here.
void reset_workspace(StudioApp& app) {
  // Leaving focus mode goes through the same function that enters it instead of just clearing the
  // flag.
  if (app.focus_mode) toggle_focus_mode(app);
  close_crop_tool(app);
  // The picker cases leave a return view behind; without this the film-base case would start with
  // the neutral picker still open.
  app.return_view.reset();
  app.curves_expanded = false;
  app.prepare_view = false;
  // The grid flag stays on even though Develop is showing. That lets the crop tool case see the
  // flag being cleared, and F6 is expected to arrive at the grid.
  app.prepare_grid = true;
  app.develop_tab = 0;
  app.grid_columns = 1;
  app.search.clear();
  app.picks_only = false;
  app.min_rating = 0;
  app.edit_selected = false;
  app.import_requested = false;
  app.error.reset();
  app.status.reset();
  // The fields are written directly, so the order below matters: photos first, then the commit,
  // then the journal. A journal restarted before these writes could take the clean-up itself for a
  // change to undo.
  for (Photo& photo : app.library.photos) {
    photo.edits = Adjustments{};
    photo.flag = Flag::None;
    photo.rating = 0;
  }
  // Indexing photo 0 needs a library that is not empty, so callers run this after the wait for
  // three photos.
  select_photo(app.library, app.library.photos[0].id, false, false,
               collect_photo_ids(app.library));
  commit_all_edits(app.library);
  reset_journal(app.journal, app.library, app.presets);
  // Cleared and then refilled from the edits just reset, so the baselines match the current photos
  // and no entry from an earlier state survives.
  app.edit_baselines.clear();
  for (const Photo& photo : app.library.photos) app.edit_baselines[photo.id] = photo.edits;
}

// An index past the end throws from at() instead of reading beyond the photos.
PhotoId nth(const StudioApp& app, std::size_t i) { return app.library.photos.at(i).id; }
const Photo& first(const StudioApp& app) { return app.library.photos.at(0); }

void select_nth(StudioApp& app, std::size_t i) {
  select_photo(app.library, nth(app, i), false, false, collect_photo_ids(app.library));
}

// One row of the shortcut table. The setup runs after reset_workspace and before the keys; the
// effect is asked repeatedly after them until it holds or the wait gives up.
struct KeyCase {
  std::string name;
  std::vector<std::string> keys;  // X keysyms, held together
  // May be empty, for a case that starts from the plain reset workspace; the loop tests it before
  // calling, since calling an empty std::function throws.
  std::function<void(StudioApp&)> setup;
  std::function<bool(const StudioApp&)> effect;
  bool needs_shown_photo = false;  // the engine shows the active photo first
};

TEST(ShortcutsInTheWindow, EveryDefaultShortcutTypedRunsItsAction) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("keys");
  run.prepare = [](StudioApp& app) { import_files(app, kPhotos); };
  auto dialogs = run.dialogs;
  // Shared because the two lambdas below are copied into several table rows: the count one stores
  // when the step runs must be the one the other reads. A plain captured number would be frozen in
  // each copy.
  auto asked = std::make_shared<std::size_t>(0);
  // Notes how many dialogs were requested so far, whatever their kind, because earlier cases in
  // the same run have already added to the lists.
  const auto count_asks = [dialogs, asked](StudioApp&) {
    *asked = dialogs->open_requests().size() + dialogs->folder_requests().size() +
             dialogs->save_requests().size();
    // An empty optional is an answer without a path. One of each kind is queued because this setup
    // serves the import, open and save cases alike.
    dialogs->push_open_answer(std::optional<Paths>{});
    dialogs->push_folder_answer(std::optional<fs::path>{});
    dialogs->push_save_answer(std::optional<fs::path>{});
  };
  // Holds when exactly one more dialog was requested: with 2 counted in the setup the sum must be
  // 3, and 4 would fail. It also waits for the project worker to be idle, so the next case does
  // not reset the workspace under it.
  const auto asked_once_more = [dialogs, asked](const StudioApp& app) {
    return dialogs->open_requests().size() + dialogs->folder_requests().size() +
                   dialogs->save_requests().size() ==
               *asked + 1 &&
           !app.project_worker->busy;
  };
  // The checkpoint after the write makes the rating a journal entry, which gives Ctrl+Z something
  // to undo: 4 goes back to 0.
  const auto rated = [](StudioApp& app) {
    app.library.photos[0].rating = 4;
    checkpoint_journal(app.journal, app.library, app.presets);
  };
  // The undo here puts the rating back to 0 before the key is typed, so a 4 seen afterwards comes
  // from the redo.
  const auto rated_and_undone = [](StudioApp& app) {
    app.library.photos[0].rating = 4;
    checkpoint_journal(app.journal, app.library, app.presets);
    undo_redo(app, false);
  };
  const auto in_grid = [](StudioApp& app) {
    app.prepare_view = true;
    app.prepare_grid = true;
  };
  // The middle photo has a neighbour on both sides, so Left can reach index 0 and Right index 2.
  const auto second = [](StudioApp& app) { select_nth(app, 1); };
  // Three photos in two columns make the rows 0, 1 and 2 alone. From index 2, Up goes to 2 - 2 =
  // 0, while Down would need index 4, which does not exist, so the active photo stays.
  const auto in_two_column_grid_at_third = [](StudioApp& app) {
    app.prepare_view = true;
    app.prepare_grid = true;
    app.grid_columns = 2;
    select_nth(app, 2);
  };
  const auto focused = [](StudioApp& app) { toggle_focus_mode(app); };

  // Rows do not build on one another, since each starts from the reset state. Rotation counts
  // quarter turns and wraps: left from 0 gives 3, right gives 1. Rows that start in the grid and
  // expect prepare_view off also check that the shortcut leaves Prepare.
  const std::vector<KeyCase> cases = {
      {"Ctrl+O import", {"Control_L", "o"}, count_asks, asked_once_more},
      {"Ctrl+Shift+O open project", {"Control_L", "Shift_L", "o"}, count_asks, asked_once_more},
      {"Ctrl+S save project", {"Control_L", "s"}, count_asks, asked_once_more},
      {"Ctrl+Shift+S save project as", {"Control_L", "Shift_L", "s"}, count_asks,
       asked_once_more},
      {"Ctrl+Z undo", {"Control_L", "z"}, rated,
       [](const StudioApp& app) { return first(app).rating == 0 && app.status == "Undid Rating"; }},
      {"Ctrl+Y redo", {"Control_L", "y"}, rated_and_undone,
       [](const StudioApp& app) { return first(app).rating == 4 && app.status == "Redid Rating"; }},
      {"Ctrl+Shift+Z redo", {"Control_L", "Shift_L", "z"}, rated_and_undone,
       [](const StudioApp& app) { return first(app).rating == 4; }},
      {"F6 prepare", {"F6"}, {},
       [](const StudioApp& app) { return app.prepare_view && app.prepare_grid; }},
      {"F7 develop", {"F7"}, in_grid, [](const StudioApp& app) { return !app.prepare_view; }},
      {"L library grid", {"l"}, focused,
       [](const StudioApp& app) { return app.prepare_view && app.prepare_grid && !app.focus_mode; }},
      {"Enter opens the photo from the grid", {"Return"}, in_grid,
       [](const StudioApp& app) { return app.prepare_view && !app.prepare_grid; }},
      {"Escape leaves focus mode", {"Escape"}, focused,
       [](const StudioApp& app) { return !app.focus_mode; }},
      {"F focus mode", {"f"}, {}, [](const StudioApp& app) { return app.focus_mode; }},
      {"Ctrl+[ rotate left", {"Control_L", "bracketleft"}, {},
       [](const StudioApp& app) { return first(app).edits.rotation == 3; }},
      {"Ctrl+] rotate right", {"Control_L", "bracketright"}, {},
       [](const StudioApp& app) { return first(app).edits.rotation == 1; }},
      {"Ctrl+I invert", {"Control_L", "i"}, in_grid,
       [](const StudioApp& app) { return first(app).edits.negative.enabled && !app.prepare_view; }},
      {"V black and white", {"v"}, {},
       [](const StudioApp& app) { return first(app).edits.black_and_white; }},
      {"Ctrl+Shift+C copy grade", {"Control_L", "Shift_L", "c"},
       [](StudioApp& app) { app.copied_grade.reset(); },
       [](const StudioApp& app) { return app.copied_grade.has_value(); }},
      {"Ctrl+Shift+V paste grade", {"Control_L", "Shift_L", "v"},
       [](StudioApp& app) {
         Adjustments graded;
         // 1.25 has an exact binary value, so the effect can compare the pasted exposure with ==.
         graded.exposure = 1.25f;
         app.copied_grade = new_preset("Clipboard grade", graded, false);
       },
       [](const StudioApp& app) { return first(app).edits.exposure == 1.25f; }},
      {"G wheels", {"g"}, in_grid,
       [](const StudioApp& app) { return app.develop_tab == 1 && !app.prepare_view; }},
      {"C curves", {"c"}, {}, [](const StudioApp& app) { return app.develop_tab == 2; }},
      {"M mixer", {"m"}, {}, [](const StudioApp& app) { return app.develop_tab == 3; }},
      {"W balance", {"w"}, {}, [](const StudioApp& app) { return app.develop_tab == 4; }},
      {"R crop tool", {"r"}, {},
       [](const StudioApp& app) { return app.crop_tool_active && !app.prepare_grid; }},
      {"Ctrl+A select all", {"Control_L", "a"}, {},
       [](const StudioApp& app) { return app.library.selection.size() == 3; }},
      {"Left previous", {"Left"}, second,
       [](const StudioApp& app) { return app.library.active == nth(app, 0); }},
      {"Right next", {"Right"}, second,
       [](const StudioApp& app) { return app.library.active == nth(app, 2); }},
      {"Up a grid row", {"Up"}, in_two_column_grid_at_third,
       [](const StudioApp& app) { return app.library.active == nth(app, 0); }},
      {"Down stays on the last row", {"Down"}, in_two_column_grid_at_third,
       [](const StudioApp& app) { return app.library.active == nth(app, 2); }},
      {"Home first", {"Home"}, in_two_column_grid_at_third,
       [](const StudioApp& app) { return app.library.active == nth(app, 0); }},
      {"End last", {"End"}, in_grid,
       [](const StudioApp& app) { return app.library.active == nth(app, 2); }},
      {"P pick", {"p"}, {}, [](const StudioApp& app) { return first(app).flag == Flag::Pick; }},
      {"X reject", {"x"}, {},
       [](const StudioApp& app) { return first(app).flag == Flag::Reject; }},
      {"U unflag", {"u"}, [](StudioApp& app) { app.library.photos[0].flag = Flag::Pick; },
       [](const StudioApp& app) { return first(app).flag == Flag::None; }},
      {"0 clears the rating", {"0"}, [](StudioApp& app) { app.library.photos[0].rating = 2; },
       [](const StudioApp& app) { return first(app).rating == 0; }},
      {"1 star", {"1"}, {}, [](const StudioApp& app) { return first(app).rating == 1; }},
      {"2 stars", {"2"}, {}, [](const StudioApp& app) { return first(app).rating == 2; }},
      {"3 stars", {"3"}, {}, [](const StudioApp& app) { return first(app).rating == 3; }},
      {"4 stars", {"4"}, {}, [](const StudioApp& app) { return first(app).rating == 4; }},
      {"5 stars", {"5"}, {}, [](const StudioApp& app) { return first(app).rating == 5; }},
      {"N neutral picker", {"n"}, {},
       [](const StudioApp& app) {
         // The view is tested before its mode is read, because it is empty until the picker opens.
         return app.return_view && app.return_view->mode == PickerMode::Neutral;
       },
       true},
      {"B film-base picker", {"b"}, {},
       [](const StudioApp& app) {
         return app.return_view && app.return_view->mode == PickerMode::FilmBase;
       },
       true},
  };

  // From here on steps are only queued; nothing reaches the editor until run_scripted.
  Script& s = run.script;
  s.until("the photos", [](Ctx& ctx) { return ctx.app.library.photos.size() == 3; });
  // The keyboard goes to the window under the pointer.
  s.move_to(ImVec2(700.0f, 450.0f));
  for (const KeyCase& c : cases) {
    // The reset and the setup share one step, so no key is typed between them.
    s.then([c](Ctx& ctx) {
      reset_workspace(ctx.app);
      if (c.setup) c.setup(ctx.app);
    });
    if (c.needs_shown_photo) {
      s.until("the photo shown", [](Ctx& ctx) {
        // The first test rules out an empty value: with no photo ready and none active, the two
        // would compare equal.
        return ctx.app.gpu_ready_photo && ctx.app.gpu_ready_photo == ctx.app.library.active;
      }, 900);
    }
    s.chord(c.keys);
    // Polled instead of checked once, because a key sent through the X server reaches the editor
    // some time after it was typed.
    s.until(c.name, [c](Ctx& ctx) { return c.effect(ctx.app); }, 120);
  }
  EXPECT_TRUE(run_scripted(run)) << run.failure;
}

// A press that ran a shortcut is taken from the toolkit too, so no widget
// drawn after the shortcut step acts on it; a key no shortcut wants reaches
// the widgets. Read in the frame after the press, from the key state the
// toolkit kept at the end of the press's frame (0: pressed in that frame).
TEST(ShortcutsInTheWindow, APressAShortcutTookReachesNoWidget) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("taken-keys");
  run.prepare = [](StudioApp& app) { import_files(app, kPhotos); };
  // Hides the outer KeyCase inside this test. It carries SDL codes instead of X keysyms because
  // the events go straight into SDL's queue.
  struct KeyCase {
    const char* name;
    // Also the index into the toolkit's key duration arrays.
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    bool taken;
  };
  const KeyCase cases[] = {
      {"V runs Color / B&W", SDL_SCANCODE_V, SDLK_v, true},
      {"Q runs nothing", SDL_SCANCODE_Q, SDLK_q, false},
  };
  const auto push = [](const KeyCase& c, bool down) {
    // Zeroed so that no modifier or repeat flag is set. SDL copies the event into its queue, so a
    // local variable is enough.
    SDL_Event key{};
    key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    key.key.keysym.scancode = c.scancode;
    key.key.keysym.sym = c.keycode;
    SDL_PushEvent(&key);
  };
  auto last_frame_duration = std::make_shared<std::map<std::string, float>>();
  Script& s = run.script;
  s.until("the photos", [](Ctx& ctx) { return ctx.app.library.photos.size() == 3; });
  s.then([](Ctx& ctx) { reset_workspace(ctx.app); });
  for (const KeyCase& c : cases) {
    // The reference to push stays valid because the script is played inside this function, before
    // push goes out of scope.
    s.then([&push, c](Ctx&) { push(c, true); }, 0);
    // A new flag for each key; a shared one would still be true from V and make Q skip its first
    // frame.
    auto seen = std::make_shared<bool>(false);
    s.until(c.name, [c, seen, last_frame_duration](Ctx&) {
      const ImGuiIO& io = ImGui::GetIO();
      // Works over two frames. The first waits for a duration of 0, the frame in which the press
      // arrives, and returns false to let that frame finish. The next call reads the previous
      // duration, which the toolkit copied from the end of that frame.
      if (!*seen) {
        *seen = io.KeysDownDuration[c.scancode] == 0.0f;
        return false;
      }
      (*last_frame_duration)[c.name] = io.KeysDownDurationPrev[c.scancode];
      return true;
    }, 30);
    // Lets the key go, so it is not still held while the next one is tested.
    s.then([&push, c](Ctx&) { push(c, false); });
  }
  // Runs after both keys, so it also shows that Q did not switch the setting back.
  s.then([](Ctx& ctx) {
    EXPECT_TRUE(first(ctx.app).edits.black_and_white) << "V ran its shortcut once";
  });
  EXPECT_TRUE(run_scripted(run)) << run.failure;
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops here if the script ended before the key was read, since at() would throw on a missing
    // name.
    ASSERT_TRUE(last_frame_duration->contains(c.name));
    // A duration still 0 means widgets saw a fresh press. For Q, 0 != 0 is false, which matches
    // taken being false.
    EXPECT_EQ(last_frame_duration->at(c.name) != 0.0f, c.taken);
  }
}

TEST(ShortcutsInTheWindow, KeysTypedIntoATextFieldStayText) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("text-field");
  run.prepare = [](StudioApp& app) { import_files(app, kPhotos); };
  Script& s = run.script;
  // The single journal entry is what a Ctrl+Z escaping from the field would undo, so it has to
  // exist before the typing starts.
  s.until("the photos and the import's journal entry", [](Ctx& ctx) {
    return ctx.app.library.photos.size() == 3 && ctx.app.journal.undo_entries.size() == 1;
  });
  // Enter would open the active photo from the grid; 5 would rate it.
  s.then([](Ctx& ctx) {
    ctx.app.prepare_view = true;
    ctx.app.prepare_grid = true;
  });
  s.click("menu/Export");
  // Ctrl+click turns the quality value into a text field.
  s.move_to("export/Quality");
  // Control is pressed and released by hand because it must stay down across the mouse click,
  // which a chord of keys cannot span.
  s.key("Control_L", true);
  s.press();
  s.release();
  s.key("Control_L", false);
  // Typing before the field has the keyboard would send these keys to the shortcuts.
  s.until("the field has the keyboard", [](Ctx&) { return ImGui::GetIO().WantTextInput; });
  s.chord({"Control_L", "z"});
  // The toolkit selects the whole value when the field opens, so this digit replaces it and the
  // quality becomes 5, not a longer number.
  s.chord({"5"});
  s.chord({"Return"});
  // Return, the last key typed, commits the value, so once this holds all three chords have been
  // handled and the checks below are not made too early.
  s.until("the typed quality", [](Ctx& ctx) { return ctx.app.jpeg_quality == 5; });
  s.then([](Ctx& ctx) {
    EXPECT_EQ(ctx.app.library.photos.size(), 3u) << "Ctrl+Z in the field undid the import";
    EXPECT_EQ(ctx.app.journal.undo_entries.size(), 1u);
    EXPECT_EQ(ctx.app.library.photos[0].rating, 0) << "5 in the field rated the photo";
    EXPECT_TRUE(ctx.app.prepare_grid) << "Enter in the field opened the photo";
  });
  // Out of the field the same keys are shortcuts again.
  s.move_to(ImVec2(700.0f, 450.0f));
  // Clicking away from the field takes the keyboard from it.
  s.press();
  s.release();
  s.chord({"5"});
  // The rating was checked to be 0 above, so the 5 here comes from the second press.
  s.until("5 rates once the field let go",
          [](Ctx& ctx) { return ctx.app.library.photos[0].rating == 5; });
  EXPECT_TRUE(run_scripted(run)) << run.failure;
}

}  // namespace
}  // namespace quorl::test
