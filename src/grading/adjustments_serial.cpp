/*
 * Converts tone curves to and from JSON text, JSON values and storage notation, and wraps the
 * settings codecs in plain functions that other records can call. The three curve readers share
 * one path: each list element is parsed as a pair of floats, gathered in a PointCollector, and
 * turned into a Curve by curve_from_points once the list has ended. The output curve is assigned
 * only after that last step succeeds, so a failed read leaves it as it was. The curve writers
 * check no curve rules and emit the points as they stand.
 */
#include "grading/adjustments_serial.h"

#include <vector>

namespace quorl {

using namespace serial;

namespace {

// A curve point as it is stored: [x, y].
using StoredPoint = std::array<float, 2>;

// Collects points until the list ends; a point read while 16 are held fails.
class PointCollector {
 public:
  // The limit is tested before the store, so points 1 to 16 are kept and the 17th gets the
  // too-many error without touching points_.
  Status add(const StoredPoint& p) {
    if (count_ == MAX_CURVE_POINTS) return serial_fail(too_many_curve_points());
    points_[count_++] = CurvePoint{p[0], p[1]};
    return {};
  }
  // Passes on only the slots that were filled. A list of 0 or 1 points gets this far and is
  // refused by the count check in curve_from_points, as are unordered or unanchored points.
  Result<Curve> finish() const {
    return curve_from_points(std::span<const CurvePoint>(points_.data(), count_));
  }

 private:
  std::array<CurvePoint, MAX_CURVE_POINTS> points_{};
  std::size_t count_ = 0;
};

}  // namespace

}  // namespace quorl

namespace quorl::serial {

Status Codec<Curve>::read_json(JsonReader& r, Curve& out) {
  // Tested before anything is consumed, so a value of another type is reported with the curve's
  // description.
  if (r.peek() != '[') return serial_fail(r.invalid_type(description));
  QUORL_SERIAL_CHECK(r.enter());
  r.advance();
  PointCollector points;
  for (bool first = true;; first = false) {
    QUORL_SERIAL_TRY(more, r.next_element(first));
    if (!more) break;
    StoredPoint p{};
    QUORL_SERIAL_CHECK(Codec<StoredPoint>::read_json(r, p));
    // The point has already been parsed here, so a malformed 17th element fails as a bad point and
    // not as one too many.
    if (auto s = points.add(p); !s) return serial_fail(r.error_here(s.error().message));
  }
  r.leave();
  auto curve = points.finish();
  if (!curve) return serial_fail(r.error_here(curve.error()));
  out = *curve;
  return {};
}

// Same steps as read_json on an already parsed tree. There is no reader to ask for a position, so
// the collector's and the curve's messages are passed on bare.
Status Codec<Curve>::from_value(const JsonValue& v, Curve& out) {
  const JsonArray* a = v.as_array();
  if (!a) return value_type_error(v, description);
  PointCollector points;
  for (const JsonValue& element : *a) {
    StoredPoint p{};
    QUORL_SERIAL_CHECK(Codec<StoredPoint>::from_value(element, p));
    QUORL_SERIAL_CHECK(points.add(p));
  }
  auto curve = points.finish();
  if (!curve) return serial_fail(curve.error());
  out = *curve;
  return {};
}

Status Codec<Curve>::read_notation(NotationReader& r, Curve& out) {
  QUORL_SERIAL_CHECK(r.begin_list());
  PointCollector points;
  for (bool first = true;; first = false) {
    // The flag is true on the first pass only, which separates the start of the list from the
    // places between elements.
    QUORL_SERIAL_TRY(more, r.next_element(first, ']'));
    if (!more) break;
    StoredPoint p{};
    QUORL_SERIAL_CHECK(Codec<StoredPoint>::read_notation(r, p));
    if (auto s = points.add(p); !s) return serial_fail(r.error_here(s.error().message));
  }
  auto curve = points.finish();
  if (!curve) return serial_fail(r.error_here(curve.error()));
  out = *curve;
  return {};
}

void Codec<Curve>::write_json(JsonWriter& w, const Curve& v) {
  w.begin_array();
  // The second bound keeps the loop inside the 16 slots even if count holds a larger number. Slots
  // past count are skipped, so the default curve gives two pairs, (0, 0) and (1, 1).
  for (std::uint32_t i = 0; i < v.count && i < MAX_CURVE_POINTS; ++i) {
    w.begin_array();
    w.f32_value(v.points[i].x);
    w.f32_value(v.points[i].y);
    w.end_array();
  }
  w.end_array();
}

JsonValue Codec<Curve>::to_value(const Curve& v) {
  JsonArray a;
  for (std::uint32_t i = 0; i < v.count && i < MAX_CURVE_POINTS; ++i) {
    a.push_back(JsonValue(JsonArray{JsonValue(v.points[i].x), JsonValue(v.points[i].y)}));
  }
  return JsonValue(std::move(a));
}

// Returns a status, unlike the two JSON forms, because opening the list or a point's group can
// fail.
Status Codec<Curve>::write_notation(NotationWriter& w, const Curve& v) {
  QUORL_SERIAL_CHECK(w.begin_list());
  for (std::uint32_t i = 0; i < v.count && i < MAX_CURVE_POINTS; ++i) {
    QUORL_SERIAL_CHECK(w.begin_group());
    w.f32_value(v.points[i].x);
    w.f32_value(v.points[i].y);
    w.end_group();
  }
  w.end_list();
  return {};
}

}  // namespace quorl::serial

namespace quorl {

Status write_adjustments_notation(NotationWriter& writer, std::string_view key,
                                  const Adjustments& adjustments) {
  writer.field(key);
  return Codec<Adjustments>::write_notation(writer, adjustments);
}

SerialResult<Adjustments> read_adjustments_notation(NotationReader& reader) {
  // Starts as the default settings and is handed out only when the whole record was read, so a
  // caller never gets a half-filled value.
  Adjustments a;
  QUORL_SERIAL_CHECK(Codec<Adjustments>::read_notation(reader, a));
  return a;
}

SerialResult<Curve> read_curve_notation(NotationReader& reader) {
  Curve c;
  QUORL_SERIAL_CHECK(Codec<Curve>::read_notation(reader, c));
  return c;
}

std::string adjustments_notation_text(const Adjustments& adjustments) {
  // An Adjustments value needs a dozen levels; a fresh text has 128.
  return *write_notation_text(adjustments);
}

SerialResult<Adjustments> read_adjustments_notation_text(std::string_view text) {
  return read_notation_text<Adjustments>(text);
}

void write_adjustments_json(JsonWriter& writer, std::string_view key,
                            const Adjustments& adjustments) {
  writer.key(key);
  Codec<Adjustments>::write_json(writer, adjustments);
}

SerialResult<Adjustments> read_adjustments_json(JsonReader& reader) {
  Adjustments a;
  QUORL_SERIAL_CHECK(Codec<Adjustments>::read_json(reader, a));
  return a;
}

std::string adjustments_json_text(const Adjustments& adjustments, JsonLayout layout) {
  // A writer of its own and no key, unlike write_adjustments_json, so the object is the whole
  // document.
  JsonWriter w(layout);
  Codec<Adjustments>::write_json(w, adjustments);
  return w.take();
}

SerialResult<Adjustments> read_adjustments_json_text(std::string_view text) {
  return read_json_text<Adjustments>(text);
}

void write_json_bool_field(JsonWriter& writer, std::string_view key, bool value) {
  writer.key(key);
  writer.bool_value(value);
}

void write_json_u8_field(JsonWriter& writer, std::string_view key, std::uint8_t value) {
  writer.key(key);
  // The byte widens to an unsigned 64-bit integer, so 3 is written as a number and not as a
  // character.
  writer.u64_value(value);
}

void write_json_f32_field(JsonWriter& writer, std::string_view key, float value) {
  writer.key(key);
  writer.f32_value(value);
}

void write_json_f32x3_field(JsonWriter& writer, std::string_view key,
                            const std::array<float, 3>& value) {
  writer.key(key);
  Codec<std::array<float, 3>>::write_json(writer, value);
}

void write_json_path_field(JsonWriter& writer, std::string_view key,
                           const std::filesystem::path& path) {
  writer.key(key);
  Codec<std::filesystem::path>::write_json(writer, path);
}

JsonValue adjustments_to_value(const Adjustments& adjustments) {
  return Codec<Adjustments>::to_value(adjustments);
}

Result<Adjustments> adjustments_from_value(const JsonValue& value) {
  return to_result(from_json_value<Adjustments>(value));
}

}  // namespace quorl
