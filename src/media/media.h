// Photos in: decoding, RAW development, previews, thumbnails and their caches.
//
// decode_image is the only way the editor reads a photo's pixels. It is
// blocking and keeps no state, so the media and export workers may call it at
// the same time; RAW files are developed on the process-wide "raw-develop-N"
// pool while the caller waits. load_preview and make_thumbnails run on the
// media worker; crop_to_texture_bytes is shared with export rendering.
//
// Ownership: a DecodedImage belongs to its caller. A PreviewImage's pixels are
// immutable and shared by reference count between the preview cache, GPU
// uploads and samplers; they are freed when the last holder lets go.
// The caches belong to the UI thread and are used only there (no locking).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/huge_pages.h"
#include "base/result.h"
#include "grading/grading.h"

namespace quorl {

// ---- Decoded images ---------------------------------------------------------------

// Channels are interleaved in the order of the name.
enum class PixelLayout : std::uint8_t {
  L8,
  La8,
  Rgb8,
  Rgba8,
  L16,
  La16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

// "L8", "La8", ... "Rgba32F".
std::string_view pixel_layout_name(PixelLayout layout);
std::uint32_t channel_count(PixelLayout layout);
// Bytes of one sample: 1, 2 or 4.
std::uint32_t sample_bytes(PixelLayout layout);
inline std::uint32_t bytes_per_pixel(PixelLayout layout) {
  return channel_count(layout) * sample_bytes(layout);
}
bool has_alpha(PixelLayout layout);

// Storage of decoded samples: bytes from calloc, never written when the
// buffer is sized, so a large buffer stays untouched zero pages until a
// decoder writes its rows. A file that claims a huge picture and then fails
// costs only the rows it really held, and no pass is spent zeroing what the
// decoder overwrites anyway. Bytes gained by resizing read as zeros.
//
// A buffer may also live in memory that another object holds (adopt): that
// object is kept alive, and frees the memory, until the buffer lets go.
class SampleBytes {
 public:
  using value_type = std::uint8_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  SampleBytes() = default;
  explicit SampleBytes(std::size_t n) { resize(n); }
  template <class It>
  SampleBytes(It first, It last) {
    resize(static_cast<std::size_t>(std::distance(first, last)));
    std::copy(first, last, data_);
  }
  SampleBytes(std::initializer_list<std::uint8_t> bytes)
      : SampleBytes(bytes.begin(), bytes.end()) {}
  SampleBytes(const SampleBytes& other) : SampleBytes(other.begin(), other.end()) {}
  SampleBytes(SampleBytes&& other) noexcept { take(other); }
  SampleBytes& operator=(const SampleBytes& other) {
    if (this != &other) *this = SampleBytes(other);
    return *this;
  }
  SampleBytes& operator=(SampleBytes&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~SampleBytes() { release(); }

  // `size` bytes at `data`, inside memory that `owner` holds and frees.
  static SampleBytes adopt(std::uint8_t* data, std::size_t size, std::shared_ptr<void> owner) {
    SampleBytes bytes;
    bytes.data_ = data;
    bytes.size_ = bytes.capacity_ = size;
    bytes.owner_ = std::move(owner);
    return bytes;
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

  // Keeps the first min(size, n) bytes. Shrinking keeps the memory.
  void resize(std::size_t n) {
    if (n <= capacity_) {
      if (n > size_) std::fill(data_ + size_, data_ + n, std::uint8_t{0});
      size_ = n;
      return;
    }
    bool mapped = false;
    std::uint8_t* grown = allocate(n, mapped);
    if (size_ > 0) std::copy(begin(), end(), grown);
    release();
    data_ = grown;
    size_ = capacity_ = n;
    mapped_ = mapped;
  }
  // Drops the contents: n zero bytes, in fresh memory unless there is room.
  void assign_zeros(std::size_t n) {
    if (n > capacity_) {
      release();
      bool mapped = false;
      data_ = allocate(n, mapped);
      capacity_ = n;
      mapped_ = mapped;
    } else {
      std::fill(data_, data_ + n, std::uint8_t{0});
    }
    size_ = n;
  }
  void clear() { release(); }

  friend bool operator==(const SampleBytes& a, const SampleBytes& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // Pictures' worth of bytes get memory of their own in whole huge pages
  // (`mapped`), the rest the heap's; a sanitizer build keeps them all in the
  // heap, where it sees an overrun.
  static constexpr std::size_t kMappedFrom = std::size_t{8} << 20;
  static std::uint8_t* allocate(std::size_t n, bool& mapped) {
    if (n >= kMappedFrom && !kSanitizedBuild) {
      if (void* p = map_huge_zeros(n)) {
        mapped = true;
        return static_cast<std::uint8_t*>(p);
      }
    }
    auto* p = static_cast<std::uint8_t*>(std::calloc(n, 1));
    if (!p) throw std::bad_alloc();
    // Without a mapping of its own, a picture still asks for huge pages.
    if (n >= kMappedFrom) advise_huge_pages(p, n);
    return p;
  }
  void release() noexcept {
    if (owner_) {
      owner_.reset();
    } else if (mapped_) {
      unmap_huge_zeros(data_, capacity_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
  }
  void take(SampleBytes& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    owner_ = std::move(other.owner_);
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::shared_ptr<void> owner_;  // null: data_ is ours to free
  bool mapped_ = false;          // data_ from map_huge_zeros
};

// Rows top to bottom without padding, pixels left to right, samples in native
// byte order (16-bit samples as std::uint16_t, floats as float).
struct ImageBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  SampleBytes samples;  // width * height * bytes_per_pixel(layout)
};

struct DecodedImage {
  ImageBuffer image;    // upright: the file's orientation is applied
  std::string format;   // the layout's name, or "{maker} {model} RAW · linear"
  bool linear = false;  // RAW sources: linear-light Rgb32F
};

// Safety budgets of non-RAW decoding, tested on the header before any pixel
// buffer exists.
inline constexpr std::uint32_t DECODE_MAX_EDGE = 100'000;
inline constexpr std::uint64_t DECODE_MAX_PIXELS = 134'217'728;  // 128 Mi
inline constexpr std::uint64_t DECODE_MAX_BYTES = 536'870'912;   // 512 MiB

// RAW files: 1 byte to 512 MiB; sensors up to 100,000 pixels an edge and 64 Mi pixels.
inline constexpr std::uint64_t RAW_MAX_FILE_BYTES = 536'870'912;
inline constexpr std::uint64_t RAW_MAX_PIXELS = 67'108'864;

// Whether the path names a camera RAW file (arw, cr2, cr3, crw, dng, sr2, srf,
// any case) by its extension alone.
bool is_raw_extension(const std::filesystem::path& path);

// The full-size picture of one photo file, within the safety budgets.
Result<DecodedImage> decode_image(const std::filesystem::path& path);

// Receives the rows of a picture while it is being decoded, for work that
// can start before the last row exists (the preview's scaling, an export's
// first tiles). Only decoders that write final rows in order, top to bottom,
// with nothing left to change them (no orientation or colour conversion
// still to come), feed one: today upright RGB and grey JPEGs. The feed is
// called on the decoding thread.
class RowFeed {
 public:
  virtual ~RowFeed() = default;
  // A feed that needs each row only for a while may keep the rows itself,
  // so that the whole picture never exists at once. Asked first, with the
  // picture's size and layout and no samples; a feed that answers true is
  // not started, the decoder writes each row where row() says, and a
  // successful decoding returns an image of that size and layout without
  // samples.
  virtual bool keeps_rows(const ImageBuffer& /*shape*/) { return false; }
  // For a feed that keeps the rows: where row y goes, waiting until that
  // place is free. Asked for in order, top to bottom; never fails.
  virtual std::uint8_t* row(std::uint32_t /*y*/) { return nullptr; }
  // The picture's buffer exists and has its final size and layout; rows
  // will arrive in it from the top. Called at most once, before any row.
  // A successful decoding returns this same buffer (the same memory) in its
  // DecodedImage, whose format is then pixel_layout_name(image.layout).
  virtual void start(const ImageBuffer& image) = 0;
  // Rows [0, rows) are final.
  virtual void rows_ready(std::uint32_t rows) = 0;
  // The decoding failed and the buffer is about to be freed: stop reading it.
  // Returns once nothing reads it any more.
  virtual void abandon() = 0;
};

// decode_image, telling `feed` (which may be null) about rows as they come.
Result<DecodedImage> decode_image_fed(const std::filesystem::path& path, RowFeed* feed);

// Develops a RAW file on the "raw-develop-N" pool and waits for it.
Result<DecodedImage> decode_raw_in_pool(const std::filesystem::path& path);

// "raw-develop-{index}".
std::string raw_develop_thread_name(std::size_t index);
// Pool size for a processor count: processors - 1, clamped to 1..4 (0 = unknown).
std::size_t raw_develop_pool_size(unsigned processors);

// ---- Previews ---------------------------------------------------------------------

// A source file's contents at one moment; two stamps match when both fields do.
struct SourceStamp {
  std::uint64_t length = 0;
  std::optional<std::filesystem::file_time_type> modified;
  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// Length and modification time (full resolution); "Cannot inspect source: {}"
// with the system's text.
inline constexpr std::string_view CANNOT_INSPECT_SOURCE = "Cannot inspect source: ";
Result<SourceStamp> take_source_stamp(const std::filesystem::path& path);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct PreviewInfo {
  std::filesystem::path path;  // as given to load_preview
  std::string format;          // DecodedImage::format
  SourceStamp stamp;           // taken before decoding
  std::chrono::nanoseconds load_time{0};
  ImageSize source_size;  // decoded, orientation applied
  ImageSize preview_size;
  bool hdr = false;  // pixels are linear-light half floats
  // Recorded from a load made for the thumbnails alone: the source's figures
  // hold, but preview_size and load_time are those of that small image, not
  // of a preview the editor shows.
  bool thumbnail_only = false;
};

// Preview pixels: rows top to bottom without padding. hdr: 8 bytes a pixel,
// RGBA binary16 little-endian, alpha 1.0; otherwise 4 bytes, RGBA 8-bit sRGB.
using PreviewPixels = std::shared_ptr<const std::vector<std::uint8_t>>;

struct PreviewImage {
  PreviewInfo info;
  PreviewPixels pixels;
};

inline constexpr std::uint32_t PREVIEW_MAX_EDGE = 4096;
inline constexpr std::uint64_t PREVIEW_MAX_PIXELS_LINEAR = 8'388'608;  // 8 Mi
inline constexpr std::uint64_t PREVIEW_MAX_PIXELS = 16'777'216;        // 16 Mi

// The preview size load_preview makes for a w x h image under `limit`
// (zero when any input is zero).
ImageSize preview_size_for(std::uint32_t width, std::uint32_t height, std::uint32_t limit,
                           bool linear);

// Decodes, scales and converts a photo into GPU texture bytes, refusing a
// source that changed while it was read. `limit` is the largest preview edge
// the caller accepts (the GPU's 2D texture limit, or 256 for thumbnails).
Result<PreviewImage> load_preview(const std::filesystem::path& path, std::uint32_t limit);

// The region (clipped to the image) as texture bytes: RGBA binary16 when the
// image is linear, RGBA 8-bit otherwise.
std::vector<std::uint8_t> crop_to_texture_bytes(const DecodedImage& image, const PixelRect& region);

// An 8-bit RGBA picture with separate (non-premultiplied) alpha, sRGB-encoded.
struct ColorImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Thumbnails {
  ColorImage color;
  ColorImage mono;
};

inline constexpr std::uint32_t THUMBNAIL_EDGE = 256;

// The colour and black-and-white thumbnails (at most 256 x 256) of a preview.
Thumbnails make_thumbnails(const PreviewImage& preview);

// ---- Caches (UI thread only) -------------------------------------------------------

inline constexpr std::uint64_t PREVIEW_CACHE_BUDGET = 201'326'592;   // 192 MiB
inline constexpr std::uint64_t THUMBNAIL_CACHE_BUDGET = 25'165'824;  // 24 MiB

// One uploaded thumbnail texture of the GUI. The window supplies the
// implementation; destroying it releases the texture at once.
class ThumbnailTexture {
 public:
  virtual ~ThumbnailTexture() = default;
  // The GUI toolkit's id of the texture, for drawing it.
  virtual std::uintptr_t texture_id() const = 0;
  virtual ImageSize size() const = 0;
};
using ThumbnailHandle = std::unique_ptr<ThumbnailTexture>;

// Least recently used first: entries.front() is the next to be evicted.
struct PreviewCache {
  struct Entry {
    std::uint64_t photo_id = 0;
    PreviewImage preview;
    std::uint64_t bytes = 0;
  };
  std::deque<Entry> entries;
  std::uint64_t total = 0;
  std::uint64_t budget = PREVIEW_CACHE_BUDGET;
};

struct ThumbnailCache {
  struct Entry {
    std::uint64_t photo_id = 0;
    ThumbnailHandle texture;
    std::uint64_t bytes = 0;
  };
  std::deque<Entry> entries;
  std::uint64_t total = 0;
  std::uint64_t budget = THUMBNAIL_CACHE_BUDGET;
};

// Stores the entry as the most recent, replacing one with the same id and
// evicting the least recently used until it fits; an entry larger than the
// whole budget is dropped (and the old one with it).
void insert_preview(PreviewCache& cache, std::uint64_t photo_id, PreviewImage preview,
                    std::uint64_t bytes);
// Marks the entry as the most recent; null when not cached.
const PreviewImage* touch_preview(PreviewCache& cache, std::uint64_t photo_id);
bool contains_preview(const PreviewCache& cache, std::uint64_t photo_id);
std::optional<PreviewImage> take_preview(PreviewCache& cache, std::uint64_t photo_id);

void insert_thumbnail(ThumbnailCache& cache, std::uint64_t photo_id, ThumbnailHandle texture,
                      std::uint64_t bytes);
const ThumbnailTexture* touch_thumbnail(ThumbnailCache& cache, std::uint64_t photo_id);
bool contains_thumbnail(const ThumbnailCache& cache, std::uint64_t photo_id);
ThumbnailHandle take_thumbnail(ThumbnailCache& cache, std::uint64_t photo_id);

}  // namespace quorl
