// A close while a project save writes, in the real editor on a virtual X
// server: the window waits with the save's progress, and "Stop saving and
// close" ends the save as a cancelled one, removing what it wrote, before
// the window goes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "app/commands.h"
#include "tests/studio/editor_harness.h"
#include "ui/windows/windows.h"

namespace quorl {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The project saves of this process hold at `gate` once their first photo
// is copied, while it lasts.
struct SaveGate {
  fs::path gate;
  explicit SaveGate(fs::path file) : gate(std::move(file)) {
    ::setenv("QUORL_SAVE_GATE", gate.c_str(), 1);
  }
  ~SaveGate() {
    ::unsetenv("QUORL_SAVE_GATE");
    std::error_code ignored;
    fs::remove(gate, ignored);
  }
};

TEST(SaveCloseWindow, StoppingTheSaveAtACloseRemovesWhatItWroteBeforeTheWindowGoes) {
  SKIP_WITHOUT_DISPLAY();
  const TestScratch scratch("save-close", "stop");
  const SaveGate held(scratch.folder / "save-gate");
  const fs::path zenity = scratch.folder / "zenity";
  std::ofstream(zenity) << "#!/bin/sh\necho '" << (scratch.folder / "Trip").string() << "'\n";
  ::chmod(zenity.c_str(), 0755);
  const fs::path bundle = scratch.folder / "Trip.quorlsave";

  ScriptedRun run;
  run.storage = scratch.storage;
  run.file_dialogs = make_desktop_dialogs({zenity, {}});
  run.prepare = [](StudioApp& app) {
    import_files(app, {kJpegSamples / "exifsamples_Canon_40D.jpg"});
  };
  Script& s = run.script;
  s.until("the photo imported", [](Ctx& ctx) { return active(ctx.app) != nullptr; });
  s.chord({"Control_L", "Shift_L", "s"});
  s.until(
      "the save held after its first copy", [&](Ctx&) { return fs::exists(held.gate); }, 900);
  // The shell's road of the window's close button and of SIGTERM.
  s.then([](Ctx& ctx) { ctx.frame.close(); });
  s.until("the close waits in the window", [](Ctx& ctx) {
    const toolkit::NotedWidget* stop = ctx.widgets.find("Stop saving and close");
    return ctx.widgets.contains("Closing once the project is saved") && stop &&
           stop->window == ui::SAVE_CLOSE_ID;
  });
  s.then([&](Ctx& ctx) {
    EXPECT_TRUE(ctx.widgets.contains("Saving \"Trip.quorlsave\": 1 of 1 photo."));
    EXPECT_TRUE(fs::exists(bundle / "photos")) << "the copy is there while the save runs";
  });
  s.click("Stop saving and close");
  s.until_closed("the window closes once the save has stopped");
  ASSERT_TRUE(run_scripted(run)) << run.failure;
  // The window went once the save had ended as a cancelled one does.
  EXPECT_FALSE(fs::exists(bundle)) << "the new bundle folder is gone with its copy";
}

}  // namespace
}  // namespace quorl
