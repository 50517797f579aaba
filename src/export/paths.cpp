/*
 * Answers the questions an export asks about its file names: whether the destination is the source
 * itself, which format the name calls for, and whether the source still matches its recorded
 * stamp. The checks share no state and do not call one another, so their order is free. Refusals
 * come back as failed Results with text, and each answer describes the files at the moment of the
 * call.
 */
#include "export/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorl {

namespace fs = std::filesystem;

namespace {

// Folds only A-Z, whatever the locale; bytes outside that range must match exactly.
bool same_text_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool file_information_readable(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string path_stem(const fs::path& path) {
  const std::string name = path.filename().native();
  // When path_extension reports an extension, the cut is at the last dot: "a.tar.gz" gives
  // "a.tar".
  if (!path_extension(path)) return path_text(fs::path(name));
  return path_text(fs::path(name.substr(0, name.rfind('.'))));
}

Result<void> resolve_export_paths(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  const fs::path canonical_source = fs::canonical(source, error);
  if (error) return fail("Cannot resolve source: " + error.message());

  fs::path canonical_destination;
  // canonical() fails on a path that does not exist, so for a new file only the folder is resolved
  // and the name is appended as given.
  if (file_information_readable(destination)) {
    canonical_destination = fs::canonical(destination, error);
    if (error) return fail("Cannot resolve destination: " + error.message());
  } else {
    fs::path folder = destination.parent_path();
    // A bare "out.jpg" has an empty parent, which canonical() would reject.
    if (folder.empty()) folder = ".";
    const fs::path canonical_folder = fs::canonical(folder, error);
    if (error) return fail("Cannot resolve export directory: " + error.message());
    const fs::path name = destination.filename();
    if (name.empty() || name == "." || name == "..") return fail("Invalid export filename");
    canonical_destination = canonical_folder / name;
  }

  if (same_text_ignoring_ascii_case(path_text(canonical_source),
                                    path_text(canonical_destination))) {
    return fail("Choose a different filename; exporting over the source is disabled");
  }
  return {};
}

Result<ExportFormat> export_format_for_path(const fs::path& path) {
  constexpr const char* UNSUPPORTED = "Export filename must end in .jpg, .jpeg, or .png";
  const std::optional<std::string> extension = path_extension(path);
  if (!extension || extension->empty() || path_text(fs::path(*extension)) != *extension) {
    return fail(UNSUPPORTED);
  }
  std::string lower = *extension;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "jpg" || lower == "jpeg") return ExportFormat::Jpeg;
  if (lower == "png") return ExportFormat::Png;
  return fail(UNSUPPORTED);
}

Result<SourceStamp> check_source_unchanged(const fs::path& source,
                                           const std::optional<SourceStamp>& expected) {
  QUORL_TRY(current, take_source_stamp(source));
  if (!expected) return current;
  // Two absent times would compare equal, so an expected stamp without a time is refused outright:
  // matching length alone is not enough.
  if (expected->length != current.length || !expected->modified ||
      expected->modified != current.modified) {
    return fail(SOURCE_CHANGED_TEXT);
  }
  return current;
}

}  // namespace quorl
