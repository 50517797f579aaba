/*
 * Runs the media worker on a real background thread and checks what comes back through its
 * channels. A test spawns the worker with a set of services, sends requests through the handle,
 * and then polls for events as the UI thread would, with a time limit so that a silent worker
 * fails the test instead of hanging it. Most tests use a fake loader that picks its outcome from
 * the file name, and scripted dialogs that replay prepared answers; two use the default services
 * on real paths. The fake's call log is shared with the worker thread, so it is read under its
 * mutex.
 */
#include "media_worker/media_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "export/encode.h"
#include "tests/support/scratch.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The hook runs on the worker thread while the test reads the count on its own, hence the atomic.
class CountingRepaint final : public RepaintHook {
 public:
  void request_repaint() override { ++count; }
  std::atomic<int> count{0};
};

// Waits (bounded) for the next event the way the UI thread would see it,
// polling without blocking.
std::optional<MediaEvent> next_event(MediaWorker& worker) {
  // The steady clock keeps the ten-second limit independent of changes to the system time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto event = poll_media_event(worker)) return event;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An empty result means the time ran out, so callers assert on it before they dereference the
  // event.
  return std::nullopt;
}

// A loader that answers by path: "fail*" fails, "throw*" throws, anything
// else yields a 2 x 1 preview; it records the limits it was given.
struct FakeLoader {
  // The mutex and the log are held by shared_ptr because the services copy those pointers into a
  // closure used by the worker thread, which may still be running when this object is destroyed.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::string, std::uint32_t>>> calls =
      std::make_shared<std::vector<std::pair<std::string, std::uint32_t>>>();

  // Builds the three services in order: the dialogs, the preview loader and the thumbnail maker.
  // The method can be const because it only copies the shared pointers; the log they point to
  // still changes.
  MediaServices services(std::shared_ptr<FileDialogs> dialogs) const {
    auto m = mutex;
    auto c = calls;
    return MediaServices{std::move(dialogs),
                         [m, c](const fs::path& path, std::uint32_t limit) -> Result<PreviewImage> {
                           {
                             // The lock covers only the log entry and is released before any
                             // failure or throw. Logging comes first, so failing loads are
                             // recorded too.
                             std::lock_guard lock(*m);
                             c->emplace_back(path.string(), limit);
                           }
                           const std::string name = path.filename().string();
                           if (name.starts_with("fail")) return fail("Unsupported image format");
                           // This matches the start of the name only, so "thumbthrow.png" passes
                           // the loader and throws later, in the thumbnail maker.
                           if (name.starts_with("throw"))
                             throw std::runtime_error("decoder internals");
                           PreviewImage preview;
                           preview.info.path = path;
                           preview.info.preview_size = {2, 1};
                           // Eight bytes are 2 x 1 pixels of four channels each.
                           preview.pixels =
                               std::make_shared<const std::vector<std::uint8_t>>(8, 255);
                           return preview;
                         },
                         [](const PreviewImage& preview) {
                           if (preview.info.path.filename().string().starts_with("thumbthrow")) {
                             throw std::bad_alloc();
                           }
                           // The two images are filled with different values, 1 for color and 2
                           // for mono, so a test can tell if the worker swaps them.
                           return Thumbnails{ColorImage{2, 1, std::vector<std::uint8_t>(8, 1)},
                                             ColorImage{2, 1, std::vector<std::uint8_t>(8, 2)}};
                         }};
  }
};

TEST(MediaWorkerTest, LoadsAreAnsweredInOrderWithTheirIdsAndRepaints) {
  auto repaint = std::make_shared<CountingRepaint>();
  FakeLoader loader;
  auto worker =
      spawn_media_worker(repaint, 16384, loader.services(std::make_shared<ScriptedDialogs>()));
  ASSERT_TRUE(worker) << worker.error();

  // Sent at once, without waiting for answers in between.
  ASSERT_TRUE(send_media_request(*worker, {MediaRequest::Load{"/p/a.jpg", 7, false}}));
  ASSERT_TRUE(send_media_request(*worker, {MediaRequest::Load{"/p/fail.jpg", 8, true}}));
  ASSERT_TRUE(send_media_request(*worker, {MediaRequest::Load{"/p/c.jpg", 9, true}}));
  // The flag is already set by sending and does not depend on an answer having arrived.
  EXPECT_TRUE(worker->pending);

  auto first = next_event(*worker);
  auto second = next_event(*worker);
  auto third = next_event(*worker);
  // All three are checked together before any is dereferenced, because a timed-out wait returns an
  // empty optional.
  ASSERT_TRUE(first && second && third);

  const auto& a = std::get<MediaEvent::Loaded>(first->value);
  EXPECT_EQ(a.id, 7u);
  EXPECT_FALSE(a.thumbnail_only);
  EXPECT_EQ(a.preview.info.path, fs::path("/p/a.jpg"));
  EXPECT_EQ(a.thumbnail.rgba, std::vector<std::uint8_t>(8, 1));
  EXPECT_EQ(a.thumbnail_mono.rgba, std::vector<std::uint8_t>(8, 2));

  // A failed load still takes its place in the sequence, so the second event belongs to id 8 and
  // the third request is answered after it.
  const auto& b = std::get<MediaEvent::Failed>(second->value);
  EXPECT_EQ(b.id, std::optional<std::uint64_t>(8));
  EXPECT_EQ(b.message, "Unsupported image format");
  EXPECT_TRUE(b.thumbnail_only) << "the UI keeps a failed thumbnail apart from a failed preview";

  const auto& c = std::get<MediaEvent::Loaded>(third->value);
  EXPECT_EQ(c.id, 9u);
  EXPECT_TRUE(c.thumbnail_only);

  // Thumbnail-only loads ask for at most 256 pixels.
  std::lock_guard lock(*loader.mutex);
  // The full limit of 16384 reaches the loader only for the first request; the other two set the
  // thumbnail flag and get min(16384, 256) = 256.
  EXPECT_THAT(*loader.calls, ElementsAre(std::pair<std::string, std::uint32_t>{"/p/a.jpg", 16384},
                                         std::pair<std::string, std::uint32_t>{"/p/fail.jpg", 256},
                                         std::pair<std::string, std::uint32_t>{"/p/c.jpg", 256}));
  // The repaint follows each send, so the last one may still be on its way.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (repaint->count.load() < 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(repaint->count.load(), 3);
  // Three requests gave three events, so a further poll finds nothing and the worker is no longer
  // awaited.
  EXPECT_FALSE(poll_media_event(*worker));
  EXPECT_FALSE(worker->pending);
}

TEST(MediaWorkerTest, FaultsBecomeTheDecoderMessageAndTheWorkerGoesOn) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FakeLoader loader;
  // The null hook shows that a worker can run without anyone to repaint. The limit of 100 is
  // chosen below 256 for the last check of this test.
  auto worker = spawn_media_worker(nullptr, 100, loader.services(dialogs));
  ASSERT_TRUE(worker);

  struct Case {
    const char* path;
    std::uint64_t id;
  };
  // The first path throws in the loader and the second in the thumbnail maker, with different
  // exception types. The second request also proves that the thread survived the first exception.
  for (const Case& c : {Case{"/p/throw.tif", 1}, Case{"/p/thumbthrow.png", 2}}) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(send_media_request(*worker, {MediaRequest::Load{c.path, c.id, false}}));
    auto event = next_event(*worker);
    ASSERT_TRUE(event);
    const auto& failed = std::get<MediaEvent::Failed>(event->value);
    EXPECT_EQ(failed.id, std::optional<std::uint64_t>(c.id));
    // The text of the exception, such as "decoder internals", does not reach the event; both
    // faults give the same fixed message.
    EXPECT_EQ(failed.message, "Image decoder could not process this file");
  }
  // A limit below 256 is kept for thumbnail-only loads.
  ASSERT_TRUE(send_media_request(*worker, {MediaRequest::Load{"/p/ok.jpg", 3, true}}));
  auto event = next_event(*worker);
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<MediaEvent::Loaded>(event->value).id, 3u);
  std::lock_guard lock(*loader.mutex);
  // The newest log entry is the thumbnail-only load, and min(100, 256) = 100.
  EXPECT_EQ(loader.calls->back().second, 100u);
}

TEST(MediaWorkerTest, ImportDialogAnswers) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  // The answers are queued in the order they will be used: a choice, a cancelled dialog and a
  // dialog that could not be opened.
  dialogs->push_open_answer(std::optional<Paths>(Paths{"/p/b.CR3", "/p/a.jpg"}));
  dialogs->push_open_answer(std::optional<Paths>());
  dialogs->push_open_answer(fail("No file dialog is available; install zenity or kdialog"));
  FakeLoader loader;
  auto worker = spawn_media_worker(nullptr, 4096, loader.services(dialogs));
  ASSERT_TRUE(worker);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_media_request(*worker, {MediaRequest::PickFiles{}}));
  auto chosen = next_event(*worker);
  auto cancelled = next_event(*worker);
  auto broken = next_event(*worker);
  ASSERT_TRUE(chosen && cancelled && broken);
  EXPECT_THAT(std::get<MediaEvent::Picked>(chosen->value).paths,
              ElementsAre(fs::path("/p/b.CR3"), fs::path("/p/a.jpg")));
  // A cancelled dialog still produces an event, with an empty list, so the UI learns that the wait
  // is over.
  EXPECT_TRUE(std::get<MediaEvent::Picked>(cancelled->value).paths.empty());
  const auto& failed = std::get<MediaEvent::Failed>(broken->value);
  // A pick request carries no id, so its failure has none either; a failed load does name its id.
  EXPECT_FALSE(failed.id);
  EXPECT_EQ(failed.message, "No file dialog is available; install zenity or kdialog");

  const auto requests = dialogs->open_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].title, "Add photos");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "Photos / Camera RAW");
  EXPECT_THAT(requests[0].filters[0].extensions,
              ElementsAre("arw", "sr2", "srf", "cr2", "cr3", "crw", "dng", "jpg", "jpeg", "tif",
                          "tiff", "png"));
}

TEST(MediaWorkerTest, StoppedWorkerIsReportedOnceAndOnlyWhenAwaited) {
  // The two runs differ only in whether an answer was awaited when the thread ended.
  for (bool was_pending : {true, false}) {
    SCOPED_TRACE(was_pending);
    // A worker whose thread has ended: its ends of both channels are gone.
    auto [request_sender, request_receiver] = make_channel<MediaRequest>();
    auto [event_sender, event_receiver] = make_channel<MediaEvent>();
    // The handle is put together by hand from one end of each channel, so the test can close the
    // other ends without a real thread.
    MediaWorker worker{std::move(request_sender), std::move(event_receiver), was_pending};
    { auto gone = std::move(request_receiver); }
    { auto gone = std::move(event_sender); }

    auto sent = send_media_request(worker, {MediaRequest::PickFiles{}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Library worker unavailable: sending on a closed channel");
    // A refused send leaves the flag as it was: it neither starts a wait nor ends one.
    EXPECT_EQ(worker.pending, was_pending);

    // With a wait open, the first poll turns the closed channel into one failure and clears the
    // flag, so the second poll stays silent. Without a wait, the closed channel is never reported.
    auto event = poll_media_event(worker);
    if (was_pending) {
      ASSERT_TRUE(event);
      const auto& failed = std::get<MediaEvent::Failed>(event->value);
      EXPECT_FALSE(failed.id);
      EXPECT_EQ(failed.message, "Library worker disconnected");
    } else {
      EXPECT_FALSE(event);
    }
    EXPECT_FALSE(poll_media_event(worker));
    EXPECT_FALSE(worker.pending);
  }
}

TEST(MediaWorkerTest, DroppingTheHandleEndsTheThread) {
  auto repaint = std::make_shared<CountingRepaint>();
  FakeLoader loader;
  // Watches the hook without owning it. The shared pointer is moved into the worker below, since a
  // copy kept here would stop the watch from ever expiring.
  std::weak_ptr<CountingRepaint> watch = repaint;
  {
    auto worker = spawn_media_worker(std::move(repaint), 64,
                                     loader.services(std::make_shared<ScriptedDialogs>()));
    ASSERT_TRUE(worker);
  }
  // The thread holds the last reference to the hook until it returns.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The handle is gone at the end of the block above, but the thread finishes in its own time, so
  // the test polls until the hook is released.
  while (!watch.expired() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watch.expired());
}

// Uses the default services to check that the system's own error text reaches the event along with
// the request's id.
TEST(MediaWorkerTest, RealLoaderReportsAMissingFileWithItsId) {
  auto worker = spawn_media_worker(nullptr, 4096,
                                   default_media_services(std::make_shared<ScriptedDialogs>()));
  ASSERT_TRUE(worker);
  ASSERT_TRUE(send_media_request(*worker, {MediaRequest::Load{"/nonexistent/x.jpg", 42, false}}));
  auto event = next_event(*worker);
  ASSERT_TRUE(event);
  const auto& failed = std::get<MediaEvent::Failed>(event->value);
  EXPECT_EQ(failed.id, std::optional<std::uint64_t>(42));
  EXPECT_EQ(failed.message, "Cannot inspect source: No such file or directory");
}

TEST(MediaWorkerTest, ThumbnailOnlyLoadsStayThumbnailSized) {
  // A 6000 x 4000 photo: 256 x 170 for the library grid alone, 4096 x 2730
  // when it is shown (limit 16,384), with 256 x 171 thumbnails made from it.
  std::string pattern = quorl::test::temp_pattern("quorl-media-worker");
  // mkdtemp replaces the end of the pattern in place with the name it created, so the string must
  // be writable and is the directory's path only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path photo = dir / "big.jpg";
  {
    // Three bytes per pixel, 72,000,000 in all, of one even gray.
    RenderedImage image{6000, 4000, std::vector<std::uint8_t>(std::size_t{6000} * 4000 * 3, 128)};
    struct FileSink final : ByteSink {
      std::ofstream out;
      Result<void> write(const std::uint8_t* d, std::size_t n) override {
        out.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
        return {};
      }
    } sink;
    // The stream belongs to the sink, so leaving the block closes it and flushes the file before
    // the worker reads it.
    sink.out.open(photo, std::ios::binary);
    ASSERT_TRUE(encode_jpeg(image, 80, sink));
  }

  auto worker = spawn_media_worker(nullptr, 16384,
                                   default_media_services(std::make_shared<ScriptedDialogs>()));
  ASSERT_TRUE(worker);
  ASSERT_TRUE(send_media_request(*worker, {MediaRequest::Load{photo, 1, true}}));
  ASSERT_TRUE(send_media_request(*worker, {MediaRequest::Load{photo, 2, false}}));
  auto small = next_event(*worker);
  auto shown = next_event(*worker);
  // The directory goes only after both answers are in, because the loads read the photo, and
  // before the assertion, which would return early and leave it behind.
  fs::remove_all(dir);
  ASSERT_TRUE(small && shown);

  const auto& a = std::get<MediaEvent::Loaded>(small->value);
  // 4000 x 256 / 6000 is 170.67, and the preview cuts the fraction off.
  EXPECT_EQ(a.preview.info.preview_size, (ImageSize{256, 170}));
  EXPECT_EQ(a.preview.info.source_size, (ImageSize{6000, 4000}));
  EXPECT_EQ(a.thumbnail.width, 256u);
  EXPECT_EQ(a.thumbnail.height, 170u);
  const auto& b = std::get<MediaEvent::Loaded>(shown->value);
  EXPECT_EQ(b.preview.info.preview_size, (ImageSize{4096, 2730}));
  EXPECT_EQ(b.thumbnail.width, 256u);
  // This thumbnail is made from the 4096 x 2730 preview: 2730 x 256 / 4096 is 170.63, which is
  // rounded to 171. Hence the difference of one row from the thumbnail-only load.
  EXPECT_EQ(b.thumbnail.height, 171u);
  EXPECT_EQ(b.thumbnail_mono.height, 171u);
}

}  // namespace
}  // namespace quorl
