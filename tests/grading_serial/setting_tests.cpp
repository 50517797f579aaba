/*
 * Checks how settings, and sets of them, are ordered, written and read in three forms: JSON text,
 * a JSON value tree and notation. The writing cases compare exact text, and one test sends a
 * setting of each kind out and back through all three forms. The reading cases fold a result into
 * one string, either kind/index/component or the error message, so that one table can hold good
 * and bad input side by side. Other cases count allocated bytes, which holds the readers to
 * skipping what a setting does not use instead of building it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocations.h"
#include "grading/setting.h"
#include "serial/json_reader.h"

namespace quorl {
namespace {

using serial::JsonLayout;

// Neighbours are listed in rising order. Wheel 0 with luminance stands before wheel 1 with hue, so
// the index outranks the component. Blending, which has no index, stands between wheels and curves
// because the kind outranks both.
TEST(Setting, OrderIsKindThenDataThenComponent) {
  const Setting ordered[] = {
      setting_of(SettingKind::Exposure),
      setting_of(SettingKind::Vibrance),
      wheel_setting(0, Component::Luminance),
      wheel_setting(1, Component::Hue),
      wheel_setting(1, Component::Saturation),
      setting_of(SettingKind::Blending),
      curve_setting(0),
      curve_setting(2),
      mixer_setting(3, Component::Hue),
      mixer_setting(3, Component::Luminance),
      mixer_setting(7, Component::Hue),
      setting_of(SettingKind::Treatment),
  };
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << i;
  }
  EXPECT_EQ(wheel_setting(2, Component::Hue), wheel_setting(2, Component::Hue));
  EXPECT_NE(wheel_setting(2, Component::Hue), mixer_setting(2, Component::Hue));
}

TEST(Setting, WrittenFormsAreExact) {
  // The curve is given first but comes out last, since the set keeps its elements sorted; the text
  // does not depend on the order of insertion.
  IncludedSet set = {curve_setting(2), setting_of(SettingKind::Exposure),
                     wheel_setting(0, Component::Luminance)};
  serial::JsonWriter w;
  w.begin_object();
  write_included_json(w, "included", set);
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"included":[{"kind":"exposure"},{"kind":"wheel","zone":0,"component":"luminance"},)"
            R"({"kind":"curve","channel":2}]})");

  serial::JsonWriter pretty(JsonLayout::Pretty);
  write_setting_json(pretty, mixer_setting(5, Component::Saturation));
  EXPECT_EQ(pretty.text(),
            "{\n  \"kind\": \"mixer\",\n  \"band\": 5,\n  \"component\": \"saturation\"\n}");

  // In notation the kind is written as a quoted string and the component as a bare name. The
  // quotes matter, because the reader refuses a bare name for the kind.
  serial::NotationWriter n;
  ASSERT_TRUE(write_included_notation(n, set));
  EXPECT_EQ(
      n.text(),
      R"([(kind:"exposure"),(kind:"wheel",zone:0,component:luminance),(kind:"curve",channel:2)])");

  // The value tree gives its keys in alphabetical order, so component comes before kind here,
  // while the direct writer puts kind first. Readers therefore have to take the kind in any
  // position.
  EXPECT_EQ(serial::write_json(included_to_value(set)),
            R"([{"kind":"exposure"},{"component":"luminance","kind":"wheel","zone":0},)"
            R"({"channel":2,"kind":"curve"}])");
}

TEST(Setting, EveryKindRoundTripsInEveryForm) {
  IncludedSet all;
  // Going through the enum's numbers from 0 brings in a new kind as soon as SETTING_KIND_COUNT
  // covers it. A kind that carries data needs its own branch, as the last one builds a setting
  // from the kind alone.
  for (std::size_t k = 0; k < SETTING_KIND_COUNT; ++k) {
    const auto kind = static_cast<SettingKind>(k);
    if (kind == SettingKind::Wheel) {
      all.insert(wheel_setting(3, Component::Saturation));
    } else if (kind == SettingKind::Curve) {
      all.insert(curve_setting(255));
    } else if (kind == SettingKind::Mixer) {
      all.insert(mixer_setting(7, Component::Luminance));
    } else {
      all.insert(setting_of(kind));
    }
  }
  // A set drops equal elements, so a full count shows that no two kinds came out equal before the
  // round trips begin.
  ASSERT_EQ(all.size(), SETTING_KIND_COUNT);

  serial::JsonWriter w(JsonLayout::Pretty);
  serial::Codec<IncludedSet>::write_json(w, all);
  serial::JsonReader r(w.text());
  auto json = read_included_json(r);
  ASSERT_TRUE(json) << json.error().render();
  EXPECT_EQ(*json, all);

  // Errors from a value tree are plain strings with no line or column; the two text readers give
  // an error that render() turns into text.
  auto value = included_from_value(included_to_value(all));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, all);

  serial::NotationWriter n;
  ASSERT_TRUE(write_included_notation(n, all));
  serial::NotationReader nr(n.text());
  auto notation = read_included_notation(nr);
  ASSERT_TRUE(notation) << notation.error().render();
  EXPECT_EQ(*notation, all);
}

// "kind/index/component" of a read setting, or its error message.
std::string outcome(const serial::SerialResult<Setting>& s) {
  if (!s) return s.error().message;
  // Index and component are printed even for kinds that have none, where they read as 0 and hue:
  // an exposure gives exposure/0/hue, and curve 9 gives curve/9/hue.
  return std::string(setting_kind_name(s->kind)) + "/" + std::to_string(s->index) + "/" +
         std::string(component_name(s->component));
}

std::string json_outcome(const std::string& text) {
  serial::JsonReader r(text);
  return outcome(read_setting_json(r));
}

TEST(Setting, JsonReadingTakesEitherFormAndNamesEachFault) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  // In the array form the kind comes first and its data follow in field order. Lengths in the
  // messages count only the data, so ["exposure",1] has length 1. A kind without data skips other
  // members, and zone 4 on an exposure leaves the index at 0, whereas a kind with data refuses a
  // member it does not know. A channel must be a whole number from 0 to 255: 300, -1 and 1.0 fail.
  // A component is a name or a map of one entry holding null.
  const Case cases[] = {
      {R"({"zone":1,"component":"hue","kind":"wheel"})", "wheel/1/hue"},
      {R"({"kind":"exposure","zone":4})", "exposure/0/hue"},
      {R"(["wheel",3,"luminance"])", "wheel/3/luminance"},
      {R"(["curve",9])", "curve/9/hue"},
      {R"({"kind":"mixer","band":2,"component":{"saturation":null}})", "mixer/2/saturation"},
      {R"(["exposure",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["curve",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["wheel",1])",
       "invalid length 1, expected struct variant Setting::Wheel with 2 elements"},
      {R"(["mixer"])", "invalid length 0, expected struct variant Setting::Mixer with 2 elements"},
      {R"([])", "missing field `kind`"},
      {R"({"zone":1})", "missing field `kind`"},
      {R"("exposure")",
       "invalid type: string \"exposure\", expected internally tagged enum Setting"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum Setting"},
      {R"({"kind":"Exposure"})",
       "unknown variant `Exposure`, expected one of `exposure`, `contrast`, `highlights`, "
       "`shadows`, `whites`, `blacks`, `temperature`, `tint`, `channel_balance`, `saturation`, "
       "`vibrance`, `wheel`, `blending`, `balance`, `curve`, `mixer`, `crop`, `rotation`, "
       "`negative`, `treatment`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"exposure","kind":"exposure"})", "duplicate field `kind`"},
      {R"({"kind":"wheel","zone":1})", "missing field `component`"},
      {R"({"kind":"wheel","zone":1,"component":"hue","band":2})",
       "unknown field `band`, expected `zone` or `component`"},
      {R"({"kind":"curve","channel":1,"x":2})", "unknown field `x`, expected `channel`"},
      {R"({"kind":"curve","channel":300})", "invalid value: integer `300`, expected u8"},
      {R"({"kind":"curve","channel":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"kind":"curve","channel":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"kind":"wheel","zone":0,"component":"tone"})",
       "unknown variant `tone`, expected one of `hue`, `saturation`, `luminance`"},
      {R"({"kind":"wheel","zone":0,"component":{"hue":null,"saturation":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"wheel","zone":0,"component":{}})",
       "invalid value: map, expected map with a single key"},
      // A key named twice is two entries, never folded into one.
      {R"({"kind":"wheel","zone":0,"component":{"hue":null,"hue":null}})",
       "invalid value: map, expected map with a single key"},
      {R"(["mixer",1,{"luminance":null,"luminance":null}])",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"wheel","zone":0,"component":"hue","zone":0})", "duplicate field `zone`"},
      // What a kind without data ignores is not looked into.
      {R"({"kind":"exposure","x":{"a":1,"a":2}})", "exposure/0/hue"},
      {R"({"kind":"wheel","zone":0,"component":{"hue":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"kind":"wheel","zone":0,"component":2})",
       "invalid type: integer `2`, expected string or map"},
      {R"({"kind":"wheel",)", "EOF while parsing a value"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_outcome(c.text), c.outcome) << c.text;

  serial::JsonReader positioned("[\n {\"kind\":\"wheel\"}]");
  auto set = read_included_json(positioned);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().render(), "missing field `zone` at line 2 column 17");
}

// The kind decides how the rest is read as soon as it comes; members it
// does not read are skipped, never built, so an element full of junk costs
// no more than a small one, wherever its kind stands, and junk of any depth
// is skipped as a record's unknown members are.
TEST(Setting, MembersTheKindDoesNotReadAreSkippedAsTheyCome) {
  // 100,000 zeros with commas between them make 199,999 characters, far over the allocation limit
  // checked below.
  std::string zeros = "0";
  for (int i = 1; i < 100'000; ++i) zeros += ",0";
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    const char* what;
    std::string text;
    std::string outcome;
  };
  // When the kind comes last, the reader has to keep what a wheel may need and remember that it
  // met a name it cannot use: junk is reported once the kind proves to be wheel. A wrong kind or
  // field does not end the reading either, as a syntax fault or a repeated field later in the
  // element takes precedence.
  const Case cases[] = {
      {"junk after the kind", R"({"kind":"exposure","junk":[)" + zeros + "]}", "exposure/0/hue"},
      {"junk before the kind", R"({"junk":[)" + zeros + R"(],"kind":"exposure"})",
       "exposure/0/hue"},
      {"junk before a kind with data",
       R"({"zone":2,"junk":{"a":[)" + zeros + R"(]},"component":"hue","kind":"wheel"})",
       "unknown field `junk`, expected `zone` or `component`"},
      {"a kind with data after its data",
       R"({"zone":2,"component":{"hue":null},"kind":"wheel"})", "wheel/2/hue"},
      {"junk deeper than the nesting budget", R"({"kind":"tint","junk":)" + deep + "}",
       "tint/0/hue"},
      {"junk in a component", R"({"kind":"wheel","zone":1,"component":{"hue":[)" + zeros + "]}}",
       "invalid type: sequence, expected unit"},
      {"junk where the kind should be", R"({"kind":[)" + zeros + "]}",
       "invalid type: sequence, expected variant identifier"},
      {"junk as a data field of a kind", R"({"kind":"curve","channel":1,"junk":[)" + zeros + "]}",
       "unknown field `junk`, expected `channel`"},
      {"junk in the array form", R"(["exposure",[)" + zeros + "]]",
       "invalid length 1, expected 0 elements in sequence"},
      // The text's own faults come first, as in a reading of the whole element.
      {"a fault in the text after a wrong kind", R"({"kind":"Exposure","junk":[1,}])",
       "expected value"},
      {"a repeat after a wrong field", R"({"kind":"curve","x":1,"channel":1,"channel":2})",
       "duplicate field `channel`"},
  };
  for (const Case& c : cases) {
    // Made after the case texts are built, and anew for each case, so neither the long input nor
    // an earlier case counts.
    test::AllocationCounter allocated;
    EXPECT_EQ(json_outcome(c.text), c.outcome) << c.what;
    // The limit is 16,384 bytes, so even one plain copy of the 199,999 characters would break it.
    EXPECT_LT(allocated.bytes(), 16u << 10) << c.what;
  }

  // The same from a value tree, which is not copied.
  auto value = serial::parse_json(R"({"junk":[)" + zeros + R"(],"kind":"negative"})");
  ASSERT_TRUE(value);
  test::AllocationCounter allocated;
  EXPECT_EQ(outcome(setting_from_value(*value)), "negative/0/hue");
  EXPECT_LT(allocated.bytes(), 16u << 10);
}

// An included list is a set from the first element on: a list that names
// the same settings over and over costs the set, not the list.
TEST(Setting, AnIncludedListCostsItsSetNotItsLength) {
  std::string list = "[";
  for (int i = 0; i < 50'000; ++i) {
    list += i ? "," : "";
    list += i % 2 ? R"({"kind":"exposure"})" : R"(["mixer",3,"hue"])";
  }
  list += "]";
  serial::JsonReader r(list);
  test::AllocationCounter allocated;
  auto set = read_included_json(r);
  ASSERT_TRUE(set) << set.error().render();
  EXPECT_EQ(*set,
            (IncludedSet{setting_of(SettingKind::Exposure), mixer_setting(3, Component::Hue)}));
  // Collecting the elements first and removing repeats afterwards would fail here, as 50,000 of
  // them at even one byte each pass 16,384 bytes.
  EXPECT_LT(allocated.bytes(), 16u << 10);
}

TEST(Setting, AJsonValueNamesAComponentByAMapOfOneEntryOnly) {
  struct Case {
    const char* name;
    std::vector<const char*> entries;
    std::string outcome;
  };
  const Case cases[] = {
      {"one entry", {"saturation"}, "wheel/2/saturation"},
      {"two entries", {"hue", "saturation"}, "invalid value: map, expected map with a single key"},
      {"none", {}, "invalid value: map, expected map with a single key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial::JsonObject component;
    // An entry's value has to read as unit. A default JsonValue does, while the integer 1 is
    // refused in the JSON text cases.
    for (const char* entry : c.entries) component.set(entry, serial::JsonValue());
    serial::JsonObject setting;
    setting.set("kind", serial::JsonValue("wheel"));
    setting.set("zone", serial::JsonValue(2));
    setting.set("component", serial::JsonValue(std::move(component)));
    EXPECT_EQ(outcome(setting_from_value(serial::JsonValue(std::move(setting)))), c.outcome);
  }
}

TEST(Setting, ReadSetsDropRepeats) {
  serial::JsonReader r(R"([{"kind":"mixer","band":1,"component":"hue"},)"
                       R"(["mixer",1,"hue"],{"kind":"exposure"}])");
  auto set = read_included_json(r);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set,
            (IncludedSet{setting_of(SettingKind::Exposure), mixer_setting(1, Component::Hue)}));

  // The second treatment has a member its kind ignores. Ignored members leave no trace in the
  // setting, so the two are equal and one remains.
  auto v = serial::parse_json(R"([{"kind":"treatment"},{"kind":"treatment","x":1}])");
  ASSERT_TRUE(v);
  auto from_value = included_from_value(*v);
  ASSERT_TRUE(from_value);
  EXPECT_EQ(from_value->size(), 1u);
  auto bad = included_from_value(serial::JsonValue("x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: string \"x\", expected a sequence");
}

std::string notation_outcome(const std::string& text) {
  serial::NotationReader r(text);
  return outcome(read_stored_setting(r));
}

TEST(Setting, NotationTakesIndexesAndBareNames) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  // Notation also takes numbers for names, counted from 0. Kind 11 is wheel, the twelfth kind, and
  // 20 is one past the last. Field numbers leave out the kind: in the first mixer case 0 is band,
  // 1 is component, and the 2 inside it is luminance. A number and a name for one field count as a
  // repeat, so 0:1 with "zone":1 fails. A component may be a bare name but a kind may not, and 1e2
  // is refused as a channel for being floating point, although it equals 100.
  const Case cases[] = {
      {R"((kind:"wheel",zone:1,component:hue))", "wheel/1/hue"},
      {R"((component:luminance,zone:2,kind:"wheel"))", "wheel/2/luminance"},
      {R"((kind:11,zone:1,component:"saturation"))", "wheel/1/saturation"},
      {R"({"kind":"mixer",0:4,1:{2:()}})", "mixer/4/luminance"},
      {R"((kind:"mixer",band:4,component:{"hue":()}))", "mixer/4/hue"},
      {R"(("curve",3))", "curve/3/hue"},
      {R"((kind:"crop",whatever:[1,2]))", "crop/0/hue"},
      {R"((kind:20))", "invalid value: integer `20`, expected variant index 0 <= i < 20"},
      {R"((kind:"curve",channel:-1))", "invalid value: integer `-1`, expected u8"},
      {R"((kind:"curve",channel:+0x1F))", "curve/31/hue"},
      {R"((kind:"curve",channel:1e2))", "invalid type: floating point `100.0`, expected u8"},
      {R"({"kind":"curve",1:2})", "invalid value: integer `1`, expected field index 0 <= i < 1"},
      {R"({"kind":"wheel",2:2})", "invalid value: integer `2`, expected field index 0 <= i < 2"},
      {R"((kind:"wheel",zone:0,component:{3:()}))",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"((kind:"wheel",zone:0,component:{hue:(),saturation:()}))",
       "invalid value: map, expected map with a single key"},
      {R"((kind:"wheel",zone:0,component:{hue:(),hue:()}))",
       "invalid value: map, expected map with a single key"},
      {R"((kind:"mixer",band:0,component:(luminance:(),luminance:())))",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"wheel",0:1,"zone":1,"component":hue})", "duplicate field `zone`"},
      {R"((kind:"wheel",zone:0,component:{"hue":1}))", "invalid type: integer `1`, expected unit"},
      {R"((kind:"wheel",zone:0,component:1.5))",
       "invalid type: floating point `1.5`, expected string or map"},
      {R"((kind:"wheel",zone:0,component:hue,zone:1))", "duplicate field `zone`"},
      {R"((kind:"Wheel"))",
       "unknown variant `Wheel`, expected one of `exposure`, `contrast`, `highlights`, "
       "`shadows`, `whites`, `blacks`, `temperature`, `tint`, `channel_balance`, `saturation`, "
       "`vibrance`, `wheel`, `blending`, `balance`, `curve`, `mixer`, `crop`, `rotation`, "
       "`negative`, `treatment`"},
      {R"((kind:wheel,zone:1,component:hue))",
       "invalid type: bare name `wheel`, expected a string"},
      {R"((kind:exposure))", "invalid type: bare name `exposure`, expected a string"},
      {R"((wheel,1,hue))", "invalid type: bare name `wheel`, expected a string"},
      {R"("wheel")", "invalid type: string \"wheel\", expected internally tagged enum Setting"},
  };
  for (const Case& c : cases) EXPECT_EQ(notation_outcome(c.text), c.outcome) << c.text;
}

}  // namespace
}  // namespace quorl
