#include "app/studio_app.h"

#include "app/engine_paint.h"
#include "app/hooks.h"
#include "library/library_serial.h"
#include "presets/preset_serial.h"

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

Library restore_stored_library(storage::TextStore& store, HeldTexts& held) {
  auto library = held.read(store, LIBRARY_KEY, "the stored library", [](std::string_view text) {
    return serial::to_result(read_library_store_text(text));
  });
  if (!library) return Library{};
  return normalize_library(std::move(*library));
}

Result<std::unique_ptr<StudioApp>> new_studio_app(shell::CreationContext& context,
                                                  LaunchOptions options) {
  if (!context.render || !context.render->device) {
    return fail("Quorl needs the GPU renderer, but the window was created without one");
  }
  auto app = std::make_unique<StudioApp>(default_studio_app(MonotonicClock::now()));
  app->repaint = context.repainter.hook();
  const gpu::Device& device = *context.render->device;
  app->gpu_description = device.name() + " · Vulkan";
  app->max_texture_side = device.max_texture_dimension_2d();
  app->target_is_srgb = gpu::is_srgb_format(context.render->target_format);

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
                                     QUORL_CHECK(validate_workspace(read.workspace));
                                     return read;
                                   });
    app->library = session ? normalize_library(session->workspace.library)
                           : restore_stored_library(*context.storage, app->held_texts);
  }
  // Still to come with its subsystem: the --image photo.
  app->preferences = sanitize_preferences(
      context.storage ? app->held_texts
                            .read(*context.storage, PREFERENCES_KEY, "the stored preferences",
                                  [](std::string_view text) {
                                    return serial::to_result(read_preferences_store(text));
                                  })
                            .value_or(default_preferences())
                      : default_preferences());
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
  // Then, with their subsystems: the update, preset, media, export and
  // project workers, and resetting the journal.

  if (options.benchmark_seconds) {
    BenchmarkRun run;
    run.output = options.benchmark_output.value_or(DEFAULT_BENCHMARK_OUTPUT);
    run.duration_seconds = *options.benchmark_seconds;
    app->benchmark = std::move(run);
    app->save_enabled = false;
  }
  app->prepare_view = app->library.photos.empty();
  if (session) {
    app->project_path = session->project_path;
    if (!options.image) load_workspace(*app, std::move(session->workspace));
  }
  // Last, once the workspace is what a save would write if nothing changed.
  settle_held_texts(*app);
  return app;
}

}  // namespace quorl
