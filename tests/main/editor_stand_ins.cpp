// Loaded into the editor by window tests (LD_PRELOAD), to stand in for what
// the window system and the device do at a moment the test chooses. Each
// waits for a file the test names in a variable of its own; without those
// variables nothing here runs.
//
// QUORL_TEST_BOX_GATE: once that file appears, a thread of the editor forks
// without exec, as the window system's message box does, and the child
// waits as a box nobody answers. The child itself writes its number to the
// gate's name with ".pid" added (written aside, then renamed), so the test
// looks at it only once fork's own child handlers have run in it.
//
// QUORL_TEST_PRESENT_GATE: while that file is there, a frame's presentation
// waits (its name with ".held" added is made) until the test removes it,
// and then fails as on a display that went away meanwhile.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

namespace {

// Filled before any fork: the child side only writes, renames and waits.
char gate[4096];
char written[4096];
char ready[4096];
char present_gate[4096];
char present_held[4096];

bool exists(const char* path) {
  struct stat seen {};
  return stat(path, &seen) == 0;
}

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
    if (exists(gate)) {
      const pid_t child = fork();
      if (child == 0) box();
      if (child > 0) waitpid(child, nullptr, 0);
      return nullptr;
    }
    nanosleep(&step, nullptr);
  }
  return nullptr;
}

bool copy(char (&to)[4096], const char* from, const char* added) {
  return snprintf(to, sizeof to, "%s%s", from, added) < int(sizeof to);
}

__attribute__((constructor)) void start_watching() {
  const char* named = getenv("QUORL_TEST_BOX_GATE");
  const char* present = getenv("QUORL_TEST_PRESENT_GATE");
  // Programs the editor starts in turn load nothing of it.
  unsetenv("LD_PRELOAD");
  if (present && *present &&
      !(copy(present_gate, present, "") && copy(present_held, present, ".held"))) {
    present_gate[0] = '\0';
  }
  if (!named || !*named ||
      !(copy(gate, named, "") && copy(written, named, ".pid.part") && copy(ready, named, ".pid"))) {
    return;
  }
  pthread_t thread;
  if (pthread_create(&thread, nullptr, watch, nullptr) == 0) pthread_detach(thread);
}

}  // namespace

extern "C" VKAPI_ATTR VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue,
                                                            const VkPresentInfoKHR* info) {
  static const auto next =
      reinterpret_cast<PFN_vkQueuePresentKHR>(dlsym(RTLD_NEXT, "vkQueuePresentKHR"));
  if (present_gate[0] && exists(present_gate)) {
    const int fd = open(present_held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    // Bounded by far more than the test waits.
    const timespec step{0, 10 * 1000 * 1000};
    for (int tries = 0; tries < 5 * 60 * 100 && exists(present_gate); ++tries) {
      nanosleep(&step, nullptr);
    }
    return VK_ERROR_SURFACE_LOST_KHR;
  }
  return next ? next(queue, info) : VK_ERROR_INITIALIZATION_FAILED;
}
