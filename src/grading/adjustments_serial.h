// The three serial forms of the develop settings: storage notation, JSON text
// and JSON value, with the field writers other JSON records are built from.
//
// `Adjustments` and its parts default every missing field; `Adjustments`
// skips keys it does not define, `Crop`, `Grading`, `Wheel`, `MixerBand` and
// `Negative` refuse them. Every curve is built through curve_from_points, so
// a read curve always keeps the curve invariants; no range is checked here
// (callers run validate_adjustments). Writers write every field. Pure; any
// thread; nothing is retained.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "grading/grading.h"
#include "serial/record.h"

namespace quorl {

// ---- Storage notation -------------------------------------------------------

// Appends `,` unless first, `key:` and the settings as a record. Fails only
// when the enclosing text's nesting budget is used up.
serial::Status write_adjustments_notation(serial::NotationWriter& writer, std::string_view key,
                                          const Adjustments& adjustments);
// Reads one settings value at the reader (after the key's ':').
serial::SerialResult<Adjustments> read_adjustments_notation(serial::NotationReader& reader);
// One curve's point list `[(x,y),...]`.
serial::SerialResult<Curve> read_curve_notation(serial::NotationReader& reader);

// The settings alone as notation text, and back (the whole text one value).
std::string adjustments_notation_text(const Adjustments& adjustments);
serial::SerialResult<Adjustments> read_adjustments_notation_text(std::string_view text);

// ---- JSON text --------------------------------------------------------------

// Appends the member `key` holding the settings object, in the writer's
// layout (compact or pretty). Cannot fail.
void write_adjustments_json(serial::JsonWriter& writer, std::string_view key,
                            const Adjustments& adjustments);
// Reads one settings value at the reader (after the member's ':').
serial::SerialResult<Adjustments> read_adjustments_json(serial::JsonReader& reader);

// The settings object alone as a JSON document, and back.
std::string adjustments_json_text(const Adjustments& adjustments,
                                  serial::JsonLayout layout = serial::JsonLayout::Compact);
serial::SerialResult<Adjustments> read_adjustments_json_text(std::string_view text);

// Member writers for JSON records, in the writer's layout.
void write_json_bool_field(serial::JsonWriter& writer, std::string_view key, bool value);
void write_json_u8_field(serial::JsonWriter& writer, std::string_view key, std::uint8_t value);
void write_json_f32_field(serial::JsonWriter& writer, std::string_view key, float value);
void write_json_f32x3_field(serial::JsonWriter& writer, std::string_view key,
                            const std::array<float, 3>& value);
// A path whose name is not UTF-8 marks the writer failed with
// "path contains invalid UTF-8 characters" after the key is written.
void write_json_path_field(serial::JsonWriter& writer, std::string_view key,
                           const std::filesystem::path& path);

// ---- JSON value -------------------------------------------------------------

// An object of all 18 members; floats as the exact double (null when not
// finite), `rotation` an unsigned integer.
serial::JsonValue adjustments_to_value(const Adjustments& adjustments);
// The error is the message alone (no position).
Result<Adjustments> adjustments_from_value(const serial::JsonValue& value);

}  // namespace quorl

// ---- Record declarations ------------------------------------------------------

namespace quorl::serial {

// A curve: a list of [x, y] points, at most 16, through curve_from_points.
template <>
struct Codec<Curve> {
  static constexpr std::string_view description =
      "2\xE2\x80\x93"
      "16 ordered curve points";
  static Status read_json(JsonReader& r, Curve& out);
  static Status from_value(const JsonValue& v, Curve& out);
  static Status read_notation(NotationReader& r, Curve& out);
  static void write_json(JsonWriter& w, const Curve& v);
  static JsonValue to_value(const Curve& v);
  static Status write_notation(NotationWriter& w, const Curve& v);
};

template <>
struct Schema<Crop> {
  static constexpr std::string_view description = "struct Crop";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("angle", &Crop::angle), field("x", &Crop::x), field("y", &Crop::y),
                      field("width", &Crop::width), field("height", &Crop::height));
};

template <>
struct Schema<Wheel> {
  static constexpr std::string_view description = "struct Wheel";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("hue", &Wheel::hue), field("saturation", &Wheel::saturation),
                      field("luminance", &Wheel::luminance));
};

template <>
struct Schema<Grading> {
  static constexpr std::string_view description = "struct Grading";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("wheels", &Grading::wheels), field("blending", &Grading::blending),
                      field("balance", &Grading::balance));
};

template <>
struct Schema<MixerBand> {
  static constexpr std::string_view description = "struct MixerBand";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("hue", &MixerBand::hue), field("saturation", &MixerBand::saturation),
                      field("luminance", &MixerBand::luminance));
};

template <>
struct Schema<Negative> {
  static constexpr std::string_view description = "struct Negative";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("enabled", &Negative::enabled),
                      field("film_base", &Negative::film_base), field("black", &Negative::black),
                      field("white", &Negative::white), field("gamma", &Negative::gamma));
};

template <>
struct Schema<Adjustments> {
  static constexpr std::string_view description = "struct Adjustments";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields = std::make_tuple(
      field("black_and_white", &Adjustments::black_and_white),
      field("exposure", &Adjustments::exposure), field("contrast", &Adjustments::contrast),
      field("highlights", &Adjustments::highlights), field("shadows", &Adjustments::shadows),
      field("whites", &Adjustments::whites), field("blacks", &Adjustments::blacks),
      field("temperature", &Adjustments::temperature), field("tint", &Adjustments::tint),
      field("channel_balance", &Adjustments::channel_balance),
      field("saturation", &Adjustments::saturation), field("vibrance", &Adjustments::vibrance),
      field("crop", &Adjustments::crop), field("grading", &Adjustments::grading),
      field("curves", &Adjustments::curves), field("mixer", &Adjustments::mixer),
      field("rotation", &Adjustments::rotation), field("negative", &Adjustments::negative));
};

}  // namespace quorl::serial
