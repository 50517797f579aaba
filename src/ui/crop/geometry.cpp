// The image view's and the crop overlay's maths, free of any GUI state.
#include <algorithm>
#include <cmath>

#include "ui/crop/crop.h"

namespace quorl::ui {
namespace {

constexpr float RADIANS_PER_DEGREE = 0.017453292f;
constexpr float DEGREES_PER_RADIAN = 57.29578f;

// Lower bound first, so a NaN ends at the upper bound's side the way
// max(lo, min(hi, v)) does, and lo > hi never happens here.
float clamp_to(float v, float lo, float hi) { return std::max(lo, std::min(hi, v)); }

// At least `least`; NaN becomes `least` too.
float at_least(float v, float least) { return v >= least ? v : least; }

bool left_side_moves(std::size_t corner) { return corner == 0 || corner == 3; }
bool top_side_moves(std::size_t corner) { return corner == 0 || corner == 1; }

// Fits (width, height) to the locked aspect by shrinking one side.
void lock_aspect(float& width, float& height, std::optional<float> ratio, float r) {
  if (!ratio) return;
  // The ratio is in pixels while the sides are fractions of the frame, so it is divided by the
  // frame's aspect. A square in a 1.5 frame gives t = 0.667, and sides of 0.6 × 0.6 become 0.4 ×
  // 0.6. Neither side grows, so a box that was inside its limits stays there. Both sides must be
  // positive on entry.
  const float t = *ratio / r;
  if (width / height <= t) {
    height = width / t;
  } else {
    width = t * height;
  }
}

// The crop-frame offset of a local offset (du, dv) rotated by `angle` degrees
// in true pixel proportions.
FramePoint rotate_offset(float du, float dv, float angle, float r) {
  const float a = angle * RADIANS_PER_DEGREE;
  const float c = std::cos(a);
  const float s = std::sin(a);
  // Fractions of the width and of the height are different lengths, so r converts between them.
  // With r = 1.5, an offset of 0.2 across turned by 90 degrees becomes 0.3 down: 300 pixels either
  // way in a 1500 × 1000 frame. As v grows downwards, a positive angle turns clockwise.
  return {du * c - dv * s / r, du * r * s + dv * c};
}

// In the corner order of crop_corner; subtracting 0.5 gives the offset from the crop's centre in
// units of its sides.
constexpr float CORNER_LOCAL[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

}  // namespace

// ---- View -------------------------------------------------------------------------

Rect crop_rect_in_view(const Adjustments& settings, std::uint32_t width, std::uint32_t height) {
  const Crop& crop = settings.crop;
  // Written as a negated equality so that a NaN angle counts as rotated and skips the pixel
  // snapping.
  if (!(crop.angle == 0.0f)) return {crop.x, crop.y, crop.width, crop.height};
  const bool odd = settings.rotation % 2 == 1;
  // The crop is stored against the turned photo, so an odd number of quarter turns swaps the
  // sides: 6000 × 4000 is cut as 4000 × 6000.
  const std::uint32_t turned_w = odd ? height : width;
  const std::uint32_t turned_h = odd ? width : height;
  const PixelRect pixels = crop_pixel_rect(crop, turned_w, turned_h);
  // At least 1, so a source size of zero does not divide by zero.
  const float w = float(std::max<std::uint32_t>(turned_w, 1));
  const float h = float(std::max<std::uint32_t>(turned_h, 1));
  return {float(pixels.x) / w, float(pixels.y) / h, float(pixels.width) / w,
          float(pixels.height) / h};
}

float fit_view_scale(float width, float height, float shown_width, float shown_height) {
  // A placement narrower than its two margins still counts as 1 point and gives a positive scale.
  // For 1032 × 832 points and 4000 × 2000 pixels the quotients are 0.25 and 0.4, and the smaller
  // one shows the whole photo.
  const float qx = std::max(width - 2.0f * FIT_MARGIN, 1.0f) / shown_width;
  const float qy = std::max(height - 2.0f * FIT_MARGIN, 1.0f) / shown_height;
  // std::min would pass on a NaN in its first argument but not in its second, hence the check. If
  // both are NaN the scale ends at MIN_VIEW_SCALE; a shown size of zero gives infinity and ends at
  // MAX_VIEW_SCALE.
  const float q = std::isnan(qx) ? qy : std::min(qx, qy);
  return std::min(MAX_VIEW_SCALE, std::max(MIN_VIEW_SCALE, q));
}

void zoom_view_about(ViewTransform& view, float factor, ImVec2 pointer, ImVec2 centre) {
  if (!std::isfinite(factor) || !(factor > 0.0f)) return;
  const float s = view.scale;
  const float scaled = std::min(MAX_VIEW_SCALE, std::max(MIN_VIEW_SCALE, factor * s));
  const float dx = pointer.x - centre.x;
  const float dy = pointer.y - centre.y;
  // Uses the ratio after clamping, not the factor, so zooming on at a limit does not make the
  // photo drift. With the pointer 100 points right of the centre, a pan of 20 and the scale going
  // from 1 to 2, the pan becomes 100 − 2 × 80 = −60. The old scale must not be zero.
  view.pan[0] = dx - (scaled / s) * (dx - view.pan[0]);
  view.pan[1] = dy - (scaled / s) * (dy - view.pan[1]);
  view.scale = scaled;
  view.auto_fit = false;
}

float scroll_zoom_factor(float notches, float zoom_speed) {
  // The exponential makes opposite scrolls cancel: at a speed of 0.002 one notch gives about 1.105
  // and one back about 0.905. A result that overflows to infinity or underflows to zero is ignored
  // by zoom_view_about.
  return std::exp(notches * SCROLL_POINTS_PER_NOTCH * zoom_speed);
}

// ---- Aspect choices ----------------------------------------------------------------

std::string_view crop_aspect_label(std::uint64_t aspect) {
  // The order is that of CropAspect and of the cases in crop_aspect_ratio; the three must change
  // together.
  static constexpr std::string_view labels[CROP_ASPECT_COUNT] = {
      "Free", "Original", "1 : 1", "3 : 2", "4 : 5", "16 : 9"};
  return aspect < CROP_ASPECT_COUNT ? labels[aspect] : labels[0];
}

std::optional<float> crop_aspect_ratio(std::uint64_t aspect, float r) {
  switch (aspect) {
    case 1: return r;
    case 2: return 1.0f;
    case 3: return 1.5f;
    case 4: return 0.8f;
    case 5: return 16.0f / 9.0f;
    default: return std::nullopt;
  }
}

// ---- Crop points -------------------------------------------------------------------

FramePoint crop_centre(const Crop& crop) {
  return {crop.x + crop.width / 2.0f, crop.y + crop.height / 2.0f};
}

// The corner indexes the table unchecked and must be 0 to 3.
FramePoint crop_corner(const Crop& crop, std::size_t corner, float r) {
  const FramePoint c = crop_centre(crop);
  const FramePoint d = rotate_offset((CORNER_LOCAL[corner][0] - 0.5f) * crop.width,
                                     (CORNER_LOCAL[corner][1] - 0.5f) * crop.height, crop.angle, r);
  return {c[0] + d[0], c[1] + d[1]};
}

FramePoint crop_top_middle(const Crop& crop, float r) {
  const FramePoint c = crop_centre(crop);
  const FramePoint d = rotate_offset(0.0f, -0.5f * crop.height, crop.angle, r);
  return {c[0] + d[0], c[1] + d[1]};
}

ImVec2 to_screen(const ScreenRect& photo, FramePoint point) {
  return ImVec2(photo.min_x + point[0] * (photo.max_x - photo.min_x),
                photo.min_y + point[1] * (photo.max_y - photo.min_y));
}

// The photo rectangle must have a width and a height. The result is not clamped: a pointer left of
// the photo gives a negative u.
FramePoint to_frame(const ScreenRect& photo, ImVec2 point) {
  return {(point.x - photo.min_x) / (photo.max_x - photo.min_x),
          (point.y - photo.min_y) / (photo.max_y - photo.min_y)};
}

// ---- Hit test ------------------------------------------------------------------------

CropHit hit_test_crop_handle(const ScreenRect& photo, const Crop& crop, float r, ImVec2 point,
                             bool space_held) {
  const ImVec2 centre = to_screen(photo, crop_centre(crop));
  const ImVec2 top = to_screen(photo, crop_top_middle(crop, r));
  const float tx = centre.x - top.x;
  const float ty = centre.y - top.y;
  const float length = std::sqrt(tx * tx + ty * ty);
  // The knob lies 26 points from the top edge's midpoint towards the centre, inside the crop. When
  // the two points coincide tx and ty are zero, so the fallback merely avoids a division by zero.
  const float step = length > 0.0f ? CROP_ROTATE_HANDLE_OFFSET / length : CROP_ROTATE_HANDLE_OFFSET;
  const ImVec2 knob(top.x + step * tx, top.y + step * ty);
  const float kx = point.x - knob.x;
  const float ky = point.y - knob.y;
  // Tested first, so the knob wins where a small crop brings a corner's grab square or the border
  // band under it.
  if (std::sqrt(kx * kx + ky * ky) <= CROP_KNOB_HIT_RADIUS) return {CropDragKind::Rotate, 0};

  // The point in the crop's unrotated frame, turned about the centre on screen.
  const float a = crop.angle * RADIANS_PER_DEGREE;
  const float c = std::cos(a);
  const float s = std::sin(a);
  const float px = point.x - centre.x;
  const float py = point.y - centre.y;
  // Turning the point back by the crop's angle lets the corner and border tests below work on an
  // upright rectangle. Screen points are equally long both ways, so no aspect correction is needed
  // here.
  const ImVec2 q(centre.x + px * c + py * s, centre.y - px * s + py * c);

  const float half_w = crop.width * (photo.max_x - photo.min_x) / 2.0f;
  const float half_h = crop.height * (photo.max_y - photo.min_y) / 2.0f;
  const float x0 = centre.x - half_w, x1 = centre.x + half_w;
  const float y0 = centre.y - half_h, y1 = centre.y + half_h;

  std::optional<std::uint8_t> corner;
  float nearest = 0.0f;
  for (std::uint8_t i = 0; i < 4; ++i) {
    const float cx = CORNER_LOCAL[i][0] == 0 ? x0 : x1;
    const float cy = CORNER_LOCAL[i][1] == 0 ? y0 : y1;
    const float dx = q.x - cx;
    const float dy = q.y - cy;
    if (std::abs(dx) > CROP_GRAB_TOLERANCE || std::abs(dy) > CROP_GRAB_TOLERANCE) continue;
    const float distance = dx * dx + dy * dy;
    // On a small crop several grab squares overlap and the nearest corner wins: 10 points from the
    // left edge of a crop 30 points wide is also 20 from the right one, and the left is taken. On
    // a tie the lower index stays.
    if (!corner || distance < nearest) {
      corner = i;
      nearest = distance;
    }
  }
  if (corner) return {CropDragKind::Resize, *corner};

  const bool inside = q.x >= x0 && q.x <= x1 && q.y >= y0 && q.y <= y1;
  if (space_held && inside) return {CropDragKind::Move, 0};
  const float b = CROP_BORDER_BAND;
  const bool within_outer = q.x >= x0 - b && q.x <= x1 + b && q.y >= y0 - b && q.y <= y1 + b;
  // The band covers 8 points on both sides of the border, so 5 points inside moves the crop while
  // 12 points inside falls through to drawing a new one. A crop narrower than 16 points is all
  // band.
  const bool deep_inside = q.x - x0 >= b && x1 - q.x >= b && q.y - y0 >= b && y1 - q.y >= b;
  if (within_outer && !deep_inside) return {CropDragKind::Move, 0};

  auto in_photo = [&](ImVec2 p) {
    return p.x >= photo.min_x && p.x <= photo.max_x && p.y >= photo.min_y && p.y <= photo.max_y;
  };
  // Both the turned-back point and the real one must lie on the photo, so near the photo's corners
  // a rotated crop can leave spots where a press grabs nothing.
  if (!in_photo(q)) return {};
  if (in_photo(point)) return {CropDragKind::New, 0};
  return {};
}

// ---- Drags -------------------------------------------------------------------------

Crop move_crop(const Crop& crop, float du, float dv, float r) {
  const float a = crop.angle * RADIANS_PER_DEGREE;
  const float s = std::abs(std::sin(a));
  const float c = std::abs(std::cos(a));
  const float w = crop.width;
  const float h = crop.height;
  // Half the width of the box around the rotated crop, and no less than half the stored width, so
  // the unrotated rectangle stays in the frame too. Sides of 0.4 at 30 degrees with r = 1.5 give
  // 0.24, which keeps the centre between 0.24 and 0.76.
  const float hx = std::max(w / 2.0f, (h * s / r + w * c) / 2.0f);
  const float hy = std::max(h / 2.0f, (h * c + r * w * s) / 2.0f);
  // If the box is wider than the frame both limits become 0.5: the crop is centred and the lower
  // bound does not pass the upper one.
  const float cx = clamp_to(crop.x + w / 2.0f + du, std::min(hx, 0.5f), std::max(1.0f - hx, 0.5f));
  const float cy = clamp_to(crop.y + h / 2.0f + dv, std::min(hy, 0.5f), std::max(1.0f - hy, 0.5f));
  Crop moved = crop;
  moved.x = cx - w / 2.0f;
  moved.y = cy - h / 2.0f;
  return moved;
}

Crop resize_crop_axis(const Crop& crop, std::size_t corner, FramePoint target,
                      std::optional<float> ratio, float r) {
  const bool left = left_side_moves(corner);
  const bool top = top_side_moves(corner);
  const float fixed_x = left ? crop.x + crop.width : crop.x;
  const float fixed_y = top ? crop.y + crop.height : crop.y;
  // The dragged side stops CROP_MIN_SIDE short of the fixed one, so a corner pulled across its
  // opposite does not flip the crop.
  const float u = left ? clamp_to(target[0], 0.0f, std::max(fixed_x - CROP_MIN_SIDE, 0.0f))
                       : clamp_to(target[0], std::min(fixed_x + CROP_MIN_SIDE, 1.0f), 1.0f);
  const float v = top ? clamp_to(target[1], 0.0f, std::max(fixed_y - CROP_MIN_SIDE, 0.0f))
                      : clamp_to(target[1], std::min(fixed_y + CROP_MIN_SIDE, 1.0f), 1.0f);
  // When the fixed side lies on the frame's edge the range above closes to a point and the side
  // could be zero, which lock_aspect would divide by.
  float width = at_least(left ? fixed_x - u : u - fixed_x, 0.00001f);
  float height = at_least(top ? fixed_y - v : v - fixed_y, 0.00001f);
  lock_aspect(width, height, ratio, r);
  // The origin is worked out again from the fixed sides because lock_aspect may have shrunk the
  // box. With the right side fixed at 0.8 and the width cut from 0.4 to 0.333, x moves to 0.467.
  return {0.0f, left ? fixed_x - width : fixed_x, top ? fixed_y - height : fixed_y, width, height};
}

Crop resize_crop_corner(const Crop& crop, std::size_t corner, FramePoint target,
                        std::optional<float> ratio, float r) {
  if (crop.angle == 0.0f) return resize_crop_axis(crop, corner, target, ratio, r);
  const float a = crop.angle * RADIANS_PER_DEGREE;
  const float c = std::cos(a);
  const float s = std::sin(a);
  // Flipping bit 1 gives the diagonally opposite corner: 0 pairs with 2, and 1 with 3.
  const FramePoint anchor = crop_corner(crop, corner ^ 2u, r);
  const float dx = target[0] - anchor[0];
  const float dy = target[1] - anchor[1];
  const float sx = left_side_moves(corner) ? -1.0f : 1.0f;
  const float sy = top_side_moves(corner) ? -1.0f : 1.0f;
  // The drag vector is turned back into the crop's own axes, and the signs make outward positive.
  // Past the anchor the value is negative and ends at the minimum side.
  float width = at_least(sx * (dx * c + dy * s / r), CROP_MIN_SIDE);
  float height = at_least(sy * (dy * c - dx * r * s), CROP_MIN_SIDE);
  lock_aspect(width, height, ratio, r);

  // The crop of that size whose corner opposite the dragged one stays at the anchor.
  auto placed = [&](float w, float h) {
    // The anchor plus half the new diagonal, turned as rotate_offset does it.
    const float cx = anchor[0] + sx * w / 2.0f * c - sy * h / 2.0f * s / r;
    const float cy = anchor[1] + sy * h / 2.0f * c + r * sx * w / 2.0f * s;
    return Crop{crop.angle, cx - w / 2.0f, cy - h / 2.0f, w, h};
  };
  const Crop wanted = placed(width, height);
  if (crop_fits_source(wanted, r)) return wanted;
  float lo = 0.0f;
  float hi = 1.0f;
  // Bisects between the size at press (t = 0) and the wanted one (t = 1), keeping in lo the
  // largest step found to fit. 22 halvings narrow it to about 0.00000024 of the change.
  for (int step = 0; step < 22; ++step) {
    const float t = (lo + hi) / 2.0f;
    const Crop candidate =
        placed(crop.width + t * (width - crop.width), crop.height + t * (height - crop.height));
    if (crop_fits_source(candidate, r)) {
      lo = t;
    } else {
      hi = t;
    }
  }
  // No tried size fitted, so the crop stays exactly as it was.
  if (lo == 0.0f) return crop;
  return placed(crop.width + lo * (width - crop.width), crop.height + lo * (height - crop.height));
}

Crop new_crop(FramePoint press, FramePoint pointer, std::optional<float> ratio, float r) {
  float origin[2];
  float size[2];
  bool backward[2];
  for (int axis = 0; axis < 2; ++axis) {
    const float p0 = clamp_to(press[axis], 0.0f, 1.0f);
    const float p1 = clamp_to(pointer[axis], 0.0f, 1.0f);
    // A press on the far edge has no room ahead and must grow backwards even if the pointer has
    // not moved.
    backward[axis] = p1 < p0 || p0 == 1.0f;
    const float room = backward[axis] ? p0 : 1.0f - p0;
    // A press without movement gives a crop of CROP_MIN_SIDE, cut down if the press is even nearer
    // the edge.
    size[axis] = std::min(at_least(std::abs(p1 - p0), CROP_MIN_SIDE), room);
    origin[axis] = p0;
  }
  lock_aspect(size[0], size[1], ratio, r);
  for (int axis = 0; axis < 2; ++axis) {
    // Done after the aspect lock so that the pressed corner stays put: from 0.9 back to 0.3 the
    // free size is 0.6 and the origin 0.3, but a size locked to 0.4 starts at 0.5.
    if (backward[axis]) origin[axis] -= size[axis];
  }
  return {0.0f, origin[0], origin[1], size[0], size[1]};
}

Crop rotate_crop(const Crop& crop, FramePoint press, FramePoint pointer, float r) {
  const FramePoint c = crop_centre(crop);
  const float pointer_angle =
      std::atan2((pointer[1] - c[1]) / r, pointer[0] - c[0]) * DEGREES_PER_RADIAN;
  const float press_angle = std::atan2((press[1] - c[1]) / r, press[0] - c[0]) * DEGREES_PER_RADIAN;
  // Wraps the turn into −180 up to 180 so that crossing the ±180 seam does not spin the crop. From
  // 170 to −170 the sum is −160, then 200, then 20 degrees. fmod keeps the sign of its argument,
  // hence the added 360.
  float delta = std::fmod(pointer_angle - press_angle + 180.0f, 360.0f);
  if (delta < 0.0f) delta += 360.0f;
  delta -= 180.0f;
  const float angle = clamp_to(crop.angle + delta, -CROP_ANGLE_LIMIT, CROP_ANGLE_LIMIT);
  const float a = angle * RADIANS_PER_DEGREE;
  const float s = std::abs(std::sin(a));
  const float k = std::abs(std::cos(a));
  const float w = crop.width;
  const float h = crop.height;
  const float qx = std::min(c[0], 1.0f - c[0]) / ((h * s / r + w * k) / 2.0f);
  const float qy = std::min(c[1], 1.0f - c[1]) / ((r * w * s + h * k) / 2.0f);
  // The room from the centre to the nearest edge over the rotated half extent, taken on the
  // tighter axis. A full-frame crop at 45 degrees with r = 1.5 gets 0.85 and 0.57 and shrinks to
  // 0.57. The cap at 1 prevents growth and the floor keeps the sides positive.
  const float scale = std::min(1.0f, std::max(0.00001f, std::min(qx, qy)));
  const float sw = w * scale;
  const float sh = h * scale;
  return {angle, c[0] - sw / 2.0f, c[1] - sh / 2.0f, sw, sh};
}

Crop drag_crop(const CropDrag& drag, FramePoint pointer, std::optional<float> ratio, float r) {
  // Each frame starts again from the crop at press, so clamping and shrinking do not accumulate
  // and moving the pointer back undoes them.
  const Crop& k0 = drag.crop_at_press;
  switch (drag.kind) {
    case CropDragKind::Move:
      return move_crop(k0, pointer[0] - drag.press[0], pointer[1] - drag.press[1], r);
    case CropDragKind::Resize: {
      const FramePoint corner = crop_corner(k0, drag.corner, r);
      // The corner follows the pointer's movement, not its position, so grabbing slightly beside
      // it causes no jump: corner 0.5, press 0.52 and pointer 0.62 give 0.6.
      const FramePoint target = {pointer[0] + corner[0] - drag.press[0],
                                 pointer[1] + corner[1] - drag.press[1]};
      return resize_crop_corner(k0, drag.corner, target, ratio, r);
    }
    case CropDragKind::New:
      return new_crop(drag.press, pointer, ratio, r);
    case CropDragKind::Rotate:
      return rotate_crop(k0, drag.press, pointer, r);
    case CropDragKind::None:
      break;
  }
  return k0;
}

// ---- Crop panel --------------------------------------------------------------------

Crop fit_crop_to_frame(const Crop& crop, float angle, float f) {
  const float t = angle * RADIANS_PER_DEGREE;
  const float s = std::abs(std::sin(t));
  const float k = std::abs(std::cos(t));
  const float half_x = (crop.width * k + crop.height * s / f) / 2.0f;
  const float half_y = (f * crop.width * s + crop.height * k) / 2.0f;
  const FramePoint c = crop_centre(crop);
  // Divides the centre's distance to the nearest edge by half the rotated crop's extent on each
  // axis; below 1 means that it sticks out.
  const float q = std::min(std::min(c[0], 1.0f - c[0]) / half_x, std::min(c[1], 1.0f - c[1]) / half_y);
  const float scale = std::max(0.00001f, std::min(1.0f, q));
  const float w = crop.width * scale;
  const float h = crop.height * scale;
  return {angle, c[0] - w / 2.0f, c[1] - h / 2.0f, w, h};
}

Crop aspect_crop(float ratio, float angle, float f) {
  // The wanted aspect in frame fractions, where 1 is the frame's own shape. In a 1.5 frame 16 : 9
  // gives 1.185, so full width and a height of 0.844, while 4 : 5 gives 0.533 of the width at full
  // height.
  const float o = ratio / f;
  Crop rect;
  if (o >= 1.0f) {
    rect.width = 1.0f;
    rect.height = 1.0f / o;
  } else {
    rect.width = o;
    rect.height = 1.0f;
  }
  rect.x = 0.5f - rect.width / 2.0f;
  rect.y = 0.5f - rect.height / 2.0f;
  // The angle is limited here because fit_crop_to_frame takes it as given.
  return fit_crop_to_frame(rect, clamp_to(angle, -CROP_ANGLE_LIMIT, CROP_ANGLE_LIMIT), f);
}

float active_frame_aspect(const StudioApp& app) {
  if (!app.library.active) return 1.5f;
  const Photo* photo = find_photo(app.library, *app.library.active);
  const auto info = app.photo_media.find(*app.library.active);
  if (!photo || info == app.photo_media.end()) return 1.5f;
  const float w = float(info->second.source_size.width);
  const float h = float(info->second.source_size.height);
  // The source size is that of the unturned photo: 6000 × 4000 gives 1.5, and 0.667 after one
  // quarter turn.
  return photo->edits.rotation % 2 == 1 ? h / w : w / h;
}

}  // namespace quorl::ui
