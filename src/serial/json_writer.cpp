/*
 * Turns a stream of begin, key, value and end calls, or a whole value tree, into JSON text
 * appended to one string. A stack of open containers remembers whether each has items yet; from
 * that, the step run before a value or key decides on comma, line break and indentation. A flag
 * set by a key tells the next value that its separator is already written. Calls must nest
 * properly, and inside an object each value must follow its key.
 */
#include "serial/json_writer.h"

#include <cassert>
#include <charconv>
#include <cstring>

#include "serial/number_format.h"
#include "serial/utf8.h"

namespace quorl::serial {

namespace {

bool plain_ascii(std::string_view s) {
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return false;
  }
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static const char* const hex = "0123456789abcdef";
  // Keys and most names are short plain ASCII: one append for all of it.
  if (s.size() <= 62 && plain_ascii(s)) {
    // 62 bytes plus the two quotes fill the buffer exactly, so raising one limit means raising the
    // other.
    char buffer[64];
    buffer[0] = '"';
    std::memcpy(buffer + 1, s.data(), s.size());
    buffer[s.size() + 1] = '"';
    out.append(buffer, s.size() + 2);
    return;
  }
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest stretch that needs no escape in one append, then deal with the single byte
    // or sequence that ended it.
    std::size_t run = i;
    while (run < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(s.substr(i));
      // Skipping just one byte lets decoding resume at the next, so two stray bytes 0xFF 0xFF
      // become two replacement characters.
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    ++i;
  }
  out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  tick();
  // The key has already written the comma and the line break, so its value must add neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  Open& top = open_.back();
  if (top.has_items) out_.push_back(',');
  top.has_items = true;
  if (pretty()) newline_indent(open_.size());
}

void JsonWriter::key(std::string_view k) {
  assert(!open_.empty() && open_.back().object && "a key belongs inside an object");
  tick();
  Open& top = open_.back();
  if (top.has_items) out_.push_back(',');
  // Marked here because the value that follows returns early from before_value() and would not
  // mark it.
  top.has_items = true;
  if (pretty()) newline_indent(open_.size());
  append_json_string(out_, k);
  out_ += pretty() ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  // Runs while the parent is still on top of the stack, so the comma and indentation are the
  // parent's; pushing first would put them inside the new object.
  before_value();
  out_.push_back('{');
  open_.push_back({true, false});
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  open_.push_back({false, false});
}

void JsonWriter::end_object() {
  assert(!open_.empty() && open_.back().object && "end_object without begin_object");
  const bool had = open_.back().has_items;
  // Popping first puts the closing brace at the parent's depth; an object without members skips
  // the line break and stays {}.
  open_.pop_back();
  if (had && pretty()) newline_indent(open_.size());
  out_.push_back('}');
}

void JsonWriter::end_array() {
  assert(!open_.empty() && !open_.back().object && "end_array without begin_array");
  const bool had = open_.back().has_items;
  open_.pop_back();
  if (had && pretty()) newline_indent(open_.size());
  out_.push_back(']');
}

void JsonWriter::null_value() {
  before_value();
  out_ += "null";
}

void JsonWriter::bool_value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonWriter::f32_value(float f) {
  before_value();
  append_json_f32(out_, f);
}

void JsonWriter::f64_value(double d) {
  before_value();
  append_json_f64(out_, d);
}

void JsonWriter::u64_value(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
}

void JsonWriter::i64_value(std::int64_t n) {
  before_value();
  append_integer(out_, n);
}

void JsonWriter::string_value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null:
      null_value();
      break;
    case JsonValue::Kind::Bool:
      bool_value(*v.as_bool());
      break;
    case JsonValue::Kind::Number:
      // Asks for the stored form rather than converting, so a large integer such as
      // 18446744073709551615 does not pass through double.
      if (auto* u = v.u64_if()) {
        u64_value(*u);
      } else if (auto* i = v.i64_if()) {
        i64_value(*i);
      } else {
        f64_value(*v.f64_if());
      }
      break;
    case JsonValue::Kind::String:
      string_value(*v.as_string());
      break;
    case JsonValue::Kind::Array:
      begin_array();
      for (const JsonValue& e : *v.as_array()) value(e);
      end_array();
      break;
    case JsonValue::Kind::Object:
      begin_object();
      for (const JsonMember& m : *v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string write_json(const JsonValue& v, JsonLayout layout) {
  JsonWriter w(layout);
  w.value(v);
  return w.take();
}

}  // namespace quorl::serial
