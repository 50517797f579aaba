#include "app/studio_app.h"

#include <algorithm>
#include <limits>

#include "app/engine_paint.h"
#include "app/hooks.h"
#include "app/theme.h"
#include "library/library_serial.h"
#include "presets/preset_serial.h"
#include "serial/utf8.h"

namespace quorl {

std::string random_hex_key() {
  // Fails only where the system has no random source at all; the editor
  // cannot identify a workspace then.
  auto key = automation::random_hex_key();
  if (!key) std::abort();
  return std::move(*key);
}

StudioApp default_studio_app(MonotonicClock::time_point now) {
  StudioApp app;
  app.workspace_id = random_hex_key();
  app.last_activity = now;
  app.last_frame = now;
  app.next_update_check = now + FIRST_UPDATE_CHECK_DELAY;
  app.preview_cache.budget = PREVIEW_CACHE_BUDGET;
  app.thumbnail_cache.budget = THUMBNAIL_CACHE_BUDGET;
  app.mono_thumbnail_cache.budget = THUMBNAIL_CACHE_BUDGET;
  app.prepare_view = app.library.photos.empty();
  return app;
}

std::string update_server_host(std::string_view base_url) {
  if (const auto scheme = base_url.find("://"); scheme != std::string_view::npos) {
    base_url.remove_prefix(scheme + 3);
  }
  base_url = base_url.substr(0, base_url.find_first_of("/?#"));
  // A port follows the last colon, unless that colon is inside an IPv6 literal.
  if (const auto colon = base_url.rfind(':');
      colon != std::string_view::npos && base_url.find(']', colon) == std::string_view::npos) {
    base_url = base_url.substr(0, colon);
  }
  return std::string(base_url);
}

namespace {

// The stored library as it stands, or why it cannot be taken so. A value
// out of range (as a newer version may write) would be repaired away and
// the repaired library saved over the user's text: such a library is held,
// kept aside and told, as a session holding it would be.
Result<Library> read_stored_library(std::string_view text) {
  QUORL_TRY(library, serial::to_result(read_library_store_text(text)));
  if (library.photos.size() > MAX_LIBRARY_PHOTOS) {
    return fail("it holds " + std::to_string(library.photos.size()) + " photos, more than the " +
                std::to_string(MAX_LIBRARY_PHOTOS) + " the editor keeps");
  }
  for (const Photo& photo : library.photos) {
    if (const auto fault = photo_fault(photo)) {
      return fail("the photo \"" + path_text(photo.path) + "\" " + std::string(*fault));
    }
  }
  return library;
}

}  // namespace

Library restore_stored_library(storage::TextStore& store, HeldTexts& held) {
  auto library = held.read(store, LIBRARY_KEY, "the stored library", read_stored_library);
  if (!library) return Library{};
  return normalize_library(std::move(*library));
}

PhotoImport begin_photo_import(const Library& library) {
  PhotoImport import;
  import.next_id = std::max<PhotoId>(library.next_id, 1);
  import.held.reserve(library.photos.size());
  for (std::size_t i = 0; i < library.photos.size(); ++i) {
    const Photo& photo = library.photos[i];
    import.held.emplace_back(std::hash<std::string>{}(photo_path_key(photo.path)), i);
    if (photo.id != std::numeric_limits<PhotoId>::max()) {
      import.next_id = std::max(import.next_id, photo.id + 1);
    }
  }
  std::sort(import.held.begin(), import.held.end());
  return import;
}

namespace {

// Whether a photo with this path key is in the library or was added by the
// import; if not, the key now counts as added.
bool claim_path_key(const Library& library, PhotoImport& import, std::string key) {
  const std::size_t hash = std::hash<std::string>{}(key);
  auto held = std::lower_bound(import.held.begin(), import.held.end(),
                               std::pair<std::size_t, std::size_t>{hash, 0});
  for (; held != import.held.end() && held->first == hash; ++held) {
    if (photo_path_key(library.photos[held->second].path) == key) return false;
  }
  return import.added.insert(std::move(key)).second;
}

}  // namespace

std::optional<PhotoId> add_photo_path(Library& library, PhotoImport& import,
                                      const std::filesystem::path& path) {
  std::filesystem::path absolute = absolute_photo_path(path);
  if (library.photos.size() >= MAX_LIBRARY_PHOTOS || !is_supported_photo(absolute)) {
    return std::nullopt;
  }
  // Every later save of the library would fail on it, and with it the
  // session: the photo and all work after it would be lost at the next start.
  if (!serial::is_valid_utf8(absolute.native())) {
    import.unstorable.push_back(std::move(absolute));
    return std::nullopt;
  }
  if (!claim_path_key(library, import, photo_path_key(absolute))) return std::nullopt;
  Photo photo;
  photo.id = import.next_id++;
  photo.path = std::move(absolute);
  reconcile_history(photo.history, photo.edits);
  library.photos.push_back(std::move(photo));
  library.next_id = import.next_id;
  return library.photos.back().id;
}

std::optional<std::string> unstorable_photos_notice(const PhotoImport& import) {
  const std::vector<std::filesystem::path>& refused = import.unstorable;
  if (refused.empty()) return std::nullopt;
  // The first few by name (their bad bytes shown as U+FFFD), then a count.
  constexpr std::size_t NAMED = 3;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < refused.size() && i < NAMED; ++i) {
    names.push_back("\"" + serial::repair_utf8(refused[i].native()) + "\"");
  }
  if (refused.size() > NAMED) names.push_back(std::to_string(refused.size() - NAMED) + " more");
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) listed += i + 1 == names.size() ? " and " : ", ";
    listed += names[i];
  }
  const bool one = refused.size() == 1;
  return "Not added: " + listed + (one ? ". Its path is" : ". Their paths are") +
         " not valid Unicode text, which the saved library cannot hold; rename " +
         (one ? "it" : "them") + " and add " + (one ? "it" : "them") + " again.";
}

namespace {

// The photo named on the command line: added as an import adds it, or else
// the library's photo at that path is shown. Either way it alone is selected.
// A path the library cannot hold becomes the error notice.
void add_launch_photo(StudioApp& app, const std::filesystem::path& given) {
  Library& library = app.library;
  PhotoImport import = begin_photo_import(library);
  std::optional<PhotoId> shown = add_photo_path(library, import, given);
  if (auto notice = unstorable_photos_notice(import)) app.error = std::move(*notice);
  if (!shown) {
    // The path as given, or as made absolute: a relative path names the
    // photo that an earlier start stored under its absolute path.
    const std::filesystem::path absolute = absolute_photo_path(given);
    for (const Photo& photo : library.photos) {
      if (photo.path == given || photo.path == absolute) {
        shown = photo.id;
        break;
      }
    }
  }
  if (!shown) return;
  const std::vector<PhotoId> ids = collect_photo_ids(library);
  select_photo(library, *shown, false, false, ids);
}

}  // namespace

Result<std::unique_ptr<StudioApp>> new_studio_app(shell::CreationContext& context,
                                                  LaunchOptions options,
                                                  StudioServices services) {
  if (context.gui) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context.gui);
    apply_theme(ImGui::GetStyle());
    ImGui::SetCurrentContext(previous);
  }
  if (!context.render || !context.render->device) {
    return fail("Quorl needs the GPU renderer, but the window was created without one");
  }
  auto app = std::make_unique<StudioApp>(default_studio_app(MonotonicClock::now()));
  const std::shared_ptr<gpu::Device>& device = context.render->device;
  app->gpu_description = device->name() + " · Vulkan";
  app->max_texture_side = device->max_texture_dimension_2d();

  // The develop engine lives in the renderer's shared callback resources.
  if (context.render->resources) {
    if (auto installed = install_engine(*context.render); !installed) {
      return fail("Cannot start the develop engine: " + installed.error());
    }
  }
  // The stored workspace: the session, else the library key. A session that
  // cannot be read or fails the workspace checks is kept aside like any
  // unreadable text, so its presets and selection are not lost.
  std::optional<SessionState> session;
  if (!options.benchmark_seconds && context.storage) {
    session = app->held_texts.read(*context.storage, SESSION_KEY, "the stored session",
                                   [](std::string_view text) -> Result<SessionState> {
                                     QUORL_TRY(read, serial::to_result(read_session_store(text)));
                                     // Told as "The stored session could not be
                                     // read: it contains …": no project is open.
                                     QUORL_CHECK(validate_workspace(read.workspace, "it"));
                                     return read;
                                   });
    // A session that will be loaded whole is repaired once, by the load.
    if (!session) {
      app->library = restore_stored_library(*context.storage, app->held_texts);
    } else {
      // The session was written while the library key was held: the user's
      // unreadable library is still there and must stay.
      app->held_texts.hold_if_still_kept(*context.storage, LIBRARY_KEY, "the stored library",
                                         read_stored_library);
      if (options.image) app->library = normalize_library(session->workspace.library);
    }
  }
  if (options.image) add_launch_photo(*app, *options.image);
  app->last_activity = MonotonicClock::now();
  app->preferences = sanitize_preferences(
      context.storage ? app->held_texts
                            .read(*context.storage, PREFERENCES_KEY, "the stored preferences",
                                  [](std::string_view text) {
                                    return serial::to_result(read_preferences_store(text));
                                  })
                            .value_or(default_preferences())
                      : default_preferences());

  // Every worker wakes the window when it has answered.
  app->ctx = context.repainter.hook();
  app->window_unseen = services.window_unseen;
  if (context.storage) {
    note_storage_ownership(*app, context.storage->ownership(), context.storage->location());
    if (const auto& aside = context.storage->kept_aside()) {
      note_storage_kept_aside(*app, *aside, context.storage->location());
    }
  }
  if (!services.dialogs) services.dialogs = make_desktop_dialogs();
  app->update_host = update_server_host(services.update.base_url);
  app->update_verification = update_verification_configured(services.update.public_key);
  QUORL_TRY(update_worker, spawn_update_worker(app->ctx, std::move(services.update)));
  app->update_worker = std::move(update_worker);
  // Whatever the preferences say: the check itself consults them.
  app->next_update_check = MonotonicClock::now() + FIRST_UPDATE_CHECK_DELAY;

  if (context.storage) {
    app->presets = app->held_texts
                       .read(*context.storage, PRESETS_KEY, "the stored presets",
                             [](std::string_view text) -> Result<std::vector<Preset>> {
                               RestoredPresets restored = restore_stored_presets(text);
                               if (restored.error) return fail(*restored.error);
                               return std::move(restored.presets);
                             })
                       .value_or(std::vector<Preset>{});
  }
  QUORL_TRY(preset_worker, spawn_preset_worker(app->ctx, services.dialogs));
  app->preset_worker = std::move(preset_worker);

  QUORL_TRY(media_worker, spawn_media_worker(app->ctx, app->max_texture_side,
                                             default_media_services(services.dialogs)));
  app->media_worker = std::move(media_worker);

  QUORL_TRY(export_worker, spawn_export_worker(app->ctx, device, services.dialogs));
  app->export_worker = std::move(export_worker);
  app->target_is_srgb = gpu::is_srgb_format(context.render->target_format);
  app->last_frame = MonotonicClock::now();

  QUORL_TRY(project_worker, spawn_project_worker(app->ctx, services.dialogs));
  app->project_worker = std::move(project_worker);

  if (options.benchmark_seconds) {
    BenchmarkRun run;
    run.output = options.benchmark_output.value_or(DEFAULT_BENCHMARK_OUTPUT);
    run.duration_seconds = *options.benchmark_seconds;
    app->benchmark = std::move(run);
    app->persist_state = false;
  }
  app->prepare_view = app->library.photos.empty();
  if (session) app->project_path = session->project_path;
  if (session && !options.image) {
    // The load starts the journal from the loaded workspace.
    load_workspace(*app, std::move(session->workspace));
  } else {
    reset_journal(app->journal, app->library, app->presets);
  }
  // Last, once the workspace is what a save would write if nothing changed.
  settle_held_texts(*app);
  return app;
}

}  // namespace quorl
