// Pictures of the editor's windows for people to look at, written to
// build/screenshots/: the export dialog, the question before an opened
// project replaces unsaved work, the questions before an export writes
// over a file of the name the editor completed and before a project save
// replaces another project or goes into what a save did not finish, both
// tabs of the settings window (one with a slot waiting for its key), the
// updates window offering a release, the assistant window with the bridge
// on, the question of a close whose last save failed, and a close waiting
// for a project save.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/window_actions.h"
#include "driver.h"
#include "tests/support/display.h"
#include "tests/ui/screenshot.h"
#include "ui/style/style.h"

namespace quorl {
namespace {

using namespace test;

const fs::path kSamples = fs::path(QUORL_TESTDATA).lexically_normal();

// A step that captures as build/screenshots/<name>.png the first frame
// after the editor has settled, as it would before resting.
void picture(Script& script, const Session& session, std::vector<std::string>& taken,
             const std::string& name) {
  script.idle(1);
  script.then("capture " + name, [&session, &taken, name](StudioApp&, shell::Frame& frame) {
    if (!session.settled()) return false;
    frame.capture([&taken, name](Result<shell::RgbaImage> image) {
      ASSERT_TRUE(image) << image.error();
      write_screenshot(*image, name);
      taken.push_back(name);
    });
    return true;
  });
  script.idle(2);
}

TEST(WindowsScreenshots, EachWindowOverTheEditor) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  Session session{fresh_storage("screenshots")};
  session.options.image = kSamples / "jpeg" / "orient_Landscape_1.jpg";
  session.drive_pointer = true;
  Script script;
  std::vector<std::string> taken;
  script.wait_for("loaded", [](StudioApp& app) {
    return app.library.active && app.gpu_ready_photo == app.library.active;
  });
  script.then("export", [](StudioApp& app, shell::Frame&) {
    open_export_dialog(app);
    return true;
  });
  picture(script, session, taken, "export-dialog");
  script.then("replace", [](StudioApp& app, shell::Frame&) {
    app.export_dialog_open = false;
    // The launch photo is in no project, and there is a preset beside it.
    app.presets = {new_preset("Warm", Adjustments{}, false)};
    app.opened_project =
        OpenedProject{"/projects/trip.quorlsave", std::make_unique<WorkspaceState>()};
    return true;
  });
  picture(script, session, taken, "replace-workspace");
  script.then("replace export", [](StudioApp& app, shell::Frame&) {
    keep_workspace(app);
    ExportJob job;
    job.source = "/home/ada/Pictures/holiday.jpg";
    app.export_replace =
        ExportReplaceQuestion{"/home/ada/Pictures/Exports/holiday.png", std::move(job)};
    return true;
  });
  picture(script, session, taken, "export-replace");
  script.then("replace project", [](StudioApp& app, shell::Frame&) {
    app.export_replace.reset();
    auto workspace = std::make_unique<WorkspaceState>();
    workspace->library.photos.resize(30);
    app.project_save_question =
        ProjectSaveQuestion{ProjectEvent::Asked::About::OtherProject,
                            "/home/ada/Projects/big.quorlsave", 1998, std::move(workspace), {}};
    return true;
  });
  picture(script, session, taken, "project-replace");
  script.then("unfinished save", [](StudioApp& app, shell::Frame&) {
    app.project_save_question->about = ProjectEvent::Asked::About::UnfinishedSave;
    app.project_save_question->path = "/home/ada/Projects/Trip.quorlsave";
    return true;
  });
  picture(script, session, taken, "project-unfinished");
  script.then("settings", [](StudioApp& app, shell::Frame&) {
    app.project_save_question.reset();
    open_preferences(app);
    arm_shortcut_slot(app, Action::RotateRight, 1);
    app.shortcut_message = "Ctrl+S is already assigned to Save";
    return true;
  });
  picture(script, session, taken, "settings");
  script.then("interface", [](StudioApp& app, shell::Frame&) {
    app.settings_tab = SettingsTab::Interface;
    return true;
  });
  picture(script, session, taken, "settings-interface");
  script.then("updates", [](StudioApp& app, shell::Frame&) {
    app.settings_open = false;
    Release release;
    release.schema = 1;
    release.build = 9;
    release.version = "0.2.0";
    release.published_at = "2025-03-01T10:00:00Z";
    release.notes = "Faster previews.\nSafer saves.\nSharper thumbnails in the filmstrip.";
    release.size = 83'886'080;
    app.available_release = release;
    app.update_message = "A new Quorl version is available.";
    app.updates_window_open = true;
    return true;
  });
  picture(script, session, taken, "updates");
  script.then("assistant", [](StudioApp& app, shell::Frame&) {
    app.updates_window_open = false;
    toggle_assistant_window(app);
    return true;
  });
  click(script, session, "Enable local editing bridge");
  picture(script, session, taken, "assistant-bridge");
  script.then("unsaved close", [](StudioApp& app, shell::Frame&) {
    toggle_assistant_window(app);
    app.unsaved_close = UnsavedCloseQuestion{
        "Cannot save the editor's storage /home/ada/.local/share/quorl/quorl.sqlite3: database "
        "or disk is full (No space left on device)",
        std::nullopt};
    return true;
  });
  picture(script, session, taken, "unsaved-close");
  // A close waiting for a project save: the worker's progress as a save
  // reports it, and once the user stopped it.
  script.then("save close", [](StudioApp& app, shell::Frame&) {
    app.unsaved_close.reset();
    app.saving_work = SavedWork{};
    app.project_worker->busy = true;
    {
      std::lock_guard lock(app.project_worker->progress->mutex);
      app.project_worker->progress->value = {1204, 2350, "/home/ada/Projects/Trip.quorlsave"};
    }
    app.save_close = SaveCloseWait{};
    return true;
  });
  picture(script, session, taken, "save-close");
  script.then("save stopping", [](StudioApp& app, shell::Frame&) {
    app.save_close->stopping = true;
    return true;
  });
  picture(script, session, taken, "save-close-stopping");
  script.then("answered", [](StudioApp& app, shell::Frame&) {
    app.save_close.reset();
    app.saving_work.reset();
    app.project_worker->busy = false;
    return true;
  });
  ASSERT_TRUE(run_script(session, script));
  EXPECT_EQ(taken, (std::vector<std::string>{
                       "export-dialog", "replace-workspace", "export-replace", "project-replace",
                       "project-unfinished", "settings", "settings-interface", "updates",
                       "assistant-bridge", "unsaved-close", "save-close",
                       "save-close-stopping"}));
}

}  // namespace
}  // namespace quorl
