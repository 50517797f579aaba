// The "assistant-preview" worker: the image that the assistant's get_preview
// tool returns, rendered off the UI thread.
//
// The UI thread prepares a PreviewJob (a copy of the photo's cached preview
// description sharing its pixels, the settings to render, the photo's state
// record) and hands it over with queue_preview_job, which never blocks and
// refuses a second job while one is queued or rendering. The worker reduces
// the preview to at most 640 pixels an edge, renders it through export's
// private engine on the shared GPU device, encodes a JPEG and sends the whole
// tool result on the job's reply channel, on which the bridge thread waits.
//
// Threads: queue_preview_job runs on the UI thread; run_preview_worker is the
// body of "assistant-preview", which ends once its job channel is closed and
// empty. The two share only the busy flag (set by the UI thread's exchange,
// cleared by the worker before each reply) and the one-slot job channel.
// Ownership: a job owns its copies; the preview pixels are shared, immutable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/channel.h"
#include "base/result.h"
#include "gpu/gpu.h"
#include "grading/grading.h"
#include "media/media.h"
#include "serial/json_value.h"

namespace quorl::automation {

// Longest edge of the rendered image; a smaller preview is not enlarged.
inline constexpr std::uint32_t ANALYSIS_PREVIEW_EDGE = 640;
inline constexpr int ANALYSIS_PREVIEW_QUALITY = 85;

inline constexpr const char* kPreviewAlreadyRendering =
    "An assistant preview is already rendering; retry shortly";
inline constexpr const char* kPreviewWorkerUnavailable = "Preview worker unavailable";
inline constexpr const char* kPreviewRenderingFailed = "Preview rendering failed";

struct PreviewJob {
  Sender<serial::JsonValue> reply;  // a second handle on the request's reply channel
  PreviewImage preview;             // the cache's description, pixels shared
  Adjustments adjustments{};
  serial::JsonObject state;  // the photo's state with its `view`
};

// The UI thread's end of the worker: the only sender of its job channel.
struct PreviewHandoff {
  Sender<PreviewJob> jobs;
  std::shared_ptr<std::atomic<bool>> busy;
};

// Starts "assistant-preview" rendering on `device`. The thread is detached;
// dropping the handoff closes its channel and lets it end after the job in
// hand. The error is the system's text.
Result<PreviewHandoff> spawn_preview_worker(std::shared_ptr<gpu::Device> device);

// Never blocks. Refuses while a job is queued or rendering
// (kPreviewAlreadyRendering) and when the worker is gone
// (kPreviewWorkerUnavailable); a refused job is dropped.
Result<void> queue_preview_job(PreviewHandoff& handoff, PreviewJob job);

// The thread's body: renders each job, clears `busy`, then answers its reply
// channel (an answer nobody waits for any more is dropped).
void run_preview_worker(Receiver<PreviewJob> jobs, std::shared_ptr<gpu::Device> device,
                        std::shared_ptr<std::atomic<bool>> busy);

// The complete success tool result of one job: its state with
// `analysis_dimensions`, as text and as structured content, and the JPEG as
// an image item; or the renderer's or the encoder's message.
Result<serial::JsonValue> render_analysis_preview(const std::shared_ptr<gpu::Device>& device,
                                                  const PreviewJob& job);

// The size a w x h preview is reduced to before it is rendered.
ImageSize analysis_preview_size(std::uint32_t width, std::uint32_t height);

// The preview point-sampled to `size` as linear-light RGB floats, the image
// the renderer develops. Fails when the pixel buffer does not hold the
// preview's size.
Result<DecodedImage> reduce_preview(const PreviewImage& preview, ImageSize size);

}  // namespace quorl::automation
