// The frame's bridge pump: how many calls a frame takes, expired calls,
// the two answer forms, and the preparation of preview jobs. The test holds
// the far ends of the bridge's channels in place of its threads.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "automation/bridge/bridge.h"
#include "automation/protocol/wire.h"
#include "fixtures.h"
#include "tests/support/results.h"
#include "ui/assistant/assistant.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;
using automation::BridgeRequest;
using automation::PreviewJob;
using serial::JsonValue;
using test::app_with_photos;
using test::json;
using test::with_revision;

// The bridge as the pump sees it, with the test holding the thread ends.
struct FakeBridge {
  Sender<BridgeRequest> calls;
  Receiver<PreviewJob> jobs;

  // Queues a call as the bridge thread would and returns the end on which its answer arrives.
  // Nothing runs until the test pumps. Dropping the returned receiver is how a test plays a client
  // that stopped waiting.
  Receiver<JsonValue> call(std::string name, JsonValue arguments,
                           MonotonicClock::time_point deadline) {
    // One slot is enough for the single answer, and it lets the pump leave that answer there
    // before the test comes to read it.
    auto [reply, answer] = make_channel<JsonValue>(1);
    EXPECT_EQ(calls.try_send({std::move(name), std::move(arguments), std::move(reply), deadline}),
              ChannelStatus::Ok);
    return std::move(answer);
  }
};

// Puts one end of each channel into the app and hands the other ends to the test. The app must
// have its bridge before a test pumps it or touches the busy flag, and the returned FakeBridge has
// to stay alive for as long as the far ends should count as present.
FakeBridge attach_bridge(StudioApp& app) {
  auto [calls, requests] = make_channel<BridgeRequest>(automation::BRIDGE_QUEUE_CAPACITY);
  auto [jobs, job_queue] = make_channel<PreviewJob>(1);
  automation::BridgeHandle handle;
  handle.requests = std::move(requests);
  // The busy flag starts false, meaning no preview is under way.
  handle.preview = {std::move(jobs), std::make_shared<std::atomic<bool>>(false)};
  app.bridge = std::move(handle);
  return {std::move(calls), std::move(job_queue)};
}

// Far enough ahead that calls made with it do not expire while the tests run.
const auto kLater = MonotonicClock::now() + 1h;

TEST(BridgePump, TakesAtMostTwoCallsAFrame) {
  StudioApp app = app_with_photos(1);
  FakeBridge bridge = attach_bridge(app);
  std::vector<Receiver<JsonValue>> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(bridge.call("list_photos", json("{}"), kLater));

  pump_bridge_requests(app, MonotonicClock::now());
  EXPECT_TRUE(answers[0].try_receive());
  EXPECT_TRUE(answers[1].try_receive());
  // A failed receive alone would not tell a call still in the queue from one whose reply end was
  // dropped, so the status is read too.
  ChannelStatus third;
  EXPECT_FALSE(answers[2].try_receive(&third));
  EXPECT_EQ(third, ChannelStatus::Empty) << "still waiting, not dropped";

  pump_bridge_requests(app, MonotonicClock::now());
  auto last = answers[2].try_receive();
  ASSERT_TRUE(last);
  // The tool only reads, so running it directly on the same app gives the very result the pump
  // should have wrapped.
  EXPECT_EQ(*last, automation::tool_success_result(
                       quorl::test::value_of(run_assistant_tool(app, "list_photos", json("{}")))));

  // Without a bridge the step does nothing at all.
  app.bridge.reset();
  pump_bridge_requests(app, MonotonicClock::now());
}

// One fixed now serves as both the deadlines' base and the pump's clock, so the boundary is exact:
// a deadline equal to now has expired, and one a nanosecond later has not. The edit carries a
// valid revision, which leaves expiry as the reason the first two calls change nothing.
TEST(BridgePump, ExpiredCallsRunNothingAndCountTowardsTheFrame) {
  StudioApp app = app_with_photos(1);
  FakeBridge bridge = attach_bridge(app);
  const auto now = MonotonicClock::now();
  const JsonValue edit = with_revision(app, 1, R"({"patch":{"exposure":1}})");
  const auto before = test::photo_records(app);

  auto at_deadline = bridge.call("apply_edits", edit, now);
  auto past = bridge.call("apply_edits", edit, now - 20s);
  auto in_time = bridge.call("apply_edits", edit, now + 1ns);
  pump_bridge_requests(app, now);
  const JsonValue expired = automation::tool_error_result(automation::kRequestExpired);
  EXPECT_EQ(at_deadline.try_receive(), expired);
  EXPECT_EQ(past.try_receive(), expired);
  EXPECT_EQ(test::photo_records(app), before);
  EXPECT_FALSE(in_time.try_receive()) << "two were taken, expired ones included";

  pump_bridge_requests(app, now);
  auto applied = in_time.try_receive();
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied->find("isError"), JsonValue(false));
  EXPECT_EQ(app.library.photos[0].edits.exposure, 1.0f);
}

// The first call lacks a revision and is refused. The second is a valid edit whose receiver is
// gone by the time the pump runs, so unchanged records and an empty status show that it was
// skipped rather than applied without an answer.
TEST(BridgePump, AnswersAreToolResultsAndAnAbandonedOneIsDropped) {
  StudioApp app = app_with_photos(1);
  FakeBridge bridge = attach_bridge(app);
  auto refused = bridge.call("apply_edits", json(R"({"patch":{"exposure":1}})"), kLater);
  const auto before = test::photo_records(app);
  {
    // The bridge thread stopped waiting for this one and told its client
    // the call failed: it must not take effect.
    auto abandoned =
        bridge.call("apply_edits", with_revision(app, 1, R"({"patch":{"exposure":2}})"), kLater);
  }
  pump_bridge_requests(app, MonotonicClock::now());
  EXPECT_EQ(refused.try_receive(), automation::tool_error_result(kRevisionConflict));
  EXPECT_EQ(test::photo_records(app), before);
  EXPECT_FALSE(app.status.has_value());

  auto state = bridge.call("get_editor_state", json("{}"), kLater);
  pump_bridge_requests(app, MonotonicClock::now());
  EXPECT_EQ(state.try_receive(), automation::tool_success_result(quorl::test::value_of(
                                     run_assistant_tool(app, "get_editor_state", json("{}")))));
}

// A prepared preview is not answered by the pump. It becomes a job that carries the settings, the
// state, the shared pixels and the reply end, and the answer comes when the worker sends on that
// reply.
TEST(BridgePump, PreparesPreviewJobsForTheWorker) {
  Adjustments edits{};
  edits.exposure = 2.0f;
  edits.crop = {5.0f, 0.1f, 0.1f, 0.5f, 0.5f};
  edits.rotation = 3;
  edits.black_and_white = true;

  // The source view keeps the quarter turns and black and white but drops the exposure and the
  // crop, which stay at their defaults here.
  Adjustments source{};
  source.rotation = 3;
  source.black_and_white = true;
  struct Case {
    const char* arguments;
    const char* view;  // the job's view, or null when refused
    Adjustments settings;
  };
  // A view that is not text, and arguments that are not an object, count as no view given and fall
  // back to develop.
  const std::vector<Case> cases = {
      {"{}", "develop", edits},
      {R"({"view":"develop"})", "develop", edits},
      {R"({"view":5})", "develop", edits},
      {"[1]", "develop", edits},
      {R"({"view":"source"})", "source", source},
  };
  for (const Case& c : cases) {
    StudioApp app = app_with_photos(3);
    app.library.photos[0].edits = edits;
    test::cache_preview(app, 1, 80, 60);
    // Caching photo 2 last puts it at the back of the entries, so photo 1 can only be found there
    // later if preparing the job touched it.
    test::cache_preview(app, 2, 40, 30);  // now the most recently used
    FakeBridge bridge = attach_bridge(app);
    auto answer = bridge.call("get_preview", json(c.arguments), kLater);
    pump_bridge_requests(app, MonotonicClock::now());
    ChannelStatus status;
    EXPECT_FALSE(answer.try_receive(&status)) << c.arguments;
    EXPECT_EQ(status, ChannelStatus::Empty) << c.arguments << ": the worker answers, later";
    auto job = bridge.jobs.try_receive();
    ASSERT_TRUE(job) << c.arguments;
    EXPECT_TRUE(adjustments_equal(job->adjustments, c.settings)) << c.arguments;
    EXPECT_EQ(*job->state.find("view"), JsonValue(c.view)) << c.arguments;
    EXPECT_EQ(*job->state.find("id"), JsonValue(1)) << c.arguments;
    EXPECT_EQ(job->preview.pixels, touch_preview(app.preview_cache, 1)->pixels) << "shared";
    EXPECT_EQ(app.preview_cache.entries.back().photo_id, 1u) << "touched: the most recent";
    EXPECT_TRUE(app.bridge->preview.busy->load());
    // The job's reply reaches the waiting bridge thread.
    job->reply.try_send(json(R"({"isError":false})"));
    EXPECT_TRUE(answer.try_receive()) << c.arguments;
  }
}

// Each refusal is answered in the same pump and leaves the job queue empty. The messages differ by
// cause, so the cases also pin which check speaks.
TEST(BridgePump, RefusesPreviewsItCannotPrepare) {
  struct Case {
    const char* name;
    const char* arguments;
    std::function<void(StudioApp&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"view in capitals", R"({"view":"Develop"})", [](StudioApp&) {},
       "view must be develop or source"},
      {"no preview cached", R"({"photo_id":3})", [](StudioApp&) {},
       "Preview still loading or evicted; select this photo and retry"},
      {"evicted", "{}", [](StudioApp& a) { take_preview(a.preview_cache, 1); },
       "Preview still loading or evicted; select this photo and retry"},
      {"an unknown photo", R"({"photo_id":9})", [](StudioApp&) {}, "Unknown imported photo"},
      {"no photo active", "{}", [](StudioApp& a) { a.library.active.reset(); },
       "Import and select a photo first"},
      {"a bad photo id", R"({"photo_id":true})", [](StudioApp&) {},
       "photo_id must be a positive integer"},
      {"one under way", "{}", [](StudioApp& a) { a.bridge->preview.busy->store(true); },
       automation::kPreviewAlreadyRendering},
  };
  for (const Case& c : cases) {
    StudioApp app = app_with_photos(3);
    test::cache_preview(app, 1, 80, 60);
    FakeBridge bridge = attach_bridge(app);
    // Runs after the bridge is attached, because one case sets the busy flag inside it.
    c.arrange(app);
    auto answer = bridge.call("get_preview", json(c.arguments), kLater);
    pump_bridge_requests(app, MonotonicClock::now());
    EXPECT_EQ(answer.try_receive(), automation::tool_error_result(c.message)) << c.name;
    EXPECT_FALSE(bridge.jobs.try_receive()) << c.name;
  }

  // A worker that is gone: refused, and the next call is not blocked by it.
  StudioApp app = app_with_photos(1);
  test::cache_preview(app, 1, 80, 60);
  FakeBridge bridge = attach_bridge(app);
  { auto gone = std::move(bridge.jobs); }
  // The job receiver was moved into the block above and ended with it, so the pump has a valid
  // preview to send and nobody to take it.
  auto answer = bridge.call("get_preview", json("{}"), kLater);
  pump_bridge_requests(app, MonotonicClock::now());
  EXPECT_EQ(answer.try_receive(),
            automation::tool_error_result(automation::kPreviewWorkerUnavailable));
  // The busy flag has to be down again after the failed send; left up, it would turn each later
  // preview away as already rendering.
  EXPECT_FALSE(app.bridge->preview.busy->load());
}

}  // namespace
}  // namespace quorl
