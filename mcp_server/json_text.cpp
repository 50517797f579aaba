/*
 * Rewrites JSON text straight from a reader into an output string, without building values in
 * between. append_value recurses through arrays and objects, copies numbers and literals byte for
 * byte, and calls sort_members only for an object whose keys came out of order or repeated.
 * member_text writes nothing: it walks the top-level members and returns a slice of its input.
 */
#include "mcp_server/json_text.h"

#include <algorithm>
#include <vector>

#include "serial/json_reader.h"
#include "serial/json_writer.h"

namespace quorl::mcp {
namespace {

using serial::JsonReader;
using serial::Status;

// One member of an object being written: its key and where its text stands
// in the output.
struct Member {
  std::string key;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Writes the members of an object in key order, when they did not come so:
// the object's text from `start` on is rewritten from the parts.
void sort_members(std::string& out, std::size_t start, std::vector<Member>& members) {
  // The member texts are copied out first because the resize below cuts away the part of the
  // output they stand in. Each holds key, colon and value but no comma, so commas can be placed
  // anew.
  std::vector<std::string> texts;
  texts.reserve(members.size());
  for (const Member& m : members) texts.push_back(out.substr(m.begin, m.end - m.begin));
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability keeps equal keys in reading order, which the skip below relies on. For
  // {"b":1,"a":2,"b":3} the order becomes 1, 0, 2; entry 0 is dropped because the next key is also
  // b, leaving {"a":2,"b":3}.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
  out.resize(start);
  out += '{';
  bool any = false;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Of equal keys the last one read stands, as in a parsed object.
    if (i + 1 < order.size() && members[order[i + 1]].key == members[order[i]].key) continue;
    if (any) out += ',';
    out += texts[order[i]];
    any = true;
  }
  out += '}';
}

Status append_value(JsonReader& r, std::string& out) {
  const int c = r.peek();
  if (c == '[') {
    QUORL_SERIAL_CHECK(r.enter());
    r.advance();
    out += '[';
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_element(first));
      if (!more) break;
      if (!first) out += ',';
      QUORL_SERIAL_CHECK(append_value(r, out));
    }
    r.leave();
    out += ']';
    return {};
  }
  if (c == '{') {
    QUORL_SERIAL_CHECK(r.enter());
    r.advance();
    const std::size_t start = out.size();
    out += '{';
    std::vector<Member> members;
    bool in_order = true;
    std::string key;
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_key(first, key));
      if (!more) break;
      QUORL_SERIAL_CHECK(r.read_colon());
      if (!first) out += ',';
      // The strict comparison also catches a repeated key, so duplicates reach sort_members even
      // when the keys are otherwise ascending.
      if (!members.empty() && !(members.back().key < key)) in_order = false;
      // begin is taken after the comma, so the separator stays outside the member's text.
      Member member{key, out.size(), 0};
      serial::append_json_string(out, key);
      out += ':';
      QUORL_SERIAL_CHECK(append_value(r, out));
      // Measured only after the recursion, since sorting a nested object may have shortened the
      // output.
      member.end = out.size();
      members.push_back(std::move(member));
    }
    r.leave();
    out += '}';
    if (!in_order) sort_members(out, start, members);
    return {};
  }
  if (c == '"') {
    QUORL_SERIAL_TRY(text, r.read_string());
    serial::append_json_string(out, text);
    return {};
  }
  // A number or a literal, exactly as written.
  const std::size_t begin = r.offset();
  QUORL_SERIAL_CHECK(r.skip_value());
  out.append(r.text().substr(begin, r.offset() - begin));
  return {};
}

}  // namespace

serial::SerialResult<std::string> response_json_text(std::string_view text) {
  JsonReader reader(text);
  std::string out;
  out.reserve(text.size());
  QUORL_SERIAL_CHECK(append_value(reader, out));
  // Without this, further text after the first complete value would go unnoticed.
  QUORL_SERIAL_CHECK(reader.finish());
  return out;
}

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  JsonReader reader(text);
  if (reader.peek() != '{') return std::nullopt;
  reader.advance();
  // The result points into text, so the caller must keep that text alive while using it.
  std::optional<std::string_view> found;
  std::string name;
  for (bool first = true;; first = false) {
    auto more = reader.next_key(first, name);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (!reader.read_colon()) return std::nullopt;
    // Peeking first puts the offset on the value's first byte, so the slice starts without the
    // whitespace after the colon.
    reader.peek();
    const std::size_t begin = reader.offset();
    if (!reader.skip_value()) return std::nullopt;
    if (name == key) found = text.substr(begin, reader.offset() - begin);
  }
  // A match found earlier counts only once the whole object has proved well formed.
  if (!reader.finish()) return std::nullopt;
  return found;
}

}  // namespace quorl::mcp
