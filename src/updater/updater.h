// The self-updater: the signed release manifest, the "quorl-updates" worker
// that checks for and downloads a newer installer, and the installer's start.
//
// Trust road: the worker fetches "/updates/latest.json" over HTTPS (TLS
// certificate and host name checked, https only, no redirect followed),
// verify_signed_release checks its Ed25519 signature over the canonical bytes
// of the parsed release with the built-in public key and the release's
// plausibility rules; only such a release can be downloaded, and its
// installer is streamed into an exclusive temporary file whose size is held
// to the signed size while it arrives and whose SHA-256 digest must match
// before a DownloadedInstaller exists. launch_installer starts nothing else.
//
// Who calls what, on which thread:
//   - the manifest functions (read/write/verify/validate, decode_hex) are
//     pure and run on any thread;
//   - the UI thread calls spawn_update_worker once, send_update_request and
//     poll_update_event (never blocking), reads `downloaded` and stores into
//     `cancel` with relaxed atomics, and calls launch_installer;
//   - check_for_update and download_installer are the worker's two jobs and
//     block for the network; they run on "quorl-updates" (and in tests).
//
// Ownership: a DownloadedInstaller owns its file and removes it when it is
// dropped, unless launch_installer kept it. The worker thread is detached and
// ends once the UpdateWorker is dropped (at once when idle, else after the
// job in hand, whose event is then dropped with its file).
//
// The configuration: UpdateConfig{} is the shipped program's, built from the
// build settings (update server host, trusted key) and the system's CA store;
// nothing read at run time (no environment variable, no preference) can
// change the server or the key. Tests build their own UpdateConfig.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/repaint.h"
#include "base/result.h"

namespace quorl {

// ---- Build constants --------------------------------------------------------

// The build number of this program; a release is newer when its build is greater.
inline constexpr std::uint64_t CURRENT_BUILD = 4;
inline constexpr std::string_view QUORL_VERSION = "0.1.0";
inline constexpr std::string_view UPDATE_USER_AGENT = "Quorl/0.1.0";
inline constexpr std::size_t MANIFEST_LIMIT = 16'384;
inline constexpr std::uint64_t INSTALLER_SIZE_LIMIT = 512ull * 1024 * 1024;

// Host name of the update server (build setting QUORL_UPDATE_HOST).
extern const std::string_view UPDATE_HOST;
// "https://" and UPDATE_HOST, without a trailing slash.
extern const std::string_view UPDATE_BASE_URL;
// The publisher's Ed25519 key as 64 lower-case hexadecimal digits and a
// newline (build setting QUORL_UPDATE_PUBLIC_KEY); empty in a development build.
extern const std::string_view TRUSTED_PUBLIC_KEY;

// False when the key text is empty after trimming white space: no check may start.
bool update_verification_configured(std::string_view key_text = TRUSTED_PUBLIC_KEY);

// ---- Release manifest -------------------------------------------------------

struct Release {
  std::uint32_t schema = 0;
  std::uint64_t build = 0;
  std::string version;
  std::string published_at;
  std::string notes;
  std::string installer_path;
  std::uint64_t size = 0;
  std::string sha256;

  bool operator==(const Release&) const = default;
};

struct SignedRelease {
  Release release;
  std::string signature;
};

// One JSON document (object or array form, every key required, no unknown or
// repeated key); the error is the reader's text with its position.
Result<SignedRelease> read_signed_release_json(std::string_view text);
// The canonical compact bytes that the signature covers.
std::string write_release_json(const Release& release);
// Exactly n bytes from 2n hexadecimal digits, white space around them allowed.
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text, std::size_t n);
// The whole trust check of downloaded manifest bytes against the key text.
Result<Release> verify_signed_release(std::string_view manifest, std::string_view key_text);
// The plausibility rules of a release whose signature is good.
Result<void> validate_release(const Release& release);

// ---- Configuration ----------------------------------------------------------

struct HttpTimeouts {
  std::chrono::milliseconds total;    // the whole request
  std::chrono::milliseconds connect;  // TCP and TLS set-up
  std::chrono::milliseconds idle;     // longest wait for the next byte of the response
};

struct UpdateConfig {
  std::string base_url{UPDATE_BASE_URL};
  std::string public_key{TRUSTED_PUBLIC_KEY};
  // Certificates to trust instead of the system's CA store (empty: the store).
  std::filesystem::path ca_file;
  // Where installers are downloaded (empty: the system's temporary folder).
  std::filesystem::path temp_folder;
  HttpTimeouts check_timeouts{std::chrono::seconds(20), std::chrono::seconds(10),
                              std::chrono::seconds(30)};
  HttpTimeouts download_timeouts{std::chrono::seconds(900), std::chrono::seconds(10),
                                 std::chrono::seconds(30)};
};

// ---- Downloaded installer ---------------------------------------------------

// A file that is removed when its owner is dropped, unless it was kept.
class InstallerFile {
 public:
  InstallerFile() = default;
  explicit InstallerFile(std::filesystem::path path) : path_(std::move(path)) {}
  InstallerFile(InstallerFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  InstallerFile& operator=(InstallerFile&& other) noexcept;
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Gives up ownership: the file stays when this value is dropped.
  std::filesystem::path keep() {
    std::filesystem::path kept = std::move(path_);
    path_.clear();
    return kept;
  }

 private:
  void remove() noexcept;
  std::filesystem::path path_;
};

struct DownloadedInstaller {
  Release release;
  InstallerFile file;
};

// ---- The worker's jobs ------------------------------------------------------

// The newer verified release, nothing when this build is up to date, or the
// failure text.
Result<std::optional<Release>> check_for_update(const UpdateConfig& config);

// Streams the release's installer into "Quorl-Setup-??????.exe" in the
// temporary folder, storing the byte count into `downloaded` after each chunk
// and stopping soon after `cancel` is set; on any failure no file remains.
Result<DownloadedInstaller> download_installer(const UpdateConfig& config, const Release& release,
                                               std::atomic<std::uint64_t>& downloaded,
                                               const std::atomic<bool>& cancel);

// ---- The worker -------------------------------------------------------------

struct UpdateRequest {
  struct Check {};
  struct Download {
    Release release;
  };
  std::variant<Check, Download> value;
};

struct UpdateEvent {
  // Up to date (no release), the newer release, or the failure text.
  struct CheckFinished {
    Result<std::optional<Release>> outcome;
  };
  // The verified installer, or the failure text ("Update download cancelled").
  struct DownloadFinished {
    Result<DownloadedInstaller> outcome;
  };
  std::variant<CheckFinished, DownloadFinished> value;
};

struct UpdateWorker {
  Sender<UpdateRequest> requests;  // room for one request
  Receiver<UpdateEvent> events;    // room for one event
  // Installer bytes received so far in the current download.
  std::shared_ptr<std::atomic<std::uint64_t>> downloaded;
  // Set by the UI to stop the current download.
  std::shared_ptr<std::atomic<bool>> cancel;
  bool busy = false;  // UI thread only: a request is in flight
};

// What the worker runs for each request (tests give their own).
struct UpdateJobs {
  std::function<Result<std::optional<Release>>()> check;
  std::function<Result<DownloadedInstaller>(const Release&, std::atomic<std::uint64_t>& downloaded,
                                            const std::atomic<bool>& cancel)>
      download;
};
UpdateJobs network_update_jobs(UpdateConfig config);

// Starts the detached thread "quorl-updates"; the error is the system's text.
Result<UpdateWorker> spawn_update_worker(std::shared_ptr<RepaintHook> repaint,
                                         UpdateConfig config = {});
Result<UpdateWorker> spawn_update_worker_with(std::shared_ptr<RepaintHook> repaint,
                                              UpdateJobs jobs);

// Never blocks. Refused while busy (nothing changes); otherwise resets
// `downloaded` and `cancel`, offers the request and marks the worker busy.
Result<void> send_update_request(UpdateWorker& worker, UpdateRequest request);

// Never blocks: the waiting event, if any (clearing `busy`); a worker lost
// while busy is reported once as a failed check "Update worker stopped".
std::optional<UpdateEvent> poll_update_event(UpdateWorker& worker);

// ---- Installer launch -------------------------------------------------------

// Keeps the file, makes it executable for its owner only and starts it as a
// new process with the single argument "/UPDATE" (no shell, no waiting). On
// failure the file is removed and the message says why.
Result<void> launch_installer(DownloadedInstaller installer);

}  // namespace quorl
