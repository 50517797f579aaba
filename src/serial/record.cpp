#include "serial/record.h"

#include <algorithm>
#include <cfloat>

#include "serial/number_format.h"
#include "serial/utf8.h"

namespace quorl::serial {

std::string found_text(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Number:
      if (auto* u = v.u64_if()) return found_unsigned(*u);
      if (auto* i = v.i64_if()) return found_integer(*i);
      return found_float(*v.f64_if());
    case JsonValue::Kind::String: return found_string(*v.as_string());
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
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

Status Codec<std::filesystem::path>::read_notation(NotationReader& r,
                                                   std::filesystem::path& out) {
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
