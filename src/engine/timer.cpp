// GPU time of the develop draw, read back asynchronously through three
// rotating query slots so that the CPU never waits for the GPU.
#include <cstring>

#include "engine/engine.h"

namespace quorl {

// The subtraction is unsigned, so an end below start must be rejected before it. The period is
// nanoseconds per tick: 2,000,000 ticks at a period of 1.0 give 2.0 ms, and equal stamps give 0.
std::optional<double> timestamp_interval_ms(std::uint64_t start, std::uint64_t end, float period) {
  if (end < start) return std::nullopt;  // a wrapped or reset counter
  return static_cast<double>(end - start) * static_cast<double>(period) / 1'000'000.0;
}

// The cell holds 0 while pending, 1 on success and 2 on failure. The release store pairs with the
// acquire load in read_gpu_timing.
void on_timing_readback_mapped(const MappingCell& cell, bool ok) {
  if (cell) cell->store(ok ? 1 : 2, std::memory_order_release);
}

Result<std::optional<GpuTimer>> create_gpu_timer(std::shared_ptr<gpu::Device> device) {
  // Missing timestamp support is a success holding an empty optional, not an error.
  if (!device->timestamps_supported()) return std::optional<GpuTimer>{};
  GpuTimer timer;
  for (TimerSlot& slot : timer.slots) {
    QUORL_TRY(queries, gpu::create_timestamp_pool(device, 2, "image draw timestamps"));
    // Two 64-bit timestamps take 16 bytes.
    QUORL_TRY(resolve,
              gpu::create_buffer(
                  device, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                  gpu::MemoryUse::GpuOnly, "timestamp resolve"));
    QUORL_TRY(readback, gpu::create_buffer(device, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                           gpu::MemoryUse::Readback, "16-byte timing readback"));
    slot.queries = std::move(queries);
    slot.resolve = std::move(resolve);
    slot.readback = std::move(readback);
  }
  timer.period = device->timestamp_period();
  return std::optional<GpuTimer>(std::move(timer));
}

// Runs in three steps: collect finished readbacks, record the copy for the slot armed by the
// previous call, then arm a free slot for the coming draw. Collecting first lets a slot freed here
// be armed again at once.
Result<void> read_gpu_timing(GpuTimer& timer, gpu::Encoder& encoder, bool has_current_source) {
  encoder.device().poll();

  for (TimerSlot& slot : timer.slots) {
    if (!slot.cell) continue;
    const std::uint8_t status = slot.cell->load(std::memory_order_acquire);
    // Still pending; the slot stays occupied until a later call finds it finished.
    if (status == 0) continue;
    if (status == 1) {
      slot.readback.invalidate();
      std::uint64_t stamps[2];
      std::memcpy(stamps, slot.readback.mapped(), sizeof stamps);
      if (auto ms = timestamp_interval_ms(stamps[0], stamps[1], timer.period)) timer.latest = ms;
    }
    // A failed readback frees its slot too, and latest keeps its previous value.
    slot.cell.reset();
  }

  VkCommandBuffer command = encoder.command();
  if (timer.armed) {
    timer.armed = false;
    // A slot armed for a frame that drew nothing holds no timestamps, and
    // resolving unwritten queries would read undefined values.
    if (timer.written) {
      TimerSlot& slot = timer.slots[timer.armed_slot];
      // The wait flag holds back the GPU's copy until both results are available; the CPU does not
      // block here.
      vkCmdCopyQueryPoolResults(command, slot.queries.handle(), 0, 2, slot.resolve.handle(), 0, 8,
                                VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
      VkBufferMemoryBarrier resolved{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
      resolved.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      resolved.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      resolved.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      resolved.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      resolved.buffer = slot.resolve.handle();
      resolved.size = VK_WHOLE_SIZE;
      vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           0, 0, nullptr, 1, &resolved, 0, nullptr);
      VkBufferCopy copy{0, 0, 16};
      vkCmdCopyBuffer(command, slot.resolve.handle(), slot.readback.handle(), 1, &copy);
      // Keeps the transfer-write source access and whole-buffer range, changing only the reader
      // and the buffer.
      VkBufferMemoryBarrier to_host = resolved;
      to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      to_host.buffer = slot.readback.handle();
      vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                           0, nullptr, 1, &to_host, 0, nullptr);
      // A non-null cell marks the slot as busy, so the arming loop below skips it. The callback
      // shares ownership of the cell.
      slot.cell = std::make_shared<std::atomic<std::uint8_t>>(0);
      encoder.on_complete([cell = slot.cell](bool ok) { on_timing_readback_mapped(cell, ok); });
    }
  }
  timer.written = false;

  if (has_current_source) {
    // With all slots awaiting readback none is armed, and the coming draw goes untimed.
    for (std::size_t i = 0; i < timer.slots.size(); ++i) {
      if (timer.slots[i].cell) continue;
      timer.armed = true;
      timer.armed_slot = i;
      // Queries are reset outside the render pass that writes them.
      vkCmdResetQueryPool(command, timer.slots[i].queries.handle(), 0, 2);
      break;
    }
  }
  return {};
}

// Index 0 marks the start and index 1 the end. Only the end sets written, so index 0 must be
// recorded first for the pair to be complete.
void write_draw_timestamp(GpuTimer& timer, VkCommandBuffer command, std::uint32_t index) {
  if (!timer.armed) return;
  const VkPipelineStageFlagBits stage =
      index == 0 ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  vkCmdWriteTimestamp(command, stage, timer.slots[timer.armed_slot].queries.handle(), index);
  if (index == 1) timer.written = true;
}

}  // namespace quorl
