// The JSON value tree: null, boolean, number, string, array, object.
//
// A number keeps one of three forms: unsigned 64-bit (a non-negative integer),
// signed 64-bit (a negative integer) or a double; it is never NaN or infinite
// (a non-finite double becomes null). An object holds each key once and keeps
// its members in ascending byte order of the key, whatever the insertion
// order. Plain value type; a value is owned by whoever holds it and may move
// between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorl::serial {

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;

// Members sorted by key bytes; each key at most once.
class JsonObject {
 public:
  using iterator = std::vector<JsonMember>::iterator;
  using const_iterator = std::vector<JsonMember>::const_iterator;

  JsonObject();
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  ~JsonObject();

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Inserts or replaces; returns the stored value.
  JsonValue& set(std::string key, JsonValue value);
  bool erase(std::string_view key);

  // Builds from members in any order; of repeated keys the last one stays.
  static JsonObject from_members(std::vector<JsonMember> members);

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  std::vector<JsonMember> members_;
};

class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  enum class NumberKind { U64, I64, F64 };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : data_(b) {}
  JsonValue(std::uint64_t n) : data_(n) {}
  JsonValue(std::uint32_t n) : data_(std::uint64_t{n}) {}
  // A non-negative integer takes the unsigned form, as the reader gives it.
  JsonValue(std::int64_t n) {
    if (n >= 0) {
      data_ = static_cast<std::uint64_t>(n);
    } else {
      data_ = n;
    }
  }
  JsonValue(int n) : JsonValue(static_cast<std::int64_t>(n)) {}
  // NaN and the infinities become null.
  JsonValue(double d);
  JsonValue(float f) : JsonValue(static_cast<double>(f)) {}
  JsonValue(std::string s) : data_(std::move(s)) {}
  JsonValue(std::string_view s) : data_(std::string(s)) {}
  JsonValue(const char* s) : data_(std::string(s)) {}
  JsonValue(JsonArray a) : data_(std::move(a)) {}
  JsonValue(JsonObject o) : data_(std::move(o)) {}

  Kind kind() const;
  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return std::holds_alternative<std::string>(data_); }
  bool is_array() const { return std::holds_alternative<JsonArray>(data_); }
  bool is_object() const { return std::holds_alternative<JsonObject>(data_); }
  // Only for numbers.
  NumberKind number_kind() const;

  // Null pointer / nullopt when the value has another kind.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&data_); }
  JsonArray* as_array() { return std::get_if<JsonArray>(&data_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&data_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&data_); }
  // The exact number in that form, when it has one.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Any number, converted to double.
  std::optional<double> as_f64() const;
  // The stored representation, without conversion.
  const std::uint64_t* u64_if() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* i64_if() const { return std::get_if<std::int64_t>(&data_); }
  const double* f64_if() const { return std::get_if<double>(&data_); }

  // Member lookup on an object; null pointer otherwise.
  const JsonValue* find(std::string_view key) const;

  // Same kind and same content; numbers of different forms differ (1 != 1.0).
  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
               JsonObject>
      data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember& a, const JsonMember& b) = default;
};

// Defined here, where JsonMember is complete.
inline JsonObject::JsonObject() = default;
inline JsonObject::JsonObject(const JsonObject&) = default;
inline JsonObject::JsonObject(JsonObject&&) noexcept = default;
inline JsonObject& JsonObject::operator=(const JsonObject&) = default;
inline JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
inline JsonObject::~JsonObject() = default;
inline std::size_t JsonObject::size() const {
  return members_.size();
}
inline bool JsonObject::empty() const {
  return members_.empty();
}
inline JsonObject::const_iterator JsonObject::begin() const {
  return members_.begin();
}
inline JsonObject::const_iterator JsonObject::end() const {
  return members_.end();
}
inline JsonObject::iterator JsonObject::begin() {
  return members_.begin();
}
inline JsonObject::iterator JsonObject::end() {
  return members_.end();
}
inline bool operator==(const JsonObject& a, const JsonObject& b) {
  return a.members_ == b.members_;
}

}  // namespace quorl::serial
