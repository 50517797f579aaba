#include "library/library_serial.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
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

constexpr std::array<std::string_view, 3> FLAG_NAMES = {"None", "Pick", "Reject"};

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
  serial::NotationWriter writer(std::move(out));
  auto written = serial::Codec<Library>::write_notation(writer, library);
  out = writer.take();
  if (!written) {
    out.resize(kept);
    return fail(written.error().message);
  }
  return {};
}

namespace {

// Byte equality, not value equality: 0 and -0 compare equal as values but are
// written differently, so only identical bytes may reuse a text. Differing
// padding can only cause a needless rewrite.
bool same_bytes(const Adjustments& a, const Adjustments& b) {
  return std::memcmp(&a, &b, sizeof(Adjustments)) == 0;
}

bool same_stored_photo(const Photo& a, const Photo& b) {
  if (a.id != b.id || a.flag != b.flag || a.rating != b.rating || a.revision != b.revision ||
      a.path.native() != b.path.native() || !same_bytes(a.edits, b.edits) ||
      a.history.cursor != b.history.cursor ||
      a.history.steps.size() != b.history.steps.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.history.steps.size(); ++i) {
    const Step& x = a.history.steps[i];
    const Step& y = b.history.steps[i];
    if (x.time_ms != y.time_ms || x.label != y.label || !same_bytes(x.edits, y.edits)) return false;
  }
  return true;
}

}  // namespace

Result<void> LibraryStoreCache::write(const Library& library, std::string& out) {
  const std::size_t kept = out.size();
  serial::NotationWriter w(std::move(out));
  // The photo texts are elements of this list: same nesting budget, same text.
  auto opened = w.begin_record();
  if (opened) {
    w.field("photos");
    opened = w.begin_list();
  }
  if (!opened) {
    out = w.take();
    out.resize(kept);
    return fail(opened.error().message);
  }

  std::unordered_map<PhotoId, Entry> next;
  next.reserve(library.photos.size());
  std::vector<const Photo*> changed;
  for (const Photo& photo : library.photos) {
    auto found = entries_.find(photo.id);
    if (found != entries_.end() && !next.contains(photo.id) &&
        same_stored_photo(found->second.photo, photo)) {
      next.emplace(photo.id, std::move(found->second));
    } else {
      changed.push_back(&photo);
    }
  }
  auto rendered = serial::render_photo_texts(w, changed);
  if (!rendered) {
    out = w.take();
    out.resize(kept);
    return fail(rendered.error().message);
  }
  // Ids are unique in a normalised library; should one repeat, its later
  // photos are written from their own text and not remembered.
  std::vector<std::string> repeated_texts;
  repeated_texts.reserve(changed.size());  // pointers into it stay valid
  std::unordered_map<const Photo*, const std::string*> fresh;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const Photo& photo = *changed[i];
    std::string& text = (*rendered)[i];
    if (next.contains(photo.id)) {
      repeated_texts.push_back(std::move(text));
      fresh.emplace(&photo, &repeated_texts.back());
    } else {
      auto it = next.emplace(photo.id, Entry{photo, std::move(text)}).first;
      fresh.emplace(&photo, &it->second.text);
    }
  }
  for (const Photo& photo : library.photos) {
    auto own = fresh.find(&photo);
    w.append_elements(own != fresh.end() ? *own->second : next.at(photo.id).text);
  }
  w.end_list();
  w.field("active");
  auto active = serial::Codec<std::optional<PhotoId>>::write_notation(w, library.active);
  w.field("next_id");
  w.u64_value(library.next_id);
  w.end_record();
  out = w.take();
  if (!active) {
    out.resize(kept);
    return fail(active.error().message);
  }
  entries_ = std::move(next);
  order_.clear();
  order_.reserve(library.photos.size());
  for (const Photo& photo : library.photos) order_.push_back(photo.id);
  active_ = library.active;
  next_id_ = library.next_id;
  written_ = true;
  return {};
}

bool LibraryStoreCache::matches(const Library& library) const {
  if (!written_ || library.active != active_ || library.next_id != next_id_ ||
      library.photos.size() != order_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const Photo& photo = library.photos[i];
    if (photo.id != order_[i]) return false;
    const auto found = entries_.find(photo.id);
    if (found == entries_.end() || !same_stored_photo(found->second.photo, photo)) return false;
  }
  return true;
}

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
  const std::optional<Flag> flag = flag_named(name);
  if (!flag) return serial_fail(r.error_here(unknown_flag_message(name)));
  QUORL_SERIAL_CHECK(r.read_colon());
  QUORL_SERIAL_TRY(value, r.read_value());
  if (!value.is_null())
    return serial_fail(r.error_here(invalid_type_message(found_text(value), "unit variant")));
  QUORL_SERIAL_TRY(more, r.next_key(false, name));
  if (more) return serial_fail(r.error_here(invalid_type_message("map", "map with a single key")));
  r.leave();
  out = *flag;
  return {};
}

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
  if (!member.value.is_null()) return value_type_error(member.value, "unit variant");
  out = *flag;
  return {};
}

Status Codec<Flag>::read_notation(NotationReader& r, Flag& out) {
  QUORL_SERIAL_TRY(name, r.read_identifier());
  const std::optional<Flag> flag = flag_named(name);
  if (!flag) return serial_fail(r.error_here(unknown_flag_message(name)));
  out = *flag;
  return {};
}

void Codec<Flag>::write_json(JsonWriter& w, Flag v) {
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
  std::vector<std::string> texts(photos.size());
  auto render = [&](std::size_t first, std::size_t last) -> Status {
    for (std::size_t i = first; i < last; ++i) {
      NotationWriter fragment = NotationWriter::list_fragment(w);
      QUORL_SERIAL_CHECK(Codec<Photo>::write_notation(fragment, *photos[i]));
      texts[i] = fragment.take();
    }
    return {};
  };
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (photos.size() < PARALLEL_PHOTOS || threads == 1) {
    QUORL_SERIAL_CHECK(render(0, photos.size()));
    return texts;
  }
  const std::size_t run = (photos.size() + threads - 1) / threads;
  std::vector<std::future<Status>> parts;
  for (std::size_t first = 0; first < photos.size(); first += run) {
    parts.push_back(
        std::async(std::launch::async, render, first, std::min(photos.size(), first + run)));
  }
  // Every run is joined before any failure returns: the runs write `texts`.
  std::vector<Status> results;
  for (auto& part : parts) results.push_back(part.get());
  for (auto& result : results) QUORL_SERIAL_CHECK(std::move(result));
  return texts;
}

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
  Codec<FingerprintFields>::write_json(w, FingerprintFields{v.length, v.modified});
}

JsonValue Codec<Fingerprint>::to_value(const Fingerprint& v) {
  return Codec<FingerprintFields>::to_value(FingerprintFields{v.length, v.modified});
}

Status Codec<Fingerprint>::write_notation(NotationWriter& w, const Fingerprint& v) {
  return Codec<FingerprintFields>::write_notation(w, FingerprintFields{v.length, v.modified});
}

}  // namespace quorl::serial
