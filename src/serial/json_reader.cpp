/*
 * Turns JSON text into a JsonValue tree, into typed scalars, or into nothing but a syntax check.
 * The methods share one cursor, pos_: they look at bytes through peek() and byte_at(), step over
 * what they accept, and on failure return an error whose position is worked out from where the
 * cursor stopped. Containers are walked by calling next_key() and read_colon(), or next_element(),
 * in a loop until they return false. read_value_inner() recurses under a nesting budget, while
 * skip_value() does the same walk with its own stack. Message builders at the top supply the
 * wording for type, value and field errors.
 */
#include "serial/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "serial/json_writer.h"
#include "serial/number_format.h"
#include "serial/text_chars.h"
#include "serial/utf8.h"

namespace quorl::serial {
namespace {

// Gives 0 to 15, or -1 for a byte that is no hex digit; 0 cannot mark failure because it is the
// value of '0'.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- Messages -------------------------------------------------------------

std::string found_integer(std::int64_t v) {
  return "integer `" + std::to_string(v) + "`";
}
std::string found_unsigned(std::uint64_t v) {
  return "integer `" + std::to_string(v) + "`";
}
std::string found_float(double v) {
  return "floating point `" + json_f64_text(v) + "`";
}
std::string found_string(std::string_view s) {
  std::string out = "string ";
  append_json_string(out, s);
  return out;
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m.append(found).append(", expected ").append(expected);
  return m;
}
std::string invalid_value_message(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m.append(found).append(", expected ").append(expected);
  return m;
}
std::string invalid_length_message(std::size_t length, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(length) + ", expected ";
  m.append(expected);
  return m;
}
std::string missing_field_message(std::string_view key) {
  std::string m = "missing field `";
  m.append(key).append("`");
  return m;
}
std::string duplicate_field_message(std::string_view key) {
  std::string m = "duplicate field `";
  m.append(key).append("`");
  return m;
}

// The wording depends on the count alone: two names are joined by "or" with no comma, three or
// more follow "one of". With a count of 0, names is not read, so it may be null.
std::string name_list(const std::string_view* names, std::size_t count) {
  std::string out;
  auto quoted = [&](std::string_view n) { out.append("`").append(n).append("`"); };
  if (count == 0) {
    out = "there are no fields";
  } else if (count == 1) {
    quoted(names[0]);
  } else if (count == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

// ---- Cursor ---------------------------------------------------------------

int JsonReader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  // The byte comes back as 0 to 255, so a 0xFF byte reads as 255 and cannot be confused with the
  // -1 that marks the end.
  return byte_at(pos_);
}

// Used once the bytes in question are consumed: the first pos_ bytes count as examined, so the
// position falls on the last one passed.
SerialError JsonReader::error_here(std::string message) const {
  return error_before(text_, pos_, std::move(message));
}

SerialError JsonReader::error_at(std::size_t at, std::string message) const {
  return error_before(text_, at, std::move(message));
}

SerialError JsonReader::error_at_next(std::string message) const {
  // Counting one byte more puts the position on the byte under the cursor. At the end there is no
  // such byte, so the count is held to the text's size.
  return error_before(text_, pos_ < text_.size() ? pos_ + 1 : text_.size(), std::move(message));
}

Status JsonReader::enter() {
  // The budget starts at 128: the 127th open container leaves 1, and the 128th would reach 0 and
  // is refused. The level is put back on refusal, since a caller that failed to enter will not
  // call leave().
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return serial_fail(error_at_next("recursion limit exceeded"));
  }
  return {};
}

Status JsonReader::finish() {
  if (peek() != -1) return serial_fail(error_at_next("trailing characters"));
  return {};
}

// ---- Scalars --------------------------------------------------------------

Status JsonReader::parse_literal(std::string_view rest) {
  // The first letter is already consumed.
  for (char c : rest) {
    // The end is tested before the letter, so `tru` reports an end of text while `trux` reports a
    // wrong identifier.
    if (byte_at(pos_) < 0) return serial_fail(error_here("EOF while parsing a value"));
    if (text_[pos_] != c) return serial_fail(error_at_next("expected ident"));
    ++pos_;
  }
  return {};
}

// Appends the decoded text to `out`, or only checks the string when `out` is null. It does not
// clear `out` first, and after a failure `out` may hold the part decoded so far. On success the
// cursor is right after the closing quote.
Status JsonReader::parse_string(std::string* out) {
  // The cursor is at the opening quote.
  ++pos_;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  for (;;) {
    // Plain ASCII is scanned ahead and copied in one append; the run stops at a quote, a
    // backslash, a control byte or the start of a multi-byte sequence, which the code below
    // handles one at a time.
    std::size_t run = pos_;
    while (run < size) {
      const unsigned char c = static_cast<unsigned char>(data[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    if (out) out->append(data + pos_, run - pos_);
    pos_ = run;
    // The scan above compares with size directly, so this call is what records that the string ran
    // into the end of the text.
    if (byte_at(pos_) < 0) return serial_fail(error_here("EOF while parsing a string"));
    const unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      return serial_fail(
          error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      // A length of 0 means the bytes here are no valid sequence. Otherwise the n bytes are copied
      // unchanged, as they are UTF-8 already.
      const std::size_t n = utf8_sequence_length(text_.substr(pos_));
      if (n == 0) {
        // A sequence cut short by the end of the text looked at that end.
        if (size - pos_ < JSON_LOOKAHEAD) touched_end_ = true;
        return serial_fail(error_at_next("invalid unicode code point"));
      }
      if (out) out->append(data + pos_, n);
      pos_ += n;
      continue;
    }
    // Backslash.
    ++pos_;
    if (byte_at(pos_) < 0) return serial_fail(error_here("EOF while parsing a string"));
    const char e = data[pos_];
    // Stays 0 only for 'u': the other accepted escapes set a non-zero character, and an unknown
    // one returns from the switch.
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return serial_fail(error_at_next("invalid escape"));
    }
    if (simple) {
      ++pos_;
      if (out) out->push_back(simple);
      continue;
    }
    ++pos_;  // 'u'
    // Reads four hex digits, most significant first: "00e9" gives 0, 0, 14, then 14 * 16 + 9 =
    // 233. in_pair changes only the message for a text that ends early.
    auto read_hex4 = [&](bool in_pair) -> SerialResult<std::uint32_t> {
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        if (byte_at(pos_) < 0) {
          return serial_fail(
              error_here(in_pair ? "unexpected end of hex escape" : "EOF while parsing a string"));
        }
        const int h = hex_value(data[pos_]);
        if (h < 0) return serial_fail(error_at_next("invalid escape"));
        v = v * 16 + static_cast<std::uint32_t>(h);
        ++pos_;
      }
      return v;
    };
    QUORL_SERIAL_TRY(first, read_hex4(false));
    std::uint32_t code = first;
    // A low surrogate has meaning only as the second half of a pair, so meeting one first is an
    // error.
    if (first >= 0xDC00 && first <= 0xDFFF) {
      return serial_fail(error_here("invalid unicode code point"));
    }
    if (first >= 0xD800 && first <= 0xDBFF) {
      // A text that ends after the high surrogate, or after the backslash following it, is
      // reported as cut short rather than as a lone surrogate. This test also makes the read of
      // data[pos_ + 1] below stay within the text.
      if (byte_at(pos_) < 0 || (data[pos_] == '\\' && byte_at(pos_ + 1) < 0)) {
        return serial_fail(error_here("unexpected end of hex escape"));
      }
      if (data[pos_] != '\\' || data[pos_ + 1] != 'u') {
        return serial_fail(error_at_next("lone leading surrogate in hex escape"));
      }
      pos_ += 2;
      QUORL_SERIAL_TRY(second, read_hex4(true));
      if (second < 0xDC00 || second > 0xDFFF) {
        return serial_fail(error_here("lone leading surrogate in hex escape"));
      }
      code = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
    if (out) append_utf8(*out, code);
  }
}

SerialResult<JsonNumberText> JsonReader::read_number_text() {
  const std::size_t start = pos_;
  JsonNumberText n;
  n.integer = true;
  // Going through byte_at() matters: a number that runs up to the end marks the end as touched,
  // because `12` could still become `123` if more text followed.
  const auto digit_at = [&](std::size_t at) {
    const int c = byte_at(at);
    return c >= 0 && is_digit(static_cast<char>(c));
  };
  if (byte_at(pos_) == '-') ++pos_;
  if (byte_at(pos_) < 0) return serial_fail(error_here("EOF while parsing a value"));
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: `0`, `0.5` and `0e1` pass, `01` fails at the 1.
    if (digit_at(pos_)) return serial_fail(error_at_next("invalid number"));
  } else if (is_digit(text_[pos_])) {
    while (digit_at(pos_)) ++pos_;
  } else {
    return serial_fail(error_at_next("invalid number"));
  }
  if (byte_at(pos_) == '.') {
    // A fraction or an exponent clears the flag even when the value is whole, so `1.0` and `1e2`
    // are later converted as floating point.
    n.integer = false;
    ++pos_;
    if (byte_at(pos_) < 0) return serial_fail(error_here("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return serial_fail(error_at_next("invalid number"));
    while (digit_at(pos_)) ++pos_;
  }
  if (const int e = byte_at(pos_); e == 'e' || e == 'E') {
    n.integer = false;
    ++pos_;
    if (const int sign = byte_at(pos_); sign == '+' || sign == '-') ++pos_;
    if (byte_at(pos_) < 0) return serial_fail(error_here("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return serial_fail(error_at_next("invalid number"));
    while (digit_at(pos_)) ++pos_;
  }
  // The token is a view into the reader's text, not a copy, so it lives only as long as that text
  // does.
  n.text = text_.substr(start, pos_ - start);
  return n;
}

SerialResult<JsonValue> JsonReader::number_value(const JsonNumberText& n) {
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  // A token with a minus sign is tried as a signed 64-bit integer, one without as an unsigned one.
  // If it does not fit, control falls through to the double below: 18446744073709551616, one past
  // the unsigned maximum, becomes a floating-point value instead of an error.
  if (n.integer) {
    if (*first == '-') {
      std::int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc()) return JsonValue(v);
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc()) return JsonValue(v);
    }
  }
  double d = 0.0;
  auto r = std::from_chars(first, last, d);
  // from_chars reports the same code for too large and too small, so the magnitude test separates
  // them: `1e400` is an error, while `1e-400` becomes 0.0 and `-1e-400` becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_magnitude_at_least_one(n.text))
      return serial_fail(error_here("number out of range"));
    d = *first == '-' ? -0.0 : 0.0;
  }
  return JsonValue(d);
}

// Scalars are consumed before the error is made, so a malformed one such as `nul` yields its
// syntax error and the position of a type error is the scalar's last byte. For a container the
// cursor stays on the bracket and its contents are not looked at.
SerialError JsonReader::invalid_type(std::string_view expected) {
  const int c = peek();
  switch (c) {
    case -1:
      return error_here("EOF while parsing a value");
    case 'n': {
      ++pos_;
      if (auto s = parse_literal("ull"); !s) return s.error();
      return error_here(invalid_type_message("null", expected));
    }
    case 't':
    case 'f': {
      ++pos_;
      if (auto s = parse_literal(c == 't' ? "rue" : "alse"); !s) return s.error();
      return error_here(
          invalid_type_message(c == 't' ? "boolean `true`" : "boolean `false`", expected));
    }
    case '"': {
      std::string s;
      if (auto r = parse_string(&s); !r) return r.error();
      return error_here(invalid_type_message(found_string(s), expected));
    }
    case '[':
      return error_at_next(invalid_type_message("sequence", expected));
    case '{':
      return error_at_next(invalid_type_message("map", expected));
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        auto n = read_number_text();
        if (!n) return n.error();
        auto v = number_value(*n);
        if (!v) return v.error();
        std::string found;
        // Unsigned is asked first and signed second; a number that is neither must be a double,
        // which is why f64_if() can then be dereferenced without a test.
        if (auto* u = v->u64_if()) {
          found = found_unsigned(*u);
        } else if (auto* i = v->i64_if()) {
          found = found_integer(*i);
        } else {
          found = found_float(*v->f64_if());
        }
        return error_here(invalid_type_message(found, expected));
      }
      return error_at_next("expected value");
  }
}

// Unlike invalid_type(), this reads past the whole value, so a syntax error deep inside a
// container surfaces here. Going through skip_value() also keeps a deeply nested container from
// using up the nesting budget.
SerialResult<std::string> JsonReader::read_found() {
  const int c = peek();
  if (c == '[' || c == '{') {
    QUORL_SERIAL_CHECK(skip_value());
    return std::string(c == '[' ? "sequence" : "map");
  }
  QUORL_SERIAL_TRY(value, read_value());
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return std::string("null");
    case JsonValue::Kind::Bool:
      return std::string(*value.as_bool() ? "boolean `true`" : "boolean `false`");
    case JsonValue::Kind::Number:
      if (auto* u = value.u64_if()) return found_unsigned(*u);
      if (auto* i = value.i64_if()) return found_integer(*i);
      return found_float(*value.f64_if());
    default:
      // Containers returned above, so the one kind left for the default case is a string.
      return found_string(*value.as_string());
  }
}

SerialResult<std::string> JsonReader::read_string(std::string_view expected) {
  // invalid_type() also covers the end of the text and malformed values, so one call gives the
  // right error for whatever is here instead of a quote.
  if (peek() != '"') return serial_fail(invalid_type(expected));
  std::string s;
  QUORL_SERIAL_CHECK(parse_string(&s));
  return s;
}

SerialResult<bool> JsonReader::read_bool(std::string_view expected) {
  const int c = peek();
  if (c == 't') {
    ++pos_;
    QUORL_SERIAL_CHECK(parse_literal("rue"));
    return true;
  }
  if (c == 'f') {
    ++pos_;
    QUORL_SERIAL_CHECK(parse_literal("alse"));
    return false;
  }
  return serial_fail(invalid_type(expected));
}

template <class F>
SerialResult<F> JsonReader::read_floating(std::string_view expected) {
  const int c = peek();
  // Anything that cannot start a number goes to invalid_type(), including the -1 that peek() gives
  // at the end.
  if (c != '-' && !(c >= '0' && c <= '9')) return serial_fail(invalid_type(expected));
  QUORL_SERIAL_TRY(n, read_number_text());
  F value = 0;
  // Read straight into the width asked for: rounding through a wider type
  // first could round twice.
  auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), value);
  // The limits are those of F: `1e39` is out of range as a float but fits a double, and `1e-50`
  // becomes a float zero that keeps its sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_magnitude_at_least_one(n.text))
      return serial_fail(error_here("number out of range"));
    value = n.text[0] == '-' ? -F(0) : F(0);
  }
  return value;
}

SerialResult<float> JsonReader::read_f32(std::string_view expected) {
  return read_floating<float>(expected);
}

SerialResult<double> JsonReader::read_f64(std::string_view expected) {
  return read_floating<double>(expected);
}

SerialResult<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max,
                                                      std::string_view expected) {
  const int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return serial_fail(invalid_type(expected));
  QUORL_SERIAL_TRY(n, read_number_text());
  QUORL_SERIAL_TRY(v, number_value(n));
  // Three outcomes: an unsigned value above max and a negative integer such as `-5` are value
  // errors, while a floating-point token is a type error. The last group includes `3.0`, and
  // integers too long for 64 bits, which number_value() turned into doubles.
  if (auto* u = v.u64_if()) {
    if (*u > max)
      return serial_fail(error_here(invalid_value_message(found_unsigned(*u), expected)));
    return *u;
  }
  if (auto* i = v.i64_if()) {
    return serial_fail(error_here(invalid_value_message(found_integer(*i), expected)));
  }
  return serial_fail(error_here(invalid_type_message(found_float(*v.f64_if()), expected)));
}

SerialResult<std::int64_t> JsonReader::read_signed(std::int64_t min, std::int64_t max,
                                                   std::string_view expected) {
  const int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return serial_fail(invalid_type(expected));
  QUORL_SERIAL_TRY(n, read_number_text());
  QUORL_SERIAL_TRY(v, number_value(n));
  if (auto* u = v.u64_if()) {
    // A negative max is tested before the cast, because -1 cast to unsigned would be the largest
    // 64-bit value and let every number through.
    if (max < 0 || *u > static_cast<std::uint64_t>(max)) {
      return serial_fail(error_here(invalid_value_message(found_unsigned(*u), expected)));
    }
    return static_cast<std::int64_t>(*u);
  }
  if (auto* i = v.i64_if()) {
    if (*i < min || *i > max) {
      return serial_fail(error_here(invalid_value_message(found_integer(*i), expected)));
    }
    return *i;
  }
  return serial_fail(error_here(invalid_type_message(found_float(*v.f64_if()), expected)));
}

// ---- Containers -----------------------------------------------------------

Status JsonReader::tick() {
  // Without bounds or a flag nothing is counted, so ticks_ moves only in readings that can be
  // cancelled.
  if (bounds_ == nullptr || bounds_->cancel == nullptr) return {};
  // The atomic is read once in CANCEL_STRIDE calls to keep the cost per element low. The call that
  // finds a closing bracket counts too, so empty containers also move the count on.
  if (++ticks_ % CANCEL_STRIDE != 0) return {};
  // Relaxed order is enough, as only the flag's own value is used and no other data is read on the
  // strength of it.
  if (!bounds_->cancel->load(std::memory_order_relaxed)) return {};
  SerialError error = error_here(std::string(bounds_->cancelled));
  // The stop code lets a caller tell a cancelled reading from a text that failed to parse.
  error.stop = SerialStop::Cancelled;
  return serial_fail(std::move(error));
}

SerialResult<bool> JsonReader::next_key(bool first, std::string& key) {
  // parse_string() appends, so a key left from the previous member must go first. This also gives
  // a defined state to a string that read_value_inner() has moved from.
  key.clear();
  return next_key_impl(first, &key);
}

std::string JsonReader::key_at(std::size_t start) const {
  // A second reader over the same text does the decoding, so this one's cursor, key_start_ and
  // touched_end_ stay as they are.
  JsonReader again(text_);
  again.pos_ = start;
  std::string key;
  (void)again.parse_string(&key);
  return key;
}

bool JsonReader::key_met_before(std::size_t members, std::size_t start) const {
  const std::string key = key_at(start);
  // The walk's text ends where that key begins, so the walk stops there;
  // what it walks was read once already, so only that end can fail it.
  JsonReader walk(text_.substr(0, start));
  walk.pos_ = members;
  std::string met;
  for (bool first = true;; first = false) {
    auto more = walk.next_key(first, met);
    // Reaching the cut end makes next_key() fail after the last comma, which here means that no
    // earlier key matched, hence false and not an error.
    if (!more || !*more) return false;
    if (met == key) return true;
    if (!walk.read_colon() || !walk.skip_value()) return false;
  }
}

// With a null key the name is checked but not kept, which is how skip_value() uses it. `first`
// must be true only for the first call after '{': it decides whether a comma is required before
// the next key.
SerialResult<bool> JsonReader::next_key_impl(bool first, std::string* key) {
  QUORL_SERIAL_CHECK(tick());
  int c = peek();
  if (!first) {
    if (c == ',') {
      ++pos_;
      c = peek();
      // The comma is already consumed, so a '}' here is refused; `{"a":1,}` fails at the brace.
      if (c == '}') return serial_fail(error_at_next("trailing comma"));
      if (c == -1) return serial_fail(error_here("EOF while parsing a value"));
    } else if (c == '}') {
      ++pos_;
      return false;
    } else if (c == -1) {
      return serial_fail(error_here("EOF while parsing an object"));
    } else {
      return serial_fail(error_at_next("expected `,` or `}`"));
    }
  } else if (c == '}') {
    ++pos_;
    return false;
  }
  if (c == -1) return serial_fail(error_here("EOF while parsing an object"));
  if (c != '"') return serial_fail(error_at_next("key must be a string"));
  // Saved before parse_string() moves the cursor. Reading or skipping a member's value overwrites
  // it when that value contains objects with keys, so key_start() has to be taken before the value
  // is read.
  key_start_ = pos_;
  QUORL_SERIAL_CHECK(parse_string(key));
  return true;
}

Status JsonReader::read_colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return serial_fail(error_here("EOF while parsing an object"));
  return serial_fail(error_at_next("expected `:`"));
}

// Only the separator or the closing bracket is consumed. When the result is true the cursor is on
// the next byte after whitespace, and whether a value starts there is left to the caller's read.
SerialResult<bool> JsonReader::next_element(bool first) {
  QUORL_SERIAL_CHECK(tick());
  int c = peek();
  if (first) {
    if (c == ']') {
      ++pos_;
      return false;
    }
    if (c == -1) return serial_fail(error_here("EOF while parsing a list"));
    return true;
  }
  if (c == ',') {
    ++pos_;
    c = peek();
    if (c == ']') return serial_fail(error_at_next("trailing comma"));
    if (c == -1) return serial_fail(error_here("EOF while parsing a value"));
    return true;
  }
  if (c == ']') {
    ++pos_;
    return false;
  }
  if (c == -1) return serial_fail(error_here("EOF while parsing a list"));
  return serial_fail(error_at_next("expected `,` or `]`"));
}

Status JsonReader::end_array_exact() {
  int c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == -1) return serial_fail(error_here("EOF while parsing a list"));
  // Looks past the comma to choose the message: where two elements are expected, `[1,2,]` has a
  // trailing comma and `[1,2,3]` has trailing characters, reported at the 3.
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return serial_fail(error_at_next("trailing comma"));
  }
  return serial_fail(error_at_next("trailing characters"));
}

// ---- Whole values ---------------------------------------------------------

SerialResult<JsonValue> JsonReader::read_value() {
  peek();
  return read_value_inner();
}

// Recurses once per nested container, so enter() is what bounds the call stack here.
SerialResult<JsonValue> JsonReader::read_value_inner() {
  const int c = peek();
  switch (c) {
    case -1:
      return serial_fail(error_here("EOF while parsing a value"));
    case 'n':
      ++pos_;
      QUORL_SERIAL_CHECK(parse_literal("ull"));
      return JsonValue();
    case 't':
      ++pos_;
      QUORL_SERIAL_CHECK(parse_literal("rue"));
      return JsonValue(true);
    case 'f':
      ++pos_;
      QUORL_SERIAL_CHECK(parse_literal("alse"));
      return JsonValue(false);
    case '"': {
      std::string s;
      QUORL_SERIAL_CHECK(parse_string(&s));
      return JsonValue(std::move(s));
    }
    case '[': {
      // Called while the cursor is still on the bracket, so that a refused level is reported at
      // that bracket.
      QUORL_SERIAL_CHECK(enter());
      ++pos_;
      JsonArray elements;
      for (bool first = true;; first = false) {
        QUORL_SERIAL_TRY(more, next_element(first));
        if (!more) break;
        QUORL_SERIAL_TRY(element, read_value_inner());
        elements.push_back(std::move(element));
      }
      // Giving the level back makes the budget measure depth and not the number of containers:
      // `[[],[]]` never holds more than two levels.
      leave();
      return JsonValue(std::move(elements));
    }
    case '{': {
      QUORL_SERIAL_CHECK(enter());
      ++pos_;
      std::vector<JsonMember> members;
      std::string key;
      for (bool first = true;; first = false) {
        QUORL_SERIAL_TRY(more, next_key(first, key));
        if (!more) break;
        QUORL_SERIAL_CHECK(read_colon());
        QUORL_SERIAL_TRY(value, read_value_inner());
        // Members are collected in text order, repeated keys included; this loop does not compare
        // them and hands the full list to from_members().
        members.push_back(JsonMember{std::move(key), std::move(value)});
      }
      leave();
      return JsonValue(JsonObject::from_members(std::move(members)));
    }
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        QUORL_SERIAL_TRY(n, read_number_text());
        return number_value(n);
      }
      return serial_fail(error_at_next("expected value"));
  }
}

namespace {

// Which containers a skip is inside, a bit each (set: an object), so that
// text of nothing but opening brackets costs an eighth of its size.
class OpenContainers {
 public:
  bool empty() const { return depth_ == 0; }
  // Must not be called when empty, since depth_ - 1 would wrap. The innermost container's bit has
  // index depth_ - 1, so at depth 65 it is bit 0 of words_[1].
  bool object() const { return words_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64) & 1u; }
  void push(bool object) {
    // A depth that is a multiple of 64 means that every word is full, or that there is none yet,
    // so the new bit needs a new word.
    if (depth_ % 64 == 0) words_.push_back(0);
    if (object) words_.back() |= std::uint64_t{1} << (depth_ % 64);
    ++depth_;
  }
  void pop() {
    --depth_;
    // The bit must be cleared because push() sets bits for objects but writes nothing for arrays:
    // after an object is popped, an array at the same depth would otherwise be taken for an
    // object.
    words_.back() &= ~(std::uint64_t{1} << (depth_ % 64));
    if (depth_ % 64 == 0) words_.pop_back();
  }

 private:
  // Holds just as many words as depth_ bits need, so back() is the word of the innermost
  // container.
  std::vector<std::uint64_t> words_;
  std::size_t depth_ = 0;
};

}  // namespace

Status JsonReader::skip_value() {
  // An explicit stack of open containers. Skipped values take no nesting
  // budget, so depth is bounded only by the text, never by the call stack.
  OpenContainers open;
  // Describes the innermost open container only. It needs no stack: a container just opened starts
  // with true, and one returned to after a pop has had at least one element, so false is right.
  bool first = true;
  for (;;) {
    if (!open.empty()) {
      // In `[{},1]` the inner object returns false at once and is popped, next_element() then
      // takes the comma, the 1 is read, and the final ']' empties the stack and ends the skip.
      QUORL_SERIAL_TRY(more, open.object() ? next_key_impl(first, nullptr) : next_element(first));
      if (!more) {
        open.pop();
        first = false;
        if (open.empty()) return {};
        continue;
      }
      if (open.object()) QUORL_SERIAL_CHECK(read_colon());
    }
    const int c = peek();
    switch (c) {
      case -1:
        return serial_fail(error_here("EOF while parsing a value"));
      case 'n':
        ++pos_;
        QUORL_SERIAL_CHECK(parse_literal("ull"));
        break;
      case 't':
        ++pos_;
        QUORL_SERIAL_CHECK(parse_literal("rue"));
        break;
      case 'f':
        ++pos_;
        QUORL_SERIAL_CHECK(parse_literal("alse"));
        break;
      case '"':
        QUORL_SERIAL_CHECK(parse_string(nullptr));
        break;
      case '[':
      case '{':
        ++pos_;
        open.push(c == '{');
        first = true;
        continue;
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          // The token's form is checked but its value is not computed, so `1e400` can be skipped
          // although read_value() refuses it.
          QUORL_SERIAL_TRY(n, read_number_text());
          (void)n;
          break;
        }
        return serial_fail(error_at_next("expected value"));
    }
    // A scalar outside of any container is the whole value; inside one, the loop goes back for the
    // separator or the closing bracket.
    if (open.empty()) return {};
    first = false;
  }
}

SerialResult<JsonValue> parse_json(std::string_view text) {
  JsonReader reader(text);
  QUORL_SERIAL_TRY(value, reader.read_value());
  // read_value() stops right after the value, so without this check `1 2` would be accepted as 1.
  QUORL_SERIAL_CHECK(reader.finish());
  return value;
}

Result<JsonValue> parse_json_text(std::string_view text) {
  return to_result(parse_json(text));
}

}  // namespace quorl::serial
