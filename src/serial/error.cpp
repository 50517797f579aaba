#include "serial/error.h"

namespace quorl::serial {

std::string SerialError::render() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace quorl::serial
