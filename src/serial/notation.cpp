/*
 * Writes and reads a compact text notation: records and groups in parentheses, lists in brackets,
 * maps in braces, plus Some, None and bare identifiers. The writer appends to one string and uses
 * a stack of open containers to place commas. The reader moves one cursor over the text: peek()
 * skips whitespace and comments, the token and container methods build on it, and read_content()
 * uses them to parse a value of unknown shape into a tree. Both sides spend a nesting budget on
 * opening and regain it on closing, so begin and end steps must pair up.
 */
#include "serial/notation.h"

#include <unicode/uchar.h>

#include <cassert>
#include <charconv>
#include <cstring>
#include <limits>

#include "serial/number_format.h"
#include "serial/text_chars.h"
#include "serial/utf8.h"

namespace quorl::serial {
namespace {

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) {
  return is_ident_start(c) || is_digit(c);
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 exceeds the bases and digit limits it is compared with, so a single comparison also rejects
  // characters that are no digits.
  return 99;
}

constexpr const char* RECURSION = "Exceeded recursion limit";

}  // namespace

// ---- Writer ---------------------------------------------------------------

void NotationWriter::before_value() {
  // Set by field(), map_key() and map_value(), which have placed the separator themselves. The
  // next value consumes the flag; without it a comma would follow the colon.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back().has_items) out_.push_back(',');
  open_.back().has_items = true;
}

Status NotationWriter::open(char c, bool map) {
  // Checked before anything is written, so a refused open leaves the text and the stack as they
  // were. The last unit is never spent: a budget of 3 allows two nested containers, the same count
  // the reader's enter() allows.
  if (remaining_depth_ <= 1) return serial_fail(RECURSION);
  --remaining_depth_;
  // Must precede the push, since the comma concerns the enclosing container.
  before_value();
  out_.push_back(c);
  open_.push_back({false, map});
  return {};
}

void NotationWriter::close(char c) {
  assert(!open_.empty() && "a close without its open");
  open_.pop_back();
  ++remaining_depth_;
  out_.push_back(c);
}

Status NotationWriter::begin_record() {
  return open('(', false);
}
void NotationWriter::end_record() {
  close(')');
}
Status NotationWriter::begin_group() {
  return open('(', false);
}
void NotationWriter::end_group() {
  close(')');
}
Status NotationWriter::begin_list() {
  return open('[', false);
}
void NotationWriter::end_list() {
  close(']');
}
Status NotationWriter::begin_map() {
  return open('{', true);
}
void NotationWriter::end_map() {
  close('}');
}

NotationWriter NotationWriter::list_fragment(const NotationWriter& parent) {
  // A fragment holds list elements written apart from the parent. It takes over the remaining
  // depth, so nesting is limited as if written in place, and it starts with an open container that
  // has no bracket in the text, so its elements get commas between them.
  NotationWriter fragment;
  fragment.remaining_depth_ = parent.remaining_depth_;
  fragment.open_.push_back({false, false});
  return fragment;
}

void NotationWriter::append_elements(std::string_view elements) {
  // An empty fragment must add nothing, or the comma from before_value() would stand alone.
  // Otherwise the whole fragment takes one separator: after 1, appending 2,3 gives 1,2,3.
  if (elements.empty()) return;
  before_value();
  out_.append(elements);
}

void NotationWriter::field(std::string_view key) {
  assert(!open_.empty() && "a field belongs inside a record");
  if (open_.back().has_items) out_.push_back(',');
  open_.back().has_items = true;
  // The name goes out as given, without quotes or escapes, so the caller must pass a bare
  // identifier the reader can take.
  out_.append(key);
  out_.push_back(':');
  after_key_ = true;
}

void NotationWriter::map_key() {
  assert(!open_.empty() && "a map key belongs inside a map");
  // The key itself is written next by an ordinary value call. Placing the comma here and raising
  // the flag makes that call add none; map_value() does the same for the value after the colon.
  if (open_.back().has_items) out_.push_back(',');
  open_.back().has_items = true;
  after_key_ = true;
}

void NotationWriter::map_value() {
  out_.push_back(':');
  after_key_ = true;
}

void NotationWriter::bool_value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void NotationWriter::f32_value(float f) {
  before_value();
  append_notation_f32(out_, f);
}

void NotationWriter::u64_value(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
}

void NotationWriter::i64_value(std::int64_t n) {
  before_value();
  append_integer(out_, n);
}

namespace {

// Characters a reader of the stored text could not see or that would merge
// with their neighbour: controls, format and private-use characters,
// unassigned code points, separators other than the plain space, and
// combining marks. They are written as \u{...}; everything else as UTF-8.
bool needs_unicode_escape(UChar32 code) {
  // Tested first because the switch lets the categories of combining marks through: U+0301 would
  // otherwise join the character before it.
  if (u_hasBinaryProperty(code, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      // The plain space stays as it is, while others such as U+00A0 look like it and are escaped.
      return code != ' ';
    default:
      return false;
  }
}

}  // namespace

void NotationWriter::string_value(std::string_view s) {
  before_value();
  static const char* const hex = "0123456789abcdef";
  out_.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '\'') {
      out_.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out_ += "\\\"";
        ++i;
        continue;
      case '\'':
        out_ += "\\'";
        ++i;
        continue;
      case '\\':
        out_ += "\\\\";
        ++i;
        continue;
      case '\n':
        out_ += "\\n";
        ++i;
        continue;
      case '\r':
        out_ += "\\r";
        ++i;
        continue;
      case '\t':
        out_ += "\\t";
        ++i;
        continue;
      case '\0':
        out_ += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    std::uint32_t code = c;
    std::size_t n = 1;
    bool invalid = false;
    if (c >= 0x80) {
      n = utf8_sequence_length(s.substr(i));
      // A byte that is not UTF-8 cannot be kept; the replacement character
      // keeps the text readable.
      invalid = n == 0;
      code = invalid ? 0xFFFD : decode_utf8(s.substr(i), n);
      // Advance by a single byte, so that a valid character right after the bad byte is kept.
      if (invalid) n = 1;
    }
    if (!needs_unicode_escape(static_cast<UChar32>(code))) {
      out_.append(invalid ? std::string_view("\xEF\xBF\xBD") : s.substr(i, n));
      i += n;
      continue;
    }
    out_ += "\\u{";
    char digits[8];
    int count = 0;
    do {
      digits[count++] = hex[code & 15];
      code >>= 4;
    } while (code);
    while (count) out_.push_back(digits[--count]);
    out_.push_back('}');
    i += n;
  }
  out_.push_back('"');
}

void NotationWriter::identifier(std::string_view name) {
  before_value();
  out_.append(name);
}

void NotationWriter::unit() {
  before_value();
  out_ += "()";
}

void NotationWriter::none() {
  before_value();
  out_ += "None";
}

Status NotationWriter::begin_some() {
  // The same budget and stack steps as open(), repeated because the opening text is longer than
  // one character; end_some() can therefore use close().
  if (remaining_depth_ <= 1) return serial_fail(RECURSION);
  --remaining_depth_;
  before_value();
  out_ += "Some(";
  open_.push_back({false, false});
  return {};
}

void NotationWriter::end_some() {
  close(')');
}

// ---- Reader: tokens -------------------------------------------------------

SerialError NotationReader::error_here(std::string message) const {
  return error_at(pos_, std::move(message));
}

SerialError NotationReader::error_at(std::size_t at, std::string message) const {
  // The byte at `at` was examined too.
  return error_before(text_, at < text_.size() ? at + 1 : text_.size(), std::move(message));
}

Status NotationReader::skip_trivia() {
  // Loops because whitespace and comments may alternate. A slash that starts no comment, or is the
  // last byte, is left for the caller to judge.
  for (;;) {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ + 1 >= text_.size() || text_[pos_] != '/') return {};
    if (text_[pos_ + 1] == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (text_[pos_ + 1] == '*') {
      const std::size_t start = pos_;
      // Both characters are skipped before the scan, so the star of the opening cannot also serve
      // in a closing pair. Comments nest: with one inside another the depth goes 1, 2, 1, 0, and
      // the first closing pair does not end the outer one.
      pos_ += 2;
      std::size_t depth = 1;
      while (depth > 0) {
        if (pos_ + 1 >= text_.size()) {
          // Back to the opening, so the error names where the comment began rather than the end of
          // the text.
          pos_ = start;
          return serial_fail(error_here("Unclosed block comment"));
        }
        if (text_[pos_] == '/' && text_[pos_ + 1] == '*') {
          ++depth;
          pos_ += 2;
        } else if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
          --depth;
          pos_ += 2;
        } else {
          ++pos_;
        }
      }
    } else {
      return {};
    }
  }
}

SerialResult<int> NotationReader::peek() {
  QUORL_SERIAL_CHECK(skip_trivia());
  // Bytes are widened unsigned, so 0xFF becomes 255 and cannot be mistaken for the end marker -1.
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

Status NotationReader::enter() {
  // The unit is given back on refusal, since no container was entered and no leave() will balance
  // it.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return serial_fail(error_here(RECURSION));
  }
  return {};
}

Status NotationReader::expect(char c) {
  QUORL_SERIAL_TRY(next, peek());
  if (next != static_cast<unsigned char>(c)) {
    return serial_fail(error_here(std::string("Expected `") + c + "`"));
  }
  ++pos_;
  return {};
}

// On a mismatch the cursor has still moved past trivia, but not past the character found there.
SerialResult<bool> NotationReader::accept(char c) {
  QUORL_SERIAL_TRY(next, peek());
  if (next != static_cast<unsigned char>(c)) return false;
  ++pos_;
  return true;
}

Status NotationReader::finish() {
  QUORL_SERIAL_TRY(next, peek());
  if (next != -1) return serial_fail(error_here("Trailing characters"));
  return {};
}

// Looks ahead without moving, because a leading r has several readings: r"..." and r#"..."# are
// strings, r#name is an identifier with a prefix, and any other r belongs to a plain name. Trivia
// must already be skipped.
bool NotationReader::at_raw_string() const {
  if (pos_ >= text_.size() || text_[pos_] != 'r') return false;
  std::size_t i = pos_ + 1;
  while (i < text_.size() && text_[i] == '#') ++i;
  return i < text_.size() && text_[i] == '"';
}

bool NotationReader::at_identifier_start() const {
  return pos_ < text_.size() && is_ident_start(text_[pos_]) && !at_raw_string();
}

SerialResult<std::string_view> NotationReader::identifier_token() {
  QUORL_SERIAL_TRY(next, peek());
  (void)next;
  if (!at_identifier_start()) return serial_fail(error_here("Expected identifier"));
  // The r# prefix is left out of the returned name, so r#type and type give the same name. The
  // result is a view into the text being read and copies nothing.
  if (pos_ + 2 < text_.size() && text_[pos_] == 'r' && text_[pos_ + 1] == '#' &&
      is_ident_char(text_[pos_ + 2])) {
    pos_ += 2;
  }
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

SerialResult<std::string> NotationReader::read_identifier() {
  QUORL_SERIAL_TRY(name, identifier_token());
  return std::string(name);
}

SerialResult<bool> NotationReader::read_bool() {
  QUORL_SERIAL_TRY(next, peek());
  (void)next;
  if (!at_identifier_start()) return serial_fail(error_here("Expected boolean"));
  const std::size_t start = pos_;
  QUORL_SERIAL_TRY(name, identifier_token());
  if (name == "true") return true;
  if (name == "false") return false;
  // The word was consumed, so return to it; the error then points at its start.
  pos_ = start;
  return serial_fail(error_here("Expected boolean"));
}

SerialResult<std::string_view> NotationReader::number_token() {
  // The cursor is after trivia. inf and NaN with an optional sign first.
  std::size_t i = pos_;
  if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
  // These words consist of letters the sweep below would not collect. The check on the following
  // character keeps a longer word such as info from being read as inf.
  for (std::string_view word : {std::string_view("inf"), std::string_view("NaN")}) {
    if (text_.substr(i, word.size()) == word &&
        (i + word.size() >= text_.size() || !is_ident_char(text_[i + word.size()]))) {
      const std::size_t start = pos_;
      pos_ = i + word.size();
      return text_.substr(start, pos_ - start);
    }
  }
  const std::size_t start = pos_;
  // The sweep is loose: it takes any mix of these characters, even 1-2, and leaves the grammar to
  // clean_decimal(). A type suffix such as f32 stops it.
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '_') {
      ++pos_;
    } else {
      break;
    }
  }
  if (pos_ == start) return serial_fail(error_here("Expected number"));
  return text_.substr(start, pos_ - start);
}

static bool clean_decimal(std::string_view token, std::string& out) {
  // Drops underscores between digits; the rest must be a decimal literal.
  out.clear();
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (c == '_') {
      // Both neighbours must be digits, so 1_000 passes, while _1, 1_, 1__0 and 1_.5 fail.
      if (i == 0 || i + 1 >= token.size() || !is_digit(token[i - 1]) || !is_digit(token[i + 1])) {
        return false;
      }
      continue;
    }
    out.push_back(c);
  }
  std::size_t i = 0;
  if (i < out.size() && (out[i] == '+' || out[i] == '-')) ++i;
  const std::size_t digits_start = i;
  while (i < out.size() && is_digit(out[i])) ++i;
  // At least one digit must come before the point: 1. and 1.5 pass, .5 does not.
  if (i == digits_start) return false;
  if (i < out.size() && out[i] == '.') {
    ++i;
    while (i < out.size() && is_digit(out[i])) ++i;
  }
  if (i < out.size() && (out[i] == 'e' || out[i] == 'E')) {
    ++i;
    if (i < out.size() && (out[i] == '+' || out[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < out.size() && is_digit(out[i])) ++i;
    if (i == exp_start) return false;
  }
  if (i != out.size()) return false;
  // std::from_chars accepts a leading minus but no plus. out[0] exists, as a digit was found
  // above.
  if (out[0] == '+') out.erase(0, 1);
  return true;
}

template <class F>
static bool parse_decimal(std::string_view token, F& value) {
  std::string clean;
  // Apart from these two words number_token() collects no letters but e and E, so finding one
  // identifies the token, and its last letter tells the two apart.
  if (token.find("inf") != std::string_view::npos || token.find("NaN") != std::string_view::npos) {
    const bool negative = token[0] == '-';
    if (token.back() == 'f') {
      value = negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    } else {
      value = negative ? -std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::quiet_NaN();
    }
    return true;
  }
  if (!clean_decimal(token, clean)) return false;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  // std::from_chars reports overflow and underflow alike and leaves the value untouched, so the
  // magnitude decides: 1e400 becomes infinity and -1e-400 becomes -0.0. Neither counts as an
  // error.
  if (r.ec == std::errc::result_out_of_range) {
    const bool negative = clean[0] == '-';
    if (decimal_magnitude_at_least_one(clean)) {
      value = negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    } else {
      value = negative ? F(-0.0) : F(0.0);
    }
    return true;
  }
  return r.ec == std::errc() && r.ptr == clean.data() + clean.size();
}

template <class F>
SerialResult<F> NotationReader::read_floating(std::string_view suffix) {
  QUORL_SERIAL_TRY(next, peek());
  (void)next;
  const std::size_t start = pos_;
  QUORL_SERIAL_TRY(token, number_token());
  // The suffix is optional but must fit the type being read: 1.5f32 works for read_f32(), while
  // read_f64() stops at the f and fails. The test after it also refuses 0x10, whose token is just
  // 0.
  if (text_.substr(pos_, suffix.size()) == suffix) pos_ += suffix.size();
  if (pos_ < text_.size() && is_ident_char(text_[pos_])) {
    return serial_fail(error_here("Expected number"));
  }
  F value = 0;
  if (!parse_decimal(token, value)) {
    pos_ = start;
    return serial_fail(error_here("Expected float"));
  }
  return value;
}

SerialResult<float> NotationReader::read_f32() { return read_floating<float>("f32"); }

SerialResult<double> NotationReader::read_f64() { return read_floating<double>("f64"); }

SerialResult<std::int64_t> NotationReader::read_signed(std::int64_t min, std::int64_t max) {
  QUORL_SERIAL_TRY(next, peek());
  const bool negative = next == '-';
  if (negative) ++pos_;
  const std::size_t start = pos_;
  // The digits are left to read_unsigned(), so prefixes and underscores work for signed numbers
  // too. Its range check is held wide open because the limit below decides.
  QUORL_SERIAL_TRY(magnitude, read_unsigned(UINT64_MAX));
  // How far from zero the value may go. For negatives it is computed without negating min itself,
  // which would overflow for INT64_MIN: min -128 gives 127 + 1 = 128.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1
                                       : static_cast<std::uint64_t>(max < 0 ? 0 : max);
  // With min at 5, say, the limit above wraps to a huge number, so nonzero negatives must be
  // refused separately.
  if (negative && min >= 0 && magnitude != 0) {
    pos_ = start;
    return serial_fail(error_here("Integer out of range"));
  }
  if (magnitude > limit) {
    pos_ = start;
    return serial_fail(error_here("Integer out of range"));
  }
  // Negating magnitude - 1 and then subtracting 1 reaches the lowest value without overflow: 128
  // gives -127 - 1 = -128, and 2^63 gives INT64_MIN. Zero is handled apart because magnitude - 1
  // would wrap.
  if (negative) return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  return static_cast<std::int64_t>(magnitude);
}

SerialResult<std::uint64_t> NotationReader::read_unsigned(std::uint64_t max) {
  QUORL_SERIAL_TRY(next, peek());
  const std::size_t start = pos_;
  if (next == '+') ++pos_;
  int base = 10;
  if (pos_ + 1 < text_.size() && text_[pos_] == '0') {
    const char p = text_[pos_ + 1];
    // Only lowercase prefixes count. Anything else after a 0 stays decimal, so 0X10 stops at the X
    // and is refused below.
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) pos_ += 2;
  }
  std::uint64_t value = 0;
  bool any = false;
  bool overflow = false;
  bool last_underscore = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '_') {
      // Underscores may follow a digit, even several in a row, but may not lead or end the digits:
      // 1__0 is 10, while 0x_1 and 1_ are refused.
      if (!any) break;
      last_underscore = true;
      ++pos_;
      continue;
    }
    const int d = digit_value(c);
    if (d >= base) break;
    last_underscore = false;
    any = true;
    // Tests value * base + d against UINT64_MAX before computing it. In decimal, with value
    // 1844674407370955161, d = 5 gives exactly the maximum and passes; d = 6 sets the flag.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      // Scanning goes on after an overflow, so a malformed token is still reported as no integer
      // rather than as out of range.
      overflow = true;
    } else {
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    ++pos_;
  }
  // A letter or point right after the digits makes it another kind of token: 1.5 or 12ab must not
  // be read as 1 or 12 with a remainder.
  if (!any || last_underscore ||
      (pos_ < text_.size() && (is_ident_char(text_[pos_]) || text_[pos_] == '.'))) {
    pos_ = start;
    return serial_fail(error_here("Expected integer"));
  }
  if (overflow || value > max) {
    pos_ = start;
    return serial_fail(error_here("Integer out of range"));
  }
  return value;
}

// Shared by strings and quoted characters, which differ in the closing quote. With a null `out`
// the text is checked but not stored.
Status NotationReader::parse_string_body(std::string* out, char quote) {
  // The cursor is after the opening quote.
  for (;;) {
    if (pos_ >= text_.size()) return serial_fail(error_here("Unterminated string"));
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == static_cast<unsigned char>(quote)) {
      ++pos_;
      return {};
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(text_.substr(pos_));
      if (n == 0) return serial_fail(error_here("Invalid UTF-8 in string"));
      if (out) out->append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      if (out) out->push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return serial_fail(error_here("Unterminated string"));
    const char e = text_[pos_++];
    std::uint32_t code = 0;
    switch (e) {
      case '"':
        code = '"';
        break;
      case '\'':
        code = '\'';
        break;
      case '\\':
        code = '\\';
        break;
      case '/':
        code = '/';
        break;
      case 'n':
        code = '\n';
        break;
      case 'r':
        code = '\r';
        break;
      case 't':
        code = '\t';
        break;
      case 'b':
        code = '\b';
        break;
      case 'f':
        code = '\f';
        break;
      case '0':
        code = 0;
        break;
      case 'x': {
        if (pos_ + 2 > text_.size()) return serial_fail(error_here("Invalid escape"));
        const int hi = digit_value(text_[pos_]), lo = digit_value(text_[pos_ + 1]);
        if (hi > 7 || lo > 15) return serial_fail(error_here("Invalid escape"));
        code = static_cast<std::uint32_t>(hi * 16 + lo);
        pos_ += 2;
        break;
      }
      case 'u': {
        if (pos_ < text_.size() && text_[pos_] == '{') {
          ++pos_;
          int digits = 0;
          while (pos_ < text_.size() && text_[pos_] != '}') {
            const int d = digit_value(text_[pos_]);
            // At most six digits keep the code within 24 bits, so multiplying by 16 cannot
            // overflow; values above 0x10FFFF are caught after the loop.
            if (d > 15 || ++digits > 6) return serial_fail(error_here("Invalid escape"));
            code = code * 16 + static_cast<std::uint32_t>(d);
            ++pos_;
          }
          if (pos_ >= text_.size() || digits == 0) return serial_fail(error_here("Invalid escape"));
          ++pos_;
        } else {
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size() || digit_value(text_[pos_]) > 15) {
              return serial_fail(error_here("Invalid escape"));
            }
            code = code * 16 + static_cast<std::uint32_t>(digit_value(text_[pos_++]));
          }
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
          return serial_fail(error_here("Invalid escape"));
        }
        break;
      }
      default:
        return serial_fail(error_here("Invalid escape"));
    }
    if (out) append_utf8(*out, code);
  }
}

Status NotationReader::parse_raw_string(std::string* out) {
  // Needs at_raw_string() to have been true: the r, the hashes and the quote are stepped over
  // without another test.
  ++pos_;  // 'r'
  std::size_t hashes = 0;
  while (pos_ < text_.size() && text_[pos_] == '#') {
    ++hashes;
    ++pos_;
  }
  ++pos_;  // '"'
  for (;;) {
    const std::size_t close = text_.find('"', pos_);
    if (close == std::string_view::npos) {
      pos_ = text_.size();
      return serial_fail(error_here("Unterminated string"));
    }
    // A quote closes the string only when as many hashes follow as opened it. In r##"a"#b"## the
    // quote after a has one hash, so it is content, and the one after b ends the string.
    std::size_t h = 0;
    while (h < hashes && close + 1 + h < text_.size() && text_[close + 1 + h] == '#') ++h;
    if (h == hashes) {
      const std::string_view body = text_.substr(pos_, close - pos_);
      if (!is_valid_utf8(body)) return serial_fail(error_here("Invalid UTF-8 in string"));
      if (out) out->append(body);
      pos_ = close + 1 + hashes;
      return {};
    }
    if (out) out->append(text_.substr(pos_, close + 1 - pos_));
    pos_ = close + 1;
  }
}

SerialResult<std::string> NotationReader::read_string() {
  QUORL_SERIAL_TRY(next, peek());
  std::string s;
  if (next == '"') {
    ++pos_;
    QUORL_SERIAL_CHECK(parse_string_body(&s, '"'));
    return s;
  }
  if (at_raw_string()) {
    QUORL_SERIAL_CHECK(parse_raw_string(&s));
    return s;
  }
  return serial_fail(error_here("Expected string"));
}

SerialResult<bool> NotationReader::begin_option() {
  QUORL_SERIAL_TRY(next, peek());
  (void)next;
  const std::size_t start = pos_;
  if (at_identifier_start()) {
    QUORL_SERIAL_TRY(name, identifier_token());
    if (name == "None") return false;
    if (name == "Some") {
      // Some counts as a nesting level, as it does in the writer. The caller reads the value next
      // and must finish with end_some(); None opens nothing and needs no end.
      QUORL_SERIAL_CHECK(enter());
      QUORL_SERIAL_CHECK(expect('('));
      return true;
    }
  }
  // A word may have been consumed while looking, so go back to it for the error position.
  pos_ = start;
  return serial_fail(error_here("Expected option"));
}

Status NotationReader::end_some() {
  // A comma after the value is allowed, as in Some(5,).
  QUORL_SERIAL_TRY(comma, accept(','));
  (void)comma;
  QUORL_SERIAL_CHECK(expect(')'));
  leave();
  return {};
}

// ---- Reader: containers ---------------------------------------------------

Status NotationReader::begin_record(std::string_view name) {
  QUORL_SERIAL_TRY(next, peek());
  (void)next;
  // The name is optional, but when present it must match: Point(x:1) and (x:1) both open a record
  // named Point.
  if (at_identifier_start()) {
    const std::size_t start = pos_;
    QUORL_SERIAL_TRY(found, identifier_token());
    if (found != name) {
      pos_ = start;
      std::string m = "Expected struct `";
      m.append(name).append("` but found `").append(found).append("`");
      return serial_fail(error_here(std::move(m)));
    }
  }
  // Peeked again, since trivia may stand between the name and the parenthesis.
  QUORL_SERIAL_TRY(open, peek());
  if (open != '(') {
    std::string m = "Expected opening `(` of struct `";
    m.append(name).append("`");
    return serial_fail(error_here(std::move(m)));
  }
  QUORL_SERIAL_CHECK(enter());
  ++pos_;
  return {};
}

// Meant for a loop with `first` true on the first round. On true the cursor stands after the colon
// and the caller must read or skip the value; on false the closing parenthesis is consumed and the
// level left, so no further end step is due.
SerialResult<bool> NotationReader::next_field(bool first, std::string& key) {
  QUORL_SERIAL_TRY(c, peek());
  if (!first) {
    if (c == ',') {
      ++pos_;
      // Looking again after the comma lets a trailing one pass: (a:1,) ends at the parenthesis.
      QUORL_SERIAL_TRY(after, peek());
      c = after;
    } else if (c != ')') {
      return serial_fail(error_here("Expected `,` or `)` after a field"));
    }
  }
  if (c == ')') {
    ++pos_;
    leave();
    return false;
  }
  if (c == -1) return serial_fail(error_here("Unexpected end of text inside a struct"));
  if (!at_identifier_start()) {
    return serial_fail(error_here("Expected a field name written as a bare identifier"));
  }
  // The position before a possible r# prefix, from which key_at() can read the name again.
  key_start_ = pos_;
  QUORL_SERIAL_TRY(name, identifier_token());
  key.assign(name);
  QUORL_SERIAL_TRY(colon, peek());
  if (colon != ':') return serial_fail(error_here("Expected `:` after a field name"));
  ++pos_;
  return true;
}

std::string NotationReader::key_at(std::size_t start) const {
  // A second reader over the same text leaves this one's cursor alone. If no name starts there,
  // the result is an empty string.
  NotationReader again(text_);
  again.pos_ = start;
  auto name = again.identifier_token();
  return name ? std::string(*name) : std::string();
}

// Reads the record's fields again from `fields`, the position after its opening parenthesis,
// looking for the name at `start`. In (a:1,b:2,a:3) with fields 1 and start 9 the walk meets a at
// once and answers true; for b at 5 it passes a, reaches the cut end and answers false. The work
// grows with the text before the name.
bool NotationReader::key_met_before(std::size_t fields, std::size_t start) const {
  const std::string key = key_at(start);
  // The walk's text ends where that name begins, so the walk stops there;
  // what it walks was read once already, so only that end can fail it.
  NotationReader walk(text_.substr(0, start));
  walk.pos_ = fields;
  std::string met;
  for (bool first = true;; first = false) {
    auto more = walk.next_field(first, met);
    if (!more || !*more) return false;
    if (met == key) return true;
    if (!walk.skip_value()) return false;
  }
}

Status NotationReader::begin_group() {
  QUORL_SERIAL_TRY(c, peek());
  if (c != '(') return serial_fail(error_here("Expected opening `(`"));
  QUORL_SERIAL_CHECK(enter());
  ++pos_;
  return {};
}

Status NotationReader::begin_list() {
  QUORL_SERIAL_TRY(c, peek());
  if (c != '[') return serial_fail(error_here("Expected opening `[`"));
  QUORL_SERIAL_CHECK(enter());
  ++pos_;
  return {};
}

Status NotationReader::begin_map() {
  QUORL_SERIAL_TRY(c, peek());
  if (c != '{') return serial_fail(error_here("Expected opening `{`"));
  QUORL_SERIAL_CHECK(enter());
  ++pos_;
  return {};
}

// The counterpart of next_field() for containers without field names; `close` must match the
// bracket that was opened. On true the cursor stands on the element, still unread; on false the
// bracket is consumed and the level left. A trailing comma passes, as in [1,2,].
SerialResult<bool> NotationReader::next_element(bool first, char close) {
  QUORL_SERIAL_TRY(c, peek());
  if (!first) {
    if (c == ',') {
      ++pos_;
      QUORL_SERIAL_TRY(after, peek());
      c = after;
    } else if (c != static_cast<unsigned char>(close)) {
      return serial_fail(error_here(std::string("Expected `,` or `") + close + "`"));
    }
  }
  if (c == static_cast<unsigned char>(close)) {
    ++pos_;
    leave();
    return false;
  }
  if (c == -1) return serial_fail(error_here("Unexpected end of text"));
  return true;
}

// ---- Reader: whole values -------------------------------------------------

Status NotationReader::skip_value() {
  // Parses the value in full and discards it, so malformed text inside a skipped value is still
  // reported.
  QUORL_SERIAL_TRY(content, read_content());
  (void)content;
  return {};
}

// Recursive, with the first character picking the branch. Each nested container goes through
// enter(), so the depth budget also bounds the recursion.
SerialResult<NotationContent> NotationReader::read_content() {
  using Kind = NotationContent::Kind;
  QUORL_SERIAL_TRY(c, peek());
  NotationContent out;
  if (c == -1) return serial_fail(error_here("Unexpected end of text"));
  if (c == '"' || at_raw_string()) {
    QUORL_SERIAL_TRY(s, read_string());
    out.kind = Kind::String;
    out.text = std::move(s);
    return out;
  }
  if (c == '\'') {
    ++pos_;
    std::string s;
    QUORL_SERIAL_CHECK(parse_string_body(&s, '\''));
    // The first sequence must span the whole text, so a two-byte é passes and ab does not.
    if (s.empty() || utf8_sequence_length(s) != s.size()) {
      return serial_fail(error_here("Expected a single character"));
    }
    out.kind = Kind::Char;
    out.text = std::move(s);
    return out;
  }
  if (c == '(' || c == '[' || c == '{') {
    const char close = c == '(' ? ')' : c == '[' ? ']' : '}';
    QUORL_SERIAL_CHECK(enter());
    ++pos_;
    // Parentheses start as Unit and stay so when empty; their first entry turns them into Struct
    // or Seq.
    out.kind = c == '[' ? Kind::Seq : c == '{' ? Kind::Map : Kind::Unit;
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, next_element(first, close));
      if (!more) break;
      // Only the first entry is examined: a name followed by a colon makes a Struct, as in (a:1),
      // while (a,1) is a Seq. The cursor then goes back, so the entry is read in full below.
      if (c == '(' && first) {
        // A record's entries are `name:value`; a group's are plain values.
        const std::size_t start = pos_;
        if (at_identifier_start()) {
          QUORL_SERIAL_TRY(name, identifier_token());
          (void)name;
          QUORL_SERIAL_TRY(colon, accept(':'));
          if (colon) out.kind = Kind::Struct;
          if (!colon) pos_ = start;
        }
        if (out.kind == Kind::Unit) out.kind = Kind::Seq;
        pos_ = start;
      }
      if (out.kind == Kind::Struct) {
        QUORL_SERIAL_TRY(name, identifier_token());
        QUORL_SERIAL_CHECK(expect(':'));
        NotationContent key;
        key.kind = Kind::Identifier;
        key.text = std::string(name);
        QUORL_SERIAL_TRY(value, read_content());
        // Keys and values are pushed together, so equal indexes belong together. Repeated names
        // are kept, in text order.
        out.keys.push_back(std::move(key));
        out.values.push_back(std::move(value));
      } else if (out.kind == Kind::Map) {
        QUORL_SERIAL_TRY(key, read_content());
        QUORL_SERIAL_CHECK(expect(':'));
        QUORL_SERIAL_TRY(value, read_content());
        out.keys.push_back(std::move(key));
        out.values.push_back(std::move(value));
      } else {
        QUORL_SERIAL_TRY(element, read_content());
        out.elements.push_back(std::move(element));
      }
    }
    return out;
  }
  if (at_identifier_start()) {
    const std::size_t start = pos_;
    QUORL_SERIAL_TRY(name, identifier_token());
    if (name == "true" || name == "false") {
      out.kind = Kind::Bool;
      out.boolean = name == "true";
      return out;
    }
    if (name == "inf" || name == "NaN") {
      // Go back to the start of the word, since read_f64() recognises both spellings itself.
      pos_ = start;
      QUORL_SERIAL_TRY(d, read_f64());
      out.kind = Kind::Float;
      out.float_value = d;
      return out;
    }
    if (name == "None") {
      out.kind = Kind::None;
      return out;
    }
    QUORL_SERIAL_TRY(next, peek());
    if (next == '(') {
      // A named record or group, or Some(value).
      QUORL_SERIAL_TRY(inner, read_content());
      if (name == "Some") {
        // The recursive call saw plain parentheses, so a single value arrives as a Seq of one.
        // Some(5) passes; Some() is a Unit and Some(a:1) a Struct, and both are refused.
        if (inner.kind != Kind::Seq || inner.elements.size() != 1) {
          return serial_fail(error_here("Expected one value inside Some"));
        }
        out.kind = Kind::Some;
        out.elements = std::move(inner.elements);
        return out;
      }
      // The name is kept beside the kind found inside, so Point(x:1) is a Struct with the text
      // Point.
      inner.text = std::string(name);
      return inner;
    }
    out.kind = Kind::Identifier;
    out.text = std::string(name);
    return out;
  }
  if (c == '+' || c == '-' || c == '.' || is_digit(static_cast<char>(c))) {
    // Decide integer or float from the token itself: a failed attempt
    // would cost an error with its position for every number skipped.
    std::size_t end = pos_;
    while (end < text_.size() && (is_ident_char(text_[end]) || text_[end] == '.' ||
                                  text_[end] == '+' || text_[end] == '-')) {
      ++end;
    }
    std::string_view token = text_.substr(pos_, end - pos_);
    std::string_view body = token;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    // After a prefix the letter e is a digit, not an exponent: 0x1e is the integer 30.
    const bool prefixed =
        body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b');
    const bool is_float = !prefixed && (body.find_first_of(".eE") != std::string_view::npos ||
                                        body.starts_with("inf") || body.starts_with("NaN"));
    if (!is_float) {
      if (c == '-') {
        auto integer = read_signed(INT64_MIN, INT64_MAX);
        if (integer) {
          // -0 comes back as 0 and is filed as Unsigned, so Signed means strictly below zero.
          out.kind = *integer < 0 ? Kind::Signed : Kind::Unsigned;
          out.signed_value = *integer;
          out.unsigned_value = *integer < 0 ? 0 : static_cast<std::uint64_t>(*integer);
          return out;
        }
        return serial_fail(integer.error());
      }
      // Without a minus the full unsigned range is open, so 18446744073709551615 still fits.
      auto integer = read_unsigned(UINT64_MAX);
      if (!integer) return serial_fail(integer.error());
      out.kind = Kind::Unsigned;
      out.unsigned_value = *integer;
      return out;
    }
    QUORL_SERIAL_TRY(d, read_f64());
    out.kind = Kind::Float;
    out.float_value = d;
    return out;
  }
  return serial_fail(error_here("Unexpected character"));
}

}  // namespace quorl::serial
