// The "preset-files" worker: preset file dialogs, imports and exports off the
// UI thread.
//
// The UI thread hands over one request at a time with send_preset_request
// and collects its one event with poll_preset_event, once per frame, never
// waiting. The worker shows the dialog the request needs, imports the chosen
// files or folder (the presets are handed back, not yet in the library) or
// writes the chosen file, turns an exception escaping the work into
// "Preset operation failed" and goes on, and asks the window to repaint after
// each event. The UI's Cancel sets the shared cancel flag, which the worker
// reads after the dialog and all through an import (before each file, at
// each entry of a folder scan); the request then ends in `Cancelled`.
//
// Threads: PresetWorker belongs to the UI thread (`busy` is UI-only). The
// worker thread is detached; it ends when the UI drops the handle (at once
// when idle, else when the event in hand cannot be delivered). Both channels
// hold one message. Requests carry their own copies of presets; only
// `cancel` (an atomic) is shared.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/repaint.h"
#include "base/result.h"
#include "platform/dialogs/dialogs.h"
#include "presets/files.h"
#include "presets/presets.h"

namespace quorl {

struct PresetRequest {
  struct ImportFiles {};
  struct ImportFolder {};
  struct Export {
    std::vector<Preset> presets;  // the sender's copies
  };
  std::variant<ImportFiles, ImportFolder, Export> value;
};

struct PresetEvent {
  struct Imported {
    PresetImport import;
  };
  struct Exported {
    std::filesystem::path path;  // as written, after the extension rule
  };
  struct Cancelled {};
  struct Failed {
    std::string message;
  };
  std::variant<Imported, Exported, Cancelled, Failed> value;
};

struct PresetWorker {
  Sender<PresetRequest> requests;
  Receiver<PresetEvent> events;
  std::shared_ptr<std::atomic<bool>> cancel;  // set by the UI's Cancel, cleared by every send
  bool busy = false;  // from a successful send until its event is handed out
};

// Starts "preset-files"; dialogs are opened from the worker's thread.
Result<PresetWorker> spawn_preset_worker(std::shared_ptr<RepaintHook> repaint,
                                         std::shared_ptr<FileDialogs> dialogs);

// Never blocks. Refuses while busy ("A preset file operation is already
// running") and when the worker is gone or its slot is taken; clears the
// cancel flag first.
Result<void> send_preset_request(PresetWorker& worker, PresetRequest request);

// Never blocks; a worker lost while busy yields "Preset worker disconnected"
// once.
std::optional<PresetEvent> poll_preset_event(PresetWorker& worker);

// The thread's body: one event per request until either channel closes.
void preset_worker_main(Receiver<PresetRequest> requests, Sender<PresetEvent> events,
                        std::shared_ptr<const std::atomic<bool>> cancel,
                        std::shared_ptr<RepaintHook> repaint, std::shared_ptr<FileDialogs> dialogs);

}  // namespace quorl
