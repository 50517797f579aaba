// The develop inspector: the tab row, the compare button, the treatment row,
// the Basic and Balance sliders, and the sections of the other panels.
#include <imgui.h>

#include <algorithm>

#include "app/theme.h"
#include "toolkit/toolkit.h"
#include "ui/grading/detail.h"
#include "ui/grading/grading_ui.h"
#include "ui/sampling/sampling.h"
#include "ui/shell/widgets.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// Lays out the develop controls and writes their results straight into the Adjustments passed in.
// show_develop_inspector draws the compare button and the treatment row, then the section that
// app.develop_tab names, then the reset button. Plain sliders pass from a SliderSpec through
// slider_row to slider_grid_row, inside a two-column table opened by begin_slider_grid. That table
// takes over the item width in force when it opens, so the width must be pushed before a section
// is drawn. Hover texts and the compare state refer to the last item drawn and must directly
// follow it.
inline constexpr float SECTION_HEADING_SIZE = 11.0f;
inline constexpr float MIN_WIDGET_HEIGHT = 26.0f;

struct TabEntry {
  const char* label;
  std::uint64_t value;
};
// The stored values are kept; the row shows them in this order.
inline constexpr TabEntry TAB_ROW[] = {{"Basic", TAB_BASIC},
                                       {"Balance", TAB_BALANCE},
                                       {"Wheels", TAB_WHEELS},
                                       {"Curves", TAB_CURVES},
                                       {"Mixer", TAB_MIXER}};

// The fixed part of a slider row; the value it edits is passed beside it. A unit brings its own
// leading space, as in " EV", and a null label_hover means that the label has no hover text.
struct SliderSpec {
  const char* label;
  float min;
  float max;
  float reset;
  const char* unit;
  const char* label_hover = nullptr;
};

using detail::SliderGrid;

void slider_row(const SliderGrid& grid, const SliderSpec& spec, float& value) {
  detail::slider_grid_row(grid, spec.label, value, spec.min, spec.max, spec.reset, spec.unit,
                          spec.label_hover);
}

// A grid of slider rows; `spaced` puts 8 points between its columns and rows,
// otherwise the interface's default spacing.
SliderGrid begin_grid(const char* id, bool spaced) {
  return detail::begin_slider_grid(id, spaced ? ImVec2(8.0f, 8.0f) : ImGui::GetStyle().ItemSpacing);
}

void section_heading(const char* text) {
  styled_text(text, SECTION_HEADING_SIZE, true, MUTED_TEXT);
}

void tooltip(const std::string& text) {
  // Disabled widgets count as hovered here, so the explanation can still be read while the
  // inspector is disabled.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    hover_text(text);
  }
}

void show_treatment_toggle(bool& black_and_white, const ShortcutMap& shortcuts) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Treatment");
  ImGui::SameLine();
  // Both entries show one flag, so clicking the one already chosen changes nothing. The hover text
  // below belongs to the B&W entry, the last item drawn.
  if (noted_selectable("Color", !black_and_white)) {
    black_and_white = false;
  }
  ImGui::SameLine();
  if (noted_selectable("B&W", black_and_white)) {
    black_and_white = true;
  }
  tooltip("Lock image output to grayscale \xC2\xB7 " + shortcut_label(shortcuts, Action::Monochrome) +
          " toggles treatment");
}

// The two ranges do not meet: black ends at 0.49 and white starts at 0.51, so within them white
// stays at least 0.02 above black.
void show_negative_sliders(const SliderGrid& grid, Negative& negative) {
  slider_row(grid, {"Black point", 0.0f, 0.49f, 0.0f, ""}, negative.black);
  slider_row(grid, {"White point", 0.51f, 1.0f, 1.0f, ""}, negative.white);
  slider_row(grid, {"Gamma", 0.2f, 3.0f, 1.0f, ""}, negative.gamma);
}

// The ranges stop at 0.01, short of zero, and reset to 1, the white that the section's text says
// disables the correction.
void show_film_base_sliders(const SliderGrid& grid, std::array<float, 3>& film_base) {
  slider_row(grid, {"Red base", 0.01f, 1.0f, 1.0f, ""}, film_base[0]);
  slider_row(grid, {"Green base", 0.01f, 1.0f, 1.0f, ""}, film_base[1]);
  slider_row(grid, {"Blue base", 0.01f, 1.0f, 1.0f, ""}, film_base[2]);
}

void show_film_base_section(std::array<float, 3>& film_base) {
  small_text("Match the unexposed film border. White disables base correction.");
  // ImGui allows EndTable only after a BeginTable that returned true, so the rows and the end both
  // depend on grid.open. The other grids of this inspector follow the same pattern.
  if (const SliderGrid grid = begin_grid("film-base", false); grid.open) {
    show_film_base_sliders(grid, film_base);
    ImGui::EndTable();
  }
}

// Contrast rests at 1 within 0 to 3, the others at 0. These reset values are written out here,
// whereas reset_color_settings takes the defaults of Adjustments, so a changed default has to be
// changed in both places.
void show_light_sliders(const SliderGrid& grid, Adjustments& edits) {
  slider_row(grid, {"Exposure", -5.0f, 5.0f, 0.0f, " EV"}, edits.exposure);
  slider_row(grid, {"Contrast", 0.0f, 3.0f, 1.0f, ""}, edits.contrast);
  slider_row(grid, {"Highlights", -1.0f, 1.0f, 0.0f, ""}, edits.highlights);
  slider_row(grid, {"Shadows", -1.0f, 1.0f, 0.0f, ""}, edits.shadows);
  slider_row(grid, {"Whites", -1.0f, 1.0f, 0.0f, ""}, edits.whites);
  slider_row(grid, {"Blacks", -1.0f, 1.0f, 0.0f, ""}, edits.blacks);
}

void show_color_sliders(const SliderGrid& grid, Adjustments& edits) {
  slider_row(grid, {"Temperature", -1.0f, 1.0f, 0.0f, "", "Relative cool / warm balance"},
             edits.temperature);
  slider_row(grid, {"Tint", -1.0f, 1.0f, 0.0f, "", "Relative green / magenta balance"}, edits.tint);
  slider_row(grid, {"Vibrance", -1.0f, 1.0f, 0.0f, ""}, edits.vibrance);
  slider_row(grid, {"Saturation", 0.0f, 2.0f, 1.0f, ""}, edits.saturation);
}

void show_channel_balance_sliders(const SliderGrid& grid, std::array<float, 3>& balance) {
  slider_row(grid, {"Red", -3.0f, 3.0f, 0.0f, " EV"}, balance[0]);
  slider_row(grid, {"Green", -3.0f, 3.0f, 0.0f, " EV"}, balance[1]);
  slider_row(grid, {"Blue", -3.0f, 3.0f, 0.0f, " EV"}, balance[2]);
}

void show_channel_balance(std::array<float, 3>& balance) {
  small_text("Per-channel input gain, in stops. Applied before curves and grading.");
  if (const SliderGrid grid = begin_grid("channel-balance-values", false); grid.open) {
    show_channel_balance_sliders(grid, balance);
    ImGui::EndTable();
  }
  if (noted_button("Reset RGB balance")) balance = {0.0f, 0.0f, 0.0f};
}

void show_basic_tab(StudioApp& app, Adjustments& edits) {
  const ShortcutMap& shortcuts = app.preferences.shortcuts;
  small_text("NEGATIVE TO POSITIVE", MUTED_TEXT);
  noted_checkbox("Invert film negative", &edits.negative.enabled);
  const std::string pick =
      "Pick film base \xC2\xB7 " + shortcut_label(shortcuts, Action::FilmBasePicker);
  if (noted_button(pick.c_str())) toggle_picker(app, PickerMode::FilmBase);
  tooltip("Sample an unexposed film border from the original scan");
  // Tested after the checkbox, so the controls appear or vanish in the frame of the click.
  if (edits.negative.enabled) {
    if (const SliderGrid grid = begin_grid("negative-controls", true); grid.open) {
      show_negative_sliders(grid, edits.negative);
      ImGui::EndTable();
    }
    if (noted_header("Film-base correction")) {
      show_film_base_section(edits.negative.film_base);
    }
    small_text("Basic display-referred inversion; refine using tone and color controls.");
  }
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  ImGui::Separator();
  section_heading("LIGHT");
  if (const SliderGrid grid = begin_grid("light-sliders", true); grid.open) {
    show_light_sliders(grid, edits);
    ImGui::EndTable();
  }
}

void show_balance_tab(StudioApp& app, Adjustments& edits) {
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  ImGui::Separator();
  section_heading("COLOR");
  const std::string pick = "Pick neutral balance \xC2\xB7 " +
                           shortcut_label(app.preferences.shortcuts, Action::NeutralPicker);
  if (noted_button(pick.c_str())) toggle_picker(app, PickerMode::Neutral);
  if (const SliderGrid grid = begin_grid("color-sliders", true); grid.open) {
    show_color_sliders(grid, edits);
    ImGui::EndTable();
  }
  // ImGui takes the header's identity from the part after ###, so the visible text can change
  // without losing whether the header is open.
  if (noted_header("RGB fine balance###channel-balance", ImGuiTreeNodeFlags_DefaultOpen)) {
    show_channel_balance(edits.channel_balance);
  }
}

}  // namespace

// Stores the entry's value, not its place in the row: Balance stands second but stores 4.
void show_develop_tabs(std::uint64_t& tab) {
  for (std::size_t i = 0; i < std::size(TAB_ROW); ++i) {
    if (i > 0) ImGui::SameLine();
    const TabEntry& entry = TAB_ROW[i];
    if (noted_selectable(entry.label, tab == entry.value)) {
      tab = entry.value;
    }
  }
}

namespace detail {

SliderGrid begin_slider_grid(const char* id, ImVec2 spacing) {
  SliderGrid grid;
  // Must be read before BeginTable, since inside a cell the default width would come from the
  // column.
  grid.slider_width = ImGui::CalcItemWidth();
  // Padding lies on both sides of a cell, so neighbours add up: a column spacing of 8 is asked for
  // as 4 on either side.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2.0f, spacing.y / 2.0f));
  grid.open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
  ImGui::PopStyleVar();
  return grid;
}

// Needs a grid whose open is true, since it starts a table row. The value is edited in place, and
// the slider's response is returned to the caller.
Response slider_grid_row(const SliderGrid& grid, const char* label, float& value, float min,
                         float max, float reset, std::string_view unit, const char* label_hover) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  if (label_hover && ImGui::IsItemHovered()) hover_text(label_hover);
  ImGui::TableNextColumn();
  // ImGui applies this width to the next item only, so it is set again for each row.
  ImGui::SetNextItemWidth(grid.slider_width);
  const Response response = slider_with_reset(label, value, min, max, reset, unit);
  toolkit::note_widget(label, response.min, response.max);
  // The track is noted as starting at the response's left edge and being slider_width wide,
  // whatever the width of the response: from x 50 with a width of 200 it ends at 250.
  toolkit::note_widget(std::string(label) + "/track",
              response.min, ImVec2(response.min.x + grid.slider_width, response.max.y));
  return response;
}

}  // namespace detail

// A width of 300 gives 140, 500 is held at 260, and 200 would give 40 and is raised to 120.
float inspector_slider_width(float available) { return std::clamp(available - 160.0f, 120.0f, 260.0f); }

// Fields are copied one by one from a fresh Adjustments, so those not named here keep their
// values. A new colour setting has to be added to this list to take part in the reset.
void reset_color_settings(Adjustments& edits) {
  const Adjustments defaults;
  edits.curves = defaults.curves;
  edits.mixer = defaults.mixer;
  edits.grading = defaults.grading;
  edits.exposure = defaults.exposure;
  edits.contrast = defaults.contrast;
  edits.highlights = defaults.highlights;
  edits.shadows = defaults.shadows;
  edits.whites = defaults.whites;
  edits.blacks = defaults.blacks;
  edits.temperature = defaults.temperature;
  edits.tint = defaults.tint;
  edits.channel_balance = defaults.channel_balance;
  edits.saturation = defaults.saturation;
  edits.vibrance = defaults.vibrance;
}

// Everything is drawn between one BeginDisabled and its EndDisabled, and the pushed widths and
// padding are popped in reverse order. An early return in between would leave ImGui's stacks
// unbalanced.
void show_develop_inspector(StudioApp& app, shell::Frame& frame, bool enabled, Adjustments& edits) {
  ImGui::BeginDisabled(!enabled);
  const ShortcutMap& shortcuts = app.preferences.shortcuts;
  noted_button("Hold to compare base conversion");
  // The button's own result would report a click on release, but comparing lasts as long as the
  // button is held. The flag is written anew whenever the inspector is drawn, so letting go ends
  // the comparison.
  app.compare_held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  tooltip("Temporarily bypass the grade; keep crop, inversion and B&W treatment. Hold " +
          shortcut_label(shortcuts, Action::Compare) + ".");
  show_treatment_toggle(edits.black_and_white, shortcuts);
  if (edits.black_and_white) {
    small_text("Monochrome output locked \xC2\xB7 color controls change tones only.");
  }

  // The Basic and Balance sliders keep the interface's own width and height.
  ImGui::PushItemWidth(THEME_SLIDER_WIDTH);
  if (app.develop_tab == TAB_BASIC) show_basic_tab(app, edits);
  // A picker button may have changed the tab: read it again.
  if (app.develop_tab == TAB_BALANCE) show_balance_tab(app, edits);
  ImGui::PopItemWidth();

  ImGui::PushItemWidth(inspector_slider_width(ImGui::GetContentRegionAvail().x));
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  // Padding above and below brings a widget to at least 26 points: a font of 13 needs 6.5 on each
  // side, one of 20 needs 3. A larger padding already in the style is kept.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(padding.x, std::max(padding.y,
                                                 (MIN_WIDGET_HEIGHT - ImGui::GetFontSize()) / 2.0f)));
  // curve_editor sets this rectangle when it draws. Clearing it first keeps the place of an
  // earlier frame from lingering when another tab is shown or the curves section is collapsed.
  app.curve_edit.plot_rect.reset();
  if (app.develop_tab == TAB_MIXER &&
      noted_header("COLOR MIXER \xC2\xB7 HSL###hsl-panel", ImGuiTreeNodeFlags_DefaultOpen)) {
    show_hsl_mixer(app.mixer_band, edits.mixer);
  }
  if (app.develop_tab == TAB_WHEELS &&
      noted_header("COLOR GRADING###grading-panel", ImGuiTreeNodeFlags_DefaultOpen)) {
    show_grading_panel(frame, app.wheel_view, app.wheel_selected, edits.grading);
  }
  if (app.develop_tab == TAB_CURVES &&
      noted_header("POINT CURVES###curves-panel", ImGuiTreeNodeFlags_DefaultOpen)) {
    show_curves_panel(app, edits.curves);
  }
  // Runs after the sections have been drawn, so their controls show the default values from the
  // next frame on.
  if (noted_button("Reset color settings")) reset_color_settings(edits);
  ImGui::PopStyleVar();
  ImGui::PopItemWidth();
  ImGui::EndDisabled();
}

}  // namespace quorl::ui
