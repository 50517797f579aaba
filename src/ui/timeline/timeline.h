// The filmstrip: the library's visible photos in one horizontal strip of
// tiles below the toolbar, the content of the bottom panel "filmstrip" in
// every layout but the Prepare grid.
//
// UI thread only, between ImGui::NewFrame and ImGui::Render, inside the
// panel its host placed. It reads and changes the StudioApp directly and
// keeps nothing between frames but the strip's scroll position, which the
// toolkit keeps under "filmstrip-scroll". Only the tiles in view (and a few
// of margin) are drawn, so only those ask for thumbnails.
#pragma once

#include "app/studio_app.h"
#include "ui/catalog/catalog.h"

namespace quorl::ui {

// Draws the toolbar and the strip; ORs into `remove_requested` when the
// toolbar or a tile's menu asked to remove the selected photos. The host
// runs remove_photos_from_gallery once after the panel. A click on a tile
// only selects: the image view above shows the active photo.
void show_filmstrip(StudioApp& app, bool& remove_requested);

}  // namespace quorl::ui
