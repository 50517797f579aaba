// Round-trip time of tools/call through quorl-mcp to a loopback bridge that
// answers at once, against the same call made straight to the bridge; the
// difference is what quorl-mcp adds. Prints median and 99th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mcp_process.h"
#include "mcp_server/bridge_client.h"
#include "serial/json_reader.h"
#include "test_bridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorl::mcp;

constexpr int kCalls = 1000;
constexpr int kWarmUp = 50;

struct Figures {
  double median_us;
  double p99_us;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.99)};
}

template <class Call>
double time_call(Call&& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main() {
  // A typical small answer: the success form of a short state record.
  const std::string answer =
      R"({"content":[{"text":"{\"photo_id\":1,\"revision\":\"r7\"}","type":"text"}],"isError":false,"structuredContent":{"photo_id":1,"revision":"r7"}})"
      "\n";
  testing::TestBridge bridge(testing::answer_with(answer));
  auto config = validate_bridge_config(bridge.address(), testing::kTestToken);
  if (!config) {
    std::fprintf(stderr, "bench_mcp: %s\n", config.error().c_str());
    return 1;
  }
  const auto arguments = *quorl::serial::parse_json(R"({"photo_id":1})");

  bool failed = false;
  const auto direct_call = [&] {
    if (!send_wire_request(*config, "get_editor_state", arguments)) failed = true;
  };
  testing::McpProcess mcp(testing::mcp_binary(), {{"QUORL_BRIDGE_ADDR", bridge.address()},
                                                  {"QUORL_BRIDGE_TOKEN", testing::kTestToken}});
  if (!mcp.call(
          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"))
    failed = true;
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_editor_state","arguments":{"photo_id":1}}})";
  const auto through_call = [&] {
    const auto line = mcp.call(request);
    if (!line || line->find("\"isError\":false") == std::string::npos) failed = true;
  };

  // Direct and forwarded calls alternate, so both meet the same machine load
  // and each pair's difference is what quorl-mcp adds to that call.
  for (int i = 0; i < kWarmUp; ++i) {
    direct_call();
    through_call();
  }
  std::vector<double> direct_samples, through_samples, added_samples;
  for (int i = 0; i < kCalls; ++i) {
    direct_samples.push_back(time_call(direct_call));
    through_samples.push_back(time_call(through_call));
    added_samples.push_back(through_samples.back() - direct_samples.back());
  }
  mcp.finish();
  const auto direct = figures(direct_samples);
  const auto through = figures(through_samples);
  const auto added = figures(added_samples);
  if (failed) {
    std::fprintf(stderr, "bench_mcp: a call failed\n");
    return 1;
  }

  std::printf("tools/call round trip over %d calls (microseconds)\n", kCalls);
  std::printf("  direct bridge call:   median %8.1f   p99 %8.1f\n", direct.median_us,
              direct.p99_us);
  std::printf("  through quorl-mcp:    median %8.1f   p99 %8.1f\n", through.median_us,
              through.p99_us);
  std::printf("  added by quorl-mcp:   median %8.1f   p99 %8.1f   (per pair of calls)\n",
              added.median_us, added.p99_us);
  return 0;
}
