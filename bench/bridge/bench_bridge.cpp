// The assistant's road through the running editor: tools/call from an MCP
// client through quorl-mcp and the editor bridge into the editor's frame and
// back, with the window idle between calls and woken by each one; the
// longest frame while the calls arrive; and the assistant preview of a
// 24-megapixel photo (its 4096 x 2731 cached preview) on the GPU device.
// Then get_editor_state through quorl-mcp behind hostile local peers without
// the key: 50 that each send a byte a second (and connect again whenever
// they are cut off), and 1,000 connected at once that send nothing. Goals:
// answered within 2.5 s at worst; the frame's bridge pump under 2 ms a
// frame; the "editor-bridge" thread at a few percent of a core. Beside them,
// for comparison, one peer opening and closing connections as fast as it
// can, which costs the bridge in proportion to its rate. Last, a
// stand-in bridge that answers a byte every 3 s: quorl-mcp fails the call
// within its 20 s.
// Needs a display: run it as xvfb-run -a build/bench/bridge/bench_bridge.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/preview/preview.h"
#include "mcp_process.h"
#include "test_bridge.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"
#include "shell/shell.h"
#include "studio/studio.h"
#include "ui/assistant/assistant.h"

namespace {

using namespace quorl;
using Clock = std::chrono::steady_clock;
using serial::JsonValue;

// Sample counts for the sections of the run. They stay small because each sample is a real call
// through another process, so with 100 samples or fewer the p99 column equals the maximum (see
// figures).
constexpr int kCalls = 100;
constexpr int kPreviews = 10;
constexpr int kTricklers = 50;
constexpr int kCallsBehindTricklers = 12;
constexpr int kIdlePeers = 1000;
constexpr int kIdleRounds = 3;

// Fractional milliseconds on the steady clock, so a change of the system time during a run cannot
// skew a sample.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p99, max;
};

// Takes its samples by value because it sorts them. There must be at least one: an empty vector
// has no back() and its size minus one wraps round.
Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    // Nearest-rank pick without interpolation, clamped to the last element. With 100 samples, 0.5
    // picks index 50 and 0.99 picks index 99, the largest; with 10 they pick 5 and 9.
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.99), samples.back()};
}

void print(const char* what, const std::vector<double>& samples) {
  const Figures f = figures(samples);
  std::printf("  %-34s median %7.2f ms   p99 %7.2f ms   max %7.2f ms   (%zu)\n", what, f.median,
              f.p99, f.max, samples.size());
}

// A photo with a smooth synthetic preview of the given size in the cache.
void add_photo(StudioApp& app, std::uint32_t width, std::uint32_t height) {
  Photo photo;
  // Ids come from the library's counter, while main names the large photo by the literal 2. Adding
  // another photo before it, or swapping the two calls, would point the preview sections at a
  // different photo.
  photo.id = app.library.next_id++;
  photo.path = "/bench/photo-" + std::to_string(photo.id) + ".jpg";
  reconcile_history(photo.history, photo.edits);
  PreviewImage preview;
  preview.info.path = photo.path;
  // Scales the preview back to a notional original, rounding down: 4096 x 2731 becomes 6000 x
  // 4000, the 24 megapixels the report speaks of. The product is 32-bit, which holds for sides up
  // to 715,827.
  preview.info.source_size = {width * 6000 / 4096, height * 6000 / 4096};
  preview.info.preview_size = {width, height};
  // Four bytes a pixel. The width is widened to size_t first so that the product is not computed
  // in 32 bits.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &(*pixels)[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      // Red and green are ramps; blue alternates between 200 and 60 in squares of 64 pixels, which
      // gives the picture some edges.
      p[2] = static_cast<std::uint8_t>((x / 64 + y / 64) % 2 ? 200 : 60);
      p[3] = 255;
    }
  }
  preview.pixels = std::move(pixels);
  app.photo_media[photo.id] = preview.info;
  // The size is read into a variable before the call because the preview is moved in the same
  // argument list, and the order in which arguments are evaluated is not fixed. The media info
  // above is copied before the move for the same reason.
  const std::uint64_t bytes = preview.pixels->size();
  insert_preview(app.preview_cache, photo.id, std::move(preview), bytes);
  const PhotoId id = photo.id;
  app.library.photos.push_back(std::move(photo));
  // Selects a photo just when none is active, so the first one added, the small one, is what the
  // editor shows and what the edit calls work on.
  if (!app.library.active)
    select_photo(app.library, id, false, false, collect_photo_ids(app.library));
}

// Wraps the real editor app to time its updates and to close the window from inside a frame. It
// owns the editor but holds references to main's locals, which therefore have to outlive
// run_native.
class Driver final : public shell::App {
 public:
  Driver(std::unique_ptr<StudioShellApp> studio, std::atomic<bool>& done, std::mutex& mutex,
         std::vector<double>& frames, std::atomic<bool>& recording)
      : studio_(std::move(studio)),
        done_(done),
        mutex_(mutex),
        frames_(frames),
        recording_(recording) {}
  void update(shell::Frame& frame) override {
    const auto start = Clock::now();
    studio_->update(frame);
    if (recording_) {
      // The clock is read after the lock is taken, so a wait for the mutex would count towards the
      // frame.
      std::lock_guard lock(mutex_);
      frames_.push_back(ms_since(start));
    }
    // The host thread cannot close the window itself; it sets done_ and this check acts on it in
    // the next frame. An idle window draws no next frame by itself, so setting the flag has to be
    // followed by a repaint request.
    if (done_) frame.close();
  }

 private:
  std::unique_ptr<StudioShellApp> studio_;
  std::atomic<bool>& done_;
  std::mutex& mutex_;
  std::vector<double>& frames_;
  std::atomic<bool>& recording_;
};

// Builds one JSON-RPC request without its newline. The name is pasted in unescaped, so it must
// need no JSON escaping; the arguments go through the writer.
std::string call_line(int id, const std::string& name, const JsonValue& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
         serial::write_json(arguments) + "}}";
}

// The result's structured content, or null when the call failed.
JsonValue structured(const std::optional<std::string>& answer) {
  if (!answer) return JsonValue();
  auto value = serial::parse_json(*answer);
  if (!value || !value->find("result")) return JsonValue();
  const JsonValue& result = *value->find("result");
  // A missing isError counts as failure just as true does. Past this check structuredContent is
  // dereferenced, so a successful answer must carry it.
  if (!result.find("isError") || *result.find("isError") != JsonValue(false)) return JsonValue();
  return *result.find("structuredContent");
}

// The bridge pump of each frame while hostile peers are at work, timed alone.
std::mutex pump_mutex;
// Filled on the thread that runs the editor's frames and read by main after run_native has
// returned. These live at namespace scope because timed_pump is a plain function with nowhere to
// capture them.
std::vector<double> pump_times;
std::atomic<bool> under_load{false};

void timed_pump(StudioApp& app) {
  const auto start = Clock::now();
  serve_bridge_requests(app);
  // The time is taken before the lock, so waiting for the mutex is not charged to the pump. Pumps
  // outside the load sections still serve their requests but leave no sample.
  const double ms = ms_since(start);
  if (!under_load) return;
  std::lock_guard lock(pump_mutex);
  pump_times.push_back(ms);
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  // The first two fields of /proc/loadavg are the averages over one and five minutes. They are
  // printed at the start and the end to show whether other work on the machine may have disturbed
  // the figures.
  file >> one >> five;
  return one + " " + five;
}

// CPU time the thread of that name has had so far, from the scheduler's
// own count; 0 when no such thread runs.
double thread_cpu_seconds(const std::string& name) {
  // Linux lists each thread of the process here under its own directory. The kernel keeps at most
  // 15 characters of a thread name in comm, so a longer name would never match; "editor-bridge"
  // has 13.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    if (found != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu_ns = 0;
    // The first field of schedstat is the time spent on a CPU in nanoseconds. It is cumulative, so
    // callers subtract two readings to get the cost of a section.
    schedstat >> on_cpu_ns;
    return on_cpu_ns / 1e9;
  }
  return 0;
}

int connect_peer(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Local processes without the key, each sending "{" once a second and
// reading what comes; one that is cut off connects again at its next byte.
class Tricklers {
 public:
  // Every descriptor starts at -1, which run() treats as "connect now". The thread is started in
  // the body, when the members it uses have been initialised.
  Tricklers(std::string address, int count)
      : address_(std::move(address)), fds_(static_cast<std::size_t>(count), -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Tricklers() {
    // The order matters: after the join nothing else touches fds_, so the descriptors can be
    // closed here without a lock. The thread notices the flag within about one 50 ms poll once it
    // is in its waiting loop.
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  // Counts successful connects, reconnects included. A total of 50 means no peer was cut off and
  // replaced; 150 would mean 100 reconnects.
  int connections() const { return connections_; }

 private:
  void run() {
    while (!stop_) {
      for (int& fd : fds_) {
        if (fd < 0) {
          fd = connect_peer(address_);
          if (fd >= 0) ++connections_;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the benchmark. MSG_DONTWAIT keeps one full socket from holding up the
        // other peers. A failed peer gets its new connection on the next pass, a second later.
        if (fd >= 0 && ::send(fd, "{", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
          ::close(fd);
          fd = -1;
        }
      }
      const auto until = Clock::now() + std::chrono::seconds(1);
      while (!stop_ && Clock::now() < until) {
        std::vector<pollfd> waits;
        // Closed slots stay in the list as -1. poll ignores negative descriptors and reports no
        // events for them, so index i means the same peer in waits and fds_.
        for (int fd : fds_) waits.push_back({fd, POLLIN, 0});
        // The 50 ms limit bounds how late stop_ is seen, and it still sleeps when every slot is
        // closed, so the loop does not spin.
        if (::poll(waits.data(), waits.size(), 50) <= 0) continue;
        for (std::size_t i = 0; i < waits.size(); ++i) {
          if (!waits[i].revents) continue;
          char buffer[4096];
          // Zero means the bridge closed the connection and a negative value an error; either way
          // the slot is freed. Received bytes are thrown away, which keeps the receive buffer from
          // filling.
          if (::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
            ::close(fds_[i]);
            fds_[i] = -1;
          }
        }
      }
    }
  }
  std::string address_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_bridge needs a display: xvfb-run -a %s\n", "bench_bridge");
    return 2;
  }
  shell::NativeOptions options;
  options.inner_width = 1280;
  options.inner_height = 800;
  // The process id in the name keeps runs side by side from sharing a storage file. It is removed
  // after the window has closed.
  options.storage_file = std::filesystem::temp_directory_path() /
                         ("quorl-bench-bridge-" + std::to_string(::getpid()) + ".sqlite3");
  // From here down to host is the state shared by this function, the editor's frames and the host
  // thread. Most of it has no lock: the host thread writes it, and main reads it after joining
  // that thread.
  std::atomic<bool> done{false}, recording{false};
  std::mutex mutex;
  std::vector<double> frames;
  std::vector<double> state_calls, edit_calls, preview_calls, preview_renders, trickled_calls,
      idle_calls;
  // Starts at the full number and is lowered to the smallest count any round reached.
  int trickler_connections = 0, idle_connected = kIdlePeers;
  double trickle_cpu = 0, idle_cpu = 0, flood_cpu = 0, flood_rate = 0;
  std::vector<double> flood_calls;
  const std::string load_at_start = load_average();
  std::string bridge_address;
  bool failed = false;
  std::thread host;

  auto result = shell::run_native(
      "quorl", options,
      [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app, new_studio_app(context, LaunchOptions{}));
        add_photo(*app, 1800, 1200);
        add_photo(*app, 4096, 2731);  // a 24 MP photo's cached preview
        QUORL_TRY(connection, prepare_mcp_connection(*app, context.render->device));
        app->serve_bridge = &timed_pump;
        // Set before the host thread is started, which then reads it without a lock.
        bridge_address = app->bridge->address;
        // quorl-mcp is started with the environment from the configuration the editor prepares for
        // MCP clients, so the calls take the same road as a real client's.
        const JsonValue& server = *connection.configuration.find("mcpServers")->find("quorl");
        std::map<std::string, std::string> env;
        for (const auto& member : *server.find("env")->as_object())
          env[member.key] = *member.value.as_string();
        // The job the preview worker would render for the large photo.
        automation::PreviewJob job;
        // The job gets its own copy of the cached entry, as the host thread uses it while the
        // editor keeps running.
        job.preview = *touch_preview(app->preview_cache, 2);
        job.state.set("view", "develop");
        // The default capture by reference is for main's locals, which outlive the thread through
        // the join. Anything local to this creation callback (env, job, the device, the repainter)
        // is gone once it returns and has to be captured by copy.
        host = std::thread([&, command = mcp::testing::mcp_binary(), env, job,
                            device = context.render->device, repaint = context.repainter] {
          mcp::testing::McpProcess mcp(command, env);
          int id = 0;
          if (!mcp.call(
                  R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"))
            failed = true;
          recording = true;
          // An untimed first call. It takes the start-up cost out of the samples and supplies the
          // revision the first edit must name.
          JsonValue photo =
              structured(mcp.call(call_line(++id, "get_editor_state", serial::JsonObject())));
          for (int i = 0; i < kCalls; ++i) {
            const auto start = Clock::now();
            JsonValue state =
                structured(mcp.call(call_line(++id, "get_editor_state", serial::JsonObject())));
            state_calls.push_back(ms_since(start));
            if (state.is_null()) failed = true;
          }
          std::string revision = *photo.find("photo")->find("revision")->as_string();
          for (int i = 0; i < kCalls; ++i) {
            serial::JsonObject arguments;
            // Each edit names the revision returned by the one before, so the calls form a chain
            // and cannot be sent in parallel.
            arguments.set("expected_revision", revision);
            serial::JsonObject patch;
            // Runs from 0.00 to 0.49 and starts again at i = 50, so two calls in a row never ask
            // for the same exposure.
            patch.set("exposure", 0.01 * (i % 50));
            arguments.set("patch", std::move(patch));
            const auto start = Clock::now();
            JsonValue state = structured(mcp.call(call_line(++id, "apply_edits", arguments)));
            edit_calls.push_back(ms_since(start));
            if (state.is_null()) {
              failed = true;
              // Without an answer there is no revision for the next edit, so the chain ends here.
              // The failed call's time has already been recorded.
              break;
            }
            revision = *state.find("revision")->as_string();
          }
          // Ends the frame samples before the preview calls, so the printed frame times belong to
          // the state and edit calls alone.
          recording = false;
          for (int i = 0; i < kPreviews; ++i) {
            serial::JsonObject arguments;
            arguments.set("photo_id", 2);
            const auto start = Clock::now();
            if (structured(mcp.call(call_line(++id, "get_preview", arguments))).is_null())
              failed = true;
            preview_calls.push_back(ms_since(start));
          }
          for (int i = 0; i < kPreviews; ++i) {
            const auto start = Clock::now();
            // The same kind of render straight on this thread, without quorl-mcp, the bridge or a
            // frame. The gap between this and the round trip is the cost of the road.
            if (!automation::render_analysis_preview(device, job)) failed = true;
            preview_renders.push_back(ms_since(start));
          }
          // Records a time even when the call fails, so the vectors are never empty when the
          // report takes their maximum; the failure shows in the exit code instead.
          const auto timed_state_call = [&](std::vector<double>& times) {
            const auto start = Clock::now();
            if (structured(mcp.call(call_line(++id, "get_editor_state", serial::JsonObject())))
                    .is_null())
              failed = true;
            times.push_back(ms_since(start));
          };
          // Behind 50 keyless peers trickling a byte a second each.
          const double load_before = thread_cpu_seconds("editor-bridge");
          const auto load_start = Clock::now();
          // Stays set through the idle and flood sections too, so the pump's figures cover all
          // three loads.
          under_load = true;
          {
            Tricklers tricklers(bridge_address, kTricklers);
            // Lets the peers connect and send at least one round of bytes before the first timed
            // call.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            for (int i = 0; i < kCallsBehindTricklers; ++i) {
              timed_state_call(trickled_calls);
              // The pauses spread the 12 calls over at least 8.4 s, so they meet the peers'
              // once-a-second bytes at different moments.
              std::this_thread::sleep_for(std::chrono::milliseconds(700));
            }
            trickler_connections = tricklers.connections();
          }
          // CPU seconds over elapsed seconds: 0.2 s of work in 10 s gives 0.02, printed as 2.0 %.
          // It is read after the block above has closed the peers, so their disconnection is
          // included.
          trickle_cpu = (thread_cpu_seconds("editor-bridge") - load_before) /
                        (ms_since(load_start) / 1000);
          // Behind 1,000 peers connected at once that send nothing.
          const double idle_before = thread_cpu_seconds("editor-bridge");
          const auto idle_start = Clock::now();
          for (int round = 0; round < kIdleRounds; ++round) {
            std::vector<int> idle;
            for (int i = 0; i < kIdlePeers; ++i) {
              const int fd = connect_peer(bridge_address);
              // A connect that fails, for example at the process's limit on open files, is left
              // out here and shows up in the reported count.
              if (fd >= 0) idle.push_back(fd);
            }
            idle_connected = std::min<int>(idle_connected, static_cast<int>(idle.size()));
            // Timed right after the connects, while the bridge may still be taking the new
            // connections in.
            timed_state_call(idle_calls);
            // Held a while longer, as a peer that keeps its connection would.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            for (int fd : idle) ::close(fd);
          }
          idle_cpu = (thread_cpu_seconds("editor-bridge") - idle_before) /
                     (ms_since(idle_start) / 1000);
          // One peer connecting and closing as fast as it can.
          {
            std::atomic<bool> flooding{true};
            std::atomic<long> floods{0};
            std::thread flood([&] {
              while (flooding) {
                const int fd = connect_peer(bridge_address);
                if (fd >= 0) ::close(fd);
                // Counts attempts, whether or not they connected.
                ++floods;
              }
            });
            // Half a second for the flood to reach its pace; the baselines for CPU time and rate
            // are taken after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double before = thread_cpu_seconds("editor-bridge");
            const auto start = Clock::now();
            const long floods_before = floods;
            for (int i = 0; i < 5; ++i) {
              timed_state_call(flood_calls);
              std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            flood_cpu = (thread_cpu_seconds("editor-bridge") - before) / (ms_since(start) / 1000);
            flood_rate = (floods - floods_before) / (ms_since(start) / 1000);
            // The flood thread refers to the two atomics of this block, so it has to be joined
            // before they go out of scope.
            flooding = false;
            flood.join();
          }
          under_load = false;
          // quorl-mcp is shut down while the editor still runs, and the window is told to close
          // after that.
          mcp.finish();
          done = true;
          // Must come after done is set: this wakes the idle window for the one frame that sees
          // the flag.
          repaint.request_repaint();
        });
        auto studio = std::make_unique<StudioShellApp>(std::move(app));
        return std::unique_ptr<shell::App>(
            std::make_unique<Driver>(std::move(studio), done, mutex, frames, recording));
      });
  // Comes before any result is read, also when the editor failed. A thread still joinable at its
  // destruction would end the program, and the thread does not exist if the creation callback
  // failed early.
  if (host.joinable()) host.join();
  std::remove(options.storage_file->c_str());
  if (!result) {
    std::fprintf(stderr, "bench_bridge: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("Editor bridge, through quorl-mcp into the running editor's frame and back:\n");
  print("get_editor_state round trip", state_calls);
  print("apply_edits round trip", edit_calls);
  print("editor frames during those calls", frames);
  std::printf("Assistant preview of a 24 MP photo (4096 x 2731 preview, 640 x 427 out):\n");
  print("get_preview round trip", preview_calls);
  print("render_analysis_preview alone", preview_renders);
  std::printf("Behind %d keyless peers trickling a byte a second (%d connections in all):\n",
              kTricklers, trickler_connections);
  print("get_editor_state round trip", trickled_calls);
  std::printf("  \"editor-bridge\" thread meanwhile: %.1f %% of a core\n", trickle_cpu * 100);
  std::printf("Behind %d keyless peers connected at once, idle (%d rounds, %d connected):\n",
              kIdlePeers, kIdleRounds, idle_connected);
  print("get_editor_state round trip", idle_calls);
  std::printf("  \"editor-bridge\" thread meanwhile: %.1f %% of a core\n", idle_cpu * 100);
  std::printf("Behind one peer connecting and closing as fast as it can (%.0f a second):\n",
              flood_rate);
  print("get_editor_state round trip", flood_calls);
  std::printf("  \"editor-bridge\" thread meanwhile: %.1f %% of a core\n", flood_cpu * 100);
  // The 2.5 s goal is judged on the trickling and idle peers. The flood is printed for comparison
  // and stays out of this maximum and of the CPU verdict below.
  std::vector<double> behind = trickled_calls;
  behind.insert(behind.end(), idle_calls.begin(), idle_calls.end());
  const double worst = *std::max_element(behind.begin(), behind.end());
  // The verdicts printed here and below are information for the reader; they do not change the
  // exit code.
  std::printf("  worst %.0f ms behind peers: %s (goal 2500 ms)\n", worst,
              worst <= 2500 ? "ok" : "SLOW");
  print("bridge pump per frame meanwhile", pump_times);
  const double pump_worst = *std::max_element(pump_times.begin(), pump_times.end());
  std::printf("  worst %.2f ms: %s (goal 2 ms)\n", pump_worst, pump_worst <= 2.0 ? "ok" : "SLOW");
  const double cpu_worst = std::max(trickle_cpu, idle_cpu) * 100;
  std::printf("  \"editor-bridge\" at most %.1f %% of a core: %s (goal a few percent)\n", cpu_worst,
              cpu_worst <= 5 ? "ok" : "HIGH");

  // A bridge that answers a byte every 3 s, through quorl-mcp.
  {
    // The answer is 14 bytes long with its newline, so 13 gaps of 3 s make the 39 s printed below.
    // Since a byte keeps arriving, a time-out that restarts with every byte would not fire; it
    // takes a limit on the whole answer.
    mcp::testing::TestBridge slow(
        mcp::testing::trickle_answer("{\"abcdefg\":1}\n", std::chrono::seconds(3)));
    mcp::testing::McpProcess mcp(
        mcp::testing::mcp_binary(),
        {{"QUORL_BRIDGE_ADDR", slow.address()}, {"QUORL_BRIDGE_TOKEN", mcp::testing::kTestToken}});
    mcp.call(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    const auto start = Clock::now();
    // Sent and read separately to give the read its own 90 s limit. That is longer than the 39 s
    // answer, so a quorl-mcp that waited it out would still be measured.
    mcp.send(call_line(1, "undo", serial::JsonObject()) + "\n");
    const auto answer = mcp.read_line(std::chrono::seconds(90));
    const double seconds = ms_since(start) / 1000;
    // A quick failure for some other reason does not count: the answer has to carry the time-out's
    // own text. The verdict then allows half a second over the 20 s.
    const bool timed_out = answer && answer->find("Connection timed out") != std::string::npos;
    std::printf("A bridge answering a byte every 3 s (its whole answer in 39 s):\n");
    std::printf("  call failed after %.2f s%s: %s (goal within 20 s)\n", seconds,
                timed_out ? " with \"Connection timed out\"" : " WITHOUT the time-out",
                timed_out && seconds <= 20.5 ? "ok" : "SLOW");
    mcp.finish();
  }
  std::printf("Load average: %s at the start, %s at the end\n", load_at_start.c_str(),
              load_average().c_str());
  // Set by any failed call or direct render in the editor sections. It is checked last so that the
  // figures are printed even then.
  if (failed) {
    std::fprintf(stderr, "bench_bridge: a call failed\n");
    return 1;
  }
  return 0;
}
