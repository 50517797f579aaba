/*
 * Works on a library in place or on single photos: path and text helpers, the filter of the photo
 * list, the repair of stored libraries and the recording of pending settings as history steps. A
 * library read from storage passes through normalize_library, which settles paths first, drops
 * what cannot be kept, renumbers what stays and only then trims the histories. Type checks, path
 * keys and the filter all work on the bytes of a path; text is converted to UTF-16 and back only
 * where it is not ASCII. commit_all_edits records first and trims afterwards, so that the budget
 * counts the new steps as well.
 */
#include "library/library.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace quorl {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// UTF-8 text to UTF-16 with every ill-formed sequence replaced by U+FFFD.
std::u16string utf16_from_lossy_utf8(std::string_view text) {
  std::u16string out;
  // One UTF-16 unit per byte is always enough: sequences of one to three bytes give one unit, and
  // four bytes give two.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    // U8_NEXT moves `offset` past at least one byte even when the sequence is ill-formed, so the
    // loop ends; it reports such a sequence as a negative value.
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) c = REPLACEMENT;
    // Code points above U+FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate pair
// needs four for its two units.
std::string utf8_from_utf16(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  const auto* units = reinterpret_cast<const UChar*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U16_NEXT(units, offset, length, c);
    char encoded[4];
    std::int32_t size = 0;
    UBool error = false;
    U8_APPEND(encoded, size, 4, c, error);
    // U16_NEXT hands an unpaired surrogate through as it is, and U8_APPEND refuses to encode it;
    // U+FFFD is written in its place.
    if (error) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(encoded, static_cast<std::size_t>(size));
    }
  }
  return out;
}

// Only `text` is folded, so `lower` must already be lower-case: "JPG" equals "jpg", but "jpg" does
// not equal "JPG".
bool equals_ascii_nocase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           const char folded = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
           return folded == b;
         });
}

// The candidates must be lower-case and without a dot. A path without an extension matches none of
// them.
bool extension_in(const std::filesystem::path& path, std::initializer_list<std::string_view> set) {
  const std::optional<std::string> extension = path_extension(path);
  if (!extension) return false;
  return std::any_of(set.begin(), set.end(), [&](std::string_view candidate) {
    return equals_ascii_nocase(*extension, candidate);
  });
}

}  // namespace

// Works on the text of the path alone: the file need not exist, and symbolic links are not
// followed, so "/a/link/../b.jpg" becomes "/a/b.jpg" wherever `link` points.
std::filesystem::path absolute_photo_path(const std::filesystem::path& path) {
  if (path.empty()) return path;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return path;
  return full.lexically_normal();
}

std::string_view write_flag(Flag flag) {
  switch (flag) {
    case Flag::Pick:
      return "Pick";
    case Flag::Reject:
      return "Reject";
    case Flag::None:
      break;
  }
  // Shared by Flag::None and by a value outside the enumeration, so that a name always comes back.
  return "None";
}

void raise_revision(Photo& photo) {
  if (photo.revision != std::numeric_limits<std::uint64_t>::max()) ++photo.revision;
}

// A linear search; the pointer holds only until library.photos is reallocated or its photos are
// moved.
Photo* find_photo(Library& library, PhotoId id) {
  const auto it = std::find_if(library.photos.begin(), library.photos.end(),
                               [id](const Photo& photo) { return photo.id == id; });
  return it == library.photos.end() ? nullptr : &*it;
}

const Photo* find_photo(const Library& library, PhotoId id) {
  // The other overload only reads the library, so the cast changes nothing, and the result is
  // const again on return.
  return find_photo(const_cast<Library&>(library), id);
}

std::vector<PhotoId> collect_photo_ids(const Library& library) {
  std::vector<PhotoId> ids;
  ids.reserve(library.photos.size());
  for (const Photo& photo : library.photos) ids.push_back(photo.id);
  return ids;
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // Without the test for "..", the last dot at index 1 would give an empty extension instead of
  // none.
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz" and "photo." gives an empty text, which is not the same as none.
  return name.substr(dot + 1);
}

bool is_raw_photo(const std::filesystem::path& path) {
  return extension_in(path, {"cr2", "cr3", "crw", "arw", "dng", "sr2", "srf"});
}

bool is_supported_photo(const std::filesystem::path& path) {
  return is_raw_photo(path) || extension_in(path, {"jpg", "jpeg", "tif", "tiff", "png"});
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  // Plain ASCII is its own UTF-8 form.
  if (is_ascii(path.native())) return path.native();
  return utf8_from_utf16(utf16_from_lossy_utf8(path.native()));
}

std::string lower_text(std::string_view text) {
  // Most paths and searches are plain ASCII, whose full lower-casing is the
  // ASCII one; the library's keys and filters meet thousands of them a frame.
  if (is_ascii(text)) {
    std::string lowered(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  const std::u16string source = utf16_from_lossy_utf8(text);
  if (source.empty()) return {};
  // Lower-casing can lengthen text: U+0130 becomes two units. The 16 spare units take most such
  // growth in the first pass.
  std::u16string lowered(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = u_strToLower(reinterpret_cast<UChar*>(lowered.data()),
                                             static_cast<std::int32_t>(lowered.size()),
                                             reinterpret_cast<const UChar*>(source.data()),
                                             static_cast<std::int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second pass gets a buffer of exactly
      // that size. The missing room for a terminator is then only a warning, which U_FAILURE lets
      // through.
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    lowered.resize(static_cast<std::size_t>(length));
    return utf8_from_utf16(lowered);
  }
  // When ICU fails, the text keeps its letter case but still has its ill-formed bytes replaced.
  return utf8_from_utf16(source);
}

std::string photo_path_key(const std::filesystem::path& path) {
  // Here a path names one file by its exact bytes: IMG.jpg and img.jpg, or
  // a name holding a backslash, are other files than their look-alikes, and
  // two names that are not UTF-8 differ even where their text would not.
  return path.native();
}

bool photo_matches_filter(const Photo& photo, bool picks_only, std::uint8_t min_rating,
                          std::string_view search) {
  if (picks_only && photo.flag != Flag::Pick) return false;
  if (photo.rating < min_rating) return false;
  if (search.empty()) return true;
  // The last component, as filename() gives it, without building a path.
  std::string_view name = photo.path.native();
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (!is_ascii(name))
    return lower_text(path_text(photo.path.filename())).find(search) != std::string::npos;
  // Every frame filters the whole library: ASCII names are compared in
  // place, folding A-Z as lower_text does.
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Only the name's side is folded, because `search` arrives lower-cased: "img" finds
  // "IMG_01.CR2", while "IMG" would find nothing.
  return std::search(name.begin(), name.end(), search.begin(), search.end(),
                     [&](char a, char b) { return fold(a) == b; }) != name.end();
}

// The first fault found is the one told: a photo with an unusable history and a rating of 7 is
// reported for its history.
std::optional<std::string_view> photo_fault(const Photo& photo) {
  if (!validate_adjustments(photo.edits)) return "has settings outside the editor's ranges";
  if (!validate_history(photo.history)) return "has an edit history the editor cannot use";
  if (photo.rating > MAX_RATING) return "is rated above 5 stars";
  if (!is_supported_photo(photo.path)) return "is not a file type the editor opens";
  return std::nullopt;
}

Library normalize_library(Library library) {
  // The active photo is found again by its path, resolved like every kept
  // path: a relative stored path would otherwise never match its own photo.
  std::optional<std::filesystem::path> active_path;
  // This must run before the photos are moved out below, and while the stored ids still mean
  // something.
  if (library.active) {
    if (const Photo* active = find_photo(library, *library.active))
      active_path = absolute_photo_path(active->path);
  }

  std::vector<Photo> stored = std::move(library.photos);
  library.photos.clear();
  library.active.reset();
  if (stored.size() > MAX_LIBRARY_PHOTOS) stored.resize(MAX_LIBRARY_PHOTOS);
  // Room for the whole budget, so that no import up to it moves the photos
  // already held (megabytes of them, on the UI thread); the room is never
  // touched until photos fill it.
  library.photos.reserve(MAX_LIBRARY_PHOTOS);

  std::unordered_set<std::string> keys;
  keys.reserve(stored.size());
  for (Photo& photo : stored) {
    // Resolved before the key is taken, so that "a.jpg" and "./a.jpg" count as one photo. The
    // first of them is kept.
    photo.path = absolute_photo_path(photo.path);
    if (!is_supported_photo(photo.path)) continue;
    if (!keys.insert(photo_path_key(photo.path)).second) continue;
    // Settings are repaired before the history, which is reconciled with the settings the photo
    // will really have.
    if (!validate_adjustments(photo.edits)) photo.edits = Adjustments{};
    reconcile_history(photo.history, photo.edits);
    photo.rating = std::min(photo.rating, MAX_RATING);
    // Numbered only after the drops above, so ids have no gaps: of three entries with the second
    // dropped, the others get 1 and 2, and next_id becomes 3.
    photo.id = library.photos.size() + 1;
    if (active_path && !library.active && *active_path == photo.path) library.active = photo.id;
    library.photos.push_back(std::move(photo));
  }

  // Reached when no active photo was stored, its id was unknown, or its entry was dropped or cut
  // off.
  if (!library.active && !library.photos.empty()) library.active = library.photos.front().id;
  // The selection and anchor hold ids from before the renumbering, which could now name other
  // photos.
  library.selection.clear();
  library.anchor.reset();
  library.next_id = library.photos.size() + 1;
  if (library.active) {
    library.selection.insert(*library.active);
    library.anchor = library.active;
  }
  // Trimmed last, so that the steps of dropped photos do not use up the budget.
  trim_history_budget(library);
  return library;
}

void trim_history_budget(Library& library) {
  std::vector<History*> histories;
  histories.reserve(library.photos.size());
  // The pointers lead into library.photos, which must not grow or shrink until the trim is done.
  for (Photo& photo : library.photos) histories.push_back(&photo.history);
  trim_history_steps(histories);
}

void commit_all_edits(Library& library, std::optional<std::string_view> label) {
  for (Photo& photo : library.photos) {
    if (record_history_step(photo.history, photo.edits, label)) raise_revision(photo);
  }
  // Trimming can take steps from photos whose revision was not raised; LibraryTextCache::refresh
  // tells those by their step count and cursor.
  trim_history_budget(library);
}

}  // namespace quorl
