// The GPU develop engine: the parameter block, the develop pipeline, the
// photos on the GPU, their sliced uploads, GPU timing and the paint callback.
//
// Every pixel a user sees or exports is drawn by `paint_image` through the
// develop shader (engine/shaders). The shown photo's engine is used on the UI
// thread only: the per-frame update manages its sources, and the window's
// renderer calls an `ImagePaintCallback`'s prepare (outside the render pass)
// and paint (inside it, viewport set). Export rendering creates a private
// engine on its own thread, sharing only the `gpu::Device`.
//
// Ownership: the engine owns its pipeline, buffers, textures and sources; a
// source's preview pixels are shared with the caches and held only until
// their last row is copied. Values returned here are plain copies.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "gpu/gpu.h"
#include "grading/grading.h"
#include "media/media.h"

namespace quorl {

// ---- Parameter block ----------------------------------------------------------------

// The develop shader's uniform block, 352 bytes, laid out by the uniform
// buffer rules (vec4 aligned to 16 bytes, scalars to 4). A default block draws
// the whole photo, undeveloped, over the whole viewport into a target that is
// not sRGB: build_params of the default settings.
struct Params {
  // Drawing rectangle in the viewport, 0..1, y down: origin, extent.
  std::array<float, 4> rect{0, 0, 1, 1};
  // x, y: source point of the shown region's top-left corner.
  std::array<float, 4> uv_rect{};
  // Region point (u, v) to source: x += l.x u + l.y v; y += l.z u + l.w v.
  std::array<float, 4> uv_linear{1, 0, 0, 1};
  float exposure = 0.0f;
  float contrast = 1.0f;
  float highlights = 0.0f;
  float shadows = 0.0f;
  float whites = 0.0f;
  float blacks = 0.0f;
  float temperature = 0.0f;
  float tint = 0.0f;
  float saturation = 1.0f;
  float vibrance = 0.0f;
  std::uint32_t target_is_srgb = 0;
  std::uint32_t processing_flags = 0;
  std::array<std::array<float, 4>, 4> grade_wheels{};  // shadows, midtones, highlights, global
  std::array<float, 4> grade_controls{0.5f, 0, 0, 0};  // blending, balance
  std::array<std::array<float, 4>, 8> mixer{};         // hue, saturation, luminance per band
  std::array<float, 4> negative_base{1, 1, 1, 0};      // film base r, g, b
  std::array<float, 4> negative_tone{0, 1, 1, 0};      // black, white, gamma
  std::array<float, 4> channel_balance{};              // stops r, g, b
};

static_assert(sizeof(Params) == 352);
static_assert(offsetof(Params, rect) == 0);
static_assert(offsetof(Params, uv_rect) == 16);
static_assert(offsetof(Params, uv_linear) == 32);
static_assert(offsetof(Params, exposure) == 48);
static_assert(offsetof(Params, contrast) == 52);
static_assert(offsetof(Params, highlights) == 56);
static_assert(offsetof(Params, shadows) == 60);
static_assert(offsetof(Params, whites) == 64);
static_assert(offsetof(Params, blacks) == 68);
static_assert(offsetof(Params, temperature) == 72);
static_assert(offsetof(Params, tint) == 76);
static_assert(offsetof(Params, saturation) == 80);
static_assert(offsetof(Params, vibrance) == 84);
static_assert(offsetof(Params, target_is_srgb) == 88);
static_assert(offsetof(Params, processing_flags) == 92);
static_assert(offsetof(Params, grade_wheels) == 96);
static_assert(offsetof(Params, grade_controls) == 160);
static_assert(offsetof(Params, mixer) == 176);
static_assert(offsetof(Params, negative_base) == 304);
static_assert(offsetof(Params, negative_tone) == 320);
static_assert(offsetof(Params, channel_balance) == 336);

// `processing_flags`: stages the shader runs, and the quarter turns in bits 8..15.
inline constexpr std::uint32_t FLAG_CURVES = 1;
inline constexpr std::uint32_t FLAG_MIXER = 2;
inline constexpr std::uint32_t FLAG_GRADING = 4;
inline constexpr std::uint32_t FLAG_NEGATIVE = 8;
inline constexpr std::uint32_t FLAG_BLACK_AND_WHITE = 16;
inline constexpr std::uint32_t ROTATION_SHIFT = 8;

// The shader's other stages, as a pipeline compiled for one photo's settings
// names them beside the flagged ones (never stored in `processing_flags`).
inline constexpr std::uint32_t STAGE_GAINS = 32;  // exposure, white balance, channel gains
inline constexpr std::uint32_t STAGE_SHADOWS_HIGHLIGHTS = 64;
inline constexpr std::uint32_t STAGE_WHITES = 128;
inline constexpr std::uint32_t STAGE_BLACKS = 256;
inline constexpr std::uint32_t STAGE_CONTRAST = 512;
inline constexpr std::uint32_t STAGE_SATURATION = 1024;  // saturation and vibrance

// x, y, width, height.
using Rect = std::array<float, 4>;

// Packs `adjustments` for drawing into `rect` (viewport fractions) the region
// `shown` of the photo after its quarter turns (fractions, like a Crop).
// `target_is_srgb`: the render target encodes to sRGB on write.
Params build_params(const Rect& rect, const Rect& shown, const Adjustments& adjustments,
                    bool target_is_srgb);

// A wheel's (r, g, b) colour offset in stops and its luminance.
std::array<float, 4> wheel_vector(const Wheel& wheel);

// The stages that can change the image drawn with `params`: its flagged
// stages, and every other stage whose values are not neutral.
std::uint32_t needed_stages(const Params& params);

// False when any of the 88 words differs: floats compared as floats (a NaN
// always differs, -0 equals 0), the two integers as integers.
bool params_equal(const Params& a, const Params& b);

// ---- GPU timing -----------------------------------------------------------------------

// 0: readback requested, 1: mapped, 2: failed. Shared by the slot and the
// completion callback of its readback.
using MappingCell = std::shared_ptr<std::atomic<std::uint8_t>>;

struct TimerSlot {
  gpu::QueryPool queries;  // "image draw timestamps", 2 queries
  gpu::Buffer resolve;     // "timestamp resolve", 16 bytes
  gpu::Buffer readback;    // "16-byte timing readback"
  MappingCell cell;        // present while the slot is in flight
};

struct GpuTimer {
  bool armed = false;
  std::size_t armed_slot = 0;
  bool written = false;  // the armed slot's timestamps were recorded in a draw
  std::optional<double> latest;
  std::array<TimerSlot, 3> slots;
  float period = 1.0f;  // nanoseconds per tick
};

// None when the device has no timestamp queries usable inside render passes.
Result<std::optional<GpuTimer>> create_gpu_timer(std::shared_ptr<gpu::Device> device);

// Once per frame before the draw is recorded: harvests finished readbacks,
// resolves the previous frame's timestamps and arms a free slot. Never waits.
Result<void> read_gpu_timing(GpuTimer& timer, gpu::Encoder& encoder, bool has_current_source);

// Completion of a slot's readback.
void on_timing_readback_mapped(const MappingCell& cell, bool ok);

// Milliseconds between two timestamps; none when the counter ran backwards.
std::optional<double> timestamp_interval_ms(std::uint64_t start, std::uint64_t end, float period);

// The draw side: timestamp 0 before the draw, 1 after it, while armed.
void write_draw_timestamp(GpuTimer& timer, VkCommandBuffer command, std::uint32_t index);

// ---- Engine ---------------------------------------------------------------------------

inline constexpr const char* INVALID_PREVIEW_ERROR =
    "Invalid preview size or GPU texture limit exceeded";
inline constexpr std::uint64_t MAX_SOURCE_BYTES = 64ull << 20;
inline constexpr std::uint64_t UPLOAD_SLICE_BYTES = 4ull << 20;
// Pipelines compiled for one set of stages that an engine keeps.
inline constexpr std::size_t SETTINGS_PIPELINES_KEPT = 6;

// Source rows copied in one frame for rows of `row_bytes`: as many as fit in
// 4 MiB, but at least one.
std::uint32_t upload_rows_per_slice(std::uint64_t row_bytes);

// One photo on the GPU.
struct GpuSource {
  PreviewInfo info;
  gpu::Texture texture;     // "cached source preview"
  gpu::BindGroup bindings;  // "cached image bindings"
};

struct PendingUpload {
  GpuSource source;
  std::chrono::steady_clock::time_point started;
  PreviewPixels pixels;
  double cpu_ms = 0.0;
  std::uint32_t rows_copied = 0;
};

struct EngineStatus {
  bool timestamps_supported = false;
  std::optional<double> latest_gpu_ms;
  bool uploading = false;
  float upload_progress = 0.0f;
  double last_upload_cpu_ms = 0.0;
  double last_upload_total_ms = 0.0;
  std::uint64_t texture_uploads = 0;  // uploaded sources made current
  std::uint64_t lut_uploads = 0;
  double prepare_cpu_ms = 0.0;
};

// What the engine recorded, for benchmarks and tests.
struct EngineCounters {
  std::uint64_t buffer_writes = 0;   // parameter block writes
  std::uint64_t texture_writes = 0;  // lookup table and source slices
  std::uint64_t upload_slices = 0;   // source slices alone
  std::uint64_t draws = 0;
};

struct EngineOptions {
  // Export engines draw untimed.
  bool timing = true;
  // A pipeline holding only these stages (STAGE_* and the stage flags), for
  // drawing one photo's settings: a software rasteriser runs every branch of
  // a shader, taken or not, so leaving the neutral stages out is what makes
  // them free there. Empty: every stage, each run when its values need it.
  std::optional<std::uint32_t> stages;
  // Every drawn pixel shows exactly one source texel at its centre (unrotated
  // export tiles), so the source is read without filtering.
  bool unfiltered = false;
};

struct ImageEngine {
  std::shared_ptr<gpu::Device> device;
  gpu::RenderPass compatible_pass;  // the target format's pass the pipeline was built for
  gpu::RenderPipeline pipeline;     // "cached image pipeline"
  gpu::Buffer uniform;              // "image processing parameters"
  gpu::Sampler sampler;             // "image linear sampler"
  gpu::Texture curve_lut;           // "cached RGBA16F tone/RGB curve LUT"
  std::optional<Curves> cached_curves;
  std::optional<Params> last_params;
  std::optional<std::uint32_t> stages;  // those compiled in, as in EngineOptions
  // Without fixed stages, each draw uses a pipeline compiled for the stages
  // its settings need (a software rasteriser pays for every stage a shader
  // holds, run or not): {stages, pipeline}, most recently used last.
  std::vector<std::pair<std::uint32_t, gpu::RenderPipeline>> pipelines_for_settings;
  // Which of them the last prepare_frame chose; none: `pipeline`.
  std::optional<std::size_t> drawing;
  // Compiles the pipeline of a set of stages; called on a thread of its own.
  std::function<Result<gpu::RenderPipeline>(std::uint32_t stages)> compile_for_settings;
  // The set of stages being compiled, off the thread that draws: until it is
  // ready the view draws with `pipeline`, which holds every stage.
  struct PipelineCompile {
    std::uint32_t stages = 0;
    std::future<Result<gpu::RenderPipeline>> result;
  };
  std::optional<PipelineCompile> compiling;
  // Sets of stages whose pipeline failed to compile: drawn with `pipeline`
  // from then on, and never compiled again.
  std::vector<std::uint32_t> failed_stages;
  std::optional<GpuSource> current;
  std::optional<GpuSource> ready;
  std::optional<PendingUpload> pending;
  std::deque<GpuSource> recent;  // oldest first, at most 2
  std::optional<PreviewInfo> shown;
  std::optional<GpuTimer> timer;
  EngineStatus status;
  EngineCounters counters;
};

// The pipeline draws into render passes compatible with one colour attachment
// of `target_format`, one sample.
Result<ImageEngine> create_engine(std::shared_ptr<gpu::Device> device, VkFormat target_format,
                                  const EngineOptions& options = {});

// Starts the upload of `preview`, replacing an unfinished one.
Result<void> create_gpu_source(ImageEngine& engine, PreviewImage preview);
bool reuse_cached_source(ImageEngine& engine, const std::filesystem::path& path);
void activate_uploaded_source(ImageEngine& engine);
void cache_gpu_source(ImageEngine& engine, GpuSource source);
void evict_source(ImageEngine& engine, const std::filesystem::path& path);
// Drops an unfinished or finished but not yet current upload.
void abandon_upload(ImageEngine& engine);

// Outside any render pass, once per frame before drawing: lookup table, at
// most 4 MiB of source rows, the parameter block when it changed, timing.
// An engine compiled for some stages refuses a block that needs others.
Result<void> prepare_frame(ImageEngine& engine, gpu::Encoder& encoder, const Params& params,
                           const Curves& curves);

// Inside a render pass compatible with the engine's, viewport and scissor set.
void paint_image(ImageEngine& engine, VkCommandBuffer command);

// ---- Paint callbacks --------------------------------------------------------------------

// Per-renderer values found by their type, owned by the renderer.
class CallbackResources {
 public:
  template <class T>
  T* find() {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // Replaces a value of the same type.
  template <class T>
  T& insert(T value) {
    auto owned = std::make_shared<T>(std::move(value));
    T& ref = *owned;
    values_[std::type_index(typeid(T))] = std::move(owned);
    return ref;
  }
  template <class T>
  void erase() {
    values_.erase(std::type_index(typeid(T)));
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// A custom draw inside the GUI's frame. The renderer calls prepare with the
// frame's encoder before its render pass, submits the returned command
// buffers ahead of its own, and calls paint inside the pass with the viewport
// and scissor set to the callback's rectangle.
class PaintCallback {
 public:
  virtual ~PaintCallback() = default;
  virtual std::vector<VkCommandBuffer> prepare(gpu::Encoder& encoder,
                                               CallbackResources& resources) = 0;
  virtual void finish_prepare(gpu::Encoder&, CallbackResources&) {}
  virtual void paint(VkCommandBuffer command, CallbackResources& resources) = 0;
};

// The shown photo's draw of one frame.
class ImagePaintCallback final : public PaintCallback {
 public:
  ImagePaintCallback(const Params& params, const Curves& curves)
      : params_(params), curves_(curves) {}
  std::vector<VkCommandBuffer> prepare(gpu::Encoder& encoder,
                                       CallbackResources& resources) override;
  void paint(VkCommandBuffer command, CallbackResources& resources) override;
  const Params& params() const { return params_; }

 private:
  Params params_;
  Curves curves_;
};

}  // namespace quorl
