// The workspace chrome around the photo: the header bar (brand, workspace
// switch, menu bar, toolbar), the main menu bar with its six menus ("File",
// "Edit", "Image", "View", "Settings", "Export") and the project progress
// group, the status bar with its frame-timing readout, and the card that
// leads out of focus mode.
//
// Who calls: the frame layout (studio/), which opens the panel or area each
// piece draws into; the image view draws the Image menu's body as its
// context menu.
// Threads: UI thread only, between ImGui::NewFrame and ImGui::Render. None of
// these keeps state between frames: every control reads and changes the
// StudioApp at once, so controls drawn later in the same frame see the change.
// A menu command acts and closes its menu; checkboxes, radios and value
// fields change their field and leave the menu open. Labels that name a
// shortcut are rebuilt every frame from the current bindings.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine_paint.h"
#include "app/studio_app.h"
#include "project/worker/project_worker.h"
#include "shell/shell.h"

namespace quorl::ui {

// ---- Header bar ------------------------------------------------------------------------

struct HeaderFlags {
  bool active_preview_shown = false;  // a photo is current and the engine shows its preview
  bool wide_layout = false;           // the window's content is at least 1200 points wide
};

// The header's row inside the "studio-header" panel: the brand area (a drag
// on it moves the window through `frame`), the Prepare/Develop switch, the
// menu bar and the right-aligned toolbar.
void show_header_panel(StudioApp& app, shell::Frame& frame, const HeaderFlags& flags);

// "Prepare" (back to the library grid, leaving the crop tool) and "Develop".
void show_workspace_switch(StudioApp& app);

// From the right: "Export", the assistant switch, then on wide windows
// "Focus" and "History", then "Add photos". Items are laid out right to left
// from the current line's right end.
void show_header_toolbar(StudioApp& app, const HeaderFlags& flags);

// ---- Status bar ------------------------------------------------------------------------

// "{mean:.1} ms · {fps:.0} FPS" over the recorded intervals (oldest first):
// a mean of 0 when there are none, frames per second 1000 / max(mean, 0.001).
std::string frame_readout_text(const std::deque<double>& intervals);
// "CPU UI {:.2} · prepare {:.2} ms".
std::string cpu_readout_text(double ui_cpu_ms, double prepare_cpu_ms);
// "GPU {:.3} ms · delayed", or "GPU timing unavailable / pending".
std::string gpu_readout_text(std::optional<double> latest_delayed_gpu_ms);

// The row of the "status" panel, filled by show_frame_timing.
void show_status_bar(ExportWorker* export_worker, const std::deque<double>& frame_intervals,
                     double ui_cpu_ms, const EngineFigures& engine);
// The row's items: the three readouts and, while an export runs, "Cancel
// export", which only ever stores true into the export's shared cancel flag.
// `export_worker` may be absent.
void show_frame_timing(ExportWorker* export_worker, const std::deque<double>& frame_intervals,
                       double ui_cpu_ms, const EngineFigures& engine);

// ---- Menu bar ------------------------------------------------------------------------

// The menu bar's row: "File", the progress group while a project operation
// runs, then "Edit", "Image", "View", "Settings", "Export". Call inside an
// open menu bar (ImGui::BeginMenuBar).
void show_menu_bar(StudioApp& app, bool active_preview_shown);

// ---- Menu bodies (inside the open menu's popup) ----------------------------------------

void show_file_menu(StudioApp& app);
void show_edit_menu(StudioApp& app);
// The photo actions (disabled as a group unless `photo_actions_enabled`) and
// the selection actions (disabled unless a photo is active).
void show_image_menu(StudioApp& app, bool photo_actions_enabled);
// The image view's context menu: the "IMAGE" heading, the count of selected
// photos when two or more are, then the Image menu.
void show_image_context_menu(StudioApp& app, bool photo_actions_enabled);
void show_view_menu(StudioApp& app);
void show_settings_menu(StudioApp& app);

// What the Export menu reads and writes: the same fields as the export dialog.
struct ExportMenuState {
  bool& export_png;
  std::uint8_t& jpeg_quality;  // 1 to 100
  bool& export_selected;       // the scope: the selected photos, else the current one
  std::size_t selected_count;  // "Selected photos" needs two
  bool export_running;
  bool& export_dialog_open;
};
ExportMenuState export_menu_state(StudioApp& app);
void show_export_menu(ExportMenuState& state, bool active_preview_shown);

// ---- Texts -----------------------------------------------------------------------------

// "{text} · {shortcut}" with the action's shortcut text ("Unassigned" when it
// has no binding).
std::string command_label(std::string_view text, const ShortcutMap& shortcuts, Action action);
// "Undo {label} · {shortcut}" naming the newest undo entry, or "Undo · {shortcut}".
std::string undo_item_label(const Journal& journal, const ShortcutMap& shortcuts);
// "Redo {label} · {shortcut}" naming the next redo entry, or "Redo · {shortcut}".
std::string redo_item_label(const Journal& journal, const ShortcutMap& shortcuts);
// "Project {done}/{total}", or "Project…" before the total is known.
std::string project_progress_text(const ProjectProgress& progress);
// The project bundle folder's own name as text (invalid bytes replaced).
std::string project_folder_label(const std::filesystem::path& project_path);

// ---- Focus mode ------------------------------------------------------------------------

// The "focus-return" card's row: "Return to Develop", which leaves focus mode,
// and the shortcuts that do the same.
void show_focus_return_area(StudioApp& app);

}  // namespace quorl::ui
