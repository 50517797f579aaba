// Runs the real quorl-mcp binary as a child with pipes on its standard
// streams, the way an MCP client host does. For tests and benchmarks; one
// thread drives one McpProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::mcp::testing {

struct Exit {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string stderr_text;
};

class McpProcess {
 public:
  // Starts the binary with exactly these environment variables.
  McpProcess(const std::string& binary, const std::map<std::string, std::string>& environment);
  ~McpProcess();
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  // Writes the bytes to the child's standard input as they are.
  void send(std::string_view bytes);
  // The next line of standard output without its line feed; nullopt when
  // the output ended or nothing came within the wait.
  std::optional<std::string> read_line(
      std::chrono::milliseconds wait = std::chrono::milliseconds(30000));
  // Sends one request line and reads one answer line.
  std::optional<std::string> call(std::string_view request_line);
  void close_input();
  // Stops reading standard output, as a client that went away.
  void close_output();
  // Closes standard input, waits for the exit and collects standard error.
  // Whatever remained on standard output is returned in rest_of_output.
  Exit finish(std::string* rest_of_output = nullptr);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  bool out_ended_ = false;
};

// Where the build put the binary.
std::string mcp_binary();

}  // namespace quorl::mcp::testing
