// The workspace journal: one undo and redo for the whole library and the
// preset list, on top of the per-photo histories.
//
// The journal works by snapshots. It keeps a baseline copy of every photo as
// of the last checkpoint; `checkpoint_journal` compares the live library with
// it and stores, as one entry, the before and after copies of each photo that
// was imported, removed, re-rated, re-flagged or edited, together with the
// active photo and selection on both sides and, when the preset list changed,
// both preset lists. Copies are immutable and shared by reference counting, so
// a photo that did not change costs nothing new and a checkpoint without
// changes allocates only its id list. At most 64 entries and an estimated
// 64 MiB are kept; the newest entry always stays.
//
// Preset lists are compared with presets_equal and copied whole.
//
// Threads: UI thread only; nothing here is shared with another thread.
// Ownership: the journal owns its entries; snapshots are shared_ptr<const
// Photo> held by the baseline and the entries that need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "grading/grading.h"
#include "library/library.h"
#include "presets/presets.h"

namespace quorl {

inline constexpr std::size_t MAX_JOURNAL_ENTRIES = 64;
inline constexpr std::uint64_t MAX_JOURNAL_BYTES = 67'108'864;

using PhotoSnapshot = std::shared_ptr<const Photo>;

// One photo's part of a journal entry.
struct PhotoChange {
  PhotoId id = 0;
  PhotoSnapshot before;  // absent when the photo was added
  PhotoSnapshot after;   // absent when the photo was removed
};

// The baseline copy of one photo as of the last checkpoint. The fields that a
// checkpoint compares are kept again beside the id, so that a checkpoint
// streams through one array instead of chasing every snapshot.
struct BaselinePhoto {
  PhotoId id = 0;
  PhotoSnapshot photo;
  Adjustments edits{};
  std::uint8_t rating = 0;
  Flag flag = Flag::None;
  std::size_t cursor = 0;
  std::size_t step_count = 0;
  bool edits_have_nan = false;  // such settings never equal anything
};

BaselinePhoto make_baseline_photo(PhotoSnapshot photo);

// Every photo's baseline, ascending by id.
struct BaselinePhotos {
  std::vector<BaselinePhoto> by_id;
};

struct JournalEntry {
  std::string label;
  std::vector<PhotoChange> changes;
  std::optional<PhotoId> before_active;
  std::optional<PhotoId> after_active;
  std::set<PhotoId> before_selection;
  std::set<PhotoId> after_selection;
  // Both present only when the preset list changed in this entry.
  std::optional<std::vector<Preset>> presets_before;
  std::optional<std::vector<Preset>> presets_after;
  std::uint64_t size_estimate = 0;
};

struct Journal {
  BaselinePhotos baseline_photos;
  std::vector<Preset> baseline_presets;
  std::optional<PhotoId> baseline_active;
  std::set<PhotoId> baseline_selection;
  std::deque<JournalEntry> undo_entries;   // oldest at the front
  std::vector<JournalEntry> redo_entries;  // next redo at the back
};

// ---- Photo part (journal.cpp) ----------------------------------------------------

namespace journal_detail {

// One shared copy of every photo; of two photos sharing an id the later wins.
// A snapshot in `previous` that is an exact copy of its live photo is shared
// instead of copied again, so undo and redo do not copy the whole library.
BaselinePhotos snapshot_photos(const Library& library, const BaselinePhotos* previous = nullptr);

// The changes of the live library against the baseline, in library order,
// then the removed photos in ascending id order. The baseline copy of a photo
// whose history alone moved is refreshed silently.
std::vector<PhotoChange> diff_photos(BaselinePhotos& baseline, const Library& library);

// The label of an entry with these changes.
std::string entry_label(const std::vector<PhotoChange>& changes, bool presets_changed);

// Estimated bytes held by the copies of these changes.
std::uint64_t changes_size(const std::vector<PhotoChange>& changes);

// Makes each change's after copy the baseline (or drops the id when removed).
void advance_baseline(BaselinePhotos& baseline, const std::vector<PhotoChange>& changes);

// Puts one side of the changes back into the library, with its active photo
// and selection.
void apply_side(Library& library, const std::vector<PhotoChange>& changes, bool after,
                std::optional<PhotoId> active, const std::set<PhotoId>& selection);

}  // namespace journal_detail

// ---- Journal operations (journal.cpp) -----------------------------------------------

// True when the lists differ in length or in any preset (by presets_equal).
bool presets_differ(const std::vector<Preset>& a, const std::vector<Preset>& b);

// Replaces the baseline with copies of the current state; the entries stay.
void rebuild_journal_baseline(Journal& journal, const Library& library,
                              const std::vector<Preset>& presets);

// Forgets every entry and starts from the current state.
void reset_journal(Journal& journal, const Library& library, const std::vector<Preset>& presets);

// Records what changed since the last checkpoint as one entry (selection and
// active-photo changes alone make none) and moves the baseline to now.
// Returns true when an entry was pushed. Without `compare_presets` the
// caller knows the preset list is the one of the last checkpoint: it is not
// walked, and the baseline keeps its copy.
bool checkpoint_journal(Journal& journal, const Library& library,
                        const std::vector<Preset>& presets, bool compare_presets = true);

// One undo (redo false) or redo (redo true) on the library and the preset
// list; returns the entry's label, or nothing when there is nothing to do.
std::optional<std::string> apply_journal_entry(Journal& journal, bool redo, Library& library,
                                               std::vector<Preset>& presets);

// What the library part of the Undo and Redo commands did.
struct UndoRedoOutcome {
  std::string label;
  // Photos that were in the library before and are gone now, with their paths,
  // so that the caller can drop their cached previews and GPU sources.
  std::vector<std::pair<PhotoId, std::filesystem::path>> removed;
};

// The library part of the Undo and Redo commands: pending settings first
// become history steps (raising revisions) and the newest entry, then one
// entry is undone or redone. Nothing when the stack is empty.
std::optional<UndoRedoOutcome> undo_redo_library(Journal& journal, bool redo, Library& library,
                                                 std::vector<Preset>& presets);

}  // namespace quorl
