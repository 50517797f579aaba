// The engine's bookkeeping on a real device: refused previews, sliced
// uploads, the recent-source queue, eviction, write-only-on-change, the paint
// callback and GPU timing.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "engine_fixture.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

using test::engine_device;
using test::make_preview;

std::vector<std::uint8_t> filled(std::size_t bytes, std::uint8_t value = 0x3C) {
  return std::vector<std::uint8_t>(bytes, value);
}

PreviewImage small(const char* path, std::uint8_t shade = 128) {
  return make_preview(path, 4, 2, false, filled(4 * 2 * 4, shade));
}

struct EngineTest : ::testing::Test {
  void SetUp() override {
    device = engine_device();
    ASSERT_TRUE(device);
    auto e = create_engine(device, VK_FORMAT_R8G8B8A8_UNORM);
    ASSERT_TRUE(e) << e.error();
    engine = std::make_unique<ImageEngine>(std::move(*e));
    auto p = gpu::create_command_pool(device);
    ASSERT_TRUE(p);
    pool = std::make_unique<gpu::CommandPool>(std::move(*p));
  }
  // Shows `path` the way the per-frame update does: reuse, else upload.
  void show(const char* path) {
    if (!reuse_cached_source(*engine, path)) test::upload_and_activate(*engine, *pool, small(path));
  }
  std::vector<std::string> recent_paths() const {
    std::vector<std::string> out;
    for (const auto& s : engine->recent) out.push_back(s.info.path.string());
    return out;
  }
  // Draws `params` frame after frame until no compile runs for them any
  // more: the pipeline compiled for their stages draws them, or it failed
  // (or a minute passed). The last frame's pixels.
  std::vector<std::uint8_t> draw_until_compiled(gpu::OffscreenTarget& target, const Params& params,
                                                const Curves& curves) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto pixels = test::run_drawn_frame(*engine, *pool, target, params, curves);
      if (engine->drawing || !engine->compiling || std::chrono::steady_clock::now() > give_up) {
        return pixels;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::shared_ptr<gpu::Device> device;
  std::unique_ptr<ImageEngine> engine;
  std::unique_ptr<gpu::CommandPool> pool;
};

TEST_F(EngineTest, RefusesPreviewsItCannotHold) {
  const std::uint32_t limit = device->max_texture_dimension_2d();
  struct Case {
    const char* name;
    std::uint32_t w, h;
    bool hdr;
    std::int64_t length_change;
  };
  const Case cases[] = {
      {"empty", 0, 16, false, 0},
      {"wider than the device allows", limit + 1, 1, false, 0},
      {"over 64 MiB of half floats", 4096, 3072, true, 0},
      {"one byte short", 16, 8, false, -1},
      {"one byte long", 16, 8, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t bytes = std::uint64_t{c.w} * c.h * (c.hdr ? 8 : 4) + c.length_change;
    auto result = create_gpu_source(*engine, make_preview("x.tif", c.w, c.h, c.hdr, filled(bytes)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Invalid preview size or GPU texture limit exceeded");
    EXPECT_FALSE(engine->pending);
    EXPECT_FALSE(engine->status.uploading);
  }
  PreviewImage no_pixels = small("none.png");
  no_pixels.pixels.reset();
  EXPECT_FALSE(create_gpu_source(*engine, std::move(no_pixels)));
}

// Large previews spread over frames of at most 4 MiB; the last frame makes
// the source ready, and only activation makes it current.
TEST_F(EngineTest, UploadsLargePreviewsInSlices) {
  struct Case {
    std::uint32_t w, h;
    bool hdr;
    int frames;
  };
  const Case cases[] = {
      {4096, 2048, true, 16},   // 64 MiB exactly, 128 rows a frame
      {4096, 4096, false, 16},  // 256 rows a frame
      {1000, 700, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 10000 + c.h);
    const std::size_t bytes = std::size_t{c.w} * c.h * (c.hdr ? 8 : 4);
    ASSERT_TRUE(
        create_gpu_source(*engine, make_preview("big.arw", c.w, c.h, c.hdr, filled(bytes))));
    const std::uint64_t slices_before = engine->counters.upload_slices;
    EXPECT_TRUE(engine->status.uploading);
    EXPECT_EQ(engine->status.upload_progress, 0.0f);
    int frames = 0;
    while (engine->pending) {
      test::run_prepare_frame(*engine, *pool, {}, {});
      ++frames;
      if (engine->pending) {
        EXPECT_FLOAT_EQ(engine->status.upload_progress,
                        float(engine->pending->rows_copied) / float(c.h));
      }
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(engine->counters.upload_slices - slices_before, std::uint64_t(c.frames));
    EXPECT_EQ(engine->status.upload_progress, 1.0f);
    ASSERT_TRUE(engine->ready);
    EXPECT_TRUE(engine->status.uploading);  // until it is made current
    EXPECT_GE(engine->status.last_upload_total_ms, engine->status.last_upload_cpu_ms);
    const std::uint64_t uploads = engine->status.texture_uploads;
    activate_uploaded_source(*engine);
    EXPECT_EQ(engine->status.texture_uploads, uploads + 1);
    EXPECT_FALSE(engine->status.uploading);
    ASSERT_TRUE(engine->current);
    EXPECT_EQ(engine->shown->preview_size.width, c.w);
  }
}

TEST_F(EngineTest, UnchangedFrameWritesNothing) {
  show("a.jpg");
  auto target = gpu::create_offscreen_target(device, 8, 8, gpu::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(target) << target.error();
  Adjustments a;
  Params params = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, a, false);
  test::run_drawn_frame(*engine, *pool, *target, params, a.curves);
  const EngineCounters first = engine->counters;
  const std::uint64_t luts = engine->status.lut_uploads;

  test::run_drawn_frame(*engine, *pool, *target, params, a.curves);
  EXPECT_EQ(engine->counters.buffer_writes, first.buffer_writes);
  EXPECT_EQ(engine->counters.texture_writes, first.texture_writes);
  EXPECT_EQ(engine->status.lut_uploads, luts);
  EXPECT_EQ(engine->counters.draws, first.draws + 1);

  // A change of the quarter turns alone rewrites the block, not the table.
  a.rotation = 1;
  params = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, a, false);
  test::run_drawn_frame(*engine, *pool, *target, params, a.curves);
  EXPECT_EQ(engine->counters.buffer_writes, first.buffer_writes + 1);
  EXPECT_EQ(engine->status.lut_uploads, luts);

  // Curves rebuild the table once.
  const CurvePoint points[] = {{0, 0}, {0.5f, 0.7f}, {1, 1}};
  a.curves[2] = quorl::test::value_of(curve_from_points(points));
  params = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, a, false);
  test::run_drawn_frame(*engine, *pool, *target, params, a.curves);
  test::run_drawn_frame(*engine, *pool, *target, params, a.curves);
  EXPECT_EQ(engine->status.lut_uploads, luts + 1);
  EXPECT_EQ(engine->counters.buffer_writes, first.buffer_writes + 2);

  // A NaN never equals itself, so a block holding one is written every frame.
  params.exposure = std::numeric_limits<float>::quiet_NaN();
  const std::uint64_t writes = engine->counters.buffer_writes;
  test::run_prepare_frame(*engine, *pool, params, a.curves);
  test::run_prepare_frame(*engine, *pool, params, a.curves);
  EXPECT_EQ(engine->counters.buffer_writes, writes + 2);
}

// The view draws each set of settings through a pipeline of the stages they
// need, keeps the most recently used few and picks the right one when the
// settings come back: drawn with another, a stage the settings need would be
// missing from the picture.
TEST_F(EngineTest, ViewDrawsThroughAPipelineOfTheSettingsStages) {
  show("a.jpg");
  auto target = gpu::create_offscreen_target(device, 8, 8, gpu::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(target);
  const std::function<void(Adjustments&)> edits[] = {
      [](Adjustments& a) { a.exposure = 0.7f; },
      [](Adjustments& a) { a.contrast = 1.6f; },
      [](Adjustments& a) { a.saturation = 0.2f; },
      [](Adjustments& a) { a.shadows = 40.0f; },
      [](Adjustments& a) { a.whites = -30.0f; },
      [](Adjustments& a) { a.blacks = 25.0f; },
      [](Adjustments& a) { a.black_and_white = true; },
      [](Adjustments& a) { a.exposure = -0.4f; a.contrast = 1.3f; },
  };
  static_assert(std::size(edits) > SETTINGS_PIPELINES_KEPT);
  auto draw = [&](const std::function<void(Adjustments&)>& edit) {
    Adjustments a;
    edit(a);
    const Params params = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, a, false);
    auto pixels = draw_until_compiled(*target, params, a.curves);
    EXPECT_TRUE(engine->drawing.has_value());
    if (engine->drawing) {
      EXPECT_EQ(engine->pipelines_for_settings[*engine->drawing].first, needed_stages(params));
    }
    return pixels;
  };
  std::vector<std::vector<std::uint8_t>> first;
  for (const auto& edit : edits) first.push_back(draw(edit));
  EXPECT_EQ(engine->pipelines_for_settings.size(), SETTINGS_PIPELINES_KEPT);
  EXPECT_NE(first[0], first[1]);

  // Back to recent settings, then to the oldest, which was let go: each
  // draws what it drew the first time.
  const std::size_t back[] = {4, 7, 3, 0};
  for (std::size_t i : back) EXPECT_EQ(draw(edits[i]), first[i]) << "edit " << i;
  EXPECT_EQ(engine->pipelines_for_settings.size(), SETTINGS_PIPELINES_KEPT);
}

// The first use of a set of stages compiles its pipeline off the drawing
// thread, which draws the same picture with the pipeline of every stage
// meanwhile, and starts no second compile while one runs; a pipeline that
// fails to compile is told once, and its settings are drawn with every stage
// from then on without compiling it again.
TEST_F(EngineTest, PipelinesForSettingsCompileAsideAndAFailureIsKept) {
  auto target = gpu::create_offscreen_target(device, 8, 8, gpu::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(target);
  Adjustments a;
  a.exposure = 0.7f;
  a.saturation = 1.4f;
  const Params params = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, a, false);
  struct Case {
    const char* name;
    bool fails;
  };
  for (const Case c : {Case{"compiles", false}, Case{"fails to compile", true}}) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh engine, which has compiled nothing for these settings
    show("a.jpg");
    // The upload's frames started a compile for their own settings: let it end.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine->compiling && std::chrono::steady_clock::now() < give_up) {
      test::run_drawn_frame(*engine, *pool, *target, Params{}, Curves{});
    }
    ASSERT_FALSE(engine->compiling);
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> compiles{0};
    engine->compile_for_settings = [&, real = engine->compile_for_settings](
                                       std::uint32_t stages) -> Result<gpu::RenderPipeline> {
      if (stages != needed_stages(params)) return real(stages);
      if (++compiles == 1) started.set_value();
      released.wait_for(std::chrono::seconds(20));
      if (c.fails) return fail("The device has no memory left for this pipeline");
      return real(stages);
    };
    testing::internal::CaptureStderr();
    const auto every_stage = test::run_drawn_frame(*engine, *pool, *target, params, a.curves);
    EXPECT_FALSE(engine->drawing.has_value()) << "the first frame waited for its pipeline";
    EXPECT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(test::run_drawn_frame(*engine, *pool, *target, params, a.curves), every_stage);
    EXPECT_FALSE(engine->drawing.has_value());
    EXPECT_EQ(compiles.load(), 1);
    release.set_value();
    const auto compiled = draw_until_compiled(*target, params, a.curves);
    for (int frame = 0; frame < 5; ++frame) {
      test::run_drawn_frame(*engine, *pool, *target, params, a.curves);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(compiled, every_stage);
    EXPECT_EQ(compiles.load(), 1);
    EXPECT_EQ(engine->drawing.has_value(), !c.fails);
    const std::string line =
        "image pipeline for these settings: The device has no memory left for this pipeline\n";
    EXPECT_EQ(told, c.fails ? line : "");
  }
}

TEST(SpecializedEngine, RefusesSettingsNeedingAStageItLacks) {
  auto device = engine_device();
  ASSERT_TRUE(device);
  auto pool = gpu::create_command_pool(device);
  ASSERT_TRUE(pool);
  Adjustments exposed;
  exposed.exposure = 0.5f;
  const Params exposure = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, exposed, false);
  Adjustments curved = exposed;
  const CurvePoint points[] = {{0, 0}, {0.5f, 0.7f}, {1, 1}};
  curved.curves[0] = quorl::test::value_of(curve_from_points(points));
  const Params curve = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, curved, false);

  EngineOptions options = test::engine_options(false);
  options.stages = needed_stages(exposure);
  auto engine = create_engine(device, VK_FORMAT_R8G8B8A8_UNORM, options);
  ASSERT_TRUE(engine) << engine.error();
  for (const auto& [params, curves, accepted] :
       {std::tuple{exposure, exposed.curves, true}, std::tuple{curve, curved.curves, false}}) {
    auto encoder = gpu::begin_encoder(*pool);
    ASSERT_TRUE(encoder);
    auto prepared = prepare_frame(*engine, *encoder, params, curves);
    ASSERT_EQ(prepared.has_value(), accepted);
    if (!accepted) {
      EXPECT_EQ(prepared.error(),
                "The develop pipeline was compiled without a stage these settings need");
    }
  }
}

TEST_F(EngineTest, RecentSourcesSpareUploads) {
  show("a.jpg");
  show("b.jpg");
  show("c.jpg");
  EXPECT_EQ(engine->status.texture_uploads, 3u);
  EXPECT_EQ(recent_paths(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  show("a.jpg");  // from the recent queue, no upload
  EXPECT_EQ(engine->status.texture_uploads, 3u);
  EXPECT_EQ(engine->current->info.path, "a.jpg");
  EXPECT_EQ(engine->shown->path, "a.jpg");
  EXPECT_EQ(recent_paths(), (std::vector<std::string>{"b.jpg", "c.jpg"}));
  EXPECT_TRUE(reuse_cached_source(*engine, "a.jpg"));  // already current
  EXPECT_EQ(recent_paths(), (std::vector<std::string>{"b.jpg", "c.jpg"}));

  show("d.jpg");
  show("e.jpg");
  EXPECT_EQ(recent_paths(), (std::vector<std::string>{"a.jpg", "d.jpg"}));
  EXPECT_FALSE(reuse_cached_source(*engine, "b.jpg"));  // pushed out
  show("b.jpg");
  EXPECT_EQ(engine->status.texture_uploads, 6u);
}

TEST_F(EngineTest, CachingAPathAgainKeepsOneCopy) {
  show("a.jpg");
  show("b.jpg");
  // Uploading a path that is already recent replaces its older copy.
  test::upload_and_activate(*engine, *pool, small("c.jpg"));
  test::upload_and_activate(*engine, *pool, small("a.jpg"));
  EXPECT_EQ(recent_paths(), (std::vector<std::string>{"b.jpg", "c.jpg"}));
}

TEST_F(EngineTest, EvictionDropsEveryCopyOfAPath) {
  show("a.jpg");
  show("b.jpg");
  evict_source(*engine, "b.jpg");  // the current one
  EXPECT_FALSE(engine->current);
  EXPECT_FALSE(engine->shown);
  EXPECT_EQ(recent_paths(), (std::vector<std::string>{"a.jpg"}));
  evict_source(*engine, "a.jpg");
  EXPECT_TRUE(engine->recent.empty());

  // An upload in progress is cancelled, a ready one dropped.
  ASSERT_TRUE(create_gpu_source(
      *engine, make_preview("big.jpg", 4096, 2048, false, filled(4096 * 2048 * 4))));
  test::run_prepare_frame(*engine, *pool, {}, {});
  ASSERT_TRUE(engine->pending);
  evict_source(*engine, "other.jpg");
  EXPECT_TRUE(engine->pending);
  evict_source(*engine, "big.jpg");
  EXPECT_FALSE(engine->pending);
  EXPECT_FALSE(engine->status.uploading);
  ASSERT_TRUE(create_gpu_source(*engine, small("c.jpg")));
  test::run_prepare_frame(*engine, *pool, {}, {});
  ASSERT_TRUE(engine->ready);
  evict_source(*engine, "c.jpg");
  EXPECT_FALSE(engine->ready);
  activate_uploaded_source(*engine);
  EXPECT_FALSE(engine->current);

  // Without a current source nothing is drawn: the target keeps its clear colour.
  auto target = gpu::create_offscreen_target(device, 4, 4, gpu::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(target) << target.error();
  const auto pixels = test::run_drawn_frame(*engine, *pool, *target, {}, {});
  EXPECT_EQ(pixels,
            (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
                                       0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
                                       0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
                                       0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST_F(EngineTest, NewUploadAbandonsThePendingOne) {
  ASSERT_TRUE(create_gpu_source(
      *engine, make_preview("first.jpg", 4096, 2048, false, filled(4096 * 2048 * 4))));
  test::run_prepare_frame(*engine, *pool, {}, {});
  ASSERT_TRUE(create_gpu_source(*engine, small("second.jpg")));
  EXPECT_EQ(engine->status.upload_progress, 0.0f);
  test::run_prepare_frame(*engine, *pool, {}, {});
  activate_uploaded_source(*engine);
  ASSERT_TRUE(engine->current);
  EXPECT_EQ(engine->current->info.path, "second.jpg");
}

// The paint callback finds the engine among the renderer's resources, and
// draws only the rectangle its block names.
TEST_F(EngineTest, PaintCallbackDrawsThroughTheResources) {
  test::upload_and_activate(*engine, *pool, small("white.png", 255));
  CallbackResources resources;
  ImageEngine& stored = resources.insert(std::move(*engine));
  auto target = gpu::create_offscreen_target(device, 4, 4, gpu::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(target) << target.error();
  Adjustments a;
  ImagePaintCallback callback(build_params({0.5f, 0, 0.5f, 0.5f}, {0, 0, 1, 1}, a, false),
                              a.curves);

  auto encoder = gpu::begin_encoder(*pool);
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_TRUE(callback.prepare(*encoder, resources).empty());
  callback.finish_prepare(*encoder, resources);
  gpu::begin_offscreen_pass(*encoder, *target, {0, 0, 0, 1});
  callback.paint(encoder->command(), resources);
  gpu::end_offscreen_pass(*encoder, *target);
  auto pixels = gpu::read_back_target(*encoder, *target, Deadline::after(std::chrono::seconds(10)));
  ASSERT_TRUE(pixels);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ((*pixels)[(y * 4 + x) * 4], (x >= 2 && y < 2) ? 255 : 0) << x << "," << y;
  EXPECT_EQ(stored.counters.draws, 1u);

  // Without an engine both operations do nothing.
  resources.erase<ImageEngine>();
  auto empty = gpu::begin_encoder(*pool);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(callback.prepare(*empty, resources).empty());
  gpu::begin_offscreen_pass(*empty, *target, {0, 0, 0, 1});
  callback.paint(empty->command(), resources);
  gpu::end_offscreen_pass(*empty, *target);
  pixels = gpu::read_back_target(*empty, *target, Deadline::after(std::chrono::seconds(10)));
  ASSERT_TRUE(pixels);
  for (std::size_t i = 0; i < pixels->size(); i += 4) EXPECT_EQ((*pixels)[i], 0);
}

// An export engine on its own thread shares the device with the shown
// photo's engine; both keep drawing their own photo correctly.
TEST(SharedDevice, EnginesOnTwoThreadsDrawTheirOwnPhotos) {
  auto device = engine_device();
  ASSERT_TRUE(device);
  auto draw_many = [&](std::uint8_t shade, std::vector<std::uint8_t>& seen) {
    auto engine = create_engine(device, VK_FORMAT_R8G8B8A8_SRGB, test::engine_options(false));
    auto pool = gpu::create_command_pool(device);
    auto target = gpu::create_offscreen_target(device, 16, 16, gpu::TextureFormat::Rgba8Srgb);
    if (!engine || !pool || !target) return;
    test::upload_and_activate(*engine, *pool,
                              make_preview("p.png", 8, 8, false, filled(8 * 8 * 4, shade)));
    const Params params = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, Adjustments{}, true);
    for (int i = 0; i < 20; ++i) {
      const auto pixels = test::run_drawn_frame(*engine, *pool, *target, params, {});
      for (std::size_t k = 0; k < pixels.size(); k += 4) seen.push_back(pixels[k]);
    }
  };
  std::vector<std::uint8_t> dark, light;
  {
    std::jthread worker([&] { draw_many(40, dark); });
    draw_many(220, light);
  }
  ASSERT_EQ(dark.size(), 20u * 256);
  ASSERT_EQ(light.size(), 20u * 256);
  // An sRGB source drawn neutrally into an sRGB target keeps its bytes.
  for (std::uint8_t v : dark) ASSERT_NEAR(v, 40, 1);
  for (std::uint8_t v : light) ASSERT_NEAR(v, 220, 1);
}

// ---- Timing ----------------------------------------------------------------------------

TEST(GpuTiming, ReadingArrivesAfterAFewFrames) {
  auto device = engine_device(true);
  ASSERT_TRUE(device);
  if (!device->timestamps_supported()) GTEST_SKIP() << "this device has no timestamps";
  auto engine = create_engine(device, VK_FORMAT_R8G8B8A8_UNORM);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->status.timestamps_supported);
  auto pool = gpu::create_command_pool(device);
  ASSERT_TRUE(pool) << pool.error();
  test::upload_and_activate(*engine, *pool,
                            make_preview("t.jpg", 256, 256, false, filled(256 * 256 * 4)));
  auto target = gpu::create_offscreen_target(device, 64, 64, gpu::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(target) << target.error();
  int frames = 0;
  while (!engine->status.latest_gpu_ms && frames < 10) {
    test::run_drawn_frame(*engine, *pool, *target, {}, {});
    ++frames;
  }
  ASSERT_TRUE(engine->status.latest_gpu_ms) << "no reading after " << frames << " frames";
  EXPECT_GE(frames, 2);  // armed, then resolved, then harvested
  EXPECT_GE(*engine->status.latest_gpu_ms, 0.0);
  EXPECT_LT(*engine->status.latest_gpu_ms, 10'000.0);

  // A draw whose photo is gone by the next frame is still resolved and read:
  // frames without a source arm nothing but finish earlier measurements.
  auto fresh = create_engine(device, VK_FORMAT_R8G8B8A8_UNORM);
  ASSERT_TRUE(fresh);
  test::upload_and_activate(*fresh, *pool,
                            make_preview("t.jpg", 64, 64, false, filled(64 * 64 * 4)));
  test::run_drawn_frame(*fresh, *pool, *target, {}, {});
  ASSERT_TRUE(fresh->timer->armed);
  evict_source(*fresh, "t.jpg");
  for (int i = 0; i < 3 && !fresh->status.latest_gpu_ms; ++i) {
    test::run_drawn_frame(*fresh, *pool, *target, {}, {});
    EXPECT_FALSE(fresh->timer->armed);
  }
  EXPECT_TRUE(fresh->status.latest_gpu_ms);
  EXPECT_EQ(fresh->counters.draws, 1u);
}

TEST(GpuTiming, AbsentWithoutTimestampsOrForExport) {
  struct Case {
    bool device_timestamps;
    bool timing;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    auto device = engine_device(c.device_timestamps);
    ASSERT_TRUE(device);
    auto engine = create_engine(device, VK_FORMAT_R8G8B8A8_UNORM, test::engine_options(c.timing));
    ASSERT_TRUE(engine);
    EXPECT_FALSE(engine->status.timestamps_supported);
    EXPECT_FALSE(engine->timer);
    auto pool = gpu::create_command_pool(device);
    ASSERT_TRUE(pool) << pool.error();
    test::upload_and_activate(*engine, *pool, small("u.jpg"));
    auto target = gpu::create_offscreen_target(device, 4, 4, gpu::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(target) << target.error();
    for (int i = 0; i < 5; ++i) test::run_drawn_frame(*engine, *pool, *target, {}, {});
    EXPECT_FALSE(engine->status.latest_gpu_ms);
    EXPECT_EQ(engine->counters.draws, 5u);
  }
}

// The harvest, resolve and arm steps on a real timer whose slot states and
// readback contents are set by hand.
TEST(GpuTiming, HarvestResolveAndArm) {
  auto device = engine_device(true);
  ASSERT_TRUE(device);
  if (!device->timestamps_supported()) GTEST_SKIP() << "this device has no timestamps";
  auto made = create_gpu_timer(device);
  ASSERT_TRUE(made && *made);
  GpuTimer& timer = **made;
  timer.period = 1.0f;
  auto pool = gpu::create_command_pool(device);
  ASSERT_TRUE(pool) << pool.error();
  auto stamps = [&](std::size_t slot, std::uint64_t start, std::uint64_t end, std::uint8_t status) {
    std::memcpy(timer.slots[slot].readback.mapped(), &start, 8);
    std::memcpy(timer.slots[slot].readback.mapped() + 8, &end, 8);
    timer.slots[slot].cell = std::make_shared<std::atomic<std::uint8_t>>(status);
  };
  auto frame = [&](bool has_source) {
    auto encoder = gpu::begin_encoder(*pool);
    ASSERT_TRUE(encoder) << encoder.error();
    ASSERT_TRUE(read_gpu_timing(timer, *encoder, has_source));
    auto serial = device->submit(*encoder);
    ASSERT_TRUE(serial);
    ASSERT_TRUE(
        quorl::test::value_of(device->wait(*serial, Deadline::after(std::chrono::seconds(10)))));
  };

  // All three slots in flight: nothing to arm, the draw goes untimed.
  for (std::size_t i = 0; i < 3; ++i) stamps(i, 0, 0, 0);
  frame(true);
  EXPECT_FALSE(timer.armed);
  EXPECT_FALSE(timer.latest);

  // A mapped pair is read and frees its slot; a failed mapping frees its slot
  // without a reading; the first free slot is armed.
  stamps(1, 1'000'000, 3'500'000, 1);
  stamps(2, 5, 9, 2);
  frame(true);
  ASSERT_TRUE(timer.latest);
  EXPECT_DOUBLE_EQ(*timer.latest, 2.5);
  EXPECT_FALSE(timer.slots[1].cell);
  EXPECT_FALSE(timer.slots[2].cell);
  EXPECT_TRUE(timer.slots[0].cell);
  EXPECT_TRUE(timer.armed);
  EXPECT_EQ(timer.armed_slot, 1u);

  // A counter that ran backwards leaves the previous reading. The armed slot
  // was not drawn with, so it is released rather than resolved.
  stamps(2, 9, 5, 1);
  frame(false);
  EXPECT_DOUBLE_EQ(*timer.latest, 2.5);
  EXPECT_FALSE(timer.armed);  // nothing to draw, nothing armed
  EXPECT_FALSE(timer.slots[1].cell);
  EXPECT_FALSE(timer.slots[2].cell);

  // An end equal to its start reads 0 ms.
  stamps(2, 7, 7, 1);
  frame(false);
  EXPECT_DOUBLE_EQ(*timer.latest, 0.0);

  // A slot still waiting for its mapping is neither read nor freed.
  stamps(0, 1, 2, 0);
  frame(false);
  EXPECT_TRUE(timer.slots[0].cell);
  on_timing_readback_mapped(timer.slots[0].cell, true);
  frame(false);
  EXPECT_FALSE(timer.slots[0].cell);
  EXPECT_NEAR(*timer.latest, 1e-6, 1e-12);
}

}  // namespace
}  // namespace quorl
