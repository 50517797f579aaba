// Destination and source checks of an export, and the file-name rules.
//
// An export never writes over its source: both paths are resolved to their
// canonical form (links followed) and compared with ASCII letters folded,
// because the same file is reachable in other letter case on a file system
// that ignores case. Pure functions over the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "export/image.h"
#include "library/library.h"
#include "media/media.h"

namespace quorl {

// The file name without its last extension, as text (path_text of the
// library); names without an extension stay whole; empty for a path without
// a file name.
std::string path_stem(const std::filesystem::path& path);

// Refuses a destination that is the source (by canonical path).
Result<void> resolve_export_paths(const std::filesystem::path& source,
                                  const std::filesystem::path& destination);

// jpg/jpeg → Jpeg, png → Png, in any letter case.
Result<ExportFormat> export_format_for_path(const std::filesystem::path& path);

// Why an export refuses a source that changed after its preview was loaded;
// the editor offers its "Reload source photo" wherever this is shown.
inline constexpr const char* SOURCE_CHANGED_TEXT =
    "Source changed; choose Reload source photo before exporting";

// The source's current stamp; with an expected stamp, only when it matches
// (else SOURCE_CHANGED_TEXT).
Result<SourceStamp> check_source_unchanged(const std::filesystem::path& source,
                                           const std::optional<SourceStamp>& expected);

}  // namespace quorl
