// The characters both readers treat alike: the blanks between tokens and the
// ASCII digits (never the locale's).
#pragma once

namespace quorl::serial {

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace quorl::serial
