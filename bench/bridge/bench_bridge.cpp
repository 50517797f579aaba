// The assistant's road through the running editor: tools/call from an MCP
// client through quorl-mcp and the editor bridge into the editor's frame and
// back, with the window idle between calls and woken by each one; the
// longest frame while the calls arrive; and the assistant preview of a
// 24-megapixel photo (its 4096 x 2731 cached preview) on the GPU device.
// Then get_editor_state behind a keyless client that trickles one byte
// every 1.9 s at the one-at-a-time listener (goal: answered within 4.5 s at
// worst), with the frame's bridge pump timed alone (goal: under 2 ms).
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
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/preview/preview.h"
#include "mcp_process.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"
#include "shell/shell.h"
#include "studio/studio.h"
#include "ui/assistant/assistant.h"

namespace {

using namespace quorl;
using Clock = std::chrono::steady_clock;
using serial::JsonValue;

constexpr int kCalls = 100;
constexpr int kPreviews = 10;
constexpr int kTrickled = 3;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p99, max;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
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
  photo.id = app.library.next_id++;
  photo.path = "/bench/photo-" + std::to_string(photo.id) + ".jpg";
  reconcile_history(photo.history, photo.edits);
  PreviewImage preview;
  preview.info.path = photo.path;
  preview.info.source_size = {width * 6000 / 4096, height * 6000 / 4096};
  preview.info.preview_size = {width, height};
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &(*pixels)[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>((x / 64 + y / 64) % 2 ? 200 : 60);
      p[3] = 255;
    }
  }
  preview.pixels = std::move(pixels);
  app.photo_media[photo.id] = preview.info;
  const std::uint64_t bytes = preview.pixels->size();
  insert_preview(app.preview_cache, photo.id, std::move(preview), bytes);
  const PhotoId id = photo.id;
  app.library.photos.push_back(std::move(photo));
  if (!app.library.active)
    select_photo(app.library, id, false, false, collect_photo_ids(app.library));
}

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
      std::lock_guard lock(mutex_);
      frames_.push_back(ms_since(start));
    }
    if (done_) frame.close();
  }

 private:
  std::unique_ptr<StudioShellApp> studio_;
  std::atomic<bool>& done_;
  std::mutex& mutex_;
  std::vector<double>& frames_;
  std::atomic<bool>& recording_;
};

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
  if (!result.find("isError") || *result.find("isError") != JsonValue(false)) return JsonValue();
  return *result.find("structuredContent");
}

// The bridge pump of each frame while a client trickles, timed alone.
std::mutex pump_mutex;
std::vector<double> pump_times;
std::atomic<bool> trickling{false};

void timed_pump(StudioApp& app) {
  const auto start = Clock::now();
  serve_bridge_requests(app);
  const double ms = ms_since(start);
  if (!trickling) return;
  std::lock_guard lock(pump_mutex);
  pump_times.push_back(ms);
}

// A local process without the key: connects and sends one byte every 1.9 s,
// before and after the editor's answer, until the editor cuts it off.
void trickle(const std::string& address, std::atomic<bool>& connected) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    connected = true;
    for (int i = 0; i < 30; ++i) {
      if (::send(fd, "{", 1, MSG_NOSIGNAL) != 1) break;
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 1900) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) break;
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1900));
      }
    }
  }
  connected = true;
  ::close(fd);
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_bridge needs a display: xvfb-run -a %s\n", "bench_bridge");
    return 2;
  }
  shell::NativeOptions options;
  options.inner_width = 1280;
  options.inner_height = 800;
  options.storage_file = "/tmp/quorl-bench-bridge-" + std::to_string(::getpid()) + ".sqlite3";
  std::atomic<bool> done{false}, recording{false};
  std::mutex mutex;
  std::vector<double> frames;
  std::vector<double> state_calls, edit_calls, preview_calls, preview_renders, trickled_calls;
  std::string bridge_address;
  bool failed = false;
  std::thread host;

  auto result = shell::run_native(
      "quorl", options,
      [&](shell::CreationContext& context) -> Result<std::unique_ptr<shell::App>> {
        QUORL_TRY(app, new_studio_app(context, LaunchOptions{}));
        add_photo(*app, 1800, 1200);
        add_photo(*app, 4096, 2731);  // a 24 MP photo's cached preview
        QUORL_TRY(config, prepare_mcp_connection(*app, context.render->device));
        app->serve_bridge = &timed_pump;
        bridge_address = app->bridge->address;
        const JsonValue& server = *config.find("mcpServers")->find("quorl");
        std::map<std::string, std::string> env;
        for (const auto& member : *server.find("env")->as_object())
          env[member.key] = *member.value.as_string();
        // The job the preview worker would render for the large photo.
        automation::PreviewJob job;
        job.preview = *touch_preview(app->preview_cache, 2);
        job.state.set("view", "develop");
        host = std::thread([&, command = mcp::testing::mcp_binary(), env, job,
                            device = context.render->device, repaint = context.repainter] {
          mcp::testing::McpProcess mcp(command, env);
          int id = 0;
          if (!mcp.call(
                  R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"))
            failed = true;
          recording = true;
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
            arguments.set("expected_revision", revision);
            serial::JsonObject patch;
            patch.set("exposure", 0.01 * (i % 50));
            arguments.set("patch", std::move(patch));
            const auto start = Clock::now();
            JsonValue state = structured(mcp.call(call_line(++id, "apply_edits", arguments)));
            edit_calls.push_back(ms_since(start));
            if (state.is_null()) {
              failed = true;
              break;
            }
            revision = *state.find("revision")->as_string();
          }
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
            if (!automation::render_analysis_preview(device, job)) failed = true;
            preview_renders.push_back(ms_since(start));
          }
          // Behind a trickling keyless client, one call at a time.
          trickling = true;
          for (int i = 0; i < kTrickled; ++i) {
            std::atomic<bool> connected{false};
            std::thread slow(trickle, bridge_address, std::ref(connected));
            while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto start = Clock::now();
            if (structured(mcp.call(call_line(++id, "get_editor_state", serial::JsonObject())))
                    .is_null())
              failed = true;
            trickled_calls.push_back(ms_since(start));
            slow.join();
          }
          trickling = false;
          mcp.finish();
          done = true;
          repaint.request_repaint();
        });
        auto studio = std::make_unique<StudioShellApp>(std::move(app));
        return std::unique_ptr<shell::App>(
            std::make_unique<Driver>(std::move(studio), done, mutex, frames, recording));
      });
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
  std::printf("Behind a keyless client trickling a byte every 1.9 s:\n");
  print("get_editor_state round trip", trickled_calls);
  const double worst = *std::max_element(trickled_calls.begin(), trickled_calls.end());
  std::printf("  worst %.0f ms: %s (goal 4500 ms)\n", worst, worst <= 4500 ? "ok" : "SLOW");
  print("bridge pump per frame meanwhile", pump_times);
  const double pump_worst = *std::max_element(pump_times.begin(), pump_times.end());
  std::printf("  worst %.2f ms: %s (goal 2 ms)\n", pump_worst, pump_worst <= 2.0 ? "ok" : "SLOW");
  if (failed) {
    std::fprintf(stderr, "bench_bridge: a call failed\n");
    return 1;
  }
  return 0;
}
