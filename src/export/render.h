// Full-resolution rendering of one decoded photo on the GPU, in square tiles.
//
// render_export develops a DecodedImage with the same shader, parameter block
// and curve table as the interactive view, but through a private ImageEngine
// made for this call, sharing only the gpu::Device with everyone else. Each
// tile's source region is uploaded, drawn into one t x t RGBA8 target, read
// back and copied into the one 8-bit RGB output, so no texture ever exceeds
// the device's limit however large the output is.
//
// Threads: runs on the caller's worker thread and blocks it; `cancel` is read
// before the tiles and before each tile. Ownership: the output belongs to the
// caller; every GPU object lives for the call only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "export/image.h"
#include "gpu/gpu.h"
#include "grading/grading.h"
#include "media/media.h"

namespace quorl {

// Largest output: width x height x 3 bytes (512 MiB).
inline constexpr std::uint64_t EXPORT_MAX_OUTPUT_BYTES = 536'870'912;

// What a render will do, decided before any GPU work.
struct ExportPlan {
  std::uint32_t tile = 0;   // t, the side of the square render target
  std::uint32_t width = 0;  // output size
  std::uint32_t height = 0;
  bool rotated = false;  // a free-rotation crop (angle other than zero)
  PixelRect rect;        // unrotated: the crop in pixels of the turned frame
  Adjustments settings;  // the settings to draw, the rotated crop fitted
};

// The tile side for a device limit and a crop angle: min(L, 1024) for an
// unrotated crop, otherwise min(floor(max(L - 4, 0) / 2), 512).
std::uint32_t export_tile_edge(std::uint32_t device_limit, float crop_angle);

// Checks and output geometry of a render of a width x height image.
Result<ExportPlan> plan_export(std::uint32_t width, std::uint32_t height, const PreviewInfo& info,
                               Adjustments settings, std::uint32_t device_limit);

// The source pixels one tile needs and, for a rotated crop, where the tile's
// corners fall in source pixels (top-left, top-right, bottom-left).
struct TileSource {
  PixelRect region;
  float corners[3][2] = {};
};

// The tile at (x0, y0) of tw x th output pixels in an image of width x height.
TileSource export_tile_source(const ExportPlan& plan, std::uint32_t width, std::uint32_t height,
                              std::uint32_t x0, std::uint32_t y0, std::uint32_t tw,
                              std::uint32_t th);

// Blocks until the image is finished, refused, cancelled or failed. `settings`
// is the caller's copy.
Result<RenderedImage> render_export(std::shared_ptr<gpu::Device> device, const DecodedImage& image,
                                    const PreviewInfo& info, Adjustments settings,
                                    const std::atomic<bool>& cancel);

// Called on the rendering thread once rows [0, end) of the output are final.
using RowsFinished = std::function<void(std::uint32_t end)>;

// The rows of a source picture that may still be arriving from its decoder:
// a render cuts each tile's source only once the rows it needs are final,
// and a decoder about to free a picture it failed on waits until no tile is
// being cut from it. Thread-safe.
class SourceRows {
 public:
  // Rows [0, end) are final.
  void publish(std::uint32_t end);
  // Every row is final.
  void complete();
  // No more rows will come: waiting readers give up, and this returns once
  // no reader holds the picture.
  void abandon();
  // Waits until rows [0, end) are final and then holds the picture until
  // release(); false, holding nothing, once abandoned.
  bool acquire(std::uint32_t end);
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t final_ = 0;
  std::uint32_t wanted_ = std::numeric_limits<std::uint32_t>::max();  // least end awaited
  std::uint32_t readers_ = 0;
  bool abandoned_ = false;
};

// The GPU side of an export render, which needs only the device and the
// settings: made while the source is still being decoded, it takes the
// pipeline's creation and its first draw out of the render's time.
class ExportRenderer {
 public:
  ExportRenderer();
  ~ExportRenderer();
  ExportRenderer(ExportRenderer&&) noexcept;
  ExportRenderer& operator=(ExportRenderer&&) noexcept;

  struct State;
  std::unique_ptr<State> state;
};

// For the job's `settings`, and a source that will be linear or not (only
// the first draw's speed depends on the guess).
Result<ExportRenderer> prepare_export_render(std::shared_ptr<gpu::Device> device,
                                             const Adjustments& settings, bool linear);

// The same into `output`, already sized as plan_export says (width, height
// and width x height x 3 bytes), reporting each finished row of tiles so that
// an encoder can follow the render. `prepared` (may be null) is used when it
// was made for these settings on this device. With `rows`, the source is
// still being decoded into `image`: each tile waits for the rows it needs,
// and fails once they are abandoned.
Result<void> render_export_into(std::shared_ptr<gpu::Device> device, const DecodedImage& image,
                                const PreviewInfo& info, Adjustments settings,
                                const std::atomic<bool>& cancel, RenderedImage& output,
                                const RowsFinished& rows_finished,
                                ExportRenderer* prepared = nullptr, SourceRows* rows = nullptr);

// width x height x 3 zero bytes; "Cannot allocate export: {}" when memory is short.
Result<RenderedImage> allocate_export(std::uint32_t width, std::uint32_t height);

}  // namespace quorl
