#include "serial/record.h"

#include <sodium.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "serial/number_format.h"
#include "serial/utf8.h"

namespace quorl::serial {

std::string found_text(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Number:
      if (auto* u = v.u64_if()) return found_unsigned(*u);
      if (auto* i = v.i64_if()) return found_integer(*i);
      return found_float(*v.f64_if());
    case JsonValue::Kind::String:
      return found_string(*v.as_string());
    case JsonValue::Kind::Array:
      return "sequence";
    case JsonValue::Kind::Object:
      return "map";
  }
  return "null";
}

float nearest_f32(double d) {
  // Halfway between the largest float and 2^128: from there on the nearest
  // value is an infinity (ties go to the even 2^128).
  constexpr double overflow = 3.4028235677973366e38;
  if (d >= overflow) return INFINITY;
  if (d <= -overflow) return -INFINITY;
  return static_cast<float>(d);
}

Status Codec<double>::write_notation(NotationWriter& w, double v) {
  // The notation keeps doubles at full precision through the JSON digits.
  w.identifier(std::isfinite(v) ? json_f64_text(v)
                                : (std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf")));
  return {};
}

std::string unknown_variant_message(std::string_view name, const std::string_view* names,
                                    std::size_t count) {
  std::string m = "unknown variant `";
  m.append(name).append("`, expected ").append(name_list(names, count));
  return m;
}

namespace detail {

namespace {

// Which bits of a key's 64-bit hash a slot keeps, and where: the top byte
// names the part (of PARTS) the key goes to, the 32 bits below it are the
// slot's high word, which also places the slot within its part, and the 8
// bits below those its low byte. The lowest 16 bits are not kept.
struct SlotBits {
  static constexpr int PART_SHIFT = 56;
  static constexpr int HIGH_SHIFT = 24;
  static constexpr int LOW_SHIFT = 16;

  static std::size_t part(std::uint64_t hash) {
    return static_cast<std::size_t>(hash >> PART_SHIFT);
  }
  // Never 0, which marks a free slot.
  static std::uint32_t high(std::uint64_t hash) {
    const auto h = static_cast<std::uint32_t>(hash >> HIGH_SHIFT);
    return h == 0 ? 1 : h;
  }
  static std::uint8_t low(std::uint64_t hash) {
    return static_cast<std::uint8_t>(hash >> LOW_SHIFT);
  }
};

// Keys past the first few spread over this many parts by SlotBits::part,
// each grown on its own, so that growing one never holds two copies of more
// than a small part of them; a part's held keys are checked once this many
// wait.
constexpr std::size_t PARTS = 256;
constexpr std::size_t BATCH = 64;
constexpr std::size_t FIRST_PART_SLOTS = 64;
// A part doubles up to this many slots and grows by an eighth past it,
// where memory matters more than the keys moved. The slots then hold more
// bytes than the text that named their keys, not fewer: at 1 to 4 million
// of the shortest distinct members (`,"abcd":0`, nine bytes each) they came
// to 1.2 times the text's size in what was allocated, 1.4 to 1.5 times in
// resident memory, so a text's skipped keys cost about half again its size.
constexpr std::size_t DOUBLING_PART_SLOTS = 32768;

// This process's hash key: random, so which keys collide cannot be known
// from outside.
const unsigned char* hash_key() {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    // Only an unkeyed hash would follow from a failure: collisions are
    // still told apart by the text.
    if (sodium_init() >= 0) randombytes_buf(k.data(), k.size());
    return k;
  }();
  return key.data();
}

std::uint64_t key_hash(std::string_view key) {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(key.data()), key.size(), hash_key());
  std::uint64_t h = 0;
  std::memcpy(&h, out, sizeof h);
  return h;
}

}  // namespace

struct SeenKeys::Part {
  // The slots, five bytes each: SlotBits::high (which also places a slot,
  // so that growing needs no key again) and SlotBits::low.
  std::vector<std::uint32_t> high;
  std::vector<std::uint8_t> low;
  std::size_t count = 0;
  std::vector<Held> waiting;

  std::size_t home(std::uint32_t h) const {
    return static_cast<std::size_t>((std::uint64_t{h} * high.size()) >> 32);
  }
  void put(std::uint32_t h, std::uint8_t l) {
    std::size_t i = home(h);
    while (high[i] != 0) {
      if (++i == high.size()) i = 0;
    }
    high[i] = h;
    low[i] = l;
  }
  void grow() {
    // At 85 % full. Past the doubling, an eighth more keeps the slots at
    // least 75 % used.
    const std::size_t slots = high.empty()                        ? FIRST_PART_SLOTS
                              : high.size() < DOUBLING_PART_SLOTS ? high.size() * 2
                                                                  : high.size() + high.size() / 8;
    Part bigger;
    bigger.high.assign(slots, 0);
    bigger.low.assign(slots, 0);
    for (std::size_t i = 0; i < high.size(); ++i) {
      if (high[i] != 0) bigger.put(high[i], low[i]);
    }
    high = std::move(bigger.high);
    low = std::move(bigger.low);
  }
  // True when the hash was here already; else adds it. Room for it must
  // have been made (make_room).
  bool insert(std::uint64_t hash) {
    const std::uint32_t h = SlotBits::high(hash);
    const std::uint8_t l = SlotBits::low(hash);
    std::size_t i = home(h);
    while (high[i] != 0) {
      if (high[i] == h && low[i] == l) return true;
      if (++i == high.size()) i = 0;
    }
    high[i] = h;
    low[i] = l;
    ++count;
    return false;
  }
  void make_room(std::size_t more) {
    while ((count + more) * 20 > high.size() * 17) grow();
  }
  void check_waiting(std::vector<Place>& suspects) {
    if (waiting.empty()) return;
    make_room(waiting.size());
    // Each key lands on a slot of its own, in a part too large for the
    // cache: asking for all their lines at once waits for memory once a
    // batch rather than once a key.
    for (const Held& held : waiting) {
      const std::size_t i = home(SlotBits::high(held.hash));
      __builtin_prefetch(&high[i], 1);
      __builtin_prefetch(&low[i], 1);
    }
    for (const Held& held : waiting) {
      if (insert(held.hash)) suspects.push_back(held.place);
    }
    waiting.clear();
  }
};

SeenKeys::SeenKeys() = default;
SeenKeys::~SeenKeys() = default;

bool SeenKeys::add(std::string_view key, Place place) {
  const Held held{key_hash(key), place};
  if (!parts_) {
    if (few_count_ < FEW) {
      few_[few_count_++] = held;
      return false;
    }
    parts_ = std::make_unique<Part[]>(PARTS);
    for (const Held& f : few_) parts_[SlotBits::part(f.hash)].waiting.push_back(f);
  }
  Part& part = parts_[SlotBits::part(held.hash)];
  if (part.waiting.empty()) part.waiting.reserve(BATCH);
  part.waiting.push_back(held);
  if (part.waiting.size() < BATCH) return false;
  due_ = &part;
  return true;
}

std::vector<SeenKeys::Place> SeenKeys::check(bool all) {
  std::vector<Place> suspects;
  if (!parts_) {
    if (!all) return suspects;
    for (std::size_t i = 1; i < few_count_; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (few_[j].hash == few_[i].hash) {
          suspects.push_back(few_[i].place);
          break;
        }
      }
    }
    few_count_ = 0;
    return suspects;
  }
  if (!all && due_ != nullptr) due_->check_waiting(suspects);
  due_ = nullptr;
  if (all || !suspects.empty()) {
    for (std::size_t p = 0; p < PARTS; ++p) parts_[p].check_waiting(suspects);
    std::sort(suspects.begin(), suspects.end(),
              [](const Place& a, const Place& b) { return a.start < b.start; });
  }
  return suspects;
}

std::string unknown_field_message(std::string_view key, const std::string_view* keys,
                                  std::size_t count) {
  std::string m = "unknown field `";
  m.append(key).append("`, expected ").append(name_list(keys, count));
  return m;
}

}  // namespace detail

// ---- Any value --------------------------------------------------------------

namespace {

JsonValue value_of(const NotationContent& c) {
  using K = NotationContent::Kind;
  switch (c.kind) {
    case K::Unit:
    case K::None:
      return JsonValue();
    case K::Bool:
      return JsonValue(c.boolean);
    case K::Unsigned:
      return JsonValue(c.unsigned_value);
    case K::Signed:
      return JsonValue(c.signed_value);
    case K::Float:
      return JsonValue(c.float_value);
    case K::String:
    case K::Char:
    case K::Identifier:
      return JsonValue(c.text);
    case K::Some:
      return value_of(c.elements.front());
    case K::Seq: {
      JsonArray a;
      for (const NotationContent& e : c.elements) a.push_back(value_of(e));
      return JsonValue(std::move(a));
    }
    case K::Map:
    case K::Struct: {
      std::vector<JsonMember> members;
      for (std::size_t i = 0; i < c.keys.size(); ++i) {
        const NotationContent& k = c.keys[i];
        std::string key = k.kind == K::Unsigned ? std::to_string(k.unsigned_value)
                          : k.kind == K::Signed ? std::to_string(k.signed_value)
                                                : k.text;
        members.push_back(JsonMember{std::move(key), value_of(c.values[i])});
      }
      return JsonValue(JsonObject::from_members(std::move(members)));
    }
  }
  return JsonValue();
}

}  // namespace

Status Codec<JsonValue>::read_notation(NotationReader& r, JsonValue& out) {
  QUORL_SERIAL_TRY(content, r.read_content());
  out = value_of(content);
  return {};
}

Status Codec<JsonValue>::write_notation(NotationWriter& w, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null:
      w.unit();
      break;
    case JsonValue::Kind::Bool:
      w.bool_value(*v.as_bool());
      break;
    case JsonValue::Kind::Number:
      if (auto* u = v.u64_if()) {
        w.u64_value(*u);
      } else if (auto* i = v.i64_if()) {
        w.i64_value(*i);
      } else {
        QUORL_SERIAL_CHECK(Codec<double>::write_notation(w, *v.f64_if()));
      }
      break;
    case JsonValue::Kind::String:
      w.string_value(*v.as_string());
      break;
    case JsonValue::Kind::Array:
      QUORL_SERIAL_CHECK(w.begin_list());
      for (const JsonValue& e : *v.as_array()) QUORL_SERIAL_CHECK(write_notation(w, e));
      w.end_list();
      break;
    case JsonValue::Kind::Object:
      QUORL_SERIAL_CHECK(w.begin_map());
      for (const JsonMember& m : *v.as_object()) {
        w.map_key();
        w.string_value(m.key);
        w.map_value();
        QUORL_SERIAL_CHECK(write_notation(w, m.value));
      }
      w.end_map();
      break;
  }
  return {};
}

// ---- Paths ------------------------------------------------------------------

Status Codec<std::filesystem::path>::read_json(JsonReader& r, std::filesystem::path& out) {
  QUORL_SERIAL_TRY(s, r.read_string(description));
  out = std::filesystem::path(std::move(s));
  return {};
}

Status Codec<std::filesystem::path>::from_value(const JsonValue& v, std::filesystem::path& out) {
  const std::string* s = v.as_string();
  if (!s) return value_type_error(v, description);
  out = std::filesystem::path(*s);
  return {};
}

Status Codec<std::filesystem::path>::read_notation(NotationReader& r, std::filesystem::path& out) {
  QUORL_SERIAL_TRY(s, r.read_string());
  out = std::filesystem::path(std::move(s));
  return {};
}

void Codec<std::filesystem::path>::write_json(JsonWriter& w, const std::filesystem::path& v) {
  const std::string& s = v.native();
  if (!is_valid_utf8(s)) {
    w.set_error(std::string(WRITE_ERROR));
    w.null_value();
    return;
  }
  w.string_value(s);
}

JsonValue Codec<std::filesystem::path>::to_value(const std::filesystem::path& v) {
  return JsonValue(repair_utf8(v.native()));
}

Status Codec<std::filesystem::path>::write_notation(NotationWriter& w,
                                                    const std::filesystem::path& v) {
  if (!is_valid_utf8(v.native())) return serial_fail(std::string(WRITE_ERROR));
  w.string_value(v.native());
  return {};
}

}  // namespace quorl::serial
