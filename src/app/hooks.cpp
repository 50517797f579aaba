#include "app/hooks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/frame.h"
#include "base/huge_pages.h"
#include "library/library_serial.h"
#include "presets/preset_serial.h"
#include "serial/notation.h"
#include "serial/utf8.h"
#include "workspace/workspace.h"

namespace quorl {
namespace {

// The save hook runs on the UI thread every few seconds over a library of up
// to tens of megabytes of text, so each writer remembers what it converted
// (app.saved_state_cache) and `unchanged_since_last_save` tells, without
// building any text, that a key would get the same text again.

Result<std::string> preferences_text(const StudioApp& app) {
  app.saved_state_cache.preferences = app.preferences;
  return write_preferences_store(app.preferences);
}

// A copy handed to the store (which keeps what it is given), in fresh pages
// advised for huge pages: the texts run to tens of megabytes.
std::string handed_copy(const std::string& text) {
  std::string copy;
  copy.reserve(text.size());
  advise_huge_pages(copy.data(), text.size());
  copy.append(text);
  return copy;
}

// The library's text as the cache last wrote it, written again only when the
// library changed. Written into a buffer kept between saves, which spares
// the UI thread the fresh pages of a new one.
Result<const std::string*> current_library_text(const StudioApp& app) {
  SavedStateCache& cache = app.saved_state_cache;
  if (cache.library_writes == 0 || !app.library_store_cache.matches(app.library)) {
    cache.library_text.clear();
    static std::uint64_t writes = 0;
    auto written = app.library_store_cache.write(app.library, cache.library_text);
    if (!written) {
      cache.library_writes = 0;
      return fail(written.error());
    }
    cache.library_writes = ++writes;
  }
  return &cache.library_text;
}

bool any_pending_edit(const Library& library) {
  for (const Photo& photo : library.photos) {
    if (history_step_pending(photo.history, photo.edits)) return true;
  }
  return false;
}

Result<std::string> session_text(const StudioApp& app) {
  SavedStateCache& cache = app.saved_state_cache;
  if (any_pending_edit(app.library)) {
    // Rare: an edit still held by the pointer. The snapshot records it as a
    // step in a copy, whose text differs from the library key's.
    cache.session.reset();
    return write_session_store(SessionState{snapshot_workspace(app), app.project_path});
  }
  // Without pending edits the snapshot's library is the live one (every road
  // that adds steps keeps the library within its step budget), so the
  // session holds the library key's text.
  QUORL_TRY(library, current_library_text(app));
  WorkspaceState rest;
  for (const Photo& photo : app.library.photos) {
    if (app.library.selection.contains(photo.id)) rest.selection.push_back(photo.path);
  }
  rest.ui = snapshot_workspace_ui(app);
  serial::NotationWriter writer;
  auto members = writer.begin_record();
  if (members) {
    writer.field("selection");
    members =
        serial::Codec<std::vector<std::filesystem::path>>::write_notation(writer, rest.selection);
  }
  if (members) {
    writer.field("presets");
    members = serial::Codec<std::vector<Preset>>::write_notation(writer, app.presets);
  }
  if (members) {
    writer.field("ui");
    members = serial::Codec<UiState>::write_notation(writer, rest.ui);
  }
  if (!members) return fail(members.error().message);
  writer.end_record();
  // "(selection:...)" follows the library inside the workspace record.
  const std::string tail = writer.take();
  std::string workspace;
  workspace.reserve(library->size() + tail.size() + 16);
  advise_huge_pages(workspace.data(), library->size());
  workspace.append("(library:").append(*library).append(",").append(tail, 1);
  QUORL_TRY(text, write_session_text(workspace, app.project_path));
  cache.session = SavedStateCache::Session{cache.library_writes, app.library.selection, app.presets,
                                           rest.ui, app.project_path};
  return text;
}

Result<std::string> library_text(const StudioApp& app) {
  QUORL_TRY(library, current_library_text(app));
  app.saved_state_cache.library_key_write = app.saved_state_cache.library_writes;
  return handed_copy(*library);
}

Result<std::string> presets_text(const StudioApp& app) {
  QUORL_TRY(text, stored_presets_text(app.presets));
  app.saved_state_cache.presets = app.presets;
  return text;
}

bool same_presets(const std::vector<Preset>& a, const std::vector<Preset>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), presets_equal);
}

bool unchanged_since_last_save(const StudioApp& app, std::string_view key) {
  const SavedStateCache& cache = app.saved_state_cache;
  if (key == PREFERENCES_KEY) return cache.preferences && *cache.preferences == app.preferences;
  if (key == PRESETS_KEY) return cache.presets && same_presets(*cache.presets, app.presets);
  const bool library_same =
      cache.library_writes != 0 && app.library_store_cache.matches(app.library);
  if (key == LIBRARY_KEY) return library_same && cache.library_key_write == cache.library_writes;
  if (key == SESSION_KEY) {
    return cache.session && library_same && cache.session->library_write == cache.library_writes &&
           cache.session->selection == app.library.selection &&
           cache.session->project_path == app.project_path &&
           cache.session->ui == snapshot_workspace_ui(app) &&
           same_presets(cache.session->presets, app.presets) && !any_pending_edit(app.library);
  }
  return false;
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
      return fail("path contains invalid UTF-8 characters");
    }
    serial::NotationWriter path;
    path.string_value(native);
    text += "Some(" + path.take() + ")";
  }
  text += ")";
  return text;
}

const SavedTextWriters& saved_text_writers() {
  static const SavedTextWriters writers{preferences_text, session_text, library_text, presets_text,
                                        unchanged_since_last_save};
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
    if (writers.unchanged && !app.held_texts.is_held(key) && writers.unchanged(app, key)) continue;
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
