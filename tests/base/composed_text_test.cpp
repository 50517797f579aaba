/*
 * Builds texts out of shared pieces and checks that str, size, equals and append_to agree with the
 * plainly joined string. A second test separates two kinds of sameness: equals goes by the bytes,
 * same_pieces by whether the pieces themselves are shared.
 */
#include "base/composed_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace {

// Each text gets its own shared string and the list is shared as well, so a caller that keeps the
// result can put one list into several texts.
ComposedText::Pieces pieces(std::vector<std::string> texts) {
  auto list = std::make_shared<std::vector<ComposedText::Piece>>();
  for (std::string& text : texts) list->push_back(std::make_shared<const std::string>(text));
  return list;
}

TEST(ComposedText, JoinsItsPiecesInOrder) {
  struct Case {
    const char* name;
    std::function<ComposedText()> make;
    std::string text;
  };
  const Case cases[] = {
      {"nothing", [] { return ComposedText(); }, ""},
      {"one text", [] { return ComposedText("(a:1)"); }, "(a:1)"},
      {"a list between texts",
       [] {
         ComposedText t("[");
         t.append_joined(pieces({"1", "22", "333"}), ",").append("]");
         return t;
       },
       "[1,22,333]"},
      {"an empty list", [] { return ComposedText("[").append_joined(pieces({}), ",").append("]"); },
       "[]"},
      {"a list of one", [] { return ComposedText().append_joined(pieces({"x"}), ", "); }, "x"},
      {"empty pieces inside a list keep their separators",
       [] { return ComposedText().append_joined(pieces({"", "", "a"}), ","); }, ",,a"},
      {"another text spliced in",
       [] {
         // inner is gone once the lambda returns, so the result has to keep the spliced pieces
         // alive by itself.
         ComposedText inner("(");
         inner.append_joined(pieces({"a", "b"}), ";").append(")");
         return ComposedText("x:").append(inner).append(std::string("!"));
       },
       "x:(a;b)!"},
  };
  for (const Case& c : cases) {
    const ComposedText text = c.make();
    EXPECT_EQ(text.str(), c.text) << c.name;
    EXPECT_EQ(text.size(), c.text.size()) << c.name;
    EXPECT_TRUE(text.equals(c.text)) << c.name;
    // Starting from "<" shows that append_to adds to what the string holds and does not replace
    // it.
    std::string appended = "<";
    text.append_to(appended);
    EXPECT_EQ(appended, "<" + c.text) << c.name;
  }
}

TEST(ComposedText, ComparesBytesAndPieces) {
  const auto list = pieces({"ab", "cd"});
  ComposedText text("[");
  text.append_joined(list, ",").append("]");
  ASSERT_EQ(text.str(), "[ab,cd]");
  for (const char* other : {"[ab,ce]", "[ab,cd", "[ab,cd]]", "[ab cd]", ""}) {
    EXPECT_FALSE(text.equals(other)) << other;
  }
  // The same list again is the same text without a look at it; equal bytes
  // in other pieces say nothing.
  ComposedText same("[");
  // The list is shared with text, but both brackets are new pieces, and that is enough for the two
  // to differ.
  same.append_joined(list, ",").append("]");
  EXPECT_FALSE(text.same_pieces(same));
  ComposedText copy = text;
  EXPECT_TRUE(copy.same_pieces(text));
  copy.append("x");
  EXPECT_FALSE(copy.same_pieces(text));
  // The std::string on the right makes this compare characters, not pointers.
  EXPECT_EQ(ComposedText("one").single_piece()->c_str(), std::string("one"));
  EXPECT_EQ(text.single_piece(), nullptr);
}

}  // namespace
}  // namespace quorl
