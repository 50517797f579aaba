// The manifest "project.json", and saving and opening whole bundles.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "project/detail/files.h"
#include "project/project.h"

namespace quorl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view UNSUPPORTED = "Unsupported Quorl project format or version";
// 4 MiB, or 4,194,304 bytes.
constexpr std::size_t FIRST_MANIFEST_PORTION = 4 << 20;

}  // namespace

Result<Manifest> read_manifest(const fs::path& bundle, const std::atomic<bool>* cancel) {
  QUORL_TRY(source, project_detail::ManifestSource::open(bundle));
  const serial::ReadBounds bounds{cancel, MANIFEST_CANCELLED};
  // A first portion, then the whole file. A fault that the reading of the
  // portion met without looking at its end is the verdict whatever follows,
  // so a broken manifest is refused without reading the rest of it; any
  // other verdict waits for the whole text.
  std::string bytes;
  Manifest manifest;
  // fill takes the total size wanted, not an increment, so the second round keeps the first
  // portion and reads on. Asking for one byte beyond the limit lets it reach the end of the
  // largest allowed file.
  for (std::size_t portion = FIRST_MANIFEST_PORTION;; portion = MAX_MANIFEST_BYTES + 1) {
    QUORL_CHECK(source.fill(bytes, portion, cancel));
    serial::JsonReader reader(bytes);
    reader.bound(&bounds);
    // Parsing restarts from the first byte in each round, so whatever a cut-off portion left
    // behind must go.
    manifest = Manifest{};
    serial::Status status = serial::Codec<Manifest>::read_json(reader, manifest);
    if (status) status = reader.finish();
    // Cancellation is tested before the retry below, or a cancelled first round could go on to
    // read the whole file.
    if (!status && status.error().stop == serial::SerialStop::Cancelled) {
      return fail(status.error().message);
    }
    // A success on a portion is not final either, since stray text may follow. A 10 MiB manifest
    // cut inside a string is read again whole, while an unknown top-level key near its start is
    // refused at once.
    if (!source.ended() && (status || reader.touched_end())) continue;
    if (!status) return fail("Invalid project manifest: " + status.error().render());
    break;
  }
  if (manifest.format != PROJECT_FORMAT || manifest.version != PROJECT_VERSION) {
    return fail(std::string(UNSUPPORTED));
  }
  QUORL_CHECK(validate_workspace(manifest.workspace));
  // The reader keeps one asset more than the limit, which is what lets an overlong list show up
  // here.
  if (manifest.assets.size() > MAX_PROJECT_ASSETS) return fail("Too many project assets");
  return manifest;
}

Result<std::string> write_manifest_json(const Manifest& manifest,
                                        const std::atomic<bool>* cancel) {
  const serial::WriteBounds bounds{cancel, SAVE_CANCELLED};
  return serial::write_json_text(manifest, serial::JsonLayout::Compact, &bounds);
}

bool save_left_unfinished(const fs::path& folder) {
  struct stat info;
  // lstat makes even a dangling link count as a manifest. An error other than ENOENT leaves its
  // presence unknown, so the answer is no.
  if (::lstat((folder / PROJECT_MANIFEST_NAME).c_str(), &info) == 0 || errno != ENOENT) {
    return false;
  }
  return ::stat((folder / PROJECT_PHOTOS_FOLDER).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The workspace is taken by value because storing the photos rewrites its paths to bundle-relative
// ones; the caller's own object keeps the originals.
Result<SavedBundle> save_project_bundle(const fs::path& path, WorkspaceState workspace,
                                        const std::atomic<bool>& cancel,
                                        const ProgressReport& progress, bool into_unfinished) {
  QUORL_CHECK(validate_workspace(workspace));
  QUORL_TRY(writer,
            BundleWriter::open(path, [&](const fs::path& bundle) -> Result<std::vector<Asset>> {
              // No manifest tells what its copies were made from.
              if (into_unfinished && save_left_unfinished(bundle)) return std::vector<Asset>{};
              QUORL_TRY(previous, read_manifest(bundle, &cancel));
              return std::move(previous.assets);
            }));
  // Has to run before the manifest is built: it turns the library and selection paths into the
  // stored form that the manifest records.
  QUORL_TRY(stored, store_library_photos(writer, workspace.library, workspace.selection, cancel,
                                         progress));
  Manifest manifest{std::string(PROJECT_FORMAT), PROJECT_VERSION, std::move(workspace),
                    std::move(stored.assets)};
  QUORL_TRY(text, write_manifest_json(manifest, &cancel));
  // A larger manifest could be written but never opened again. Returning here lets the writer's
  // destructor remove the new copies.
  if (text.size() > MAX_MANIFEST_BYTES) return fail("Project manifest exceeds 64 MiB");
  QUORL_CHECK(writer.commit_manifest(text, cancel));
  return SavedBundle{writer.bundle(), std::move(stored.copies)};
}

Result<WorkspaceState> open_project_bundle(const fs::path& folder,
                                           const std::atomic<bool>* cancel) {
  // The photos are later checked to lie inside the bundle with links resolved, which needs the
  // bundle's own path in that form too.
  QUORL_TRY(bundle, project_detail::canonical_path(folder));
  QUORL_TRY(manifest, read_manifest(bundle, cancel));
  WorkspaceState workspace = std::move(manifest.workspace);
  // Rewrites the photo and selection paths in place, so the workspace is restored only with paths
  // to checked copies. Only the workspace was moved out of the manifest; its assets are still
  // intact.
  QUORL_CHECK(resolve_library_photos(bundle, manifest.assets, workspace.library,
                                     workspace.selection, cancel));
  return restore_workspace(std::move(workspace));
}

}  // namespace quorl
