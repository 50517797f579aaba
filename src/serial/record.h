// The record layer: a record declares its fields once and is read and written
// in JSON text, JSON values and the storage notation with the same rules.
//
// Rules, in every notation: a field's key is its name; writers write every
// field in declaration order; a repeated key fails ("duplicate field `k`"),
// also for keys that are skipped; a missing key takes the field's default
// (MissingFields::Default) or fails ("missing field `k`") unless the field
// was declared with optional_field (MissingFields::Required; with
// keyed_optional_field only the object form may leave it out); an unknown key
// is skipped with its well-formed value (UnknownKeys::Ignore) or fails
// ("unknown field `k`, expected one of `a`, `b`, ..."). The JSON readers also
// take the array form: the field values in declaration order. The storage
// notation takes only the keyed form, optionally preceded by the record's
// name. Values are read into a default-constructed record and handed out only
// when the whole read succeeded.
//
// Declaring a record (in the record's own module, at namespace scope):
//
//   template <>
//   struct quorl::serial::Schema<Fingerprint> {
//     static constexpr std::string_view description = "struct Fingerprint";
//     static constexpr std::string_view length_description =
//         "struct Fingerprint with 2 elements";      // only for Required
//     static constexpr MissingFields missing = MissingFields::Required;
//     static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
//     static constexpr auto fields = std::make_tuple(
//         field("length", &Fingerprint::length),
//         field("modified", &Fingerprint::modified));  // a std::pair: "a tuple of size 2"
//   };
//
// and then read_json_text<Fingerprint>(text), from_json_value<Fingerprint>(v),
// read_notation_text<Fingerprint>(text), write_json_text(fp), to_json_value(fp),
// write_notation_text(fp), or, inside another record's reader or writer,
// Codec<Fingerprint>::read_json(reader, out) and its relatives.
//
// A list field may declare the most elements its record allows:
// field("photos", &R::photos).at_most(10000). JSON readings (text and value)
// keep one element more than that, so that the record's own check still
// refuses it in its turn, and skip the elements after it, whose text must
// still be well-formed JSON but whose content is not looked at: the list
// costs no more than its limit, and the reading goes on to its end, so that
// whatever the document's other members hold is judged as before. The
// storage notation keeps every element.
//
// A field whose value needs its own rules names a codec:
// field<MyCodec>("key", &R::member). A codec is a struct with
//   static constexpr std::string_view description;       // "f32", "u8", ...
//   static Status read_json(JsonReader&, T&);
//   static Status from_value(const JsonValue&, T&);       // errors without position
//   static Status read_notation(NotationReader&, T&);
//   static void write_json(JsonWriter&, const T&);       // may set_error on the writer
//   static JsonValue to_value(const T&);
//   static Status write_notation(NotationWriter&, const T&);
// Codecs exist for bool, float, double, the unsigned integers, int64,
// enums without data (UnitEnumCodec), JsonValue (any value kept whole),
// std::string, std::filesystem::path (PathCodec semantics), std::array<T, N>,
// std::vector<T>, std::optional<T>, std::pair<A, B> and declared records;
// SizeCodec names a size or index ("usize").
//
// Everything here is pure and runs on the caller's thread.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "serial/error.h"
#include "serial/json_reader.h"
#include "serial/json_value.h"
#include "serial/json_writer.h"
#include "serial/notation.h"

namespace quorl::serial {

enum class MissingFields { Default, Required };
enum class UnknownKeys { Ignore, Refuse };

// Specialised for each record.
template <class T>
struct Schema;

template <class T, class Enable = void>
struct Codec;

template <class T>
concept Declared = requires {
  Schema<T>::description;
  Schema<T>::fields;
};

// A list field without a limit of its own.
inline constexpr std::size_t NO_LIST_LIMIT = static_cast<std::size_t>(-1);

// A codec whose JSON readers take a limit on the elements kept.
template <class C>
concept Limitable = requires { requires C::limitable; };

template <class Record, class Member, class C>
struct FieldDef {
  using codec = C;
  using member_type = Member;
  std::string_view key;
  Member Record::*member;
  bool optional;                // may be missing under MissingFields::Required
  bool keyed_optional = false;  // may be missing from the keyed form only
  std::size_t limit = NO_LIST_LIMIT;

  // A list that may hold at most `most` elements: a JSON reading keeps one
  // more, for the check that refuses the record later, and skips the rest,
  // so that a long list costs no more than its limit and its text.
  constexpr FieldDef at_most(std::size_t most) const {
    static_assert(Limitable<C>, "only lists take a limit");
    FieldDef bounded = *this;
    bounded.limit = most;
    return bounded;
  }
};

template <class C = void, class Record, class Member>
constexpr auto field(std::string_view key, Member Record::*member) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<Member>, C>;
  return FieldDef<Record, Member, Chosen>{key, member, false};
}

template <class C = void, class Record, class Member>
constexpr auto optional_field(std::string_view key, Member Record::*member) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<Member>, C>;
  return FieldDef<Record, Member, Chosen>{key, member, true};
}

// Under MissingFields::Required: a field that an object may leave out (it
// takes its default, as an absent option reads as none) but that the array
// form must give, like every field without a default of its own.
template <class C = void, class Record, class Member>
constexpr auto keyed_optional_field(std::string_view key, Member Record::*member) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<Member>, C>;
  return FieldDef<Record, Member, Chosen>{key, member, false, true};
}

// ---- Helpers shared by codecs ---------------------------------------------

// The found text of a value in a type or value error ("null", "integer `3`",
// "floating point `1.5`", "string \"x\"", "sequence", "map").
std::string found_text(const JsonValue& v);
// Nearest 32-bit float, ties to even; beyond the range an infinity of the
// sign, below it a zero of the sign.
float nearest_f32(double d);

inline tl::unexpected<SerialError> value_type_error(const JsonValue& v, std::string_view expected) {
  return serial_fail(invalid_type_message(found_text(v), expected));
}

// ---- Scalar codecs --------------------------------------------------------

template <>
struct Codec<float> {
  static constexpr std::string_view description = "f32";
  static Status read_json(JsonReader& r, float& out) {
    QUORL_SERIAL_TRY(v, r.read_f32(description));
    out = v;
    return {};
  }
  static Status from_value(const JsonValue& v, float& out) {
    auto d = v.as_f64();
    if (!d) return value_type_error(v, description);
    if (auto* u = v.u64_if()) {
      out = static_cast<float>(*u);
    } else if (auto* i = v.i64_if()) {
      out = static_cast<float>(*i);
    } else {
      out = nearest_f32(*d);
    }
    return {};
  }
  static Status read_notation(NotationReader& r, float& out) {
    QUORL_SERIAL_TRY(v, r.read_f32());
    out = v;
    return {};
  }
  static void write_json(JsonWriter& w, float v) { w.f32_value(v); }
  static JsonValue to_value(float v) { return JsonValue(static_cast<double>(v)); }
  static Status write_notation(NotationWriter& w, float v) {
    w.f32_value(v);
    return {};
  }
};

template <>
struct Codec<double> {
  static constexpr std::string_view description = "f64";
  static Status read_json(JsonReader& r, double& out) {
    QUORL_SERIAL_TRY(v, r.read_f64(description));
    out = v;
    return {};
  }
  static Status from_value(const JsonValue& v, double& out) {
    auto d = v.as_f64();
    if (!d) return value_type_error(v, description);
    out = *d;
    return {};
  }
  static Status read_notation(NotationReader& r, double& out) {
    QUORL_SERIAL_TRY(v, r.read_f64());
    out = v;
    return {};
  }
  static void write_json(JsonWriter& w, double v) { w.f64_value(v); }
  static JsonValue to_value(double v) { return JsonValue(v); }
  static Status write_notation(NotationWriter& w, double v);
};

template <>
struct Codec<bool> {
  static constexpr std::string_view description = "a boolean";
  static Status read_json(JsonReader& r, bool& out) {
    QUORL_SERIAL_TRY(v, r.read_bool(description));
    out = v;
    return {};
  }
  static Status from_value(const JsonValue& v, bool& out) {
    const bool* b = v.as_bool();
    if (!b) return value_type_error(v, description);
    out = *b;
    return {};
  }
  static Status read_notation(NotationReader& r, bool& out) {
    QUORL_SERIAL_TRY(v, r.read_bool());
    out = v;
    return {};
  }
  static void write_json(JsonWriter& w, bool v) { w.bool_value(v); }
  static JsonValue to_value(bool v) { return JsonValue(v); }
  static Status write_notation(NotationWriter& w, bool v) {
    w.bool_value(v);
    return {};
  }
};

// Unsigned integers with their range and description.
template <class U, std::uint64_t Max, const std::string_view& Description>
struct UnsignedCodec {
  static constexpr std::string_view description = Description;
  static Status read_json(JsonReader& r, U& out) {
    QUORL_SERIAL_TRY(v, r.read_unsigned(Max, description));
    out = static_cast<U>(v);
    return {};
  }
  static Status from_value(const JsonValue& v, U& out) {
    if (auto* u = v.u64_if()) {
      if (*u > Max) return serial_fail(invalid_value_message(found_unsigned(*u), description));
      out = static_cast<U>(*u);
      return {};
    }
    if (auto* i = v.i64_if()) {
      return serial_fail(invalid_value_message(found_integer(*i), description));
    }
    return value_type_error(v, description);
  }
  static Status read_notation(NotationReader& r, U& out) {
    QUORL_SERIAL_TRY(v, r.read_unsigned(Max));
    out = static_cast<U>(v);
    return {};
  }
  static void write_json(JsonWriter& w, U v) { w.u64_value(v); }
  static JsonValue to_value(U v) { return JsonValue(static_cast<std::uint64_t>(v)); }
  static Status write_notation(NotationWriter& w, U v) {
    w.u64_value(v);
    return {};
  }
};

inline constexpr std::string_view U8_DESCRIPTION = "u8";
inline constexpr std::string_view U16_DESCRIPTION = "u16";
inline constexpr std::string_view U32_DESCRIPTION = "u32";
inline constexpr std::string_view U64_DESCRIPTION = "u64";
inline constexpr std::string_view SIZE_DESCRIPTION = "usize";

template <>
struct Codec<std::uint8_t> : UnsignedCodec<std::uint8_t, 0xFF, U8_DESCRIPTION> {};
template <>
struct Codec<std::uint16_t> : UnsignedCodec<std::uint16_t, 0xFFFF, U16_DESCRIPTION> {};
template <>
struct Codec<std::uint32_t> : UnsignedCodec<std::uint32_t, 0xFFFFFFFFu, U32_DESCRIPTION> {};
template <>
struct Codec<std::uint64_t> : UnsignedCodec<std::uint64_t, UINT64_MAX, U64_DESCRIPTION> {};
// A size or index field: field<SizeCodec>("cursor", &History::cursor).
using SizeCodec = UnsignedCodec<std::size_t, SIZE_MAX, SIZE_DESCRIPTION>;

template <>
struct Codec<std::int64_t> {
  static constexpr std::string_view description = "i64";
  static Status read_json(JsonReader& r, std::int64_t& out) {
    QUORL_SERIAL_TRY(v, r.read_signed(INT64_MIN, INT64_MAX, description));
    out = v;
    return {};
  }
  static Status from_value(const JsonValue& v, std::int64_t& out) {
    if (auto i = v.as_i64()) {
      out = *i;
      return {};
    }
    if (auto* u = v.u64_if()) {
      return serial_fail(invalid_value_message(found_unsigned(*u), description));
    }
    return value_type_error(v, description);
  }
  static Status read_notation(NotationReader& r, std::int64_t& out) {
    QUORL_SERIAL_TRY(v, r.read_signed(INT64_MIN, INT64_MAX));
    out = v;
    return {};
  }
  static void write_json(JsonWriter& w, std::int64_t v) { w.i64_value(v); }
  static JsonValue to_value(std::int64_t v) { return JsonValue(v); }
  static Status write_notation(NotationWriter& w, std::int64_t v) {
    w.i64_value(v);
    return {};
  }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view description = "a string";
  static Status read_json(JsonReader& r, std::string& out) {
    QUORL_SERIAL_TRY(v, r.read_string(description));
    out = std::move(v);
    return {};
  }
  static Status from_value(const JsonValue& v, std::string& out) {
    const std::string* s = v.as_string();
    if (!s) return value_type_error(v, description);
    out = *s;
    return {};
  }
  static Status read_notation(NotationReader& r, std::string& out) {
    QUORL_SERIAL_TRY(v, r.read_string());
    out = std::move(v);
    return {};
  }
  static void write_json(JsonWriter& w, const std::string& v) { w.string_value(v); }
  static JsonValue to_value(const std::string& v) { return JsonValue(v); }
  static Status write_notation(NotationWriter& w, const std::string& v) {
    w.string_value(v);
    return {};
  }
};

// A file path as a UTF-8 string. A path whose name is not UTF-8 cannot be
// written: "path contains invalid UTF-8 characters".
template <>
struct Codec<std::filesystem::path> {
  static constexpr std::string_view description = "path string";
  static constexpr std::string_view WRITE_ERROR = "path contains invalid UTF-8 characters";
  static Status read_json(JsonReader& r, std::filesystem::path& out);
  static Status from_value(const JsonValue& v, std::filesystem::path& out);
  static Status read_notation(NotationReader& r, std::filesystem::path& out);
  static void write_json(JsonWriter& w, const std::filesystem::path& v);
  // A name that is not UTF-8 has its bad bytes replaced by U+FFFD here.
  static JsonValue to_value(const std::filesystem::path& v);
  static Status write_notation(NotationWriter& w, const std::filesystem::path& v);
};

// Any well-formed value kept whole ("any value"), such as the arguments of a
// bridge request. In the storage notation: null as `()`, arrays as lists,
// objects as maps with string keys.
template <>
struct Codec<JsonValue> {
  static constexpr std::string_view description = "any value";
  static Status read_json(JsonReader& r, JsonValue& out) {
    QUORL_SERIAL_TRY(v, r.read_value());
    out = std::move(v);
    return {};
  }
  static Status from_value(const JsonValue& v, JsonValue& out) {
    out = v;
    return {};
  }
  static Status read_notation(NotationReader& r, JsonValue& out);
  static void write_json(JsonWriter& w, const JsonValue& v) { w.value(v); }
  static JsonValue to_value(const JsonValue& v) { return v; }
  static Status write_notation(NotationWriter& w, const JsonValue& v);
};

// ---- Containers -----------------------------------------------------------

template <std::size_t N>
struct ArrayDescription {
  static constexpr auto text = [] {
    std::array<char, 32> a{};
    constexpr std::string_view head = "an array of length ";
    std::size_t i = 0;
    for (char c : head) a[i++] = c;
    char digits[20];
    std::size_t n = 0;
    std::size_t v = N;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) a[i++] = digits[--n];
    return a;
  }();
  static constexpr std::string_view view{text.data(), std::char_traits<char>::length(text.data())};
};

inline constexpr std::string_view FEWER_ELEMENTS = "fewer elements in array";

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  using Element = Codec<T>;
  static constexpr std::string_view description = ArrayDescription<N>::view;
  static Status read_json(JsonReader& r, std::array<T, N>& out) {
    if (r.peek() != '[') return serial_fail(r.invalid_type(description));
    QUORL_SERIAL_CHECK(r.enter());
    r.advance();
    std::array<T, N> value{};
    for (std::size_t i = 0; i < N; ++i) {
      QUORL_SERIAL_TRY(more, r.next_element(i == 0));
      if (!more) return serial_fail(r.error_here(invalid_length_message(i, description)));
      QUORL_SERIAL_CHECK(Element::read_json(r, value[i]));
    }
    QUORL_SERIAL_CHECK(r.end_array_exact());
    r.leave();
    out = std::move(value);
    return {};
  }
  static Status from_value(const JsonValue& v, std::array<T, N>& out) {
    const JsonArray* a = v.as_array();
    if (!a) return value_type_error(v, description);
    std::array<T, N> value{};
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= a->size()) return serial_fail(invalid_length_message(i, description));
      QUORL_SERIAL_CHECK(Element::from_value((*a)[i], value[i]));
    }
    if (a->size() > N) return serial_fail(invalid_length_message(a->size(), FEWER_ELEMENTS));
    out = std::move(value);
    return {};
  }
  static Status read_notation(NotationReader& r, std::array<T, N>& out) {
    QUORL_SERIAL_CHECK(r.begin_group());
    std::array<T, N> value{};
    for (std::size_t i = 0;; ++i) {
      QUORL_SERIAL_TRY(more, r.next_element(i == 0, ')'));
      if (!more) {
        if (i < N) return serial_fail(r.error_here(invalid_length_message(i, description)));
        break;
      }
      if (i == N) return serial_fail(r.error_here(invalid_length_message(i + 1, description)));
      QUORL_SERIAL_CHECK(Element::read_notation(r, value[i]));
    }
    out = std::move(value);
    return {};
  }
  static void write_json(JsonWriter& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& e : v) Element::write_json(w, e);
    w.end_array();
  }
  static JsonValue to_value(const std::array<T, N>& v) {
    JsonArray a;
    a.reserve(N);
    for (const T& e : v) a.push_back(Element::to_value(e));
    return JsonValue(std::move(a));
  }
  static Status write_notation(NotationWriter& w, const std::array<T, N>& v) {
    QUORL_SERIAL_CHECK(w.begin_group());
    for (const T& e : v) QUORL_SERIAL_CHECK(Element::write_notation(w, e));
    w.end_group();
    return {};
  }
};

template <class T>
struct Codec<std::vector<T>> {
  using Element = Codec<T>;
  static constexpr std::string_view description = "a sequence";
  static constexpr bool limitable = true;
  static Status read_json(JsonReader& r, std::vector<T>& out, std::size_t limit = NO_LIST_LIMIT) {
    if (r.peek() != '[') return serial_fail(r.invalid_type(description));
    QUORL_SERIAL_CHECK(r.enter());
    r.advance();
    std::vector<T> value;
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_element(first));
      if (!more) break;
      if (value.size() <= limit) {
        QUORL_SERIAL_CHECK(Element::read_json(r, value.emplace_back()));
      } else {
        QUORL_SERIAL_CHECK(r.skip_value());
      }
    }
    r.leave();
    out = std::move(value);
    return {};
  }
  static Status from_value(const JsonValue& v, std::vector<T>& out,
                           std::size_t limit = NO_LIST_LIMIT) {
    const JsonArray* a = v.as_array();
    if (!a) return value_type_error(v, description);
    // Grown element by element: a long array of junk must not cost a full
    // array of large records before its first element is refused.
    std::vector<T> value;
    for (const JsonValue& element : *a) {
      if (value.size() > limit) break;
      QUORL_SERIAL_CHECK(Element::from_value(element, value.emplace_back()));
    }
    out = std::move(value);
    return {};
  }
  static Status read_notation(NotationReader& r, std::vector<T>& out) {
    QUORL_SERIAL_CHECK(r.begin_list());
    std::vector<T> value;
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_element(first, ']'));
      if (!more) break;
      QUORL_SERIAL_CHECK(Element::read_notation(r, value.emplace_back()));
    }
    out = std::move(value);
    return {};
  }
  static void write_json(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    // A failed or cancelled writing goes through no more of a long list.
    for (const T& e : v) {
      if (w.failed()) break;
      Element::write_json(w, e);
    }
    w.end_array();
  }
  static JsonValue to_value(const std::vector<T>& v) {
    JsonArray a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(Element::to_value(e));
    return JsonValue(std::move(a));
  }
  static Status write_notation(NotationWriter& w, const std::vector<T>& v) {
    QUORL_SERIAL_CHECK(w.begin_list());
    for (const T& e : v) QUORL_SERIAL_CHECK(Element::write_notation(w, e));
    w.end_list();
    return {};
  }
};

// JSON: null or the value. Notation: None or Some(value).
template <class T>
struct Codec<std::optional<T>> {
  using Element = Codec<T>;
  static constexpr std::string_view description = "option";
  static Status read_json(JsonReader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      JsonReader probe = r;
      if (probe.read_value()) {
        r = probe;
        out.reset();
        return {};
      }
    }
    T value{};
    QUORL_SERIAL_CHECK(Element::read_json(r, value));
    out = std::move(value);
    return {};
  }
  static Status from_value(const JsonValue& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    QUORL_SERIAL_CHECK(Element::from_value(v, value));
    out = std::move(value);
    return {};
  }
  static Status read_notation(NotationReader& r, std::optional<T>& out) {
    QUORL_SERIAL_TRY(some, r.begin_option());
    if (!some) {
      out.reset();
      return {};
    }
    T value{};
    QUORL_SERIAL_CHECK(Element::read_notation(r, value));
    QUORL_SERIAL_CHECK(r.end_some());
    out = std::move(value);
    return {};
  }
  static void write_json(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      Element::write_json(w, *v);
    } else {
      w.null_value();
    }
  }
  static JsonValue to_value(const std::optional<T>& v) {
    return v ? Element::to_value(*v) : JsonValue();
  }
  static Status write_notation(NotationWriter& w, const std::optional<T>& v) {
    if (!v) {
      w.none();
      return {};
    }
    QUORL_SERIAL_CHECK(w.begin_some());
    QUORL_SERIAL_CHECK(Element::write_notation(w, *v));
    w.end_some();
    return {};
  }
};

// A pair: a JSON array of exactly 2, a notation group of 2.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view description = "a tuple of size 2";
  static Status read_json(JsonReader& r, std::pair<A, B>& out) {
    if (r.peek() != '[') return serial_fail(r.invalid_type(description));
    QUORL_SERIAL_CHECK(r.enter());
    r.advance();
    std::pair<A, B> value{};
    QUORL_SERIAL_TRY(first, r.next_element(true));
    if (!first) return serial_fail(r.error_here(invalid_length_message(0, description)));
    QUORL_SERIAL_CHECK(Codec<A>::read_json(r, value.first));
    QUORL_SERIAL_TRY(second, r.next_element(false));
    if (!second) return serial_fail(r.error_here(invalid_length_message(1, description)));
    QUORL_SERIAL_CHECK(Codec<B>::read_json(r, value.second));
    QUORL_SERIAL_CHECK(r.end_array_exact());
    r.leave();
    out = std::move(value);
    return {};
  }
  static Status from_value(const JsonValue& v, std::pair<A, B>& out) {
    const JsonArray* a = v.as_array();
    if (!a) return value_type_error(v, description);
    std::pair<A, B> value{};
    if (a->empty()) return serial_fail(invalid_length_message(0, description));
    QUORL_SERIAL_CHECK(Codec<A>::from_value((*a)[0], value.first));
    if (a->size() < 2) return serial_fail(invalid_length_message(1, description));
    QUORL_SERIAL_CHECK(Codec<B>::from_value((*a)[1], value.second));
    if (a->size() > 2) return serial_fail(invalid_length_message(a->size(), FEWER_ELEMENTS));
    out = std::move(value);
    return {};
  }
  static Status read_notation(NotationReader& r, std::pair<A, B>& out) {
    QUORL_SERIAL_CHECK(r.begin_group());
    std::pair<A, B> value{};
    QUORL_SERIAL_TRY(first, r.next_element(true, ')'));
    if (!first) return serial_fail(r.error_here(invalid_length_message(0, description)));
    QUORL_SERIAL_CHECK(Codec<A>::read_notation(r, value.first));
    QUORL_SERIAL_TRY(second, r.next_element(false, ')'));
    if (!second) return serial_fail(r.error_here(invalid_length_message(1, description)));
    QUORL_SERIAL_CHECK(Codec<B>::read_notation(r, value.second));
    QUORL_SERIAL_TRY(end, r.next_element(false, ')'));
    if (end) return serial_fail(r.error_here(invalid_length_message(3, description)));
    out = std::move(value);
    return {};
  }
  static void write_json(JsonWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write_json(w, v.first);
    Codec<B>::write_json(w, v.second);
    w.end_array();
  }
  static JsonValue to_value(const std::pair<A, B>& v) {
    JsonArray a;
    a.push_back(Codec<A>::to_value(v.first));
    a.push_back(Codec<B>::to_value(v.second));
    return JsonValue(std::move(a));
  }
  static Status write_notation(NotationWriter& w, const std::pair<A, B>& v) {
    QUORL_SERIAL_CHECK(w.begin_group());
    QUORL_SERIAL_CHECK(Codec<A>::write_notation(w, v.first));
    QUORL_SERIAL_CHECK(Codec<B>::write_notation(w, v.second));
    w.end_group();
    return {};
  }
};

// ---- Enumerations without data ----------------------------------------------

// An enum whose values 0..N-1 are written by name: a JSON string (a map with
// the name as its single key and null as its value also reads), a bare name
// in the storage notation. Names supplies
//   static constexpr std::string_view description;   // "enum Flag"
//   static constexpr std::array<std::string_view, N> names;
// e.g. field<UnitEnumCodec<Flag, FlagNames>>("flag", &Photo::flag).
std::string unknown_variant_message(std::string_view name, const std::string_view* names,
                                    std::size_t count);

template <class E, class Names>
struct UnitEnumCodec {
  static constexpr std::string_view description = Names::description;
  static constexpr std::size_t N = Names::names.size();

  static SerialResult<E> identify(std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Names::names[i] == name) return static_cast<E>(i);
    }
    return serial_fail(unknown_variant_message(name, Names::names.data(), N));
  }
  static std::string_view name_of(E v) {
    const auto i = static_cast<std::size_t>(v);
    return i < N ? Names::names[i] : std::string_view("?");
  }

  static Status read_json(JsonReader& r, E& out) {
    const int c = r.peek();
    if (c == '"') {
      QUORL_SERIAL_TRY(name, r.read_string(description));
      auto v = identify(name);
      if (!v) return serial_fail(r.error_here(v.error().message));
      out = *v;
      return {};
    }
    if (c == '{') {
      // Only the first member is looked into: the others, and any value
      // that is no scalar, are skipped rather than built.
      QUORL_SERIAL_CHECK(r.enter());
      r.advance();
      std::string key, name, found;
      std::size_t count = 0;
      for (bool first = true;; first = false) {
        QUORL_SERIAL_TRY(more, r.next_key(first, key));
        if (!more) break;
        QUORL_SERIAL_CHECK(r.read_colon());
        if (count++ == 0) {
          name = std::move(key);
          QUORL_SERIAL_TRY(text, r.read_found());
          found = std::move(text);
        } else {
          QUORL_SERIAL_CHECK(r.skip_value());
        }
      }
      r.leave();
      if (count != 1) {
        return serial_fail(r.error_here(invalid_value_message("map", "map with a single key")));
      }
      auto v = identify(name);
      if (!v) return serial_fail(r.error_here(v.error().message));
      if (found != "null") return serial_fail(r.error_here(invalid_type_message(found, "unit")));
      out = *v;
      return {};
    }
    return serial_fail(r.invalid_type(description));
  }
  static Status from_value(const JsonValue& v, E& out) {
    if (const std::string* s = v.as_string()) {
      QUORL_SERIAL_TRY(e, identify(*s));
      out = e;
      return {};
    }
    if (const JsonObject* o = v.as_object()) {
      QUORL_SERIAL_TRY(e, from_map(*o));
      out = e;
      return {};
    }
    return value_type_error(v, description);
  }
  static Status read_notation(NotationReader& r, E& out) {
    QUORL_SERIAL_TRY(name, r.read_identifier());
    auto v = identify(name);
    if (!v) return serial_fail(r.error_here(v.error().message));
    out = *v;
    return {};
  }
  static void write_json(JsonWriter& w, E v) { w.string_value(name_of(v)); }
  static JsonValue to_value(E v) { return JsonValue(name_of(v)); }
  static Status write_notation(NotationWriter& w, E v) {
    w.identifier(name_of(v));
    return {};
  }

 private:
  static SerialResult<E> from_map(const JsonObject& o) {
    if (o.size() != 1) return serial_fail(invalid_value_message("map", "map with a single key"));
    const JsonMember& m = *o.begin();
    QUORL_SERIAL_TRY(e, identify(m.key));
    if (!m.value.is_null()) return value_type_error(m.value, "unit");
    return e;
  }
};

// ---- Records --------------------------------------------------------------

namespace detail {

std::string unknown_field_message(std::string_view key, const std::string_view* keys,
                                  std::size_t count);

// Keys of unknown members already met in one object, so that a repeated
// skipped key fails too. Hostile text may hold millions of them, so no key
// is copied: only a keyed hash of it is kept (48 bits of it in five bytes),
// and a key whose hash was met before is compared with the object's earlier
// keys in its text, so that a collision never refuses a key. The hash is
// keyed anew for each process, so no text can be made to collide.
//
// Checks are held back and made in batches, a batch for each part of the
// hashes, so that a batch's lookups stay within a small part of memory.
// The reader checks every held key before any verdict of its own
// (check_held_keys), and a repeat is refused where it stands, as if it had
// been checked at once.
class SeenKeys {
 public:
  // Where a key begins, and where a repeat of it is refused.
  struct Place {
    std::size_t start = 0;
    std::size_t end = 0;
  };

  SeenKeys();
  SeenKeys(const SeenKeys&) = delete;
  SeenKeys& operator=(const SeenKeys&) = delete;
  ~SeenKeys();

  // Holds `key` back; true when a batch of held keys is due for its check.
  bool add(std::string_view key, Place place);
  // Checks the batch that is due, or every held key (`all`), and gives the
  // places of those whose hash was met before, earliest first (mostly
  // none). Once one is found, every held key is checked with it.
  std::vector<Place> check(bool all);

 private:
  struct Held {
    std::uint64_t hash;
    Place place;
  };
  struct Part;
  // Until more keys come, they are only held, and checked among themselves.
  static constexpr std::size_t FEW = 16;

  std::array<Held, FEW> few_;
  std::size_t few_count_ = 0;
  std::unique_ptr<Part[]> parts_;
  Part* due_ = nullptr;
};

// Checks the keys held back in `seen` (the batch that is due, or all of
// them with `all`) and refuses the first that repeats an earlier key of
// the object whose members begin at `members`; `in` follows the message.
template <class Reader>
Status check_held_keys(const Reader& r, std::size_t members, SeenKeys& seen, bool all,
                       std::string_view in) {
  for (const SeenKeys::Place& suspect : seen.check(all)) {
    if (r.key_met_before(members, suspect.start)) {
      return serial_fail(r.error_at(
          suspect.end, duplicate_field_message(r.key_at(suspect.start)) + std::string(in)));
    }
  }
  return {};
}

}  // namespace detail

template <class T>
requires Declared<T>
struct Codec<T> {
  using S = Schema<T>;
  static constexpr std::string_view description = S::description;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(S::fields)>>;
  static_assert(N <= 64, "a record holds at most 64 fields");

  static constexpr std::array<std::string_view, N> keys = [] {
    std::array<std::string_view, N> k{};
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          ((k[i++] = f.key), ...);
        },
        S::fields);
    return k;
  }();
  static constexpr std::array<bool, N> optional = [] {
    std::array<bool, N> k{};
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          ((k[i++] = f.optional), ...);
        },
        S::fields);
    return k;
  }();
  static constexpr std::array<bool, N> keyed_optional = [] {
    std::array<bool, N> k{};
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          ((k[i++] = f.keyed_optional), ...);
        },
        S::fields);
    return k;
  }();
  static constexpr bool required = S::missing == MissingFields::Required;
  // The name a notation record may carry: the description without "struct ".
  static constexpr std::string_view notation_name =
      description.starts_with("struct ") ? description.substr(7) : description;

  static constexpr std::string_view length_description() {
    if constexpr (requires { S::length_description; }) {
      return S::length_description;
    } else {
      return description;
    }
  }

  static int index_of(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
  // First required field not in `seen` from `from` on, or -1; `keyed` for
  // the object form, where keyed-optional fields may be missing.
  static int first_missing(std::uint64_t seen, std::size_t from, bool keyed) {
    if constexpr (!required) {
      return -1;
    } else {
      for (std::size_t i = from; i < N; ++i) {
        if (!(seen >> i & 1u) && !optional[i] && !(keyed && keyed_optional[i])) {
          return static_cast<int>(i);
        }
      }
      return -1;
    }
  }
  static std::string unknown_message(std::string_view key) {
    return detail::unknown_field_message(key, keys.data(), N);
  }

  template <class Fn>
  static Status with_field(std::size_t index, Fn&& fn) {
    Status result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? (void)(result = fn(std::get<I>(S::fields))) : (void)0), ...);
    }
    (std::make_index_sequence<N>{});
    return result;
  }

  // Field `f` of `value` from JSON text or a JSON value, within the limit
  // the field declares.
  template <class F>
  static Status read_field_json(JsonReader& r, const F& f, T& value) {
    if constexpr (Limitable<typename F::codec>) {
      return F::codec::read_json(r, value.*(f.member), f.limit);
    } else {
      return F::codec::read_json(r, value.*(f.member));
    }
  }
  template <class F>
  static Status field_from_value(const JsonValue& v, const F& f, T& value) {
    if constexpr (Limitable<typename F::codec>) {
      return F::codec::from_value(v, value.*(f.member), f.limit);
    } else {
      return F::codec::from_value(v, value.*(f.member));
    }
  }

  static Status read_json(JsonReader& r, T& out) {
    const int c = r.peek();
    T value{};
    std::uint64_t seen = 0;
    if (c == '{') {
      QUORL_SERIAL_CHECK(r.enter());
      r.advance();
      const std::size_t members = r.offset();
      detail::SeenKeys unknown_seen;
      const Status read = read_members(r, members, value, unknown_seen);
      // The keys whose check was held back come before whatever ended the
      // reading: a repeat among them is the verdict.
      QUORL_SERIAL_CHECK(detail::check_held_keys(r, members, unknown_seen, true, {}));
      QUORL_SERIAL_CHECK(read);
    } else if (c == '[') {
      QUORL_SERIAL_CHECK(r.enter());
      r.advance();
      std::size_t count = 0;
      bool closed = false;
      for (; count < N; ++count) {
        QUORL_SERIAL_TRY(more, r.next_element(count == 0));
        if (!more) {
          closed = true;
          break;
        }
        QUORL_SERIAL_CHECK(
            with_field(count, [&](const auto& f) { return read_field_json(r, f, value); }));
        seen |= std::uint64_t{1} << count;
      }
      if (closed) {
        if (first_missing(seen, count, false) >= 0) {
          return serial_fail(r.error_here(invalid_length_message(count, length_description())));
        }
      } else {
        QUORL_SERIAL_CHECK(r.end_array_exact());
      }
      r.leave();
    } else {
      return serial_fail(r.invalid_type(description));
    }
    out = std::move(value);
    return {};
  }

  // The members of an object after its '{', through its '}'.
  static Status read_members(JsonReader& r, std::size_t members, T& value,
                             detail::SeenKeys& unknown_seen) {
    std::uint64_t seen = 0;
    std::string key;
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_key(first, key));
      if (!more) break;
      const int index = index_of(key);
      if (index >= 0) {
        if (seen >> index & 1u) return serial_fail(r.error_here(duplicate_field_message(key)));
        QUORL_SERIAL_CHECK(r.read_colon());
        QUORL_SERIAL_CHECK(with_field(static_cast<std::size_t>(index),
                                      [&](const auto& f) { return read_field_json(r, f, value); }));
        seen |= std::uint64_t{1} << index;
      } else if constexpr (S::unknown == UnknownKeys::Refuse) {
        return serial_fail(r.error_here(unknown_message(key)));
      } else {
        if (unknown_seen.add(key, {r.key_start(), r.offset()})) {
          QUORL_SERIAL_CHECK(detail::check_held_keys(r, members, unknown_seen, false, {}));
        }
        QUORL_SERIAL_CHECK(r.read_colon());
        QUORL_SERIAL_CHECK(r.skip_value());
      }
    }
    r.leave();
    if (const int missing = first_missing(seen, 0, true); missing >= 0) {
      return serial_fail(r.error_here(missing_field_message(keys[missing])));
    }
    return {};
  }

  static Status from_value(const JsonValue& v, T& out) {
    T value{};
    std::uint64_t seen = 0;
    if (const JsonObject* o = v.as_object()) {
      for (const JsonMember& m : *o) {
        const int index = index_of(m.key);
        if (index < 0) {
          if constexpr (S::unknown == UnknownKeys::Refuse) {
            return serial_fail(unknown_message(m.key));
          } else {
            continue;
          }
        }
        seen |= std::uint64_t{1} << index;
        QUORL_SERIAL_CHECK(with_field(static_cast<std::size_t>(index), [&](const auto& f) {
          return field_from_value(m.value, f, value);
        }));
      }
      if (const int missing = first_missing(seen, 0, true); missing >= 0) {
        return serial_fail(missing_field_message(keys[missing]));
      }
    } else if (const JsonArray* a = v.as_array()) {
      const std::size_t count = std::min(a->size(), N);
      for (std::size_t i = 0; i < count; ++i) {
        QUORL_SERIAL_CHECK(
            with_field(i, [&](const auto& f) { return field_from_value((*a)[i], f, value); }));
        seen |= std::uint64_t{1} << i;
      }
      if (a->size() > N) return serial_fail(invalid_length_message(a->size(), FEWER_ELEMENTS));
      if (first_missing(seen, count, false) >= 0) {
        return serial_fail(invalid_length_message(count, length_description()));
      }
    } else {
      return value_type_error(v, description);
    }
    out = std::move(value);
    return {};
  }

  static Status read_notation(NotationReader& r, T& out) {
    QUORL_SERIAL_CHECK(r.begin_record(notation_name));
    const std::size_t fields = r.offset();
    T value{};
    detail::SeenKeys unknown_seen;
    const Status read = read_fields(r, fields, value, unknown_seen);
    // As in read_json: a held-back repeat comes before any other verdict.
    QUORL_SERIAL_CHECK(detail::check_held_keys(r, fields, unknown_seen, true, in_description()));
    QUORL_SERIAL_CHECK(read);
    out = std::move(value);
    return {};
  }

  static std::string in_description() { return " in " + std::string(description); }

  // The fields of a record after its '(', through its ')'.
  static Status read_fields(NotationReader& r, std::size_t fields, T& value,
                            detail::SeenKeys& unknown_seen) {
    std::uint64_t seen = 0;
    std::string key;
    for (bool first = true;; first = false) {
      QUORL_SERIAL_TRY(more, r.next_field(first, key));
      if (!more) break;
      const int index = index_of(key);
      if (index >= 0) {
        if (seen >> index & 1u) {
          return serial_fail(r.error_here(duplicate_field_message(key) + in_description()));
        }
        seen |= std::uint64_t{1} << index;
        QUORL_SERIAL_CHECK(with_field(static_cast<std::size_t>(index), [&](const auto& f) {
          using F = std::remove_cvref_t<decltype(f)>;
          return F::codec::read_notation(r, value.*(f.member));
        }));
      } else if constexpr (S::unknown == UnknownKeys::Refuse) {
        return serial_fail(r.error_here(unknown_message(key) + in_description()));
      } else {
        if (unknown_seen.add(key, {r.key_start(), r.offset()})) {
          QUORL_SERIAL_CHECK(
              detail::check_held_keys(r, fields, unknown_seen, false, in_description()));
        }
        QUORL_SERIAL_CHECK(r.skip_value());
      }
    }
    if (const int missing = first_missing(seen, 0, true); missing >= 0) {
      return serial_fail(r.error_here(missing_field_message(keys[missing]) + in_description()));
    }
    return {};
  }

  static void write_json(JsonWriter& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((w.key(f.key), std::remove_cvref_t<decltype(f)>::codec::write_json(w, v.*(f.member))),
           ...);
        },
        S::fields);
    w.end_object();
  }

  static JsonValue to_value(const T& v) {
    JsonObject o;
    std::apply(
        [&](const auto&... f) {
          (o.set(std::string(f.key),
                 std::remove_cvref_t<decltype(f)>::codec::to_value(v.*(f.member))),
           ...);
        },
        S::fields);
    return JsonValue(std::move(o));
  }

  static Status write_notation(NotationWriter& w, const T& v) {
    QUORL_SERIAL_CHECK(w.begin_record());
    Status status;
    std::apply(
        [&](const auto&... f) {
          ((status ? (w.field(f.key),
                      status =
                          std::remove_cvref_t<decltype(f)>::codec::write_notation(w, v.*(f.member)),
                      0)
                   : 0),
           ...);
        },
        S::fields);
    QUORL_SERIAL_CHECK(status);
    w.end_record();
    return {};
  }
};

// ---- Whole documents ------------------------------------------------------

template <class T, class C = Codec<T>>
SerialResult<T> read_json_text(std::string_view text) {
  JsonReader r(text);
  T value{};
  QUORL_SERIAL_CHECK(C::read_json(r, value));
  QUORL_SERIAL_CHECK(r.finish());
  return value;
}

template <class T, class C = Codec<T>>
SerialResult<T> from_json_value(const JsonValue& v) {
  T value{};
  QUORL_SERIAL_CHECK(C::from_value(v, value));
  return value;
}

template <class T, class C = Codec<T>>
JsonValue to_json_value(const T& v) {
  return C::to_value(v);
}

// Fails only when a value cannot be written (a path that is not UTF-8), or
// with the bounds' own message when their cancel flag is set.
template <class T, class C = Codec<T>>
Result<std::string> write_json_text(const T& v, JsonLayout layout = JsonLayout::Compact,
                                    const WriteBounds* bounds = nullptr) {
  JsonWriter w(layout);
  w.bound(bounds);
  C::write_json(w, v);
  if (w.failed()) return fail(w.error());
  return w.take();
}

template <class T, class C = Codec<T>>
SerialResult<T> read_notation_text(std::string_view text) {
  NotationReader r(text);
  T value{};
  QUORL_SERIAL_CHECK(C::read_notation(r, value));
  QUORL_SERIAL_CHECK(r.finish());
  return value;
}

// Fails when the nesting budget is used up.
template <class T, class C = Codec<T>>
SerialResult<std::string> write_notation_text(const T& v) {
  NotationWriter w;
  QUORL_SERIAL_CHECK(C::write_notation(w, v));
  return w.take();
}

}  // namespace quorl::serial
