// RAW development through LibRaw on the process-wide "raw-develop-N" pool.
//
// LibRaw parallelises with OpenMP. Each job's team is made of the pool's
// threads that are free when it starts (its own among them), and a job that
// finds none free waits, so the teams of the running jobs never add up to
// more than the pool's size.
#include <dlfcn.h>
#include <libraw/libraw.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <vector>

#include "base/thread_name.h"
#include "media/detail.h"
#include "media/raw_pool.h"

namespace quorl {

namespace media_detail {

RawDevelopPool::~RawDevelopPool() {
  jobs_ = Sender<Job>();  // closes the channel; the threads end on their own
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

Result<std::unique_ptr<RawDevelopPool>> RawDevelopPool::create(std::size_t threads,
                                                               const ThreadStarter& start) {
  auto pool = std::unique_ptr<RawDevelopPool>(new RawDevelopPool());
  pool->size_ = threads;
  auto [sender, receiver] = make_channel<Job>();
  pool->jobs_ = std::move(sender);
  auto shared = std::make_shared<Receiver<Job>>(std::move(receiver));
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      pool->threads_.push_back(start(i, [shared, index = i] {
        set_current_thread_name(raw_develop_thread_name(index));
        while (auto job = shared->receive()) (*job)();
      }));
    }
  } catch (const std::exception& error) {
    return fail(std::string("RAW worker pool failed: ") + error.what());
  }
  return pool;
}

std::thread start_thread(std::size_t, std::function<void()> body) {
  return std::thread(std::move(body));
}

Result<RawDevelopPool*> RawPoolSlot::get(const Creator& create) {
  std::call_once(once_, [&] {
    auto made = create();
    if (made) {
      pool_ = std::move(*made);
    } else {
      failure_ = made.error();
    }
  });
  if (!pool_) return fail(failure_);
  return pool_.get();
}

std::size_t RawDevelopPool::take_threads() {
  std::unique_lock lock(threads_mutex_);
  // A team cannot shrink once started, so a job that finds every thread
  // taken waits for one to come back rather than go over the pool's size.
  threads_freed_.wait(lock, [&] { return threads_in_use_ < size_; });
  const std::size_t team = size_ - threads_in_use_;
  threads_in_use_ = size_;
  return team;
}

void RawDevelopPool::return_threads(std::size_t threads) {
  {
    std::lock_guard lock(threads_mutex_);
    threads_in_use_ -= threads;
  }
  threads_freed_.notify_all();
}

Result<DecodedImage> RawDevelopPool::run(std::function<Result<DecodedImage>()> work) {
  auto promise = std::make_shared<std::promise<Result<DecodedImage>>>();
  auto outcome = promise->get_future();
  const auto status = jobs_.send([this, promise, work = std::move(work)] {
    const std::size_t team = take_threads();
    bound_openmp_threads(team);
    Result<DecodedImage> result = fail(
        "RAW decoder could not process this file/camera mode. Try an uncompressed RAW or DNG, "
        "or update the decoder.");
    try {
      result = work();
    } catch (...) {
      // What the fault carried is of no use to the user; the fixed text is.
    }
    return_threads(team);
    promise->set_value(std::move(result));
  });
  if (status != ChannelStatus::Ok) return fail("RAW worker pool failed: the pool has stopped");
  return outcome.get();
}

void bound_openmp_threads(std::size_t threads) {
  // LibRaw brings the OpenMP runtime; look it up rather than link it, so a
  // build without OpenMP still works.
  using SetThreads = void (*)(int);
  static const auto set_threads =
      reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (set_threads) set_threads(static_cast<int>(threads));
  parallel_limit = threads;
}

namespace {

// Pixels handed to a thread at a time by the whole-picture loops.
constexpr std::size_t kPixelsPerPiece = 1 << 18;

std::uint16_t clip16(int value) {
  return static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
}

}  // namespace

void advise_huge_block(void* block) {
  // A block this large is a mapping of its own: the allocator's 16-byte
  // header starts it on a page and its usable bytes run to the mapping's
  // end. The advice must cover the whole mapping: advice on part of it splits
  // it, and a later realloc can then no longer move or grow it in place but
  // copies every byte.
  constexpr std::uintptr_t page = 4096, header = 16;
  if (block == nullptr) return;
  const std::size_t usable = malloc_usable_size(block);
  const auto begin = reinterpret_cast<std::uintptr_t>(block) - header;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block) + usable;
  if (usable < (std::size_t{8} << 20) || begin % page != 0 || end % page != 0) return;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void ParallelLibRaw::copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) {
  // Eight bytes a pixel, written first here and then by every stage of the
  // development: as plain pages their first touch costs tens of thousands
  // of faults, dearer than the copy itself in a virtual machine, and with a
  // price that swings with the host's load.
  advise_huge_block(imgdata.image);
  LibRaw::copy_bayer(cblack, dmaxp);
}

void ParallelLibRaw::scale_colors_loop(float scale_mul[4]) {
  const auto& sizes = imgdata.sizes;
  const unsigned* black = imgdata.color.cblack;
  const unsigned width = sizes.iwidth;
  const unsigned size = static_cast<unsigned>(sizes.iheight) * sizes.iwidth;
  const float mul[4] = {scale_mul[0], scale_mul[1], scale_mul[2], scale_mul[3]};
  std::uint16_t(*image)[4] = imgdata.image;
  const bool pattern = black[4] && black[5];
  const bool flat = black[0] || black[1] || black[2] || black[3];
  parallel_for(size, kPixelsPerPiece, [&](std::size_t begin, std::size_t end) {
    for (auto i = static_cast<unsigned>(begin); i < end; ++i) {
      for (unsigned c = 0; c < 4; ++c) {
        int value = image[i][c];
        if (pattern || flat) {
          if (value == 0) continue;
          if (pattern) {
            value -=
                static_cast<int>(black[6 + i / width % black[4] * black[5] + i % width % black[5]]);
          }
          value -= static_cast<int>(black[c]);
        }
        value = static_cast<int>(static_cast<float>(value) * mul[c]);
        image[i][c] = clip16(value);
      }
    }
  });
}

void ParallelLibRaw::convert_to_rgb_loop(float out_cam[3][4]) {
  auto* histogram = libraw_internal_data.output_data.histogram;
  std::memset(histogram, 0, sizeof(int) * LIBRAW_HISTOGRAM_SIZE * 4);
  const int colors = imgdata.idata.colors;
  const bool raw_color = libraw_internal_data.internal_output_params.raw_color != 0;
  if (!raw_color && colors != 3 && colors != 4) return;
  const std::size_t pixels = std::size_t{imgdata.sizes.height} * imgdata.sizes.width;
  std::uint16_t(*image)[4] = imgdata.image;
  float m[3][4];
  std::memcpy(m, out_cam, sizeof m);
  std::mutex merge;
  parallel_for(pixels, kPixelsPerPiece, [&](std::size_t begin, std::size_t end) {
    std::vector<int> counts(std::size_t{LIBRAW_HISTOGRAM_SIZE} * 4, 0);
    int(*local)[LIBRAW_HISTOGRAM_SIZE] =
        reinterpret_cast<int(*)[LIBRAW_HISTOGRAM_SIZE]>(counts.data());
    for (std::size_t i = begin; i < end; ++i) {
      std::uint16_t* p = image[i];
      if (!raw_color) {
        float out[3];
        for (int r = 0; r < 3; ++r) {
          // Summed left to right, as LibRaw writes it.
          out[r] = colors == 3 ? m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2]
                               : m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3] * p[3];
        }
        for (int r = 0; r < 3; ++r) p[r] = clip16(static_cast<int>(out[r]));
      }
      for (int c = 0; c < colors; ++c) ++local[c][p[c] >> 3];
    }
    std::lock_guard lock(merge);
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < LIBRAW_HISTOGRAM_SIZE; ++k) histogram[c][k] += local[c][k];
    }
  });
}

int exif_from_libraw_flip(int flip) {
  // LibRaw's flip codes (dcraw's) are a permutation of the EXIF values.
  static constexpr int exif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? exif[flip] : 1;
}

}  // namespace media_detail

namespace {

using media_detail::RawDevelopPool;

const char* raw_error(int code) {
  return LibRaw::strerror(code);
}

// LibRaw reads only the bytes that were read from the disk, without an
// error, before it started: its "Input/output error" means the file stops
// short of what its own structure promises, which a user would otherwise
// take for a failing disk.
constexpr const char* FILE_CUT = "the file is damaged or ends early";
constexpr const char* DATA_CUT = "the image data is damaged or ends early";
// Only files of the camera formats the editor reads reach LibRaw, whose
// "Unsupported file format or not RAW file" is then as a rule a file cut
// short or damaged before its header could be read: its camera may well be
// one that LibRaw knows.
constexpr const char* UNREADABLE =
    "LibRaw cannot read this file, which may be damaged or cut short";

bool within_development_budget(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && width <= DECODE_MAX_EDGE && height >= 1 && height <= DECODE_MAX_EDGE &&
         width * height <= RAW_MAX_PIXELS;
}

// LibRaw reports damaged or missing image data through this callback and
// carries on with whatever it could read; such a picture must not pass as
// developed. Offset -1 means the data ended early.
struct DataErrors {
  int count = 0;
  int first_offset = 0;
};

void note_data_error(void* data, const char*, const int offset) {
  auto* errors = static_cast<DataErrors*>(data);
  if (errors->count++ == 0) errors->first_offset = offset;
}

std::string describe(const DataErrors& errors) {
  return errors.first_offset < 0
             ? std::string("the image data ends early")
             : "the image data is damaged at byte " + std::to_string(errors.first_offset);
}

// A file whose image data was stripped unpacks to a field of zeros without
// any complaint from LibRaw; a real sensor always records some signal.
bool holds_signal(const libraw_rawdata_t& data, const libraw_image_sizes_t& sizes) {
  const std::size_t pitch = sizes.raw_pitch;
  auto any_nonzero = [&](const auto* base, std::size_t per_pixel) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(base);
    const std::size_t row = std::size_t{sizes.raw_width} * per_pixel;
    for (std::size_t y = 0; y < sizes.raw_height; ++y) {
      const auto* line =
          reinterpret_cast<const std::remove_cv_t<std::remove_pointer_t<decltype(base)>>*>(
              bytes + y * pitch);
      for (std::size_t i = 0; i < row; ++i) {
        if (line[i] != 0) return true;
      }
    }
    return false;
  };
  if (data.raw_image) return any_nonzero(data.raw_image, 1);
  if (data.color3_image) return any_nonzero(&data.color3_image[0][0], 3);
  if (data.color4_image) return any_nonzero(&data.color4_image[0][0], 4);
  if (data.float_image) return any_nonzero(data.float_image, 1);
  if (data.float3_image) return any_nonzero(&data.float3_image[0][0], 3);
  if (data.float4_image) return any_nonzero(&data.float4_image[0][0], 4);
  return true;  // a layout we cannot inspect: let development judge it
}

// The file's EXIF orientation (the Orientation tag of its first TIFF
// directory), noted while LibRaw parses the file's metadata. LibRaw's own
// reading of it keeps only the low three bits, which turns a photo tagged 0
// ("unknown") or 16 a quarter; the value itself is what counts.
struct ExifOrientation {
  bool present = false;
  bool readable = true;
  std::uint32_t value = 0;
};

constexpr int kTiffOrientationTag = 0x0112;

void note_exif_tag(void* context, int tag, int type, int count, unsigned order, void* stream,
                   INT64) {
  auto* seen = static_cast<ExifOrientation*>(context);
  // LibRaw numbers the tags of TIFF directory n as tag | (n + 1) << 20 and
  // marks other kinds of directory in the bits between.
  if (seen->present || (tag & 0xFFFF) != kTiffOrientationTag || (tag >> 20) == 0 ||
      (tag & 0xF0000) != 0) {
    return;
  }
  seen->present = true;
  const int width = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;  // BYTE, SHORT, LONG
  std::uint8_t bytes[4] = {};
  auto* data = static_cast<LibRaw_abstract_datastream*>(stream);
  if (width == 0 || count < 1 || data->read(bytes, 1, width) != width) {
    seen->readable = false;
    return;
  }
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    const int shift = order == 0x4949 ? 8 * i : 8 * (width - 1 - i);  // "II": little-endian
    value |= std::uint32_t{bytes[i]} << shift;
  }
  seen->value = value;
}

// The file bytes as LibRaw's input, watching how its decoders use them.
// LibRaw does not check its reads of the image data: a stripped or cut file
// "develops" from whatever memory its buffers held, so the reads themselves
// must show that the data was there.
class WatchedStream : public LibRaw_buffer_datastream {
 public:
  using LibRaw_buffer_datastream::LibRaw_buffer_datastream;
  int read(void* data, size_t size, size_t count) override {
    advise_sensor();
    const int got = LibRaw_buffer_datastream::read(data, size, count);
    if (watching && got >= 0) {
      consumed += static_cast<std::uint64_t>(got) * size;
      if (static_cast<size_t>(got) < count) missing += (count - static_cast<size_t>(got)) * size;
    }
    return got;
  }
  int get_char() override {
    const int c = LibRaw_buffer_datastream::get_char();
    if (watching) (c < 0 ? missing : consumed) += 1;
    return c;
  }
  // These decoders read the buffer directly, out of our sight.
  int jpeg_src(void* info) override {
    direct = true;
    return LibRaw_buffer_datastream::jpeg_src(info);
  }
  void* make_jas_stream() override {
    direct = true;
    return LibRaw_buffer_datastream::make_jas_stream();
  }
  int seek(INT64 offset, int whence) override {
    advise_sensor();
    return LibRaw_buffer_datastream::seek(offset, whence);
  }
  // LibRaw allocates the buffer of the unpacked sensor data inside unpack()
  // and fills it from this stream: the first read after that asks for huge
  // pages for it, before the decoder's first write.
  void advise_sensor() {
    if (!watching || sensor == nullptr || sensor->raw_alloc == nullptr ||
        sensor->raw_alloc == advised) {
      return;
    }
    advised = sensor->raw_alloc;
    media_detail::advise_huge_block(advised);
  }
  const libraw_rawdata_t* sensor = nullptr;
  void* advised = nullptr;
  bool watching = false;
  bool direct = false;
  std::uint64_t consumed = 0;
  std::uint64_t missing = 0;
};

// Bit readers may look a few bytes past the last strip; more than this
// missing means the image data itself is incomplete.
constexpr std::uint64_t kMissingBytesTolerated = 4096;
// Even the best lossless RAW compression needs far more than 1/8 bit a pixel.
constexpr std::uint64_t kPixelsPerByteAtMost = 64;

// LibRaw with a view of the histogram its output stage scales by.
class Developer : public media_detail::ParallelLibRaw {
 public:
  // Makes the working picture `bytes` long in place where the allocator
  // can (the pages already written stay), else by moving it; null when
  // there is no memory for it, the picture then being left as it was.
  std::uint8_t* grow_image(std::size_t bytes) {
    try {
      imgdata.image = static_cast<std::uint16_t(*)[4]>(realloc(imgdata.image, bytes));
    } catch (...) {
      return nullptr;  // LibRaw's allocator throws; the old block is untouched
    }
    return reinterpret_cast<std::uint8_t*>(imgdata.image);
  }

  // Drops the handlers that point into the decoding's stack frame, before
  // the object outlives it.
  void forget_handlers() {
    set_dataerror_handler(nullptr, nullptr);
    set_exifparser_handler(nullptr, nullptr);
  }

  // Frees the unpacked sensor data once development no longer needs it.
  void free_sensor_data() {
    auto& data = imgdata.rawdata;
    if (!data.raw_alloc) return;
    free(data.raw_alloc);
    data.raw_alloc = nullptr;
    data.raw_image = nullptr;
    data.color3_image = nullptr;
    data.color4_image = nullptr;
    data.float_image = nullptr;
    data.float3_image = nullptr;
    data.float4_image = nullptr;
  }

  // The value that LibRaw's output maps to full scale: the brightest level
  // below which all but 1% of the pixels of each colour lie (auto-brightness),
  // or the fixed default when that is switched off.
  float output_white() {
    const auto& sizes = imgdata.sizes;
    const auto& params = imgdata.params;
    int white = 0x2000;
    int(*histogram)[LIBRAW_HISTOGRAM_SIZE] = libraw_internal_data.output_data.histogram;
    auto limit = static_cast<long long>(sizes.width * sizes.height * params.auto_bright_thr);
    if (libraw_internal_data.internal_output_params.fuji_width) limit /= 2;
    if (histogram && !((params.highlight & ~2) || params.no_auto_bright)) {
      white = 0;
      for (int c = 0; c < imgdata.idata.colors; ++c) {
        long long total = 0;
        int value = LIBRAW_HISTOGRAM_SIZE;
        while (--value > 32) {
          if ((total += histogram[c][value]) > limit) break;
        }
        white = std::max(white, value);
      }
    }
    const float bright = params.bright > 0.0f ? params.bright : 1.0f;
    return std::max(1.0f, static_cast<float>(static_cast<int>((white << 3) / bright)));
  }
};

}  // namespace

Result<SampleBytes> media_detail::read_raw_input(std::FILE* file, std::uint64_t expected,
                                                 std::uint64_t limit) {
  // The bytes are never cleared first; the read writes each of them once,
  // into huge pages, as SampleBytes maps a buffer this large: faulting 48 MB
  // in page by page took a third of a second of system time in a virtual
  // machine under load.
  SampleBytes bytes;
  auto reserve = [&](std::uint64_t n) -> Result<void> {
    try {
      bytes.resize(static_cast<std::size_t>(n));
    } catch (const std::exception& error) {
      return fail(std::string("Cannot allocate RAW input: ") + error.what());
    }
    return {};
  };
  QUORL_CHECK(reserve(expected));
  std::size_t total = 0;
  for (;;) {
    if (total == bytes.size()) {
      if (total > limit) break;  // one byte past the limit tells enough
      // The file may have grown since its length was taken.
      const int next = std::fgetc(file);
      if (next == EOF) break;
      QUORL_CHECK(reserve(
          std::min<std::uint64_t>(limit + 1, std::max<std::uint64_t>(2 * total, total + 65536))));
      bytes[total++] = static_cast<std::uint8_t>(next);
      continue;
    }
    const std::size_t got = std::fread(bytes.data() + total, 1, bytes.size() - total, file);
    if (got == 0) break;
    total += got;
  }
  if (std::ferror(file)) return fail(std::string("RAW read failed: ") + std::strerror(errno));
  if (total > limit) return fail("RAW file grew beyond the 512 MiB limit while reading");
  bytes.resize(total);  // a file that shrank is taken as read
  return bytes;
}

namespace {

Result<DecodedImage> read_and_develop_raw(const std::filesystem::path& path) {
  SampleBytes bytes;
  {
    std::uint64_t size = 0;
    auto file = media_detail::open_regular_file(path, size);
    if (!file) return fail("RAW open failed: " + file.error());
    if (size == 0 || size > RAW_MAX_FILE_BYTES) {
      return fail("RAW file must be nonempty and at most 512 MiB");
    }
    QUORL_TRY(read, media_detail::read_raw_input(file->get(), size, RAW_MAX_FILE_BYTES));
    if (read.empty()) return fail("RAW file must be nonempty and at most 512 MiB");
    bytes = std::move(read);
  }  // the file is closed once read

  // Declared before LibRaw, which reads from it until it is recycled.
  WatchedStream stream(bytes.data(), bytes.size());
  // LibRaw's object is large; keep it off the pool thread's stack.
  auto raw = std::make_unique<Developer>();
  auto& params = raw->imgdata.params;
  params.gamm[0] = 1.0;  // leave out the sRGB transfer curve: linear light
  params.gamm[1] = 1.0;
  params.output_bps = 16;
  params.user_flip = 0;  // orientation is applied below, once
  DataErrors errors;
  raw->set_dataerror_handler(note_data_error, &errors);
  ExifOrientation exif;
  raw->set_exifparser_handler(note_exif_tag, &exif);

  if (const int code = raw->open_datastream(&stream); code != LIBRAW_SUCCESS) {
    if (code == LIBRAW_IO_ERROR) return fail(std::string("RAW header failed: ") + FILE_CUT);
    if (code == LIBRAW_FILE_UNSUPPORTED) {
      return fail(std::string(UNREADABLE) + " (" + raw_error(code) + ")");
    }
    return fail(std::string("Unsupported RAW camera or file: ") + raw_error(code));
  }
  const auto& sizes = raw->imgdata.sizes;
  if (sizes.raw_width == 0 && sizes.width == 0) {
    return fail("RAW header failed: the file describes no image");
  }
  // The developed picture's size: masked borders around the active area
  // are decoded but never developed.
  if (!within_development_budget(sizes.width, sizes.height)) {
    return fail("RAW exceeds the 64 Mi-pixel development safety budget");
  }
  // Read before development, which replaces it with user_flip.
  const int library_orientation = media_detail::exif_from_libraw_flip(sizes.flip);
  stream.sensor = &raw->imgdata.rawdata;
  stream.watching = true;
  if (const int code = raw->unpack(); code != LIBRAW_SUCCESS) {
    return fail(std::string("RAW decode failed: ") +
                (code == LIBRAW_IO_ERROR ? DATA_CUT : raw_error(code)));
  }
  stream.watching = false;
  if (stream.missing > kMissingBytesTolerated) {
    return fail("RAW decode failed: the image data ends early");
  }
  const std::uint64_t sensor = std::uint64_t{sizes.raw_width} * sizes.raw_height;
  if (!stream.direct && stream.consumed * kPixelsPerByteAtMost < sensor) {
    return fail("RAW decode failed: the file holds no image data");
  }
  if (errors.count > 0) return fail("RAW decode failed: " + describe(errors));
  if (raw->imgdata.sizes.raw_pitch > 0 && !holds_signal(raw->imgdata.rawdata, sizes)) {
    return fail("RAW decode failed: the file holds no image data");
  }
  if (!within_development_budget(sizes.width, sizes.height)) {
    return fail("RAW exceeds the 64 Mi-pixel development safety budget");
  }
  // The metadata was read along with the header; its outcome counts here.
  if (!exif.readable) return fail("RAW metadata failed: the EXIF orientation holds no number");
  const int orientation = exif.present ? static_cast<int>(exif.value & 0xFF) : library_orientation;
  const std::string format = std::string(raw->imgdata.idata.make) + " " + raw->imgdata.idata.model +
                             " RAW \xC2\xB7 linear";
  // Nothing reads the file after unpacking; let its bytes go before the
  // working image grows.
  raw->recycle_datastream();
  bytes.clear();
  if (const int code = raw->dcraw_process(); code != LIBRAW_SUCCESS) {
    return fail(std::string("RAW development failed: ") + raw_error(code));
  }
  if (errors.count > 0) return fail("RAW decode failed: " + describe(errors));
  // The sensor data has been developed into the working image; free it before
  // the float picture exists (LibRaw skips what is already gone).
  raw->free_sensor_data();

  const std::uint32_t colors = raw->imgdata.idata.colors;
  if (colors == 4) return fail("This RAW sensor color layout is not supported for development");
  const std::uint64_t width = raw->imgdata.sizes.width;
  const std::uint64_t height = raw->imgdata.sizes.height;
  const std::uint64_t stride = raw->imgdata.sizes.iwidth;
  if ((colors != 1 && colors != 3) || raw->imgdata.image == nullptr || width == 0 || height == 0 ||
      stride < width || raw->imgdata.sizes.iheight < height) {
    return fail("Invalid developed RAW dimensions");
  }
  // LibRaw's output stage, without its transfer curve, is a scale to the
  // white point it finds from the histogram; doing it here in floats keeps
  // the full precision and spares the 16-bit copy of the picture.
  const float scale = 1.0f / raw->output_white();

  const ImageSize upright = media_detail::oriented_size(
      static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), orientation);
  ImageBuffer image{upright.width, upright.height, PixelLayout::Rgb32F, {}};
  const std::size_t pixels = width * height;
  const std::size_t bytes_out = pixels * 3 * sizeof(float);
  const int channel[3] = {0, colors == 1 ? 0 : 1, colors == 1 ? 0 : 2};
  auto convert = [&](const std::uint16_t* p, float* out) {
    for (int c = 0; c < 3; ++c) out[c] = std::min(static_cast<float>(p[channel[c]]) * scale, 1.0f);
  };

  // An upright picture whose rows lie end to end becomes its floats in the
  // working picture's own memory, grown by half: its pages are already
  // written, so only the growth is fresh, and the picture is never held twice.
  const bool in_place = (orientation < 2 || orientation > 8) && stride == width;
  if (std::uint8_t* memory = in_place ? raw->grow_image(bytes_out) : nullptr) {
    media_detail::expand_in_place(memory, pixels, convert);
    raw->forget_handlers();
    std::shared_ptr<Developer> owner = std::move(raw);
    image.samples = SampleBytes::adopt(memory, bytes_out, std::move(owner));
    return DecodedImage{std::move(image), format, true};
  }

  // Untouched until the conversion writes it, on plain pages like the input.
  image.samples.assign_zeros(bytes_out);
  const media_detail::OrientationMap map{orientation, static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height)};
  const std::uint16_t(*in)[4] = raw->imgdata.image;
  float* out = reinterpret_cast<float*>(image.samples.data());
  // Conversion and orientation in one pass; the pool's share of cores does it.
  media_detail::parallel_for(upright.height, 32, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      float* row = out + y * upright.width * 3;
      for (std::uint32_t x = 0; x < upright.width; ++x) {
        std::uint32_t sx = 0, sy = 0;
        map.source(x, static_cast<std::uint32_t>(y), sx, sy);
        convert(in[std::size_t{sy} * stride + sx], row + x * 3);
      }
    }
  });
  return DecodedImage{std::move(image), format, true};
}

// The pool of the first RAW decode; its failure is kept and given to every
// later decode.
Result<std::unique_ptr<RawDevelopPool>> init_raw_develop_pool() {
  return RawDevelopPool::create(raw_develop_pool_size(std::thread::hardware_concurrency()),
                                media_detail::start_thread);
}

}  // namespace

Result<DecodedImage> decode_raw_in_pool(const std::filesystem::path& path) {
  // Never destroyed: detached workers may still be developing at exit.
  static auto* slot = new media_detail::RawPoolSlot;
  QUORL_TRY(pool, slot->get(init_raw_develop_pool));
  return pool->run([path] { return read_and_develop_raw(path); });
}

}  // namespace quorl
