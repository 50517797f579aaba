// The steps of one frame that hold logic of their own. The frame body that
// runs them in their fixed order, with the layout between them, is
// `update_frame` (studio/studio.h). UI thread only.
#pragma once

#include <chrono>
#include <optional>

#include "app/studio_app.h"
#include "shell/shell.h"

namespace quorl {

// Milliseconds from `from` to `to` as a double; 0 when the clock went back.
double elapsed_ms(MonotonicClock::time_point from, MonotonicClock::time_point to);

// Phase 1: records the interval since the previous frame start (the first
// frame measures from construction) in the last 240 intervals, and returns
// `now` as this frame's start.
MonotonicClock::time_point begin_frame_timing(StudioApp& app, MonotonicClock::time_point now);
// Phase 19: the frame's own duration becomes `ui_cpu_ms`.
void end_frame_timing(StudioApp& app, MonotonicClock::time_point start,
                      MonotonicClock::time_point now);

// Phase 3: clears the compare request unless the primary pointer button is
// still held (the compare button sets the request after the image view has
// drawn, so it reaches the view a frame later), and ends a sampler whose
// photo is no longer the active one, resetting the view.
void reset_before_bridge(StudioApp& app, bool primary_held = false);
// Phase 5: the layout fills these again.
void reset_after_bridge(StudioApp& app);
// Phase 9: drops a restored view meant for another photo and closes a crop
// tool opened on another photo.
void follow_active_photo(StudioApp& app);
// Phase 12 (first step): whether the window must switch fullscreen, as the
// wanted state; remembers it as applied.
std::optional<bool> take_fullscreen_change(StudioApp& app);

// Phase 16: at most one media request for what the interface still lacks:
// the import dialog, the active photo's preview, or the first missing
// thumbnail of the tiles drawn this frame. Nothing while a request is in
// flight, an export or a project operation runs or the export dialog is open.
void request_frame_media(StudioApp& app);

// Phase 18 (never in a benchmark session): every photo whose settings
// changed since last seen gets its revision raised; unless the user is
// interacting (a pointer button held or a text field focused), each changed
// photo gets one history step (the active photo only once the crop tool has
// closed) and the journal takes its checkpoint. True when a step or a
// journal entry was recorded: the panels, drawn before, show it only in the
// next frame.
bool commit_frame_edits(StudioApp& app, bool interacting);

// What phase 17 looks at.
struct RepaintFacts {
  bool continuous = false;
  bool uploading = false;
  bool benchmark_running = false;
  bool pointer_held = false;
  bool media_busy = false;
  bool export_running = false;
  bool project_running = false;
  bool preset_busy = false;
  bool import_requested = false;
  bool had_input = false;
};
// Phase 17: none, or the longest wait before the next frame.
std::optional<std::chrono::milliseconds> repaint_delay(const RepaintFacts& facts);
// The facts of the application as it stands; the frame adds the input's.
RepaintFacts repaint_facts(const StudioApp& app);

}  // namespace quorl
