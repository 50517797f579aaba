// Writing photo copies and the manifest into a bundle folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "project/detail/files.h"
#include "project/project.h"
#include "serial/utf8.h"

namespace quorl {

namespace fs = std::filesystem;
using project_detail::canonical_path;
using project_detail::create_unique;
using project_detail::FileHandle;
using project_detail::open_checked_folder;
using project_detail::path_error_message;
using project_detail::path_is_within;
using project_detail::persist_error_message;
using project_detail::system_text;

namespace {

constexpr std::string_view SOURCE_CHANGED = "Source changed while saving project";
constexpr std::string_view PHOTOS_OUTSIDE = "Project photos folder resolves outside the bundle";

// The previous assets by the path each answers to: the source it was made
// from, and its own copy inside the bundle; each list in asset order.
struct AssetIndex {
  std::unordered_map<std::string, std::vector<std::size_t>> by_source;
  std::unordered_map<std::string, std::vector<std::size_t>> by_copy;
};

AssetIndex index_assets(const std::vector<Asset>& previous, const fs::path& bundle) {
  AssetIndex index;
  index.by_source.reserve(previous.size());
  index.by_copy.reserve(previous.size());
  for (std::size_t i = 0; i < previous.size(); ++i) {
    index.by_source[project_detail::path_key(previous[i].source)].push_back(i);
    index.by_copy[project_detail::path_key(join_bundle_path(bundle, previous[i].relative))]
        .push_back(i);
  }
  return index;
}

// The entry a reused or earlier copy answers to, if any: the first asset made
// from this very source with the same length and time, or the first that is
// this very copy with its stored fingerprint unchanged.
const Asset* find_reusable(const std::vector<Asset>& previous, const AssetIndex& index,
                           const fs::path& source, const Fingerprint& stamp) {
  const std::string key = project_detail::path_key(source);
  std::size_t first = previous.size();
  if (const auto made = index.by_source.find(key); made != index.by_source.end()) {
    for (std::size_t i : made->second) {
      const Asset& asset = previous[i];
      if (asset.source_stamp.length == stamp.length && asset.source_stamp.modified &&
          stamp.modified && *asset.source_stamp.modified == *stamp.modified) {
        first = i;
        break;
      }
    }
  }
  if (const auto copy = index.by_copy.find(key); copy != index.by_copy.end()) {
    for (std::size_t i : copy->second) {
      if (i >= first) break;
      if (fingerprints_equal(previous[i].stored_stamp, stamp)) {
        first = i;
        break;
      }
    }
  }
  return first < previous.size() ? &previous[first] : nullptr;
}

// A save refused for the name of one photo's file names that photo, and
// the file behind it when the photo is a link.
std::string unstorable_name_message(const fs::path& photo, const fs::path& source,
                                    std::string_view fault) {
  std::string named = "\"" + path_text(photo) + "\"";
  if (source != photo) named += " (which leads to \"" + path_text(source) + "\")";
  return "The photo " + named + " has " + std::string(fault) +
         ", which a project cannot store. Rename the file and save again.";
}

// Directory entries reach the disk only through their folder.
Result<void> sync_descriptor(int fd) {
  if (::fsync(fd) != 0) return fail(system_text(errno));
  return {};
}

}  // namespace

struct BundleWriter::State {
  struct Created {
    std::string folder;
    std::string file;
  };

  fs::path requested;
  bool existed = false;
  std::vector<Asset> previous;
  AssetIndex previous_index;
  fs::path bundle;
  fs::path photos;
  FileHandle bundle_folder;
  FileHandle photos_folder;
  std::vector<Created> created;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(COPY_CHUNK_BYTES, 0);
  bool committed = false;

  ~State() {
    if (!committed) clean_up();
  }

  // Errors are ignored: what cannot be removed stays, harmlessly, since no
  // manifest names it.
  void clean_up() {
    if (photos_folder) {
      for (const Created& copy : created) {
        ::unlinkat(photos_folder.get(), (copy.folder + "/" + copy.file).c_str(), 0);
        ::unlinkat(photos_folder.get(), copy.folder.c_str(), AT_REMOVEDIR);
      }
    }
    if (!existed) {
      ::rmdir((requested / PROJECT_PHOTOS_FOLDER).c_str());
      ::rmdir(requested.c_str());
    }
  }

  Result<StoredPhoto> copy_photo(const fs::path& photo_path, const fs::path& source,
                                 const Fingerprint& stamp, const std::atomic<bool>& cancel);
  Result<void> flush_copies(const std::atomic<bool>& cancel);
};

BundleWriter::BundleWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
BundleWriter::BundleWriter(BundleWriter&&) noexcept = default;
BundleWriter& BundleWriter::operator=(BundleWriter&&) noexcept = default;
BundleWriter::~BundleWriter() = default;

const fs::path& BundleWriter::bundle() const {
  return state_->bundle;
}

bool BundleWriter::existed() const {
  return state_->existed;
}

Result<BundleWriter> BundleWriter::open(const fs::path& path,
                                        const PreviousAssetsReader& read_previous) {
  auto state = std::make_unique<State>();
  state->requested = path;
  struct stat info;
  state->existed = ::stat(path.c_str(), &info) == 0;
  if (!state->existed) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return fail("Cannot create project folder: " + system_text(error.value()));
  } else {
    QUORL_TRY(previous, read_previous(path));
    state->previous = std::move(previous);
  }

  QUORL_TRY(bundle, canonical_path(path));
  state->bundle = std::move(bundle);
  {
    std::error_code error;
    fs::create_directories(state->bundle / PROJECT_PHOTOS_FOLDER, error);
    if (error) return fail(system_text(error.value()));
  }
  QUORL_TRY(photos, canonical_path(state->bundle / PROJECT_PHOTOS_FOLDER));
  if (!path_is_within(photos, state->bundle)) return fail(std::string(PHOTOS_OUTSIDE));
  state->photos = std::move(photos);
  state->previous_index = index_assets(state->previous, state->bundle);

  QUORL_TRY(bundle_folder, open_checked_folder(state->bundle, system_text(ELOOP)));
  state->bundle_folder = std::move(bundle_folder);
  QUORL_TRY(photos_folder, open_checked_folder(state->photos, PHOTOS_OUTSIDE));
  state->photos_folder = std::move(photos_folder);
  return BundleWriter(std::move(state));
}

Result<StoredPhoto> BundleWriter::store_photo(const fs::path& path,
                                              const std::atomic<bool>& cancel) {
  State& s = *state_;
  if (cancel.load()) return fail(std::string(SAVE_CANCELLED));
  auto source = canonical_path(path);
  if (!source) return fail(path_error_message(path, source.error()));
  QUORL_TRY(stamp, stamp_photo_file(*source));

  if (const Asset* earlier = find_reusable(s.previous, s.previous_index, *source, stamp)) {
    // The earlier copy must itself be intact; anything else gets a new copy.
    bool intact = false;
    if (auto stored = resolve_bundle_photo(s.bundle, earlier->relative)) {
      auto stored_stamp = stamp_photo_file(*stored);
      intact = stored_stamp && fingerprints_equal(*stored_stamp, earlier->stored_stamp);
    }
    if (intact) {
      StoredPhoto photo;
      photo.relative = earlier->relative;
      photo.copy = join_bundle_path(s.bundle, earlier->relative);
      photo.asset = Asset{earlier->relative, *source, stamp, earlier->stored_stamp};
      photo.reused = true;
      return photo;
    }
  }
  return s.copy_photo(path, *source, stamp, cancel);
}

Result<StoredPhoto> BundleWriter::State::copy_photo(const fs::path& photo_path,
                                                    const fs::path& source,
                                                    const Fingerprint& stamp,
                                                    const std::atomic<bool>& cancel) {
  const std::string name = source.filename().native();
  // The stored paths separate with backslashes, as bundles always have, so a
  // name holding one would read back as a folder and a name; and the
  // manifest, like the saved session, holds only Unicode text.
  if (name.find('\\') != std::string::npos) {
    return fail(unstorable_name_message(photo_path, source, "a backslash in its file name"));
  }
  if (!serial::is_valid_utf8(name)) {
    return fail(unstorable_name_message(photo_path, source,
                                        "a file name that is not valid Unicode text"));
  }
  QUORL_TRY(folder_name, create_unique(photos_folder.get(), photos, "image-", true, nullptr));

  // Everything from here until the copy is flushed goes again with its folder.
  FileHandle folder;
  auto copy = [&]() -> Result<void> {
    if (name.empty()) return fail("Invalid source name");
    folder = FileHandle(::openat(photos_folder.get(), folder_name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return fail(system_text(errno));
    FileHandle destination(::openat(folder.get(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!destination) return fail(system_text(errno));
    FileHandle input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!input) return fail(system_text(errno));
    QUORL_CHECK(project_detail::copy_file_contents(input.get(), destination.get(), stamp.length,
                                                   buffer, cancel));
    QUORL_TRY(again, stamp_photo_file(source));
    if (!fingerprints_equal(again, stamp)) return fail(std::string(SOURCE_CHANGED));
    return {};
  }();
  if (!copy) {
    if (folder) ::unlinkat(folder.get(), name.c_str(), 0);
    ::unlinkat(photos_folder.get(), folder_name.c_str(), AT_REMOVEDIR);
    return fail(copy.error());
  }
  created.push_back({folder_name, name});

  StoredPhoto photo;
  photo.relative = fs::path(std::string(PROJECT_PHOTOS_FOLDER) + "\\" + folder_name + "\\" + name);
  photo.copy = bundle / PROJECT_PHOTOS_FOLDER / folder_name / name;
  QUORL_TRY(stored_stamp, stamp_photo_file(photo.copy));
  photo.asset = Asset{photo.relative, source, stamp, stored_stamp};
  return photo;
}

// The copies are flushed here rather than one by one as they are made: the
// disk then writes while the next photos are copied (each chunk's write-back
// starts at once), and all of it is on the disk before a manifest names it.
Result<void> BundleWriter::State::flush_copies(const std::atomic<bool>& cancel) {
  for (const Created& copy : created) {
    // Thousands of copies can take the disk a while.
    if (cancel.load()) return fail(std::string(SAVE_CANCELLED));
    FileHandle folder(::openat(photos_folder.get(), copy.folder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return fail(system_text(errno));
    FileHandle file(::openat(folder.get(), copy.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return fail(system_text(errno));
    QUORL_CHECK(sync_descriptor(file.get()));
    QUORL_CHECK(sync_descriptor(folder.get()));
  }
  return sync_descriptor(photos_folder.get());
}

Result<void> BundleWriter::commit_manifest(std::string_view manifest,
                                           const std::atomic<bool>& cancel) {
  State& s = *state_;
  QUORL_CHECK(s.flush_copies(cancel));
  FileHandle file;
  QUORL_TRY(name, create_unique(s.bundle_folder.get(), s.bundle, ".tmp", false, &file));
  auto written = [&]() -> Result<void> {
    // The manifest of thousands of photos takes a while to write, even into
    // memory, so the flag is read before each portion of it.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(manifest.data());
    for (std::size_t at = 0; at < manifest.size(); at += COPY_CHUNK_BYTES) {
      if (cancel.load()) return fail(std::string(SAVE_CANCELLED));
      QUORL_CHECK(project_detail::write_all(file.get(), bytes + at,
                                            std::min(COPY_CHUNK_BYTES, manifest.size() - at)));
    }
    QUORL_CHECK(sync_descriptor(file.get()));
    if (cancel.load()) return fail(std::string(SAVE_CANCELLED));
    if (::renameat(s.bundle_folder.get(), name.c_str(), s.bundle_folder.get(),
                   std::string(PROJECT_MANIFEST_NAME).c_str()) != 0) {
      return fail(persist_error_message(errno));
    }
    return {};
  }();
  if (!written) {
    ::unlinkat(s.bundle_folder.get(), name.c_str(), 0);
    return written;
  }
  // The rename is done; a folder that cannot be synced does not undo it.
  (void)sync_descriptor(s.bundle_folder.get());
  s.committed = true;
  return {};
}

}  // namespace quorl
