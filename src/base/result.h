// Results whose error is the sentence the user reads.
//
// Every fallible operation in quorl returns Result<T>: either the value or a
// complete English sentence ("Preset file exceeds 2 MiB"). No numeric codes
// travel inside the editor. Pure header; usable from any thread.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quorl {

template <class T>
using Result = tl::expected<T, std::string>;

// An error value to return from a function yielding Result<T>.
inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace quorl

// QUORL_TRY(var, expr): evaluates expr (a Result); on error returns it from the
// enclosing function, otherwise moves the value into a new variable var.
#define QUORL_TRY_CONCAT_INNER(a, b) a##b
#define QUORL_TRY_CONCAT(a, b) QUORL_TRY_CONCAT_INNER(a, b)
#define QUORL_TRY(var, expr)                                         \
  auto QUORL_TRY_CONCAT(quorl_try_, __LINE__) = (expr);              \
  if (!QUORL_TRY_CONCAT(quorl_try_, __LINE__))                       \
    return ::tl::unexpected<std::string>(                            \
        std::move(QUORL_TRY_CONCAT(quorl_try_, __LINE__).error()));  \
  auto var = std::move(*QUORL_TRY_CONCAT(quorl_try_, __LINE__))

// QUORL_CHECK(expr): for a Result<void> (or any Result whose value is unused):
// returns its error from the enclosing function.
#define QUORL_CHECK(expr)                                            \
  do {                                                               \
    auto quorl_check_result = (expr);                                \
    if (!quorl_check_result)                                         \
      return ::tl::unexpected<std::string>(                          \
          std::move(quorl_check_result.error()));                    \
  } while (0)
