// Whether the X server that DISPLAY names answers. A window test skips only
// when none does: DISPLAY may be set yet name nothing (an ended ssh -X
// session, a container's inherited variable), and a test that then waited
// for its window would only time out.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorl::test {

namespace display_detail {

// A connected stream socket to the server of `display` (":1", "host:10.0",
// "unix:0"), or -1.
inline int connect_to(const std::string& display) {
  const auto colon = display.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string host = display.substr(0, colon);
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  if (host.empty() || host == "unix" || host.front() == '/') {
    const std::string path = host.front() == '/' ? host : "/tmp/.X11-unix/X" + number;
    for (const bool abstract : {true, false}) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::size_t skip = abstract ? 1 : 0;
      if (path.size() + skip >= sizeof address.sun_path) {
        ::close(fd);
        return -1;
      }
      std::memcpy(address.sun_path + skip, path.data(), path.size());
      const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + skip + path.size());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
      ::close(fd);
    }
    return -1;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + std::atoi(number.c_str()));
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int connected = -1;
  for (addrinfo* at = found; at && connected < 0; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
      connected = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace display_detail

// Whether the server named by `display` (DISPLAY when empty) answers a
// connection's opening within `limit`: any answer counts, a refusal for want
// of the server's cookie too, since the editor and the tests bring theirs.
inline bool display_answers_now(std::string display = {},
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (display.empty()) {
    const char* named = std::getenv("DISPLAY");
    if (!named || !*named) return false;
    display = named;
  }
  const int fd = display_detail::connect_to(display);
  if (fd < 0) return false;
  // The opening of a connection in little-endian order, protocol 11.0,
  // without authorization.
  const unsigned char opening[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool answered = false;
  if (::send(fd, opening, sizeof opening, MSG_NOSIGNAL) == ssize_t(sizeof opening)) {
    pollfd wait{fd, POLLIN, 0};
    unsigned char status = 0;
    answered = ::poll(&wait, 1, int(limit.count())) == 1 && ::recv(fd, &status, 1, 0) == 1;
  }
  ::close(fd);
  return answered;
}

// display_answers_now() for DISPLAY, asked once per program.
inline bool display_answers() {
  static const bool answers = display_answers_now();
  return answers;
}

}  // namespace quorl::test
