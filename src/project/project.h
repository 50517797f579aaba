// Project bundles: portable folders holding a whole workspace and copies of
// its photos, so that the work can move to another machine and reopen there.
//
// A bundle folder (normally "….quorlsave", older ones "….quorlproject")
// holds the manifest "project.json" and the folder "photos", in which every
// copy lies in its own folder "image-" plus six random letters or digits,
// under the source file's own name. The manifest lists one `Asset` per copy;
// its relative paths are stored with backslash separators, so a bundle
// written here opens on any system, and reading accepts either separator.
//
// Saving never leaves a bundle half written: the copies go in first, each
// flushed to the disk, and the manifest last, through a temporary file that
// is synced and then renamed over "project.json". Until that rename a reader
// sees the previous manifest; a save that fails or is cancelled removes what
// it created. Opening only ever resolves photo paths inside the bundle.
//
// Threads: everything here runs on the "project-files" worker (or a test's
// thread); nothing keeps global state. The cancel flag is shared with the UI
// thread and only read here. Ownership: results are plain values owned by the
// caller; a BundleWriter owns its open folders and the copies it made until it
// commits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "library/library_serial.h"
#include "serial/record.h"
#include "workspace/workspace.h"

namespace quorl {

inline constexpr std::size_t MAX_MANIFEST_BYTES = 67'108'864;
inline constexpr std::uint64_t MAX_PROJECT_PHOTO_BYTES = 2'147'483'648;
inline constexpr std::size_t MAX_PROJECT_ASSETS = MAX_LIBRARY_PHOTOS;
inline constexpr std::size_t COPY_CHUNK_BYTES = 2'097'152;

inline constexpr std::string_view PROJECT_MANIFEST_NAME = "project.json";
inline constexpr std::string_view PROJECT_PHOTOS_FOLDER = "photos";
// The bundle folder's extension as a save gives it, and that of older ones.
inline constexpr std::string_view PROJECT_FOLDER_EXTENSION = ".quorlsave";
inline constexpr std::string_view LEGACY_PROJECT_FOLDER_EXTENSION = ".quorlproject";
inline constexpr std::string_view PROJECT_FORMAT = "quorl-project";
inline constexpr std::uint32_t PROJECT_VERSION = 1;

// One stored photo copy.
struct Asset {
  // The copy's path relative to the bundle, e.g. photos\image-Q3kP9z\IMG_0412.ARW.
  std::filesystem::path relative;
  // The canonical absolute path of the photo the copy was made from.
  std::filesystem::path source;
  // The source's fingerprint when the copy was made or last confirmed.
  Fingerprint source_stamp;
  // The copy's fingerprint when it was written.
  Fingerprint stored_stamp;
};

// The document "project.json": a workspace whose photo and selection paths are
// bundle-relative, and the copies it refers to.
struct Manifest {
  std::string format;  // must be "quorl-project"
  std::uint32_t version = 0;  // must be 1
  WorkspaceState workspace;
  std::vector<Asset> assets;  // at most 10,000
};

// Reads and checks the manifest of the bundle folder `bundle`: its size, its
// JSON form ("Invalid project manifest: …" with the reader's message and
// position), its format and version, the workspace's limits and the number of
// assets, in that order. A list past its limit (photos, selected paths,
// presets, a photo's history steps, a preset's notes, assets) keeps one
// element more and skips the rest, so a hostile manifest costs little more
// than its bytes, and each check still comes in its turn.
// The cancel flag, when given, is read all along (MANIFEST_CANCELLED).
Result<Manifest> read_manifest(const std::filesystem::path& bundle,
                               const std::atomic<bool>* cancel = nullptr);

// The manifest as compact JSON; fails on a path that is not UTF-8, or with
// SAVE_CANCELLED once the cancel flag, when given, is set: it is read all
// along, since the text of thousands of photos takes a while.
Result<std::string> write_manifest_json(const Manifest& manifest,
                                        const std::atomic<bool>* cancel = nullptr);

// Equal lengths, and both times absent or both present and equal.
bool fingerprints_equal(const Fingerprint& a, const Fingerprint& b);

// The fingerprint of the file at `path` (links followed): its length and
// last-write time, the time absent before 1970. Refuses anything but a
// regular file of at most 2 GiB.
Result<Fingerprint> stamp_photo_file(const std::filesystem::path& path);

// Whether two bundle-relative paths name the same entry: both "/" and "\"
// separate, repeated separators and inner "." components do not count,
// letter case does.
bool same_bundle_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The text that two paths share exactly when same_bundle_path holds for
// them: the key by which a bundle's paths are looked up.
std::string bundle_path_key(const std::filesystem::path& path);

// `relative` (either separator) joined to `bundle` in this system's form,
// component by component, without any check.
std::filesystem::path join_bundle_path(const std::filesystem::path& bundle,
                                       const std::filesystem::path& relative);

// The project bundle that `path` lies in: `project`, when given, if it holds
// the path, else the nearest folder named as bundles are ("….quorlsave",
// "….quorlproject"); none outside every bundle. Compared as written, with
// no look at the disk.
std::optional<std::filesystem::path> bundle_holding(const std::filesystem::path& path,
                                                    const std::filesystem::path& project = {});

// The canonical path of the stored photo `relative` inside the canonical
// bundle folder `bundle`. The path must be "photos", an optional folder and a
// file name, all plain names; it must exist, and with every link resolved it
// must still lie inside the bundle. A missing copy is named in this system's
// form, `bundle` joined with `relative`.
Result<std::filesystem::path> resolve_bundle_photo(const std::filesystem::path& bundle,
                                                   const std::filesystem::path& relative);

// The message of a manifest reading stopped by its cancel flag.
inline constexpr std::string_view MANIFEST_CANCELLED = "Reading project.json was cancelled";
// The same for the photos of a bundle being opened.
inline constexpr std::string_view OPEN_CANCELLED = "Opening the project was cancelled";
// The message of a save stopped by its cancel flag.
inline constexpr std::string_view SAVE_CANCELLED = "Project save cancelled";

// The bytes of "project.json" in `bundle`, at most MAX_MANIFEST_BYTES of them.
// Only a regular file that is no link is read; it is opened without waiting,
// so a pipe in its place is refused at once. The cancel flag, when given, is
// read between reads (MANIFEST_CANCELLED).
Result<std::string> read_manifest_bytes(const std::filesystem::path& bundle,
                                        const std::atomic<bool>* cancel = nullptr);

// What saving one photo into a bundle gave.
struct StoredPhoto {
  std::filesystem::path relative;  // stored form, backslash separators
  std::filesystem::path copy;      // the canonical bundle joined with `relative`
  Asset asset;
  bool reused = false;  // an earlier copy was kept, nothing was written
};

// Reads the asset list of the manifest of an existing bundle folder; its
// message fails the save.
using PreviousAssetsReader =
    std::function<Result<std::vector<Asset>>(const std::filesystem::path& bundle)>;

// The writing side of one save into one bundle folder.
//
// open() creates the folder (with its parents) when it does not exist, or
// else reads its previous assets; it resolves the bundle and its "photos"
// folder, which must stay inside it, and holds both open. store_photo() copies
// one photo in, or reuses the earlier copy when neither side changed.
// commit_manifest() replaces "project.json" in one step. Until that succeeds
// the destructor removes every copy this writer made, and the folders it
// created when the bundle did not exist before; earlier copies and the
// earlier manifest are never touched.
class BundleWriter {
 public:
  static Result<BundleWriter> open(const std::filesystem::path& path,
                                   const PreviousAssetsReader& read_previous);

  BundleWriter(BundleWriter&&) noexcept;
  BundleWriter& operator=(BundleWriter&&) noexcept;
  ~BundleWriter();

  // The bundle folder with every link resolved.
  const std::filesystem::path& bundle() const;
  // Whether the folder existed when the save began.
  bool existed() const;

  // Copies the photo at `path` (or keeps its earlier copy). The cancel flag
  // is read before the photo and before every chunk of its copy.
  Result<StoredPhoto> store_photo(const std::filesystem::path& path,
                                  const std::atomic<bool>& cancel);

  // Flushes the copies made (reading the cancel flag before each), writes
  // `manifest` to a temporary file beside "project.json" (reading the flag
  // before each COPY_CHUNK_BYTES of it), flushes it, reads the cancel flag
  // once more and moves it over "project.json". After
  // success the copies belong to the bundle.
  Result<void> commit_manifest(std::string_view manifest, const std::atomic<bool>& cancel);

 private:
  struct State;
  explicit BundleWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// ---- The photos of a workspace ------------------------------------------------------

// Progress of a save: photos done (copied or reused) and photos in all.
using ProgressReport = std::function<void(std::size_t done, std::size_t total)>;

// Pairs of (photo path before the save, absolute path of its stored copy).
using CopyPairs = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

struct StoredLibrary {
  std::vector<Asset> assets;  // one per photo, in library order
  CopyPairs copies;           // one per photo, in library order
};

// Stores every photo of `library` into the bundle in library order and makes
// the photos' paths, and each `selection` entry that names one of them,
// bundle-relative. Reports (0, N) first and (i + 1, N) after each photo.
Result<StoredLibrary> store_library_photos(BundleWriter& writer, Library& library,
                                           std::vector<std::filesystem::path>& selection,
                                           const std::atomic<bool>& cancel,
                                           const ProgressReport& progress);

// The opposite for an opened bundle: every photo's stored path becomes the
// resolved path of its copy, which must have an asset record and the length
// that record gives (a changed time alone is accepted), and each selection
// entry naming a stored path becomes that photo's path. The cancel flag,
// when given, is read before each photo (OPEN_CANCELLED).
Result<void> resolve_library_photos(const std::filesystem::path& bundle,
                                    const std::vector<Asset>& assets, Library& library,
                                    std::vector<std::filesystem::path>& selection,
                                    const std::atomic<bool>* cancel = nullptr);

// ---- Whole bundles ----------------------------------------------------------------------

struct SavedBundle {
  std::filesystem::path path;  // the bundle folder, every link resolved
  CopyPairs copies;
};

// Saves `workspace` into the bundle folder `path` (created when missing, else
// it must hold a valid manifest): checks the workspace, stores its photos,
// then writes the manifest. Any failure leaves the bundle as it was. With
// `into_unfinished`, a folder that save_left_unfinished holds is saved into
// too, as one without earlier copies to reuse; the copies in it stay.
Result<SavedBundle> save_project_bundle(const std::filesystem::path& path,
                                        WorkspaceState workspace, const std::atomic<bool>& cancel,
                                        const ProgressReport& progress,
                                        bool into_unfinished = false);

// Whether `folder` is what a save that did not finish leaves (the editor
// killed while it copied): a "photos" folder and no "project.json".
bool save_left_unfinished(const std::filesystem::path& folder);

// Opens the bundle folder `folder` (any name): its manifest, every photo
// resolved to its checked copy inside the bundle, the selection mapped to the
// resolved paths, and the workspace restored for use. The cancel flag, when
// given, is read while the manifest is read and before each photo.
Result<WorkspaceState> open_project_bundle(const std::filesystem::path& folder,
                                           const std::atomic<bool>* cancel = nullptr);

}  // namespace quorl

// ---- Record declarations ------------------------------------------------------------

namespace quorl::serial {

template <>
struct Schema<Manifest> {
  static constexpr std::string_view description = "struct Manifest";
  static constexpr std::string_view length_description = "struct Manifest with 4 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("format", &Manifest::format), field("version", &Manifest::version),
                      field("workspace", &Manifest::workspace),
                      field("assets", &Manifest::assets).at_most(MAX_PROJECT_ASSETS));
};

template <>
struct Schema<Asset> {
  static constexpr std::string_view description = "struct Asset";
  static constexpr std::string_view length_description = "struct Asset with 4 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields = std::make_tuple(
      field("relative", &Asset::relative), field("source", &Asset::source),
      field("source_stamp", &Asset::source_stamp), field("stored_stamp", &Asset::stored_stamp));
};

}  // namespace quorl::serial
