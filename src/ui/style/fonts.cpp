// The interface fonts: DejaVu Sans baked at every interface size, grown
// between frames by the characters of the texts drawn in them that the
// labels' ranges left out, from DejaVu Sans itself or from the fallback
// faces below, merged into the same fonts.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "serial/utf8.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

struct FaceFile {
  const char* path;
  int index;            // in a font collection
  const char* package;  // the Debian package that installs it
};

// fonts-dejavu-core's files, for the labels and for Latin, Greek, Cyrillic,
// Hebrew, Arabic and much more of the user's own texts.
constexpr FaceFile REGULAR_FACE{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0,
                                "fonts-dejavu-core"};
constexpr FaceFile BOLD_FACE{"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0,
                             "fonts-dejavu-core"};
// What DejaVu Sans has no letters for, asked in this order. They come in one
// weight, drawn in the bold fonts too. Without one of them its characters
// are drawn as the replacement mark.
constexpr std::array<FaceFile, 2> FALLBACK_FACES = {{
    {"/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", 0, "fonts-lohit-deva"},
    // The collection's proportional face: CJK ideographs, kana and Hangul.
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0, "fonts-wqy-microhei"},
}};
// Faces by number: the two weights, then the fallbacks.
constexpr std::size_t FACE_COUNT = 2 + FALLBACK_FACES.size();
const FaceFile& face_file(std::size_t face) {
  return face == 0 ? REGULAR_FACE : face == 1 ? BOLD_FACE : FALLBACK_FACES[face - 2];
}

// Basic Latin and Latin-1, general punctuation ("…", "·", "‹", "—"), arrows,
// mathematical operators ("−"), and U+FFFD: the toolkit draws it for every
// character its font has no glyph for, in place of "?", which is itself a
// valid file-name character.
constexpr ImWchar GLYPH_RANGES[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF,
                                    0x2200, 0x22FF, 0xFFFD, 0xFFFD, 0};

// The faces' character maps, read when first asked, and the bytes of those
// merged into an atlas. Font files do not change under a running editor, so
// both are kept for the process: atlases of several contexts share the bytes,
// which no atlas owns.
class Faces {
 public:
  Faces() = default;
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;
  ~Faces() {
    for (FT_Face face : faces_) {
      if (face) FT_Done_Face(face);
    }
    if (library_) FT_Done_FreeType(library_);
  }

  bool has(std::size_t face, ImWchar c) {
    const FT_Face opened = open(face);
    return opened && FT_Get_Char_Index(opened, c) != 0;
  }

  // Null when the file cannot be read (said once in the log).
  const std::vector<unsigned char>* bytes(std::size_t face) {
    if (!bytes_[face]) {
      bytes_[face].emplace();
      if (std::ifstream in(face_file(face).path, std::ios::binary); in) {
        bytes_[face]->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    return bytes_[face]->empty() ? nullptr : &*bytes_[face];
  }

 private:
  FT_Face open(std::size_t face) {
    if (tried_[face]) return faces_[face];
    tried_[face] = true;
    if (!library_ && FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    const FaceFile& file = face_file(face);
    if (!library_ || FT_New_Face(library_, file.path, file.index, &faces_[face]) != 0) {
      faces_[face] = nullptr;
      log_message(LogLevel::Warning, std::string("The font ") + file.path +
                                         " cannot be read; its characters are drawn as a mark " +
                                         "(install the package " + file.package + ")");
    }
    return faces_[face];
  }

  FT_Library library_ = nullptr;
  std::array<FT_Face, FACE_COUNT> faces_{};
  std::array<bool, FACE_COUNT> tried_{};
  std::array<std::optional<std::vector<unsigned char>>, FACE_COUNT> bytes_{};
};

Faces& faces() {
  static Faces all;
  return all;
}

struct BakedFont {
  float size = 0.0f;
  bool strong = false;
  ImFont* font = nullptr;
  // Beyond the labels' ranges: the characters drawn in it that a face has.
  std::vector<ImWchar> added;
  // Once it has grown, what every configuration of the font bakes: the
  // labels' ranges and `added`, as pairs ending in 0.
  std::vector<ImWchar> ranges;
  std::array<bool, FALLBACK_FACES.size()> merged{};
};

// The fonts of the atlas they were baked into; another atlas (a new GUI
// context) has none of them.
struct FontTable {
  const ImFontAtlas* atlas = nullptr;
  float density = 1.0f;
  std::array<BakedFont, 2 * INTERFACE_FONT_SIZES.size()> fonts{};
  // Drawn without a glyph since the atlas last grew: font number << 16 | character.
  std::unordered_set<std::uint32_t> drawn;
  // Characters no face has: drawn as the replacement mark, never asked again.
  std::unordered_set<ImWchar> in_no_face;
};
FontTable table;

void set_ranges(BakedFont& baked) {
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(GLYPH_RANGES);
  for (const ImWchar c : baked.added) builder.AddChar(c);
  ImVector<ImWchar> built;
  builder.BuildRanges(&built);
  baked.ranges.assign(built.begin(), built.end());
}

ImFontConfig font_config(const BakedFont& baked) {
  ImFontConfig config;
  config.OversampleH = 1;
  config.OversampleV = 1;
  config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  config.SizePixels = baked.size * table.density;
  config.GlyphRanges = baked.ranges.empty() ? GLYPH_RANGES : baked.ranges.data();
  return config;
}

// Another atlas may start the table anew while one it grew is still there,
// whose configurations read their ranges when it is built again: those are
// kept, in places that do not move, for the process.
void retire_ranges() {
  static std::deque<std::vector<ImWchar>> retired;
  for (BakedFont& baked : table.fonts) {
    if (!baked.ranges.empty()) retired.push_back(std::move(baked.ranges));
  }
}

// The atlas still holds the fonts baked into it, each in its place.
bool holds_its_fonts(const ImFontAtlas& atlas) {
  for (std::size_t i = 0; i < table.fonts.size(); ++i) {
    const int at = static_cast<int>(i);
    if (at >= atlas.Fonts.Size || atlas.Fonts[at] != table.fonts[i].font) return false;
  }
  return true;
}

// Each character beyond ASCII that `font` has no glyph for, and that may be
// found in a face, waits for the atlas to grow.
bool note_missing_glyphs(const ImFont& font, std::string_view text) {
  if (!table.atlas || font.ContainerAtlas != table.atlas) return false;
  std::optional<std::uint32_t> number;
  bool missing = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = serial::utf8_sequence_length(text.substr(at));
    if (length < 2) {  // ASCII, or bytes the toolkit draws as U+FFFD
      at += length ? length : 1;
      continue;
    }
    const std::uint32_t c = serial::decode_utf8(text.substr(at), length);
    at += length;
    // The toolkit's characters are 16 bits: it draws those beyond as U+FFFD.
    if (c > 0xFFFF || font.FindGlyphNoFallback(ImWchar(c))) continue;
    if (table.in_no_face.contains(ImWchar(c))) continue;
    if (!number) {
      for (std::uint32_t i = 0; i < table.fonts.size() && !number; ++i) {
        if (table.fonts[i].font == &font) number = i;
      }
      if (!number) return false;
    }
    table.drawn.insert(*number << 16 | c);
    missing = true;
  }
  return missing;
}

}  // namespace

Result<void> load_interface_fonts(ImFontAtlas& atlas, float pixels_per_point) {
  for (const FaceFile& file : {REGULAR_FACE, BOLD_FACE}) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file.path, error)) {
      return fail(std::string("The interface font ") + file.path +
                  " is missing; install the package " + file.package);
    }
  }
  atlas.Clear();
  retire_ranges();
  table = FontTable{};
  table.density = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
  std::size_t next = 0;
  // The default font first: the toolkit draws with the atlas's first font.
  for (const bool strong : {false, true}) {
    for (const float size : INTERFACE_FONT_SIZES) {
      BakedFont& baked = table.fonts[next++];
      baked.size = size;
      baked.strong = strong;
      ImFontConfig config = font_config(baked);
      const char* path = strong ? BOLD_FACE.path : REGULAR_FACE.path;
      baked.font = atlas.AddFontFromFileTTF(path, config.SizePixels, &config, config.GlyphRanges);
      if (!baked.font) return fail(std::string("Cannot read the interface font ") + path);
      baked.font->Scale = 1.0f / table.density;
    }
  }
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  if (!atlas.Build()) return fail("Cannot build the interface fonts");
  table.atlas = &atlas;
  toolkit::set_text_watch(note_missing_glyphs);
  return {};
}

Result<bool> grow_interface_fonts(ImFontAtlas& atlas) {
  if (table.atlas != &atlas) return false;
  if (!holds_its_fonts(atlas)) {
    // Cleared and filled again by someone else: nothing of it is ours.
    retire_ranges();
    table = FontTable{};
    return false;
  }
  if (table.drawn.empty()) return false;
  std::vector<std::uint32_t> drawn(table.drawn.begin(), table.drawn.end());
  table.drawn.clear();
  std::sort(drawn.begin(), drawn.end());
  std::array<bool, std::tuple_size_v<decltype(table.fonts)>> grown{};
  for (const std::uint32_t key : drawn) {
    BakedFont& baked = table.fonts[key >> 16];
    const auto c = ImWchar(key & 0xFFFF);
    if (table.in_no_face.contains(c)) continue;
    std::optional<std::size_t> face;
    for (std::size_t f = baked.strong ? 1 : 0; f < FACE_COUNT && !face; f += f == 0 ? 2 : 1) {
      if (faces().has(f, c)) face = f;
    }
    const std::vector<unsigned char>* bytes = face && *face >= 2 ? faces().bytes(*face) : nullptr;
    if (!face || (*face >= 2 && !bytes)) {
      table.in_no_face.insert(c);
      continue;
    }
    baked.added.push_back(c);
    grown[key >> 16] = true;
    if (*face < 2 || baked.merged[*face - 2]) continue;
    baked.merged[*face - 2] = true;
    ImFontConfig config = font_config(baked);
    config.MergeMode = true;
    config.DstFont = baked.font;
    config.FontData = const_cast<unsigned char*>(bytes->data());
    config.FontDataSize = static_cast<int>(bytes->size());
    config.FontNo = face_file(*face).index;
    // Taken as the atlas's own, so that it is not copied for each font, then
    // given back: the bytes are shared and outlive the atlas.
    config.FontDataOwnedByAtlas = true;
    atlas.AddFont(&config);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  }
  if (std::none_of(grown.begin(), grown.end(), [](bool g) { return g; })) return false;
  for (std::size_t i = 0; i < grown.size(); ++i) {
    if (grown[i]) set_ranges(table.fonts[i]);
  }
  // Every configuration of a grown font bakes its new ranges.
  for (ImFontConfig& config : atlas.ConfigData) {
    for (BakedFont& baked : table.fonts) {
      if (config.DstFont == baked.font) config.GlyphRanges = baked.ranges.data();
    }
  }
  if (!atlas.Build()) return fail("Cannot build the interface fonts with the texts' characters");
  return true;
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
