// The MCP client configuration: which quorl-mcp it names, and its text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "automation/bridge/bridge.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace quorl::automation {
namespace {

namespace fs = std::filesystem;

// A temporary folder that lives as long as the object and is removed with its contents at the end,
// including when an ASSERT leaves the test early.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the final name into its argument, so it needs a writable string.
    std::string pattern = quorl::test::temp_pattern("quorl-config");
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(McpConfiguration, NamesTheServerBesideTheEditorElseOneFolderUp) {
  struct Case {
    const char* name;
    bool beside, above;
    const char* expected;  // relative to the scratch folder
    bool present;
  };
  const std::vector<Case> cases = {
      {"beside only", true, false, "bin/quorl-mcp", true},
      {"above only", false, true, "quorl-mcp", true},
      {"both", true, true, "bin/quorl-mcp", true},
      {"neither", false, false, "bin/quorl-mcp", false},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so nothing created for one is found by the next.
    Scratch scratch;
    fs::create_directories(scratch.path() / "bin");
    if (c.beside) std::ofstream(scratch.path() / "bin" / "quorl-mcp") << "x";
    // Whatever stands there is named, a folder included.
    if (c.above) fs::create_directory(scratch.path() / "quorl-mcp");
    auto found = find_mcp_server(scratch.path() / "bin" / "quorl");
    ASSERT_TRUE(found) << c.name;
    // With neither there, the path beside the editor is still named, and only `present` tells the
    // caller that nothing is at it.
    EXPECT_EQ(found->path, scratch.path() / c.expected) << c.name;
    EXPECT_EQ(found->present, c.present) << c.name;
  }
  // A bare name has no folder to search. For "/quorl" the folder is the root, whose parent is the
  // root again, so both candidates are /quorl-mcp.
  auto bare = find_mcp_server("quorl");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "No executable directory");
  EXPECT_EQ(quorl::test::value_of(find_mcp_server("/quorl")).path, fs::path("/quorl-mcp"));
}

TEST(McpConfiguration, TheRunningProgramKnowsItsPath) {
  auto self = current_executable();
  ASSERT_TRUE(self) << self.error();
  EXPECT_TRUE(self->is_absolute());
  // Holds only while the test program is built under this name.
  EXPECT_EQ(self->filename(), "automation_tests");
}

TEST(McpConfiguration, TextIsPrettyJsonWithSortedKeys) {
  BridgeHandle bridge;
  bridge.address = "127.0.0.1:40123";
  bridge.key = "00112233445566778899aabbccddeeff0011223344556677";
  auto configuration = build_mcp_connection_json(bridge, "/opt/quorl \"dev\"/bin/quorl-mcp");
  ASSERT_TRUE(configuration) << configuration.error();
  // Compares the whole text, so indentation, key order, the escaped quotes and the lack of a final
  // newline are all fixed.
  EXPECT_EQ(mcp_connection_text(*configuration),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"quorl\": {\n"
            "      \"args\": [],\n"
            "      \"command\": \"/opt/quorl \\\"dev\\\"/bin/quorl-mcp\",\n"
            "      \"env\": {\n"
            "        \"QUORL_BRIDGE_ADDR\": \"127.0.0.1:40123\",\n"
            "        \"QUORL_BRIDGE_TOKEN\": \"00112233445566778899aabbccddeeff0011223344556677\"\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
  // The byte 0xFF never occurs in UTF-8, so this path has no JSON string form and must be refused.
  auto unreadable = build_mcp_connection_json(bridge, "/opt/\xff/quorl-mcp");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "The path of quorl-mcp is not valid Unicode text");
}

}  // namespace
}  // namespace quorl::automation
