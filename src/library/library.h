// The photo library: photos with settings, flags, ratings and histories, the
// active photo, the selection and its range anchor.
//
// A `Photo` names one source file, which the editor never writes. The
// `Library` keeps the photos in display order. Libraries that come from
// storage or from a project pass through `normalize_library` before use,
// which repairs ids, paths, settings, ratings and histories silently.
// The operations below change a library in place and record nothing in the
// history themselves: the caller's next commit turns changed settings into
// steps and the journal makes them undoable.
//
// Threads: the live library belongs to the UI thread and is changed only
// there; these functions keep no state and may run on any thread for a
// library that thread owns. Ownership: the library owns its photos by value.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "grading/grading.h"
#include "history/history.h"

namespace quorl {

using PhotoId = std::uint64_t;

inline constexpr std::size_t MAX_LIBRARY_PHOTOS = 10000;
inline constexpr std::uint8_t MAX_RATING = 5;

enum class Flag : std::uint8_t { None, Pick, Reject };

// Stored fields in this order: id, path, edits, flag, rating, history, revision.
struct Photo {
  PhotoId id = 0;  // unique within the library, never 0
  std::filesystem::path path;
  Adjustments edits{};
  Flag flag = Flag::None;
  std::uint8_t rating = 0;  // 0 unrated, 1..5 stars
  History history{};
  // Raised (saturating) whenever the settings change, by the end of the
  // frame that changed them; the save hook tells changed settings by it.
  std::uint64_t revision = 0;
};

// Stored fields: photos, active, next_id. The anchor and the selection live
// in memory only and start empty when a library is read.
struct Library {
  std::vector<Photo> photos;
  std::optional<PhotoId> active;
  PhotoId next_id = 1;
  std::optional<PhotoId> anchor;
  std::set<PhotoId> selection;
};

// ---- Records -----------------------------------------------------------------

// "None", "Pick" or "Reject": the stored and JSON name of a flag.
std::string_view write_flag(Flag flag);

// Adds one to a revision counter, stopping at the largest value.
void raise_revision(Photo& photo);

Photo* find_photo(Library& library, PhotoId id);
const Photo* find_photo(const Library& library, PhotoId id);

// Ids of all photos in library order.
std::vector<PhotoId> collect_photo_ids(const Library& library);

// The file's extension: the text after the last dot of the last component,
// none for "..", for a name without a dot or one whose only dot leads.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// Camera RAW extensions (cr2, cr3, crw, arw, dng, sr2, srf), ASCII
// case-insensitive.
bool is_raw_photo(const std::filesystem::path& path);

// RAW, or jpg, jpeg, tif, tiff, png (ASCII case-insensitive).
bool is_supported_photo(const std::filesystem::path& path);

// The path made absolute against the current directory, "." and ".."
// folded, as every library photo's path is; unchanged for an empty path or
// when the current directory cannot be known.
std::filesystem::path absolute_photo_path(const std::filesystem::path& path);

// The path as UTF-8 text, ill-formed sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Full Unicode lower-casing of UTF-8 text (ill-formed bytes become U+FFFD).
std::string lower_text(std::string_view text);

// The key under which two paths count as the same photo: the path's own
// bytes, since on this system letter case tells files apart and a backslash
// is part of a name. Nothing is folded ("." components and repeated
// separators stay); every lookup of a photo by its path goes through it.
std::string photo_path_key(const std::filesystem::path& path);

// The filter of the visible photo list. `search` must already be trimmed and
// lower-cased; only the file name is searched, never the folder.
bool photo_matches_filter(const Photo& photo, bool picks_only, std::uint8_t min_rating,
                          std::string_view search);

// Repairs a library read from storage or from a project: at most the first
// 10000 entries are looked at, paths become absolute, unsupported and repeated
// paths are dropped, invalid settings become the defaults, histories are
// reconciled, ratings capped at 5, ids renumbered 1..N (next_id N + 1), the
// active photo kept by path (else the first) and made the selection and the
// anchor, and the library-wide history budget applied. Never fails.
Library normalize_library(Library library);

// What of a photo `normalize_library` would repair away, said after the
// photo's name ("has settings outside the editor's ranges", "has an edit
// history the editor cannot use", "is rated above 5 stars", "is not a file
// type the editor opens"); nothing when it keeps the photo as it is. What
// is kept for the user (a session, a project, the stored library) is refused
// with it instead, so that a value a newer version wrote is not lost.
std::optional<std::string_view> photo_fault(const Photo& photo);

// Enforces the budget of 4096 removable history steps over the library.
void trim_history_budget(Library& library);

// Records every photo's current settings as a history step (raising the
// revision of each photo that got one), then trims the budget.
void commit_all_edits(Library& library, std::optional<std::string_view> label = std::nullopt);

// ---- Operations ----------------------------------------------------------------

// Plain, toggle (Ctrl) or range (Shift) selection of `id`; a range runs over
// `shown`, the ids the caller displays in display order. Unknown ids change
// nothing.
void select_photo(Library& library, PhotoId id, bool toggle, bool range,
                  std::span<const PhotoId> shown);

// The active photo decides: when it is flagged Pick the whole selection
// becomes None, otherwise the whole selection becomes Pick.
void toggle_pick_flag(Library& library);

// Removes the selected photos (never the files) and returns them in library
// order; the active photo, selection and anchor are repaired.
std::vector<Photo> remove_selected_photos(Library& library);

// The same for the selected photos among `shown`, the ids a view displays:
// selected photos it hides are kept. When the active photo goes, the first
// shown photo that followed it and stays (else the nearest one before it)
// becomes active, sole selection and anchor; with no active photo, the first
// shown photo; with none shown left, there is no active photo and no
// selection.
std::vector<Photo> remove_selected_photos(Library& library, std::span<const PhotoId> shown);

// One photo's settings before a change, kept so that the change can be reverted.
struct PreviousEdits {
  PhotoId id = 0;
  Adjustments edits{};
};

// Applies `copy` to the settings of the selected photos (the active photo
// alone when nothing is selected), in library order, and returns each target's
// previous settings. Every target counts as changed, even when unchanged.
std::vector<PreviousEdits> apply_to_selection(Library& library,
                                              const std::function<void(Adjustments&)>& copy);

// What the library needs of a preset: its check and its copy rule, found next
// to the preset type by argument-dependent lookup.
template <class P>
concept ApplicablePreset = requires(const P& preset, Adjustments& target) {
  { validate_preset(preset) } -> std::convertible_to<Result<void>>;
  apply_preset_settings(preset, target);
};

// Applies a preset to the selection; an invalid preset returns its validation
// message and changes nothing. History, revisions and journal are untouched.
template <ApplicablePreset P>
Result<std::vector<PreviousEdits>> apply_preset_to_selection(Library& library, const P& preset) {
  if (Result<void> valid = validate_preset(preset); !valid) return fail(valid.error());
  return apply_to_selection(library,
                            [&](Adjustments& target) { apply_preset_settings(preset, target); });
}

}  // namespace quorl
