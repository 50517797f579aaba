// Pictures of the library views in build/screenshots/, for people to look
// at; each also checks what it shows.
#include <cmath>

#include "app/commands.h"
#include "tests/ui_catalog/harness.h"

namespace quorl::test {
namespace {

namespace fs = std::filesystem;

const fs::path kJpeg = fs::path(QUORL_TESTDATA) / "jpeg";
const std::vector<std::string> kSamples = {
    "nolmoonen_006mp-cathedral_444.jpg",
    "nolmoonen_012mp-bus_iphone11.jpg",
    "exifsamples_Canon_40D.jpg",
    "exifsamples_Nikon_D70.jpg",
    "pillow_hopper_orientation_6.jpg",
    "orient_Portrait_6.jpg",
    "orient_Landscape_1.jpg",
    "pillow_pil_sample_cmyk.jpg",
};

// The thumbnails the media worker makes of a sample.
Thumbnails sample_thumbnails(const std::string& name) {
  auto preview = load_preview(kJpeg / name, THUMBNAIL_EDGE);
  EXPECT_TRUE(preview) << name << ": " << preview.error();
  return preview ? make_thumbnails(*preview) : Thumbnails{};
}

// 64 x 32: red left half over green, blue right half over white.
ColorImage quadrants() {
  ColorImage image{64, 32, std::vector<std::uint8_t>(64 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      static constexpr std::uint8_t colours[4][3] = {
          {255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
      const auto& c = colours[(y >= 16 ? 2 : 0) + (x >= 32 ? 1 : 0)];
      std::uint8_t* p = &image.rgba[(std::size_t(y) * 64 + x) * 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  return image;
}

// The tile's image area.
ScreenRect image_area(const ScreenRect& tile) {
  return {tile.min_x + 9, tile.min_y + 9, tile.max_x - 9, tile.max_y - 49};
}

// A library of the samples with thumbnails, marks of every kind, a photo
// still loading and one whose thumbnail failed.
void sample_library(LibraryWindow& h) {
  std::vector<std::string> names = kSamples;
  names.push_back("a_photo_with_a_long_name_that_the_tile_cuts_short.jpg");
  names.push_back("still-loading.jpg");
  names.push_back("quadrants.png");
  h.app = library_of(names);
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    h.thumbnails.emplace_back(PhotoId(i + 1), sample_thumbnails(kSamples[i]));
  }
  // The long-named photo's thumbnail failed; "still-loading" has none yet.
  h.app.thumbnail_failures[9] = "The file could not be read";
  h.thumbnails.emplace_back(PhotoId(11), Thumbnails{quadrants(), quadrants()});
  std::vector<Photo>& photos = h.app.library.photos;
  photos[0].flag = Flag::Pick;
  photos[0].rating = 5;
  photos[1].rating = 3;
  photos[1].edits.exposure = 0.5f;
  photos[2].flag = Flag::Reject;
  photos[2].rating = 1;
  photos[3].edits.black_and_white = true;
  photos[4].edits.crop = Crop{0.0f, 0.25f, 0.25f, 0.5f, 0.5f};
  photos[6].edits.crop = Crop{12.0f, 0.2f, 0.2f, 0.6f, 0.6f};
  photos[10].edits.rotation = 1;
  h.app.library.selection = {1, 2, 4};
  h.app.library.active = 2;
}

Step shot(const char* name, std::function<void(const shell::RgbaImage&, LibraryWindow&)> check) {
  return [name, check](LibraryWindow& h, shell::Frame& frame) {
    frame.capture([&h, name, check](Result<shell::RgbaImage> image) {
      ASSERT_TRUE(image) << image.error();
      write_screenshot(*image, name);
      check(*image, h);
    });
  };
}

// The quadrants photo turned a quarter clockwise: red comes to the top
// right, green to the top left.
void expect_turned_quadrants(const shell::RgbaImage& image, const ScreenRect& tile) {
  const ScreenRect a = image_area(tile);
  const float cx = (a.min_x + a.max_x) / 2.0f;
  const float cy = (a.min_y + a.max_y) / 2.0f;
  // The turned photo is 32 x 64: half as wide as high, centred in the area.
  const float h = a.max_y - a.min_y;
  const Rgb top_left = pixel(image, cx - h / 8.0f, cy - h / 4.0f);
  const Rgb top_right = pixel(image, cx + h / 8.0f, cy - h / 4.0f);
  const Rgb bottom_left = pixel(image, cx - h / 8.0f, cy + h / 4.0f);
  EXPECT_GT(top_left.g, 200);
  EXPECT_LT(top_left.r, 60);
  EXPECT_GT(top_right.r, 200);
  EXPECT_LT(top_right.g, 60);
  EXPECT_GT(bottom_left.r, 200);
  EXPECT_GT(bottom_left.b, 200);  // white
}

TEST(Screenshots, TheGridWithThumbnails) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  sample_library(h);
  h.app.prepare_view = true;
  h.app.prepare_grid = true;
  idle(h, 2);
  h.steps.push_back(shot("grid", [](const shell::RgbaImage& image, LibraryWindow& h) {
    for (PhotoId id = 1; id <= 8; ++id) {
      EXPECT_GT(levels(image, image_area(h.app.tile_rects.at(id))).deviation, 8.0) << "photo " << id;
    }
    // The placeholders are flat but for their few letters.
    EXPECT_LT(levels(image, image_area(h.app.tile_rects.at(10))).deviation, 8.0);
    expect_turned_quadrants(image, h.app.tile_rects.at(11));
    // The rejected photo is greyed: darker than the same thumbnail would be.
    const ScreenRect rejected = image_area(h.app.tile_rects.at(3));
    const Rgb centre =
        pixel(image, (rejected.min_x + rejected.max_x) / 2, (rejected.min_y + rejected.max_y) / 2);
    EXPECT_LT(centre.r, 140);
  }));
  idle(h);
  // The tile menu open on a selected photo, its rating submenu beside it.
  click_tile(h, 4, {}, 1);
  activate_in_popup(h, "Rating");
  idle(h, 2);
  h.steps.push_back(shot("grid-tile-menu", [](const shell::RgbaImage&, LibraryWindow& h) {
    EXPECT_NE(top_popup(), nullptr);
    EXPECT_EQ(h.app.library.selection, (std::set<PhotoId>{1, 2, 4}));
  }));
  idle(h);
  ASSERT_TRUE(h.run("screenshots-grid", 1440, 960)) << h.failure;
}

TEST(Screenshots, TheFilmstrip) {
  SKIP_WITHOUT_DISPLAY();
  LibraryWindow h;
  sample_library(h);
  h.scene = filmstrip_scene;
  h.app.prepare_view = true;
  h.app.prepare_grid = false;  // the single-photo Prepare view: "Library grid" shows
  idle(h, 2);
  h.steps.push_back(shot("filmstrip", [](const shell::RgbaImage& image, LibraryWindow& h) {
    for (PhotoId id = 1; id <= 8; ++id) {
      EXPECT_GT(levels(image, image_area(h.app.tile_rects.at(id))).deviation, 8.0) << "photo " << id;
    }
    const ScreenRect tile = h.app.tile_rects.at(1);
    EXPECT_FLOAT_EQ(tile.max_x - tile.min_x, 144.0f);
    EXPECT_FLOAT_EQ(tile.max_y - tile.min_y, 132.0f);
  }));
  idle(h);
  ASSERT_TRUE(h.run("screenshots-filmstrip", 1440, 960)) << h.failure;
}

TEST(Screenshots, EmptyLibraryAndNoMatches) {
  SKIP_WITHOUT_DISPLAY();
  const auto blank_grid = [](const shell::RgbaImage&, LibraryWindow& h) {
    EXPECT_TRUE(h.app.tile_rects.empty());
  };
  for (const bool filtered : {false, true}) {
    LibraryWindow h;
    h.app = filtered ? numbered_library(3) : numbered_library(0);
    h.app.prepare_view = true;
    if (filtered) h.app.search = "zebra";
    idle(h, 2);
    h.steps.push_back(shot(filtered ? "grid-no-matches" : "grid-empty-library", blank_grid));
    h.steps.push_back([](LibraryWindow& h, shell::Frame&) { h.scene = filmstrip_scene; });
    idle(h, 2);
    h.steps.push_back(
        shot(filtered ? "filmstrip-no-matches" : "filmstrip-empty-library", blank_grid));
    idle(h);
    ASSERT_TRUE(h.run(filtered ? "screenshots-no-matches" : "screenshots-empty", 1440, 960))
        << h.failure;
  }
}

}  // namespace
}  // namespace quorl::test
