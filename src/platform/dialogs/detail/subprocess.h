// Runs a helper program with an argument vector and collects its output.
//
// The arguments go straight to the program (no shell), so titles and names
// with quotes, semicolons or "$(...)" stay plain text. Blocks the calling
// thread until the program exits. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorl::detail {

struct ProgramOutput {
  int exit_status = 0;  // the exit code; 128 + signal number when killed
  std::string standard_output;
};

// Standard input is /dev/null, standard error is inherited.
Result<ProgramOutput> run_program(const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments);

}  // namespace quorl::detail
