// The arithmetic of the library views, kept apart from the widgets so it is
// checked without a window.
#include <algorithm>
#include <cmath>

#include "ui/catalog/catalog.h"

namespace quorl::ui {

// The column count never drops below one, which matters because the rounding here and the row
// lookup in show_library_grid divide by it. A width of 700 holds three 228-point columns, so each
// cell becomes 233.3 points wide.
GridLayout grid_layout(float width, std::size_t count) {
  GridLayout layout;
  // A width that is not a number gives one column too.
  const float fit = std::floor(width / GRID_MIN_COLUMN_WIDTH);
  layout.columns = fit >= 1.0f ? std::size_t(fit) : 1;
  layout.cell_width = width / float(layout.columns);
  // Rounds up so a partly filled last row counts: 10 photos in 3 columns give 12 / 3 = 4 rows, and
  // no photos give 0.
  layout.rows = (count + layout.columns - 1) / layout.columns;
  return layout;
}

// With a pitch of 232, a band from 500 to 1100 gives floor(2.16) = 2 and ceil(4.74) + 1 = 6, so
// rows 2 to 5 are laid out.
IndexRange grid_rows_in_view(float top, float bottom, float pitch, std::size_t rows) {
  if (!(pitch > 0.0f) || rows == 0) return {};
  const float first = std::floor(std::max(top, 0.0f) / pitch);
  const float last = std::ceil(std::max(bottom, 0.0f) / pitch) + 1.0f;
  IndexRange range;
  range.first = std::min(std::size_t(first), rows);
  range.end = std::min(std::size_t(last), rows);
  // A band whose bottom lies above its top would leave first past end; this makes the range empty
  // instead.
  range.first = std::min(range.first, range.end);
  return range;
}

IndexRange filmstrip_tiles_in_view(float a, float b, std::size_t count) {
  // Clamped before the conversion, since turning a negative float into an unsigned integer is
  // undefined. For a band from 500 to 1100 the tiles run from 3 - 1 = 2 up to, but not including,
  // 8 + 2 = 10.
  std::size_t first = std::size_t(std::max(0.0f, std::floor(a / FILMSTRIP_PITCH)));
  if (first > 0) --first;
  const std::size_t last = std::size_t(std::max(0.0f, std::ceil(b / FILMSTRIP_PITCH))) + 2;
  IndexRange range;
  range.end = std::min(count, last);
  range.first = std::min(first, range.end);
  return range;
}

// The inset comes off the right and bottom only, so tiles start flush with their cells and the gap
// follows them.
ScreenRect grid_tile_rect(ImVec2 row, std::size_t column, float cell_width) {
  const float left = row.x + float(column) * cell_width;
  return {left, row.y, left + cell_width - GRID_TILE_INSET, row.y + GRID_TILE_HEIGHT};
}

ScreenRect filmstrip_tile_rect(ImVec2 origin, std::size_t index) {
  const float left = origin.x + FILMSTRIP_PITCH * float(index);
  return {left, origin.y + FILMSTRIP_TILE_TOP, left + FILMSTRIP_TILE_WIDTH,
          origin.y + FILMSTRIP_TILE_TOP + FILMSTRIP_TILE_HEIGHT};
}

// The fit is worked out on the turned, cropped size. The screen rectangle stays upright; the crop
// angle and quarter turns only move the texture coordinates.
std::optional<std::array<QuadCorner, 4>> thumbnail_quad(ImageSize texture,
                                                        const Adjustments& settings,
                                                        const ScreenRect& area) {
  const unsigned turns = settings.rotation % 4;
  const bool odd = turns % 2 == 1;
  const float turned_w = float(odd ? texture.height : texture.width);
  const float turned_h = float(odd ? texture.width : texture.height);
  const Crop& crop = settings.crop;
  const float crop_w = turned_w * crop.width;
  const float crop_h = turned_h * crop.height;
  const float area_w = area.max_x - area.min_x;
  const float area_h = area.max_y - area.min_y;

  const float by_width = area_w / crop_w;
  float scale = std::min(by_width, area_h / crop_h);
  // std::min keeps its first argument when either is NaN, so only a NaN width ratio needs
  // replacing by hand.
  if (std::isnan(by_width)) scale = area_h / crop_h;
  const float drawn_w = scale * crop_w;
  const float drawn_h = scale * crop_h;
  // Past this check the drawn size and the crop's sides are non-zero, which the aspect divisions
  // below rely on.
  if (!std::isfinite(drawn_w) || !std::isfinite(drawn_h) || !(drawn_w > 0.0f) ||
      !(drawn_h > 0.0f)) {
    return std::nullopt;
  }
  const float left = (area.min_x + area.max_x - drawn_w) / 2.0f;
  const float top = (area.min_y + area.max_y - drawn_h) / 2.0f;

  // The turned photo's aspect: the crop is turned about its centre in true
  // pixel proportions, not in the unit square.
  const float aspect = (drawn_w / drawn_h) * crop.height / crop.width;
  const float centre_u = crop.x + crop.width / 2.0f;
  const float centre_v = crop.y + crop.height / 2.0f;
  const float radians = crop.angle * float(M_PI) / 180.0f;
  const float c = std::cos(radians);
  const float n = std::sin(radians);

  static constexpr std::array<std::array<float, 2>, 4> corners = {
      {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}};
  std::array<QuadCorner, 4> quad;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [px, py] = corners[i];
    const float dx = (px - 0.5f) * crop.width;
    const float dy = (py - 0.5f) * crop.height;
    // Offsets are fractions of different side lengths, so aspect converts between them. On a 300
    // by 200 photo turned 90 degrees, dx = 0.2 is 60 pixels, which becomes 0.3 of the height.
    const float u = centre_u + c * dx - n * dy / aspect;
    const float v = centre_v + n * dx * aspect + c * dy;
    // The texture holds the photo unturned.
    ImVec2 uv;
    // Maps turned coordinates back to the stored photo. After one clockwise turn the top-left
    // corner (0, 0) samples (0, 1), the stored bottom-left.
    switch (turns) {
      case 0:
        uv = ImVec2(u, v);
        break;
      case 1:
        uv = ImVec2(v, 1.0f - u);
        break;
      case 2:
        uv = ImVec2(1.0f - u, 1.0f - v);
        break;
      default:
        uv = ImVec2(1.0f - v, u);
        break;
    }
    quad[i] = {ImVec2(left + px * drawn_w, top + py * drawn_h), uv};
  }
  return quad;
}

std::array<ImVec2, 10> star_points(ImVec2 centre) {
  constexpr float OUTER = 4.5f;
  constexpr float INNER = OUTER * 0.45f;
  std::array<ImVec2, 10> points;
  for (std::size_t k = 0; k < points.size(); ++k) {
    // Screen y grows downwards, so -90 degrees points up and rising angles run clockwise. Point 1
    // lies at -54 degrees on the inner radius, 2.025.
    const float degrees = -90.0f + 36.0f * float(k);
    const float radius = k % 2 == 0 ? OUTER : INNER;
    const float radians = degrees * float(M_PI) / 180.0f;
    points[k] =
        ImVec2(centre.x + radius * std::cos(radians), centre.y + radius * std::sin(radians));
  }
  return points;
}

std::string photo_file_name(const Photo& photo) {
  return path_text(photo.path.filename());
}

std::string tile_hover_text(const Photo& photo) {
  return path_text(photo.path) +
         "\nClick to view · Ctrl+click: select · Shift+click: range\n"
         "Original preview; lime dot indicates edits";
}

std::string rating_filter_text(std::uint8_t min_rating) {
  if (min_rating == 0) return "All ratings";
  // std::to_string widens the byte to an integer, so 3 is written as the digit and not as a
  // character code.
  return std::to_string(min_rating) + "+ stars";
}

}  // namespace quorl::ui
