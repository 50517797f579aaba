// The window's panels, the floating cards around the photo, focus mode's
// hidden inspector and the notice, placed every frame.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/theme.h"
#include "toolkit/toolkit.h"
#include "ui/grading/grading_ui.h"
#include "ui/presets/presets_ui.h"
#include "ui/style/style.h"
#include "studio/studio.h"
#include "ui/catalog/catalog.h"
#include "ui/crop/crop.h"
#include "ui/timeline/timeline.h"
#include "ui/workflow/workflow.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl {
namespace {

// Every window here gets its place from code on each frame, so ImGui neither lets the user move or
// resize it nor keeps its place in the settings.
constexpr ImGuiWindowFlags FIXED_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoResize;
// Panels stay behind the cards, whatever is clicked.
constexpr ImGuiWindowFlags PANEL_FLAGS = FIXED_FLAGS | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse;
// For windows that fit their content: the flag goes with a zero size passed to begin_area, which
// then sets no size of its own.
constexpr ImGuiWindowFlags AREA_FLAGS = FIXED_FLAGS | ImGuiWindowFlags_AlwaysAutoResize;

// Panel frame.
constexpr ImU32 PANEL_FILL = IM_COL32(14, 16, 13, 255);
constexpr float HEADER_MARGIN = 14.0f;
constexpr ImU32 FILMSTRIP_STROKE = IM_COL32(43, 47, 34, 255);
const ImVec2 FILMSTRIP_MARGIN(16.0f, 12.0f);
// The toolkit's default panel frame, around the status bar's row.
const ImVec2 STATUS_MARGIN(8.0f, 2.0f);

// Card frame.
constexpr ImU32 CARD_STROKE = IM_COL32(47, 51, 39, 255);
// An alpha of 246 out of 255 is about 96% opaque, so a trace of what lies behind a card shows
// through.
constexpr ImU32 CARD_FILL = IM_COL32(18, 20, 17, 246);
constexpr float CARD_ROUNDING = 16.0f;

constexpr ImU32 WORKSPACE_FILL = IM_COL32(11, 13, 10, 255);
constexpr ImU32 FOCUS_WORKSPACE_FILL = IM_COL32(4, 5, 4, 255);
// It also enters the room kept for the notice under the grid: 29 - 24 + 1 = 6 points beyond this
// margin.
constexpr float GRID_MARGIN = 24.0f;

constexpr float LEFT_CARD_OFFSET = 16.0f;
// The width inside the padding; the card's window is wider by CARD_MARGIN on each side.
constexpr float LEFT_CARD_CONTENT_WIDTH = 222.0f;
constexpr float FOCUS_RETURN_OFFSET = 20.0f;
// Measured from the area's right edge to the bar's left side, so a bar 4 wide leaves 18 free
// beside it.
constexpr float EDGE_HINT_INSET = 22.0f;
const ImVec2 EDGE_HINT_BAR(4.0f, 80.0f);
constexpr float EDGE_HINT_ROUNDING = 2.0f;
constexpr ImU32 EDGE_HINT_FILL = IM_COL32(205, 250, 42, 255);
// From the area's bottom left corner to the top left of the last notice line; the negative y goes
// up.
const ImVec2 NOTICE_OFFSET(18.0f, -29.0f);
constexpr ImU32 NOTICE_ERROR_TEXT = IM_COL32(255, 128, 128, 255);
constexpr ImU32 NOTICE_STATUS_TEXT = IM_COL32(143, 151, 163, 255);
constexpr float NOTICE_LINE_GAP = 3.0f;  // between the lines of standing notices

// The style begin_area gives one window. Left at its defaults it draws nothing: a zero colour has
// zero alpha, and there is no padding, border or rounding.
struct Look {
  ImU32 fill = 0;
  ImVec2 margin{0.0f, 0.0f};
  ImU32 stroke = 0;  // 0: none
  float rounding = 0.0f;
};

// Stroke and rounding stay 0, so a panel has square corners and no border unless the caller sets
// one, as the filmstrip does.
Look panel_look(ImVec2 margin) { return Look{PANEL_FILL, margin}; }
Look card_look() { return Look{CARD_FILL, ImVec2(CARD_MARGIN, CARD_MARGIN), CARD_STROKE, CARD_ROUNDING}; }
Look bare_look() { return Look{}; }

// A window at a fixed place in `look`; a zero size fits its content. End it
// with ImGui::End whatever this returns.
bool begin_area(const char* id, ImVec2 position, ImVec2 size, const Look& look,
                ImGuiWindowFlags flags) {
  ImGui::SetNextWindowPos(position);
  // One positive axis is enough to set the size; ImGui then fits an axis left at 0 to the content.
  if (size.x > 0.0f || size.y > 0.0f) ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, look.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, look.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, look.stroke ? 1.0f : 0.0f);
  // ImGui's default minimum of 32 by 32 would widen small windows such as the edge hint, which is
  // 4 wide.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, look.fill);
  ImGui::PushStyleColor(ImGuiCol_Border, look.stroke);
  const bool open = ImGui::Begin(id, nullptr, flags);
  // Begin has read the style by now. Popping here, before any content, keeps padding, border and
  // colours from reaching popups and child windows opened inside. The counts must match the pushes
  // above.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  return open;
}

// Either side can be zero or negative once the panels have taken more than the window has, so
// callers test it before placing cards or notices.
ImVec2 size_of(const ScreenRect& r) { return ImVec2(r.max_x - r.min_x, r.max_y - r.min_y); }

// Any button counts, so a drag with the right or middle button also keeps the inspector from
// hiding.
bool pointer_held() {
  for (bool down : ImGui::GetIO().MouseDown) {
    if (down) return true;
  }
  return false;
}

// Covers the top HEADER_HEIGHT of `r` and leaves `r` alone; lay_out_frame takes the strip off
// afterwards.
void show_header(StudioApp& app, shell::Frame& frame, const ScreenRect& r,
                 bool active_preview_shown) {
  if (begin_area("studio-header", ImVec2(r.min_x, r.min_y), ImVec2(r.max_x - r.min_x, HEADER_HEIGHT),
                 panel_look(ImVec2(HEADER_MARGIN, HEADER_MARGIN)), PANEL_FLAGS)) {
    ui::show_header_panel(app, frame,
                          ui::HeaderFlags{active_preview_shown, r.max_x - r.min_x >= WIDE_LAYOUT_WIDTH});
  }
  ImGui::End();
}

void show_status(StudioApp& app, const ScreenRect& r, const EngineFigures& figures) {
  if (begin_area("status", ImVec2(r.min_x, r.max_y - STATUS_BAR_HEIGHT),
                 ImVec2(r.max_x - r.min_x, STATUS_BAR_HEIGHT),
                 Look{ImGui::ColorConvertFloat4ToU32(THEME_PANEL_FILL), STATUS_MARGIN},
                 PANEL_FLAGS)) {
    ui::show_status_bar(app.export_worker ? &*app.export_worker : nullptr, app.frame_intervals,
                        app.ui_cpu_ms, figures);
  }
  ImGui::End();
}

// Sits on the bottom edge of `r`, so the status bar's height must already be off `r` or the two
// would overlap.
void show_filmstrip_panel(StudioApp& app, const ScreenRect& r) {
  Look look = panel_look(FILMSTRIP_MARGIN);
  look.stroke = FILMSTRIP_STROKE;
  if (begin_area("filmstrip", ImVec2(r.min_x, r.max_y - FILMSTRIP_HEIGHT),
                 ImVec2(r.max_x - r.min_x, FILMSTRIP_HEIGHT), look, PANEL_FLAGS)) {
    bool remove_requested = false;
    ui::show_filmstrip(app, remove_requested);
    // After the strip, so its tiles never draw a photo removed in this frame.
    if (remove_requested) ui::remove_photos_from_gallery(app);
  }
  ImGui::End();
}

void show_library_grid_panel(StudioApp& app, const ScreenRect& r) {
  // The grid scrolls, so both flags that forbid it are taken out again. The window shares its id
  // with the photo's window in show_editor; lay_out_frame draws only one of them in a frame.
  if (begin_area("studio-central", ImVec2(r.min_x, r.min_y), size_of(r),
                 Look{WORKSPACE_FILL, ImVec2(GRID_MARGIN, GRID_MARGIN)},
                 PANEL_FLAGS & ~ImGuiWindowFlags_NoScrollbar & ~ImGuiWindowFlags_NoScrollWithMouse)) {
    toolkit::send_window_to_back();
    // The notice's line, 29 points above the area's bottom, stays clear of
    // the tiles, which scroll within the panel's margin otherwise.
    ui::show_library_grid(app, std::max(-NOTICE_OFFSET.y - GRID_MARGIN + 1.0f, 0.0f));
  }
  ImGui::End();
}

// The notice's lines, the last at `bottom_line` and the others above it,
// each on one line cut to `width` with an ellipsis, its whole text on hover
// when it was cut. Sized from its text, so a new text shows whole in its
// first frame. A command a line names comes after it, within the width.
void show_notices(StudioApp& app, const std::vector<Notice>& notices, ImVec2 bottom_line,
                  float width) {
  // Besides saving an empty window, this guards the unsigned `size() - 1` below, which would wrap
  // to a huge number at zero.
  if (notices.empty()) return;
  ImFont* font = ui::interface_font(NOTICE_TEXT_SIZE, false);
  if (!font) font = ImGui::GetFont();
  const char* reload = "Reload source photo";
  const ImGuiStyle& style = ImGui::GetStyle();
  // Matches what SmallButton takes: the frame's horizontal padding but no vertical padding, in the
  // current font and not the notice's.
  const ImVec2 button(ImGui::CalcTextSize(reload).x + 2.0f * style.FramePadding.x,
                      ImGui::GetFontSize());
  const float button_room = button.x + style.ItemSpacing.x;
  // Both lists run parallel to `notices`; the drawing loop uses one index for all three.
  std::vector<std::string> shown;
  std::vector<float> widths;
  ImVec2 extent(0.0f, 0.0f);
  for (const Notice& notice : notices) {
    // Only a line with the button gives up room for it: with a width of 400 and a button room of
    // 150, its text is cut to 250 and the line still ends within 400.
    const float room = notice.offers_reload ? button_room : 0.0f;
    shown.push_back(
        ui::ellipsized(font, NOTICE_TEXT_SIZE, notice.text, std::max(width - room, 1.0f)));
    const ImVec2 line = font->CalcTextSizeA(NOTICE_TEXT_SIZE, FLT_MAX, 0.0f, shown.back().data(),
                                            shown.back().data() + shown.back().size());
    widths.push_back(line.x);
    extent.x = std::max(extent.x, line.x + room);
    // The tallest line or button sets the height of all lines, which keeps them evenly spaced.
    extent.y = std::max({extent.y, line.y, notice.offers_reload ? button.y : 0.0f});
  }
  const float line_height = extent.y + NOTICE_LINE_GAP;
  const ImVec2 position(bottom_line.x,
                        bottom_line.y - line_height * static_cast<float>(notices.size() - 1));
  const ImVec2 area(extent.x, line_height * static_cast<float>(notices.size() - 1) + extent.y);
  bool reload_clicked = false;
  if (begin_area("studio-notice", position, area, bare_look(),
                 FIXED_FLAGS | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (std::size_t i = 0; i < notices.size(); ++i) {
      const ImVec2 at(origin.x, origin.y + line_height * static_cast<float>(i));
      ImGui::SetCursorScreenPos(at);
      // Text added to the draw list is no item. The dummy reserves the line's rectangle and is
      // what the hover test below asks about.
      ImGui::Dummy(ImVec2(widths[i], extent.y));
      ImGui::GetWindowDrawList()->AddText(font, NOTICE_TEXT_SIZE, at, notices[i].colour,
                                          shown[i].data(), shown[i].data() + shown[i].size());
      toolkit::note_text(shown[i]);
      if (shown[i].size() != notices[i].text.size() && ImGui::IsItemHovered()) {
        ui::hover_text(notices[i].text);
      }
      if (notices[i].offers_reload) {
        ImGui::SetCursorScreenPos(ImVec2(at.x + widths[i] + style.ItemSpacing.x, at.y));
        // The button stands left of the `||` so that it is drawn even after an earlier line's
        // button was clicked.
        reload_clicked = ImGui::SmallButton(reload) || reload_clicked;
        toolkit::note_widget(reload);
      }
    }
  }
  ImGui::End();
  if (reload_clicked) {
    // The refusal is answered: the photos are read again, and exporting
    // them takes their sources as they now are.
    reload_photo_sources(app, app.changed_sources);
    // Cleared only after the reload, which is handed this very list.
    app.changed_sources.clear();
    app.error.reset();
  }
}

void show_edge_hint(const ScreenRect& r) {
  // Centres the bar on the area's height: between 100 and 700 its top is at 400 - 40 = 360.
  const ImVec2 position(r.max_x - EDGE_HINT_INSET, (r.min_y + r.max_y) / 2.0f - EDGE_HINT_BAR.y / 2.0f);
  if (begin_area("focus-edge-hint", position, EDGE_HINT_BAR, bare_look(),
                 FIXED_FLAGS | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoInputs)) {
    ImGui::GetWindowDrawList()->AddRectFilled(
        position, ImVec2(position.x + EDGE_HINT_BAR.x, position.y + EDGE_HINT_BAR.y),
        EDGE_HINT_FILL, EDGE_HINT_ROUNDING);
  }
  ImGui::End();
}

void show_editor(StudioApp& app, shell::Frame& frame, const ScreenRect& r,
                 const PreparedPhoto& prepared) {
  app.central_rect = r;
  // Focus mode hides the left card. The layout call below passes the condition without that test,
  // since its focus branch ignores the left card.
  const bool left_card = !app.focus_mode && (app.prepare_view || app.history_visible);
  const EditorLayout layout =
      editor_layout(r, app.prepare_view, app.prepare_view || app.history_visible, app.focus_mode,
                    app.preferences.inspector_width);
  app.inspector_rect = layout.card;

  // Runs before the card is drawn, so a pointer reaching the edge shows the inspector in this same
  // frame.
  if (app.focus_mode) {
    const ImGuiIO& io = ImGui::GetIO();
    RevealInput input;
    // Without a valid mouse position both pointers stay empty and count as being over nothing.
    if (ImGui::IsMousePosValid(&io.MousePos)) {
      input.pointer = io.MousePos;
      input.previous_pointer = ImVec2(io.MousePos.x - io.MouseDelta.x, io.MousePos.y - io.MouseDelta.y);
    }
    input.pointer_held = pointer_held();
    input.text_focused = io.WantTextInput;
    // With these two flags ImGui ignores the id and reports a popup open at any level.
    input.popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    input.now = MonotonicClock::now();
    // Without this repaint an idle window would draw no frame at the time the inspector is due to
    // hide.
    if (const auto wait = update_inspector_reveal(app, r, layout.card, input)) {
      frame.request_repaint_after(*wait);
    }
  }

  const ImVec2 size = size_of(r);
  if (size.x > 0.0f && size.y > 0.0f) {
    if (left_card) {
      const float max_height = std::max(size.y - 2.0f * LEFT_CARD_OFFSET, 1.0f);
      // Equal minimum and maximum widths fix the width, while the height follows the content up to
      // `max_height`. It applies to the next window begun, so no other may come between.
      ImGui::SetNextWindowSizeConstraints(
          ImVec2(LEFT_CARD_CONTENT_WIDTH + 2.0f * CARD_MARGIN, 0.0f),
          ImVec2(LEFT_CARD_CONTENT_WIDTH + 2.0f * CARD_MARGIN, max_height));
      const float top = r.min_y + LEFT_CARD_OFFSET;
      if (begin_area("studio-left-card", ImVec2(r.min_x + LEFT_CARD_OFFSET, top),
                     ImVec2(0.0f, 0.0f), card_look(), AREA_FLAGS)) {
        // The limit passed is the screen y where the content ends when the card has its full
        // height, inside the padding.
        ui::show_studio_left_card(app, top + max_height - CARD_MARGIN);
      }
      ImGui::End();
    }
    if (!app.focus_mode || app.inspector_revealed || app.inspector_pinned) {
      if (begin_area("studio-parameter-card", ImVec2(layout.card.min_x, layout.card.min_y),
                     size_of(layout.card), card_look(),
                     FIXED_FLAGS | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse)) {
        ui::show_parameter_card(app, frame, layout.card, prepared.ready, prepared.figures);
      }
      ImGui::End();
    }
    if (app.focus_mode) {
      if (begin_area("focus-return",
                     ImVec2(r.min_x + FOCUS_RETURN_OFFSET, r.min_y + FOCUS_RETURN_OFFSET),
                     ImVec2(0.0f, 0.0f), card_look(), AREA_FLAGS)) {
        ui::show_focus_return_area(app);
      }
      ImGui::End();
      if (!app.inspector_revealed && !app.inspector_pinned) show_edge_hint(r);
    }
    show_notices(app, frame_notices(app),
                 ImVec2(r.min_x + NOTICE_OFFSET.x, r.max_y + NOTICE_OFFSET.y),
                 notice_width(size.x));
  }

  const ImU32 fill = app.focus_mode ? FOCUS_WORKSPACE_FILL : WORKSPACE_FILL;
  // At least 1 by 1, because begin_area takes a zero size as a request to fit the content. Drawn
  // even when the area has no room for cards.
  if (begin_area("studio-central", ImVec2(r.min_x, r.min_y), ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                 Look{fill}, PANEL_FLAGS)) {
    toolkit::send_window_to_back();
    ui::ImageViewInput input;
    input.photo_ready = prepared.ready;
    input.shown = prepared.shown;
    input.placement = layout.image;
    input.benchmark_running = prepared.ready && app.benchmark.has_value();
    ui::show_image_view(app, frame, input);
    // The popup belongs to the current window, so this must stay between begin_area and End.
    if (ImGui::BeginPopupContextWindow("image-context")) {
      ui::show_image_context_menu(app, prepared.ready);
      ImGui::EndPopup();
    }
  }
  ImGui::End();
}

}  // namespace

// Works only from its arguments. The card's place is the same in and out of focus mode; only the
// photo's rectangle differs.
EditorLayout editor_layout(const ScreenRect& r, bool prepare, bool left_card, bool focus,
                           float inspector_width) {
  const float width = r.max_x - r.min_x;
  EditorLayout layout;
  // The preferred width gives way to keep PHOTO_ROOM for the photo, but that cap never falls below
  // MIN_DEVELOP_CARD_WIDTH. In an area PHOTO_ROOM + 320 wide, a preferred 400 becomes 320 if the
  // minimum allows it.
  layout.card_width = prepare ? PREPARE_CARD_WIDTH
                              : std::min(inspector_width, std::max(width - PHOTO_ROOM,
                                                                   MIN_DEVELOP_CARD_WIDTH));
  layout.card = ScreenRect{r.max_x - CARD_MARGIN - layout.card_width, r.min_y + CARD_MARGIN,
                           r.max_x - CARD_MARGIN, r.max_y - CARD_MARGIN};
  // In focus mode the photo takes the whole area but its margins, and a revealed inspector lies
  // over it.
  if (focus) {
    layout.image = ScreenRect{r.min_x + IMAGE_MARGIN, r.min_y + IMAGE_MARGIN,
                              r.max_x - IMAGE_MARGIN, r.max_y - IMAGE_MARGIN};
  } else {
    // The card itself stands CARD_MARGIN in from the edge, so the space left between photo and
    // card is CARD_GAP - CARD_MARGIN.
    layout.image = ScreenRect{r.min_x + (left_card ? LEFT_CARD_ROOM : IMAGE_MARGIN),
                              r.min_y + IMAGE_MARGIN, r.max_x - (layout.card_width + CARD_GAP),
                              r.max_y - IMAGE_MARGIN};
  }
  return layout;
}

// Reveals the inspector at the right edge and hides it after REVEAL_HOLD without activity. Returns
// the time until it is due to hide, or nothing when no timer is needed.
std::optional<std::chrono::milliseconds> update_inspector_reveal(StudioApp& app,
                                                                 const ScreenRect& r,
                                                                 const ScreenRect& card,
                                                                 const RevealInput& input) {
  const auto over = [&card](const std::optional<ImVec2>& p) {
    return p && p->x >= card.min_x - REVEAL_GROWTH && p->x <= card.max_x + REVEAL_GROWTH &&
           p->y >= card.min_y - REVEAL_GROWTH && p->y <= card.max_y + REVEAL_GROWTH;
  };
  const bool over_card = over(input.pointer);
  // There is no upper bound, so a pointer beyond the right edge counts too.
  const bool at_edge = input.pointer && input.pointer->x > r.max_x - REVEAL_EDGE;
  if (at_edge) app.inspector_revealed = true;
  // Reaching the edge counts as use: a pointer thrown against the screen's
  // edge lies beside the card, and the card must not hide at once.
  if (at_edge || over_card || over(input.previous_pointer) || input.pointer_held ||
      input.text_focused || input.popup_open) {
    // The previous position counts as well, so a pointer that leaves the card in one jump still
    // gets the full hold from that frame.
    app.last_activity = input.now;
  }
  // Over the card or pinned, nothing is due to hide, so no wake-up is asked for.
  if (over_card || app.inspector_pinned) return std::nullopt;
  const auto idle = input.now - app.last_activity;
  if (idle > REVEAL_HOLD) {
    app.inspector_revealed = false;
    return std::nullopt;
  }
  if (!app.inspector_revealed) return std::nullopt;
  // Rounded up, so the frame does not come before the hold has run out: 12.3 ms left gives 13.
  return std::chrono::ceil<std::chrono::milliseconds>(REVEAL_HOLD - idle);
}

float notice_width(float area_width) {
  // In a narrow area the minimum wins, even where it is wider than the area.
  return std::max(NOTICE_WIDTH_SHARE * area_width, MIN_NOTICE_WIDTH);
}

// With equal stamps the error wins: error 7 and status 7 show the error, error 5 and status 7 the
// status.
bool error_is_newer(const StudioApp& app) {
  // An operation sets one text and leaves the other, so the older one would
  // otherwise hide the newer: a success after a refusal, or the reverse.
  return app.error && !(app.status && app.status.stamp() > app.error.stamp());
}

std::optional<Notice> frame_notice(const StudioApp& app) {
  if (error_is_newer(app)) {
    // The reload is offered only with the very error raised for the changed sources; a later error
    // has another stamp and gets no button.
    const bool reload = !app.changed_sources.empty() &&
                        app.error.stamp() == app.changed_sources_error;
    return Notice{*app.error, NOTICE_ERROR_TEXT, reload};
  }
  if (app.status) return Notice{*app.status, NOTICE_STATUS_TEXT};
  return std::nullopt;
}

// Standing notices come first and the latest message last, which puts it on the bottom line in
// show_notices.
std::vector<Notice> frame_notices(const StudioApp& app) {
  std::vector<Notice> notices;
  for (const auto& [name, text] : app.standing_notices) {
    notices.push_back(Notice{text, NOTICE_ERROR_TEXT});
  }
  const auto latest = frame_notice(app);
  if (!latest) return notices;
  // A failure told when it began is also what stands while it lasts.
  for (const Notice& standing : notices) {
    if (standing.text == latest->text) return notices;
  }
  notices.push_back(*latest);
  return notices;
}

// `r` starts as the window's work area, and each panel drawn has its strip cut off before the next
// is placed, so the order of the calls decides the layout.
void lay_out_frame(StudioApp& app, shell::Frame& frame, const PreparedPhoto& prepared) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ScreenRect r{viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkPos.x + viewport->WorkSize.x,
               viewport->WorkPos.y + viewport->WorkSize.y};
  if (!app.focus_mode) {
    show_header(app, frame, r, prepared.ready);
    r.min_y += HEADER_HEIGHT;
  }
  // Asked again: the header's "Focus" already hides the rest in this frame.
  if (!app.focus_mode) {
    show_status(app, r, prepared.figures);
    r.max_y -= STATUS_BAR_HEIGHT;
  }
  // The grid replaces both the filmstrip and the editor; in that case show_editor does not run and
  // leaves its rectangles in `app` as they were.
  const bool grid = app.prepare_view && app.prepare_grid;
  if (!app.focus_mode && !grid) {
    show_filmstrip_panel(app, r);
    r.max_y -= FILMSTRIP_HEIGHT;
  }
  if (grid) {
    show_library_grid_panel(app, r);
    // What importing, removing or undoing did is told where it was asked
    // for, as in the other workspaces.
    const ImVec2 size = size_of(r);
    if (size.x > 0.0f && size.y > 0.0f) {
      show_notices(app, frame_notices(app),
                   ImVec2(r.min_x + NOTICE_OFFSET.x, r.max_y + NOTICE_OFFSET.y),
                   notice_width(size.x));
    }
    return;
  }
  show_editor(app, frame, r, prepared);
}

}  // namespace quorl
