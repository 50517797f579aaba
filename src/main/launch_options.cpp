/*
 * Turns the command-line arguments into a LaunchOptions record in one pass, where each known
 * option takes the argument after it as its value. A benchmark duration passes a strict grammar
 * check first, then std::from_chars, then the range check of 1 to 300. The rule that ties two
 * options together is checked after the loop, so they may come in either order.
 */
#include "main/launch_options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "serial/utf8.h"

namespace quorl {
namespace {

constexpr std::string_view kUsage =
    "Usage: quorl [--image PATH] [--benchmark SECONDS] [--benchmark-output PATH]";


// Only `a` is lowered, so `b` must already be lower case: "INF" matches "inf", but not the other
// way round.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal grammar: [sign] (digits [. digits] | . digits) [e [sign] digits],
// or [sign] inf | infinity | nan in any letter case. Nothing else, no spaces.
bool is_decimal_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view rest = text.substr(i);
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
      equals_ignoring_case(rest, "nan")) {
    return true;
  }
  // The count spans both sides of the point, so "5." and ".5" pass with one digit each, while "."
  // and a lone sign fail.
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

Result<double> parse_duration(std::string_view text) {
  if (!is_decimal_number(text)) return fail("Invalid benchmark duration");
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus, so "+5" is cut to "5". The grammar check has
  // already refused "+-5", which would otherwise become -5 here.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large or too small to hold lies outside the range anyway.
  if (error == std::errc::result_out_of_range) {
    return fail("Benchmark duration must be 1–300 seconds");
  }
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return fail("Invalid benchmark duration");
  }
  // The grammar lets "nan" through and both comparisons are false for it, so only the isfinite
  // test stops it.
  if (!std::isfinite(value) || value < 1.0 || value > 300.0) {
    return fail("Benchmark duration must be 1–300 seconds");
  }
  return value;
}

}  // namespace

Result<LaunchOptions> parse_launch_options(std::span<const std::string_view> args) {
  LaunchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!serial::is_valid_utf8(arg)) return fail("Command-line arguments must be valid Unicode text");
    const bool has_next = i + 1 < args.size();
    if (arg == "--image") {
      if (!has_next) return fail("--image requires a path");
      if (!serial::is_valid_utf8(args[i + 1])) {
        return fail("Command-line arguments must be valid Unicode text");
      }
      // The ++i consumes the value, so the loop goes on with the next option. A repeated --image
      // replaces the earlier path.
      options.image = std::filesystem::path(std::string(args[++i]));
    } else if (arg == "--benchmark") {
      if (!has_next) return fail("--benchmark requires seconds (1–300)");
      // This value needs no UTF-8 check of its own, as the grammar accepts only ASCII characters.
      QUORL_TRY(seconds, parse_duration(args[++i]));
      options.benchmark_seconds = seconds;
    } else if (arg == "--benchmark-output") {
      if (!has_next) return fail("--benchmark-output requires a path");
      if (!serial::is_valid_utf8(args[i + 1])) {
        return fail("Command-line arguments must be valid Unicode text");
      }
      options.benchmark_output = std::filesystem::path(std::string(args[++i]));
    } else {
      return fail("Unknown argument: " + std::string(arg) + ". " + std::string(kUsage));
    }
  }
  if (options.benchmark_seconds && !options.image) {
    return fail("--benchmark requires --image PATH");
  }
  return options;
}

}  // namespace quorl
