#include "export/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "base/channel.h"
#include "base/huge_pages.h"
#include "engine/engine.h"

namespace quorl {

namespace {

constexpr const char* CANCELLED = "Export cancelled";
constexpr const char* DIMENSIONS_CHANGED = "Source dimensions changed; reopen the image";
// Never shown: the decoder's own error is reported in its place.
constexpr const char* SOURCE_ABANDONED = "The source could not be decoded";

// Tiles submitted to the GPU before the oldest is waited for, and tile
// sources cut ahead of the one being submitted (bench/export/README.md).
constexpr std::size_t TILES_IN_FLIGHT = 3;
constexpr std::size_t TILES_CUT_AHEAD = 2;

std::int64_t saturating_int64(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18f) return std::numeric_limits<std::int64_t>::max() / 2;
  if (value <= -9.2e18f) return std::numeric_limits<std::int64_t>::min() / 2;
  return static_cast<std::int64_t>(value);
}

std::uint32_t saturating_uint32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

// One axis of a rotated tile's source region: the corners' span widened by a
// pixel on each side for the bilinear taps, clipped to the image.
void rotated_span(float low, float high, std::uint32_t size, std::uint32_t& start,
                  std::uint32_t& length) {
  const std::int64_t limit = size;
  const std::int64_t first = std::clamp<std::int64_t>(saturating_int64(std::floor(low)) - 1, 0,
                                                      std::max<std::int64_t>(limit - 1, 0));
  std::int64_t end = std::min<std::int64_t>(saturating_int64(std::ceil(high)) + 1, limit);
  if (end <= first) end = first + 1;
  start = static_cast<std::uint32_t>(first);
  length = static_cast<std::uint32_t>(end - first);
}

struct Point {
  float x, y;
};

Point transform(const CropTransform& m, float u, float v) {
  return {m.m00 * u + m.m01 * v + m.m02, m.m10 * u + m.m11 * v + m.m12};
}

}  // namespace

std::uint32_t export_tile_edge(std::uint32_t device_limit, float crop_angle) {
  if (crop_angle == 0.0f) return std::min<std::uint32_t>(device_limit, 1024);
  const std::uint32_t spare = device_limit > 4 ? device_limit - 4 : 0;
  return std::min<std::uint32_t>(spare / 2, 512);
}

Result<ExportPlan> plan_export(std::uint32_t width, std::uint32_t height, const PreviewInfo& info,
                               Adjustments settings, std::uint32_t device_limit) {
  ExportPlan plan;
  plan.rotated = !(settings.crop.angle == 0.0f);
  plan.tile = export_tile_edge(device_limit, settings.crop.angle);
  if (width == 0 || height == 0 || plan.tile == 0 || info.source_size != ImageSize{width, height}) {
    return fail(DIMENSIONS_CHANGED);
  }
  if (!validate_adjustments(settings)) return fail("Invalid export adjustments");

  const bool turned = settings.rotation % 2 == 1;
  const std::uint32_t turned_w = turned ? height : width;
  const std::uint32_t turned_h = turned ? width : height;

  if (!plan.rotated) {
    plan.rect = crop_pixel_rect(settings.crop, turned_w, turned_h);
    plan.width = plan.rect.width;
    plan.height = plan.rect.height;
  } else {
    Crop& crop = settings.crop;
    const float aspect = static_cast<float>(turned_w) / static_cast<float>(turned_h);
    crop.angle = std::clamp(crop.angle, -45.0f, 45.0f);
    const float r = crop.angle * 0.017453292f;
    const float s = std::fabs(std::sin(r));
    const float c = std::fabs(std::cos(r));
    const float cx = crop.x + crop.width / 2.0f;
    const float cy = crop.y + crop.height / 2.0f;
    const float hx = 0.5f * (c * crop.width + s * crop.height / aspect);
    const float hy = 0.5f * (c * crop.height + aspect * s * crop.width);
    const float k = std::clamp(std::min(std::min(cx, 1.0f - cx) / hx, std::min(cy, 1.0f - cy) / hy),
                               0.00001f, 1.0f);
    crop.width *= k;
    crop.height *= k;
    crop.x = cx - crop.width / 2.0f;
    crop.y = cy - crop.height / 2.0f;
    if (!crop_fits_source(crop, aspect)) {
      return fail("Rotated crop extends outside the source; adjust the crop first");
    }
    plan.width = std::max<std::uint32_t>(
        saturating_uint32(std::round(static_cast<float>(turned_w) * crop.width)), 1);
    plan.height = std::max<std::uint32_t>(
        saturating_uint32(std::round(static_cast<float>(turned_h) * crop.height)), 1);
  }

  if (std::uint64_t{plan.width} * plan.height * 3 > EXPORT_MAX_OUTPUT_BYTES) {
    return fail("Export exceeds the 512 MiB output safety budget");
  }
  plan.settings = settings;
  return plan;
}

TileSource export_tile_source(const ExportPlan& plan, std::uint32_t width, std::uint32_t height,
                              std::uint32_t x0, std::uint32_t y0, std::uint32_t tw,
                              std::uint32_t th) {
  TileSource tile;
  if (!plan.rotated) {
    const std::uint32_t X = plan.rect.x + x0;
    const std::uint32_t Y = plan.rect.y + y0;
    switch (plan.settings.rotation % 4) {
      case 1:
        tile.region = {Y, height - X - tw, th, tw};
        break;
      case 2:
        tile.region = {width - X - tw, height - Y - th, tw, th};
        break;
      case 3:
        tile.region = {width - Y - th, X, th, tw};
        break;
      default:
        tile.region = {X, Y, tw, th};
        break;
    }
    return tile;
  }

  const CropTransform m = crop_frame_transform(plan.settings, width, height);
  const float u_left = static_cast<float>(x0) / static_cast<float>(plan.width);
  const float u_right = static_cast<float>(x0 + tw) / static_cast<float>(plan.width);
  const float v_top = static_cast<float>(y0) / static_cast<float>(plan.height);
  const float v_bottom = static_cast<float>(y0 + th) / static_cast<float>(plan.height);
  const Point corners[4] = {transform(m, u_left, v_top), transform(m, u_right, v_top),
                            transform(m, u_left, v_bottom), transform(m, u_right, v_bottom)};
  float low_x = std::numeric_limits<float>::infinity(), high_x = -low_x;
  float low_y = low_x, high_y = -low_x;
  for (int i = 0; i < 4; ++i) {
    const float px = static_cast<float>(width) * corners[i].x;
    const float py = static_cast<float>(height) * corners[i].y;
    if (i < 3) {
      tile.corners[i][0] = px;
      tile.corners[i][1] = py;
    }
    low_x = std::min(low_x, px);
    high_x = std::max(high_x, px);
    low_y = std::min(low_y, py);
    high_y = std::max(high_y, py);
  }
  rotated_span(low_x, high_x, width, tile.region.x, tile.region.width);
  rotated_span(low_y, high_y, height, tile.region.y, tile.region.height);
  return tile;
}

namespace {

// The copy of one rendered tile into a buffer whose rows are `row_bytes`
// apart, ready for the host to read once the submission completes.
void record_tile_copy(gpu::Encoder& encoder, gpu::Texture& texture, const gpu::Buffer& buffer,
                      std::uint32_t row_bytes, std::uint32_t tw, std::uint32_t th) {
  VkCommandBuffer command = encoder.command();
  texture.transition(command, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy region{};
  region.bufferOffset = 0;
  region.bufferRowLength = row_bytes / 4;
  region.bufferImageHeight = th;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {0, 0, 0};
  region.imageExtent = {tw, th, 1};
  vkCmdCopyImageToBuffer(command, texture.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         buffer.handle(), 1, &region);
  VkBufferMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = buffer.handle();
  barrier.offset = 0;
  barrier.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                       nullptr, 1, &barrier, 0, nullptr);
}

// One tile's place in the output and its source pixels, cut out of the
// decoded image in the GPU's texture layout.
struct CutTile {
  std::uint32_t x0 = 0, y0 = 0, tw = 0, th = 0;
  TileSource source;
  PreviewPixels pixels;  // null when the cut failed: `error` says why
  std::string error;
};

// The tiles in order, rows from the top, each row from the left.
class TileOrder {
 public:
  explicit TileOrder(const ExportPlan& plan) : plan_(plan) {}
  bool done() const { return y0_ >= plan_.height; }
  // The next tile's place; done() must be false.
  CutTile next() {
    CutTile tile;
    tile.x0 = x0_;
    tile.y0 = y0_;
    tile.tw = std::min(plan_.tile, plan_.width - x0_);
    tile.th = std::min(plan_.tile, plan_.height - y0_);
    x0_ += plan_.tile;
    if (x0_ >= plan_.width) {
      x0_ = 0;
      y0_ += plan_.tile;
    }
    return tile;
  }

 private:
  const ExportPlan& plan_;
  std::uint32_t x0_ = 0, y0_ = 0;
};

void cut_tile(const ExportPlan& plan, const DecodedImage& image, SourceRows* rows, CutTile& tile) {
  tile.source = export_tile_source(plan, image.image.width, image.image.height, tile.x0, tile.y0,
                                   tile.tw, tile.th);
  if (rows && !rows->acquire(tile.source.region.y + tile.source.region.height)) {
    tile.error = SOURCE_ABANDONED;
    return;
  }
  try {
    tile.pixels = std::make_shared<const std::vector<std::uint8_t>>(
        crop_to_texture_bytes(image, tile.source.region));
  } catch (const std::bad_alloc& error) {
    tile.error = std::string("Cannot allocate export: ") + error.what();
  }
  if (rows) rows->release();
}

// Cuts the tiles' sources on a thread of its own, a few tiles ahead of the
// GPU, so that neither the GPU nor the thread feeding it waits for a cut.
// Without a thread the tiles are cut when asked for.
class TileCutter {
 public:
  TileCutter(const ExportPlan& plan, const DecodedImage& image, SourceRows* rows,
             const std::atomic<bool>& cancel, std::size_t ahead)
      : plan_(plan), image_(image), rows_(rows), order_(plan) {
    auto [sender, receiver] = make_channel<CutTile>(ahead);
    cut_ = std::move(receiver);
    try {
      thread_ = std::thread([this, &cancel, sender = std::move(sender)]() mutable {
        TileOrder order(plan_);
        while (!order.done() && !cancel.load()) {
          CutTile tile = order.next();
          cut_tile(plan_, image_, rows_, tile);
          if (sender.send(std::move(tile)) != ChannelStatus::Ok) return;
        }
      });
    } catch (const std::system_error&) {
      cut_ = Receiver<CutTile>();
    }
  }
  ~TileCutter() {
    cut_ = Receiver<CutTile>();  // a cut waiting for room gives up
    if (thread_.joinable()) thread_.join();
  }
  TileCutter(const TileCutter&) = delete;
  TileCutter& operator=(const TileCutter&) = delete;

  // The next tile in order; the caller asks only while tiles remain.
  Result<CutTile> next() {
    CutTile tile;
    if (thread_.joinable()) {
      std::optional<CutTile> cut = cut_.receive();
      if (!cut) return fail(CANCELLED);  // the cutter saw the flag first
      tile = std::move(*cut);
    } else {
      tile = order_.next();
      cut_tile(plan_, image_, rows_, tile);
    }
    if (!tile.pixels) return fail(tile.error);
    return tile;
  }

 private:
  const ExportPlan& plan_;
  const DecodedImage& image_;
  SourceRows* rows_;
  TileOrder order_;  // without a thread
  Receiver<CutTile> cut_;
  std::thread thread_;
};

}  // namespace

Result<RenderedImage> allocate_export(std::uint32_t width, std::uint32_t height) {
  RenderedImage output;
  output.width = width;
  output.height = height;
  try {
    // Huge pages, where the kernel gives them, spare most of the faults of
    // the first touch: the buffer is tens of megabytes.
    const std::size_t bytes = std::size_t{width} * height * 3;
    output.rgb.reserve(bytes);
    advise_huge_pages(output.rgb.data(), bytes);
    output.rgb.assign(bytes, 0);
  } catch (const std::bad_alloc& error) {
    return fail(std::string("Cannot allocate export: ") + error.what());
  }
  return output;
}

Result<RenderedImage> render_export(std::shared_ptr<gpu::Device> device, const DecodedImage& image,
                                    const PreviewInfo& info, Adjustments settings,
                                    const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail(CANCELLED);
  QUORL_TRY(plan, plan_export(image.image.width, image.image.height, info, settings,
                              device->max_texture_dimension_2d()));
  QUORL_TRY(output, allocate_export(plan.width, plan.height));
  QUORL_CHECK(render_export_into(std::move(device), image, info, settings, cancel, output,
                                 [](std::uint32_t) {}));
  return output;
}

// Several tiles are in flight: while the GPU draws one, the next ones wait
// in its queue and the one before is copied out.
struct ExportRenderer::State {
  struct Slot {
    gpu::OffscreenTarget target;
    gpu::Buffer readback;
    Receiver<bool> done;
    std::uint64_t serial = 0;
    bool busy = false;
    std::uint32_t x0 = 0, y0 = 0, tw = 0, th = 0;
  };

  std::shared_ptr<gpu::Device> device;
  std::uint32_t tile = 0;  // t
  std::uint32_t stages = 0;
  bool unfiltered = false;
  std::uint32_t row_bytes = 0;  // of a readback buffer
  ImageEngine engine;
  std::array<Slot, TILES_IN_FLIGHT> slots;
  gpu::CommandPool commands;
};

ExportRenderer::ExportRenderer() = default;
ExportRenderer::~ExportRenderer() = default;
ExportRenderer::ExportRenderer(ExportRenderer&&) noexcept = default;
ExportRenderer& ExportRenderer::operator=(ExportRenderer&&) noexcept = default;

namespace {

const Rect WHOLE{0.0f, 0.0f, 1.0f, 1.0f};

// The engine's pipeline holds only the stages the settings need; each
// unrotated tile shows its source one texel to one pixel. Neither depends on
// the crop, so the job's settings decide them as well as the plan's.
std::uint32_t stages_for(const Adjustments& settings) {
  return needed_stages(build_params(WHOLE, WHOLE, settings, false));
}

Result<std::unique_ptr<ExportRenderer::State>> create_renderer_state(
    const std::shared_ptr<gpu::Device>& device, const Adjustments& settings) {
  auto state = std::make_unique<ExportRenderer::State>();
  state->device = device;
  state->tile = export_tile_edge(device->max_texture_dimension_2d(), settings.crop.angle);
  if (state->tile == 0) return fail(DIMENSIONS_CHANGED);
  state->stages = stages_for(settings);
  state->unfiltered = settings.crop.angle == 0.0f;
  EngineOptions options;
  options.timing = false;
  options.stages = state->stages;
  options.unfiltered = state->unfiltered;
  QUORL_TRY(engine, create_engine(device, VK_FORMAT_R8G8B8A8_UNORM, options));
  state->engine = std::move(engine);
  const std::uint32_t t = state->tile;
  state->row_bytes = gpu::padded_bytes_per_row(4 * t);
  for (auto& slot : state->slots) {
    QUORL_TRY(target, gpu::create_offscreen_target(device, t, t, gpu::TextureFormat::Rgba8Unorm));
    QUORL_TRY(readback, gpu::create_buffer(device, std::uint64_t{state->row_bytes} * t,
                                           VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                           gpu::MemoryUse::Readback, "export tile readback"));
    slot.target = std::move(target);
    slot.readback = std::move(readback);
  }
  QUORL_TRY(commands, gpu::create_command_pool(device));
  state->commands = std::move(commands);
  return state;
}

// Records and submits one tile's upload, draw and copy into the slot's
// readback buffer; the slot is busy until finish_tile.
Result<void> submit_tile(ExportRenderer::State& state, ExportRenderer::State::Slot& slot,
                         PreviewImage source, const Params& params, const Curves& curves,
                         std::uint32_t tw, std::uint32_t th) {
  ImageEngine& engine = state.engine;
  QUORL_CHECK(create_gpu_source(engine, std::move(source)));
  QUORL_TRY(encoder, gpu::begin_encoder(state.commands));
  while (engine.pending) {
    QUORL_CHECK(prepare_frame(engine, encoder, params, curves));
  }
  activate_uploaded_source(engine);

  gpu::begin_offscreen_pass(encoder, slot.target, {0.0f, 0.0f, 0.0f, 1.0f});
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(tw), static_cast<float>(th), 0.0f, 1.0f};
  vkCmdSetViewport(encoder.command(), 0, 1, &viewport);
  const VkRect2D scissor{{0, 0}, {tw, th}};
  vkCmdSetScissor(encoder.command(), 0, 1, &scissor);
  paint_image(engine, encoder.command());
  gpu::end_offscreen_pass(encoder, slot.target);
  record_tile_copy(encoder, slot.target.color, slot.readback, state.row_bytes, tw, th);

  // The completion arrives through whichever thread finishes the
  // submission, so it is handed over on a channel.
  auto [done_sender, done_receiver] = make_channel<bool>(1);
  encoder.on_complete([sender = std::move(done_sender)](bool ok) mutable { sender.try_send(ok); });
  auto serial = state.device->submit(encoder);
  if (!serial) return fail("Export GPU wait failed: " + serial.error());
  slot.done = std::move(done_receiver);
  slot.serial = *serial;
  slot.busy = true;
  slot.tw = tw;
  slot.th = th;
  return {};
}

// Waits for a slot's tile; its pixels are then in the slot's readback buffer.
Result<void> finish_tile(ExportRenderer::State& state, ExportRenderer::State::Slot& slot) {
  slot.busy = false;
  auto finished = state.device->wait(slot.serial, Deadline::after(std::chrono::seconds(30)));
  if (!finished) return fail("Export GPU wait failed: " + finished.error());
  if (!*finished) return fail("Export GPU wait failed: timed out after 30 seconds");
  ChannelStatus status = ChannelStatus::Ok;
  const std::optional<bool> mapped =
      slot.done.receive(Deadline::after(std::chrono::seconds(5)), &status);
  if (!mapped) {
    return fail(std::string("Export readback timed out: ") +
                (status == ChannelStatus::Closed ? "receiving on a closed channel"
                                                 : "timed out waiting on channel"));
  }
  if (!*mapped) return fail("Export readback failed: the GPU submission did not complete");
  if (!slot.readback.mapped()) return fail("Cannot map export: the buffer is not host-visible");
  slot.readback.invalidate();
  return {};
}

// One small draw from a grey source of the kind the export will read: the
// software rasteriser compiles a pipeline's code for its draw state at the
// first draw, which would otherwise wait for the first rows of the source.
Result<void> warm_up(ExportRenderer::State& state, const Adjustments& settings, bool linear) {
  constexpr std::uint32_t EDGE = 16;
  PreviewImage source;
  source.info.path = "export warm-up";
  source.info.source_size = source.info.preview_size = {EDGE, EDGE};
  source.info.hdr = linear;
  std::vector<std::uint8_t> grey(std::size_t{EDGE} * EDGE * (linear ? 8 : 4), 0x38);
  source.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(grey));
  auto& slot = state.slots[0];
  QUORL_CHECK(submit_tile(state, slot, std::move(source),
                          build_params(WHOLE, WHOLE, settings, false), settings.curves, EDGE,
                          EDGE));
  return finish_tile(state, slot);
}

}  // namespace

void SourceRows::publish(std::uint32_t end) {
  std::lock_guard lock(mutex_);
  if (end <= final_) return;
  final_ = end;
  // Rows arrive a few at a time; a waiter is woken only once it has its rows.
  if (final_ >= wanted_) {
    wanted_ = std::numeric_limits<std::uint32_t>::max();
    changed_.notify_all();
  }
}

void SourceRows::complete() {
  publish(std::numeric_limits<std::uint32_t>::max());
}

void SourceRows::abandon() {
  std::unique_lock lock(mutex_);
  abandoned_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return readers_ == 0; });
}

bool SourceRows::acquire(std::uint32_t end) {
  std::unique_lock lock(mutex_);
  while (!abandoned_ && final_ < end) {
    wanted_ = std::min(wanted_, end);
    changed_.wait(lock);
  }
  if (abandoned_) return false;
  ++readers_;
  return true;
}

void SourceRows::release() {
  std::lock_guard lock(mutex_);
  if (--readers_ == 0 && abandoned_) changed_.notify_all();
}

Result<ExportRenderer> prepare_export_render(std::shared_ptr<gpu::Device> device,
                                             const Adjustments& settings, bool linear) {
  if (!validate_adjustments(settings)) return fail("Invalid export adjustments");
  QUORL_TRY(state, create_renderer_state(device, settings));
  QUORL_CHECK(warm_up(*state, settings, linear));
  ExportRenderer renderer;
  renderer.state = std::move(state);
  return renderer;
}

Result<void> render_export_into(std::shared_ptr<gpu::Device> device, const DecodedImage& image,
                                const PreviewInfo& info, Adjustments settings,
                                const std::atomic<bool>& cancel, RenderedImage& output,
                                const RowsFinished& rows_finished, ExportRenderer* prepared,
                                SourceRows* rows) {
  if (cancel.load()) return fail(CANCELLED);
  const std::uint32_t width = image.image.width;
  const std::uint32_t height = image.image.height;
  QUORL_TRY(plan, plan_export(width, height, info, settings, device->max_texture_dimension_2d()));
  const std::uint32_t t = plan.tile;
  if (output.width != plan.width || output.height != plan.height ||
      output.rgb.size() != std::size_t{plan.width} * plan.height * 3) {
    return fail(DIMENSIONS_CHANGED);
  }

  // GPU objects made ahead serve when they were made for this render.
  std::unique_ptr<ExportRenderer::State> own;
  ExportRenderer::State* state = prepared ? prepared->state.get() : nullptr;
  if (!state || state->device != device || state->tile != t ||
      state->stages != stages_for(plan.settings) || state->unfiltered != !plan.rotated) {
    QUORL_TRY(made, create_renderer_state(device, plan.settings));
    own = std::move(made);
    state = own.get();
  }
  const std::uint32_t row_bytes = state->row_bytes;
  const std::uint32_t tiles_x = (plan.width + t - 1) / t;

  // Copies a finished slot's RGB into the output; reports each row of tiles
  // once its last tile is in.
  const auto finish = [&](ExportRenderer::State::Slot& slot) -> Result<void> {
    QUORL_CHECK(finish_tile(*state, slot));
    const std::uint8_t* rows = slot.readback.mapped();
    for (std::uint32_t r = 0; r < slot.th; ++r) {
      const std::uint8_t* from = rows + std::size_t{r} * row_bytes;
      std::uint8_t* to = output.rgb.data() + (std::size_t{slot.y0 + r} * plan.width + slot.x0) * 3;
      for (std::uint32_t i = 0; i < slot.tw; ++i) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to += 3;
        from += 4;
      }
    }
    if (slot.x0 / t + 1 == tiles_x) rows_finished(slot.y0 + slot.th);
    return {};
  };

  // The sources are cut ahead on a thread of their own, each once the
  // decoder has its rows.
  TileCutter cutter(plan, image, rows, cancel, TILES_CUT_AHEAD);
  const std::size_t tiles = std::size_t{tiles_x} * ((plan.height + t - 1) / t);
  for (std::size_t index = 0; index < tiles; ++index) {
    if (cancel.load()) return fail(CANCELLED);
    auto& slot = state->slots[index % TILES_IN_FLIGHT];
    if (slot.busy) QUORL_CHECK(finish(slot));
    QUORL_TRY(tile, cutter.next());
    const PixelRect& region = tile.source.region;

    PreviewImage source;
    source.info = info;
    source.info.preview_size = {region.width, region.height};
    source.info.hdr = image.linear;
    source.pixels = std::move(tile.pixels);

    Params params = build_params(WHOLE, WHOLE, plan.settings, false);
    if (plan.rotated) {
      const float w = static_cast<float>(region.width);
      const float h = static_cast<float>(region.height);
      const float x = static_cast<float>(region.x);
      const float y = static_cast<float>(region.y);
      const auto& c = tile.source.corners;  // top-left, top-right, bottom-left
      params.uv_rect = {(c[0][0] - x) / w, (c[0][1] - y) / h, 0.0f, 0.0f};
      params.uv_linear = {(c[1][0] - c[0][0]) / w, (c[2][0] - c[0][0]) / w, (c[1][1] - c[0][1]) / h,
                          (c[2][1] - c[0][1]) / h};
    }
    QUORL_CHECK(submit_tile(*state, slot, std::move(source), params, plan.settings.curves, tile.tw,
                            tile.th));
    slot.x0 = tile.x0;
    slot.y0 = tile.y0;
    std::this_thread::yield();
  }
  // The last tiles, in order.
  for (std::size_t k = 0; k < TILES_IN_FLIGHT; ++k) {
    auto& slot = state->slots[(tiles + k) % TILES_IN_FLIGHT];
    if (slot.busy) QUORL_CHECK(finish(slot));
  }
  return {};
}

}  // namespace quorl
