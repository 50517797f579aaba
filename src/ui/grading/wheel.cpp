// The grading wheel widget and the grading panel around it.
#include <imgui.h>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolkit/toolkit.h"
#include "ui/grading/detail.h"
#include "ui/grading/grading_ui.h"
#include "ui/shell/widgets.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// Lets the user edit the grading wheels by pointer or by slider. The panel first settles which
// view is shown, then draws one large wheel or three small ones, and last the sliders of the
// selected zone; wheel and sliders write to the same Wheel values. The wheel widget gathers the
// pointer state of the frame, and a separate function without toolkit calls turns it into hue and
// saturation. The coloured disc is computed on the CPU and cached as a texture, while the marker,
// rings and ticks are drawn over it each frame.
inline constexpr float SNAP_TO_CENTRE = 0.015f;
inline constexpr float FINE_FACTOR = 0.1f;
inline constexpr float HUE_DEAD_ZONE = 0.5f;  // points from the centre
inline constexpr float ZONE_HEADING_SIZE = 15.0f;
inline constexpr ImU32 SINGLE_WHEEL_FILL = IM_COL32(16, 19, 25, 255);
inline constexpr float SINGLE_WHEEL_MARGIN = 12.0f;
inline constexpr float SINGLE_WHEEL_ROUNDING = 12.0f;
inline constexpr const char* WHEEL_HOVER_TEXT =
    "Drag hue / saturation \xC2\xB7 Shift: fine adjustment \xC2\xB7 Alt: lock hue \xC2\xB7 "
    "double-click: reset";
inline constexpr const char* VIEW_LABELS[5] = {"3-way", "Shadows", "Midtones", "Highlights",
                                                "Global"};

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

// Hue runs anticlockwise from the right. Screen y grows downwards, hence the minus sign: 90
// degrees gives about (0, -1), which points straight up.
ImVec2 direction(float degrees) {
  const float radians = degrees * std::numbers::pi_v<float> / 180.0f;
  return ImVec2(std::cos(radians), -std::sin(radians));
}

// The disc lives as long as the renderer, in its shared resources; every
// wheel draws the one texture.
struct WheelDisc {
  shell::TextureHandle texture;
};

// Finds the cached disc or builds and uploads it. The first lock ends with its block, so the
// resources are not held during the build and the upload, and are locked again just for the
// insertion. A null result makes the painter leave out the disc image.
ImTextureID wheel_disc_texture(shell::Frame& frame) {
  shell::RenderState* render = frame.render_state();
  if (!render || !render->resources) return nullptr;
  {
    auto lock = render->resources->lock();
    if (const WheelDisc* disc = render->resources->get<WheelDisc>()) return disc->texture.id();
  }
  const std::vector<std::uint8_t> pixels = build_wheel_disc();
  auto texture = frame.create_texture(WHEEL_DISC_SIZE, WHEEL_DISC_SIZE, pixels,
                                      shell::TextureFilter::Linear, "cached grading wheel");
  // Without its texture the wheel still works; the next frame tries again.
  if (!texture) return nullptr;
  auto lock = render->resources->lock();
  return render->resources->insert(std::make_shared<WheelDisc>(WheelDisc{*texture})).texture.id();
}

void paint_wheel(ImDrawList* list, ImTextureID disc, ImVec2 c, float r, float size,
                 const Wheel& wheel) {
  // The draw list paints in call order, so the backing comes first and the marker last. The ticks
  // reach 8 points beyond the radius, so the wheel needs that much room around its disc.
  list->AddCircleFilled(c, r + 5.0f, IM_COL32(10, 13, 18, 255), 64);
  if (disc) list->AddImage(disc, ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r));
  for (int tick = 0; tick < 12; ++tick) {
    const ImVec2 d = direction(float(tick) * 30.0f);
    list->AddLine(ImVec2(c.x + (r + 4.0f) * d.x, c.y + (r + 4.0f) * d.y),
                  ImVec2(c.x + (r + 8.0f) * d.x, c.y + (r + 8.0f) * d.y),
                  IM_COL32(95, 95, 95, 255), 1.5f);
  }
  // The toolkit blends straight alpha: white at about 9 % and 22 % opacity.
  list->AddCircle(c, 0.33f * r, IM_COL32(255, 255, 255, 22), 48, 0.7f);
  list->AddCircle(c, 0.66f * r, IM_COL32(255, 255, 255, 22), 48, 0.7f);
  list->AddCircle(c, r + 1.0f, IM_COL32(65, 65, 65, 255), 64, 1.0f);
  list->AddCircleFilled(c, 2.0f, IM_COL32(155, 155, 155, 255), 12);
  const ImVec2 d = direction(wheel.hue);
  // Saturation is the share of the radius: at 0.5 and a hue of 90 degrees the marker sits halfway
  // up from the centre.
  const ImVec2 m(c.x + wheel.saturation * r * d.x, c.y + wheel.saturation * r * d.y);
  list->AddLine(c, m, IM_COL32(255, 255, 255, 55), 1.0f);
  // The marker grows with the wheel within limits: a 300-point wheel gets a radius of 7.5, and all
  // wheels of 200 points or less get 5.
  const float u = std::clamp(0.025f * size, 5.0f, 8.0f);
  list->AddCircleFilled(ImVec2(m.x, m.y + 1.5f), u + 2.0f, IM_COL32(0, 0, 0, 110), 24);
  list->AddCircleFilled(m, u, IM_COL32(0, 0, 0, 180), 24);
  list->AddCircle(m, u, IM_COL32_WHITE, 24, 1.5f);
}

using detail::SliderGrid;

// The wheel grids: 8 points between columns, 7 between rows.
SliderGrid begin_wheel_grid(const char* id) {
  return detail::begin_slider_grid(id, ImVec2(8.0f, 7.0f));
}

void show_wheel_hsl_sliders(const SliderGrid& grid, Wheel& wheel, float& saturation_percent) {
  detail::slider_grid_row(grid, "Hue", wheel.hue, 0.0f, 360.0f, 0.0f, "\xC2\xB0");
  // Drawing the row alone never rewrites the stored saturation.
  if (detail::slider_grid_row(grid, "Saturation", saturation_percent, 0.0f, 100.0f, 0.0f, "%")
          .changed) {
    wheel.saturation = saturation_percent / 100.0f;
  }
  detail::slider_grid_row(grid, "Luminance", wheel.luminance, -1.0f, 1.0f, 0.0f, "");
}

void show_blending_balance_sliders(const SliderGrid& grid, Grading& grading) {
  detail::slider_grid_row(grid, "Blending", grading.blending, 0.0f, 1.0f, 0.5f, "");
  detail::slider_grid_row(grid, "Balance", grading.balance, -1.0f, 1.0f, 0.0f, "");
}

void show_wheel_mixing_grid(Grading& grading) {
  if (const SliderGrid grid = begin_wheel_grid("wheel-mixing-values"); grid.open) {
    show_blending_balance_sliders(grid, grading);
    ImGui::EndTable();
  }
}

void show_wheel_view_selector(std::uint64_t& wheel_view) {
  // Both pushes read the current style for their y value, so only horizontal spacing changes. They
  // must match the count popped at the end.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, ImGui::GetStyle().FramePadding.y));
  for (std::uint64_t view = 0; view < 5; ++view) {
    if (view > 0) ImGui::SameLine();
    const char* label = VIEW_LABELS[view];
    if (noted_selectable(label, wheel_view == view)) {
      // The choice takes effect at once for the panel below, but entries already drawn in this
      // loop keep their old highlight until the next frame.
      wheel_view = view;
    }
  }
  ImGui::PopStyleVar(2);
}

void show_grading_wheel_cell(shell::Frame& frame, float indent, float size, Wheel& wheel) {
  // An empty item of zero height shifts the wheel to the right, and the SameLine without spacing
  // keeps it on that line. The indent is rounded to 1/32 of a point: 10.02 becomes 10.03125.
  ImGui::Dummy(ImVec2(std::round(indent * 32.0f) / 32.0f, 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
  grading_wheel(frame, wheel, size);
}

void show_single_wheel(shell::Frame& frame, std::uint64_t zone, Grading& grading) {
  const float visible = toolkit::inner_clip_rect().height();
  const FrameScope scope = begin_frame(SINGLE_WHEEL_FILL, SINGLE_WHEEL_MARGIN, SINGLE_WHEEL_ROUNDING);
  styled_text(WHEEL_ZONE_NAMES[zone], ZONE_HEADING_SIZE, true);
  const float available = ImGui::GetContentRegionAvail().x;
  const float d = single_wheel_size(available, visible);
  // Centres the wheel. The size is never more than the available width, so the indent cannot be
  // negative.
  show_grading_wheel_cell(frame, (available - d) / 2.0f, d, grading.wheels[zone]);
  end_frame(scope);
}

void show_zone_wheel_cell(shell::Frame& frame, float size, std::size_t zone, Grading& grading,
                          std::uint64_t& wheel_selected) {
  ImGui::BeginGroup();
  ImGui::PushItemWidth(size);
  small_text(WHEEL_ZONE_NAMES[zone]);
  // The wheels all use the same button name, so the zone number is what keeps their toolkit ids
  // apart.
  ImGui::PushID(int(zone));
  const WheelResponse response = grading_wheel(frame, grading.wheels[zone], size);
  toolkit::note_widget(std::string(WHEEL_ZONE_NAMES[zone]) + " wheel");
  ImGui::PopID();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // A click is reported on release. Testing the drag as well selects the zone as soon as a drag
  // starts, so the sliders follow it while it lasts.
  if (response.clicked || response.dragging) wheel_selected = zone;
}

void show_three_wheels(shell::Frame& frame, float size, Grading& grading,
                       std::uint64_t& wheel_selected) {
  for (std::size_t zone = WHEEL_SHADOWS; zone <= WHEEL_HIGHLIGHTS; ++zone) {
    if (zone > 0) ImGui::SameLine();
    show_zone_wheel_cell(frame, size, zone, grading, wheel_selected);
  }
}

void show_wheel_zone_options(std::uint64_t& wheel_selected) {
  for (std::uint64_t zone = 0; zone < 4; ++zone) {
    const bool chosen = ImGui::Selectable(WHEEL_ZONE_NAMES[zone], wheel_selected == zone);
    toolkit::note_widget(std::string("option ") + WHEEL_ZONE_NAMES[zone]);
    if (chosen) wheel_selected = zone;
  }
}

}  // namespace

// Returns four bytes per pixel, top row first. The colour bytes are already multiplied by alpha.
std::vector<std::uint8_t> build_wheel_disc() {
  std::vector<std::uint8_t> pixels(WHEEL_DISC_SIZE * WHEEL_DISC_SIZE * 4);
  for (std::size_t y = 0; y < WHEEL_DISC_SIZE; ++y) {
    for (std::size_t x = 0; x < WHEEL_DISC_SIZE; ++x) {
      // These constants suit a disc 256 pixels wide: 127.5 is the middle of pixels 0 to 255, and
      // 127 is the radius. They have to change together with WHEEL_DISC_SIZE. Here y is flipped so
      // that up is positive, which puts each hue where the marker expects it.
      const float vy = (127.5f - float(y)) / 127.0f;
      const float vx = (float(x) - 127.5f) / 127.0f;
      const float dist = std::hypot(vx, vy);
      float turn = std::fmod(std::atan2(vy, vx), kTau);
      // The lower half of the disc has negative angles; a quarter turn below zero becomes 0.75 of
      // a turn. The later fmod folds a result of exactly 1 back to 0, which keeps the sector
      // number from 0 to 5.
      if (turn < 0.0f) turn += kTau;
      turn = std::fmod(turn / kTau, 1.0f);
      if (turn < 0.0f) turn += 1.0f;
      const float h6 = 6.0f * turn;
      const float q = 1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f);
      std::array<float, 3> p;
      switch (int(std::floor(h6))) {
        case 0: p = {1, q, 0}; break;
        case 1: p = {q, 1, 0}; break;
        case 2: p = {0, 1, q}; break;
        case 3: p = {0, q, 1}; break;
        case 4: p = {q, 0, 1}; break;
        default: p = {1, 0, q}; break;
      }
      const float k = std::min(dist, 1.0f);
      // Colour fades from dark grey at the centre to the pure hue at the rim. With k at 0 each
      // channel is 0.34 * 255, rounded to 87; with k at 1 the strongest channel is 0.84 * 255,
      // rounded to 214.
      const float w = 0.34f + 0.5f * k;
      // Softens the rim over one pixel: 127 * (1 - dist) is the distance to the rim in pixels, so
      // a point half a pixel inside gets about half alpha, and points on or beyond the rim get
      // none.
      const auto alpha = std::uint32_t(255.0f * std::clamp(127.0f * (1.0f - dist), 0.0f, 1.0f));
      std::uint8_t* out = &pixels[(y * WHEEL_DISC_SIZE + x) * 4];
      if (alpha == 0) continue;  // stays (0, 0, 0, 0)
      for (std::size_t i = 0; i < 3; ++i) {
        const auto c = std::uint32_t(
            std::clamp(std::round((p[i] * k + (1.0f - k)) * w * 255.0f), 0.0f, 255.0f));
        // Divides by 255 with rounding, in integers. For c = 200 and alpha = 128, t is 25728, and
        // (25728 + 100) >> 8 gives 100.
        const std::uint32_t t = c * alpha + 128;
        out[i] = std::uint8_t(alpha == 255 ? c : (t + (t >> 8)) >> 8);
      }
      out[3] = std::uint8_t(alpha);
    }
  }
  return pixels;
}

// Turns one frame of pointer input into hue and saturation and leaves luminance alone. The radius
// must be above zero, because the distance is divided by it.
void apply_wheel_pointer(Wheel& wheel, float radius, const WheelPointer& pointer) {
  ImVec2 offset = pointer.offset;
  // A fine drag ignores where the pointer is. It rebuilds the marker's offset from the stored
  // values and adds a tenth of this frame's motion, so 10 points of travel move the marker by 1.
  // The steps add up from frame to frame through the stored wheel.
  if (pointer.dragging && pointer.shift) {
    const ImVec2 d = direction(wheel.hue);
    offset = ImVec2(wheel.saturation * radius * d.x + FINE_FACTOR * pointer.motion.x,
                    wheel.saturation * radius * d.y + FINE_FACTOR * pointer.motion.y);
  }
  const float distance = std::hypot(offset.x, offset.y);
  float saturation = std::clamp(distance / radius, 0.0f, 1.0f);
  // With a radius of 100, anything closer than 1.5 points snaps to no saturation. Shift is exempt
  // because its small steps would be pulled back to the centre each frame and never get away from
  // it.
  if (saturation < SNAP_TO_CENTRE && !pointer.shift) saturation = 0.0f;
  wheel.saturation = saturation;
  // Very near the centre the angle jumps with the slightest movement, so the old hue is kept. Alt
  // keeps it at any distance, while saturation still changes.
  if (distance > HUE_DEAD_ZONE && !pointer.alt) {
    // The minus sign undoes the downward screen y: an offset of (0, -50) gives 90 degrees, and (0,
    // 50) gives -90, which becomes 270 below.
    float hue = std::fmod(std::atan2(-offset.y, offset.x) * 180.0f / std::numbers::pi_v<float>,
                          360.0f);
    if (hue < 0.0f) hue += 360.0f;
    // -0 and a rounding of 359.99997 + 360 both belong at the start of the circle.
    wheel.hue = hue >= 360.0f ? 0.0f : hue;
  }
}

WheelResponse grading_wheel(shell::Frame& frame, Wheel& wheel, float size) {
  WheelResponse response;
  // Read before the button is submitted, since that moves the layout cursor on.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  response.clicked = ImGui::InvisibleButton("grading-wheel", ImVec2(size, size));
  response.min = ImGui::GetItemRectMin();
  response.max = ImGui::GetItemRectMax();
  response.hovered = ImGui::IsItemHovered();
  toolkit::note_widget("grading-wheel");
  const ImGuiIO& io = ImGui::GetIO();
  // The item stays active while the button is held, so a drag begun on this wheel continues
  // outside it, and a drag begun elsewhere does not count.
  response.dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const ImVec2 c(min.x + size / 2.0f, min.y + size / 2.0f);
  const float r = wheel_radius(size);
  // The toolkit also reports the release that ends a drag as a click; taken
  // as one, it would move the marker to the pointer and undo a fine drag.
  const bool clicked =
      response.clicked && !toolkit::drag_past_threshold(ImGuiMouseButton_Left);
  // Only the filtered click edits the wheel; the response still carries the unfiltered one to the
  // caller. Dear ImGui marks an absent mouse with an invalid position, which would otherwise give
  // a huge offset.
  if ((clicked || response.dragging) && ImGui::IsMousePosValid(&io.MousePos)) {
    WheelPointer pointer;
    pointer.offset = ImVec2(io.MousePos.x - c.x, io.MousePos.y - c.y);
    pointer.motion = io.MouseDelta;
    pointer.dragging = response.dragging;
    pointer.shift = io.KeyShift;
    pointer.alt = io.KeyAlt;
    apply_wheel_pointer(wheel, r, pointer);
  }
  // A double click counts when its second release lands, after the click
  // that came with it.
  if (response.hovered && io.MouseReleased[ImGuiMouseButton_Left] &&
      io.MouseClickedLastCount[ImGuiMouseButton_Left] == 2) {
    // Replaces the whole wheel, so luminance is reset along with hue and saturation.
    wheel = Wheel{};
  }
  // Painted after the edits, so the marker shows this frame's values.
  paint_wheel(ImGui::GetWindowDrawList(), wheel_disc_texture(frame), c, r, size, wheel);
  if (response.hovered) hover_text(WHEEL_HOVER_TEXT);
  return response;
}

float single_wheel_size(float available_width, float visible_height) {
  // A visible height of 600 gives 240, and one of 400 gives 200, because 160 is raised to the
  // lower limit. The available width is applied last, so a narrow panel can still go below 200.
  return std::min(available_width, std::clamp(0.4f * visible_height, 200.0f, 300.0f));
}

float three_way_wheel_size(float available_width) {
  // Holds back 20 points and splits the rest in three: a width of 380 gives 120 each. Below 290
  // the wheels stay at 90 and no longer shrink with the panel.
  return std::clamp((available_width - 20.0f) / 3.0f, 90.0f, 150.0f);
}

void show_grading_panel(shell::Frame& frame, std::uint64_t& wheel_view,
                        std::uint64_t& wheel_selected, Grading& grading) {
  show_wheel_view_selector(wheel_view);
  if (wheel_view >= 1 && wheel_view <= 4) {
    // The sliders follow the single wheel.
    wheel_selected = wheel_view - 1;
    show_single_wheel(frame, wheel_selected, grading);
  } else {
    const float size = three_way_wheel_size(ImGui::GetContentRegionAvail().x);
    show_three_wheels(frame, size, grading, wheel_selected);
    const bool open = ImGui::BeginCombo("##selected-wheel", WHEEL_ZONE_NAMES[wheel_selected]);
    toolkit::note_widget("selected-wheel");
    if (open) {
      show_wheel_zone_options(wheel_selected);
      // Dear ImGui wants EndCombo only when BeginCombo returned true.
      ImGui::EndCombo();
    }
  }
  // Bound after the wheels and the combo have run, so a zone picked in this frame already has its
  // own sliders, and the percentage includes any drag just made.
  Wheel& wheel = grading.wheels[wheel_selected];
  float saturation_percent = wheel.saturation * 100.0f;
  if (const SliderGrid grid = begin_wheel_grid("wheel-values"); grid.open) {
    show_wheel_hsl_sliders(grid, wheel, saturation_percent);
    ImGui::EndTable();
  }
  if (noted_header("Mixing \xC2\xB7 blending & balance")) show_wheel_mixing_grid(grading);
  if (noted_button("Reset wheels")) {
    grading.wheels.fill(Wheel{});
    // These match the numbers passed after the ranges in the blending and balance rows; change
    // them together.
    grading.blending = 0.5f;
    grading.balance = 0.0f;
  }
}

}  // namespace quorl::ui
