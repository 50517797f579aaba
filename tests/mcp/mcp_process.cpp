/*
 * Starts a program with pipes on its three standard streams and drives it from one thread. Bytes
 * go out unchanged, while output is gathered in out_buffer_ and handed back line by line, so bytes
 * read past one line wait for the next call. Finishing closes the input first, then drains both
 * outputs and collects the exit status. A descriptor or pid set to -1 is done with, and the
 * destructor skips it.
 */
#include "mcp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "tests/support/wait.h"

namespace quorl::mcp::testing {
namespace {

// A pipe may take only part of the bytes, so the loop drops what was written and offers the rest.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child went away; its exit status tells why
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// How long a finishing quorl-mcp may take to close its output and end.
constexpr auto kFinishLimit = std::chrono::seconds(60);

}  // namespace

std::string mcp_binary() {
  return QUORL_MCP_BINARY;
}

McpProcess::McpProcess(const std::string& binary,
                       const std::map<std::string, std::string>& environment) {
  // A child that dies early must show up as a failed write, not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  // Index 0 is the read end. O_CLOEXEC keeps the originals out of the child, which gets only the
  // dup2 copies; a child holding in[1] would never see its own input end.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> env_text;
  for (const auto& [key, value] : environment) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, because growing the vector could move the
  // strings.
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};
  // The child inherits the ignored SIGPIPE, so its writes to a closed pipe fail with EPIPE.
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + binary);
}

McpProcess::~McpProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

void McpProcess::send(std::string_view bytes) {
  write_all(in_, bytes);
}

std::optional<std::string> McpProcess::read_line(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto newline = out_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_buffer_.substr(0, newline);
      out_buffer_.erase(0, newline + 1);
      return line;
    }
    if (out_ended_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // The wait bounds the whole line, not each read: every turn polls only for the time left.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // An unfinished last line stays in out_buffer_, where finish() picks it up.
      out_ended_ = true;
      continue;
    }
    out_buffer_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> McpProcess::call(std::string_view request_line) {
  send(request_line);
  send("\n");
  return read_line();
}

void McpProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void McpProcess::close_output() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  out_ended_ = true;
}

// One deadline covers both streams and the exit.
Exit McpProcess::finish(std::string* rest_of_output) {
  close_input();
  const auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
  const auto left = [&] { return deadline - std::chrono::steady_clock::now(); };
  std::string rest = out_buffer_;
  // After close_output() the flag is already set, so the closed descriptor is not read.
  bool ended = out_ended_ || test::read_until_closed(out_, rest, left());
  out_buffer_.clear();
  out_ended_ = true;
  if (rest_of_output) *rest_of_output = rest;
  Exit exit;
  ended = test::read_until_closed(err_, exit.stderr_text, left()) && ended;
  const auto status = test::wait_for_child(pid_, ended ? left() : std::chrono::seconds(0));
  // Keeps the destructor from signalling or waiting for this pid again.
  pid_ = -1;
  if (!status) {
    exit.stderr_text +=
        "\n[the test: quorl-mcp did not end within a minute of its input's end, and was "
        "killed]\n";
    return exit;
  }
  exit.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return exit;
}

}  // namespace quorl::mcp::testing
