// The develop engine: pipeline, sources on the GPU, sliced uploads and the draw.
#include "engine/engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <future>
#include <iterator>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>

// Generated SPIR-V arrays; they expect uint32_t in the global namespace.
#include "develop_frag_spv.h"
#include "develop_vert_spv.h"

namespace quorl {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The develop shader's specialization constants (shaders/develop.frag).
constexpr std::uint32_t SPEC_COMPILED_STAGES = 0;
constexpr std::uint32_t SPEC_UNFILTERED = 1;

// SPIR-V words this code reads: an instruction's first word holds its word
// count above its opcode.
constexpr std::uint32_t OP_DECORATE = 71;
constexpr std::uint32_t OP_SPEC_CONSTANT = 50;
constexpr std::uint32_t DECORATION_SPEC_ID = 1;
constexpr std::size_t SPIRV_HEADER_WORDS = 5;

// The module with the defaults of some 32-bit specialization constants
// replaced, {constant id, value} each. A default is what the driver compiles
// when a pipeline names no values, and the GPU layer's pipelines name none.
Result<std::vector<std::uint32_t>> with_constants(
    std::span<const std::uint32_t> spirv,
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
  std::vector<std::uint32_t> words(spirv.begin(), spirv.end());
  std::unordered_map<std::uint32_t, std::uint32_t> spec_id_of;  // result id -> constant id
  std::size_t replaced = 0;
  for (std::size_t at = SPIRV_HEADER_WORDS; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    const std::uint32_t opcode = words[at] & 0xFFFF;
    if (count == 0 || at + count > words.size()) break;
    if (opcode == OP_DECORATE && count == 4 && words[at + 2] == DECORATION_SPEC_ID) {
      spec_id_of[words[at + 1]] = words[at + 3];
    } else if (opcode == OP_SPEC_CONSTANT && count == 4) {
      const auto found = spec_id_of.find(words[at + 2]);
      for (const auto& [id, value] : values) {
        if (found != spec_id_of.end() && found->second == id) {
          words[at + 3] = value;
          ++replaced;
        }
      }
    }
    at += count;
  }
  if (replaced != values.size()) {
    return fail("The develop shader lacks a specialization constant it was built with");
  }
  return words;
}

// The develop pipeline holding only `stages` (every stage, chosen per draw,
// when empty), reading its source unfiltered or bilinear.
Result<gpu::RenderPipeline> create_develop_pipeline(std::shared_ptr<gpu::Device> device,
                                                    VkRenderPass pass,
                                                    std::optional<std::uint32_t> stages,
                                                    bool unfiltered) {
  std::vector<std::uint32_t> fragment(std::begin(develop_frag_spv), std::end(develop_frag_spv));
  if (stages || unfiltered) {
    // All bits set is the shader's own default: every stage, chosen per draw.
    QUORL_TRY(specialized,
              with_constants(develop_frag_spv, {{SPEC_COMPILED_STAGES, stages.value_or(~0u)},
                                                {SPEC_UNFILTERED, unfiltered ? 1u : 0u}}));
    fragment = std::move(specialized);
  }
  gpu::RenderPipelineDesc desc;
  desc.vertex_spirv = develop_vert_spv;
  desc.fragment_spirv = fragment;
  desc.render_pass = pass;
  desc.bindings = {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT},
      {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT},
      {2, VK_DESCRIPTOR_TYPE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT},
      {3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT},
  };
  desc.label = stages ? "image pipeline for its settings" : "cached image pipeline";
  return gpu::create_render_pipeline(device, desc);
}

// Takes in a compile that has ended: its pipeline joins the kept ones, or
// its stages are remembered as failed (and told once on standard error).
void take_finished_compile(ImageEngine& engine) {
  if (!engine.compiling) return;
  auto& result = engine.compiling->result;
  if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  const std::uint32_t stages = engine.compiling->stages;
  Result<gpu::RenderPipeline> made = result.get();
  engine.compiling.reset();
  if (!made) {
    std::fprintf(stderr, "image pipeline for these settings: %s\n", made.error().c_str());
    engine.failed_stages.push_back(stages);
    return;
  }
  // A dropped pipeline lives on until the frames that drew with it are done.
  auto& cache = engine.pipelines_for_settings;
  if (cache.size() >= SETTINGS_PIPELINES_KEPT) cache.erase(cache.begin());
  cache.emplace_back(stages, std::move(*made));
}

// Compiles the pipeline of `stages` on a thread of its own (whose end the
// engine waits for when it goes); on the calling thread when no thread can
// be had.
void start_compile(ImageEngine& engine, std::uint32_t stages) {
  auto compile = [fn = engine.compile_for_settings, stages] { return fn(stages); };
  try {
    engine.compiling = ImageEngine::PipelineCompile{
        stages, std::async(std::launch::async, compile)};
  } catch (const std::system_error&) {
    std::promise<Result<gpu::RenderPipeline>> done;
    done.set_value(compile());
    engine.compiling = ImageEngine::PipelineCompile{stages, done.get_future()};
  }
}

// The pipeline that draws `params`, as an index into the engine's pipelines
// for settings: one compiled for the stages they need. None for the
// engine's own pipeline, which holds every stage: an engine of fixed
// stages, settings whose pipeline is still being compiled, or one that
// failed to.
std::optional<std::size_t> pipeline_for(ImageEngine& engine, const Params& params) {
  if (engine.stages) return std::nullopt;
  take_finished_compile(engine);
  const std::uint32_t needed = needed_stages(params);
  auto& cache = engine.pipelines_for_settings;
  const auto found = std::find_if(cache.begin(), cache.end(),
                                  [&](const auto& entry) { return entry.first == needed; });
  if (found != cache.end()) {
    // Most recently used last, so the oldest goes first.
    std::rotate(found, found + 1, cache.end());
    return cache.size() - 1;
  }
  const auto& failed = engine.failed_stages;
  // One compile at a time: settings that change while it runs wait for it.
  if (!engine.compiling && std::find(failed.begin(), failed.end(), needed) == failed.end()) {
    start_compile(engine, needed);
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t upload_rows_per_slice(std::uint64_t row_bytes) {
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, UPLOAD_SLICE_BYTES / std::max<std::uint64_t>(row_bytes, 1)));
}

Result<ImageEngine> create_engine(std::shared_ptr<gpu::Device> device, VkFormat target_format,
                                  const EngineOptions& options) {
  ImageEngine engine;
  engine.device = device;
  engine.stages = options.stages;
  QUORL_TRY(pass, gpu::create_render_pass(device, target_format, true,
                                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                          "image pipeline pass"));
  engine.compatible_pass = std::move(pass);

  QUORL_TRY(pipeline, create_develop_pipeline(device, engine.compatible_pass.handle(),
                                              options.stages, options.unfiltered));
  engine.pipeline = std::move(pipeline);
  // The pass outlives every compile: the engine waits for a compile still
  // running before it lets the pass go.
  engine.compile_for_settings = [device, pass = engine.compatible_pass.handle()](
                                    std::uint32_t stages) {
    return create_develop_pipeline(device, pass, stages, false);
  };

  QUORL_TRY(uniform, gpu::create_buffer(
                         device, sizeof(Params),
                         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                         gpu::MemoryUse::GpuOnly, "image processing parameters"));
  engine.uniform = std::move(uniform);

  gpu::SamplerDesc sampler_desc;
  sampler_desc.filter = VK_FILTER_LINEAR;
  sampler_desc.mipmap = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler_desc.address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_desc.min_lod = 0.0f;
  sampler_desc.max_lod = 32.0f;
  sampler_desc.label = "image linear sampler";
  QUORL_TRY(sampler, gpu::create_sampler(device, sampler_desc));
  engine.sampler = std::move(sampler);

  if (options.timing) {
    QUORL_TRY(timer, create_gpu_timer(device));
    engine.timer = std::move(timer);
  }
  engine.status.timestamps_supported = engine.timer.has_value();

  gpu::TextureDesc lut_desc;
  lut_desc.width = static_cast<std::uint32_t>(CURVE_LUT_SIZE);
  lut_desc.height = 1;
  lut_desc.format = gpu::TextureFormat::Rgba16Float;
  lut_desc.label = "cached RGBA16F tone/RGB curve LUT";
  QUORL_TRY(lut, gpu::create_texture(device, lut_desc));
  engine.curve_lut = std::move(lut);
  return engine;
}

Result<void> create_gpu_source(ImageEngine& engine, PreviewImage preview) {
  const std::uint64_t w = preview.info.preview_size.width;
  const std::uint64_t h = preview.info.preview_size.height;
  const std::uint64_t bytes = w * h * (preview.info.hdr ? 8 : 4);
  const std::uint64_t limit = engine.device->max_texture_dimension_2d();
  if (w == 0 || h == 0 || w > limit || h > limit || bytes > MAX_SOURCE_BYTES || !preview.pixels ||
      bytes != preview.pixels->size())
    return fail(INVALID_PREVIEW_ERROR);

  gpu::TextureDesc desc;
  desc.width = static_cast<std::uint32_t>(w);
  desc.height = static_cast<std::uint32_t>(h);
  desc.format = preview.info.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8Srgb;
  desc.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  desc.label = "cached source preview";
  QUORL_TRY(texture, gpu::create_texture(engine.device, desc));
  const gpu::BindingResource resources[] = {
      {0, engine.uniform.handle(), VK_NULL_HANDLE, VK_NULL_HANDLE},
      {1, VK_NULL_HANDLE, texture.view(), VK_NULL_HANDLE},
      {2, VK_NULL_HANDLE, VK_NULL_HANDLE, engine.sampler.handle()},
      {3, VK_NULL_HANDLE, engine.curve_lut.view(), VK_NULL_HANDLE},
  };
  QUORL_TRY(bindings, gpu::create_bind_group(engine.device, engine.pipeline, resources,
                                             "cached image bindings"));
  PendingUpload upload;
  upload.source.info = std::move(preview.info);
  upload.source.texture = std::move(texture);
  upload.source.bindings = std::move(bindings);
  upload.started = Clock::now();
  upload.pixels = std::move(preview.pixels);
  engine.pending = std::move(upload);
  engine.status.uploading = true;
  engine.status.upload_progress = 0.0f;
  return {};
}

void cache_gpu_source(ImageEngine& engine, GpuSource source) {
  auto& recent = engine.recent;
  recent.erase(std::remove_if(recent.begin(), recent.end(),
                              [&](const GpuSource& s) { return s.info.path == source.info.path; }),
               recent.end());
  recent.push_back(std::move(source));
  while (recent.size() > 2) recent.pop_front();
}

namespace {

void make_current(ImageEngine& engine, GpuSource source) {
  engine.shown = source.info;
  std::optional<GpuSource> previous = std::move(engine.current);
  engine.current = std::move(source);
  if (previous) cache_gpu_source(engine, std::move(*previous));
}

}  // namespace

bool reuse_cached_source(ImageEngine& engine, const std::filesystem::path& path) {
  if (engine.current && engine.current->info.path == path) return true;
  auto& recent = engine.recent;
  auto it = std::find_if(recent.begin(), recent.end(),
                         [&](const GpuSource& s) { return s.info.path == path; });
  if (it == recent.end()) return false;
  GpuSource found = std::move(*it);
  recent.erase(it);
  make_current(engine, std::move(found));
  return true;
}

void activate_uploaded_source(ImageEngine& engine) {
  if (!engine.ready) return;
  GpuSource source = std::move(*engine.ready);
  engine.ready.reset();
  ++engine.status.texture_uploads;
  make_current(engine, std::move(source));
  engine.status.uploading = false;
}

void evict_source(ImageEngine& engine, const std::filesystem::path& path) {
  auto& recent = engine.recent;
  recent.erase(std::remove_if(recent.begin(), recent.end(),
                              [&](const GpuSource& s) { return s.info.path == path; }),
               recent.end());
  if (engine.current && engine.current->info.path == path) {
    engine.current.reset();
    engine.shown.reset();
  }
  const bool pending_hit = engine.pending && engine.pending->source.info.path == path;
  const bool ready_hit = engine.ready && engine.ready->info.path == path;
  if (pending_hit || ready_hit) abandon_upload(engine);
}

void abandon_upload(ImageEngine& engine) {
  engine.pending.reset();
  engine.ready.reset();
  engine.status.uploading = false;
}

Result<void> prepare_frame(ImageEngine& engine, gpu::Encoder& encoder, const Params& params,
                           const Curves& curves) {
  const auto start = Clock::now();
  if (engine.stages && (needed_stages(params) & ~*engine.stages) != 0) {
    return fail("The develop pipeline was compiled without a stage these settings need");
  }

  if (!engine.cached_curves || !curves_equal(*engine.cached_curves, curves)) {
    const CurveLut lut = build_curve_lut(curves);
    QUORL_CHECK(gpu::write_texture_rows(encoder, engine.curve_lut, 0, 1, lut,
                                        static_cast<std::uint32_t>(CURVE_LUT_BYTES)));
    engine.cached_curves = curves;
    ++engine.status.lut_uploads;
    ++engine.counters.texture_writes;
  }

  if (engine.pending) {
    PendingUpload& upload = *engine.pending;
    const auto slice_start = Clock::now();
    const std::uint32_t width = upload.source.texture.width();
    const std::uint32_t height = upload.source.texture.height();
    const std::uint32_t row_bytes = width * (upload.source.info.hdr ? 8u : 4u);
    const std::uint32_t per_frame = upload_rows_per_slice(row_bytes);
    const std::uint32_t rows = std::min(height - upload.rows_copied, per_frame);
    const std::span<const std::uint8_t> pixels(*upload.pixels);
    QUORL_CHECK(gpu::write_texture_rows(encoder, upload.source.texture, upload.rows_copied, rows,
                                        pixels.subspan(std::size_t{upload.rows_copied} * row_bytes),
                                        row_bytes));
    ++engine.counters.texture_writes;
    ++engine.counters.upload_slices;
    upload.rows_copied += rows;
    upload.cpu_ms += ms_since(slice_start);
    engine.status.upload_progress =
        static_cast<float>(upload.rows_copied) / static_cast<float>(height);
    if (upload.rows_copied == height) {
      engine.status.last_upload_cpu_ms = upload.cpu_ms;
      engine.status.last_upload_total_ms = ms_since(upload.started);
      engine.ready = std::move(upload.source);
      engine.pending.reset();
    }
  }

  if (!engine.last_params || !params_equal(*engine.last_params, params)) {
    QUORL_CHECK(
        gpu::write_buffer(encoder, engine.uniform, 0,
                          std::span<const std::uint8_t>(
                              reinterpret_cast<const std::uint8_t*>(&params), sizeof(Params))));
    engine.last_params = params;
    ++engine.counters.buffer_writes;
  }
  // Chosen here, outside the render pass, for the paint that follows.
  engine.drawing = pipeline_for(engine, params);

  if (engine.timer) {
    QUORL_CHECK(read_gpu_timing(*engine.timer, encoder, engine.current.has_value()));
    engine.status.latest_gpu_ms = engine.timer->latest;
  }
  engine.status.prepare_cpu_ms = ms_since(start);
  return {};
}

void paint_image(ImageEngine& engine, VkCommandBuffer command) {
  if (!engine.current) return;
  if (engine.timer) write_draw_timestamp(*engine.timer, command, 0);
  // Every pipeline's bindings are laid out alike, so the source's set fits each.
  const gpu::RenderPipeline& pipeline =
      engine.drawing ? engine.pipelines_for_settings[*engine.drawing].second : engine.pipeline;
  vkCmdBindPipeline(command, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline.handle());
  const VkDescriptorSet set = engine.current->bindings.set;
  vkCmdBindDescriptorSets(command, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout.handle(), 0,
                          1, &set, 0, nullptr);
  vkCmdDraw(command, 6, 1, 0, 0);
  ++engine.counters.draws;
  if (engine.timer) write_draw_timestamp(*engine.timer, command, 1);
}

std::vector<VkCommandBuffer> ImagePaintCallback::prepare(gpu::Encoder& encoder,
                                                         CallbackResources& resources) {
  if (ImageEngine* engine = resources.find<ImageEngine>()) {
    // Errors here come from the GPU itself (memory exhausted, device lost);
    // the frame still draws with what is already on the GPU.
    if (auto prepared = prepare_frame(*engine, encoder, params_, curves_); !prepared)
      std::fprintf(stderr, "image paint callback: %s\n", prepared.error().c_str());
  }
  return {};
}

void ImagePaintCallback::paint(VkCommandBuffer command, CallbackResources& resources) {
  if (ImageEngine* engine = resources.find<ImageEngine>()) paint_image(*engine, command);
}

}  // namespace quorl
