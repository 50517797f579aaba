/*
 * Sizes pixel buffers, checks a picture's claimed size against the decoding budgets, and turns
 * stored pixels upright. exif_orientation answers 1 whenever it finds no usable tag, and
 * apply_orientation hands such a picture back without copying it.
 */
#include <libexif/exif-data.h>

#include <cstring>
#include <memory>

#include "base/huge_pages.h"
#include "media/detail.h"

namespace quorl::media_detail {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

// Growing to 8 MiB or more discards the contents, so that old and new memory never coexist and
// nothing is copied; smaller growth keeps them. The huge-page advice precedes the first write to
// the new memory.
void reserve_buffer(std::vector<std::uint8_t>& bytes, std::size_t n) {
  if (bytes.capacity() >= n) return;
  if (n >= 4 * kHugePage) {
    bytes.clear();
    bytes.shrink_to_fit();
    bytes.reserve(n);
    advise_huge_pages(bytes.data(), n);
  } else {
    bytes.reserve(n);
  }
}

void size_buffer(std::vector<std::uint8_t>& bytes, std::size_t n) {
  reserve_buffer(bytes, n);
  bytes.resize(n);
}

// Unlike the vector overload, this leaves no old bytes: all n read as zero.
void size_buffer(SampleBytes& bytes, std::size_t n) { bytes.assign_zeros(n); }

ImageBuffer apply_orientation(ImageBuffer stored, int orientation) {
  if (orientation < 2 || orientation > 8 || stored.width == 0 || stored.height == 0) {
    return stored;
  }
  const ImageSize size = oriented_size(stored.width, stored.height, orientation);
  const std::size_t bpp = bytes_per_pixel(stored.layout);
  ImageBuffer upright{size.width, size.height, stored.layout, {}};
  size_buffer(upright.samples, stored.samples.size());
  const OrientationMap map{orientation, stored.width, stored.height};
  const std::uint8_t* in = stored.samples.data();
  std::uint8_t* out = upright.samples.data();
  // Walks the output and looks up each pixel's source, so every output pixel is written once and
  // threads, owning separate rows, need no lock. The samples must really hold width * height
  // pixels, as nothing here checks it.
  parallel_for(size.height, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      std::uint8_t* row = out + y * size.width * bpp;
      for (std::uint32_t x = 0; x < size.width; ++x) {
        std::uint32_t sx = 0, sy = 0;
        map.source(x, static_cast<std::uint32_t>(y), sx, sy);
        std::memcpy(row + x * bpp, in + (static_cast<std::size_t>(sy) * stored.width + sx) * bpp,
                    bpp);
      }
    }
  });
  return upright;
}

Result<void> check_decode_budget(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // The edge tests come first and bound the product at 100,000 * 100,000 * 16 bytes, far from
  // 64-bit overflow. A 12,000 x 12,000 Rgb8 picture fits the byte limit but fails on its
  // 144,000,000 pixels.
  const bool fits =
      width >= 1 && width <= DECODE_MAX_EDGE && height >= 1 && height <= DECODE_MAX_EDGE &&
      pixels * bytes_per_pixel(layout) <= DECODE_MAX_BYTES && pixels <= DECODE_MAX_PIXELS;
  if (fits) return {};
  return fail("Image exceeds the 512 MiB decoded / 128 MP / 100,000-pixel edge safety budget (" +
              std::to_string(width) + " \xC3\x97 " + std::to_string(height) +
              "). Full-resolution tiled decoding is future work.");
}

int exif_orientation(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 14 || size > 0xFFFFFFFFu) return 1;
  std::unique_ptr<ExifData, decltype(&exif_data_unref)> exif(
      exif_data_new_from_data(data, static_cast<unsigned int>(size)), &exif_data_unref);
  if (!exif) return 1;
  // The entry belongs to `exif` and must not be freed separately.
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 ||
      entry->data == nullptr || entry->size < 2) {
    return 1;
  }
  // The value is stored in the file's own byte order: bytes 00 06 mean 6 in big-endian data, but
  // 1536 in little-endian, which falls back to 1.
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

}  // namespace quorl::media_detail
