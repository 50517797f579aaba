// The library views' shared parts: the photo tile, the library grid of the
// Prepare workspace, the toolbar with the library filters, the tile's
// context menu, the Image menu's photo and selection actions, and photo
// removal. The filmstrip (ui/timeline) is built from the same tile and
// toolbar.
//
// Every view is drawn once per frame on the UI thread, between
// ImGui::NewFrame and ImGui::Render, inside the window or area its host
// placed. The views read and change the StudioApp directly and keep nothing
// of their own between frames: what they remember is in the StudioApp
// (grid_columns, reveal_active, the filters, the selection) and in the
// scroll positions the toolkit keeps under the scroll areas' ids. They
// record no history: the frame's commit turns flag, rating and removal
// changes into journal entries. The layout helpers below need no ImGui
// context.
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/studio_app.h"

namespace quorl::ui {

// ---- Sizes (points) --------------------------------------------------------------

inline constexpr float GRID_MIN_COLUMN_WIDTH = 228.0f;
inline constexpr float GRID_ROW_HEIGHT = 224.0f;
// A grid tile is this much narrower than its cell, and its row this much
// taller than the tile.
inline constexpr float GRID_TILE_INSET = 14.0f;
inline constexpr float GRID_TILE_HEIGHT = GRID_ROW_HEIGHT - GRID_TILE_INSET;
// Space after the header row, after the toolbar and after the separator.
inline constexpr float GRID_GAP = 14.0f;

inline constexpr float FILMSTRIP_PITCH = 154.0f;
inline constexpr float FILMSTRIP_TILE_WIDTH = 144.0f;
inline constexpr float FILMSTRIP_TILE_HEIGHT = 132.0f;
inline constexpr float FILMSTRIP_TILE_TOP = 2.0f;
inline constexpr float FILMSTRIP_MIN_HEIGHT = 138.0f;
inline constexpr float FILMSTRIP_GAP = 8.0f;

inline constexpr float TOOLBAR_HEIGHT = 32.0f;
inline constexpr float TOOLBAR_SPACING = 12.0f;
inline constexpr float RATING_FILTER_WIDTH = 96.0f;
inline constexpr float SEARCH_FIELD_WIDTH = 180.0f;
inline constexpr float SEARCH_FIELD_HEIGHT = 28.0f;
// The stored workspace refuses a longer search text, so the field stops
// there: a session saved with more would not open again.
inline constexpr std::size_t MAX_SEARCH_BYTES = 4096;

// ---- Layout (pure) ---------------------------------------------------------------

struct GridLayout {
  std::size_t columns = 1;
  float cell_width = 0.0f;
  std::size_t rows = 0;
};
// The grid of `count` tiles over `width` points: as many 228-point columns
// as fit (at least one), cells sharing the width evenly.
GridLayout grid_layout(float width, std::size_t count);

// Rows [first, end) of a uniform list, or tiles of a strip.
struct IndexRange {
  std::size_t first = 0;
  std::size_t end = 0;
  bool operator==(const IndexRange&) const = default;
};
// The grid rows that meet the visible band [top, bottom) of the scroll
// content, with one more row below; `pitch` is a row with its spacing.
IndexRange grid_rows_in_view(float top, float bottom, float pitch, std::size_t rows);
// The filmstrip tiles drawn for the visible band [a, b) of the strip's
// content: one tile of margin to the left and up to two to the right.
IndexRange filmstrip_tiles_in_view(float a, float b, std::size_t count);

// The tile of column `column` in a grid row whose rectangle starts at `row`.
ScreenRect grid_tile_rect(ImVec2 row, std::size_t column, float cell_width);
// Tile `index` of a strip whose content starts at `origin`.
ScreenRect filmstrip_tile_rect(ImVec2 origin, std::size_t index);

// One corner of a thumbnail's textured quad.
struct QuadCorner {
  ImVec2 position;
  ImVec2 uv;
};
// The quad that shows a `texture`-sized thumbnail of the unturned photo
// turned by the settings' quarter turns and cut to their crop (turned by its
// angle), fitted into `area` without distortion. Corners run top-left,
// top-right, bottom-right, bottom-left. None when the sizes leave nothing to
// draw.
std::optional<std::array<QuadCorner, 4>> thumbnail_quad(ImageSize texture,
                                                        const Adjustments& settings,
                                                        const ScreenRect& area);

// The ten points of a rating star centred at `centre`, the first straight up,
// then clockwise, alternating outer and inner radius.
std::array<ImVec2, 10> star_points(ImVec2 centre);

// The photo's name as a tile shows it: the last component of its path.
std::string photo_file_name(const Photo& photo);

// The tile's hover text for a photo at `path`.
std::string tile_hover_text(const Photo& photo);

// ---- Shared behaviour ----------------------------------------------------------------

// Makes the active photo one of `visible`: without an active photo, or with
// one the filters hide, the first visible photo becomes the only selected
// and active photo, and the view is asked to reveal it. With nothing
// visible, no photo is active or selected.
void keep_active_visible(StudioApp& app, std::span<const PhotoId> visible);

// Removes every selected photo that the filters show from the library (never
// from disk; selected photos they hide stay; with none, nothing changes and
// no notice is given) and drops
// everything kept for it: its change baseline, preview, thumbnails, media
// record, load failure and its GPU source (at the engine's next step). The
// crop tool closes without copying settings, "Undo preset / paste" is
// forgotten, the view reveals the new active photo and the status counts the
// removed photos. The frame's journal checkpoint makes it one undo.
void remove_photos_from_gallery(StudioApp& app);

// ---- Tile ------------------------------------------------------------------------

struct TileResult {
  bool open = false;              // clicked without Ctrl and without Shift
  bool remove_requested = false;  // its context menu asked to remove the selection
};

// One photo in `tile` (screen points): frame, thumbnail or placeholder,
// name, stars, flag badge, edit dot, hover text, selection by click (Ctrl
// toggles, Shift extends over `visible`) and the context menu. Registers the
// photo for thumbnail loading and its rectangle in tile_rects. A photo no
// longer in the library draws nothing.
TileResult show_photo_tile(StudioApp& app, PhotoId id, const ScreenRect& tile,
                           std::span<const PhotoId> visible);

// ---- Tile context menu and the shared flag and rating lists -------------------------

// What a tile hands its open context menu each frame.
struct TileMenuContext {
  Library& library;
  PhotoId photo_id = 0;
  std::span<const PhotoId> visible_ids;
  bool& prepare_grid;
  bool& auto_fit;
  bool& remove_requested;
};

// "View photo", the selection count, "Rating" and "Flag", then "Remove from
// gallery" (which only raises the request).
void show_tile_context_menu(TileMenuContext& context);

// "Pick", "Reject", "Unflag" for every selected photo.
void show_flag_menu(Library& library);
// "Clear rating", then "1 stars" to "5 stars", for every selected photo.
void show_rating_menu(Library& library);

// ---- Toolbar ---------------------------------------------------------------------

// The toolbar row (counts, filters, "Clear filters", "Remove…" and, in the
// single-photo Prepare view, "Library grid"); true when "Remove…" was
// clicked this frame. The filters change at once, so a view that computes
// its visible photos after the row sees them in the same frame.
bool show_library_toolbar_row(StudioApp& app);
// The rating filter's six entries: "All ratings", then "1+ stars" to "5+ stars".
void show_rating_filter_options(std::uint8_t& min_rating);
std::string rating_filter_text(std::uint8_t min_rating);

// ---- Grid ------------------------------------------------------------------------

// The library grid in the rest of the current window: header row, toolbar,
// then the visible photos in rows of tiles (only the rows in view are laid
// out), or the empty state. A plain click on a tile leaves the grid for the
// single-photo view, fitted. The tiles' scroll area ends `bottom_room`
// points above the window's content, where the host draws over the grid.
void show_library_grid(StudioApp& app, float bottom_room = 0.0f);

// The grid's header row: "Your library", the hint and "View selected · Enter".
void show_library_empty_hint(bool& prepare_grid, const Library& library, bool& auto_fit);
// The grid's empty state: "Drop your photos here" or "No matching photos",
// the format note and "Add photos".
void show_empty_library(const Library& library, bool& import_requested);

// ---- Image menu groups -------------------------------------------------------------

// The photo actions: workspace switches, the crop tool, quarter turns, copy
// and paste of the colour settings, "Save current as preset…" and the two
// switches; every entry disabled unless `photo_ready` (the active photo's
// preview is the one the engine shows).
void show_photo_actions_menu(StudioApp& app, bool photo_ready);
// "Flag", "Rating" and "Remove from gallery" (which removes at once).
void show_selection_actions(StudioApp& app);

}  // namespace quorl::ui
