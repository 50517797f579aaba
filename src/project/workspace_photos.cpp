// Turning a workspace's photo paths into bundle paths and back.

#include <unordered_map>

#include "project/detail/files.h"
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
  // Each photo's path before the save, to its first place: the selection
  // names photos by these.
  std::unordered_map<std::string, std::size_t> first_of;
  first_of.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    Photo& photo = library.photos[i];
    QUORL_TRY(one, writer.store_photo(photo.path, cancel));
    first_of.try_emplace(project_detail::path_key(photo.path), i);
    stored.copies.emplace_back(photo.path, std::move(one.copy));
    relatives.push_back(one.relative);
    photo.path = std::move(one.relative);
    stored.assets.push_back(std::move(one.asset));
    if (progress) progress(i + 1, total);
  }
  for (fs::path& entry : selection) {
    const auto pair = first_of.find(project_detail::path_key(entry));
    if (pair != first_of.end()) entry = relatives[pair->second];
  }
  return stored;
}

Result<void> resolve_library_photos(const fs::path& bundle, const std::vector<Asset>& assets,
                                    Library& library, std::vector<fs::path>& selection,
                                    const std::atomic<bool>* cancel) {
  // Looked up by the key of same_bundle_path, the first record of each.
  std::unordered_map<std::string, const Asset*> asset_of;
  asset_of.reserve(assets.size());
  for (const Asset& asset : assets) asset_of.try_emplace(bundle_path_key(asset.relative), &asset);
  // Each stored path to the resolved path of its first photo.
  std::unordered_map<std::string, fs::path> resolved_of;
  resolved_of.reserve(library.photos.size());
  for (Photo& photo : library.photos) {
    if (cancel != nullptr && cancel->load()) return fail(std::string(OPEN_CANCELLED));
    fs::path stored = photo.path;
    QUORL_TRY(resolved, resolve_bundle_photo(bundle, stored));
    photo.path = resolved;
    std::string key = bundle_path_key(stored);
    const auto asset = asset_of.find(key);
    if (asset == asset_of.end()) return fail("Missing photo asset record");
    QUORL_TRY(stamp, stamp_photo_file(resolved));
    // A copied bundle keeps its lengths but rarely its times.
    if (stamp.length != asset->second->stored_stamp.length) {
      return fail("Project photo has changed size: " + path_text(join_bundle_path(bundle, stored)));
    }
    resolved_of.try_emplace(std::move(key), std::move(resolved));
  }
  for (fs::path& entry : selection) {
    const auto pair = resolved_of.find(bundle_path_key(entry));
    if (pair != resolved_of.end()) entry = pair->second;
  }
  return {};
}

}  // namespace quorl
