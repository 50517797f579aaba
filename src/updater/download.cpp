// The worker's two jobs: checking the manifest and downloading the installer.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "updater/http.h"
#include "updater/system_text.h"
#include "updater/updater.h"

namespace quorl {

namespace fs = std::filesystem;

namespace {

using detail::io_error_text;

// sizeof counts the terminating null too, so the index drawn from it uses one less, leaving 62
// characters.
constexpr char NAME_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int NAME_ATTEMPTS = 1000;

// Reads at most one byte past the manifest limit; the rest is never read.
class ManifestReader final : public detail::HttpHandler {
 public:
  // A refused status leaves `full` false, which is how check_for_update tells it from a stop at
  // the size limit.
  bool on_response(long status) override { return status == 200; }
  bool on_body(std::span<const std::uint8_t> chunk) override {
    // The body never grows past the limit plus one, so this cannot wrap below zero. Ten bytes
    // short of the limit, a chunk of 50 has room for 11: those are kept, `full` becomes true and
    // reading stops.
    const std::size_t room = MANIFEST_LIMIT + 1 - body.size();
    body.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
    full = body.size() > MANIFEST_LIMIT;
    return !full;
  }

  std::string body;
  bool full = false;
};

// An open descriptor of the new installer file; the file goes with it unless
// it is handed over.
class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // After finish() the descriptor is -1, so it is not closed a second time.
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // "Quorl-Setup-" + six random characters + ".exe", created exclusively
  // (never an existing file or link), readable and writable by the owner only.
  Result<void> create(const fs::path& folder) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
      std::string name = "Quorl-Setup-";
      for (int i = 0; i < 6; ++i) {
        // randombytes_uniform excludes its upper bound and favours no character.
        // download_installer calls sodium_init before any name is drawn.
        name += NAME_CHARACTERS[randombytes_uniform(sizeof NAME_CHARACTERS - 1)];
      }
      name += ".exe";
      const fs::path path = folder / name;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_ = fd;
        file_ = InstallerFile(path);
        return {};
      }
      // Only a taken name is worth another try; an error such as a missing folder would meet every
      // name, so it is returned at once.
      if (errno != EEXIST) return fail(io_error_text(errno));
    }
    return fail(io_error_text(EEXIST));
  }

  bool open() const { return fd_ >= 0; }

  Result<void> write(std::span<const std::uint8_t> bytes) {
    // write() may take only part of the data: if 4096 of 16384 bytes are taken, the loop goes on
    // with the remaining 12288. An interrupted call is repeated with the same bytes.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(io_error_text(errno));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Data on the disk and the descriptor closed: the file is complete.
  Result<InstallerFile> finish() {
    // Flushing first lets late disk errors surface here instead of after success was reported. On
    // failure `fd_` is still set and the destructor closes it.
    if (::fdatasync(fd_) != 0) return fail(io_error_text(errno));
    const int fd = fd_;
    // Cleared before closing, because even a failed close must not be repeated: the number may by
    // then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return fail(io_error_text(errno));
    return std::move(file_);
  }

 private:
  int fd_ = -1;
  InstallerFile file_;
};

// Writes and hashes the body as it arrives, so the file need not be read again for the check. The
// order is an accepted response, the chunks, then finish() once. The progress counter and cancel
// flag are references to the caller's atomics and must outlive the receiver.
class InstallerReceiver final : public detail::HttpHandler {
 public:
  InstallerReceiver(const fs::path& folder, std::uint64_t size,
                    std::atomic<std::uint64_t>& downloaded, const std::atomic<bool>& cancel)
      : folder_(folder), size_(size), downloaded_(downloaded), cancel_(cancel) {
    crypto_hash_sha256_init(&hash_);
  }

  bool on_response(long status) override {
    if (status != 200) {
      failure = "Update server did not return an installer";
      return false;
    }
    return begin();
  }

  bool on_body(std::span<const std::uint8_t> chunk) override {
    // `total_` never exceeds `size_`, so the subtraction cannot wrap, whereas adding the chunk to
    // the total might. With size 1000 and 900 received, 100 bytes pass and 101 are refused before
    // anything is written.
    if (chunk.size() > size_ - total_) {
      failure = "Installer is larger than the signed release size";
      return false;
    }
    if (auto written = file_.write(chunk); !written) {
      failure = written.error();
      return false;
    }
    crypto_hash_sha256_update(&hash_, chunk.data(), chunk.size());
    total_ += chunk.size();
    // Stored after the write, so progress counts only bytes handed to the file. Relaxed order is
    // enough, as no other data is published through this number.
    downloaded_.store(total_, std::memory_order_relaxed);
    return true;
  }

  bool cancelled() const override { return cancel_.load(std::memory_order_relaxed); }

  // Creates the file once a good answer is known (also for an empty body).
  bool begin() {
    if (file_.open()) return true;
    if (auto created = file_.create(folder_); !created) {
      failure = created.error();
      return false;
    }
    return true;
  }

  // Finalising uses up the hash state, so call this once. The digest's length is tested before the
  // comparison, which reads a full hash from it. A short body fails on the total, and the file is
  // handed over only after everything matches.
  Result<InstallerFile> finish(const std::vector<std::uint8_t>& digest) {
    std::uint8_t actual[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash_, actual);
    if (total_ != size_ || digest.size() != sizeof actual ||
        sodium_memcmp(actual, digest.data(), sizeof actual) != 0) {
      return fail("Installer verification failed: wrong size or SHA-256 digest");
    }
    return file_.finish();
  }

  // Set before each false return, since download_installer reports this text when the transfer was
  // stopped.
  std::string failure;

 private:
  fs::path folder_;
  std::uint64_t size_;
  std::uint64_t total_ = 0;
  std::atomic<std::uint64_t>& downloaded_;
  const std::atomic<bool>& cancel_;
  crypto_hash_sha256_state hash_;
  PartialFile file_;
};

// A configured folder is used as given; otherwise the system's is asked for through an error code,
// so a failure comes back as a result and not an exception.
Result<fs::path> temporary_folder(const UpdateConfig& config) {
  if (!config.temp_folder.empty()) return config.temp_folder;
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error) return fail(io_error_text(error.value()));
  return folder;
}

}  // namespace

// An empty optional means nothing newer is offered; an error means the check itself did not
// succeed.
Result<std::optional<Release>> check_for_update(const UpdateConfig& config) {
  ManifestReader reader;
  const detail::HttpOutcome outcome = detail::http_get({config.base_url + "/updates/latest.json",
                                                        {},
                                                        std::string(UPDATE_USER_AGENT),
                                                        config.check_timeouts,
                                                        config.ca_file},
                                                       reader);
  switch (outcome.end) {
    case detail::HttpEnd::ClientError:
      return fail("Cannot check updates: " + outcome.description);
    case detail::HttpEnd::BodyError:
      return fail(outcome.description);
    case detail::HttpEnd::Stopped:
      // A stop at the size limit goes on to verify_signed_release with the oversized body, which
      // leaves the verdict to it.
      if (!reader.full) return fail("Update server did not return a release manifest");
      break;
    case detail::HttpEnd::Cancelled:  // a check has no cancel
    case detail::HttpEnd::Complete:
      break;
  }
  QUORL_TRY(release, verify_signed_release(reader.body, config.public_key));
  // An equal build is no update: if the current build were 120, then 120 gives an empty result and
  // 121 gives the release.
  if (release.build <= CURRENT_BUILD) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

Result<DownloadedInstaller> download_installer(const UpdateConfig& config, const Release& release,
                                               std::atomic<std::uint64_t>& downloaded,
                                               const std::atomic<bool>& cancel) {
  // Only a release that passed the plausibility rules names a file to fetch;
  // its digest is needed at the end, so a bad one is refused before any I/O.
  QUORL_CHECK(validate_release(release));
  QUORL_TRY(digest, decode_hex(release.sha256, crypto_hash_sha256_BYTES));
  QUORL_TRY(folder, temporary_folder(config));
  // Returns 1 when the library is already initialised, so only a negative value is a failure.
  if (sodium_init() < 0) return fail("The random source is unavailable");

  InstallerReceiver receiver(folder, release.size, downloaded, cancel);
  // Identity encoding is requested because size and digest are checked against the body's bytes as
  // received.
  const detail::HttpOutcome outcome =
      detail::http_get({config.base_url + "/" + release.installer_path,
                        {"Accept-Encoding: identity"},
                        {},
                        config.download_timeouts,
                        config.ca_file},
                       receiver);
  switch (outcome.end) {
    case detail::HttpEnd::ClientError:
      return fail(outcome.description);
    case detail::HttpEnd::BodyError:
      return fail("Update download failed: " + outcome.description);
    case detail::HttpEnd::Cancelled:
      return fail("Update download cancelled");
    case detail::HttpEnd::Stopped:
      return fail(receiver.failure);
    case detail::HttpEnd::Complete:
      break;
  }
  // Does nothing if the file is already open; otherwise it creates it, so finish() has a
  // descriptor to work on.
  if (!receiver.begin()) return fail(receiver.failure);
  QUORL_TRY(file, receiver.finish(digest));
  return DownloadedInstaller{release, std::move(file)};
}

}  // namespace quorl
