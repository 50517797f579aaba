// JSON text writer: compact or pretty (two-space unit) layout.
//
// A JsonWriter appends to its own text. Containers and members are opened and
// closed in order; the writer puts separators, line breaks and indentation.
// Strings escape '"', '\\' and control characters and keep other characters
// as UTF-8; bytes that are not UTF-8 are written as U+FFFD so that the output
// always reads back. Floats use the shortest round-trip form (number_format.h).
// One writer per thread; its text is owned by the writer until take().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial/json_value.h"

namespace quorl::serial {

enum class JsonLayout { Compact, Pretty };

// Appends the quoted, escaped form of a string.
void append_json_string(std::string& out, std::string_view s);

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Compact) : layout_(layout) {
    // Most documents are settings records of a kilobyte or more.
    out_.reserve(1024);
    open_.reserve(16);
  }

  JsonLayout layout() const { return layout_; }
  bool pretty() const { return layout_ == JsonLayout::Pretty; }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts a member of the open object: separator, line break, the key.
  void key(std::string_view k);

  void null_value();
  void bool_value(bool b);
  void f32_value(float f);   // null when not finite
  void f64_value(double d);  // null when not finite
  void u64_value(std::uint64_t n);
  void i64_value(std::int64_t n);
  void string_value(std::string_view s);
  void value(const JsonValue& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // A writer that cannot represent a value records the first such failure;
  // the document is then not to be used.
  void set_error(std::string message) {
    if (!failed_) {
      failed_ = true;
      error_ = std::move(message);
    }
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  JsonLayout layout_;
  std::string out_;
  struct Open {
    bool object;
    bool has_items;
  };
  std::vector<Open> open_;
  bool after_key_ = false;
  bool failed_ = false;
  std::string error_;
};

std::string write_json(const JsonValue& v, JsonLayout layout = JsonLayout::Compact);

}  // namespace quorl::serial
