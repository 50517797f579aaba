/*
 * Renders a small JPEG of a photo's preview with a job's adjustments and packs it with the photo's
 * state into a tool result, on a thread of its own. spawn_preview_worker makes the one-slot
 * channel, the busy flag and the thread; queue_preview_job raises the flag and sends the job;
 * run_preview_worker receives it and calls render_analysis_preview, which reduces, renders and
 * encodes. The flag must go up before the send and come down before the reply, and a failed send
 * has to lower it again.
 */
#include "automation/preview/preview.h"

#include <sodium.h>

#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "automation/protocol/framing.h"
#include "automation/protocol/wire.h"
#include "base/half.h"
#include "base/thread_name.h"
#include "color/sampling.h"
#include "export/encode.h"
#include "export/render.h"
#include "serial/json_writer.h"

namespace quorl::automation {

using serial::JsonArray;
using serial::JsonObject;
using serial::JsonValue;

namespace {

// Collects the encoder's output in memory. Writes append, so pieces of any size join up in the
// order they arrive.
class MemorySink final : public ByteSink {
 public:
  Result<void> write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return {};
  }
  std::vector<std::uint8_t> bytes;
};

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // The length counts the NUL that libsodium writes: 3 bytes give 5, of which 4 characters are
  // kept.
  const std::size_t length =
      sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(length, '\0');
  sodium_bin2base64(text.data(), length, bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(length - 1);  // the terminating NUL
  return text;
}

// Rounds to the nearest pixel but never to zero: a 6400 x 2 preview is scaled by 0.1, and its
// height of 0.2 becomes 1.
std::uint32_t scaled_edge(std::uint32_t edge, float scale) {
  const float scaled = std::round(static_cast<float>(edge) * scale);
  return scaled < 1.0f ? 1u : static_cast<std::uint32_t>(scaled);
}

// The table is filled on the first call, which C++ makes safe between threads, and is only read
// afterwards.
const std::array<float, 256>& srgb_byte_to_linear() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = srgb_decode(static_cast<float>(v) / 255.0f);
    return t;
  }();
  return table;
}

}  // namespace

ImageSize analysis_preview_size(std::uint32_t width, std::uint32_t height) {
  const float edge = static_cast<float>(ANALYSIS_PREVIEW_EDGE);
  // Both edges share the smaller scale, which keeps the proportions: 4000 x 3000 gives 0.16 and so
  // 640 x 480. A zero edge is skipped to avoid dividing by it.
  float scale = 1.0f;
  if (width > 0) scale = std::min(scale, edge / static_cast<float>(width));
  if (height > 0) scale = std::min(scale, edge / static_cast<float>(height));
  return {scaled_edge(width, scale), scaled_edge(height, scale)};
}

Result<DecodedImage> reduce_preview(const PreviewImage& preview, ImageSize size) {
  const std::uint64_t w = preview.info.preview_size.width;
  const std::uint64_t h = preview.info.preview_size.height;
  // The stride covers four channels, 16-bit halves for HDR and bytes otherwise; the loops below
  // read the first three and skip the fourth.
  const std::uint64_t pixel_bytes = preview.info.hdr ? 8 : 4;
  if (w == 0 || h == 0 || size.width == 0 || size.height == 0 || !preview.pixels ||
      preview.pixels->size() < w * h * pixel_bytes) {
    return fail(kPreviewRenderingFailed);
  }
  DecodedImage out;
  out.format = "Analysis preview";
  out.linear = true;
  out.image.width = size.width;
  out.image.height = size.height;
  out.image.layout = PixelLayout::Rgb32F;
  // The sample buffer is sized in bytes, three floats a pixel with no row padding, which lets the
  // target pointer simply run on. 640 x 480 takes 3,686,400 bytes.
  out.image.samples.resize(std::size_t{size.width} * size.height * 3 * sizeof(float));
  const std::uint8_t* source = preview.pixels->data();
  const auto& to_linear = srgb_byte_to_linear();
  float* target = reinterpret_cast<float*>(out.image.samples.data());
  for (std::uint64_t y = 0; y < size.height; ++y) {
    // Integer division rounds down, so the row stays below h: with 3000 rows reduced to 480, row
    // 479 reads row 2993.
    const std::uint64_t sy = y * h / size.height;
    for (std::uint64_t x = 0; x < size.width; ++x) {
      const std::uint64_t sx = x * w / size.width;
      const std::uint8_t* pixel = source + (sy * w + sx) * pixel_bytes;
      if (preview.info.hdr) {
        for (int c = 0; c < 3; ++c) {
          std::uint16_t bits;
          // Copied byte by byte because the pixel buffer promises no alignment for 16-bit reads.
          // The halves are taken as linear already, whereas the 8-bit samples go through the sRGB
          // table.
          std::memcpy(&bits, pixel + 2 * c, sizeof bits);
          *target++ = half_to_float(bits);
        }
      } else {
        for (int c = 0; c < 3; ++c) *target++ = to_linear[pixel[c]];
      }
    }
  }
  return out;
}

Result<JsonValue> render_analysis_preview(const std::shared_ptr<gpu::Device>& device,
                                          const PreviewJob& job) {
  if (!device) return fail(kPreviewRenderingFailed);
  const ImageSize size = analysis_preview_size(job.preview.info.preview_size.width,
                                               job.preview.info.preview_size.height);
  QUORL_TRY(reduced, reduce_preview(job.preview, size));
  // The reduced image is now the whole source, so both sizes must describe it; the other fields
  // stay as the job gave them.
  PreviewInfo info = job.preview.info;
  info.source_size = size;
  info.preview_size = size;
  // Nothing sets this flag, so a render that has begun is not cancelled from here.
  const std::atomic<bool> never_cancelled{false};
  QUORL_TRY(rendered, render_export(device, reduced, info, job.adjustments, never_cancelled));

  MemorySink jpeg;
  QUORL_CHECK(encode_jpeg(rendered, ANALYSIS_PREVIEW_QUALITY, jpeg));

  JsonObject value = job.state;
  value.set("analysis_dimensions",
            JsonArray{JsonValue(rendered.width), JsonValue(rendered.height)});
  JsonObject text;
  // The dimensions are already in the value and it is moved away further down, so writing the text
  // at this point makes both forms carry the same data.
  text.set("text", serial::write_json(value));
  text.set("type", "text");
  JsonObject image;
  image.set("data", base64(jpeg.bytes));
  image.set("mimeType", "image/jpeg");
  image.set("type", "image");
  JsonObject result;
  result.set("content", JsonArray{JsonValue(std::move(text)), JsonValue(std::move(image))});
  result.set("isError", false);
  result.set("structuredContent", std::move(value));
  return JsonValue(std::move(result));
}

Result<void> queue_preview_job(PreviewHandoff& handoff, PreviewJob job) {
  // The exchange tests and raises the flag in one step, so two callers cannot both pass. A refused
  // call leaves it up, since it belongs to the job in progress.
  if (handoff.busy->exchange(true)) return fail(kPreviewAlreadyRendering);
  // The flag admits one job at a time, so the one slot is always free and
  // the send never waits.
  if (handoff.jobs.try_send(std::move(job)) != ChannelStatus::Ok) {
    // No worker will receive this job and lower the flag. Left up, it would make later calls
    // report a render in progress instead of a missing worker.
    handoff.busy->store(false);
    return fail(kPreviewWorkerUnavailable);
  }
  return {};
}

void run_preview_worker(Receiver<PreviewJob> jobs, std::shared_ptr<gpu::Device> device,
                        std::shared_ptr<std::atomic<bool>> busy) {
  while (std::optional<PreviewJob> job = jobs.receive()) {
    JsonValue answer = [&] {
      try {
        auto result = render_analysis_preview(device, *job);
        return result ? std::move(*result) : tool_error_result(std::move(result.error()));
      } catch (...) {
        return tool_error_result(kPreviewRenderingFailed);
      }
    }();
    // Down before the answer goes, so that a client holding its answer may
    // ask for the next preview at once; the job has left the one-slot
    // channel, so the next one fits. The bridge thread may have stopped
    // waiting; its answer is then dropped.
    busy->store(false);
    job->reply.try_send(std::move(answer));
  }
}

Result<PreviewHandoff> spawn_preview_worker(std::shared_ptr<gpu::Device> device) {
  auto [sender, receiver] = make_channel<PreviewJob>(1);
  auto busy = std::make_shared<std::atomic<bool>>(false);
  try {
    // The flag is copied into the thread, so both ends share it, while the receiver and device are
    // moved. The lambda is mutable because its captures are moved on into the worker.
    std::thread thread([jobs = std::move(receiver), device = std::move(device), busy]() mutable {
      set_current_thread_name("assistant-preview");
      run_preview_worker(std::move(jobs), std::move(device), std::move(busy));
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return fail(system_error_text(error.code().value()));
  }
  return PreviewHandoff{std::move(sender), std::move(busy)};
}

}  // namespace quorl::automation
