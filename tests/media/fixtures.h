// Files written on the fly for the media tests and the preview benchmark:
// real encodings through the same codec libraries, plus headers that claim
// sizes their data cannot back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorl::fixtures {

// The read-only sample photos.
inline const std::filesystem::path kData = QUORL_TESTDATA;

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// 8-bit interleaved samples, rows top to bottom; `channels` 1 or 3.
void write_jpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                int channels, const std::vector<std::uint8_t>& samples, int quality = 90);

// A progressive RGB JPEG split into `scans` scans or a few more (at most
// 757): single-coefficient bands refined bit by bit.
void write_jpeg_with_scans(const std::filesystem::path& path, std::uint32_t width,
                           std::uint32_t height, const std::vector<std::uint8_t>& rgb, int scans);

// A photograph-like test picture: smooth gradients with fine detail and noise.
std::vector<std::uint8_t> photographic_rgb(std::uint32_t width, std::uint32_t height);

// `depth` 8 or 16 (16-bit samples given in host order); `channels` 1..4.
// `exif_orientation` > 0 adds an eXIf chunk holding that orientation.
void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
               int channels, int depth, const void* samples, int exif_orientation = 0,
               bool interlaced = false);

// The PNG with one more chunk (type and data, its checksum computed) after IHDR.
std::vector<std::uint8_t> png_with_chunk(std::vector<std::uint8_t> png, const char (&type)[5],
                                         const std::vector<std::uint8_t>& data);
// zlib data that inflates to `bytes` zero bytes.
std::vector<std::uint8_t> deflated_zeros(std::size_t bytes);

struct TiffSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t sample_format = 1;  // 1 unsigned, 3 float
  std::uint16_t photometric = 2;    // 1 grey, 2 RGB
  std::uint16_t orientation = 1;
  bool alpha = false;
  std::uint32_t tile = 0;  // tile side, 0 for strips
};
// Writes `data` (rows of interleaved samples in host order). With `data`
// empty, only the header and a tiny strip (or tile) are written: a file that
// claims a size it cannot back.
void write_tiff(const std::filesystem::path& path, const TiffSpec& spec,
                const std::vector<std::uint8_t>& data);

// An 8-bit grey TIFF of `strips` strips of `rows_per_strip` rows, written
// by hand: only the first `present` strips have data, the others point past
// the end of the file.
std::vector<std::uint8_t> tiff_with_missing_strips(std::uint32_t width,
                                                   std::uint32_t rows_per_strip,
                                                   std::uint32_t strips, std::uint32_t present);

// A 1-bit grey TIFF (white is 1) whose tiles are one pixel wide and as
// tall as the picture, written by hand: libtiff writes only tiles a multiple
// of 16 wide, but it reads these. `rows` holds each row's pixels, 0 or 1.
std::vector<std::uint8_t> tiff_with_one_pixel_tiles(
    const std::vector<std::vector<std::uint8_t>>& rows);

struct DngSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint16_t orientation = 1;
  bool monochrome = false;   // one linear channel instead of an RGGB mosaic
  std::uint32_t border = 0;  // masked sensor pixels on each side, outside the picture
  std::string make = "Quorl";
  std::string model = "Test Camera";
};
// A 16-bit uncompressed DNG; `mosaic` holds width x height sensor values
// (empty: only the header, with a strip too short for its size).
void write_dng(const std::filesystem::path& path, const DngSpec& spec,
               const std::vector<std::uint16_t>& mosaic);

// A smooth scene seen through an RGGB filter, white level 65535.
std::vector<std::uint16_t> bayer_scene(std::uint32_t width, std::uint32_t height);

// A TIFF-based file (a DNG) whose first directory's Orientation entry is
// given this type and value.
std::vector<std::uint8_t> with_tiff_orientation(std::vector<std::uint8_t> tiff, std::uint16_t type,
                                                std::uint16_t value);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A small real JPEG whose frame header is then made to claim width x height.
std::vector<std::uint8_t> jpeg_claiming(std::uint16_t width, std::uint16_t height);
// A small real PNG whose IHDR (with a fixed checksum) claims the given size.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height, int channels,
                                       int depth, bool interlaced = false);

}  // namespace quorl::fixtures
