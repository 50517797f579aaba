/*
 * Moves whole lines between file descriptors and the server. LineTransport reads through a bounded
 * LineReader and hands each response, line feed included, to the sink in one call.
 */
#include "mcp_server/transport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "automation/protocol/limits.h"

namespace quorl::mcp {

Result<void> FdSink::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && automation::wait_until_ready(fd_, POLLOUT))
        continue;
      return fail(automation::system_error_text(errno));
    }
    // write may take only part: if it takes 4 of 10 bytes, the loop goes round again with the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

LineTransport::LineTransport(automation::ByteSource& source, ByteSink& sink)
    : reader_(source, automation::LINE_BUFFER_BYTES), sink_(sink) {}

Result<std::optional<std::string>> LineTransport::read_message() {
  return reader_.read_line(automation::MAX_MESSAGE_BYTES);
}

Result<void> LineTransport::write_message(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return sink_.write_all(line);
}

}  // namespace quorl::mcp
