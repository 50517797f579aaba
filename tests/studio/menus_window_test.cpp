// Every entry of the menu bar's menus, opened and clicked with the pointer in
// the running editor: the label it shows, whether it can be used, and what a
// click on it does (a disabled entry does nothing).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/commands.h"
#include "tests/studio/editor_harness.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;

// Imported first and second, so they are photos[0] and photos[1] in the library; the cases below
// rely on that order.
const fs::path kFirst = kJpegSamples / "orient_Landscape_1.jpg";
const fs::path kSecond = kJpegSamples / "orient_Landscape_3.jpg";

// A spot that holds no widget: the status bar's free right end. A click there
// closes whatever menu is open.
ImVec2 empty_spot(const ScriptedRun& run) {
  // The status bar is 26 high, so 13 up from the bottom is its middle. In a window of 1000 by 800
  // the spot is (960, 787).
  return ImVec2(float(run.width) - 40.0f, float(run.height) - 13.0f);
}

using AppCheck = std::function<bool(const StudioApp&)>;

// One row of the case tables, filled by position: a new field belongs at the end, or the rows'
// later values move to the wrong fields. The effect is called unconditionally and so must be set;
// setup may stay empty, and cleanup too unless the case is a modal one.
struct MenuCase {
  // Heads each wait and each failure message of the case, so that a failed run tells which entry
  // it stopped at.
  std::string name;
  // Clicked as "menu/" plus this title: "File" becomes "menu/File".
  std::string menu;   // the title in the bar
  std::string entry;  // the name the entry is noted under; empty for a photo action
  // Compared whole, shortcut text included, but only while the group is empty. An entry with a
  // group is looked up by its noted name and its label is not compared, which is why "Remove from
  // gallery" can leave this empty.
  std::string label;  // the text it shows
  // For an entry with a group this is compared with the group's state, not the entry's own.
  bool enabled = true;
  // Before the menu opens.
  std::function<void(StudioApp&)> setup;
  // What the click did. Waited for, then checked again once the menu has
  // closed; for a disabled entry it holds at once and must keep holding.
  AppCheck effect;
  // Puts back what a later case would trip over, since all cases of a test share one editor. It
  // runs after the last check of the effect.
  std::function<void(StudioApp&)> cleanup;
  bool needs_shown_photo = false;  // the engine shows the active photo first
  // Set for an entry the panels note by its label alone (the Image menu's
  // photo actions): `entry` is that label, and the entry can be used while
  // this noted group can.
  std::string group;
  // The entry opens a modal window, which a click beside it would close:
  // the check after closing is left out.
  bool opens_modal = false;
  // A plain label, no command: a click on it leaves the menu open.
  bool plain_label = false;
};

// Takes and returns the case by value, so a row can be wrapped where it stands in the table,
// without spelling out the defaulted fields before the flag.
MenuCase modal(MenuCase c) {
  c.opens_modal = true;
  return c;
}

// The flag only adds the check that the menu is still open; the case then goes on to the closing
// click like any other.
MenuCase label(MenuCase c) {
  c.plain_label = true;
  return c;
}

// The Image menu's photo actions are found by their labels.
MenuCase found_by_label(MenuCase c) {
  // Only a row that names neither is rewritten: an empty entry with the label "Crop image · R"
  // becomes the entry "Crop image · R" in "image/Photo actions". A row naming its entry, such as
  // "image/Selection actions", is looked up directly and has its label compared.
  if (c.entry.empty() && c.group.empty()) {
    c.group = "image/Photo actions";
    c.entry = c.label;
  }
  return c;
}

// Appends the steps of one case to the script: set up, open the menu, check the entry, click it,
// wait for the effect, close the menu, check again, clean up. Nothing happens in the editor until
// run_scripted, so the steps hold their own copies of the case and no reference to this function's
// variables.
void add_case(ScriptedRun& run, const MenuCase& given) {
  const MenuCase c = found_by_label(given);
  Script& s = run.script;
  s.then([c](Ctx& ctx) {
    if (c.setup) c.setup(ctx.app);
  });
  // Comes after the setup, because a setup may select another photo, and it is that one which has
  // to be shown. The active photo is tested for being set first, as two unset values could
  // otherwise pass for a match.
  if (c.needs_shown_photo) {
    s.until(c.name + ": the photo shown", [](Ctx& ctx) {
      return ctx.app.library.active && ctx.app.gpu_ready_photo == ctx.app.library.active;
    }, 900);
  }
  s.click("menu/" + c.menu);
  // Tried again until the entry has been noted. The expectations are reached only in the try that
  // returns true, so a wrong label or state is reported once.
  s.until(c.name + ": the entry shows", [c](Ctx& ctx) {
    // Both names must be noted before the group is read, since at() needs it to be there.
    if (!c.group.empty()) {
      if (!ctx.widgets.contains(c.entry) || !ctx.widgets.contains(c.group)) return false;
      EXPECT_EQ(ctx.widgets.at(c.group).enabled, c.enabled) << c.name;
      return true;
    }
    const toolkit::NotedWidget* found = ctx.widgets.find(c.entry);
    if (!found) return false;
    EXPECT_EQ(found->label, c.label) << c.name;
    EXPECT_EQ(found->enabled, c.enabled) << c.name;
    return true;
  });
  // A disabled entry is clicked as well: that the click changes nothing is the point of its case.
  s.click(c.entry);
  // The effect of a disabled entry holds from the start, so the wait below would pass at once. The
  // pause gives a click that wrongly does something the time to show it.
  s.idle(4);
  if (c.plain_label) {
    s.then([c](Ctx& ctx) {
      EXPECT_TRUE(ctx.widgets.contains(c.entry)) << c.name << ": the menu stays open";
    });
  }
  // A wait and not a plain check, because some effects come from a worker, such as a dialog being
  // asked for.
  s.until(c.name + ": its effect", [c](Ctx& ctx) { return c.effect(ctx.app); }, 200);
  // The case ends here, without the closing click. The cleanup has to close the dialog for the
  // next case and is called without a test, so every modal case must bring one.
  if (c.opens_modal) {
    s.then([c](Ctx& ctx) {
      EXPECT_FALSE(ctx.widgets.contains(c.entry))
          << c.name << ": the menu closed";
      c.cleanup(ctx.app);
    });
    return;
  }
  // Closes a menu that the click left open, as a disabled entry or a toggle may do. The spot has
  // no widget name to click by, so the pointer is moved and pressed by hand.
  s.move_to(empty_spot(run));
  s.press();
  s.release();
  s.then([c](Ctx& ctx) {
    // The second look catches an effect that did not last, and a closing click that changed
    // something itself.
    EXPECT_TRUE(c.effect(ctx.app)) << c.name << ": after the menu closed";
    if (c.cleanup) c.cleanup(ctx.app);
  });
}

// The number of dialogs of one kind the workers have asked for so far.
using DialogCount = std::function<std::size_t(const ScriptedDialogs&)>;
const DialogCount open_dialogs = [](const ScriptedDialogs& d) { return d.open_requests().size(); };
const DialogCount folder_dialogs = [](const ScriptedDialogs& d) {
  return d.folder_requests().size();
};
const DialogCount save_dialogs = [](const ScriptedDialogs& d) { return d.save_requests().size(); };

// A case whose click makes a worker open one more dialog of a kind (each
// answered as cancelled).
MenuCase asks_for_dialog(ScriptedRun& run, std::string name, std::string entry, std::string label,
                         DialogCount count) {
  // Shared, because the case is copied into several script steps: the setup's copy writes the
  // count and the effect's copy must read the same one.
  auto before = std::make_shared<std::size_t>(0);
  auto dialogs = run.dialogs;
  MenuCase c;
  c.name = std::move(name);
  c.menu = "File";
  c.entry = std::move(entry);
  c.label = std::move(label);
  // The count is taken when the case starts, not when the table is built, since earlier cases may
  // have opened dialogs of the same kind. One answer of each kind is queued because the helper is
  // not told which dialog its entry opens; an empty optional is a cancel.
  c.setup = [before, dialogs, count](StudioApp&) {
    *before = count(*dialogs);
    dialogs->push_open_answer(std::optional<Paths>{});
    dialogs->push_folder_answer(std::optional<fs::path>{});
    dialogs->push_save_answer(std::optional<fs::path>{});
  };
  c.effect = [before, dialogs, count](const StudioApp& app) {
    // Exactly one more, so a second dialog from the same click fails the case. With two save
    // entries in a row the first goes from 0 to 1 and the second from 1 to 2. Waiting for the
    // worker to be idle keeps the next case from starting during this one's operation.
    return count(*dialogs) == *before + 1 && !(app.project_worker && app.project_worker->busy);
  };
  return c;
}

// Builds one long script from a table and runs it in a single editor. The state carries over from
// case to case, so the order of the rows is part of the test: Redo needs the Undo before it, and
// several rows have no setup because the row above leaves the right state.
TEST(MenusInTheWindow, EveryEntryShowsItsLabelAndDoesWhatItSays) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("menus");
  // A loopback address, so the check for updates stays on this machine and ends in a failed
  // answer.
  run.update.base_url = "https://127.0.0.1:1";
  run.update.public_key = std::string(64, 'a');
  // The third photo's file is gone: it never shows a preview.
  const fs::path missing = run.storage.parent_path() / "missing.jpg";
  // The missing file goes last, which makes it photos[2], the one select_missing picks. It still
  // counts as a photo of the library: the Redo case expects three.
  run.prepare = [missing](StudioApp& app) { import_files(app, {kFirst, kSecond, missing}); };
  // The import is the journal's first entry once the first frame has run.
  run.script.until("the import in the journal",
                   [](Ctx& ctx) { return ctx.app.journal.undo_entries.size() == 1; });

  // Written by select_missing and read by reselect, which run in different steps as copies; hence
  // the shared pointer.
  auto saved_active = std::make_shared<std::optional<PhotoId>>();
  const auto select_missing = [saved_active](StudioApp& app) {
    *saved_active = app.library.active;
    select_photo(app.library, app.library.photos[2].id, false, false,
                 collect_photo_ids(app.library));
  };
  const auto reselect = [saved_active](StudioApp& app) {
    // The first star reads the shared pointer, the second the optional. It is valid only after
    // select_missing has run with an active photo, so the two are always used as a pair of setup
    // and cleanup.
    select_photo(app.library, **saved_active, false, false, collect_photo_ids(app.library));
  };
  // Each row gives name, menu, entry, label, enabled, setup, effect and cleanup. Moving a row
  // means checking what its neighbours leave behind and expect.
  std::vector<MenuCase> cases = {
      // Edit: the import undone, redone, and then nothing left to redo.
      {"Undo names the import", "Edit", "edit/Undo", "Undo Import photos · Ctrl+Z", true, {},
       [](const StudioApp& app) {
         return app.library.photos.empty() && app.status == "Undid Import photos";
       }},
      {"Redo names it", "Edit", "edit/Redo", "Redo Import photos · Ctrl+Y / Ctrl+Shift+Z", true,
       {},
       [](const StudioApp& app) {
         return app.library.photos.size() == 3 && app.status == "Redid Import photos";
       }},
      {"Redo with nothing to redo", "Edit", "edit/Redo", "Redo · Ctrl+Y / Ctrl+Shift+Z", false,
       {},
       [](const StudioApp& app) {
         // The status left by the Redo before must still stand: had the greyed entry acted, the
         // count or the text could have changed.
         return app.library.photos.size() == 3 && app.status == "Redid Import photos";
       }},
      // File.
      asks_for_dialog(run, "Import photos opens the file dialog", "file/Import",
                      "Import photos… · Ctrl+O", open_dialogs),
      asks_for_dialog(run, "Open project asks for a folder", "file/Open",
                      "Open project… · Ctrl+Shift+O", folder_dialogs),
      asks_for_dialog(run, "Save project without a project asks where", "file/Save",
                      "Save project · Ctrl+S", save_dialogs),
      asks_for_dialog(run, "Save project as asks where", "file/Save as",
                      "Save project as… · Ctrl+Shift+S", save_dialogs),
      modal({"Export photos opens the export dialog", "File", "file/Export", "Export photos…",
             true, {}, [](const StudioApp& app) { return app.export_dialog_open; },
             [](StudioApp& app) { app.export_dialog_open = false; }}),
      {"Import photos while an export runs", "File", "file/Import", "Import photos… · Ctrl+O",
       false, [](StudioApp& app) { app.export_worker->busy = true; },
       [](const StudioApp& app) { return !app.import_requested; },
       [](StudioApp& app) { app.export_worker->busy = false; }},
      label({"The open project's folder name heads the menu and is no command", "File",
             "file/Project name", "Trip.quorlsave", true,
             [](StudioApp& app) {
               // The path ends in a slash, for which std::filesystem's filename() is empty, yet
               // the label must still be the folder's name.
               app.project_path = "/tmp/projects/Trip.quorlsave/";
               // Earlier cases leave a status. With none at the start, a status afterwards would
               // show that the click ran a command.
               app.status.reset();
             },
             [](const StudioApp& app) {
               return app.project_path == "/tmp/projects/Trip.quorlsave/" &&
                      !app.project_worker->busy && !app.status && !app.error;
             },
             [](StudioApp& app) { app.project_path.reset(); }}),
      // View.
      {"Prepare workspace shows the library grid", "View", "view/Prepare", "Prepare workspace",
       true,
       [](StudioApp& app) {
         // Set to the opposite of what the effect expects, as in the other setups, or the case
         // would pass without its click. The Develop case below needs no setup, since this one
         // leaves prepare_view true.
         app.prepare_view = false;
         app.prepare_grid = false;
       },
       [](const StudioApp& app) { return app.prepare_view && app.prepare_grid; }},
      {"Develop workspace", "View", "view/Develop", "Develop workspace", true, {},
       [](const StudioApp& app) { return !app.prepare_view; }},
      {"Fit image", "View", "view/Fit", "Fit image", true,
       [](StudioApp& app) { app.view.auto_fit = false; },
       [](const StudioApp& app) { return app.view.auto_fit; }},
      {"History panel opens the history in Develop", "View", "view/History", "History panel", true,
       [](StudioApp& app) {
         app.prepare_view = true;
         app.history_visible = false;
         app.looks_tab = true;
       },
       [](const StudioApp& app) {
         return !app.prepare_view && app.history_visible && !app.looks_tab;
       }},
      {"Preset looks opens the looks in Develop", "View", "view/Looks", "Preset looks", true,
       [](StudioApp& app) {
         // looks_tab needs no reset here: the History case above has just left it false.
         app.prepare_view = true;
         app.presets_visible = false;
       },
       [](const StudioApp& app) {
         return !app.prepare_view && app.history_visible && app.looks_tab && app.presets_visible;
       }},
      {"Fullscreen focus", "View", "view/Focus", "Fullscreen focus · F", true, {},
       [](const StudioApp& app) { return app.focus_mode; },
       [](StudioApp& app) { toggle_focus_mode(app); }},
      // Settings.
      {"Check for updates starts a check", "Settings", "settings/Updates", "Check for updates…",
       true, [](StudioApp& app) { app.next_update_check = MonotonicClock::now(); },
       [](const StudioApp& app) {
         // The check moves the next automatic one six hours on; its answer
         // (the server refuses) may already have replaced "Checking …".
         return app.updates_window_open && app.update_check_manual &&
                app.next_update_check > MonotonicClock::now() + std::chrono::hours(5) &&
                !app.update_message.empty() && !app.update_message.starts_with("Update verification");
       },
       [](StudioApp& app) { app.updates_window_open = false; }},
      {"Preferences and shortcuts", "Settings", "settings/Preferences",
       "Preferences & shortcuts…", true, {},
       [](const StudioApp& app) { return app.settings_open; },
       [](StudioApp& app) { app.settings_open = false; }},
      {"Edit selected photos together", "Settings", "settings/Edit selected",
       "Edit selected photos together", true, [](StudioApp& app) { app.edit_selected = false; },
       [](const StudioApp& app) { return app.edit_selected; },
       [](StudioApp& app) { app.edit_selected = false; }},
      {"Continuous frame measurements", "Settings", "settings/Continuous",
       "Continuous frame measurements", true,
       [](StudioApp& app) { app.continuous_frames = false; },
       [](const StudioApp& app) { return app.continuous_frames; },
       [](StudioApp& app) { app.continuous_frames = false; }},
      // Export.
      {"PNG", "Export", "export/PNG", "PNG · lossless", true,
       [](StudioApp& app) { app.export_png = false; },
       [](const StudioApp& app) { return app.export_png; }},
      {"JPEG", "Export", "export/JPEG", "JPG / JPEG", true, {},
       [](const StudioApp& app) { return !app.export_png; }},
      {"Selected photos with one selected", "Export", "export/Selected", "Selected photos", false,
       [](StudioApp& app) {
         // One photo selected and the option off: the greyed entry must leave it off.
         app.export_selected = false;
         app.library.selection = {*app.library.active};
       },
       [](const StudioApp& app) { return !app.export_selected; }},
      {"Selected photos with two selected", "Export", "export/Selected", "Selected photos", true,
       [](StudioApp& app) {
         // export_selected is still false from the case above, so only the click can set it. The
         // true it leaves is in turn what the Current photo case has to clear.
         app.library.selection = {app.library.photos[0].id, app.library.photos[1].id};
       },
       [](const StudioApp& app) { return app.export_selected; }},
      {"Current photo", "Export", "export/Current", "Current photo", true, {},
       [](const StudioApp& app) { return !app.export_selected; }},
      {"Export photos without a shown preview", "Export", "export/Export", "Export photos…",
       false, select_missing, [](const StudioApp& app) { return !app.export_dialog_open; },
       reselect},
  };
  // Once the engine shows the current photo, "Export photos…" opens the
  // dialog and the Image menu's photo actions work.
  const auto active = [](const StudioApp& app) -> const Photo& {
    // Neither the active photo nor the lookup is tested, so this is only for cases that have an
    // active photo in the library.
    return *find_photo(app.library, *app.library.active);
  };
  // The crop case expects the tool open and prepare_view set, so it must start with neither.
  const auto develop = [](StudioApp& app) {
    close_crop_tool(app);
    set_workspace(app, false);
  };
  // Wraps a row like modal() does, and the two can be combined.
  auto shown = [](MenuCase c) {
    c.needs_shown_photo = true;
    return c;
  };
  // These rows build on each other too: the crop tool opened by one is cancelled by the next, a
  // rotation goes from 0 to 1 and back to 0, and the copied colour settings are then pasted.
  cases.insert(
      cases.end(),
      {modal(shown({"Export photos with the preview shown", "Export", "export/Export",
                    "Export photos…", true, {},
                    [](const StudioApp& app) { return app.export_dialog_open; },
                    [](StudioApp& app) { app.export_dialog_open = false; }})),
       {"Photo actions without a shown photo", "Image", "", "Crop image · R", false,
        select_missing, [](const StudioApp& app) { return !app.crop_tool_active; }, reselect},
       // The selection needs no preview: the missing photo leaves the library.
       {"Selection actions without a shown photo", "Image", "Remove from gallery", "", true,
        select_missing,
        [](const StudioApp& app) {
          // Three photos less the missing one. The name is checked as well, because the count
          // alone would also fit the removal of a wrong photo.
          return app.library.photos.size() == 2 &&
                 std::none_of(app.library.photos.begin(), app.library.photos.end(),
                              [](const Photo& photo) { return photo.path.filename() == "missing.jpg"; });
        },
        [reselect](StudioApp& app) {
          // The removal is undone before the reselection, so that the ids are collected from the
          // full library again.
          undo_redo(app, false);
          reselect(app);
        },
        false, "image/Selection actions"},
       shown({"Crop image opens the crop tool", "Image", "", "Crop image · R", true,
              develop,
              [](const StudioApp& app) {
                return app.crop_tool_active && app.prepare_view && !app.prepare_grid;
              }}),
       shown({"Cancel crop puts the crop back", "Image", "",
              "Cancel crop · Escape", true,
              [active](StudioApp& app) {
                // The tool is still open from the case above, which has no cleanup. The width is
                // changed behind its back from 1.0 to 0.5, and the cancel must bring back 1.0.
                find_photo(app.library, *app.library.active)->edits.crop.width = 0.5f;
              },
              [active](const StudioApp& app) {
                return !app.crop_tool_active && active(app).edits.crop.width == 1.0f;
              }}),
       shown({"Rotate clockwise", "Image", "", "Rotate 90° clockwise", true,
              {}, [active](const StudioApp& app) { return active(app).edits.rotation == 1; }}),
       shown({"Rotate counterclockwise", "Image", "",
              "Rotate 90° counterclockwise", true, {},
              [active](const StudioApp& app) { return active(app).edits.rotation == 0; }}),
       shown({"Copy color settings", "Image", "", "Copy color settings", true,
              [](StudioApp& app) {
                // A value that the other photo does not get from this test by any way but the
                // paste below.
                find_photo(app.library, *app.library.active)->edits.exposure = 0.5f;
              },
              [](const StudioApp& app) {
                return app.copied_grade && app.copied_grade->settings.exposure == 0.5f;
              }}),
       shown({"Paste color settings onto the other photo in Prepare", "Image", "",
              "Paste color settings", true,
              [](StudioApp& app) {
                // The first two photos only, never the missing one, which would not get shown:
                // with photos[0] active this is photos[1], otherwise photos[0]. The wait for the
                // shown photo follows the setup and so waits for this one, which stays active for
                // the remaining rows.
                const PhotoId other = app.library.photos[0].id == *app.library.active
                                          ? app.library.photos[1].id
                                          : app.library.photos[0].id;
                select_photo(app.library, other, false, false, collect_photo_ids(app.library));
                // Starts in Prepare, so that the return to Develop must come from the paste.
                app.prepare_view = true;
                app.prepare_grid = false;
              },
              [active](const StudioApp& app) {
                return active(app).edits.exposure == 0.5f && !app.prepare_view;
              }}),
       shown({"Black and white, the menu left open", "Image", "",
              "Black & white output", true, {},
              [active](const StudioApp& app) { return active(app).edits.black_and_white; }}),
       shown({"Invert in Prepare shows Develop", "Image", "",
              "Invert negative to positive", true,
              [](StudioApp& app) {
                app.prepare_view = true;
                app.prepare_grid = false;
              },
              [active](const StudioApp& app) {
                return active(app).edits.negative.enabled && !app.prepare_view;
              }}),
       // Without the left card, whose looks offer a button of the same label.
       modal(shown({"Save current as preset opens its dialog", "Image", "",
                    "Save current as preset…", true,
                    [](StudioApp& app) { app.history_visible = false; },
                    [](const StudioApp& app) { return app.save_preset.open; },
                    [](StudioApp& app) { app.save_preset.open = false; }})),
       shown({"Prepare from the photo actions", "Image", "",
              "Prepare · crop & orientation", true,
              [](StudioApp& app) { app.prepare_grid = false; },
              [](const StudioApp& app) { return app.prepare_view && app.prepare_grid; }}),
       shown({"Develop from the photo actions", "Image", "",
              "Develop · inversion & color", true, {},
              [](const StudioApp& app) { return !app.prepare_view; }})});
  for (const MenuCase& c : cases) add_case(run, c);
  EXPECT_TRUE(run_scripted(run)) << run.failure;
  // Each project command's request was answered as cancelled.
  EXPECT_EQ(run.dialogs->folder_requests().size(), 1u);
  // Two, because Save project has no folder yet and asks just as Save project as does. The totals
  // are read after the whole run, so they also catch a dialog opened by a later case.
  EXPECT_EQ(run.dialogs->save_requests().size(), 2u);
}

// The same steps on a library without photos. Greyed entries must be noted as disabled and do
// nothing when clicked, while entries that need no photo keep working.
TEST(MenusInTheWindow, AllSixOpenOnAnEmptyLibraryWithThePhotoCommandsGreyed) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("menus-empty");
  // Shared by the greyed entries: it is true before the click and must stay true after it and
  // after the menu has closed.
  const AppCheck nothing_opened = [](const StudioApp& app) {
    return app.library.photos.empty() && !app.export_dialog_open && !app.crop_tool_active &&
           !app.import_requested;
  };
  // The photo actions are checked through one of their labels, which found_by_label ties to the
  // group. The selection actions name the group itself as their entry, so its own state and its
  // empty label are compared.
  const std::vector<MenuCase> cases = {
      {"Export photos needs a current photo", "File", "file/Export", "Export photos…", false, {},
       nothing_opened},
      {"Undo with an empty journal", "Edit", "edit/Undo", "Undo · Ctrl+Z", false, {},
       nothing_opened},
      {"The photo actions", "Image", "", "Rotate 90° clockwise", false, {},
       nothing_opened},
      {"The selection actions", "Image", "image/Selection actions", "", false, {},
       nothing_opened},
      {"View's entries stay usable", "View", "view/Fit", "Fit image", true,
       [](StudioApp& app) { app.view.auto_fit = false; },
       [](const StudioApp& app) { return app.view.auto_fit; }},
      {"Settings' entries stay usable", "Settings", "settings/Preferences",
       "Preferences & shortcuts…", true, {},
       [](const StudioApp& app) { return app.settings_open; },
       [](StudioApp& app) { app.settings_open = false; }},
      {"Export photos needs a shown preview", "Export", "export/Export", "Export photos…", false,
       {}, nothing_opened},
  };
  // There is no import to wait for here, and the first click needs a menu bar that has already
  // been drawn.
  run.script.until("the menu bar", [](Ctx& ctx) { return ctx.widgets.contains("menu/Export"); });
  for (const MenuCase& c : cases) add_case(run, c);
  EXPECT_TRUE(run_scripted(run)) << run.failure;
}

// No project operation runs here. The script sets the worker's busy flag and counts by hand, reads
// what the menu bar makes of them, and has to put everything back itself.
TEST(MenusInTheWindow, TheProjectProgressGroupCountsAndCancels) {
  SKIP_WITHOUT_DISPLAY();
  ScriptedRun run;
  run.storage = fresh_storage("progress");
  Script& s = run.script;
  s.until("the menu bar", [](Ctx& ctx) { return ctx.widgets.contains("menu/File"); });
  s.until("no project group while nothing runs", [](Ctx& ctx) {
    // A project operation as the worker reports it: three of twelve photos stored.
    EXPECT_FALSE(ctx.widgets.contains("menu/Project progress"));
    ctx.app.project_worker->busy = true;
    // The mutex guards the counts that a worker and the window share. The lock ends with this step
    // and is not held into the ones that follow.
    std::lock_guard lock(ctx.app.project_worker->progress->mutex);
    ctx.app.project_worker->progress->value = {3, 12};
    return true;
  });
  s.until("the group between File and Edit", [](Ctx& ctx) {
    const toolkit::NotedWidget* progress = ctx.widgets.find("menu/Project progress");
    if (!progress) return false;
    EXPECT_EQ(progress->label, "Project 3/12");
    // Checks the place by the edges: the group begins to the right of File and ends to the left of
    // Edit.
    EXPECT_GT(progress->Min.x, ctx.widgets.at("menu/File").Max.x);
    EXPECT_LT(progress->Max.x, ctx.widgets.at("menu/Edit").Min.x);
    return true;
  });
  s.click("menu/Project Cancel");
  // The second click must change nothing: the flag stays set and the group stays up.
  s.click("menu/Project Cancel");
  s.until("the cancel flag", [](Ctx& ctx) {
    // Cancelling only raises the flag. busy has to stay true, as ending the operation is left to
    // the worker.
    return ctx.app.project_worker->cancel->load() && ctx.app.project_worker->busy;
  });
  // Before the worker has counted anything.
  s.then([](Ctx& ctx) {
    std::lock_guard lock(ctx.app.project_worker->progress->mutex);
    // With a total of zero there is nothing to count against, so the label must be "Project…" and
    // not "Project 0/0".
    ctx.app.project_worker->progress->value = {0, 0};
  });
  s.until("the group without counts", [](Ctx& ctx) {
    const toolkit::NotedWidget* progress = ctx.widgets.find("menu/Project progress");
    return progress && progress->label == "Project…";
  });
  s.click("menu/File");
  s.until("every file command greyed", [](Ctx& ctx) {
    // Waits for the menu to be drawn. The four entries are then read from the same frame, where
    // at() needs each of them to be noted.
    if (!ctx.widgets.contains("file/Import")) return false;
    for (const char* entry : {"file/Import", "file/Open", "file/Save", "file/Save as"}) {
      EXPECT_FALSE(ctx.widgets.at(entry).enabled) << entry;
    }
    return true;
  });
  s.move_to(empty_spot(run));
  s.press();
  s.release();
  s.then([](Ctx& ctx) {
    // No worker is there to finish, so the script ends the operation: the group goes only once
    // busy is false, and the cancel flag must not stay raised.
    ctx.app.project_worker->busy = false;
    ctx.app.project_worker->cancel->store(false);
  });
  s.until("the group gone", [](Ctx& ctx) {
    // Edit must be noted in the same frame: it shows that the menu bar was drawn, so the group is
    // really gone and not just missing from an empty frame.
    return ctx.widgets.contains("menu/Edit") && !ctx.widgets.contains("menu/Project progress");
  });
  EXPECT_TRUE(run_scripted(run)) << run.failure;
}

}  // namespace
}  // namespace quorl::test
