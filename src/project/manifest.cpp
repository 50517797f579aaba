// The manifest "project.json", and saving and opening whole bundles.

#include <algorithm>

#include "project/detail/files.h"
#include "project/project.h"

namespace quorl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view UNSUPPORTED = "Unsupported Quorl project format or version";
constexpr std::string_view OVER_LIMIT = "Project exceeds the photo or preset limit";
constexpr std::size_t FIRST_MANIFEST_PORTION = 4 << 20;

// Every list a manifest holds, at the limit the checks after reading hold
// it to anyway.
constexpr serial::ListBound MANIFEST_LISTS[] = {
    {serial::Codec<Photo>::description, MAX_LIBRARY_PHOTOS, OVER_LIMIT},
    // The selection: as many paths as a library holds photos.
    {serial::Codec<fs::path>::description, MAX_LIBRARY_PHOTOS, OVER_LIMIT},
    {serial::Codec<Preset>::description, MAX_PRESETS, OVER_LIMIT},
    // A preset's notes, the one list of strings.
    {serial::Codec<std::string>::description, MAX_PRESET_NOTES, PRESET_NOTES_ERROR},
    {serial::Codec<Step>::description, MAX_HISTORY_STEPS,
     "Project contains invalid photo settings"},
    {serial::Codec<Asset>::description, MAX_PROJECT_ASSETS, "Too many project assets"},
};

}  // namespace

Result<Manifest> read_manifest(const fs::path& bundle, const std::atomic<bool>* cancel) {
  QUORL_TRY(source, project_detail::ManifestSource::open(bundle));
  const serial::ReadBounds bounds{MANIFEST_LISTS, cancel, MANIFEST_CANCELLED};
  // Read in growing portions, each parsed as far as it goes: a list past its
  // limit is refused within the first portion, and the rest of a hostile
  // file is never read. Before the file has ended, a refusal is final, and
  // so is a fault that the reading met without looking at the portion's
  // end; any other verdict may change with the bytes that follow.
  std::string bytes;
  Manifest manifest;
  for (std::size_t portion = FIRST_MANIFEST_PORTION;; portion *= 4) {
    QUORL_CHECK(source.fill(bytes, portion, cancel));
    serial::JsonReader reader(bytes);
    reader.bound(&bounds);
    manifest = Manifest{};
    serial::Status status = serial::Codec<Manifest>::read_json(reader, manifest);
    if (status) status = reader.finish();
    if (!status && status.error().stop != serial::SerialStop::Invalid) {
      return fail(status.error().message);
    }
    if (!source.ended() && (status || reader.touched_end())) continue;
    if (!status) return fail("Invalid project manifest: " + status.error().render());
    break;
  }
  if (manifest.format != PROJECT_FORMAT || manifest.version != PROJECT_VERSION) {
    return fail(std::string(UNSUPPORTED));
  }
  QUORL_CHECK(validate_workspace(manifest.workspace));
  if (manifest.assets.size() > MAX_PROJECT_ASSETS) return fail("Too many project assets");
  return manifest;
}

}  // namespace quorl

namespace quorl::serial {

void Schema<Manifest>::refine_refusal(const Manifest& partial, std::uint64_t seen,
                                      SerialError& error) {
  if (((seen & 1u) && partial.format != PROJECT_FORMAT) ||
      ((seen & 2u) && partial.version != PROJECT_VERSION)) {
    error.message = std::string(UNSUPPORTED);
    return;
  }
  if (seen & 4u) {
    if (Result<void> valid = validate_workspace(partial.workspace); !valid) {
      error.message = valid.error();
    }
  }
}

}  // namespace quorl::serial

namespace quorl {

Result<std::string> write_manifest_json(const Manifest& manifest) {
  return serial::write_json_text(manifest);
}

Result<SavedBundle> save_project_bundle(const fs::path& path, WorkspaceState workspace,
                                        const std::atomic<bool>& cancel,
                                        const ProgressReport& progress) {
  QUORL_CHECK(validate_workspace(workspace));
  QUORL_TRY(writer,
            BundleWriter::open(path, [&](const fs::path& bundle) -> Result<std::vector<Asset>> {
              QUORL_TRY(previous, read_manifest(bundle, &cancel));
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

Result<WorkspaceState> open_project_bundle(const fs::path& folder,
                                           const std::atomic<bool>* cancel) {
  QUORL_TRY(bundle, project_detail::canonical_path(folder));
  QUORL_TRY(manifest, read_manifest(bundle, cancel));
  WorkspaceState workspace = std::move(manifest.workspace);
  QUORL_CHECK(
      resolve_library_photos(bundle, manifest.assets, workspace.library, workspace.selection));
  return restore_workspace(std::move(workspace));
}

}  // namespace quorl
