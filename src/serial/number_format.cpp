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
  // to_chars gives "d.ddde+XX" or "de-XX"; its digits never end in a zero
  // beyond the first, since they are the shortest that read back.
  char buffer[64];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific).ptr;
  Digits d;
  d.digits[0] = buffer[0];
  const char* p = buffer + 1;
  d.count = 1;
  if (*p == '.') {
    const char* e =
        static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p)));
    const std::size_t n = static_cast<std::size_t>(e - p - 1);
    std::memcpy(d.digits + 1, p + 1, n);
    d.count += static_cast<int>(n);
    p = e;
  }
  ++p;  // 'e'
  const bool negative = *p++ == '-';
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  d.exponent = negative ? -e : e;
  return d;
}

// The writers below fill a small buffer and append it once: numbers are the
// bulk of every settings text, and one append per number keeps them cheap.
char* put_plain(char* p, const Digits& d) {
  if (d.exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -d.exponent - 1; ++i) *p++ = '0';
    std::memcpy(p, d.digits, static_cast<std::size_t>(d.count));
    p += d.count;
  } else if (d.count > d.exponent + 1) {
    std::memcpy(p, d.digits, static_cast<std::size_t>(d.exponent + 1));
    p += d.exponent + 1;
    *p++ = '.';
    std::memcpy(p, d.digits + d.exponent + 1, static_cast<std::size_t>(d.count - d.exponent - 1));
    p += d.count - d.exponent - 1;
  } else {
    std::memcpy(p, d.digits, static_cast<std::size_t>(d.count));
    p += d.count;
    for (int i = 0; i < d.exponent + 1 - d.count; ++i) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  }
  return p;
}

char* put_exponent(char* p, const Digits& d, bool plus_sign) {
  *p++ = d.digits[0];
  if (d.count > 1) {
    *p++ = '.';
    std::memcpy(p, d.digits + 1, static_cast<std::size_t>(d.count - 1));
    p += d.count - 1;
  }
  *p++ = 'e';
  if (d.exponent < 0) {
    *p++ = '-';
  } else if (plus_sign) {
    *p++ = '+';
  }
  return std::to_chars(p, p + 8, std::abs(d.exponent)).ptr;
}

template <class F>
void append_json_float(std::string& out, F value, int lowest_plain, int highest_plain) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  char* p = buffer;
  if (std::signbit(value)) *p++ = '-';
  if (value == 0) {
    *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else {
    const Digits d = shortest_digits(std::fabs(value));
    if (d.exponent >= lowest_plain && d.exponent <= highest_plain) {
      p = put_plain(p, d);
    } else {
      p = put_exponent(p, d, true);
    }
  }
  out.append(buffer, static_cast<std::size_t>(p - buffer));
}

}  // namespace

void append_json_f32(std::string& out, float value) {
  append_json_float(out, value, -6, 12);
}

void append_json_f64(std::string& out, double value) {
  append_json_float(out, value, -5, 15);
}

void append_notation_f32(std::string& out, float value) {
  if (std::isnan(value)) {
    out += std::signbit(value) ? "-NaN" : "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[64];
  char* p = buffer;
  if (std::signbit(value)) *p++ = '-';
  const float magnitude = std::fabs(value);
  if (magnitude == 0.0f) {
    *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else {
    const Digits d = shortest_digits(magnitude);
    if (magnitude >= 1e-4f && magnitude < 1e16f) {
      p = put_plain(p, d);
    } else {
      p = put_exponent(p, d, false);
    }
  }
  out.append(buffer, static_cast<std::size_t>(p - buffer));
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
