// The fixed rules from Camera Raw develop keys to the editor's settings.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "presets/xmp.h"
#include "serial/number_format.h"

namespace quorl {

namespace {

// Each mapping pass looks up its keys in the map, turns the text into a float, rescales and clamps
// it, then writes the result to the settings in `XmpMapping`. Beside each value it records the
// setting in `included`, the source keys in `handled` and any adjustment in `notes`. A malformed
// number stops the whole mapping with an error, whereas a bad treatment or curve costs only that
// setting and leaves a note. The constant tables drive the passes, and several are matched to each
// other and to the settings arrays by index alone, so their order matters.
constexpr float PERCENT = 0.01f;

// One setting computed as x * scale + offset, then held to min..max. With the contrast rule, a
// text of "25" gives 25 * 0.01 + 1 = 1.25, and "-100" gives the lower limit 0. Exactly one of the
// two member pointers must be set, since `map_scalars` tests only `field` and otherwise goes
// through `grading_field`.
struct ScalarRule {
  std::string_view key;
  std::string_view fallback;  // the key itself where there is none
  float scale;
  float offset;
  // Both limits are in the editor's units, so they apply after scaling and offset.
  float min;
  float max;
  float Adjustments::*field;  // null for the two grading fields
  float Grading::*grading_field;
  SettingKind kind;
};

// Row order sets the order of the clamp notes and decides which bad number is reported when there
// are several.
constexpr std::array<ScalarRule, 12> SCALAR_RULES = {{
    {"Exposure2012", "Exposure", 1.0f, 0.0f, -5.0f, 5.0f, &Adjustments::exposure, nullptr,
     SettingKind::Exposure},
    {"Contrast2012", "Contrast", PERCENT, 1.0f, 0.0f, 3.0f, &Adjustments::contrast, nullptr,
     SettingKind::Contrast},
    {"Highlights2012", "Highlights2012", PERCENT, 0.0f, -1.0f, 1.0f, &Adjustments::highlights,
     nullptr, SettingKind::Highlights},
    {"Shadows2012", "Shadows2012", PERCENT, 0.0f, -1.0f, 1.0f, &Adjustments::shadows, nullptr,
     SettingKind::Shadows},
    {"Whites2012", "Whites2012", PERCENT, 0.0f, -1.0f, 1.0f, &Adjustments::whites, nullptr,
     SettingKind::Whites},
    {"Blacks2012", "Blacks2012", PERCENT, 0.0f, -1.0f, 1.0f, &Adjustments::blacks, nullptr,
     SettingKind::Blacks},
    {"Saturation", "Saturation", PERCENT, 1.0f, 0.0f, 2.0f, &Adjustments::saturation, nullptr,
     SettingKind::Saturation},
    {"Vibrance", "Vibrance", PERCENT, 0.0f, -1.0f, 1.0f, &Adjustments::vibrance, nullptr,
     SettingKind::Vibrance},
    {"IncrementalTemperature", "IncrementalTemperature", PERCENT, 0.0f, -1.0f, 1.0f,
     &Adjustments::temperature, nullptr, SettingKind::Temperature},
    {"IncrementalTint", "Tint", 1.0f / 150.0f, 0.0f, -1.0f, 1.0f, &Adjustments::tint, nullptr,
     SettingKind::Tint},
    {"ColorGradeBlending", "ColorGradeBlending", PERCENT, 0.0f, 0.0f, 1.0f, nullptr,
     &Grading::blending, SettingKind::Blending},
    {"ColorGradeBalance", "SplitToningBalance", PERCENT, 0.0f, -1.0f, 1.0f, nullptr,
     &Grading::balance, SettingKind::Balance},
}};

// Compared with the key actually read, so the extra factor in `map_scalars` reaches this key but
// not its fallback.
constexpr std::string_view INCREMENTAL_TINT = "IncrementalTint";

// The row is the index into `grading.wheels` and the column the index into `COMPONENTS`; moving an
// entry would send its value to another wheel or component.
constexpr std::array<std::array<std::string_view, 3>, 4> WHEEL_KEYS = {{
    {"SplitToningShadowHue", "SplitToningShadowSaturation", "ColorGradeShadowLum"},
    {"ColorGradeMidtoneHue", "ColorGradeMidtoneSat", "ColorGradeMidtoneLum"},
    {"SplitToningHighlightHue", "SplitToningHighlightSaturation", "ColorGradeHighlightLum"},
    {"ColorGradeGlobalHue", "ColorGradeGlobalSat", "ColorGradeGlobalLum"},
}};

// The position is the index into `settings.mixer`. A full key is a prefix followed by a colour,
// such as "HueAdjustmentRed".
constexpr std::array<std::string_view, MIXER_BANDS> MIXER_COLORS = {
    "Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};
// In the same order as `COMPONENTS`, which `map_mixer` reads with the same index.
constexpr std::array<std::string_view, 3> MIXER_PREFIXES = {"HueAdjustment", "SaturationAdjustment",
                                                            "LuminanceAdjustment"};

// The row is the index into `settings.curves`; within a row the first name present wins.
constexpr std::array<std::array<std::string_view, 2>, 4> CURVE_KEYS = {{
    {"ToneCurvePV2012", "ToneCurve"},
    {"ToneCurvePV2012Red", "ToneCurveRed"},
    {"ToneCurvePV2012Green", "ToneCurveGreen"},
    {"ToneCurvePV2012Blue", "ToneCurveBlue"},
}};

constexpr std::array<std::string_view, 26> METADATA_KEYS = {"Name",
                                                            "Group",
                                                            "Description",
                                                            "Version",
                                                            "CompatibleVersion",
                                                            "ProcessVersion",
                                                            "UUID",
                                                            "PresetType",
                                                            "Cluster",
                                                            "ShortName",
                                                            "SortName",
                                                            "SupportsAmount2",
                                                            "RequiresRGBTables",
                                                            "SupportsAmount",
                                                            "SupportsColor",
                                                            "SupportsMonochrome",
                                                            "SupportsHighDynamicRange",
                                                            "SupportsNormalDynamicRange",
                                                            "SupportsSceneReferred",
                                                            "SupportsOutputReferred",
                                                            "CameraModelRestriction",
                                                            "Copyright",
                                                            "ContactInfo",
                                                            "HasSettings",
                                                            "ToneCurveName2012",
                                                            "ToneCurveName"};

constexpr std::string_view GRAYSCALE_KEY = "ConvertToGrayscale";

// Gives the column index of `WHEEL_KEYS` and the index of `MIXER_PREFIXES` their meaning, so all
// three must change together.
constexpr std::array<Component, 3> COMPONENTS = {Component::Hue, Component::Saturation,
                                                 Component::Luminance};

// A decimal number as the nearest 32-bit float: an optional sign, then the
// digits with an optional fraction and exponent, or a word for infinity or
// not-a-number; nothing else may stand in the text.
std::optional<float> parse_f32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = text;
  // `std::from_chars` takes no leading plus, so the sign is removed here and put back at the end.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // A second sign is refused, so "+-5" is not a number.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // The words are let through so that `read_xmp_number` can answer "must be finite" rather than
  // "is not a number". Longer forms that `std::from_chars` knows, such as "nan(1)", fail the digit
  // check below.
  const bool word = equals_ignoring_ascii_case(body, "inf") ||
                    equals_ignoring_ascii_case(body, "infinity") ||
                    equals_ignoring_ascii_case(body, "nan");
  if (!word) {
    // Digits, one optional dot, at least one digit, then an optional exponent.
    std::size_t i = 0;
    // Counts digits on both sides of the dot, so "5." and ".5" pass while "." alone does not.
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      const std::size_t start = i;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
      // An exponent needs a digit of its own: "1e" and "1e+" are refused.
      if (i == start) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
  }
  float value = 0.0f;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // `std::from_chars` reports overflow and underflow with the same error and leaves `value` unset,
  // so the size of the number decides: "1e99" becomes infinity and "1e-99" becomes zero.
  if (error == std::errc::result_out_of_range) {
    value = serial::decimal_magnitude_at_least_one(body) ? std::numeric_limits<float>::infinity()
                                                         : 0.0f;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The text is joined straight onto the key, so callers begin it with a space.
void note_key(std::vector<std::string>& notes, std::string_view key, std::string_view rest) {
  std::string note(key);
  note += rest;
  notes.push_back(std::move(note));
}

// Marks every listed name the map holds, including one that lost to a preferred name. With both
// "Exposure2012" and "Exposure" present, only the first is read but both count as handled.
void handle_present(const XmpKeyMap& map, std::set<std::string>& handled,
                    std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto it = map.find(std::string(key)); it != map.end()) handled.insert(it->first);
  }
}

// Returns a reference into the wheel so that the caller can assign through it.
float& wheel_component(Wheel& wheel, Component c) {
  return c == Component::Hue          ? wheel.hue
         : c == Component::Saturation ? wheel.saturation
                                      : wheel.luminance;
}
float& band_component(MixerBand& band, Component c) {
  return c == Component::Hue          ? band.hue
         : c == Component::Saturation ? band.saturation
                                      : band.luminance;
}

// Reads only the first value; `front()` relies on the map's rule that no list is empty.
void map_treatment(const XmpKeyMap& map, XmpMapping& m) {
  const auto it = map.find(std::string(GRAYSCALE_KEY));
  if (it == map.end()) return;
  // Marked before the value is checked, so an invalid one still counts as handled and is reported
  // by its note alone.
  m.handled.insert(it->first);
  const std::string_view value = trim_white_space(it->second.front());
  if (value == "1" || equals_ignoring_ascii_case(value, "true")) {
    m.settings.black_and_white = true;
  } else if (value == "0" || equals_ignoring_ascii_case(value, "false")) {
    m.settings.black_and_white = false;
  } else {
    m.notes.push_back("Invalid ConvertToGrayscale value; treatment was not imported");
    return;
  }
  // An explicit "0" or "false" is included too, so the preset carries the choice of colour and not
  // just that of black and white.
  m.included.insert(setting_of(SettingKind::Treatment));
}

// On a bad number it returns at once, with the settings of earlier rules already written to `m`.
Result<void> map_scalars(const XmpKeyMap& map, XmpMapping& m) {
  for (const ScalarRule& rule : SCALAR_RULES) {
    const std::string_view pair[] = {rule.key, rule.fallback};
    const std::optional<std::string> key = first_present_xmp_key(map, pair);
    if (!key) continue;
    // The key was just found in the map, so a successful read holds a number and `*x` is valid.
    QUORL_TRY(x, read_xmp_number(map, *key));
    float v = *x * rule.scale + rule.offset;
    // The rule's 1/150 times 1.5 makes 1/100 for this key: an "IncrementalTint" of 50 gives 0.5,
    // while the fallback "Tint" needs 75 for the same result.
    if (*key == INCREMENTAL_TINT) v = v * 1.5f;
    // Tested before the clamp, which would hide the difference. An "Exposure2012" of 7.5 is noted
    // and stored as 5.
    if (v < rule.min || v > rule.max)
      note_key(m.notes, *key, " was clamped to Quorl's supported range");
    v = std::clamp(v, rule.min, rule.max);
    if (rule.field != nullptr) {
      m.settings.*rule.field = v;
    } else {
      m.settings.grading.*rule.grading_field = v;
    }
    m.included.insert(setting_of(rule.kind));
    handle_present(map, m.handled, pair);
  }
  return {};
}

// Each component stands alone: an absent key leaves that part of the wheel as it was and out of
// `included`.
Result<void> map_wheels(const XmpKeyMap& map, XmpMapping& m) {
  for (std::uint8_t zone = 0; zone < 4; ++zone) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::string key(WHEEL_KEYS[zone][c]);
      QUORL_TRY(x, read_xmp_number(map, key));
      if (!x) continue;
      const Component component = COMPONENTS[c];
      // Hue stays in degrees and is clamped, not wrapped, so 370 becomes 360 and -10 becomes 0.
      // Saturation and luminance are percentages: 40 becomes 0.4.
      const float v = component == Component::Hue ? *x : *x / 100.0f;
      // Of the three components, only luminance may be negative.
      const float min = component == Component::Luminance ? -1.0f : 0.0f;
      const float max = component == Component::Hue ? 360.0f : 1.0f;
      if (v < min || v > max) note_key(m.notes, key, " was clamped");
      wheel_component(m.settings.grading.wheels[zone], component) = std::clamp(v, min, max);
      m.included.insert(wheel_setting(zone, component));
      m.handled.insert(key);
    }
  }
  return {};
}

Result<void> map_mixer(const XmpKeyMap& map, XmpMapping& m) {
  for (std::uint8_t band = 0; band < MIXER_BANDS; ++band) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::string key = std::string(MIXER_PREFIXES[c]) + std::string(MIXER_COLORS[band]);
      QUORL_TRY(x, read_xmp_number(map, key));
      if (!x) continue;
      // The limit is checked in the document's units, before the division by 100.
      if (std::fabs(*x) > 100.0f) note_key(m.notes, key, " was clamped");
      const float v = std::clamp(*x, -100.0f, 100.0f) / 100.0f;
      const Component component = COMPONENTS[c];
      // Hue keeps a quarter of the range, -0.25 to 0.25: a hue value of 40 is stored as 0.1, a
      // saturation value of 40 as 0.4.
      band_component(m.settings.mixer[band], component) =
          component == Component::Hue ? v * 0.25f : v;
      m.included.insert(mixer_setting(band, component));
      m.handled.insert(key);
    }
  }
  return {};
}

// Returns nothing because a curve that cannot be read costs only its own channel; the others are
// still imported.
void map_curves(const XmpKeyMap& map, XmpMapping& m) {
  for (std::uint8_t channel = 0; channel < 4; ++channel) {
    // The name is chosen by presence alone, so a broken curve under the preferred name is not
    // replaced by the one under the older name.
    const std::optional<std::string> key = first_present_xmp_key(map, CURVE_KEYS[channel]);
    if (!key) continue;
    // The lambda confines the early return of `QUORL_TRY` to this one curve, so the error arrives
    // in `curve` and the loop goes on.
    Result<Curve> curve = [&]() -> Result<Curve> {
      std::vector<CurvePoint> points;
      for (const std::string& text : map.at(*key)) {
        QUORL_TRY(point, parse_xmp_curve_point(text));
        points.push_back(point);
      }
      return xmp_points_to_curve(std::move(points));
    }();
    if (curve) {
      m.settings.curves[channel] = *curve;
      m.included.insert(curve_setting(channel));
    } else {
      m.notes.push_back(*key + " was not imported: " + curve.error());
    }
    // Also done after a failure, since the note already accounts for the key.
    handle_present(map, m.handled, CURVE_KEYS[channel]);
  }
}

}  // namespace

// Lists are compared as text and in order, so "1" and "1.0" conflict.
Result<void> insert_xmp_value(XmpKeyMap& map, const std::string& key,
                              std::vector<std::string> values) {
  // `try_emplace` leaves `values` unmoved when the key already exists; the comparison below
  // depends on that.
  const auto [it, added] = map.try_emplace(key, std::move(values));
  if (!added && it->second != values) {
    return fail("XMP contains conflicting " + key + " settings");
  }
  return {};
}

// An absent key is a success holding an empty optional, which lets callers tell a missing setting
// from a malformed one.
Result<std::optional<float>> read_xmp_number(const XmpKeyMap& map, const std::string& key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::optional<float>();
  if (it->second.size() != 1) return fail("XMP " + key + " must be a scalar number");
  const std::optional<float> value = parse_f32(trim_white_space(it->second.front()));
  if (!value) return fail("XMP " + key + " is not a number");
  // Also catches numbers too large for a float. A NaN must stop here, as it would pass the
  // callers' range tests and `std::clamp` unchanged.
  if (!std::isfinite(*value)) return fail("XMP " + key + " must be finite");
  return value;
}

// The order of the candidates decides, not that of the map. The result is a copy and does not
// depend on the map's lifetime.
std::optional<std::string> first_present_xmp_key(const XmpKeyMap& map,
                                                 std::span<const std::string_view> candidates) {
  for (std::string_view key : candidates) {
    if (auto it = map.find(std::string(key)); it != map.end()) return it->first;
  }
  return std::nullopt;
}

Result<CurvePoint> parse_xmp_curve_point(std::string_view text) {
  const std::size_t comma = text.find(',');
  // Exactly one comma is allowed, so neither "64" nor "64,128,0" is a point.
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
    return fail("Expected x,y pairs");
  }
  const std::optional<float> x = parse_f32(trim_white_space(text.substr(0, comma)));
  if (!x) return fail("Invalid curve input");
  const std::optional<float> y = parse_f32(trim_white_space(text.substr(comma + 1)));
  if (!y) return fail("Invalid curve output");
  // "64, 128" gives about (0.251, 0.502). Nothing is clamped here: an input of 300 gives about
  // 1.18 and travels on to `curve_from_points`.
  return CurvePoint{*x / 255.0f, *y / 255.0f};
}

Result<Curve> xmp_points_to_curve(std::vector<CurvePoint> points) {
  // Counted before any end point is added, so a single point cannot become a curve through
  // padding. It also guarantees that `front()` and `back()` exist.
  if (points.size() < 2) return fail("Curves require at least two points");
  // Points (0.25, 0.1) and (0.75, 0.9) gain (0, 0.1) in front and (1, 0.9) behind. The list is
  // taken in the order given, and ends at or beyond 0 and 1 are left alone.
  if (points.front().x > 0.0f && points.front().x < 1.0f) {
    points.insert(points.begin(), CurvePoint{0.0f, points.front().y});
  }
  if (points.back().x > 0.0f && points.back().x < 1.0f) {
    points.push_back(CurvePoint{1.0f, points.back().y});
  }
  return curve_from_points(points);
}

bool rgb_curves_inverted(const Curve& red, const Curve& green, const Curve& blue) {
  const auto inverted = [](const Curve& c) {
    // The count test keeps `count - 1` a valid index. The comparison is strict: a fall from 1.0 to
    // 0.5 does not count, one from 1.0 to 0.4 does.
    return c.count >= 2 && c.points[0].y > c.points[c.count - 1].y + 0.5f;
  };
  return inverted(red) && inverted(green) && inverted(blue);
}

// After a failure `mapping` holds whatever the earlier steps wrote, so it is complete only on
// success. The steps write separate settings; their order shows in the order of the notes and in
// which error comes first.
Result<void> map_xmp_settings(const XmpKeyMap& map, XmpMapping& mapping) {
  map_treatment(map, mapping);
  QUORL_CHECK(map_scalars(map, mapping));
  QUORL_CHECK(map_wheels(map, mapping));
  QUORL_CHECK(map_mixer(map, mapping));
  map_curves(map, mapping);
  return {};
}

// An exact, case-sensitive match by linear search, so the order of `METADATA_KEYS` is free.
bool is_xmp_metadata_key(std::string_view key) {
  return std::find(METADATA_KEYS.begin(), METADATA_KEYS.end(), key) != METADATA_KEYS.end();
}

}  // namespace quorl
