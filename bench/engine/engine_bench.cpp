// One develop draw of a large preview into a 1600 x 1000 target, every stage
// on, against the same draw with every stage off (the copy floor), on the
// machine's Vulkan device. Prints CPU prepare time, GPU time from timestamps
// and wall time per frame, medians over the measured frames.
//
//   bench_engine [frames]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/half.h"
#include "engine/engine.h"
#include "gpu/gpu.h"
#include "media/media.h"

namespace {

using namespace quorl;
using Clock = std::chrono::steady_clock;

// Takes its vector by value so that sorting leaves the caller's samples in order. For an even
// count it returns the upper of the two middle values: with the default 20 frames that is index 10
// of 0 to 19. An empty set gives NAN, which is what the GPU column shows when no frame delivered a
// timestamp.
double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

float srgb_to_linear(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// A real photo scaled (nearest) to w x h; a gradient when it cannot be read.
std::vector<float> photo_rgb(std::uint32_t w, std::uint32_t h) {
  std::vector<float> rgb(std::size_t{w} * h * 3);
  // The photo is needed only for realistic content, so a failed decode or a layout other than Rgb8
  // falls back to the gradient instead of ending the benchmark. The indexing below assumes three
  // bytes per pixel, which is why the layout is tested too.
  auto decoded = decode_image(std::string(QUORL_TESTDATA) + "/jpeg/orient_Landscape_1.jpg");
  const bool real = decoded && decoded->image.layout == PixelLayout::Rgb8;
  if (!real) std::printf("sample photo unavailable, using a gradient\n");
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float* out = &rgb[(std::size_t{y} * w + x) * 3];
      if (real) {
        const auto& img = decoded->image;
        // Multiplying before dividing keeps the integer mapping exact. With a 600-pixel-wide photo
        // and w = 4096, x = 4095 maps to 599; since x is below w, sx stays below the photo's
        // width.
        const std::uint32_t sx = x * img.width / w, sy = y * img.height / h;
        const std::uint8_t* in = &img.samples[(std::size_t{sy} * img.width + sx) * 3];
        for (int k = 0; k < 3; ++k) out[k] = in[k] / 255.0f;
      } else {
        out[0] = float(x) / w;
        out[1] = float(y) / h;
        out[2] = 0.5f;
      }
    }
  }
  return rgb;
}

// Packs the same picture in one of two layouts: four linear half floats (8 bytes a pixel) when hdr
// is set, otherwise four sRGB-encoded bytes. Alpha is opaque in both.
PreviewImage make_preview(std::uint32_t w, std::uint32_t h, bool hdr) {
  const std::vector<float> rgb = photo_rgb(w, h);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t{w} * h * (hdr ? 8 : 4));
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    if (hdr) {
      for (float v :
           {srgb_to_linear(rgb[i]), srgb_to_linear(rgb[i + 1]), srgb_to_linear(rgb[i + 2]), 1.0f}) {
        const std::uint16_t half = float_to_half(v);
        // Low byte first, so the pair reads back as a 16-bit half on a little-endian machine: 1.0
        // is 0x3C00 and is stored as 00 3C.
        bytes.push_back(half & 0xFF);
        bytes.push_back(half >> 8);
      }
    } else {
      for (int k = 0; k < 3; ++k)
        bytes.push_back(static_cast<std::uint8_t>(rgb[i + k] * 255 + 0.5f));
      bytes.push_back(255);
    }
  }
  PreviewImage p;
  p.info.path = hdr ? "bench.dng" : "bench.jpg";
  p.info.preview_size = {w, h};
  p.info.source_size = {w, h};
  p.info.hdr = hdr;
  // The byte vector is moved into shared, constant storage, so tens of MiB are not copied here,
  // and bytes must not be used after this line.
  p.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return p;
}

// Moves the settings of each stage off their plain values so that the full draw has work to do in
// all of them. A stage added to the engine needs a setting here too, or the "all" row stops
// covering it.
Adjustments every_stage() {
  Adjustments a;
  a.exposure = 0.3f;
  a.contrast = 1.2f;
  a.highlights = -0.4f;
  a.shadows = 0.3f;
  a.whites = 0.1f;
  a.blacks = -0.1f;
  a.temperature = 0.2f;
  a.tint = -0.1f;
  a.channel_balance = {0.05f, 0.0f, -0.05f};
  a.saturation = 1.1f;
  a.vibrance = 0.3f;
  a.grading.wheels[WHEEL_SHADOWS] = {220.0f, 0.3f, 0.05f};
  a.grading.wheels[WHEEL_MIDTONES] = {40.0f, 0.2f, 0.0f};
  a.grading.wheels[WHEEL_HIGHLIGHTS] = {50.0f, 0.25f, -0.05f};
  a.grading.wheels[WHEEL_GLOBAL] = {10.0f, 0.1f, 0.0f};
  for (std::size_t i = 0; i < MIXER_BANDS; ++i) a.mixer[i] = {0.01f, 0.1f, -0.05f};
  // A mild S shape: an input of 0.25 drops to 0.2 and 0.75 rises to 0.82, with both ends fixed.
  // The same curve goes into every entry of a.curves, and the result is dereferenced directly, so
  // edited points must remain ones that curve_from_points accepts.
  const CurvePoint s_curve[] = {{0, 0}, {0.25f, 0.2f}, {0.75f, 0.82f}, {1, 1}};
  for (auto& curve : a.curves) curve = *curve_from_points(s_curve);
  a.negative.enabled = true;
  a.negative.film_base = {0.95f, 0.8f, 0.6f};
  a.black_and_white = true;
  return a;
}

struct Figures {
  double prepare_ms, gpu_ms, wall_ms;
  int gpu_readings;
};

// Draws the same frame over and over and waits for each one before starting the next, so frames
// never overlap and the wall time covers one frame from encoder to completion. Any failure ends
// the process, because a row with missing frames could not be compared.
Figures run(ImageEngine& engine, gpu::CommandPool& pool, gpu::OffscreenTarget& target,
            const Adjustments& adjustments, int frames) {
  // Built once outside the loop: with unchanged parameters from frame to frame, the prepare time
  // measured is that of an unchanged frame.
  const Params params = build_params({0, 0, 1, 1}, {0, 0, 1, 1}, adjustments, false);
  std::vector<double> prepare, gpu, wall;
  for (int i = 0; i < frames + 5; ++i) {
    const auto start = Clock::now();
    auto encoder = gpu::begin_encoder(pool);
    if (!encoder || !prepare_frame(engine, *encoder, params, adjustments.curves)) std::exit(1);
    gpu::begin_offscreen_pass(*encoder, target, {0, 0, 0, 1});
    paint_image(engine, encoder->command());
    gpu::end_offscreen_pass(*encoder, target);
    auto serial = engine.device->submit(*encoder);
    if (!serial || !*engine.device->wait(*serial, Deadline::after(std::chrono::seconds(60))))
      std::exit(1);
    // The test comes after the wait, so warm-up frames are fully drawn and only their figures are
    // dropped. With frames = 20 the loop runs 25 times and keeps 20.
    if (i < 5) continue;  // the first frames write the block, the table and warm caches
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    prepare.push_back(engine.status.prepare_cpu_ms);
    // The GPU time is optional, so this list can be shorter than the other two, or empty.
    if (engine.status.latest_gpu_ms) gpu.push_back(*engine.status.latest_gpu_ms);
  }
  return {median(prepare), median(gpu), median(wall), static_cast<int>(gpu.size())};
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 3, so the medians have at least three
  // samples.
  const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
  auto device = gpu::create_device();
  if (!device) {
    std::fprintf(stderr, "%s\n", device.error().c_str());
    return 1;
  }
  std::printf("device: %s, timestamps %s, %d measured frames per row\n", (*device)->name().c_str(),
              (*device)->timestamps_supported() ? "on" : "off", frames);

  // The engine's format and the target's must agree, since the engine's pipeline draws straight
  // into that target.
  auto engine = create_engine(*device, VK_FORMAT_R8G8B8A8_UNORM);
  auto pool = gpu::create_command_pool(*device);
  auto target = gpu::create_offscreen_target(*device, 1600, 1000, gpu::TextureFormat::Rgba8Unorm);
  if (!engine || !pool || !target) return 1;

  struct Source {
    const char* name;
    std::uint32_t w, h;
    bool hdr;
  };
  // 4096 x 2731 in half floats is 85 MiB, over the 64 MiB a source may hold;
  // the largest 3:2 half-float preview is 3547 x 2364 (8 Mi pixels).
  const Source sources[] = {
      {"half-float 4096x2731", 4096, 2731, true},
      {"half-float 3547x2364", 3547, 2364, true},
      {"8-bit sRGB 4096x2731", 4096, 2731, false},
  };
  std::printf("%-22s %-10s %12s %12s %12s %8s\n", "source", "stages", "prepare ms", "gpu ms",
              "wall ms", "gpu/copy");
  for (const Source& s : sources) {
    auto created = create_gpu_source(*engine, make_preview(s.w, s.h, s.hdr));
    // A refusal is an expected result for a source over the size limit, so it gets a row of its
    // own and the loop goes on to the next source.
    if (!created) {
      std::printf("%-22s refused: %s\n", s.name, created.error().c_str());
      continue;
    }
    int upload_frames = 0;
    // An upload can be spread over several frames: each prepare_frame records a part, which is
    // submitted and awaited, until nothing is pending. The empty parameters do no harm, as nothing
    // is painted here.
    while (engine->pending) {
      auto encoder = gpu::begin_encoder(*pool);
      if (!encoder || !prepare_frame(*engine, *encoder, {}, {})) return 1;
      auto serial = (*device)->submit(*encoder);
      if (!serial || !*(*device)->wait(*serial, Deadline::after(std::chrono::seconds(60))))
        return 1;
      ++upload_frames;
    }
    // Called once the last upload submission has finished, and before run, so that the draws below
    // use this source.
    activate_uploaded_source(*engine);
    std::printf("%-22s uploaded in %d frames, %.2f ms CPU, %.2f ms in all\n", s.name, upload_frames,
                engine->status.last_upload_cpu_ms, engine->status.last_upload_total_ms);
    // Alternating rounds, best round of each kept, so that neither draw pays
    // for the other's warm-up or a busy moment of the machine.
    Figures copy{1e9, 1e9, 1e9, 0}, full{1e9, 1e9, 1e9, 0};
    for (int round = 0; round < 3; ++round) {
      const Figures c = run(*engine, *pool, *target, Adjustments{}, frames);
      const Figures f = run(*engine, *pool, *target, every_stage(), frames);
      std::printf("  round %d: copy gpu %.3f wall %.3f | full gpu %.3f wall %.3f\n", round,
                  c.gpu_ms, c.wall_ms, f.gpu_ms, f.wall_ms);
      // Rounds are compared by wall time and taken over whole, so the prepare, GPU and wall
      // figures printed in a row belong to one round. The 1e9 start values lose to any real round.
      if (c.wall_ms < copy.wall_ms) copy = c;
      if (f.wall_ms < full.wall_ms) full = f;
    }
    std::printf("%-22s %-10s %12.4f %12.3f %12.3f %8s\n", s.name, "none", copy.prepare_ms,
                copy.gpu_ms, copy.wall_ms, "1.00");
    std::printf("%-22s %-10s %12.4f %12.3f %12.3f %8.2f\n", s.name, "all", full.prepare_ms,
                full.gpu_ms, full.wall_ms, full.gpu_ms / copy.gpu_ms);
    std::printf(
        "%-22s wall ratio %.2f (goal: at most 2), unchanged-frame prepare %.4f ms (goal: under "
        "0.1)\n",
        s.name, full.wall_ms / copy.wall_ms, full.prepare_ms);
  }
  return 0;
}
