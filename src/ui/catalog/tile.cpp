// One photo of the grid or the filmstrip.
#include "toolkit/toolkit.h"
#include "ui/catalog/catalog.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

constexpr ImU32 ACTIVE_FILL = IM_COL32(39, 47, 23, 255);
constexpr ImU32 SELECTED_FILL = IM_COL32(31, 37, 23, 255);
constexpr ImU32 HOVERED_FILL = IM_COL32(32, 36, 28, 255);
constexpr ImU32 TILE_FILL = IM_COL32(23, 26, 21, 255);
constexpr ImU32 SELECTED_BORDER = ACCENT;
constexpr ImU32 TILE_BORDER = IM_COL32(47, 52, 41, 255);
constexpr ImU32 PLACEHOLDER_TEXT = MUTED_TEXT;
constexpr ImU32 NAME_TEXT = LIST_TEXT;
constexpr ImU32 STAR_ON = IM_COL32(220, 189, 121, 255);
constexpr ImU32 STAR_OFF = IM_COL32(78, 78, 78, 255);
constexpr ImU32 PICK_BADGE = ACCENT;
constexpr ImU32 REJECT_BADGE = REFUSAL_TEXT;
constexpr ImU32 EDIT_DOT = ACCENT;
constexpr ImU32 REJECT_TINT = IM_COL32(110, 110, 110, 255);
constexpr ImU32 NO_TINT = IM_COL32(255, 255, 255, 255);

constexpr float CORNER_RADIUS = 10.0f;
constexpr float ACTIVE_BORDER = 2.0f;
constexpr float BORDER = 1.0f;
// The image area's margin, and the larger one below it for the name row.
constexpr float IMAGE_MARGIN = 9.0f;
constexpr float IMAGE_BOTTOM_MARGIN = 49.0f;
constexpr float PLACEHOLDER_SIZE = 14.0f;
constexpr float NAME_SIZE = 11.0f;
constexpr float NAME_LEFT = 10.0f;
constexpr float NAME_TOP = 40.0f;  // above the bottom
constexpr float STAR_LEFT = 14.0f;
constexpr float STAR_PITCH = 12.0f;
constexpr float STAR_ROW = 16.0f;  // above the bottom
constexpr float STAR_STROKE = 0.8f;
constexpr float BADGE_SIZE = 9.0f;
// A fifth star would be centred 14 + 4 × 12 = 62 points from the left edge, so the badge starts
// clear of it on the same row.
constexpr float BADGE_LEFT = 82.0f;
constexpr float EDIT_DOT_RADIUS = 2.5f;
// The dot reaches to 12 − 2.5 = 9.5 points from the tile's edge, just inside DETAIL_CLIP; a larger
// radius or smaller inset would get it cut.
constexpr float EDIT_DOT_INSET = 12.0f;
// Name, stars, badge and dot stay inside this margin.
constexpr float DETAIL_CLIP = 9.0f;

// The proportional face baked at `size`, else the toolkit's own scaled.
ImFont* font_at(float size) {
  ImFont* baked = interface_font(size, false);
  return baked ? baked : ImGui::GetFont();
}

void draw_text(ImDrawList* list, float size, ImVec2 pos, ImU32 colour, std::string_view text) {
  list->AddText(font_at(size), size, pos, colour, text.data(), text.data() + text.size());
}

ImVec2 text_extent(float size, std::string_view text) {
  // Measured with the face draw_text picks for the same size, so text centred by this extent lands
  // where it is drawn.
  return font_at(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void draw_star(ImDrawList* list, ImVec2 centre, bool filled) {
  const std::array<ImVec2, 10> points = star_points(centre);
  const ImU32 colour = filled ? STAR_ON : STAR_OFF;
  if (filled) {
    for (std::size_t k = 0; k < points.size(); ++k) {
      // A fan from the centre fills the outline without needing it to be convex; the modulo joins
      // the last point back to the first.
      list->AddTriangleFilled(centre, points[k], points[(k + 1) % points.size()], colour);
    }
  }
  list->AddPolyline(points.data(), int(points.size()), colour, ImDrawFlags_Closed, STAR_STROKE);
}

void draw_thumbnail_or_placeholder(StudioApp& app, const Photo& photo, const ScreenRect& area,
                                   ImDrawList* list) {
  ThumbnailCache& cache =
      photo.edits.black_and_white ? app.mono_thumbnail_cache : app.thumbnail_cache;
  // Reading a thumbnail keeps it among the last to be evicted.
  if (const ThumbnailTexture* texture = touch_thumbnail(cache, photo.id)) {
    // Without a quad the area stays blank: the texture exists, so the return below still skips the
    // placeholder.
    if (const auto quad = thumbnail_quad(texture->size(), photo.edits, area)) {
      const auto& q = *quad;
      // The tint multiplies the texture's colours: white leaves them as they are, and 110 of 255
      // dims a rejected photo to about 43 percent.
      const ImU32 tint = photo.flag == Flag::Reject ? REJECT_TINT : NO_TINT;
      list->AddImageQuad(reinterpret_cast<ImTextureID>(texture->texture_id()), q[0].position,
                         q[1].position, q[2].position, q[3].position, q[0].uv, q[1].uv, q[2].uv,
                         q[3].uv, tint);
    }
    return;
  }
  // A photo whose whole load failed gets no thumbnail load either.
  const bool failed =
      app.thumbnail_failures.contains(photo.id) || app.load_failures.contains(photo.id);
  const std::string_view text = failed ? "Unavailable" : "···";
  const ImVec2 extent = text_extent(PLACEHOLDER_SIZE, text);
  const ImVec2 centre((area.min_x + area.max_x) / 2.0f, (area.min_y + area.max_y) / 2.0f);
  draw_text(list, PLACEHOLDER_SIZE, ImVec2(centre.x - extent.x / 2.0f, centre.y - extent.y / 2.0f),
            PLACEHOLDER_TEXT, text);
}

// Paints through the draw list and submits no item, so the tile's button is still the last item
// when show_photo_tile asks about hovering and attaches the popup.
void draw_tile(StudioApp& app, const Photo& photo, const ScreenRect& t, bool hovered) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const Library& library = app.library;
  const bool active = library.active == photo.id;
  const bool selected = library.selection.contains(photo.id);

  // The first match wins: active over selected over hovered. The border below splits these
  // differently, its width following active and its colour following selected, so an active photo
  // outside the selection gets a thick border in the plain colour.
  const ImU32 fill = active     ? ACTIVE_FILL
                     : selected ? SELECTED_FILL
                     : hovered  ? HOVERED_FILL
                                : TILE_FILL;
  list->AddRectFilled(ImVec2(t.min_x, t.min_y), ImVec2(t.max_x, t.max_y), fill, CORNER_RADIUS);
  // The stroke lies inside the tile: its centre line is half a width in.
  const float stroke = active ? ACTIVE_BORDER : BORDER;
  const float half = stroke / 2.0f;
  list->AddRect(ImVec2(t.min_x + half, t.min_y + half), ImVec2(t.max_x - half, t.max_y - half),
                selected ? SELECTED_BORDER : TILE_BORDER, CORNER_RADIUS - half, 0, stroke);

  // A tile of 200 × 200 points leaves 182 × 142 for the image: 9 points off each side and the top,
  // 49 off the bottom.
  const ScreenRect area{t.min_x + IMAGE_MARGIN, t.min_y + IMAGE_MARGIN, t.max_x - IMAGE_MARGIN,
                        t.max_y - IMAGE_BOTTOM_MARGIN};
  draw_thumbnail_or_placeholder(app, photo, area, list);

  // Intersected with the clip already in force, so a long file name is cut at the tile's margin
  // and a half-scrolled tile does not paint outside its list. The pop at the end must be reached
  // on every path, so do not return in between.
  list->PushClipRect(ImVec2(t.min_x + DETAIL_CLIP, t.min_y + DETAIL_CLIP),
                     ImVec2(t.max_x - DETAIL_CLIP, t.max_y - DETAIL_CLIP), true);
  draw_text(list, NAME_SIZE, ImVec2(t.min_x + NAME_LEFT, t.max_y - NAME_TOP), NAME_TEXT,
            photo_file_name(photo));
  for (std::uint8_t i = 0; i < MAX_RATING; ++i) {
    // A rating of 3 fills the stars at 14, 26 and 38 points from the left edge and draws the
    // remaining ones as outlines.
    draw_star(list, ImVec2(t.min_x + STAR_LEFT + STAR_PITCH * float(i), t.max_y - STAR_ROW),
              i < photo.rating);
  }
  if (photo.flag != Flag::None) {
    const bool pick = photo.flag == Flag::Pick;
    const std::string_view badge = pick ? "PICK" : "REJECT";
    const float height = text_extent(BADGE_SIZE, badge).y;
    // Text is positioned by its top, stars by their centre; raising the badge by half its height
    // puts both on one middle line.
    draw_text(list, BADGE_SIZE, ImVec2(t.min_x + BADGE_LEFT, t.max_y - STAR_ROW - height / 2.0f),
              pick ? PICK_BADGE : REJECT_BADGE, badge);
  }
  if (!adjustments_equal(photo.edits, Adjustments{})) {
    list->AddCircleFilled(ImVec2(t.max_x - EDIT_DOT_INSET, t.min_y + EDIT_DOT_INSET),
                          EDIT_DOT_RADIUS, EDIT_DOT);
  }
  list->PopClipRect();
}

}  // namespace

// Runs one tile for the frame: books its thumbnail, records its rectangle, draws it and applies
// its clicks to the selection. The result tells the caller whether a plain click asked to open the
// photo and whether the menu asked for its removal.
TileResult show_photo_tile(StudioApp& app, PhotoId id, const ScreenRect& tile,
                           std::span<const PhotoId> visible) {
  TileResult result;
  // Queued ahead of the lookup and the clip test, so a tile scrolled out of view still has its
  // thumbnail requested.
  app.thumbnail_requests.push_back(id);
  const Photo* photo = find_photo(app.library, id);
  if (!photo) return result;
  app.tile_rects[id] = tile;

  const toolkit::RectButton button = toolkit::rect_button(
      {ImVec2(tile.min_x, tile.min_y), ImVec2(tile.max_x, tile.max_y)}, std::uintptr_t(id));
  if (button.shown) {
    // A press that wandered off as a drag is no click.
    const bool clicked =
        button.clicked && !toolkit::drag_past_threshold(ImGuiMouseButton_Left);
    // Drawn before this tile's own click is applied, so the changed selection shows on it from the
    // next frame.
    draw_tile(app, *photo, tile, button.hovered);
    if (ImGui::IsItemHovered()) {
      hover_text(tile_hover_text(*photo));
    }
    const ImGuiIO& io = ImGui::GetIO();
    if (clicked) {
      select_photo(app.library, id, io.KeyCtrl, io.KeyShift, visible);
      // With Ctrl or Shift held the click just edits the selection; opening the photo as well
      // would pull the user out of a multiple selection.
      result.open = !io.KeyCtrl && !io.KeyShift;
    }
    // The secondary click as the context menu sees it, so the selection is
    // settled in the frame the menu opens.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
        ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup) &&
        !app.library.selection.contains(id)) {
      // A right click outside the selection acts as a plain click on this photo. Inside the
      // selection it changes nothing, so the menu's ratings, flags and removal still reach all of
      // the selected photos.
      select_photo(app.library, id, false, false, visible);
    }
  }

  // Attached even while the tile is clipped, so an open menu survives the
  // tile scrolling out of view.
  if (ImGui::BeginPopupContextItem()) {
    // The menu answers through this context. Removal just raises a flag for the caller, because
    // taking photos out here would change the library while the remaining tiles are still being
    // drawn from the visible list.
    TileMenuContext context{
        app.library, id, visible, app.prepare_grid, app.view.auto_fit, result.remove_requested};
    show_tile_context_menu(context);
    ImGui::EndPopup();
  }
  return result;
}

}  // namespace quorl::ui
