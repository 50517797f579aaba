// The shared look of the develop panels: the palette every panel draws with
// and the few text styles (small captions, strong headings at a size) that
// the toolkit has no single call for.
//
// UI thread only, between ImGui::NewFrame and ImGui::Render. Nothing here
// keeps state between frames.
#pragma once

#include <imgui.h>

#include <array>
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
// The modal boxes (questions, export, presets): their heading, the gap
// between their buttons, and their window, sized to what it holds.
inline constexpr float MODAL_HEADING_SIZE = 17.0f;
inline constexpr float MODAL_BUTTON_GAP = 16.0f;
inline constexpr ImGuiWindowFlags MODAL_FLAGS =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
// The photo tiles' badge and placeholder take 9 and 14, the image view's
// empty states 19.
inline constexpr std::array<float, 9> INTERFACE_FONT_SIZES = {
    BODY_TEXT_SIZE, 9.0f, 11.0f, 12.0f, 14.0f, 15.0f, 17.0f, 18.0f, 19.0f};

// Bakes DejaVu Sans, regular and bold, at every interface size for a screen
// of `pixels_per_point`, the regular body size first (the toolkit's default
// font), with the labels' characters; from then on it notes the characters
// of the texts drawn in these fonts that they have no glyph for. Fails with
// a sentence when the font files are missing.
Result<void> load_interface_fonts(ImFontAtlas& atlas, float pixels_per_point);

// Between frames, never inside one: adds to each font the characters noted
// since the last call, from DejaVu Sans or, for what it lacks, Lohit
// Devanagari and WenQuanYi Micro Hei, merged into the same font, and
// rebuilds the atlas. True when it was rebuilt: its texture must be made
// again. A character no face has stays drawn as the replacement mark
// (U+FFFD) and is not asked for again. Fails with a sentence when the
// atlas cannot be built.
Result<bool> grow_interface_fonts(ImFontAtlas& atlas);

// The baked font of that size and weight, or null (fonts not loaded in this
// context, or a size not baked).
ImFont* interface_font(float size, bool strong);

// One line of text at `size` points, bold when `strong`, in `colour`
// (0: the style's text colour). Wraps within the region when `wrap`. Noted
// under its text for tests (toolkit::note_text), like the widgets below.
void styled_text(std::string_view text, float size, bool strong, ImU32 colour = 0,
                 bool wrap = false);

// `text` as it fits in `width` points drawn in `font` at `size`: whole, or
// cut after a whole character and ended with an ellipsis.
std::string ellipsized(ImFont* font, float size, std::string_view text, float width);

// `text` broken into lines of at most `width` points, drawn in `font` at
// `size`: after a space or a path's "/" where the line has one, else after
// any whole character. At most `max_lines` (at least one); when the text
// does not fit in them, the last is cut with an ellipsis, as `ellipsized`.
struct WrappedText {
  std::vector<std::string> lines;
  bool cut = false;  // the last line ends in an ellipsis: some of the text is not shown
};
WrappedText wrapped_lines(ImFont* font, float size, std::string_view text, float width,
                          std::size_t max_lines);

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
  float saved_right_edge = 0.0f;
};
FrameScope begin_frame(ImU32 fill, float padding, float rounding);
void end_frame(const FrameScope& scope);

// Hover texts wrap at this width, so a long one stays on the screen.
inline constexpr float HOVER_TEXT_WIDTH = 360.0f;

// `text` as the hover text beside the pointer, wrapped at HOVER_TEXT_WIDTH;
// none while a pointer drag is held, so it never covers what is dragged,
// and none for a window beneath an open modal. The caller tests the hover.
void hover_text(std::string_view text);

// A small turning arc, one text line high.
void spinner();

// Whether the modal popup being drawn should close as cancelled: it is the
// topmost popup and, this frame, Escape was pressed without modifiers or the
// pointer was pressed outside it.
bool modal_close_requested();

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
