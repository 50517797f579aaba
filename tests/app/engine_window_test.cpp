// The develop engine drawing through the window's renderer, on a virtual X
// server with Mesa's software device.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/engine_paint.h"
#include "tests/support/display.h"
#include "tests/support/scratch.h"

namespace quorl {
namespace {

// Builds an opaque RGBA square whose four quadrants differ, so a flipped or shifted drawing shows
// up as a wrong colour. The table index is 2 for the lower half plus 1 for the right half: at size
// 64, pixel (40, 10) gives index 1, green.
std::vector<std::uint8_t> quadrants(std::uint32_t size) {
  std::vector<std::uint8_t> bytes(std::size_t(size) * size * 4);
  const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const auto& c = colours[(y >= size / 2 ? 2 : 0) + (x >= size / 2 ? 1 : 0)];
      std::uint8_t* p = &bytes[(std::size_t(y) * size + x) * 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  return bytes;
}

TEST(EngineInWindow, ThePreviewDrawsInsideItsCallbackRectangle) {
  if (!quorl::test::display_answers()) GTEST_SKIP() << "no X server answers (run under xvfb-run)";
  shell::NativeOptions options;
  options.inner_width = 800;
  options.inner_height = 600;
  options.storage_file = test::program_scratch("quorl-engine-window") / "storage.sqlite3";
  std::optional<Result<shell::RgbaImage>> captured;
  // Stays -1 until the source is activated, then holds the number of that frame.
  int frames_to_upload = -1;

  class Scripted : public shell::App {
   public:
    std::function<void(shell::Frame&, int)> step;
    int n = 0;
    void update(shell::Frame& frame) override { step(frame, n++); }
  };
  auto result = shell::run_native("engine", options, [&](shell::CreationContext& context)
                                                         -> Result<std::unique_ptr<shell::App>> {
    QUORL_CHECK(install_engine(*context.render));
    {
      // The lock lives only as long as this block, since every frame's step takes it again.
      auto lock = context.render->resources->lock();
      ImageEngine* engine = find_engine(*context.render->resources);
      if (!engine) return fail("no engine after install");
      PreviewImage preview;
      preview.info.path = "quadrants.png";
      preview.info.format = "Rgba8";
      preview.info.source_size = {64, 64};
      preview.info.preview_size = {64, 64};
      preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(quadrants(64));
      QUORL_CHECK(create_gpu_source(*engine, std::move(preview)));
    }
    auto app = std::make_unique<Scripted>();
    shell::RenderState* render = context.render;
    // `render` is a local of the creation callback and is copied, because the step runs after that
    // callback has returned. The other captures belong to the test body, which outlives the run.
    app->step = [&, render](shell::Frame& frame, int n) {
      frame.request_repaint();
      bool shown = false;
      {
        auto lock = render->resources->lock();
        ImageEngine* engine = find_engine(*render->resources);
        ASSERT_NE(engine, nullptr);
        if (!engine->pending && !engine->current) {
          activate_uploaded_source(*engine);
          frames_to_upload = n;
        }
        shown = engine->current.has_value();
      }
      // The rectangle is 400 by 400 pixels, square like the picture, so the quadrants meet at
      // (400, 300).
      frame.add_paint_callback(ImGui::GetBackgroundDrawList(), ImVec2(200, 100), ImVec2(600, 500),
                               std::make_shared<EnginePaintCallback>(
                                   std::make_shared<ImagePaintCallback>(Params{}, Curves{})));
      // The exact frame number makes this a single request: an upload that ends in frame 5 is
      // captured in frame 7.
      if (shown && !captured && frames_to_upload >= 0 && n == frames_to_upload + 2) {
        frame.capture([&](Result<shell::RgbaImage> image) { captured = std::move(image); });
      }
      // The frame limit ends a run whose upload or capture never arrives, and the assertions below
      // then say which.
      if (captured || n > 200) frame.close();
    };
    return std::unique_ptr<shell::App>(std::move(app));
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_GE(frames_to_upload, 0) << "the upload never finished";
  // The outer optional tells whether the capture answered, the inner result whether it succeeded.
  ASSERT_TRUE(captured.has_value() && captured->has_value());
  const shell::RgbaImage& image = **captured;
  struct Probe {
    std::uint32_t x, y;
    int r, g, b;
  };
  // The first four probes are the quadrant centres, 100 pixels in from the rectangle's nearest
  // edges. The last two lie left and right of it, where the window's background must remain.
  const Probe probes[] = {{300, 200, 255, 0, 0},   {500, 200, 0, 255, 0},
                          {300, 400, 0, 0, 255},   {500, 400, 255, 255, 255},
                          {150, 300, 8, 8, 8},     {700, 300, 8, 8, 8}};
  for (const Probe& p : probes) {
    const std::size_t i = (std::size_t(p.y) * image.width + p.x) * 4;
    EXPECT_NEAR(image.pixels[i], p.r, 3) << p.x << "," << p.y;
    EXPECT_NEAR(image.pixels[i + 1], p.g, 3) << p.x << "," << p.y;
    EXPECT_NEAR(image.pixels[i + 2], p.b, 3) << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace quorl
