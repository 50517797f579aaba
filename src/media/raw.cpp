#include "media/media.h"

namespace quorl {

Result<DecodedImage> decode_raw_in_pool(const std::filesystem::path&) {
  return fail("RAW worker pool failed: not available");
}

}  // namespace quorl
