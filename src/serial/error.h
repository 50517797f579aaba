// Read and write errors of the serial layer, with their position in the text.
//
// Every reader of JSON text, JSON values and the storage notation fails with a
// SerialError: the sentence, and the line and byte column where reading
// stopped (line 0: no position, as on the JSON value path). Other subsystems
// quote render() inside their own messages. Pure values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include "base/result.h"

namespace quorl::serial {

// Why a reading stopped: the text is not what the record takes, or a bounded
// reading (ReadBounds) was cancelled, its message then being the caller's own
// sentence.
enum class SerialStop { Invalid, Cancelled };

// How many elements and members a bounded reading, or values and keys a
// bounded writing, passes between two looks at its cancel flag.
inline constexpr std::uint32_t CANCEL_STRIDE = 4096;

struct SerialError {
  std::string message;
  std::uint32_t line = 0;  // from 1; 0 when the error carries no position
  std::uint32_t column = 0;
  SerialStop stop = SerialStop::Invalid;

  // "{message}" without a position, else "{message} at line {l} column {c}".
  std::string render() const;
};

// `message` at the line and column of the last byte of `text` a reader
// examined, `end` being one past it.
SerialError error_before(std::string_view text, std::size_t end, std::string message);

template <class T>
using SerialResult = tl::expected<T, SerialError>;
using Status = tl::expected<void, SerialError>;

inline tl::unexpected<SerialError> serial_fail(std::string message, std::uint32_t line = 0,
                                               std::uint32_t column = 0) {
  return tl::unexpected<SerialError>(SerialError{std::move(message), line, column});
}

inline tl::unexpected<SerialError> serial_fail(SerialError error) {
  return tl::unexpected<SerialError>(std::move(error));
}

// The rendered error as the editor-wide Result error text.
template <class T>
Result<T> to_result(SerialResult<T> r) {
  if (!r) return fail(r.error().render());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace quorl::serial

// QUORL_SERIAL_CHECK(expr): expr is a SerialResult/Status; its error returns
// from the enclosing function.
#define QUORL_SERIAL_CHECK(expr)                             \
  do {                                                       \
    auto quorl_serial_check_ = (expr);                       \
    if (!quorl_serial_check_)                                \
      return ::tl::unexpected<::quorl::serial::SerialError>( \
          std::move(quorl_serial_check_.error()));           \
  } while (0)

#define QUORL_SERIAL_CONCAT_INNER(a, b) a##b
#define QUORL_SERIAL_CONCAT(a, b) QUORL_SERIAL_CONCAT_INNER(a, b)
// QUORL_SERIAL_TRY(var, expr): moves the value of a SerialResult into var.
#define QUORL_SERIAL_TRY(var, expr)                                           \
  auto QUORL_SERIAL_CONCAT(quorl_serial_try_, __LINE__) = (expr);             \
  if (!QUORL_SERIAL_CONCAT(quorl_serial_try_, __LINE__))                      \
    return ::tl::unexpected<::quorl::serial::SerialError>(                    \
        std::move(QUORL_SERIAL_CONCAT(quorl_serial_try_, __LINE__).error())); \
  auto var = std::move(*QUORL_SERIAL_CONCAT(quorl_serial_try_, __LINE__))
