/*
 * Builds, reads and edits a tree of JSON values. The active alternative of a variant decides a
 * value's kind, so the accessors test that alternative and convert only between number forms.
 * Objects are flat vectors sorted by key: lookup, insertion and removal use the same binary
 * search, and the bulk builder sorts once before dropping repeats. A vector out of order would
 * make those searches miss keys.
 */
#include "serial/json_value.h"

#include <algorithm>
#include <cmath>

namespace quorl::serial {

// A non-finite number assigns nothing, which leaves the variant on its first alternative, null.
JsonValue::JsonValue(double d) {
  if (std::isfinite(d)) data_ = d;
}

JsonValue::Kind JsonValue::kind() const {
  // The cases are positions in the variant's type list, so reordering the alternatives there means
  // renumbering here; 2, 3 and 4 are the three number forms.
  switch (data_.index()) {
    case 0:
      return Kind::Null;
    case 1:
      return Kind::Bool;
    case 2:
    case 3:
    case 4:
      return Kind::Number;
    case 5:
      return Kind::String;
    case 6:
      return Kind::Array;
    default:
      return Kind::Object;
  }
}

JsonValue::NumberKind JsonValue::number_kind() const {
  if (std::holds_alternative<std::uint64_t>(data_)) return NumberKind::U64;
  if (std::holds_alternative<std::int64_t>(data_)) return NumberKind::I64;
  return NumberKind::F64;
}

std::optional<std::uint64_t> JsonValue::as_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::as_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&data_)) {
    // 9223372036854775807 still converts, while 9223372036854775808 has no signed form and yields
    // nullopt.
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<double> JsonValue::as_f64() const {
  if (auto* d = std::get_if<double>(&data_)) return *d;
  // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  return std::nullopt;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const JsonObject* o = as_object();
  return o ? o->find(key) : nullptr;
}

namespace {
struct KeyLess {
  bool operator()(const JsonMember& m, std::string_view key) const { return m.key < key; }
};
}  // namespace

const JsonValue* JsonObject::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

JsonValue& JsonObject::set(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  // The search result marks the sorted place for the new member. The key is moved only now, after
  // its last comparison.
  return members_.insert(it, JsonMember{std::move(key), std::move(value)})->value;
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

JsonObject JsonObject::from_members(std::vector<JsonMember> members) {
  JsonObject o;
  // Stable, so that among repeated keys the last one can be kept.
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  o.members_.reserve(members.size());
  for (auto& m : members) {
    // Sorting has put equal keys side by side, so comparing with the last kept member is enough:
    // a=1, b=2, a=3 sorts to a=1, a=3, b=2 and ends as a=3, b=2.
    if (!o.members_.empty() && o.members_.back().key == m.key) {
      o.members_.back().value = std::move(m.value);
    } else {
      o.members_.push_back(std::move(m));
    }
  }
  return o;
}

}  // namespace quorl::serial
