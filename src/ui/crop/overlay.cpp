// The crop overlay: drags that write the active photo's crop, the cursor
// and the drawing over the photo.
#include <cmath>
#include <cstdio>

#include "ui/crop/crop.h"
#include "ui/crop/detail.h"

namespace quorl::ui {
namespace {

// Turns the pointer's state over the photo into a new crop, then paints that crop in the same
// frame. A press on a handle stores a drag in app.crop_drag, later frames work out the crop from
// that stored start, and the release clears it. Pointer positions go through to_frame before they
// meet the crop, and crop points come back through to_screen for drawing. The drawing runs last,
// so the outline, brackets and knob show the crop just written.
constexpr ImU32 LIME = IM_COL32(205, 250, 42, 255);
constexpr float BRACKET_ARM = 20.0f;
constexpr float KNOB_RADIUS = 8.0f;
constexpr float KNOB_RING_RADIUS = 10.0f;
constexpr float ANGLE_TEXT_SIZE = 12.0f;

bool differs(const Crop& a, const Crop& b) {
  // A NaN differs from everything, itself included.
  return !(a.angle == b.angle && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height);
}

shell::Cursor cursor_for(CropDragKind kind, std::uint8_t corner, bool dragging) {
  switch (kind) {
    case CropDragKind::Move:
    case CropDragKind::Rotate:
      return dragging ? shell::Cursor::Grabbing : shell::Cursor::Grab;
    case CropDragKind::Resize:
      // Corners are numbered round the crop, so opposite ones share parity: 0 and 2 get one
      // diagonal, 1 and 3 the other. The crop's angle plays no part.
      return corner % 2 == 0 ? shell::Cursor::ResizeNwSe : shell::Cursor::ResizeNeSw;
    case CropDragKind::New:
      return shell::Cursor::Crosshair;
    case CropDragKind::None:
      break;
  }
  return shell::Cursor::Gui;
}

ImVec2 plus(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 minus(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
ImVec2 times(ImVec2 a, float k) { return ImVec2(a.x * k, a.y * k); }
float length(ImVec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }

void draw_overlay(ImDrawList* list, const ScreenRect& photo, const Crop& crop, float r,
                  std::optional<std::uint8_t> highlighted) {
  ImVec2 corners[4];
  for (std::size_t i = 0; i < 4; ++i) corners[i] = to_screen(photo, crop_corner(crop, i, r));

  // 1. Dimming.
  draw_crop_dimming(list, photo, crop, r);

  // 2. Outline, 3. thirds.
  list->AddPolyline(corners, 4, IM_COL32_WHITE, ImDrawFlags_Closed, 1.5f);
  const ImU32 thirds = detail::premultiplied(90, 90, 90, 90);
  for (float t : {1.0f / 3.0f, 2.0f / 3.0f}) {
    // Both ends are measured in the same direction, from corner 0 towards 1 and from 3 towards 2,
    // so the lines turn with the crop.
    list->AddLine(plus(corners[0], times(minus(corners[1], corners[0]), t)),
                  plus(corners[3], times(minus(corners[2], corners[3]), t)), thirds, 1.0f);
    list->AddLine(plus(corners[0], times(minus(corners[3], corners[0]), t)),
                  plus(corners[1], times(minus(corners[2], corners[1]), t)), thirds, 1.0f);
  }

  // 4. Corner brackets.
  const ImU32 shadow = detail::premultiplied(0, 0, 0, 180);
  for (std::size_t i = 0; i < 4; ++i) {
    // The next and previous corners; adding 3 avoids a negative index, so corner 0 gets 1 and 3.
    for (std::size_t neighbour : {(i + 1) % 4, (i + 3) % 4}) {
      const ImVec2 d = minus(corners[neighbour], corners[i]);
      const float n = length(d);
      // A side of zero length keeps its zero vector, which avoids dividing by zero.
      const ImVec2 arm = n > 0.0f ? times(d, BRACKET_ARM / n) : d;
      const ImVec2 end = plus(corners[i], arm);
      list->AddLine(corners[i], end, shadow, 5.0f);
      // An empty highlighted equals no index, so all brackets stay white then.
      list->AddLine(corners[i], end, highlighted == i ? LIME : IM_COL32_WHITE, 3.0f);
    }
  }

  // 5. The rotate knob with the angle.
  const ImVec2 top = to_screen(photo, crop_top_middle(crop, r));
  const ImVec2 centre = to_screen(photo, crop_centre(crop));
  const ImVec2 towards = minus(centre, top);
  const float n = length(towards);
  // When the top middle and the centre coincide, towards is zero and the knob lands on the top
  // middle; the test only prevents a division by zero.
  const ImVec2 knob = plus(top, times(towards, n > 0.0f ? CROP_ROTATE_HANDLE_OFFSET / n
                                                        : CROP_ROTATE_HANDLE_OFFSET));
  list->AddLine(top, knob, IM_COL32_WHITE, 1.5f);
  list->AddCircleFilled(knob, KNOB_RADIUS, LIME);
  list->AddCircle(knob, KNOB_RING_RADIUS, shadow, 0, 1.5f);
  char angle_text[32];
  std::snprintf(angle_text, sizeof angle_text, "%.1f°", double(crop.angle));
  detail::draw_text(list, ANGLE_TEXT_SIZE, ImVec2(knob.x + 15.0f, knob.y), detail::Align::Start,
                    detail::Align::Centre, IM_COL32_WHITE, angle_text);
}

}  // namespace

void draw_crop_dimming(ImDrawList* list, const ScreenRect& photo, const Crop& crop, float r) {
  const ImVec2 outer[4] = {ImVec2(photo.min_x, photo.min_y), ImVec2(photo.max_x, photo.min_y),
                           ImVec2(photo.max_x, photo.max_y), ImVec2(photo.min_x, photo.max_y)};
  ImVec2 inner[4];
  for (std::size_t i = 0; i < 4; ++i) inner[i] = to_screen(photo, crop_corner(crop, i, r));
  const ImU32 dim = detail::premultiplied(0, 0, 0, 155);
  const ImVec2 white_uv = ImGui::GetFontTexUvWhitePixel();
  // Four bands of two triangles need 24 indices, over 8 shared vertices. These counts must match
  // the writes below exactly.
  list->PrimReserve(24, 8);
  // Read after the reservation, which may restart the numbering, and before the writes, which
  // advance it.
  const ImDrawIdx base = ImDrawIdx(list->_VtxCurrentIdx);
  for (const ImVec2& p : outer) list->PrimWriteVtx(p, white_uv, dim);
  for (const ImVec2& p : inner) list->PrimWriteVtx(p, white_uv, dim);
  // The sign tells on which side of the line a-b the point p lies; zero means on it.
  const auto side = [](ImVec2 a, ImVec2 b, ImVec2 p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  };
  // The band along side l is the quadrilateral (outer l, outer l+1, inner
  // l+1, inner l). A turned crop makes it concave at one inner corner, and a
  // diagonal from the other inner corner would then run through the crop:
  // the diagonal from outer l is taken only where it parts the other two
  // corners, else the one from outer l+1.
  for (int l = 0; l < 4; ++l) {
    const int next = (l + 1) % 4;
    const ImVec2 a = outer[l], b = outer[next], c = inner[next], d = inner[l];
    // With a (0,0), b (100,0), c (80,20) and d (20,20) the sides are -2000 and 1200: b and d are
    // parted, so for l = 0 the triangles are 0,1,5 and 0,5,4.
    const bool from_a = side(a, c, b) * side(a, c, d) <= 0.0f;
    const int tri[6] = {l, next, 4 + next, l, 4 + next, 4 + l};
    const int other[6] = {l, next, 4 + l, next, 4 + next, 4 + l};
    for (int index : from_a ? tri : other) list->PrimWriteIdx(ImDrawIdx(base + index));
  }
}

void show_crop_overlay(StudioApp& app, shell::Frame& frame, const ScreenRect& photo, float r,
                       const ViewPointer& pointer) {
  Photo* active = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
  if (!active) return;
  const std::optional<float> ratio = crop_aspect_ratio(app.crop_aspect, r);

  if (pointer.drag_started) {
    // Tested where the button went down, because the pointer may have left the handle by the time
    // the movement counts as a drag.
    const CropHit hit = hit_test_crop_handle(photo, active->edits.crop, r, pointer.press_position,
                                             pointer.space_held);
    if (hit.kind != CropDragKind::None) {
      // The crop at the press is kept so that each frame starts from it again, and rounding or
      // rejected steps don't build up.
      app.crop_drag =
          CropDrag{hit.kind, hit.corner, to_frame(photo, pointer.press_position), active->edits.crop};
    }
  }
  // The release frame is included because dragging is already false there, and its last movement
  // would otherwise be lost.
  if ((pointer.dragging || pointer.drag_stopped) && app.crop_drag.kind != CropDragKind::None &&
      pointer.position) {
    const Crop result = drag_crop(app.crop_drag, to_frame(photo, *pointer.position), ratio, r);
    // A result that fails validation leaves the last accepted crop in place, and the drag goes on.
    if (validate_crop(result)) {
      active->edits.crop = result;
      // A drag that still gives the crop it started from keeps the preset undo.
      if (differs(result, app.crop_drag.crop_at_press)) app.preset_undo.clear();
    }
  }
  // Comes after the update, which needs the stored drag, and outside its position test, so a
  // release without a valid pointer position ends the drag too.
  if (pointer.drag_stopped) app.crop_drag = CropDrag{};

  std::optional<std::uint8_t> highlighted;
  // A running drag keeps its cursor and highlight wherever the pointer goes; handles are tested
  // under the pointer only when none is running.
  if (app.crop_drag.kind != CropDragKind::None) {
    frame.set_cursor(cursor_for(app.crop_drag.kind, app.crop_drag.corner, true));
    if (app.crop_drag.kind == CropDragKind::Resize) highlighted = app.crop_drag.corner;
  } else if (pointer.hovered && pointer.position) {
    const CropHit hit =
        hit_test_crop_handle(photo, active->edits.crop, r, *pointer.position, pointer.space_held);
    if (hit.kind != CropDragKind::None) frame.set_cursor(cursor_for(hit.kind, hit.corner, false));
    if (hit.kind == CropDragKind::Resize) highlighted = hit.corner;
  }
  draw_overlay(ImGui::GetWindowDrawList(), photo, active->edits.crop, r, highlighted);
}

}  // namespace quorl::ui
