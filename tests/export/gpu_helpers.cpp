/*
 * Draws the reference pictures that exported files are compared with, using the interactive engine
 * instead of the export renderer. A decoded photo is wrapped as an unscaled preview, uploaded to
 * the shared device, painted into an offscreen target and read back as RGB. The draw depends on
 * its order: the upload has to be finished and activated before the pass begins, and the target is
 * read only after the pass ends.
 */
#include "gpu_helpers.h"

#include <cmath>

#include "engine/engine.h"

namespace quorl::test {

// The static is initialised once, on the first call. A failed attempt is remembered as null too,
// so later tests skip at once instead of trying again.
std::shared_ptr<gpu::Device> test_device() {
  static std::shared_ptr<gpu::Device> device = [] {
    gpu::DeviceOptions options;
    options.allow_timestamps = false;
    auto created = gpu::create_device(options);
    return created ? *created : nullptr;
  }();
  return device;
}

DecodedImage synthetic_photo(std::uint32_t width, std::uint32_t height) {
  DecodedImage image;
  image.image.width = width;
  image.image.height = height;
  image.image.layout = PixelLayout::Rgb8;
  image.format = "Rgb8";
  image.image.samples.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.image.samples[(std::size_t{y} * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(20 + x * 215 / width);
      p[1] = static_cast<std::uint8_t>(30 + y * 200 / height);
      // Cells are 37 pixels wide and 23 high, so the pattern repeats every 74 columns and 46 rows.
      p[2] = ((x / 37 + y / 23) % 2) ? 210 : 45;
    }
  }
  return image;
}

PreviewInfo info_for(const DecodedImage& image) {
  PreviewInfo info;
  info.path = "/synthetic/photo.png";
  info.format = image.format;
  info.source_size = {image.image.width, image.image.height};
  info.preview_size = info.source_size;
  info.hdr = image.linear;
  return info;
}

PreviewImage whole_preview(const DecodedImage& image) {
  PreviewImage preview;
  preview.info = info_for(image);
  preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(
      crop_to_texture_bytes(image, PixelRect{0, 0, image.image.width, image.image.height}));
  return preview;
}

Result<RenderedImage> interactive_draw(const std::shared_ptr<gpu::Device>& device,
                                       const PreviewImage& preview, const Adjustments& settings,
                                       std::uint32_t width, std::uint32_t height) {
  // The view's pipeline of every stage, untimed.
  EngineOptions untimed;
  untimed.timing = false;
  QUORL_TRY(engine, create_engine(device, VK_FORMAT_R8G8B8A8_UNORM, untimed));
  QUORL_CHECK(create_gpu_source(engine, preview));

  const std::uint32_t pw = preview.info.preview_size.width;
  const std::uint32_t ph = preview.info.preview_size.height;
  // Crop fractions refer to the turned picture, so an odd number of quarter turns swaps the sides:
  // a 300 x 200 preview with rotation 1 is cropped as 200 x 300.
  const bool turned = settings.rotation % 2 == 1;
  const std::uint32_t tw = turned ? ph : pw;
  const std::uint32_t th = turned ? pw : ph;
  Rect shown{settings.crop.x, settings.crop.y, settings.crop.width, settings.crop.height};
  // An upright crop is snapped to whole pixels and turned back into fractions. A left edge at
  // pixel 7 of 64 becomes 0.109375, so sampling starts exactly on a pixel border.
  if (settings.crop.angle == 0.0f) {
    const PixelRect r = crop_pixel_rect(settings.crop, tw, th);
    shown = {static_cast<float>(r.x) / tw, static_cast<float>(r.y) / th,
             static_cast<float>(r.width) / tw, static_cast<float>(r.height) / th};
  }
  Params params = build_params({0.0f, 0.0f, 1.0f, 1.0f}, shown, settings, false);
  // A rotated crop cannot be given as an upright rectangle. The transform's translation and its 2
  // x 2 part replace the values from build_params; it takes the unturned sides because it receives
  // the rotation through `settings`.
  if (settings.crop.angle != 0.0f) {
    const CropTransform m = crop_frame_transform(settings, pw, ph);
    params.uv_rect = {m.m02, m.m12, 0.0f, 0.0f};
    params.uv_linear = {m.m00, m.m01, m.m10, m.m11};
  }

  QUORL_TRY(pool, gpu::create_command_pool(device));
  // One encoder records both upload and draw. The loop runs until nothing is pending, since Vulkan
  // does not allow copies into an image inside a render pass.
  QUORL_TRY(encoder, gpu::begin_encoder(pool));
  while (engine.pending) QUORL_CHECK(prepare_frame(engine, encoder, params, settings.curves));
  activate_uploaded_source(engine);
  QUORL_TRY(target,
            gpu::create_offscreen_target(device, width, height, gpu::TextureFormat::Rgba8Unorm));
  gpu::begin_offscreen_pass(encoder, target, {0.0f, 0.0f, 0.0f, 1.0f});
  paint_image(engine, encoder.command());
  gpu::end_offscreen_pass(encoder, target);
  QUORL_TRY(rgba,
            gpu::read_back_target(encoder, target, Deadline::after(std::chrono::seconds(60))));

  RenderedImage rgb{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  // Drops the alpha byte: pixel i moves from offset 4i to offset 3i.
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    for (int c = 0; c < 3; ++c) rgb.rgb[i * 3 + c] = rgba[i * 4 + c];
  }
  return rgb;
}

// Differing sizes or empty pictures give 256, more than any real 8-bit difference, so every
// sensible limit fails. For example, 10, 20, 30 against 13, 20, 27 gives 6 / 3 = 2.
double mean_difference(const RenderedImage& a, const RenderedImage& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 256.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
  return sum / static_cast<double>(a.rgb.size());
}

}  // namespace quorl::test
