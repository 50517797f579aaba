// The image view, its crop overlay and the Prepare crop panel.
//
// `show_image_view` lays the active photo out in the central panel, zooms and
// pans it, decides which settings the develop engine applies and hands the
// engine its parameter block as a paint callback; in the crop tool it runs
// the crop overlay, whose drags write the active photo's crop. The crop panel
// turns photos by quarter turns and edits the crop's angle and aspect.
//
// The geometry below is pure (no ImGui context needed) and is what the
// widgets use; the widgets run on the UI thread between ImGui::NewFrame and
// ImGui::Render and keep nothing between frames beyond the StudioApp fields
// they write (view, image_rect, crop_drag, the photos' settings).
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/studio_app.h"
#include "engine/engine.h"
#include "grading/grading.h"
#include "shell/shell.h"

namespace quorl::ui {

// ---- View geometry ----------------------------------------------------------------

inline constexpr float MIN_VIEW_SCALE = 0.0001f;
inline constexpr float MAX_VIEW_SCALE = 32.0f;
// The fit leaves this margin on each side of the placement rectangle.
inline constexpr float FIT_MARGIN = 16.0f;

// The displayed frame (x, y, width, height in fractions of the turned photo)
// of a cropped photo whose source is `width` × `height` pixels, unturned: an
// unrotated crop snapped to whole pixels exactly as export cuts it, a rotated
// one as stored.
Rect crop_rect_in_view(const Adjustments& settings, std::uint32_t width, std::uint32_t height);

// The scale that fits `shown_width` × `shown_height` source pixels into a
// placement of `width` × `height` points, within the scale limits.
float fit_view_scale(float width, float height, float shown_width, float shown_height);

// Zooms by `factor` keeping the photo point under `pointer` still (`centre`
// is the placement rectangle's); a factor that is not finite and positive
// changes nothing. Turns auto-fit off.
void zoom_view_about(ViewTransform& view, float factor, ImVec2 pointer, ImVec2 centre);

// The factor of one frame's scrolling: `notches` of the mouse wheel, each
// worth SCROLL_POINTS_PER_NOTCH points, at the preference's zoom speed.
inline constexpr float SCROLL_POINTS_PER_NOTCH = 50.0f;
float scroll_zoom_factor(float notches, float zoom_speed);

// ---- Crop overlay geometry -----------------------------------------------------------

enum class CropAspect : std::uint8_t { Free, Original, Square, ThreeTwo, FourFive, SixteenNine };
inline constexpr std::size_t CROP_ASPECT_COUNT = 6;
std::string_view crop_aspect_label(std::uint64_t aspect);
// Width over height in pixels of the turned frame; none for "Free" and for a
// value out of range; "Original" is the frame's own aspect `r`.
std::optional<float> crop_aspect_ratio(std::uint64_t aspect, float r);

inline constexpr float CROP_ROTATE_HANDLE_OFFSET = 26.0f;
inline constexpr float CROP_KNOB_HIT_RADIUS = 20.0f;
inline constexpr float CROP_GRAB_TOLERANCE = 24.0f;
inline constexpr float CROP_BORDER_BAND = 8.0f;
inline constexpr float CROP_MIN_SIDE = 0.001f;
inline constexpr float CROP_ANGLE_LIMIT = 45.0f;

// A crop-frame point (u, v).
using FramePoint = std::array<float, 2>;

// Corner i (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) of the
// rotated crop in the crop frame of aspect r, the top-edge midpoint and the
// centre.
FramePoint crop_corner(const Crop& crop, std::size_t corner, float r);
FramePoint crop_top_middle(const Crop& crop, float r);
FramePoint crop_centre(const Crop& crop);

// Screen point of a crop-frame point on the photo rectangle `photo`, and back.
ImVec2 to_screen(const ScreenRect& photo, FramePoint point);
FramePoint to_frame(const ScreenRect& photo, ImVec2 point);

struct CropHit {
  CropDragKind kind = CropDragKind::None;
  std::uint8_t corner = 0;  // Resize only
  bool operator==(const CropHit&) const = default;
};

// What a press at the screen `point` grabs: the rotate knob, a corner, the
// border band (or the inside while Space is held) to move, the rest of the
// photo to draw a new crop, or nothing.
CropHit hit_test_crop_handle(const ScreenRect& photo, const Crop& crop, float r, ImVec2 point,
                             bool space_held);

Crop move_crop(const Crop& crop, float du, float dv, float r);
// The corner `corner` dragged to `target`; `ratio` is the locked aspect.
Crop resize_crop_corner(const Crop& crop, std::size_t corner, FramePoint target,
                        std::optional<float> ratio, float r);
Crop resize_crop_axis(const Crop& crop, std::size_t corner, FramePoint target,
                      std::optional<float> ratio, float r);
// A new unrotated crop from the press point to `pointer`.
Crop new_crop(FramePoint press, FramePoint pointer, std::optional<float> ratio, float r);
// The crop at press turned by the pointer's angle about its centre, shrunk to
// fit the frame.
Crop rotate_crop(const Crop& crop, FramePoint press, FramePoint pointer, float r);

// The crop a drag gives at `pointer` (fractions of the photo rectangle).
Crop drag_crop(const CropDrag& drag, FramePoint pointer, std::optional<float> ratio, float r);


// ---- Crop panel geometry -----------------------------------------------------------

// Shrinks the crop about its centre until, turned by `angle` degrees, it fits
// a frame of aspect `f`; never grows it. The result carries `angle`.
Crop fit_crop_to_frame(const Crop& crop, float angle, float f);

// The largest crop of aspect `ratio` centred in a frame of aspect `f`, fitted
// for `angle` (clamped to the angle limit).
Crop aspect_crop(float ratio, float angle, float f);

// The active photo's turned frame aspect (1.5 while its size is unknown).
float active_frame_aspect(const StudioApp& app);

// Turns the active photo, and with "Edit selected photos together" every
// selected photo, by a quarter turn with its crop; leaves the crop tool first.
void rotate_selected_quarter_turn(StudioApp& app, bool clockwise);

// ---- Widgets ---------------------------------------------------------------------------

struct ImageViewInput {
  bool photo_ready = false;  // the active photo's preview is the engine's source
  Adjustments shown;         // the active photo's settings (defaults without one)
  ScreenRect placement;      // where the photo is centred and fitted
  bool benchmark_running = false;
};

// The image view in the remaining area of the current window. The window
// should not scroll with the mouse wheel: the wheel zooms the photo.
void show_image_view(StudioApp& app, shell::Frame& frame, const ImageViewInput& input);

// The crop overlay over `photo` (the photo's screen rectangle); run by the
// image view in the crop tool, with its interaction state.
struct ViewPointer {
  bool hovered = false;
  bool drag_started = false;  // the primary press on the view came this frame
  bool dragging = false;      // the primary button is held on the view
  bool drag_stopped = false;  // released this frame
  std::optional<ImVec2> position;
  ImVec2 press_position;
  bool space_held = false;
};
void show_crop_overlay(StudioApp& app, shell::Frame& frame, const ScreenRect& photo, float r,
                       const ViewPointer& pointer);
// The overlay's first layer: everything of `photo` outside the crop, and
// nothing inside it, dimmed once.
void draw_crop_dimming(ImDrawList* list, const ScreenRect& photo, const Crop& crop, float r);

// The Prepare crop panel; `enabled` false disables every widget of it.
void show_crop_panel(StudioApp& app, bool enabled);
void show_rotate_buttons(StudioApp& app);
// The six selectable aspect entries; true when one was chosen.
bool show_crop_aspect_options(std::uint64_t& aspect);
// Focus mode's "Return to Develop" row.
void show_return_to_develop(StudioApp& app);

}  // namespace quorl::ui
