// The editor's converters of its four saved values, over the parts kept in
// the SavedStateCache (app/saved_state.h).
#include <algorithm>
#include <cstring>

#include "app/hooks.h"
#include "presets/preset_serial.h"
#include "serial/notation.h"
#include "serial/utf8.h"
#include "workspace/workspace.h"

namespace quorl {
namespace {

// "None" or "Some(\"path\")".
Result<std::string> project_path_text(const std::optional<std::filesystem::path>& project_path) {
  if (!project_path) return std::string("None");
  const std::string& native = project_path->native();
  if (!serial::is_valid_utf8(native)) return fail("path contains invalid UTF-8 characters");
  serial::NotationWriter path;
  path.string_value(native);
  return "Some(" + path.take() + ")";
}

// The same stored text: byte equality of the settings, since 0 and -0 are
// equal values written differently.
bool same_stored_presets(const std::vector<Preset>& a, const std::vector<Preset>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Preset& x, const Preset& y) {
    return x.name == y.name && std::memcmp(&x.settings, &y.settings, sizeof(Adjustments)) == 0 &&
           x.included == y.included && x.notes == y.notes;
  });
}

template <class T>
std::optional<std::string> notation_text(const T& value) {
  auto text = serial::write_notation_text(value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

ComposedText::Piece shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

void prepare_parts(const StudioApp& app, SaveCheck check) {
  SavedStateCache& cache = app.saved_state_cache;
  cache.failure.clear();
  auto note = [&cache](const std::string& reason) {
    if (cache.failure.empty()) cache.failure = reason;
  };
  cache.preferences_text = write_preferences_store(app.preferences);
  cache.ui_text = notation_text(snapshot_workspace_ui(app));
  if (!cache.ui_text) note("the view settings could not be converted");
  auto project = project_path_text(app.project_path);
  cache.project_text = project ? std::optional<std::string>(std::move(*project)) : std::nullopt;
  if (!project) note(project.error());

  auto refreshed = cache.library.refresh(app.library, check == SaveCheck::Everything
                                                          ? LibraryTextCache::Check::Texts
                                                          : LibraryTextCache::Check::Stamps);
  cache.library_ok = refreshed.has_value();
  cache.library_failure = refreshed ? std::string() : refreshed.error();
  note(cache.library_failure);
  if (refreshed && *refreshed) ++cache.library_version;

  // Comparing a thousand presets walks every included set: only after a
  // change was announced, or when nothing may be missed.
  const bool look = !cache.presets_text || check == SaveCheck::Everything ||
                    cache.presets_seen != app.presets_revision;
  cache.presets_seen = app.presets_revision;
  if (look && (!cache.presets_text || !same_stored_presets(cache.presets, app.presets))) {
    auto text = stored_presets_text(app.presets);
    cache.presets_text = text ? shared(std::move(*text)) : nullptr;
    if (text) {
      cache.presets = app.presets;
      ++cache.presets_version;
    } else {
      cache.presets_failure = text.error();
    }
  }
  if (!cache.presets_text) note(cache.presets_failure);

  // The selected paths in library order: they move with the selection and
  // with the photos' order and paths.
  if (cache.library_ok &&
      (!cache.selection_text || cache.selection != app.library.selection ||
       cache.selection_layout != cache.library.layout_version())) {
    std::vector<std::filesystem::path> paths;
    for (const Photo& photo : app.library.photos) {
      if (app.library.selection.contains(photo.id)) paths.push_back(photo.path);
    }
    auto text = serial::write_notation_text(paths);
    cache.selection_text = text ? shared(std::move(*text)) : nullptr;
    if (text) {
      cache.selection = app.library.selection;
      cache.selection_layout = cache.library.layout_version();
      ++cache.selection_version;
    } else {
      note(text.error().render());
    }
  }
}

std::optional<SavedStateCache::SessionParts> session_parts(const SavedStateCache& cache) {
  if (!cache.library_ok || !cache.presets_text || !cache.selection_text || !cache.ui_text ||
      !cache.project_text) {
    return std::nullopt;
  }
  return SavedStateCache::SessionParts{cache.library_version, cache.presets_version,
                                       cache.selection_version, *cache.ui_text,
                                       *cache.project_text};
}

bool unchanged_since_last_save(const StudioApp& app, std::string_view key) {
  const SavedStateCache& cache = app.saved_state_cache;
  if (key == PREFERENCES_KEY) return cache.preferences_written == cache.preferences_text;
  if (key == LIBRARY_KEY) return cache.library_ok && cache.library_written == cache.library_version;
  if (key == PRESETS_KEY) return cache.presets_text && cache.presets_written == cache.presets_version;
  if (key == SESSION_KEY) {
    // A pending edit is recorded as a step of its own time: every save
    // writes the session anew while one waits.
    const auto parts = session_parts(cache);
    return parts && !cache.library.has_pending() && cache.session_written == parts;
  }
  return false;
}

Result<ComposedText> preferences_text(const StudioApp& app) {
  SavedStateCache& cache = app.saved_state_cache;
  cache.preferences_written = cache.preferences_text;
  return ComposedText(cache.preferences_text);
}

// The session's text with the given text of its view settings.
Result<ComposedText> compose_session(const StudioApp& app, const std::string& ui) {
  SavedStateCache& cache = app.saved_state_cache;
  const auto parts = session_parts(cache);
  if (!parts) {
    return fail(cache.failure.empty() ? "the workspace could not be converted" : cache.failure);
  }
  // The snapshot's library: the live one with its pending edits recorded.
  QUORL_TRY(library, cache.library.committed_text(app.library));
  ComposedText text("(workspace:(library:");
  text.append(library);
  text.append(",selection:").append(cache.selection_text);
  text.append(",presets:").append(cache.presets_text);
  text.append(",ui:" + ui + "),project_path:" + parts->project + ")");
  return text;
}

Result<ComposedText> session_text(const StudioApp& app) {
  SavedStateCache& cache = app.saved_state_cache;
  QUORL_TRY(text, compose_session(app, cache.ui_text.value_or("")));
  cache.session_written = session_parts(cache);
  return text;
}

// While the view fits the photo, its scale and pan are the editor's own
// work, redone whenever the photo or the window changes: a held session
// compares its view without them.
std::optional<std::string> held_form(const StudioApp& app, std::string_view key) {
  if (key != SESSION_KEY) return std::nullopt;
  UiState ui = snapshot_workspace_ui(app);
  if (ui.auto_fit) {
    ui.scale = 1.0f;
    ui.pan = {0.0f, 0.0f};
  }
  auto ui_text = notation_text(ui);
  if (!ui_text) return std::nullopt;
  auto text = compose_session(app, *ui_text);
  if (!text) return std::nullopt;
  return text->str();
}

Result<ComposedText> library_text(const StudioApp& app) {
  SavedStateCache& cache = app.saved_state_cache;
  if (!cache.library_ok) return fail(cache.library_failure);
  cache.library_written = cache.library_version;
  return cache.library.text();
}

Result<ComposedText> presets_text(const StudioApp& app) {
  SavedStateCache& cache = app.saved_state_cache;
  if (!cache.presets_text) return fail(cache.presets_failure);
  cache.presets_written = cache.presets_version;
  return ComposedText().append(cache.presets_text);
}

}  // namespace

Result<std::string> write_session_text(std::string_view workspace_text,
                                       const std::optional<std::filesystem::path>& project_path) {
  QUORL_TRY(project, project_path_text(project_path));
  std::string text = "(workspace:";
  text += workspace_text;
  text += ",project_path:" + project + ")";
  return text;
}

const SavedTextWriters& saved_text_writers() {
  static const SavedTextWriters writers{preferences_text, session_text,
                                        library_text,     presets_text,
                                        unchanged_since_last_save, prepare_parts,
                                        held_form};
  return writers;
}

}  // namespace quorl
