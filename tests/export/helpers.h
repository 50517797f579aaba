// Shared fixtures of the export tests: scratch folders, file bytes, and
// independent decoders of the files the exporter writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export/image.h"

namespace quorl::test {

// A fresh folder under /tmp, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// Makes a folder unwritable even for root (mode 0555 and, where the file
// system allows, the immutable flag); undone by the destructor.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const std::filesystem::path& path);
  ~ReadOnlyDir();
  // False when the folder could not be made unwritable for this process.
  bool effective() const { return effective_; }

 private:
  std::filesystem::path path_;
  bool immutable_ = false;
  bool effective_ = false;
};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A smooth test picture with some detail: gradients and a checker.
RenderedImage test_picture(std::uint32_t width, std::uint32_t height);

// Independent decoders (plain libjpeg / libpng) for checking written files.
RenderedImage decode_jpeg_file(const std::vector<std::uint8_t>& bytes);
RenderedImage decode_png_file(const std::vector<std::uint8_t>& bytes);

// Largest per-channel difference; images must have the same size.
int max_difference(const RenderedImage& a, const RenderedImage& b);

}  // namespace quorl::test
