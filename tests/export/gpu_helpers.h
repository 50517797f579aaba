// GPU fixtures of the export tests: the machine's device (lavapipe here), a
// synthetic decoded photo, and the interactive engine's draw of a photo as
// the image view makes it, which export rendering must reproduce tile by tile.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "export/image.h"
#include "gpu/gpu.h"
#include "grading/grading.h"
#include "media/media.h"

namespace quorl::test {

// One device for the whole test program; null when none can be opened.
std::shared_ptr<gpu::Device> test_device();

// An 8-bit RGB picture with gradients and a checker whose period fits no
// tile size, so a misplaced tile or row shows.
DecodedImage synthetic_photo(std::uint32_t width, std::uint32_t height);

// The PreviewInfo export_photo would build for `image`.
PreviewInfo info_for(const DecodedImage& image);

// The whole photo as one preview (no scaling).
PreviewImage whole_preview(const DecodedImage& image);

// The image view's draw of `preview` with `settings` into an RGBA8 unorm
// target of width x height: the crop's region (snapped to preview pixels), or
// for a rotated crop the crop frame's transform. Returned as RGB.
Result<RenderedImage> interactive_draw(const std::shared_ptr<gpu::Device>& device,
                                       const PreviewImage& preview, const Adjustments& settings,
                                       std::uint32_t width, std::uint32_t height);

// Mean absolute difference per channel; images must have the same size.
double mean_difference(const RenderedImage& a, const RenderedImage& b);

}  // namespace quorl::test
