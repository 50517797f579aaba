/*
 * Runs the actions behind the export dialog, the replace question, shortcut capture and the
 * settings resets directly on a StudioApp, with no window. A test puts a fresh app into one state,
 * calls an action, then reads the app's fields and, for exports, the receiving end of the job
 * channel, so that a sent job and a shown refusal are checked side by side. Export cases begin
 * with a status and an error already set, because a started export must clear both while a refusal
 * replaces the error alone. Shortcut capture depends on order: the settings must be open and a
 * slot armed before the keys are handed over.
 */
#include "app/window_actions.h"

#include <gtest/gtest.h>

#include "fake_workers.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// The exposure is derived from the id, so a job can be traced back to its photo: id 3 gives 0.3.
// The history is reconciled after the exposure is set, so it is brought in line with that value
// and not with the default edits.
Photo make_photo(PhotoId id, fs::path path) {
  Photo photo;
  photo.id = id;
  photo.path = std::move(path);
  photo.edits.exposure = float(id) / 10.0f;
  reconcile_history(photo.history, photo.edits);
  return photo;
}

// Four photos with an export worker whose job end the test holds.
struct ExportFixture {
  StudioApp app = default_studio_app(MonotonicClock::now());
  // The worker is attached to app, so app has to be declared first: members are initialised in
  // declaration order. The jobs reference points into this member, so a copied fixture would still
  // read the original's channel.
  testing::WorkerEnds<ExportJobs, ExportEvent> worker = testing::attach_export_worker(app);
  Receiver<ExportJobs>& jobs = worker.requests;

  ExportFixture() {
    for (PhotoId id : {1, 2, 3, 4}) {
      app.library.photos.push_back(make_photo(id, "/photos/" + std::to_string(id) + ".jpg"));
    }
    // One past the highest id used above, so an id handed out later cannot collide with photos 1
    // to 4.
    app.library.next_id = 5;
    app.export_dialog_open = true;
    // Old notices are planted so that the tests can tell a notice that was cleared or kept from
    // one that was never set.
    app.status = "Preset saved locally";
    app.error = "An earlier refusal";
  }
};

TEST(DialogExport, ExportsTheScopeInLibraryOrderOrKeepsTheDialogWithTheRefusal) {
  struct Case {
    const char* name;
    std::optional<PhotoId> active;
    std::vector<PhotoId> selected;  // in the order the user picked them
    bool export_selected = true;
    bool busy = false;
    std::vector<fs::path> sources;  // the jobs sent; empty: refused
    std::string error;
  };
  // Picking 4, 1, 3 must give jobs for 1, 3, 4, the order of library.photos. With photo 1 selected
  // and photo 3 active, the one job is for 3, so a selection of one does not outweigh the active
  // photo. Rows that are not refused leave error empty, and it is not read for them.
  const Case cases[] = {
      {"three selected, picked out of order", 4, {4, 1, 3}, true, false,
       {"/photos/1.jpg", "/photos/3.jpg", "/photos/4.jpg"}},
      {"current photo only, although it is not selected", 2, {1, 3}, false, false,
       {"/photos/2.jpg"}},
      {"one selected photo: the active one", 3, {1}, true, false, {"/photos/3.jpg"}},
      {"no active photo", std::nullopt, {1}, true, false, {}, "Select at least one photo to export"},
      {"an export already runs", 1, {1, 2}, true, true, {}, "An export is already running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFixture f;
    f.app.library.active = c.active;
    for (PhotoId id : c.selected) f.app.library.selection.insert(id);
    f.app.export_selected = c.export_selected;
    f.app.export_png = true;
    f.app.jpeg_quality = 70;
    // The flag alone stands for a running export; no job is queued for it, so anything received
    // below came from the call under test.
    f.app.export_worker->busy = c.busy;
    start_dialog_export(f.app);
    auto sent = f.jobs.try_receive();
    // A refusal leaves the dialog open for another try and overwrites the old error, while the
    // unrelated status stays.
    if (c.sources.empty()) {
      EXPECT_FALSE(sent);
      EXPECT_TRUE(f.app.export_dialog_open);
      EXPECT_EQ(f.app.error, c.error);
      EXPECT_EQ(f.app.status, "Preset saved locally");
      continue;
    }
    ASSERT_TRUE(sent);
    std::vector<fs::path> sources;
    for (const ExportJob& job : *sent) {
      sources.push_back(job.source);
      EXPECT_EQ(job.format, ExportFormat::Png);
      EXPECT_EQ(job.quality, 70);
      // Each photo with its own settings.
      EXPECT_FLOAT_EQ(job.adjustments.exposure, std::stof(job.source.stem().string()) / 10.0f);
    }
    EXPECT_EQ(sources, c.sources);
    EXPECT_FALSE(f.app.export_dialog_open);
    EXPECT_FALSE(f.app.error);
    EXPECT_FALSE(f.app.status);
    EXPECT_TRUE(f.app.export_worker->busy);
  }
}

// The answer to "Replace "holiday.png"?": only Replace sends the photo, to
// be written over that very file.
TEST(DialogExport, ATakenNameIsWrittenOverOnlyAfterReplace) {
  // With replace false, busy plays no part; with replace true, a running export still refuses the
  // job. The notices are optional because a job that is sent must leave both of them empty.
  struct Case {
    const char* name;
    bool replace;
    bool busy;
    bool sent;
    std::optional<std::string> status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"cancelled", false, false, false,
       "Export cancelled · \"holiday.png\" was left as it was", "An earlier refusal"},
      {"replaced", true, false, true, std::nullopt, std::nullopt},
      {"replaced while another export runs", true, true, false, "Preset saved locally",
       "An export is already running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFixture f;
    f.app.export_dialog_open = false;
    f.app.export_worker->busy = c.busy;
    // The job gets no destination here, so the one checked after sending has to come from the path
    // in the question.
    ExportJob job;
    job.source = "/photos/2.jpg";
    job.format = ExportFormat::Png;
    f.app.export_replace = ExportReplaceQuestion{"/out/holiday.png", job};
    answer_export_replace(f.app, c.replace);
    // The question goes away even when the replacement is refused because another export runs; it
    // is not kept for a second answer.
    EXPECT_FALSE(f.app.export_replace) << "answered once";
    auto sent = f.jobs.try_receive();
    ASSERT_EQ(sent.has_value(), c.sent);
    if (sent) {
      ASSERT_EQ(sent->size(), 1u);
      EXPECT_EQ(sent->front().source, "/photos/2.jpg");
      EXPECT_EQ(sent->front().destination, fs::path("/out/holiday.png"));
      EXPECT_EQ(f.app.export_sources, std::vector<fs::path>{"/photos/2.jpg"});
    }
    EXPECT_EQ(f.app.status, c.status);
    EXPECT_EQ(f.app.error, c.error);
  }
}

KeyEvent press(Key key, Modifiers modifiers = {}, bool repeat = false) {
  return KeyEvent{key, modifiers, true, repeat};
}
// Key events carry command beside ctrl, while the expected bindings name ctrl alone. The Mac case
// below sets mac_cmd and command and must still end as a ctrl binding.
constexpr Modifiers CTRL{.ctrl = true, .command = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true, .command = true};

// Uses find because operator[] would insert an entry and cannot be called on a const map. An
// action with no entry reads the same as one with an empty list.
std::vector<Binding> bindings_of(const StudioApp& app, Action action) {
  auto found = app.preferences.shortcuts.find(action);
  return found == app.preferences.shortcuts.end() ? std::vector<Binding>{} : found->second;
}

TEST(ShortcutCapture, APressEndsClearsOrBindsTheWaitingSlot) {
  const Binding ctrl_shift_z{Key::Z, {.ctrl = true, .shift = true}};
  const Binding ctrl_y{Key::Y, {.ctrl = true}};
  struct Case {
    const char* name;
    Action action;
    // Slot 0 is the main shortcut and slot 1 the alternate.
    std::size_t slot;
    std::vector<KeyEvent> events;
    // The return value of the capture: whether a press was taken. A refused key also counts as
    // taken, although the slot goes on waiting.
    bool found;
    std::vector<Binding> bindings;  // of the action afterwards
    bool still_waiting;
    std::optional<std::string> message;
  };
  // Redo starts with Ctrl+Y and Ctrl+Shift+Z, so clearing slot 0 moves the second binding to index
  // 0. Presses of modifier keys alone must not end the capture, or Ctrl+Shift+K would stop at
  // Ctrl. Binding C as the alternate of Curves, which already has C, leaves one entry and not two.
  const Case cases[] = {
      {"Escape gives up", Action::Redo, 0, {press(Key::Escape)}, true, {ctrl_y, ctrl_shift_z},
       false, std::nullopt},
      {"Backspace clears the main slot; the alternate moves up", Action::Redo, 0,
       {press(Key::Backspace)}, true, {ctrl_shift_z}, false, std::nullopt},
      {"Ctrl+Shift+K, with the modifiers pressed first", Action::Curves, 0,
       {press(Key::ControlLeft, CTRL), press(Key::ShiftLeft, CTRL_SHIFT),
        press(Key::K, CTRL_SHIFT)},
       true, {Binding{Key::K, {.ctrl = true, .shift = true}}}, false, std::nullopt},
      {"F9 as the alternate of Curves", Action::Curves, 1, {press(Key::F9)}, true,
       {Binding{Key::C, {}}, Binding{Key::F9, {}}}, false, std::nullopt},
      {"the Mac command key counts as Ctrl", Action::Curves, 0,
       {press(Key::J, Modifiers{.mac_cmd = true, .command = true})}, true,
       {Binding{Key::J, {.ctrl = true}}}, false, std::nullopt},
      {"a key another action holds", Action::Import, 0, {press(Key::S, CTRL)}, true,
       {Binding{Key::O, {.ctrl = true}}}, true, "Ctrl+S is already assigned to Save"},
      {"the same binding again as the alternate leaves one", Action::Curves, 1, {press(Key::C)},
       true, {Binding{Key::C, {}}}, false, std::nullopt},
      {"repeats of a held key are not presses", Action::Curves, 0,
       {press(Key::K, {}, true)}, false, {Binding{Key::C, {}}}, true, std::nullopt},
      {"a release is not a press", Action::Curves, 0,
       {KeyEvent{Key::K, {}, false, false}}, false, {Binding{Key::C, {}}}, true, std::nullopt},
      {"only the first press counts", Action::Curves, 0, {press(Key::F10), press(Key::F11)}, true,
       {Binding{Key::F10, {}}}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioApp app = default_studio_app(MonotonicClock::now());
    app.settings_open = true;
    // Left over from an earlier try, to show that arming a slot removes it.
    app.shortcut_message = "an earlier refusal";
    arm_shortcut_slot(app, c.action, c.slot);
    EXPECT_FALSE(app.shortcut_message);
    KeyInput keys;
    keys.events = c.events;
    EXPECT_EQ(capture_shortcut_key(app, keys), c.found);
    EXPECT_EQ(bindings_of(app, c.action), c.bindings);
    EXPECT_EQ(app.capturing_action.has_value(), c.still_waiting);
    EXPECT_EQ(app.shortcut_message, c.message);
  }
}

TEST(ShortcutCapture, AnAlternateForAnActionWithoutBindingsBecomesItsMainShortcut) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  app.settings_open = true;
  app.preferences.shortcuts.erase(Action::Mixer);
  // Slot 1 is armed while slot 0 is empty; the key must land at index 0, with no gap before it.
  arm_shortcut_slot(app, Action::Mixer, 1);
  KeyInput keys;
  keys.events = {press(Key::F9)};
  ASSERT_TRUE(capture_shortcut_key(app, keys));
  EXPECT_EQ(bindings_of(app, Action::Mixer), (std::vector<Binding>{Binding{Key::F9, {}}}));
  EXPECT_EQ(shortcut_label(app.preferences.shortcuts, Action::Mixer), "F9");
}

TEST(ShortcutCapture, TakesNothingWhileTheWindowIsClosedOrNoSlotWaits) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  KeyInput keys;
  keys.events = {press(Key::F9)};
  app.settings_open = true;
  // First the window is open with no slot armed, then a slot is armed with the window closed.
  // Either condition missing is enough to leave the bindings alone.
  EXPECT_FALSE(capture_shortcut_key(app, keys));
  app.settings_open = false;
  arm_shortcut_slot(app, Action::Curves, 0);
  EXPECT_FALSE(capture_shortcut_key(app, keys));
  EXPECT_EQ(app.preferences.shortcuts, default_shortcuts());
}

TEST(PreferenceRestores, EachRestoresOnlyItsOwnPart) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  // These values differ from the defaults expected below, so each field shows whether it was
  // really reset.
  app.preferences.inspector_width = 640.0f;
  app.preferences.fine_drag = 0.5f;
  app.preferences.zoom_speed = 0.006f;
  app.preferences.shortcuts[Action::Curves] = {Binding{Key::F9, {}}};
  app.preferences.shortcuts.erase(Action::Mixer);
  app.view.auto_fit = false;

  restore_interface_defaults(app);
  EXPECT_EQ(app.preferences.inspector_width, 440.0f);
  EXPECT_EQ(app.preferences.fine_drag, 0.15f);
  EXPECT_EQ(app.preferences.zoom_speed, 0.002f);
  EXPECT_TRUE(app.view.auto_fit);
  EXPECT_EQ(bindings_of(app, Action::Curves), (std::vector<Binding>{Binding{Key::F9, {}}}));

  // Moved off its default again, so that a shortcut reset that also touched the interface part
  // would be noticed.
  app.preferences.inspector_width = 500.0f;
  app.settings_open = true;
  // A waiting slot and a refusal both refer to the old bindings, so the shortcut reset has to drop
  // them too.
  arm_shortcut_slot(app, Action::Pick, 1);
  app.shortcut_message = "Ctrl+S is already assigned to Save";
  restore_default_shortcuts(app);
  EXPECT_EQ(app.preferences.shortcuts, default_shortcuts());
  EXPECT_EQ(app.preferences.inspector_width, 500.0f);
  EXPECT_FALSE(app.capturing_action);
  EXPECT_FALSE(app.shortcut_message);
}

// The text is matched against the labels and not the enumerator names: "b&w" finds Monochrome. An
// empty filter lists all actions.
TEST(ShortcutRows, TheFilterMatchesLowerCasedLabels) {
  EXPECT_EQ(shortcut_rows("rotate"), (std::vector<Action>{Action::RotateLeft, Action::RotateRight}));
  EXPECT_EQ(shortcut_rows("b&w"), (std::vector<Action>{Action::Monochrome}));
  EXPECT_EQ(shortcut_rows("").size(), ACTION_COUNT);
  EXPECT_TRUE(shortcut_rows("no such action").empty());
}

}  // namespace
}  // namespace quorl
