/*
 * Runs a program to its end and returns its standard output and exit status, blocking the caller
 * meanwhile. The output comes through a pipe, while standard error goes wherever the caller's
 * goes. A nonzero exit is a result, not an error, so callers must look at the status themselves.
 */
#include "platform/dialogs/detail/subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorl::detail {

namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

// Closes a descriptor on every path out of run_program.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void reset() {
    if (fd >= 0) ::close(fd);
    // Keeps the destructor from closing the same number again, by then perhaps another open file.
    fd = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  ~SpawnActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

Result<ProgramOutput> run_program(const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments) {
  int pipe_fds[2];
  // The copy made by dup2 loses close-on-exec, so the child keeps the pipe only as its standard
  // output.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return fail("Cannot start " + program.filename().string() + ": " + errno_text(errno));
  }
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};

  SpawnActions actions;
  if (posix_spawn_file_actions_init(&actions.actions) != 0) {
    return fail("Cannot start " + program.filename().string() + ": out of memory");
  }
  actions.ready = true;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.actions, write_end.fd, STDOUT_FILENO);

  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program_text.c_str(), &actions.actions, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not read here.
  if (spawned != 0) {
    return fail("Cannot start " + program.filename().string() + ": " + errno_text(spawned));
  }
  // While this copy of the write end is open, the read loop never sees end of file.
  write_end.reset();

  ProgramOutput output;
  char buffer[4096];
  // Drained before waiting, since a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t got = ::read(read_end.fd, buffer, sizeof buffer);
    if (got > 0) {
      output.standard_output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail("Cannot wait for " + program.filename().string() + ": " + errno_text(errno));
    }
  }
  if (WIFEXITED(status)) {
    output.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention: a child killed by signal 9 reports 137.
    output.exit_status = 128 + WTERMSIG(status);
  }
  return output;
}

}  // namespace quorl::detail
