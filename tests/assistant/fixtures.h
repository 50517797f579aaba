// Shared fixtures of the assistant tests: an application object holding a
// few photos as an import leaves them, and short ways to call a tool.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/studio_app.h"
#include "base/result.h"
#include "serial/json_value.h"

namespace quorl::serial {
// Values show as their JSON text in test failures.
void PrintTo(const JsonValue& value, std::ostream* out);
}  // namespace quorl::serial

namespace quorl::test {

// `count` photos "/photos/photo-{n}.jpg" with ids 1..count, each with its
// "Original" step; photo 1 is active and alone selected; Develop is shown.
StudioApp app_with_photos(std::size_t count);

serial::JsonValue json(std::string_view text);

// The arguments object of `text` with "expected_revision" set to the photo's
// current revision text.
serial::JsonValue with_revision(const StudioApp& app, PhotoId id, std::string_view text = "{}");

// What a client sees of a photo: settings, history and revision, for checks
// that a refused call changed nothing.
struct PhotoRecord {
  Adjustments edits;
  std::vector<std::string> labels;
  std::size_t cursor = 0;
  std::uint64_t revision = 0;
  bool operator==(const PhotoRecord& other) const;
};
std::vector<PhotoRecord> photo_records(const StudioApp& app);

// An 8-bit preview of the given size in the app's cache and media records.
void cache_preview(StudioApp& app, PhotoId id, std::uint32_t width, std::uint32_t height);

}  // namespace quorl::test
