/*
 * Checks the rules that presets follow in memory: what is valid, which settings a new preset
 * includes, how a library takes in presets, and what applying one changes. The tables start from a
 * known good preset or a target filled with unusual values and alter a few things per row, so a
 * failure points at one rule. The helpers that build presets and targets return fresh values,
 * which keeps rows independent of each other.
 */
#include "presets/presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "allocations.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

// Default settings with the default included set, which the first row of the validation table
// confirms to be valid. Tests break it on purpose from there.
Preset valid_preset(std::string name = "Warm") {
  return new_preset(std::move(name), Adjustments{}, false);
}

// The count is in units, not bytes: 120 euro signs make 120 characters but 360 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ValidatePreset, EachRuleGivesItsMessage) {
  // The change is applied to a fresh valid preset, so a row needs to state only what it breaks.
  struct Case {
    const char* what;
    std::function<void(Preset&)> change;
    const char* error;  // nullptr: valid
  };
  // Rows come in pairs around a limit. Names are measured in characters, so 360 bytes of euro
  // signs pass while 121 letters fail, and a leading space counts: 1 + 119 passes, 1 + 120 does
  // not. The last valid wheel zone is 3 and the last mixer band 7. Notes may number 128 and hold
  // 4096 bytes, with both limits reached at once in the accepted row.
  const Case cases[] = {
      {"default preset", [](Preset&) {}, nullptr},
      {"empty name", [](Preset& p) { p.name = ""; }, PRESET_NAME_ERROR},
      {"spaces only", [](Preset& p) { p.name = "   "; }, PRESET_NAME_ERROR},
      {"no-break spaces only", [](Preset& p) { p.name = "\u00A0\u00A0"; }, PRESET_NAME_ERROR},
      {"ideographic space only", [](Preset& p) { p.name = "\u3000"; }, PRESET_NAME_ERROR},
      {"120 three-byte characters", [](Preset& p) { p.name = repeat("\u20AC", 120); }, nullptr},
      {"121 characters", [](Preset& p) { p.name = repeat("a", 121); }, PRESET_NAME_ERROR},
      {"leading space counts", [](Preset& p) { p.name = " " + repeat("a", 119); }, nullptr},
      {"leading space makes 121", [](Preset& p) { p.name = " " + repeat("a", 120); },
       PRESET_NAME_ERROR},
      {"tab", [](Preset& p) { p.name = "a\tb"; }, PRESET_NAME_ERROR},
      {"line break", [](Preset& p) { p.name = "a\nb"; }, PRESET_NAME_ERROR},
      {"DEL", [](Preset& p) { p.name = "a\x7F"; }, PRESET_NAME_ERROR},
      {"C1 control", [](Preset& p) { p.name = "a\u0085b"; }, PRESET_NAME_ERROR},
      {"not UTF-8", [](Preset& p) { p.name = "a\xFF"; }, PRESET_NAME_ERROR},
      {"settings out of range", [](Preset& p) { p.settings.exposure = 6.0f; },
       PRESET_SETTINGS_ERROR},
      {"settings NaN", [](Preset& p) { p.settings.tint = std::nanf(""); }, PRESET_SETTINGS_ERROR},
      {"empty included", [](Preset& p) { p.included.clear(); }, PRESET_SETTINGS_ERROR},
      {"wheel zone 3", [](Preset& p) { p.included = {wheel_setting(3, Component::Luminance)}; },
       nullptr},
      {"wheel zone 4", [](Preset& p) { p.included = {wheel_setting(4, Component::Hue)}; },
       PRESET_SETTINGS_ERROR},
      {"curve channel 4", [](Preset& p) { p.included = {curve_setting(4)}; },
       PRESET_SETTINGS_ERROR},
      {"mixer band 7", [](Preset& p) { p.included = {mixer_setting(7, Component::Hue)}; }, nullptr},
      {"mixer band 8", [](Preset& p) { p.included = {mixer_setting(8, Component::Hue)}; },
       PRESET_SETTINGS_ERROR},
      {"128 notes of 4096 bytes", [](Preset& p) { p.notes.assign(128, std::string(4096, 'n')); },
       nullptr},
      {"129 notes", [](Preset& p) { p.notes.assign(129, "n"); }, PRESET_NOTES_ERROR},
      {"a note of 4097 bytes", [](Preset& p) { p.notes = {std::string(4097, 'n')}; },
       PRESET_NOTES_ERROR},
      {"name checked before notes",
       [](Preset& p) {
         // Two rules are broken at once, so the message reveals which check runs first.
         p.name = "";
         p.notes.assign(129, "n");
       },
       PRESET_NAME_ERROR},
      {"settings checked before notes",
       [](Preset& p) {
         // Together with the row above this fixes the order name, settings, notes. Changing that
         // order in the validator changes the message a user sees.
         p.included.clear();
         p.notes.assign(129, "n");
       },
       PRESET_SETTINGS_ERROR},
  };
  for (const Case& c : cases) {
    Preset p = valid_preset();
    c.change(p);
    const Result<void> result = validate_preset(p);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.what << ": " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

TEST(NewPreset, DefaultSetLeavesGeometryOutUnlessAsked) {
  Adjustments settings;
  settings.exposure = 1.25f;
  const Preset plain = new_preset("Look", settings, false);
  EXPECT_EQ(plain.name, "Look");
  EXPECT_EQ(plain.settings.exposure, 1.25f);
  EXPECT_TRUE(plain.notes.empty());
  // The 55 entries are 11 single settings, 4 wheels with 3 components, blending and balance, 4
  // curves, 8 mixer bands with 3 components, then negative and treatment: 11 + 12 + 2 + 4 + 24 +
  // 2. A new kind of setting changes this count and the positions checked below.
  ASSERT_EQ(plain.included.size(), 55u);
  EXPECT_EQ(*plain.included.begin(), setting_of(SettingKind::Exposure));
  EXPECT_EQ(*plain.included.rbegin(), setting_of(SettingKind::Treatment));
  EXPECT_FALSE(plain.included.contains(setting_of(SettingKind::Crop)));
  EXPECT_FALSE(plain.included.contains(setting_of(SettingKind::Rotation)));

  const Preset geometry = new_preset("Look", settings, true);
  // Crop and rotation are the two additions to the 55.
  ASSERT_EQ(geometry.included.size(), 57u);
  // Crop and rotation stand between the last mixer entry and negative.
  std::vector<Setting> order(geometry.included.begin(), geometry.included.end());
  // Positions count from 0, so the 53 entries before the geometry end at 52. With geometry
  // included, negative moves from 53 to 55.
  EXPECT_EQ(order[52], mixer_setting(7, Component::Luminance));
  EXPECT_EQ(order[53], setting_of(SettingKind::Crop));
  EXPECT_EQ(order[54], setting_of(SettingKind::Rotation));
  EXPECT_EQ(order[55], setting_of(SettingKind::Negative));
}

std::vector<std::string> names(const std::vector<Preset>& library) {
  std::vector<std::string> out;
  for (const Preset& p : library) out.push_back(p.name);
  return out;
}

// Exposure serves as the mark that tells presets of the same name apart. Values must stay within
// the valid range unless the test wants a refusal.
Preset with_exposure(std::string name, float exposure) {
  Preset p = valid_preset(std::move(name));
  p.settings.exposure = exposure;
  return p;
}

// The steps build on one library, so the numbers expected later depend on the presets accepted
// before them.
TEST(AddPresetToLibrary, RenamesConflictsAndDropsCopies) {
  std::vector<Preset> library;
  EXPECT_TRUE(add_preset_to_library(library, with_exposure("Warm", 1.0f)));
  EXPECT_TRUE(add_preset_to_library(library, with_exposure("Warm", 2.0f)));
  EXPECT_TRUE(add_preset_to_library(library, with_exposure("Warm", 3.0f)));
  EXPECT_EQ(names(library), (std::vector<std::string>{"Warm", "Warm (2)", "Warm (3)"}));

  // Identity uses the arriving name: settings equal to "Warm (2)" but named
  // Warm is identical to neither.
  EXPECT_TRUE(add_preset_to_library(library, with_exposure("Warm", 2.0f)));
  EXPECT_EQ(library.back().name, "Warm (4)");

  // Differing only in notes is a copy; nothing changes.
  Preset noted = with_exposure("Warm", 1.0f);
  noted.notes = {"a remark"};
  // The function returns false for a copy as well as for an invalid preset, so the size is checked
  // too.
  EXPECT_FALSE(add_preset_to_library(library, noted));
  EXPECT_EQ(library.size(), 4u);

  // Differing in the included set is not a copy.
  Preset fewer = with_exposure("Warm", 1.0f);
  // Settings and name equal the first preset; one entry missing from the set is enough to make it
  // a different preset.
  fewer.included.erase(setting_of(SettingKind::Treatment));
  EXPECT_TRUE(add_preset_to_library(library, fewer));
  EXPECT_EQ(library.back().name, "Warm (5)");

  // Names compare exactly.
  EXPECT_TRUE(add_preset_to_library(library, with_exposure("warm", 1.0f)));
  EXPECT_EQ(library.back().name, "warm");

  // A NaN never equals anything, but such a preset is invalid anyway.
  EXPECT_FALSE(add_preset_to_library(library, with_exposure("Odd", std::nanf(""))));
  EXPECT_FALSE(add_preset_to_library(library, valid_preset("")));
  // Six were accepted: five called Warm, numbered up to 5, and the lower-case one. The refused
  // ones left no trace.
  EXPECT_EQ(library.size(), 6u);
}

TEST(AddPresetToLibrary, LongConflictingNameKeepsItsFirstHundredCharacters) {
  // The name is already at the limit of 120 characters, so adding " (2)" would make 124 and be
  // invalid. Cutting to 100 leaves 104. The letter takes two bytes in UTF-8, so a cut counted in
  // bytes would keep only 50 of them.
  const std::string long_name = repeat("\u00E9", 120);
  std::vector<Preset> library;
  ASSERT_TRUE(add_preset_to_library(library, with_exposure(long_name, 1.0f)));
  ASSERT_TRUE(add_preset_to_library(library, with_exposure(long_name, 2.0f)));
  EXPECT_EQ(library.back().name, repeat("\u00E9", 100) + " (2)");
}

// The free " (n)" is found in one pass over the library rather than by
// trying each n against every name, and names only one candidate.
TEST(AddPresetToLibrary, AFreeNumberIsFoundInOnePass) {
  // The length matters: a short string is kept inside the std::string object and would not
  // allocate, so extra copies of the name would go unnoticed by the counter.
  const std::string base = "A look with a name longer than a short text";
  const auto named = [&](std::initializer_list<std::string> suffixes) {
    std::vector<Preset> library;
    library.reserve(MAX_PRESETS);
    float exposure = 0.0f;
    for (const std::string& suffix : suffixes) {
      // Rising exposures keep the stored presets distinct and well below the 3.0 of the arriving
      // one, so it is never dropped as a copy.
      library.push_back(with_exposure(base + suffix, exposure += 0.001f));
    }
    return library;
  };
  struct Case {
    const char* what;
    std::vector<Preset> library;
    std::string name;
  };
  std::vector<Preset> crowded = named({""});
  // The plain name and the numbers 2 to 998 make 998 presets, which leaves 999 as the first free
  // number and still stays under the library limit.
  for (int n = 2; n <= 998; ++n) {
    crowded.push_back(with_exposure(base + " (" + std::to_string(n) + ")", 0.5f));
  }
  // A number counts as taken only when written exactly as the function would write it, so " (02)",
  // " (2) ", " (2)x" and "(2)" leave 2 free. The lowest gap is filled first, giving 3 between 2
  // and 4. If the plain name itself is free, it is used even though a numbered one exists.
  const Case cases[] = {
      {"998 of the name", std::move(crowded), base + " (999)"},
      {"a gap", named({"", " (2)", " (4)"}), base + " (3)"},
      {"numbers written otherwise", named({"", " (02)", " (2) ", " (2)x", "(2)"}), base + " (2)"},
      {"the name free", named({" (2)"}), base},
  };
  for (const Case& c : cases) {
    // The copy of the library and the arriving preset are both made before the counter starts, so
    // their allocations are not measured.
    std::vector<Preset> library = c.library;
    const std::size_t before = library.size();
    Preset preset = with_exposure(base, 3.0f);
    test::AllocationCounter allocated;
    ASSERT_TRUE(add_preset_to_library(library, std::move(preset))) << c.what;
    // The bound is the same for one stored preset as for 998. Building a candidate name for each
    // number tried would need hundreds of allocations in the first row.
    EXPECT_LT(allocated.count(), 8u) << c.what;
    ASSERT_EQ(library.size(), before + 1) << c.what;
    EXPECT_EQ(library.back().name, c.name) << c.what;
  }
}

TEST(AddPresetToLibrary, FullLibraryRefusesEvenNewNames) {
  std::vector<Preset> library;
  for (std::size_t i = 0; i < MAX_PRESETS; ++i) {
    library.push_back(valid_preset("P" + std::to_string(i)));
  }
  // The name is new and the preset valid, so the limit alone explains the refusal; with one place
  // freed below, the same preset is accepted.
  EXPECT_FALSE(add_preset_to_library(library, valid_preset("Fresh")));
  EXPECT_EQ(library.size(), MAX_PRESETS);
  library.pop_back();
  EXPECT_TRUE(add_preset_to_library(library, valid_preset("Fresh")));
}

// A target whose every value differs from the defaults, so that any write
// of the default-valued source shows.
Adjustments busy_target() {
  // The black_and_white flag is not set here and keeps its default, so tests concerned with it set
  // it themselves.
  Adjustments a;
  a.exposure = 0.5f;
  a.contrast = 1.5f;
  a.highlights = a.shadows = a.whites = a.blacks = 0.25f;
  a.temperature = a.tint = -0.25f;
  a.channel_balance = {0.1f, 0.2f, 0.3f};
  a.saturation = 1.5f;
  a.vibrance = 0.5f;
  a.crop = {10.0f, 0.1f, 0.1f, 0.5f, 0.5f};
  for (Wheel& w : a.grading.wheels) w = {90.0f, 0.5f, 0.5f};
  a.grading.blending = 0.9f;
  a.grading.balance = 0.3f;
  a.curves[0] = quorl::test::value_of(
      curve_from_points(std::vector<CurvePoint>{{0, 0.1f}, {0.5f, 0.6f}, {1, 0.9f}}));
  a.curves[1] = a.curves[2] = a.curves[3] = a.curves[0];
  for (MixerBand& b : a.mixer) b = {0.1f, 0.5f, 0.5f};
  a.rotation = 2;
  a.negative = {true, {0.8f, 0.6f, 0.4f}, 0.1f, 0.9f, 1.5f};
  return a;
}

TEST(ApplyPreset, CopiesExactlyTheIncludedParts) {
  // The preset may differ from the target in far more than its included set names. Only the
  // changes listed in expected may appear; any other field that moves fails the comparison of the
  // whole settings.
  struct Case {
    const char* what;
    IncludedSet included;
    std::function<void(Preset&)> source;
    std::function<void(Adjustments&)> expected;  // from busy_target()
  };
  // Rows with an empty source function still copy something: an included part is transferred even
  // at its default value, which is how negative and crop are reset here.
  const Case cases[] = {
      {"midtones wheel saturation only",
       {wheel_setting(1, Component::Saturation)},
       [](Preset& p) {
         // All three values differ from the target's 90, 0.5 and 0.5, but only saturation is
         // included, so hue stays 90 and luminance 0.5.
         p.settings.grading.wheels[1] = {200.0f, 0.75f, -0.5f};
       },
       [](Adjustments& a) { a.grading.wheels[1].saturation = 0.75f; }},
      {"green curve whole, other curves stay",
       {curve_setting(2)},
       [](Preset& p) {
         // Four points replace the target's three, so the curve must be copied as a whole and not
         // point by point into the old one.
         p.settings.curves[2] = quorl::test::value_of(curve_from_points(
             std::vector<CurvePoint>{{0, 0}, {0.25f, 0.4f}, {0.5f, 0.5f}, {1, 1}}));
       },
       [](Adjustments& a) {
         a.curves[2] = quorl::test::value_of(curve_from_points(
             std::vector<CurvePoint>{{0, 0}, {0.25f, 0.4f}, {0.5f, 0.5f}, {1, 1}}));
       }},
      {"mixer aqua luminance only",
       {mixer_setting(4, Component::Luminance)},
       [](Preset& p) {
         // Wheels and mixer bands are included by component, so hue 0.1 and saturation 0.5 of the
         // target survive beside the new luminance.
         p.settings.mixer[4] = {0.2f, -0.3f, -0.4f};
       },
       [](Adjustments& a) { a.mixer[4].luminance = -0.4f; }},
      {"negative whole, switching inversion off",
       {setting_of(SettingKind::Negative)},
       [](Preset&) {},
       [](Adjustments& a) { a.negative = Negative{}; }},
      {"channel balance all three",
       {setting_of(SettingKind::ChannelBalance)},
       [](Preset& p) {
         // Channel balance is a single entry in the set, so its three numbers travel together.
         p.settings.channel_balance = {1, 2, 3};
       },
       [](Adjustments& a) {
         a.channel_balance = {1, 2, 3};
       }},
      {"crop without rotation",
       {setting_of(SettingKind::Crop)},
       [](Preset&) {},
       [](Adjustments& a) { a.crop = Crop{}; }},
      {"rotation without crop",
       {setting_of(SettingKind::Rotation)},
       [](Preset& p) { p.settings.rotation = 3; },
       [](Adjustments& a) { a.rotation = 3; }},
      {"black and white without treatment stays",
       {setting_of(SettingKind::Exposure)},
       [](Preset& p) { p.settings.black_and_white = true; },
       [](Adjustments& a) { a.exposure = 0.0f; }},
      {"treatment with black and white turns it on",
       {setting_of(SettingKind::Treatment)},
       [](Preset& p) { p.settings.black_and_white = true; },
       [](Adjustments& a) { a.black_and_white = true; }},
      {"treatment without black and white keeps colour",
       {setting_of(SettingKind::Treatment)},
       [](Preset&) {},
       [](Adjustments&) {}},
      {"scalars each to its own field",
       {setting_of(SettingKind::Contrast), setting_of(SettingKind::Highlights),
        setting_of(SettingKind::Shadows), setting_of(SettingKind::Whites),
        setting_of(SettingKind::Blacks), setting_of(SettingKind::Temperature),
        setting_of(SettingKind::Tint), setting_of(SettingKind::Saturation),
        setting_of(SettingKind::Vibrance), setting_of(SettingKind::Blending),
        setting_of(SettingKind::Balance)},
       [](Preset& p) {
         // The values from contrast to vibrance are all different, so a field copied into its
         // neighbour shows up.
         Adjustments& s = p.settings;
         s.contrast = 2.0f;
         s.highlights = 0.1f;
         s.shadows = 0.2f;
         s.whites = 0.3f;
         s.blacks = 0.4f;
         s.temperature = 0.5f;
         s.tint = 0.6f;
         s.saturation = 0.7f;
         s.vibrance = 0.8f;
         s.grading.blending = 0.1f;
         s.grading.balance = -0.9f;
       },
       [](Adjustments& a) {
         a.contrast = 2.0f;
         a.highlights = 0.1f;
         a.shadows = 0.2f;
         a.whites = 0.3f;
         a.blacks = 0.4f;
         a.temperature = 0.5f;
         a.tint = 0.6f;
         a.saturation = 0.7f;
         a.vibrance = 0.8f;
         a.grading.blending = 0.1f;
         a.grading.balance = -0.9f;
       }},
  };
  for (const Case& c : cases) {
    Preset preset = valid_preset();
    preset.included = c.included;
    c.source(preset);
    Adjustments target = busy_target();
    // This call applies the preset without asking whether it is valid; the checked variant is
    // tested separately below.
    apply_preset_settings(preset, target);
    Adjustments expected = busy_target();
    c.expected(expected);
    EXPECT_TRUE(adjustments_equal(target, expected)) << c.what;
    // Applying again changes nothing more.
    apply_preset_settings(preset, target);
    EXPECT_TRUE(adjustments_equal(target, expected)) << c.what << " (twice)";
  }
}

TEST(ApplyPreset, DefaultSetKeepsGeometryAndBlackAndWhiteStays) {
  Adjustments source = busy_target();
  source.black_and_white = false;
  const Preset preset = new_preset("All", source, false);
  Adjustments target;
  // Treatment is in the default set, but it works one way: a preset with the flag off does not
  // clear it in the target.
  target.black_and_white = true;
  target.crop = {5.0f, 0.2f, 0.2f, 0.6f, 0.6f};
  // The source has rotation 2, so a rotation copied despite being left out of the set would show.
  target.rotation = 1;
  apply_preset_settings(preset, target);
  // The target began with defaults elsewhere, so the remaining busy values can only have come from
  // the preset.
  Adjustments expected = source;
  expected.black_and_white = true;
  expected.crop = target.crop;
  expected.rotation = 1;
  EXPECT_TRUE(adjustments_equal(target, expected));
}

// The same preset is applied twice with just its name changed in between. The first call must
// leave exposure at 0, the second brings 2, so validity alone decides.
TEST(ApplyPreset, InvalidPresetChangesNothing) {
  Preset preset = valid_preset("");
  preset.settings.exposure = 2.0f;
  Adjustments target;
  apply_preset_if_valid(preset, target);
  EXPECT_EQ(target.exposure, 0.0f);
  preset.name = "Bright";
  apply_preset_if_valid(preset, target);
  EXPECT_EQ(target.exposure, 2.0f);
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // White space here includes characters of several bytes, such as the no-break and ideographic
  // spaces, which must be removed whole. The space inside "Warm look" stays. A byte that is not
  // valid UTF-8 stops the trimming and is kept, and text made of white space alone shrinks to
  // nothing.
  const Case cases[] = {
      {"  Warm \t\n", "Warm"},
      {"\u00A0\u2003Warm look\u3000", "Warm look"},
      {"\u200BWarm", "\u200BWarm"},  // a zero-width space is not white space
      {" \xFF ", "\xFF"},
      {"\u2028\u2029", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace quorl
