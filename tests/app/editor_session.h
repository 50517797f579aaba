// The editor as it runs, for window tests: the real StudioApp (its fonts,
// workers and frame) in a window on a virtual X server with Mesa's software
// device, driven frame by frame, back to back, by a script that sees the
// application before each of the editor's frames, with scripted file
// dialogs and, where a test asks, the toolkit's input set by the test.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/studio_app.h"
#include "platform/dialogs/dialogs.h"
#include "studio/studio.h"
#include "tests/support/display.h"
#include "tests/support/scratch.h"
#include "toolkit/recorder.h"
#include "ui/style/style.h"

#ifndef SKIP_WITHOUT_DISPLAY
#define SKIP_WITHOUT_DISPLAY() \
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)"
#endif

namespace quorl::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kSamples = fs::path(QUORL_TESTDATA).lexically_normal();

inline fs::path scratch_folder() { return program_scratch("quorl-editor-session"); }

inline fs::path fresh_storage(const char* name) {
  const fs::path file = scratch_folder() / (std::string(name) + ".sqlite3");
  for (const auto& f : {file.string(), file.string() + "-wal", file.string() + "-shm"}) {
    fs::remove(f);
  }
  return file;
}

inline SDL_Window* editor_window() {
  for (Uint32 id = 1; id < 1000; ++id) {
    if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
  }
  return nullptr;
}

// One run of the editor until the script says it is done. `step` runs before
// the editor's own frame n and sees what the frames before it left; false
// ends the run (the window closes and saves).
struct Session {
  fs::path storage;  // empty: a fresh file of the session's own
  LaunchOptions options;
  int width = 1200;
  int height = 800;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  UpdateConfig update;  // the update server and key the editor is built with
  std::function<bool(StudioApp&, shell::Frame&, int)> step;
  // The toolkit's pointer as the script sets it, fed to every frame in place
  // of the window system's; off: the window system's pointer.
  bool drive_pointer = false;
  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  bool pointer_down = false;
  // Sets more of the toolkit's input each frame, after the driven pointer.
  std::function<void(ImGuiIO&)> feed_input;
  std::chrono::seconds time_limit{60};
  int frames = 0;
  bool timed_out = false;
  // Frames drawn in a row in their final form (toolkit::gui_frame_settled).
  // After two, a picture shows what the user sees at rest: a change the
  // editor makes after drawing (a history step) shows in the next frame.
  int settled_frames = 0;
  bool settled() const { return settled_frames >= 2; }
};

// A session at the size the studio's pictures and layout checks are taken at.
inline Session studio_session() {
  Session session;
  session.width = 1440;
  session.height = 960;
  return session;
}

// Frames run back to back; a run that has not finished in its time limit is
// stopped so a stuck worker fails its test instead of hanging it.
class DrivenEditor : public shell::App {
 public:
  DrivenEditor(std::unique_ptr<StudioApp> app, Session& session)
      : studio_(std::move(app)), session_(session), deadline_(Clock::now() + session.time_limit) {}
  void update(shell::Frame& frame) override {
    const bool going = session_.step(studio_.app(), frame, session_.frames++);
    studio_.update(frame);
    session_.settled_frames =
        toolkit::gui_frame_settled(*GImGui) ? session_.settled_frames + 1 : 0;
    frame.request_repaint();
    if (Clock::now() > deadline_) session_.timed_out = true;
    if (!going || session_.timed_out) frame.close();
  }
  void save(storage::Storage& storage) override { studio_.save(storage); }
  std::chrono::milliseconds autosave_interval() const override {
    return studio_.autosave_interval();
  }

 private:
  StudioShellApp studio_;
  Session& session_;
  Clock::time_point deadline_;
};

inline Result<void> run_editor(Session& session) {
  shell::NativeOptions options;
  options.inner_width = session.width;
  options.inner_height = session.height;
  options.storage_file = session.storage.empty() ? fresh_storage("session") : session.storage;
  options.load_fonts = ui::load_interface_fonts;  // as the editor starts
  options.grow_fonts = ui::grow_interface_fonts;
  options.feed_input = [&session](ImGuiIO& io) {
    if (session.drive_pointer) {
      io.MousePos = session.pointer;
      io.MouseDown[0] = session.pointer_down;
    }
    if (session.feed_input) session.feed_input(io);
  };
  return shell::run_native(
      "quorl", options, [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app, new_studio_app(context, session.options, StudioServices{session.dialogs, session.update}));
        return std::unique_ptr<shell::App>(std::make_unique<DrivenEditor>(std::move(app), session));
      });
}

inline void drop_files(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup(path.c_str());
    SDL_PushEvent(&event);
  }
}

// The placed rectangle of the window `name` in the frame just drawn; empty
// when it was not drawn in that frame.
inline ImRect drawn_window(const char* name) {
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  if (!window || !window->WasActive) return ImRect();
  return window->Rect();
}

inline bool fully_loaded(const StudioApp& app, PhotoId id) {
  return contains_preview(app.preview_cache, id) && contains_thumbnail(app.thumbnail_cache, id) &&
         contains_thumbnail(app.mono_thumbnail_cache, id) && app.photo_media.contains(id);
}

}  // namespace quorl::test
