// The real editor and "Save project as…": closed while the save writes,
// by the window's close button (as a window manager sends it, for Alt+F4
// too) or by SIGTERM; killed while it writes, and the folder it left chosen
// again; and saved onto another project's bundle or onto its own. Each
// starts the quorl executable on a display with a stand-in for the save
// dialog's helper; a save held once its first copy is made lets the close
// or the kill come while the bundle holds copies and no project file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// A stand-in for the save dialog's helper (zenity) beside the editor: each
// call appends its arguments as a line to `calls`, and it answers what
// `answer` holds.
struct StandInDialog {
  fs::path folder, calls, answer;
  explicit StandInDialog(const fs::path& data)
      : folder(data / "helpers"), calls(data / "zenity-calls.txt"), answer(data / "zenity-answer.txt") {
    fs::create_directories(folder);
    const fs::path zenity = folder / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << calls.string()
                          << "'\ncat '" << answer.string() << "'\n";
    ::chmod(zenity.c_str(), 0755);
  }
  void answer_with(const fs::path& chosen) const {
    std::ofstream(answer) << chosen.string() << "\n";
  }
  std::size_t asked() const {
    const std::string text = read_text(calls);
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
  }
};

// An editor over `data` whose save dialog answers `bundle` ("Trip" beside
// it, completed to Trip.quorlsave) and, when started held, whose project
// saves hold at `gate` once their first photo is copied.
struct SavingEditor {
  SavingEditor(Scratch& scratch, XDesktop& display) : data(scratch), desktop(display) {}
  Scratch& data;
  XDesktop& desktop;
  Editor editor;
  fs::path bundle = data.path / "Trip.quorlsave";
  fs::path gate = data.path / "save-gate";
  fs::path errors = data.path / "stderr.txt";
  StandInDialog dialog{data.path};

  // `arguments` empty: the workspace the editor saved last time.
  bool start(bool held = true,
             std::vector<std::string> arguments = {"--image", quorl::test::kGrey.string()}) {
    if (!fs::exists(dialog.answer)) dialog.answer_with(data.path / "Trip");
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> environment{
        {"PATH", dialog.folder.string() + ":" + (path ? path : "/usr/bin:/bin")}};
    if (held) environment.emplace_back("QUORL_SAVE_GATE", gate.string());
    return start_editor(desktop, data, editor, errors, {}, std::move(arguments),
                        std::move(environment)) &&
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

// Every file under `folder` by its path there, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    tree[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? read_text(entry.path()) : "(folder)";
  }
  return tree;
}

// "Save project as…" onto `target`, which the window asks about before it
// writes; Cancel (Escape) leaves `target` as it was, byte for byte, also
// once the editor has closed.
void save_as_and_cancel(XDesktop& desktop, SavingEditor& saving, const fs::path& target) {
  const auto before = tree_of(target);
  ASSERT_FALSE(before.empty());
  const std::size_t asked = saving.dialog.asked();
  ASSERT_TRUE(press(desktop, saving.editor, "Control_L+Shift_L+s"));
  ASSERT_TRUE(wait_until(
      [&] { return saving.dialog.asked() > asked && question_shown(desktop, saving.editor); },
      60s))
      << "the window asks before the save writes\n"
      << read_text(saving.errors);
  EXPECT_EQ(tree_of(target), before) << "nothing written before the answer";
  ASSERT_TRUE(press(desktop, saving.editor, "Escape"));
  EXPECT_TRUE(wait_until([&] { return !question_shown(desktop, saving.editor); }, 60s))
      << "Cancel takes the question away";
  saving.editor.process.signal(SIGTERM);
  EXPECT_EQ(saving.editor.process.wait_for_exit(60s), 0) << read_text(saving.errors);
  EXPECT_EQ(tree_of(target), before) << "left as it was, byte for byte";
}

// A save the editor was killed in leaves copies and no project file; the
// folder chosen again is told for what it is, not refused for the file it
// lacks.
TEST(QuorlSaveClose, AFolderAKilledSaveLeftIsAskedAboutWhenChosenAgain) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("save-killed");
  {
    SavingEditor killed{data, desktop};
    ASSERT_TRUE(killed.start());
    ASSERT_NO_FATAL_FAILURE(killed.save_as_until_held());
    killed.editor.process.signal(SIGKILL);
    ASSERT_EQ(killed.editor.process.wait_for_exit(60s), 128 + SIGKILL);
  }
  SavingEditor again{data, desktop};
  ASSERT_TRUE(again.start(false));
  ASSERT_NO_FATAL_FAILURE(save_as_and_cancel(desktop, again, again.bundle));
  EXPECT_EQ(read_text(again.errors).find("Cannot open project.json"), std::string::npos)
      << read_text(again.errors);
}

// A project saved by one editor, then saved as again from its own
// workspace (nothing asked) and chosen by another editor's "Save project
// as…" (asked, and left alone when cancelled).
TEST(QuorlSaveClose, SavingAsOntoAnotherProjectAsksAndTheWorkspacesOwnDoesNot) {
  XDesktop desktop;
  if (!desktop.connected()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Scratch data("save-own");
  {
    SavingEditor first{data, desktop};
    ASSERT_TRUE(first.start(false));
    ASSERT_TRUE(press(desktop, first.editor, "Control_L+Shift_L+s"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(first.bundle / "project.json"); }, 90s))
        << read_text(first.errors);
    first.editor.process.signal(SIGTERM);
    ASSERT_EQ(first.editor.process.wait_for_exit(60s), 0) << read_text(first.errors);
  }
  const fs::path manifest = data.path / "Trip.quorlsave" / "project.json";
  {
    // Started again, the editor holds that project's workspace, its photo
    // now the bundle's copy.
    SavingEditor own{data, desktop};
    ASSERT_TRUE(own.start(false, {}));
    const std::string before = read_text(manifest);
    ASSERT_TRUE(press(desktop, own.editor, "Control_L+Shift_L+s"));
    EXPECT_TRUE(wait_until([&] { return read_text(manifest) != before; }, 90s))
        << "saved into its own bundle without a question\n"
        << read_text(own.errors);
    EXPECT_FALSE(question_shown(desktop, own.editor));
    own.editor.process.signal(SIGTERM);
    EXPECT_EQ(own.editor.process.wait_for_exit(60s), 0) << read_text(own.errors);
  }
  Scratch other_data("save-other");
  SavingEditor other{other_data, desktop};
  other.dialog.answer_with(data.path / "Trip");
  ASSERT_TRUE(other.start(false));
  ASSERT_NO_FATAL_FAILURE(save_as_and_cancel(desktop, other, data.path / "Trip.quorlsave"));
}

}  // namespace
