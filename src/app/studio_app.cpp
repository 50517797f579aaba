#include "app/studio_app.h"

#include <sodium.h>

#include "app/engine_paint.h"
#include "app/hooks.h"
#include "library/library_serial.h"

namespace quorl {

std::string random_hex_key() {
  // libsodium seeds itself from the system's random source; sodium_init is
  // idempotent and only fails when no such source exists.
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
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
  // Still to come with its subsystem: the stored session, read before the
  // library key.
  if (!options.benchmark_seconds && context.storage) {
    app->library = restore_stored_library(*context.storage, app->held_texts);
  }
  // Then, with their subsystems: the --image photo, the preferences, the
  // update, preset, media, export and project workers, loading the workspace
  // and resetting the journal.

  if (options.benchmark_seconds) {
    BenchmarkRun run;
    run.output = options.benchmark_output.value_or(DEFAULT_BENCHMARK_OUTPUT);
    run.duration_seconds = *options.benchmark_seconds;
    app->benchmark = std::move(run);
    app->save_enabled = false;
  }
  app->prepare_view = app->library.photos.empty();
  // Last, once the workspace is what a save would write if nothing changed.
  settle_held_texts(*app);
  return app;
}

}  // namespace quorl
