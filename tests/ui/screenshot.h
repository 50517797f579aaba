// Writes a captured frame as build/screenshots/<name>.png, for people to
// look at the states the window tests draw, and reads its pixels back for
// the checks beside each picture. Every picture's frame also passes the
// layout check over what its panels noted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/studio_app.h"
#include "export/encode.h"
#include "shell/shell.h"
#include "tests/ui/layout_check.h"
#include "ui/style/style.h"

namespace quorl::test {

// build/screenshots/<name>.png, once the frame it shows passed the layout
// check: the test installs a recorder for the frames it pictures. Called as
// the picture arrives, right after its frame: that frame must have settled,
// as the editor draws on until it has before it rests.
inline void write_screenshot(const shell::RgbaImage& image, const std::string& name) {
  EXPECT_TRUE(toolkit::gui_frame_settled(*ImGui::GetCurrentContext()))
      << name << ": pictured before the frame had settled";
  const toolkit::WidgetRects* noted = toolkit::widget_recorder();
  EXPECT_TRUE(noted) << name << ": no recorder for the layout check";
  if (noted) {
    for (const std::string& fault : layout_faults(noted->drawn)) ADD_FAILURE() << name << ": " << fault;
  }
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

// The colour at point (x, y) of a captured frame.
struct Rgb {
  int r, g, b;
};
inline Rgb pixel(const shell::RgbaImage& image, float x, float y) {
  const std::size_t i = (std::size_t(y) * image.width + std::size_t(x)) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

// Mean brightness and spread of the grey levels inside `r`, every fourth
// point: a photo or text has some spread, a flat fill none.
struct Levels {
  double mean = 0, deviation = 0;
};
inline Levels levels(const shell::RgbaImage& image, const ScreenRect& r) {
  double sum = 0, sum2 = 0;
  std::size_t n = 0;
  for (float y = r.min_y + 2; y < r.max_y - 2; y += 4) {
    for (float x = r.min_x + 2; x < r.max_x - 2; x += 4) {
      const Rgb p = pixel(image, x, y);
      const double v = (p.r + p.g + p.b) / 3.0;
      sum += v;
      sum2 += v * v;
      ++n;
    }
  }
  if (n == 0) return {};
  const double mean = sum / double(n);
  return {mean, std::sqrt(std::max(0.0, sum2 / double(n) - mean * mean))};
}

}  // namespace quorl::test
