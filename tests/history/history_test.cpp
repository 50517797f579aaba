/*
 * Tests the edit history of a photo: how steps are recorded and labelled, which histories are
 * valid, how a broken one is rebuilt, and how the steps of many photos are cut to a shared budget.
 * A history is a list of steps with a cursor on the one in force, and the table tests build one,
 * run a single operation and compare labels and cursor. The last two tests measure memory, first
 * by the heap's own count and then by the resident size of a forked child, because memory freed to
 * the heap need not go back to the system.
 */
#include "history/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace quorl {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> labels(const History& history) {
  std::vector<std::string> out;
  for (const Step& step : history.steps) out.push_back(step.label);
  return out;
}

Adjustments with_exposure(float value) {
  Adjustments a;
  a.exposure = value;
  return a;
}

Step step(std::string label, std::uint64_t time_ms, Adjustments edits = {}) {
  return Step{std::move(label), time_ms, edits};
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// ---- Automatic labels ------------------------------------------------------------

struct LabelCase {
  const char* name;
  // Both functions start from default settings, and after does not build on what before did:
  // rotation 3 in before with nothing in after is a change from 3 back to 0.
  std::function<void(Adjustments&)> before;
  std::function<void(Adjustments&)> after;
  std::string expected;
};

// A label names the first changed part in a fixed order and counts the others, so curves, rotation
// and shadows changed together give "Shadows 0.25 + 2 changes". Rotation is held in quarter turns,
// 3 being shown as 270 degrees.
TEST(DescribeEditChange, LabelsEachPartInFixedOrder) {
  const auto none = [](Adjustments&) {};
  const std::vector<LabelCase> cases = {
      {"nothing", none, none, "Edit"},
      {"exposure up", none, [](Adjustments& a) { a.exposure = 0.5f; }, "Exposure +0.50 EV"},
      {"exposure down", none, [](Adjustments& a) { a.exposure = -0.25f; }, "Exposure -0.25 EV"},
      {"exposure back to zero", [](Adjustments& a) { a.exposure = 1.0f; }, none,
       "Exposure +0.00 EV"},
      {"contrast", none, [](Adjustments& a) { a.contrast = 1.2f; }, "Contrast 1.20"},
      {"negative value", none, [](Adjustments& a) { a.temperature = -12.5f; },
       "Temperature -12.50"},
      {"vibrance before saturation", none,
       [](Adjustments& a) {
         a.saturation = 1.5f;
         a.vibrance = 0.3f;
       },
       "Vibrance 0.30 + 1 changes"},
      {"black and white on with exposure", none,
       [](Adjustments& a) {
         a.black_and_white = true;
         a.exposure = 0.5f;
       },
       "Black & white + 1 changes"},
      {"black and white off", [](Adjustments& a) { a.black_and_white = true; }, none,
       "Color treatment"},
      {"rotation to zero", [](Adjustments& a) { a.rotation = 3; }, none, "Rotate 0\u00B0"},
      {"rotation to 270", none, [](Adjustments& a) { a.rotation = 3; }, "Rotate 270\u00B0"},
      {"crop angle", none, [](Adjustments& a) { a.crop.angle = 2.0f; }, "Crop & framing"},
      {"channel gain", none, [](Adjustments& a) { a.channel_balance[2] = 0.1f; }, "RGB balance"},
      {"negative gamma", none, [](Adjustments& a) { a.negative.gamma = 1.4f; },
       "Negative conversion"},
      {"wheel luminance", none, [](Adjustments& a) { a.grading.wheels[3].luminance = 0.2f; },
       "Color grading"},
      {"grading balance", none, [](Adjustments& a) { a.grading.balance = -0.3f; }, "Color grading"},
      {"mixer band", none, [](Adjustments& a) { a.mixer[7].saturation = 0.4f; }, "Color mixer"},
      {"curve point", none, [](Adjustments& a) { a.curves[2].points[1].y = 0.8f; },
       "Tone / RGB curves"},
      {"three parts name the first", none,
       [](Adjustments& a) {
         a.curves[0].points[1].y = 0.9f;
         a.rotation = 1;
         a.shadows = 0.25f;
       },
       "Shadows 0.25 + 2 changes"},
      {"nan always differs", [](Adjustments& a) { a.exposure = std::nanf(""); },
       [](Adjustments& a) { a.exposure = 0.75f; }, "Exposure +0.75 EV"},
      {"nan printed", none, [](Adjustments& a) { a.exposure = std::nanf(""); }, "Exposure NaN EV"},
      {"infinity printed", none,
       [](Adjustments& a) { a.tint = -std::numeric_limits<float>::infinity(); }, "Tint -inf"},
      {"negative zero keeps its sign", [](Adjustments& a) { a.exposure = 1.0f; },
       [](Adjustments& a) { a.exposure = -0.0f; }, "Exposure -0.00 EV"},
  };
  for (const LabelCase& c : cases) {
    // Labels are made even for values that recording refuses, such as a NaN exposure, so the
    // function has to cope with settings that were not validated. Minus zero is printed with its
    // sign, where plain zero gets a plus.
    Adjustments before, after;
    c.before(before);
    c.after(after);
    EXPECT_EQ(describe_edit_change(before, after), c.expected) << c.name;
  }
}

// ---- Recording -------------------------------------------------------------------

TEST(RecordHistoryStep, EmptyHistoryGainsOriginalThenTheStep) {
  History h;
  const std::uint64_t before = current_time_ms();
  // An empty history accepts even default settings, though unchanged ones are refused once a step
  // exists. "Original" is put in first, and as nothing differs from it the new step is called
  // "Edit".
  EXPECT_TRUE(record_history_step(h, Adjustments{}));
  EXPECT_THAT(labels(h), ElementsAre("Original", "Edit"));
  EXPECT_EQ(h.cursor, 1u);
  EXPECT_TRUE(adjustments_equal(h.steps[0].edits, Adjustments{}));
  EXPECT_GE(h.steps[1].time_ms, before);
  EXPECT_LE(h.steps[1].time_ms, current_time_ms());
}

TEST(RecordHistoryStep, RefusesUnchangedAndInvalidSettings) {
  History h;
  ASSERT_TRUE(record_history_step(h, with_exposure(1.0f)));
  const History snapshot = h;

  EXPECT_FALSE(record_history_step(h, with_exposure(1.0f)));
  EXPECT_FALSE(record_history_step(h, with_exposure(7.0f)));
  EXPECT_FALSE(record_history_step(h, with_exposure(std::nanf(""))));
  Adjustments turned;
  // Rotation 3 is 270 degrees, so 4 would be a full turn. It is refused, not wrapped round to 0.
  turned.rotation = 4;
  EXPECT_FALSE(record_history_step(h, turned));

  EXPECT_EQ(labels(h), labels(snapshot));
  EXPECT_EQ(h.cursor, snapshot.cursor);
}

TEST(RecordHistoryStep, NewEditAfterGoingBackDropsTheRedoBranch) {
  History h;
  h.steps = {step("Original", 1), step("a", 2, with_exposure(0.1f)),
             step("b", 3, with_exposure(0.2f)), step("c", 4, with_exposure(0.3f)),
             step("d", 5, with_exposure(0.4f))};
  h.cursor = 2;
  EXPECT_TRUE(record_history_step(h, with_exposure(-1.0f)));
  // The automatic label compares with the cursor step, not the last one.
  EXPECT_THAT(labels(h), ElementsAre("Original", "a", "b", "Exposure -1.00 EV"));
  EXPECT_EQ(h.cursor, 3u);
}

TEST(RecordHistoryStep, CursorPastTheStepsComparesWithDefaults) {
  History h;
  h.steps = {step("Original", 1), step("a", 2, with_exposure(0.5f))};
  // The new settings equal those of the last step, yet they are recorded: with no step at index 9
  // the comparison falls back to defaults. No step is dropped either, as none lies past the
  // cursor.
  h.cursor = 9;
  EXPECT_TRUE(record_history_step(h, with_exposure(0.5f)));
  EXPECT_THAT(labels(h), ElementsAre("Original", "a", "Exposure +0.50 EV"));
  EXPECT_EQ(h.cursor, 2u);
}

TEST(RecordHistoryStep, SixtyFifthStepRemovesStepOne) {
  History h;
  // 63 calls give 64 steps because the first also adds "Original". Values 1/64 apart differ by
  // more than 0.01, so neighbours get different labels at two decimals and can be told apart
  // below.
  for (int i = 1; i <= 63; ++i)
    ASSERT_TRUE(record_history_step(h, with_exposure(static_cast<float>(i) / 64.0f)));
  ASSERT_EQ(h.steps.size(), 64u);
  const std::string second = h.steps[1].label;
  const std::string third = h.steps[2].label;

  // The limit is kept by removing index 1, the oldest step after "Original". What was at index 2
  // moves to 1, and the cursor is still 63, the last index.
  ASSERT_TRUE(record_history_step(h, with_exposure(-2.0f)));
  EXPECT_EQ(h.steps.size(), 64u);
  EXPECT_EQ(h.cursor, 63u);
  EXPECT_EQ(h.steps[0].label, "Original");
  EXPECT_NE(h.steps[1].label, second);
  EXPECT_EQ(h.steps[1].label, third);
  EXPECT_EQ(h.steps.back().label, "Exposure -2.00 EV");
  EXPECT_TRUE(validate_history(h));
}

TEST(RecordHistoryStep, CallerLabelsAreCleanedAndCut) {
  struct Case {
    const char* name;
    std::string given;
    std::string expected;
  };
  // The cut counts characters, not bytes: 130 two-byte ones become 120, which is 240 bytes.
  // Control characters go first: a tab, 125 letters and a line break leave 125 letters and then
  // 120, where cutting first would leave 119. A given empty label stays empty, unlike an omitted
  // one, which gets the automatic text. Some literals are split because a hex escape would take
  // the c or b after it as another digit.
  const std::vector<Case> cases = {
      {"130 ascii characters", repeat("x", 130), repeat("x", 120)},
      {"130 two-byte characters", repeat("\u00E9", 130), repeat("\u00E9", 120)},
      {"control characters removed before counting", "\t" + repeat("y", 125) + "\n",
       repeat("y", 120)},
      {"line breaks and tabs inside", "Preset:\tWarm\r\nlook", "Preset:Warmlook"},
      {"C1 control and DEL",
       "a\u0085b\x7F"
       "c",
       "abc"},
      {"only controls", "\n\t\x01", ""},
      {"empty stays empty", "", ""},
      {"white space kept", "  Assistant: brighter  ", "  Assistant: brighter  "},
      {"ill-formed byte becomes a replacement",
       "a\xFF"
       "b",
       "a\uFFFDb"},
  };
  for (const Case& c : cases) {
    History h;
    ASSERT_TRUE(record_history_step(h, with_exposure(0.5f), c.given)) << c.name;
    EXPECT_EQ(h.steps.back().label, c.expected) << c.name;
    // Whatever the caller gave, the stored label has to pass validation, since reconcile_history
    // rebuilds a history that holds a bad one.
    EXPECT_TRUE(validate_history(h)) << c.name;
  }
}

// ---- Validity and repair ---------------------------------------------------------

TEST(ValidateHistory, RulesOnSizeCursorSettingsAndLabels) {
  // Built anew for each case, so that the case's own change is what decides the result; the first
  // case shows that the base itself is valid.
  const auto base = [] {
    History h;
    h.steps = {step("Original", 1), step("Exposure +0.50 EV", 2, with_exposure(0.5f))};
    h.cursor = 1;
    return h;
  };
  struct Case {
    const char* name;
    std::function<void(History&)> change;
    bool valid;
  };
  // The cursor must be below the number of steps, except that an empty history has it at 0. In the
  // 65-step case it stays at 1, so only the length is wrong. Settings are checked away from the
  // cursor too: the infinite saturation is in step 0 while the cursor is on 1.
  const std::vector<Case> cases = {
      {"as built", [](History&) {}, true},
      {"empty with cursor 0", [](History& h) { h = History{}; }, true},
      {"empty with cursor 1",
       [](History& h) {
         h = History{};
         h.cursor = 1;
       },
       false},
      {"cursor equal to the count", [](History& h) { h.cursor = 2; }, false},
      {"64 steps",
       [](History& h) {
         h.steps.resize(64, step("s", 3));
         h.cursor = 63;
       },
       true},
      {"65 steps", [](History& h) { h.steps.resize(65, step("s", 3)); }, false},
      {"label with a tab", [](History& h) { h.steps[1].label = "a\tb"; }, false},
      {"label of 120 characters", [](History& h) { h.steps[1].label = repeat("\u00FC", 120); },
       true},
      {"label of 121 characters", [](History& h) { h.steps[1].label = repeat("z", 121); }, false},
      {"label not UTF-8", [](History& h) { h.steps[1].label = "\xC3"; }, false},
      {"invalid settings in an old step",
       [](History& h) { h.steps[0].edits.saturation = std::numeric_limits<float>::infinity(); },
       false},
  };
  for (const Case& c : cases) {
    History h = base();
    c.change(h);
    EXPECT_EQ(validate_history(h), c.valid) << c.name;
  }
}

TEST(ReconcileHistory, RebuildsOrRecoversAsNeeded) {
  struct Case {
    const char* name;
    History history;
    Adjustments settings;
    std::vector<std::string> labels;
    std::size_t cursor;
  };
  History valid;
  valid.steps = {step("Original", 1), step("a", 2, with_exposure(0.5f)),
                 step("b", 3, with_exposure(1.0f))};
  valid.cursor = 1;
  History too_long;
  too_long.steps.assign(65, step("s", 1));
  History bad_cursor = valid;
  bad_cursor.cursor = 3;
  History tabbed = valid;
  tabbed.steps[2].label = "x\ty";

  // A valid history whose cursor step matches the settings is kept. If they differ, the settings
  // are recorded after the cursor, which drops "b" as a new edit would and leaves the cursor on 2.
  // An invalid or empty history starts over with "Original", plus "Recovered settings" when the
  // settings are not the defaults. Invalid settings, here exposure 9, leave a valid history as it
  // was.
  const std::vector<Case> cases = {
      {"empty, default settings", History{}, Adjustments{}, {"Original"}, 0},
      {"empty, edited", History{}, with_exposure(0.5f), {"Original", "Recovered settings"}, 1},
      {"consistent", valid, with_exposure(0.5f), {"Original", "a", "b"}, 1},
      {"cursor step differs",
       valid,
       with_exposure(2.0f),
       {"Original", "a", "Recovered settings"},
       2},
      {"65 steps", too_long, with_exposure(0.5f), {"Original", "Recovered settings"}, 1},
      {"cursor at the count", bad_cursor, Adjustments{}, {"Original"}, 0},
      {"label with a tab", tabbed, with_exposure(0.5f), {"Original", "Recovered settings"}, 1},
      {"invalid settings stay unrecorded", valid, with_exposure(9.0f), {"Original", "a", "b"}, 1},
  };
  for (const Case& c : cases) {
    History h = c.history;
    reconcile_history(h, c.settings);
    EXPECT_THAT(labels(h), ElementsAreArray(c.labels)) << c.name;
    EXPECT_EQ(h.cursor, c.cursor) << c.name;
    EXPECT_TRUE(validate_history(h)) << c.name;
    if (validate_adjustments(c.settings)) {
      EXPECT_TRUE(adjustments_equal(h.steps[h.cursor].edits, c.settings)) << c.name;
    }
  }
}

// ---- Budget ----------------------------------------------------------------------

History timed(std::vector<std::uint64_t> times, std::size_t cursor) {
  History h;
  // A label holds the time and the index at the start, so "t30#3" still tells after a trim which
  // step it was.
  for (std::size_t i = 0; i < times.size(); ++i)
    h.steps.push_back(step("t" + std::to_string(times[i]) + "#" + std::to_string(i), times[i],
                           with_exposure(static_cast<float>(i) / 100.0f)));
  h.cursor = cursor;
  return h;
}

TEST(TrimHistorySteps, RemovesOldestThenEarlierPhotoThenLowerIndex) {
  struct Case {
    const char* name;
    std::vector<History> histories;
    std::size_t budget;
    std::vector<std::vector<std::string>> labels;
    std::vector<std::size_t> cursors;
  };
  // The budget covers removable steps only, which leaves out step 0 and the cursor step of each
  // photo. In the first case six steps hold just two removable ones, t5 and t6, so a budget of 2
  // removes none. In the last, t1, t2 and t3 go to leave one of four; two of them lie below the
  // cursor, which moves from 3 to 1.
  const std::vector<Case> cases = {
      {"within budget changes nothing",
       {timed({0, 5, 6, 7}, 3), timed({0, 1}, 1)},
       2,
       {{"t0#0", "t5#1", "t6#2", "t7#3"}, {"t0#0", "t1#1"}},
       {3, 1}},
      {"step 0 and cursor steps are never candidates",
       {timed({9, 1, 2, 3}, 1), timed({9, 4, 1}, 2)},
       1,
       // Removable: photo 0 steps 2 (t2), 3 (t3); photo 1 step 1 (t4).
       {{"t9#0", "t1#1"}, {"t9#0", "t4#1", "t1#2"}},
       {1, 2}},
      {"ties go to the earlier photo, then the lower index",
       {timed({0, 8, 5, 5, 9}, 4), timed({0, 5, 5}, 0)},
       3,
       // Candidates at t5: photo 0 steps 2, 3; photo 1 steps 1, 2. Two go.
       {{"t0#0", "t8#1", "t9#4"}, {"t0#0", "t5#1", "t5#2"}},
       {2, 0}},
      {"cursor moves down by removed steps below it",
       {timed({0, 1, 2, 30, 3, 40}, 3)},
       1,
       {{"t0#0", "t30#3", "t40#5"}},
       {1}},
  };
  for (const Case& c : cases) {
    std::vector<History> histories = c.histories;
    std::vector<History*> pointers;
    for (History& h : histories) pointers.push_back(&h);
    trim_history_steps(pointers, c.budget);
    ASSERT_EQ(histories.size(), c.labels.size()) << c.name;
    for (std::size_t i = 0; i < histories.size(); ++i) {
      EXPECT_THAT(labels(histories[i]), ElementsAreArray(c.labels[i])) << c.name << " #" << i;
      EXPECT_EQ(histories[i].cursor, c.cursors[i]) << c.name << " #" << i;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the heap holds for the program now.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 heap = ::mallinfo2();
  // Large blocks are mapped on their own and counted apart, so leaving out hblkhd would miss them.
  return heap.uordblks + heap.hblkhd;
#endif
}

// What trimming removes it gives back: a library read with full histories
// and trimmed to its budget holds the room of the steps it keeps, as much as
// a fresh copy of those steps takes, not the room of those it had.
TEST(TrimHistorySteps, TheRoomOfRemovedStepsGoesWithThem) {
  std::vector<std::uint64_t> times(MAX_HISTORY_STEPS);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = i;
  const std::size_t before = heap_in_use();
  std::vector<History> histories(200, timed(times, MAX_HISTORY_STEPS - 1));
  std::vector<History*> pointers;
  for (History& h : histories) {
    h.steps.shrink_to_fit();
    // Each history has room for the full number of steps, so the check below sees whether the trim
    // gives back capacity as well as elements.
    h.steps.reserve(MAX_HISTORY_STEPS);
    pointers.push_back(&h);
  }
  const std::size_t full = heap_in_use() - before;
  trim_history_steps(pointers);
  const std::size_t trimmed = heap_in_use() - before;
  std::size_t kept = 0;
  for (const History& h : histories) kept += h.steps.size();
  // Two unremovable steps a photo, and the budget.
  ASSERT_EQ(kept, 2 * histories.size() + MAX_LIBRARY_HISTORY_STEPS);

  const std::size_t at_copy = heap_in_use();
  // Copying a vector makes room for its elements and not for its spare capacity, which makes the
  // copies a measure of what the kept steps need.
  const std::vector<History> copies = histories;
  const std::size_t copied = heap_in_use() - at_copy;
  EXPECT_GT(full, 2 * copied) << "the fixture's full histories did not take the room they should";
  // The list of pointers and the allocator's rounding are the slack.
  EXPECT_LE(trimmed, copied + copied / 8)
      << trimmed << " bytes held after the trim, " << copied << " for a copy of what it kept, "
      << full << " before it";
}

// This process's resident size, in MiB.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The 6 skips "VmRSS:", and atof then passes the blanks and stops at the unit. The figure is
    // in kB, so 20480 gives 20 MiB.
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  // If the line is not found, both readings are -1, their difference is 0, and the child ends with
  // status 3 instead of passing.
  return -1;
}

// The process, not only the heap's books, gets the room back: histories read
// one after another, each grown to its full length, then trimmed, leave the
// resident size near what the steps kept need (about 8 MiB here, against
// 160 MiB read). Measured in a child of its own, whose heap holds nothing else.
TEST(TrimHistorySteps, TheProcessGetsTheRoomOfRemovedStepsBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const double before = resident_mib();
    std::vector<History> histories(3000);
    for (History& h : histories) {
      for (std::size_t i = 0; i < MAX_HISTORY_STEPS; ++i) h.steps.emplace_back().time_ms = i;
      h.cursor = MAX_HISTORY_STEPS - 1;
    }
    std::vector<History*> pointers;
    for (History& h : histories) pointers.push_back(&h);
    const double full = resident_mib();
    trim_history_steps(pointers);
    const double held = resident_mib() - before;
    // Written to stderr, which is unbuffered, as _exit ends the child without flushing. The
    // verdict travels in the exit status because a failed expectation in the child would not reach
    // the parent.
    std::fprintf(stderr, "%.1f MiB resident with the full histories, %.1f MiB after the trim\n",
                 full - before, held);
    // Exit status: 0 when the room came back, 2 when it did not, 3 when the
    // fixture did not grow as it should.
    ::_exit(full - before < 100 ? 3 : held < 32 ? 0 : 2);
  }
  const auto ended = test::wait_for_child(child);
  ASSERT_TRUE(ended) << "the child that trims the histories did not end; it was killed";
  const int status = *ended;
  // The exit status means something only if the child ended by itself; one killed by a signal
  // stops the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "the histories did not take the room they should";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the trimmed steps' room stayed resident";
}

}  // namespace
}  // namespace quorl
