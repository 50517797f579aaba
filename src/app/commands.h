// Workspace commands that several callers share: the panels, the keyboard
// shortcuts and the assistant's tools change the workspace through these,
// so that each change means the same wherever it comes from.
//
// UI thread only; each changes the StudioApp in place and cannot fail.
#pragma once

#include <cstddef>

#include "app/studio_app.h"

namespace quorl {

// Equal crops (all five values) and quarter turns: a change that keeps them
// keeps the photo's framing, and the view need not fit it again.
bool same_framing(const Adjustments& a, const Adjustments& b);

// Prepare (true) or Develop (false). A real switch drops the view waiting to
// be restored and fits the photo.
void set_workspace(StudioApp& app, bool prepare);

// Leaves focus mode, taking back the view saved on entry when the same photo
// (or, as then, none) is active, else fitting. Nothing when it is off.
void leave_focus_mode(StudioApp& app);

// Closes the crop tool keeping the edited crop; in edit-selected mode the
// selected photos first take the active photo's settings. Nothing when closed.
void close_crop_tool(StudioApp& app);

// Shows the library grid: leaves the crop tool and focus mode and switches to
// Prepare.
void open_library_grid(StudioApp& app);

// Records every photo's pending settings, then makes step `index` of the
// photo's history current (raising its revision and noting the settings for
// the frame's change detection). False, after the recording, when the photo
// or the step does not exist.
bool restore_history_step(StudioApp& app, PhotoId id, std::size_t index);

}  // namespace quorl
