// The system's description of an I/O error, as the updater's messages quote
// it: "No such file or directory (os error 2)". Internal to the updater.
#pragma once

#include <cstring>
#include <string>

namespace quorl::detail {

inline std::string io_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace quorl::detail
