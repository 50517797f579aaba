/*
 * Performs one blocking HTTPS GET on a libcurl easy handle and turns its end into an HttpOutcome.
 * http_get sets up the handle and gives the header, body and progress callbacks one shared
 * Transfer, which lives on its stack for the length of the request. A callback that ends the
 * transfer first notes the reason there and then returns a value curl treats as an abort, because
 * curl's own code would not tell these cases apart. Once curl_easy_perform returns, http_get reads
 * those notes before it looks at curl's error.
 */
#include "updater/http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

namespace quorl::detail {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The first caller's result is kept for the life of the process, so a failed initialisation is not
// retried and later requests fail at once.
bool init_curl() {
  static bool ready = false;
  static std::once_flag once;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// "30 seconds", "1 second", "0.5 seconds".
std::string seconds_text(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  std::string number = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 before cutting the first digit keeps leading zeros: 1050 ms leaves 50, "1050"
    // becomes "050", then "05", giving "1.05 seconds". The remainder is not zero here, so the
    // trimming loop stops at a digit.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    number += "." + fraction;
  }
  return number + (ms == 1000 ? " second" : " seconds");
}

struct Transfer {
  CURL* curl = nullptr;
  HttpHandler* handler = nullptr;
  Clock::duration idle{};
  Clock::time_point last_activity{};
  bool headers_done = false;
  bool stopped = false;
  bool cancelled = false;
  bool stalled = false;
  std::string status_failure;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  if (t.headers_done) return length;  // trailers
  const std::string_view line(data, length);
  // curl hands over one header line per call, and the blank line marks the end of a header block.
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
  t.headers_done = true;
  if (status >= 400 && status <= 599) {
    t.status_failure = "http status: " + std::to_string(status);
    // Any count other than the length received makes curl abort; the line holds at least its
    // newline, so 0 always differs.
    return 0;
  }
  if (!t.handler->on_response(status)) {
    t.stopped = true;
    return 0;
  }
  return length;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  // For an empty chunk 0 equals the length, so this reports success without asking the handler.
  if (length == 0) return 0;
  if (t.handler->cancelled()) {
    t.cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t.handler->on_body({reinterpret_cast<const std::uint8_t*>(data), length})) {
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Runs about once a second while waiting and after every chunk, so a cancel
// or a silent server is noticed without waiting for the next byte.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.handler->cancelled()) {
    t.cancelled = true;
    return 1;
  }
  // The clock starts in http_get before connecting, so the idle limit also covers the wait for the
  // first header.
  if (Clock::now() - t.last_activity > t.idle) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

std::string trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

HttpOutcome http_get(const HttpGet& request, HttpHandler& handler) {
  if (!init_curl()) return {HttpEnd::ClientError, "The HTTPS client could not be initialised"};
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return {HttpEnd::ClientError, "The HTTPS client could not be initialised"};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& header : request.headers) {
    // Appending to a non-empty list returns the same head, so the old pointer must be released
    // before reset, which would otherwise free the list it was just given. If appending fails, the
    // old list is still owned and gets freed.
    curl_slist* appended = curl_slist_append(headers.get(), header.c_str());
    if (!appended) return {HttpEnd::ClientError, "Out of memory"};
    (void)headers.release();
    headers.reset(appended);
  }

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.handler = &handler;
  transfer.idle = request.timeouts.idle;
  transfer.last_activity = Clock::now();
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    // Clears the default certificate directory, which could otherwise be trusted beside the given
    // file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.timeouts.connect.count()));
  // Keeps curl from using signals for time-outs, which is unsuitable in a threaded program.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  // Without this a proxy's CONNECT answer would reach on_header, and its blank line would pass for
  // the end of the real headers.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.user_agent.empty()) {
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  // curl does not copy the list, so it has to outlive the transfer.
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default; on_progress runs only with this set to 0.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return {HttpEnd::Complete, {}};
  if (transfer.cancelled) return {HttpEnd::Cancelled, {}};
  if (transfer.stopped) return {HttpEnd::Stopped, {}};
  if (!transfer.status_failure.empty()) return {HttpEnd::ClientError, transfer.status_failure};

  std::string description;
  if (transfer.stalled) {
    description = "No data received for " + seconds_text(request.timeouts.idle);
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    // curl's own text carries the elapsed milliseconds; say which limit it was.
    curl_off_t secured = 0;
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &secured);
    // A zero time means the TLS handshake never finished. With limits of 10 s to connect and 20 s
    // in total, that reads "Connection timed out after 10 seconds", and a later time-out "Request
    // timed out after 20 seconds".
    description = secured == 0 && request.timeouts.connect < request.timeouts.total
                      ? "Connection timed out after " + seconds_text(request.timeouts.connect)
                      : "Request timed out after " + seconds_text(request.timeouts.total);
  } else if (error_text[0] != '\0') {
    description = trimmed(error_text);
  } else {
    description = curl_easy_strerror(code);
  }
  return {transfer.headers_done ? HttpEnd::BodyError : HttpEnd::ClientError,
          std::move(description)};
}

}  // namespace quorl::detail
