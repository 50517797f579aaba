// The RAW development pool, apart from LibRaw's use so it can be tested
// alone, and LibRaw's loops that the pool's threads share. Internal to the
// media module.
#pragma once

#include <libraw/libraw.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "media/detail.h"
#include "media/media.h"

namespace quorl::media_detail {

// Starts pool thread `index` running `body`; throws when it cannot.
using ThreadStarter = std::function<std::thread(std::size_t index, std::function<void()> body)>;
std::thread start_thread(std::size_t index, std::function<void()> body);

class RawDevelopPool {
 public:
  using Job = std::function<void()>;
  static Result<std::unique_ptr<RawDevelopPool>> create(std::size_t threads,
                                                        const ThreadStarter& start);
  ~RawDevelopPool();

  // Runs one job on a pool thread and waits for it; an exception escaping the
  // job becomes the fixed RAW fault message.
  Result<DecodedImage> run(std::function<Result<DecodedImage>()> work);
  std::size_t size() const { return size_; }

 private:
  RawDevelopPool() = default;
  // Takes the free part of the pool's threads for a job starting now (at
  // least one: the job's own thread), waiting while none is free.
  std::size_t take_threads();
  void return_threads(std::size_t threads);

  std::size_t size_ = 0;
  std::mutex threads_mutex_;
  std::condition_variable threads_freed_;
  std::size_t threads_in_use_ = 0;  // by the teams of the running jobs
  Sender<Job> jobs_;
  std::vector<std::thread> threads_;
};

// The pool, made once: a failed creation is remembered and never retried.
class RawPoolSlot {
 public:
  using Creator = std::function<Result<std::unique_ptr<RawDevelopPool>>()>;
  Result<RawDevelopPool*> get(const Creator& create);

 private:
  std::once_flag once_;
  std::unique_ptr<RawDevelopPool> pool_;
  std::string failure_;
};

// Caps the OpenMP team the calling thread starts, and this module's own
// parallel loops on it.
void bound_openmp_threads(std::size_t threads);

// Asks for huge pages for the whole of a large block from malloc (8 MiB and
// more, which the allocator maps on its own); smaller blocks are left alone.
void advise_huge_block(void* block);

// LibRaw's flip code as an EXIF orientation.
int exif_from_libraw_flip(int flip);

// Turns `pixels` working pixels of four 16-bit values, end to end at
// `memory`, into three 32-bit floats each in the same memory (which must
// hold 12 bytes a pixel), by convert(four values, three floats). It works
// from the end: the floats of pixels [low, high) land beyond the values of
// every pixel still to be read once low >= 2 high / 3, so each such step
// runs split over threads, and the last few pixels go one by one.
template <class Convert>
void expand_in_place(std::uint8_t* memory, std::size_t pixels, const Convert& convert) {
  // Bytes are copied in and out: the values and the floats share memory.
  auto one = [&](std::size_t i) {
    std::uint16_t values[4];
    float floats[3];
    std::memcpy(values, memory + i * sizeof values, sizeof values);
    convert(values, floats);
    std::memcpy(memory + i * sizeof floats, floats, sizeof floats);
  };
  std::size_t high = pixels;
  while (high > 0) {
    const std::size_t low = (2 * high + 2) / 3;
    if (low >= high) {
      for (std::size_t i = high; i-- > 0;) one(i);
      break;
    }
    parallel_for(high - low, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = low + begin; i < low + end; ++i) one(i);
    });
    high = low;
  }
}

// LibRaw with the two whole-picture loops it runs on one thread (the colour
// scaling and the conversion to output colours with its histogram) split
// over the calling thread's share of the pool. Every value is computed as
// LibRaw computes it (raw.cpp is built without floating-point contraction),
// so the developed picture is the same to the bit.
class ParallelLibRaw : public LibRaw {
 public:
  // LibRaw's copy of the sensor data into the working picture, which it
  // has just allocated and not yet touched: the picture is asked for huge
  // pages first.
  void copy_bayer(unsigned short cblack[4], unsigned short* dmaxp) override;
  void scale_colors_loop(float scale_mul[4]) override;
  void convert_to_rgb_loop(float out_cam[3][4]) override;

  // LibRaw's own loops and state, for comparing against them.
  void library_scale_colors_loop(float scale_mul[4]) { LibRaw::scale_colors_loop(scale_mul); }
  void library_convert_to_rgb_loop(float out_cam[3][4]) { LibRaw::convert_to_rgb_loop(out_cam); }
  libraw_internal_data_t& internals() { return libraw_internal_data; }
};

}  // namespace quorl::media_detail
