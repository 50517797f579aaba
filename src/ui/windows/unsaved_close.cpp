// "Last changes not saved": a close whose last save failed waits here, in
// the editor's own window, for the user's word. Drawn in the window rather
// than in a box of the window system's, which runs in a process of its own
// that could outlive the editor and hold its storage.
#include <imgui.h>

#include "app/hooks.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/windows/windows.h"

namespace quorl::ui {
namespace {

constexpr const char* UNSAVED_CLOSE_ID = "unsaved-close";

}  // namespace

void show_unsaved_close_window(StudioApp& app, KeyInput keys) {
  if (!app.unsaved_close || app.unsaved_close->try_again) return;
  const QuestionBox question =
      unsaved_close_box(app.unsaved_close->error, app.unsaved_close->kept);
  if (!ImGui::IsPopupOpen(UNSAVED_CLOSE_ID)) ImGui::OpenPopup(UNSAVED_CLOSE_ID);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(UNSAVED_CLOSE_ID, nullptr, MODAL_FLAGS)) return;
  ImGui::Dummy(ImVec2(UNSAVED_CLOSE_WIDTH, 0.0f));
  styled_text(question.title, MODAL_HEADING_SIZE, true);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + UNSAVED_CLOSE_WIDTH);
  ImGui::TextUnformatted(question.message.c_str());
  toolkit::note_text(question.message);
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, MODAL_BUTTON_GAP));
  // The frame's own presses: one pressed and let go between two frames
  // never shows in the toolkit's key state.
  const bool try_again =
      noted_button(question.buttons.front().c_str()) || consume_key(keys, Key::Enter, {}) > 0;
  ImGui::SameLine();
  const bool close =
      noted_button(question.buttons.back().c_str()) || consume_key(keys, Key::Escape, {}) > 0;
  if (try_again || close) {
    app.unsaved_close->try_again = try_again;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace quorl::ui
