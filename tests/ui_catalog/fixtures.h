// Small libraries for the library-view tests.
#pragma once

#include <string>
#include <vector>

#include "app/studio_app.h"

namespace quorl::test {

// A library of photos named by `names` (ids 1..N, under /photos/), the
// first active and selected; Develop, so no grid.
inline StudioApp library_of(const std::vector<std::string>& names) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  PhotoId id = 1;
  for (const std::string& name : names) {
    Photo photo;
    photo.id = id++;
    photo.path = "/photos/" + name;
    reconcile_history(photo.history, photo.edits);
    app.library.photos.push_back(photo);
  }
  app.library.next_id = id;
  if (!names.empty()) {
    app.library.active = 1;
    app.library.anchor = 1;
    app.library.selection = {1};
  }
  app.prepare_view = false;
  return app;
}

// `count` photos named photo-1.jpg ... photo-N.jpg.
inline StudioApp numbered_library(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= count; ++i) names.push_back("photo-" + std::to_string(i) + ".jpg");
  return library_of(names);
}

// A thumbnail texture that is not drawn anywhere: a cache entry of a size.
struct FakeThumbnail final : ThumbnailTexture {
  ImageSize extent;
  explicit FakeThumbnail(ImageSize size) : extent(size) {}
  std::uintptr_t texture_id() const override { return 1; }
  ImageSize size() const override { return extent; }
};

inline void cache_fake_thumbnails(StudioApp& app, PhotoId id) {
  insert_thumbnail(app.thumbnail_cache, id, std::make_unique<FakeThumbnail>(ImageSize{256, 170}),
                   256 * 170 * 4);
  insert_thumbnail(app.mono_thumbnail_cache, id,
                   std::make_unique<FakeThumbnail>(ImageSize{256, 170}), 256 * 170 * 4);
}

}  // namespace quorl::test
