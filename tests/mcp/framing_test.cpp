// Bounded line framing over streams that deliver their bytes in awkward
// chunks: the bound must hold however the bytes arrive.
#include "automation/protocol/framing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "automation/protocol/limits.h"
#include "mcp_server/transport.h"

namespace quorl::automation {
namespace {

// Hands out its bytes at most `chunk` at a time and counts what it gave.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  Result<std::size_t> read_some(char* buffer, std::size_t capacity) override {
    if (fail_at_ && given_ >= *fail_at_) return fail("Input/output error");
    // Gives no more than was asked for, than one chunk or than is left. Once everything is handed
    // out this is 0, which stands for the end of the stream.
    const std::size_t n = std::min({capacity, chunk_, bytes_.size() - given_});
    std::copy_n(bytes_.data() + given_, n, buffer);
    given_ += n;
    return n;
  }
  std::size_t given() const { return given_; }
  // The mark is checked before a read, not within it, so a read that starts below the mark may run
  // past it and the next one fails.
  void fail_after(std::size_t bytes) { fail_at_ = bytes; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t given_ = 0;
  std::optional<std::size_t> fail_at_;
};

struct LinesCase {
  const char* name;
  std::string input;
  // Counts the newline as part of the line.
  std::size_t max_bytes;
  std::vector<std::string> lines;  // the lines read before the end or the error
  std::string error;               // empty: the stream ends cleanly
};

// The parameter is the most bytes the source gives in one read.
class LineReaderTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LineReaderTest, SplitsAndBoundsLinesWhateverTheChunkSize) {
  const std::string at_limit = std::string(15, 'a') + "\n";
  // A last line without a newline may fill all 16 bytes, but 16 letters and a newline make 17 and
  // are refused. Lines completed before the refusal are still delivered.
  const std::vector<LinesCase> cases = {
      {"empty stream", "", 16, {}, ""},
      {"two lines and a last one without newline", "ab\ncd\nef", 16, {"ab\n", "cd\n", "ef"}, ""},
      {"blank lines are lines", "\n\n", 16, {"\n", "\n"}, ""},
      {"carriage return stays in the line", "x\r\n", 16, {"x\r\n"}, ""},
      {"line of exactly the limit", at_limit + "z", 16, {at_limit, "z"}, ""},
      {"last line of exactly the limit without newline",
       std::string(16, 'b'),
       16,
       {std::string(16, 'b')},
       ""},
      {"one byte over the limit", std::string(16, 'c') + "\n", 16, {}, kMessageTooLarge},
      {"too long after a good line", "ok\n" + std::string(40, 'd'), 16, {"ok\n"}, kMessageTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.input, GetParam());
    // The buffer of 8 is smaller than the limit of 16, so a long line has to be put together from
    // several reads.
    LineReader reader(source, 8);
    std::vector<std::string> lines;
    std::string error;
    for (;;) {
      // There are three outcomes: an error, an empty optional at the end of the stream, or a line.
      // A blank line is "\n" and so is not taken for the end.
      auto line = reader.read_line(c.max_bytes);
      if (!line) {
        error = line.error();
        break;
      }
      if (!*line) break;
      lines.push_back(**line);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(error, c.error);
  }
}

// Single bytes, a size that does not divide the buffer of 8, exactly the buffer, and more than any
// of the inputs holds.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, LineReaderTest, ::testing::Values(1, 3, 8, 1000));

TEST(LineReader, TakesAtMostOneByteMoreThanTheLimitFromTheStream) {
  // An endless line must not be read to its end before it is refused.
  MemorySource source(std::string(MAX_MESSAGE_BYTES * 4, 'x'), 5000);
  LineReader reader(source, LINE_BUFFER_BYTES);
  auto line = reader.read_line(MAX_MESSAGE_BYTES);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), kMessageTooLarge);
  // One byte past the limit is enough to know that the line is too long, so the last read must ask
  // for less than a full buffer where that would take more.
  EXPECT_EQ(source.given(), MAX_MESSAGE_BYTES + 1);
}

TEST(LineReader, ReportsTheSourceErrorAndKeepsNothingOfThePartialLine) {
  MemorySource source("partial line without end", 4);
  // With chunks of 4, two reads succeed and the third fails, in the middle of a line. The 8 bytes
  // already read must not come back as a line.
  source.fail_after(8);
  LineReader reader(source, 8);
  auto line = reader.read_line(64);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "Input/output error");
}

TEST(FdSource, WaitsOnANonBlockingPipeButTimesOutOnATimedSocket) {
  int pipe_ends[2];
  // Reading an empty non-blocking pipe fails at once with EAGAIN. The writer sends only after 50
  // ms, so the line arrives only if the source waits for it.
  ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::write(pipe_ends[1], "late\n", 5), 5);
    ::close(pipe_ends[1]);
  });
  FdSource pipe_source(pipe_ends[0]);
  LineReader pipe_reader(pipe_source, 8);
  auto line = pipe_reader.read_line(64);
  // Joined before the line is checked: a failed assertion returns from the test, and destroying a
  // thread that is still joinable ends the process.
  writer.join();
  ::close(pipe_ends[0]);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, std::optional<std::string>("late\n"));

  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  // 20000 microseconds, or 20 ms. Nothing is written to the other end, so the read can only run
  // into this limit.
  timeval short_wait{0, 20000};
  ASSERT_EQ(::setsockopt(sockets[0], SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait), 0);
  FdSource socket_source(sockets[0]);
  char byte;
  auto got = socket_source.read_some(&byte, 1);
  ::close(sockets[0]);
  ::close(sockets[1]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Connection timed out");
}

TEST(SystemErrorText, ASocketTimeOutReadsAsATimeOut) {
  // A read that hits SO_RCVTIMEO fails with EAGAIN, the same code as an empty non-blocking
  // descriptor, so it needs the text of a time-out. ECONNRESET shows that other errors keep their
  // own.
  EXPECT_EQ(system_error_text(EAGAIN), system_error_text(ETIMEDOUT));
  EXPECT_NE(system_error_text(ECONNRESET), system_error_text(ETIMEDOUT));
}

}  // namespace
}  // namespace quorl::automation
