// One photo to export and the cancel flag an export shares with the UI.
//
// An ExportJob is built on the UI thread and moved to the "image-export"
// worker; it carries its own copy of the settings, so later edits never reach
// a running export. ExportProgress lives as long as the worker and is shared
// by shared_ptr: the UI sets `cancel`, the export code only reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "export/image.h"
#include "grading/grading.h"
#include "media/media.h"

namespace quorl {

struct ExportJob {
  std::filesystem::path source;
  // From the photo's last loaded preview; absent when none was recorded, and
  // then the source is not compared.
  std::optional<SourceStamp> stamp;
  Adjustments adjustments{};
  ExportFormat format = ExportFormat::Jpeg;
  std::uint8_t quality = 90;  // refused outside 1..100, whatever the format
  // A photo exported alone goes here, over the file there, without a
  // dialog: the user chose this name and agreed in the editor's window to
  // replace that file. None: the save dialog asks.
  std::optional<std::filesystem::path> destination;
};

struct ExportProgress {
  std::atomic<bool> cancel{false};
};

}  // namespace quorl
