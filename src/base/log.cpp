/*
 * Hands each message to the installed sink, or to standard error without one. One mutex covers
 * both the call and the swap of sinks, so a sink that logs or calls set_log_sink would lock it
 * twice on one thread.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace quorl {
namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

const char* level_name(LogLevel level) {
  return level == LogLevel::Error ? "error" : "warning";
}

}  // namespace

void log_message(LogLevel level, std::string_view message) {
  std::lock_guard lock(log_mutex());
  if (const LogSink& sink = current_sink()) {
    sink(level, message);
    return;
  }
  // The precision bounds the print, since a string_view need not end in a null.
  std::fprintf(stderr, "quorl: %s: %.*s\n", level_name(level), int(message.size()), message.data());
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(log_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

}  // namespace quorl
