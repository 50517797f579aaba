/*
 * Builds the in-memory application the assistant tests start from and turns JSON text into call
 * arguments. The app comes first; revisions, cached previews and records are then taken from
 * photos already in its library. The records are copies, so a test can hold one from before a call
 * and compare it with one taken after.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include "serial/json_reader.h"
#include "serial/json_writer.h"
#include "ui/assistant/assistant.h"

namespace quorl::serial {
void PrintTo(const JsonValue& value, std::ostream* out) {
  *out << write_json(value);
}
}  // namespace quorl::serial

namespace quorl::test {

StudioApp app_with_photos(std::size_t count) {
  StudioApp app = default_studio_app(MonotonicClock::now());
  for (std::size_t n = 1; n <= count; ++n) {
    Photo photo;
    photo.id = n;
    photo.path = "/photos/photo-" + std::to_string(n) + ".jpg";
    reconcile_history(photo.history, photo.edits);
    app.library.photos.push_back(std::move(photo));
  }
  // Ids run from 1, so photo n sits at index n - 1 and the next free id is count + 1.
  app.library.next_id = count + 1;
  if (count > 0) {
    app.library.active = 1;
    app.library.selection = {1};
    app.library.anchor = 1;
  }
  app.prepare_view = false;
  app.prepare_grid = false;
  return app;
}

serial::JsonValue json(std::string_view text) {
  auto value = serial::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : serial::JsonValue();
}

serial::JsonValue with_revision(const StudioApp& app, PhotoId id, std::string_view text) {
  serial::JsonValue arguments = json(text);
  auto revision = photo_revision(app, id);
  EXPECT_TRUE(revision) << id;
  // The text has to be a JSON object, since the result of as_object() is used directly.
  arguments.as_object()->set("expected_revision", revision ? *revision : std::string());
  return arguments;
}

bool PhotoRecord::operator==(const PhotoRecord& other) const {
  return adjustments_equal(edits, other.edits) && labels == other.labels &&
         cursor == other.cursor && revision == other.revision;
}

std::vector<PhotoRecord> photo_records(const StudioApp& app) {
  std::vector<PhotoRecord> records;
  for (const Photo& photo : app.library.photos) {
    PhotoRecord record{photo.edits, {}, photo.history.cursor, photo.revision};
    for (const Step& step : photo.history.steps) record.labels.push_back(step.label);
    records.push_back(std::move(record));
  }
  return records;
}

void cache_preview(StudioApp& app, PhotoId id, std::uint32_t width, std::uint32_t height) {
  PreviewImage preview;
  preview.info.path = find_photo(app.library, id)->path;
  preview.info.source_size = {width * 2, height * 2};
  preview.info.preview_size = {width, height};
  preview.pixels =
      std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4, 128);
  app.photo_media[id] = preview.info;
  insert_preview(app.preview_cache, id, std::move(preview), std::uint64_t{width} * height * 4);
}

}  // namespace quorl::test
