// JPEG, PNG and TIFF decoding through libjpeg-turbo, libpng and libtiff.
//
// Sections: file handling and format detection; JPEG; PNG; TIFF; decode_image.
// The C libraries report fatal errors by longjmp, so every function that
// arms a jump buffer holds only plain data; buffers and handles live in the
// callers, whose destructors then run normally.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first, and jerror.h the
// configuration that jpeglib.h brings.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/detail.h"

namespace quorl {
namespace {

using media_detail::check_decode_budget;
using media_detail::File;

enum class Format { Unknown, Other, Jpeg, Png, Tiff };

std::string lower_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// Signatures of the image formats we know, so that another format's file is
// refused even when its name says JPEG.
Format format_from_signature(const std::uint8_t* b, std::size_t n) {
  auto starts = [&](std::initializer_list<std::uint8_t> sig) {
    return n >= sig.size() && std::equal(sig.begin(), sig.end(), b);
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return Format::Jpeg;
  if (starts({'I', 'I', '*', 0x00}) || starts({'M', 'M', 0x00, '*'})) return Format::Tiff;
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'}) ||
      starts({'B', 'M'}) || starts({0x00, 0x00, 0x01, 0x00}) || starts({'q', 'o', 'i', 'f'}) ||
      starts({'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'}) ||
      starts({0x76, 0x2F, 0x31, 0x01}) || starts({'D', 'D', 'S', ' '}) || starts({0xFF, 0x0A}) ||
      starts({0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' '}) || starts({'8', 'B', 'P', 'S'})) {
    return Format::Other;
  }
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) {
    return Format::Other;
  }
  if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0) return Format::Other;        // AVIF/HEIF
  if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return Format::Other;  // PNM
  return Format::Unknown;
}

Format format_from_extension(const std::filesystem::path& path) {
  const std::string e = lower_extension(path);
  if (e == "jpg" || e == "jpeg" || e == "jfif") return Format::Jpeg;
  if (e == "png" || e == "apng") return Format::Png;
  if (e == "tif" || e == "tiff") return Format::Tiff;
  return Format::Other;
}

ImageBuffer allocate(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  ImageBuffer image{width, height, layout, {}};
  media_detail::size_buffer(image.samples, std::size_t{width} * height * bytes_per_pixel(layout));
  return image;
}

// ---- JPEG --------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool decoding;  // past the header: the scans are being read
};

void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

// libjpeg decodes past missing or damaged data, filling in grey or garbage,
// and only warns; such a picture must fail, not pass as whole.
bool jpeg_damage_warning(int code, bool decoding) {
  switch (code) {
    case JWRN_JPEG_EOF:           // the file ends early
    case JWRN_HIT_MARKER:         // a data segment ends early
    case JWRN_HUFF_BAD_CODE:      // damaged data
    case JWRN_ARITH_BAD_CODE:     // damaged data
    case JWRN_MUST_RESYNC:        // a restart marker missing or out of order
    case JWRN_BOGUS_PROGRESSION:  // a progressive refinement without its first scan
      return true;
    case JWRN_EXTRANEOUS_DATA:
      // Within the scans the decoder lost its place; between header
      // segments (a cut-short segment) it costs no pixels.
      return decoding;
    default:
      return false;
  }
}

void jpeg_note(j_common_ptr info, int level) {
  const auto* error = reinterpret_cast<JpegError*>(info->err);
  if (level < 0 && jpeg_damage_warning(info->err->msg_code, error->decoding)) jpeg_fail(info);
}

// A progressive file may hold any number of scans, each a pass over the
// whole picture; a crafted one makes decoding take practically forever.
// Real encoders write a few dozen at most.
constexpr int kMaxJpegScans = 500;

void jpeg_watch_scans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxJpegScans) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::snprintf(error->message, sizeof error->message, "the file has more than %d scans",
                  kMaxJpegScans);
    std::longjmp(error->jump, 1);
  }
}

struct JpegSession {
  jpeg_decompress_struct info;
  JpegError error;
  jpeg_progress_mgr progress;
  bool created = false;
  ~JpegSession() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

bool jpeg_read_header_guarded(JpegSession& s, std::FILE* file) {
  s.info.err = jpeg_std_error(&s.error.manager);
  s.error.manager.error_exit = jpeg_fail;
  s.error.manager.emit_message = jpeg_note;
  s.error.message[0] = '\0';
  s.error.decoding = false;
  if (setjmp(s.error.jump)) return false;
  jpeg_create_decompress(&s.info);
  s.created = true;
  s.info.mem->max_memory_to_use = static_cast<long>(DECODE_MAX_BYTES);
  s.progress.progress_monitor = jpeg_watch_scans;
  s.info.progress = &s.progress;
  jpeg_stdio_src(&s.info, file);
  jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s.info, TRUE);
  return true;
}

// Rows go to `out`, or where the feed says when it keeps them (`kept`).
bool jpeg_decode_guarded(JpegSession& s, std::uint8_t* out, std::size_t stride, RowFeed* feed,
                         bool kept) {
  if (setjmp(s.error.jump)) return false;
  s.error.decoding = true;
  jpeg_start_decompress(&s.info);
  while (s.info.output_scanline < s.info.output_height) {
    constexpr JDIMENSION batch = media_detail::kJpegRowsPerRead;
    JSAMPROW rows[batch];
    const JDIMENSION first = s.info.output_scanline;
    const JDIMENSION want = std::min<JDIMENSION>(batch, s.info.output_height - first);
    for (JDIMENSION i = 0; i < batch; ++i) {
      const JDIMENSION y = std::min<JDIMENSION>(first + i, s.info.output_height - 1);
      rows[i] = kept ? (i < want ? feed->row(y) : rows[0]) : out + y * stride;
    }
    jpeg_read_scanlines(&s.info, rows, want);
    if (feed) feed->rows_ready(s.info.output_scanline);
  }
  jpeg_finish_decompress(&s.info);
  return true;
}

int jpeg_orientation(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      return media_detail::exif_orientation(m->data, m->data_length);
    }
  }
  return 1;
}

Result<DecodedImage> decode_jpeg(std::FILE* file, RowFeed* feed) {
  JpegSession s;
  if (!jpeg_read_header_guarded(s, file)) {
    return fail(std::string("Decoder failed: ") + s.error.message);
  }
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  const bool grey = s.info.jpeg_color_space == JCS_GRAYSCALE;
  s.info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  const PixelLayout layout = grey ? PixelLayout::L8 : PixelLayout::Rgb8;
  QUORL_CHECK(check_decode_budget(s.info.image_width, s.info.image_height, layout));
  const int orientation = jpeg_orientation(s.info);

  const std::uint32_t width = s.info.image_width;
  const std::uint32_t height = s.info.image_height;
  ImageBuffer image;
  if (cmyk) {
    // Four bytes a pixel while decoding, converted in place to three.
    QUORL_CHECK(check_decode_budget(width, height, PixelLayout::Rgba8));
    image = allocate(width, height, PixelLayout::Rgba8);
    if (!jpeg_decode_guarded(s, image.samples.data(), std::size_t{width} * 4, nullptr, false)) {
      return fail(std::string("Decode failed: ") + s.error.message);
    }
    // Adobe's encoder stores inverted ink values; plain CMYK files do not.
    const bool inverted = s.info.saw_Adobe_marker;
    const std::size_t pixels = std::size_t{width} * height;
    std::uint8_t* px = image.samples.data();
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* p = px + i * 4;
      const unsigned k = inverted ? p[3] : 255u - p[3];
      std::uint8_t rgb[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned ink = inverted ? p[c] : 255u - p[c];
        rgb[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
      std::memcpy(px + i * 3, rgb, 3);  // never ahead of the pixels still to read
    }
    image.samples.resize(pixels * 3);
    image.layout = PixelLayout::Rgb8;
  } else {
    // Upright pictures are final row by row; turned ones only once complete.
    if (orientation != 1) feed = nullptr;
    image = ImageBuffer{width, height, layout, {}};
    const bool kept = feed && feed->keeps_rows(image);
    if (!kept) image = allocate(width, height, layout);
    // Declared after the buffer, so any way out of here that frees it first
    // stops the feed's readers.
    struct Abandon {
      RowFeed* feed;
      ~Abandon() {
        if (feed) feed->abandon();
      }
    } abandon{feed};
    if (feed && !kept) feed->start(image);
    if (!jpeg_decode_guarded(s, image.samples.data(), std::size_t{width} * bytes_per_pixel(layout),
                             feed, kept)) {
      return fail(std::string("Decode failed: ") + s.error.message);
    }
    abandon.feed = nullptr;
  }
  return DecodedImage{media_detail::apply_orientation(std::move(image), orientation),
                      std::string(pixel_layout_name(layout)), false};
}

// ---- PNG ---------------------------------------------------------------------------

struct PngState {
  char message[256];
  char warning[256];
};

[[noreturn]] void png_fail(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

// libpng names the reason for a refused header only in a warning just before
// its error, so the latest one is kept to go with the error.
void png_note(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->warning, sizeof state->warning, "%s", text ? text : "");
}

std::string png_error_text(const PngState& state) {
  std::string text = state.message;
  if (text == "Invalid IHDR data" && state.warning[0] != '\0')
    text += std::string(": ") + state.warning;
  return text;
}

struct PngSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngState state{};
  ~PngSession() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// The pixels as the transforms below deliver them.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  int depth = 0;
  bool interlaced = false;
  int orientation = 1;
};

// Only the pixels and the orientation are used. Text, colour profiles and
// unknown chunks are skipped unread, so a compressed text chunk that
// inflates to gigabytes costs nothing, and every chunk kept is held to a
// few megabytes.
constexpr png_alloc_size_t kPngChunkMax = 8 << 20;
constexpr png_byte kPngSkippedChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0,
                                          'i', 'T', 'X', 't', 0, 'i', 'C', 'C', 'P', 0,
                                          's', 'P', 'L', 'T', 0, 'h', 'I', 'S', 'T', 0};

bool png_read_header_guarded(PngSession& s, std::FILE* file, PngHeader& header) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_user_limits(s.png, DECODE_MAX_EDGE, DECODE_MAX_EDGE);
  png_set_chunk_malloc_max(s.png, kPngChunkMax);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kPngSkippedChunks,
                              sizeof kPngSkippedChunks / 5);
  png_init_io(s.png, file);
  png_read_info(s.png, s.info);
  const int color = png_get_color_type(s.png, s.info);
  const int depth = png_get_bit_depth(s.png, s.info);
  const bool transparency = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (transparency) png_set_tRNS_to_alpha(s.png);
  if (depth == 16) png_set_swap(s.png);  // to the host's order (little-endian here)
  header.width = png_get_image_width(s.png, s.info);
  header.height = png_get_image_height(s.png, s.info);
  const bool grey = (color & PNG_COLOR_MASK_COLOR) == 0;
  const bool alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
  header.channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
  header.depth = depth == 16 ? 16 : 8;
  header.interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
#ifdef PNG_eXIf_SUPPORTED
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &exif_size, &exif) && exif && exif_size >= 8) {
    // The chunk holds the bare TIFF structure; libexif wants the APP1 prefix.
    std::vector<std::uint8_t> block(6 + exif_size);
    std::memcpy(block.data(), "Exif\0\0", 6);
    std::memcpy(block.data() + 6, exif, exif_size);
    header.orientation = media_detail::exif_orientation(block.data(), block.size());
  }
#endif
  return true;
}

// libpng allocates its row buffers here, so this comes only after the header
// passed the budget.
bool png_start_rows_guarded(PngSession& s, std::size_t& row_bytes, int& channels, int& depth) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_update_info(s.png, s.info);
  row_bytes = png_get_rowbytes(s.png, s.info);
  channels = png_get_channels(s.png, s.info);
  depth = png_get_bit_depth(s.png, s.info);
  return true;
}

// Reads the rows in file order to `out`: the picture's rows, or for an
// interlaced file its seven passes one after another, each a small picture
// of its own. libpng writes a whole picture row even for a pass's shorter
// one, so pass rows go through `scratch`.
void png_read_rows(png_structp png, const PngHeader& h, std::size_t pixel, std::uint8_t* out,
                   std::uint8_t* scratch) {
  if (!h.interlaced) {
    for (std::size_t y = 0; y < h.height; ++y)
      png_read_row(png, out + y * h.width * pixel, nullptr);
  } else {
    for (int pass = 0; pass < 7; ++pass) {
      const std::size_t columns = PNG_PASS_COLS(h.width, pass);
      const std::size_t rows = PNG_PASS_ROWS(h.height, pass);
      if (columns == 0 || rows == 0) continue;  // libpng skips empty passes too
      for (std::size_t r = 0; r < rows; ++r) {
        png_read_row(png, scratch, nullptr);
        std::memcpy(out, scratch, columns * pixel);
        out += columns * pixel;
      }
    }
  }
  png_read_end(png, nullptr);
}

bool png_read_rows_guarded(PngSession& s, const PngHeader& h, std::size_t pixel, std::uint8_t* out,
                           std::uint8_t* scratch) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_rows(s.png, h, pixel, out, scratch);
  return true;
}

// Moves the pixels of the seven passes, stored one after another, to their
// places in the picture.
void png_deinterlace(const PngHeader& h, std::size_t pixel, const std::uint8_t* passes,
                     std::uint8_t* picture) {
  for (int pass = 0; pass < 7; ++pass) {
    const std::size_t columns = PNG_PASS_COLS(h.width, pass);
    const std::size_t rows = PNG_PASS_ROWS(h.height, pass);
    if (columns == 0 || rows == 0) continue;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t y = PNG_PASS_START_ROW(pass) + (r << PNG_PASS_ROW_SHIFT(pass));
      std::uint8_t* row = picture + y * h.width * pixel;
      for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t x = PNG_PASS_START_COL(pass) + (c << PNG_PASS_COL_SHIFT(pass));
        std::memcpy(row + x * pixel, passes, pixel);
        passes += pixel;
      }
    }
  }
}

Result<DecodedImage> decode_png(std::FILE* file) {
  PngSession s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.state, png_fail, png_note);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) return fail("Decoder failed: out of memory");
  PngHeader header;
  if (!png_read_header_guarded(s, file, header)) {
    return fail("Decoder failed: " + png_error_text(s.state));
  }
  static constexpr PixelLayout layouts[2][4] = {
      {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8},
      {PixelLayout::L16, PixelLayout::La16, PixelLayout::Rgb16, PixelLayout::Rgba16}};
  const PixelLayout layout = layouts[header.depth == 16][header.channels - 1];
  QUORL_CHECK(check_decode_budget(header.width, header.height, layout));
  std::size_t row_bytes = 0;
  int channels = 0, depth = 0;
  if (!png_start_rows_guarded(s, row_bytes, channels, depth)) {
    return fail("Decoder failed: " + png_error_text(s.state));
  }
  const std::size_t pixel = bytes_per_pixel(layout);
  if (channels != header.channels || depth != header.depth ||
      row_bytes != std::size_t{header.width} * pixel) {
    return fail("Decoder failed: unexpected PNG row size");
  }
  ImageBuffer image = allocate(header.width, header.height, layout);
  if (!header.interlaced) {
    if (!png_read_rows_guarded(s, header, pixel, image.samples.data(), nullptr)) {
      return fail("Decode failed: " + png_error_text(s.state));
    }
  } else {
    // The passes are read compactly and placed afterwards: placing them as
    // they come would touch the whole picture within the first pass, whatever
    // the file really holds.
    SampleBytes passes;
    media_detail::size_buffer(passes, image.samples.size());
    std::vector<std::uint8_t> scratch(row_bytes);
    if (!png_read_rows_guarded(s, header, pixel, passes.data(), scratch.data())) {
      return fail("Decode failed: " + png_error_text(s.state));
    }
    png_deinterlace(header, pixel, passes.data(), image.samples.data());
  }
  return DecodedImage{media_detail::apply_orientation(std::move(image), header.orientation),
                      std::string(pixel_layout_name(layout)), false};
}

// ---- TIFF --------------------------------------------------------------------------

struct TiffMessages {
  std::string last;
};

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// libtiff names the row it had reached, which reading whole strips and tiles
// leaves unset (printed as 4294967295): name the first row (and column) of
// the strip or tile that failed instead, or, where that is not known, leave
// the position out.
struct TiffPlace {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};
std::string tiff_decode_failure(const TiffMessages& log, const std::optional<TiffPlace>& place) {
  std::string text = log.last.empty() ? std::string("unreadable TIFF data") : log.last;
  if (place) {
    replace_all(text, "scanline 4294967295", "row " + std::to_string(place->row));
    replace_all(text, "row 4294967295", "row " + std::to_string(place->row));
    replace_all(text, "col 4294967295", "col " + std::to_string(place->column));
  } else {
    replace_all(text, " at scanline 4294967295", "");
    replace_all(text, "at row 4294967295, col 4294967295, tile", "in tile");
  }
  return "Decode failed: " + text;
}

int tiff_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  static_cast<TiffMessages*>(user)->last = text;
  return 1;
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

tsize_t tiff_read(thandle_t h, tdata_t data, tsize_t size) {
  return static_cast<tsize_t>(
      std::fread(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(h)));
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) {
  return 0;
}
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* file = static_cast<std::FILE*>(h);
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(file));
}
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t h) {
  auto* file = static_cast<std::FILE*>(h);
  const off_t here = ftello(file);
  fseeko(file, 0, SEEK_END);
  const off_t end = ftello(file);
  fseeko(file, here, SEEK_SET);
  return static_cast<toff_t>(end);
}
int tiff_map(thandle_t, tdata_t*, toff_t*) {
  return 0;
}
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// How the directory's samples are stored, when we read them ourselves.
struct TiffPlan {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0,
                planar = PLANARCONFIG_CONTIG;
  bool alpha = false;
  bool native = false;  // false: through libtiff's RGBA reader
  PixelLayout layout = PixelLayout::Rgba8;
};

TiffPlan plan_tiff(TIFF* tiff) {
  TiffPlan p;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &p.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &p.format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &p.planar);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &p.photometric)) {
    p.photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR) {
    // Let the JPEG codec convert to RGB, so the strips read as plain RGB.
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    p.photometric = PHOTOMETRIC_RGB;
  }
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);

  const bool grey =
      p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE;
  const std::uint16_t colour = grey ? 1 : p.photometric == PHOTOMETRIC_RGB ? 3 : 0;
  p.alpha = colour != 0 && p.samples == colour + 1 && extra_count == 1;
  const bool shape = colour != 0 && (p.samples == colour || p.alpha);
  const bool uint8_16 = p.format == SAMPLEFORMAT_UINT && (p.bits == 8 || p.bits == 16);
  const bool float32 = p.format == SAMPLEFORMAT_IEEEFP && p.bits == 32;
  const bool packed_grey = grey && p.samples == 1 && p.format == SAMPLEFORMAT_UINT &&
                           (p.bits == 1 || p.bits == 2 || p.bits == 4);
  const bool palette = p.photometric == PHOTOMETRIC_PALETTE && p.samples == 1 &&
                       p.format == SAMPLEFORMAT_UINT && p.bits <= 8 &&
                       (p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8);
  if (shape && (uint8_16 || float32)) {
    p.native = true;
    if (float32) {
      p.layout = p.alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
    } else if (grey) {
      p.layout = p.bits == 8 ? (p.alpha ? PixelLayout::La8 : PixelLayout::L8)
                             : (p.alpha ? PixelLayout::La16 : PixelLayout::L16);
    } else {
      p.layout = p.bits == 8 ? (p.alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8)
                             : (p.alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16);
    }
  } else if (packed_grey) {
    p.native = true;
    p.layout = PixelLayout::L8;
  } else if (palette) {
    p.native = true;
    p.layout = PixelLayout::Rgb8;
  } else {
    p.native = false;
    p.layout = p.samples >= 4 && extra_count >= 1 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  }
  return p;
}

// Places `columns` pixels of `bits` each (under 8, most significant first)
// from each of a tile's `rows` rows (`tile_row` bytes apart) at pixel `x` of
// the rows from `target` on (`row_bytes` apart).
void place_packed_tile(std::uint8_t* target, std::size_t row_bytes, const std::uint8_t* tile,
                       std::size_t tile_row, std::uint32_t rows, std::uint32_t x,
                       std::uint32_t columns, std::uint16_t bits) {
  const unsigned mask = (1u << bits) - 1;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* from = tile + r * tile_row;
    std::uint8_t* to = target + r * row_bytes;
    for (std::uint32_t c = 0; c < columns; ++c) {
      const std::size_t in_bit = std::size_t{c} * bits;
      const std::size_t out_bit = (std::size_t{x} + c) * bits;
      const unsigned in_shift = 8 - bits - unsigned(in_bit % 8);
      const unsigned out_shift = 8 - bits - unsigned(out_bit % 8);
      const unsigned value = (from[in_bit / 8] >> in_shift) & mask;
      std::uint8_t& byte = to[out_bit / 8];
      byte = static_cast<std::uint8_t>((byte & ~(mask << out_shift)) | (value << out_shift));
    }
  }
}

// Reads the directory's samples as stored: rows of `row_bytes` (packed bits
// for depths under 8), all samples of a pixel together. Planar files are
// interleaved here, so later steps see one layout.
Result<SampleBytes> read_tiff_samples(TIFF* tiff, const TiffPlan& p, std::size_t row_bytes,
                                      TiffMessages& log) {
  const bool separate = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
  const std::size_t planes = separate ? p.samples : 1;
  const std::size_t sample = p.bits / 8;  // separate planes only happen with whole bytes
  const std::size_t plane_row = separate ? std::size_t{p.width} * sample : row_bytes;
  SampleBytes out;
  media_detail::size_buffer(out, row_bytes * p.height);
  SampleBytes plane(separate ? plane_row * p.height : 0);
  auto decode_failed = [&](std::uint32_t row, std::uint32_t column) {
    return fail(tiff_decode_failure(log, TiffPlace{row, column}));
  };
  for (std::size_t s = 0; s < planes; ++s) {
    std::uint8_t* target = separate ? plane.data() : out.data();
    if (TIFFIsTiled(tiff)) {
      std::uint32_t tw = 0, th = 0;
      TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(tiff, TIFFTAG_TILELENGTH, &th);
      const tmsize_t tile_size = TIFFTileSize(tiff);
      const tmsize_t tile_row = TIFFTileRowSize(tiff);
      if (tw == 0 || th == 0 || tile_size <= 0 || tile_row <= 0) return decode_failed(0, 0);
      // The header's tile size is not covered by the picture's budget: a tiny
      // picture may claim enormous tiles.
      if (static_cast<std::uint64_t>(tile_size) > DECODE_MAX_BYTES) {
        return fail("Decode failed: TIFF tiles exceed the 512 MiB safety budget");
      }
      // Only a tile's rows inside the picture are decoded, so its buffer is
      // never taller than the picture: a small file may claim tiles far
      // larger than its picture, and a buffer of the claimed size, even
      // untouched, costs its size in address space (and, under the address
      // sanitizer, in time) though the file holds a few bytes of it.
      const std::uint32_t buffer_rows = std::min(th, p.height);
      // Tiles are meant to be a multiple of 16 pixels wide, but libtiff reads
      // narrower ones: with packed pixels their rows may end inside a byte,
      // and such a tile's pixels are placed one by one.
      const bool packed_tile_rows_split_bytes = p.bits < 8 && std::uint64_t{tw} * p.bits % 8 != 0;
      SampleBytes tile(std::size_t{buffer_rows} * static_cast<std::size_t>(tile_row));
      for (std::uint32_t ty = 0; ty < p.height; ty += th) {
        const std::uint32_t rows = std::min(th, p.height - ty);
        for (std::uint32_t tx = 0; tx < p.width; tx += tw) {
          const ttile_t index = TIFFComputeTile(tiff, tx, ty, 0, static_cast<std::uint16_t>(s));
          if (TIFFReadEncodedTile(tiff, index, tile.data(),
                                  static_cast<tmsize_t>(std::size_t{rows} * tile_row)) < 0) {
            return decode_failed(ty, tx);
          }
          const std::uint8_t* source = tile.data();
          if (packed_tile_rows_split_bytes) {
            place_packed_tile(target + ty * plane_row, plane_row, source,
                              static_cast<std::size_t>(tile_row), rows, tx,
                              std::min(tw, p.width - tx), p.bits);
            continue;
          }
          // Byte offset of column tx within a row of this plane.
          const std::size_t column = std::size_t{tx} * static_cast<std::size_t>(tile_row) / tw;
          const std::size_t copy =
              std::min<std::size_t>(static_cast<std::size_t>(tile_row), plane_row - column);
          for (std::uint32_t r = 0; r < rows; ++r) {
            std::memcpy(target + (ty + r) * plane_row + column,
                        source + r * static_cast<std::size_t>(tile_row), copy);
          }
        }
      }
    } else {
      std::uint32_t rows_per_strip = p.height;
      TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
      rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, p.height);
      const std::uint32_t strips_per_plane = (p.height + rows_per_strip - 1) / rows_per_strip;
      for (std::uint32_t i = 0; i < strips_per_plane; ++i) {
        const std::uint32_t y = i * rows_per_strip;
        const std::uint32_t rows = std::min(rows_per_strip, p.height - y);
        const tstrip_t strip = static_cast<tstrip_t>(s * strips_per_plane + i);
        if (TIFFReadEncodedStrip(tiff, strip, target + y * plane_row,
                                 static_cast<tmsize_t>(rows * plane_row)) < 0) {
          return decode_failed(y, 0);
        }
      }
    }
    if (separate) {
      const std::size_t pixel = sample * p.samples;
      for (std::size_t y = 0; y < p.height; ++y) {
        for (std::size_t x = 0; x < p.width; ++x) {
          std::memcpy(&out[y * row_bytes + x * pixel + s * sample],
                      &plane[y * plane_row + x * sample], sample);
        }
      }
    }
  }
  return out;
}

Result<ImageBuffer> decode_tiff_native(TIFF* tiff, const TiffPlan& p, TiffMessages& log) {
  const bool packed = p.bits < 8;
  const std::size_t row_bytes = packed ? (std::size_t{p.width} * p.bits + 7) / 8
                                       : std::size_t{p.width} * p.samples * (p.bits / 8);
  QUORL_TRY(stored, read_tiff_samples(tiff, p, row_bytes, log));
  if (!packed && p.photometric != PHOTOMETRIC_PALETTE && p.photometric != PHOTOMETRIC_MINISWHITE &&
      !(p.format == SAMPLEFORMAT_IEEEFP && p.samples <= 2)) {
    return ImageBuffer{p.width, p.height, p.layout, std::move(stored)};
  }
  ImageBuffer image = allocate(p.width, p.height, p.layout);
  if (p.format == SAMPLEFORMAT_IEEEFP) {
    // Grey floats: spread to RGB, as there is no grey float layout.
    const auto* in = reinterpret_cast<const float*>(stored.data());
    auto* out = reinterpret_cast<float*>(image.samples.data());
    const std::size_t n = std::size_t{p.width} * p.height;
    const std::size_t c = channel_count(p.layout);
    for (std::size_t i = 0; i < n; ++i) {
      float v = in[i * p.samples];
      if (p.photometric == PHOTOMETRIC_MINISWHITE) v = 1.0f - v;
      out[i * c] = out[i * c + 1] = out[i * c + 2] = v;
      if (c == 4) out[i * c + 3] = in[i * p.samples + 1];
    }
    return image;
  }
  if (!packed && p.photometric == PHOTOMETRIC_MINISWHITE) {
    // Invert the grey sample, keep alpha.
    const std::size_t step = p.bits / 8;
    for (std::size_t i = 0; i < stored.size(); i += step * p.samples) {
      if (step == 1) {
        stored[i] = static_cast<std::uint8_t>(255 - stored[i]);
      } else {
        std::uint16_t v;
        std::memcpy(&v, &stored[i], 2);
        v = static_cast<std::uint16_t>(65535 - v);
        std::memcpy(&stored[i], &v, 2);
      }
    }
    image.samples = std::move(stored);
    return image;
  }
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (p.photometric == PHOTOMETRIC_PALETTE &&
      !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    return fail("Decode failed: palette image without a colour map");
  }
  const unsigned max = (1u << p.bits) - 1;
  for (std::size_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = stored.data() + y * row_bytes;
    for (std::size_t x = 0; x < p.width; ++x) {
      unsigned v;
      if (p.bits == 8) {
        v = row[x];
      } else {
        const std::size_t bit = x * p.bits;
        v = (row[bit / 8] >> (8 - p.bits - bit % 8)) & max;
      }
      if (p.photometric == PHOTOMETRIC_PALETTE) {
        std::uint8_t* out = &image.samples[(y * p.width + x) * 3];
        out[0] = static_cast<std::uint8_t>(red[v] >> 8);
        out[1] = static_cast<std::uint8_t>(green[v] >> 8);
        out[2] = static_cast<std::uint8_t>(blue[v] >> 8);
      } else {
        unsigned grey = v * 255 / max;
        if (p.photometric == PHOTOMETRIC_MINISWHITE) grey = 255 - grey;
        image.samples[y * p.width + x] = static_cast<std::uint8_t>(grey);
      }
    }
  }
  return image;
}

Result<ImageBuffer> decode_tiff_rgba(TIFF* tiff, const TiffPlan& p, TiffMessages& log) {
  char message[1024] = {};
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageBegin(&reader, tiff, 0, message)) {
    return fail(std::string("Decoder failed: ") + message);
  }
  // Ask for the stored orientation, so the rows come as stored and the EXIF
  // meaning is applied in one place for every path.
  reader.req_orientation = reader.orientation;
  ImageBuffer image = allocate(p.width, p.height, PixelLayout::Rgba8);
  const int ok = TIFFRGBAImageGet(&reader, reinterpret_cast<std::uint32_t*>(image.samples.data()),
                                  p.width, p.height);
  TIFFRGBAImageEnd(&reader);
  if (!ok) return fail(tiff_decode_failure(log, std::nullopt));
  // The packed ABGR words are R, G, B, A bytes on a little-endian host.
  static_assert(std::endian::native == std::endian::little);
  if (p.layout == PixelLayout::Rgb8) {
    const std::size_t n = std::size_t{p.width} * p.height;
    for (std::size_t i = 0; i < n; ++i) {
      std::memmove(&image.samples[i * 3], &image.samples[i * 4], 3);
    }
    image.samples.resize(n * 3);
    image.layout = PixelLayout::Rgb8;
  }
  return image;
}

Result<DecodedImage> decode_tiff(std::FILE* file, const std::filesystem::path& path) {
  TiffMessages log;
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return fail("Decoder failed: out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(DECODE_MAX_BYTES));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &log);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, &log);
  std::unique_ptr<TIFF, TiffCloser> tiff(
      TIFFClientOpenExt(path.string().c_str(), "rm", file, tiff_read, tiff_write, tiff_seek,
                        tiff_close, tiff_size, tiff_map, tiff_unmap, options.get()));
  if (!tiff) {
    return fail("Decoder failed: " +
                (log.last.empty() ? std::string("not a readable TIFF file") : log.last));
  }
  const TiffPlan plan = plan_tiff(tiff.get());
  // Kinds of file that cannot be read at all are refused with the header.
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) {
    return fail("Decoder failed: compression scheme " + std::to_string(compression) +
                " is not supported");
  }
  if (!plan.native) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message)) {
      return fail(std::string("Decoder failed: ") + message);
    }
  }
  QUORL_CHECK(check_decode_budget(plan.width, plan.height, plan.layout));
  // libtiff's RGBA reader works in 4 bytes a pixel whatever it delivers.
  if (!plan.native) QUORL_CHECK(check_decode_budget(plan.width, plan.height, PixelLayout::Rgba8));
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
  Result<ImageBuffer> image = plan.native ? decode_tiff_native(tiff.get(), plan, log)
                                          : decode_tiff_rgba(tiff.get(), plan, log);
  if (!image) return fail(image.error());
  const PixelLayout layout = image->layout;
  return DecodedImage{media_detail::apply_orientation(std::move(*image), orientation),
                      std::string(pixel_layout_name(layout)), false};
}

}  // namespace

Result<media_detail::File> media_detail::open_regular_file(const std::filesystem::path& path,
                                                           std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    const bool regular = S_ISREG(info.st_mode);
    ::close(fd);
    return fail(regular ? std::strerror(error) : "not a regular file");
  }
  // Reads of a regular file never wait anyway; the flag is only for open().
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return File(file);
}

Result<DecodedImage> decode_image(const std::filesystem::path& path) {
  return decode_image_fed(path, nullptr);
}

Result<DecodedImage> decode_image_fed(const std::filesystem::path& path, RowFeed* feed) {
  if (is_raw_extension(path)) {
    QUORL_TRY(image, decode_raw_in_pool(path));
    image.linear = true;
    return image;
  }
  std::uint64_t size = 0;
  auto opened = media_detail::open_regular_file(path, size);
  if (!opened) return fail("Open failed: " + opened.error());
  File file = std::move(*opened);
  // A roomy buffer: the codecs read in small pieces.
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 16);
  std::uint8_t head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get())) {
    return fail(std::string("Format detection failed: ") + std::strerror(errno));
  }
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    return fail(std::string("Format detection failed: ") + std::strerror(errno));
  }
  Format format = format_from_signature(head, got);
  if (format == Format::Unknown) format = format_from_extension(path);
  try {
    switch (format) {
      case Format::Jpeg:
        return decode_jpeg(file.get(), feed);
      case Format::Png:
        return decode_png(file.get());
      case Format::Tiff:
        return decode_tiff(file.get(), path);
      default:
        return fail("Supported: Sony/Canon RAW, DNG, JPEG, TIFF, and PNG");
    }
  } catch (const std::bad_alloc&) {
    return fail("Decode failed: out of memory");
  } catch (const std::exception& error) {
    return fail(std::string("Decode failed: ") + error.what());
  }
}

}  // namespace quorl
