// The workspace shell's shared widgets, drawn with Dear ImGui inside the
// panel that calls them.
//
// UI thread only, between the frame's ImGui::NewFrame and ImGui::Render.
// The widgets own nothing between frames: what they edit is the caller's.
#pragma once

#include <imgui.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::ui {

// What a widget reports about its frame, for the caller's tests.
struct Response {
  bool changed = false;  // dragged, typed or reset in this frame
  bool hovered = false;
  bool enabled = true;
  ImVec2 min;  // the whole widget: track and value box
  ImVec2 max;
};

// The width of the value box to the right of every slider's track.
inline constexpr float SLIDER_VALUE_BOX_WIDTH = 76.0f;

// The value slider of every numeric develop control: a track as wide as the
// region's item width (ImGui::PushItemWidth sets it), then a value box showing
// the value with two decimals and `unit` (drag it, or double-click it to type).
// The value is kept within [min, max], a stored value outside it included.
// A double-click on the track (not on the value box) sets `reset`. The caller
// draws the row's label before it; `id` tells rows of one panel apart.
Response slider_with_reset(const char* id, float& value, float min, float max, float reset,
                           std::string_view unit);

// While the last click of the pointer was a first click on a slider's track
// that the toolkit could still make a double-click: the time left until it
// can no longer. The click moved the value to the pointer; a second click
// would reset it, so the frame holds its edits back meanwhile and a reset is
// one step from the value before both clicks. UI thread.
std::optional<std::chrono::milliseconds> slider_reset_may_follow();

// The slider's hover text: "Double-click the track to reset to 0 EV".
std::string slider_reset_hint(float reset, std::string_view unit);

// The value box text: 0.00 EV, 360.00°, 1.00.
std::string format_slider_value(float value, std::string_view unit);

}  // namespace quorl::ui
