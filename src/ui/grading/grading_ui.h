// The develop inspector and its panels: the tab row, the negative, light,
// colour and channel-balance sliders, the HSL colour mixer, the grading
// wheels with their panel, and the point-curve editor inline and in its
// larger window.
//
// The inspector edits the working copy of the active photo's settings that
// the parameter card hands it and a few view fields of the StudioApp
// (develop_tab, wheel_view, wheel_selected, curve_channel, mixer_band,
// curve_edit, compare_held); the card writes the copy back. The geometry and
// pointer rules below are pure and testable without a window; the widgets run
// on the UI thread between ImGui::NewFrame and ImGui::Render and keep nothing
// between frames beyond those fields (and the wheel disc texture, kept with
// the renderer's resources).
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/studio_app.h"
#include "grading/grading.h"
#include "shell/shell.h"

namespace quorl::ui {

// ---- Develop tabs ------------------------------------------------------------------

enum DevelopTab : std::uint64_t {
  TAB_BASIC = 0,
  TAB_WHEELS = 1,
  TAB_CURVES = 2,
  TAB_MIXER = 3,
  TAB_BALANCE = 4,
};

// The tab row: Basic, Balance, Wheels, Curves, Mixer, left to right.
void show_develop_tabs(std::uint64_t& tab);

// Sliders of the Wheels, Curves and Mixer tabs are clamp(available − 160,
// 120, 260) points wide.
float inspector_slider_width(float available);

// The inspector (with everything disabled unless `enabled`) on `edits`.
void show_develop_inspector(StudioApp& app, shell::Frame& frame, bool enabled, Adjustments& edits);

// "Reset color settings": every tone, colour, balance, curve, mixer and wheel
// value back to its default; crop, rotation, negative and treatment stay.
void reset_color_settings(Adjustments& edits);

// ---- HSL colour mixer -------------------------------------------------------------------

inline constexpr std::array<const char*, MIXER_BANDS> MIXER_BAND_NAMES = {
    "Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};

// The pure colour of a hue (in turns) at full saturation and value, each
// channel truncated to 0..255.
std::array<std::uint8_t, 3> pure_hue_rgb(double turns);
// The chip colour of band `band` (0..7).
std::array<std::uint8_t, 3> band_chip_rgb(std::size_t band);

void show_hsl_mixer(std::uint64_t& band, std::array<MixerBand, MIXER_BANDS>& mixer);

// ---- Grading wheels ------------------------------------------------------------------

inline constexpr std::array<const char*, 4> WHEEL_ZONE_NAMES = {"Shadows", "Midtones",
                                                               "Highlights", "Global"};
inline constexpr std::size_t WHEEL_DISC_SIZE = 256;

// The disc texture: 256 × 256 RGBA with premultiplied alpha, hue around the
// centre (red to the right, counter-clockwise), grey in the middle.
std::vector<std::uint8_t> build_wheel_disc();

// One frame of pointer input on a wheel of disc radius `radius`: where the
// pointer is relative to the wheel's centre, how far it moved this frame and
// the modifiers held.
struct WheelPointer {
  ImVec2 offset;
  ImVec2 motion;
  bool dragging = false;
  bool shift = false;
  bool alt = false;
};
// Sets the wheel's hue and saturation from the pointer; luminance stays.
void apply_wheel_pointer(Wheel& wheel, float radius, const WheelPointer& pointer);

// The wheel's disc radius for a widget of `size` points.
inline float wheel_radius(float size) { return size / 2.0f - 12.0f; }

struct WheelResponse {
  bool clicked = false;  // primary click
  bool dragging = false;
  bool hovered = false;
  ImVec2 min, max;
};
// The round wheel widget of `size` × `size` points.
WheelResponse grading_wheel(shell::Frame& frame, Wheel& wheel, float size);

// Wheel sizes: one wheel in a single view, three in the 3-way view.
float single_wheel_size(float available_width, float visible_height);
float three_way_wheel_size(float available_width);

void show_grading_panel(shell::Frame& frame, std::uint64_t& wheel_view,
                        std::uint64_t& wheel_selected, Grading& grading);

// ---- Curve editor --------------------------------------------------------------------

inline constexpr float CURVE_PLOT_MARGIN = 16.0f;
inline constexpr float CURVE_HIT_RADIUS = 14.0f;
inline constexpr std::size_t CURVE_DRAW_SAMPLES = 129;

inline constexpr std::array<const char*, 4> CURVE_CHANNEL_LABELS = {"RGB", "Red", "Green",
                                                                   "Blue"};

// Screen position of a curve point on `plot`, and a screen position mapped
// back into the unit square (clamped).
ImVec2 curve_to_screen(const ScreenRect& plot, CurvePoint point);
CurvePoint screen_to_curve(const ScreenRect& plot, ImVec2 position);

// The nearest point within CURVE_HIT_RADIUS of `position` (the earlier point
// on a tie), or none.
std::optional<std::size_t> hit_test_curve_point(const ScreenRect& plot, ImVec2 position,
                                                const Curve& curve);

// What the toolkit reported for the editor's rectangle this frame.
struct CurvePointer {
  bool drag_started = false;
  bool dragging = false;  // also in the frame the drag started
  bool drag_stopped = false;
  bool clicked = false;            // primary press and release that is no drag
  bool secondary_clicked = false;  // right button or a long touch
  std::optional<ImVec2> position;
  std::optional<ImVec2> press_origin;
  bool shift = false;
};
// Applies one frame of pointer input to the curve and the editor's state.
void apply_curve_pointer(CurveEditState& state, Curve& curve, const ScreenRect& plot,
                         const CurvePointer& pointer, float fine_drag);

// The two-point straight line of a curve's default.
Curve default_curve();

// The inline editor and its rows ("POINT CURVES" of the inspector).
void show_curves_panel(StudioApp& app, Curves& curves);
// The content of the larger "Point curves" window.
void show_expanded_curves(StudioApp& app, Curves& curves);
// The larger window while curves_expanded is set: it edits a copy of the
// active photo's settings and writes it back (to the selection too when
// editing selected photos together) when its curves changed.
void show_expanded_curves_window(StudioApp& app);

}  // namespace quorl::ui
