// The real editor closed while "Save project as…" writes: by the window's
// close button (as a window manager sends it, for Alt+F4 too) or by
// SIGTERM. Each starts the quorl executable on a display with a stand-in
// for the save dialog's helper, and holds its save once the first copy is
// made, so that the close comes while the bundle holds copies and no
// project file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "editor_process.h"
#include "editor_window.h"
#include "x_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorl::test::Editor;
using quorl::test::press;
using quorl::test::question_shown;
using quorl::test::read_text;
using quorl::test::Scratch;
using quorl::test::settle;
using quorl::test::start_editor;
using quorl::test::wait_until;
using quorl::test::XDesktop;

constexpr const char* kWaiting = "Closing once the project save is done";

// The image- folders of the bundle's photos, each holding its copy.
std::size_t copies_in(const fs::path& bundle) {
  std::size_t copies = 0;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(bundle / "photos", ec)) {
    for (const auto& file : fs::directory_iterator(folder.path(), ec)) {
      if (file.is_regular_file()) ++copies;
    }
  }
  return copies;
}

// An editor over `data` whose save dialog answers "Trip" beside it and
// whose project saves hold at `gate` once their first photo is copied.
struct SavingEditor {
  SavingEditor(Scratch& scratch, XDesktop& display) : data(scratch), desktop(display) {}
  Scratch& data;
  XDesktop& desktop;
  Editor editor;
  fs::path bundle = data.path / "Trip.quorlsave";
  fs::path gate = data.path / "save-gate";
  fs::path errors = data.path / "stderr.txt";

  bool start() {
    const fs::path helpers = data.path / "helpers";
    fs::create_directories(helpers);
    const fs::path zenity = helpers / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\necho '" << (data.path / "Trip").string() << "'\n";
    ::chmod(zenity.c_str(), 0755);
    const char* path = std::getenv("PATH");
    return start_editor(desktop, data, editor, errors, {}, {"--image", quorl::test::kGrey.string()},
                        {{"PATH", helpers.string() + ":" + (path ? path : "/usr/bin:/bin")},
                         {"QUORL_SAVE_GATE", gate.string()}}) &&
           settle(data);
  }

  // Ctrl+Shift+S, and the save held with its first copy made.
  void save_as_until_held() {
    ASSERT_TRUE(press(desktop, editor, "Control_L+Shift_L+s"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(gate); }, 60s)) << "the save holds";
    EXPECT_EQ(copies_in(bundle), 1u);
    EXPECT_FALSE(fs::exists(bundle / "project.json"));
  }

  // The close waits in the window, with no box of the window system's.
  void expect_waiting() {
    EXPECT_TRUE(wait_until(
        [&] {
          return read_text(errors).find(kWaiting) != std::string::npos &&
                 question_shown(desktop, editor);
        },
        60s))
        << "the window shows what the close waits for\n"
        << read_text(errors);
    EXPECT_FALSE(editor.process.wait_for_exit(1s)) << "the editor waits for the save";
    EXPECT_FALSE(fs::exists(bundle / "project.json"));
    EXPECT_EQ(copies_in(bundle), 1u) << "nothing removed meanwhile";
  }
};

void close_button(XDesktop& desktop, Editor& editor) {
  ASSERT_TRUE(desktop.ask_to_close(editor.window));
}
void terminate(XDesktop&, Editor& editor) {
  editor.process.signal(SIGTERM);
}

// Asked to close while the save runs, the window says so, shows the save,
// and closes by itself once the project is saved, whole.
TEST(QuorlSaveClose, AClosedWindowWaitsForTheSaveAndClosesOnceItIsDone) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    std::function<void(XDesktop&, Editor&)> close;
  };
  const Case cases[] = {{"the window's close button", close_button}, {"SIGTERM", terminate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch data("save-close");
    SavingEditor saving{data, desktop};
    ASSERT_TRUE(saving.start());
    ASSERT_NO_FATAL_FAILURE(saving.save_as_until_held());
    ASSERT_NO_FATAL_FAILURE(c.close(desktop, saving.editor));
    ASSERT_NO_FATAL_FAILURE(saving.expect_waiting());

    fs::remove(saving.gate);
    EXPECT_EQ(saving.editor.process.wait_for_exit(60s), 0) << read_text(saving.errors);
    EXPECT_NE(read_text(saving.bundle / "project.json").find("\"quorl-project\""),
              std::string::npos)
        << "the project was saved before the window closed";
    EXPECT_EQ(copies_in(saving.bundle), 1u);
  }
}

// "Don't close" (Escape) takes the close back: the save finishes, the
// editor stays, and a later close goes at once.
TEST(QuorlSaveClose, ACloseTakenBackLetsTheSaveFinishAndTheEditorStay) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("save-stay");
  SavingEditor saving{data, desktop};
  ASSERT_TRUE(saving.start());
  ASSERT_NO_FATAL_FAILURE(saving.save_as_until_held());
  saving.editor.process.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(saving.expect_waiting());

  ASSERT_TRUE(press(desktop, saving.editor, "Escape"));
  EXPECT_TRUE(wait_until([&] { return !question_shown(desktop, saving.editor); }, 60s))
      << "the question goes";
  fs::remove(saving.gate);
  EXPECT_TRUE(wait_until([&] { return fs::exists(saving.bundle / "project.json"); }, 60s));
  EXPECT_FALSE(saving.editor.process.wait_for_exit(2s)) << "the editor stays";

  saving.editor.process.signal(SIGTERM);
  EXPECT_EQ(saving.editor.process.wait_for_exit(60s), 0);
}

}  // namespace
