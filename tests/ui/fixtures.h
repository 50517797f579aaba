// Small workspaces and previews for the view tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/studio_app.h"

namespace quorl::test {

// A workspace of `count` photos (ids 1..count), the first active and selected.
inline StudioApp workspace(std::size_t count) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  for (std::size_t i = 1; i <= count; ++i) {
    Photo photo;
    photo.id = i;
    photo.path = "/photos/photo-" + std::to_string(i) + ".jpg";
    app.library.photos.push_back(photo);
  }
  app.library.next_id = count + 1;
  if (count > 0) {
    app.library.active = 1;
    app.library.selection = {1};
  }
  app.prepare_view = false;
  return app;
}

using Rgb8 = std::array<std::uint8_t, 3>;

// An 8-bit sRGB preview whose pixel at (x, y) is `colour(x, y)`.
inline PreviewImage rgba8_preview(std::uint32_t width, std::uint32_t height,
                                  const std::function<Rgb8(std::uint32_t, std::uint32_t)>& colour) {
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgb8 c = colour(x, y);
      std::uint8_t* p = &bytes[(std::size_t(y) * width + x) * 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  PreviewImage preview;
  preview.info.path = "/photos/photo-1.jpg";
  preview.info.format = "Rgba8";
  preview.info.source_size = {width, height};
  preview.info.preview_size = {width, height};
  preview.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return preview;
}

// Puts `preview` in the cache and the media records of `photo`.
inline void cache_preview(StudioApp& app, PhotoId photo, PreviewImage preview) {
  preview.info.path = find_photo(app.library, photo)->path;
  app.photo_media[photo] = preview.info;
  const std::uint64_t bytes = preview.pixels->size();
  insert_preview(app.preview_cache, photo, std::move(preview), bytes);
}

}  // namespace quorl::test
