/*
 * Builds what the updater tests run against: scratch folders, a throwaway certificate authority, a
 * local HTTPS server process, signing keys, and releases with their manifests. Child programs
 * start through spawn(), and their output goes to log files whose text is put into the exception
 * when a start-up step fails. The server is steered through files in its root folder: tests write
 * routes and contents there and read the request log back. Releases are signed over the bytes of
 * write_release_json, and manifest_text then joins release and signature.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "serial/json_writer.h"
#include "tests/support/wait.h"

// POSIX leaves this declaration to the program. It hands the child the parent's environment.
extern char** environ;

namespace quorl::test {

namespace fs = std::filesystem;

namespace {

// Requires at least one argument, with the program name first, looked up in PATH. A negative
// descriptor leaves that stream inherited. The caller owns the returned process and must wait for
// it.
pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd) {
  std::vector<char*> argv;
  // The pointers refer into args, which outlives the call. The list must end with a null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate does not inherit close-on-exec, so the child keeps the stream while the original
  // descriptor closes at exec.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  pid_t pid = -1;
  // Failure comes back as the return value and not through errno.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "quorl-updater-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
  // the real name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

// Output and errors are both appended to log, so several runs can share one file. If the log
// cannot be opened, the program still runs with inherited streams.
bool run_program(const std::vector<std::string>& argv, const fs::path& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = spawn(argv, fd, fd);
  if (fd >= 0) ::close(fd);
  if (pid <= 0) return false;
  // A program that hangs is ended, and counts as failed.
  const auto status = test::wait_for_child(pid, test::kWaitLimit);
  // Only a normal exit with code 0 counts as success. Death by a signal does not.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

const TestCertificates& test_certificates() {
  // Both statics are built once, at the first call. The folder comes first because the
  // certificates are written into it, and it lasts until the program ends, so the returned paths
  // stay valid between tests.
  static ScratchFolder folder;
  static const TestCertificates certificates = [] {
    const fs::path d = folder.path();
    const fs::path log = d / "openssl.log";
    auto make = [&](const std::vector<std::string>& args) {
      std::vector<std::string> argv{QUORL_OPENSSL};
      argv.insert(argv.end(), args.begin(), args.end());
      if (!run_program(argv, log)) {
        throw std::runtime_error("openssl failed:\n" + read_file(log));
      }
    };
    // -nodes leaves the private key unencrypted, so openssl does not stop to ask for a passphrase.
    const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca{"req", "-x509"};
    ca.insert(ca.end(), ec_key.begin(), ec_key.end());
    ca.insert(ca.end(),
              {"-keyout", (d / "ca.key").string(), "-out", (d / "ca.pem").string(), "-days", "2",
               "-subj", "/CN=Quorl Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    make(ca);
    // Makes a key and a request, then has the authority sign it. The alternative names go in
    // through an extension file at signing time.
    auto leaf = [&](const std::string& name, const std::string& alt_names) {
      std::vector<std::string> request{"req"};
      request.insert(request.end(), ec_key.begin(), ec_key.end());
      request.insert(request.end(), {"-keyout", (d / (name + ".key")).string(), "-out",
                                     (d / (name + ".csr")).string(), "-subj", "/CN=" + name});
      make(request);
      // The temporary stream closes at the end of this statement, so the file is complete before
      // openssl reads it.
      std::ofstream(d / (name + ".ext")) << "subjectAltName=" << alt_names << "\n";
      make({"x509", "-req", "-in", (d / (name + ".csr")).string(), "-CA", (d / "ca.pem").string(),
            "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile",
            (d / (name + ".ext")).string(), "-out", (d / (name + ".pem")).string()});
    };
    leaf("loopback", "IP:127.0.0.1,DNS:localhost");
    // Signed by the same authority but for another name, so on a loopback connection only the host
    // name check can refuse it.
    leaf("other-host", "DNS:updates.example.org");
    return TestCertificates{d / "ca.pem", d / "loopback.pem", d / "loopback.key",
                            d / "other-host.pem", d / "other-host.key"};
  }();
  return certificates;
}

// Returns only after the server has reported its port, so a test can connect at once. The child's
// standard output is the pipe, its errors go to server.log.
HttpsServer::HttpsServer(const fs::path& cert, const fs::path& key) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const fs::path log = root() / "server.log";
  const int err_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = spawn({QUORL_PYTHON3, QUORL_HTTPS_SERVER, cert.string(), key.string(), root().string()},
               pipe_fds[1], err_fd);
  ::close(pipe_fds[1]);
  if (err_fd >= 0) ::close(err_fd);

  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The line may arrive in pieces, such as "PORT 48" and then "211\n", so reading goes on until a
  // newline. Short polls keep the 20-second limit effective, and a read of 0 means the server
  // closed its output early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (!line.starts_with("PORT ")) {
    throw std::runtime_error("the test server did not start:\n" + read_file(log));
  }
  // Skips the five characters of "PORT ", and stoi stops at the newline: "PORT 48211\n" gives
  // 48211.
  port_ = std::stoi(line.substr(5));
}

HttpsServer::~HttpsServer() {
  // kill with 0 or a negative number would signal whole groups of processes.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Killed when it does not end by itself.
    (void)test::wait_for_child(pid_, std::chrono::seconds(10));
  }
}

void HttpsServer::set_routes(const std::string& json) const {
  // Written beside and moved in, so a request never reads half a file.
  const fs::path next = root() / "routes.json.next";
  std::ofstream(next, std::ios::binary) << json;
  fs::rename(next, root() / "routes.json");
}

// Writes straight to the final name, unlike set_routes, so put a file in place before requesting
// it.
void HttpsServer::put_file(const std::string& name, const std::string& bytes) const {
  std::ofstream(root() / name, std::ios::binary) << bytes;
}

// Returns the lines logged since the previous call and removes the log. A missing log gives an
// empty list. Call it when the requests are finished, since a line added between reading and
// removal is lost.
std::vector<std::string> HttpsServer::take_requests() const {
  const fs::path log = root() / "requests.log";
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::error_code ignored;
  fs::remove(log, ignored);
  return lines;
}

std::string SigningKey::public_text() const {
  return hex_text(public_key.data(), public_key.size()) + "\n";
}

// Signs the canonical bytes and not the manifest text. The result is 64 bytes, written as 128
// digits.
std::string SigningKey::sign(const Release& release) const {
  const std::string message = write_release_json(release);
  std::uint8_t signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key.data());
  return hex_text(signature, sizeof signature);
}

SigningKey make_signing_key() {
  // Must come before other libsodium calls. It returns 1 when already initialised, so only
  // negative values are failures.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  return key;
}

std::string hex_text(const std::uint8_t* bytes, std::size_t n) {
  // sodium_bin2hex also writes a terminating zero, hence the extra character, which is removed
  // again. Two bytes 0x0f 0xa0 use a buffer of 5 and give "0fa0".
  std::string text(2 * n + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, n);
  text.pop_back();
  return text;
}

std::string sha256_hex(const std::string& bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex_text(digest, sizeof digest);
}

// Size, digest and path are derived from the arguments, so they agree with each other. Build 0 or
// an empty installer gives a release that validate_release refuses.
Release release_for(std::uint64_t build, const std::string& installer) {
  Release r;
  r.schema = 1;
  r.build = build;
  r.version = "0.2.0";
  r.published_at = "2025-03-01T10:00:00Z";
  r.notes = "Faster previews.\nSafer saves.";
  r.installer_path = "releases/" + std::to_string(build) + "/Quorl-Setup.exe";
  r.size = installer.size();
  r.sha256 = sha256_hex(installer);
  return r;
}

// The signature is quoted but not checked, so tests can pass in malformed ones, even with a line
// break.
std::string manifest_text(const Release& release, const std::string& signature) {
  return "{\"release\":" + write_release_json(release) + ",\"signature\":" + json_quote(signature) +
         "}";
}

std::string json_quote(const std::string& text) {
  std::string out;
  serial::append_json_string(out, text);
  return out;
}

// Lists one level only, in no particular order. Throws if the folder cannot be opened.
std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  return entries;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<UpdateEvent> next_event(UpdateWorker& worker) {
  std::optional<UpdateEvent> event;
  // The lambda stores each poll's result, so the event that ends the wait is the one returned. If
  // the wait gives up, the result is empty and the caller must check for that.
  wait_until([&] { return (event = poll_update_event(worker)).has_value(); });
  return event;
}

}  // namespace quorl::test
