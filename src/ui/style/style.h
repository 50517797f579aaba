// The shared look of the develop panels: the palette every panel draws with
// and the few text styles (small captions, strong headings at a size) that
// the toolkit has no single call for.
//
// UI thread only, between ImGui::NewFrame and ImGui::Render. Nothing here
// keeps state between frames.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::ui {

// Section headings, captions and inactive entries.
inline constexpr ImU32 MUTED_TEXT = IM_COL32(143, 151, 163, 255);
// Selection, the current entry, handles and the edit mark.
inline constexpr ImU32 ACCENT = IM_COL32(205, 250, 42, 255);
// Refusals.
inline constexpr ImU32 REFUSAL_TEXT = IM_COL32(255, 128, 128, 255);
// Compatibility notes and skip reasons.
inline constexpr ImU32 NOTE_TEXT = IM_COL32(226, 188, 120, 255);
// Plain entries of lists.
inline constexpr ImU32 LIST_TEXT = IM_COL32(220, 220, 220, 255);

// The toolkit's small text: a caption or hint below a control.
inline constexpr float SMALL_TEXT_SIZE = 11.0f;
// The body text; the others are for captions and headings.
inline constexpr float BODY_TEXT_SIZE = 13.0f;
// The photo tiles' badge and placeholder take 9 and 14, the image view's
// empty states 19.
inline constexpr std::array<float, 9> INTERFACE_FONT_SIZES = {
    BODY_TEXT_SIZE, 9.0f, 11.0f, 12.0f, 14.0f, 15.0f, 17.0f, 18.0f, 19.0f};

// Bakes DejaVu Sans, regular and bold, at every interface size for a screen
// of `pixels_per_point`, the regular body size first (the toolkit's default
// font). Fails with a sentence when the font files are missing.
Result<void> load_interface_fonts(ImFontAtlas& atlas, float pixels_per_point);

// The baked font of that size and weight, or null (fonts not loaded in this
// context, or a size not baked).
ImFont* interface_font(float size, bool strong);

// One line of text at `size` points, bold when `strong`, in `colour`
// (0: the style's text colour). Wraps within the region when `wrap`. Noted
// under its text for tests, like the widgets below.
void styled_text(std::string_view text, float size, bool strong, ImU32 colour = 0,
                 bool wrap = false);

// `text` as it fits in `width` points drawn in `font` at `size`: whole, or
// cut after a whole character and ended with an ellipsis.
std::string ellipsized(ImFont* font, float size, std::string_view text, float width);

// A caption in the small style, wrapped to the region's width.
void small_text(std::string_view text, ImU32 colour = 0);

// A vertical scroll area `id` as tall as its content (as drawn in the
// previous frame), at most `max_height`; end it with ImGui::EndChild.
bool begin_scroll_area(const char* id, float max_height);

// A filled frame around a group of widgets: `fill` behind the content, an
// inner margin of `padding` on every side and corners of `rounding`. The
// content's available width is the frame's width less the margins. Frames
// do not nest; end each with end_frame.
struct FrameScope {
  ImVec2 start;
  float width = 0.0f;
  float padding = 0.0f;
  float rounding = 0.0f;
  ImU32 fill = 0;
  float saved_work_max = 0.0f;
  float saved_content_max = 0.0f;
};
FrameScope begin_frame(ImU32 fill, float padding, float rounding);
void end_frame(const FrameScope& scope);

// Hover texts wrap at this width, so a long one stays on the screen.
inline constexpr float HOVER_TEXT_WIDTH = 360.0f;

// `text` as the hover text beside the pointer, wrapped at HOVER_TEXT_WIDTH;
// none while a pointer drag is held, so it never covers what is dragged.
// The caller tests the hover.
void hover_text(std::string_view text);

// A small turning arc, one text line high.
void spinner();

// Whether the modal popup being drawn should close as cancelled: it is the
// topmost popup and, this frame, Escape was pressed without modifiers or the
// pointer was pressed outside it.
bool modal_close_requested();

// ---- Finding widgets in tests ------------------------------------------------------

// Where the panels drew their widgets and lines of text, while a test has
// installed a recorder (none in the editor). The test empties it between
// frames.
struct NotedWidget : ImRect {
  std::string name;  // what it was noted under
  bool enabled = true;
  std::string label;     // the text shown, where the caller gave it
  bool text = false;     // a line of text rather than a control
  bool group = false;    // a group around other widgets, noted for its state
  std::string window;    // the window it was drawn in
  ImRect visible;        // the part of the screen where that window shows it
  bool scrolls = false;  // the user can scroll the window to content beyond it
  bool shown = true;     // false while the window is measured before it shows
  ImVec2 centre() const { return GetCenter(); }
};
struct WidgetRects {
  std::map<std::string, NotedWidget, std::less<>> rects;  // controls, by name
  std::map<std::string, NotedWidget, std::less<>> texts;  // lines of text, by text
  // Everything noted in the latest frame that noted anything, in drawing
  // order; the maps keep what earlier frames noted until cleared.
  std::vector<NotedWidget> drawn;
  int frame = -1;  // the toolkit's count of that frame
  void clear() {
    rects.clear();
    texts.clear();
    drawn.clear();
  }
  // A control by name, else a line by its text; null when neither was drawn.
  const NotedWidget* find(std::string_view name) const {
    if (const auto it = rects.find(name); it != rects.end()) return &it->second;
    if (const auto it = texts.find(name); it != texts.end()) return &it->second;
    return nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const NotedWidget& at(std::string_view name) const {
    const NotedWidget* found = find(name);
    if (!found) throw std::out_of_range("nothing drawn as " + std::string(name));
    return *found;
  }
};
void set_widget_recorder(WidgetRects* recorder);
WidgetRects* widget_recorder();
// Notes the last item, or `rect`, as a control under `name`, with the text
// it shows.
void note_widget(std::string_view name, std::string_view label = {});
void note_widget(std::string_view name, const ImRect& rect);
// Notes the last item as a line of text.
void note_text(std::string_view text);
// Notes the group just ended (ImGui::EndGroup) under `name`.
void note_group(std::string_view name);

// A selectable row as wide as the region showing `text` whole, as given: the
// toolkit reads "##" in a label as the start of its identifier, which would
// cut a user's "Bright##x" to "Bright". Rows are told apart by the ID stack
// (ImGui::PushID). Notes itself under `text`.
bool text_selectable(std::string_view text, bool selected);

// A button, a selectable label as wide as its text and a checkbox that note
// themselves under their label.
bool noted_button(const char* label);
bool noted_selectable(const char* label, bool selected);
bool noted_checkbox(const char* label, bool* value);
bool noted_header(const char* label, ImGuiTreeNodeFlags flags = 0);
bool noted_menu_item(const char* label);

}  // namespace quorl::ui
