// Saving a project bundle of generated photo files: the first save into an
// empty folder against `cp -r` of the same files in the same run (and against
// `cp -r` followed by flushing every copy to the disk, which the save does
// too), then the same save again with nothing changed. Prints the times, the
// ratio to `cp -r` and the process's peak memory before and after, which must
// not grow with the file sizes: copies stream through one 2 MiB buffer.
//
// Then a bundle of many small photos, all of them selected, as a big
// workspace is saved (goal: at the speed of copying its photos) and opened
// (goal: 10,000 photos within 1 s); how long a Cancel takes to be answered in
// each phase of both (goal 0.2 s); and the resident memory a process keeps
// after opening such a bundle whose photos carry 64 history steps each,
// against what the opened workspace holds (goal: within twice that).
//
// Usage: bench_project [total MiB] [files] [scratch folder] [bundle photos]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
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
  std::vector<std::uint64_t> block(std::min<std::uint64_t>(1 << 17, (size + 7) / 8));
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

// Goals missed by the big bundle's figures.
int missed = 0;

// A workspace of the photos, all selected, each with `steps` history steps.
WorkspaceState workspace_of(const std::vector<fs::path>& photos, std::size_t steps) {
  WorkspaceState workspace;
  workspace.library.photos.reserve(photos.size());
  for (const fs::path& path : photos) {
    Photo photo;
    photo.id = workspace.library.next_id++;
    photo.path = path;
    reconcile_history(photo.history, photo.edits);
    for (std::size_t i = 1; i < steps; ++i) {
      photo.edits.exposure = 0.01f * static_cast<float>(i);
      record_history_step(photo.history, photo.edits);
    }
    workspace.library.photos.push_back(std::move(photo));
    workspace.selection.push_back(path);
  }
  return workspace;
}

// Sets the cancel flag of `work(cancel)`, run on a thread of its own,
// `delay` seconds after it starts (or at once when `at_call` is called from
// within the work first); returns the seconds from the flag to the work's
// return, negative when the work had returned before the flag.
template <class Work>
double cancel_latency(double delay, Work&& work) {
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> flagged{0};
  const auto flag = [&] {
    std::int64_t none = 0;
    if (flagged.compare_exchange_strong(none, Clock::now().time_since_epoch().count())) {
      cancel = true;
    }
  };
  Clock::time_point returned;
  std::thread worker([&] {
    work(cancel, flag);
    returned = Clock::now();
  });
  if (delay >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    flag();
  }
  worker.join();
  if (flagged == 0) return -1.0;
  const Clock::time_point asked{Clock::duration(flagged.load())};
  return std::chrono::duration<double>(returned - asked).count();
}

void print_cancel(const char* phase, double seconds) {
  if (seconds < 0) {
    std::printf("  cancel while %-36s (the phase ended first)\n", phase);
    return;
  }
  if (seconds > 0.2) ++missed;
  std::printf("  cancel while %-36s %7.3f s after the flag %s\n", phase, seconds,
              seconds <= 0.2 ? "ok" : "SLOW");
}

// The manifest of `bundle` with every photo's history made `steps` steps
// long in the shortest form the rules allow (["",0,[]]), the current step
// the last: a valid manifest of that many steps a photo, which the opening
// trims to the library's budget. Exits when the history cannot be found.
std::string with_long_histories(const fs::path& bundle, std::size_t photos, std::size_t steps) {
  auto stored = read_manifest(bundle);
  if (!stored) std::exit(1);
  for (Photo& photo : stored->workspace.library.photos) {
    photo.history.steps.resize(1);
    photo.history.steps[0] = Step{"", 0, Adjustments{}};
    photo.history.cursor = 0;
  }
  auto text = write_manifest_json(*stored);
  if (!text) std::exit(1);
  const std::size_t from = text->find(R"("history":)");
  const std::size_t to = text->find(R"(,"revision")", from);
  if (from == std::string::npos || to == std::string::npos) {
    std::fprintf(stderr, "no history in the manifest\n");
    std::exit(1);
  }
  const std::string one = text->substr(from, to - from);
  std::string many = R"("history":{"steps":[)";
  for (std::size_t i = 0; i < steps; ++i) many += i == 0 ? R"(["",0,[]])" : R"(,["",0,[]])";
  many += R"(],"cursor":)" + std::to_string(steps - 1) + "}";
  std::string out;
  out.reserve(text->size() + photos * many.size());
  std::size_t replaced = 0;
  for (std::size_t at = 0;;) {
    const std::size_t next = text->find(one, at);
    out.append(*text, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) break;
    out += many;
    ++replaced;
    at = next + one.size();
  }
  if (replaced != photos) {
    std::fprintf(stderr, "%zu histories replaced of %zu\n", replaced, photos);
    std::exit(1);
  }
  return out;
}

void big_bundle(const fs::path& root, std::size_t count) {
  const fs::path source = root / "many-source";
  fs::create_directories(source);
  std::vector<fs::path> photos;
  for (std::size_t i = 0; i < count; ++i) {
    photos.push_back(source / ("IMG_" + std::to_string(100000 + i) + ".jpg"));
    generate_file(photos.back(), 4096, i + 7);
  }
  std::printf("\nA bundle of %zu photos of 4 KiB, all selected, under %s (load %s)\n", count,
              root.c_str(), bench::load_average().c_str());
  const double cp = run_cp(source, root / "many-cp");
  const double cp_flush = flush_all(root / "many-cp");
  fs::remove_all(root / "many-cp");

  const fs::path bundle = root / "Many.quorlsave";
  const std::atomic<bool> no_cancel{false};
  auto start = Clock::now();
  double copies_done = 0;
  auto saved = save_project_bundle(bundle, workspace_of(photos, 2), no_cancel,
                                   [&](std::size_t done, std::size_t total) {
                                     if (done == total) copies_done = seconds_since(start);
                                   });
  const double first_save = seconds_since(start);
  if (!saved) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
    std::exit(1);
  }
  start = Clock::now();
  auto again = save_project_bundle(bundle, workspace_of(photos, 2), no_cancel, {});
  const double unchanged_save = seconds_since(start);
  if (!again) std::exit(1);
  std::printf("  cp -r %8.3f s, with each copy flushed %8.3f s\n", cp, cp + cp_flush);
  std::printf("  first save                    %8.3f s  %.2fx cp -r + flush, %.2fx cp -r "
              "(copies %.3f s, flush and manifest %.3f s)\n",
              first_save, first_save / (cp + cp_flush), first_save / cp, copies_done,
              first_save - copies_done);
  std::printf("  unchanged save                %8.3f s\n", unchanged_save);
  {
    auto written = read_manifest(bundle);
    if (!written) std::exit(1);
    start = Clock::now();
    auto text = write_manifest_json(*written);
    const double write_seconds = seconds_since(start);
    if (!text) std::exit(1);
    std::printf("  its manifest                  %8.1f MiB, written as JSON in %.3f s\n",
                static_cast<double>(text->size()) / (1024 * 1024), write_seconds);
  }

  // The opening, whole and phase by phase.
  start = Clock::now();
  auto opened = open_project_bundle(bundle);
  const double open_seconds = seconds_since(start);
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
    std::exit(1);
  }
  start = Clock::now();
  auto manifest = read_manifest(bundle);
  const double read_seconds = seconds_since(start);
  if (!manifest) std::exit(1);
  WorkspaceState workspace = std::move(manifest->workspace);
  start = Clock::now();
  if (!resolve_library_photos(fs::canonical(bundle), manifest->assets, workspace.library,
                              workspace.selection)) {
    std::exit(1);
  }
  const double resolve_seconds = seconds_since(start);
  start = Clock::now();
  workspace = restore_workspace(std::move(workspace));
  const double restore_seconds = seconds_since(start);
  if (open_seconds > 1.0) ++missed;
  std::printf("  open                          %8.3f s  %zu photos, %zu selected %s\n"
              "    (manifest read %.3f s, photos resolved %.3f s, workspace restored %.3f s)\n",
              open_seconds, opened->library.photos.size(), opened->library.selection.size(),
              open_seconds <= 1.0 ? "ok" : "SLOW", read_seconds, resolve_seconds,
              restore_seconds);

  // Saves into fresh bundles, cancelled halfway through the copies, after
  // the last photo, and halfway through the flush of the copies.
  struct SaveCancel {
    const char* phase;
    std::size_t at_photo;  // flagged from the progress report of this photo
    double delay;          // else after this many seconds
  };
  const SaveCancel save_cancels[] = {
      {"saving, amid the copies", count / 2, -1},
      {"saving, after the last photo", count, -1},
      {"saving, amid the flush", 0, copies_done + (first_save - copies_done) / 2},
  };
  for (const SaveCancel& c : save_cancels) {
    const fs::path target = root / "Cancelled.quorlsave";
    const double latency = cancel_latency(c.delay, [&](std::atomic<bool>& cancel, auto flag) {
      (void)save_project_bundle(target, workspace_of(photos, 2), cancel,
                                [&](std::size_t done, std::size_t) {
                                  if (c.delay < 0 && done == c.at_photo) flag();
                                });
    });
    print_cancel(c.phase, latency);
    fs::remove_all(target);
  }
  // What a save cancelled after its copies spends removing them: a writer
  // that made a copy of every photo, dropped.
  {
    const fs::path target = root / "Dropped.quorlsave";
    auto opened_writer =
        BundleWriter::open(target, [](const fs::path&) { return std::vector<Asset>{}; });
    if (!opened_writer) std::exit(1);
    std::optional<BundleWriter> writer(std::move(*opened_writer));
    for (const fs::path& photo : photos) {
      if (!writer->store_photo(photo, no_cancel)) std::exit(1);
    }
    start = Clock::now();
    writer.reset();
    std::printf("  clean-up of the %zu copies alone %7.3f s (within every cancel after them)\n",
                photos.size(), seconds_since(start));
    if (fs::exists(target)) std::exit(1);
  }
  // Opens cancelled halfway through each of its phases. Restoring the
  // workspace does not read the flag; the worker reads it after the opening.
  const struct {
    const char* phase;
    double delay;
  } open_cancels[] = {
      {"opening, amid the manifest", read_seconds / 2},
      {"opening, amid the photos", read_seconds + resolve_seconds / 2},
      {"opening, amid the restoring", read_seconds + resolve_seconds + restore_seconds / 2},
  };
  for (const auto& c : open_cancels) {
    print_cancel(c.phase, cancel_latency(c.delay, [&](std::atomic<bool>& cancel, auto) {
                   (void)open_project_bundle(bundle, &cancel);
                 }));
  }

  // The same bundle with 64 steps in every photo's history, opened in a
  // process of its own: what it holds afterwards against what is kept.
  {
    const std::string text = with_long_histories(bundle, count, MAX_HISTORY_STEPS);
    std::ofstream out(bundle / "project.json", std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) std::exit(1);
  }
  const double manifest_mib =
      static_cast<double>(fs::file_size(bundle / "project.json")) / (1024 * 1024);
  int report[2];
  if (::pipe(report) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const double before = bench::resident_mib();
    const auto opening = Clock::now();
    auto workspace = open_project_bundle(bundle);
    const double seconds = seconds_since(opening);
    const double after = bench::resident_mib();
    double needed = 0;
    std::size_t steps = 0;
    if (workspace) {
      needed = static_cast<double>(workspace->library.photos.capacity() * sizeof(Photo));
      for (const Photo& photo : workspace->library.photos) {
        needed += static_cast<double>(photo.history.steps.size() * sizeof(Step) +
                                      photo.path.native().size());
        steps += photo.history.steps.size();
      }
    }
    char line[256];
    std::snprintf(line, sizeof line, "%.1f %.1f %.1f %zu %.3f %d", before, after,
                  needed / (1024 * 1024), steps, seconds, workspace ? 1 : 0);
    if (::write(report[1], line, std::strlen(line)) < 0) std::_Exit(2);
    std::_Exit(0);
  }
  ::close(report[1]);
  char line[256] = {};
  if (::read(report[0], line, sizeof line - 1) < 0) std::exit(1);
  ::close(report[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  double before = 0, after = 0, needed = 0, seconds = 0;
  std::size_t steps = 0;
  int ok = 0;
  std::sscanf(line, "%lf %lf %lf %zu %lf %d", &before, &after, &needed, &steps, &seconds, &ok);
  const double held = after - before;
  if (!ok || held > 2 * needed) ++missed;
  std::printf("  open with %zu steps a photo    %.1f MiB manifest, %.3f s: %zu steps kept, "
              "%.1f MiB held after (%.1f MiB needed, %.2fx %s), peak %.1f MiB%s\n",
              MAX_HISTORY_STEPS, manifest_mib, seconds, steps, held, needed,
              needed > 0 ? held / needed : 0.0, ok && held <= 2 * needed ? "ok" : "HIGH",
              usage.ru_maxrss / 1024.0, ok ? "" : " (the open failed)");
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const std::size_t files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
  const fs::path scratch = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const std::size_t bundle_photos = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 10000;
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
  fs::remove_all(root / "photos-source");
  fs::remove_all(root / "Bench.quorlsave");
  big_bundle(root, bundle_photos);
  fs::remove_all(root);
  std::printf("%s\n", missed == 0 ? "All goals met." : "Some goals missed.");
  return 0;
}
