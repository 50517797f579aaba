/*
 * Talks to the bridge over blocking IPv4 sockets, leaving a test in charge of the bytes, the
 * source address and the half-close. Every connection comes from connect_to, which returns an
 * owned descriptor, or an empty one when it cannot bind or connect. send_to_bridge writes through
 * it and then gathers the answer with read_until_closed, whose time limit keeps a silent peer from
 * hanging the test.
 */
#include "client.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorl::automation::testing {

namespace {

sockaddr_in ipv4(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  return address;
}

std::uint16_t port_of(const std::string& address) {
  return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

UniqueFd connect_to(const std::string& address, const std::optional<std::string>& source) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (source) {
    // Port 0 leaves the source port to the kernel; only the source address is fixed.
    const sockaddr_in from = ipv4(*source, 0);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return {};
  }
  const sockaddr_in to = ipv4("127.0.0.1", port_of(address));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return {};
  return fd;
}

}  // namespace

Exchange send_to_bridge(const std::string& address, std::string_view bytes,
                        std::optional<std::string> source, bool keep_open) {
  Exchange result;
  UniqueFd fd = connect_to(address, source);
  if (!fd) return result;
  result.connected = true;
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that
    // already closed into an error here instead of a SIGPIPE that would end the test program.
    const ssize_t sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // The answer is still read below, since the peer may have replied before it stopped reading.
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (!keep_open) ::shutdown(fd.get(), SHUT_WR);
  result.answer = read_until_closed(fd.get());
  return result;
}

UniqueFd connect_to_bridge(const std::string& address) {
  return connect_to(address, std::nullopt);
}

std::string read_until_closed(int fd, std::chrono::milliseconds patience) {
  std::string bytes;
  const auto until = std::chrono::steady_clock::now() + patience;
  char buffer[8192];
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of 0, which could give up before the time
    // is over.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    const int waited = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string request_line(std::string_view token, std::string_view name,
                         std::string_view arguments) {
  std::string line = "{\"token\":\"";
  line += token;
  line += "\",\"name\":\"";
  line += name;
  line += "\",\"arguments\":";
  line += arguments;
  line += "}\n";
  return line;
}

std::optional<std::string> non_loopback_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) continue;
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    found = host;
  }
  ::freeifaddrs(list);
  return found;
}

bool accepts_connections(const std::string& address) {
  return static_cast<bool>(connect_to(address, std::nullopt));
}

}  // namespace quorl::automation::testing
