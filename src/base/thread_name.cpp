/*
 * Names the calling thread, cutting first because pthread_setname_np rejects longer names instead
 * of shortening them.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include <string>

namespace quorl {

void set_current_thread_name(std::string_view name) {
  std::string kernel_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kernel_name.c_str());
}

}  // namespace quorl
