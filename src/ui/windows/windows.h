// The editor's own windows beside the panels: the export settings dialog,
// the question before an opened project replaces unsaved work, the question
// of a close whose last changes could not be saved, the "Local
// assistant" window with the bridge switch, the "Quorl settings"
// window with the shortcut table, and the "Quorl updates" window.
//
// Who calls: the frame (studio/) once per frame, in the order the windows
// stack: export settings, assistant, the shortcut capture, settings, then
// (after the update check and the worker's answer) updates. Each window is
// shown while its StudioApp flag says so; a menu or a toolbar opens one by
// the open_* functions of app/window_actions.h.
// Threads: UI thread only, between ImGui::NewFrame and ImGui::Render. The
// windows keep nothing between frames but the toolkit's window positions:
// what the user presses is carried out on the StudioApp in the same frame.
#pragma once

#include <imgui.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/studio_app.h"
#include "gpu/gpu.h"
#include "preferences/preferences.h"
#include "shell/shell.h"

namespace quorl::ui {

// ---- Export settings ("export-settings", modal) ---------------------------------------

inline constexpr float EXPORT_DIALOG_WIDTH = 360.0f;
// "Choose destination…" is filled with this.
inline constexpr ImU32 EXPORT_START_FILL = IM_COL32(46, 70, 101, 255);

// While export_dialog_open: scope (only with two or more selected photos),
// format and JPEG quality, then "Cancel" or "Choose destination…", which is
// enabled only while `preview_shown` (the engine shows the active photo),
// no export runs and the media worker is idle. A start closes the dialog;
// a refusal stays as the error notice with the dialog open.
void show_export_window(StudioApp& app, bool preview_shown);

// "Selected photos (3)".
std::string export_scope_label(std::size_t selected);

// ---- Replace the current workspace? ("replace-workspace", modal) ---------------------

inline constexpr float REPLACE_DIALOG_WIDTH = 420.0f;

// While an opened project waits (`opened_project`): what replacing the
// workspace would lose (`unsaved_work`), then "Cancel", which keeps the
// workspace (as Escape and a click beside the dialog do), or "Replace
// workspace", which opens the project.
void show_replace_workspace_window(StudioApp& app);

// The dialog's lines: which project replaces the workspace, then what of
// the workspace no saved project holds, one line for each kind.
std::vector<std::string> replace_workspace_lines(const StudioApp& app, const UnsavedWork& work);

// ---- Questions before a save writes over something (modal) ----------------------------

inline constexpr float QUESTION_WIDTH = 440.0f;
inline constexpr const char* EXPORT_REPLACE_ID = "export-replace";

// While an export waits (`export_replace`): "Replace "{file}"?", where the
// file is, then "Cancel" (also Escape and a click beside it), which writes
// nothing, or "Replace", which exports over the file.
void show_export_replace_window(StudioApp& app, KeyInput keys);

inline constexpr const char* PROJECT_SAVE_QUESTION_ID = "project-save-question";

// While a project save waits (`project_save_question`): "Replace the project
// "{name}" and its {n} photos?" or "Save into "{name}"?" for the copies of a
// save that did not finish, then "Cancel" (also Escape and a click beside
// it), which writes nothing, or the button that lets the save go on.
void show_project_save_question_window(StudioApp& app, KeyInput keys);

inline constexpr const char* SAVE_CLOSE_ID = "save-close";

// While a close waits for a project save (`save_close`): the save's bundle
// and progress, then "Don't close" (also Escape and a click beside it) and
// "Stop saving and close"; once stopped, only what happens while the save
// cleans up. The progress moves without input, as the frame repaints
// while a project operation runs.
void show_save_close_window(StudioApp& app, KeyInput keys);

// ---- Last changes not saved ("unsaved-close", modal) ----------------------------------

inline constexpr float UNSAVED_CLOSE_WIDTH = 460.0f;

// While `unsaved_close` is set (a close whose last save failed): what
// happened, then "Try again" (also Return) or "Close without saving" (also
// Escape); the choice goes into the question for the shell to act on after
// the frame. A click beside it does nothing.
void show_unsaved_close_window(StudioApp& app, KeyInput keys);

// ---- Local assistant ("assistant-connections") -----------------------------------------

inline constexpr float BRIDGE_WINDOW_WIDTH = 430.0f;
// The title, then the identifier the toolkit knows the window by.
inline constexpr const char* BRIDGE_WINDOW_NAME = "Local assistant###assistant-connections";

// While assistant_window_open: the bridge switch (starting it on `device`,
// where its previews render), its address, the copy of the MCP client
// configuration to the clipboard, the notes and "Done". Closing the window
// leaves the bridge as it is.
void show_bridge_window(StudioApp& app, const std::shared_ptr<gpu::Device>& device);

// ---- Quorl settings ("settings-window") ------------------------------------------------

inline constexpr float SETTINGS_WINDOW_WIDTH = 650.0f;
inline constexpr float SETTINGS_WINDOW_HEIGHT = 550.0f;
inline constexpr const char* SETTINGS_WINDOW_NAME = "Quorl settings###settings-window";
inline constexpr float SHORTCUT_AREA_MAX_HEIGHT = 400.0f;
inline constexpr float SHORTCUT_BUTTON_WIDTH = 145.0f;
inline constexpr float SHORTCUT_BUTTON_HEIGHT = 28.0f;
inline constexpr float SHORTCUT_COLUMN_WIDTH = 155.0f;
inline constexpr float SHORTCUT_COLUMN_GAP = 14.0f;
inline constexpr float SHORTCUT_ROW_GAP = 8.0f;

// Before the settings window: while it is open and a slot waits for a key,
// the frame's first press decides (app/window_actions.h); when one did, the
// frame's key presses and typed characters are taken from the toolkit too,
// so no widget sees them. True when the capture took the keys.
bool run_shortcut_capture(StudioApp& app, const KeyInput& keys);

// While settings_open: the tabs "Shortcuts" (search, the shortcut table,
// "Restore default shortcuts") and "Interface" (inspector width, Shift-drag
// precision, zoom sensitivity, "Restore interface defaults"). Closing the
// window ends a capture.
void show_settings_window(StudioApp& app);

// The text of one slot's button: "Press keys…" while it waits, else its
// binding, else "Unassigned".
std::string shortcut_slot_text(const StudioApp& app, Action action, std::size_t slot);

// ---- Quorl updates ("updates-window") --------------------------------------------------

inline constexpr float UPDATES_WINDOW_WIDTH = 430.0f;
inline constexpr const char* UPDATES_WINDOW_NAME = "Quorl updates###updates-window";
inline constexpr float RELEASE_NOTES_MAX_HEIGHT = 160.0f;
inline constexpr auto UPDATE_PROGRESS_REPAINT = std::chrono::milliseconds(100);

// While updates_window_open: the installed version, the status line, the
// automatic-check switch, the offered release with download, progress and
// cancel, install (behind the install gate) and skip, then "Check again" and
// "Later". While the worker is busy the window asks `frame` for a repaint
// every 100 ms so the progress moves without input.
void show_updates_window(StudioApp& app, shell::Frame& frame);

}  // namespace quorl::ui
