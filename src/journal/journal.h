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
// The preset type is a parameter: the journal needs of it only the fields
// `name`, `settings` (an `Adjustments`), `included` (comparable with ==) and
// `notes` (a list of texts), and copies whole preset lists.
//
// Threads: UI thread only; nothing here is shared with another thread.
// Ownership: the journal owns its entries; snapshots are shared_ptr<const
// Photo> held by the baseline and the entries that need them.
#pragma once

#include <algorithm>
#include <concepts>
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

template <class P>
concept JournalPreset = requires(const P& preset) {
  { preset.name } -> std::convertible_to<std::string>;
  { preset.settings } -> std::convertible_to<Adjustments>;
  { preset.included == preset.included } -> std::convertible_to<bool>;
  { preset.notes == preset.notes } -> std::convertible_to<bool>;
};

template <class P>
struct JournalEntry {
  std::string label;
  std::vector<PhotoChange> changes;
  std::optional<PhotoId> before_active;
  std::optional<PhotoId> after_active;
  std::set<PhotoId> before_selection;
  std::set<PhotoId> after_selection;
  // Both present only when the preset list changed in this entry.
  std::optional<std::vector<P>> presets_before;
  std::optional<std::vector<P>> presets_after;
  std::uint64_t size_estimate = 0;
};

template <class P>
struct BasicJournal {
  BaselinePhotos baseline_photos;
  std::vector<P> baseline_presets;
  std::optional<PhotoId> baseline_active;
  std::set<PhotoId> baseline_selection;
  std::deque<JournalEntry<P>> undo_entries;   // oldest at the front
  std::vector<JournalEntry<P>> redo_entries;  // next redo at the back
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

// ---- Journal operations ------------------------------------------------------------

template <JournalPreset P>
bool presets_differ(const std::vector<P>& a, const std::vector<P>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || !adjustments_equal(a[i].settings, b[i].settings) ||
        !(a[i].included == b[i].included) || !(a[i].notes == b[i].notes))
      return true;
  }
  return false;
}

// Replaces the baseline with copies of the current state; the entries stay.
template <JournalPreset P>
void rebuild_journal_baseline(BasicJournal<P>& journal, const Library& library,
                              const std::vector<P>& presets) {
  journal.baseline_photos = journal_detail::snapshot_photos(library, &journal.baseline_photos);
  journal.baseline_presets = presets;
  journal.baseline_active = library.active;
  journal.baseline_selection = library.selection;
}

// Forgets every entry and starts from the current state.
template <JournalPreset P>
void reset_journal(BasicJournal<P>& journal, const Library& library,
                   const std::vector<P>& presets) {
  journal.undo_entries.clear();
  journal.redo_entries.clear();
  journal.baseline_photos = {};
  journal.baseline_presets.clear();
  rebuild_journal_baseline(journal, library, presets);
}

// Records what changed since the last checkpoint as one entry (selection and
// active-photo changes alone make none) and moves the baseline to now.
// Returns true when an entry was pushed.
template <JournalPreset P>
bool checkpoint_journal(BasicJournal<P>& journal, const Library& library,
                        const std::vector<P>& presets) {
  std::vector<PhotoChange> changes = journal_detail::diff_photos(journal.baseline_photos, library);
  const bool presets_changed = presets_differ(journal.baseline_presets, presets);
  if (changes.empty() && !presets_changed) {
    journal.baseline_active = library.active;
    journal.baseline_selection = library.selection;
    return false;
  }

  JournalEntry<P> entry;
  entry.label = journal_detail::entry_label(changes, presets_changed);
  entry.size_estimate = journal_detail::changes_size(changes);
  if (presets_changed) {
    entry.size_estimate +=
        sizeof(P) * static_cast<std::uint64_t>(journal.baseline_presets.size() + presets.size());
    entry.presets_before = journal.baseline_presets;
    entry.presets_after = presets;
  }
  entry.before_active = journal.baseline_active;
  entry.after_active = library.active;
  entry.before_selection = journal.baseline_selection;
  entry.after_selection = library.selection;

  journal_detail::advance_baseline(journal.baseline_photos, changes);
  entry.changes = std::move(changes);
  if (presets_changed) journal.baseline_presets = presets;
  journal.baseline_active = library.active;
  journal.baseline_selection = library.selection;

  journal.redo_entries.clear();
  journal.undo_entries.push_back(std::move(entry));
  for (;;) {
    if (journal.undo_entries.size() > MAX_JOURNAL_ENTRIES) {
      journal.undo_entries.pop_front();
      continue;
    }
    std::uint64_t total = 0;
    for (const JournalEntry<P>& e : journal.undo_entries) total += e.size_estimate;
    if (journal.undo_entries.size() >= 2 && total > MAX_JOURNAL_BYTES) {
      journal.undo_entries.pop_front();
      continue;
    }
    break;
  }
  return true;
}

// One undo (redo false) or redo (redo true) on the library and the preset
// list; returns the entry's label, or nothing when there is nothing to do.
template <JournalPreset P>
std::optional<std::string> apply_journal_entry(BasicJournal<P>& journal, bool redo,
                                               Library& library, std::vector<P>& presets) {
  if (redo ? journal.redo_entries.empty() : journal.undo_entries.empty()) return std::nullopt;
  JournalEntry<P> entry;
  if (redo) {
    entry = std::move(journal.redo_entries.back());
    journal.redo_entries.pop_back();
  } else {
    entry = std::move(journal.undo_entries.back());
    journal.undo_entries.pop_back();
  }

  journal_detail::apply_side(library, entry.changes, redo,
                             redo ? entry.after_active : entry.before_active,
                             redo ? entry.after_selection : entry.before_selection);
  const std::optional<std::vector<P>>& side_presets =
      redo ? entry.presets_after : entry.presets_before;
  if (side_presets) presets = *side_presets;

  std::string label = entry.label;
  if (redo) {
    journal.undo_entries.push_back(std::move(entry));
  } else {
    journal.redo_entries.push_back(std::move(entry));
  }
  rebuild_journal_baseline(journal, library, presets);
  return label;
}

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
template <JournalPreset P>
std::optional<UndoRedoOutcome> undo_redo_library(BasicJournal<P>& journal, bool redo,
                                                 Library& library, std::vector<P>& presets) {
  commit_all_edits(library);
  checkpoint_journal(journal, library, presets);
  std::vector<std::pair<PhotoId, std::filesystem::path>> before;
  before.reserve(library.photos.size());
  for (const Photo& photo : library.photos) before.emplace_back(photo.id, photo.path);

  std::optional<std::string> label = apply_journal_entry(journal, redo, library, presets);
  if (!label) return std::nullopt;
  UndoRedoOutcome outcome{std::move(*label), {}};
  const std::vector<PhotoId> now = collect_photo_ids(library);  // ascending after an undo or redo
  for (auto& [id, path] : before) {
    if (!std::binary_search(now.begin(), now.end(), id))
      outcome.removed.emplace_back(id, std::move(path));
  }
  return outcome;
}

}  // namespace quorl
