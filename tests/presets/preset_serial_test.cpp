/*
 * Checks the two text forms of a preset list: the stored notation and the JSON used by the
 * workspace. Round trips write presets, read them back and compare them, while tables of
 * hand-written texts fix what the readers accept and which errors they give. Reading and
 * validating are separate steps: the plain reader lets through some presets that break the
 * validation rules, and restoring then drops them one by one.
 */
#include "presets/preset_serial.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/results.h"

namespace quorl {
namespace {

// Covers the different shapes a writer must handle: a scalar, a wheel value and a curve in the
// settings, and a plain, wheel, curve and mixer entry in the included set. The mixer entry is
// included although its value keeps the default, so the set has to survive independently of the
// settings. The quotes in the second note need escaping.
Preset sample_preset(std::string name) {
  Preset p;
  p.name = std::move(name);
  p.settings.exposure = 0.75f;
  p.settings.grading.wheels[0].hue = 210.0f;
  p.settings.curves[3] = quorl::test::value_of(
      curve_from_points(std::vector<CurvePoint>{{0, 0.05f}, {0.4f, 0.5f}, {1, 0.95f}}));
  p.included = {setting_of(SettingKind::Exposure), wheel_setting(0, Component::Hue),
                curve_setting(3), mixer_setting(6, Component::Saturation)};
  p.notes = {"first", "second \"quoted\""};
  return p;
}

// A stored record around a kind-specific `included` text.
std::string stored_with_included(std::string_view included) {
  // The argument is pasted in as notation, brackets included. The record has no notes member, so
  // each accepted row built with it also depends on notes being optional.
  return "[(name:\"N\",settings:()"
         ",included:" +
         std::string(included) + ")]";
}

TEST(StoredPresets, WritesTheDocumentedForm) {
  Preset p;
  p.name = "Warm";
  // The wheel is listed before exposure, yet the expected text has exposure first, because the
  // writer follows the order of the set.
  p.included = {wheel_setting(0, Component::Hue), setting_of(SettingKind::Exposure)};
  const Result<std::string> text = stored_presets_text({p});
  ASSERT_TRUE(text) << text.error();
  // The settings part is taken from its own writer, so this test pins down the preset's framing
  // and does not break when the form of the settings changes.
  EXPECT_EQ(*text, "[(name:\"Warm\",settings:" + adjustments_notation_text(p.settings) +
                       ",included:[(kind:\"exposure\"),(kind:\"wheel\",zone:0,component:hue)],"
                       "notes:[])]");
  EXPECT_EQ(quorl::test::value_of(stored_presets_text({})), "[]");
}

TEST(StoredPresets, RoundTripsEveryMember) {
  // The names hold a backslash, both kinds of quotes, a line break, a tab, and accented letters
  // with a separate combining accent. They must come back without being altered or normalised.
  std::vector<Preset> presets = {sample_preset("Warm"), sample_preset("Cool\\ \"night\"\n\t'x'"),
                                 sample_preset("\u00C9t\u00E9 \u0301accent")};
  // One preset goes without notes, so the round trip covers both an empty and a filled list.
  presets[1].notes.clear();
  const Result<std::string> text = stored_presets_text(presets);
  ASSERT_TRUE(text) << text.error();
  const Result<std::vector<Preset>> back = read_stored_presets_text(*text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), presets.size());
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_TRUE(presets_equal((*back)[i], presets[i])) << i;
  }
  // Writing the result again compares the texts themselves, which also catches a written
  // difference that presets_equal might not look at.
  EXPECT_EQ(quorl::test::value_of(stored_presets_text(*back)), *text);
}

TEST(StoredPresets, ReaderAcceptsAndRefusesAsDocumented) {
  // The words here always show index and component, even for kinds that use neither. That is why a
  // plain tint reads as "tint/0/hue": the unused parts must be at their defaults, or equal
  // settings would differ inside the set.
  struct Case {
    const char* what;
    std::string text;
    bool reads;
    std::string included;  // the read set, as kind/index/component words
  };
  auto plain = [](std::string_view included) { return stored_with_included(included); };
  // Repeats collapse and order is restored on reading: curve 1, tint, curve 1 becomes "tint/0/hue
  // curve/1/hue". A zone given to exposure is dropped and its index stays 0, but a band given to a
  // wheel is an error. Zone 256 fails while reading, whereas zone 9 is read and left to
  // validation.
  const Case cases[] = {
      {"empty list", "[]", true, ""},
      {"white space and comments around", " [ ] // done\n", true, ""},
      {"record name Preset", "[Preset(name:\"N\",settings:(),included:[(kind:\"tint\")])]", true,
       "tint/0/hue"},
      {"other record name", "[Look(name:\"N\",settings:(),included:[(kind:\"tint\")])]", false, ""},
      {"members in any order",
       "[(included:[(kind:\"tint\")],notes:[\"a\"],name:\"N\",settings:())]", true, "tint/0/hue"},
      {"notes missing", plain("[(kind:\"tint\")]"), true, "tint/0/hue"},
      {"included missing", "[(name:\"N\",settings:())]", false, ""},
      {"settings missing", "[(name:\"N\",included:[])]", false, ""},
      {"extra key", "[(name:\"N\",settings:(),included:[],rating:3)]", false, ""},
      {"name twice", "[(name:\"N\",name:\"M\",settings:(),included:[])]", false, ""},
      {"set order and repeats do not matter",
       plain("[(kind:\"curve\",channel:1),(kind:\"tint\"),(kind:\"curve\",channel:1)]"), true,
       "tint/0/hue curve/1/hue"},
      {"data of a plain kind ignored", plain("[(kind:\"exposure\",zone:2)]"), true,
       "exposure/0/hue"},
      {"wheel with a band", plain("[(kind:\"wheel\",zone:2,component:hue,band:1)]"), false, ""},
      {"wheel without component", plain("[(kind:\"wheel\",zone:2)]"), false, ""},
      {"component as a string, kind last",
       plain("[(component:\"saturation\",zone:1,kind:\"wheel\")]"), true, "wheel/1/saturation"},
      {"component capitalised", plain("[(kind:\"wheel\",zone:1,component:Hue)]"), false, ""},
      {"kind as a bare name", plain("[(kind:wheel,zone:1,component:hue)]"), false, ""},
      {"kind capitalised", plain("[(kind:\"Wheel\",zone:1,component:hue)]"), false, ""},
      {"kind missing", plain("[(zone:1)]"), false, ""},
      {"kind twice", plain("[(kind:\"tint\",kind:\"tint\")]"), false, ""},
      {"zone 256", plain("[(kind:\"wheel\",zone:256,component:hue)]"), false, ""},
      {"zone negative", plain("[(kind:\"wheel\",zone:-1,component:hue)]"), false, ""},
      {"zone with a fraction", plain("[(kind:\"wheel\",zone:1.0,component:hue)]"), false, ""},
      {"zone 9 reads (validation refuses it later)",
       plain("[(kind:\"wheel\",zone:9,component:luminance)]"), true, "wheel/9/luminance"},
      {"text after the list", "[] x", false, ""},
      {"second list", "[][]", false, ""},
  };
  for (const Case& c : cases) {
    const Result<std::vector<Preset>> read = read_stored_presets_text(c.text);
    ASSERT_EQ(static_cast<bool>(read), c.reads) << c.what << ": " << (read ? "" : read.error());
    // An empty list has no first preset to look at.
    if (!read || read->empty()) continue;
    std::string words;
    // Compares the first record only, so a row that needs its set checked must put it there.
    for (const Setting& s : read->front().included) {
      if (!words.empty()) words += ' ';
      words += std::string(setting_kind_name(s.kind)) + "/" + std::to_string(s.index) + "/" +
               std::string(component_name(s.component));
    }
    EXPECT_EQ(words, c.included) << c.what;
  }
}

TEST(StoredPresets, ReadErrorsNameTheirCause) {
  struct Case {
    std::string text;
    std::string part;  // part of the error text
  };
  // Matching a part of the message leaves the rest, such as a position, free to change. In the
  // mixer row both required members are present, so the surplus zone is the one thing left to
  // complain about.
  const Case cases[] = {
      {"[(name:\"N\",settings:(),included:[],rating:3)]",
       "unknown field `rating`, expected one of `name`, `settings`, `included`, `notes`"},
      {stored_with_included("[(kind:\"wheel\",zone:1)]"), "missing field `component`"},
      {stored_with_included("[(kind:\"mixer\",band:1,component:\"hue\",zone:1)]"),
       "unknown field `zone`, expected `band` or `component`"},
      {stored_with_included("[(kind:\"wheel\",zone:1,component:Hue)]"),
       "expected one of `hue`, `saturation`, `luminance`"},
      {stored_with_included("[(kind:\"Wheel\")]"), "`negative`, `treatment`"},
      {"[(name:\"N\",settings:())]", "missing field `included`"},
  };
  for (const Case& c : cases) {
    const Result<std::vector<Preset>> read = read_stored_presets_text(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.part), std::string::npos) << read.error();
  }
}

TEST(RestoreStoredPresets, KeepsValidPresetsUpToTheLimit) {
  // Nothing stored is a normal start and gives no error, unlike a stored text that cannot be read.
  EXPECT_TRUE(restore_stored_presets(std::nullopt).presets.empty());
  EXPECT_FALSE(restore_stored_presets(std::nullopt).error);

  // A record that cannot be read fails the whole text, while a record that reads but is invalid
  // costs only itself, as the next block shows.
  const RestoredPresets broken = restore_stored_presets("[(name:\"N\",rating:1)]");
  EXPECT_TRUE(broken.presets.empty());
  EXPECT_TRUE(broken.error);

  // A zone of 9 reads but fails validation: that one preset is dropped.
  const std::string mixed =
      "[(name:\"A\",settings:(),included:[(kind:\"tint\")]),"
      "(name:\"B\",settings:(),included:[(kind:\"wheel\",zone:9,component:hue)]),"
      "(name:\"C\",settings:(exposure:9.0),included:[(kind:\"tint\")]),"
      "(name:\"D\",settings:(),included:[(kind:\"tint\")])]";
  const RestoredPresets restored = restore_stored_presets(mixed);
  EXPECT_FALSE(restored.error);
  // B falls to its zone and C to an exposure of 9, so A and D remain, in their stored order. The
  // text itself was readable, hence no error.
  ASSERT_EQ(restored.presets.size(), 2u);
  EXPECT_EQ(restored.presets[0].name, "A");
  EXPECT_EQ(restored.presets[1].name, "D");

  std::vector<Preset> many;
  many.push_back(sample_preset(""));  // invalid: does not take a place
  // Makes 1005 valid presets after the invalid one. The limit counts accepted presets, so P0 to
  // P999 are kept; had the invalid one taken a place, the last would be P998.
  for (std::size_t i = 0; i < MAX_PRESETS + 5; ++i) {
    many.push_back(sample_preset("P" + std::to_string(i)));
  }
  // This relies on the writer neither validating presets nor applying the limit; otherwise the
  // excess would never reach the restoring code.
  const RestoredPresets capped =
      restore_stored_presets(quorl::test::value_of(stored_presets_text(many)));
  ASSERT_EQ(capped.presets.size(), MAX_PRESETS);
  EXPECT_EQ(capped.presets.front().name, "P0");
  EXPECT_EQ(capped.presets.back().name, "P999");
}

TEST(PresetJson, WorkspaceReaderIsStrictAboutRepeatsOnly) {
  struct Case {
    const char* what;
    std::string text;
    std::string outcome;  // "ok <name> <exposure>" or a part of the error
  };
  // Unknown keys are treated differently by level: inside settings "Exposure" is skipped and the
  // lower-case key gives 1, but an unknown member of the preset itself is an error. The array form
  // takes name, settings, included and optional notes by position, so three or four elements read
  // while two or five do not.
  const Case cases[] = {
      {"object", R"([{"name":"A","settings":{"exposure":1.5},"included":[{"kind":"exposure"}]}])",
       "ok A 1.5"},
      {"unknown settings key skipped",
       R"([{"name":"A","settings":{"Exposure":2,"exposure":1},"included":[]}])", "ok A 1"},
      {"array of three", R"([["A",{"exposure":0.5},[]]])", "ok A 0.5"},
      {"array of four", R"([["A",{},[],["n"]]])", "ok A 0"},
      {"array of two", R"([["A",{}]])", "invalid length 2, expected struct Preset with 4 elements"},
      {"array of five", R"([["A",{},[],[],1]])", ""},
      {"repeated name", R"([{"name":"A","name":"B","settings":{},"included":[]}])",
       "duplicate field `name`"},
      {"extra member", R"([{"name":"A","settings":{},"included":[],"author":"x"}])",
       "unknown field `author`"},
      {"notes not strings", R"([{"name":"A","settings":{},"included":[],"notes":[1]}])",
       "expected a string"},
  };
  for (const Case& c : cases) {
    const Result<std::vector<Preset>> read = read_preset_json(c.text);
    if (c.outcome.starts_with("ok ")) {
      ASSERT_TRUE(read) << c.what << ": " << read.error();
      ASSERT_EQ(read->size(), 1u);
      // Default stream formatting drops trailing zeros, so an exposure of 1.0 must be written as
      // "ok A 1" in the table.
      std::ostringstream got;
      got << "ok " << read->front().name << " " << read->front().settings.exposure;
      EXPECT_EQ(got.str(), c.outcome) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().find(c.outcome), std::string::npos) << c.what << ": " << read.error();
    }
  }
}

TEST(PresetJson, WrittenObjectReadsBackEqual) {
  const Preset p = sample_preset("Round \"trip\"");
  serial::JsonWriter writer(serial::JsonLayout::Compact);
  // The writer produces a single object but the reader takes a list, so the test adds the brackets
  // itself.
  writer.begin_array();
  write_preset_json(writer, p);
  writer.end_array();
  const Result<std::vector<Preset>> back = read_preset_json(writer.text());
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_TRUE(presets_equal(back->front(), p));
}

}  // namespace
}  // namespace quorl
