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

// One element read whole, from either JSON or the storage notation.
struct Node {
  enum class Kind { Null, Unit, Bool, Unsigned, Signed, Float, String, Char, Seq, Map };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string text;
  bool bare = false;  // a String that was written as a bare name
  std::vector<Node> elements;
  std::vector<Node> keys;  // a map's entries: keys[i]: values[i]
  std::vector<Node> values;
};

Node node_of(const JsonValue& v) {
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
      for (const JsonValue& e : *v.as_array()) n.elements.push_back(node_of(e));
      break;
    case JsonValue::Kind::Object:
      n.kind = Node::Kind::Map;
      for (const JsonMember& m : *v.as_object()) {
        Node key;
        key.kind = Node::Kind::String;
        key.text = m.key;
        n.keys.push_back(std::move(key));
        n.values.push_back(node_of(m.value));
      }
      break;
  }
  return n;
}

Node node_of(const NotationContent& c) {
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
      return node_of(c.elements.front());
    case K::Seq:
      n.kind = Node::Kind::Seq;
      for (const NotationContent& e : c.elements) n.elements.push_back(node_of(e));
      break;
    case K::Map:
    case K::Struct:
      n.kind = Node::Kind::Map;
      for (std::size_t i = 0; i < c.keys.size(); ++i) {
        n.keys.push_back(node_of(c.keys[i]));
        n.values.push_back(node_of(c.values[i]));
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

tl::unexpected<SerialError> type_error(const Node& n, std::string_view expected) {
  return serial_fail(invalid_type_message(found(n), expected));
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
  return type_error(n, "variant identifier");
}

SerialResult<std::uint8_t> u8_of(const Node& n) {
  if (n.kind == Node::Kind::Unsigned) {
    if (n.u > 255) return serial_fail(invalid_value_message(found_unsigned(n.u), "u8"));
    return static_cast<std::uint8_t>(n.u);
  }
  if (n.kind == Node::Kind::Signed)
    return serial_fail(invalid_value_message(found_integer(n.i), "u8"));
  return type_error(n, "u8");
}

SerialResult<Component> component_of(const Node& n, Rules rules) {
  if (n.kind == Node::Kind::String) return identify_component(n.text);
  if (n.kind != Node::Kind::Map) return type_error(n, "string or map");
  if (n.keys.size() != 1) {
    return serial_fail(invalid_value_message("map", "map with a single key"));
  }
  const Node& key = n.keys.front();
  const Node& value = n.values.front();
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
    return type_error(key, "variant identifier");
  }
  if (value.kind != Node::Kind::Null && value.kind != Node::Kind::Unit) {
    return type_error(value, "unit");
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

// Field `index` of the kind's data from its node.
Status read_data_field(SettingKind kind, std::size_t index, const Node& n, Setting& out,
                       Rules rules) {
  if (index == 0) {
    QUORL_SERIAL_TRY(v, u8_of(n));
    out.index = v;
  } else {
    QUORL_SERIAL_TRY(c, component_of(n, rules));
    out.component = c;
  }
  (void)kind;
  return {};
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

SerialResult<Setting> setting_of_node(const Node& n, Rules rules) {
  Setting out;
  if (n.kind == Node::Kind::Map) {
    const Node* kind_node = nullptr;
    std::unordered_set<std::string_view> keys;
    for (std::size_t e = 0; e < n.keys.size(); ++e) {
      const Node& key = n.keys[e];
      const Node& value = n.values[e];
      if (key.kind == Node::Kind::String) {
        if (!keys.insert(key.text).second) return serial_fail(duplicate_field_message(key.text));
        if (key.text == "kind") kind_node = &value;
      }
    }
    if (!kind_node) return serial_fail(missing_field_message("kind"));
    QUORL_SERIAL_TRY(kind, kind_of(*kind_node, rules));
    out.kind = kind;
    const auto shape = shape_of(kind);
    if (!shape) return out;
    std::uint64_t seen = 0;
    for (std::size_t e = 0; e < n.keys.size(); ++e) {
      const Node& key = n.keys[e];
      const Node& value = n.values[e];
      std::size_t index = 0;
      if (key.kind == Node::Kind::String) {
        if (key.text == "kind") continue;
        QUORL_SERIAL_TRY(i, identify_field(key.text, shape->names, shape->count));
        index = i;
      } else if (rules.indexes && key.kind == Node::Kind::Unsigned) {
        if (key.u >= shape->count) {
          return serial_fail(invalid_value_message(
              found_unsigned(key.u),
              shape->count == 1 ? "field index 0 <= i < 1" : "field index 0 <= i < 2"));
        }
        index = key.u;
      } else {
        return type_error(key, "field identifier");
      }
      if (seen >> index & 1u) return serial_fail(duplicate_field_message(shape->names[index]));
      seen |= std::uint64_t{1} << index;
      QUORL_SERIAL_CHECK(read_data_field(kind, index, value, out, rules));
    }
    for (std::size_t i = 0; i < shape->count; ++i) {
      if (!(seen >> i & 1u)) return serial_fail(missing_field_message(shape->names[i]));
    }
    return out;
  }
  if (n.kind == Node::Kind::Seq) {
    if (n.elements.empty()) return serial_fail(missing_field_message("kind"));
    QUORL_SERIAL_TRY(kind, kind_of(n.elements.front(), rules));
    out.kind = kind;
    const std::size_t given = n.elements.size() - 1;
    const auto shape = shape_of(kind);
    const std::size_t wanted = shape ? shape->count : 0;
    if (given < wanted) {
      return serial_fail(invalid_length_message(given, shape->length_description));
    }
    for (std::size_t i = 0; i < wanted; ++i) {
      QUORL_SERIAL_CHECK(read_data_field(kind, i, n.elements[i + 1], out, rules));
    }
    if (given > wanted) {
      return serial_fail(invalid_length_message(given, elements_in_sequence(wanted)));
    }
    return out;
  }
  return type_error(n, SETTING_DESCRIPTION);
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

// One value of JSON text read whole, every member kept: unlike a JsonValue,
// an object that names a key twice keeps both entries, so a component map
// such as {"hue":null,"hue":null} is seen to hold two. A repeated key of the
// setting itself fails at once, where the key stands.
SerialResult<Node> read_json_node(JsonReader& r, bool setting_level) {
  const int c = r.peek();
  if (c != '[' && c != '{') {
    QUORL_SERIAL_TRY(scalar, r.read_value());
    return node_of(scalar);
  }
  QUORL_SERIAL_CHECK(r.enter());
  r.advance();
  Node n;
  if (c == '[') {
    n.kind = Node::Kind::Seq;
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_element(first));
      if (!more) break;
      QUORL_SERIAL_TRY(element, read_json_node(r, false));
      n.elements.push_back(std::move(element));
    }
  } else {
    n.kind = Node::Kind::Map;
    std::unordered_set<std::string> seen;
    std::string key;
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_key(first, key));
      if (!more) break;
      if (setting_level && !seen.insert(key).second) {
        return serial_fail(r.error_here(duplicate_field_message(key)));
      }
      QUORL_SERIAL_CHECK(r.read_colon());
      QUORL_SERIAL_TRY(value, read_json_node(r, false));
      Node name;
      name.kind = Node::Kind::String;
      name.text = key;
      n.keys.push_back(std::move(name));
      n.values.push_back(std::move(value));
    }
  }
  r.leave();
  return n;
}

}  // namespace

SerialResult<Setting> read_setting_json(JsonReader& r) {
  const int c = r.peek();
  if (c != '{' && c != '[') return serial_fail(r.invalid_type(SETTING_DESCRIPTION));
  QUORL_SERIAL_TRY(whole, read_json_node(r, true));
  auto s = setting_of_node(whole, Rules{});
  if (!s) return serial_fail(r.error_here(s.error().message));
  return *s;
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
  return setting_of_node(node_of(value), Rules{});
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
  auto s = setting_of_node(node_of(content), Rules{true});
  if (!s) return serial_fail(r.error_here(s.error().message));
  return *s;
}

SerialResult<IncludedSet> read_included_notation(NotationReader& reader) {
  IncludedSet set;
  QUORL_SERIAL_CHECK(Codec<IncludedSet>::read_notation(reader, set));
  return set;
}

SerialResult<Component> read_component_content(const NotationContent& content) {
  return component_of(node_of(content), Rules{true});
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

Status Codec<IncludedSet>::read_json(JsonReader& r, IncludedSet& out) {
  std::vector<Setting> list;
  QUORL_SERIAL_CHECK(Codec<std::vector<Setting>>::read_json(r, list));
  out = IncludedSet(list.begin(), list.end());
  return {};
}

Status Codec<IncludedSet>::from_value(const JsonValue& v, IncludedSet& out) {
  std::vector<Setting> list;
  QUORL_SERIAL_CHECK(Codec<std::vector<Setting>>::from_value(v, list));
  out = IncludedSet(list.begin(), list.end());
  return {};
}

Status Codec<IncludedSet>::read_notation(NotationReader& r, IncludedSet& out) {
  std::vector<Setting> list;
  QUORL_SERIAL_CHECK(Codec<std::vector<Setting>>::read_notation(r, list));
  out = IncludedSet(list.begin(), list.end());
  return {};
}

void Codec<IncludedSet>::write_json(JsonWriter& w, const IncludedSet& v) {
  w.begin_array();
  for (const Setting& s : v) write_setting_json(w, s);
  w.end_array();
}

}  // namespace quorl::serial
