// UTF-8 checks and encoding shared by the readers and writers.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::serial {

// Length (1 to 4) of the well-formed UTF-8 sequence at the start of `s`, or 0
// (overlong forms, surrogates and values above U+10FFFF are refused).
std::size_t utf8_sequence_length(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Appends the UTF-8 bytes of a scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code);
// The text with every byte that is not part of a UTF-8 sequence replaced by
// U+FFFD.
std::string repair_utf8(std::string_view s);
// Decodes the sequence at the start of `s` (valid, length n).
std::uint32_t decode_utf8(std::string_view s, std::size_t n);

}  // namespace quorl::serial
