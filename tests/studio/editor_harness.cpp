/*
 * Drives the editor through a queue of scripted steps and reports whether the script got to its
 * end. Script's methods only append tasks; nothing is sent to the X server until run_scripted
 * opens the window and DrivenEditor::update runs the front task ahead of an editor frame. What one
 * frame leaves behind, the widget rectangles and the pictures of resting frames, reaches later
 * steps through Ctx. Failure text and unfinished tasks stay in ScriptedRun, where run_scripted
 * reads them after the window is gone. Steps share one file-wide input pointer, set only while
 * run_scripted runs, so runs must not overlap.
 */
#include "tests/studio/editor_harness.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/hooks.h"
#include "studio/studio.h"
#include "tests/app/x_input.h"
#include "tests/support/display.h"
#include "tests/support/scratch.h"
#include "tests/ui/screenshot.h"
#include "ui/style/style.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the existing window with the lowest id. It is handed to XInput as a function because
// XInput is built before run_native opens the window.
SDL_Window* editor_window() {
  for (Uint32 id = 1; id < 1000; ++id) {
    if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
  }
  return nullptr;
}

// The X input of the run in progress.
XInput* x_input = nullptr;

// Records a non-fatal failure yet still returns true, so the step counts as done and the script
// goes on; the HasFatalFailure check in update does not see it.
bool x_call(bool done, const char* what, Ctx&) {
  if (!done) ADD_FAILURE() << "the X server did not take: " << what;
  return true;
}

class DrivenEditor : public shell::App {
 public:
  // Registers widgets_ as the recorder's target, so this object must stay in place until the
  // destructor unregisters it.
  DrivenEditor(std::unique_ptr<StudioApp> app, ScriptedRun& run)
      // Only a guard against a run that hangs: the longest script, every
      // menu entry one frame at a time, takes over a minute alone on two
      // cores and three times that beside other window tests.
      : studio_(std::move(app)), run_(run), deadline_(Clock::now() + std::chrono::minutes(8)) {
    toolkit::set_widget_recorder(&widgets_);
  }
  ~DrivenEditor() override {
    toolkit::set_widget_recorder(nullptr);
  }

  // Runs at most one task, then draws one frame, then picks the pace of the next frame from the
  // task now in front. The frame that finishes the last task is still drawn before the window
  // closes.
  void update(shell::Frame& frame) override {
    Script& script = run_.script;
    bool going = run_.failure.empty();
    // Woken by nothing but the harness's own wait: the editor had nothing
    // left to draw.
    const bool rested = Clock::now() >= rest_due_;
    if (going && !script.tasks.empty()) {
      Ctx ctx{studio_.app(), frame, widgets_, frames_, rested,
              pictured_ ? &*pictured_ : nullptr};
      Script::Task& task = script.tasks.front();
      // The budget counts calls that return false: with a budget of 3, the third false one fails
      // the run. A finished task is popped, and its successor waits for the next frame.
      if (task.step(ctx)) {
        script.tasks.pop_front();
      } else if (--task.budget <= 0) {
        run_.failure = "gave up waiting: " + task.what;
      }
    }
    if (::testing::Test::HasFatalFailure()) run_.failure = "a fatal check failed";
    going = run_.failure.empty() && !script.tasks.empty();
    // Cleared after the step has read the previous frame's rectangles and before the editor
    // records new ones; clearing earlier would leave find() with nothing.
    widgets_.clear();
    studio_.update(frame);
    ++frames_;
    if (!script.tasks.empty() && script.tasks.front().resting) {
      // A failed capture leaves the previous picture in place.
      frame.capture([this](Result<shell::RgbaImage> image) {
        if (image) pictured_ = std::move(*image);
      });
      frame.request_repaint_after(REST_WAIT);
      // A little short of the wait, for the wake-up's own rounding.
      rest_due_ = Clock::now() + REST_WAIT - std::chrono::milliseconds(20);
    } else {
      // Back to back: the script does not wait on the editor's repaint timing.
      frame.request_repaint();
      // No clock reading reaches this value, so a frame that follows a non-resting one never
      // counts as rested.
      rest_due_ = Clock::time_point::max();
    }
    if (Clock::now() > deadline_) run_.failure = "the run took longer than eight minutes";
    if (!going || !run_.failure.empty()) frame.close();
  }
  void save(storage::Storage& storage) override { studio_.save(storage); }
  // A close the script asks for waits as the editor's own does; the close
  // that ends the run (the script done, or given up) never waits.
  bool hold_close() override {
    return run_.failure.empty() && !run_.script.tasks.empty() && studio_.hold_close();
  }
  std::optional<bool> held_close_answer() override { return studio_.held_close_answer(); }
  std::chrono::milliseconds autosave_interval() const override {
    return studio_.autosave_interval();
  }

 private:
  StudioShellApp studio_;
  ScriptedRun& run_;
  toolkit::WidgetRects widgets_;
  int frames_ = 0;
  Clock::time_point deadline_;
  // Moved forward by each resting frame, so a repaint the editor asks for itself restarts the
  // wait; only about 680 ms without a frame counts as rest.
  Clock::time_point rest_due_ = Clock::time_point::max();
  std::optional<shell::RgbaImage> pictured_;  // the last frame drawn
};

}  // namespace

// Takes 1 + settle frames, so 4 by default.
void Script::then(std::function<void(Ctx&)> action, int settle) {
  tasks.push_back({"an action", 1, [action](Ctx& ctx) {
                     action(ctx);
                     return true;
                   }});
  idle(settle);
}

void Script::until(std::string what, std::function<bool(Ctx&)> ready, int frames) {
  tasks.push_back({std::move(what), frames, std::move(ready)});
}

// Queues separate one-frame tasks marked quiet, which lets run_scripted skip those left over when
// the window closes.
void Script::idle(int frames) {
  for (int i = 0; i < frames; ++i) {
    tasks.push_back({"a quiet frame", 1, [](Ctx&) { return true; }, false, true});
  }
}

// The step never reports done: either the window closes while it waits, or its budget runs out and
// the run fails.
void Script::until_closed(std::string what, int frames) {
  tasks.push_back({std::move(what), frames, [](Ctx&) { return false; }, false, false, true});
}

void Script::click_and_expect_settled(std::string name, std::string target) {
  move_to(target);
  click_and_expect_settled(std::move(name), "the widget " + target, nullptr);
}

// Queues three resting steps: click, keep the picture, compare. An empty `where` means the pointer
// move is already queued, as in the overload above.
void Script::click_and_expect_settled(std::string name, std::string what, Where where) {
  if (where) move_to(what, where);
  const auto rest = [this](std::string step, std::function<void(Ctx&)> then) {
    tasks.push_back({std::move(step), 400, [then](Ctx& ctx) {
                       if (!ctx.rested || !ctx.last_picture) return false;
                       then(ctx);
                       return true;
                     },
                     true});
  };
  rest(name + ": at rest over " + what, [](Ctx& ctx) {
    x_call(x_input->press() && x_input->release(), "a click", ctx);
  });
  // Shared by the second and third steps, which run long after this method has returned. It holds
  // a copy because later captures overwrite the picture that Ctx points to.
  auto before = std::make_shared<shell::RgbaImage>();
  rest(name + ": at rest after the click", [before, name](Ctx& ctx) {
    *before = *ctx.last_picture;
    write_screenshot(*before, name);
  });
  rest(name + ": at rest again", [before, name](Ctx& ctx) {
    const shell::RgbaImage& a = *before;
    const shell::RgbaImage& b = *ctx.last_picture;
    // Must come before the pixel loop, which uses a's dimensions to index both images.
    if (a.width != b.width || a.height != b.height) {
      ADD_FAILURE() << name << ": the window changed size";
      return;
    }
    // The status bar's readouts show each frame's own timing.
    const std::uint32_t bottom = a.height - std::uint32_t(STATUS_BAR_HEIGHT);
    std::size_t differing = 0;
    // Starts inside out so that the first Add sets both corners: one differing pixel at (5, 7)
    // gives (5, 7)-(5, 7).
    ImRect where(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (std::uint32_t y = 0; y < bottom; ++y) {
      for (std::uint32_t x = 0; x < a.width; ++x) {
        // Four bytes per pixel: at width 1440, x = 10, y = 2 gives (2880 + 10) * 4 = 11560. The
        // comparison covers the first three bytes and ignores the fourth.
        const std::size_t i = (std::size_t(y) * a.width + x) * 4;
        if (std::memcmp(&a.pixels[i], &b.pixels[i], 3) == 0) continue;
        ++differing;
        where.Add(ImVec2(float(x), float(y)));
      }
    }
    EXPECT_EQ(differing, 0u) << name << ": the view at rest was unfinished, different in ("
                             << where.Min.x << ", " << where.Min.y << ")-(" << where.Max.x
                             << ", " << where.Max.y << ")";
    if (differing) write_screenshot(b, name + "-woken");
  });
}

// While `where` gives no point the step is retried each frame, up to until's default of 600.
// Fractions are cut off: 10.7 becomes 10.
void Script::move_to(std::string what, Where where) {
  until(std::move(what), [where](Ctx& ctx) {
    const std::optional<ImVec2> at = where(ctx);
    if (!at) return false;
    return x_call(x_input->move(int(at->x), int(at->y)), "a pointer move", ctx);
  });
  idle(3);
}

void Script::move_to(std::string name) {
  move_to("the widget " + name, [name](Ctx& ctx) -> std::optional<ImVec2> {
    if (const toolkit::NotedWidget* found = ctx.widgets.find(name)) return found->centre();
    return std::nullopt;
  });
}

void Script::move_by(int dx, int dy) {
  then([dx, dy](Ctx& ctx) { x_call(x_input->move_by(dx, dy), "a pointer move", ctx); });
}

void Script::move_to(ImVec2 point) {
  then([point](Ctx& ctx) { x_call(x_input->move(int(point.x), int(point.y)), "a pointer move", ctx); });
}

void Script::press() {
  then([](Ctx& ctx) { x_call(x_input->press(), "a press", ctx); });
}

void Script::release() {
  then([](Ctx& ctx) { x_call(x_input->release(), "a release", ctx); });
}

// Takes at least 12 frames: the move, the press and the release each use one and then let three
// pass.
void Script::click(const std::string& name) {
  move_to(name);
  press();
  release();
}

void Script::click(std::string what, Where where) {
  move_to(std::move(what), std::move(where));
  press();
  release();
}

// All presses and releases go out within one step, so no editor frame is drawn between them.
void Script::chord(std::vector<std::string> keysyms) {
  then([keysyms](Ctx& ctx) {
    for (const std::string& key : keysyms) x_call(x_input->key(key.c_str(), true), key.c_str(), ctx);
    for (auto key = keysyms.rbegin(); key != keysyms.rend(); ++key) {
      x_call(x_input->key(key->c_str(), false), key->c_str(), ctx);
    }
  });
}

void Script::key(std::string keysym, bool down) {
  then([keysym, down](Ctx& ctx) { x_call(x_input->key(keysym.c_str(), down), keysym.c_str(), ctx); });
}

// The -wal and -shm files are SQLite's companions to the database and go with it, so that no state
// of an earlier run meets the new file. Removing a file that is not there is no error.
fs::path fresh_storage(const std::string& name) {
  const fs::path file = program_scratch("quorl-studio") / (name + ".sqlite3");
  for (const auto& f : {file.string(), file.string() + "-wal", file.string() + "-shm"}) {
    fs::remove(f);
  }
  return file;
}

// Empties the folder first, since a process id can be reused and an earlier run may have left
// files under the same name.
TestScratch::TestScratch(const std::string& kind, const std::string& name)
    : folder(fs::temp_directory_path() /
             ("quorl-" + kind + "-" + name + "-" + std::to_string(::getpid()))),
      storage(fresh_storage(kind + "-" + name)) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

// Uses the error_code overloads because an exception leaving a destructor would end the program.
TestScratch::~TestScratch() {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(storage.string() + end, ignored);
}

const Photo* active(const StudioApp& app) {
  return app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
}

bool run_scripted(ScriptedRun& run) {
  if (!quorl::test::display_answers()) {
    run.failure = "no display";
    return false;
  }
  XInput input(editor_window);
  x_input = &input;
  shell::NativeOptions options;
  options.inner_width = run.width;
  options.inner_height = run.height;
  options.persist_gui_memory = false;
  options.load_fonts = ui::load_interface_fonts;
  options.grow_fonts = ui::grow_interface_fonts;
  // A path given by the test is used as it is, contents included, so two runs can share one
  // storage file.
  options.storage_file = run.storage.empty() ? fresh_storage("editor") : run.storage;
  auto result = shell::run_native(
      "quorl", options,
      [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app,
                  new_studio_app(context, run.options,
                                 StudioServices{run.file_dialogs ? run.file_dialogs : run.dialogs,
                                                run.update}));
        if (run.prepare) run.prepare(*app);
        return std::unique_ptr<shell::App>(std::make_unique<DrivenEditor>(std::move(app), run));
      });
  x_input = nullptr;
  // A failure already noted by the script is kept over the shell's error.
  if (!result && run.failure.empty()) run.failure = result.error();
  // A window the editor closed by itself ends the run where the script
  // waited for that.
  const auto& tasks = run.script.tasks;
  // Looks past quiet frames: if the window closes during the settling frames after a click, with
  // until_closed queued next, the run still passes. Any other unfinished task in front of it makes
  // the result false, even with `failure` empty.
  const auto next = std::find_if(tasks.begin(), tasks.end(),
                                 [](const Script::Task& task) { return !task.quiet; });
  const bool closed_as_expected = next != tasks.end() && next->closes;
  return run.failure.empty() && (tasks.empty() || closed_as_expected);
}

}  // namespace quorl::test
