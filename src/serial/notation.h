// The storage notation: the structured text of the editor's stored state.
//
// Values: records `(key:value,...)` with an optional record name in front,
// fixed groups `(a,b,c)`, lists `[a,b]`, maps `{k:v}`, strings "..." (and raw
// strings r"..."/r#"..."#), characters 'c', numbers, booleans, options
// `Some(v)`/`None`, bare names and the unit `()`. Between any two tokens the
// reader skips whitespace, `//` line comments and nesting `/* */` comments; a
// comma before a closing bracket is allowed. Written text is compact and
// ASCII only. Reader and writer share a nesting budget of 128 levels per text.
// A reader borrows its text; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "serial/error.h"

namespace quorl::serial {

inline constexpr int NOTATION_NESTING_BUDGET = 128;

class NotationWriter {
 public:
  NotationWriter() = default;
  // Appends to `buffer`: a caller that writes the same large text again and
  // again hands its old buffer back so its capacity is reused.
  explicit NotationWriter(std::string buffer) : out_(std::move(buffer)) {}

  // Containers; a begin fails once the nesting budget is used up.
  Status begin_record();  // "("
  void end_record();      // ")"
  Status begin_group();   // "(" of a fixed group
  void end_group();
  Status begin_list();  // "["
  void end_list();
  Status begin_map();  // "{"
  void end_map();
  // Starts a record field: separator, bare key, ":".
  void field(std::string_view key);
  // Starts a map entry's key; the next value written is the key, then the value.
  void map_key();
  void map_value();

  void bool_value(bool b);
  void f32_value(float f);
  void u64_value(std::uint64_t n);
  void i64_value(std::int64_t n);
  // Quotes, backslash, tab, CR, LF and NUL as backslash escapes; invisible
  // and combining characters as \u{hex}; the rest as UTF-8.
  void string_value(std::string_view s);
  void identifier(std::string_view name);  // a bare name
  void unit();                             // "()"
  void none();                             // "None"
  Status begin_some();                     // "Some("
  void end_some();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // A writer for a run of elements of the list that `parent` has open, with
  // the parent's nesting budget: its text is the elements and the commas
  // between them, added to the parent by append_elements. Lets the elements
  // of a large list be written on several threads.
  static NotationWriter list_fragment(const NotationWriter& parent);
  void append_elements(std::string_view elements);

 private:
  void before_value();
  Status open(char c, bool map);
  void close(char c);

  std::string out_;
  struct Open {
    bool has_items;
    bool map;
  };
  std::vector<Open> open_;
  bool after_key_ = false;
  bool in_map_key_ = false;
  int remaining_depth_ = NOTATION_NESTING_BUDGET;
};

// A notation value read whole, for readers that must look inside an element
// before they know its type (an internally tagged kind).
struct NotationContent;
using NotationSeq = std::vector<NotationContent>;
struct NotationContent {
  enum class Kind {
    Unit,
    Bool,
    Unsigned,
    Signed,
    Float,
    String,
    Char,
    Identifier,
    None,
    Some,
    Seq,
    Map,
    Struct
  };
  Kind kind = Kind::Unit;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
  std::string text;  // String, Char, Identifier, and the name of a named record
  // Seq: the elements (and the content of Some). Map/Struct: the entries as
  // keys[i]: values[i], a Struct's keys being identifiers.
  NotationSeq elements;
  NotationSeq keys;
  NotationSeq values;
};

class NotationReader {
 public:
  explicit NotationReader(std::string_view text) : text_(text) {}
  explicit NotationReader(const char* text) : text_(text) {}
  explicit NotationReader(const std::string& text) : text_(text) {}
  // The reader borrows its text: a temporary string would dangle.
  explicit NotationReader(std::string&&) = delete;

  // Skips whitespace and comments; the next byte or -1 at the end.
  SerialResult<int> peek();
  std::size_t offset() const { return pos_; }
  SerialError error_here(std::string message) const;

  Status expect(char c);
  // Consumes c (after whitespace) when it is next.
  SerialResult<bool> accept(char c);

  // A record: optional `name` before "(", then entries. next_field gives the
  // next key (after its ':' is consumed) or false once ")" is consumed.
  Status begin_record(std::string_view name);
  SerialResult<bool> next_field(bool first, std::string& key);
  // Where the key next_field() gave last begins.
  std::size_t key_start() const { return key_start_; }
  // The field name that begins at `start`, which was read once already.
  std::string key_at(std::size_t start) const;
  // Whether the record whose fields begin at `fields` (the offset right
  // after its '(') holds a field name equal to the one at `start` before
  // it. Walks the text again: for the rare key whose hash was met before.
  bool key_met_before(std::size_t fields, std::size_t start) const;
  // The error error_here() gives with the cursor at `at`.
  SerialError error_at(std::size_t at, std::string message) const;
  // A fixed group or list: next_element is false once the closing bracket is
  // consumed. `close` is ')' or ']'.
  Status begin_group();
  Status begin_list();
  // A map: next_element(first, '}') before each entry, whose key and ':'
  // the caller reads before the value.
  Status begin_map();
  SerialResult<bool> next_element(bool first, char close);
  void leave() { ++remaining_depth_; }

  SerialResult<bool> read_bool();
  SerialResult<float> read_f32();
  SerialResult<double> read_f64();
  SerialResult<std::uint64_t> read_unsigned(std::uint64_t max);
  SerialResult<std::int64_t> read_signed(std::int64_t min, std::int64_t max);
  SerialResult<std::string> read_string();
  SerialResult<std::string> read_identifier();
  // An option: None, or Some(value) whose value the caller reads, then
  // end_some(). True for Some.
  SerialResult<bool> begin_option();
  Status end_some();

  Status skip_value();
  SerialResult<NotationContent> read_content();
  // After the text's value: only whitespace and comments may follow.
  Status finish();

 private:
  template <class F>
  SerialResult<F> read_floating(std::string_view suffix);
  Status enter();
  Status skip_trivia();
  SerialResult<std::string_view> number_token();
  Status parse_string_body(std::string* out, char quote);
  Status parse_raw_string(std::string* out);
  bool at_identifier_start() const;
  bool at_raw_string() const;
  SerialResult<std::string_view> identifier_token();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = NOTATION_NESTING_BUDGET;
  std::size_t key_start_ = 0;
};

}  // namespace quorl::serial
