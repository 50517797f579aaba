// The real editor (new_studio_app, its fonts and its frame) in a window on a
// virtual X server with Mesa's software device, driven frame by frame.
//
// Each frame the script runs first (it sees what earlier frames left and may
// change the app or ask for a capture), then the editor's own frame. The run
// ends when the script returns false, or after a minute.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ui/style/style.h"
#include "studio/studio.h"
#include "tests/ui/screenshot.h"

namespace quorl::test {

namespace fs = std::filesystem;

#define SKIP_WITHOUT_DISPLAY() \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)"

inline const fs::path kSamples = fs::path(QUORL_TESTDATA).lexically_normal();

inline fs::path scratch_folder() {
  const fs::path folder =
      fs::temp_directory_path() / ("quorl-studio-layout-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

struct EditorRun {
  LaunchOptions options;
  int width = 1440;
  int height = 960;
  std::function<void(ImGuiIO&)> feed_input;
  // Before the editor's frame `n`; false ends the run.
  std::function<bool(StudioApp&, shell::Frame&, int n)> step;
  int frames = 0;
  bool timed_out = false;
};

class ScriptedEditor : public shell::App {
 public:
  ScriptedEditor(std::unique_ptr<StudioApp> app, EditorRun& run)
      : studio_(std::move(app)),
        run_(run),
        deadline_(std::chrono::steady_clock::now() + std::chrono::minutes(1)) {}
  void update(shell::Frame& frame) override {
    const bool going = run_.step(studio_.app(), frame, run_.frames++);
    studio_.update(frame);
    frame.request_repaint();
    if (std::chrono::steady_clock::now() > deadline_) run_.timed_out = true;
    if (!going || run_.timed_out) frame.close();
  }

 private:
  StudioShellApp studio_;
  EditorRun& run_;
  std::chrono::steady_clock::time_point deadline_;
};

inline Result<void> run_editor(EditorRun& run) {
  shell::NativeOptions options;
  options.inner_width = run.width;
  options.inner_height = run.height;
  options.persist_gui_memory = false;
  options.load_fonts = ui::load_interface_fonts;
  options.feed_input = run.feed_input;
  const fs::path storage = scratch_folder() / "storage.sqlite3";
  for (const auto& f : {storage.string(), storage.string() + "-wal", storage.string() + "-shm"}) {
    fs::remove(f);
  }
  options.storage_file = storage;
  return shell::run_native(
      "quorl", options, [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app, new_studio_app(context, run.options));
        return std::unique_ptr<shell::App>(std::make_unique<ScriptedEditor>(std::move(app), run));
      });
}

// The placed rectangle of the window `name` in the frame just drawn; empty
// when it was not drawn in that frame.
inline ImRect drawn_window(const char* name) {
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  if (!window || !window->WasActive) return ImRect();
  return window->Rect();
}

}  // namespace quorl::test
