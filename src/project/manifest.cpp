// The manifest "project.json", and saving and opening whole bundles.

#include <algorithm>

#include "project/detail/files.h"
#include "project/project.h"

namespace quorl {

namespace fs = std::filesystem;

Result<Manifest> read_manifest(const fs::path& bundle) {
  QUORL_TRY(bytes, read_manifest_bytes(bundle));
  auto manifest = serial::read_json_text<Manifest>(bytes);
  if (!manifest) return fail("Invalid project manifest: " + manifest.error().render());
  if (manifest->format != PROJECT_FORMAT || manifest->version != PROJECT_VERSION) {
    return fail("Unsupported Quorl project format or version");
  }
  QUORL_CHECK(validate_workspace(manifest->workspace));
  if (manifest->assets.size() > MAX_PROJECT_ASSETS) return fail("Too many project assets");
  return std::move(*manifest);
}

Result<std::string> write_manifest_json(const Manifest& manifest) {
  return serial::write_json_text(manifest);
}

Result<SavedBundle> save_project_bundle(const fs::path& path, WorkspaceState workspace,
                                        const std::atomic<bool>& cancel,
                                        const ProgressReport& progress) {
  QUORL_CHECK(validate_workspace(workspace));
  QUORL_TRY(writer,
            BundleWriter::open(path, [](const fs::path& bundle) -> Result<std::vector<Asset>> {
              QUORL_TRY(previous, read_manifest(bundle));
              return std::move(previous.assets);
            }));
  QUORL_TRY(stored, store_library_photos(writer, workspace.library, workspace.selection, cancel,
                                         progress));
  Manifest manifest{std::string(PROJECT_FORMAT), PROJECT_VERSION, std::move(workspace),
                    std::move(stored.assets)};
  QUORL_TRY(text, write_manifest_json(manifest));
  if (text.size() > MAX_MANIFEST_BYTES) return fail("Project manifest exceeds 64 MiB");
  QUORL_CHECK(writer.commit_manifest(text, cancel));
  return SavedBundle{writer.bundle(), std::move(stored.copies)};
}

Result<WorkspaceState> open_project_bundle(const fs::path& folder) {
  QUORL_TRY(bundle, project_detail::canonical_path(folder));
  QUORL_TRY(manifest, read_manifest(bundle));
  WorkspaceState workspace = std::move(manifest.workspace);
  QUORL_CHECK(
      resolve_library_photos(bundle, manifest.assets, workspace.library, workspace.selection));
  return restore_workspace(std::move(workspace));
}

}  // namespace quorl
