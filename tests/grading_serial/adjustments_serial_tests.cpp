/*
 * Checks the stored forms of the photo adjustments: compact and pretty JSON text, an in-memory
 * JSON value, and a parenthesised notation. Settings are written, read back and compared, by
 * adjustments_equal or bit for bit, while tables of faulty input are reduced to an error message
 * and compared with the expected one. The readers share the curve rules but part ways on details:
 * JSON text refuses numbers too large for a float, the value form turns them into infinity, and
 * the notation accepts records by field name but not by position. The expected JSON messages are
 * compared whole, so rewording one breaks these tests.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "grading/adjustments_serial.h"
#include "serial/json_reader.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

using serial::JsonLayout;
using serial::JsonValue;

// The compact default text, used both as the writer's expected output and as the reader's input.
// Members stand in the same order that the positional array form relies on, so moving one here
// would also mean a change to that form.
constexpr const char* DEFAULT_JSON =
    R"({"black_and_white":false,"exposure":0.0,"contrast":1.0,"highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0,"temperature":0.0,"tint":0.0,"channel_balance":[0.0,0.0,0.0],"saturation":1.0,"vibrance":0.0,"crop":{"angle":0.0,"x":0.0,"y":0.0,"width":1.0,"height":1.0},"grading":{"wheels":[{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0}],"blending":0.5,"balance":0.0},"curves":[[[0.0,0.0],[1.0,1.0]],[[0.0,0.0],[1.0,1.0]],[[0.0,0.0],[1.0,1.0]],[[0.0,0.0],[1.0,1.0]]],"mixer":[{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0},{"hue":0.0,"saturation":0.0,"luminance":0.0}],"rotation":0,"negative":{"enabled":false,"film_base":[1.0,1.0,1.0],"black":0.0,"white":1.0,"gamma":1.0}})";

// The same settings in the notation. Records and fixed-size arrays use round brackets, while a
// curve's point list, whose length varies, uses square ones.
constexpr const char* DEFAULT_NOTATION =
    "(black_and_white:false,exposure:0.0,contrast:1.0,highlights:0.0,shadows:0.0,whites:0.0,"
    "blacks:0.0,temperature:0.0,tint:0.0,channel_balance:(0.0,0.0,0.0),saturation:1.0,vibrance:"
    "0.0,crop:(angle:0.0,x:0.0,y:0.0,width:1.0,height:1.0),grading:(wheels:((hue:0.0,saturation:"
    "0.0,luminance:0.0),(hue:0.0,saturation:0.0,luminance:0.0),(hue:0.0,saturation:0.0,"
    "luminance:0.0),(hue:0.0,saturation:0.0,luminance:0.0)),blending:0.5,balance:0.0),curves:(["
    "(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)]),"
    "mixer:((hue:0.0,saturation:0.0,luminance:0.0),(hue:0.0,saturation:0.0,luminance:0.0),(hue:"
    "0.0,saturation:0.0,luminance:0.0),(hue:0.0,saturation:0.0,luminance:0.0),(hue:0.0,"
    "saturation:0.0,luminance:0.0),(hue:0.0,saturation:0.0,luminance:0.0),(hue:0.0,saturation:"
    "0.0,luminance:0.0),(hue:0.0,saturation:0.0,luminance:0.0)),rotation:0,negative:(enabled:"
    "false,film_base:(1.0,1.0,1.0),black:0.0,white:1.0,gamma:1.0))";

// Every float of the settings as bits, the count and flags beside them, so
// that two settings compare bit for bit (-0 differs from 0).
std::vector<std::uint32_t> bits_of(const Adjustments& a) {
  std::vector<std::uint32_t> b;
  // Compares the representation, not the value: 0 and -0 are equal as floats, and a NaN differs
  // even from itself, but their bits tell them apart or match them reliably.
  auto f = [&](float v) { b.push_back(std::bit_cast<std::uint32_t>(v)); };
  b.push_back(a.black_and_white);
  for (float v : {a.exposure, a.contrast, a.highlights, a.shadows, a.whites, a.blacks,
                  a.temperature, a.tint, a.saturation, a.vibrance})
    f(v);
  for (float v : a.channel_balance) f(v);
  for (float v : {a.crop.angle, a.crop.x, a.crop.y, a.crop.width, a.crop.height}) f(v);
  for (const Wheel& w : a.grading.wheels) {
    f(w.hue);
    f(w.saturation);
    f(w.luminance);
  }
  f(a.grading.blending);
  f(a.grading.balance);
  for (const Curve& c : a.curves) {
    b.push_back(c.count);
    // Goes through the whole array, not just the first count points, so a reader that left
    // something in the unused slots would be caught.
    for (const CurvePoint& p : c.points) {
      f(p.x);
      f(p.y);
    }
  }
  for (const MixerBand& m : a.mixer) {
    f(m.hue);
    f(m.saturation);
    f(m.luminance);
  }
  b.push_back(a.rotation);
  b.push_back(a.negative.enabled);
  for (float v : a.negative.film_base) f(v);
  for (float v : {a.negative.black, a.negative.white, a.negative.gamma}) f(v);
  return b;
}

// Every field away from its default, with extremes of the float format.
Adjustments unusual_settings() {
  Adjustments a;
  a.black_and_white = true;
  a.exposure = 1.0f / 3.0f;
  // Negative zero, the largest finite floats and the smallest subnormals are the values most
  // easily lost when a number passes through decimal text.
  a.contrast = -0.0f;
  a.highlights = FLT_MAX;
  a.shadows = -FLT_MAX;
  a.whites = std::numeric_limits<float>::denorm_min();
  a.blacks = -std::numeric_limits<float>::denorm_min();
  a.temperature = FLT_MIN;
  a.tint = 1e-7f;
  a.channel_balance = {0.1f, -2.5e20f, 12345.678f};
  a.saturation = 1e16f;
  a.vibrance = 0.00005f;
  a.crop = Crop{-44.5f, 0.125f, 0.25f, 0.5f, 0.625f};
  // At i = 0 the luminance is -0.2 * 0 = -0, so a signed zero also sits inside a nested record.
  // The mixer saturation below does the same.
  for (int i = 0; i < 4; ++i) {
    a.grading.wheels[i] = Wheel{359.9f - i, 0.3f + 0.1f * i, -0.2f * i};
  }
  a.grading.blending = 0.75f;
  a.grading.balance = -0.3f;
  const CurvePoint three[] = {{0.0f, 0.1f}, {0.5f, 0.7f}, {1.0f, 0.9f}};
  // Curves 0 and 2 keep their two default points, so lists of 2, 3 and 16 points, the shortest and
  // the longest allowed among them, lie side by side.
  a.curves[1] = quorl::test::value_of(curve_from_points(three));
  std::vector<CurvePoint> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back({i / 15.0f, std::sqrt(i / 15.0f)});
  a.curves[3] = quorl::test::value_of(curve_from_points(sixteen));
  for (int i = 0; i < 8; ++i) a.mixer[i] = MixerBand{0.01f * i, -0.1f * i, 0.05f * i};
  a.rotation = 3;
  a.negative = Negative{true, {0.8f, 0.6f, 0.4f}, 0.02f, 0.98f, 2.2f};
  return a;
}

TEST(AdjustmentsForms, DefaultTextsAreExact) {
  const Adjustments defaults;
  // Comparing with a fixed text catches a change that a round trip would miss, such as a renamed
  // or reordered member that writer and reader agree on.
  EXPECT_EQ(adjustments_json_text(defaults), DEFAULT_JSON);
  EXPECT_EQ(std::string(DEFAULT_JSON).size(), 1072u);
  EXPECT_EQ(adjustments_notation_text(defaults), DEFAULT_NOTATION);

  auto from_json = read_adjustments_json_text(DEFAULT_JSON);
  ASSERT_TRUE(from_json) << from_json.error().render();
  EXPECT_TRUE(adjustments_equal(*from_json, defaults));
  auto from_notation = read_adjustments_notation_text(DEFAULT_NOTATION);
  ASSERT_TRUE(from_notation) << from_notation.error().render();
  EXPECT_TRUE(adjustments_equal(*from_notation, defaults));
}

TEST(AdjustmentsForms, EveryFormRoundTripsBitForBit) {
  const Adjustments a = unusual_settings();
  // Taken once from the original settings, so each form is measured against the source and not
  // against the result of another form.
  const auto expected = bits_of(a);

  auto compact = read_adjustments_json_text(adjustments_json_text(a));
  ASSERT_TRUE(compact) << compact.error().render();
  EXPECT_EQ(bits_of(*compact), expected);

  auto pretty = read_adjustments_json_text(adjustments_json_text(a, JsonLayout::Pretty));
  ASSERT_TRUE(pretty) << pretty.error().render();
  EXPECT_EQ(bits_of(*pretty), expected);

  auto notation = read_adjustments_notation_text(adjustments_notation_text(a));
  ASSERT_TRUE(notation) << notation.error().render();
  EXPECT_EQ(bits_of(*notation), expected);

  // No text is involved here: floats are widened to doubles and narrowed again, which loses
  // nothing. The error is a plain string without a position, hence no render().
  auto value = adjustments_from_value(adjustments_to_value(a));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(bits_of(*value), expected);

  // Through the value's own text (doubles) and back.
  auto reparsed = serial::parse_json(serial::write_json(adjustments_to_value(a)));
  ASSERT_TRUE(reparsed);
  auto via_text = adjustments_from_value(*reparsed);
  ASSERT_TRUE(via_text) << via_text.error();
  EXPECT_EQ(bits_of(*via_text), expected);
}

TEST(AdjustmentsForms, NumbersAreWrittenInTheirShortestForm) {
  struct Case {
    float exposure;
    const char* json;
    const char* notation;
  };
  // Digits stop as soon as they identify the float, so 1/3 ends at 0.33333334. The forms switch to
  // an exponent at different sizes: JSON spells out 0.00005 and writes 1e+13, while the notation
  // writes 5e-5, spells out 1e13 and uses 1e16 without a plus sign. JSON has no NaN or infinity,
  // so both become null, which the float reader refuses; the notation keeps them with their sign.
  // The comma ending each text keeps a longer number from matching.
  const Case cases[] = {
      {0.1f, "\"exposure\":0.1,", "exposure:0.1,"},
      {1.0f / 3.0f, "\"exposure\":0.33333334,", "exposure:0.33333334,"},
      {1e-7f, "\"exposure\":1e-7,", "exposure:1e-7,"},
      {0.00005f, "\"exposure\":0.00005,", "exposure:5e-5,"},
      {0.0001f, "\"exposure\":0.0001,", "exposure:0.0001,"},
      {1e13f, "\"exposure\":1e+13,", "exposure:10000000000000.0,"},
      {1e16f, "\"exposure\":1e+16,", "exposure:1e16,"},
      {1e12f, "\"exposure\":1000000000000.0,", "exposure:1000000000000.0,"},
      {-0.0f, "\"exposure\":-0.0,", "exposure:-0.0,"},
      {std::numeric_limits<float>::quiet_NaN(), "\"exposure\":null,", "exposure:NaN,"},
      {-std::numeric_limits<float>::quiet_NaN(), "\"exposure\":null,", "exposure:-NaN,"},
      {-std::numeric_limits<float>::infinity(), "\"exposure\":null,", "exposure:-inf,"},
  };
  for (const Case& c : cases) {
    Adjustments a;
    a.exposure = c.exposure;
    EXPECT_NE(adjustments_json_text(a).find(c.json), std::string::npos) << c.json;
    EXPECT_NE(adjustments_notation_text(a).find(c.notation), std::string::npos) << c.notation;
  }
  // The value form holds the widened double.
  Adjustments a;
  a.exposure = 0.1f;
  // The double nearest to 0.1f is 0.10000000149011612. The value form stores doubles and no longer
  // knows that the number came from a float, so it cannot be shortened to 0.1.
  EXPECT_NE(serial::write_json(adjustments_to_value(a)).find("\"exposure\":0.10000000149011612"),
            std::string::npos);
}

TEST(AdjustmentsForms, PrettyLayoutPutsEveryNumberOnItsOwnLine) {
  Adjustments a;
  const CurvePoint three[] = {{0.0f, 0.0f}, {0.5f, 0.25f}, {1.0f, 1.0f}};
  a.curves[0] = quorl::test::value_of(curve_from_points(three));
  // The settings are written as one member of a larger object that the test opens and closes
  // itself. They therefore start one level in, and their members are indented by four spaces.
  serial::JsonWriter w(JsonLayout::Pretty);
  w.begin_object();
  write_json_u8_field(w, "version", 1);
  write_adjustments_json(w, "settings", a);
  w.end_object();
  const std::string text = w.text();
  EXPECT_TRUE(text.starts_with(
      "{\n  \"version\": 1,\n  \"settings\": {\n    \"black_and_white\": false,\n"))
      << text;
  EXPECT_NE(text.find("    \"channel_balance\": [\n      0.0,\n      0.0,\n      0.0\n    ],\n"),
            std::string::npos);
  EXPECT_NE(text.find("    \"curves\": [\n      [\n        [\n          0.0,\n          0.0\n"
                      "        ],\n        [\n          0.5,\n          0.25\n        ],\n"
                      "        [\n          1.0,\n          1.0\n        ]\n      ],\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n      \"gamma\": 1.0\n    }\n  }\n}")) << text;
  // Reads back the nested member alone, as a caller would who stores the settings inside a larger
  // document.
  auto doc = serial::parse_json(text);
  ASSERT_TRUE(doc);
  auto back = adjustments_from_value(*doc->find("settings"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(adjustments_equal(*back, a));
}

TEST(AdjustmentsForms, FieldWritersFailOnlyForPathsThatAreNotUtf8) {
  serial::JsonWriter w;
  w.begin_object();
  write_json_bool_field(w, "on", true);
  // A float that is not finite turns into null without marking the writer as failed, so a caller
  // cannot learn of it from failed().
  write_json_f32_field(w, "gain", std::numeric_limits<float>::infinity());
  write_json_f32x3_field(w, "rgb", {0.5f, -0.0f, 2.0f});
  write_json_path_field(w, "path", std::filesystem::path("/photos/été \"1\".jpg"));
  w.end_object();
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.text(),
            R"({"on":true,"gain":null,"rgb":[0.5,-0.0,2.0],"path":"/photos/été \"1\".jpg"})");

  serial::JsonWriter bad;
  bad.begin_object();
  // The byte 0xff cannot occur in UTF-8, and JSON text must be Unicode, so the path has no
  // faithful form. The failure stays with the writer and is looked up afterwards through failed()
  // and error().
  write_json_path_field(bad, "path", std::filesystem::path("/photos/\xff.jpg"));
  EXPECT_TRUE(bad.failed());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

// ---- Reading JSON text ---------------------------------------------------------

std::string json_read(const std::string& text) {
  // Drops the position and keeps the message, so the table below does not depend on columns.
  auto r = read_adjustments_json_text(text);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(AdjustmentsJsonText, ErrorsNameTheFaultAndTheExpectation) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An unknown key is an error inside a nested record but is skipped at the top level, where its
  // value must still be well formed and the key must not repeat. Fixed arrays are read up to their
  // length and then need the closing bracket, so a fourth channel value is reported as trailing
  // characters, not as a wrong length. The long array lists the settings by position: it has 18
  // fields, and the final true is a nineteenth. Numbers with a decimal point are refused for
  // rotation even when whole, as with 3.0.
  const Case cases[] = {
      {R"({"crop":{"zoom":1}})",
       "unknown field `zoom`, expected one of `angle`, `x`, `y`, `width`, `height`"},
      {R"({"negative":{"version":{"a":1}}})",
       "unknown field `version`, expected one of `enabled`, `film_base`, `black`, `white`, "
       "`gamma`"},
      {R"({"grading":{"wheels":[{"hue":1,"tone":2}]}})",
       "unknown field `tone`, expected one of `hue`, `saturation`, `luminance`"},
      {R"({"exposure":1,"exposure":1})", "duplicate field `exposure`"},
      {R"({"crop":{"x":0,"x":0}})", "duplicate field `x`"},
      {R"({"zoom":1,"zoom":2})", "duplicate field `zoom`"},
      {R"x({"zoom":[1,2)})x", "expected `,` or `]`"},
      {R"({"channel_balance":[0,0]})", "invalid length 2, expected an array of length 3"},
      {R"({"channel_balance":[0,0,0,0]})", "trailing characters"},
      {R"({"channel_balance":[0,0,0,]})", "trailing comma"},
      {R"({"channel_balance":{}})", "invalid type: map, expected an array of length 3"},
      {R"({"exposure":"1.0"})", "invalid type: string \"1.0\", expected f32"},
      {R"({"exposure":null})", "invalid type: null, expected f32"},
      {R"({"exposure":1e39})", "number out of range"},
      {R"({"exposure":true})", "invalid type: boolean `true`, expected f32"},
      {R"({"black_and_white":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"rotation":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"rotation":3.0})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"rotation":256})", "invalid value: integer `256`, expected u8"},
      {R"({"rotation":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"mixer":[{},{},{},{},{},{},{}]})", "invalid length 7, expected an array of length 8"},
      {R"({"curves":[[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]]]})",
       "trailing characters"},
      {R"({"curves":[{}]})", "invalid type: map, expected 2–16 ordered curve points"},
      {R"({"curves":[[[0.5]]]})", "invalid length 1, expected an array of length 2"},
      {R"({"curves":[[[0,0,0]]]})", "trailing characters"},
      {R"({"curves":[[{"x":0}]]})", "invalid type: map, expected an array of length 2"},
      {R"({"curves":[[[0,0]]]})", "Curves require 2–16 control points"},
      {R"({"curves":[[[0.1,0],[1,1]]]})",
       "Curve points must be finite, ordered, within 0–1, and anchored at x=0 and x=1"},
      {"[false,0,1,0,0,0,0,0,0,[0,0,0],1,0,{},{},[[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]],[[0,"
       "0],[1,1]]],[{},{},{},{},{},{},{},{}],0,{},true]",
       "trailing characters"},
      {"null", "invalid type: null, expected struct Adjustments"},
      {"\"x\"", "invalid type: string \"x\", expected struct Adjustments"},
      {"", "EOF while parsing a value"},
      {"{\"exposure\":1", "EOF while parsing an object"},
      {"{\"exposure\" 1}", "expected `:`"},
      {"{exposure:1}", "key must be a string"},
      {"{\"exposure\":1,}", "trailing comma"},
      {"{} {}", "trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_read(c.text), c.error) << c.text;
}

TEST(AdjustmentsJsonText, CurvePointLimitCountsReadPoints) {
  // Writes the given number of points at x = i / points, all below 1, and then the last one. With
  // 15 points and [1,1] the list holds 16 ordered points and ends at the anchor; the other three
  // curves are valid, so a failure comes from the first.
  auto curve_text = [](int points, const char* last) {
    std::string t = "{\"curves\":[[";
    for (int i = 0; i < points; ++i) {
      t += "[" + std::to_string(i / static_cast<double>(points)) + ",0.5],";
    }
    t += last;
    t += "],[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]]]}";
    return t;
  };
  // 16 valid points read; a 17th fails on the limit, a malformed 17th on its own fault.
  EXPECT_EQ(json_read(curve_text(15, "[1,1]")), "<ok>");
  EXPECT_EQ(json_read(curve_text(16, "[1,1]")), "Too many curve points");
  // The 17th point is read before it is counted, so its missing coordinate is reported ahead of
  // the limit.
  EXPECT_EQ(json_read(curve_text(16, "[1]")), "invalid length 1, expected an array of length 2");
}

TEST(AdjustmentsJsonText, ErrorsArePlacedWhereReadingStood) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\n  \"crop\": {\"zoom\": 1}}",
       "unknown field `zoom`, expected one of `angle`, `x`, "
       "`y`, `width`, `height` at line 2 column 17"},
      {"{\"exposure\":1,\n\"exposure\":2}", "duplicate field `exposure` at line 2 column 10"},
      {"{\"channel_balance\":[0,0]}",
       "invalid length 2, expected an array of length 3 at line 1 column 24"},
      {"{\"rotation\": 256}", "invalid value: integer `256`, expected u8 at line 1 column 16"},
      {"{\"curves\":[[[0,0]]]}", "Curves require 2–16 control points at line 1 column 18"},
      {"{\n\"exposure\":\n[1]}", "invalid type: sequence, expected f32 at line 3 column 1"},
  };
  for (const Case& c : cases) {
    auto r = read_adjustments_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().render(), c.error);
  }
}

TEST(AdjustmentsJsonText, MissingAndUnknownKeysTakeDefaults) {
  auto empty_object = read_adjustments_json_text("{}");
  auto empty_array = read_adjustments_json_text("[]");
  ASSERT_TRUE(empty_object && empty_array);
  EXPECT_TRUE(adjustments_equal(*empty_object, Adjustments{}));
  EXPECT_TRUE(adjustments_equal(*empty_array, Adjustments{}));

  // One text mixes several ways to leave things out: an unknown key with a deeply nested value, a
  // crop with one member, an empty array for a record and an array that fills the first field of
  // another. Fields not given keep their defaults, not zero, so the crop still has width 1.
  // Rotation 7 is stored as read; the reader neither refuses it nor reduces it to a quarter turn
  // below 4.
  auto partial = read_adjustments_json_text(
      R"({"zoom":{"deep":[[[[[[{"x":1}]]]]]]},"exposure":1,"crop":{"angle":5},"grading":[],)"
      R"("negative":[true],"rotation":7})");
  ASSERT_TRUE(partial) << partial.error().render();
  Adjustments expected;
  expected.exposure = 1.0f;
  expected.crop.angle = 5.0f;
  expected.negative.enabled = true;
  expected.rotation = 7;
  EXPECT_TRUE(adjustments_equal(*partial, expected));

  // An array fills the fields in their written order, black_and_white and then exposure, and may
  // stop early.
  auto two = read_adjustments_json_text("[true, 2]");
  ASSERT_TRUE(two);
  expected = Adjustments{};
  expected.black_and_white = true;
  expected.exposure = 2.0f;
  EXPECT_TRUE(adjustments_equal(*two, expected));

  // Skipped values take no nesting budget.
  std::string deep = "{\"zoom\":" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_TRUE(read_adjustments_json_text(deep));
}

// ---- Reading the JSON value ------------------------------------------------------

std::string value_read(const char* text) {
  // A table entry that is not valid JSON gets its own wording, so a typing error in a test is not
  // taken for a refusal by the reader under test.
  auto v = serial::parse_json(text);
  if (!v) return "bad fixture: " + v.error().render();
  auto r = adjustments_from_value(*v);
  return r ? std::string("<ok>") : r.error();
}

TEST(AdjustmentsValue, ErrorsCarryNoPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The value is already parsed, so whole arrays are at hand and a surplus is reported with the
  // true length, 4 for the channels and 19 for the positional form, where the text reader speaks
  // of trailing characters. The last curve case has 17 ordered points and breaks the limit alone.
  // Exposure 1e39 is accepted here although the text reader calls it out of range.
  const Case cases[] = {
      {R"({"exposure":true})", "invalid type: boolean `true`, expected f32"},
      {R"({"exposure":null})", "invalid type: null, expected f32"},
      {R"({"blacks":true,"contrast":null})", "invalid type: boolean `true`, expected f32"},
      {R"({"rotation":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"rotation":300})", "invalid value: integer `300`, expected u8"},
      {R"({"rotation":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"crop":{"zoom":1}})",
       "unknown field `zoom`, expected one of `angle`, `x`, `y`, `width`, `height`"},
      {R"({"channel_balance":[0,0]})", "invalid length 2, expected an array of length 3"},
      {R"({"channel_balance":[0,0,0,0]})", "invalid length 4, expected fewer elements in array"},
      {R"({"mixer":[{},{},{},{},{},{},{},{},{}]})",
       "invalid length 9, expected fewer elements in array"},
      {R"({"curves":[[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]]]})",
       "invalid length 3, expected an array of length 4"},
      {R"({"curves":[[[0.5]]]})", "invalid length 1, expected an array of length 2"},
      {R"({"curves":[[{}]]})", "invalid type: map, expected an array of length 2"},
      {R"({"curves":[{}]})", "invalid type: map, expected 2–16 ordered curve points"},
      {R"({"curves":[[[0,0]]]})", "Curves require 2–16 control points"},
      {R"({"curves":[[[0,0],[0.1,0],[0.2,0],[0.3,0],[0.4,0],[0.5,0],[0.6,0],[0.7,0],[0.75,0],)"
       R"([0.8,0],[0.85,0],[0.9,0],[0.92,0],[0.94,0],[0.96,0],[0.98,0],[1,1]]]})",
       "Too many curve points"},
      {"[false,0,1,0,0,0,0,0,0,[0,0,0],1,0,{},{},[[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]],[[0,"
       "0],[1,1]]],[{},{},{},{},{},{},{},{}],0,{},true]",
       "invalid length 19, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Adjustments"},
      {R"({"grading":5})", "invalid type: integer `5`, expected struct Grading"},
      {R"({"zoom":{"anything":[]},"exposure":1e39})", "<ok>"},
      {"[true]", "<ok>"},
      {"{}", "<ok>"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_read(c.text), c.error) << c.text;

  // These numbers are valid doubles but do not fit a float. Narrowing takes the large ones to
  // infinity with their sign and 1e-50 to zero; the bit test requires that zero to be positive.
  auto big = serial::parse_json(R"({"exposure":1e39,"contrast":-1e39,"tint":1e-50})");
  ASSERT_TRUE(big) << big.error().render();
  auto a = adjustments_from_value(*big);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->exposure, std::numeric_limits<float>::infinity());
  EXPECT_EQ(a->contrast, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a->tint), 0u);
}

TEST(AdjustmentsValue, WrittenValueHasEveryMemberInByteOrder) {
  const JsonValue v = adjustments_to_value(Adjustments{});
  const serial::JsonObject* o = v.as_object();
  ASSERT_NE(o, nullptr);
  std::vector<std::string> keys;
  // Keys are collected as the object holds them. They come sorted by bytes, unlike the text
  // writer's fixed order, and the nested crop below is sorted too, with height before width.
  for (const auto& m : *o) keys.push_back(m.key);
  const std::vector<std::string> expected = {
      "black_and_white", "blacks",  "channel_balance", "contrast", "crop",     "curves",
      "exposure",        "grading", "highlights",      "mixer",    "negative", "rotation",
      "saturation",      "shadows", "temperature",     "tint",     "vibrance", "whites"};
  EXPECT_EQ(keys, expected);
  // The default contrast is the whole number 1, yet it must stay a floating point number, or it
  // would be written as 1 instead of 1.0. Rotation is the opposite: the reader refuses it as 1.0,
  // so it has to be an unsigned integer.
  EXPECT_EQ(o->find("contrast")->number_kind(), JsonValue::NumberKind::F64);
  EXPECT_EQ(o->find("rotation")->number_kind(), JsonValue::NumberKind::U64);
  EXPECT_EQ(serial::write_json(*o->find("crop")),
            R"({"angle":0.0,"height":1.0,"width":1.0,"x":0.0,"y":0.0})");
  EXPECT_EQ(serial::write_json(*o->find("negative")),
            R"({"black":0.0,"enabled":false,"film_base":[1.0,1.0,1.0],"gamma":1.0,"white":1.0})");
  EXPECT_EQ(serial::write_json(*o->find("curves")),
            "[[[0.0,0.0],[1.0,1.0]],[[0.0,0.0],[1.0,1.0]],[[0.0,0.0],[1.0,1.0]],[[0.0,0.0],[1.0,"
            "1.0]]]");
  Adjustments nan;
  nan.exposure = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(adjustments_to_value(nan).find("exposure")->is_null());
}

// ---- Reading the storage notation -------------------------------------------------

std::string notation_read(const std::string& text) {
  auto r = read_adjustments_notation_text(text);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(AdjustmentsNotation, AcceptsTheNotationsFreedoms) {
  struct Case {
    std::string text;
    float exposure;
  };
  // The record name may be left out, whole numbers serve as floats, and digits may carry a plus
  // sign, underscores, a type suffix or a hexadecimal prefix. Field names are case sensitive, so
  // Exposure is an unknown field whose value, built from many kinds of syntax, has to be skipped.
  // Where exposure comes last, its value shows that reading went on at the right place after the
  // construct before it.
  const Case cases[] = {
      {"()", 0.0f},
      {"Adjustments(exposure:1.0)", 1.0f},
      {"(exposure:1)", 1.0f},
      {"(exposure:1e-3)", 0.001f},
      {"(exposure:+1_000.5)", 1000.5f},
      {"(exposure:2.5f32)", 2.5f},
      {"( // a comment\n exposure /* a /* nested */ one */ : 0.5 , )", 0.5f},
      {"(r#exposure:0.25)", 0.25f},
      {"(crop:Crop(angle:1.0),exposure:3)", 3.0f},
      {"(Exposure:(a:[1,2],b:{\"k\":Some(\"v\")},c:'x',d:None,e:Name(1),f:r#\"raw\"#),exposure:4)",
       4.0f},
      {"(channel_balance:(0.0,0.0,0.0,),exposure:5)", 5.0f},
      {"(rotation:0x3,exposure:6)", 6.0f},
  };
  for (const Case& c : cases) {
    auto r = read_adjustments_notation_text(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().render();
    EXPECT_EQ(r->exposure, c.exposure) << c.text;
  }
  auto crop = read_adjustments_notation_text("(crop:(angle:1.0))");
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->crop.angle, 1.0f);
  // Only the angle was given, so the width must come from the defaults and not from a zeroed crop.
  EXPECT_EQ(crop->crop.width, 1.0f);
  auto seven = read_adjustments_notation_text("(rotation:7)");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->rotation, 7);
  // Unlike JSON, the notation can carry NaN and infinity. The sign of a NaN does not show in a
  // comparison, so it is checked with signbit.
  auto nan = read_adjustments_notation_text("(exposure:-NaN,tint:inf)");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->exposure));
  EXPECT_TRUE(std::signbit(nan->exposure));
  EXPECT_EQ(nan->tint, std::numeric_limits<float>::infinity());
}

TEST(AdjustmentsNotation, RefusesWhatTheNotationForbids) {
  // Each text breaks one rule: a missing comma, a quoted or absent field name, the wrong record
  // name, the wrong bracket, a wrong length, a repeated or unknown nested field, a number of the
  // wrong kind, or an unfinished text. Round and square brackets are not interchangeable, since
  // they tell fixed arrays from lists. A second decimal point, a leading underscore and a capital
  // True are refused as well.
  const std::string refused[] = {
      "(exposure:1.0 contrast:1.0)",
      "(\"exposure\":1.0)",
      "[exposure:1.0]",
      "(1.0,1.0)",
      "(crop:Grading(angle:1.0))",
      "(crop:(zoom:1.0))",
      "(grading:(wheels:((tone:1.0),(),(),())))",
      "(exposure:1.0,exposure:1.0)",
      "(crop:(x:0.0,x:0.0))",
      "(channel_balance:(0.0,0.0))",
      "(channel_balance:(0.0,0.0,0.0,0.0))",
      "(channel_balance:[0.0,0.0,0.0])",
      "(curves:((0.0,0.0),(1.0,1.0)))",
      "(curves:([(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)]))",
      "(curves:([[0.0,0.0],[1.0,1.0]],[],[],[]))",
      "(rotation:256)",
      "(rotation:1.0)",
      "(exposure:true)",
      "(exposure:1.0.0)",
      "(exposure:_1)",
      "(black_and_white:True)",
      "(exposure:1.0",
      "(exposure:1.0) x",
      "(/* unclosed comment)",
  };
  // The loop asks for a refusal without fixing its wording. The curve messages checked after it
  // are fixed, because they match those of the JSON readers.
  for (const std::string& text : refused) EXPECT_NE(notation_read(text), "<ok>") << text;

  EXPECT_EQ(notation_read("(curves:([(0.0,0.0)],[(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)],[(0."
                          "0,0.0),(1.0,1.0)]))"),
            "Curves require 2–16 control points");
  EXPECT_EQ(notation_read("(curves:([(0.1,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,"
                          "1.0)],[(0.0,0.0),(1.0,1.0)]))"),
            "Curve points must be finite, ordered, within 0–1, and anchored at x=0 and x=1");
  // The points lie at i / 16, are in order and end at x = 1, so their number is the one thing
  // wrong. The comma left after the last point is allowed.
  std::string seventeen = "(curves:([";
  for (int i = 0; i < 17; ++i) seventeen += "(" + std::to_string(i / 16.0) + ",0.5),";
  seventeen += "],[(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)],[(0.0,0.0),(1.0,1.0)]))";
  EXPECT_EQ(notation_read(seventeen), "Too many curve points");
}

TEST(AdjustmentsNotation, FieldWriterJoinsAnEnclosingRecord) {
  serial::NotationWriter w;
  ASSERT_TRUE(w.begin_record());
  w.field("id");
  w.u64_value(7);
  // The settings are added as one field of a record that the caller has opened and will close. The
  // writer has to put the comma after id itself, and the nested text must equal the stand-alone
  // one.
  ASSERT_TRUE(write_adjustments_notation(w, "edits", Adjustments{}));
  w.end_record();
  EXPECT_EQ(w.text(), std::string("(id:7,edits:") + DEFAULT_NOTATION + ")");

  serial::NotationReader r(w.text());
  ASSERT_TRUE(r.begin_record("Photo"));
  // The first argument of next_field is true for the first field of a record and false for later
  // ones, where a comma is due. The key is filled in and the value must then be read before the
  // next call.
  std::string key;
  ASSERT_TRUE(quorl::test::value_of(r.next_field(true, key)));
  EXPECT_EQ(key, "id");
  ASSERT_TRUE(r.read_unsigned(UINT64_MAX));
  ASSERT_TRUE(quorl::test::value_of(r.next_field(false, key)));
  EXPECT_EQ(key, "edits");
  auto edits = read_adjustments_notation(r);
  ASSERT_TRUE(edits) << edits.error().render();
  EXPECT_TRUE(adjustments_equal(*edits, Adjustments{}));
  // The settings reader must stop right after its own closing bracket. The outer record then
  // reports that it has no more fields, and finish() confirms that no text is left.
  EXPECT_FALSE(quorl::test::value_of(r.next_field(false, key)));
  EXPECT_TRUE(r.finish());
}

}  // namespace
}  // namespace quorl
