/*
 * Implements selection, flagging, removal and bulk edits directly on a `Library` value. Selection,
 * active photo and anchor hold photo ids, not positions, so they stay meaningful while the photo
 * vector is rebuilt. Selecting sets up the state the other operations read: flagging and removal
 * act on the selection, and bulk edits fall back to the active photo when it is empty. Callers
 * pass the ids on display as `shown`, whose order defines a range and whose contents limit a
 * removal.
 */
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "library/library.h"

namespace quorl {

namespace {

bool contains(std::span<const PhotoId> ids, PhotoId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The photo at `position`, or the last one when the position is past the end,
// becomes active, anchor and sole selection; none of them in an empty library.
void activate_at(Library& library, std::size_t position) {
  library.selection.clear();
  if (library.photos.empty()) {
    library.active.reset();
    library.anchor.reset();
    return;
  }
  // The early return above matters here: in an empty library `size() - 1` would wrap round to a
  // huge index.
  const PhotoId id = library.photos[std::min(position, library.photos.size() - 1)].id;
  library.active = id;
  library.anchor = id;
  library.selection.insert(id);
}

}  // namespace

// An id not in the library changes nothing. Otherwise the selection is updated first and the
// active photo is then derived from it.
void select_photo(Library& library, PhotoId id, bool toggle, bool range,
                  std::span<const PhotoId> shown) {
  if (!find_photo(library, id)) return;

  // A range needs both ends in `shown`; if the anchor is unset or filtered out, the click is
  // handled as a plain or toggling one.
  const bool ranged = range && !shown.empty() && library.anchor &&
                      contains(shown, *library.anchor) && contains(shown, id);
  if (ranged) {
    // With `toggle` as well, the range is added to what is already selected.
    if (!toggle) library.selection.clear();
    const auto from = std::find(shown.begin(), shown.end(), *library.anchor);
    const auto to = std::find(shown.begin(), shown.end(), id);
    // The anchor may lie on either side of the clicked photo. With 5, 9, 2, 7 shown, anchor 7 and
    // a click on 9, the positions 3 and 1 are swapped and 9, 2, 7 are selected.
    const auto first = std::min(from, to);
    const auto last = std::max(from, to);
    library.selection.insert(first, last + 1);
  } else {
    if (toggle) {
      if (library.selection.erase(id) > 0) {
        // Toggling off the last selected photo puts it back, so a click never leaves the selection
        // empty.
        if (library.selection.empty()) library.selection.insert(id);
      } else {
        library.selection.insert(id);
      }
    } else {
      library.selection.clear();
      library.selection.insert(id);
    }
    // A range leaves the anchor alone, so successive ranges pivot on the same photo.
    library.anchor = id;
  }

  if (library.selection.contains(id)) {
    library.active = id;
  } else if (!library.selection.empty()) {
    library.active = *library.selection.begin();
  } else {
    library.active.reset();
  }
}

void toggle_pick_flag(Library& library) {
  const Photo* active = library.active ? find_photo(library, *library.active) : nullptr;
  // The active photo decides for the whole selection, so mixed flags end up equal; a rejected or
  // missing active photo gives Pick.
  const Flag flag = (active && active->flag == Flag::Pick) ? Flag::None : Flag::Pick;
  for (Photo& photo : library.photos) {
    if (library.selection.contains(photo.id)) photo.flag = flag;
  }
}

std::vector<Photo> remove_selected_photos(Library& library) {
  std::vector<PhotoId> all;
  all.reserve(library.photos.size());
  for (const Photo& photo : library.photos) all.push_back(photo.id);
  return remove_selected_photos(library, all);
}

std::vector<Photo> remove_selected_photos(Library& library, std::span<const PhotoId> shown) {
  const std::unordered_set<PhotoId> visible(shown.begin(), shown.end());
  // Selected photos that are not shown are kept, though they lose their selection below.
  const auto removing = [&](const Photo& photo) {
    return library.selection.contains(photo.id) && visible.contains(photo.id);
  };
  const auto& photos = library.photos;
  const auto active_at_now = std::find_if(photos.begin(), photos.end(), [&](const Photo& photo) {
    return library.active && photo.id == *library.active;
  });

  // Chosen before anything moves: the active photo when it stays, else the
  // shown photo that followed it, else the one before it. Counting by index
  // after the removal would skip as many photos as went before the active one.
  std::optional<PhotoId> next;
  const auto stays_shown = [&](const Photo& photo) {
    return visible.contains(photo.id) && !removing(photo);
  };
  if (active_at_now == photos.end()) {
    // No active photo (or one not in the library): the first shown photo.
    const auto first = std::find_if(photos.begin(), photos.end(), stays_shown);
    if (first != photos.end()) next = first->id;
  } else if (!removing(*active_at_now)) {
    // An active photo that stays remains active even when it is not shown.
    next = active_at_now->id;
  } else {
    const auto after = std::find_if(active_at_now + 1, photos.end(), stays_shown);
    if (after != photos.end()) {
      next = after->id;
    } else {
      // A reverse iterator built from the active position starts at the element just before it, so
      // the nearest earlier photo is found first. With photos 1, 2, 3 and both 2 and 3 removed,
      // active 3 yields 1.
      const auto before = std::find_if(std::make_reverse_iterator(active_at_now), photos.rend(),
                                       stays_shown);
      if (before != photos.rend()) next = before->id;
    }
  }

  std::vector<Photo> removed;
  std::vector<Photo> kept;
  kept.reserve(library.photos.size());
  // `removing` reads the selection, which therefore must not be reset until this loop is done.
  for (Photo& photo : library.photos) (removing(photo) ? removed : kept).push_back(std::move(photo));
  library.photos = std::move(kept);

  if (next) {
    const auto it = std::find_if(library.photos.begin(), library.photos.end(),
                                 [&](const Photo& photo) { return photo.id == *next; });
    activate_at(library, static_cast<std::size_t>(it - library.photos.begin()));
  } else {
    // Reached when no shown photo remains; photos outside `shown` may still be in the library.
    library.selection.clear();
    library.active.reset();
    library.anchor.reset();
  }
  return removed;
}

std::vector<PreviousEdits> apply_to_selection(Library& library,
                                              const std::function<void(Adjustments&)>& copy) {
  std::vector<PreviousEdits> previous;
  const bool use_active = library.selection.empty();
  for (Photo& photo : library.photos) {
    const bool target = use_active ? (library.active && *library.active == photo.id)
                                   : library.selection.contains(photo.id);
    if (!target) continue;
    // The settings are copied before `copy` changes them, in library order.
    previous.push_back(PreviousEdits{photo.id, photo.edits});
    copy(photo.edits);
  }
  return previous;
}

}  // namespace quorl
