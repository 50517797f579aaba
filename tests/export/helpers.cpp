/*
 * Provides the files and pictures the export tests work on: scratch folders that clean up after
 * themselves, a folder that refuses new files, a computed test picture, and decoders that turn
 * encoded bytes back into RGB. The decoders use libjpeg and libpng directly, so the encoders are
 * checked against independent readers. Pictures are tightly packed RGB rows throughout, which lets
 * the comparison walk both buffers byte by byte.
 */
#include "helpers.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <linux/fs.h>
#include <png.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/scratch.h"

namespace quorl::test {

namespace fs = std::filesystem;

// mkdtemp writes the chosen name into the buffer it is given, so the pattern has to be a
// modifiable string and is copied to path_ only afterwards.
ScratchDir::ScratchDir() {
  std::string pattern = quorl::test::temp_pattern("quorl-export-test");
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The overload with an error code does not throw for file system errors, which a destructor must
  // not let escape.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting lets tests compare listings directly.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// Reads the flags first so that only the immutable bit changes. Returns false if the folder cannot
// be opened or its file system refuses either request.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}
}  // namespace

ReadOnlyDir::ReadOnlyDir(const fs::path& path) : path_(path) {
  ::chmod(path.c_str(), 0555);
  // Root ignores permission bits, so mode 0555 alone would not stop it; the immutable flag does
  // where it is supported.
  if (::geteuid() == 0) immutable_ = set_immutable(path, true);
  const fs::path probe = path / ".probe";
  // Whether the folder really refuses new files is found by trying, since neither step above is
  // certain to work.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  } else {
    effective_ = true;
  }
}

ReadOnlyDir::~ReadOnlyDir() {
  // The flag has to go first: an immutable folder refuses the change of mode.
  if (immutable_) set_immutable(path_, false);
  ::chmod(path_.c_str(), 0755);
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

RenderedImage test_picture(std::uint32_t width, std::uint32_t height) {
  RenderedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.rgb[(std::size_t{y} * width + x) * 3];
      // The divisor is at least 1, so a picture one pixel wide does not divide by zero. With width
      // 67 the last column gives 66 * 255 / 66 = 255.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
      p[2] = ((x / 8 + y / 8) % 2) ? 200 : 40;
    }
  }
  return image;
}

// libjpeg's standard error handler ends the process on a fatal error, so pass only data that is
// expected to decode.
RenderedImage decode_jpeg_file(const std::vector<std::uint8_t>& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between reading the header, which sets the default colour space, and starting the
  // decompression, which fixes it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  RenderedImage image{cinfo.output_width, cinfo.output_height, {}};
  image.rgb.resize(std::size_t{image.width} * image.height * 3);
  // Each read advances output_scanline, which both picks the next row's address and ends the loop.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.rgb.data() + std::size_t{cinfo.output_scanline} * image.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return image;
}

RenderedImage decode_png_file(const std::vector<std::uint8_t>& bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    throw std::runtime_error(png.message);
  }
  // Set after the header is read, because that step fills in the file's own format. It makes
  // libpng convert to 8-bit RGB, three bytes per pixel.
  png.format = PNG_FORMAT_RGB;
  RenderedImage image{png.width, png.height, {}};
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    throw std::runtime_error(png.message);
  }
  return image;
}

// Returns 256 when the shapes differ, above the largest possible difference of 255, so a wrong
// size fails any limit. Two empty pictures of equal size give 0.
int max_difference(const RenderedImage& a, const RenderedImage& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    worst = std::max(worst, std::abs(int{a.rgb[i]} - int{b.rgb[i]}));
  }
  return worst;
}

}  // namespace quorl::test
