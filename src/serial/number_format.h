// Shortest round-trip decimal forms of floats, as every writer prints them.
//
// The digits come from the standard library's shortest to_chars; only the
// layout (plain or exponent notation, "e+"/"e-") is ours. Pure; any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::serial {

// JSON notation of a 32-bit float: null when not finite, "0.0", "-0.0",
// plain for decimal exponents -6 to 12, else "1e-7", "1.5e+13".
void append_json_f32(std::string& out, float value);
// The same layout for a double (plain for decimal exponents -5 to 15);
// a double is never written as a bare integer.
void append_json_f64(std::string& out, double value);
// Storage notation of a 32-bit float: "NaN"/"-NaN", "inf"/"-inf"; plain with
// at least one fraction digit for 0 and 1e-4 <= |v| < 1e16, else "5e-5", "1e16".
void append_notation_f32(std::string& out, float value);

// Plain decimal, as both notations write integers.
template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

std::string json_f32_text(float value);
// Whether the decimal number text ([-+]digits[.digits][e[+-]digits]) is at
// least 1 in magnitude: tells overflow from underflow when a conversion
// leaves the type's range.
bool decimal_magnitude_at_least_one(std::string_view text);
std::string json_f64_text(double value);

}  // namespace quorl::serial
