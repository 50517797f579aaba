/*
 * Checks the launch-option parser against a table of command lines, each paired with either the
 * exact error text or the fields a successful parse must give. A wrapper hands each row's
 * arguments to the parser, and the loop then takes one of two branches: a row with an error text
 * compares only that text, while a row without one compares the three optional fields. The error
 * sentences are matched whole, so rewording one in the parser means changing the table too.
 */
#include "main/launch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace {

// Follows the echoed argument, so it starts with the full stop that ends the first sentence. An
// empty argument therefore gives "Unknown argument: . Usage: ...".
const std::string kUnknown =
    ". Usage: quorl [--image PATH] [--benchmark SECONDS] [--benchmark-output PATH]";

// An empty error marks a row that must parse; when it is set, the three fields after it are not
// looked at.
struct Case {
  // The views point into string literals, which outlive the table.
  std::vector<std::string_view> args;
  // Expected outcome: an error text, or the three fields.
  std::string error;
  // Left empty, it means the option must be absent from the result, which is not the same as
  // present with empty text.
  std::optional<std::string> image;
  std::optional<double> seconds;
  std::optional<std::string> output;
};

// The span borrows the vector's elements, so the vector has to outlive the call.
Result<LaunchOptions> parse(const std::vector<std::string_view>& args) {
  return parse_launch_options(std::span<const std::string_view>(args.data(), args.size()));
}

TEST(ParseLaunchOptions, TableOfCommandLines) {
  // Neighbouring rows pin down precedence. "--benchmark abc extra" reports the bad duration, the
  // earlier mistake, while "--benchmark 10 extra" reports the unknown argument rather than the
  // missing image. A repeated option keeps its last value, so 10 then 20 gives 20.0, and an option
  // takes the next argument even if that looks like an option itself.
  const std::vector<Case> cases = {
      {{}, "", {}, {}, {}},
      {{"--image", "a.jpg"}, "", "a.jpg", {}, {}},
      {{"--image", "--benchmark"}, "", "--benchmark", {}, {}},
      {{"--image", "a.jpg", "--image", "b.jpg"}, "", "b.jpg", {}, {}},
      {{"--image", "a", "--benchmark", "1"}, "", "a", 1.0, {}},
      {{"--image", "a", "--benchmark", "300"}, "", "a", 300.0, {}},
      {{"--image", "a", "--benchmark", "1e0"}, "", "a", 1.0, {}},
      {{"--image", "a", "--benchmark", "+300"}, "", "a", 300.0, {}},
      {{"--image", "a", "--benchmark", "300.0"}, "", "a", 300.0, {}},
      {{"--image", "a", "--benchmark", ".5e1"}, "", "a", 5.0, {}},
      {{"--image", "a", "--benchmark", "2."}, "", "a", 2.0, {}},
      {{"--image", "a", "--benchmark", "10", "--benchmark", "20"}, "", "a", 20.0, {}},
      {{"--benchmark", "10", "--image", "a"}, "", "a", 10.0, {}},
      {{"--image", "a", "--benchmark", "5", "--benchmark-output", "r.csv"}, "", "a", 5.0, "r.csv"},
      {{"--benchmark-output", "r.csv"}, "", {}, {}, "r.csv"},
      {{"--benchmark-output", "--image"}, "", {}, {}, "--image"},
      {{"--image"}, "--image requires a path", {}, {}, {}},
      {{"--benchmark"}, "--benchmark requires seconds (1–300)", {}, {}, {}},
      {{"--benchmark-output"}, "--benchmark-output requires a path", {}, {}, {}},
      {{"--image", "a", "--benchmark", "0.99"}, "Benchmark duration must be 1–300 seconds", {}, {}, {}},
      {{"--image", "a", "--benchmark", "300.5"}, "Benchmark duration must be 1–300 seconds", {}, {}, {}},
      {{"--image", "a", "--benchmark", "inf"}, "Benchmark duration must be 1–300 seconds", {}, {}, {}},
      {{"--image", "a", "--benchmark", "-Infinity"}, "Benchmark duration must be 1–300 seconds", {}, {}, {}},
      {{"--image", "a", "--benchmark", "nan"}, "Benchmark duration must be 1–300 seconds", {}, {}, {}},
      {{"--image", "a", "--benchmark", "NaN"}, "Benchmark duration must be 1–300 seconds", {}, {}, {}},
      {{"--image", "a", "--benchmark", "1e999"}, "Benchmark duration must be 1–300 seconds", {}, {}, {}},
      {{"--image", "a", "--benchmark", "-5"}, "Benchmark duration must be 1–300 seconds", {}, {}, {}},
      {{"--image", "a", "--benchmark", "10s"}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", " 10"}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", "10 "}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", "0x10"}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", ""}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", "."}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", "1e"}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", "1_000"}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", "nan(1)"}, "Invalid benchmark duration", {}, {}, {}},
      {{"--image", "a", "--benchmark", "++5"}, "Invalid benchmark duration", {}, {}, {}},
      {{"--benchmark", "10"}, "--benchmark requires --image PATH", {}, {}, {}},
      {{"--benchmark", "10", "extra"}, "Unknown argument: extra" + kUnknown, {}, {}, {}},
      {{"--benchmark", "abc", "extra"}, "Invalid benchmark duration", {}, {}, {}},
      {{""}, "Unknown argument: " + kUnknown, {}, {}, {}},
      {{"--image=a.jpg"}, "Unknown argument: --image=a.jpg" + kUnknown, {}, {}, {}},
      {{"-image", "a"}, "Unknown argument: -image" + kUnknown, {}, {}, {}},
      {{"--IMAGE", "a"}, "Unknown argument: --IMAGE" + kUnknown, {}, {}, {}},
      {{"photo.jpg"}, "Unknown argument: photo.jpg" + kUnknown, {}, {}, {}},
      {{"--image", "a", "\"quoted\" x"}, "Unknown argument: \"quoted\" x" + kUnknown, {}, {}, {}},
      {{"--image", "a\xff"}, "Command-line arguments must be valid Unicode text", {}, {}, {}},
      {{"\xc0\x80"}, "Command-line arguments must be valid Unicode text", {}, {}, {}},
      {{"--image", "ph\xc3\xb6to.jpg"}, "", "ph\xc3\xb6to.jpg", {}, {}},
  };
  for (const Case& c : cases) {
    std::string label;
    // Brackets keep empty arguments and stray spaces visible in a failure, as in
    // [--image][a][--benchmark][ 10].
    for (auto a : c.args) label += "[" + std::string(a) + "]";
    SCOPED_TRACE(label);
    const auto result = parse(c.args);
    if (!c.error.empty()) {
      // A failed ASSERT leaves the whole test, so the rows after it are not run; a failed EXPECT
      // lets the loop go on.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->image.has_value(), c.image.has_value());
    if (c.image) {
      EXPECT_EQ(result->image->string(), *c.image);
    }
    // Comparing the optionals checks presence and value together. Exact equality works because the
    // expected durations are whole numbers, which a double holds exactly: ".5e1" must give 5.0.
    EXPECT_EQ(result->benchmark_seconds, c.seconds);
    EXPECT_EQ(result->benchmark_output.has_value(), c.output.has_value());
    if (c.output) {
      EXPECT_EQ(result->benchmark_output->string(), *c.output);
    }
  }
}

}  // namespace
}  // namespace quorl
