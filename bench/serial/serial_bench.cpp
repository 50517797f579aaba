// Times the serial layer: one Adjustments (every field away from its default)
// read and written in each notation, and a 5 MB JSON document of settings
// records parsed and written, side by side with nlohmann::json on the same
// text. Prints the figures and the ratios; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "grading/adjustments_serial.h"
#include "grading/setting.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"

using namespace quorl;
using namespace quorl::serial;

namespace {

// Volatile makes each read and write of this total a side effect the compiler must perform, so a
// result added here has to be computed. Only the act of adding matters: the sum has no meaning,
// and unsigned wrap-around is harmless.
volatile std::size_t sink = 0;
// Keeps the optimiser from dropping the timed work.
void keep(std::size_t v) {
  sink = sink + v;
}

// Fastest round's nanoseconds per call: the machine is shared, and the
// fastest round is the one least disturbed by other work.
double time_ns(const std::function<void()>& work, int calls_per_round, int rounds = 9) {
  // Starts above any real timing, so the first round replaces it. Both counts must be at least 1:
  // with no rounds this value itself is returned, and the division below needs a call.
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls_per_round; ++i) work();
    const auto end = std::chrono::steady_clock::now();
    // The round's total is shared out over its calls: 20000 calls taking 30 ms give 30,000,000 /
    // 20000 = 1500 ns.
    best = std::min(
        best, std::chrono::duration<double, std::nano>(end - start).count() / calls_per_round);
  }
  return best;
}

// Ours and theirs in alternating rounds, so that both see the same load.
std::pair<double, double> time_pair(const std::function<void()>& ours,
                                    const std::function<void()>& theirs, int calls_per_round,
                                    int rounds = 9) {
  double a = 1e300, b = 1e300;
  for (int r = 0; r < rounds; ++r) {
    // Asking for a single round per call is what interleaves the two sides. Each minimum is kept
    // on its own, so the two results may come from different rounds.
    a = std::min(a, time_ns(ours, calls_per_round, 1));
    b = std::min(b, time_ns(theirs, calls_per_round, 1));
  }
  return {a, b};
}

Adjustments busy_settings() {
  Adjustments a;
  a.black_and_white = true;
  a.exposure = 0.73f;
  a.contrast = 1.21f;
  a.highlights = -0.45f;
  a.shadows = 0.38f;
  a.whites = 0.12f;
  a.blacks = -0.09f;
  a.temperature = 12.5f;
  a.tint = -3.25f;
  a.channel_balance = {0.1f, -0.05f, 0.2f};
  a.saturation = 1.1f;
  a.vibrance = 0.3f;
  a.crop = Crop{2.5f, 0.05f, 0.1f, 0.9f, 0.8f};
  // The factor spreads the wheels' first value over 10, 40, 70 and 100.
  for (int i = 0; i < 4; ++i) a.grading.wheels[i] = Wheel{30.0f * i + 10, 0.2f, -0.1f};
  a.grading.blending = 0.6f;
  a.grading.balance = 0.15f;
  for (int c = 0; c < 4; ++c) {
    // The points run in ascending order from 0 to 1, and the second one rises with c (0.2, 0.21,
    // 0.22, 0.23), so the four curves differ.
    const CurvePoint points[] = {
        {0.0f, 0.02f}, {0.25f, 0.2f + c * 0.01f}, {0.75f, 0.8f}, {1.0f, 0.98f}};
    // The result is dereferenced unchecked, so any edited points must still be accepted by
    // curve_from_points.
    a.curves[c] = *curve_from_points(points);
  }
  for (int i = 0; i < 8; ++i) a.mixer[i] = MixerBand{0.01f * i, 0.1f, -0.05f * i};
  a.rotation = 1;
  a.negative = Negative{true, {0.85f, 0.62f, 0.41f}, 0.03f, 0.97f, 1.8f};
  return a;
}

// A document of settings records, as a preset file holds them.
std::string settings_document(std::size_t target_bytes) {
  const Adjustments base = busy_settings();
  IncludedSet included = {setting_of(SettingKind::Exposure), wheel_setting(1, Component::Hue),
                          curve_setting(0), mixer_setting(3, Component::Luminance)};
  JsonWriter w;
  w.begin_object();
  w.key("format");
  w.string_value("quorl-presets");
  w.key("presets");
  w.begin_array();
  // The size is tested before each record, so the last one is written whole and the text ends
  // somewhat past the target. The header is already in the writer, so a target of 0 yields an
  // empty presets array.
  for (int i = 0; w.text().size() < target_bytes; ++i) {
    Adjustments a = base;
    // Varies the number from record to record, 0 for the first and 0.73 for record 730, so the
    // records are not copies of one text.
    a.exposure = 0.001f * i;
    w.begin_object();
    w.key("name");
    w.string_value("Look " + std::to_string(i));
    write_adjustments_json(w, "settings", a);
    write_included_json(w, "included", included);
    w.key("notes");
    // The inner quotes must be escaped in JSON, which puts escape handling on both the write and
    // the parse paths.
    w.string_value("Imported \"film\" look, row " + std::to_string(i));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// A theirs of 0 marks a row without a counterpart and drops the comparison. The ratio is theirs
// over ours, so above 1 means ours is faster: 200 ns against 500 ns prints 2.50x.
void report(const char* what, double ours, double theirs) {
  if (theirs > 0) {
    std::printf("%-44s %12.1f ns  nlohmann %12.1f ns  ratio %.2fx\n", what, ours, theirs,
                theirs / ours);
  } else {
    std::printf("%-44s %12.1f ns\n", what, ours);
  }
}

}  // namespace

int main() {
  const Adjustments a = busy_settings();
  // The inputs for the read rows are built here, outside the timed lambdas, so those rows measure
  // reading alone.
  const std::string json = adjustments_json_text(a);
  const std::string pretty = adjustments_json_text(a, JsonLayout::Pretty);
  const std::string notation = adjustments_notation_text(a);
  const JsonValue value = adjustments_to_value(a);

  std::printf("One Adjustments (%zu bytes of JSON, %zu of notation):\n", json.size(),
              notation.size());
  report("write JSON text (compact)",
         time_ns([&] { keep(adjustments_json_text(a).size()); }, 20000), 0);
  report("write JSON text (pretty)",
         time_ns([&] { keep(adjustments_json_text(a, JsonLayout::Pretty).size()); }, 20000), 0);
  report("read JSON text",
         time_ns([&] { keep(read_adjustments_json_text(json)->rotation); }, 20000), 0);
  report("write storage notation",
         time_ns([&] { keep(adjustments_notation_text(a).size()); }, 20000), 0);
  report("read storage notation",
         time_ns([&] { keep(read_adjustments_notation_text(notation)->rotation); }, 20000), 0);
  report("to JSON value", time_ns([&] { keep(adjustments_to_value(a).is_object()); }, 20000), 0);
  report("from JSON value", time_ns([&] { keep(adjustments_from_value(value)->rotation); }, 20000),
         0);

  // The same small document through both libraries' value trees.
  const nlohmann::json small = nlohmann::json::parse(json);
  {
    // Each temporary tree dies within its call, so both sides' figures include freeing the tree as
    // well as building it.
    auto [ours, theirs] = time_pair([&] { keep(parse_json(json)->is_object()); },
                                    [&] { keep(nlohmann::json::parse(json).is_object()); }, 5000);
    report("parse one settings text to a value tree", ours, theirs);
  }
  const JsonValue small_ours = *parse_json(json);
  {
    auto [ours, theirs] = time_pair([&] { keep(write_json(small_ours).size()); },
                                    [&] { keep(small.dump().size()); }, 5000);
    report("write one settings value tree", ours, theirs);
  }

  // 5u << 20 is 5,242,880 bytes, and the line below divides by the same 1,048,576 per MB.
  const std::string doc = settings_document(5u << 20);
  std::printf("\nA %.1f MB document of settings records:\n", doc.size() / 1048576.0);
  // One call per round is enough at this size; the figure is the best of the nine default rounds.
  const auto [parse_ours, parse_theirs] =
      time_pair([&] { keep(parse_json(doc)->is_object()); },
                [&] { keep(nlohmann::json::parse(doc).is_object()); }, 1);
  report("parse to a value tree", parse_ours, parse_theirs);
  const JsonValue tree = *parse_json(doc);
  const nlohmann::json theirs = nlohmann::json::parse(doc);
  const auto [write_ours, write_theirs] =
      time_pair([&] { keep(write_json(tree).size()); }, [&] { keep(theirs.dump().size()); }, 1);
  report("write the value tree (compact)", write_ours, write_theirs);
  // The argument 2 makes dump indent by two spaces, to match the pretty layout on our side.
  const auto [pretty_ours, pretty_theirs] =
      time_pair([&] { keep(write_json(tree, JsonLayout::Pretty).size()); },
                [&] { keep(theirs.dump(2).size()); }, 1);
  report("write the value tree (two-space pretty)", pretty_ours, pretty_theirs);
  const double skip_ours = time_ns(
      [&] {
        // A new reader per call makes every round start at the beginning of the document.
        JsonReader r(doc);
        keep(r.skip_value().has_value());
      },
      1, 9);
  report("check the document without a tree", skip_ours, 0);
  // Bytes per nanosecond times 1e3 / 1.048576 gives units of 1,048,576 bytes per second: 5,242,880
  // bytes in 20 ms (20,000,000 ns) come out as 250.
  std::printf("\nMB/s parse: ours %.0f, nlohmann %.0f; write: ours %.0f, nlohmann %.0f\n",
              doc.size() / parse_ours * 1e3 / 1.048576, doc.size() / parse_theirs * 1e3 / 1.048576,
              doc.size() / write_ours * 1e3 / 1.048576, doc.size() / write_theirs * 1e3 / 1.048576);
  // Reads the total once more so that it feeds the exit status; a 1 here would say nothing about
  // the timings.
  return sink == 0xFFFFFFFF ? 1 : 0;
}
