#include "export/encode.h"

// libjpeg reports errors by longjmp. Its run lives in one function whose
// frame holds only plain C values, so the jump skips no destructor; all state
// that must survive the jump is in a context struct owned by the caller.
//
// PNG is written here from zlib's deflate, because the file's one zlib stream
// can then be compressed on several threads: the rows are cut into strips,
// each strip is filtered and deflated on its own and ends on a byte boundary
// without the final bit (a sync flush), so the strips' outputs join into one
// valid stream, whose checksum is combined from the strips' checksums.
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// Stores the sink's error in the context; no C++ value of this frame may
// outlive it, since the caller jumps out of libjpeg on failure.
bool sink_bytes(JpegContext& ctx, std::size_t count) {
  Result<void> written = ctx.sink->write(ctx.buffer, count);
  if (!written) ctx.error = std::move(written.error());
  return written.has_value();
}

void jpeg_write_bytes(j_compress_ptr cinfo, std::size_t count) {
  JpegContext& ctx = jpeg_context(reinterpret_cast<j_common_ptr>(cinfo));
  if (!sink_bytes(ctx, count)) jpeg_fail(reinterpret_cast<j_common_ptr>(cinfo));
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

bool run_jpeg(JpegContext& ctx, const RenderedImage& image, int quality, RowGate* gate) {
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
    if (gate && !gate->wait_for(first + count)) {
      ctx.error = "the image was not finished";
      return false;
    }
    for (JDIMENSION r = 0; r < count; ++r) {
      rows[r] = const_cast<JSAMPROW>(image.rgb.data() + (first + r) * stride);
    }
    jpeg_write_scanlines(&ctx.cinfo, rows, count);
  }
  jpeg_finish_compress(&ctx.cinfo);
  return true;
}

// ---- PNG ----------------------------------------------------------------------

constexpr std::uint32_t MIN_STRIP_ROWS = 64;
constexpr unsigned MAX_PNG_THREADS = 8;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

Result<void> write_chunk(ByteSink& out, const char type[4], const std::uint8_t* data,
                         std::size_t size) {
  std::vector<std::uint8_t> head;
  put_u32(head, static_cast<std::uint32_t>(size));
  head.insert(head.end(), type, type + 4);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  std::vector<std::uint8_t> tail;
  put_u32(tail, static_cast<std::uint32_t>(crc));
  QUORL_CHECK(out.write(head.data(), head.size()));
  if (size > 0) QUORL_CHECK(out.write(data, size));
  return out.write(tail.data(), tail.size());
}

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Filters one row with each of the five filters and keeps the one whose
// bytes, read as signed, have the smallest sum of magnitudes.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t stride,
                std::uint8_t* out, std::vector<std::uint8_t>& scratch) {
  constexpr std::size_t BPP = 3;
  scratch.resize(stride * 4);
  std::uint8_t* candidates[5] = {out + 1, scratch.data(), scratch.data() + stride,
                                 scratch.data() + 2 * stride, scratch.data() + 3 * stride};
  std::uint64_t sums[5] = {0, 0, 0, 0, 0};
  const auto magnitude = [](std::uint8_t v) -> std::uint32_t { return v < 128 ? v : 256 - v; };
  for (std::size_t i = 0; i < stride; ++i) {
    const int x = row[i];
    const int a = i >= BPP ? row[i - BPP] : 0;
    const int b = above ? above[i] : 0;
    const int c = (above && i >= BPP) ? above[i - BPP] : 0;
    const std::uint8_t f[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                               static_cast<std::uint8_t>(x - b),
                               static_cast<std::uint8_t>(x - ((a + b) >> 1)),
                               static_cast<std::uint8_t>(x - paeth(a, b, c))};
    for (int k = 0; k < 5; ++k) {
      candidates[k][i] = f[k];
      sums[k] += magnitude(f[k]);
    }
  }
  int best = 0;
  for (int k = 1; k < 5; ++k) {
    if (sums[k] < sums[best]) best = k;
  }
  out[0] = static_cast<std::uint8_t>(best);
  if (best != 0) std::memcpy(out + 1, candidates[best], stride);
}

struct PngStrip {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> deflated;
  uLong adler = 1;
  std::size_t filtered_bytes = 0;
  std::string error;
  bool done = false;
};

// Filters and deflates one strip; the last strip finishes the stream.
void compress_rows(const RenderedImage& image, PngStrip& strip, bool last, RowGate* gate) {
  if (gate && !gate->wait_for(strip.first_row + strip.rows)) {
    strip.error = "the image was not finished";
    return;
  }
  const std::size_t stride = std::size_t{image.width} * 3;
  std::vector<std::uint8_t> filtered(std::size_t{strip.rows} * (stride + 1));
  std::vector<std::uint8_t> scratch;
  for (std::uint32_t r = 0; r < strip.rows; ++r) {
    const std::uint32_t y = strip.first_row + r;
    const std::uint8_t* row = image.rgb.data() + y * stride;
    const std::uint8_t* above = y > 0 ? row - stride : nullptr;
    filter_row(row, above, stride, filtered.data() + r * (stride + 1), scratch);
  }
  strip.filtered_bytes = filtered.size();
  strip.adler = adler32_z(1L, filtered.data(), filtered.size());

  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    strip.error = "zlib could not start a stream";
    return;
  }
  strip.deflated.resize(deflateBound(&z, filtered.size()) + 16);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = strip.deflated.data();
  z.avail_out = static_cast<uInt>(strip.deflated.size());
  const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
    strip.error = z.msg ? z.msg : "zlib could not compress the rows";
  }
  strip.deflated.resize(strip.deflated.size() - z.avail_out);
  deflateEnd(&z);
}
// Helper threads must not let an exception escape.
void compress_strip(const RenderedImage& image, PngStrip& strip, bool last, RowGate* gate) {
  try {
    compress_rows(image, strip, last, gate);
  } catch (const std::exception& error) {
    strip.error = error.what();
  }
}

}  // namespace

void RowGate::open_to(std::uint32_t end) {
  {
    std::lock_guard lock(mutex_);
    open_ = std::max(open_, end);
  }
  changed_.notify_all();
}

void RowGate::abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  changed_.notify_all();
}

bool RowGate::wait_for(std::uint32_t end) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return aborted_ || open_ >= end; });
  return open_ >= end;
}

Result<void> encode_jpeg(const RenderedImage& image, int quality, ByteSink& out, RowGate* gate) {
  QUORL_CHECK(check_image(image));
  if (quality < 1 || quality > 100) return fail("the JPEG quality must be 1 to 100");
  auto ctx = std::make_unique<JpegContext>();
  ctx->sink = &out;
  const bool ok = run_jpeg(*ctx, image, quality, gate);
  if (ctx->created) jpeg_destroy_compress(&ctx->cinfo);
  if (!ok) return fail(ctx->error);
  return {};
}

Result<void> encode_png(const RenderedImage& image, ByteSink& out, RowGate* gate) {
  QUORL_CHECK(check_image(image));
  // A strip must fit deflate's 32-bit input count.
  const std::size_t stride = std::size_t{image.width} * 3 + 1;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_PNG_THREADS);
  std::uint32_t strip_rows =
      std::max<std::uint32_t>(MIN_STRIP_ROWS, (image.height + threads * 2 - 1) / (threads * 2));
  strip_rows = static_cast<std::uint32_t>(
      std::min<std::size_t>(strip_rows, std::max<std::size_t>(1, (1u << 30) / stride)));
  std::vector<PngStrip> strips;
  for (std::uint32_t y = 0; y < image.height; y += strip_rows) {
    strips.push_back({y, std::min(strip_rows, image.height - y), {}, 1, 0, {}, false});
  }

  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < strips.size(); i = next++) {
      compress_strip(image, strips[i], i + 1 == strips.size(), gate);
      {
        std::lock_guard lock(mutex);
        strips[i].done = true;
      }
      finished.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (unsigned t = 1; t < std::min<std::size_t>(threads, strips.size()); ++t) {
      helpers.emplace_back(work);
    }
  } catch (const std::system_error&) {
    // Fewer helpers only make it slower; the calling thread works too.
  }
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (std::thread& t : threads) t.join();
    }
  } joiner{helpers};

  std::vector<std::uint8_t> header;
  header.insert(header.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  QUORL_CHECK(out.write(header.data(), header.size()));
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, image.width);
  put_u32(ihdr, image.height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, adaptive, no interlace
  QUORL_CHECK(write_chunk(out, "IHDR", ihdr.data(), ihdr.size()));

  // The calling thread writes the strips in order as they are done, and
  // compresses strips of its own while the next one to write is not. While
  // rows are still arriving it leaves that to the helpers: a strip it took
  // could make it wait for rows far below the ones ready to be written.
  const bool compress_here = gate == nullptr || helpers.empty();
  uLong adler = 1;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (strips[i].done) break;
      }
      const std::size_t mine = compress_here ? next++ : strips.size();
      if (mine < strips.size()) {
        compress_strip(image, strips[mine], mine + 1 == strips.size(), gate);
        std::lock_guard lock(mutex);
        strips[mine].done = true;
        continue;
      }
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return strips[i].done; });
      break;
    }
    PngStrip& strip = strips[i];
    if (!strip.error.empty()) return fail(strip.error);
    adler = i == 0 ? strip.adler : adler32_combine(adler, strip.adler, strip.filtered_bytes);
    if (i == 0) {
      const std::uint8_t zlib_header[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
      strip.deflated.insert(strip.deflated.begin(), zlib_header, zlib_header + 2);
    }
    QUORL_CHECK(write_chunk(out, "IDAT", strip.deflated.data(), strip.deflated.size()));
    std::vector<std::uint8_t>().swap(strip.deflated);
  }
  std::vector<std::uint8_t> checksum;
  put_u32(checksum, static_cast<std::uint32_t>(adler));
  QUORL_CHECK(write_chunk(out, "IDAT", checksum.data(), checksum.size()));
  return write_chunk(out, "IEND", nullptr, 0);
}

}  // namespace quorl
