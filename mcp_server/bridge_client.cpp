#include "mcp_server/bridge_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "automation/protocol/framing.h"
#include "automation/protocol/limits.h"
#include "automation/protocol/unique_fd.h"
#include "automation/protocol/wire.h"
#include "base/deadline.h"
#include "mcp_server/json_text.h"
#include "serial/json_reader.h"
#include "serial/utf8.h"

namespace quorl::mcp {
namespace {

using automation::system_error_text;
using automation::UniqueFd;

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Numeric socket address: "a.b.c.d:port" or "[v6]:port"; no names, no
// default port.
std::optional<BridgeConfig> parse_socket_address(std::string_view text) {
  // The host goes to inet_pton as a C string; a NUL would cut it short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  BridgeConfig config;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    const std::string host(text.substr(1, close - 1));
    const auto port = parse_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(*port);
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    std::memcpy(&config.address, &v6, sizeof v6);
    config.address_length = sizeof v6;
    return config;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(*port);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
  std::memcpy(&config.address, &v4, sizeof v4);
  config.address_length = sizeof v4;
  return config;
}

// Connects within the deadline, then returns the socket in blocking mode.
Result<UniqueFd> connect_within(const BridgeConfig& config, Deadline deadline) {
  UniqueFd fd(::socket(config.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(kCannotConnect);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&config.address),
                config.address_length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail(kCannotConnect);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining()).count();
      pollfd p{fd.get(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return fail(kCannotConnect);
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return fail(kCannotConnect);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(system_error_text(errno));
  return fd;
}

Result<void> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
    return fail(system_error_text(errno));
  return {};
}

// Sends the text and its line feed completely. One gathered write keeps the
// lone line feed from waiting behind the text for an acknowledgement.
Result<void> send_line(int fd, std::string_view text) {
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
  std::size_t first = 0;
  while (first < 2) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = 2 - first;
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    auto left = static_cast<std::size_t>(sent);
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return {};
}

// The answer line, line feed included when one came; nullopt when the editor
// closed without a byte. The deadline bounds all the reads together, so an
// editor that sends a byte now and then cannot hold the call past it. The
// connection is closed before it returns.
Result<std::optional<std::string>> read_response_line(UniqueFd connection, Deadline deadline) {
  automation::FdSource source(connection.get(), deadline);
  automation::LineReader reader(source, automation::LINE_BUFFER_BYTES);
  auto line = reader.read_line(automation::MAX_EDITOR_RESPONSE_BYTES);
  connection.reset();
  return line;
}

}  // namespace

Result<BridgeConfig> validate_bridge_config(std::string_view address, std::string_view token) {
  auto config = parse_socket_address(address);
  if (!config) return fail(kAddressUnparsable);
  if (!automation::is_loopback_address(config->address) || token.size() < 32)
    return fail(kNotLoopbackOrShortToken);
  config->token = std::string(token);
  return std::move(*config);
}

Result<BridgeConfig> load_bridge_config() {
  // Environment values are bytes here; the configuration must be text.
  const char* address = std::getenv("QUORL_BRIDGE_ADDR");
  if (!address || !serial::is_valid_utf8(address)) return fail(kAddressMissing);
  const char* token = std::getenv("QUORL_BRIDGE_TOKEN");
  if (!token || !serial::is_valid_utf8(token)) return fail(kTokenMissing);
  return validate_bridge_config(address, token);
}

Result<std::optional<std::string>> exchange_line(const BridgeConfig& config,
                                                 std::string_view request_text) {
  QUORL_TRY(fd, connect_within(config, Deadline::after(automation::BRIDGE_CONNECT_TIMEOUT)));
  QUORL_CHECK(set_timeout(fd.get(), SO_RCVTIMEO, automation::BRIDGE_RECEIVE_TIMEOUT));
  QUORL_CHECK(set_timeout(fd.get(), SO_SNDTIMEO, automation::BRIDGE_SEND_TIMEOUT));
  // The connection is made before the size check on purpose: the editor then
  // sees a connection that closes without a request, as it would for any
  // client that gave up.
  if (request_text.size() + 1 > automation::MAX_MESSAGE_BYTES) return fail(kRequestTooLarge);
  QUORL_CHECK(send_line(fd.get(), request_text));
  return read_response_line(std::move(fd), Deadline::after(automation::BRIDGE_RECEIVE_TIMEOUT));
}

Result<std::string> send_wire_request(const BridgeConfig& config, const std::string& name,
                                      const serial::JsonValue& arguments) {
  const std::string text = automation::write_wire_request(config.token, name, arguments);
  QUORL_TRY(line, exchange_line(config, text));
  if (!line) return fail(kEmptyResponse);
  // Exactly what a JSON value would accept, so the answers taken do not
  // depend on the text form passed on.
  if (!serial::parse_json(*line)) return fail(kInvalidResponse);
  auto answer = response_json_text(*line);
  if (!answer) return fail(kInvalidResponse);
  return std::move(*answer);
}

Result<std::string> call_editor(const Result<BridgeConfig>& config, const std::string& name,
                                const serial::JsonValue& arguments) {
  if (!config) return fail(config.error());
  return send_wire_request(*config, name, arguments);
}

}  // namespace quorl::mcp
