// The editor's diagnostic log: one line per message on standard error
// ("quorl: error: ..."), which is where a user or a bug report finds it.
//
// Any thread. A test may put its own sink in place to read what was logged;
// the sink is called under the log's lock, one message at a time.
#pragma once

#include <functional>
#include <string_view>

namespace quorl {

enum class LogLevel { Error, Warning };

void log_message(LogLevel level, std::string_view message);
inline void log_error(std::string_view message) { log_message(LogLevel::Error, message); }

using LogSink = std::function<void(LogLevel, std::string_view)>;
// Replaces where messages go (an empty sink: standard error again) and
// returns the sink that was in place.
LogSink set_log_sink(LogSink sink);

}  // namespace quorl
