// Feeds arbitrary bytes to decode_image as JPEG, PNG, TIFF or unnamed files.
// The first byte picks the file name's extension (never a RAW one); the rest
// is the file. Any crash, leak or sanitizer report is a finding; a success
// must describe a buffer of exactly the size it claims, and the preview
// of the same file must succeed or fail with it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/media.h"

namespace {

const char* const kNames[] = {"in.jpg", "in.png", "in.tif", "in.bin"};

// The folder the inputs are written to, removed with them when the run ends.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    const char* temp = std::getenv("TMPDIR");
    path = std::string(temp && *temp ? temp : "/tmp") + "/quorl-fuzz-decode-XXXXXX";
    if (!mkdtemp(path.data())) std::abort();
  }
  ~ScratchFolder() {
    for (const char* name : kNames) std::remove((path + "/" + name).c_str());
    ::rmdir(path.c_str());
  }
};

const std::string& scratch_folder() {
  static const ScratchFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string path = scratch_folder() + "/" + kNames[data[0] % 4];
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size > 1) std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  auto image = quorl::decode_image(path);
  if (image) {
    const auto& buffer = image->image;
    const std::size_t expected =
        std::size_t{buffer.width} * buffer.height * quorl::bytes_per_pixel(buffer.layout);
    if (buffer.width == 0 || buffer.height == 0 || buffer.samples.size() != expected ||
        image->linear) {
      std::abort();
    }
    // The conversion to texture bytes reads every sample.
    auto bytes = quorl::crop_to_texture_bytes(*image, {0, 0, 64, 64});
    if (bytes.size() !=
        std::size_t{std::min(64u, buffer.width)} * std::min(64u, buffer.height) * 4) {
      std::abort();
    }
  }
  // The preview path scales while decoding; it must agree on success. Large
  // pictures only slow the search down, so they are decoded once.
  if (image && std::uint64_t{image->image.width} * image->image.height > (1u << 20)) {
    std::remove(path.c_str());
    return 0;
  }
  auto preview = quorl::load_preview(path, 16);
  if (preview.has_value() != image.has_value()) std::abort();
  if (preview && preview->pixels->size() != std::size_t{preview->info.preview_size.width} *
                                                preview->info.preview_size.height * 4) {
    std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
