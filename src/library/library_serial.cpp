/*
 * Turns libraries, flags and fingerprints into the stored notation and JSON and back, and keeps a
 * library's stored text in pieces, one per photo, so that a refresh writes only photos that may
 * have changed. The whole-library writer and LibraryTextCache both get their photo texts from
 * render_photo_texts, which spreads long lists over several threads. The cache sets those texts
 * between a fixed head and a tail holding the active photo and next_id. refresh must succeed
 * before text or committed_text is used, since both build on the pieces it left. Libraries and
 * fingerprints are read into plain field records first and converted once the whole record has
 * been read.
 */
#include "library/library_serial.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <map>
#include <span>
#include <unordered_map>
#include <thread>
#include <vector>

namespace quorl::serial {
// The texts of `photos` as elements of the list that `w` has open.
SerialResult<std::vector<std::string>> render_photo_texts(const NotationWriter& w,
                                                          const std::vector<const Photo*>& photos);
}  // namespace quorl::serial

namespace quorl {

namespace {

using library_detail::FingerprintFields;
using library_detail::LibraryFields;

// The order must be that of the Flag enumeration, because flag_named casts the index: "Reject" at
// index 2 is Flag::Reject. The spelling must be that of write_flag, or a written flag could not be
// read back.
constexpr std::array<std::string_view, 3> FLAG_NAMES = {"None", "Pick", "Reject"};

// The match is exact, letter case included: "pick" is no flag.
std::optional<Flag> flag_named(std::string_view name) {
  for (std::size_t i = 0; i < FLAG_NAMES.size(); ++i) {
    if (FLAG_NAMES[i] == name) return static_cast<Flag>(i);
  }
  return std::nullopt;
}

std::string unknown_flag_message(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected " +
         serial::name_list(FLAG_NAMES.data(), FLAG_NAMES.size());
}

// Moves the photos out of `fields`, which the caller must not use afterwards. The selection and
// anchor start empty, and nothing is checked or repaired here.
template <class Fields>
Library library_from(Fields&& fields) {
  Library library;
  library.photos = std::move(fields.photos);
  library.active = fields.active;
  library.next_id = fields.next_id;
  return library;
}

template <class Fields>
Fingerprint fingerprint_from(const Fields& fields) {
  return Fingerprint{fields.length, fields.modified};
}

template <class T>
serial::SerialResult<T> read_json_value(serial::JsonReader& reader) {
  T value{};
  QUORL_SERIAL_CHECK(serial::Codec<T>::read_json(reader, value));
  return value;
}

}  // namespace

// ---- Storage notation ------------------------------------------------------------

Result<void> write_library_store(const Library& library, std::string& out) {
  // Written straight into the caller's buffer: no second copy of megabytes,
  // and a buffer kept from the last save needs no fresh pages.
  const std::size_t kept = out.size();
  // The writer takes over the buffer and goes on after the text already in it.
  serial::NotationWriter writer(std::move(out));
  auto written = serial::Codec<Library>::write_notation(writer, library);
  // Taken back before the result is looked at, so that the caller has its buffer again after a
  // failure too.
  out = writer.take();
  if (!written) {
    // Cuts off a half-written library: a buffer that held 10 bytes on entry holds those 10 bytes
    // again.
    out.resize(kept);
    return fail(written.error().message);
  }
  return {};
}

namespace {

const ComposedText::Piece& library_head() {
  // Built once and shared by every composed text. It stands for the opening that render_photos
  // makes on its own writer and does not hand out.
  static const ComposedText::Piece head = std::make_shared<const std::string>("(photos:[");
  return head;
}

// The texts of `photos` as elements of the stored library's photo list, with
// the nesting budget they have there.
serial::SerialResult<std::vector<std::string>> render_photos(
    const std::vector<const Photo*>& photos) {
  // This writer is opened only for its state, from which the fragments are made; its own text is
  // dropped.
  serial::NotationWriter w;
  QUORL_SERIAL_CHECK(w.begin_record());
  w.field("photos");
  QUORL_SERIAL_CHECK(w.begin_list());
  return serial::render_photo_texts(w, photos);
}

}  // namespace

// Finds for each photo the earlier entry it may reuse, renders the photos whose entry no longer
// holds, and then swaps in the new pieces. Returns true when the kept text was replaced and false
// when it stands. No member is changed before rendering has succeeded, so an error leaves the
// cache as it was.
Result<bool> LibraryTextCache::refresh(const Library& library, Check check) {
  const std::vector<Photo>& photos = library.photos;
  const std::size_t n = photos.size();
  constexpr std::size_t none = static_cast<std::size_t>(-1);

  // Which earlier entry each photo may take its text from: the same place
  // while the order holds, else the entry of its id (each entry once).
  bool same_layout = written_ && entries_.size() == n;
  // The ids must match place by place; the first difference ends the comparison and sends the
  // photos through the lookup by id.
  for (std::size_t i = 0; same_layout && i < n; ++i) same_layout = entries_[i].id == photos[i].id;
  std::vector<std::size_t> from;
  if (!same_layout) {
    // Example: with entries for ids 1, 2, 3 and a library of 3, 1, 4, `from` becomes 2, 0, none.
    from.assign(n, none);
    std::unordered_map<PhotoId, std::size_t> by_id;
    by_id.reserve(entries_.size());
    for (std::size_t j = 0; j < entries_.size(); ++j) by_id.try_emplace(entries_[j].id, j);
    std::vector<bool> taken(entries_.size(), false);
    for (std::size_t i = 0; i < n; ++i) {
      const auto found = by_id.find(photos[i].id);
      // An entry is moved out when it is reused below, so a second photo with the same id must not
      // claim it; that photo is rendered anew.
      if (found == by_id.end() || taken[found->second]) continue;
      taken[found->second] = true;
      from[i] = found->second;
    }
  }
  const auto source = [&](std::size_t i) { return same_layout ? i : from[i]; };
  // A step recorded for a pending edit, with an old one trimmed, leaves the
  // length, the cursor and the settings as they were: a pending photo is
  // always written again (and keeps its piece when its text held).
  const auto holds = [&](const Entry& e, const Photo& p) {
    // Settings are not compared themselves: a change to them shows only in the revision, which
    // must have been raised before refresh is called.
    return e.id == p.id && e.revision == p.revision && e.flag == p.flag &&
           e.rating == p.rating && e.cursor == p.history.cursor &&
           e.steps == p.history.steps.size() && !e.pending && e.path == p.path.native();
  };

  // `places` ascends, and places[k], render[k] and later (*rendered)[k] belong to the same photo.
  std::vector<std::size_t> places;
  std::vector<const Photo*> render;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t s = source(i);
    // Check::Texts renders every photo and leaves the decision to the comparison of texts,
    // whatever the entries say.
    if (check == Check::Texts || s == none || !holds(entries_[s], photos[i])) {
      places.push_back(i);
      render.push_back(&photos[i]);
    }
  }
  // With photo 7 active and next_id 12 the tail reads "],active:Some(7),next_id:12)".
  std::string tail = "],active:";
  if (library.active) {
    tail += "Some(" + std::to_string(*library.active) + ")";
  } else {
    tail += "None";
  }
  tail += ",next_id:" + std::to_string(library.next_id) + ")";
  const bool same_tail = written_ && tail_ && *tail_ == tail;
  // The cheap way out when nothing moved: no photo is rendered and no list is copied.
  if (same_layout && render.empty() && same_tail) return false;

  auto rendered = render_photos(render);
  if (!rendered) return fail(rendered.error().message);
  // The pending mark is taken together with the text, so that pending_ names the photos whose kept
  // text still lacks a step for their settings.
  const auto entry_of = [](const Photo& p) {
    return Entry{p.id,     p.path.native(),   p.revision,
                 p.flag,   p.rating,          p.history.cursor,
                 p.history.steps.size(), history_step_pending(p.history, p.edits)};
  };
  // A photo written again to the same text keeps its piece, so that the
  // library still counts as the same text.
  const auto same_text = [&](std::size_t s, std::size_t k) {
    // `s` is tested first because a photo without an earlier entry has no text to compare with.
    return s != none && *(*texts_)[s] == (*rendered)[k];
  };

  bool changed = !same_layout || !same_tail;
  // text() hands out texts_ itself, so a new list is built instead of changing that one. Copying
  // the list copies pointers, not the photo texts.
  auto pieces = std::make_shared<std::vector<ComposedText::Piece>>();
  if (same_layout) {
    *pieces = *texts_;
    for (std::size_t k = 0; k < places.size(); ++k) {
      const std::size_t i = places[k];
      // An unchanged text means unchanged settings and history, so the old entry, with its pending
      // mark, still describes the photo.
      if (same_text(i, k)) continue;
      // layout_version_ moves when the ids, their order or a path change, but not for settings,
      // flags or ratings alone.
      if (entries_[i].path != photos[i].path.native()) ++layout_version_;
      entries_[i] = entry_of(photos[i]);
      (*pieces)[i] = std::make_shared<const std::string>(std::move((*rendered)[k]));
      changed = true;
    }
  } else {
    std::vector<Entry> entries(n);
    pieces->resize(n);
    for (std::size_t i = 0, k = 0; i < n; ++i) {
      const std::size_t s = source(i);
      // `k` advances only past photos that were rendered, which keeps it in step with `i` because
      // `places` ascends.
      const bool fresh = k < places.size() && places[k] == i;
      if (fresh && !same_text(s, k)) {
        entries[i] = entry_of(photos[i]);
        (*pieces)[i] = std::make_shared<const std::string>(std::move((*rendered)[k]));
      } else {
        // `s` is a real index here: a photo that was not rendered had an entry that holds, and
        // same_text is true only for one with an entry.
        entries[i] = std::move(entries_[s]);
        (*pieces)[i] = (*texts_)[s];
      }
      if (fresh) ++k;
    }
    entries_ = std::move(entries);
    ++layout_version_;
  }
  if (!changed) return false;
  texts_ = std::move(pieces);
  if (!same_tail) tail_ = std::make_shared<const std::string>(std::move(tail));
  // Rebuilt from all entries, because a new order or a new text can change both the places and the
  // marks. The early returns above skip this as they leave the entries alone.
  pending_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (entries_[i].pending) pending_.push_back(i);
  }
  written_ = true;
  return true;
}

// After this the next refresh finds no entry to reuse and renders every photo. layout_version_ is
// left standing, so its count goes on instead of starting again.
void LibraryTextCache::forget() {
  entries_.clear();
  texts_.reset();
  pending_.clear();
  tail_.reset();
  written_ = false;
}

// Two photos with texts A and B, none active and next_id 3 give
// "(photos:[A,B],active:None,next_id:3)".
ComposedText LibraryTextCache::compose(ComposedText::Pieces photos) const {
  ComposedText text;
  text.append(library_head());
  text.append_joined(std::move(photos), ",");
  text.append(tail_);
  return text;
}

// Needs a successful refresh first; before one, and after forget, texts_ and tail_ hold nothing.
ComposedText LibraryTextCache::text() const { return compose(texts_); }

// Gives the stored text as it would be after commit_all_edits, without touching the library or the
// cache. `library` must be as the last refresh saw it: pending_ holds places in its photo list,
// and photos that get no copy are taken from texts_ unread.
Result<ComposedText> LibraryTextCache::committed_text(const Library& library) const {
  const std::vector<Photo>& photos = library.photos;
  // What commit_all_edits does to a copy, done to copies of the photos it
  // changes: a step for each pending edit, then the budget over them all.
  std::map<std::size_t, Photo> copies;
  for (std::size_t i : pending_) {
    Photo& copy = copies.emplace(i, photos[i]).first->second;
    if (record_history_step(copy.history, copy.edits)) raise_revision(copy);
  }
  std::vector<const History*> histories(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) histories[i] = &photos[i].history;
  // The copies replace their originals here, so that the budget counts the steps just recorded.
  for (const auto& [i, copy] : copies) histories[i] = &copy.history;
  const std::vector<TrimmedStep> plan = plan_history_trim(histories);
  // Each run of planned steps with the same history goes out in one call: histories 2, 2, 5 give a
  // span of two steps and a span of one.
  for (std::size_t begin = 0; begin < plan.size();) {
    std::size_t end = begin;
    while (end < plan.size() && plan[end].history == plan[begin].history) ++end;
    const std::size_t i = plan[begin].history;
    // try_emplace copies the live photo only where there is no copy yet, so a pending photo that
    // is also trimmed keeps its new step.
    remove_history_steps(copies.try_emplace(i, photos[i]).first->second.history,
                         std::span<const TrimmedStep>(plan.data() + begin, end - begin));
    begin = end;
  }
  // Nothing is pending and nothing is over the budget, so the kept text already is the committed
  // one.
  if (copies.empty()) return text();

  std::vector<const Photo*> render;
  // The map runs in ascending order of place, here and in the loop below, so the k-th text belongs
  // to the k-th copy.
  for (const auto& [i, copy] : copies) render.push_back(&copy);
  auto rendered = render_photos(render);
  if (!rendered) return fail(rendered.error().message);
  auto pieces = std::make_shared<std::vector<ComposedText::Piece>>(*texts_);
  std::size_t k = 0;
  for (const auto& [i, copy] : copies) {
    (*pieces)[i] = std::make_shared<const std::string>(std::move((*rendered)[k++]));
  }
  // The kept tail still fits, because a commit changes neither the active photo nor next_id.
  return compose(std::move(pieces));
}

// The library comes back as it was stored; the repairs of normalize_library are left to the
// caller.
serial::SerialResult<Library> read_library_store(serial::NotationReader& reader) {
  Library library;
  QUORL_SERIAL_CHECK(serial::Codec<Library>::read_notation(reader, library));
  return library;
}

serial::SerialResult<Library> read_library_store_text(std::string_view text) {
  return serial::read_notation_text<Library>(text);
}

// ---- JSON ------------------------------------------------------------------------

void write_library_json(serial::JsonWriter& writer, std::string_view key, const Library& library) {
  writer.key(key);
  serial::Codec<Library>::write_json(writer, library);
}

void write_fingerprint_json(serial::JsonWriter& writer, std::string_view key,
                            const Fingerprint& fingerprint) {
  writer.key(key);
  serial::Codec<Fingerprint>::write_json(writer, fingerprint);
}

serial::SerialResult<Library> read_library_json(serial::JsonReader& reader) {
  return read_json_value<Library>(reader);
}

serial::SerialResult<std::vector<Photo>> read_photos_json(serial::JsonReader& reader) {
  return read_json_value<std::vector<Photo>>(reader);
}

serial::SerialResult<History> read_history_json(serial::JsonReader& reader) {
  return read_json_value<History>(reader);
}

serial::SerialResult<std::vector<Step>> read_steps_json(serial::JsonReader& reader) {
  return read_json_value<std::vector<Step>>(reader);
}

serial::SerialResult<Flag> read_flag_json(serial::JsonReader& reader) {
  return read_json_value<Flag>(reader);
}

serial::SerialResult<Fingerprint> read_fingerprint_json(serial::JsonReader& reader) {
  return read_json_value<Fingerprint>(reader);
}

}  // namespace quorl

namespace quorl::serial {

// ---- Flag ------------------------------------------------------------------------

Status Codec<Flag>::read_json(JsonReader& r, Flag& out) {
  // Two forms are read: the plain name, "Pick", and an object with the name as its single key and
  // null as its value, {"Pick":null}.
  const int c = r.peek();
  if (c == '"') {
    QUORL_SERIAL_TRY(name, r.read_string(description));
    const std::optional<Flag> flag = flag_named(name);
    if (!flag) return serial_fail(r.error_here(unknown_flag_message(name)));
    out = *flag;
    return {};
  }
  if (c != '{') return serial_fail(r.invalid_type(description));

  QUORL_SERIAL_CHECK(r.enter());
  r.advance();
  std::string name;
  QUORL_SERIAL_TRY(has_key, r.next_key(true, name));
  if (!has_key)
    return serial_fail(r.error_here(invalid_type_message("map", "map with a single key")));
  // The name is checked before the value is read, so an unknown name is reported even when its
  // value is wrong too.
  const std::optional<Flag> flag = flag_named(name);
  if (!flag) return serial_fail(r.error_here(unknown_flag_message(name)));
  QUORL_SERIAL_CHECK(r.read_colon());
  // Read for what it is, not built: a flag's whole text could be this value.
  QUORL_SERIAL_TRY(found, r.read_found());
  if (found != "null") return serial_fail(r.error_here(invalid_type_message(found, "unit")));
  // `name` is used again for a possible second key, which is an error; the flag was already taken
  // from the first.
  QUORL_SERIAL_TRY(more, r.next_key(false, name));
  if (more) return serial_fail(r.error_here(invalid_type_message("map", "map with a single key")));
  r.leave();
  // Set only after the whole object has been read, so that a failure leaves `out` as it was.
  out = *flag;
  return {};
}

// Takes the same two forms as read_json from a value already parsed. The number of members is
// checked first, so an object with two keys fails for that before its names are looked at.
Status Codec<Flag>::from_value(const JsonValue& v, Flag& out) {
  if (const std::string* name = v.as_string()) {
    const std::optional<Flag> flag = flag_named(*name);
    if (!flag) return serial_fail(unknown_flag_message(*name));
    out = *flag;
    return {};
  }
  const JsonObject* object = v.as_object();
  if (!object) return value_type_error(v, description);
  if (object->size() != 1) return serial_fail(invalid_type_message("map", "map with a single key"));
  const JsonMember& member = *object->begin();
  const std::optional<Flag> flag = flag_named(member.key);
  if (!flag) return serial_fail(unknown_flag_message(member.key));
  if (!member.value.is_null()) return value_type_error(member.value, "unit");
  out = *flag;
  return {};
}

Status Codec<Flag>::read_notation(NotationReader& r, Flag& out) {
  // In the notation a flag is a bare identifier, Pick and not "Pick".
  QUORL_SERIAL_TRY(name, r.read_identifier());
  const std::optional<Flag> flag = flag_named(name);
  if (!flag) return serial_fail(r.error_here(unknown_flag_message(name)));
  out = *flag;
  return {};
}

void Codec<Flag>::write_json(JsonWriter& w, Flag v) {
  // Only the plain name is ever written; the object form is accepted on reading alone.
  w.string_value(write_flag(v));
}

JsonValue Codec<Flag>::to_value(Flag v) {
  return JsonValue(std::string(write_flag(v)));
}

Status Codec<Flag>::write_notation(NotationWriter& w, Flag v) {
  w.identifier(write_flag(v));
  return {};
}

// ---- Library ---------------------------------------------------------------------

Status Codec<Library>::read_json(JsonReader& r, Library& out) {
  // Read into a record of its own, so that `out` keeps its old library when the read fails. The
  // other two readers below do the same.
  LibraryFields fields;
  QUORL_SERIAL_CHECK(Codec<LibraryFields>::read_json(r, fields));
  out = library_from(std::move(fields));
  return {};
}

Status Codec<Library>::from_value(const JsonValue& v, Library& out) {
  LibraryFields fields;
  QUORL_SERIAL_CHECK(Codec<LibraryFields>::from_value(v, fields));
  out = library_from(std::move(fields));
  return {};
}

Status Codec<Library>::read_notation(NotationReader& r, Library& out) {
  LibraryFields fields;
  QUORL_SERIAL_CHECK(Codec<LibraryFields>::read_notation(r, fields));
  out = library_from(std::move(fields));
  return {};
}

// The selection and anchor are left out, so a library written and read back comes without them.
void Codec<Library>::write_json(JsonWriter& w, const Library& v) {
  w.begin_object();
  w.key("photos");
  Codec<std::vector<Photo>>::write_json(w, v.photos);
  w.key("active");
  Codec<std::optional<PhotoId>>::write_json(w, v.active);
  w.key("next_id");
  w.u64_value(v.next_id);
  w.end_object();
}

JsonValue Codec<Library>::to_value(const Library& v) {
  JsonObject object;
  object.set("photos", Codec<std::vector<Photo>>::to_value(v.photos));
  object.set("active", Codec<std::optional<PhotoId>>::to_value(v.active));
  object.set("next_id", JsonValue(v.next_id));
  return JsonValue(std::move(object));
}

namespace {

// Below this many photos one thread writes the list faster than several.
constexpr std::size_t PARALLEL_PHOTOS = 512;

Status write_photo_list(NotationWriter& w, const std::vector<Photo>& photos) {
  // The list must be open before the photos are rendered, since each fragment is made from the
  // state of `w`.
  QUORL_SERIAL_CHECK(w.begin_list());
  std::vector<const Photo*> all;
  all.reserve(photos.size());
  for (const Photo& photo : photos) all.push_back(&photo);
  QUORL_SERIAL_TRY(texts, render_photo_texts(w, all));
  for (const std::string& text : texts) w.append_elements(text);
  w.end_list();
  return {};
}

}  // namespace

// The photo list is nearly all of a stored library (tens of megabytes at the
// limits) and the save hook waits for it, so many photos are rendered in runs
// on several threads; each text is the same as one writer would give.
SerialResult<std::vector<std::string>> render_photo_texts(const NotationWriter& w,
                                                          const std::vector<const Photo*>& photos) {
  // Sized in full before any thread starts: each run writes only the slots of its own photos, and
  // the vector is never resized meanwhile.
  std::vector<std::string> texts(photos.size());
  auto render = [&](std::size_t first, std::size_t last) -> Status {
    for (std::size_t i = first; i < last; ++i) {
      // Each photo gets a fresh writer, made from `w`, which the threads share and only read.
      NotationWriter fragment = NotationWriter::list_fragment(w);
      QUORL_SERIAL_CHECK(Codec<Photo>::write_notation(fragment, *photos[i]));
      texts[i] = fragment.take();
    }
    return {};
  };
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
  // thread.
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (photos.size() < PARALLEL_PHOTOS || threads == 1) {
    QUORL_SERIAL_CHECK(render(0, photos.size()));
    return texts;
  }
  // Rounded up, so that no more than `threads` runs are needed: 1001 photos on 8 threads give
  // seven runs of 126 and a last one of 119.
  const std::size_t run = (photos.size() + threads - 1) / threads;
  std::vector<std::future<Status>> parts;
  // The tasks refer to `texts`, `photos` and `w` of this call, so it must not return while one of
  // them still runs.
  for (std::size_t first = 0; first < photos.size(); first += run) {
    parts.push_back(
        std::async(std::launch::async, render, first, std::min(photos.size(), first + run)));
  }
  // Every run is joined before any failure returns: the runs write `texts`.
  std::vector<Status> results;
  for (auto& part : parts) results.push_back(part.get());
  // Checked in photo order, and each run stops at its first failure, so the error returned is the
  // one a single thread would have met first.
  for (auto& result : results) QUORL_SERIAL_CHECK(std::move(result));
  return texts;
}

// The field names and their order must agree with library_head and with the tail built in
// LibraryTextCache::refresh, which spell out the same record by hand.
Status Codec<Library>::write_notation(NotationWriter& w, const Library& v) {
  QUORL_SERIAL_CHECK(w.begin_record());
  w.field("photos");
  QUORL_SERIAL_CHECK(write_photo_list(w, v.photos));
  w.field("active");
  QUORL_SERIAL_CHECK(Codec<std::optional<PhotoId>>::write_notation(w, v.active));
  w.field("next_id");
  w.u64_value(v.next_id);
  w.end_record();
  return {};
}

// ---- Fingerprint -----------------------------------------------------------------

Status Codec<Fingerprint>::read_json(JsonReader& r, Fingerprint& out) {
  // As with the library, `out` is set only once all fields have been read.
  FingerprintFields fields;
  QUORL_SERIAL_CHECK(Codec<FingerprintFields>::read_json(r, fields));
  out = fingerprint_from(fields);
  return {};
}

Status Codec<Fingerprint>::from_value(const JsonValue& v, Fingerprint& out) {
  FingerprintFields fields;
  QUORL_SERIAL_CHECK(Codec<FingerprintFields>::from_value(v, fields));
  out = fingerprint_from(fields);
  return {};
}

Status Codec<Fingerprint>::read_notation(NotationReader& r, Fingerprint& out) {
  FingerprintFields fields;
  QUORL_SERIAL_CHECK(Codec<FingerprintFields>::read_notation(r, fields));
  out = fingerprint_from(fields);
  return {};
}

void Codec<Fingerprint>::write_json(JsonWriter& w, const Fingerprint& v) {
  // Writing goes through the same field record as reading, so both sides share one description of
  // the stored fields.
  Codec<FingerprintFields>::write_json(w, FingerprintFields{v.length, v.modified});
}

JsonValue Codec<Fingerprint>::to_value(const Fingerprint& v) {
  return Codec<FingerprintFields>::to_value(FingerprintFields{v.length, v.modified});
}

Status Codec<Fingerprint>::write_notation(NotationWriter& w, const Fingerprint& v) {
  return Codec<FingerprintFields>::write_notation(w, FingerprintFields{v.length, v.modified});
}

}  // namespace quorl::serial
