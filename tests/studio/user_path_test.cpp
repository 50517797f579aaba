// A new user's first session, by the menus, the header and the keyboard of
// the running editor: import two photos with the File menu, switch to
// Develop, make an edit, undo and redo it, save the workspace as a project,
// quit, start again: the project is back with its photos and the edit.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "media/media.h"
#include "tests/studio/editor_harness.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;


bool under(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

TEST(UserPath, ImportDevelopUndoRedoSaveQuitAndTheProjectIsBack) {
  SKIP_WITHOUT_DISPLAY();
  const fs::path storage = fresh_storage("user-path");
  const fs::path projects = storage.parent_path() / "projects";
  fs::remove_all(projects);
  fs::create_directories(projects);
  const std::vector<fs::path> photos = {kJpegSamples / "orient_Landscape_1.jpg",
                                        kJpegSamples / "nolmoonen_006mp-cathedral_444.jpg"};
  // The dialog adds the bundle's extension when the name lacks it.
  const fs::path bundle = projects / "First trip.quorlsave";

  ScriptedRun first;
  first.storage = storage;
  first.dialogs->push_open_answer(std::optional<Paths>{photos});
  first.dialogs->push_save_answer(std::optional<fs::path>{projects / "First trip"});
  Script& s = first.script;
  s.until("an empty editor", [](Ctx& ctx) {
    EXPECT_TRUE(ctx.app.library.photos.empty());
    return ctx.widgets.contains("menu/File");
  });
  s.click("menu/File");
  s.click("file/Import");
  s.until("both photos imported", [](Ctx& ctx) { return ctx.app.library.photos.size() == 2; });
  s.click("header/Develop");
  s.until("Develop with the first photo's preview", [](Ctx& ctx) {
    return !ctx.app.prepare_view && active(ctx.app) &&
           contains_preview(ctx.app.preview_cache, active(ctx.app)->id);
  });
  // Black and white from the keyboard, over the photo.
  s.move_to(ImVec2(700.0f, 450.0f));
  s.chord({"v"});
  s.until("the edit as a history step", [](Ctx& ctx) {
    const Photo* photo = active(ctx.app);
    return photo->edits.black_and_white && photo->history.steps.size() == 2;
  });
  s.click("menu/Edit");
  s.click("edit/Undo");
  s.until("undone", [](Ctx& ctx) {
    return !active(ctx.app)->edits.black_and_white && ctx.app.status &&
           ctx.app.status->starts_with("Undid ");
  });
  s.click("menu/Edit");
  s.click("edit/Redo");
  s.until("redone", [](Ctx& ctx) { return active(ctx.app)->edits.black_and_white; });
  s.click("menu/File");
  s.click("file/Save");
  s.until("saved as a project", [bundle](Ctx& ctx) {
    return ctx.app.project_path == bundle && !ctx.app.project_worker->busy;
  }, 900);
  s.then([bundle](Ctx& ctx) {
    EXPECT_EQ(ctx.app.status, "Project saved · photo copies included · later edits require Save");
    for (const Photo& photo : ctx.app.library.photos) {
      EXPECT_TRUE(under(photo.path, bundle)) << photo.path << " is the bundle's copy";
    }
  });
  ASSERT_TRUE(run_scripted(first)) << first.failure;
  ASSERT_EQ(first.dialogs->open_requests().size(), 1u);
  ASSERT_EQ(first.dialogs->save_requests().size(), 1u);

  // Started again on the same storage.
  ScriptedRun second;
  second.storage = storage;
  second.script.until("the project back", [bundle](Ctx& ctx) {
    if (!ctx.widgets.contains("menu/File")) return false;
    EXPECT_EQ(ctx.app.project_path, bundle);
    EXPECT_EQ(ctx.app.library.photos.size(), 2u);
    for (const Photo& photo : ctx.app.library.photos) {
      EXPECT_TRUE(under(photo.path, bundle)) << photo.path;
      EXPECT_TRUE(fs::is_regular_file(photo.path)) << photo.path;
    }
    const Photo* photo = active(ctx.app);
    EXPECT_TRUE(photo && photo->edits.black_and_white) << "with the edit";
    EXPECT_FALSE(ctx.app.prepare_view) << "in Develop, as it was left";
    return true;
  });
  // The File menu names the project.
  second.script.click("menu/File");
  second.script.until("the project's name in the File menu", [](Ctx& ctx) {
    const toolkit::NotedWidget* name = ctx.widgets.find("file/Project name");
    return name && name->label == "First trip.quorlsave";
  });
  EXPECT_TRUE(run_scripted(second)) << second.failure;
  EXPECT_TRUE(second.dialogs->open_requests().empty()) << "nothing asked at start";
}

}  // namespace
}  // namespace quorl::test
