// What the editor's windows carry out once their content has reported what
// the user pressed: the export dialog's start, the preferences window's
// shortcut capture and restore buttons.
//
// UI thread only; each changes the StudioApp in place. Refusals become the
// text their window shows: the error notice for the export, the shortcut
// message for the capture.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/studio_app.h"
#include "preferences/preferences.h"

namespace quorl {

// ---- Opening the windows (menus, toolbar buttons, shortcuts) ---------------------------

// "Export photos…": the export settings dialog.
void open_export_dialog(StudioApp& app);
// "Preferences & shortcuts…": the settings window.
void open_preferences(StudioApp& app);
// "Check for updates…": the updates window, and a check the user asked for,
// so its answer shows whatever it is.
void check_for_updates(StudioApp& app);
// The header's assistant switch: shows or hides the "Local assistant"
// window; the bridge keeps running either way.
void toggle_assistant_window(StudioApp& app);

// ---- What the windows carry out ---------------------------------------------------------

// "Choose destination…": the jobs of the dialog's scope (the selected photos
// when at least two are, else the active photo), in library order, go to the
// export worker, which asks for the destination. Started: the dialog closes
// and both notices clear. Refused: the reason is the error notice and the
// dialog stays.
void start_dialog_export(StudioApp& app);

// The answer to "Replace "{file}"?" (`export_replace`): Replace sends the
// photo to be written over that file, as a started export does; Cancel
// writes nothing, and the status says that the file was left as it was.
// Nothing while no export waits for the answer.
void answer_export_replace(StudioApp& app, bool replace);

// A click on a slot of the shortcut table: that slot waits for a key,
// replacing any other, and the last refusal is cleared.
void arm_shortcut_slot(StudioApp& app, Action action, std::size_t slot);

// While the preferences window is open and a slot waits: the frame's first
// press that is no repeat (and not a lone modifier key) ends the wait with
// Escape, clears the slot with Backspace, or becomes the slot's binding with
// the Alt, Ctrl (or Cmd) and Shift held. A refusal stays as the shortcut
// message and the slot keeps waiting. True when such a press was found: the
// frame's key presses then belong to the capture alone.
bool capture_shortcut_key(StudioApp& app, const KeyInput& keys);

// "Restore default shortcuts": the default map, no capture, no message.
void restore_default_shortcuts(StudioApp& app);

// "Restore interface defaults": the three interface values back to their
// defaults and the photo fitted to its area again; shortcuts untouched.
void restore_interface_defaults(StudioApp& app);

// The actions whose lower-cased label holds `lowered_filter`, in their order.
std::vector<Action> shortcut_rows(std::string_view lowered_filter);

}  // namespace quorl
