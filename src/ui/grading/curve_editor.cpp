// The point-curve editor: hit testing, the pointer rules, drawing, the
// inline panel and the larger window.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/commands.h"
#include "library/library.h"
#include "toolkit/toolkit.h"
#include "ui/grading/grading_ui.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// Edits one channel's tone curve with the pointer or with number fields, inline or in a larger
// window. In a frame, curve_editor reserves a rectangle, read_pointer turns the toolkit's state
// into a CurvePointer, apply_curve_pointer changes the curve and the CurveEditState, and
// draw_curve_editor then shows the result. Curve points live in a unit square with y pointing up,
// while the screen's y points down, so curve_to_screen and screen_to_curve do the flipping. Both
// places share one CurveEditState, whose selected point and drag are indices into the current
// channel's points and must be cleared when that channel changes.
inline constexpr std::array<ImU32, 4> CHANNEL_COLOURS = {
    IM_COL32(220, 220, 220, 255), IM_COL32(240, 120, 120, 255), IM_COL32(120, 220, 140, 255),
    IM_COL32(120, 165, 245, 255)};
inline constexpr ImU32 EDITOR_FILL = IM_COL32(14, 17, 23, 255);
inline constexpr ImU32 GRID_LINE = IM_COL32(42, 42, 42, 255);
inline constexpr ImU32 DIAGONAL = IM_COL32(75, 75, 75, 255);
inline constexpr float POINT_RADIUS = 4.0f;
inline constexpr float SELECTED_POINT_RADIUS = 5.5f;
inline constexpr float FIELD_DRAG_SPEED = 0.002f;

// Adding to the index instead of subtracting from the count keeps an empty curve from wrapping
// around. With 5 points, indices 1 to 3 are interior.
bool interior(const Curve& curve, std::size_t index) {
  return index > 0 && index + 1 < curve.count;
}

// A press that missed every point inserts one there; `selected` follows.
std::optional<std::size_t> grab_or_insert(Curve& curve, const ScreenRect& plot, ImVec2 at) {
  if (auto hit = hit_test_curve_point(plot, at, curve)) return hit;
  // A press in the margin around the plot is clamped, so it inserts on the nearest edge. The
  // insertion may yield no index, and the caller's selection is then empty.
  return insert_curve_point(curve, screen_to_curve(plot, at));
}

// The larger editor leaves 70 points of height for the rows below it, within 220 to 500: 400
// available gives 330, and 250 gives 220. The inline one is square up to 340 points, then only
// grows wider, so 300 available gives 300 by 300 and 450 gives 450 by 340.
ImVec2 editor_size(bool expanded) {
  const ImVec2 available = ImGui::GetContentRegionAvail();
  if (expanded) {
    const float width = std::min(available.x, 900.0f);
    return ImVec2(width, std::min(500.0f, std::max(220.0f, available.y - 70.0f)));
  }
  const float width = std::min(available.x, 500.0f);
  return ImVec2(width, std::min(width, 340.0f));
}

void draw_curve_editor(ImDrawList* list, const toolkit::Rect& box, const ScreenRect& plot,
                       const Curve& curve, ImU32 colour, std::optional<std::size_t> selected) {
  list->AddRectFilled(box.min, box.max, EDITOR_FILL, 4.0f);
  const float w = plot.max_x - plot.min_x;
  const float h = plot.max_y - plot.min_y;
  for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
    const float x = plot.min_x + t * w;
    list->AddLine(ImVec2(x, plot.max_y), ImVec2(x, plot.min_y), GRID_LINE, 1.0f);
    const float y = plot.max_y - t * h;
    list->AddLine(ImVec2(plot.min_x, y), ImVec2(plot.max_x, y), GRID_LINE, 1.0f);
  }
  list->AddLine(ImVec2(plot.min_x, plot.max_y), ImVec2(plot.max_x, plot.min_y), DIAGONAL, 1.0f);
  std::array<ImVec2, CURVE_DRAW_SAMPLES> line;
  for (std::size_t i = 0; i < CURVE_DRAW_SAMPLES; ++i) {
    // 129 samples make 128 steps, so sample 64 lies at 0.5. The last one is set to exactly 1 so
    // that the line reaches the right edge.
    const float x = i + 1 == CURVE_DRAW_SAMPLES ? 1.0f : float(i) / float(CURVE_DRAW_SAMPLES - 1);
    line[i] = curve_to_screen(plot, CurvePoint{x, evaluate_curve(curve, x)});
  }
  list->AddPolyline(line.data(), int(line.size()), colour, ImDrawFlags_None, 2.0f);
  for (std::size_t i = 0; i < curve.count; ++i) {
    const float radius = selected == i ? SELECTED_POINT_RADIUS : POINT_RADIUS;
    list->AddCircleFilled(curve_to_screen(plot, curve.points[i]), radius, colour, 16);
  }
}

// The toolkit's report for the editor rectangle as the pointer rules read it.
CurvePointer read_pointer(bool released_over, ImGuiID id) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID dragging_key = id + 1;
  const bool was_dragging = storage->GetBool(dragging_key, false);
  CurvePointer pointer;
  // ImGui counts a held button as dragging only once the pointer has passed its drag threshold, so
  // a slightly shaky click remains a click.
  pointer.dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  pointer.drag_started = pointer.dragging && !was_dragging;
  pointer.drag_stopped = was_dragging && !pointer.dragging;
  // On the frame that ends a drag the button is released too. Without the second test that release
  // would count as a click and could insert a point.
  pointer.clicked = released_over && !was_dragging;
  pointer.secondary_clicked = ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  if (ImGui::IsMousePosValid(&io.MousePos)) pointer.position = io.MousePos;
  // The drag is noticed some distance after the press, so the place of the press is passed along
  // for finding the point that was meant.
  const ImVec2 origin = io.MouseClickedPos[ImGuiMouseButton_Left];
  if (ImGui::IsMousePosValid(&origin)) pointer.press_origin = origin;
  pointer.shift = io.KeyShift;
  // Stored last, because the tests above need the value of the previous frame.
  storage->SetBool(dragging_key, pointer.dragging);
  return pointer;
}

void curve_editor(StudioApp& app, Curve& curve) {
  CurveEditState& state = app.curve_edit;
  const ImVec2 size = editor_size(app.curves_expanded);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // ImGui does not accept an invisible button of zero size and gives a negative size another
  // meaning, hence the minimum of 1.
  const bool released_over = ImGui::InvisibleButton(
      "curve-editor", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
      ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  toolkit::note_widget("curve-editor");
  const toolkit::Rect box{min, ImVec2(min.x + size.x, min.y + size.y)};
  const ScreenRect plot{box.min.x + CURVE_PLOT_MARGIN, box.min.y + CURVE_PLOT_MARGIN,
                        box.max.x - CURVE_PLOT_MARGIN, box.max.y - CURVE_PLOT_MARGIN};
  state.plot_rect = plot;
  // The right button also releases the toolkit's button; only the primary's
  // release is a click.
  const bool primary_release = released_over && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  // The pointer is applied before drawing, so a moved or inserted point shows in this frame.
  apply_curve_pointer(state, curve, plot, read_pointer(primary_release, toolkit::last_item_id()),
                      app.preferences.fine_drag);
  draw_curve_editor(ImGui::GetWindowDrawList(), box, plot, curve,
                    CHANNEL_COLOURS[app.curve_channel], state.selected);
}

void show_channel_labels(StudioApp& app) {
  for (std::uint64_t channel = 0; channel < 4; ++channel) {
    if (channel > 0) ImGui::SameLine();
    const char* label = CURVE_CHANNEL_LABELS[channel];
    if (noted_selectable(label, app.curve_channel == channel)) {
      // The selection and the drag index the old channel's points and would name unrelated points
      // on the new one.
      app.curve_channel = channel;
      app.curve_edit.selected.reset();
      app.curve_edit.drag.reset();
    }
  }
}

void show_curve_channel_row(StudioApp& app) {
  show_channel_labels(app);
  ImGui::SameLine();
  if (noted_button("Expand")) app.curves_expanded = true;
  if (ImGui::IsItemHovered()) {
    hover_text("Open a larger curve editor without an overlapping scrollbar");
  }
}

void show_curve_point_editor(Curve& curve, std::size_t index, bool enabled,
                             CurveEditState& state) {
  // The fields work on a copy, and a change goes through move_curve_point instead of being written
  // into the array.
  CurvePoint point = curve.points[index];
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("In");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(80.0f);
  bool changed = ImGui::DragFloat("##in", &point.x, FIELD_DRAG_SPEED, 0.0f, 1.0f, "%.3f",
                                  ImGuiSliderFlags_AlwaysClamp);
  toolkit::note_widget("curve-in");
  ImGui::SameLine();
  ImGui::TextUnformatted("Out");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(80.0f);
  changed |= ImGui::DragFloat("##out", &point.y, FIELD_DRAG_SPEED, 0.0f, 1.0f, "%.3f",
                              ImGuiSliderFlags_AlwaysClamp);
  toolkit::note_widget("curve-out");
  if (changed && enabled) move_curve_point(curve, index, point);
  ImGui::SameLine();
  ImGui::BeginDisabled(!enabled || !interior(curve, index));
  if (noted_button("Remove")) {
    // Removing a point shifts the indices after it, so the selection is dropped rather than left
    // on its neighbour.
    remove_curve_point(curve, index);
    state.selected.reset();
  }
  ImGui::EndDisabled();
}

// The stored selection can outlive its point, for instance when a reset leaves fewer points, so it
// is checked against the count. With selection 4 on a curve of 2 points the row is disabled and
// shows point 0.
void show_curve_point_row(CurveEditState& state, Curve& curve) {
  const bool enabled = state.selected && *state.selected < curve.count;
  const std::size_t index = enabled ? *state.selected : 0;
  ImGui::BeginDisabled(!enabled);
  show_curve_point_editor(curve, index, enabled, state);
  ImGui::EndDisabled();
}

void show_curve_reset_buttons(CurveEditState& state, Curves& curves, std::uint64_t channel) {
  if (noted_button("Reset channel")) {
    curves[channel] = default_curve();
    state.selected.reset();
  }
  ImGui::SameLine();
  if (noted_button("Reset all curves")) {
    state.selected.reset();
    curves.fill(default_curve());
  }
}

}  // namespace

Curve default_curve() { return Curve{}; }

// On a plot from y 100 to y 300, a point at 0.25 lands on 300 - 0.25 * 200 = 250.
ImVec2 curve_to_screen(const ScreenRect& plot, CurvePoint point) {
  return ImVec2(plot.min_x + point.x * (plot.max_x - plot.min_x),
                plot.max_y - point.y * (plot.max_y - plot.min_y));
}

// The inverse of curve_to_screen within the plot, which must have a width and height above zero
// because both divide. On a plot from y 100 to y 300, 250 gives 0.25, while 310 lies below the
// plot and gives 0.
CurvePoint screen_to_curve(const ScreenRect& plot, ImVec2 position) {
  const float w = plot.max_x - plot.min_x;
  const float h = plot.max_y - plot.min_y;
  return CurvePoint{std::clamp((position.x - plot.min_x) / w, 0.0f, 1.0f),
                    std::clamp((plot.max_y - position.y) / h, 0.0f, 1.0f)};
}

std::optional<std::size_t> hit_test_curve_point(const ScreenRect& plot, ImVec2 position,
                                                const Curve& curve) {
  std::optional<std::size_t> best;
  float best_distance = 0.0f;
  for (std::size_t i = 0; i < curve.count; ++i) {
    const ImVec2 at = curve_to_screen(plot, curve.points[i]);
    // Measured on the screen, not in curve units, so the reach is a circle even when the plot is
    // wider than it is high.
    const float d = std::hypot(at.x - position.x, at.y - position.y);
    if (!(d <= CURVE_HIT_RADIUS)) continue;  // also skips a distance that is not finite
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// The steps run in a fixed order: start a drag, move its point, end it, then the right button,
// then a click. The start comes first because the frame that starts a drag already moves the
// point.
void apply_curve_pointer(CurveEditState& state, Curve& curve, const ScreenRect& plot,
                         const CurvePointer& pointer, float fine_drag) {
  if (pointer.drag_started) {
    if (const auto press = pointer.press_origin ? pointer.press_origin : pointer.position) {
      state.selected = grab_or_insert(curve, plot, *press);
      state.drag.reset();
      if (state.selected) {
        // The point's own place is kept with the place of the press, so grabbing a point off its
        // centre does not make it jump to the pointer.
        state.drag = CurveDrag{*state.selected, {press->x, press->y}, curve.points[*state.selected]};
      }
    }
  }
  if (pointer.dragging && state.drag && pointer.position) {
    const float factor = pointer.shift ? fine_drag : 1.0f;
    const CurveDrag& drag = *state.drag;
    const float w = plot.max_x - plot.min_x;
    const float h = plot.max_y - plot.min_y;
    // The place is worked out from the whole way since the press, not added up frame by frame, so
    // rounding does not build up. On a plot 200 wide, 50 to the right adds 0.25, or 0.05 with
    // Shift and a fine_drag of 0.2. The y term is subtracted because the screen's y grows
    // downwards.
    move_curve_point(curve, drag.index,
                     CurvePoint{drag.start.x + (pointer.position->x - drag.origin[0]) / w * factor,
                                drag.start.y - (pointer.position->y - drag.origin[1]) / h * factor});
  }
  if (pointer.drag_stopped) state.drag.reset();
  if (pointer.secondary_clicked && pointer.position) {
    if (const auto hit = hit_test_curve_point(plot, *pointer.position, curve)) {
      remove_curve_point(curve, *hit);  // refuses the first and the last point
      state.selected.reset();
      // Leaving here keeps a click in the same frame from inserting a point where one was just
      // removed.
      return;
    }
  }
  if (pointer.clicked && pointer.position) {
    state.selected = grab_or_insert(curve, plot, *pointer.position);
  }
}

void show_curves_panel(StudioApp& app, Curves& curves) {
  CurveEditState& state = app.curve_edit;
  show_curve_channel_row(app);
  // Looked up after the channel row, which may have switched the channel in this frame.
  Curve& curve = curves[app.curve_channel];
  // Also true in the frame in which Expand is clicked, so the inline editor gives way at once and
  // this panel does not work on the shared state beside the window.
  if (app.curves_expanded) {
    ImGui::TextUnformatted("Curve editor is open in a larger window.");
  } else {
    curve_editor(app, curve);
  }
  show_curve_point_row(state, curves[app.curve_channel]);
  small_text("Click to add \xC2\xB7 drag to move \xC2\xB7 right-click to remove");
  show_curve_reset_buttons(state, curves, app.curve_channel);
}

void show_expanded_curves(StudioApp& app, Curves& curves) {
  show_channel_labels(app);
  curve_editor(app, curves[app.curve_channel]);
  small_text("Drag points \xC2\xB7 Shift for precision \xC2\xB7 right-click removes an interior point");
  if (noted_button("Reset this channel")) {
    curves[app.curve_channel] = default_curve();
    app.curve_edit.selected.reset();
  }
}

void show_expanded_curves_window(StudioApp& app) {
  if (!app.curves_expanded) return;
  Photo* photo = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
  if (!photo) {
    // The flag is dropped as well, so the window does not reappear by itself once a photo is
    // active again.
    app.curves_expanded = false;
    return;
  }
  const PhotoId id = photo->id;
  Adjustments copy = photo->edits;
  bool open = true;
  ImGui::SetNextWindowSize(ImVec2(620.0f, 620.0f), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Point curves###expanded-curves", &open)) show_expanded_curves(app, copy.curves);
  // ImGui wants End after Begin whatever Begin returned, also for a collapsed window.
  ImGui::End();
  app.curves_expanded = open;
  // The window's content may have changed the active photo; then the copy
  // belongs to no one.
  photo = app.library.active == id ? find_photo(app.library, id) : nullptr;
  // Without a change in the curves nothing is written, so merely having the window open does not
  // clear preset_undo.
  if (!photo || curves_equal(copy.curves, photo->edits.curves)) return;
  write_to_active_and_selected(app, copy);
  app.preset_undo.clear();
}

}  // namespace quorl::ui
