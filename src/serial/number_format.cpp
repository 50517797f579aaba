#include "serial/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorl::serial {
namespace {

// Significant digits (no leading or trailing zeros beyond the first digit)
// and the decimal exponent of the first digit.
struct Digits {
  char digits[32];
  int count = 0;
  int exponent = 0;
};

template <class F>
Digits shortest_digits(F magnitude) {
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  Digits d;
  const char* p = buffer;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
  }
  if (p < r.ptr) {
    ++p;  // 'e'
    bool negative = *p == '-';
    ++p;
    int e = 0;
    for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    d.exponent = negative ? -e : e;
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

void append_plain(std::string& out, const Digits& d) {
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
  } else if (d.count > d.exponent + 1) {
    out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
    out += '.';
    out.append(d.digits + d.exponent + 1, static_cast<std::size_t>(d.count - d.exponent - 1));
  } else {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(d.exponent + 1 - d.count), '0');
    out += ".0";
  }
}

void append_exponent(std::string& out, const Digits& d, bool plus_sign) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  if (d.exponent < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  char buffer[8];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, std::abs(d.exponent));
  out.append(buffer, r.ptr);
}

template <class F>
void append_json_float(std::string& out, F value, int lowest_plain, int highest_plain) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(std::fabs(value));
  if (d.exponent >= lowest_plain && d.exponent <= highest_plain) {
    append_plain(out, d);
  } else {
    append_exponent(out, d, true);
  }
}

}  // namespace

void append_json_f32(std::string& out, float value) { append_json_float(out, value, -6, 12); }

void append_json_f64(std::string& out, double value) { append_json_float(out, value, -5, 15); }

void append_notation_f32(std::string& out, float value) {
  if (std::isnan(value)) {
    out += std::signbit(value) ? "-NaN" : "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (std::signbit(value)) out += '-';
  const float magnitude = std::fabs(value);
  if (magnitude == 0.0f) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(magnitude);
  if (magnitude >= 1e-4f && magnitude < 1e16f) {
    append_plain(out, d);
  } else {
    append_exponent(out, d, false);
  }
}

// Whether the decimal value of a number text lies at or above 1 in
// magnitude: decides between overflow and underflow of a conversion that
// left the type's range.
bool decimal_magnitude_at_least_one(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  long long exponent10 = 0;  // exponent of the first significant digit
  bool found = false;
  long long integer_digits = 0;
  for (; i < t.size() && (t[i] >= '0' && t[i] <= '9'); ++i) {
    if (found || t[i] != '0') {
      found = true;
      ++integer_digits;
    }
  }
  if (found) exponent10 = integer_digits - 1;
  if (i < t.size() && t[i] == '.') {
    ++i;
    long long position = 0;
    for (; i < t.size() && (t[i] >= '0' && t[i] <= '9'); ++i) {
      ++position;
      if (!found && t[i] != '0') {
        found = true;
        exponent10 = -position;
      }
    }
  }
  if (!found) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    long long e = 0;
    for (; i < t.size() && (t[i] >= '0' && t[i] <= '9'); ++i) {
      if (e < 1000000000LL) e = e * 10 + (t[i] - '0');
    }
    exponent10 += negative ? -e : e;
  }
  return exponent10 >= 0;
}

std::string json_f32_text(float value) {
  std::string s;
  append_json_f32(s, value);
  return s;
}

std::string json_f64_text(double value) {
  std::string s;
  append_json_f64(s, value);
  return s;
}

}  // namespace quorl::serial
