// JSON text writer: compact or pretty (two-space unit) layout.
//
// A JsonWriter appends to its own text. Containers and members are opened and
// closed in order; the writer puts separators, line breaks and indentation.
// Strings escape '"', '\\' and control characters and keep other characters
// as UTF-8; bytes that are not UTF-8 are written as U+FFFD so that the output
// always reads back. Floats use the shortest round-trip form (number_format.h).
// One writer per thread; its text is owned by the writer until take().
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial/error.h"
#include "serial/json_value.h"

namespace quorl::serial {

enum class JsonLayout { Compact, Pretty };

// What may stop a long writing, for a writer that asks for it
// (JsonWriter::bound): the cancel flag is read every CANCEL_STRIDE values and
// keys, and once it is set the writer fails with `cancelled`, after which the
// record layer's lists write no further element. The bounds must outlive the
// writing.
struct WriteBounds {
  const std::atomic<bool>* cancel = nullptr;
  std::string_view cancelled;
};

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
  // Applies `bounds` to the rest of this writing.
  void bound(const WriteBounds* bounds) { bounds_ = bounds; }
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

  // A writer that cannot represent a value records the first such failure,
  // as does a cancelled one; the document is then not to be used.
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
  // Counts one value or key; every CANCEL_STRIDE of them reads the flag.
  void tick() {
    if (bounds_ == nullptr || ++ticks_ % CANCEL_STRIDE != 0) return;
    if (bounds_->cancel != nullptr && bounds_->cancel->load(std::memory_order_relaxed)) {
      set_error(std::string(bounds_->cancelled));
    }
  }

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
  const WriteBounds* bounds_ = nullptr;
  std::uint32_t ticks_ = 0;
};

std::string write_json(const JsonValue& v, JsonLayout layout = JsonLayout::Compact);

}  // namespace quorl::serial
