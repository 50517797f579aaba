// Drives a real ImageEngine on the machine's Vulkan device (lavapipe here):
// uploads a source over as many frames as it takes, then draws one frame into
// an offscreen target and reads it back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "gpu/gpu.h"

namespace quorl::test {

inline std::shared_ptr<gpu::Device> engine_device(bool timestamps = true) {
  static std::shared_ptr<gpu::Device> with;
  static std::shared_ptr<gpu::Device> without;
  auto& slot = timestamps ? with : without;
  if (!slot) {
    gpu::DeviceOptions options;
    options.allow_timestamps = timestamps;
    auto device = gpu::create_device(options);
    EXPECT_TRUE(device) << device.error();
    if (device) slot = *device;
  }
  return slot;
}

inline EngineOptions engine_options(bool timing) {
  EngineOptions options;
  options.timing = timing;
  return options;
}

inline PreviewImage make_preview(const char* path, std::uint32_t width, std::uint32_t height,
                                 bool hdr, std::vector<std::uint8_t> bytes) {
  PreviewImage preview;
  preview.info.path = path;
  preview.info.format = hdr ? "Rgb32F" : "Rgba8";
  preview.info.source_size = {width, height};
  preview.info.preview_size = {width, height};
  preview.info.hdr = hdr;
  preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return preview;
}

// One frame without a draw: prepare only, submitted and finished.
inline void run_prepare_frame(ImageEngine& engine, gpu::CommandPool& pool, const Params& params,
                              const Curves& curves) {
  auto encoder = gpu::begin_encoder(pool);
  ASSERT_TRUE(encoder) << encoder.error();
  auto prepared = prepare_frame(engine, *encoder, params, curves);
  ASSERT_TRUE(prepared) << prepared.error();
  auto serial = engine.device->submit(*encoder);
  ASSERT_TRUE(serial) << serial.error();
  ASSERT_TRUE(*engine.device->wait(*serial, Deadline::after(std::chrono::seconds(30))));
}

// One full frame: prepare, the draw into `target`, and its pixels read back.
inline std::vector<std::uint8_t> run_drawn_frame(ImageEngine& engine, gpu::CommandPool& pool,
                                                 gpu::OffscreenTarget& target, const Params& params,
                                                 const Curves& curves) {
  auto encoder = gpu::begin_encoder(pool);
  EXPECT_TRUE(encoder) << encoder.error();
  if (!encoder) return {};
  auto prepared = prepare_frame(engine, *encoder, params, curves);
  EXPECT_TRUE(prepared) << prepared.error();
  gpu::begin_offscreen_pass(*encoder, target, {0.0f, 0.0f, 0.0f, 1.0f});
  paint_image(engine, encoder->command());
  gpu::end_offscreen_pass(*encoder, target);
  auto back = gpu::read_back_target(*encoder, target, Deadline::after(std::chrono::seconds(30)));
  EXPECT_TRUE(back) << back.error();
  return back ? *back : std::vector<std::uint8_t>{};
}

// Uploads `preview` completely and makes it current; returns the frames used.
inline int upload_and_activate(ImageEngine& engine, gpu::CommandPool& pool, PreviewImage preview,
                               const Params& params = {}, const Curves& curves = {}) {
  auto created = create_gpu_source(engine, std::move(preview));
  EXPECT_TRUE(created) << created.error();
  int frames = 0;
  while (engine.pending && frames < 1000) {
    run_prepare_frame(engine, pool, params, curves);
    ++frames;
  }
  activate_uploaded_source(engine);
  return frames;
}

}  // namespace quorl::test
