/*
 * Builds image files and byte buffers for media tests, most of them complete, some deliberately
 * missing data or declaring more pixels than they hold. The JPEG, PNG, TIFF and DNG writers go
 * through libjpeg, libpng and libtiff and take tightly packed samples, which photographic_rgb and
 * bayer_scene can supply. Layouts with absent strips or one-pixel tiles are put together byte by
 * byte in HandTiff instead. The claiming functions write a small real image to a temporary file,
 * read it back, delete it and then patch the size in its header. Functions that return bytes leave
 * no file behind; write_file stores such bytes on disk.
 */
#include "fixtures.h"

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <stdexcept>

#include "tests/support/scratch.h"

namespace quorl::fixtures {

// mkdtemp replaces the trailing XXXXXX in place, so pattern holds the real directory name only
// after the call. If it fails, the constructor throws and the destructor does not run, so nothing
// is removed.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorl-media-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor, which would
// end the process.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Expects width * height * channels bytes, top row first with no padding. One channel is written
// as grey and any other count is declared as RGB, so colour input needs three channels.
void write_jpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                int channels, const std::vector<std::uint8_t>& samples, int quality) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // The error manager has to be in place before jpeg_create_compress, which may already report an
  // error through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = channels;
  info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also set a quality of their
  // own, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which serves as both the loop counter and the
  // index of the row to send.
  while (info.next_scanline < height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(samples.data() + std::size_t{info.next_scanline} * width * channels);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// Writes a progressive JPEG with at least the wanted number of scans, up to what the script can
// hold. The total often overshoots: coefficients are added four scans at a time, and closing scans
// follow for what is left. Asking for 1 gives 4 scans, and the ceiling is 1 + 3 * 63 * 4 = 757.
void write_jpeg_with_scans(const std::filesystem::path& path, std::uint32_t width,
                           std::uint32_t height, const std::vector<std::uint8_t>& rgb, int scans) {
  std::vector<jpeg_scan_info> script;
  // The DC scan goes first because libjpeg rejects a script that sends a component's AC
  // coefficients before its DC. It is also the only scan shared by components; a progressive AC
  // scan may carry just one.
  script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});  // DC of all three components
  for (int c = 0; c < 3 && static_cast<int>(script.size()) < scans; ++c) {
    for (int k = 1; k <= 63 && static_cast<int>(script.size()) < scans; ++k) {
      // Sends coefficient k without its three lowest bits. The next line then adds one bit per
      // scan, going from 3 to 2, 2 to 1 and 1 to 0; each refinement must start where the previous
      // scan stopped.
      script.push_back({1, {c, 0, 0, 0}, k, k, 0, 3});
      for (int bit = 3; bit > 0; --bit) script.push_back({1, {c, 0, 0, 0}, k, k, bit, bit - 1});
    }
  }
  // Every coefficient must be sent, so finish the bands not yet covered.
  for (int c = 0; c < 3; ++c) {
    // The highest coefficient already sent for component c. Bands were added upward from 1 without
    // gaps, so one scan covers the rest. With scans = 10 the loop above stops at 13 entries with
    // component 0 covered to 3; this adds 4 to 63 for it and 1 to 63 for the other two, 16 in all.
    int covered = 0;
    for (const auto& scan : script) {
      if (scan.comps_in_scan == 1 && scan.component_index[0] == c)
        covered = std::max(covered, scan.Se);
    }
    if (covered < 63) script.push_back({1, {c, 0, 0, 0}, covered + 1, 63, 0, 0});
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // Set after jpeg_set_defaults, which clears the scan script. The library keeps only the pointer,
  // so script must stay alive and unchanged until compression is finished.
  info.scan_info = script.data();
  info.num_scans = static_cast<int>(script.size());
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{info.next_scanline} * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// Smooth gradients with a fine wave and random grain on top, so the result compresses more like a
// photo than a flat fill does. The fixed seed makes repeated calls return the same bytes, though
// another standard library may map the distribution differently.
std::vector<std::uint8_t> photographic_rgb(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  std::mt19937 noise(1234);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double detail = 20.0 * std::sin(x * 0.37) * std::cos(y * 0.23);
      // Red grows from left to right, green fades from top to bottom and blue waves along the
      // diagonal. With 20 of detail and 6 of grain either way, the sums stay between about 4 and
      // 256.
      const double base[3] = {200.0 * u + 30.0, 180.0 * (1.0 - v) + 40.0,
                              120.0 + 90.0 * std::sin(6.0 * (u + v))};
      for (int c = 0; c < 3; ++c) {
        // One grain value is drawn per channel, so changing the loop order changes the image even
        // with the same seed.
        const double value = base[c] + detail + grain(noise);
        rgb[(std::size_t{y} * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return rgb;
}

// channels must be 1 to 4, as it indexes the table of colour types, and depth 8 or 16, as the row
// stride counts whole bytes. An exif_orientation of 0 or less writes no eXIf chunk.
void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
               int channels, int depth, const void* samples, int exif_orientation,
               bool interlaced) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  static const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, width, height, depth, types[channels],
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The lowest real compression level trades file size for speed; the decoded pixels are the same.
  png_set_compression_level(png, 1);
  // A big-endian TIFF structure with one IFD holding the orientation.
  std::uint8_t exif[] = {
      'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
      0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<std::uint8_t>(exif_orientation),
      0,    0,    0, 0,  0, 0};
  // Must come before png_write_info, which writes the chunk out. The structure has its directory
  // at offset 8, with tag 0x0112, a 16-bit type, a count of 1 and the orientation in the first two
  // value bytes.
  if (exif_orientation > 0) png_set_eXIf_1(png, info, sizeof exif, exif);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first, so the swap lets callers pass little-endian values.
  if (depth == 16) png_set_swap(png);
  const std::size_t stride = std::size_t{width} * channels * (depth / 8);
  const auto* bytes = static_cast<const std::uint8_t*>(samples);
  // Gives 7 passes for Adam7 and 1 otherwise. Every pass is handed all the full rows, and libpng
  // picks out the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) {
      png_write_row(png, const_cast<png_bytep>(bytes + y * stride));
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Writes interleaved samples as tiles when spec.tile is set and as strips otherwise. Empty data
// gives a file that declares the full size but stores only a few bytes.
void write_tiff(const std::filesystem::path& path, const TiffSpec& spec,
                const std::vector<std::uint8_t>& data) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("cannot write " + path.string());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, spec.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, spec.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, spec.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, spec.sample_format);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, spec.orientation);
  // Follows SAMPLESPERPIXEL because libtiff checks the number of extra samples against it.
  if (spec.alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // Bytes per pixel, which holds only when samples * bits is a multiple of 8: three 16-bit samples
  // give 6.
  const std::size_t pixel = std::size_t{spec.samples} * spec.bits / 8;
  const std::size_t row = spec.width * pixel;
  // The raw calls store the bytes as given, without checking them against the declared dimensions.
  // A huge image can thus be declared without allocating its pixels.
  if (data.empty()) {
    std::uint8_t tiny[16] = {};
    if (spec.tile) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, spec.tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, spec.tile);
      TIFFWriteRawTile(tiff, 0, tiny, sizeof tiny);
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, spec.height);
      TIFFWriteRawStrip(tiff, 0, tiny, sizeof tiny);
    }
  } else if (spec.tile) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, spec.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, spec.tile);
    std::vector<std::uint8_t> tile(spec.tile * spec.tile * pixel);
    for (std::uint32_t ty = 0; ty < spec.height; ty += spec.tile) {
      for (std::uint32_t tx = 0; tx < spec.width; tx += spec.tile) {
        // Edge tiles are only partly overwritten below, so without this reset they would carry
        // pixels of the tile before.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t r = 0; r < spec.tile && ty + r < spec.height; ++r) {
          // Cuts the copy at the right edge. With width 100 and tile 64, the tile at tx = 64 takes
          // 36 pixels a row and the other 28 stay zero.
          const std::size_t n = std::min<std::size_t>(spec.tile, spec.width - tx) * pixel;
          std::memcpy(&tile[r * spec.tile * pixel], &data[(ty + r) * row + tx * pixel], n);
        }
        TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
      }
    }
  } else {
    // A small odd strip height gives several strips and often a short last one: 20 rows are split
    // into 7, 7 and 6.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 7);
    for (std::uint32_t y = 0; y < spec.height; ++y) {
      TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(&data[y * row]), y, 0);
    }
  }
  // Closing also writes out the directory, without which the file could not be read.
  TIFFClose(tiff);
}

namespace {

// A little-endian TIFF written by hand: the header, then what the caller puts
// (samples and the tables of offsets and byte counts), and last the one
// directory, whose place the header is given.
struct HandTiff {
  // One directory entry. value holds the datum itself when it fits in four bytes, and otherwise
  // the file offset of a table, as with the offsets and byte counts of several strips. Short
  // values work too, since little-endian order puts their bytes first.
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // The last four bytes are a placeholder for the directory's offset, filled in by finish.
  // Whatever the caller adds first therefore starts at offset 8.
  std::vector<std::uint8_t> bytes{'I', 'I', 42, 0, 0, 0, 0, 0};

  // The file offset of the next byte to be added; take it just before writing a table that an
  // entry has to point to.
  std::uint32_t here() const { return static_cast<std::uint32_t>(bytes.size()); }
  void put16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void put32(std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v));
    put16(static_cast<std::uint16_t>(v >> 16));
  }
  // Patches the header, then appends the entry count, the 12-byte entries and a zero that marks
  // the last directory. Entries are written in the order given, and TIFF wants them in ascending
  // tag order. Call it once and last, as it moves the buffer out.
  std::vector<std::uint8_t> finish(std::initializer_list<Entry> entries) {
    const std::uint32_t directory = here();
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(directory >> (8 * i));
    put16(static_cast<std::uint16_t>(entries.size()));
    for (const Entry& e : entries) {
      put16(e.tag);
      put16(e.type);
      put32(e.count);
      put32(e.value);
    }
    put32(0);
    // bytes is a member, so a plain return would copy it.
    return std::move(bytes);
  }
};

}  // namespace

// An 8-bit grey, uncompressed TIFF in which only the first present strips have samples. The sample
// bytes count upward and wrap after 255.
std::vector<std::uint8_t> tiff_with_missing_strips(std::uint32_t width,
                                                   std::uint32_t rows_per_strip,
                                                   std::uint32_t strips, std::uint32_t present) {
  HandTiff tiff;
  const std::uint32_t strip_bytes = width * rows_per_strip;
  for (std::uint32_t i = 0; i < present * strip_bytes; ++i)
    tiff.bytes.push_back(static_cast<std::uint8_t>(i));
  // The tables of offsets and byte counts, then the directory.
  const std::uint32_t offsets_at = tiff.here();
  for (std::uint32_t i = 0; i < strips; ++i) {
    // Strips lie one after another behind the 8-byte header: with 40 bytes a strip, strip 2 is at
    // 88. An absent strip points 1 GiB in, past the end of any file smaller than that.
    tiff.put32(i < present ? 8 + i * strip_bytes : 1u << 30);
  }
  const std::uint32_t counts_at = tiff.here();
  // Absent strips claim a full byte count as well, so only their offsets tell them apart.
  for (std::uint32_t i = 0; i < strips; ++i) tiff.put32(strip_bytes);
  // The fields are tag, type, count and value, where type 3 is a 16-bit and type 4 a 32-bit
  // integer. The image height is rows_per_strip * strips, so the last strip is always full.
  return tiff.finish({
      {256, 4, 1, width},
      {257, 4, 1, rows_per_strip * strips},
      {258, 3, 1, 8},
      {259, 3, 1, 1},
      {262, 3, 1, 1},
      {273, 4, strips, offsets_at},
      {277, 3, 1, 1},
      {278, 4, 1, rows_per_strip},
      {279, 4, strips, counts_at},
  });
}

// A 1-bit image cut into tiles one pixel wide and as tall as the image. The first row sets the
// width; an empty list or a shorter later row throws through at(), and extra pixels in a longer
// row are ignored.
std::vector<std::uint8_t> tiff_with_one_pixel_tiles(
    const std::vector<std::vector<std::uint8_t>>& rows) {
  const auto height = static_cast<std::uint32_t>(rows.size());
  const auto width = static_cast<std::uint32_t>(rows.at(0).size());
  HandTiff tiff;
  // Tile x holds column x: a byte a row, the pixel in its highest bit.
  for (std::uint32_t x = 0; x < width; ++x) {
    for (std::uint32_t y = 0; y < height; ++y) tiff.bytes.push_back(rows[y].at(x) ? 0x80 : 0);
  }
  const std::uint32_t offsets_at = tiff.here();
  // A tile takes height bytes because each one-pixel row is padded to a whole byte. With height 5,
  // column 2 starts at 8 + 10 = 18.
  for (std::uint32_t x = 0; x < width; ++x) tiff.put32(8 + x * height);
  const std::uint32_t counts_at = tiff.here();
  for (std::uint32_t x = 0; x < width; ++x) tiff.put32(height);
  return tiff.finish({
      {256, 4, 1, width},
      {257, 4, 1, height},
      {258, 3, 1, 1},
      {259, 3, 1, 1},
      {262, 3, 1, 1},
      {277, 3, 1, 1},
      {322, 4, 1, 1},
      {323, 4, 1, height},
      {324, 4, width, offsets_at},
      {325, 4, width, counts_at},
  });
}

// Writes a 16-bit, single-strip DNG from one sample per pixel, either as a colour mosaic or, for
// monochrome, as linear raw without the colour tags. An empty mosaic leaves a full-size header
// over 64 stored bytes.
void write_dng(const std::filesystem::path& path, const DngSpec& spec,
               const std::vector<std::uint16_t>& mosaic) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("cannot write " + path.string());
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, spec.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, spec.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               spec.monochrome ? 34892 /* linear raw */ : PHOTOMETRIC_CFA);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, spec.orientation);
  TIFFSetField(tiff, TIFFTAG_MAKE, spec.make.c_str());
  TIFFSetField(tiff, TIFFTAG_MODEL, spec.model.c_str());
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, spec.height);
  const std::uint8_t version[] = {1, 4, 0, 0};
  TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
  TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, (spec.make + " " + spec.model).c_str());
  if (!spec.monochrome) {
    const std::uint16_t dim[] = {2, 2};
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, dim);
    // Red, green, green, blue, read row by row over the 2 by 2 cell. This has to match the layout
    // bayer_scene produces.
    const std::uint8_t pattern[] = {0, 1, 1, 2};
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    // An identity matrix and an equal neutral leave the channels without a colour bias of their
    // own.
    const float matrix[] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[] = {1.0f, 1.0f, 1.0f};
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  }
  if (spec.border > 0) {
    // The order is top, left, bottom, right. A border of 8 on a 120 by 100 image gives 8, 8, 92,
    // 112; the border must be less than half of each side to leave any area.
    const std::uint32_t area[] = {spec.border, spec.border, spec.height - spec.border,
                                  spec.width - spec.border};
    TIFFSetField(tiff, TIFFTAG_ACTIVEAREA, area);
  }
  const std::uint32_t white[] = {65535};
  TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, white);
  if (mosaic.empty()) {
    std::uint8_t tiny[64] = {};
    TIFFWriteRawStrip(tiff, 0, tiny, sizeof tiny);
  } else {
    // The whole image is strip 0, as ROWSPERSTRIP equals the height. The size is in bytes, hence
    // two per sample.
    TIFFWriteEncodedStrip(tiff, 0, const_cast<std::uint16_t*>(mosaic.data()),
                          static_cast<tmsize_t>(mosaic.size() * 2));
  }
  TIFFClose(tiff);
}

// A synthetic RGGB mosaic with one value per pixel: red rises to the right, blue rises downward,
// and green follows both with a slight ripple.
std::vector<std::uint16_t> bayer_scene(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint16_t> mosaic(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      // RGGB: red at even/even, blue at odd/odd, green elsewhere.
      const int colour = (y % 2) * 2 + (x % 2);
      double value;
      if (colour == 0)
        value = 0.1 + 0.6 * u;
      else if (colour == 3)
        value = 0.1 + 0.6 * v;
      else
        value = 0.2 + 0.3 * (u + v) * 0.5 + 0.05 * std::sin(x * 0.3);
      // Values stay between 0.1 and 0.7, so the scaled result fits 16 bits without clamping.
      mosaic[std::size_t{y} * width + x] = static_cast<std::uint16_t>(value * 65535.0);
    }
  }
  return mosaic;
}

// Returns a copy with the type and value of the orientation entry replaced in the first directory.
// Nothing is inserted, so the other offsets stay valid. It throws if there is no such entry, and
// at() throws if an offset leads outside the buffer.
std::vector<std::uint8_t> with_tiff_orientation(std::vector<std::uint8_t> tiff, std::uint16_t type,
                                                std::uint16_t value) {
  const bool little = tiff.at(0) == 'I';
  // Reads an integer in the file's byte order: bytes 1, 2 give 0x0201 in a little-endian file and
  // 0x0102 in a big-endian one.
  auto get = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |= std::uint32_t{tiff.at(at + i)} << (little ? 8 * i : 8 * (bytes - 1 - i));
    }
    return v;
  };
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    tiff.at(at + (little ? 0 : 1)) = static_cast<std::uint8_t>(v);
    tiff.at(at + (little ? 1 : 0)) = static_cast<std::uint8_t>(v >> 8);
  };
  const std::size_t directory = get(4, 4);
  const std::uint32_t entries = get(directory, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries follow the 2-byte count at 12 bytes each, with the tag at 0, the type at 2, the
    // count at 4 and the value at 8.
    const std::size_t entry = directory + 2 + 12 * i;
    if (get(entry, 2) != 0x0112) continue;
    put16(entry + 2, type);
    // Only the first two value bytes change, whichever type is given; the count and the other two
    // bytes are kept.
    put16(entry + 8, value);
    return tiff;
  }
  throw std::runtime_error("no orientation entry");
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing sample is the test's failure, not an empty file that the
  // test then cuts and patches past its end.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The stream buffer iterator takes raw bytes and skips no whitespace, which would corrupt image
  // data.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Inserts a chunk directly after IHDR, ahead of the others. The input must start with a signature
// and a 13-byte IHDR, 33 bytes in all. The array reference makes the compiler insist on a
// four-letter literal type.
std::vector<std::uint8_t> png_with_chunk(std::vector<std::uint8_t> png, const char (&type)[5],
                                         const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunk;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  // Stops at four to leave out the string's terminating zero.
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The checksum covers the type and data but not the length field, hence the skip of 4. It is
  // computed before put32 appends to the same buffer.
  put32(
      static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
  // The signature (8) and IHDR (4 + 4 + 13 + 4) come first.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

// Returns a zlib stream that inflates to the given number of zero bytes, feeding one 1 MiB buffer
// again and again so that the full size is never held in memory. Zero bytes still yield a valid,
// empty stream.
std::vector<std::uint8_t> deflated_zeros(std::size_t bytes) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> piece(1 << 16);
  std::size_t left = bytes;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t take = std::min(left, zeros.size());
    // deflate moves next_in forward, so each round points it back to the start of the zeros.
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    left -= take;
    // The round that uses up the input must also finish the stream. For 2.5 MiB the rounds take 1,
    // 1 and 0.5 MiB, and only the third passes Z_FINISH.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output buffer may mean more is pending, so deflate is called again until
    // it leaves room.
    do {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      deflate(&z, flush);
      out.insert(out.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A valid 16 by 16 grey JPEG whose frame header is changed to the given size, so the compressed
// data covers far fewer pixels than a large claim.
std::vector<std::uint8_t> jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  std::string name = quorl::test::temp_pattern("quorl-claim");
  // mkstemp creates the file and so reserves the name. The descriptor is not needed, because
  // write_jpeg reopens the file by path.
  const int fd = mkstemp(name.data());
  close(fd);
  std::vector<std::uint8_t> grey(16 * 16, 128);
  write_jpeg(name, 16, 16, 1, grey);
  std::vector<std::uint8_t> bytes = read_file(name);
  std::remove(name.c_str());
  // Looks for a baseline (C0) or progressive (C2) frame header from just past the start marker.
  // Marker, length and precision take 5 bytes, so height is at i + 5 and width at i + 7, high byte
  // first: 1000 becomes 03, E8. The bound keeps these writes inside the buffer.
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(height);
      bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
  }
  throw std::runtime_error("no frame header");
}

// A real 4 by 4 PNG with a rewritten header. Channels and depth are true to the data, while the
// size and the interlace flag are only claimed: the pixels are always written without interlacing.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height, int channels,
                                       int depth, bool interlaced) {
  std::string name = quorl::test::temp_pattern("quorl-claim");
  const int fd = mkstemp(name.data());
  close(fd);
  // Eight bytes a pixel is enough for the largest case, four channels of 16 bits.
  std::vector<std::uint8_t> pixels(4 * 4 * 8, 200);
  write_png(name, 4, 4, channels, depth, pixels.data());
  std::vector<std::uint8_t> bytes = read_file(name);
  std::remove(name.c_str());
  // IHDR data starts after the signature (8), length (4) and type (4).
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  bytes[28] = interlaced ? 1 : 0;
  // Has to come after the header edits, or the checksum would not match and a reader would reject
  // IHDR. It covers the 4 type bytes at 12 and the 13 data bytes, 17 in all.
  put32(29, static_cast<std::uint32_t>(crc32(0, &bytes[12], 17)));
  return bytes;
}

}  // namespace quorl::fixtures
