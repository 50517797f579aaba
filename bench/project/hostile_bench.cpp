// Hostile project manifests and preset files: 64 MiB manifests of tiny
// entries past each list's limit, of members that are skipped, of values
// that only a whole reading would build, and 2 MiB preset files of tiny
// presets or of one setting full of junk, folders of them, each read in a
// process of its own. Prints, per file, the time to its verdict and the
// process's peak resident memory above its start against the goals (read
// within 1 s, peak under the file's size plus 64 MiB), and how long a cancelled open or
// import takes to return (goal 0.2 s).
//
// Usage: bench_hostile_files [scratch folder]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "presets/files.h"
#include "project/project.h"

namespace fs = std::filesystem;
using namespace quorl;

namespace {

using Clock = std::chrono::steady_clock;
using bench::seconds_since;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// `head`, then `entry` repeated with commas up to about `size` bytes, then `tail`.
std::string filled(const std::string& head, const std::string& entry, const std::string& tail,
                   std::size_t size) {
  std::string text = head + entry;
  text.reserve(size + entry.size());
  while (text.size() + entry.size() + 1 + tail.size() <= size) {
    text += ',';
    text += entry;
  }
  return text + tail;
}

// `head`, then `unit` repeated to about `size` bytes, then `tail`.
std::string repeated(const std::string& head, const std::string& unit, const std::string& tail,
                     std::size_t size) {
  std::string text = head;
  text.reserve(size + unit.size());
  while (text.size() + unit.size() + tail.size() <= size) text += unit;
  return text + tail;
}

// `head`, then members with distinct keys of four bytes that no record
// defines ("#""#":0 …) up to about `size` bytes, then `tail`: as many
// members as a file of that size can hold, each one a record skips.
std::string with_unknown_members(const std::string& head, const std::string& tail,
                                 std::size_t size) {
  std::string text = head;
  text.reserve(size + 16);
  for (std::size_t i = 1000000; text.size() + 10 + tail.size() <= size; ++i) {
    char key[4];
    // Base 57 from '#': never a quote or a backslash.
    for (std::size_t k = 0, v = i; k < 4; ++k, v /= 57) key[k] = static_cast<char>('#' + v % 57);
    text += ",\"";
    text.append(key, 4);
    text += "\":0";
  }
  return text + tail;
}

// Runs `work` in a child process; returns its wall time (as it reports it
// through a pipe) and its peak resident MiB above what it held when it began:
// a forked child starts with the resident pages of its parent, which gives
// back its free heap first so that the work finds little of it to reuse.
struct Measured {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system, all the child's threads
  double peak_mib = 0;
  std::string message;
};

Measured in_child(const std::function<std::string()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) std::exit(1);
  ::malloc_trim(0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const double base = bench::resident_mib();
    const auto start = Clock::now();
    const std::string message = work();
    const std::string report = std::to_string(seconds_since(start)) + " " +
                               std::to_string(base) + "\n" + message;
    if (::write(pipe_ends[1], report.data(), report.size()) < 0) std::_Exit(2);
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Measured measured;
  const std::size_t line = report.find('\n');
  double base = 0;
  std::sscanf(report.substr(0, line).c_str(), "%lf %lf", &measured.seconds, &base);
  measured.message = line == std::string::npos ? "(no report)" : report.substr(line + 1);
  measured.peak_mib = usage.ru_maxrss / 1024.0 - base;
  measured.cpu_seconds = (bench::ms_of(usage.ru_utime) + bench::ms_of(usage.ru_stime)) / 1e3;
  return measured;
}

int failures = 0;

constexpr double TIME_GOAL = 1.0;

void report(const char* what, double file_mib, const Measured& m, double time_goal) {
  const bool in_time = m.seconds <= time_goal;
  const bool small = m.peak_mib <= file_mib + 64.0;
  if (!in_time || !small) ++failures;
  std::printf("  %-38s %6.1f MiB file  %7.3f s (cpu %6.3f s) %s  peak %7.1f MiB %s  %s\n", what,
              file_mib, m.seconds, m.cpu_seconds, in_time ? "ok  " : "SLOW", m.peak_mib,
              small ? "ok  " : "HIGH", m.message.c_str());
}

// Runs `work` with a cancel flag in a child process, sets the flag a third
// of the way through (the whole work takes `whole_seconds`), and prints how
// long the work then takes to return (goal 0.2 s).
void report_cancel(const char* what, double whole_seconds,
                   const std::function<void(const std::atomic<bool>*)>& work) {
  const Measured cancelled = in_child([&] {
    std::atomic<bool> cancel{false};
    std::thread worker([&] { work(&cancel); });
    std::this_thread::sleep_for(std::chrono::duration<double>(whole_seconds / 3));
    const auto asked = Clock::now();
    cancel = true;
    worker.join();
    return std::to_string(seconds_since(asked));
  });
  const double latency = std::atof(cancelled.message.c_str());
  if (latency > 0.2) ++failures;
  std::printf("  %-38s %7.3f s after the flag %s\n", what, latency, latency <= 0.2 ? "ok" : "SLOW");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path scratch = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path root = scratch / ("quorl-hostile-" + std::to_string(::getpid()));
  fs::create_directories(root);

  const std::string head = R"({"format":"quorl-project","version":1,"workspace":{"library":{)";
  const std::string photo = R"({"id":1,"path":"photos\\x.jpg","edits":{},"flag":"None","rating":0)";
  const std::string one_photo = R"("photos":[)" + photo + "}]";
  const std::string rest = R"(},"selection":[],"presets":[],"ui":{}},"assets":[]})";
  const std::size_t size = MAX_MANIFEST_BYTES;
  // Each text is made only when its turn comes, so that no child inherits
  // the others' pages in its peak.
  struct Manifest {
    const char* what;
    std::function<std::string()> text;
    // Whether the goals hold even when the file reads whole.
    bool goal_when_read = false;
    // Whether to measure a cancelled open of it too.
    bool cancel_too = false;
  };
  const Manifest manifests[] = {
      {"2.4 M photos",
       [&] {
         return filled(head + R"("photos":[)", R"([1,"photos\\x.jpg",{},"None",0])", "]" + rest,
                       size);
       }},
      {"5.6 M presets",
       [&] {
         return filled(head + one_photo + R"(},"presets":[)", R"(["p",{},[]])",
                       R"(],"ui":{}},"assets":[]})", size);
       }},
      {"6.7 M history steps in one photo",
       [&] {
         return filled(head + R"("photos":[)" + photo + R"(,"history":{"steps":[)", R"(["",0,{}])",
                       R"(],"cursor":0}}])" + rest, size);
       }},
      {"selected paths",
       [&] {
         return filled(head + one_photo + R"(},"selection":[)", R"("a")",
                       R"(],"presets":[],"ui":{}},"assets":[]})", size);
       }},
      // Not lists: members that a record ignores, each remembered so that a
      // repeated one is refused; these files read whole.
      {"7.4 M unknown members of a photo",
       [&] { return with_unknown_members(head + R"("photos":[)" + photo, "}]" + rest, size); },
       true, true},
      {"7.4 M unknown members of the workspace",
       [&] {
         return with_unknown_members(head + one_photo + "}", R"(,"ui":{}},"assets":[]})", size);
       },
       true},
      {"7.4 M unknown members of a preset",
       [&] {
         return with_unknown_members(head + one_photo + R"(},"presets":[["p",{"exposure":0)",
                                     R"(},[{"kind":"exposure"}]]],"ui":{}},"assets":[]})", size);
       },
       true},
      {"unknown members at the top level",
       [&] {
         return with_unknown_members(R"({"format":"quorl-project","version":1)",
                                     R"(,"workspace":{"library":{)" + one_photo + rest, size);
       },
       true},
      {"assets",
       [&] {
         return filled(head + one_photo + R"(},"ui":{}},"assets":[)",
                       R"(["photos\\x.jpg","/x",[0,null],[0,null]])", "]}", size);
       }},
      // Values a reading could build whole before it looks at them.
      {"a setting's unknown member, kind first",
       [&] {
         return filled(head + one_photo +
                           R"(},"presets":[{"name":"p","settings":{},"included":[{"kind":"exposure","junk":[)",
                       "0", R"(]}]}],"ui":{}},"assets":[]})", size);
       },
       true},
      {"a setting's unknown member, kind last",
       [&] {
         return filled(head + one_photo +
                           R"(},"presets":[{"name":"p","settings":{},"included":[{"junk":[)",
                       "0", R"(],"kind":"exposure"}]}],"ui":{}},"assets":[]})", size);
       },
       true},
      {"3.3 M included settings",
       [&] {
         return filled(head + one_photo +
                           R"(},"presets":[{"name":"p","settings":{},"included":[)",
                       R"({"kind":"exposure"})", R"(]}],"ui":{}},"assets":[]})", size);
       },
       true},
      {"a flag written as a map",
       [&] {
         return filled(head + R"("photos":[{"id":1,"path":"photos\\x.jpg","edits":{},)"
                                  R"("flag":{"None":[)",
                       "0", R"(]},"rating":0}])" + rest, size);
       },
       true},
      {"64 MiB of [ in a skipped member",
       [&] {
         return repeated(head + R"("photos":[)" + photo + R"(,"x":)", "[", "", size);
       },
       true},
      {"64 MiB of {\"\": in a skipped member",
       [&] {
         return repeated(head + R"("photos":[)" + photo + R"(,"x":)", R"({"":)", "", size);
       },
       true},
      {"a 60 MiB string in a skipped member",
       [&] {
         return repeated(head + R"("photos":[)" + photo + R"(,"x":")", "a",
                         "\"}]" + rest, size);
       },
       true},
      {"a 60 MiB search text",
       [&] {
         return repeated(head + one_photo + R"(},"selection":[],"presets":[],"ui":{"search":")",
                         "a", R"("}},"assets":[]})", size);
       },
       true},
      // Valid as it reads (no path has a limit of its own), refused only
      // when the bundle's photo cannot be found: a figure, no goal.
      {"a 60 MiB photo path",
       [&] {
         return repeated(head + R"("photos":[{"id":1,"path":"photos\\)", "a",
                         R"(.jpg","edits":{},"flag":"None","rating":0}])" + rest, size);
       }},
  };
  std::printf("Hostile project manifests (read_manifest), load %s:\n", bench::load_average().c_str());
  for (const Manifest& m : manifests) {
    const fs::path bundle = root / "bundle";
    fs::create_directories(bundle);
    double mib = 0;
    {
      const std::string text = m.text();
      write_file(bundle / "project.json", text);
      mib = text.size() / 1048576.0;
    }
    if (&m == &manifests[0]) {
      // The floor under every refusal: the file's bytes read into memory.
      const Measured bytes = in_child([&] {
        auto read = read_manifest_bytes(bundle);
        return read ? std::string("(read)") : read.error();
      });
      std::printf("  %-38s %6.1f MiB file  %7.3f s (cpu %6.3f s)       peak %7.1f MiB\n",
                  "its bytes alone", mib, bytes.seconds, bytes.cpu_seconds, bytes.peak_mib);
    }
    const Measured read = in_child([&] {
      auto manifest = read_manifest(bundle);
      return manifest ? std::string("(read)") : manifest.error();
    });
    if (read.message == "(read)" && !m.goal_when_read) {
      // Read whole as the rules allow: figures only, no goal.
      std::printf("  %-38s %6.1f MiB file  %7.3f s (cpu %6.3f s)       peak %7.1f MiB       %s\n",
                  m.what, mib, read.seconds, read.cpu_seconds, read.peak_mib,
                  read.message.c_str());
    } else {
      report(m.what, mib, read, TIME_GOAL);
    }
    if (m.cancel_too) {
      report_cancel("  cancelled while reading it", read.seconds,
                    [&](const std::atomic<bool>* cancel) { (void)read_manifest(bundle, cancel); });
    }
  }

  // A cancelled open: the flag set while the heaviest manifest that reads
  // whole (10,000 photos of 64 steps each) is being read.
  {
    std::string heavy = head + R"("photos":[)";
    std::string steps = R"(["",0,{}])";
    for (std::size_t i = 1; i < MAX_HISTORY_STEPS; ++i) steps += R"(,["",0,{}])";
    for (std::size_t i = 0; i < MAX_LIBRARY_PHOTOS; ++i) {
      if (i) heavy += ',';
      heavy += R"({"id":)" + std::to_string(i + 1) + R"(,"path":"photos\\)" + std::to_string(i) +
               R"(.jpg","edits":{},"flag":"None","rating":0,"history":{"steps":[)" + steps +
               R"(],"cursor":0}})";
    }
    heavy += "]" + rest;
    const fs::path bundle = root / "heavy";
    fs::create_directories(bundle);
    write_file(bundle / "project.json", heavy);
    const double heavy_mib = heavy.size() / 1048576.0;
    std::string().swap(heavy);
    const Measured whole = in_child([&] {
      auto read = read_manifest(bundle);
      return read ? std::string("(read)") : read.error();
    });
    std::printf("  %-38s %6.1f MiB file  %7.3f s       peak %7.1f MiB       %s\n",
                "10,000 photos x 64 steps, whole", heavy_mib, whole.seconds, whole.peak_mib,
                whole.message.c_str());
    report_cancel("cancelled while reading", whole.seconds,
                  [&](const std::atomic<bool>* cancel) { (void)read_manifest(bundle, cancel); });
  }

  std::printf("Hostile preset files (read_preset_file, import_preset_files):\n");
  std::string tiny = R"({"format":"quorl-presets","version":1,"presets":[["a",{},[]])";
  while (tiny.size() < MAX_PRESET_FILE_BYTES - 14) tiny += R"(,["a",{},[]])";
  tiny += "]}";
  const fs::path folder = root / "presets";
  fs::create_directories(folder);
  write_file(folder / "tiny-0.json", tiny);
  const double tiny_mib = tiny.size() / 1048576.0;
  std::string().swap(tiny);
  report("174,761 tiny presets", tiny_mib, in_child([&] {
           auto read = read_preset_file(folder / "tiny-0.json");
           return read ? std::string("(read)") : read.error();
         }),
         TIME_GOAL);
  std::vector<fs::path> paths{folder / "tiny-0.json"};
  for (int i = 1; i < 1000; ++i) {
    paths.push_back(folder / ("tiny-" + std::to_string(i) + ".json"));
    fs::copy_file(paths.front(), paths.back());
  }
  const Measured batch = in_child([&] {
    auto imported = import_preset_files(paths);
    if (!imported) return imported.error();
    return std::to_string(imported->skipped.size()) + " files skipped";
  });
  std::printf("  %-38s %7.3f s (%.1f ms a file)  peak %7.1f MiB  %s\n",
              "a folder of 1,000 such files", batch.seconds, batch.seconds, batch.peak_mib,
              batch.message.c_str());
  report_cancel("  cancelled while importing them", batch.seconds,
                [&](const std::atomic<bool>* cancel) { (void)import_preset_files(paths, cancel); });
  for (const fs::path& path : paths) fs::remove(path);

  // One valid preset whose one setting carries 2 MiB of junk, which is
  // skipped; a folder of 100 of them.
  const std::string junk = filled(
      R"({"format":"quorl-presets","version":1,"presets":[{"name":"p","settings":{},)"
      R"("included":[{"kind":"exposure","junk":[)",
      "0", "]}]}]}", MAX_PRESET_FILE_BYTES);
  std::vector<fs::path> junk_paths;
  for (int i = 0; i < 100; ++i) {
    junk_paths.push_back(folder / ("junk-" + std::to_string(i) + ".json"));
    write_file(junk_paths.back(), junk);
  }
  report("a setting of 2 MiB of junk", junk.size() / 1048576.0, in_child([&] {
           auto read = read_preset_file(junk_paths.front());
           return read ? std::string("(read)") : read.error();
         }),
         TIME_GOAL);
  const Measured junk_batch = in_child([&] {
    auto imported = import_preset_files(junk_paths);
    if (!imported) return imported.error();
    return std::to_string(imported->presets.size()) + " presets";
  });
  std::printf("  %-38s %7.3f s (%.1f ms a file)  peak %7.1f MiB  %s\n",
              "a folder of 100 such files", junk_batch.seconds, junk_batch.seconds * 10,
              junk_batch.peak_mib, junk_batch.message.c_str());
  report_cancel("  cancelled while importing them", junk_batch.seconds,
                [&](const std::atomic<bool>* cancel) {
                  (void)import_preset_files(junk_paths, cancel);
                });

  // A tree of folders four wide and eight deep with one preset at its
  // bottom: the scan looks through every folder, up to its bound.
  const fs::path tree = root / "tree";
  std::size_t folders = 0;
  std::vector<fs::path> level{tree};
  for (std::size_t depth = 0; depth <= MAX_PRESET_FOLDER_DEPTH; ++depth) {
    std::vector<fs::path> next;
    for (const fs::path& f : level) {
      fs::create_directories(f);
      ++folders;
      if (depth < MAX_PRESET_FOLDER_DEPTH) {
        for (char c : std::string("abcd")) next.push_back(f / std::string(1, c));
      }
    }
    level = std::move(next);
  }
  fs::copy_file(folder / "junk-0.json", tree / "a" / "a" / "a" / "junk.json");
  const Measured scanned = in_child([&] {
    auto found = scan_preset_folder(tree);
    return found ? std::to_string(found->size()) + " found" : found.error();
  });
  std::printf("  %-38s %7.3f s (%zu folders)  %s %s\n", "scanning a tree of folders",
              scanned.seconds, folders, scanned.seconds <= TIME_GOAL ? "ok  " : "SLOW",
              scanned.message.c_str());
  if (scanned.seconds > TIME_GOAL) ++failures;
  report_cancel("  cancelled while scanning it", scanned.seconds,
                [&](const std::atomic<bool>* cancel) { (void)scan_preset_folder(tree, cancel); });

  fs::remove_all(root);
  std::printf("%s\n", failures == 0 ? "All goals met." : "Some goals missed.");
  return failures == 0 ? 0 : 1;
}
