// The questions the editor asks in its own window before a save writes over
// what the user may not mean to lose: an export onto a file the dialog
// never showed, a project save onto another project or into the copies of
// a save that did not finish; and a close that waits for a project save,
// with the save's progress. Each is a modal in the middle of the window
// that waits for its answer.
#include <imgui.h>

#include "app/commands.h"
#include "app/hooks.h"
#include "app/window_actions.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/windows/windows.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl::ui {
namespace {

std::string quoted(const std::filesystem::path& path) {
  return "\"" + path_text(path) + "\"";
}

// "1,998". Built forwards: inserting the commas into the digits draws a
// false overlap report from GCC 12 (-Wrestrict) once inlined.
std::string grouped(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string photos_text(std::size_t count) {
  return grouped(count) + (count == 1 ? " photo" : " photos");
}

// A question: its heading, its lines and its buttons, the first of which
// Escape and a click beside the question choose too. The chosen button's
// place, once one is chosen.
struct Question {
  const char* id;
  std::string heading;
  std::vector<std::string> lines;
  std::vector<const char*> buttons;
};

std::optional<std::size_t> ask(const Question& question, KeyInput& keys) {
  if (!ImGui::IsPopupOpen(question.id)) ImGui::OpenPopup(question.id);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(question.id, nullptr, MODAL_FLAGS)) return std::nullopt;
  ImGui::Dummy(ImVec2(QUESTION_WIDTH, 0.0f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + QUESTION_WIDTH);
  styled_text(question.heading, MODAL_HEADING_SIZE, true, 0, true);
  for (const std::string& line : question.lines) {
    ImGui::TextUnformatted(line.c_str());
    toolkit::note_text(line);
  }
  ImGui::PopTextWrapPos();
  std::optional<std::size_t> chosen;
  if (!question.buttons.empty()) {
    ImGui::Dummy(ImVec2(0.0f, MODAL_BUTTON_GAP));
    for (std::size_t i = 0; i < question.buttons.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      if (noted_button(question.buttons[i])) chosen = i;
    }
    // The frame's own press: one pressed and let go between two frames
    // never shows in the toolkit's key state.
    if (!chosen && (consume_key(keys, Key::Escape, {}) > 0 || modal_close_requested())) {
      chosen = 0;
    }
  }
  if (chosen) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return chosen;
}

Question export_replace_question(const ExportReplaceQuestion& waiting) {
  return {EXPORT_REPLACE_ID,
          "Replace " + quoted(waiting.path.filename()) + "?",
          {"A file of that name is already in " + quoted(waiting.path.parent_path()) + ".",
           "Replacing it writes this export over it; Cancel leaves it as it is."},
          {"Cancel", "Replace"}};
}

Question project_save_question(const ProjectSaveQuestion& waiting) {
  const std::string folder = "\"" + project_folder_label(waiting.path) + "\"";
  const std::size_t saving = waiting.workspace ? waiting.workspace->library.photos.size() : 0;
  if (waiting.about == ProjectEvent::Asked::About::UnfinishedSave) {
    return {PROJECT_SAVE_QUESTION_ID,
            "Save into " + folder + "?",
            {"The folder " + folder +
                 " holds photo copies but no project file: a save into it did not finish.",
             "Saving into it writes this workspace's project there; the copies already in it "
             "stay beside the new ones."},
            {"Cancel", "Save into it"}};
  }
  return {PROJECT_SAVE_QUESTION_ID,
          "Replace the project " + folder +
              (waiting.photos > 0 ? " and its " + photos_text(waiting.photos) : std::string()) +
              "?",
          {"It is not the project this workspace was opened from or last saved to.",
           "Replacing it saves this workspace's " + photos_text(saving) +
               " there in its place; the copies of its own photos stay in its folder, in no "
               "project. Cancel leaves it as it is."},
          {"Cancel", "Replace project"}};
}

Question save_close_question(const SaveCloseWait& wait, const ProjectProgress& progress) {
  Question question{SAVE_CLOSE_ID, "Closing once the project is saved", {}, {}};
  if (wait.stopping) {
    question.lines = {"Stopping the save and removing what it wrote…"};
    return question;
  }
  const std::string saving = "Saving \"" + project_folder_label(progress.bundle) + "\"";
  question.lines = {
      progress.total > 0
          ? saving + ": " + grouped(progress.done) + " of " + photos_text(progress.total) + "."
          : saving + "…",
      "The window closes by itself once the save is done. Stopping the save removes what it "
      "wrote so far."};
  question.buttons = {"Don't close", "Stop saving and close"};
  return question;
}

}  // namespace

void show_save_close_window(StudioApp& app, KeyInput keys) {
  if (!app.save_close || !app.project_worker) return;
  const ProjectProgress progress = project_progress(*app.project_worker);
  if (const auto chosen = ask(save_close_question(*app.save_close, progress), keys)) {
    if (*chosen == 1) {
      stop_save_and_close(app);
    } else {
      keep_window_open(app);
    }
  }
}

void show_project_save_question_window(StudioApp& app, KeyInput keys) {
  if (!app.project_save_question) return;
  if (const auto chosen = ask(project_save_question(*app.project_save_question), keys)) {
    answer_project_save_question(app, *chosen == 1);
  }
}

void show_export_replace_window(StudioApp& app, KeyInput keys) {
  if (!app.export_replace) return;
  if (const auto chosen = ask(export_replace_question(*app.export_replace), keys)) {
    answer_export_replace(app, *chosen == 1);
  }
}

}  // namespace quorl::ui
