// The interface fonts are found only in the atlas they were baked into, and
// never once that atlas has let them go.
#include <gtest/gtest.h>
#include <imgui.h>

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
}

}  // namespace
}  // namespace quorl::ui
