// Turning a workspace's photo paths into bundle paths and back.

#include <algorithm>

#include "project/project.h"

namespace quorl {

namespace fs = std::filesystem;

Result<StoredLibrary> store_library_photos(BundleWriter& writer, Library& library,
                                           std::vector<fs::path>& selection,
                                           const std::atomic<bool>& cancel,
                                           const ProgressReport& progress) {
  const std::size_t total = library.photos.size();
  if (progress) progress(0, total);
  StoredLibrary stored;
  stored.assets.reserve(total);
  stored.copies.reserve(total);
  std::vector<fs::path> relatives;
  relatives.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    Photo& photo = library.photos[i];
    QUORL_TRY(one, writer.store_photo(photo.path, cancel));
    stored.copies.emplace_back(photo.path, std::move(one.copy));
    relatives.push_back(one.relative);
    photo.path = std::move(one.relative);
    stored.assets.push_back(std::move(one.asset));
    if (progress) progress(i + 1, total);
  }
  for (fs::path& entry : selection) {
    const auto pair = std::find_if(stored.copies.begin(), stored.copies.end(),
                                   [&](const auto& p) { return p.first == entry; });
    if (pair != stored.copies.end()) entry = relatives[pair - stored.copies.begin()];
  }
  return stored;
}

Result<void> resolve_library_photos(const fs::path& bundle, const std::vector<Asset>& assets,
                                    Library& library, std::vector<fs::path>& selection) {
  std::vector<std::pair<fs::path, fs::path>> resolved_paths;
  resolved_paths.reserve(library.photos.size());
  for (Photo& photo : library.photos) {
    fs::path stored = photo.path;
    QUORL_TRY(resolved, resolve_bundle_photo(bundle, stored));
    photo.path = resolved;
    const auto asset = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) {
      return same_bundle_path(a.relative, stored);
    });
    if (asset == assets.end()) return fail("Missing photo asset record");
    QUORL_TRY(stamp, stamp_photo_file(resolved));
    // A copied bundle keeps its lengths but rarely its times.
    if (stamp.length != asset->stored_stamp.length) {
      return fail("Project photo has changed size: " + path_text(stored));
    }
    resolved_paths.emplace_back(std::move(stored), std::move(resolved));
  }
  for (fs::path& entry : selection) {
    const auto pair = std::find_if(resolved_paths.begin(), resolved_paths.end(),
                                   [&](const auto& p) { return same_bundle_path(p.first, entry); });
    if (pair != resolved_paths.end()) entry = pair->second;
  }
  return {};
}

}  // namespace quorl
