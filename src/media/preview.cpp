#include "media/media.h"

namespace quorl {

Result<SourceStamp> take_source_stamp(const std::filesystem::path& path) {
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  if (error) return fail("Cannot inspect source: " + error.message());
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) return fail("Cannot inspect source: " + error.message());
  return SourceStamp{length, modified};
}

ImageSize preview_size_for(std::uint32_t, std::uint32_t, std::uint32_t, bool) { return {}; }

Result<PreviewImage> load_preview(const std::filesystem::path& path, std::uint32_t) {
  QUORL_TRY(image, decode_image(path));
  return fail("Image and device dimensions must be nonzero");
}

std::vector<std::uint8_t> crop_to_texture_bytes(const DecodedImage&, const PixelRect&) {
  return {};
}

Thumbnails make_thumbnails(const PreviewImage&) { return {}; }

}  // namespace quorl
