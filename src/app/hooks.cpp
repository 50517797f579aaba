#include "app/hooks.h"

#include <array>
#include <utility>

namespace quorl {
namespace {

using SavedKey = std::pair<const char*, Result<ComposedText> (*)(const StudioApp&)>;

// Every key the save hook writes, in its order.
std::array<SavedKey, 4> saved_keys(const SavedTextWriters& writers) {
  return {{
      {PREFERENCES_KEY, writers.preferences},
      {SESSION_KEY, writers.session},
      {LIBRARY_KEY, writers.library},
      {PRESETS_KEY, writers.presets},
  }};
}

}  // namespace

void save_app_state(const StudioApp& app, storage::TextStore& store,
                    const SavedTextWriters& writers, SaveCheck check) {
  if (!app.persist_state) return;
  if (writers.prepare) writers.prepare(app, check);
  for (const auto& [key, write] : saved_keys(writers)) {
    // A held key that did not change since start-up would get its start-up
    // text again, which keeps it held: skipping it is the same.
    if (writers.unchanged && writers.unchanged(app, key)) continue;
    // Converted whole before the key is touched; a failure keeps the old text.
    auto text = write(app);
    if (!text) continue;
    if (app.held_texts.is_held(key) && app.held_texts.keep(key, text->str())) continue;
    store.set_composed(key, std::move(*text));
  }
}

void settle_held_texts(StudioApp& app, const SavedTextWriters& writers) {
  if (writers.prepare) writers.prepare(app, SaveCheck::Changes);
  for (const auto& [key, write] : saved_keys(writers)) {
    if (!app.held_texts.is_held(key)) continue;
    auto text = write(app);
    app.held_texts.settle(key, text ? std::optional<std::string>(text->str()) : std::nullopt);
  }
  if (auto notice = app.held_texts.notice()) app.error = std::move(*notice);
}

std::chrono::milliseconds autosave_interval() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(AUTOSAVE_INTERVAL);
}

void install_requested_update(StudioApp& app, shell::Frame& frame) {
  if (!std::exchange(app.install_requested, false)) return;
  storage::Storage* storage = frame.storage();
  if (!storage) {
    app.update_message = "Cannot install safely: workspace storage is unavailable.";
    return;
  }
  save_app_state(app, *storage, saved_text_writers(), SaveCheck::Everything);
  // The installer replaces this program: it must not start before the state
  // is on disk.
  auto flushed = storage->flush();
  if (auto written = flushed ? storage->wait_written() : Result<void>(fail(flushed.error()));
      !written) {
    app.update_message = written.error();
    return;
  }
  std::optional<DownloadedInstaller> installer = std::exchange(app.pending_install, std::nullopt);
  if (!installer) return;
  if (auto launched = launch_installer(std::move(*installer)); !launched) {
    app.update_message = launched.error();
    return;
  }
  frame.close();
}

}  // namespace quorl
