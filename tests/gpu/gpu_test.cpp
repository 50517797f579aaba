// The Vulkan layer on the machine's device (lavapipe here): uploads, readback,
// drawing into offscreen targets, memory blocks, completion and fences.
#include "gpu/gpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "copy_frag_spv.h"
#include "copy_vert_spv.h"
#include "tests/support/results.h"

namespace quorl::gpu {
namespace {

// Each call opens a device of its own. A failure is recorded with EXPECT and comes back as a null
// pointer, because gtest's ASSERT macros only work in functions that return void; a test therefore
// asserts on the pointer before it goes on.
std::shared_ptr<Device> shared_device(bool timestamps = true) {
  DeviceOptions options;
  options.allow_timestamps = timestamps;
  auto device = create_device(options);
  EXPECT_TRUE(device) << device.error();
  return device ? *device : nullptr;
}

// Here x counts bytes, not texels, and four bytes a texel are assumed, so bytes_per_row must be at
// least width * 4 or the last row would write past the vector. Byte 3 of row 2 becomes 3 * 7 + 2 *
// 13 = 47. Bytes past the row's texels keep the filler 0xEE.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t bytes_per_row) {
  std::vector<std::uint8_t> bytes(std::size_t{bytes_per_row} * height, 0xEE);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width * 4; ++x)
      bytes[std::size_t{y} * bytes_per_row + x] =
          static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
  return bytes;
}

TEST(GpuDevice, OpensHeadlessWithLimits) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  EXPECT_NE(device->handle(), VK_NULL_HANDLE);
  // Vulkan packs the major version above the minor one, so a plain integer comparison orders
  // versions correctly.
  EXPECT_GE(device->api_version(), VK_API_VERSION_1_2);
  EXPECT_GE(device->max_texture_dimension_2d(), 4096u);
  // No create_surface callback was given, so the device must open without any surface.
  EXPECT_EQ(device->surface(), VK_NULL_HANDLE);
  EXPECT_FALSE(device->name().empty());
  // Turning timestamps off in the options has to win even where the hardware has them.
  EXPECT_EQ(shared_device(false)->timestamps_supported(), false);
}

// The two cases fail at different stages: a missing instance extension is named alone, while a
// missing device extension joins the list of things a suitable GPU must have. The messages are
// compared whole, so rewording either one means changing this table.
TEST(GpuDevice, RefusesMissingExtensions) {
  struct Case {
    std::vector<std::string> instance, device;
    std::string error;
  };
  const Case cases[] = {
      {{"VK_QUORL_no_such_extension"},
       {},
       "The Vulkan instance lacks the extension VK_QUORL_no_such_extension"},
      {{},
       {"VK_QUORL_no_such_device_extension"},
       "No GPU with Vulkan 1.2, a graphics queue, VK_QUORL_no_such_device_extension was found"},
  };
  for (const Case& c : cases) {
    DeviceOptions options;
    options.instance_extensions = c.instance;
    options.device_extensions = c.device;
    auto device = create_device(options);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), c.error);
  }
}

TEST(GpuDevice, SurfaceCallbackFailureIsReported) {
  DeviceOptions options;
  // The callback must be handed a live instance, and the text it fails with has to come out of
  // create_device unchanged, with no prefix or replacement.
  options.create_surface = [](VkInstance instance) -> Result<VkSurfaceKHR> {
    EXPECT_NE(instance, VK_NULL_HANDLE);
    return fail("No window to present to");
  };
  auto device = create_device(options);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "No window to present to");
}

// Rows written in slices with a row pitch wider than the texture, read back
// through rows padded to 256 bytes: every byte lands where it belongs.
TEST(GpuTransfer, SlicedUploadsRoundTripThroughPaddedReadback) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  struct Case {
    std::uint32_t width, height, pitch, slice;
    TextureFormat format;
  };
  const Case cases[] = {
      {37, 11, 37 * 4 + 12, 4, TextureFormat::Rgba8Unorm},  // odd width, source pitch padding
      {64, 5, 256, 5, TextureFormat::Rgba8Srgb},            // readback rows need no padding
      {3, 9, 12, 1, TextureFormat::Rgba8Unorm},             // one row per slice
      {20, 6, 20 * 8, 4, TextureFormat::Rgba16Float},       // 8 bytes a texel
  };
  // In the first case a row is 37 * 4 = 148 bytes, the source pitch is 160 and the readback pitch
  // 256, so three different row sizes are in play. In the last one a row is 20 * 8 = 160 bytes,
  // which equals its pitch, and only the readback is padded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::uint32_t texel = bytes_per_texel(c.format);
    const std::uint32_t row = c.width * texel;
    // The texture is the target of the uploads and then the source of the readback, so it needs
    // both transfer usages.
    TextureDesc desc{c.width, c.height, c.format,
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                     "round trip"};
    auto texture = create_texture(device, desc);
    ASSERT_TRUE(texture) << texture.error();
    std::vector<std::uint8_t> source(std::size_t{c.pitch} * c.height, 0xEE);
    // With 8 bytes a texel each odd byte is 0x3C, the high byte of a little-endian half float. The
    // halves then run from 0x3C00 to 0x3CFF, from 1.0 to just under 1.25, and none is an infinity
    // or a NaN.
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < row; ++x)
        // Half floats: keep every byte pair a finite value so it survives as is.
        source[std::size_t{y} * c.pitch + x] =
            static_cast<std::uint8_t>(texel == 8 && x % 2 ? 0x3C : (x * 7 + y * 13) & 0xFF);
    auto pool = create_command_pool(device);
    ASSERT_TRUE(pool);
    // Every slice goes out in an encoder and a submission of its own, with no wait between them,
    // so the slices also test that successive submissions add up in one texture. Eleven rows in
    // slices of 4 give 4, 4 and 3 rows.
    for (std::uint32_t y = 0; y < c.height; y += c.slice) {
      auto encoder = begin_encoder(*pool);
      ASSERT_TRUE(encoder);
      // Trims the last slice; without it 4 rows from row 8 would reach row 12 of an 11-row texture
      // and be refused.
      const std::uint32_t rows = std::min(c.slice, c.height - y);
      // The row y places the slice in the texture only. The data has to start at the slice's own
      // first row, hence the subspan.
      auto written = write_texture_rows(
          *encoder, *texture, y, rows,
          std::span<const std::uint8_t>(source).subspan(std::size_t{y} * c.pitch), c.pitch);
      ASSERT_TRUE(written) << written.error();
      ASSERT_TRUE(device->submit(*encoder));
    }
    const std::uint32_t padded = padded_bytes_per_row(row);
    EXPECT_EQ(padded % 256, 0u);
    auto buffer = create_buffer(device, std::uint64_t{padded} * c.height,
                                VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback, "readback");
    ASSERT_TRUE(buffer);
    auto encoder = begin_encoder(*pool);
    ASSERT_TRUE(encoder) << encoder.error();
    ASSERT_TRUE(record_texture_readback(*encoder, *texture, *buffer));
    // Only the readback's serial is waited for; the uploads were submitted before it on the same
    // device.
    auto serial = device->submit(*encoder);
    ASSERT_TRUE(serial);
    ASSERT_TRUE(
        quorl::test::value_of(device->wait(*serial, Deadline::after(std::chrono::seconds(10)))));
    // Has to come after the wait and before the mapped bytes are read, or the CPU could see stale
    // data where the memory is not host-coherent.
    buffer->invalidate();
    const auto back = unpad_rows(buffer->mapped(), row, padded, c.height);
    // Both sides are packed to bare rows first, each from its own pitch, so neither the 0xEE
    // filler nor the readback padding takes part in the comparison.
    EXPECT_EQ(back, unpad_rows(source.data(), row, c.pitch, c.height));
  }
}

// A region inside a texture changes only its own texels.
TEST(GpuTransfer, RegionWriteLeavesTheRestAlone) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  constexpr std::uint32_t W = 9, H = 6;
  auto texture = create_texture(
      device,
      TextureDesc{W, H, TextureFormat::Rgba8Unorm,
                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, "region"});
  ASSERT_TRUE(texture);
  auto pool = create_command_pool(device);
  ASSERT_TRUE(pool) << pool.error();
  auto encoder = begin_encoder(*pool);
  ASSERT_TRUE(encoder) << encoder.error();
  // The background value 10 lies outside the patch's values, which run from 100 to 100 + 12 + 11 =
  // 123, so a texel written by mistake or missed stands out.
  const std::vector<std::uint8_t> background(W * H * 4, 10);
  ASSERT_TRUE(write_texture_rows(*encoder, *texture, 0, H, background, W * 4));
  // A 3 x 2 patch at (4, 3), read from rows 5 texels apart.
  std::vector<std::uint8_t> patch(5 * 4 * 2, 0);
  // Fills 12 of the 20 bytes in each row. The 8 left at zero are neither background nor patch
  // values, so they would show up in the texture if the row pitch were ignored.
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3 * 4; ++x)
      patch[y * 20 + x] = static_cast<std::uint8_t>(100 + y * 12 + x);
  // The rectangle is x, y, width, height in texels, while the last argument is the pitch of the
  // data in bytes.
  ASSERT_TRUE(write_texture_region(*encoder, *texture, {4, 3, 3, 2}, patch, 20));
  // Columns 7 to 9 do not fit a texture 9 texels wide. The refused write must leave no trace: the
  // same encoder is used further on, and row 0 is still expected to hold the background.
  EXPECT_EQ(
      quorl::test::error_of(write_texture_region(*encoder, *texture, {7, 0, 3, 1}, patch, 20)),
      "A texture write does not fit its texture or its data");
  const std::uint32_t padded = padded_bytes_per_row(W * 4);
  auto buffer = create_buffer(device, std::uint64_t{padded} * H, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                              MemoryUse::Readback, "region readback");
  ASSERT_TRUE(buffer) << buffer.error();
  // Recorded behind the writes in the same encoder, so the readback sees them without a submission
  // in between.
  ASSERT_TRUE(record_texture_readback(*encoder, *texture, *buffer));
  auto serial = device->submit(*encoder);
  ASSERT_TRUE(serial && quorl::test::value_of(
                            device->wait(*serial, Deadline::after(std::chrono::seconds(10)))));
  buffer->invalidate();
  const auto back = unpad_rows(buffer->mapped(), W * 4, padded, H);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W * 4; ++x) {
      // Texel column 4 starts at byte 16 and column 7 at byte 28. Byte 17 of row 4, for example,
      // is patch[1 * 20 + 1], which is 100 + 12 + 1 = 113.
      const bool inside = y >= 3 && y < 5 && x >= 16 && x < 28;
      const std::uint8_t want = inside ? patch[(y - 3) * 20 + (x - 16)] : 10;
      ASSERT_EQ(back[y * W * 4 + x], want) << "byte " << x << " of row " << y;
    }
}

// Each refusal breaks one limit while the others hold, so a check that is dropped shows up as its
// own failure. All the texture errors share one message.
TEST(GpuTransfer, RefusesWritesOutsideTheTextureOrData) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  auto texture = create_texture(device, TextureDesc{8, 4, TextureFormat::Rgba8Unorm});
  ASSERT_TRUE(texture);
  auto pool = create_command_pool(device);
  ASSERT_TRUE(pool) << pool.error();
  auto encoder = begin_encoder(*pool);
  ASSERT_TRUE(encoder) << encoder.error();
  const std::vector<std::uint8_t> bytes(8 * 4 * 4);
  const std::string error = "A texture write does not fit its texture or its data";
  EXPECT_EQ(quorl::test::error_of(write_texture_rows(*encoder, *texture, 3, 2, bytes, 32)),
            error);  // past the end
  EXPECT_EQ(quorl::test::error_of(write_texture_rows(*encoder, *texture, 0, 1, bytes, 16)),
            error);  // pitch < row
  EXPECT_EQ(quorl::test::error_of(
                write_texture_rows(*encoder, *texture, 0, 4, std::span(bytes).first(127), 32)),
            error);  // one byte short
  // Four rows of 32 bytes are exactly 128, so together with the refusal of 127 this pins the limit
  // to the byte. It also shows that the encoder still takes writes after three refusals.
  EXPECT_TRUE(write_texture_rows(*encoder, *texture, 0, 4, std::span(bytes).first(128), 32));
  auto buffer = create_buffer(device, 16,
                              VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                              MemoryUse::GpuOnly, "small");
  ASSERT_TRUE(buffer) << buffer.error();
  const std::uint8_t four[4] = {};
  // Offset 16 is the end of the 16-byte buffer, so not even the first of the four bytes fits.
  EXPECT_EQ(quorl::test::error_of(write_buffer(*encoder, *buffer, 16, four)),
            "A buffer write runs past the buffer's end");
}

// A full pipeline: uniform buffer, sampled texture and sampler in one bind
// group, drawn into unorm and sRGB targets and read back.
TEST(GpuDraw, PipelineSamplesTextureIntoOffscreenTargets) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  // A row is 19 * 4 = 76 bytes, no multiple of 256, so the readback cannot pass by treating padded
  // rows as packed ones.
  constexpr std::uint32_t W = 19, H = 7;
  for (TextureFormat format : {TextureFormat::Rgba8Unorm, TextureFormat::Rgba8Srgb}) {
    const bool srgb = format == TextureFormat::Rgba8Srgb;
    SCOPED_TRACE(srgb);
    auto target = create_offscreen_target(device, W, H, format);
    ASSERT_TRUE(target) << target.error();
    RenderPipelineDesc desc;
    desc.vertex_spirv = copy_vert_spv;
    desc.fragment_spirv = copy_frag_spv;
    // A Vulkan pipeline is tied to a compatible render pass, and the attachment format is part of
    // that, so the pipeline is built anew for each target.
    desc.render_pass = target->pass.handle();
    // Binding numbers and types have to agree with the fragment shader and with the resources
    // listed below.
    desc.bindings = {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT},
                     {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT},
                     {2, VK_DESCRIPTOR_TYPE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT}};
    auto pipeline = create_render_pipeline(device, desc);
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto uniform = create_buffer(
        device, 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        MemoryUse::GpuOnly, "scale");
    // The source stays unorm in both rounds, so any sRGB encoding in the result comes from the
    // target alone.
    auto source = create_texture(device, TextureDesc{W, H, TextureFormat::Rgba8Unorm});
    // Source and target have the same size, and nearest filtering gives each pixel exactly one
    // texel; blended neighbours would not match the expected values.
    auto sampler = create_sampler(device, SamplerDesc{VK_FILTER_NEAREST});
    ASSERT_TRUE(uniform && source && sampler);
    // The fields after the binding number are buffer, image view and sampler in that order; each
    // entry fills the one its binding type needs and leaves the others null.
    const BindingResource resources[] = {{0, uniform->handle()},
                                         {1, VK_NULL_HANDLE, source->view()},
                                         {2, {}, {}, sampler->handle()}};
    auto group = create_bind_group(device, *pipeline, resources, "copy bindings");
    ASSERT_TRUE(group) << group.error();

    auto pool = create_command_pool(device);
    ASSERT_TRUE(pool) << pool.error();
    auto encoder = begin_encoder(*pool);
    ASSERT_TRUE(encoder) << encoder.error();
    const auto pixels = gradient(W, H, W * 4);
    // Vulkan allows no copies inside a render pass, so the texture and uniform uploads are
    // recorded before the pass begins.
    ASSERT_TRUE(write_texture_rows(*encoder, *source, 0, H, pixels, W * 4));
    // Halves red and leaves the other channels alone, so a uniform that never arrives or a swapped
    // channel changes the picture.
    const float scale[4] = {0.5f, 1.0f, 1.0f, 1.0f};
    ASSERT_TRUE(write_buffer(*encoder, *uniform, 0,
                             {reinterpret_cast<const std::uint8_t*>(scale), sizeof scale}));
    begin_offscreen_pass(*encoder, *target, {0, 0, 0, 0});
    vkCmdBindPipeline(encoder->command(), VK_PIPELINE_BIND_POINT_GRAPHICS,
                      pipeline->pipeline.handle());
    vkCmdBindDescriptorSets(encoder->command(), VK_PIPELINE_BIND_POINT_GRAPHICS,
                            pipeline->layout.handle(), 0, 1, &group->set, 0, nullptr);
    // Three vertices and no vertex buffer: the vertex shader has to make the positions itself, and
    // the one triangle must cover the whole target.
    vkCmdDraw(encoder->command(), 3, 1, 0, 0);
    end_offscreen_pass(*encoder, *target);
    // The encoder is not submitted here; read_back_target takes it together with the deadline and
    // returns packed rows.
    auto back = read_back_target(*encoder, *target, Deadline::after(std::chrono::seconds(10)));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), std::size_t{W} * H * 4);
    // Works out each byte on the CPU. Byte 4 is red with the value 28, which halves to 14 in the
    // unorm target; in the sRGB one 0.0549 encodes to about 0.26, or 66. Alpha, every fourth byte,
    // is never sRGB encoded. The tolerance allows one level of rounding and a little float error.
    for (std::size_t i = 0; i < back->size(); ++i) {
      const float in = pixels[i] / 255.0f * (i % 4 == 0 ? 0.5f : 1.0f);
      const float encoded =
          srgb && i % 4 != 3
              ? (in <= 0.0031308f ? in * 12.92f : 1.055f * std::pow(in, 1 / 2.4f) - 0.055f)
              : in;
      ASSERT_NEAR((*back)[i], encoded * 255.0f, 1.01f) << "byte " << i;
    }
  }
}

TEST(GpuMemory, SmallResourcesShareBlocksAndLargeOnesGetTheirOwn) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  // All counts are compared with this snapshot, so whatever the device allocates for itself does
  // not matter.
  const AllocatorStats before = device->allocator().stats();
  std::vector<Buffer> small;
  for (int i = 0; i < 64; ++i) {
    auto b = create_buffer(device, 4096, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Upload, "s");
    ASSERT_TRUE(b);
    small.push_back(std::move(*b));
  }
  AllocatorStats now = device->allocator().stats();
  EXPECT_EQ(now.allocations - before.allocations, 64u);
  // The 64 buffers need 256 KiB in all, so at most one new block may appear, or none if an
  // existing block has room.
  EXPECT_LE(now.blocks - before.blocks, 1u);
  // Distinct, non-overlapping mapped ranges.
  for (std::size_t i = 0; i < small.size(); ++i) std::memset(small[i].mapped(), int(i), 4096);
  // Runs only after all the buffers are filled: had two ranges overlapped, the later fill would
  // have replaced the earlier buffer's last byte.
  for (std::size_t i = 0; i < small.size(); ++i)
    ASSERT_EQ(small[i].mapped()[4095], std::uint8_t(i));

  // 4096 * 2048 texels of 8 bytes are 64 MiB, enough that the allocator must add a block for this
  // texture.
  auto large = create_texture(device, TextureDesc{4096, 2048, TextureFormat::Rgba16Float});
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(device->allocator().stats().blocks, now.blocks + 1);
  *large = Texture{};
  small.clear();
  // Dropped resources may be held until the device's work has completed, so the counts are only
  // taken again once it is idle.
  ASSERT_TRUE(device->wait_idle());
  now = device->allocator().stats();
  EXPECT_EQ(now.allocations, before.allocations);
  // The allocator may keep one block's worth of memory for reuse, so the bytes need not return to
  // the starting value, unlike the allocation count.
  EXPECT_LE(now.bytes_in_blocks, before.bytes_in_blocks + Allocator::BLOCK_SIZE);
}

TEST(GpuSubmission, CallbacksRunOnceTheWorkCompleted) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  auto pool = create_command_pool(device);
  ASSERT_TRUE(pool) << pool.error();
  // Each callback leaves its own mark: 1 for the dropped encoder and 2 for the submitted one if
  // they report success, 0 for a failure. The vector thus shows the order and the number of calls
  // as well as the results.
  std::vector<int> outcomes;
  {
    // The inner scope ends this encoder's life without a submission, and its destruction has to
    // run the callback with false.
    auto dropped = begin_encoder(*pool);
    ASSERT_TRUE(dropped) << dropped.error();
    dropped->on_complete([&](bool ok) { outcomes.push_back(ok ? 1 : 0); });
  }
  EXPECT_EQ(outcomes, std::vector<int>{0});  // never submitted: reported as failed

  auto encoder = begin_encoder(*pool);
  ASSERT_TRUE(encoder) << encoder.error();
  auto texture = create_texture(device, TextureDesc{512, 512, TextureFormat::Rgba8Unorm});
  ASSERT_TRUE(texture) << texture.error();
  const std::vector<std::uint8_t> pixels(512 * 512 * 4, 7);
  ASSERT_TRUE(write_texture_rows(*encoder, *texture, 0, 512, pixels, 2048));
  encoder->on_complete([&](bool ok) { outcomes.push_back(ok ? 2 : 0); });
  auto fence = create_fence(device);
  ASSERT_TRUE(fence);
  EXPECT_FALSE(quorl::test::value_of(fence->signaled()));
  // Running out of time is an ordinary result of false, not an error, even with a deadline that
  // leaves no time at all.
  EXPECT_FALSE(quorl::test::value_of(fence->wait(Deadline::zero())));
  auto serial = device->submit(*encoder, SubmitSync{{}, {}, {}, fence->handle()});
  ASSERT_TRUE(serial);
  EXPECT_FALSE(device->submit(*encoder));  // an encoder is submitted once
  EXPECT_TRUE(quorl::test::value_of(fence->wait(Deadline::after(std::chrono::seconds(10)))));
  EXPECT_TRUE(quorl::test::value_of(fence->signaled()));
  // The fence only tells that the GPU has finished. The test looks at the completed serial and the
  // callbacks after the device itself has waited for the serial.
  ASSERT_TRUE(
      quorl::test::value_of(device->wait(*serial, Deadline::after(std::chrono::seconds(10)))));
  EXPECT_GE(device->completed_serial(), *serial);
  EXPECT_EQ(outcomes, (std::vector<int>{0, 2}));
  // Vulkan forbids resetting a fence that a pending submission still uses; this one has signaled
  // by now.
  ASSERT_TRUE(fence->reset());
  EXPECT_FALSE(quorl::test::value_of(fence->signaled()));
  // The command buffer of a completed submission is recycled.
  auto again = begin_encoder(*pool);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->command(), encoder->command());
}

// A texture dropped while a submission that uses it is held back stays alive
// until that submission completed; so do its completion callbacks.
TEST(GpuSubmission, DroppedHandlesOutliveTheWorkThatUsesThem) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  // A timeline semaphore starts at 0 here because the rest of the structure is zeroed. A
  // submission waiting for the value 1 is therefore stuck until the test signals it, which makes
  // the order of events certain rather than a matter of timing.
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  info.pNext = &type;
  VkSemaphore raw = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateSemaphore(device->handle(), &info, nullptr, &raw), VK_SUCCESS);
  // Owns the raw handle from here on. It is declared before the pool and the encoder, so it is
  // destroyed after them.
  const Semaphore gate(device, raw, vkDestroySemaphore);

  auto pool = create_command_pool(device);
  ASSERT_TRUE(pool) << pool.error();
  auto texture = create_texture(device, TextureDesc{64, 64, TextureFormat::Rgba8Unorm});
  ASSERT_TRUE(texture);
  auto encoder = begin_encoder(*pool);
  ASSERT_TRUE(encoder) << encoder.error();
  const std::vector<std::uint8_t> pixels(64 * 64 * 4, 9);
  ASSERT_TRUE(write_texture_rows(*encoder, *texture, 0, 64, pixels, 256));
  bool completed = false;
  encoder->on_complete([&](bool ok) { completed = ok; });
  SubmitSync held;
  held.wait_semaphores = {gate.handle()};
  // Waiting at all commands keeps every part of the upload from starting before the gate opens.
  held.wait_stages = {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
  held.wait_values = {1};
  auto serial = device->submit(*encoder, held);
  ASSERT_TRUE(serial) << serial.error();

  // Taken after the submission but before the texture is dropped, so it is the count that must
  // hold while the work is pending.
  const std::uint64_t alive = device->allocator().stats().allocations;  // texture and staging
  *texture = Texture{};
  // Gives the device a chance to release what is finished; nothing may go, because the gate is
  // still closed.
  device->poll();
  EXPECT_FALSE(quorl::test::value_of(device->wait(*serial, Deadline::zero())));
  EXPECT_EQ(device->allocator().stats().allocations, alive);
  EXPECT_FALSE(completed);

  VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  signal.semaphore = gate.handle();
  // Reaches the value the held submission waits for, so it can now run.
  signal.value = 1;
  ASSERT_EQ(vkSignalSemaphore(device->handle(), &signal), VK_SUCCESS);
  ASSERT_TRUE(
      quorl::test::value_of(device->wait(*serial, Deadline::after(std::chrono::seconds(10)))));
  EXPECT_TRUE(completed);
  // Both the texture and its staging memory are released by the time the wait returns, with no
  // further poll.
  EXPECT_EQ(device->allocator().stats().allocations, alive - 2);

  SubmitSync mismatched;
  mismatched.wait_semaphores = {gate.handle()};
  mismatched.wait_stages = {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
  // One semaphore with two values must be refused before anything reaches the queue.
  mismatched.wait_values = {1, 2};
  auto again = begin_encoder(*pool);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(quorl::test::error_of(device->submit(*again, mismatched)),
            "Every semaphore a submission waits for needs its value");
}

TEST(GpuTimestamps, QueriesMeasureForwardTime) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  if (!device->timestamps_supported()) GTEST_SKIP() << "device has no timestamps";
  EXPECT_GT(device->timestamp_period(), 0.0f);
  auto queries = create_timestamp_pool(device, 2, "test timestamps");
  ASSERT_TRUE(queries);
  // Room for two 64-bit stamps of 8 bytes each.
  auto result = create_buffer(device, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback,
                              "timestamps");
  ASSERT_TRUE(result) << result.error();
  auto texture = create_texture(device, TextureDesc{256, 256, TextureFormat::Rgba8Unorm});
  ASSERT_TRUE(texture) << texture.error();
  auto pool = create_command_pool(device);
  ASSERT_TRUE(pool) << pool.error();
  auto encoder = begin_encoder(*pool);
  ASSERT_TRUE(encoder) << encoder.error();
  VkCommandBuffer command = encoder->command();
  // Vulkan requires queries to be reset before they are written, and the reset has to be recorded
  // ahead of both stamps.
  vkCmdResetQueryPool(command, queries->handle(), 0, 2);
  // The first stamp is taken at the top of the pipe before the upload and the second at the bottom
  // after it, so the pair encloses the copy.
  vkCmdWriteTimestamp(command, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queries->handle(), 0);
  const std::vector<std::uint8_t> pixels(256 * 256 * 4, 1);
  ASSERT_TRUE(write_texture_rows(*encoder, *texture, 0, 256, pixels, 1024));
  vkCmdWriteTimestamp(command, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queries->handle(), 1);
  // The stride of 8 packs the stamps one after the other. The wait flag holds the copy back until
  // both results are available; without it a stamp could be missing from the buffer.
  vkCmdCopyQueryPoolResults(command, queries->handle(), 0, 2, result->handle(), 0, 8,
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  auto serial = device->submit(*encoder);
  ASSERT_TRUE(serial);
  ASSERT_TRUE(
      quorl::test::value_of(device->wait(*serial, Deadline::after(std::chrono::seconds(10)))));
  std::uint64_t stamps[2];
  std::memcpy(stamps, result->mapped(), 16);
  EXPECT_GT(stamps[0], 0u);
  // Equal stamps are accepted, since a short upload may end within one tick of the timer.
  EXPECT_GE(stamps[1], stamps[0]);
}

}  // namespace
}  // namespace quorl::gpu
