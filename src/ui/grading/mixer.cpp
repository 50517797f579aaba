// The HSL colour mixer: a chip per band, then the selected band's sliders.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "toolkit/toolkit.h"
#include "ui/grading/detail.h"
#include "ui/grading/grading_ui.h"
#include "ui/style/style.h"
#include "ui/shell/widgets.h"

namespace quorl::ui {
namespace {

// Draws the HSL mixer afresh each frame: a row of colour chips picks a band, and the sliders below
// edit that band's entry in the caller's array. The band index is passed by reference, so a click
// on a chip decides which name and sliders are drawn later in the same frame. It must stay below
// MIXER_BANDS, because it indexes the names and values directly. Each chip's colour is computed
// from a fixed hue and does not depend on the slider values.
inline constexpr float CHIP_CELL = 21.0f;
inline constexpr float CHIP_RADIUS = 7.0f;
inline constexpr float CHIP_RING_RADIUS = 9.0f;
inline constexpr float HUE_RANGE_DEGREES = 90.0f;

// The chip hue of each band, in degrees.
inline constexpr std::array<double, MIXER_BANDS> BAND_HUES = {0,   30,  60,  120,
                                                              180, 240, 270, 300};

void show_hsl_band_chips(std::uint64_t& band) {
  for (std::size_t i = 0; i < MIXER_BANDS; ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(int(i));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // The click is remembered and applied after the ring test below, so the ring moves to a newly
    // clicked chip one frame later.
    const bool clicked = ImGui::InvisibleButton("chip", ImVec2(CHIP_CELL, CHIP_CELL));
    const ImVec2 centre(min.x + CHIP_CELL / 2.0f, min.y + CHIP_CELL / 2.0f);
    const auto rgb = band_chip_rgb(i);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddCircleFilled(centre, CHIP_RADIUS, IM_COL32(rgb[0], rgb[1], rgb[2], 255), 24);
    if (band == i) list->AddCircle(centre, CHIP_RING_RADIUS, IM_COL32_WHITE, 24, 1.0f);
    toolkit::note_widget(MIXER_BAND_NAMES[i]);
    if (ImGui::IsItemHovered()) hover_text(MIXER_BAND_NAMES[i]);
    ImGui::PopID();
    if (clicked) band = i;
  }
}

void show_hsl_band_sliders(const detail::SliderGrid& grid, float& hue_degrees, MixerBand& band) {
  // Drawing the row alone never rewrites the stored hue.
  if (detail::slider_grid_row(grid, "Hue", hue_degrees, -HUE_RANGE_DEGREES, HUE_RANGE_DEGREES,
                              0.0f, "\xC2\xB0")
          .changed) {
    // The stored hue is a fraction of a turn, so a slider value of 90 degrees is kept as 0.25.
    band.hue = hue_degrees / 360.0f;
  }
  detail::slider_grid_row(grid, "Saturation", band.saturation, -1.0f, 1.0f, 0.0f, "");
  detail::slider_grid_row(grid, "Luminance", band.luminance, -1.0f, 1.0f, 0.0f, "");
}

}  // namespace

std::array<std::uint8_t, 3> pure_hue_rgb(double turns) {
  // In double precision, so that the sector edges (1/6 turn apart) land
  // exactly on whole numbers.
  const double h6 = 6.0 * (turns - std::floor(turns));
  // The channel that rises or falls within a sector. For 30 degrees h6 is 0.5 and x is 0.5, so
  // case 0 gives (1, 0.5, 0), which is cut down to the bytes (255, 127, 0).
  const double x = 1.0 - std::fabs(std::fmod(h6, 2.0) - 1.0);
  std::array<double, 3> c;
  switch (int(std::floor(h6))) {
    case 0: c = {1, x, 0}; break;
    case 1: c = {x, 1, 0}; break;
    case 2: c = {0, 1, x}; break;
    case 3: c = {0, x, 1}; break;
    case 4: c = {x, 0, 1}; break;
    default: c = {1, 0, x}; break;
  }
  std::array<std::uint8_t, 3> rgb;
  for (std::size_t i = 0; i < 3; ++i) rgb[i] = std::uint8_t(std::clamp(c[i] * 255.0, 0.0, 255.0));
  return rgb;
}

std::array<std::uint8_t, 3> band_chip_rgb(std::size_t band) { return pure_hue_rgb(BAND_HUES[band] / 360.0);
}

void show_hsl_mixer(std::uint64_t& band, std::array<MixerBand, MIXER_BANDS>& mixer) {
  show_hsl_band_chips(band);
  ImGui::TextUnformatted(MIXER_BAND_NAMES[band]);
  MixerBand& selected = mixer[band];
  float hue_degrees = selected.hue * 360.0f;
  if (const auto grid = detail::begin_slider_grid("hsl-values", ImGui::GetStyle().ItemSpacing);
      grid.open) {
    show_hsl_band_sliders(grid, hue_degrees, selected);
    ImGui::EndTable();
  }
  // Clears every band, not just the selected one.
  if (noted_button("Reset mixer")) mixer.fill(MixerBand{});
}

}  // namespace quorl::ui
