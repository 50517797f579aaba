// Watching the texts on their way to a draw list.
//
// Release 1.86 bakes its glyphs up front and has no hook for a character its
// font lacks: it draws the font's fallback glyph instead. Every text it draws,
// its widgets' and the panels' own, passes through ImDrawList::AddText in one
// of two forms, both defined in the toolkit's library and reached from its
// other sources across objects; the link (CMakeLists.txt) routes every call of
// either form here, and `__real_` leads on to the toolkit's own.
#include <algorithm>
#include <cstring>

#include "toolkit/internal.h"
#include "toolkit/toolkit.h"

namespace quorl::toolkit {
namespace {

TextWatch watch = nullptr;
// The frame and context of the last text drawn before its glyphs.
const ImGuiContext* early_context = nullptr;
int early_frame = -1;

void see(const ImFont* font, const char* begin, const char* end) {
  if (!watch || !begin) return;
  if (!end) end = begin + std::strlen(begin);
  // Plain ASCII, most of what is drawn, is in every interface font.
  if (std::none_of(begin, end, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return;
  }
  // Without a font of its own a text is drawn in the current one.
  if (!font && ImGui::GetCurrentContext()) font = ImGui::GetFont();
  if (font && watch(*font, std::string_view(begin, std::size_t(end - begin)))) {
    early_context = GImGui;
    early_frame = GImGui ? GImGui->FrameCount : -1;
  }
}

}  // namespace

void set_text_watch(TextWatch next) { watch = next; }

bool text_drawn_before_its_glyphs(const ImGuiContext& context) {
  return early_context == &context && early_frame == context.FrameCount;
}

namespace drawn_text {

void real_add_text(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
                   const char* begin, const char* end, float wrap_width, const ImVec4* clip)
    __asm__("__real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4");
void real_add_text_here(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin,
                        const char* end) __asm__("__real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_");

void add_text(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
              const char* begin, const char* end, float wrap_width, const ImVec4* clip)
    __asm__("__wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4");
void add_text_here(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin,
                   const char* end) __asm__("__wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_");

void add_text(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
              const char* begin, const char* end, float wrap_width, const ImVec4* clip) {
  see(font, begin, end);
  real_add_text(list, font, size, pos, col, begin, end, wrap_width, clip);
}

void add_text_here(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin,
                   const char* end) {
  see(nullptr, begin, end);
  real_add_text_here(list, pos, col, begin, end);
}

}  // namespace drawn_text
}  // namespace quorl::toolkit
