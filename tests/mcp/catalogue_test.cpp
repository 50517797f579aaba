// Which names count as tools. (The catalogue's exact text is checked against
// its golden copy through the real binary.)
#include "mcp_server/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/json_reader.h"

namespace quorl::mcp {
namespace {

TEST(KnownTools, MatchExactlyByteForByte) {
  const serial::JsonValue definitions = tool_definitions();
  for (const char* name :
       {"get_editor_state", "list_photos", "select_photo", "get_preview", "apply_edits",
        "rotate_photo", "get_history", "restore_history", "undo", "redo", "apply_preset"})
    EXPECT_TRUE(is_known_tool(definitions, name)) << name;
  // Mostly near misses of undo: other case, blanks around it, a part of it, a trailing NUL. The
  // length 5 keeps that NUL in the string; without it the literal would end at "undo" and match.
  // export_photo is a well-formed name that the catalogue does not have.
  const std::vector<std::string> others = {"",
                                           "Undo",
                                           "UNDO",
                                           " undo",
                                           "undo ",
                                           "undo\n",
                                           "und",
                                           "apply-edits",
                                           std::string("undo\0", 5),
                                           "export_photo"};
  for (const auto& name : others) EXPECT_FALSE(is_known_tool(definitions, name)) << name;
}

TEST(KnownTools, OnlyObjectsWithAStringNameCount) {
  // Entries of the wrong shape are passed over and do not end the search: the match is the fourth
  // entry, behind a numeric name, a bare string and an object without a name.
  const auto definitions =
      serial::parse_json(R"([{"name":7},"undo",{"title":"undo"},{"name":"undo"}])");
  ASSERT_TRUE(definitions);
  EXPECT_TRUE(is_known_tool(*definitions, "undo"));
  EXPECT_FALSE(is_known_tool(*definitions, "7"));
  // The definitions must be an array; a lone object matches nothing, even with the right name.
  EXPECT_FALSE(is_known_tool(*serial::parse_json(R"({"name":"undo"})"), "undo"));
}

}  // namespace
}  // namespace quorl::mcp
