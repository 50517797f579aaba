// The updater's HTTPS GET over libcurl (internal to the updater).
//
// One fresh client per request: https only, the peer's certificate and host
// name verified against the system's CA store (or the given file), redirects
// never followed (the redirect answer itself is the response), a status from
// 400 to 599 a client failure "http status: {}". The handler sees the status
// once the response headers are complete and then the body in chunks of at
// most 64 KiB; either call may stop the transfer. Blocks the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "updater/updater.h"

namespace quorl::detail {

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string user_agent;            // empty: none of our own
  HttpTimeouts timeouts;
  std::filesystem::path ca_file;  // empty: the system's store
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // The final response's status (not 400-599); false stops the transfer.
  virtual bool on_response(long status) = 0;
  // The next chunk of the body; false stops the transfer.
  virtual bool on_body(std::span<const std::uint8_t> chunk) = 0;
  // Asked before each chunk and while waiting; true stops the transfer.
  virtual bool cancelled() const { return false; }
};

enum class HttpEnd {
  Complete,     // the whole body was handed over
  Stopped,      // the handler stopped it
  Cancelled,    // cancelled() said so
  ClientError,  // no usable response: connection, TLS, time-out, 400-599
  BodyError,    // the response began but its body could not be read
};

struct HttpOutcome {
  HttpEnd end = HttpEnd::Complete;
  std::string description;  // for ClientError and BodyError
};

HttpOutcome http_get(const HttpGet& request, HttpHandler& handler);

}  // namespace quorl::detail
