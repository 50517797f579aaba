// The stored text of the preferences: exact written forms, what the reader
// accepts, and every fault that sends the whole record back to its defaults.
#include <gtest/gtest.h>

#include "preferences/preferences.h"

namespace quorl {
namespace {

// These macros are string literals, so the compiler joins them with the text around them. All five
// flags are spelled out, false ones included, because the reader rejects a modifier record that
// lacks one.
#define NONE "(alt:false,ctrl:false,shift:false,mac_cmd:false,command:false)"
#define CTRL "(alt:false,ctrl:true,shift:false,mac_cmd:false,command:false)"
#define CTRL_SHIFT "(alt:false,ctrl:true,shift:true,mac_cmd:false,command:false)"

// clang-format off
constexpr const char* DEFAULT_TEXT =
    "(automatic_update_checks:true,skipped_update_build:0,shortcuts:{"
    "Import:[(key:O,modifiers:" CTRL ")],"
    "OpenSave:[(key:O,modifiers:" CTRL_SHIFT ")],"
    "Save:[(key:S,modifiers:" CTRL ")],"
    "SaveAs:[(key:S,modifiers:" CTRL_SHIFT ")],"
    "Undo:[(key:Z,modifiers:" CTRL ")],"
    "Redo:[(key:Y,modifiers:(alt:false,ctrl:true,shift:false,mac_cmd:false,command:false)),"
    "(key:Z,modifiers:(alt:false,ctrl:true,shift:true,mac_cmd:false,command:false))],"
    "Prepare:[(key:F6,modifiers:" NONE ")],"
    "Develop:[(key:F7,modifiers:" NONE ")],"
    "Library:[(key:L,modifiers:" NONE ")],"
    "Confirm:[(key:Enter,modifiers:" NONE ")],"
    "Cancel:[(key:Escape,modifiers:" NONE ")],"
    "Focus:[(key:F,modifiers:" NONE ")],"
    "RotateLeft:[(key:OpenBracket,modifiers:" CTRL ")],"
    "RotateRight:[(key:CloseBracket,modifiers:" CTRL ")],"
    "Invert:[(key:I,modifiers:" CTRL ")],"
    "Monochrome:[(key:V,modifiers:" NONE ")],"
    "Remove:[(key:Delete,modifiers:" NONE ")],"
    "CopyGrade:[(key:C,modifiers:" CTRL_SHIFT ")],"
    "PasteGrade:[(key:V,modifiers:" CTRL_SHIFT ")],"
    "Wheels:[(key:G,modifiers:" NONE ")],"
    "Curves:[(key:C,modifiers:" NONE ")],"
    "Mixer:[(key:M,modifiers:" NONE ")],"
    "Balance:[(key:W,modifiers:" NONE ")],"
    "Crop:[(key:R,modifiers:" NONE ")],"
    "SelectAll:[(key:A,modifiers:" CTRL ")],"
    "Previous:[(key:ArrowLeft,modifiers:" NONE ")],"
    "Next:[(key:ArrowRight,modifiers:" NONE ")],"
    "RowUp:[(key:ArrowUp,modifiers:" NONE ")],"
    "RowDown:[(key:ArrowDown,modifiers:" NONE ")],"
    "First:[(key:Home,modifiers:" NONE ")],"
    "Last:[(key:End,modifiers:" NONE ")],"
    "Pick:[(key:P,modifiers:" NONE ")],"
    "Reject:[(key:X,modifiers:" NONE ")],"
    "Unflag:[(key:U,modifiers:" NONE ")],"
    "Rate0:[(key:Num0,modifiers:" NONE ")],"
    "Rate1:[(key:Num1,modifiers:" NONE ")],"
    "Rate2:[(key:Num2,modifiers:" NONE ")],"
    "Rate3:[(key:Num3,modifiers:" NONE ")],"
    "Rate4:[(key:Num4,modifiers:" NONE ")],"
    "Rate5:[(key:Num5,modifiers:" NONE ")],"
    "Compare:[(key:Backslash,modifiers:" NONE ")],"
    "NeutralPicker:[(key:N,modifiers:" NONE ")],"
    "FilmBasePicker:[(key:B,modifiers:" NONE ")]"
    "},inspector_width:440.0,fine_drag:0.15,zoom_speed:0.002)";
// clang-format on

TEST(PreferencesText, TheDefaultsAreWrittenExactlyAndReadBackEqual) {
  // The comparison is exact to the character: no spaces, fields and actions in fixed order, whole
  // numbers with a decimal part (440.0), and floats in short form (0.15).
  EXPECT_EQ(write_preferences_store(default_preferences()), DEFAULT_TEXT);
  auto read = read_preferences_store(DEFAULT_TEXT);
  // On failure the reader's error is rendered into the test output, which shows what in the text
  // was refused.
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(*read, default_preferences());
  EXPECT_EQ(read->shortcuts.at(Action::Redo).front(), (Binding{Key::Y, {.ctrl = true}}));
}

TEST(PreferencesText, ACustomisedRecordIsWrittenExactlyAndReadBackEqual) {
  // Both bindings of Focus, an empty list and changed values for every other field are used, so
  // that a field left at its default cannot hide a writer that skips it.
  Preferences p;
  p.automatic_update_checks = false;
  p.skipped_update_build = 4;
  // Assigned out of order: the text follows the actions' order all the same.
  p.shortcuts = {
      {Action::Rate5, {{Key::Num5, {}}}},
      {Action::Focus,
       {{Key::F, {}}, {Key::F9, {.alt = true, .ctrl = true, .mac_cmd = true, .command = true}}}},
      {Action::Undo, {}}};
  // All three numbers lie in the accepted ranges, and the last two sit on their lower limits.
  p.inspector_width = 512.5f;
  p.fine_drag = 0.05f;
  p.zoom_speed = 0.0005f;
  const std::string text = write_preferences_store(p);
  // Only the three actions in the map are written, and the empty list appears as "Undo:[]".
  // Leaving it out would lose the difference between an action without bindings and one without an
  // entry.
  EXPECT_EQ(text,
            "(automatic_update_checks:false,skipped_update_build:4,shortcuts:{Undo:[],"
            "Focus:[(key:F,modifiers:" NONE
            "),"
            "(key:F9,modifiers:(alt:true,ctrl:true,shift:false,mac_cmd:true,command:true))],"
            "Rate5:[(key:Num5,modifiers:" NONE
            ")]},"
            "inspector_width:512.5,fine_drag:0.05,zoom_speed:0.0005)");
  auto read = read_preferences_store(text);
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(*read, p);
}

TEST(PreferencesText, EveryKeyWithEveryCombinationOfFlagsReadsBackAsWritten) {
  Preferences p;
  p.shortcuts.clear();
  // All combinations go into one action's list. The reader neither limits the list to two nor
  // looks for shared bindings; that repair happens in load_preferences, which this test does not
  // use.
  std::vector<Binding>& all = p.shortcuts[Action::Import];
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    for (unsigned flags = 0; flags < 32; ++flags) {
      // Each of the five low bits of the counter drives one flag, so 0 to 31 covers every
      // combination. For example, 10 is 2 + 8 and sets ctrl and mac_cmd.
      all.push_back({static_cast<Key>(k),
                     {.alt = bool(flags & 1),
                      .ctrl = bool(flags & 2),
                      .shift = bool(flags & 4),
                      .mac_cmd = bool(flags & 8),
                      .command = bool(flags & 16)}});
    }
  }
  auto read = read_preferences_store(write_preferences_store(p));
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(*read, p);
  // Spot checks on the names themselves: the round trip above would also pass if two keys had
  // their names swapped.
  EXPECT_EQ(key_name(Key::ArrowDown), "ArrowDown");
  EXPECT_EQ(key_name(Key::F35), "F35");
  EXPECT_EQ(key_named("Exclamationmark"), Key::Exclamationmark);
}

TEST(PreferencesText, AllActionNamesReadBackInTheirOrder) {
  Preferences p;
  // The text is assembled by hand, not by the writer, so a mistake shared by writer and reader
  // cannot cancel out.
  std::string text = "(shortcuts:{";
  for (Action action : all_actions()) {
    // The remainders keep the key names valid: action 0 gets F1 and Num0, action 34 gets F35 and
    // Num4, and action 35 starts again at F1. Repeated bindings across actions do not matter to
    // the reader.
    text += std::string(action_name(action)) + ":[(key:F" +
            std::to_string(static_cast<int>(action) % 35 + 1) + ",modifiers:" NONE "),";
    text += "(key:Num" + std::to_string(static_cast<int>(action) % 10) + ",modifiers:" CTRL ")],";
  }
  // Every entry ended with a comma, so this also shows that a trailing comma before the closing
  // brace is accepted.
  text += "})";
  auto read = read_preferences_store(text);
  ASSERT_TRUE(read) << read.error().render();
  ASSERT_EQ(read->shortcuts.size(), ACTION_COUNT);
  std::size_t i = 0;
  for (const auto& [action, bindings] : read->shortcuts) {
    // The map is walked in key order, so the positions must run 0, 1, 2 and so on without a gap.
    EXPECT_EQ(static_cast<std::size_t>(action), i++);
    EXPECT_EQ(bindings.size(), 2u);
  }
}

TEST(PreferencesText, TheReaderAcceptsTheNotationsOtherForms) {
  const ShortcutMap just_undo{{Action::Undo, {{Key::Z, {.ctrl = true}}}}};
  struct Case {
    const char* name;
    const char* text;
    // The expected map is the whole result: actions the text does not name are not filled in from
    // the defaults. Only a record without the shortcuts field gets the default map.
    ShortcutMap shortcuts;
    // Cases that leave this out expect the default, as their texts do not set the field.
    float inspector_width = 440.0f;
  } cases[] = {
      {"type names, spaces, line breaks and another field order",
       "Preferences ( inspector_width : 500.0 ,\n shortcuts : { Undo : [ Binding ( modifiers : "
       "Modifiers ( command : false , mac_cmd : false , shift : false , ctrl : true , alt : false "
       ") , key : Z ) ] } , )",
       just_undo, 500.0f},
      {"unknown fields at every level",
       "(theme:\"dark\",shortcuts:{Undo:[(key:Z,size:3,modifiers:(alt:false,ctrl:true,"
       "shift:false,mac_cmd:false,command:false,hyper:(1,2)))]})",
       just_undo},
      {"an empty list", "(shortcuts:{Undo:[]})", {{Action::Undo, {}}}},
      {"an action named twice keeps its later list",
       "(shortcuts:{Undo:[(key:Y,modifiers:" NONE ")],Undo:[(key:Z,modifiers:" CTRL ")]})",
       just_undo},
      {"an empty map stays empty", "(shortcuts:{})", {}},
      {"no shortcuts field gives the default map", "(inspector_width:360.0)", default_shortcuts(),
       360.0f},
      {"an empty record", "()", default_shortcuts()},
  };
  for (const Case& c : cases) {
    auto read = read_preferences_store(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().render();
    EXPECT_EQ(read->shortcuts, c.shortcuts) << c.name;
    EXPECT_EQ(read->inspector_width, c.inspector_width) << c.name;
    // None of the texts sets the zoom speed, so each must produce the default for a field that is
    // absent.
    EXPECT_EQ(read->zoom_speed, 0.002f) << c.name;
  }
}

TEST(PreferencesText, AnyFaultFallsBackToTheDefaultsForEveryField) {
  // Each text also sets fields that would survive were the fault ignored.
  const std::string head = "(automatic_update_checks:false,inspector_width:600.0,";
  // The faults cover names, types, repeated or absent fields, number ranges and the end of the
  // text. The long build number is 2^64, one more than an unsigned 64-bit integer can hold.
  const char* faults[] = {
      "shortcuts:{Zoom:[]})",                                   // unknown action
      "shortcuts:{undo:[]})",                                   // action name case
      "shortcuts:{Undo:[(key:z,modifiers:" CTRL ")]})",         // key case
      "shortcuts:{Cancel:[(key:escape,modifiers:" NONE ")]})",  // key case
      "shortcuts:{Undo:[(key:\"Z\",modifiers:" CTRL ")]})",     // key as a string
      "shortcuts:{Undo:[(key:Zed,modifiers:" CTRL ")]})",       // no such key
      "shortcuts:{Undo:[(key:Z,modifiers:(alt:false,ctrl:true,shift:false,mac_cmd:false))]})",
      "shortcuts:{Undo:[(key:Z)]})",                           // no modifiers
      "shortcuts:{Undo:[(modifiers:" CTRL ")]})",              // no key
      "shortcuts:{Undo:[(key:Z,key:Z,modifiers:" CTRL ")]})",  // repeated field
      "shortcuts:{Undo:[(key:Z,modifiers:(alt:false,alt:false,ctrl:true,shift:false,"
      "mac_cmd:false,command:false))]})",
      "shortcuts:{Undo:[(key:Z,modifiers:(alt:0,ctrl:true,shift:false,mac_cmd:false,"
      "command:false))]})",                                  // not a boolean
      "shortcuts:{Undo:[Bind(key:Z,modifiers:" CTRL ")]})",  // another type name
      "shortcuts:{Undo:[(key:Z,modifiers:Mods" CTRL ")]})",
      "shortcuts:{Undo:(key:Z,modifiers:" CTRL ")})",  // not a list
      "shortcuts:[])",                                 // not a map
      "skipped_update_build:-1)",
      "skipped_update_build:1.5)",
      "skipped_update_build:18446744073709551616)",
      "zoom_speed:\"fast\")",
      "fine_drag:0.1,fine_drag:0.1)",  // repeated field
      "fine_drag:0.1",                 // cut short
      "fine_drag:0.1)x",               // trailing text
  };
  for (const char* fault : faults) {
    const std::string text = head + fault;
    std::optional<std::string> unreadable;
    // The loader always returns a usable record; the fault itself is reported only through the
    // optional string.
    const Preferences loaded = load_preferences(text, &unreadable);
    EXPECT_EQ(loaded, default_preferences()) << text;
    EXPECT_TRUE(unreadable.has_value()) << text;
  }
  // An optional type name in front of the record must be the right one, at the outermost level
  // too.
  EXPECT_FALSE(read_preferences_store("Prefs()"));
}

TEST(LoadPreferences, RepairsWhatItReadsAndStartsFromTheDefaultsWithoutAText) {
  // Starts with old content to show that the loader clears it, so callers can reuse the same
  // variable.
  std::optional<std::string> unreadable = "stale";
  // No text at all is the normal first start and not a fault: the defaults come back and nothing
  // is reported.
  EXPECT_EQ(load_preferences(std::nullopt, &unreadable), default_preferences());
  EXPECT_FALSE(unreadable);

  // A well-formed text whose values need repair. Here only the affected values change, unlike a
  // fault in the text, which discards the whole record.
  const Preferences loaded = load_preferences(
      std::string("(automatic_update_checks:false,skipped_update_build:9,inspector_width:1000.0,"
                  "fine_drag:0.04,zoom_speed:0.0005,shortcuts:{"
                  "Save:[(key:S,modifiers:" CTRL ")],"
                  "SaveAs:[(key:S,modifiers:" CTRL "),(key:A,modifiers:" NONE ")],"
                  "Undo:[(key:B,modifiers:" NONE "),(key:C,modifiers:" NONE
                  "),(key:D,modifiers:" NONE ")]})"),
      &unreadable);
  // Repaired values are not reported as unreadable; the string is for texts that could not be
  // read.
  EXPECT_FALSE(unreadable);
  EXPECT_FALSE(loaded.automatic_update_checks);
  EXPECT_EQ(loaded.skipped_update_build, 9u);
  // 1000.0 is above the limit of 640 and 0.04 is below 0.05, so both return to their defaults. The
  // zoom speed of 0.0005 is exactly on its lower limit and stays.
  EXPECT_EQ(loaded.inspector_width, 440.0f);
  EXPECT_EQ(loaded.fine_drag, 0.15f);
  EXPECT_EQ(loaded.zoom_speed, 0.0005f);
  // Save comes first and keeps Ctrl+S, SaveAs is left with A, and Undo loses D, its third binding.
  EXPECT_EQ(loaded.shortcuts, (ShortcutMap{{Action::Save, {{Key::S, {.ctrl = true}}}},
                                           {Action::SaveAs, {{Key::A, {}}}},
                                           {Action::Undo, {{Key::B, {}}, {Key::C, {}}}}}));
}

}  // namespace
}  // namespace quorl
