// The stored and JSON forms of the library records: `Library`, `Photo`,
// `History`, `Step`, `Flag`, and a project's file `Fingerprint`.
//
// The storage notation form is the value under "quorl.library.v1" and the
// `library` of a stored workspace; the JSON form is the `library` inside a
// project manifest. Both are written compactly with every field in order and
// read by the record layer's rules: a repeated key fails, keys a record does
// not define are skipped with their well-formed values, `Photo` needs `id`,
// `path`, `edits`, `flag` and `rating`, `History` and `Step` need every field,
// `Library` needs `photos`. Reading never repairs anything: what it yields
// goes through `normalize_library` before use. The in-memory selection and
// anchor are not part of either form.
//
// Threads: pure functions over values; the UI thread (storage) and the
// project worker (manifests) call them on records they own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "grading/adjustments_serial.h"
#include "history/history.h"
#include "library/library.h"
#include "serial/record.h"

namespace quorl {

// A file's identity as a project stores it: its length in bytes and its
// last-write time as whole seconds and nanoseconds since the Unix epoch (none
// for a time before the epoch).
struct Fingerprint {
  std::uint64_t length = 0;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> modified;
};

// ---- Storage notation ------------------------------------------------------------

// Appends the library's stored text to `out`. Fails, leaving `out` as it was,
// only when a photo's path is not valid Unicode.
Result<void> write_library_store(const Library& library, std::string& out);

// Writes the same text as write_library_store, remembering each photo's text
// so that the next write renders again only the photos that changed: the save
// hook writes the whole library every few seconds on the UI thread. Holds a
// copy of every photo it wrote; used by one thread at a time.
class LibraryStoreCache {
 public:
  Result<void> write(const Library& library, std::string& out);
  // True when the last successful write had exactly this library's stored
  // members, so it would write the same text again; one comparison per
  // photo and step, no text.
  bool matches(const Library& library) const;

 private:
  struct Entry {
    Photo photo;
    std::string text;
  };
  std::unordered_map<PhotoId, Entry> entries_;
  std::vector<PhotoId> order_;
  std::optional<PhotoId> active_;
  PhotoId next_id_ = 0;
  bool written_ = false;
};

// Reads one `Library` record at the reader.
serial::SerialResult<Library> read_library_store(serial::NotationReader& reader);

// A whole stored value: one `Library` record followed by nothing but
// whitespace and comments.
serial::SerialResult<Library> read_library_store_text(std::string_view text);

// ---- JSON ------------------------------------------------------------------------

// Writes the member `key` holding the library object in the writer's layout.
// A path that is not valid Unicode marks the writer failed with
// "path contains invalid UTF-8 characters".
void write_library_json(serial::JsonWriter& writer, std::string_view key, const Library& library);

// Writes the member `key` holding the fingerprint object.
void write_fingerprint_json(serial::JsonWriter& writer, std::string_view key,
                            const Fingerprint& fingerprint);

// Readers at a value; the first error ends the whole reading.
serial::SerialResult<Library> read_library_json(serial::JsonReader& reader);
serial::SerialResult<std::vector<Photo>> read_photos_json(serial::JsonReader& reader);
serial::SerialResult<History> read_history_json(serial::JsonReader& reader);
serial::SerialResult<std::vector<Step>> read_steps_json(serial::JsonReader& reader);
serial::SerialResult<Flag> read_flag_json(serial::JsonReader& reader);
serial::SerialResult<Fingerprint> read_fingerprint_json(serial::JsonReader& reader);

namespace library_detail {

// The stored fields of a library. `active` may be missing from an object but
// not from an array.
struct LibraryFields {
  std::vector<Photo> photos;
  std::optional<PhotoId> active;
  PhotoId next_id = 0;
};

// The same for a fingerprint's `modified`.
struct FingerprintFields {
  std::uint64_t length = 0;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> modified;
};

}  // namespace library_detail
}  // namespace quorl

// ---- Record declarations ------------------------------------------------------------

namespace quorl::serial {

// "None", "Pick" or "Reject": a bare name in the storage notation; in JSON a
// string, or an object with the variant's name as its one key and null.
template <>
struct Codec<Flag> {
  static constexpr std::string_view description = "enum Flag";
  static Status read_json(JsonReader& r, Flag& out);
  static Status from_value(const JsonValue& v, Flag& out);
  static Status read_notation(NotationReader& r, Flag& out);
  static void write_json(JsonWriter& w, Flag v);
  static JsonValue to_value(Flag v);
  static Status write_notation(NotationWriter& w, Flag v);
};

template <>
struct Schema<Step> {
  static constexpr std::string_view description = "struct Step";
  static constexpr std::string_view length_description = "struct Step with 3 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields = std::make_tuple(
      field("label", &Step::label), field("time_ms", &Step::time_ms), field("edits", &Step::edits));
};

template <>
struct Schema<History> {
  static constexpr std::string_view description = "struct History";
  static constexpr std::string_view length_description = "struct History with 2 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields = std::make_tuple(field("steps", &History::steps),
                                                 field<SizeCodec>("cursor", &History::cursor));
};

template <>
struct Schema<Photo> {
  static constexpr std::string_view description = "struct Photo";
  static constexpr std::string_view length_description = "struct Photo with 7 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields = std::make_tuple(
      field("id", &Photo::id), field("path", &Photo::path), field("edits", &Photo::edits),
      field("flag", &Photo::flag), field("rating", &Photo::rating),
      optional_field("history", &Photo::history), optional_field("revision", &Photo::revision));
};

template <>
struct Schema<library_detail::LibraryFields> {
  using R = library_detail::LibraryFields;
  static constexpr std::string_view description = "struct Library";
  static constexpr std::string_view length_description = "struct Library with 3 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields =
      std::make_tuple(field("photos", &R::photos), keyed_optional_field("active", &R::active),
                      optional_field("next_id", &R::next_id));
};

template <>
struct Schema<library_detail::FingerprintFields> {
  using R = library_detail::FingerprintFields;
  static constexpr std::string_view description = "struct Fingerprint";
  static constexpr std::string_view length_description = "struct Fingerprint with 2 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields =
      std::make_tuple(field("length", &R::length), keyed_optional_field("modified", &R::modified));
};

// The library and the fingerprint are read and written through their field
// records above.
template <>
struct Codec<Library> {
  static constexpr std::string_view description = "struct Library";
  static Status read_json(JsonReader& r, Library& out);
  static Status from_value(const JsonValue& v, Library& out);
  static Status read_notation(NotationReader& r, Library& out);
  static void write_json(JsonWriter& w, const Library& v);
  static JsonValue to_value(const Library& v);
  static Status write_notation(NotationWriter& w, const Library& v);
};

template <>
struct Codec<Fingerprint> {
  static constexpr std::string_view description = "struct Fingerprint";
  static Status read_json(JsonReader& r, Fingerprint& out);
  static Status from_value(const JsonValue& v, Fingerprint& out);
  static Status read_notation(NotationReader& r, Fingerprint& out);
  static void write_json(JsonWriter& w, const Fingerprint& v);
  static JsonValue to_value(const Fingerprint& v);
  static Status write_notation(NotationWriter& w, const Fingerprint& v);
};

}  // namespace quorl::serial
