#include "library/library_serial.h"

#include <algorithm>
#include <array>
#include <future>
#include <thread>
#include <vector>

namespace quorl {

namespace {

using library_detail::FingerprintArrayFields;
using library_detail::FingerprintFields;
using library_detail::LibraryArrayFields;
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
  if (r.peek() == '[') {
    LibraryArrayFields fields;
    QUORL_SERIAL_CHECK(Codec<LibraryArrayFields>::read_json(r, fields));
    out = library_from(std::move(fields));
  } else {
    LibraryFields fields;
    QUORL_SERIAL_CHECK(Codec<LibraryFields>::read_json(r, fields));
    out = library_from(std::move(fields));
  }
  return {};
}

Status Codec<Library>::from_value(const JsonValue& v, Library& out) {
  if (v.as_array()) {
    LibraryArrayFields fields;
    QUORL_SERIAL_CHECK(Codec<LibraryArrayFields>::from_value(v, fields));
    out = library_from(std::move(fields));
  } else {
    LibraryFields fields;
    QUORL_SERIAL_CHECK(Codec<LibraryFields>::from_value(v, fields));
    out = library_from(std::move(fields));
  }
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

// The photo list is nearly all of a stored library (tens of megabytes at the
// limits) and the save hook waits for it, so large lists are written in runs
// on several threads and joined in order: the text is the same either way.
Status write_photo_list(NotationWriter& w, const std::vector<Photo>& photos) {
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (photos.size() < PARALLEL_PHOTOS || threads == 1) {
    return Codec<std::vector<Photo>>::write_notation(w, photos);
  }
  QUORL_SERIAL_CHECK(w.begin_list());
  const std::size_t run = (photos.size() + threads - 1) / threads;
  std::vector<std::future<SerialResult<std::string>>> parts;
  for (std::size_t first = 0; first < photos.size(); first += run) {
    const std::size_t last = std::min(photos.size(), first + run);
    parts.push_back(std::async(std::launch::async, [&w, &photos, first, last]() -> SerialResult<std::string> {
      NotationWriter fragment = NotationWriter::list_fragment(w);
      for (std::size_t i = first; i < last; ++i) {
        QUORL_SERIAL_CHECK(Codec<Photo>::write_notation(fragment, photos[i]));
      }
      return fragment.take();
    }));
  }
  // Every run is joined before any failure returns: the runs read `photos`.
  std::vector<SerialResult<std::string>> texts;
  for (auto& part : parts) texts.push_back(part.get());
  for (auto& text : texts) {
    if (!text) return tl::unexpected(std::move(text.error()));
    w.append_elements(*text);
  }
  w.end_list();
  return {};
}

}  // namespace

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
  if (r.peek() == '[') {
    FingerprintArrayFields fields;
    QUORL_SERIAL_CHECK(Codec<FingerprintArrayFields>::read_json(r, fields));
    out = fingerprint_from(fields);
  } else {
    FingerprintFields fields;
    QUORL_SERIAL_CHECK(Codec<FingerprintFields>::read_json(r, fields));
    out = fingerprint_from(fields);
  }
  return {};
}

Status Codec<Fingerprint>::from_value(const JsonValue& v, Fingerprint& out) {
  if (v.as_array()) {
    FingerprintArrayFields fields;
    QUORL_SERIAL_CHECK(Codec<FingerprintArrayFields>::from_value(v, fields));
    out = fingerprint_from(fields);
  } else {
    FingerprintFields fields;
    QUORL_SERIAL_CHECK(Codec<FingerprintFields>::from_value(v, fields));
    out = fingerprint_from(fields);
  }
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
