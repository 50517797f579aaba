// The whole editor in a window on a virtual X server: the real StudioApp
// with its workers and scripted file dialogs, the frame steps of the shell,
// and a script of pointer, key and check steps carried out one frame at a
// time through the X server (so every event takes the window system's road
// into the editor).
//
// Each frame: the current script step runs (it sees what the frames before
// left, the widget probe included), then the editor's own frame. A step that
// waits for something fails the run when it has not come within its frames.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "app/studio_app.h"
#include "shell/shell.h"
#include "tests/support/display.h"
#include "toolkit/recorder.h"
#include "ui/style/style.h"

namespace quorl::test {

#define SKIP_WITHOUT_DISPLAY() \
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)"

inline const std::filesystem::path kJpegSamples = std::filesystem::path(QUORL_TESTDATA) / "jpeg";

struct Ctx {
  StudioApp& app;
  shell::Frame& frame;
  // What the panels drew in the last frame.
  const toolkit::WidgetRects& widgets;
  int frame_number;
  // During a resting step: this frame woke an editor that had stopped
  // drawing, and what the frame before the rest showed.
  bool rested = false;
  const shell::RgbaImage* last_picture = nullptr;
};

// A step is done when it returns true; until then it runs again each frame.
using Step = std::function<bool(Ctx&)>;

class Script {
 public:
  // Runs `action` once, then lets `settle` frames pass.
  void then(std::function<void(Ctx&)> action, int settle = 3);
  // Waits until `ready` holds, at most `frames` frames.
  void until(std::string what, std::function<bool(Ctx&)> ready, int frames = 600);
  void idle(int frames);
  // The editor closes its window by itself within `frames` frames; the run
  // ends there, and passes when nothing but quiet frames came before.
  void until_closed(std::string what, int frames = 600);

  // Pointer and keys, through the X server.
  using Where = std::function<std::optional<ImVec2>(Ctx&)>;
  // Waits until `where` knows the point, then moves the pointer there.
  void move_to(std::string what, Where where);
  void move_to(std::string name);
  void move_to(ImVec2 point);
  // Moves the pointer by (dx, dy) on the screen, whatever the window does.
  void move_by(int dx, int dy);
  void press();
  void release();
  // Moves to the widget noted under that name (or to the point `where`
  // gives), then presses and releases the primary button there.
  void click(const std::string& name);
  void click(std::string what, Where where);
  // Clicks the widget noted as `target` in an editor that draws only as its
  // own input and repaints ask, as it runs for a user: the pointer goes
  // there, the editor comes to rest, the button goes down and up. Once it
  // rests again, the last frame it drew (pictured as
  // build/screenshots/<name>.png) must be finished: the same as what it
  // draws when woken again with nothing changed.
  void click_and_expect_settled(std::string name, std::string target);
  void click_and_expect_settled(std::string name, std::string what, Where where);
  // Keys held together in the order given, released in reverse:
  // {"Control_L", "z"}.
  void chord(std::vector<std::string> keysyms);
  // One key down or up (X keysym name).
  void key(std::string keysym, bool down);

  struct Task {
    std::string what;
    int budget;
    Step step;
    bool resting = false;  // runs while the editor draws as it would for a user
    bool quiet = false;    // waits one frame for nothing
    bool closes = false;   // waits for the editor to close its window
  };
  std::deque<Task> tasks;
};

struct ScriptedRun {
  std::filesystem::path storage;  // the storage file; fresh_storage() makes a new one
  LaunchOptions options;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  // Set: the dialogs in use in place of `dialogs` (the desktop's, running a
  // stand-in for the helper program).
  std::shared_ptr<FileDialogs> file_dialogs;
  UpdateConfig update;
  int width = 1440;
  int height = 900;
  // Called once the StudioApp is built, before its first frame.
  std::function<void(StudioApp&)> prepare;
  Script script;
  std::string failure;  // the step that did not finish, or the run's error
};

// While a step rests, the editor draws as its own input and repaints ask,
// pictures every frame, and is woken after this long without a frame.
inline constexpr auto REST_WAIT = std::chrono::milliseconds(700);

// A storage file of its own for `name`, removed first.
std::filesystem::path fresh_storage(const std::string& name);

// A folder and a storage file of one test ("quorl-<kind>-<name>-<pid>" and
// the storage "<kind>-<name>"), removed when it ends, however it ends.
struct TestScratch {
  TestScratch(const std::string& kind, const std::string& name);
  ~TestScratch();
  TestScratch(const TestScratch&) = delete;
  TestScratch& operator=(const TestScratch&) = delete;
  std::filesystem::path folder;
  std::filesystem::path storage;
};

// The library's active photo; none without one.
const Photo* active(const StudioApp& app);

// Runs the editor until the script is done (true) or a step gives up.
bool run_scripted(ScriptedRun& run);

}  // namespace quorl::test
