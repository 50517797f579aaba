// What quorl asks of Dear ImGui beyond its public header: a few facts about
// the current window and item, items laid out by hand, whether a frame has
// settled, and where widgets were drawn for the tests that look for them.
//
// This module is the only code that includes the toolkit's internal header,
// whose structures change between releases; its sources are pinned to
// release 1.86 and fail to build against any other, so an upgrade starts
// here and nowhere else.
//
// UI thread only, between ImGui::NewFrame and ImGui::Render unless said
// otherwise. Nothing returned here is owned by the caller.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace quorl::toolkit {

// A rectangle on the screen, in points.
struct Rect {
  ImVec2 min, max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// ---- The current window ----------------------------------------------------------------

// Where its content shows: inside its frame, title, menu bar and scroll bars.
Rect inner_rect();
// The part of that where drawing shows.
Rect inner_clip_rect();
Rect title_bar_rect();
Rect menu_bar_rect();
// Its padding, which the window may have been given apart from the style's.
ImVec2 window_padding();
// Draws it behind every other window, from this frame on.
void send_window_to_back();
// A widget of another window (another root window: not a child or pop-up of
// this one) is held.
bool item_of_another_window_active();
// The scroll the next window begins with; -1 keeps that axis.
void set_next_window_scroll(ImVec2 scroll);
// The height of the child area `id` of the current window as its content
// was laid out in the frame before, or `fallback` before it was drawn.
float child_content_height(const char* id, float fallback);
// Moves the right edge of the room the current window lays its widgets out
// in to `x`, returning the edge it had, to be put back the same way.
float set_work_right_edge(float x);

// ---- Items -----------------------------------------------------------------------------

// Items drawn now are disabled (by ImGui::BeginDisabled or the item flag).
bool items_disabled();
// Disables the items that follow without dimming them, up to the pop.
void push_items_disabled();
void pop_items_disabled();

// An item of `size` at the cursor, laid out as a widget is. `laid_out` is
// false while the window skips its items (collapsed, or measured hidden);
// `shown` whether any of it is inside the clip rectangle.
struct PlacedItem {
  bool laid_out = false;
  bool shown = false;
  ImVec2 pos;
};
PlacedItem place_item(ImVec2 size);

// A button over `rect`, told apart in the window by `id`, that leaves the
// cursor where it was. `shown` false: the rectangle is clipped away and the
// rest is false.
struct RectButton {
  bool shown = false;
  bool clicked = false;
  bool hovered = false;
  bool held = false;
};
RectButton rect_button(const Rect& rect, std::uintptr_t id);

// The last item's identifier.
ImGuiID last_item_id();
// The button's press has moved past the toolkit's drag threshold.
bool drag_past_threshold(ImGuiMouseButton button);

// Where a label's shown text ends: at its "##" identifier, if any.
const char* label_text_end(const char* label);
// A vertical line between items of one row.
void vertical_separator();

// Whether the window being drawn is the topmost open pop-up.
bool topmost_popup();
// Whether a modal pop-up is open that the window being drawn is no part of:
// the window lies beneath it, and the pointer is the modal's.
bool beneath_modal();

// ---- Settling --------------------------------------------------------------------------

// The toolkit sizes what appeared in a frame (auto-sized windows, pop-ups,
// tables, areas as tall as their content) in the frames after it, and fades
// a modal's backdrop in over a few; a click taken late in a frame changes
// what was drawn before it only in the next, and a text drawn before its
// font has its glyphs is drawn with them in the next. After each frame the loop asks
// whether the frame just built was its final form, and draws again at once
// until it is, at most MAX_SETTLING_FRAMES times in a row; an idle window
// that has settled draws nothing.
inline constexpr int MAX_SETTLING_FRAMES = 12;
bool gui_frame_settled(ImGuiContext& context);

// Whether the loop draws again at once after the frame just built, counting
// in `settling` the frames drawn in a row for want of settling. A modal's
// backdrop fades in a fixed time rather than a fixed number of frames, so
// the frames of its fade are not counted: on a fast display the count would
// end before the fade does and leave the backdrop half dimmed.
bool draw_again_to_settle(ImGuiContext& context, int& settling);

// ---- Texts drawn -----------------------------------------------------------------------

// Sees, before it is drawn, every text that holds a character beyond ASCII,
// with the font it is drawn in: the widgets' texts and those the panels draw
// on a draw list alike, so that what a font lacks can be added to it between
// frames. True: the font draws the text otherwise from the next frame on,
// so this frame has not settled (gui_frame_settled). One watch at a time;
// null stops watching.
using TextWatch = bool (*)(const ImFont& font, std::string_view text);
void set_text_watch(TextWatch watch);
// The watch said so of a text drawn in the current frame.
bool text_drawn_before_its_glyphs(const ImGuiContext& context);

// ---- Where widgets were drawn ---------------------------------------------------------

// Notes, while a test has installed a recorder (toolkit/recorder.h; none in
// the editor), where the last item was drawn: a control under `name` with
// the text it shows, or `min`-`max` as one (a title bar's button), a line of
// text, or the group just ended (ImGui::EndGroup) for its state.
void note_widget(std::string_view name, std::string_view label = {});
void note_widget(std::string_view name, ImVec2 min, ImVec2 max);
void note_text(std::string_view text);
void note_group(std::string_view name);

}  // namespace quorl::toolkit
