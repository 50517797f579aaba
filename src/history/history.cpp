/*
 * Maintains linear edit histories as vectors of labelled settings with a cursor. Candidate
 * settings pass history_step_pending, which refuses invalid ones and ones equal to the cursor
 * step's, before record_history_step cuts the steps after the cursor, appends the new step and
 * drops an old one when the list grows past its bound. reconcile_history rebuilds an invalid list
 * and then records through the same path. Trimming across histories has two phases: a plan of step
 * indices is made while nothing changes, then the affected histories are compacted one by one.
 */
#include "history/history.h"

#include <unicode/utf8.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <tuple>

namespace quorl {

namespace {

// Calls `visit` with each scalar value of `text`; ill-formed sequences arrive
// as U+FFFD and make the function return false.
template <class Visit>
bool for_each_scalar(std::string_view text, Visit&& visit) {
  bool well_formed = true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 c = 0;
    // U8_NEXT moves offset past at least one byte even when the sequence is ill-formed, so the
    // loop ends; a negative c marks such a sequence.
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) {
      well_formed = false;
      c = 0xFFFD;
    }
    if (!visit(static_cast<char32_t>(c), text.substr(static_cast<std::size_t>(start),
                                                     static_cast<std::size_t>(offset - start))))
      break;
  }
  // A visitor that stopped early leaves the rest unread, so this result speaks only for the part
  // visited.
  return well_formed;
}

// Counts scalar values, not bytes, and stops at the 121st or at the first control character. An
// empty label passes, and so does a properly encoded U+FFFD, because only ill-formed input clears
// well_formed.
bool label_is_valid(std::string_view label) {
  std::size_t count = 0;
  bool clean = true;
  const bool well_formed = for_each_scalar(label, [&](char32_t c, std::string_view) {
    ++count;
    if (is_control_character(c) || count > MAX_STEP_LABEL_CHARS) {
      clean = false;
      return false;
    }
    return true;
  });
  return well_formed && clean;
}

std::string clean_label(std::string_view label) {
  std::string out;
  // A scalar takes at most four bytes in UTF-8, so 120 of them fit in 480 bytes and a very long
  // input reserves no more than that.
  out.reserve(std::min(label.size(), MAX_STEP_LABEL_CHARS * 4));
  std::size_t copied = 0;
  for_each_scalar(label, [&](char32_t c, std::string_view encoded) {
    // Dropped characters do not count toward the 120.
    if (is_control_character(c)) return true;
    // U+FFFD arrives both for a real replacement character and for ill-formed input, and the
    // source bytes tell them apart. Copying ill-formed bytes would produce a label that
    // label_is_valid rejects.
    if (c == 0xFFFD && encoded != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";
    } else {
      out += encoded;
    }
    return ++copied < MAX_STEP_LABEL_CHARS;
  });
  return out;
}

// Two decimals, independent of the process locale.
std::string format_value(std::string_view prefix, float value, std::string_view suffix = {},
                         bool sign = false) {
  // With sign set, 0.5 and the suffix " EV" give "+0.50 EV"; to_chars writes the minus of negative
  // values itself. The widest float has 39 integer digits, so with a minus, the point and two
  // decimals it takes 43 characters of the buffer.
  std::string out(prefix);
  if (std::isnan(value)) {
    out += "NaN";
  } else {
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                                   std::chars_format::fixed, 2)
                         .ptr;
    if (sign && !std::signbit(value)) out += '+';
    out.append(digits, end);
  }
  out += suffix;
  return out;
}

bool crop_differs(const Crop& a, const Crop& b) {
  return a.angle != b.angle || a.x != b.x || a.y != b.y || a.width != b.width ||
         a.height != b.height;
}

bool grading_differs(const Grading& a, const Grading& b) {
  return !wheels_equal(a.wheels, b.wheels) || a.blending != b.blending || a.balance != b.balance;
}

}  // namespace

bool is_control_character(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::uint64_t current_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock before 1970 gives a negative count, which would wrap to a huge unsigned time and make
  // the step look like the newest one to trimming.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool validate_history(const History& history) {
  if (history.steps.size() > MAX_HISTORY_STEPS) return false;
  if (history.steps.empty() ? history.cursor != 0 : history.cursor >= history.steps.size())
    return false;
  return std::all_of(history.steps.begin(), history.steps.end(), [](const Step& step) {
    return validate_adjustments(step.edits) && label_is_valid(step.label);
  });
}

bool history_step_pending(const History& history, const Adjustments& edits) {
  // Every photo is offered to its history at the end of every frame, so the
  // common refusal comes first: identical bytes are either equal settings or
  // hold a NaN, which validation refuses anyway.
  if (history.cursor < history.steps.size()) {
    const Adjustments& current = history.steps[history.cursor].edits;
    if (std::memcmp(&current, &edits, sizeof(Adjustments)) == 0) return false;
    // Settings may be equal although their bytes differ, so the field comparison decides here.
    if (adjustments_equal(current, edits)) return false;
  }
  // With an empty history or a cursor past the end there is nothing to compare with, and validity
  // alone decides.
  return validate_adjustments(edits);
}

bool record_history_step(History& history, const Adjustments& edits,
                         std::optional<std::string_view> label) {
  // `edits` and `label` must not refer to a step after the cursor: those steps are destroyed below
  // before the new one is built.
  if (!history_step_pending(history, edits)) return false;
  const bool on_step = history.cursor < history.steps.size();

  const std::uint64_t now = current_time_ms();
  bool cursor_valid = on_step;
  // An empty history gains two steps with the same time, "Original" and the new one, even when
  // `edits` are the default settings; the second is then labelled "Edit" if no label was given.
  if (history.steps.empty()) {
    history.steps.push_back(Step{std::string(ORIGINAL_STEP_LABEL), now, Adjustments{}});
    history.cursor = 0;
    cursor_valid = false;  // the new step follows "Original" without a comparison
  }

  // A cursor past the end of a non-empty history cuts nothing: the step is appended last and
  // described against default settings.
  const Adjustments base = cursor_valid ? history.steps[history.cursor].edits : Adjustments{};
  // With five steps and the cursor on 1, steps 2 to 4 go and the new step becomes index 2.
  if (cursor_valid) history.steps.resize(history.cursor + 1);

  std::string text = label ? clean_label(*label) : describe_edit_change(base, edits);
  history.steps.push_back(Step{std::move(text), now, edits});
  // A full history of 64 steps grows to 65 here; dropping index 1 keeps "Original" in front, and
  // the cursor ends on 63.
  if (history.steps.size() > MAX_HISTORY_STEPS) history.steps.erase(history.steps.begin() + 1);
  history.cursor = history.steps.size() - 1;
  return true;
}

void reconcile_history(History& history, const Adjustments& edits) {
  // An invalid history is discarded whole, not repaired, and then handled as an empty one. After
  // both blocks the cursor is on an existing step, which the indexing below needs.
  if (!validate_history(history)) {
    history.steps.clear();
    history.cursor = 0;
  }
  if (history.steps.empty()) {
    history.steps.push_back(
        Step{std::string(ORIGINAL_STEP_LABEL), current_time_ms(), Adjustments{}});
    history.cursor = 0;
  }
  if (adjustments_equal(history.steps[history.cursor].edits, edits)) return;
  // Invalid settings are refused here without a report, and the cursor step then stays different
  // from `edits`.
  record_history_step(history, edits, RECOVERED_STEP_LABEL);
}

std::string describe_edit_change(const Adjustments& before, const Adjustments& after) {
  std::string first;
  std::size_t parts = 0;
  // Counts the differences but builds text for the first one only, so the order of the tests below
  // decides which change names the step.
  const auto note = [&](auto&& make_text) {
    if (parts++ == 0) first = make_text();
  };

  if (before.black_and_white != after.black_and_white)
    note([&] { return std::string(after.black_and_white ? "Black & white" : "Color treatment"); });
  if (before.exposure != after.exposure)
    note([&] { return format_value("Exposure ", after.exposure, " EV", true); });

  const struct {
    const char* prefix;
    float Adjustments::*field;
  } sliders[] = {
      {"Contrast ", &Adjustments::contrast},
      {"Highlights ", &Adjustments::highlights},
      {"Shadows ", &Adjustments::shadows},
      {"Whites ", &Adjustments::whites},
      {"Blacks ", &Adjustments::blacks},
      {"Temperature ", &Adjustments::temperature},
      {"Tint ", &Adjustments::tint},
      {"Vibrance ", &Adjustments::vibrance},
      {"Saturation ", &Adjustments::saturation},
  };
  for (const auto& slider : sliders) {
    if (before.*slider.field != after.*slider.field)
      note([&] { return format_value(slider.prefix, after.*slider.field); });
  }

  if (crop_differs(before.crop, after.crop)) note([] { return std::string("Crop & framing"); });
  if (before.channel_balance != after.channel_balance)
    note([] { return std::string("RGB balance"); });
  // Rotation counts quarter turns: a value of 3 reads as "Rotate 270°".
  if (before.rotation != after.rotation)
    note([&] { return "Rotate " + std::to_string(unsigned{after.rotation} * 90u) + "\u00B0"; });
  if (!negative_equal(before.negative, after.negative))
    note([] { return std::string("Negative conversion"); });
  if (grading_differs(before.grading, after.grading))
    note([] { return std::string("Color grading"); });
  if (!mixer_equal(before.mixer, after.mixer)) note([] { return std::string("Color mixer"); });
  if (!curves_equal(before.curves, after.curves))
    note([] { return std::string("Tone / RGB curves"); });

  if (parts == 0) return "Edit";
  if (parts == 1) return first;
  // Three differences starting with contrast at 10 give "Contrast 10.00 + 2 changes".
  return first + " + " + std::to_string(parts - 1) + " changes";
}

std::vector<TrimmedStep> plan_history_trim(std::span<const History* const> histories,
                                           std::size_t budget) {
  // Step 0 and the cursor step stay whatever the budget, so the total kept can exceed it by up to
  // two steps per history.
  const auto removable = [](const History& h, std::size_t index) {
    return index != 0 && index != h.cursor;
  };

  // Counting first lets a library within budget return without allocating a candidate list.
  std::size_t count = 0;
  for (const History* h : histories) {
    for (std::size_t i = 0; i < h->steps.size(); ++i) count += removable(*h, i) ? 1 : 0;
  }
  if (count <= budget) return {};

  struct Candidate {
    std::uint64_t time_ms;
    std::size_t photo;
    std::size_t step;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(count);
  for (std::size_t p = 0; p < histories.size(); ++p) {
    const History& h = *histories[p];
    for (std::size_t i = 0; i < h.steps.size(); ++i) {
      if (removable(h, i)) candidates.push_back({h.steps[i].time_ms, p, i});
    }
  }
  // With 5000 removable steps and a budget of 4096, the 904 oldest are wanted. nth_element moves
  // them to the front without sorting the rest; the photo and step in the key break equal times,
  // so the choice is the same on every run.
  const std::size_t surplus = count - budget;
  const auto key = [](const Candidate& c) { return std::tie(c.time_ms, c.photo, c.step); };
  std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(surplus),
                   candidates.end(),
                   [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
  candidates.resize(surplus);
  // Group the doomed steps by photo, each photo's in ascending step order.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.photo, a.step) < std::tie(b.photo, b.step);
  });
  std::vector<TrimmedStep> plan;
  plan.reserve(candidates.size());
  for (const Candidate& c : candidates) plan.push_back({c.photo, c.step});
  return plan;
}

// Compacts in one pass by walking the plan beside the steps. `steps` must be ascending and leave
// out the cursor step: an index out of order would never match and would block those after it.
void remove_history_steps(History& h, std::span<const TrimmedStep> steps) {
  std::size_t below_cursor = 0;
  std::size_t next = 0;
  std::size_t write = 0;
  for (std::size_t read = 0; read < h.steps.size(); ++read) {
    if (next < steps.size() && steps[next].step == read) {
      // With the cursor on 4 and steps 1, 2 and 5 removed, two lie below it and the cursor becomes
      // 2, where the old step 4 now sits.
      if (read < h.cursor) ++below_cursor;
      ++next;
      continue;
    }
    // The guard avoids moving a step onto itself, which could lose its label.
    if (write != read) h.steps[write] = std::move(h.steps[read]);
    ++write;
  }
  h.steps.resize(write);
  // What is trimmed is given back: a library read with full histories and
  // trimmed to the budget would otherwise keep the room of every step.
  if (h.steps.capacity() > 2 * h.steps.size() + 2) h.steps.shrink_to_fit();
  h.cursor -= below_cursor;
}

namespace {

// Room given back by a trim past which the allocator is asked to return it.
constexpr std::size_t RETURNED_ROOM_BYTES = 16u << 20;

}  // namespace

// The pointers must be non-null and distinct, since a history listed twice would be planned for
// and compacted twice. The plan is complete before the first removal, so its indices still fit
// when they are used.
std::size_t trim_history_steps(std::span<History* const> histories, std::size_t budget) {
  const std::vector<TrimmedStep> plan =
      plan_history_trim(std::span<const History* const>(histories.data(), histories.size()),
                        budget);
  // The plan is grouped by history, so each run of equal indices is one history's share.
  for (std::size_t begin = 0; begin < plan.size();) {
    std::size_t end = begin;
    while (end < plan.size() && plan[end].history == plan[begin].history) ++end;
    remove_history_steps(*histories[plan[begin].history],
                         std::span<const TrimmedStep>(plan.data() + begin, end - begin));
    begin = end;
  }
#if defined(__GLIBC__)
  // The room of the removed steps lies amid the heap, between the blocks of
  // the steps kept, where the allocator keeps it for this process unless it
  // is asked to give it back: a library read with full histories would hold
  // the resident size of all of them for the rest of the session.
  if (plan.size() * sizeof(Step) >= RETURNED_ROOM_BYTES) ::malloc_trim(0);
#endif
  return plan.size();
}

}  // namespace quorl
