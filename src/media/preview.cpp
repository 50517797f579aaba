// Previews: scaling with a triangle filter, conversion to GPU texture bytes,
// thumbnails, and the source-stamp check around a load.
//
// Index of this file:
//   Triangle-filter resizing  the taps of each output row and column, the portable passes
//   AVX2 passes               the same sums over 8-bit samples, eight lanes at a time
//   Texture bytes             RGBA 8-bit or binary16 rows; the processor features the fast
//                             paths check
//   The row ring              what the decoder may write and the scaling read while both run
//   Scaling into texture      one output row at a time, split over threads
//   Scaling while decoding    the decoder's row feed that scales as the rows come
//   Previews and thumbnails   source stamps, preview sizes, load_preview, make_thumbnails
#include <sys/stat.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define QUORL_MEDIA_X86 1
#endif

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "base/half.h"
#include "color/sampling.h"
#include "media/detail.h"

namespace quorl {
namespace {

using media_detail::parallel_for;

std::uint32_t saturate_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// ---- Triangle-filter resizing --------------------------------------------------------

// Taps of one output coordinate: source indices [first, first + weights.size()).
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights from offset[i]
  std::vector<std::size_t> offset;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  Taps taps;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.offset.resize(out);
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(ratio, 1.0);  // widen the filter when shrinking
  const double support = scale;               // triangle of radius 1 source pixel, scaled
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t lo = std::max<std::int64_t>(left, 0);
    const std::int64_t hi = std::min<std::int64_t>(right, in);
    taps.offset[i] = taps.weights.size();
    double sum = 0.0;
    std::vector<double> w;
    for (std::int64_t j = lo; j < hi; ++j) {
      const double t = std::abs((j + 0.5 - centre) / scale);
      const double v = t < 1.0 ? 1.0 - t : 0.0;
      w.push_back(v);
      sum += v;
    }
    // Trim zero weights at both ends so the inner loops do no idle work.
    std::size_t a = 0, b = w.size();
    while (a < b && w[a] == 0.0) ++a;
    while (b > a && w[b - 1] == 0.0) --b;
    if (a == b || sum <= 0.0) {  // cannot happen for in, out >= 1; keep the nearest pixel
      const auto nearest = std::min<std::int64_t>(static_cast<std::int64_t>(centre), in - 1);
      taps.first[i] = static_cast<std::uint32_t>(nearest);
      taps.count[i] = 1;
      taps.weights.push_back(1.0f);
      continue;
    }
    taps.first[i] = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(a));
    taps.count[i] = static_cast<std::uint32_t>(b - a);
    for (std::size_t k = a; k < b; ++k) taps.weights.push_back(static_cast<float>(w[k] / sum));
  }
  return taps;
}

// The horizontal taps again, as one window of `width` source pixels per
// output pixel, zero weights where a pixel's own taps do not reach: the same
// products summed in the same order from zero, since a zero weight adds
// nothing to a finite sum, in a loop of fixed length that the compiler
// unrolls. Empty when the windows would be wider than kMaxWindow or than
// the source.
struct Windows {
  std::uint32_t width = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // width per output pixel
};

constexpr std::uint32_t kMaxWindow = 6;

Windows fixed_windows(const Taps& taps, std::uint32_t in) {
  Windows windows;
  const std::uint32_t width =
      taps.count.empty() ? 0 : *std::max_element(taps.count.begin(), taps.count.end());
  if (width == 0 || width > kMaxWindow || width > in) return windows;
  const std::size_t out = taps.first.size();
  windows.width = width;
  windows.first.resize(out);
  windows.weights.assign(out * width + 8, 0.0f);  // 8 more for the vector loads
  for (std::size_t i = 0; i < out; ++i) {
    const std::uint32_t start = std::min(taps.first[i], in - width);
    windows.first[i] = start;
    const std::uint32_t shift = taps.first[i] - start;
    for (std::uint32_t k = 0; k < taps.count[i]; ++k) {
      windows.weights[i * width + shift + k] = taps.weights[taps.offset[i] + k];
    }
  }
  return windows;
}

bool all_finite(const std::vector<float>& values) {
  bool finite = true;
  for (const float v : values) finite &= std::isfinite(v);
  return finite;
}

template <class T>
T store_sample(float v);

template <class T, std::size_t C, std::uint32_t W>
void across_in_fixed_windows(const Windows& windows, const float* column, T* scaled,
                             std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* wx = &windows.weights[std::size_t{x} * W];
    const float* base = column + std::size_t{windows.first[x]} * C;
    float acc[C] = {};
    for (std::uint32_t k = 0; k < W; ++k) {
      for (std::size_t c = 0; c < C; ++c) acc[c] += wx[k] * base[k * C + c];
    }
    for (std::size_t c = 0; c < C; ++c) scaled[x * C + c] = store_sample<T>(acc[c]);
  }
}

template <class T, std::size_t C>
void across_in_windows(const Windows& windows, const float* column, T* scaled,
                       std::uint32_t width) {
  switch (windows.width) {
    case 1:
      return across_in_fixed_windows<T, C, 1>(windows, column, scaled, width);
    case 2:
      return across_in_fixed_windows<T, C, 2>(windows, column, scaled, width);
    case 3:
      return across_in_fixed_windows<T, C, 3>(windows, column, scaled, width);
    case 4:
      return across_in_fixed_windows<T, C, 4>(windows, column, scaled, width);
    case 5:
      return across_in_fixed_windows<T, C, 5>(windows, column, scaled, width);
    default:
      return across_in_fixed_windows<T, C, kMaxWindow>(windows, column, scaled, width);
  }
}

template <class T>
T store_sample(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(v + 0.5f, 0.0f, top));
  }
}

// ---- AVX2 passes ---------------------------------------------------------------------

#if QUORL_MEDIA_X86
bool cpu_has_avx2();

// The same passes over 8-bit samples with AVX2, each output value the same
// products summed in the same order as in the loops above, so the bytes are
// the same; there is no fused multiply-add, which would round differently.

__attribute__((target("avx2"))) inline __m256 eight_samples(const std::uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// column[i] = sum over k of weights[k] * rows[k][i], from k = 0 up; N taps,
// or `count` when N is 0.
template <std::uint32_t N>
__attribute__((target("avx2"))) void down_avx2_taps(const std::uint8_t* const* rows,
                                                    const float* weights, std::uint32_t count,
                                                    std::size_t n, float* column) {
  if constexpr (N > 0) count = N;
  __m256 w[N > 0 ? N : 1];
  if constexpr (N > 0) {
    for (std::uint32_t k = 0; k < N; ++k) w[k] = _mm256_set1_ps(weights[k]);
  }
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 acc;
    if constexpr (N > 0) {
      acc = _mm256_mul_ps(w[0], eight_samples(rows[0] + i));
      for (std::uint32_t k = 1; k < N; ++k) {
        acc = _mm256_add_ps(acc, _mm256_mul_ps(w[k], eight_samples(rows[k] + i)));
      }
    } else {
      acc = _mm256_mul_ps(_mm256_set1_ps(weights[0]), eight_samples(rows[0] + i));
      for (std::uint32_t k = 1; k < count; ++k) {
        acc = _mm256_add_ps(acc,
                            _mm256_mul_ps(_mm256_set1_ps(weights[k]), eight_samples(rows[k] + i)));
      }
    }
    _mm256_storeu_ps(column + i, acc);
  }
  for (; i < n; ++i) {
    float acc = weights[0] * static_cast<float>(rows[0][i]);
    for (std::uint32_t k = 1; k < count; ++k) acc += weights[k] * static_cast<float>(rows[k][i]);
    column[i] = acc;
  }
}

void down_avx2(const std::uint8_t* const* rows, const float* weights, std::uint32_t count,
               std::size_t n, float* column) {
  switch (count) {
    case 1:
      return down_avx2_taps<1>(rows, weights, count, n, column);
    case 2:
      return down_avx2_taps<2>(rows, weights, count, n, column);
    case 3:
      return down_avx2_taps<3>(rows, weights, count, n, column);
    case 4:
      return down_avx2_taps<4>(rows, weights, count, n, column);
    default:
      return down_avx2_taps<0>(rows, weights, count, n, column);
  }
}

// One row of RGB (C = 3) or RGBA (C = 4) 8-bit texture bytes from a column
// of C floats a pixel, through windows of W <= 4 taps. Two pixels share a
// register, one in each half, their channels side by side; a pixel's fourth
// lane in RGB is the next pixel's red, weighted and then replaced by the
// opaque alpha. `column` holds a float more than its pixels, and the
// windows' weights eight more than theirs, for those reads.
template <std::size_t C, std::uint32_t W>
__attribute__((target("avx2"))) void across_rgba8_avx2(const Windows& windows,
                                                       const float* column, std::uint8_t* out,
                                                       std::uint32_t width) {
  static_assert((C == 3 || C == 4) && W >= 1 && W <= 4);
  const float* weights = windows.weights.data();
  const std::uint32_t* first = windows.first.data();
  __m256i tap[W];
  for (std::uint32_t k = 0; k < W; ++k) {
    tap[k] = _mm256_setr_epi32(int(k), int(k), int(k), int(k), int(W + k), int(W + k),
                               int(W + k), int(W + k));
  }
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i opaque = _mm256_set1_epi32(C == 3 ? static_cast<int>(0xFF000000u) : 0);
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i pairs[4];
    for (std::uint32_t p = 0; p < 4; ++p) {
      const std::uint32_t a = x + 2 * p;
      const float* left = column + std::size_t{first[a]} * C;
      const float* right = column + std::size_t{first[a + 1]} * C;
      const __m256 both = _mm256_loadu_ps(weights + std::size_t{a} * W);
      __m256 acc = zero;
      for (std::uint32_t k = 0; k < W; ++k) {
        const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(left + k * C)),
                                              _mm_loadu_ps(right + k * C), 1);
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_permutevar8x32_ps(both, tap[k]), v));
      }
      // store_sample: v + 0.5 clamped to 0..255, then truncated.
      acc = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(acc, half), zero), top);
      pairs[p] = _mm256_cvttps_epi32(acc);
    }
    // Halves of [0 1], [2 3], [4 5], [6 7] packed to bytes as [0 2 4 6 | 1 3 5 7].
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(pairs[0], pairs[1]),
                            _mm256_packs_epi32(pairs[2], pairs[3]));
    const __m256i pixels = _mm256_or_si256(_mm256_permutevar8x32_epi32(bytes, order), opaque);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t{x} * 4), pixels);
  }
  for (; x < width; ++x) {
    const float* wx = weights + std::size_t{x} * W;
    const float* base = column + std::size_t{first[x]} * C;
    float acc[C] = {};
    for (std::uint32_t k = 0; k < W; ++k) {
      for (std::size_t c = 0; c < C; ++c) acc[c] += wx[k] * base[k * C + c];
    }
    for (std::size_t c = 0; c < C; ++c) out[x * 4 + c] = store_sample<std::uint8_t>(acc[c]);
    if constexpr (C == 3) out[x * 4 + 3] = 255;
  }
}

template <std::size_t C>
void across_rgba8_fast(const Windows& windows, const float* column, std::uint8_t* out,
                       std::uint32_t width) {
  switch (windows.width) {
    case 1:
      return across_rgba8_avx2<C, 1>(windows, column, out, width);
    case 2:
      return across_rgba8_avx2<C, 2>(windows, column, out, width);
    case 3:
      return across_rgba8_avx2<C, 3>(windows, column, out, width);
    default:
      return across_rgba8_avx2<C, 4>(windows, column, out, width);
  }
}
#endif

// ---- Texture bytes -------------------------------------------------------------------

// Sample c (0..3: red, green, blue, alpha) of a pixel in the codec library's
// standard conversion: grey spreads to red, green and blue; a missing alpha
// is opaque.
template <class T>
float channel_of(const T* pixel, std::size_t channels, std::size_t c, float opaque) {
  if (channels >= 3) return c < channels ? static_cast<float>(pixel[c]) : opaque;
  if (c < 3) return static_cast<float>(pixel[0]);
  return channels == 2 ? static_cast<float>(pixel[1]) : opaque;
}

std::uint16_t texture_half(float v) {
  if (!std::isfinite(v)) return 0;
  return float_to_half(std::clamp(v, -65504.0f, 65504.0f));
}

#if QUORL_MEDIA_X86
// AVX with the operating system saving the AVX registers, and the feature
// bits `leaf1_ecx` of CPUID leaf 1 and `leaf7_ebx` of leaf 7.
bool cpu_has_avx_and(unsigned leaf1_ecx, unsigned leaf7_ebx) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned avx = (1u << 28) | (1u << 27);  // AVX and OSXSAVE
  if ((c & (avx | leaf1_ecx)) != (avx | leaf1_ecx)) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 0x6u) != 0x6u) return false;
  if (leaf7_ebx == 0) return true;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & leaf7_ebx) == leaf7_ebx;
}

bool cpu_has_f16c() { return cpu_has_avx_and(1u << 29, 0); }
bool cpu_has_avx2() { return cpu_has_avx_and(0, 1u << 5); }

__attribute__((target("avx,f16c"))) void halves_f16c(const float* in, std::uint16_t* out,
                                                     std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_loadu_ps(in + i);
    // Clamp finite values to the half range and turn NaN and infinities to 0,
    // as texture_half does; the conversion then rounds to nearest even.
    const __m256 finite =
        _mm256_cmp_ps(_mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))),
                      _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ);
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-65504.0f)), _mm256_set1_ps(65504.0f));
    v = _mm256_and_ps(v, finite);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  }
  for (; i < n; ++i) out[i] = texture_half(in[i]);
}

#endif

void halves(const float* in, std::uint16_t* out, std::size_t n) {
#if QUORL_MEDIA_X86
  static const bool f16c = cpu_has_f16c();
  if (f16c) {
    halves_f16c(in, out, n);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = texture_half(in[i]);
}

// One row of `width` pixels into texture bytes: RGBA binary16 (`scratch`
// holds width * 4 floats) or RGBA 8-bit.
template <class T>
void row_to_half(const T* row, std::size_t width, std::size_t channels, float* scratch,
                 std::uint8_t* out) {
  const float unit =
      std::is_same_v<T, float> ? 1.0f : static_cast<float>(std::numeric_limits<T>::max());
  for (std::size_t x = 0; x < width; ++x) {
    const T* p = row + x * channels;
    for (std::size_t c = 0; c < 3; ++c)
      scratch[x * 4 + c] = channel_of(p, channels, c, unit) / unit;
    scratch[x * 4 + 3] = 1.0f;
  }
  halves(scratch, reinterpret_cast<std::uint16_t*>(out), width * 4);
}

template <class T>
void row_to_rgba8(const T* row, std::size_t width, std::size_t channels, std::uint8_t* out) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (channels == 4) {
      std::memcpy(out, row, width * 4);
      return;
    }
    if (channels == 3) {
      for (std::size_t x = 0; x < width; ++x) {
        out[x * 4] = row[x * 3];
        out[x * 4 + 1] = row[x * 3 + 1];
        out[x * 4 + 2] = row[x * 3 + 2];
        out[x * 4 + 3] = 255;
      }
      return;
    }
  }
  for (std::size_t x = 0; x < width; ++x) {
    const T* p = row + x * channels;
    for (std::size_t c = 0; c < 4; ++c) {
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        out[x * 4 + c] = static_cast<std::uint8_t>(channel_of(p, channels, c, 255.0f));
      } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        const auto v = static_cast<std::uint32_t>(channel_of(p, channels, c, 65535.0f));
        out[x * 4 + c] = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
      } else {
        const float v = channel_of(p, channels, c, 1.0f);
        // NaN falls to 0 through the comparison.
        const float clamped = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
        out[x * 4 + c] = static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
      }
    }
  }
}

template <class T>
void rows_to_texture(const ImageBuffer& image, const PixelRect& r, bool linear, std::uint8_t* out) {
  const std::size_t channels = channel_count(image.layout);
  const T* src = reinterpret_cast<const T*>(image.samples.data());
  const std::size_t out_row = std::size_t{r.width} * (linear ? 8 : 4);
  parallel_for(r.height, 16, [&](std::size_t begin, std::size_t end) {
    std::vector<float> scratch(linear ? std::size_t{r.width} * 4 : 0);
    for (std::size_t y = begin; y < end; ++y) {
      const T* row = src + ((r.y + y) * std::size_t{image.width} + r.x) * channels;
      if (linear) {
        row_to_half(row, r.width, channels, scratch.data(), out + y * out_row);
      } else {
        row_to_rgba8(row, r.width, channels, out + y * out_row);
      }
    }
  });
}

// ---- The row ring --------------------------------------------------------------------

// Input rows that are final, for scaling a picture that is still being
// decoded; `stop` ends the work early when the decoding failed. For a
// picture kept in a ring of rows, the scaling also tells which rows it reads
// no more, so that the decoder may write over them.
//
// The ring's invariant: the decoder writes row y only while y < released +
// held, and the scaling reads only rows in [released, ready), so a row is
// never written over while it may still be read (`may_write`, `may_read`).
//
// `released` is the first row of the first unfinished piece of the scaling.
// It moves on only because parallel_for hands pieces out in order: the
// pieces being scaled are that one and at most one per further thread after
// it, all inside the rows rows_to_hold keeps. Pieces taken out of order
// could wait for rows the ring has no room for yet, and never get them.
struct RowGate {
  std::atomic<std::uint32_t> ready{0};
  std::atomic<bool> stop{false};
  // Input rows below this one are read no more.
  std::atomic<std::uint32_t> released{0};
  // Output pieces finished, in the scaling's order; the first unfinished
  // one holds the rows back.
  std::mutex mutex;
  std::vector<bool> finished;
  std::size_t unfinished = 0;

  // Waits until rows [0, rows) are final; false when the work is to stop.
  bool wait_for(std::uint32_t rows) {
    for (;;) {
      if (stop.load(std::memory_order_acquire)) return false;
      const std::uint32_t now = ready.load(std::memory_order_acquire);
      if (now >= rows) return true;
      ready.wait(now, std::memory_order_acquire);
    }
  }
  void publish(std::uint32_t rows) {
    ready.store(rows, std::memory_order_release);
    ready.notify_all();
  }
  void cancel() {
    stop.store(true, std::memory_order_release);
    ready.fetch_add(1, std::memory_order_release);  // wakes every waiter
    ready.notify_all();
  }

  // The decoder's side: whether row y may go into a ring of `held` rows, and
  // waiting until it may.
  bool may_write(std::uint32_t y, std::uint32_t held) const {
    return std::uint64_t{y} < std::uint64_t{released.load(std::memory_order_acquire)} + held;
  }
  // The scaling's side: whether rows [first, end) are final and still there.
  bool may_read(std::uint32_t first, std::uint32_t end) const {
    return first >= released.load(std::memory_order_acquire) &&
           end <= ready.load(std::memory_order_acquire);
  }
  void wait_for_room(std::uint32_t y, std::uint32_t held) {
    for (;;) {
      const std::uint32_t now = released.load(std::memory_order_acquire);
      if (std::uint64_t{y} < std::uint64_t{now} + held) return;
      released.wait(now, std::memory_order_acquire);
    }
  }
  // The scaling's side: output piece `piece` of `pieces` is done;
  // first_row(p) is the first input row that piece p reads.
  template <class F>
  void finish_piece(std::size_t piece, std::size_t pieces, F&& first_row) {
    std::uint32_t now = 0;
    {
      std::lock_guard lock(mutex);
      if (finished.size() < pieces) finished.resize(pieces);
      finished[piece] = true;
      while (unfinished < pieces && finished[unfinished]) ++unfinished;
      now = unfinished < pieces ? first_row(unfinished) : std::numeric_limits<std::uint32_t>::max();
    }
    release(now);
  }
  // The texture being written, when it grows while the rows come: sized in
  // steps just ahead of the rows written, so that its first touch, page
  // faults and all, is spread over the scaling instead of holding it back.
  std::vector<std::uint8_t>* texture = nullptr;
  std::mutex texture_mutex;
  void size_texture(std::size_t bytes) {
    if (!texture) return;
    std::lock_guard lock(texture_mutex);
    // Within the capacity reserved, so the memory does not move.
    if (texture->size() < bytes) texture->resize(std::min(bytes, texture->capacity()));
  }

  // Every row is free: the scaling ended and reads nothing more.
  void release(std::uint32_t below = std::numeric_limits<std::uint32_t>::max()) {
    std::uint32_t now = released.load(std::memory_order_relaxed);
    while (now < below && !released.compare_exchange_weak(now, below, std::memory_order_release)) {
    }
    released.notify_all();
  }
};

// Output rows a piece of work takes while the picture is being decoded.
constexpr std::size_t kStreamedPiece = 8;
// How far the texture is sized ahead of the rows written: a huge page.
constexpr std::size_t kTextureStep = std::size_t{2} << 20;

// Rows the decoder may write beyond the last one a waiting piece reads: it
// asks for the places of a whole read of rows before it writes any, so the
// read that completes that piece's rows may reach a read's length past them,
// and room for the read after it lets the decoder go on while the piece runs.
constexpr std::uint32_t kDecoderRows = 2 * media_detail::kJpegRowsPerRead;

// Rows of a ring of `row_bytes` rows that keeps `threads` scaling threads
// busy on pieces one after another while the decoder writes ahead of them:
// at least from the first row of any piece to the last row read by the piece
// `threads` + 1 after it (pieces are begun in order: see RowGate), and
// kDecoderRows more, and as many as media_detail::streamed_ring_bytes holds.
// Never more than the picture's height.
std::uint32_t rows_to_hold(const Taps& down, std::uint32_t height, std::size_t row_bytes,
                           std::size_t threads) {
  const std::size_t rows = down.first.size();
  const std::size_t pieces = (rows + kStreamedPiece - 1) / kStreamedPiece;
  std::uint64_t most = 0;
  for (std::size_t p = 0; p < pieces; ++p) {
    const std::size_t last = std::min(rows, (p + threads + 2) * kStreamedPiece) - 1;
    const std::uint64_t end = std::uint64_t{down.first[last]} + down.count[last];
    most = std::max(most, end - down.first[p * kStreamedPiece]);
  }
  most = std::max<std::uint64_t>(
      most + kDecoderRows, media_detail::streamed_ring_bytes / std::max<std::size_t>(row_bytes, 1));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(most, height));
}

// ---- Scaling into texture ------------------------------------------------------------

// Scales the image to `size` with a triangle filter in its own layout (each
// output sample rounded to the layout's type) and writes the texture bytes of
// the result, one output row at a time: the scaled picture never exists as a
// whole.
// The pixels a scaling reads: a view, so that it does not depend on the
// ImageBuffer object, which a decoder may move while scaling runs.
// `held`: the rows are kept in a ring of that many, row y at y % held, the
// others already gone or still to come; 0 when the whole picture is there.
struct PixelsView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  const std::uint8_t* data = nullptr;
  std::uint32_t held = 0;
};

PixelsView view_of(const ImageBuffer& image) {
  return {image.width, image.height, image.layout, image.samples.data()};
}

// Row y of a view's pixels, rows of `bytes` bytes.
const std::uint8_t* row_of(const PixelsView& in, std::size_t bytes, std::uint32_t y) {
  return in.data + (in.held ? y % in.held : y) * bytes;
}

// The vertical pass of output row y: one full-width row of C floats a pixel.
// `rows` has room for the row's taps.
template <class T>
void down_pass(const PixelsView& in, std::size_t in_row, const Taps& down, std::size_t y, bool fast,
               const T** rows, float* column) {
  const float* wy = &down.weights[down.offset[y]];
  const std::uint32_t count = down.count[y];
  for (std::uint32_t k = 0; k < count; ++k) {
    rows[k] = reinterpret_cast<const T*>(row_of(in, in_row * sizeof(T), down.first[y] + k));
  }
#if QUORL_MEDIA_X86
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (fast) return down_avx2(rows, wy, count, in_row, column);
  }
#endif
  (void)fast;
  for (std::size_t i = 0; i < in_row; ++i) column[i] = wy[0] * static_cast<float>(rows[0][i]);
  for (std::uint32_t k = 1; k < count; ++k) {
    for (std::size_t i = 0; i < in_row; ++i) column[i] += wy[k] * static_cast<float>(rows[k][i]);
  }
}

template <class T, std::size_t C>
void resize_to_texture(const PixelsView& in, ImageSize size, bool linear, std::uint8_t* out,
                       RowGate* gate) {
  const Taps across = triangle_taps(in.width, size.width);
  const Windows windows = fixed_windows(across, in.width);
  const Taps down = triangle_taps(in.height, size.height);
  const std::size_t in_row = std::size_t{in.width} * C;
  const std::size_t texture_row = std::size_t{size.width} * (linear ? 8 : 4);
  const std::uint32_t most_taps = *std::max_element(down.count.begin(), down.count.end());
  // Read here, once: the loop below runs on other threads too.
  bool fast = false;
#if QUORL_MEDIA_X86
  static const bool avx2 = cpu_has_avx2();
  fast = std::is_same_v<T, std::uint8_t> && avx2 && media_detail::vector_scaling.load();
#endif
  const bool fast_across = fast && (C == 3 || C == 4) && !linear && !windows.weights.empty() &&
                           windows.width <= 4;
  // Small pieces while the picture is being decoded, so that the rows they
  // hold back stay few.
  const std::size_t grain = gate ? kStreamedPiece : 16;
  const std::size_t pieces = (size.height + grain - 1) / grain;
  parallel_for(size.height, grain, [&](std::size_t begin, std::size_t end) {
    std::vector<const T*> rows(most_taps);
    std::vector<float> column(in_row + 1);  // a float more for the vector loads
    std::vector<T> scaled(std::size_t{size.width} * C);
    std::vector<float> scratch(linear ? std::size_t{size.width} * 4 : 0);
    // A piece at a time, so that the gate learns of each as it is done, even
    // when one thread takes the whole range.
    for (std::size_t from = begin; from < end; from += grain) {
      const std::size_t to = std::min(end, from + grain);
      if (gate) gate->size_texture(to * texture_row + kTextureStep);
      for (std::size_t y = from; y < to; ++y) {
        if (gate && !gate->wait_for(down.first[y] + down.count[y])) return;
        assert((!gate || gate->may_read(down.first[y], down.first[y] + down.count[y])) &&
               "the scaling reads only final rows still in the ring");
        // Vertical pass into one full-width row, then the horizontal pass.
        down_pass(in, in_row, down, y, fast, rows.data(), column.data());
#if QUORL_MEDIA_X86
        if constexpr (std::is_same_v<T, std::uint8_t> && (C == 3 || C == 4)) {
          if (fast_across) {
            across_rgba8_fast<C>(windows, column.data(), out + y * texture_row, size.width);
            continue;
          }
        }
#endif
        if (!windows.weights.empty() && (!std::is_same_v<T, float> || all_finite(column))) {
          across_in_windows<T, C>(windows, column.data(), scaled.data(), size.width);
        } else {
          for (std::uint32_t x = 0; x < size.width; ++x) {
            const float* wx = &across.weights[across.offset[x]];
            const float* base = &column[std::size_t{across.first[x]} * C];
            float acc[C] = {};
            for (std::uint32_t k = 0; k < across.count[x]; ++k) {
              for (std::size_t c = 0; c < C; ++c) acc[c] += wx[k] * base[k * C + c];
            }
            for (std::size_t c = 0; c < C; ++c) scaled[x * C + c] = store_sample<T>(acc[c]);
          }
        }
        if (linear) {
          row_to_half(scaled.data(), size.width, C, scratch.data(), out + y * texture_row);
        } else {
          row_to_rgba8(scaled.data(), size.width, C, out + y * texture_row);
        }
      }
      if (gate) {
        gate->finish_piece(from / grain, pieces,
                           [&](std::size_t piece) { return down.first[piece * grain]; });
      }
    }
  });
}

template <class T>
void resize_to_texture_typed(const PixelsView& in, ImageSize size, bool linear, std::uint8_t* out,
                             RowGate* gate = nullptr) {
  switch (channel_count(in.layout)) {
    case 1:
      resize_to_texture<T, 1>(in, size, linear, out, gate);
      break;
    case 2:
      resize_to_texture<T, 2>(in, size, linear, out, gate);
      break;
    case 3:
      resize_to_texture<T, 3>(in, size, linear, out, gate);
      break;
    default:
      resize_to_texture<T, 4>(in, size, linear, out, gate);
      break;
  }
}

PixelRect clip_region(const ImageBuffer& image, const PixelRect& region) {
  PixelRect r;
  r.x = std::min(region.x, image.width);
  r.y = std::min(region.y, image.height);
  r.width = std::min(region.width, image.width - r.x);
  r.height = std::min(region.height, image.height - r.y);
  return r;
}

void write_texture_bytes(const DecodedImage& decoded, const PixelRect& r, std::uint8_t* out) {
  const ImageBuffer& image = decoded.image;
  const std::size_t needed =
      std::size_t{image.width} * image.height * bytes_per_pixel(image.layout);
  if (image.samples.size() < needed)
    return;  // a malformed buffer yields zeros, never a read past it
  switch (sample_bytes(image.layout)) {
    case 1:
      rows_to_texture<std::uint8_t>(image, r, decoded.linear, out);
      break;
    case 2:
      rows_to_texture<std::uint16_t>(image, r, decoded.linear, out);
      break;
    default:
      rows_to_texture<float>(image, r, decoded.linear, out);
      break;
  }
}

void resize_into(const PixelsView& in, ImageSize size, bool linear, std::uint8_t* out,
                 RowGate* gate) {
  switch (sample_bytes(in.layout)) {
    case 1:
      resize_to_texture_typed<std::uint8_t>(in, size, linear, out, gate);
      break;
    case 2:
      resize_to_texture_typed<std::uint16_t>(in, size, linear, out, gate);
      break;
    default:
      resize_to_texture_typed<float>(in, size, linear, out, gate);
      break;
  }
}

// ---- Scaling while decoding ----------------------------------------------------------

// Scales a picture into its preview while it is still being decoded: the
// decoder runs on the calling thread and the scaling on other cores, a few
// rows behind, so the preview is ready almost as soon as the last row. The
// rows are kept in a ring only as long as the scaling reads them, so the
// full-size picture never exists.
class StreamingScaler : public RowFeed {
 public:
  explicit StreamingScaler(std::uint32_t limit) : limit_(limit) {}
  ~StreamingScaler() override { finish(false); }

  bool keeps_rows(const ImageBuffer& shape) override {
    // Only non-RAW pictures come here, so the preview is never linear.
    size_ = preview_size_for(shape.width, shape.height, limit_, false);
    if (size_ == ImageSize{} || size_ == ImageSize{shape.width, shape.height}) return false;
    // The decoder sets the pace; two threads keep up with it, and more only
    // slow it down by competing for the cores and for memory bandwidth. A
    // limit set on the decoding thread holds for them too.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t threads = cores > 1 ? std::min(cores - 1, 2u) : 1;
    if (media_detail::parallel_limit) threads = std::min(threads, media_detail::parallel_limit);
    try {
      stride_ = std::size_t{shape.width} * bytes_per_pixel(shape.layout);
      const std::uint32_t held =
          rows_to_hold(triangle_taps(shape.height, size_.height), shape.height, stride_, threads);
      media_detail::size_buffer(ring_, held * stride_);
      view_ = {shape.width, shape.height, shape.layout, ring_.data(), held};
      worker_ = std::thread([this, threads] {
        media_detail::parallel_limit = threads;
        try {
          // Made here, not before the decoding starts, and cleared only as
          // the rows come: clearing tens of megabytes at once would hold the
          // decoder back by as many milliseconds, more on a machine whose
          // fresh memory is slow to come.
          const std::size_t bytes = std::size_t{size_.width} * size_.height * 4;
          media_detail::reserve_buffer(texture_, bytes);
          gate_.texture = &texture_;
          resize_into(view_, size_, false, texture_.data(), &gate_);
          texture_.resize(bytes);
        } catch (...) {
          failed_ = true;  // the caller decodes and scales the picture again
        }
        gate_.release();  // whatever happened, the decoder never waits for it
      });
    } catch (...) {
      ring_ = {};  // no thread: the decoder makes the whole picture
      return false;
    }
    source_ = {shape.width, shape.height};
    return true;
  }

  std::uint8_t* row(std::uint32_t y) override {
    if (y >= view_.held && !gate_.may_write(y, view_.held)) {
      // The scaling may be waiting for rows the decoder has not told of yet.
      // Only then: waking it every few rows would cost the decoder more
      // than the rows it writes.
      if (decoded_ > published_) {
        published_ = decoded_;
        gate_.publish(decoded_);
      }
      gate_.wait_for_room(y, view_.held);
    }
    assert(gate_.may_write(y, view_.held) && "the decoder writes only over rows read no more");
    return ring_.data() + (y % view_.held) * stride_;
  }

  void start(const ImageBuffer&) override {}

  void abandon() override { finish(false); }

  void rows_ready(std::uint32_t rows) override {
    decoded_ = rows;
    // Waking the scalers every few rows is enough to keep them busy.
    // (Decoders deliver rows in uneven steps, so count, do not test multiples.)
    if (worker_.joinable() && (rows >= published_ + 16 || rows == source_.height)) {
      published_ = rows;
      gate_.publish(rows);
    }
  }

  // Ends the scaling; with `decoded` the whole picture is final. True when
  // the texture of the decoded picture is complete.
  bool finish(bool decoded) {
    if (!worker_.joinable()) return false;
    if (decoded) {
      gate_.publish(source_.height);
    } else {
      gate_.cancel();
    }
    worker_.join();
    return decoded && !failed_;
  }

  // Whether the rows went to the scaling rather than into a picture.
  bool kept() const { return source_ != ImageSize{}; }
  ImageSize source() const { return source_; }
  ImageSize size() const { return size_; }
  std::vector<std::uint8_t>& texture() { return texture_; }

 private:
  std::uint32_t limit_;
  ImageSize size_;
  ImageSize source_;
  std::size_t stride_ = 0;
  // Not cleared: the decoder's writes are the first touch of its memory.
  SampleBytes ring_;
  PixelsView view_;
  std::uint32_t decoded_ = 0;
  std::uint32_t published_ = 0;
  std::vector<std::uint8_t> texture_;
  RowGate gate_;
  std::atomic<bool> failed_{false};
  std::thread worker_;
};

// ---- Previews and thumbnails ---------------------------------------------------------

std::uint8_t encode_byte(float linear) {
  const float v = srgb_encode(std::clamp(linear, 0.0f, 1.0f)) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

Result<SourceStamp> take_source_stamp(const std::filesystem::path& path) {
  // One stat call, so the length and the time describe the same moment.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(std::string(CANNOT_INSPECT_SOURCE) + std::strerror(errno));
  }
  const auto since_epoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  const auto system = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  return SourceStamp{static_cast<std::uint64_t>(info.st_size),
                     std::chrono::file_clock::from_sys(system)};
}

ImageSize preview_size_for(std::uint32_t width, std::uint32_t height, std::uint32_t limit,
                           bool linear) {
  if (width == 0 || height == 0 || limit == 0) return {};
  const double w = width, h = height;
  const double edge = std::min<double>(limit, PREVIEW_MAX_EDGE);
  const double fit = std::min(edge / w, edge / h);
  const double pixels = linear ? PREVIEW_MAX_PIXELS_LINEAR : PREVIEW_MAX_PIXELS;
  const double s = std::min({std::sqrt(pixels / (w * h)), fit, 1.0});
  return {std::max<std::uint32_t>(1, saturate_u32(std::floor(w * s))),
          std::max<std::uint32_t>(1, saturate_u32(std::floor(h * s)))};
}

std::vector<std::uint8_t> crop_to_texture_bytes(const DecodedImage& image,
                                                const PixelRect& region) {
  const PixelRect r = clip_region(image.image, region);
  std::vector<std::uint8_t> bytes;
  media_detail::size_buffer(bytes, std::size_t{r.width} * r.height * (image.linear ? 8 : 4));
  write_texture_bytes(image, r, bytes.data());
  return bytes;
}

namespace {

Result<PreviewImage> make_preview(const std::filesystem::path& path, std::uint32_t limit,
                                  const media_detail::DecodeStep* decode) {
  const auto start = std::chrono::steady_clock::now();
  QUORL_TRY(stamp, take_source_stamp(path));
  StreamingScaler scaler(limit);
  Result<DecodedImage> result = decode ? (*decode)(path) : decode_image_fed(path, &scaler);
  const bool streamed = scaler.finish(result.has_value());
  if (!result) return fail(result.error());
  if (!streamed && scaler.kept()) {
    // The rows went to a scaling that failed part way: the picture again, whole.
    result = decode_image(path);
    if (!result) return fail(result.error());
  }
  DecodedImage decoded = std::move(*result);
  const ImageSize source{decoded.image.width, decoded.image.height};
  if (limit == 0 || source.width == 0 || source.height == 0) {
    return fail("Image and device dimensions must be nonzero");
  }
  const ImageSize size = preview_size_for(source.width, source.height, limit, decoded.linear);
  std::vector<std::uint8_t> texture;
  if (streamed && scaler.source() == source && scaler.size() == size && !decoded.linear) {
    texture = std::move(scaler.texture());
  } else if (size == source) {
    texture = crop_to_texture_bytes(decoded, PixelRect{0, 0, size.width, size.height});
  } else {
    media_detail::size_buffer(texture,
                              std::size_t{size.width} * size.height * (decoded.linear ? 8 : 4));
    resize_into(view_of(decoded.image), size, decoded.linear, texture.data(), nullptr);
  }
  decoded.image = ImageBuffer{};  // the full-size picture goes before the second stamp
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(texture));
  QUORL_TRY(after, take_source_stamp(path));
  if (after != stamp) return fail("Source changed while loading; reopen the image");
  const auto elapsed = std::chrono::steady_clock::now() - start;

  PreviewImage preview;
  preview.info.path = path;
  preview.info.format = std::move(decoded.format);
  preview.info.stamp = stamp;
  preview.info.load_time = std::max(std::chrono::nanoseconds(0),
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  preview.info.source_size = source;
  preview.info.preview_size = size;
  preview.info.hdr = decoded.linear;
  preview.pixels = std::move(pixels);
  return preview;
}

}  // namespace

Result<PreviewImage> load_preview(const std::filesystem::path& path, std::uint32_t limit) {
  return make_preview(path, limit, nullptr);
}

Result<PreviewImage> media_detail::load_preview_with(const std::filesystem::path& path,
                                                     std::uint32_t limit,
                                                     const DecodeStep& decode) {
  return make_preview(path, limit, &decode);
}

Thumbnails make_thumbnails(const PreviewImage& preview) {
  const std::uint32_t pw = preview.info.preview_size.width;
  const std::uint32_t ph = preview.info.preview_size.height;
  const std::size_t bpp = preview.info.hdr ? 8 : 4;
  Thumbnails out;
  if (pw == 0 || ph == 0 || !preview.pixels ||
      preview.pixels->size() < std::size_t{pw} * ph * bpp) {
    // Not a preview load_preview makes; a blank 1 x 1 keeps callers simple.
    out.color = ColorImage{1, 1, {0, 0, 0, 0}};
    out.mono = out.color;
    return out;
  }
  const float s =
      std::min({256.0f / static_cast<float>(pw), 256.0f / static_cast<float>(ph), 1.0f});
  const std::uint32_t tw = std::max<std::uint32_t>(1, saturate_u32(std::round(pw * s)));
  const std::uint32_t th = std::max<std::uint32_t>(1, saturate_u32(std::round(ph * s)));
  out.color = ColorImage{tw, th, std::vector<std::uint8_t>(std::size_t{tw} * th * 4)};
  out.mono = ColorImage{tw, th, std::vector<std::uint8_t>(std::size_t{tw} * th * 4)};
  const std::uint8_t* pixels = preview.pixels->data();
  // Linear light of each 8-bit value, computed exactly as srgb_decode does.
  static const auto decoded = [] {
    std::array<float, 256> table{};
    for (std::size_t i = 0; i < 256; ++i) table[i] = srgb_decode(static_cast<float>(i) / 255.0f);
    return table;
  }();
  for (std::uint32_t y = 0; y < th; ++y) {
    const std::uint64_t sy = std::uint64_t{ph} * y / th;
    for (std::uint32_t x = 0; x < tw; ++x) {
      const std::uint64_t sx = std::uint64_t{pw} * x / tw;
      const std::uint8_t* p = pixels + (sy * pw + sx) * bpp;
      std::uint8_t* c = &out.color.rgba[(std::size_t{y} * tw + x) * 4];
      if (preview.info.hdr) {
        for (int i = 0; i < 3; ++i) {
          c[i] =
              encode_byte(half_to_float(static_cast<std::uint16_t>(p[2 * i] | p[2 * i + 1] << 8)));
        }
        c[3] = 255;
      } else {
        std::memcpy(c, p, 4);
      }
      const float luma =
          (0.2126f * decoded[c[0]] + 0.7152f * decoded[c[1]]) + 0.0722f * decoded[c[2]];
      const std::uint8_t v = encode_byte(luma);
      std::uint8_t* m = &out.mono.rgba[(std::size_t{y} * tw + x) * 4];
      m[0] = m[1] = m[2] = v;
      m[3] = c[3];
    }
  }
  return out;
}

}  // namespace quorl
