#include <algorithm>
#include <charconv>
#include <cstdio>

#include "toolkit/toolkit.h"
#include "ui/shell/widgets.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// The unit as printf text: a literal "%" doubles.
std::string printf_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string shortest_decimal(float value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// The first click on a track that a second may still make a double-click:
// the toolkit's time of that press, in the context it was made in.
struct TrackClick {
  const ImGuiContext* context = nullptr;
  double time = 0.0;
};
TrackClick last_track_click;

// Notes the track's release of a first click that stayed where it began.
void note_track_release() {
  const ImGuiIO& io = ImGui::GetIO();
  const float reach = io.MouseDoubleClickMaxDist;
  if (io.MouseClickedLastCount[0] == 1 && io.MouseDragMaxDistanceSqr[0] < reach * reach) {
    last_track_click = {ImGui::GetCurrentContext(), io.MouseClickedTime[0]};
  } else {
    last_track_click = {};
  }
}

}  // namespace

std::optional<std::chrono::milliseconds> slider_reset_may_follow() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (!context || last_track_click.context != context) return std::nullopt;
  const ImGuiIO& io = ImGui::GetIO();
  // A later press elsewhere, or the button held again (a press is its own
  // interaction), ends the wait.
  if (io.MouseClickedTime[0] != last_track_click.time || io.MouseDown[0]) return std::nullopt;
  const double left = double(io.MouseDoubleClickTime) - (ImGui::GetTime() - last_track_click.time);
  if (left <= 0.0) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(left));
}

std::string slider_reset_hint(float reset, std::string_view unit) {
  return "Double-click the track to reset to " + shortest_decimal(reset) + std::string(unit);
}

std::string format_slider_value(float value, std::string_view unit) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", double(value));
  return buffer + std::string(unit);
}

Response slider_with_reset(const char* id, float& value, float min, float max, float reset,
                           std::string_view unit) {
  Response response;
  response.enabled = !toolkit::items_disabled();
  // A stored value outside the range is pulled in as soon as it is shown.
  if (value < min) value = min;
  if (value > max) value = max;

  const ImGuiStyle& style = ImGui::GetStyle();
  const float track_width = ImGui::CalcItemWidth();
  ImGui::PushID(id);
  ImGui::BeginGroup();
  ImGui::SetNextItemWidth(track_width);
  // No text on the track: the value box beside it shows the number.
  response.changed |= ImGui::SliderFloat("##track", &value, min, max, "",
                                         ImGuiSliderFlags_AlwaysClamp |
                                             ImGuiSliderFlags_NoRoundToFormat);
  if (ImGui::IsItemDeactivated()) note_track_release();
  ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
  ImGui::SetNextItemWidth(SLIDER_VALUE_BOX_WIDTH);
  const std::string format = "%.2f" + printf_escaped(unit);
  const float speed = (max - min) / 400.0f;
  // Only the text rounds: a drag keeps the exact value.
  response.changed |= ImGui::DragFloat("##value", &value, speed, min, max, format.c_str(),
                                       ImGuiSliderFlags_AlwaysClamp |
                                           ImGuiSliderFlags_NoRoundToFormat);
  ImGui::EndGroup();
  ImGui::PopID();
  response.min = ImGui::GetItemRectMin();
  response.max = ImGui::GetItemRectMax();
  response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);

  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 p = io.MousePos;
  const bool double_click_released = io.MouseReleased[0] && io.MouseClickedLastCount[0] == 2;
  if (response.enabled && double_click_released && ImGui::IsMousePosValid(&p) &&
      p.x >= response.min.x && p.x <= response.max.x && p.y >= response.min.y &&
      p.y <= response.max.y && p.x < response.min.x + track_width) {
    value = reset;
    response.changed = true;
  }
  if (response.hovered) hover_text(slider_reset_hint(reset, unit));
  return response;
}

}  // namespace quorl::ui
