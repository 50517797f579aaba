#include "main/startup_failure.h"

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorl {

bool display_available() {
  // A virtual X server (./run.sh without a display) shows nobody the box, and
  // a box nobody can dismiss would keep the failed process alive.
  if (const char* virtual_display = std::getenv("QUORL_VIRTUAL_DISPLAY");
      virtual_display && *virtual_display && std::string(virtual_display) != "0") {
    return false;
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

void report_startup_failure_without_exit(std::string_view error, std::FILE* err) {
  const std::string line = "Quorl failed: " + std::string(error) + "\n";
  std::fputs(line.c_str(), err);
  std::fflush(err);
  if (!display_available()) return;
  const std::string message(error);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quorl startup error", message.c_str(), nullptr);
}

namespace {

class DesktopQuestionBoxes final : public QuestionBoxes {
 public:
  std::size_t ask(const QuestionBox& box) override {
    if (box.buttons.empty()) return 0;
    const std::size_t last = box.buttons.size() - 1;
    if (!display_available()) return last;
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
      Uint32 flags = 0;
      if (i == 0) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      if (i == last) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      buttons.push_back({flags, static_cast<int>(i), box.buttons[i].c_str()});
    }
    const SDL_MessageBoxData data{
        SDL_MESSAGEBOX_WARNING | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT, nullptr, box.title.c_str(),
        box.message.c_str(), static_cast<int>(buttons.size()), buttons.data(), nullptr};
    int chosen = -1;
    if (SDL_ShowMessageBox(&data, &chosen) != 0 || chosen < 0 ||
        static_cast<std::size_t>(chosen) > last) {
      return last;
    }
    return static_cast<std::size_t>(chosen);
  }
};

}  // namespace

std::shared_ptr<QuestionBoxes> make_desktop_question_boxes() {
  return std::make_shared<DesktopQuestionBoxes>();
}

void report_startup_failure(std::string_view error) {
  report_startup_failure_without_exit(error);
  std::exit(1);
}

}  // namespace quorl
