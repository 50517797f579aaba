// Saving a project bundle of generated photo files: the first save into an
// empty folder against `cp -r` of the same files in the same run (and against
// `cp -r` followed by flushing every copy to the disk, which the save does
// too), then the same save again with nothing changed. Prints the times, the
// ratio to `cp -r` and the process's peak memory before and after, which must
// not grow with the file sizes: copies stream through one 2 MiB buffer.
//
// Usage: bench_project [total MiB] [files] [scratch folder]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "project/project.h"

namespace fs = std::filesystem;
using namespace quorl;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_mib() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Incompressible bytes, written in 1 MiB blocks.
void generate_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::exit(1);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - written, block.size() * sizeof block[0]));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::exit(1);
    written += n;
  }
  ::close(fd);
}

double run_cp(const fs::path& from, const fs::path& to) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("cp", "cp", "-r", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cp -r failed\n");
    std::exit(1);
  }
  return seconds_since(start);
}

double flush_all(const fs::path& folder) {
  const auto start = Clock::now();
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const int fd = ::open(entry.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
  return seconds_since(start);
}

struct SaveTimes {
  double seconds = 0;
  std::size_t copied = 0;
};

// Saves a workspace of the photos, each with some edits, as the editor would.
SaveTimes save(const fs::path& bundle, const std::vector<fs::path>& photos) {
  WorkspaceState workspace;
  for (const fs::path& path : photos) {
    Photo photo;
    photo.id = workspace.library.next_id++;
    photo.path = path;
    reconcile_history(photo.history, photo.edits);
    photo.edits.exposure = 0.5f;
    record_history_step(photo.history, photo.edits);
    workspace.library.photos.push_back(std::move(photo));
  }
  const std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  auto saved = save_project_bundle(bundle, std::move(workspace), cancel, {});
  SaveTimes times;
  times.seconds = seconds_since(start);
  if (!saved) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
    std::exit(1);
  }
  // A photo whose copy was made now points at a copy no other save listed.
  static std::set<fs::path> seen;
  for (const auto& [before, copy] : saved->copies) times.copied += seen.insert(copy).second;
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const std::size_t files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
  const fs::path scratch = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path root = scratch / ("quorl-bench-project-" + std::to_string(::getpid()));
  fs::create_directories(root / "photos-source");

  std::vector<fs::path> photos;
  const std::uint64_t each = total_mib * 1024 * 1024 / files;
  for (std::size_t i = 0; i < files; ++i) {
    photos.push_back(root / "photos-source" / ("IMG_" + std::to_string(1000 + i) + ".ARW"));
    generate_file(photos.back(), each, i + 1);
  }
  std::printf("%zu files of %.1f MiB, %.0f MiB in all, under %s\n", files,
              static_cast<double>(each) / (1024 * 1024),
              static_cast<double>(each * files) / (1024 * 1024), root.c_str());
  const long rss_before = peak_rss_mib();

  // Both copies read from the page cache that generating the files filled.
  const double cp = run_cp(root / "photos-source", root / "cp-copy");
  const double cp_flush = flush_all(root / "cp-copy");
  fs::remove_all(root / "cp-copy");
  flush_all(root / "photos-source");

  const SaveTimes first = save(root / "Bench.quorlsave", photos);
  const SaveTimes again = save(root / "Bench.quorlsave", photos);
  const long rss_after = peak_rss_mib();

  std::printf("cp -r                         %8.3f s\n", cp);
  std::printf("cp -r, then flush each copy   %8.3f s\n", cp + cp_flush);
  std::printf("first save (copies flushed)   %8.3f s  %zu copied  %.2fx cp -r  %.2fx cp -r + flush\n",
              first.seconds, first.copied, first.seconds / cp, first.seconds / (cp + cp_flush));
  std::printf("unchanged save                %8.3f s  %zu copied\n", again.seconds, again.copied);
  std::printf("peak memory                   %8ld MiB before the saves, %ld MiB after\n",
              rss_before, rss_after);
  fs::remove_all(root);
  return 0;
}
