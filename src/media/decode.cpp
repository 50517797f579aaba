#include "media/media.h"

namespace quorl {

Result<DecodedImage> decode_image(const std::filesystem::path& path) {
  if (is_raw_extension(path)) return decode_raw_in_pool(path);
  return fail("Supported: Sony/Canon RAW, DNG, JPEG, TIFF, and PNG");
}

}  // namespace quorl
