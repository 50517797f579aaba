#include "serial/error.h"

#include <algorithm>
#include <cstring>

namespace quorl::serial {

std::string SerialError::render() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

SerialError error_before(std::string_view text, std::size_t end, std::string message) {
  // Counted a block at a time: an error deep in a large text, such as a
  // cancelled reading, comes without a byte-by-byte walk to it.
  const auto line =
      static_cast<std::uint32_t>(1 + std::count(text.begin(), text.begin() + end, '\n'));
  const void* last = end == 0 ? nullptr : ::memrchr(text.data(), '\n', end);
  const std::size_t line_start =
      last == nullptr ? 0
                      : static_cast<std::size_t>(static_cast<const char*>(last) - text.data()) + 1;
  return SerialError{std::move(message), line, static_cast<std::uint32_t>(end - line_start)};
}

}  // namespace quorl::serial
