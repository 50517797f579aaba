// A small workspace with one of everything, for the record tests.
#pragma once

#include "workspace/workspace.h"

namespace quorl::testing {

// Nearly every value differs from its default, so a member lost on the way shows up, yet all stay
// within the bounds of validate_workspace, whose tests start from this sample and break one thing
// at a time.
inline WorkspaceState sample_workspace() {
  WorkspaceState w;
  Photo photo;
  photo.id = 3;
  // The quotes in the name make the writers escape and the readers unescape.
  photo.path = "/photos/roll 1/scan \"A\".tif";
  photo.edits.exposure = 0.35f;
  photo.flag = Flag::Pick;
  photo.rating = 4;
  // Copies the edits, so it must follow the exposure above. Cursor 1 counts from zero and points
  // at this second step, whose edits equal the photo's current ones.
  photo.history.steps = {{"Original", 0, Adjustments{}}, {"Exposure", 1760000000000, photo.edits}};
  photo.history.cursor = 1;
  photo.revision = 2;
  Photo other;
  other.id = 5;
  other.path = "/photos/roll 1/b.jpg";
  other.history.steps = {{"Original", 0, Adjustments{}}};
  w.library.photos = {photo, other};
  w.library.active = 3;
  // One above the highest id in use, 5.
  w.library.next_id = 6;
  w.selection = {"/photos/roll 1/b.jpg", "/photos/roll 1/scan \"A\".tif"};
  Preset look = new_preset("Warm", photo.edits, false);
  look.notes = {"from a scan"};
  w.presets = {look};
  w.ui.search = "roll";
  w.ui.min_rating = 2;
  w.ui.wheel_view = 0;
  // 0.25 and -12.5 have exact binary forms, so no rounding enters their written text.
  w.ui.scale = 0.25f;
  w.ui.pan = {0.0f, -12.5f};
  w.ui.auto_fit = false;
  w.ui.jpeg_quality = 100;
  w.ui.prepare_view = true;
  return w;
}

// Stored members and the selection; the in-memory anchor and selection of
// the library are not part of the records.
inline void expect_same_workspace(const WorkspaceState& a, const WorkspaceState& b) {
  // The sizes are asserted first because the loop indexes both lists. A fatal failure leaves only
  // this function; the calling test goes on.
  ASSERT_EQ(a.library.photos.size(), b.library.photos.size());
  for (std::size_t i = 0; i < a.library.photos.size(); ++i) {
    const Photo& x = a.library.photos[i];
    const Photo& y = b.library.photos[i];
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.path, y.path);
    EXPECT_TRUE(adjustments_equal(x.edits, y.edits));
    EXPECT_EQ(x.flag, y.flag);
    EXPECT_EQ(x.rating, y.rating);
    EXPECT_EQ(x.history.cursor, y.history.cursor);
    ASSERT_EQ(x.history.steps.size(), y.history.steps.size());
    for (std::size_t s = 0; s < x.history.steps.size(); ++s) {
      EXPECT_EQ(x.history.steps[s].label, y.history.steps[s].label);
      EXPECT_EQ(x.history.steps[s].time_ms, y.history.steps[s].time_ms);
      EXPECT_TRUE(adjustments_equal(x.history.steps[s].edits, y.history.steps[s].edits));
    }
    EXPECT_EQ(x.revision, y.revision);
  }
  EXPECT_EQ(a.library.active, b.library.active);
  EXPECT_EQ(a.library.next_id, b.library.next_id);
  EXPECT_EQ(a.selection, b.selection);
  ASSERT_EQ(a.presets.size(), b.presets.size());
  for (std::size_t i = 0; i < a.presets.size(); ++i) {
    EXPECT_TRUE(presets_equal(a.presets[i], b.presets[i]));
  }
  EXPECT_EQ(a.ui, b.ui);
}

}  // namespace quorl::testing
