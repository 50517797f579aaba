/*
 * Provides library-wide undo and redo by comparing the live library with a baseline of shared,
 * immutable photo snapshots. A checkpoint turns the differences into an entry holding both sides
 * of each changed photo, moves the baseline forward to the new side and clears the redo stack.
 * Undo or redo pops an entry, writes one of its sides into the library, pushes it on the opposite
 * stack and rebuilds the baseline, so that the step itself is not seen as a new change. Pending
 * edits must be committed and checkpointed before an undo, which undo_redo_library does. Baseline
 * rows are kept in ascending id order with one row per id, and the lookups depend on that.
 */
#include "journal/journal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace quorl {

namespace {

bool any_nan(std::initializer_list<float> values) {
  bool nan = false;
  for (float v : values) nan |= std::isnan(v);
  return nan;
}

// settings_equal takes identical bytes as equal settings unless this reports a NaN, so a float
// field added to Adjustments has to be listed here as well.
bool has_nan(const Adjustments& a) {
  bool nan = any_nan({a.exposure,
                      a.contrast,
                      a.highlights,
                      a.shadows,
                      a.whites,
                      a.blacks,
                      a.temperature,
                      a.tint,
                      a.saturation,
                      a.vibrance,
                      a.channel_balance[0],
                      a.channel_balance[1],
                      a.channel_balance[2],
                      a.crop.angle,
                      a.crop.x,
                      a.crop.y,
                      a.crop.width,
                      a.crop.height,
                      a.grading.blending,
                      a.grading.balance,
                      a.negative.film_base[0],
                      a.negative.film_base[1],
                      a.negative.film_base[2],
                      a.negative.black,
                      a.negative.white,
                      a.negative.gamma});
  for (const Wheel& w : a.grading.wheels) nan |= any_nan({w.hue, w.saturation, w.luminance});
  for (const MixerBand& b : a.mixer) nan |= any_nan({b.hue, b.saturation, b.luminance});
  for (const Curve& c : a.curves) {
    for (const CurvePoint& p : c.points) nan |= std::isnan(p.x) || std::isnan(p.y);
  }
  return nan;
}

}  // namespace

// Copies out of the snapshot the fields that a diff compares, so a walk over unchanged photos need
// not follow the pointer. `photo` must not be null, and it is moved from last because the lines
// before read through it.
BaselinePhoto make_baseline_photo(PhotoSnapshot photo) {
  BaselinePhoto row;
  row.id = photo->id;
  row.edits = photo->edits;
  row.rating = photo->rating;
  row.flag = photo->flag;
  row.cursor = photo->history.cursor;
  row.step_count = photo->history.steps.size();
  row.edits_have_nan = has_nan(row.edits);
  row.photo = std::move(photo);
  return row;
}

namespace journal_detail {

namespace {

using Entry = BaselinePhoto;

bool id_less(const Entry& entry, PhotoId id) {
  return entry.id < id;
}
bool by_id(const Entry& a, const Entry& b) {
  return a.id < b.id;
}

// Finds `id`, trying `hint` first: libraries are usually in id order, so a
// walk in library order finds each photo where the previous one ended.
template <class Baseline>
auto find_entry(Baseline& baseline, PhotoId id, std::size_t& hint) -> decltype(&baseline.by_id[0]) {
  auto& v = baseline.by_id;
  // A hit leaves the hint on the following row, where the next photo of an ordered walk is
  // expected.
  if (hint < v.size() && v[hint].id == id) return &v[hint++];
  const auto it = std::lower_bound(v.begin(), v.end(), id, id_less);
  // A miss leaves the hint alone. With baseline ids 1, 2, 5 and a library of 1, 2, 3, 5, photo 3
  // costs one binary search and photo 5 is again found at the hint.
  if (it == v.end() || it->id != id) return nullptr;
  hint = static_cast<std::size_t>(it - v.begin()) + 1;
  return &*it;
}

bool same_bytes(const Adjustments& a, const Adjustments& b) {
  return std::memcmp(&a, &b, sizeof(Adjustments)) == 0;
}

// An exact copy, every field and step alike (settings byte for byte, so that
// -0 and 0 stay apart): only then may a snapshot stand for the live photo.
bool identical(const Photo& a, const Photo& b) {
  // Cheap fields are compared first, and the step counts must agree before the loop below indexes
  // both lists with one index.
  if (a.id != b.id || a.flag != b.flag || a.rating != b.rating || a.revision != b.revision ||
      a.history.cursor != b.history.cursor || a.history.steps.size() != b.history.steps.size() ||
      a.path.native() != b.path.native() || !same_bytes(a.edits, b.edits))
    return false;
  for (std::size_t i = 0; i < a.history.steps.size(); ++i) {
    const Step& x = a.history.steps[i];
    const Step& y = b.history.steps[i];
    if (x.time_ms != y.time_ms || x.label != y.label || !same_bytes(x.edits, y.edits)) return false;
  }
  return true;
}

// adjustments_equal, with a shortcut for the common case of a photo that did
// not change: identical bytes are equal settings unless a value is a NaN,
// which the baseline row knows of its own copy.
bool settings_equal(const BaselinePhoto& row, const Adjustments& live) {
  if (std::memcmp(&row.edits, &live, sizeof(Adjustments)) == 0) return !row.edits_have_nan;
  return adjustments_equal(row.edits, live);
}

// False for an empty history or a cursor past the end, so a caller can use the result as proof
// that the history fits the settings.
bool cursor_step_matches(const Photo& photo) {
  const History& h = photo.history;
  return h.cursor < h.steps.size() && adjustments_equal(h.steps[h.cursor].edits, photo.edits);
}

// An estimate for the journal's byte limit: it counts two bytes per path character and string
// lengths, not capacities.
std::uint64_t photo_size(const Photo& photo) {
  std::uint64_t size = sizeof(Photo) + 2 * static_cast<std::uint64_t>(photo.path.native().size());
  for (const Step& step : photo.history.steps) size += sizeof(Step) + step.label.size();
  return size;
}

}  // namespace

BaselinePhotos snapshot_photos(const Library& library, const BaselinePhotos* previous) {
  BaselinePhotos baseline;
  auto& v = baseline.by_id;
  // Room for a full library: an import then appends its photos in place
  // instead of moving every row of the baseline (megabytes of them) to a
  // larger array. The room beyond the photos held is never touched.
  v.reserve(std::max(library.photos.size(), MAX_LIBRARY_PHOTOS));
  std::size_t hint = 0;
  for (const Photo& photo : library.photos) {
    if (previous) {
      const Entry* old = find_entry(*previous, photo.id, hint);
      // Reusing the row shares the old snapshot instead of copying the photo with its whole
      // history, so a rebuild after a small change copies few photos.
      if (old && identical(*old->photo, photo)) {
        v.push_back(*old);
        continue;
      }
    }
    v.push_back(make_baseline_photo(std::make_shared<const Photo>(photo)));
  }
  // Stable, so that of two photos with one id the later stays last and wins.
  if (!std::is_sorted(v.begin(), v.end(), by_id)) std::stable_sort(v.begin(), v.end(), by_id);
  // Compacts rows with equal ids in place, the later one overwriting the earlier: ids 1, 2, 2, 3
  // become three rows, with the second photo 2 kept.
  std::size_t write = 0;
  for (std::size_t read = 0; read < v.size(); ++read) {
    if (write > 0 && v[write - 1].id == v[read].id) {
      v[write - 1] = std::move(v[read]);
    } else {
      if (write != read) v[write] = std::move(v[read]);
      ++write;
    }
  }
  v.resize(write);
  return baseline;
}

// Collects edited and new photos in library order, then the removed ones. The baseline is mutable
// only for the history refresh below; the changes themselves reach it through advance_baseline.
std::vector<PhotoChange> diff_photos(BaselinePhotos& baseline, const Library& library) {
  std::vector<PhotoChange> changes;
  std::size_t hint = 0;
  // With ids strictly ascending every hit is a distinct baseline entry, so
  // as many hits as entries means that nothing was removed.
  bool ascending = true;
  std::size_t hits = 0;
  std::optional<PhotoId> previous;
  for (const Photo& photo : library.photos) {
    if (previous && photo.id <= *previous) ascending = false;
    previous = photo.id;
    Entry* found = find_entry(baseline, photo.id, hint);
    hits += found ? 1 : 0;
    // Path and revision are not compared, so a change in those alone makes no journal entry.
    if (found && found->rating == photo.rating && found->flag == photo.flag &&
        settings_equal(*found, photo.edits)) {
      // Moving through the history or trimming it is not an undoable change when the settings stay
      // equal. The row is refreshed all the same, so that a later entry's `before` side carries
      // the current history. A history whose cursor step does not fit the settings is not taken
      // over.
      const bool history_moved =
          found->cursor != photo.history.cursor || found->step_count != photo.history.steps.size();
      if (history_moved && cursor_step_matches(photo))
        *found = make_baseline_photo(std::make_shared<const Photo>(photo));
      continue;
    }
    // The step is added to the copy, not to the live photo, so the snapshot's history ends on its
    // own settings. Nothing is added when the cursor step already holds them, as after a change of
    // rating alone.
    auto after = std::make_shared<Photo>(photo);
    record_history_step(after->history, after->edits);
    changes.push_back(PhotoChange{photo.id, found ? found->photo : nullptr, std::move(after)});
  }

  // Baseline ids 1, 2, 3 against a library of 1, 3, 4 give two hits for three rows, so the search
  // below runs and finds 2. Repeated ids could inflate the hits, which is why the shortcut also
  // asks for ascending order.
  if (ascending && hits == baseline.by_id.size()) return changes;

  // Removed photos: baseline ids the library no longer has.
  std::vector<PhotoId> present;
  present.reserve(library.photos.size());
  for (const Photo& photo : library.photos) present.push_back(photo.id);
  if (!std::is_sorted(present.begin(), present.end())) std::sort(present.begin(), present.end());
  for (const Entry& entry : baseline.by_id) {
    if (!std::binary_search(present.begin(), present.end(), entry.id))
      changes.push_back(PhotoChange{entry.id, entry.photo, nullptr});
  }
  return changes;
}

// The order of the tests matters. Once the import and remove tests have failed, both sides of
// every change exist and can be dereferenced. Without a preset change the list must not be empty,
// since the last line reads its first element; checkpoint_journal returns before this call when
// nothing changed.
std::string entry_label(const std::vector<PhotoChange>& changes, bool presets_changed) {
  const auto any = [&](auto&& test) { return std::any_of(changes.begin(), changes.end(), test); };
  if (any([](const PhotoChange& c) { return !c.before; })) return "Import photos";
  if (any([](const PhotoChange& c) { return !c.after; })) return "Remove photos";
  if (presets_changed) return "Preset library";
  if (any([](const PhotoChange& c) { return c.before->rating != c.after->rating; }))
    return "Rating";
  if (any([](const PhotoChange& c) { return c.before->flag != c.after->flag; })) return "Flag";
  // Several edited photos share one label, taken from the first of them.
  return describe_edit_change(changes.front().before->edits, changes.front().after->edits);
}

// A snapshot that is the `after` of one entry and the `before` of the next is counted in both, so
// the sum over entries can exceed the memory really held.
std::uint64_t changes_size(const std::vector<PhotoChange>& changes) {
  std::uint64_t size = 0;
  for (const PhotoChange& change : changes) {
    if (change.before) size += photo_size(*change.before);
    if (change.after) size += photo_size(*change.after);
  }
  return size;
}

void advance_baseline(BaselinePhotos& baseline, const std::vector<PhotoChange>& changes) {
  auto& v = baseline.by_id;
  // New rows are gathered apart and removed ones only marked, so this range keeps its length and
  // order and the binary searches stay valid throughout the loop.
  const auto original_end = static_cast<std::ptrdiff_t>(v.size());
  std::vector<Entry> added;
  bool removed = false;
  for (const PhotoChange& change : changes) {
    const auto end = v.begin() + original_end;
    const auto it = std::lower_bound(v.begin(), end, change.id, id_less);
    if (it != end && it->id == change.id) {
      if (change.after) {
        *it = make_baseline_photo(change.after);
      } else {
        // A null photo marks the row for the erase at the end; rows with a null photo must not
        // outlive this function, because snapshot_photos dereferences them.
        it->photo = nullptr;
        removed = true;
      }
    } else if (change.after) {
      added.push_back(make_baseline_photo(change.after));
    }
  }
  if (!added.empty()) {
    std::stable_sort(added.begin(), added.end(), by_id);
    // Of two new photos sharing an id the later one wins, as in a snapshot.
    std::vector<Entry> unique;
    unique.reserve(added.size());
    for (Entry& entry : added) {
      if (!unique.empty() && unique.back().id == entry.id) {
        unique.back() = std::move(entry);
      } else {
        unique.push_back(std::move(entry));
      }
    }
    // The new rows form a second sorted run behind the old ones. With old ids up to 9 and new ids
    // from 10 the whole is already in order and no merge is needed.
    v.insert(v.end(), std::make_move_iterator(unique.begin()),
             std::make_move_iterator(unique.end()));
    // Imported photos take ids above every other, so they usually follow.
    if (original_end > 0 && v[std::size_t(original_end)].id < v[std::size_t(original_end) - 1].id)
      std::inplace_merge(v.begin(), v.begin() + original_end, v.end(), by_id);
  }
  if (removed) std::erase_if(v, [](const Entry& e) { return e.photo == nullptr; });
}

namespace {

// Works on a copy, as the snapshot is shared with journal entries. A live photo keeps its current
// path, and its revision goes on from the live value instead of falling back to the older one in
// the snapshot.
Photo restored_photo(const Photo& copy, const Photo* live) {
  Photo restored = copy;
  if (live) {
    restored.path = live->path;
    restored.revision = live->revision;
    raise_revision(restored);
  }
  // Ensures that the restored history has a cursor step matching the restored settings, provided
  // those are valid.
  reconcile_history(restored.history, restored.edits);
  return restored;
}

// The changes one by one, exactly as written: for libraries or entries in
// which an id occurs twice.
void put_back_in_order(Library& library, const std::vector<PhotoChange>& changes, bool after) {
  for (const PhotoChange& change : changes) {
    // Redo takes the `after` side and undo the `before` side. A null side means that the photo did
    // not exist then, so it is removed.
    const PhotoSnapshot& copy = after ? change.after : change.before;
    if (!copy) {
      std::erase_if(library.photos, [&](const Photo& p) { return p.id == change.id; });
      continue;
    }
    Photo* live = find_photo(library, change.id);
    Photo restored = restored_photo(*copy, live);
    if (live) {
      *live = std::move(restored);
    } else {
      library.photos.push_back(std::move(restored));
    }
  }
}

// The same result in one pass when every id is unique, so that undoing the
// import of thousands of photos does not rescan the library per photo.
bool put_back_at_once(Library& library, const std::vector<PhotoChange>& changes, bool after) {
  // Both uniqueness checks come before the first write to the library: returning false must leave
  // it untouched, because the caller then starts over with put_back_in_order.
  std::unordered_map<PhotoId, std::size_t> position;
  position.reserve(library.photos.size());
  for (std::size_t i = 0; i < library.photos.size(); ++i) {
    if (!position.emplace(library.photos[i].id, i).second) return false;
  }
  std::unordered_set<PhotoId> seen;
  seen.reserve(changes.size());
  for (const PhotoChange& change : changes) {
    if (!seen.insert(change.id).second) return false;
  }

  // Removals are flagged by position and additions held apart, so the positions in the map stay
  // right until all changes are applied.
  std::vector<bool> doomed(library.photos.size(), false);
  std::vector<Photo> added;
  for (const PhotoChange& change : changes) {
    const PhotoSnapshot& copy = after ? change.after : change.before;
    const auto at = position.find(change.id);
    Photo* live = at == position.end() ? nullptr : &library.photos[at->second];
    if (!copy) {
      if (live) doomed[at->second] = true;
    } else if (live) {
      *live = restored_photo(*copy, live);
    } else {
      added.push_back(restored_photo(*copy, nullptr));
    }
  }
  std::size_t index = 0;
  // The flags match the photos only if the predicate runs once per photo from front to back. The
  // counter is captured by reference, so copies of the predicate share it.
  std::erase_if(library.photos, [&](const Photo&) { return doomed[index++]; });
  library.photos.insert(library.photos.end(), std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
  return true;
}

}  // namespace

void apply_side(Library& library, const std::vector<PhotoChange>& changes, bool after,
                std::optional<PhotoId> active, const std::set<PhotoId>& selection) {
  if (!put_back_at_once(library, changes, after)) put_back_in_order(library, changes, after);
  const auto by_photo_id = [](const Photo& a, const Photo& b) { return a.id < b.id; };
  // Restored photos were appended at the end and return to their place by id here; the lookups
  // below also need this order.
  if (!std::is_sorted(library.photos.begin(), library.photos.end(), by_photo_id))
    std::stable_sort(library.photos.begin(), library.photos.end(), by_photo_id);

  // Sorted by id from here on.
  const auto exists = [&](PhotoId id) {
    const auto it = std::lower_bound(library.photos.begin(), library.photos.end(), id,
                                     [](const Photo& p, PhotoId v) { return p.id < v; });
    return it != library.photos.end() && it->id == id;
  };
  // If the recorded active photo is gone, the one with the lowest id takes its place; an empty
  // library has none.
  const std::optional<PhotoId> chosen =
      (active && exists(*active))
          ? active
          : (library.photos.empty() ? std::nullopt : std::optional<PhotoId>(library.photos[0].id));
  if (chosen) {
    select_photo(library, *chosen, false, false, {});
  } else {
    library.active.reset();
  }

  std::set<PhotoId> kept;
  // The selection iterates in ascending order, so inserting at the end hint takes constant time.
  // Ids that no longer exist are dropped.
  for (PhotoId id : selection) {
    if (exists(id)) kept.insert(kept.end(), id);
  }
  // Keeps at least the active photo selected. The set is assigned after select_photo has run, so
  // it is what finally stands.
  if (kept.empty() && library.active) kept.insert(*library.active);
  library.selection = std::move(kept);
}

}  // namespace journal_detail

// ---- Journal operations ------------------------------------------------------------

namespace {

// Estimated bytes of a copy of the preset list.
std::uint64_t presets_size(const std::vector<Preset>& presets) {
  std::uint64_t total = 0;
  for (const Preset& p : presets) {
    total += sizeof(Preset) + p.name.size() + p.included.size() * (sizeof(Setting) + 32);
    for (const std::string& note : p.notes) total += sizeof(std::string) + note.size();
  }
  return total;
}

}  // namespace

// Compares position by position, so the same presets in another order count as a difference.
bool presets_differ(const std::vector<Preset>& a, const std::vector<Preset>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!presets_equal(a[i], b[i])) return true;
  }
  return false;
}

void rebuild_journal_baseline(Journal& journal, const Library& library,
                              const std::vector<Preset>& presets) {
  // The old baseline is read while the new one is built and replaced only afterwards, which lets
  // unchanged photos keep their snapshots.
  journal.baseline_photos = journal_detail::snapshot_photos(library, &journal.baseline_photos);
  journal.baseline_presets = presets;
  journal.baseline_active = library.active;
  journal.baseline_selection = library.selection;
}

void reset_journal(Journal& journal, const Library& library, const std::vector<Preset>& presets) {
  journal.undo_entries.clear();
  journal.redo_entries.clear();
  // Emptied first so that the rebuild finds no old rows and copies every photo anew.
  journal.baseline_photos = {};
  journal.baseline_presets.clear();
  rebuild_journal_baseline(journal, library, presets);
}

bool checkpoint_journal(Journal& journal, const Library& library,
                        const std::vector<Preset>& presets, bool compare_presets) {
  std::vector<PhotoChange> changes = journal_detail::diff_photos(journal.baseline_photos, library);
  // With compare_presets false a preset change goes unnoticed here and stays in the difference for
  // a later checkpoint that does compare.
  const bool presets_changed = compare_presets && presets_differ(journal.baseline_presets, presets);
  if (changes.empty() && !presets_changed) {
    // Active photo and selection make no entry by themselves. They still move into the baseline,
    // so that the next entry's `before` side holds the values from just before the change; the
    // redo stack survives.
    journal.baseline_active = library.active;
    journal.baseline_selection = library.selection;
    return false;
  }

  JournalEntry entry;
  // Label and size are taken, and the baseline advanced, while `changes` is still filled; it is
  // moved into the entry afterwards.
  entry.label = journal_detail::entry_label(changes, presets_changed);
  entry.size_estimate = journal_detail::changes_size(changes);
  if (presets_changed) {
    entry.size_estimate += presets_size(journal.baseline_presets) + presets_size(presets);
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

  // Redo entries describe steps from a state that this new change has left behind.
  journal.redo_entries.clear();
  journal.undo_entries.push_back(std::move(entry));
  // Drops the oldest entries until both the count and the byte limit hold. The newest entry stays
  // even if it exceeds the byte limit alone, so the last change can still be undone.
  for (;;) {
    if (journal.undo_entries.size() > MAX_JOURNAL_ENTRIES) {
      journal.undo_entries.pop_front();
      continue;
    }
    std::uint64_t total = 0;
    for (const JournalEntry& e : journal.undo_entries) total += e.size_estimate;
    if (journal.undo_entries.size() >= 2 && total > MAX_JOURNAL_BYTES) {
      journal.undo_entries.pop_front();
      continue;
    }
    break;
  }
  return true;
}

std::optional<std::string> apply_journal_entry(Journal& journal, bool redo, Library& library,
                                               std::vector<Preset>& presets) {
  if (redo ? journal.redo_entries.empty() : journal.undo_entries.empty()) return std::nullopt;
  JournalEntry entry;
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
  const std::optional<std::vector<Preset>>& side_presets =
      redo ? entry.presets_after : entry.presets_before;
  // An entry without a preset change holds no list and leaves the current presets as they are.
  if (side_presets) presets = *side_presets;

  // Copied now because the entry is moved to the opposite stack before the label is returned.
  std::string label = entry.label;
  if (redo) {
    journal.undo_entries.push_back(std::move(entry));
  } else {
    journal.redo_entries.push_back(std::move(entry));
  }
  // Without this the next checkpoint would compare against the state before the undo, record the
  // undo as a new change and clear the redo stack.
  rebuild_journal_baseline(journal, library, presets);
  return label;
}

std::optional<UndoRedoOutcome> undo_redo_library(Journal& journal, bool redo, Library& library,
                                                 std::vector<Preset>& presets) {
  // Pending edits become an entry of their own first, so an undo takes back the latest work. If
  // that happens before a redo, the checkpoint clears the redo stack and there is nothing left to
  // redo.
  commit_all_edits(library);
  checkpoint_journal(journal, library, presets);
  // Paths are saved beforehand, because a photo that the step removes is no longer in the library
  // to be asked.
  std::vector<std::pair<PhotoId, std::filesystem::path>> before;
  before.reserve(library.photos.size());
  for (const Photo& photo : library.photos) before.emplace_back(photo.id, photo.path);

  std::optional<std::string> label = apply_journal_entry(journal, redo, library, presets);
  // Nothing was undone or redone, but the commit and the checkpoint above remain in effect.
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
