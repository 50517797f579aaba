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
#include <utility>
#include <vector>

#include "base/composed_text.h"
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

// The library's stored text kept as one shared text per photo, for the save
// hook, which writes the library every few seconds on the UI thread: a
// refresh renders again only the photos that changed and the text it gives
// shares every other photo's piece (base/composed_text.h), in the same bytes
// as write_library_store. Used by one thread at a time; the texts it hands
// out may go to any thread.
class LibraryTextCache {
 public:
  // How a refresh tells that a photo's text still holds.
  enum class Check {
    // By the photo's id, path, flag, rating and revision and its history's
    // length and cursor. Its settings are known by its revision alone, which
    // every change of them raises (Photo::revision), so that a refresh reads
    // no settings at all. A photo whose settings its history had not
    // recorded is written again each time: recording them changes neither.
    Stamps,
    // Every photo is rendered again and compared with its text: nothing is
    // assumed, at the cost of a full write.
    Texts,
  };

  // Brings the texts up to date with `library`; true when the library's text
  // changed. Fails, changing nothing, when a photo's path is not valid
  // Unicode.
  Result<bool> refresh(const Library& library, Check check = Check::Stamps);

  // The stored text of the library of the last successful refresh.
  ComposedText text() const;
  // The same with every pending edit recorded as a step, then the history
  // budget applied, as commit_all_edits leaves a copy of that library; only
  // the photos that differ are copied and rendered. `library` is the one of
  // the last refresh.
  Result<ComposedText> committed_text(const Library& library) const;
  // Some photo of the last refresh has settings its history has not recorded.
  bool has_pending() const { return !pending_.empty(); }
  // Raised by each refresh that changed the photos' order, ids or paths.
  std::uint64_t layout_version() const { return layout_version_; }
  // Drops every text, so that the next refresh writes each photo anew: for a
  // library put in place whole, whose photos may carry the ids and revisions
  // of others that were here before.
  void forget();

 private:
  struct Entry {
    PhotoId id = 0;
    std::string path;
    std::uint64_t revision = 0;
    Flag flag = Flag::None;
    std::uint8_t rating = 0;
    std::size_t cursor = 0;
    std::size_t steps = 0;
    bool pending = false;
  };
  ComposedText compose(ComposedText::Pieces photos) const;

  std::vector<Entry> entries_;   // in library order
  ComposedText::Pieces texts_;   // the same order
  std::vector<std::size_t> pending_;  // places of the entries with pending edits
  ComposedText::Piece tail_;     // "],active:...,next_id:...)"
  std::uint64_t layout_version_ = 0;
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
  static constexpr auto fields =
      std::make_tuple(field("steps", &History::steps).at_most(MAX_HISTORY_STEPS),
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
      std::make_tuple(field("photos", &R::photos).at_most(MAX_LIBRARY_PHOTOS),
                      keyed_optional_field("active", &R::active),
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
