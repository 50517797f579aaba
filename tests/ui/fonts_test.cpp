// The interface fonts: found only in the atlas they were baked into, never
// once that atlas has let them go; grown between frames by the characters
// of the texts drawn in them, however those texts are drawn; and a
// character no face has is drawn as one replacement mark, never as "?".
// Headless: the toolkit's frames without a window or a GPU.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/glyphs.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

struct Context {
  explicit Context(ImFontAtlas* atlas) : context(ImGui::CreateContext(atlas)) {}
  ~Context() { ImGui::DestroyContext(context); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ImGuiContext* context;
};

bool held_by(const ImFontAtlas& atlas, const ImFont* font) {
  for (const ImFont* own : atlas.Fonts) {
    if (own == font) return true;
  }
  return false;
}

// The toolkit's frames in a context of its own, with the interface fonts.
struct Frames {
  ImFontAtlas atlas;
  Context context{&atlas};
  Frames() {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    const auto loaded = load_interface_fonts(atlas, 1.0f);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    frame([] { ImGui::TextUnformatted("A window that has appeared"); });
  }
  // One frame whose window holds what `draw` draws.
  void frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("fonts", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
  }
};

enum class Drawn { Widget, Selectable, Field, DrawListInFont, DrawListInCurrentFont };

// Draws `text` in `font` the way `how` says, as the panels do.
void draw(Drawn how, ImFont* font, float size, const std::string& text) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  switch (how) {
    case Drawn::Widget:
      ImGui::PushFont(font);
      ImGui::TextUnformatted(text.c_str());
      ImGui::PopFont();
      break;
    case Drawn::Selectable:
      ImGui::PushFont(font);
      ImGui::Selectable(text.c_str());
      ImGui::PopFont();
      break;
    case Drawn::Field: {
      static char buffer[256];
      std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
      ImGui::PushFont(font);
      ImGui::InputText("##search", buffer, sizeof buffer);
      ImGui::PopFont();
      break;
    }
    case Drawn::DrawListInFont:
      list->AddText(font, size, ImVec2(10, 40), IM_COL32_WHITE, text.c_str());
      break;
    case Drawn::DrawListInCurrentFont:
      ImGui::PushFont(font);
      list->AddText(ImVec2(10, 40), IM_COL32_WHITE, text.c_str());
      ImGui::PopFont();
      break;
  }
}

TEST(InterfaceFonts, AreFoundOnlyWhileTheirAtlasHoldsThem) {
  ImFontAtlas atlas;
  Context context(&atlas);
  ASSERT_TRUE(load_interface_fonts(atlas, 1.0f).has_value());
  ImFont* body = interface_font(BODY_TEXT_SIZE, false);
  ImFont* strong = interface_font(BODY_TEXT_SIZE, true);
  ASSERT_TRUE(body && strong);
  EXPECT_NE(body, strong);
  EXPECT_TRUE(held_by(atlas, body) && held_by(atlas, strong));
  EXPECT_EQ(interface_font(BODY_TEXT_SIZE + 0.5f, false), nullptr) << "no font of that size was baked";

  // The same atlas, at the same address, with its fonts freed and another
  // in their place: what it was baked with must not be handed out again.
  atlas.Clear();
  atlas.AddFontDefault();
  ASSERT_TRUE(atlas.Build());
  for (const bool bold : {false, true}) {
    for (const float size : INTERFACE_FONT_SIZES) {
      const ImFont* font = interface_font(size, bold);
      EXPECT_TRUE(font == nullptr || held_by(atlas, font)) << size << (bold ? " bold" : "");
    }
  }
  // Nor grown: a text drawn in the font now in their place leaves the atlas
  // as its owner built it.
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(400, 300);
  ImGui::NewFrame();
  ImGui::TextUnformatted("Снимок_Ωμέγα.jpg");
  ImGui::Render();
  const int fonts = atlas.ConfigData.Size;
  const auto grew = grow_interface_fonts(atlas);
  ASSERT_TRUE(grew.has_value()) << grew.error();
  EXPECT_FALSE(*grew);
  EXPECT_EQ(atlas.ConfigData.Size, fonts);
}

// Names the labels' ranges do not hold, in each script the fonts cover,
// drawn each way the panels draw a text; after the frame that drew one and
// the growth between frames, every character of it has its glyph in the
// font it was drawn in.
TEST(InterfaceFonts, GrowBetweenFramesByTheCharactersOfTheTextsDrawnInThem) {
  struct Case {
    const char* script;
    std::string text;
    float size;
    bool strong;
    Drawn how;
  };
  const Case cases[] = {
      {"Latin Extended", "Żółć_Ærøskøbing_Đà_Nẵng.tif", BODY_TEXT_SIZE, false, Drawn::Widget},
      {"Greek", "Θεσσαλονίκη_λιμάνι.jpg", 11.0f, false, Drawn::DrawListInFont},
      {"Cyrillic", "Новосибирск_вокзал.jpg", BODY_TEXT_SIZE, false, Drawn::Selectable},
      {"Cyrillic, bold", "Ярославль_набережная", 14.0f, true, Drawn::DrawListInFont},
      {"Hebrew", "חיפה_נמל.png", 12.0f, false, Drawn::Field},
      {"Arabic", "الإسكندرية_شاطئ.jpg", BODY_TEXT_SIZE, false, Drawn::DrawListInCurrentFont},
      {"Devanagari", "जयपुर_महल.jpg", 11.0f, false, Drawn::DrawListInFont},
      {"Japanese", "大阪城_夕焼け.jpg", BODY_TEXT_SIZE, false, Drawn::Widget},
      {"Chinese, bold", "杭州西湖_荷花", 17.0f, true, Drawn::DrawListInFont},
      {"Hangul", "부산_해운대_밤.jpg", BODY_TEXT_SIZE, false, Drawn::Field},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Frames frames;
    ImFont* font = interface_font(c.size, c.strong);
    ASSERT_TRUE(font);
    ASSERT_NE(test::without_glyph(font, c.text), "") << "the labels' ranges hold it already";

    frames.frame([&] { draw(c.how, font, c.size, c.text); });
    EXPECT_TRUE(toolkit::text_drawn_before_its_glyphs(*ImGui::GetCurrentContext()))
        << "a frame drawn before the glyphs is not the text's final form";
    const auto grew = grow_interface_fonts(frames.atlas);
    ASSERT_TRUE(grew.has_value()) << grew.error();
    EXPECT_TRUE(*grew);
    EXPECT_EQ(interface_font(c.size, c.strong), font) << "the fonts stay where they were";
    EXPECT_EQ(test::without_glyph(font, c.text), "") << "drawn without their glyphs";

    // Drawn again, the text wants nothing more: no rebuild, and the frame is
    // the text's final form.
    frames.frame([&] { draw(c.how, font, c.size, c.text); });
    EXPECT_FALSE(toolkit::text_drawn_before_its_glyphs(*ImGui::GetCurrentContext()));
    const auto again = grow_interface_fonts(frames.atlas);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_FALSE(*again);
  }
}

// Where each glyph quad a draw list got from `drawn` reads the atlas.
std::vector<ImVec2> glyph_quads(const std::function<void()>& drawn) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const int from = list->VtxBuffer.Size;
  drawn();
  std::vector<ImVec2> corners;
  for (int i = from; i + 3 < list->VtxBuffer.Size; i += 4) corners.push_back(list->VtxBuffer[i].uv);
  return corners;
}

bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

// A character in no face, an emoji beyond the toolkit's 16-bit characters
// (one with its variation selector too) among them: one mark each, the
// replacement character's glyph, never the question mark's, and no growth
// asked again frame after frame.
TEST(InterfaceFonts, DrawACharacterNoFaceHasAsOneReplacementMarkNeverAsAQuestionMark) {
  struct Case {
    const char* what;
    std::string text;
    bool grows;  // by a character a face has, drawn as nothing
  };
  const Case cases[] = {
      {"an emoji", "🌋", false},
      {"an emoji with its variation selector", "🏔️", true},
      {"CJK extension A", "㐀", false},
      {"Yi", "ꀀ", false},
      {"Thai", "ก", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frames frames;
    ImFont* body = interface_font(BODY_TEXT_SIZE, false);
    ASSERT_TRUE(body);
    const auto draw_it = [&] {
      ImGui::GetWindowDrawList()->AddText(body, BODY_TEXT_SIZE, ImVec2(10, 40), IM_COL32_WHITE,
                                          c.text.c_str());
    };
    frames.frame(draw_it);
    const auto grew = grow_interface_fonts(frames.atlas);
    ASSERT_TRUE(grew.has_value()) << grew.error();
    EXPECT_EQ(*grew, c.grows) << "no face has it: nothing to bake";

    std::vector<ImVec2> quads;
    frames.frame([&] { quads = glyph_quads(draw_it); });
    EXPECT_FALSE(toolkit::text_drawn_before_its_glyphs(*ImGui::GetCurrentContext()))
        << "asked again";
    const ImFontGlyph* mark = body->FindGlyphNoFallback(0xFFFD);
    const ImFontGlyph* question = body->FindGlyphNoFallback('?');
    ASSERT_TRUE(mark && question);
    ASSERT_EQ(quads.size(), 1u) << "one mark for the character";
    EXPECT_TRUE(same(quads[0], ImVec2(mark->U0, mark->V0))) << "drawn as U+FFFD";
    EXPECT_FALSE(same(quads[0], ImVec2(question->U0, question->V0))) << "drawn as \"?\"";
  }
}

}  // namespace
}  // namespace quorl::ui
