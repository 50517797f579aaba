// Loaded into the editor by a window test (LD_PRELOAD), as the window
// system's message box is: once the file named by QUORL_TEST_BOX_GATE
// appears, a thread of the editor forks without exec, and the child waits
// as a box nobody answers. The child itself writes its number to the gate's
// name with ".pid" added (written aside, then renamed), so the test looks at
// it only once fork's own child handlers have run in it.
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// Filled before any fork: the child side only writes, renames and waits.
char gate[4096];
char written[4096];
char ready[4096];

void box() {
  char digits[16];
  int length = 0;
  for (unsigned number = unsigned(getpid()); number > 0 || length == 0; number /= 10) {
    digits[length++] = char('0' + number % 10);
  }
  char text[16];
  for (int i = 0; i < length; ++i) text[i] = digits[length - 1 - i];
  const int fd = open(written, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, text, size_t(length)) != length || close(fd) != 0 ||
      rename(written, ready) != 0) {
    _exit(3);
  }
  for (;;) pause();
}

void* watch(void*) {
  // Bounded by far more than any test runs the editor.
  const timespec step{0, 10 * 1000 * 1000};
  for (int tries = 0; tries < 60 * 100 * 10; ++tries) {
    struct stat seen {};
    if (stat(gate, &seen) == 0) {
      const pid_t child = fork();
      if (child == 0) box();
      if (child > 0) waitpid(child, nullptr, 0);
      return nullptr;
    }
    nanosleep(&step, nullptr);
  }
  return nullptr;
}

__attribute__((constructor)) void start_watching() {
  const char* named = getenv("QUORL_TEST_BOX_GATE");
  if (!named || !*named) return;
  // Programs the editor starts in turn load nothing of it.
  unsetenv("LD_PRELOAD");
  if (snprintf(gate, sizeof gate, "%s", named) >= int(sizeof gate) ||
      snprintf(written, sizeof written, "%s.pid.part", named) >= int(sizeof written) ||
      snprintf(ready, sizeof ready, "%s.pid", named) >= int(sizeof ready)) {
    return;
  }
  pthread_t thread;
  if (pthread_create(&thread, nullptr, watch, nullptr) == 0) pthread_detach(thread);
}

}  // namespace
