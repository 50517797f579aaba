// IEEE 754 binary16 ("half float") conversion.
//
// The curve lookup table, linear previews and their sampling all store
// half floats; conversion must round to nearest even exactly, so one shared,
// tested routine serves them all. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace quorl {

// Nearest binary16 to `value` (round half to even); overflow gives an
// infinity of the same sign, NaN stays NaN (quiet).
std::uint16_t float_to_half(float value);

// Exact single-precision value of a binary16 bit pattern.
float half_to_float(std::uint16_t bits);

}  // namespace quorl
