// Where the time of a full-resolution export render goes on this machine's
// Vulkan device (bench/export/README.md). Prints what one render costs besides
// its pixels, then renders a generated 8-bit and a linear (RAW-like) source
// of width x height with render_export, best of `repeats`, with the CPU time
// of all threads beside the wall time; then takes one 1024-pixel tile apart,
// each step submitted and waited on its own (the source region cut out on the
// CPU, its upload, the draw, the copy to the readback buffer, the RGB packing
// on the CPU), with GPU timestamps around the draw when the device has them,
// for the export's pipeline and for the view's pipeline of every stage.
//
// SPIR-V vertex and fragment shaders given after the repeats replace the
// develop shaders in the tile steps (they must keep the develop shader's
// bindings), so that variants can be compared by elimination.
//
// Usage: bench_export_render [width height] [repeats] [vertex.spv fragment.spv]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/engine.h"
#include "export/render.h"
#include "media/media.h"

using namespace quorl;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Smooth light with texture and grain: neither flat nor noise.
DecodedImage generated(std::uint32_t w, std::uint32_t h, bool linear) {
  DecodedImage image;
  image.linear = linear;
  image.format = linear ? "Bench RAW · linear" : "Rgb8";
  image.image.width = w;
  image.image.height = h;
  image.image.layout = linear ? PixelLayout::Rgb32F : PixelLayout::Rgb8;
  image.image.samples.resize(std::size_t{w} * h * 3 * (linear ? 4 : 1));
  std::uint32_t noise = 0x9E3779B9u;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const float grain = static_cast<float>(noise & 0xFF) / 255.0f - 0.5f;
      const float fx = static_cast<float>(x) / w, fy = static_cast<float>(y) / h;
      const float base = 0.5f + 0.3f * std::sin(fx * 7.0f + fy * 3.0f);
      const float c[3] = {base * 0.9f + 0.02f * grain, base * (0.6f + 0.4f * fy),
                          0.3f + 0.5f * fx + 0.02f * grain};
      const std::size_t at = (std::size_t{y} * w + x) * 3;
      for (int k = 0; k < 3; ++k) {
        const float v = std::clamp(c[k], 0.0f, 1.0f);
        if (linear) {
          reinterpret_cast<float*>(image.image.samples.data())[at + k] = v * v;
        } else {
          image.image.samples[at + k] = static_cast<std::uint8_t>(v * 255.0f);
        }
      }
    }
  }
  return image;
}

PreviewInfo info_of(const DecodedImage& image) {
  PreviewInfo info;
  info.path = "bench";
  info.format = image.format;
  info.source_size = {image.image.width, image.image.height};
  info.preview_size = info.source_size;
  info.hdr = image.linear;
  return info;
}

std::vector<std::uint32_t> read_spirv(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(in.tellg()) / 4);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  return words;
}

struct Check {
  bool ok = true;
  template <class T>
  bool operator()(const Result<T>& r, const char* what) {
    if (!r) {
      std::printf("%s failed: %s\n", what, r.error().c_str());
      ok = false;
    }
    return ok;
  }
};

// CPU time of every thread of the process, in ms: the work itself, which a
// busy machine stretches in wall time but hardly changes.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Submits and waits; the wall time from submit to completion in ms.
double submit_and_wait(const std::shared_ptr<gpu::Device>& device, gpu::Encoder& encoder) {
  const auto start = Clock::now();
  auto serial = device->submit(encoder);
  if (!serial || !*device->wait(*serial, Deadline::after(std::chrono::seconds(30)))) return -1;
  return ms_since(start);
}

struct TileSteps {
  double cut_cpu = 1e9, cut = 1e9, upload = 1e9, draw = 1e9, draw_gpu = 1e9, draw_cpu = 1e9,
         copy = 1e9, pack = 1e9;
};

struct Shaders {
  std::vector<std::uint32_t> vertex, fragment;
};

TileSteps profile_tile(const std::shared_ptr<gpu::Device>& device, const DecodedImage& image,
                       const Adjustments& settings, const Shaders& shaders, bool specialized,
                       int repeats) {
  TileSteps best;
  Check check;
  const std::uint32_t t = std::min({1024u, image.image.width, image.image.height});
  const Rect whole{0, 0, 1, 1};
  const Params params = build_params(whole, whole, settings, false);
  // As export rendering makes it, or the view's pipeline of every stage.
  EngineOptions options;
  options.timing = false;
  if (specialized) {
    options.stages = needed_stages(params);
    options.unfiltered = true;
  }
  auto engine = create_engine(device, VK_FORMAT_R8G8B8A8_UNORM, options);
  if (!check(engine, "engine")) return best;
  if (!shaders.fragment.empty()) {
    gpu::RenderPipelineDesc desc;
    desc.vertex_spirv = shaders.vertex;
    desc.fragment_spirv = shaders.fragment;
    desc.render_pass = engine->compatible_pass.handle();
    desc.bindings = engine->pipeline.bindings;
    desc.label = "variant pipeline";
    auto variant = gpu::create_render_pipeline(device, desc);
    if (!check(variant, "variant pipeline")) return best;
    engine->pipeline = std::move(*variant);
  }
  auto pool = gpu::create_command_pool(device);
  auto target = gpu::create_offscreen_target(device, t, t, gpu::TextureFormat::Rgba8Unorm);
  const std::uint32_t row_bytes = gpu::padded_bytes_per_row(4 * t);
  auto readback =
      gpu::create_buffer(device, std::uint64_t{row_bytes} * t, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                         gpu::MemoryUse::Readback, "profile readback");
  auto queries = device->timestamps_supported()
                     ? gpu::create_timestamp_pool(device, 2, "profile draw")
                     : Result<gpu::QueryPool>(fail("no timestamps"));
  if (!check(pool, "pool") || !check(target, "target") || !check(readback, "readback")) return best;
  std::vector<std::uint8_t> rgb(std::size_t{t} * t * 3);

  for (int run = 0; run < repeats; ++run) {
    double cpu = process_cpu_ms();
    auto start = Clock::now();
    PreviewImage source;
    source.info = info_of(image);
    source.info.preview_size = {t, t};
    source.pixels = std::make_shared<const std::vector<std::uint8_t>>(
        crop_to_texture_bytes(image, PixelRect{0, 0, t, t}));
    best.cut = std::min(best.cut, ms_since(start));
    best.cut_cpu = std::min(best.cut_cpu, process_cpu_ms() - cpu);

    if (!check(create_gpu_source(*engine, std::move(source)), "source")) return best;
    start = Clock::now();
    auto encoder = gpu::begin_encoder(*pool);
    while (engine->pending) (void)prepare_frame(*engine, *encoder, params, settings.curves);
    activate_uploaded_source(*engine);
    if (submit_and_wait(device, *encoder) < 0) return best;
    best.upload = std::min(best.upload, ms_since(start));  // staging copy included

    for (int draw = 0; draw < 3; ++draw) {
      auto pass = gpu::begin_encoder(*pool);
      if (queries) {
        vkCmdResetQueryPool(pass->command(), queries->handle(), 0, 2);
        vkCmdWriteTimestamp(pass->command(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queries->handle(),
                            0);
      }
      gpu::begin_offscreen_pass(*pass, *target, {0, 0, 0, 1});
      paint_image(*engine, pass->command());
      gpu::end_offscreen_pass(*pass, *target);
      if (queries) {
        vkCmdWriteTimestamp(pass->command(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                            queries->handle(), 1);
      }
      const double cpu = process_cpu_ms();
      best.draw = std::min(best.draw, submit_and_wait(device, *pass));
      best.draw_cpu = std::min(best.draw_cpu, process_cpu_ms() - cpu);
      if (queries) {
        std::uint64_t stamps[2] = {};
        if (vkGetQueryPoolResults(device->handle(), queries->handle(), 0, 2, sizeof(stamps), stamps,
                                  8, VK_QUERY_RESULT_64_BIT) == VK_SUCCESS) {
          best.draw_gpu = std::min(
              best.draw_gpu, (stamps[1] - stamps[0]) * double{device->timestamp_period()} / 1e6);
        }
      }
    }

    auto copy = gpu::begin_encoder(*pool);
    (void)gpu::record_texture_readback(*copy, target->color, *readback);
    best.copy = std::min(best.copy, submit_and_wait(device, *copy));

    start = Clock::now();
    readback->invalidate();
    const std::uint8_t* rows = readback->mapped();
    for (std::uint32_t r = 0; r < t; ++r) {
      const std::uint8_t* from = rows + std::size_t{r} * row_bytes;
      std::uint8_t* to = rgb.data() + std::size_t{r} * t * 3;
      for (std::uint32_t i = 0; i < t; ++i, to += 3, from += 4) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    }
    best.pack = std::min(best.pack, ms_since(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t width = argc > 2 ? std::atoi(argv[1]) : 6000;
  const std::uint32_t height = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  Shaders shaders;
  if (argc > 5) {
    shaders.vertex = read_spirv(argv[4]);
    shaders.fragment = read_spirv(argv[5]);
  }

  auto device = gpu::create_device();
  if (!device) {
    std::printf("no Vulkan device: %s\n", device.error().c_str());
    return 1;
  }
  std::printf("device: %s, %u x %u, best of %d\n", (*device)->name().c_str(), width, height,
              repeats);
  Adjustments settings;
  settings.exposure = 0.3f;
  settings.contrast = 1.1f;
  settings.vibrance = 0.2f;
  std::atomic<bool> cancel{false};

  {
    // What one render costs besides its pixels: the private engine, its
    // pipeline (compiled by the driver, or found in its shader cache) and
    // the first draw.
    const DecodedImage tiny = generated(16, 16, false);
    double best = 1e9;
    for (int run = 0; run < repeats; ++run) {
      const auto start = Clock::now();
      if (!render_export(*device, tiny, info_of(tiny), settings, cancel)) return 1;
      best = std::min(best, ms_since(start));
    }
    std::printf("16 x 16 render_export (engine, pipeline, one tile): %.1f ms\n", best);
  }

  for (bool linear : {false, true}) {
    const DecodedImage image = generated(width, height, linear);
    double best = 1e9, best_cpu = 1e9;
    for (int run = 0; run < repeats; ++run) {
      const double cpu = process_cpu_ms();
      const auto start = Clock::now();
      auto rendered = render_export(*device, image, info_of(image), settings, cancel);
      if (!rendered) {
        std::printf("render failed: %s\n", rendered.error().c_str());
        return 1;
      }
      best = std::min(best, ms_since(start));
      best_cpu = std::min(best_cpu, process_cpu_ms() - cpu);
    }
    const double mpix = static_cast<double>(width) * height / 1e6;
    std::printf("%s source: render_export %.1f ms, %.0f Mpixel/s, CPU of all threads %.0f ms\n",
                linear ? "linear" : "8-bit", best, mpix / best * 1000.0, best_cpu);
    // The export's pipeline and the view's, or the given shaders alone.
    const std::vector<bool> kinds =
        shaders.fragment.empty() ? std::vector<bool>{true, false} : std::vector<bool>{false};
    for (bool specialized : kinds) {
      const TileSteps s = profile_tile(*device, image, settings, shaders, specialized, repeats);
      const char* kind = !shaders.fragment.empty() ? "given shaders"
                         : specialized             ? "export pipeline"
                                                   : "view pipeline";
      std::printf(
          "  one tile alone, %s: cut %.2f ms (CPU %.2f ms), upload %.2f ms, draw %.2f ms "
          "(GPU %.2f ms, CPU of all threads %.1f ms), copy out %.2f ms, pack RGB %.2f ms\n",
          kind, s.cut, s.cut_cpu, s.upload, s.draw, s.draw_gpu, s.draw_cpu, s.copy, s.pack);
    }
  }
  return 0;
}
