#include "export/encode.h"

// libjpeg and libpng report errors by longjmp. Each codec run lives in one
// function whose frame holds only plain C values, so the jump skips no
// destructor; all state that must survive the jump is in a context struct
// owned by the caller.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <png.h>

namespace quorl {

namespace {

Result<void> check_image(const RenderedImage& image) {
  if (image.width == 0 || image.height == 0) return fail("the image is empty");
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 3;
  if (image.rgb.size() != bytes) return fail("the pixel buffer does not match the image size");
  return {};
}

// ---- JPEG ---------------------------------------------------------------------

constexpr std::size_t JPEG_CHUNK = 4096;

struct JpegContext {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error_manager{};
  jpeg_destination_mgr destination{};
  std::jmp_buf jump{};
  ByteSink* sink = nullptr;
  std::string error;  // first error; the sink's text wins over the codec's
  bool created = false;
  JOCTET buffer[JPEG_CHUNK];
};

JpegContext& jpeg_context(j_common_ptr cinfo) {
  return *static_cast<JpegContext*>(cinfo->client_data);
}

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  JpegContext& ctx = jpeg_context(cinfo);
  if (ctx.error.empty()) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    ctx.error = message;
  }
  std::longjmp(ctx.jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

void jpeg_init_destination(j_compress_ptr cinfo) {
  JpegContext& ctx = jpeg_context(reinterpret_cast<j_common_ptr>(cinfo));
  ctx.destination.next_output_byte = ctx.buffer;
  ctx.destination.free_in_buffer = JPEG_CHUNK;
}

void jpeg_write_bytes(j_compress_ptr cinfo, std::size_t count) {
  JpegContext& ctx = jpeg_context(reinterpret_cast<j_common_ptr>(cinfo));
  Result<void> written = ctx.sink->write(ctx.buffer, count);
  if (!written) {
    ctx.error = written.error();
    jpeg_fail(reinterpret_cast<j_common_ptr>(cinfo));
  }
}

boolean jpeg_empty_buffer(j_compress_ptr cinfo) {
  jpeg_write_bytes(cinfo, JPEG_CHUNK);
  jpeg_init_destination(cinfo);
  return TRUE;
}

void jpeg_term_destination(j_compress_ptr cinfo) {
  JpegContext& ctx = jpeg_context(reinterpret_cast<j_common_ptr>(cinfo));
  jpeg_write_bytes(cinfo, JPEG_CHUNK - ctx.destination.free_in_buffer);
}

bool run_jpeg(JpegContext& ctx, const RenderedImage& image, int quality) {
  if (setjmp(ctx.jump)) return false;
  ctx.cinfo.client_data = &ctx;  // kept by jpeg_create_compress
  ctx.cinfo.err = jpeg_std_error(&ctx.error_manager);
  ctx.error_manager.error_exit = jpeg_fail;
  ctx.error_manager.output_message = jpeg_quiet;
  jpeg_create_compress(&ctx.cinfo);
  ctx.created = true;

  ctx.destination.init_destination = jpeg_init_destination;
  ctx.destination.empty_output_buffer = jpeg_empty_buffer;
  ctx.destination.term_destination = jpeg_term_destination;
  ctx.cinfo.dest = &ctx.destination;

  ctx.cinfo.image_width = image.width;
  ctx.cinfo.image_height = image.height;
  ctx.cinfo.input_components = 3;
  ctx.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&ctx.cinfo);
  jpeg_set_quality(&ctx.cinfo, quality, TRUE);  // baseline tables
  for (int c = 0; c < ctx.cinfo.num_components; ++c) {
    ctx.cinfo.comp_info[c].h_samp_factor = 1;
    ctx.cinfo.comp_info[c].v_samp_factor = 1;
  }
  ctx.cinfo.write_JFIF_header = TRUE;
  ctx.cinfo.density_unit = 0;
  ctx.cinfo.X_density = 1;
  ctx.cinfo.Y_density = 1;
  ctx.cinfo.write_Adobe_marker = FALSE;
  ctx.cinfo.optimize_coding = FALSE;

  jpeg_start_compress(&ctx.cinfo, TRUE);
  const std::size_t stride = std::size_t{image.width} * 3;
  constexpr JDIMENSION BATCH = 16;
  JSAMPROW rows[BATCH];
  while (ctx.cinfo.next_scanline < ctx.cinfo.image_height) {
    const JDIMENSION first = ctx.cinfo.next_scanline;
    JDIMENSION count = ctx.cinfo.image_height - first;
    if (count > BATCH) count = BATCH;
    for (JDIMENSION r = 0; r < count; ++r) {
      rows[r] = const_cast<JSAMPROW>(image.rgb.data() + (first + r) * stride);
    }
    jpeg_write_scanlines(&ctx.cinfo, rows, count);
  }
  jpeg_finish_compress(&ctx.cinfo);
  return true;
}

// ---- PNG ----------------------------------------------------------------------

struct PngContext {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ByteSink* sink = nullptr;
  std::string error;
};

void png_fail(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  if (ctx->error.empty()) ctx->error = message;
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

void png_write_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  Result<void> written = ctx->sink->write(data, size);
  if (!written) {
    ctx->error = written.error();
    png_error(png, "write failed");
  }
}

void png_flush_nothing(png_structp) {}

bool run_png(PngContext& ctx, const RenderedImage& image) {
  if (setjmp(png_jmpbuf(ctx.png))) return false;
  png_set_write_fn(ctx.png, &ctx, png_write_bytes, png_flush_nothing);
  png_set_IHDR(ctx.png, ctx.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(ctx.png, 1);
  png_set_filter(ctx.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(ctx.png, ctx.info);
  const std::size_t stride = std::size_t{image.width} * 3;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(ctx.png, const_cast<png_bytep>(image.rgb.data() + y * stride));
  }
  png_write_end(ctx.png, nullptr);
  return true;
}

}  // namespace

Result<void> encode_jpeg(const RenderedImage& image, int quality, ByteSink& out) {
  QUORL_CHECK(check_image(image));
  if (quality < 1 || quality > 100) return fail("the JPEG quality must be 1 to 100");
  auto ctx = std::make_unique<JpegContext>();
  ctx->sink = &out;
  const bool ok = run_jpeg(*ctx, image, quality);
  if (ctx->created) jpeg_destroy_compress(&ctx->cinfo);
  if (!ok) return fail(ctx->error);
  return {};
}

Result<void> encode_png(const RenderedImage& image, ByteSink& out) {
  QUORL_CHECK(check_image(image));
  PngContext ctx;
  ctx.sink = &out;
  ctx.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, png_fail, png_quiet);
  if (!ctx.png) return fail("out of memory");
  ctx.info = png_create_info_struct(ctx.png);
  if (!ctx.info) {
    png_destroy_write_struct(&ctx.png, nullptr);
    return fail("out of memory");
  }
  const bool ok = run_png(ctx, image);
  png_destroy_write_struct(&ctx.png, &ctx.info);
  if (!ok) return fail(ctx.error);
  return {};
}

}  // namespace quorl
