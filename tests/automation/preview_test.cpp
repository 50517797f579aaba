// The assistant preview: its size, the reduction of a cached preview to
// linear light, the one-job hand-off, and real renders on the machine's
// Vulkan device (lavapipe here) decoded back from their JPEG.
#include "automation/preview/preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "automation/protocol/wire.h"
#include "base/half.h"
#include "color/sampling.h"
#include "gpu_helpers.h"
#include "helpers.h"
#include "image_data.h"
#include "serial/json_writer.h"

namespace quorl::automation {
namespace {

using namespace std::chrono_literals;
using serial::JsonObject;
using serial::JsonValue;

// A preview whose left half is red and right half blue, both pure, so a
// render that turned, cropped or desaturated it shows in the corners.
PreviewImage two_colour_preview(std::uint32_t width, std::uint32_t height, bool hdr = false) {
  PreviewImage preview;
  preview.info.path = "/photos/two-colour.png";
  preview.info.source_size = {width * 3, height * 3};
  preview.info.preview_size = {width, height};
  preview.info.hdr = hdr;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      const float rgb[3] = {left ? 0.8f : 0.02f, 0.02f, left ? 0.02f : 0.8f};
      // Half-float pixels take eight bytes, four channels of two bytes each with the low byte
      // first. The others take four bytes, sRGB-encoded and rounded to nearest, with an opaque
      // alpha of 255.
      if (hdr) {
        for (float c : rgb) {
          const std::uint16_t bits = float_to_half(c);
          pixels->push_back(static_cast<std::uint8_t>(bits & 0xff));
          pixels->push_back(static_cast<std::uint8_t>(bits >> 8));
        }
        const std::uint16_t one = float_to_half(1.0f);
        pixels->push_back(static_cast<std::uint8_t>(one & 0xff));
        pixels->push_back(static_cast<std::uint8_t>(one >> 8));
      } else {
        for (float c : rgb)
          pixels->push_back(static_cast<std::uint8_t>(srgb_encode(c) * 255 + 0.5f));
        pixels->push_back(255);
      }
    }
  }
  preview.pixels = std::move(pixels);
  return preview;
}

// What open_result hands back: the decoded pixels, and a copy of the structured content for checks
// on single fields.
struct Decoded {
  RenderedImage image;
  JsonValue structured;
};

// Checks the result's shape and decodes its JPEG.
Decoded open_result(const JsonValue& result) {
  // Meant for successful results only; the error form fails at the isError check.
  const JsonObject& object = *result.as_object();
  EXPECT_EQ(*object.find("isError"), JsonValue(false));
  const auto& content = *object.find("content")->as_array();
  EXPECT_EQ(content.size(), 2u);
  const JsonValue& structured = *object.find("structuredContent");
  EXPECT_EQ(*content[0].find("type"), JsonValue("text"));
  // The text item must be exactly the serialised structured content, so a client reading either
  // one gets the same facts.
  EXPECT_EQ(*content[0].find("text")->as_string(), serial::write_json(structured));
  EXPECT_EQ(*content[1].find("type"), JsonValue("image"));
  EXPECT_EQ(*content[1].find("mimeType"), JsonValue("image/jpeg"));
  return {test::decode_jpeg_file(testing::decode_base64(*content[1].find("data")->as_string())),
          structured};
}

// Red-dominant, blue-dominant or neither.
char hue_at(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
  // Rows are packed without padding, three bytes per pixel.
  const std::uint8_t* p = &image.rgb[(std::size_t{y} * image.width + x) * 3];
  // The margin of 60 keeps small JPEG colour errors from counting as a hue, so a grey pixel gives
  // '-'.
  if (p[0] > p[2] + 60) return 'r';
  if (p[2] > p[0] + 60) return 'b';
  return '-';
}

TEST(AnalysisPreview, SizeKeepsTheAspectWithinTheLongEdge) {
  struct Case {
    ImageSize preview, expected;
  };
  // The long edge is capped at 640 and the short one scaled and rounded: 4096x2731 gives 2731 *
  // 640 / 4096 = 426.7, so 427. A short edge that would round to zero stays 1, as for 1x5000
  // (0.13), and a preview already within 640 keeps its size.
  const std::vector<Case> cases = {
      {{4096, 2731}, {640, 427}}, {{300, 200}, {300, 200}}, {{1, 5000}, {1, 640}},
      {{5000, 1}, {640, 1}},      {{640, 640}, {640, 640}}, {{1281, 640}, {640, 320}},
      {{2731, 4096}, {427, 640}}, {{641, 100}, {640, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis_preview_size(c.preview.width, c.preview.height), c.expected)
        << c.preview.width << "x" << c.preview.height;
  }
}

TEST(AnalysisPreview, ReductionPointSamplesIntoLinearLight) {
  // Both storage forms must reduce to the same linear values, although one is sRGB-encoded bytes
  // and the other linear half floats.
  for (bool hdr : {false, true}) {
    const PreviewImage preview = two_colour_preview(8, 4, hdr);
    auto reduced = reduce_preview(preview, {3, 2});
    ASSERT_TRUE(reduced) << reduced.error();
    EXPECT_TRUE(reduced->linear);
    EXPECT_EQ(reduced->format, "Analysis preview");
    EXPECT_EQ(reduced->image.layout, PixelLayout::Rgb32F);
    // The sample buffer is counted in bytes: 3 x 2 pixels of three 4-byte floats make 72.
    ASSERT_EQ(reduced->image.samples.size(), 3u * 2 * 3 * sizeof(float));
    std::vector<float> rgb(3 * 2 * 3);
    std::memcpy(rgb.data(), reduced->image.samples.data(), reduced->image.samples.size());
    // Columns sample preview x = 0, 2, 5 (x * 8 / 3): red, red, blue.
    const float tolerance = hdr ? 1e-3f : 2e-3f;
    for (std::size_t row = 0; row < 2; ++row) {
      // A row is three pixels of three floats. p[0] and p[3] are the red of the first two pixels;
      // p[6] and p[8] are the red and blue of the third.
      const float* p = &rgb[row * 9];
      EXPECT_NEAR(p[0], 0.8f, tolerance) << hdr;
      EXPECT_NEAR(p[3], 0.8f, tolerance) << hdr;
      EXPECT_NEAR(p[6], 0.02f, tolerance) << hdr;
      EXPECT_NEAR(p[8], 0.8f, tolerance) << hdr;
    }
  }
  // Claims 8x5 pixels while holding 8x4, so 160 bytes are announced and 128 are there. The
  // reduction has to refuse this before it reads past the end.
  PreviewImage short_buffer = two_colour_preview(8, 4);
  short_buffer.info.preview_size = {8, 5};
  EXPECT_FALSE(reduce_preview(short_buffer, {4, 2}));
}

TEST(AnalysisPreview, AcceptsOneJobAtATime) {
  // The test keeps the receiving end itself and plays the worker, so it decides when a job is
  // taken and when the flag drops.
  auto [sender, receiver] = make_channel<PreviewJob>(1);
  PreviewHandoff handoff{std::move(sender), std::make_shared<std::atomic<bool>>(false)};
  ASSERT_TRUE(queue_preview_job(handoff, PreviewJob{}));
  auto second = queue_preview_job(handoff, PreviewJob{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kPreviewAlreadyRendering);
  EXPECT_TRUE(handoff.busy->load()) << "the flag stays with the job under way";

  // Once the worker has answered and cleared the flag, the next one goes.
  ASSERT_TRUE(receiver.try_receive());
  // Both steps are needed: the channel has a single slot, which the receive above empties, and a
  // raised flag would refuse the job even with the slot free.
  handoff.busy->store(false);
  ASSERT_TRUE(queue_preview_job(handoff, PreviewJob{}));

  // Lowered again so that the refusal below comes from the closed channel and not from the flag.
  handoff.busy->store(false);
  { auto gone = std::move(receiver); }
  // Queuing raises the flag before it finds the worker gone, so a failed hand-off has to lower it
  // again. Otherwise every later request would be told that a preview is rendering.
  auto unavailable = queue_preview_job(handoff, PreviewJob{});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), kPreviewWorkerUnavailable);
  EXPECT_FALSE(handoff.busy->load());
}

// Shares the test device with the render tests. A skip in SetUp also skips the test body, so the
// tests can use device_ without checking it.
class AnalysisRender : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = test::test_device();
    if (!device_) GTEST_SKIP() << "no Vulkan device";
  }
  // The two state entries stand for the editor's state and must come back in the structured
  // content. The reply channel stays unset, which suits direct calls to render_analysis_preview; a
  // job for the worker needs one.
  PreviewJob job(PreviewImage preview, Adjustments settings) {
    PreviewJob j;
    j.preview = std::move(preview);
    j.adjustments = settings;
    j.state.set("id", 7);
    j.state.set("view", "develop");
    return j;
  }
  std::shared_ptr<gpu::Device> device_;
};

TEST_F(AnalysisRender, RendersTheSettingsCropAndTurnsIntoTheImage) {
  Adjustments cropped{};
  cropped.crop = {0.0f, 0.0f, 0.0f, 0.5f, 1.0f};  // the red half alone
  Adjustments turned{};
  turned.rotation = 1;  // clockwise: red on top
  Adjustments grey{};
  grey.black_and_white = true;
  struct Case {
    const char* name;
    PreviewImage preview;
    Adjustments settings;
    std::uint32_t width, height;
    const char* corners;  // top-left, top-right, bottom-left, bottom-right
  };
  // The size is worked out from the whole preview, before the crop: 1200x800 becomes 640x427, and
  // half its width leaves 320x427. Sizing the cropped 600x800 instead would give 480x640. A
  // quarter turn swaps the sides to 427x640.
  const std::vector<Case> cases = {
      {"plain 8-bit", two_colour_preview(1200, 800), {}, 640, 427, "rbrb"},
      {"plain half float", two_colour_preview(1200, 800, true), {}, 640, 427, "rbrb"},
      {"small, not enlarged", two_colour_preview(300, 200), {}, 300, 200, "rbrb"},
      {"cropped", two_colour_preview(1200, 800), cropped, 320, 427, "rrrr"},
      {"turned", two_colour_preview(1200, 800), turned, 427, 640, "rrbb"},
      {"black and white", two_colour_preview(300, 200), grey, 300, 200, "----"},
  };
  for (const Case& c : cases) {
    auto result = render_analysis_preview(device_, job(c.preview, c.settings));
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    const Decoded decoded = open_result(*result);
    EXPECT_EQ(decoded.image.width, c.width) << c.name;
    EXPECT_EQ(decoded.image.height, c.height) << c.name;
    const JsonValue expected_dimensions =
        serial::JsonArray{JsonValue(c.width), JsonValue(c.height)};
    EXPECT_EQ(*decoded.structured.find("analysis_dimensions"), expected_dimensions) << c.name;
    EXPECT_EQ(*decoded.structured.find("id"), JsonValue(7)) << c.name;
    EXPECT_EQ(*decoded.structured.find("view"), JsonValue("develop")) << c.name;
    // Samples lie three pixels in from every edge, so at a width of 640 the columns are 3 and 636.
    const std::uint32_t right = c.width - 4, bottom = c.height - 4;
    const std::string corners = {hue_at(decoded.image, 3, 3), hue_at(decoded.image, right, 3),
                                 hue_at(decoded.image, 3, bottom),
                                 hue_at(decoded.image, right, bottom)};
    EXPECT_EQ(corners, c.corners) << c.name;
  }
}

TEST_F(AnalysisRender, WorkerAnswersEachJobAndEndsWhenItsChannelCloses) {
  auto spawned = spawn_preview_worker(device_);
  ASSERT_TRUE(spawned) << spawned.error();
  // Held in an optional so that reset() below can destroy the hand-off, and with it the sending
  // end, in the middle of the test.
  std::optional<PreviewHandoff> handoff = std::move(*spawned);
  // Counted after the worker has started, so its share is included and a lower count later means
  // that it let go.
  const long shares = device_.use_count();

  // The second round shows that the worker goes on after an answer and takes another job.
  for (int round = 0; round < 2; ++round) {
    auto [reply, answer] = make_channel<JsonValue>(1);
    PreviewJob j = job(two_colour_preview(64, 48), {});
    j.reply = std::move(reply);
    ASSERT_TRUE(queue_preview_job(*handoff, std::move(j))) << round;
    auto result = answer.receive(Deadline::after(60s));
    ASSERT_TRUE(result) << round;
    EXPECT_EQ(open_result(*result).image.width, 64u);
    // A client holding its answer may ask for the next preview at once.
    EXPECT_FALSE(handoff->busy->load()) << "the flag is down before the answer is sent";
  }

  // A renderer failure comes back as the error form of its message.
  auto [reply, answer] = make_channel<JsonValue>(1);
  Adjustments invalid{};
  // Far outside the accepted range; the patch tests already refuse an exposure of 9.
  invalid.exposure = 50.0f;
  PreviewJob bad = job(two_colour_preview(64, 48), invalid);
  bad.reply = std::move(reply);
  ASSERT_TRUE(queue_preview_job(*handoff, std::move(bad)));
  auto refused = answer.receive(Deadline::after(60s));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, tool_error_result("Invalid export adjustments"));

  // Dropped while a job is queued: the job is still answered, then the
  // thread ends and gives its share of the device back.
  auto [last_reply, last_answer] = make_channel<JsonValue>(1);
  PreviewJob last = job(two_colour_preview(64, 48), {});
  last.reply = std::move(last_reply);
  // Being accepted here also shows that a failed render lowers the busy flag, just as a successful
  // one does.
  ASSERT_TRUE(queue_preview_job(*handoff, std::move(last))) << "accepted once the answer is in";
  handoff.reset();
  ASSERT_TRUE(last_answer.receive(Deadline::after(60s)));
  // The worker gives up its share some time after sending the last answer, and nothing signals
  // that moment, so the count is polled. 5000 sleeps of 1 ms bound the wait at a little over five
  // seconds, after which the check below fails instead of hanging.
  for (int i = 0; i < 5000 && device_.use_count() >= shares; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_LT(device_.use_count(), shares);
}

}  // namespace
}  // namespace quorl::automation
