// Edit patches: what a patch may name, how it merges into the current
// settings, and the first problem it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/bridge/bridge.h"
#include "grading/adjustments_serial.h"
#include "serial/json_reader.h"

namespace quorl::automation {
namespace {

using serial::JsonValue;

JsonValue json(std::string_view text) {
  auto value = serial::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : JsonValue();
}

// A photo that already carries a crop, a curve and a grade, so a patch that
// clobbers what it does not name shows.
Curve curve(std::vector<CurvePoint> points) {
  return *curve_from_points(points);
}

Adjustments edited_photo() {
  Adjustments a{};
  a.exposure = 0.25f;
  a.contrast = 1.2f;
  a.crop = {2.0f, 0.1f, 0.05f, 0.8f, 0.9f};
  a.curves[0] = curve({{0.0f, 0.0f}, {0.5f, 0.6f}, {1.0f, 1.0f}});
  a.grading.wheels[1] = {200.0f, 0.3f, -0.1f};
  a.negative.film_base = {0.9f, 0.6f, 0.4f};
  a.rotation = 1;
  return a;
}

TEST(EditPatch, ChangesOnlyWhatItNames) {
  const Adjustments current = edited_photo();
  struct Case {
    const char* patch;
    void (*expect)(Adjustments&);
  };
  const std::vector<Case> cases = {
      {R"({"exposure":1.5})", [](Adjustments& a) { a.exposure = 1.5f; }},
      {R"({"exposure":2})", [](Adjustments& a) { a.exposure = 2.0f; }},
      {R"({"crop":{"angle":3}})", [](Adjustments& a) { a.crop.angle = 3.0f; }},
      {R"({"grading":{"balance":-0.5}})", [](Adjustments& a) { a.grading.balance = -0.5f; }},
      {R"({"negative":{"enabled":true,"film_base":[1,0.5,0.25]}})",
       [](Adjustments& a) {
         a.negative.enabled = true;
         a.negative.film_base = {1.0f, 0.5f, 0.25f};
       }},
      {R"({"channel_balance":[0.5,0,-1],"rotation":3,"black_and_white":true})",
       [](Adjustments& a) {
         a.channel_balance = {0.5f, 0.0f, -1.0f};
         a.rotation = 3;
         a.black_and_white = true;
       }},
      // Arrays replace the whole value: one wheel given means the other
      // three take their defaults.
      {R"({"grading":{"wheels":[{"hue":10},{},{},{}]}})",
       [](Adjustments& a) {
         a.grading.wheels = {};
         a.grading.wheels[0].hue = 10.0f;
       }},
      {R"({"curves":[[[0,0],[1,0.8]],[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]]]})",
       [](Adjustments& a) {
         a.curves = Adjustments{}.curves;
         a.curves[0] = curve({{0.0f, 0.0f}, {1.0f, 0.8f}});
       }},
      // The current values again: a valid patch that changes nothing.
      {R"({"exposure":0.25,"crop":{"x":0.10000000149011612}})", [](Adjustments&) {}},
  };
  for (const Case& c : cases) {
    Adjustments expected = current;
    c.expect(expected);
    auto result = apply_edit_patch(current, json(c.patch));
    ASSERT_TRUE(result) << c.patch << ": " << result.error();
    EXPECT_TRUE(adjustments_equal(*result, expected)) << c.patch;
  }
}

TEST(EditPatch, ReportsTheFirstProblem) {
  const Adjustments current = edited_photo();
  struct Case {
    const char* patch;
    std::string message;  // whole, or the prefix when `prefix_only`
    bool prefix_only = false;
  };
  const std::vector<Case> cases = {
      {"{}", kPatchNotObject},
      {"[1]", kPatchNotObject},
      {"null", kPatchNotObject},
      {"1.5", kPatchNotObject},
      {R"("exposure")", kPatchNotObject},
      // Keys are taken in ascending order: "exposre" is met before "exposure"
      // would be merged, and "brightness" before both.
      {R"({"exposure":1,"exposre":2})", "Unknown parameter: exposre"},
      {R"({"exposure":1,"brightness":2,"zoom":1})", "Unknown parameter: brightness"},
      {R"({"crop":{"left":0.1}})", "Unknown parameter: left"},
      {R"({"negative":{"gamma":1,"iso":100}})", "Unknown parameter: iso"},
      {R"({"exposure":{"value":1}})", kExpectedScalar},
      {R"({"channel_balance":{"red":1}})", kExpectedScalar},
      {R"({"channel_balance":[1]})", "Invalid parameters: ", true},
      {R"({"exposure":null})", "Invalid parameters: ", true},
      {R"({"exposure":"1"})", "Invalid parameters: ", true},
      {R"({"rotation":1.5})", "Invalid parameters: ", true},
      {R"({"mixer":[{"hue":0.1}]})", "Invalid parameters: ", true},
      {R"({"grading":{"wheels":[{"tone":1},{},{},{}]}})", "Invalid parameters: ", true},
      // A curve that breaks the point rules is the reader's business, so it
      // is not reported as a range problem.
      {R"({"curves":[[[0.2,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]],[[0,0],[1,1]]]})",
       "Invalid parameters: ", true},
      {R"({"exposure":9})", kOutOfRange},
      {R"({"saturation":-0.5})", kOutOfRange},
      {R"({"rotation":4})", kOutOfRange},
      {R"({"crop":{"width":0}})", kOutOfRange},
      {R"({"crop":{"x":0.5,"width":0.8}})", kOutOfRange},
  };
  for (const Case& c : cases) {
    auto result = apply_edit_patch(current, json(c.patch));
    ASSERT_FALSE(result) << c.patch;
    if (c.prefix_only) {
      EXPECT_EQ(result.error().rfind(c.message, 0), 0u) << c.patch << ": " << result.error();
      EXPECT_GT(result.error().size(), c.message.size()) << c.patch << ": the reader's text";
    } else {
      EXPECT_EQ(result.error(), c.message) << c.patch;
    }
  }
}

TEST(EditPatch, MergeReplacesAnyValueButMergesObjectsIntoObjectsOnly) {
  JsonValue target = json(R"({"a":{"b":1,"c":[1,2]},"d":true})");
  auto merged = merge_json_patch(target, json(R"({"a":{"c":null},"d":{}})"));
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), kExpectedScalar);
  // "a" was merged before "d" failed: the merge leaves what it did so far.
  EXPECT_EQ(target, json(R"({"a":{"b":1,"c":null},"d":true})"));

  JsonValue list = json("[1,2,3]");
  ASSERT_TRUE(merge_json_patch(list, json("[4]")));
  EXPECT_EQ(list, json("[4]"));
  JsonValue object = json(R"({"a":1})");
  ASSERT_TRUE(merge_json_patch(object, json("{}")));
  EXPECT_EQ(object, json(R"({"a":1})"));
}

}  // namespace
}  // namespace quorl::automation
