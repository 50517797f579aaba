// Paths inside a bundle, file fingerprints and the manifest's bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "project/detail/files.h"
#include "project/project.h"

namespace quorl {

namespace fs = std::filesystem;
using project_detail::canonical_path;
using project_detail::FileHandle;
using project_detail::ManifestSource;
using project_detail::path_error_message;
using project_detail::path_is_within;
using project_detail::system_text;

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct PathPart {
  std::string_view text;
  bool plain = false;  // a name, not a prefix, root, "." or ".."
};

// Components by the rules of the system that bundles were first written on:
// "/" and "\" both separate and collapse, a drive prefix ("C:") and a leading
// separator each stand alone, "." counts only in front. A name holding a NUL
// byte is not plain: it could not reach the system unchanged.
std::vector<PathPart> split_bundle_path(std::string_view text) {
  std::vector<PathPart> parts;
  std::size_t i = 0;
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    parts.push_back({text.substr(0, 2), false});
    i = 2;
  }
  if (i < text.size() && is_separator(text[i])) {
    parts.push_back({text.substr(i, 1), false});
    while (i < text.size() && is_separator(text[i])) ++i;
  }
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view name = text.substr(i, end - i);
    if (name != "." || parts.empty()) {
      const bool plain = name != "." && name != ".." && name.find('\0') == std::string_view::npos;
      parts.push_back({name, plain});
    }
    while (end < text.size() && is_separator(text[end])) ++end;
    i = end;
  }
  return parts;
}

constexpr std::string_view OUTSIDE_PHOTOS =
    "Project photo paths must stay inside its photos folder";
constexpr std::string_view MANIFEST_IS_LINK =
    "Cannot open project.json: it is a link, and a project reads only its own manifest";
constexpr std::string_view MANIFEST_NOT_REGULAR = "Cannot open project.json: not a regular file";
constexpr std::string_view MANIFEST_TOO_LARGE = "Project manifest exceeds 64 MiB";
// The cancel flag is read between reads of this size.
constexpr std::size_t MANIFEST_READ_CHUNK = 4 << 20;

}  // namespace

bool fingerprints_equal(const Fingerprint& a, const Fingerprint& b) {
  return a.length == b.length && a.modified == b.modified;
}

Result<Fingerprint> stamp_photo_file(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return fail(path_error_message(path, system_text(errno)));
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > MAX_PROJECT_PHOTO_BYTES) {
    return fail("Project photos must be regular files up to 2 GiB each");
  }
  Fingerprint stamp;
  stamp.length = static_cast<std::uint64_t>(info.st_size);
  if (info.st_mtim.tv_sec >= 0) {
    stamp.modified = std::pair{static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                               static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
  }
  return stamp;
}

std::string bundle_path_key(const fs::path& path) {
  // No part holds a separator but a root, which is one alone: joined by
  // "/", different parts never give the same text.
  std::string key;
  for (const PathPart& part : split_bundle_path(path.native())) {
    if (!key.empty()) key += '/';
    key.append(part.text);
  }
  return key;
}

bool same_bundle_path(const fs::path& a, const fs::path& b) {
  return bundle_path_key(a) == bundle_path_key(b);
}

fs::path join_bundle_path(const fs::path& bundle, const fs::path& relative) {
  fs::path joined = bundle;
  for (const PathPart& part : split_bundle_path(relative.native())) {
    joined /= fs::path(std::string(part.text));
  }
  return joined;
}

std::optional<fs::path> bundle_holding(const fs::path& path, const fs::path& project) {
  const fs::path known = project.lexically_normal();
  for (fs::path folder = path.lexically_normal().parent_path();
       !folder.empty() && folder != folder.parent_path(); folder = folder.parent_path()) {
    const fs::path extension = folder.extension();
    if ((!known.empty() && folder == known) || extension == PROJECT_FOLDER_EXTENSION ||
        extension == LEGACY_PROJECT_FOLDER_EXTENSION) {
      return folder;
    }
  }
  return std::nullopt;
}

Result<fs::path> resolve_bundle_photo(const fs::path& bundle, const fs::path& relative) {
  const auto parts = split_bundle_path(relative.native());
  if (parts.size() < 2 || parts.size() > 3 || parts.front().text != PROJECT_PHOTOS_FOLDER) {
    return fail(std::string(OUTSIDE_PHOTOS));
  }
  fs::path joined = bundle;
  for (const PathPart& part : parts) {
    if (!part.plain) return fail(std::string(OUTSIDE_PHOTOS));
    joined /= fs::path(std::string(part.text));
  }
  auto resolved = canonical_path(joined);
  // The user is shown the file where this system looks for it, not the
  // stored form with its backslashes.
  if (!resolved) {
    return fail("Missing project photo " + path_text(joined) + ": " + resolved.error());
  }
  if (!path_is_within(*resolved, bundle)) return fail("Project photo resolves outside the bundle");
  return std::move(*resolved);
}

Result<ManifestSource> ManifestSource::open(const fs::path& bundle) {
  FileHandle folder(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail("Cannot open project.json: " + system_text(errno));
  // Non-blocking, so that a pipe in its place cannot hold the worker in
  // open(); never through a link, so that what is read is the bundle's own.
  const std::string name(PROJECT_MANIFEST_NAME);
  FileHandle file(::openat(folder.get(), name.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!file) {
    if (errno == ELOOP) return fail(std::string(MANIFEST_IS_LINK));
    return fail("Cannot open project.json: " + system_text(errno));
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return fail(system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(MANIFEST_NOT_REGULAR));
  if (static_cast<std::uint64_t>(info.st_size) > MAX_MANIFEST_BYTES) {
    return fail(std::string(MANIFEST_TOO_LARGE));
  }
  ManifestSource source;
  source.file_ = std::move(file);
  source.length_ = static_cast<std::size_t>(info.st_size);
  return source;
}

Result<void> ManifestSource::fill(std::string& bytes, std::size_t size,
                                  const std::atomic<bool>* cancel) {
  // One byte beyond the limit tells a file that grew past it.
  size = std::min(size, MAX_MANIFEST_BYTES + 1);
  std::size_t used = bytes.size();
  bytes.resize(std::max(used, std::min(size, length_ + 1)));
  while (!ended_ && used < size) {
    if (cancel != nullptr && cancel->load()) return fail(std::string(MANIFEST_CANCELLED));
    if (used == bytes.size()) bytes.resize(std::min(size, std::max<std::size_t>(used * 2, 4096)));
    const std::size_t want = std::min(bytes.size() - used, MANIFEST_READ_CHUNK);
    const ssize_t n = ::read(file_.get(), bytes.data() + used, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes.resize(used);
      return fail(system_text(errno));
    }
    if (n == 0) ended_ = true;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  if (used > MAX_MANIFEST_BYTES) return fail(std::string(MANIFEST_TOO_LARGE));
  return {};
}

Result<std::string> read_manifest_bytes(const fs::path& bundle, const std::atomic<bool>* cancel) {
  QUORL_TRY(source, ManifestSource::open(bundle));
  std::string bytes;
  QUORL_CHECK(source.fill(bytes, MAX_MANIFEST_BYTES + 1, cancel));
  return bytes;
}

}  // namespace quorl
