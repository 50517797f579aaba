// JSON text reader: a cursor over one document, and parsing into JsonValue.
//
// Positions are lines from 1 and byte columns from 1 of the last byte the
// reader examined. Every container entered takes one level of a budget of
// 128, so at most 127 containers are open at once; skipping a value never
// recurses and takes no budget. Numbers read as 32-bit floats are rounded
// once, from the decimal text (no double step). A reader borrows its text
// and is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "serial/error.h"
#include "serial/json_value.h"

namespace quorl::serial {

inline constexpr int JSON_NESTING_BUDGET = 128;
// How far past its cursor the reader looks: the rest of a UTF-8 sequence,
// whose first byte is at the cursor. Every other look stops at the cursor.
inline constexpr std::size_t JSON_LOOKAHEAD = 4;

// Parses a whole document (whitespace allowed around the value).
SerialResult<JsonValue> parse_json(std::string_view text);
// The same, with the rendered error as the Result error text.
Result<JsonValue> parse_json_text(std::string_view text);

// One number as written: its text and whether it is a bare integer.
struct JsonNumberText {
  std::string_view text;
  bool integer = false;  // no fraction and no exponent
};

// What a reading of untrusted text may cost beyond its size, for a reader
// that asks for it (JsonReader::bound): the cancel flag is read every
// CANCEL_STRIDE elements and members, failing with `cancelled`
// (SerialStop::Cancelled). The bounds must outlive the reading.
struct ReadBounds {
  const std::atomic<bool>* cancel = nullptr;
  std::string_view cancelled;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}
  explicit JsonReader(const char* text) : text_(text) {}
  explicit JsonReader(const std::string& text) : text_(text) {}
  // The reader borrows its text: a temporary string would dangle.
  explicit JsonReader(std::string&&) = delete;

  // Skips whitespace; the next byte, or -1 at the end of the text.
  int peek();
  void advance() { ++pos_; }
  std::size_t offset() const { return pos_; }
  // Goes back to `offset`, which this reading has passed already, to read
  // that text once more; the nesting budget stays as it is.
  void seek(std::size_t offset) { pos_ = offset; }
  std::string_view text() const { return text_; }

  // An error after the bytes examined so far.
  SerialError error_here(std::string message) const;
  // An error at the next byte (the offending one), or at the end.
  SerialError error_at_next(std::string message) const;

  // Applies `bounds` to the rest of this reading (and to readers copied from it).
  void bound(const ReadBounds* bounds) { bounds_ = bounds; }

  // Whether the reading so far looked at the end of the text: only then can
  // more text after it change what the reading found, for instance when the
  // text is a portion of a longer one.
  bool touched_end() const { return touched_end_; }

  // Takes one nesting level (call before consuming the bracket); gives it back.
  Status enter();
  void leave() { ++remaining_depth_; }

  // A whole value as a tree.
  SerialResult<JsonValue> read_value();
  // Skips one well-formed value of any depth.
  Status skip_value();
  // After the document's value: only whitespace may follow.
  Status finish();

  // Typed scalars; a value of another kind fails with the type error naming
  // `expected` (the syntax error of a malformed value comes first).
  SerialResult<std::string> read_string(std::string_view expected = "a string");
  SerialResult<bool> read_bool(std::string_view expected = "a boolean");
  SerialResult<float> read_f32(std::string_view expected = "f32");
  SerialResult<double> read_f64(std::string_view expected = "f64");
  // An integer within [min, max]; others fail with the value error.
  SerialResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  SerialResult<std::int64_t> read_signed(std::int64_t min, std::int64_t max,
                                         std::string_view expected);
  // A number token without conversion (the cursor must be at one).
  SerialResult<JsonNumberText> read_number_text();

  // The type error for the value at the cursor: scalars are read for their
  // found text, containers are named by their bracket.
  SerialError invalid_type(std::string_view expected);
  // Reads the value at the cursor for what an error says it found: a
  // scalar's text ("null", "integer `3`", "string \"x\"", ...), or
  // "sequence" or "map" for a container, which is skipped, not built.
  SerialResult<std::string> read_found();

  // Containers, for readers that walk them. After '{' / '[' was consumed:
  // the next member's key, or false once '}' is consumed; the cursor stays
  // right after the key, so that errors about the key point at it.
  SerialResult<bool> next_key(bool first, std::string& key);
  // Where the key next_key() gave last begins (its opening quote).
  std::size_t key_start() const { return key_start_; }
  // The key that begins at `start`, which was read once already.
  std::string key_at(std::size_t start) const;
  // Whether the object whose members begin at `members` (the offset right
  // after its '{') holds a key equal to the one at `start` before it. Walks
  // the text again: for the rare key whose hash was met before.
  bool key_met_before(std::size_t members, std::size_t start) const;
  // The error error_here() gives with the cursor at `at`.
  SerialError error_at(std::size_t at, std::string message) const;
  Status read_colon();
  // True when another element follows, false once ']' is consumed.
  SerialResult<bool> next_element(bool first);
  // After the last element a fixed-size array or record takes: ']' ends it.
  Status end_array_exact();

 private:
  template <class F>
  SerialResult<F> read_floating(std::string_view expected);
  Status parse_string(std::string* out);
  SerialResult<bool> next_key_impl(bool first, std::string* key);
  Status parse_literal(std::string_view rest);
  SerialResult<JsonValue> read_value_inner();
  SerialResult<JsonValue> number_value(const JsonNumberText& n);
  // Counts one element or member; every CANCEL_STRIDE of them reads the flag.
  Status tick();
  // The byte at `at`, or -1 at the end of the text, which is then touched.
  int byte_at(std::size_t at) {
    if (at < text_.size()) return static_cast<unsigned char>(text_[at]);
    touched_end_ = true;
    return -1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = JSON_NESTING_BUDGET;
  const ReadBounds* bounds_ = nullptr;
  std::uint32_t ticks_ = 0;
  std::size_t key_start_ = 0;
  bool touched_end_ = false;
};

// Text of a found value in a type or value error.
std::string found_integer(std::int64_t v);
std::string found_unsigned(std::uint64_t v);
std::string found_float(double v);
std::string found_string(std::string_view s);

// "invalid type: {found}, expected {expected}" and its relatives.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
// names: `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string name_list(const std::string_view* names, std::size_t count);

}  // namespace quorl::serial
