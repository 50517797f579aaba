// The parameter card: the floating card on the right of the editor view
// that holds the inspector of the active photo: its title row with the
// fit or pin control, the Prepare crop panel or the Develop controls, the
// tools for several selected photos and the photo's load error.
//
// Who calls: the frame layout (studio/), inside the "studio-parameter-card"
// area it placed. UI thread only, between ImGui::NewFrame and ImGui::Render.
// The card keeps nothing between frames beyond the StudioApp fields it
// writes and the scroll area's own height.
#pragma once

#include <imgui.h>

#include <optional>

#include "app/engine_paint.h"
#include "app/studio_app.h"
#include "shell/shell.h"

namespace quorl::ui {

inline constexpr float PARAMETER_CARD_MARGIN = 16.0f;
inline constexpr float PARAMETER_SCROLL_MIN_HEIGHT = 150.0f;
// The title row and the card's margins above and below the scroll area.
inline constexpr float PARAMETER_SCROLL_ROOM = 70.0f;
inline constexpr float PARAMETER_SCROLLBAR_WIDTH = 10.0f;
inline constexpr float PARAMETER_SCROLLBAR_GAP = 12.0f;  // between the content and the bar
inline constexpr float PARAMETER_SCROLLBAR_MIN_HANDLE = 12.0f;
// Wheel or trackpad events this far apart, or closer, belong to one gesture.
inline constexpr float SCROLL_GESTURE_PAUSE = 0.3f;
// The inspector keeps this much of its region free on the right.
inline constexpr float INSPECTOR_RIGHT_ROOM = 10.0f;
inline constexpr float INSPECTOR_MIN_WIDTH = 200.0f;
inline constexpr ImU32 INSPECTOR_TITLE_TEXT = IM_COL32(205, 250, 42, 255);
inline constexpr ImU32 INSPECTOR_HINT_TEXT = IM_COL32(143, 151, 163, 255);
inline constexpr ImU32 INSPECTOR_ERROR_TEXT = IM_COL32(255, 128, 128, 255);

inline constexpr float INSPECTOR_HEADING_SIZE = 18.0f;  // the toolkit's heading style
// The curve plot grown by this keeps the card's scroll area still.
inline constexpr float SCROLL_GUARD_GROWTH = 16.0f;

// The scroll area's greatest height in a card `card_height` points tall.
float parameter_scroll_height(float card_height);

// Whether a wheel or trackpad scroll gesture is in progress: the wheel moved
// this frame, or last moved less than SCROLL_GESTURE_PAUSE seconds ago.
// `quiet`: the seconds since the wheel last moved, carried between frames;
// `seconds`: this frame's length.
bool scroll_gesture_step(float& quiet, bool wheel_moved, float seconds);

// What the scroll guard looks at in one frame.
struct ScrollGuardInput {
  std::optional<ImVec2> pointer;
  std::optional<ImVec2> press_origin;  // where a held button was pressed
  bool scrolling = false;              // a scroll gesture is in progress
};
struct ScrollGuard {
  bool near_press = false;    // a curve point is dragged or a press began on the plot
  bool wheel_blocked = false;
};
// Whether the card's content must stay still this frame: while a curve point
// is dragged or a press began on the curve plot (neither the bar nor the
// wheel moves it), or the pointer is on the Curves tab's plot (the wheel
// does not); a scroll gesture that began there stays held
// (parameter_scroll_latched) until the first frame without a gesture.
ScrollGuard parameter_scroll_guard(StudioApp& app, const ScrollGuardInput& input);

// The card's body in the current window, which the layout sized to `card`.
// `preview_shown`: the active photo's preview is the one the engine shows
// (the crop panel and the develop controls are disabled otherwise).
void show_parameter_card(StudioApp& app, shell::Frame& frame, const ScreenRect& card,
                         bool preview_shown, const EngineFigures& figures);

// "PREPARE" or "DEVELOP", then the row's control (show_fit_pin_control).
void show_inspector_title(StudioApp& app);
// At the end of the title row: "Pin" in focus mode or "Fit" otherwise.
void show_fit_pin_control(StudioApp& app);

// The scrolled content of the card.
void show_inspector(StudioApp& app, shell::Frame& frame, bool preview_shown,
                    const EngineFigures& figures);

}  // namespace quorl::ui
