#include "grading/setting.h"

#include <array>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorl {

using namespace serial;

namespace {

constexpr std::array<std::string_view, SETTING_KIND_COUNT> KIND_NAMES = {
    "exposure", "contrast",        "highlights", "shadows",  "whites",   "blacks",   "temperature",
    "tint",     "channel_balance", "saturation", "vibrance", "wheel",    "blending", "balance",
    "curve",    "mixer",           "crop",       "rotation", "negative", "treatment"};
constexpr std::array<std::string_view, 3> COMPONENT_NAMES = {"hue", "saturation", "luminance"};
constexpr std::array<std::string_view, 2> WHEEL_FIELDS = {"zone", "component"};
constexpr std::array<std::string_view, 1> CURVE_FIELDS = {"channel"};
constexpr std::array<std::string_view, 2> MIXER_FIELDS = {"band", "component"};

constexpr std::string_view SETTING_DESCRIPTION = "internally tagged enum Setting";

std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count) {
  std::string m = "unknown variant `";
  m.append(name).append("`, expected ").append(name_list(names, count));
  return m;
}

SerialResult<std::size_t> identify_field(std::string_view name, const std::string_view* names,
                                         std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == name) return i;
  }
  std::string m = "unknown field `";
  m.append(name).append("`, expected ").append(name_list(names, count));
  return serial_fail(std::move(m));
}

// What a reader needs to know of one value inside a setting: a scalar's
// value or a container's kind; of a map also its number of entries and,
// down to a given depth, its first entry. Nothing else of a container is
// kept, so a setting costs no more than its own few values, whatever its
// members hold.
struct Node {
  enum class Kind { Null, Unit, Bool, Unsigned, Signed, Float, String, Char, Seq, Map };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string text;
  bool bare = false;          // a String that was written as a bare name
  std::size_t entries = 0;    // a map's
  std::vector<Node> first;    // a map's first entry, key and value, when kept
};

Node string_node(std::string text) {
  Node n;
  n.kind = Node::Kind::String;
  n.text = std::move(text);
  return n;
}

// A value's node; a map keeps its first entry for `depth` levels.
Node node_of(const JsonValue& v, int depth) {
  Node n;
  switch (v.kind()) {
    case JsonValue::Kind::Null:
      n.kind = Node::Kind::Null;
      break;
    case JsonValue::Kind::Bool:
      n.kind = Node::Kind::Bool;
      n.boolean = *v.as_bool();
      break;
    case JsonValue::Kind::Number:
      if (auto* u = v.u64_if()) {
        n.kind = Node::Kind::Unsigned;
        n.u = *u;
      } else if (auto* i = v.i64_if()) {
        n.kind = Node::Kind::Signed;
        n.i = *i;
      } else {
        n.kind = Node::Kind::Float;
        n.f = *v.f64_if();
      }
      break;
    case JsonValue::Kind::String:
      n.kind = Node::Kind::String;
      n.text = *v.as_string();
      break;
    case JsonValue::Kind::Array:
      n.kind = Node::Kind::Seq;
      break;
    case JsonValue::Kind::Object: {
      const JsonObject& o = *v.as_object();
      n.kind = Node::Kind::Map;
      n.entries = o.size();
      if (depth > 0 && !o.empty()) {
        n.first.push_back(string_node(o.begin()->key));
        n.first.push_back(node_of(o.begin()->value, depth - 1));
      }
      break;
    }
  }
  return n;
}

Node node_of(const NotationContent& c, int depth) {
  using K = NotationContent::Kind;
  Node n;
  switch (c.kind) {
    case K::Unit:
    case K::None:
      n.kind = Node::Kind::Unit;
      break;
    case K::Bool:
      n.kind = Node::Kind::Bool;
      n.boolean = c.boolean;
      break;
    case K::Unsigned:
      n.kind = Node::Kind::Unsigned;
      n.u = c.unsigned_value;
      break;
    case K::Signed:
      n.kind = Node::Kind::Signed;
      n.i = c.signed_value;
      break;
    case K::Float:
      n.kind = Node::Kind::Float;
      n.f = c.float_value;
      break;
    case K::String:
    case K::Identifier:
      n.kind = Node::Kind::String;
      n.text = c.text;
      n.bare = c.kind == K::Identifier;
      break;
    case K::Char:
      n.kind = Node::Kind::Char;
      n.text = c.text;
      break;
    case K::Some:
      return node_of(c.elements.front(), depth);
    case K::Seq:
      n.kind = Node::Kind::Seq;
      break;
    case K::Map:
    case K::Struct:
      n.kind = Node::Kind::Map;
      n.entries = c.keys.size();
      if (depth > 0 && !c.keys.empty()) {
        n.first.push_back(node_of(c.keys.front(), 0));
        n.first.push_back(node_of(c.values.front(), depth - 1));
      }
      break;
  }
  return n;
}

std::string found(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Unit:
      return "unit value";
    case Node::Kind::Bool:
      return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Unsigned:
      return found_unsigned(n.u);
    case Node::Kind::Signed:
      return found_integer(n.i);
    case Node::Kind::Float:
      return found_float(n.f);
    case Node::Kind::String:
      return found_string(n.text);
    case Node::Kind::Char:
      return "character `" + n.text + "`";
    case Node::Kind::Seq:
      return "sequence";
    case Node::Kind::Map:
      return "map";
  }
  return "null";
}

std::string type_error(const Node& n, std::string_view expected) {
  return invalid_type_message(found(n), expected);
}

// Numeric kinds, map keys and variant indexes are the storage notation's only.
struct Rules {
  bool indexes = false;
};

SerialResult<SettingKind> kind_of(const Node& n, Rules rules) {
  // The kind is always written as a string; a bare name there is a typo of
  // the stored form, not a variant.
  if (n.kind == Node::Kind::String && n.bare) {
    return serial_fail(invalid_type_message("bare name `" + n.text + "`", "a string"));
  }
  if (n.kind == Node::Kind::String) return identify_setting_kind(n.text);
  if (rules.indexes && n.kind == Node::Kind::Unsigned) {
    if (n.u >= SETTING_KIND_COUNT) {
      return serial_fail(invalid_value_message(found_unsigned(n.u), "variant index 0 <= i < 20"));
    }
    return static_cast<SettingKind>(n.u);
  }
  return serial_fail(type_error(n, "variant identifier"));
}

SerialResult<std::uint8_t> u8_of(const Node& n) {
  if (n.kind == Node::Kind::Unsigned) {
    if (n.u > 255) return serial_fail(invalid_value_message(found_unsigned(n.u), "u8"));
    return static_cast<std::uint8_t>(n.u);
  }
  if (n.kind == Node::Kind::Signed)
    return serial_fail(invalid_value_message(found_integer(n.i), "u8"));
  return serial_fail(type_error(n, "u8"));
}

// `n` with its first entry kept (depth 1 at least).
SerialResult<Component> component_of(const Node& n, Rules rules) {
  if (n.kind == Node::Kind::String) return identify_component(n.text);
  if (n.kind != Node::Kind::Map) return serial_fail(type_error(n, "string or map"));
  if (n.entries != 1) {
    return serial_fail(invalid_value_message("map", "map with a single key"));
  }
  const Node& key = n.first[0];
  const Node& value = n.first[1];
  Component c;
  if (key.kind == Node::Kind::String) {
    QUORL_SERIAL_TRY(named, identify_component(key.text));
    c = named;
  } else if (rules.indexes && key.kind == Node::Kind::Unsigned) {
    if (key.u >= 3) {
      return serial_fail(invalid_value_message(found_unsigned(key.u), "variant index 0 <= i < 3"));
    }
    c = static_cast<Component>(key.u);
  } else {
    return serial_fail(type_error(key, "variant identifier"));
  }
  if (value.kind != Node::Kind::Null && value.kind != Node::Kind::Unit) {
    return serial_fail(type_error(value, "unit"));
  }
  return c;
}

struct DataShape {
  const std::string_view* names;
  std::size_t count;
  std::string_view length_description;  // "struct variant Setting::Wheel with 2 elements"
};

std::optional<DataShape> shape_of(SettingKind kind) {
  switch (kind) {
    case SettingKind::Wheel:
      return DataShape{WHEEL_FIELDS.data(), 2, "struct variant Setting::Wheel with 2 elements"};
    case SettingKind::Curve:
      return DataShape{CURVE_FIELDS.data(), 1, "struct variant Setting::Curve with 1 element"};
    case SettingKind::Mixer:
      return DataShape{MIXER_FIELDS.data(), 2, "struct variant Setting::Mixer with 2 elements"};
    default:
      return std::nullopt;
  }
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

// One setting from its parts as they come, in either form: the kind first,
// then the members (object form) or elements (array form) after it. The
// verdict waits for finish(), so that a reader first finds every fault of
// the text itself, as a reading of the whole element would. Errors carry
// no position: the reader places them at the element's end.
class SettingBuilder {
 public:
  explicit SettingBuilder(Rules rules) : rules_(rules) {}

  // The value of the object form's `kind`, or none when it has none.
  void take_kind(const Node* kind) {
    kind_taken_ = true;
    if (!kind) {
      kind_error_ = missing_field_message("kind");
      return;
    }
    auto identified = kind_of(*kind, rules_);
    if (!identified) {
      kind_error_ = std::move(identified.error().message);
      return;
    }
    out_.kind = *identified;
    shape_ = shape_of(*identified);
  }
  // Whether the members after `kind` are still looked at: only a kind with
  // data reads them, and only until its first fault.
  bool wants_member() const { return !kind_error_ && !data_error_ && shape_; }
  // A member other than `kind`, in the element's order.
  void member(const Node& key, const Node& value) {
    std::size_t index = 0;
    if (key.kind == Node::Kind::String) {
      auto identified = identify_field(key.text, shape_->names, shape_->count);
      if (!identified) return fault(std::move(identified.error().message));
      index = *identified;
    } else if (rules_.indexes && key.kind == Node::Kind::Unsigned) {
      if (key.u >= shape_->count) {
        return fault(invalid_value_message(
            found_unsigned(key.u),
            shape_->count == 1 ? "field index 0 <= i < 1" : "field index 0 <= i < 2"));
      }
      index = key.u;
    } else {
      return fault(type_error(key, "field identifier"));
    }
    if (seen_ >> index & 1u) return fault(duplicate_field_message(shape_->names[index]));
    seen_ |= std::uint64_t{1} << index;
    data_field(index, value);
  }

  // The array form's first element.
  void take_first_element(const Node& kind) {
    array_ = true;
    take_kind(&kind);
  }
  // Whether the next element after the kind is looked at (else it only counts).
  bool wants_element() const { return wants_member() && given_ < shape_->count; }
  void element(const Node& value) { data_field(given_++, value); }
  void skipped_element() { ++given_; }

  SerialResult<Setting> finish() const {
    // An array form without its first element has no kind either.
    if (!kind_taken_) return serial_fail(missing_field_message("kind"));
    if (kind_error_) return serial_fail(*kind_error_);
    if (array_) {
      const std::size_t wanted = shape_ ? shape_->count : 0;
      if (given_ < wanted) {
        return serial_fail(invalid_length_message(given_, shape_->length_description));
      }
      if (data_error_) return serial_fail(*data_error_);
      if (given_ > wanted) {
        return serial_fail(invalid_length_message(given_, elements_in_sequence(wanted)));
      }
      return out_;
    }
    if (data_error_) return serial_fail(*data_error_);
    if (shape_) {
      for (std::size_t i = 0; i < shape_->count; ++i) {
        if (!(seen_ >> i & 1u)) return serial_fail(missing_field_message(shape_->names[i]));
      }
    }
    return out_;
  }

 private:
  void fault(std::string message) { data_error_ = std::move(message); }
  void data_field(std::size_t index, const Node& value) {
    if (index == 0) {
      auto v = u8_of(value);
      if (!v) return fault(std::move(v.error().message));
      out_.index = *v;
    } else {
      auto c = component_of(value, rules_);
      if (!c) return fault(std::move(c.error().message));
      out_.component = *c;
    }
  }

  Rules rules_;
  Setting out_;
  std::optional<DataShape> shape_;
  std::optional<std::string> kind_error_;
  std::optional<std::string> data_error_;
  bool kind_taken_ = false;
  bool array_ = false;
  std::size_t given_ = 0;  // array form: elements after the kind
  std::uint64_t seen_ = 0;  // object form: data fields met
};

// A setting from content already read whole: a JSON value's object or
// array, or the storage notation's content.
SerialResult<Setting> setting_from_members(const JsonObject& members) {
  SettingBuilder b(Rules{});
  std::optional<Node> kind;
  if (const JsonValue* value = members.find("kind")) kind = node_of(*value, 0);
  b.take_kind(kind ? &*kind : nullptr);
  for (const JsonMember& m : members) {
    if (!b.wants_member()) break;
    if (m.key != "kind") b.member(string_node(m.key), node_of(m.value, 1));
  }
  return b.finish();
}

template <class Element>
SerialResult<Setting> setting_from_elements(const std::vector<Element>& elements, Rules rules) {
  SettingBuilder b(rules);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i == 0) {
      b.take_first_element(node_of(elements[0], 0));
    } else if (b.wants_element()) {
      b.element(node_of(elements[i], 1));
    } else {
      b.skipped_element();
    }
  }
  return b.finish();
}

SerialResult<Setting> setting_from_content(const NotationContent& content) {
  using K = NotationContent::Kind;
  const Rules rules{true};
  const NotationContent* some = &content;
  while (some->kind == K::Some) some = &some->elements.front();
  const NotationContent& c = *some;
  if (c.kind == K::Seq) return setting_from_elements(c.elements, rules);
  if (c.kind != K::Map && c.kind != K::Struct) {
    return serial_fail(type_error(node_of(c, 0), SETTING_DESCRIPTION));
  }
  std::unordered_set<std::string_view> keys;
  const NotationContent* kind_value = nullptr;
  for (std::size_t e = 0; e < c.keys.size(); ++e) {
    const NotationContent& key = c.keys[e];
    if (key.kind != K::String && key.kind != K::Identifier) continue;
    if (!keys.insert(key.text).second) return serial_fail(duplicate_field_message(key.text));
    if (key.text == "kind") kind_value = &c.values[e];
  }
  SettingBuilder b(rules);
  std::optional<Node> kind;
  if (kind_value) kind = node_of(*kind_value, 0);
  b.take_kind(kind ? &*kind : nullptr);
  for (std::size_t e = 0; e < c.keys.size() && b.wants_member(); ++e) {
    Node key = node_of(c.keys[e], 0);
    if (key.kind == Node::Kind::String && key.text == "kind") continue;
    b.member(key, node_of(c.values[e], 1));
  }
  return b.finish();
}

}  // namespace

Setting setting_of(SettingKind kind) {
  return Setting{kind, 0, Component::Hue};
}
Setting wheel_setting(std::uint8_t zone, Component c) {
  return Setting{SettingKind::Wheel, zone, c};
}
Setting curve_setting(std::uint8_t channel) {
  return Setting{SettingKind::Curve, channel, Component::Hue};
}
Setting mixer_setting(std::uint8_t band, Component c) {
  return Setting{SettingKind::Mixer, band, c};
}

bool setting_kind_has_data(SettingKind kind) {
  return shape_of(kind).has_value();
}

std::string_view setting_kind_name(SettingKind kind) {
  return KIND_NAMES[static_cast<std::size_t>(kind)];
}
std::string_view component_name(Component component) {
  return COMPONENT_NAMES[static_cast<std::size_t>(component)];
}

SerialResult<SettingKind> identify_setting_kind(std::string_view name) {
  for (std::size_t i = 0; i < KIND_NAMES.size(); ++i) {
    if (KIND_NAMES[i] == name) return static_cast<SettingKind>(i);
  }
  return serial_fail(unknown_variant(name, KIND_NAMES.data(), KIND_NAMES.size()));
}

SerialResult<Component> identify_component(std::string_view name) {
  for (std::size_t i = 0; i < COMPONENT_NAMES.size(); ++i) {
    if (COMPONENT_NAMES[i] == name) return static_cast<Component>(i);
  }
  return serial_fail(unknown_variant(name, COMPONENT_NAMES.data(), COMPONENT_NAMES.size()));
}

SerialResult<std::size_t> identify_wheel_setting_field(std::string_view name) {
  return identify_field(name, WHEEL_FIELDS.data(), WHEEL_FIELDS.size());
}
SerialResult<std::size_t> identify_curve_setting_field(std::string_view name) {
  return identify_field(name, CURVE_FIELDS.data(), CURVE_FIELDS.size());
}
SerialResult<std::size_t> identify_mixer_setting_field(std::string_view name) {
  return identify_field(name, MIXER_FIELDS.data(), MIXER_FIELDS.size());
}

// ---- JSON text ----------------------------------------------------------------

void write_json_component_field(JsonWriter& writer, std::string_view key, Component component) {
  writer.key(key);
  writer.string_value(component_name(component));
}

void write_setting_json(JsonWriter& w, const Setting& s) {
  w.begin_object();
  w.key("kind");
  w.string_value(setting_kind_name(s.kind));
  if (auto shape = shape_of(s.kind)) {
    w.key(shape->names[0]);
    w.u64_value(s.index);
    if (shape->count == 2) write_json_component_field(w, "component", s.component);
  }
  w.end_object();
}

void write_included_json(JsonWriter& writer, std::string_view key, const IncludedSet& included) {
  writer.key(key);
  Codec<IncludedSet>::write_json(writer, included);
}

namespace {

// A value inside a setting, read for its node: a scalar whole, a container
// skipped, except that a map is walked for its entries' count and, `depth`
// levels down, its first entry. An object that names a key twice keeps
// both entries, so a component map such as {"hue":null,"hue":null} is seen
// to hold two.
SerialResult<Node> read_json_node(JsonReader& r, int depth) {
  const int c = r.peek();
  Node n;
  if (c == '[' || (c == '{' && depth == 0)) {
    QUORL_SERIAL_CHECK(r.skip_value());
    n.kind = c == '[' ? Node::Kind::Seq : Node::Kind::Map;
    return n;
  }
  if (c != '{') {
    QUORL_SERIAL_TRY(scalar, r.read_value());
    return node_of(scalar, 0);
  }
  QUORL_SERIAL_CHECK(r.enter());
  r.advance();
  n.kind = Node::Kind::Map;
  std::string key;
  for (bool first = true;; first = false) {
    QUORL_SERIAL_TRY(more, r.next_key(first, key));
    if (!more) break;
    QUORL_SERIAL_CHECK(r.read_colon());
    if (n.entries++ == 0) {
      n.first.push_back(string_node(std::move(key)));
      QUORL_SERIAL_TRY(value, read_json_node(r, depth - 1));
      n.first.push_back(std::move(value));
    } else {
      QUORL_SERIAL_CHECK(r.skip_value());
    }
  }
  r.leave();
  return n;
}

// The names a setting's members may have, each refused when repeated.
constexpr std::array<std::string_view, 5> SETTING_KEYS = {"kind", "zone", "component", "channel",
                                                          "band"};

int setting_key_index(std::string_view key) {
  for (std::size_t i = 0; i < SETTING_KEYS.size(); ++i) {
    if (SETTING_KEYS[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// One pass over the members of a setting object, from right after its '{'
// (`members`) through its '}'. Without `kind` yet, members are skipped until
// it comes; true means it came after others, which the caller then reads
// again, knowing it. A repeated key fails where it stands; every other
// fault waits in the builder.
SerialResult<bool> read_setting_members(JsonReader& r, std::size_t members,
                                        std::optional<Node>& kind, SettingBuilder& b,
                                        detail::SeenKeys& others) {
  const bool known = kind.has_value();
  if (known) b.take_kind(&*kind);
  unsigned named = 0;
  std::string key;
  for (bool first = true;; first = false) {
    QUORL_SERIAL_TRY(more, r.next_key(first, key));
    if (!more) break;
    const int index = setting_key_index(key);
    if (index >= 0) {
      if (named >> index & 1u) return serial_fail(r.error_here(duplicate_field_message(key)));
      named |= 1u << index;
    } else if (others.add(key, {r.key_start(), r.offset()})) {
      QUORL_SERIAL_CHECK(detail::check_held_keys(r, members, others, false, {}));
    }
    QUORL_SERIAL_CHECK(r.read_colon());
    if (index == 0 && !known) {
      QUORL_SERIAL_TRY(value, read_json_node(r, 0));
      kind = std::move(value);
      if (!first) return true;
      b.take_kind(&*kind);
    } else if (index != 0 && kind && b.wants_member()) {
      QUORL_SERIAL_TRY(value, read_json_node(r, 1));
      b.member(string_node(key), value);
    } else {
      QUORL_SERIAL_CHECK(r.skip_value());
    }
  }
  if (!kind) b.take_kind(nullptr);
  return false;
}

// The kind as it comes: the editor writes it first, so a setting is read in
// one pass; when other members come before it, they are skipped until it
// does and read once more after it, so that at most the element's own text
// is read twice and nothing of it is kept.
SerialResult<Setting> read_setting_object(JsonReader& r) {
  QUORL_SERIAL_CHECK(r.enter());
  r.advance();
  const std::size_t members = r.offset();
  SettingBuilder b(Rules{});
  std::optional<Node> kind;
  for (;;) {
    detail::SeenKeys others;
    const SerialResult<bool> again = read_setting_members(r, members, kind, b, others);
    // A repeat held back comes before whatever ended the pass.
    QUORL_SERIAL_CHECK(detail::check_held_keys(r, members, others, true, {}));
    QUORL_SERIAL_CHECK(again);
    if (!*again) break;
    r.seek(members);
  }
  r.leave();
  auto s = b.finish();
  if (!s) return serial_fail(r.error_here(s.error().message));
  return *s;
}

SerialResult<Setting> read_setting_array(JsonReader& r) {
  QUORL_SERIAL_CHECK(r.enter());
  r.advance();
  SettingBuilder b(Rules{});
  for (bool first = true;; first = false) {
    QUORL_SERIAL_TRY(more, r.next_element(first));
    if (!more) break;
    if (first) {
      QUORL_SERIAL_TRY(kind, read_json_node(r, 0));
      b.take_first_element(kind);
    } else if (b.wants_element()) {
      QUORL_SERIAL_TRY(value, read_json_node(r, 1));
      b.element(value);
    } else {
      QUORL_SERIAL_CHECK(r.skip_value());
      b.skipped_element();
    }
  }
  r.leave();
  auto s = b.finish();
  if (!s) return serial_fail(r.error_here(s.error().message));
  return *s;
}

}  // namespace

SerialResult<Setting> read_setting_json(JsonReader& r) {
  const int c = r.peek();
  if (c == '{') return read_setting_object(r);
  if (c == '[') return read_setting_array(r);
  return serial_fail(r.invalid_type(SETTING_DESCRIPTION));
}

SerialResult<IncludedSet> read_included_json(JsonReader& reader) {
  IncludedSet set;
  QUORL_SERIAL_CHECK(Codec<IncludedSet>::read_json(reader, set));
  return set;
}

// ---- JSON value ----------------------------------------------------------------

JsonValue setting_to_value(const Setting& s) {
  JsonObject o;
  o.set("kind", JsonValue(setting_kind_name(s.kind)));
  if (auto shape = shape_of(s.kind)) {
    o.set(std::string(shape->names[0]), JsonValue(std::uint64_t{s.index}));
    if (shape->count == 2) o.set("component", JsonValue(component_name(s.component)));
  }
  return JsonValue(std::move(o));
}

JsonValue included_to_value(const IncludedSet& included) {
  JsonArray a;
  for (const Setting& s : included) a.push_back(setting_to_value(s));
  return JsonValue(std::move(a));
}

SerialResult<Setting> setting_from_value(const JsonValue& value) {
  if (const JsonObject* members = value.as_object()) return setting_from_members(*members);
  if (const JsonArray* elements = value.as_array()) {
    return setting_from_elements(*elements, Rules{});
  }
  return serial_fail(type_error(node_of(value, 0), SETTING_DESCRIPTION));
}

Result<IncludedSet> included_from_value(const JsonValue& value) {
  return to_result(from_json_value<IncludedSet>(value));
}

// ---- Storage notation -------------------------------------------------------------

void write_component_notation(NotationWriter& writer, Component component) {
  writer.identifier(component_name(component));
}

void write_stored_setting_kind(NotationWriter& w, SettingKind kind) {
  w.field("kind");
  w.string_value(setting_kind_name(kind));
}

Status write_setting_notation(NotationWriter& w, const Setting& s) {
  QUORL_SERIAL_CHECK(w.begin_record());
  write_stored_setting_kind(w, s.kind);
  if (auto shape = shape_of(s.kind)) {
    w.field(shape->names[0]);
    w.u64_value(s.index);
    if (shape->count == 2) {
      w.field("component");
      write_component_notation(w, s.component);
    }
  }
  w.end_record();
  return {};
}

Status write_included_notation(NotationWriter& w, const IncludedSet& included) {
  QUORL_SERIAL_CHECK(w.begin_list());
  for (const Setting& s : included) QUORL_SERIAL_CHECK(write_setting_notation(w, s));
  w.end_list();
  return {};
}

SerialResult<Setting> read_stored_setting(NotationReader& r) {
  QUORL_SERIAL_TRY(content, r.read_content());
  auto s = setting_from_content(content);
  if (!s) return serial_fail(r.error_here(s.error().message));
  return *s;
}

SerialResult<IncludedSet> read_included_notation(NotationReader& reader) {
  IncludedSet set;
  QUORL_SERIAL_CHECK(Codec<IncludedSet>::read_notation(reader, set));
  return set;
}

SerialResult<Component> read_component_content(const NotationContent& content) {
  return component_of(node_of(content, 1), Rules{true});
}

}  // namespace quorl

namespace quorl::serial {

Status Codec<Setting>::read_json(JsonReader& r, Setting& out) {
  QUORL_SERIAL_TRY(s, read_setting_json(r));
  out = s;
  return {};
}

Status Codec<Setting>::from_value(const JsonValue& v, Setting& out) {
  QUORL_SERIAL_TRY(s, setting_from_value(v));
  out = s;
  return {};
}

Status Codec<Setting>::read_notation(NotationReader& r, Setting& out) {
  QUORL_SERIAL_TRY(s, read_stored_setting(r));
  out = s;
  return {};
}

// Each element goes into the set as it is read: a list that names the same
// few settings millions of times costs the set, not the list.
Status Codec<IncludedSet>::read_json(JsonReader& r, IncludedSet& out) {
  if (r.peek() != '[') return serial_fail(r.invalid_type(description));
  QUORL_SERIAL_CHECK(r.enter());
  r.advance();
  IncludedSet set;
  for (bool first = true;; first = false) {
    QUORL_SERIAL_TRY(more, r.next_element(first));
    if (!more) break;
    QUORL_SERIAL_TRY(s, read_setting_json(r));
    set.insert(s);
  }
  r.leave();
  out = std::move(set);
  return {};
}

Status Codec<IncludedSet>::from_value(const JsonValue& v, IncludedSet& out) {
  const JsonArray* elements = v.as_array();
  if (!elements) return value_type_error(v, description);
  IncludedSet set;
  for (const JsonValue& element : *elements) {
    QUORL_SERIAL_TRY(s, setting_from_value(element));
    set.insert(s);
  }
  out = std::move(set);
  return {};
}

Status Codec<IncludedSet>::read_notation(NotationReader& r, IncludedSet& out) {
  QUORL_SERIAL_CHECK(r.begin_list());
  IncludedSet set;
  for (bool first = true;; first = false) {
    QUORL_SERIAL_TRY(more, r.next_element(first, ']'));
    if (!more) break;
    QUORL_SERIAL_TRY(s, read_stored_setting(r));
    set.insert(s);
  }
  out = std::move(set);
  return {};
}

void Codec<IncludedSet>::write_json(JsonWriter& w, const IncludedSet& v) {
  w.begin_array();
  for (const Setting& s : v) write_setting_json(w, s);
  w.end_array();
}

}  // namespace quorl::serial
