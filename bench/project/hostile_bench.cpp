// Hostile project manifests and preset files: 64 MiB manifests of tiny
// entries past each list's limit, and 2 MiB preset files of tiny presets, a
// folder of 1,000 of them, each read in a process of its own. Prints, per
// file, the time to its refusal and the process's peak resident memory
// against the goals (refused within 0.5 s, peak under the file's size plus
// 64 MiB), and how long a cancelled open takes to return (goal 0.2 s).
//
// Usage: bench_hostile_files [scratch folder]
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
// through a pipe) and peak resident MiB.
struct Measured {
  double seconds = 0;
  double peak_mib = 0;
  std::string message;
};

Measured in_child(const std::function<std::string()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const auto start = Clock::now();
    const std::string message = work();
    const std::string report = std::to_string(seconds_since(start)) + "\n" + message;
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
  measured.seconds = std::atof(report.substr(0, line).c_str());
  measured.message = line == std::string::npos ? "(no report)" : report.substr(line + 1);
  measured.peak_mib = usage.ru_maxrss / 1024.0;
  return measured;
}

int failures = 0;

void report(const char* what, double file_mib, const Measured& m, double time_goal) {
  const bool in_time = m.seconds <= time_goal;
  const bool small = m.peak_mib <= file_mib + 64.0;
  if (!in_time || !small) ++failures;
  std::printf("  %-38s %6.1f MiB file  %7.3f s %s  peak %7.1f MiB %s  %s\n", what, file_mib,
              m.seconds, in_time ? "ok  " : "SLOW", m.peak_mib, small ? "ok  " : "HIGH",
              m.message.c_str());
}

// Opens the manifest in `bundle`, sets the cancel flag a third of the way
// through its reading (which takes `whole_seconds`), and prints how long the
// open then takes to return (goal 0.2 s).
void report_cancel(const char* what, const fs::path& bundle, double whole_seconds) {
  const Measured cancelled = in_child([&] {
    std::atomic<bool> cancel{false};
    std::thread reader([&] { (void)read_manifest(bundle, &cancel); });
    std::this_thread::sleep_for(std::chrono::duration<double>(whole_seconds / 3));
    const auto asked = Clock::now();
    cancel = true;
    reader.join();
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
  };
  std::printf("Hostile project manifests (read_manifest):\n");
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
      std::printf("  %-38s %6.1f MiB file  %7.3f s       peak %7.1f MiB\n", "its bytes alone", mib,
                  bytes.seconds, bytes.peak_mib);
    }
    const Measured read = in_child([&] {
      auto manifest = read_manifest(bundle);
      return manifest ? std::string("(read)") : manifest.error();
    });
    if (read.message == "(read)" && !m.goal_when_read) {
      // Read whole as the rules allow: figures only, no goal.
      std::printf("  %-38s %6.1f MiB file  %7.3f s       peak %7.1f MiB       %s\n", m.what, mib,
                  read.seconds, read.peak_mib, read.message.c_str());
    } else {
      report(m.what, mib, read, 0.5);
    }
    if (m.cancel_too) report_cancel("  cancelled while reading it", bundle, read.seconds);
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
    report_cancel("cancelled while reading", bundle, whole.seconds);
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
         0.5);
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

  fs::remove_all(root);
  std::printf("%s\n", failures == 0 ? "All goals met." : "Some goals missed.");
  return failures == 0 ? 0 : 1;
}
