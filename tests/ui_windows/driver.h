// A script of the editor's frames for the window tests: each step runs
// before one of the editor's frames until it reports done, and the pointer
// and the keys it sets reach the toolkit the way a user's would: the pointer
// through the toolkit's input of the next frame, the keys as window-system
// events. Widgets are found where the windows noted them.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app/editor_session.h"
#include "toolkit/recorder.h"
#include "ui/style/style.h"

namespace quorl::test {

struct Script {
  using Step = std::function<bool(StudioApp&, shell::Frame&)>;
  std::vector<std::pair<std::string, Step>> steps;
  std::size_t at = 0;
  toolkit::WidgetRects widgets;

  void then(std::string what, Step step) { steps.emplace_back(std::move(what), std::move(step)); }
  void wait_for(std::string what, std::function<bool(StudioApp&)> done) {
    then(std::move(what), [done](StudioApp& app, shell::Frame&) { return done(app); });
  }
  void idle(int frames) {
    for (int i = 0; i < frames; ++i) then("idle", [](StudioApp&, shell::Frame&) { return true; });
  }
  // The step that has not finished, for the failure message.
  std::string where() const { return at < steps.size() ? steps[at].first : "done"; }
};

// Drives `session` with `script`; false when the run ended before the script.
inline bool run_script(Session& session, Script& script) {
  session.drive_pointer = true;
  session.step = [&script](StudioApp& app, shell::Frame& frame, int) {
    toolkit::set_widget_recorder(&script.widgets);
    if (script.at >= script.steps.size()) return false;
    if (script.steps[script.at].second(app, frame)) ++script.at;
    return script.at < script.steps.size();
  };
  auto ran = run_editor(session);
  toolkit::set_widget_recorder(nullptr);
  EXPECT_TRUE(ran) << ran.error();
  EXPECT_FALSE(session.timed_out) << "stuck at: " << script.where();
  return ran && !session.timed_out && script.at == script.steps.size();
}

// A primary click on the widget noted as `label`: the pointer goes there,
// then the button goes down for a frame and up again. What a step sets
// reaches the toolkit in the next frame, so the click has been seen once the
// step after the release runs.
inline void click(Script& script, Session& session, const std::string& label) {
  script.then("point at " + label, [&script, &session, label](StudioApp&, shell::Frame&) {
    const auto found = script.widgets.rects.find(label);
    if (found == script.widgets.rects.end()) return false;
    session.pointer = found->second.GetCenter();
    return true;
  });
  script.then("press " + label, [&session](StudioApp&, shell::Frame&) {
    session.pointer_down = true;
    return true;
  });
  script.then("release " + label, [&session](StudioApp&, shell::Frame&) {
    session.pointer_down = false;
    return true;
  });
  script.idle(1);
}

// A click at a point of the window.
inline void click_at(Script& script, Session& session, ImVec2 at) {
  script.then("point", [&session, at](StudioApp&, shell::Frame&) {
    session.pointer = at;
    return true;
  });
  script.then("press", [&session](StudioApp&, shell::Frame&) {
    session.pointer_down = true;
    return true;
  });
  script.then("release", [&session](StudioApp&, shell::Frame&) {
    session.pointer_down = false;
    return true;
  });
  script.idle(1);
}

// A key pressed and released, as the window system reports it.
inline void push_key(SDL_Keycode key, SDL_Scancode scancode, bool down, Uint16 modifiers = 0) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = key;
  event.key.keysym.scancode = scancode;
  event.key.keysym.mod = modifiers;
  if (SDL_Window* window = editor_window()) event.key.windowID = SDL_GetWindowID(window);
  SDL_PushEvent(&event);
}
// Text typed into the focused field, as the window system reports it.
inline void type_text(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  SDL_strlcpy(event.text.text, text, sizeof event.text.text);
  if (SDL_Window* window = editor_window()) event.text.windowID = SDL_GetWindowID(window);
  SDL_PushEvent(&event);
}

inline void press_key(Script& script, SDL_Keycode key, SDL_Scancode scancode) {
  script.then("key down", [key, scancode](StudioApp&, shell::Frame&) {
    push_key(key, scancode, true);
    return true;
  });
  script.then("key up", [key, scancode](StudioApp&, shell::Frame&) {
    push_key(key, scancode, false);
    return true;
  });
}

}  // namespace quorl::test
