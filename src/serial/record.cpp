#include "serial/record.h"

#include <algorithm>
#include <cfloat>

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
