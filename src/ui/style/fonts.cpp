#include <imgui_freetype.h>

#include <array>
#include <filesystem>

#include "ui/style/style.h"

namespace quorl::ui {
namespace {

// fonts-dejavu-core's files.
inline constexpr const char* REGULAR_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* BOLD_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Basic Latin and Latin-1, general punctuation ("…", "·", "‹", "—"), arrows
// and mathematical operators ("−").
constexpr ImWchar GLYPH_RANGES[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF,
                                    0x2200, 0x22FF, 0};

struct BakedFont {
  float size = 0.0f;
  bool strong = false;
  ImFont* font = nullptr;
};

// The fonts of the atlas they were baked into; another atlas (a new GUI
// context) has none of them.
struct FontTable {
  const ImFontAtlas* atlas = nullptr;
  std::array<BakedFont, 2 * INTERFACE_FONT_SIZES.size()> fonts{};
};
FontTable table;

}  // namespace

Result<void> load_interface_fonts(ImFontAtlas& atlas, float pixels_per_point) {
  for (const char* file : {REGULAR_FONT, BOLD_FONT}) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
      return fail(std::string("The interface font ") + file +
                  " is missing; install the package fonts-dejavu-core");
    }
  }
  atlas.Clear();
  table = FontTable{};
  const float density = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
  std::size_t next = 0;
  // The default font first: the toolkit draws with the atlas's first font.
  for (const bool strong : {false, true}) {
    for (const float size : INTERFACE_FONT_SIZES) {
      ImFontConfig config;
      config.OversampleH = 1;
      config.OversampleV = 1;
      config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
      ImFont* font = atlas.AddFontFromFileTTF(strong ? BOLD_FONT : REGULAR_FONT, size * density,
                                              &config, GLYPH_RANGES);
      if (!font) return fail(std::string("Cannot read the interface font ") +
                             (strong ? BOLD_FONT : REGULAR_FONT));
      font->Scale = 1.0f / density;
      table.fonts[next++] = BakedFont{size, strong, font};
    }
  }
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  if (!atlas.Build()) return fail("Cannot build the interface fonts");
  table.atlas = &atlas;
  return {};
}

ImFont* interface_font(float size, bool strong) {
  if (!ImGui::GetCurrentContext()) return nullptr;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (table.atlas != atlas) return nullptr;
  for (std::size_t i = 0; i < table.fonts.size(); ++i) {
    const BakedFont& baked = table.fonts[i];
    if (!baked.font || baked.size != size || baked.strong != strong) continue;
    // The address alone does not tell the atlas apart: a cleared atlas, or a
    // new context's taking the memory of one that is gone, no longer holds
    // these fonts, and drawing with one would read freed memory.
    const int at = static_cast<int>(i);
    return at < atlas->Fonts.Size && atlas->Fonts[at] == baked.font ? baked.font : nullptr;
  }
  return nullptr;
}

}  // namespace quorl::ui
