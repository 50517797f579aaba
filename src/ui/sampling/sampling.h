// The neutral and film-base samplers: a click into the shown photo sets the
// channel balance that makes that midtone neutral, or the film base of the
// negative inversion from an unexposed border.
//
// UI thread only, inside the frame. A picker lives in the StudioApp's
// `return_view` (its photo, the view before it started and its mode); the
// image view routes the picker's click here.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/studio_app.h"
#include "color/sampling.h"
#include "shell/shell.h"

namespace quorl::ui {

struct PickerTexts {
  std::string_view hint;           // the status while the picker waits for a click
  std::string_view history_label;  // of the step the sample makes
  std::string_view applied;        // the status after a sample
};
const PickerTexts& picker_texts(PickerMode mode);

inline constexpr std::string_view WAIT_FOR_PREVIEW =
    "Wait for the photo preview, then choose the picker again";

// The active picker's mode, None without one.
PickerMode active_picker(const StudioApp& app);

// Starts the picker (leaving the crop tool, the larger curve window and the
// Prepare workspace, and choosing its develop tab), or ends it when it is the
// active one; the other picker is ended first.
void toggle_picker(StudioApp& app, PickerMode mode);

// Ends the active picker: the view from before it comes back while its photo
// is still the active one, otherwise the view fits.
void cancel_picker(StudioApp& app);

// One click at `pointer` into the photo drawn in `image` (screen points):
// samples the preview there and writes the new balance or film base into the
// active photo (and, editing selected photos together, into the selection).
// A failure leaves everything but the error notice as it was.
void apply_picker_sample(StudioApp& app, const ScreenRect& image, ImVec2 pointer,
                         const shell::Repainter& repainter);

// The preview point (unturned, uncropped source) under the point (u, v) of
// the whole scan shown turned by `rotation` clockwise quarter turns.
std::array<float, 2> turned_scan_point(std::uint8_t rotation, float u, float v);

// The film base of a sampled border colour: each channel sRGB-encoded and
// kept within 0.01..1.
std::array<float, 3> film_base_from_sample(const LinearRgb& sample);

}  // namespace quorl::ui
