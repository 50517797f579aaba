// The module layers: every quoted include of a module's sources names a
// module on the same layer or a lower one, and the program apart from the
// editor (quorl-mcp) reaches only the modules it is built with. Reads the
// source tree; a module without a layer here fails until it is given one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layer of every module, lowest first. A new module takes the layer of
// the modules it sits among.
const std::map<std::string, int>& layers() {
  static const std::map<std::string, int> table = {
      {"base", 0},
      {"serial", 1}, {"gpu", 1}, {"storage", 1}, {"platform/dialogs", 1}, {"platform/files", 1},
      {"shell", 1}, {"automation/protocol", 1}, {"toolkit", 1},
      {"grading", 2}, {"color", 2}, {"library", 2}, {"history", 2},
      {"media", 3}, {"engine", 3}, {"journal", 3}, {"presets", 3}, {"workspace", 3},
      {"media_worker", 4}, {"export", 4}, {"export/worker", 4}, {"presets/worker", 4},
      {"project", 4}, {"project/worker", 4}, {"updater", 4}, {"automation/preview", 4},
      {"automation/bridge", 4},
      {"app", 5}, {"preferences", 5},
      {"ui/assistant", 6}, {"ui/shell", 6}, {"ui/crop", 6}, {"ui/sampling", 6},
      {"ui/style", 6}, {"ui/presets", 6}, {"ui/grading", 6},
      {"ui/catalog", 6}, {"ui/timeline", 6},
      {"ui/workflow", 6}, {"ui/windows", 6}, {"ui/workspace", 6},
      {"studio", 7},
      {"main", 8},
  };
  return table;
}

// quorl-mcp stands apart: it includes only these, and nothing includes it.
const std::set<std::string> kApartModule = {"mcp_server"};
const std::set<std::string> kApartMayInclude = {"mcp_server", "automation/protocol", "serial",
                                                "base"};

struct Source {
  fs::path file;
  std::string module;
};

// Module folders are those whose CMakeLists.txt declares a module: their path
// below src/ ("export/worker"), or "mcp_server".
std::set<std::string> module_folders(const fs::path& root) {
  std::set<std::string> modules;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    if (entry.path().filename() != "CMakeLists.txt") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find("quorl_module(") == std::string::npos) continue;
    modules.insert(fs::relative(entry.path().parent_path(), root / "src").generic_string());
  }
  modules.insert("mcp_server");
  return modules;
}

// The module a path below src/ (or the repository, for mcp_server) lies in:
// the longest module folder that holds it.
std::optional<std::string> module_of(const std::string& path, const std::set<std::string>& modules) {
  std::optional<std::string> best;
  for (const std::string& module : modules) {
    if (path.compare(0, module.size() + 1, module + "/") == 0 &&
        (!best || module.size() > best->size())) {
      best = module;
    }
  }
  return best;
}

std::vector<Source> sources(const fs::path& root, const std::set<std::string>& modules) {
  std::vector<Source> found;
  for (const fs::path& top : {root / "src", root / "mcp_server"}) {
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const auto extension = entry.path().extension();
      if (extension != ".h" && extension != ".cpp") continue;
      const fs::path base = top.filename() == "src" ? top : root;
      if (auto module = module_of(fs::relative(entry.path(), base).generic_string(), modules)) {
        found.push_back({entry.path(), *module});
      }
    }
  }
  return found;
}

// The quoted includes of a file, or its bracketed ones.
std::vector<std::string> includes(const fs::path& file, char open_mark = '"',
                                  char close_mark = '"') {
  std::vector<std::string> names;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0) continue;
    const auto open = line.find(open_mark, hash);
    const auto close = open == std::string::npos ? open : line.find(close_mark, open + 1);
    if (close != std::string::npos) names.push_back(line.substr(open + 1, close - open - 1));
  }
  return names;
}

// The toolkit's internal structures change from release to release: only
// the toolkit module reads them, pinned to one release, and only tests read
// its recorder of where widgets were drawn.
const std::map<std::string, std::string> kHeldInOneModule = {
    {"imgui_internal.h", "toolkit"}, {"toolkit/internal.h", "toolkit"},
    {"toolkit/recorder.h", "toolkit"}};

// "" when `from` may include `to`, else why not.
std::string refusal(const std::string& from, const std::string& to) {
  if (kApartModule.contains(from)) {
    return kApartMayInclude.contains(to) ? "" : from + " stands apart and may not include " + to;
  }
  if (kApartModule.contains(to)) return "nothing of the editor includes " + to;
  const auto& table = layers();
  const auto from_layer = table.find(from);
  const auto to_layer = table.find(to);
  if (from_layer == table.end()) return "module " + from + " has no layer";
  if (to_layer == table.end()) return "module " + to + " has no layer";
  if (to_layer->second > from_layer->second) {
    return from + " (layer " + std::to_string(from_layer->second) + ") includes " + to +
           " (layer " + std::to_string(to_layer->second) + ")";
  }
  return "";
}

TEST(Layers, TheRuleItselfRefusesUpwardAndApartIncludes) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"app", "media", true},         {"engine", "media", true},   {"color", "media", false},
      {"app", "main", false},         {"main", "app", true},       {"mcp_server", "serial", true},
      {"mcp_server", "grading", false}, {"app", "mcp_server", false}, {"app", "unplaced", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.from, c.to).empty(), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST(Layers, NoModuleIncludesAHigherOne) {
  const fs::path root = QUORL_SOURCE_DIR;
  const auto modules = module_folders(root);
  ASSERT_TRUE(modules.contains("app") && modules.contains("color") && modules.contains("base"));
  for (const std::string& module : modules) {
    EXPECT_TRUE(layers().contains(module) || kApartModule.contains(module))
        << "module " << module << " has no layer";
  }
  std::size_t checked = 0;
  for (const Source& source : sources(root, modules)) {
    for (const std::string& name : includes(source.file)) {
      const auto target = module_of(name, modules);
      if (!target) continue;  // a system or library header
      ++checked;
      const std::string why = refusal(source.module, *target);
      EXPECT_EQ(why, "") << fs::relative(source.file, root).generic_string() << ": " << name;
    }
  }
  EXPECT_GT(checked, 100u);
}

TEST(Layers, OnlyTheToolkitModuleReadsTheToolkitsInside) {
  const fs::path root = QUORL_SOURCE_DIR;
  const auto modules = module_folders(root);
  for (const Source& source : sources(root, modules)) {
    std::vector<std::string> names = includes(source.file);
    for (const std::string& name : includes(source.file, '<', '>')) names.push_back(name);
    for (const std::string& name : names) {
      const auto held = kHeldInOneModule.find(name);
      if (held == kHeldInOneModule.end() || held->second == source.module) continue;
      ADD_FAILURE() << fs::relative(source.file, root).generic_string() << " includes " << name
                    << ", which only the " << held->second << " module may";
    }
  }
}

}  // namespace
