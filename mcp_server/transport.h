// Framing of quorl-mcp's standard streams: one JSON-RPC message per line in,
// one per line out. Lines are bounded before anything parses them; each
// response is written whole and at once, so the client never waits on
// buffered output. One thread; borrows its source and sink.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automation/protocol/framing.h"
#include "base/result.h"

namespace quorl::mcp {

// Where responses go: standard output, or memory in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte or fails with the system's error text.
  virtual Result<void> write_all(std::string_view bytes) = 0;
};

// A ByteSink over a file descriptor it does not own.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Result<void> write_all(std::string_view bytes) override;

 private:
  int fd_;
};

class LineTransport {
 public:
  LineTransport(automation::ByteSource& source, ByteSink& sink);

  // The next request line (line feed included when present); nullopt at the
  // end of input; "Message exceeds size limit" for a line longer than
  // MAX_MESSAGE_BYTES, which ends the session.
  Result<std::optional<std::string>> read_message();
  // Writes the text and a line feed.
  Result<void> write_message(std::string_view text);

 private:
  automation::LineReader reader_;
  ByteSink& sink_;
};

}  // namespace quorl::mcp
