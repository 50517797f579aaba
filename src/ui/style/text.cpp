/*
 * Measures, cuts and draws text with Dear ImGui, and wraps a few of its widgets so that the
 * toolkit hears of them by label. ellipsized and wrapped_lines only measure in the given font and
 * return strings; the rest act on the current ImGui window. styled_text draws with the font
 * interface_font finds, or else the current one, and small_text is a wrapped preset of it.
 * begin_frame and end_frame work as a pair: the returned scope carries the geometry and the saved
 * right edge from one to the other.
 */
#include <algorithm>
#include <cfloat>
#include <numbers>
#include <string>

#include "toolkit/toolkit.h"
#include "ui/style/style.h"

namespace quorl::ui {

// Lengthens a prefix by one character at a time, measuring it from its start each time, until it
// no longer fits beside the ellipsis. With characters 7 wide, an ellipsis of 10 and a width of 40,
// "abcdef" (42) has room for 30 and becomes "abcd…".
std::string ellipsized(ImFont* font, float size, std::string_view text, float width) {
  const auto measure = [&](std::string_view part) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.data(), part.data() + part.size()).x;
  };
  if (measure(text) <= width) return std::string(text);
  constexpr std::string_view ELLIPSIS = "…";
  // Negative when the ellipsis alone is wider than `width`: the first character then fails and the
  // bare ellipsis is returned, although it does not fit.
  const float room = width - measure(ELLIPSIS);
  std::size_t end = 0;
  for (std::size_t next = 0; next < text.size(); end = next) {
    // Whole characters only: skip the continuation bytes of UTF-8.
    next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    // Leaving here skips the loop's `end = next`, so `end` stays after the last character that
    // fitted.
    if (measure(text.substr(0, next)) > room) break;
  }
  return std::string(text.substr(0, end)) + std::string(ELLIPSIS);
}

// Fills each line greedily, then goes back to its last break. With characters 7 wide and a width
// of 30, "ab cd ef" reaches 35 at the "d", so it is cut after the first space and gives "ab", "cd"
// and "ef". Text that is empty or only spaces gives no lines.
WrappedText wrapped_lines(ImFont* font, float size, std::string_view text, float width,
                          std::size_t max_lines) {
  const auto advance = [&](std::string_view part) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.data(), part.data() + part.size()).x;
  };
  const auto trimmed = [](std::string_view line) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return std::string(line);
  };
  max_lines = std::max<std::size_t>(max_lines, 1);
  WrappedText wrapped;
  std::vector<std::string>& lines = wrapped.lines;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;  // a break's spaces start no line
    const std::string_view rest = text.substr(at);
    if (rest.empty()) break;
    // The last line allowed takes the whole remainder, so ellipsized decides how much of it shows.
    if (lines.size() + 1 == max_lines) {
      lines.push_back(ellipsized(font, size, rest, width));
      wrapped.cut = lines.back().size() != rest.size();
      break;
    }
    // The longest run of whole characters that fits, and the last break
    // within it.
    float used = 0.0f;
    std::size_t fits = 0;
    std::size_t last_break = 0;
    for (std::size_t next = 0; next < rest.size();) {
      std::size_t end = next + 1;
      while (end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) ++end;
      used += advance(rest.substr(next, end - next));
      // A space may hang past the edge: it is dropped at the break.
      if (used > width && rest[next] != ' ') break;
      fits = end;
      // The break lies after the character, so a slash stays on its line: "ab/cd" splits into
      // "ab/" and "cd".
      if (rest[next] == ' ' || rest[next] == '/') last_break = end;
      next = end;
    }
    if (fits == rest.size()) {
      lines.push_back(trimmed(rest));
      break;
    }
    std::size_t cut = last_break > 0 ? last_break : fits;
    if (cut == 0) {  // not even one character fits: it goes alone
      cut = 1;
      while (cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) ++cut;
    }
    lines.push_back(trimmed(rest.substr(0, cut)));
    // `cut` is at least 1 here, so each pass moves on and the loop ends even when `width` is 0.
    at += cut;
  }
  return wrapped;
}

void styled_text(std::string_view text, float size, bool strong, ImU32 colour, bool wrap) {
  ImFont* baked = interface_font(size, strong);
  ImFont* font = baked ? baked : ImGui::GetFont();
  // Without the bold face, the glyphs are drawn twice half a point apart.
  const bool fake_bold = strong && !baked;
  // ImGui takes a wrap width of 0 as no wrapping, so a region without room still gets 1.
  const float wrap_width =
      wrap ? std::max(ImGui::GetContentRegionAvail().x, 1.0f) : 0.0f;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  ImVec2 extent = font->CalcTextSizeA(size, wrap ? wrap_width : FLT_MAX, wrap_width, begin, end);
  if (fake_bold) extent.x += 0.5f;
  const toolkit::PlacedItem item = toolkit::place_item(extent);
  if (!item.laid_out) return;
  // Noted before the `shown` test, so text that is laid out but not shown is noted too.
  toolkit::note_text(text);
  if (!item.shown) return;
  const ImU32 col = colour ? colour : ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddText(font, size, item.pos, col, begin, end, wrap_width);
  if (fake_bold) {
    list->AddText(font, size, ImVec2(item.pos.x + 0.5f, item.pos.y), col, begin, end, wrap_width);
  }
}

void small_text(std::string_view text, ImU32 colour) {
  styled_text(text, SMALL_TEXT_SIZE, false, colour, true);
}

bool begin_scroll_area(const char* id, float max_height) {
  const float content = toolkit::child_content_height(id, max_height);
  // Content that fits needs no scroll bar.
  const ImGuiWindowFlags flags = content <= max_height ? ImGuiWindowFlags_NoScrollbar : 0;
  // ImGui reads a child height of 0 as the rest of the region, so empty content gets 1 instead.
  // std::clamp needs `max_height` to be at least 1.
  return ImGui::BeginChild(id, ImVec2(0.0f, std::clamp(content, 1.0f, max_height)), false, flags);
}

FrameScope begin_frame(ImU32 fill, float padding, float rounding) {
  FrameScope scope;
  scope.start = ImGui::GetCursorScreenPos();
  scope.width = ImGui::GetContentRegionAvail().x;
  scope.padding = padding;
  scope.rounding = rounding;
  scope.fill = fill;
  // The content goes above the fill, which is drawn once its height is known.
  ImDrawList* list = ImGui::GetWindowDrawList();
  // ImGui cannot split a draw list that is already split, which is why frames do not nest.
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  // The right margin.
  scope.saved_right_edge = toolkit::set_work_right_edge(scope.start.x + scope.width - padding);
  ImGui::SetCursorScreenPos(ImVec2(scope.start.x + padding, scope.start.y + padding));
  ImGui::BeginGroup();
  return scope;
}

// Closes the group, paints the fill into the lower channel and claims the whole frame as one item.
// With the start at y 100, a padding of 8 and content 40 high, the group ends at 148, `bottom` is
// 156 and the item is 56 high.
void end_frame(const FrameScope& scope) {
  ImGui::EndGroup();
  // Read straight after EndGroup, while the last item is still the group.
  const float bottom = ImGui::GetItemRectMax().y + scope.padding;
  toolkit::set_work_right_edge(scope.saved_right_edge);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->ChannelsSetCurrent(0);
  const ImVec2 max(scope.start.x + scope.width, bottom);
  list->AddRectFilled(scope.start, max, scope.fill, scope.rounding);
  list->ChannelsMerge();
  ImGui::SetCursorScreenPos(scope.start);
  ImGui::Dummy(ImVec2(scope.width, bottom - scope.start.y));
}

void hover_text(std::string_view text) {
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
    // True only once the pointer has moved past ImGui's drag threshold, so a press held still does
    // not hide the text.
    if (ImGui::IsMouseDragging(button)) return;
  }
  // Hover texts are drawn above everything, a modal included: one of a
  // window beneath the modal would cover the modal's own text.
  if (toolkit::beneath_modal()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(HOVER_TEXT_WIDTH);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  toolkit::note_text(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void spinner() {
  const float size = ImGui::GetTextLineHeight();
  const toolkit::PlacedItem item = toolkit::place_item(ImVec2(size, size));
  if (!item.shown) return;
  const float radius = size * 0.4f;
  const ImVec2 centre(item.pos.x + size * 0.5f, item.pos.y + size * 0.5f);
  // Six radians a second, so a full turn takes about 1.05 seconds.
  const float start = float(ImGui::GetTime()) * 6.0f;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, radius, start, start + std::numbers::pi_v<float> * 1.5f, 16);
  list->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

// Call it between the modal's begin and end, because the hover test asks about the current window.
// Modifiers hold back Escape only; a click outside counts with them too.
bool modal_close_requested() {
  if (!toolkit::topmost_popup()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  const bool modifiers = io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper;
  if (!modifiers && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return true;
  const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
                       ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  // Child windows count as inside. Without the active-item flag, pressing one of the modal's own
  // buttons could pass for a press outside, since an active item blocks the hover test.
  return pressed && !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                            ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

bool text_selectable(std::string_view text, bool selected) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // Taken before the Selectable, which moves the cursor to the next line.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked =
      ImGui::Selectable("##text-row", selected, 0, ImVec2(0.0f, ImGui::CalcTextSize(begin, end).y));
  if (ImGui::IsItemVisible()) {
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), begin, end);
  }
  toolkit::note_widget(text, text);
  return clicked;
}

bool noted_button(const char* label) {
  const bool clicked = ImGui::Button(label);
  toolkit::note_widget(label);
  return clicked;
}

bool noted_selectable(const char* label, bool selected) {
  // The explicit size keeps the row from spanning the region, and the measurement leaves out what
  // follows "##".
  const bool clicked = ImGui::Selectable(label, selected, 0, ImGui::CalcTextSize(label, nullptr, true));
  toolkit::note_widget(label);
  return clicked;
}

bool noted_checkbox(const char* label, bool* value) {
  const bool changed = ImGui::Checkbox(label, value);
  toolkit::note_widget(label);
  return changed;
}

// Returns whether the section is open, in each frame it stays so, not whether it was just clicked.
bool noted_header(const char* label, ImGuiTreeNodeFlags flags) {
  const bool open = ImGui::CollapsingHeader(label, flags);
  toolkit::note_widget(label);
  return open;
}

bool noted_menu_item(const char* label) {
  const bool chosen = ImGui::MenuItem(label);
  toolkit::note_widget(label);
  return chosen;
}

}  // namespace quorl::ui
