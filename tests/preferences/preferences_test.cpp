// The shortcut rules: the default map, labels, assigning and clearing, the
// load repair, and how a frame's key presses and held keys match bindings.
#include "preferences/preferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorl {
namespace {

// All flags are off by default, so each constant below names only the flags it sets.
constexpr Modifiers NONE{};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};
constexpr Modifiers CTRL_ALT{.alt = true, .ctrl = true};
constexpr Modifiers CMD{.mac_cmd = true};
// Kept apart from CTRL because the platform's command flag on its own is treated differently by
// matching, by held keys and by labels.
constexpr Modifiers COMMAND_ONLY{.command = true};
// What the window reports for Ctrl on this platform: ctrl and command.
constexpr Modifiers CTRL_PRESSED{.ctrl = true, .command = true};

TEST(DefaultShortcuts, EveryActionHasOneBindingAndRedoTwoInItsOrder) {
  const ShortcutMap map = default_shortcuts();
  ASSERT_EQ(map.size(), ACTION_COUNT);
  std::size_t bindings = 0;
  std::vector<Binding> all;
  // Walks the action list rather than the map, so an action without an entry is reported by name.
  for (Action action : all_actions()) {
    ASSERT_TRUE(map.contains(action)) << action_name(action);
    bindings += map.at(action).size();
    for (const Binding& b : map.at(action)) {
      EXPECT_FALSE(b.modifiers.alt || b.modifiers.mac_cmd || b.modifiers.command);
      // No binding may appear twice across the whole map. A shared one would be dropped from the
      // later action when the record is repaired.
      EXPECT_EQ(std::count(all.begin(), all.end(), b), 0) << binding_label(b);
      all.push_back(b);
    }
  }
  // One binding for each action and one extra for Redo: 43 + 1 = 44.
  EXPECT_EQ(bindings, 44u);
  // The order of the two matters, since the first is the one shown first in the label and the one
  // in slot 0.
  EXPECT_EQ(map.at(Action::Redo), (std::vector<Binding>{{Key::Y, CTRL}, {Key::Z, CTRL_SHIFT}}));
  // The default record needs no repair.
  EXPECT_EQ(sanitize_preferences(default_preferences()), default_preferences());
}

TEST(ShortcutLabels, JoinModifiersInTheirOrderAndBindingsWithASlash) {
  const ShortcutMap map = default_shortcuts();
  struct Case {
    Action action;
    const char* label;
  } cases[] = {
      {Action::Redo, "Ctrl+Y / Ctrl+Shift+Z"},
      {Action::Prepare, "F6"},
      {Action::RotateLeft, "Ctrl+OpenBracket"},
      {Action::Compare, "Backslash"},
      {Action::Confirm, "Enter"},
      {Action::Previous, "Left"},
      {Action::Rate3, "3"},
  };
  // Labels are not the stored key names: the arrow key is stored as ArrowLeft but shown as "Left",
  // and Num3 is shown as "3".
  for (const Case& c : cases) EXPECT_EQ(shortcut_label(map, c.action), c.label) << c.label;

  // Every flag in its place; the Mac's and the platform's command keys are not shown.
  EXPECT_EQ(
      binding_label(
          {Key::Z, {.alt = true, .ctrl = true, .shift = true, .mac_cmd = true, .command = true}}),
      "Ctrl+Alt+Shift+Z");
  // With only the Mac's command flag set, the label is the bare key and has no leading plus sign.
  EXPECT_EQ(binding_label({Key::F35, CMD}), "F35");

  // Undo has an empty list and Redo has no entry at all; both must read as unassigned, without an
  // exception for the absent one.
  ShortcutMap sparse;
  sparse[Action::Undo] = {};
  EXPECT_EQ(shortcut_label(sparse, Action::Undo), "Unassigned");
  EXPECT_EQ(shortcut_label(sparse, Action::Redo), "Unassigned");
}

TEST(ActionVocabulary, NamesAndLabelsFollowTheActionOrder) {
  EXPECT_EQ(action_name(Action::Import), "Import");
  EXPECT_EQ(action_label(Action::Import), "Import photos");
  EXPECT_EQ(action_label(Action::Monochrome), "Color / B&W");
  EXPECT_EQ(action_label(Action::Rate1), "1 star");
  EXPECT_EQ(action_label(Action::FilmBasePicker), "Film-base picker");
  // Each name must lead back to its own action, because the stored text identifies actions by
  // these names.
  for (Action action : all_actions()) {
    EXPECT_EQ(action_named(action_name(action)), action);
  }
  // The lookup is case-sensitive, and an unknown name gives an empty optional instead of some
  // default action.
  EXPECT_EQ(action_named("import"), std::nullopt);
  int repeatable = 0;
  // Each true adds one, so the sum is the number of actions that fire again while their key is
  // held down.
  for (Action action : all_actions()) repeatable += is_repeatable(action);
  EXPECT_EQ(repeatable, 6);
  EXPECT_TRUE(is_repeatable(Action::RowDown));
  EXPECT_FALSE(is_repeatable(Action::Crop));
}

// Each case is one call. The table gives the expected list of the action itself and also Undo's,
// so that a binding taken away from Undo by mistake would show up.
TEST(AssignShortcut, SetsClearsAndRefusesAsTheRulesSay) {
  const Binding ctrl_z{Key::Z, CTRL};
  const Binding f9{Key::F9, NONE};
  const Binding g_shift{Key::G, SHIFT};
  struct Case {
    const char* name;
    Action action;
    // Slots count from zero, so 0 and 1 are valid and 2 is the first one refused.
    std::size_t slot;
    // An empty optional asks for the slot to be cleared.
    std::optional<Binding> binding;
    const char* error;                  // nullptr: success
    std::vector<Binding> undo_after;    // Undo's list afterwards
    std::vector<Binding> action_after;  // the action's list afterwards
  } cases[] = {
      {"slot 2 is refused",
       Action::Focus,
       2,
       f9,
       "Only two shortcuts per action are supported",
       {ctrl_z},
       {{Key::F, NONE}}},
      {"clearing slot 2 is refused too",
       Action::Focus,
       2,
       std::nullopt,
       "Only two shortcuts per action are supported",
       {ctrl_z},
       {{Key::F, NONE}}},
      {"another action's binding",
       Action::Redo,
       0,
       ctrl_z,
       "Ctrl+Z is already assigned to Undo",
       {ctrl_z},
       {{Key::Y, CTRL}, {Key::Z, CTRL_SHIFT}}},
      {"again to its own action leaves one copy",
       Action::Undo,
       1,
       ctrl_z,
       nullptr,
       {ctrl_z},
       {ctrl_z}},
      {"slot 1 on an action without bindings appends",
       Action::Wheels,
       1,
       f9,
       nullptr,
       {ctrl_z},
       {f9}},
      {"slot 1 beside the first", Action::Focus, 1, f9, nullptr, {ctrl_z}, {{Key::F, NONE}, f9}},
      {"slot 0 replaces", Action::Focus, 0, g_shift, nullptr, {ctrl_z}, {g_shift}},
      {"clear slot 0 moves the second up",
       Action::Redo,
       0,
       std::nullopt,
       nullptr,
       {ctrl_z},
       {{Key::Z, CTRL_SHIFT}}},
      {"clear beyond the list changes nothing",
       Action::Focus,
       1,
       std::nullopt,
       nullptr,
       {ctrl_z},
       {{Key::F, NONE}}},
  };
  for (const Case& c : cases) {
    Preferences p = default_preferences();
    // Every case starts from fresh defaults without Wheels, which provides an action with no
    // entry. There slot 1 has no slot 0 before it, and the binding lands at the front of the new
    // list.
    p.shortcuts.erase(Action::Wheels);
    const Preferences before = p;
    const Result<void> outcome = assign_shortcut(p, c.action, c.slot, c.binding);
    if (c.error) {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), c.error);
      // A refusal must leave the whole record untouched, not only the two lists compared below.
      EXPECT_EQ(p, before) << c.name;
    } else {
      EXPECT_TRUE(outcome) << c.name;
    }
    // at() throws when there is no entry, so these two lines also require that both actions still
    // have a list after the call.
    EXPECT_EQ(p.shortcuts.at(Action::Undo), c.undo_after) << c.name;
    EXPECT_EQ(p.shortcuts.at(c.action), c.action_after) << c.name;
  }

  // Clearing on an absent action creates its empty list.
  Preferences p = default_preferences();
  p.shortcuts.erase(Action::Mixer);
  ASSERT_TRUE(assign_shortcut(p, Action::Mixer, 0, std::nullopt));
  EXPECT_EQ(p.shortcuts.at(Action::Mixer), std::vector<Binding>{});
  // The conflict names the first such action in Action order.
  p.shortcuts[Action::Last].push_back({Key::Q, NONE});
  p.shortcuts[Action::Save].push_back({Key::Q, NONE});
  const auto refused = assign_shortcut(p, Action::Focus, 0, Binding{Key::Q, NONE});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Q is already assigned to Save");
}

TEST(SanitizePreferences, RepairsOutOfRangeValuesAndSurplusOrSharedBindings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in, out;
  };
  // The accepted widths run from 360 to 640 inclusive. Anything else returns to the default of 440
  // and is not clamped: 1000 gives 440, not 640. NaN and infinity are treated the same way.
  const Case widths[] = {{300, 440},  {360, 360}, {640, 640}, {640.01f, 440},
                         {1000, 440}, {nan, 440}, {-inf, 440}};
  // The accepted range is 0.05 to 0.5, both ends included; outside it the default 0.15 returns.
  const Case drags[] = {{0.04f, 0.15f}, {0.05f, 0.05f}, {0.5f, 0.5f}, {0.51f, 0.15f}, {inf, 0.15f}};
  // Here both ends, 0.0005 and 0.006, are kept, while 0.0004 falls back to 0.002.
  const Case zooms[] = {{0.0005f, 0.0005f}, {0.006f, 0.006f}, {0.0004f, 0.002f}, {nan, 0.002f}};
  for (const Case& c : widths) {
    Preferences p;
    p.inspector_width = c.in;
    EXPECT_EQ(sanitize_preferences(p).inspector_width, c.out) << c.in;
  }
  for (const Case& c : drags) {
    Preferences p;
    p.fine_drag = c.in;
    EXPECT_EQ(sanitize_preferences(p).fine_drag, c.out) << c.in;
  }
  for (const Case& c : zooms) {
    Preferences p;
    p.zoom_speed = c.in;
    EXPECT_EQ(sanitize_preferences(p).zoom_speed, c.out) << c.in;
  }

  Preferences p;
  // These two fields have no range to repair and must come through unchanged, even when the
  // shortcuts beside them are altered.
  p.automatic_update_checks = false;
  p.skipped_update_build = 12;
  const Binding s{Key::S, CTRL};
  const Binding a{Key::A, NONE}, b{Key::B, SHIFT}, c{Key::C, CTRL_ALT};
  // The repair walks the actions in order, and the earlier action keeps a shared binding. The
  // limit of two is applied before repeats are dropped, which is why Undo ends with b alone and
  // not with b and c.
  p.shortcuts = {
      {Action::Save, {s}},
      {Action::SaveAs, {s, a}},   // shares Save's binding: a moves to the front
      {Action::Undo, {b, b, c}},  // its own repeat goes, and the third is never considered
      {Action::Redo, {c, a}},     // c was beyond Undo's first two; a is SaveAs's
      {Action::Focus, {}},
  };
  const Preferences repaired = sanitize_preferences(p);
  EXPECT_FALSE(repaired.automatic_update_checks);
  EXPECT_EQ(repaired.skipped_update_build, 12u);
  // Focus keeps its empty list: an action without bindings is a valid choice and does not get its
  // default back.
  EXPECT_EQ(repaired.shortcuts, (ShortcutMap{{Action::Save, {s}},
                                             {Action::SaveAs, {a}},
                                             {Action::Undo, {b}},
                                             {Action::Redo, {c}},
                                             {Action::Focus, {}}}));
}

// ---- Matching --------------------------------------------------------------------------

KeyEvent press(Key key, Modifiers m = NONE, bool repeat = false) {
  return {key, m, true, repeat};
}
KeyEvent release(Key key, Modifiers m = NONE) {
  return {key, m, false, false};
}

// Each case runs one action against one frame of events. Both the result and the number of events
// left are checked, since a press that did not fire must remain for other users of the input.
TEST(ConsumeShortcut, MatchesKeyAltShiftAndControlExactlyAndTakesThePress) {
  const ShortcutMap map = default_shortcuts();
  struct Case {
    const char* name;
    Action action;
    std::vector<KeyEvent> events;
    bool fires;
    // Counts releases as well as presses; only presses that matched are removed.
    std::size_t events_left;
  } cases[] = {
      {"Ctrl+Z fires Undo", Action::Undo, {press(Key::Z, CTRL_PRESSED)}, true, 0},
      {"Ctrl+Shift+Z does not fire Undo", Action::Undo, {press(Key::Z, CTRL_SHIFT)}, false, 1},
      {"Ctrl+Alt+Z does not fire Undo", Action::Undo, {press(Key::Z, CTRL_ALT)}, false, 1},
      {"plain Z does not fire Undo", Action::Undo, {press(Key::Z)}, false, 1},
      {"Cmd+Z counts as Ctrl+Z", Action::Undo, {press(Key::Z, CMD)}, true, 0},
      {"Ctrl+Shift+Z fires Redo's second binding",
       Action::Redo,
       {press(Key::Z, CTRL_SHIFT)},
       true,
       0},
      {"a release never fires", Action::Undo, {release(Key::Z, CTRL)}, false, 1},
      {"Shift+F does not fire F", Action::Focus, {press(Key::F, SHIFT)}, false, 1},
      {"F with the platform command flag alone still is F",
       Action::Focus,
       {press(Key::F, COMMAND_ONLY)},
       false,
       1},
      {"a repeat fires a repeatable action",
       Action::Next,
       {press(Key::ArrowRight, NONE, true)},
       true,
       0},
      {"a repeat does not fire a one-shot action",
       Action::Crop,
       {press(Key::R, NONE, true)},
       false,
       1},
      {"only the matched key's presses go",
       Action::Undo,
       {press(Key::A), press(Key::Z, CTRL), release(Key::Z, CTRL), press(Key::B)},
       true,
       3},
  };
  for (const Case& c : cases) {
    // The three parts are the frame's events, the keys held down and the current modifiers.
    // Consuming works on the first and uses the modifiers stored with each event, so the other two
    // stay empty here.
    KeyInput input{c.events, {}, {}};
    EXPECT_EQ(consume_shortcut(map, input, c.action), c.fires) << c.name;
    EXPECT_EQ(input.events.size(), c.events_left) << c.name;
  }

  // A consumed press is gone for every later test in the frame.
  KeyInput input{{press(Key::Z, CTRL)}, {}, {}};
  EXPECT_TRUE(consume_shortcut(map, input, Action::Undo));
  EXPECT_FALSE(consume_shortcut(map, input, Action::Undo));

  // Absent and empty actions never fire.
  ShortcutMap sparse{{Action::Undo, {}}};
  // The press would fire Undo under the default map, so only the sparse map can be the reason that
  // nothing happens.
  KeyInput any{{press(Key::Z, CTRL)}, {}, {}};
  EXPECT_FALSE(consume_shortcut(sparse, any, Action::Undo));
  EXPECT_FALSE(consume_shortcut(sparse, any, Action::Redo));
  EXPECT_EQ(any.events.size(), 1u);
}

// The frame hands what was taken on to the toolkit by the keys' places, so
// the list must hold exactly the presses that left `events`.
TEST(ConsumeShortcut, ThePressesTakenAreListedInOrderWithTheirPlaces) {
  const ShortcutMap map = default_shortcuts();
  // Takes the event by value and returns the changed copy, so a place can be set within the
  // initializer below.
  const auto at = [](KeyEvent event, std::int32_t place) {
    event.place = place;
    return event;
  };
  KeyInput input{{at(press(Key::A), 4), at(press(Key::Z, CTRL), 29),
                  at(release(Key::Z, CTRL), 29), at(press(Key::Z, CTRL, true), 29),
                  at(press(Key::ArrowRight), 79)},
                 {},
                 {}};
  // One call takes both the first Z press and its repeat, yet reports a single firing. The release
  // at the same place is not taken.
  EXPECT_TRUE(consume_shortcut(map, input, Action::Undo));
  EXPECT_TRUE(consume_shortcut(map, input, Action::Next));
  std::vector<std::pair<Key, bool>> taken;
  // The list grows over the calls of a frame: Undo's two presses come first, then the arrow taken
  // by Next.
  for (const KeyEvent& e : input.consumed) {
    EXPECT_TRUE(e.pressed);
    taken.emplace_back(e.key, e.repeat);
  }
  EXPECT_EQ(taken, (std::vector<std::pair<Key, bool>>{
                       {Key::Z, false}, {Key::Z, true}, {Key::ArrowRight, false}}));
  std::vector<std::int32_t> places;
  for (const KeyEvent& e : input.consumed) places.push_back(e.place);
  EXPECT_EQ(places, (std::vector<std::int32_t>{29, 29, 79}));
  // Of the five events, the unrelated A press and the Z release remain, in their original order.
  ASSERT_EQ(input.events.size(), 2u);
  EXPECT_EQ(input.events[0].place, 4);
  EXPECT_FALSE(input.events[1].pressed) << "a release stays";

  // A binding that does not fire takes nothing.
  EXPECT_FALSE(consume_shortcut(map, input, Action::Undo));
  // The Ctrl+Z presses are already gone, so the call fails and the list still has the three
  // entries from before.
  EXPECT_EQ(input.consumed.size(), 3u);
}

TEST(ConsumeShortcut, TwoBindingsOfOneActionFireOncePerPressEach) {
  // The bindings share a key and differ only in Shift, so each press matches exactly one of them.
  ShortcutMap map{{Action::Focus, {{Key::F, NONE}, {Key::F, SHIFT}}}};
  KeyInput input{{press(Key::F), press(Key::F, SHIFT)}, {}, {}};
  EXPECT_TRUE(consume_shortcut(map, input, Action::Focus));
  // The first call takes the press of one binding only. The second finds the other, and the third
  // finds nothing left.
  EXPECT_TRUE(consume_shortcut(map, input, Action::Focus));
  EXPECT_FALSE(consume_shortcut(map, input, Action::Focus));
}

TEST(ConsumeShortcut, ABindingThatOnlyTheToolkitSeesAsControlNeverFires) {
  // Stored texts can carry `command` alone: the editor's test passes a plain
  // press, but the toolkit's consume counts the flag as control and removes
  // nothing, so the action does not run and the press stays for the widgets.
  ShortcutMap map{{Action::Focus, {{Key::F, COMMAND_ONLY}}}};
  KeyInput input{{press(Key::F)}, {}, {}};
  EXPECT_FALSE(consume_shortcut(map, input, Action::Focus));
  EXPECT_EQ(input.events.size(), 1u);
}

// The state comes from the held keys and the frame's modifiers, not from the events: with no key
// held the result is false although a Backslash press is in the list. Other held keys do not
// matter, and the command flag alone is ignored, while Shift or Ctrl prevents the match.
TEST(ShortcutHeld, NeedsTheKeyDownAndTheSameModifierState) {
  const ShortcutMap map = default_shortcuts();  // Compare: Backslash
  struct Case {
    std::vector<Key> held;
    Modifiers modifiers;
    bool held_result;
  } cases[] = {
      {{Key::Backslash}, NONE, true},         {{Key::A, Key::Backslash}, NONE, true},
      {{Key::Backslash}, SHIFT, false},       {{Key::Backslash}, CTRL_PRESSED, false},
      {{Key::Backslash}, COMMAND_ONLY, true}, {{}, NONE, false},
  };
  for (const Case& c : cases) {
    // The press is there only to prove that asking about a held key leaves the events as they
    // were.
    KeyInput input{{press(Key::Backslash)}, c.held, c.modifiers};
    EXPECT_EQ(shortcut_held(map, input, Action::Compare), c.held_result);
    EXPECT_EQ(input.events.size(), 1u) << "nothing is consumed";
  }
}

}  // namespace
}  // namespace quorl
