// Reading a result in a test that expects one outcome of it. Reading the
// error of a success, or the value of a failure, is undefined and ends the
// whole test program; these fail only the test, with the outcome it got.
#pragma once

#include <stdexcept>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

namespace quorl::test {

// An error as the sentence it carries (the serial layer's errors render one).
template <class E>
std::string error_text(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return error;
  } else {
    return error.render();
  }
}

// The error of a result expected to have failed. A success reads as this
// sentence, which no expected error equals, so the check fails and says why.
inline constexpr const char* kNoErrorText = "(no error: the call succeeded)";

template <class T, class E>
std::string error_of(const tl::expected<T, E>& result) {
  return result ? std::string(kNoErrorText) : error_text(result.error());
}

// The value of a result expected to have succeeded. A failure throws its
// error, which fails the running test with that sentence.
template <class T, class E>
T value_of(tl::expected<T, E> result) {
  if (!result) {
    throw std::runtime_error("expected a value, the call failed: " + error_text(result.error()));
  }
  return std::move(*result);
}

}  // namespace quorl::test
