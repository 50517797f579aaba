// Writes a captured frame as build/screenshots/<name>.png, for people to
// look at the states the window tests draw.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/encode.h"
#include "shell/shell.h"

namespace quorl::test {

// build/screenshots/<name>.png
inline void write_screenshot(const shell::RgbaImage& image, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(QUORL_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  RenderedImage rgb{image.width, image.height, {}};
  rgb.rgb.reserve(std::size_t(image.width) * image.height * 3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    rgb.rgb.insert(rgb.rgb.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
  }
  struct Bytes : ByteSink {
    std::vector<std::uint8_t> data;
    Result<void> write(const std::uint8_t* bytes, std::size_t size) override {
      data.insert(data.end(), bytes, bytes + size);
      return {};
    }
  } png;
  auto encoded = encode_png(rgb, png);
  ASSERT_TRUE(encoded) << encoded.error();
  std::ofstream out(folder / (name + ".png"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data.data()), std::streamsize(png.data.size()));
  ASSERT_TRUE(out.good()) << name;
}

}  // namespace quorl::test
