// Installer download over loopback HTTPS: download_installer (stream to an
// exclusive temporary file, SHA-256 alongside, data synced to the disk)
// against `curl -o` followed by `sha256sum` of the same file from the same
// server, alternating, with the peak resident memory the download adds.
//
// Usage: bench_updater [megabytes] [repeats]     (default 200 MB, 3 rounds)
#include <sodium.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"
#include "updater/updater.h"

namespace fs = std::filesystem;
using namespace quorl;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident set of this process so far, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  // The kernel's VmHWM is a high-water mark that never falls while the process runs, so the
  // difference of two readings shows only growth beyond the earlier peak.
  for (std::string line; std::getline(status, line);) {
    // The offset 6 skips the label itself; atol then passes over the blanks and stops at the unit
    // after the number.
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Writes `size` pseudo-random bytes in 1 MiB pieces and returns their digest,
// so that generating the file raises the peak memory by no more than a piece.
std::string write_installer(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::vector<char> piece(1 << 20);
  // The state must not start at zero, since the shifts and xors below would then give zeros
  // forever. A fixed start makes the same size give the same bytes and digest.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < size;) {
    // The last piece may be short: 200,000,000 bytes are 190 full pieces and one of 770,560.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - written));
    for (std::size_t i = 0; i < n; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // Each state gives eight bytes, lowest first; the bound on i + k cuts the last group when n
      // is not a multiple of 8.
      for (std::size_t k = 0; k < 8 && i + k < n; ++k)
        piece[i + k] = static_cast<char>(x >> (8 * k));
    }
    out.write(piece.data(), static_cast<std::streamsize>(n));
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()), n);
    written += n;
  }
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  return test::hex_text(digest, sizeof digest);
}

// Sorts its own copy, so the caller's values stay in round order. It needs at least one value; for
// an even count it takes the upper of the middle two, such as index 2 of 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t size = megabytes * 1'000'000;
  // A repeated initialisation returns 1, which is fine; only a negative result is a failure.
  if (sodium_init() < 0) return 1;

  const auto& certs = test::test_certificates();
  test::HttpsServer server(certs.server_cert, certs.server_key);
  test::ScratchFolder downloads;
  const fs::path served = server.root() / "setup.exe";
  const std::string sha256 = write_installer(served, size);

  Release release = test::release_for(5, "");
  release.size = size;
  release.sha256 = sha256;
  server.set_routes("{\"/releases/5/Quorl-Setup.exe\":{\"file\":\"setup.exe\",\"chunk\":1048576}}");
  UpdateConfig config;
  config.base_url = server.base_url();
  config.ca_file = certs.ca;
  config.temp_folder = downloads.path();
  const std::string url = server.base_url() + "/releases/5/Quorl-Setup.exe";
  const fs::path curl_out = downloads.path() / "curl.out";
  const fs::path log = downloads.path() / "tools.log";

  std::printf("installer %.0f MB over loopback HTTPS, %d rounds\n", size / 1e6, repeats);
  std::vector<double> ours, curl_total, curl_only, hash_only;
  long peak_added_kib = 0;
  for (int round = 0; round < repeats; ++round) {
    auto start = Clock::now();
    if (!test::run_program(
            {QUORL_CURL, "-sS", "--cacert", certs.ca.string(), "-o", curl_out.string(), url},
            log)) {
      std::fprintf(stderr, "curl failed:\n%s\n", test::read_file(log).c_str());
      return 1;
    }
    const double fetched = seconds_since(start);
    const auto hashed_at = Clock::now();
    if (!test::run_program({QUORL_SHA256SUM, curl_out.string()}, log)) return 1;
    hash_only.push_back(seconds_since(hashed_at));
    curl_only.push_back(fetched);
    // Measured from the same start as the fetch, so it spans both programs, including their
    // launches.
    curl_total.push_back(seconds_since(start));
    fs::remove(curl_out);

    const long before = peak_rss_kib();
    std::atomic<std::uint64_t> downloaded{0};
    std::atomic<bool> cancel{false};
    start = Clock::now();
    auto installer = download_installer(config, release, downloaded, cancel);
    ours.push_back(seconds_since(start));
    if (!installer) {
      std::fprintf(stderr, "download failed: %s\n", installer.error().c_str());
      return 1;
    }
    // The peak carries over between rounds, so the largest growth is kept. If round one lifts it
    // from 50,000 to 58,000 KiB and round two stays below that, the differences are 8,000 and 0,
    // and 8,000 is reported.
    peak_added_kib = std::max(peak_added_kib, peak_rss_kib() - before);
  }

  const double a = median(ours);
  const double b = median(curl_total);
  std::printf("download_installer           %7.3f s  %7.1f MB/s\n", a, size / 1e6 / a);
  // The three medians are taken separately and need not add up: curl times 1, 2, 3 with hash times
  // 3, 1, 1 give medians 2 and 1, but a total of 4.
  std::printf("curl -o + sha256sum          %7.3f s  (curl %.3f s, sha256sum %.3f s)\n", b,
              median(curl_only), median(hash_only));
  // Below 1 means download_installer took less time than the two programs together.
  std::printf("ratio                        %7.2f x\n", a / b);
  std::printf("peak memory added            %7.1f MiB\n", peak_added_kib / 1024.0);
  return 0;
}
