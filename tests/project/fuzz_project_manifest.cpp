// Project manifests come with bundles that anyone can hand the editor. The
// reader must answer every text with a manifest or a message; a manifest it
// accepts must write a text that reads back to the same text, and no photo
// path in it may get past the bundle check unless it stays below "photos".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Nothing exists below this folder, so a path that passes the check can only
// come back as a missing photo.
void check_path(const std::filesystem::path& relative) {
  auto resolved = quorl::resolve_bundle_photo("/nonexistent-quorl-bundle", relative);
  require(!resolved);
  const std::string& error = resolved.error();
  if (error == "Project photo paths must stay inside its photos folder") return;
  require(error.starts_with("Missing project photo "));
  // What passed stays below "photos" by any reading of its separators.
  const std::string text = relative.string();
  require(!text.empty() && text[0] != '/' && text[0] != '\\');
  std::vector<std::string> parts;
  std::string part;
  for (char c : text + "/") {
    if (c != '/' && c != '\\') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  require(!parts.empty() && parts.front() == "photos");
  for (const std::string& name : parts) require(name != ".." && name.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = quorl::serial::read_json_text<quorl::Manifest>(text);
  if (!manifest) {
    require(!manifest.error().message.empty());
    return 0;
  }
  for (const quorl::Asset& asset : manifest->assets) check_path(asset.relative);
  for (const quorl::Photo& photo : manifest->workspace.library.photos) check_path(photo.path);
  auto written = quorl::write_manifest_json(*manifest);
  if (!written) return 0;  // a path that is not UTF-8 cannot come from JSON text, but stays safe
  auto again = quorl::serial::read_json_text<quorl::Manifest>(*written);
  require(again.has_value());
  auto rewritten = quorl::write_manifest_json(*again);
  require(rewritten && *rewritten == *written);
  return 0;
}
