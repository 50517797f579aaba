// Test fixtures of the updater: a scratch folder, a test certificate
// authority with server certificates made by openssl, a local HTTPS server
// (https_server.py) and Ed25519 release keys made with libsodium.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/repaint.h"
#include "updater/updater.h"

namespace quorl::test {

// A fresh folder under the system's temporary folder, removed with its value.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program directly (no shell) and waits; true when it exited with 0.
bool run_program(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Certificates made once per test program: a CA, a server certificate for
// 127.0.0.1 and one for another host name, both signed by the CA.
struct TestCertificates {
  std::filesystem::path ca;
  std::filesystem::path server_cert, server_key;
  std::filesystem::path other_host_cert, other_host_key;
};
const TestCertificates& test_certificates();

// https_server.py on 127.0.0.1 with its own folder of routes and files.
class HttpsServer {
 public:
  HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_.path(); }
  // The routes object (see https_server.py); replaces the previous one.
  void set_routes(const std::string& json) const;
  void put_file(const std::string& name, const std::string& bytes) const;
  // The request lines logged so far, one JSON object each; clears the log.
  std::vector<std::string> take_requests() const;

 private:
  ScratchFolder root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct SigningKey {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  // 64 lower-case hexadecimal digits and a newline, as the program keeps it.
  std::string public_text() const;
  // The signature over the release's canonical bytes, 128 hexadecimal digits.
  std::string sign(const Release& release) const;
};
SigningKey make_signing_key();

std::string hex_text(const std::uint8_t* bytes, std::size_t n);
std::string sha256_hex(const std::string& bytes);

// A valid release of `build` for an installer with these bytes.
Release release_for(std::uint64_t build, const std::string& installer);
// {"release":<canonical bytes>,"signature":"..."}
std::string manifest_text(const Release& release, const std::string& signature);
// A JSON string literal of any text (for routes).
std::string json_quote(const std::string& text);

// Counts the worker's requests to draw again.
class CountingRepaint final : public RepaintHook {
 public:
  void request_repaint() override { ++count; }
  std::atomic<int> count{0};
};

// The worker's next event, or none within the tests' wait limit.
std::optional<UpdateEvent> next_event(UpdateWorker& worker);

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder);
std::string read_file(const std::filesystem::path& path);

}  // namespace quorl::test
