// "Replace the current workspace?": an opened project waits here while the
// workspace holds work that no saved project has, so nothing is replaced
// without the user's word.
#include <imgui.h>

#include "app/commands.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/windows/windows.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl::ui {
namespace {

// Asks, for as long as `app.opened_project` holds a project, whether that project may take the
// workspace's place. Each frame the unsaved work is looked up afresh and turned into lines of
// text, so the list follows the current state. The answer goes to one of two app calls, and the
// modal closes only once `opened_project` is empty.
constexpr const char* REPLACE_DIALOG_ID = "replace-workspace";

// 1 gives "1 photo"; 0 and 2 give "0 photos" and "2 photos".
std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string quoted_project(const std::filesystem::path& path) {
  return "\"" + project_folder_label(path) + "\"";
}

}  // namespace

// Builds plain text without drawing. With `work.known`, two added photos and one changed, the
// result is four lines: what is opened, the "Not saved in" heading, "· 2 photos added…" and "·
// changed settings, flags or ratings of 1 photo". Zero counts leave their line out, but the
// heading is there even when nothing follows it.
std::vector<std::string> replace_workspace_lines(const StudioApp& app,
                                                 const UnsavedWork& work) {
  std::vector<std::string> lines;
  const std::string opened =
      app.opened_project ? quoted_project(app.opened_project->path) : std::string("a project");
  lines.push_back("Opening " + opened + " replaces this workspace.");
  if (work.known) {
    const std::string open = app.project_path ? quoted_project(*app.project_path) : "a project";
    lines.push_back("Not saved in " + open + ", and lost if you replace it:");
    if (work.added > 0) {
      lines.push_back("· " + counted(work.added, "photo", "photos") +
                      " added since the project was saved or opened");
    }
    if (work.changed > 0) {
      lines.push_back("· changed settings, flags or ratings of " +
                      counted(work.changed, "photo", "photos"));
    }
    if (work.presets) lines.push_back("· changes to the presets");
  } else {
    // Without a known comparison the losses are described as whole photos and presets, and
    // `work.changed` is not listed. The heading depends on whether the workspace has a project
    // path.
    lines.push_back(app.project_path
                        ? "Not known to be saved in " + quoted_project(*app.project_path) +
                              " (the editor has started again since), and lost if you replace it:"
                        : std::string("Not saved in any project, and lost if you replace it:"));
    if (work.added > 0) {
      lines.push_back("· " + counted(work.added, "photo with its settings, flag and rating",
                                     "photos with their settings, flags and ratings"));
    }
    // `work.presets` only says whether to list presets; the number shown is that of all presets in
    // the app.
    if (work.presets) lines.push_back("· " + counted(app.presets.size(), "preset", "presets"));
  }
  return lines;
}

void show_replace_workspace_window(StudioApp& app) {
  if (!app.opened_project) return;
  if (!ImGui::IsPopupOpen(REPLACE_DIALOG_ID)) ImGui::OpenPopup(REPLACE_DIALOG_ID);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(REPLACE_DIALOG_ID, nullptr, MODAL_FLAGS)) return;
  ImGui::Dummy(ImVec2(REPLACE_DIALOG_WIDTH, 0.0f));
  styled_text("Replace the current workspace?", MODAL_HEADING_SIZE, true);
  // The wrap position is measured from the window's left edge, not from the cursor, hence the sum.
  // It is popped before the note and the buttons below.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + REPLACE_DIALOG_WIDTH);
  for (const std::string& line : replace_workspace_lines(app, unsaved_work(app))) {
    ImGui::TextUnformatted(line.c_str());
    toolkit::note_text(line);
  }
  ImGui::PopTextWrapPos();
  small_text("Cancel keeps this workspace; Save project as… first keeps both.");
  ImGui::Dummy(ImVec2(0.0f, MODAL_BUTTON_GAP));
  bool keep = noted_button("Cancel");
  ImGui::SameLine();
  const bool replace = noted_button("Replace workspace");
  // The other ways of closing the modal count as Cancel, so dismissing it never replaces anything.
  keep = keep || modal_close_requested();
  // Replace is tested first and the two are exclusive: one frame gives at most one answer.
  if (replace) {
    replace_workspace_with_opened_project(app);
  } else if (keep) {
    keep_workspace(app);
  }
  // If the answer left the opened project in place, the question stays up and is asked again.
  if (!app.opened_project) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace quorl::ui
