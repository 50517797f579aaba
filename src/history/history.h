// A photo's linear edit history: labelled steps of develop settings.
//
// Every photo keeps its own `History`: step 0 is the photo's starting point
// ("Original", default settings) and `cursor` names the step whose settings
// equal the photo's current ones. A new edit made with the cursor before the
// last step drops the steps after it, as in a text editor. Histories are
// bounded per photo (64 steps) here and across the library (4096 removable
// steps) by `trim_history_steps`, which the library applies to all its photos.
//
// Threads: plain values and pure functions; the editor calls them on the UI
// thread, readers of stored forms may build histories on any thread.
// Ownership: a History owns its steps by value; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grading/grading.h"

namespace quorl {

inline constexpr std::size_t MAX_HISTORY_STEPS = 64;
inline constexpr std::size_t MAX_LIBRARY_HISTORY_STEPS = 4096;
inline constexpr std::size_t MAX_STEP_LABEL_CHARS = 120;

inline constexpr std::string_view ORIGINAL_STEP_LABEL = "Original";
inline constexpr std::string_view RECOVERED_STEP_LABEL = "Recovered settings";

struct Step {
  std::string label;          // at most 120 characters, no control characters
  std::uint64_t time_ms = 0;  // milliseconds since the Unix epoch, 0 before 1970
  Adjustments edits{};
};

struct History {
  std::vector<Step> steps;  // oldest first
  std::size_t cursor = 0;   // index of the step matching the photo's settings
};

// U+0000..U+001F, U+007F and U+0080..U+009F.
bool is_control_character(char32_t c);

// Milliseconds since the Unix epoch from the system clock; 0 before 1970.
std::uint64_t current_time_ms();

// At most 64 steps, a cursor on a step (0 for an empty history), valid
// settings in every step and labels of at most 120 characters without control
// characters (a label that is not UTF-8 is invalid).
bool validate_history(const History& history);

// Appends a step for `edits` and moves the cursor to it. Returns false and
// changes nothing when the settings are invalid or equal the cursor step's.
// A given label is cleaned of control characters and cut to 120 characters
// (it may end up empty); without one the label describes the change.
// The photo's revision is the caller's business.
// True when record_history_step would add a step for `edits` now.
bool history_step_pending(const History& history, const Adjustments& edits);

bool record_history_step(History& history, const Adjustments& edits,
                         std::optional<std::string_view> label = std::nullopt);

// Makes the history valid and its cursor step equal to `edits`: an invalid
// history is rebuilt from "Original", and differing settings are recorded as
// "Recovered settings" (unless they are invalid themselves).
void reconcile_history(History& history, const Adjustments& edits);

// The automatic label of a change from `before` to `after`, e.g.
// "Exposure +0.50 EV", "Black & white + 1 changes", or "Edit" for no change.
std::string describe_edit_change(const Adjustments& before, const Adjustments& after);

// Keeps at most `budget` removable steps (neither step 0 nor a cursor step)
// over all `histories`, given in library order: the oldest by time go first,
// ties broken by position in the list and then by step index. Each cursor
// moves down by the steps removed before it. When many steps go, their room
// is handed back to the system. Returns the number removed.
std::size_t trim_history_steps(std::span<History* const> histories,
                               std::size_t budget = MAX_LIBRARY_HISTORY_STEPS);

// One step that trimming removes: the history's place in the list given and
// the step's index in it.
struct TrimmedStep {
  std::size_t history = 0;
  std::size_t step = 0;
};
// The steps trim_history_steps would remove, grouped by history in list
// order and each history's in ascending step order, changing nothing: a
// caller that trims copies of a few histories among many finds out which.
std::vector<TrimmedStep> plan_history_trim(std::span<const History* const> histories,
                                           std::size_t budget = MAX_LIBRARY_HISTORY_STEPS);
// Removes the planned steps of one history (all of `steps` name it), moving
// its cursor down by the steps removed before it; the room of the removed
// steps goes with them once it is more than the steps left need.
void remove_history_steps(History& history, std::span<const TrimmedStep> steps);

}  // namespace quorl
