// Long texts broken into the lines of a given width: at spaces and after a
// path's separators where a line has one, whole characters always, and the
// last line cut with an ellipsis only when the text does not fit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "ui/style/style.h"

namespace quorl::ui {
namespace {

using ::testing::ElementsAreArray;

// The toolkit's own font: every character used here is 7 points wide at 13.
struct MonospacedFont {
  MonospacedFont() {
    font = atlas.AddFontDefault();
    atlas.Build();
  }
  ImFontAtlas atlas;
  ImFont* font = nullptr;
};

constexpr float SIZE = 13.0f;
constexpr float CHARACTER = 7.0f;

TEST(WrappedLines, BreakWhereAReaderExpectsAndCutOnlyTheLast) {
  MonospacedFont mono;
  ASSERT_FLOAT_EQ(mono.font->CalcTextSizeA(SIZE, FLT_MAX, 0.0f, "abcdefghij").x, 10 * CHARACTER);
  struct Case {
    const char* what;
    std::string text;
    int columns;  // the width, in characters
    std::size_t max_lines;
    std::vector<std::string> lines;
    bool cut = false;
  };
  const Case cases[] = {
      {"fits", "short text", 10, 3, {"short text"}},
      {"nothing", "", 10, 3, {}},
      {"at spaces", "the quick brown fox jumps", 10, 5, {"the quick", "brown fox", "jumps"}},
      {"spaces at a break are dropped", "one   two   three", 5, 5, {"one", "two", "three"}},
      {"after a path's separators",
       "/home/user/Pictures/holiday.jpg",
       10,
       6,
       {"/home/", "user/", "Pictures/", "holiday.jp", "g"}},
      {"the last of too few cut",
       "the quick brown fox jumps",
       10,
       2,
       {"the quick", "brown fox…"},
       true},
      {"one line is the cut text", "the quick brown fox", 10, 1, {"the quick…"}, true},
      {"a word longer than a line",
       "abcdefghijklmnopqrstuvwxy",
       10,
       2,
       {"abcdefghij", "klmnopqrs…"},
       true},
      {"the last line fits whole", "abcdefghij klmnopqrst", 10, 2, {"abcdefghij", "klmnopqrst"}},
      {"whole characters",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       4,
       3,
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"}},
      {"narrower than a character", "ab", 0, 3, {"a", "b"}},
  };
  for (const Case& c : cases) {
    const WrappedText wrapped =
        wrapped_lines(mono.font, SIZE, c.text, float(c.columns) * CHARACTER, c.max_lines);
    EXPECT_THAT(wrapped.lines, ElementsAreArray(c.lines)) << c.what;
    EXPECT_EQ(wrapped.cut, c.cut) << c.what;
  }
}

}  // namespace
}  // namespace quorl::ui
