#include "app/hooks.h"

#include <array>
#include <utility>

#include "app/frame.h"
#include "base/huge_pages.h"
#include "library/library_serial.h"
#include "serial/notation.h"
#include "serial/utf8.h"

namespace quorl {
namespace {

// The text forms of the preferences, the workspace and the presets belong to
// their own records; until they exist these keys keep whatever an earlier
// save stored, exactly as for a value that cannot be converted.
Result<std::string> preferences_text(const StudioApp&) {
  return fail("The preferences have no stored form yet");
}
Result<std::string> session_text(const StudioApp&) {
  return fail("The workspace has no stored form yet");
}
Result<std::string> library_text(const StudioApp& app) {
  // The library text runs to tens of megabytes; writing it into a buffer kept
  // from the last save spares the UI thread the fresh pages of a new one.
  static thread_local std::string kept;
  kept.clear();
  QUORL_CHECK(app.library_store_cache.write(app.library, kept));
  // The store keeps the text it is given, so each save hands over a new copy.
  std::string text;
  text.reserve(kept.size());
  advise_huge_pages(text.data(), kept.size());
  text.append(kept);
  return text;
}
Result<std::string> presets_text(const StudioApp&) {
  return fail("The presets have no stored form yet");
}

}  // namespace

Result<std::string> write_session_text(std::string_view workspace_text,
                                       const std::optional<std::filesystem::path>& project_path) {
  std::string text = "(workspace:";
  text += workspace_text;
  text += ",project_path:";
  if (!project_path) {
    text += "None";
  } else {
    const std::string& native = project_path->native();
    if (!serial::is_valid_utf8(native)) {
      return fail("The project folder's path is not valid Unicode text");
    }
    serial::NotationWriter path;
    path.string_value(native);
    text += "Some(" + path.take() + ")";
  }
  text += ")";
  return text;
}

const SavedTextWriters& saved_text_writers() {
  static const SavedTextWriters writers{preferences_text, session_text, library_text,
                                        presets_text};
  return writers;
}

namespace {

using SavedKey = std::pair<const char*, Result<std::string> (*)(const StudioApp&)>;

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
                    const SavedTextWriters& writers) {
  if (!app.save_enabled) return;
  for (const auto& [key, write] : saved_keys(writers)) {
    // Converted whole before the key is touched; a failure keeps the old text.
    auto text = write(app);
    if (!text || app.held_texts.keep(key, *text)) continue;
    store.set(key, std::move(*text));
  }
}

void settle_held_texts(StudioApp& app, const SavedTextWriters& writers) {
  for (const auto& [key, write] : saved_keys(writers)) {
    if (!app.held_texts.is_held(key)) continue;
    auto text = write(app);
    app.held_texts.settle(key, text ? std::optional<std::string>(std::move(*text)) : std::nullopt);
  }
  if (auto notice = app.held_texts.notice()) app.error = std::move(*notice);
}

std::chrono::milliseconds autosave_interval() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(AUTOSAVE_INTERVAL);
}

void update_app(StudioApp& app, shell::Frame& frame) {
  if (frame.render_state() != nullptr) update_frame(app, frame);
  if (!std::exchange(app.install_requested, false)) return;
  storage::Storage* storage = frame.storage();
  if (!storage) {
    app.update_status = "Cannot install safely: workspace storage is unavailable.";
    return;
  }
  save_app_state(app, *storage);
  // The installer replaces this program: it must not start before the state
  // is on disk.
  auto flushed = storage->flush();
  if (auto written = flushed ? storage->wait_written() : Result<void>(fail(flushed.error()));
      !written) {
    app.update_status = written.error();
    return;
  }
  // Starting the verified installer and closing the window come with the
  // updater, which owns the installer file.
}

}  // namespace quorl
