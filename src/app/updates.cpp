/*
 * Drives the update state held in StudioApp from the UI side. Requests go out through
 * send_update_request, and the worker's answer comes back later as an UpdateEvent that
 * apply_update_event turns into state, a status line and perhaps an open window. A check yields
 * available_release, a download of it yields pending_install, and a later check can drop that
 * installer again. Both request starters return early while the worker is busy.
 */
#include "app/updates.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quorl {
namespace {

constexpr double MIB = 1024.0 * 1024.0;

// One decimal, without a unit: 1572864 bytes gives "1.5".
std::string mib_text(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / MIB);
  return text;
}

bool worker_busy(const StudioApp& app) { return app.update_worker && app.update_worker->busy; }

}  // namespace

void start_update_check(StudioApp& app, MonotonicClock::time_point now) {
  if (!app.update_worker || app.update_worker->busy) return;
  // Set before the verification test, so a build without verification also waits a full interval
  // instead of coming back here each frame.
  app.next_update_check = now + UPDATE_CHECK_INTERVAL;
  if (!app.update_verification) {
    app.update_message = "Update verification is not configured in this development build.";
    return;
  }
  app.update_downloading = false;
  app.update_message = "Checking " + app.update_host + "…";
  if (auto sent = send_update_request(*app.update_worker, UpdateRequest{UpdateRequest::Check{}});
      !sent) {
    app.update_message = sent.error();
  }
}

std::optional<std::chrono::milliseconds> run_automatic_update_check(
    StudioApp& app, MonotonicClock::time_point now) {
  if (app.benchmark || !app.preferences.automatic_update_checks) return std::nullopt;
  if (now < app.next_update_check) {
    // Rounded up, so the wake-up does not come a moment too early and sleep again.
    return std::chrono::ceil<std::chrono::milliseconds>(app.next_update_check - now);
  }
  // The due time stays as it is, so the check starts on a later call once the worker is idle.
  if (worker_busy(app)) return std::nullopt;
  // Cleared before the request goes out, because apply_update_event reads it to decide whether the
  // answer may open the window.
  app.update_check_manual = false;
  start_update_check(app, now);
  return std::nullopt;
}

void apply_update_event(StudioApp& app, UpdateEvent event) {
  if (auto* check = std::get_if<UpdateEvent::CheckFinished>(&event.value)) {
    if (!check->outcome) {
      app.update_message = check->outcome.error();
      app.updates_window_open = app.updates_window_open || app.update_check_manual;
      return;
    }
    // The outer test was for failure; this inner one is for a successful check that found no
    // release to offer.
    if (!*check->outcome) {
      app.available_release.reset();
      app.pending_install.reset();
      app.update_message = "You are up to date.";
      return;
    }
    Release release = std::move(**check->outcome);
    // An installer already verified for this same release is kept, so a repeated check does not
    // force another download.
    if (app.pending_install && app.pending_install->release != release) {
      app.pending_install.reset();
    }
    // Reads release.build, so it has to come before the move below.
    app.updates_window_open = app.updates_window_open || app.update_check_manual ||
                              release.build != app.preferences.skipped_update_build;
    app.available_release = std::move(release);
    app.update_message = "A new Quorl version is available.";
    return;
  }
  auto& download = std::get<UpdateEvent::DownloadFinished>(event.value);
  app.update_downloading = false;
  app.updates_window_open = true;
  if (!download.outcome) {
    app.update_message = download.outcome.error();
    return;
  }
  // The earlier installer's file goes before the new one takes its place.
  app.pending_install.reset();
  app.pending_install = std::move(*download.outcome);
  app.update_message = "Installer verified. Ready to install.";
}

void start_update_download(StudioApp& app) {
  if (!app.available_release || !app.update_worker || app.update_worker->busy) return;
  app.update_message = "Downloading the signed release…";
  if (auto sent = send_update_request(
          *app.update_worker, UpdateRequest{UpdateRequest::Download{*app.available_release}});
      !sent) {
    app.update_message = sent.error();
    return;
  }
  // Set only once the request was accepted; a failed send leaves no download showing.
  app.update_downloading = true;
}

void cancel_update_download(StudioApp& app) {
  // Relaxed order is enough, as the flag publishes no other data.
  if (app.update_worker) app.update_worker->cancel->store(true, std::memory_order_relaxed);
}

void skip_available_release(StudioApp& app) {
  if (!app.available_release) return;
  app.preferences.skipped_update_build = app.available_release->build;
  app.pending_install.reset();
}

bool update_install_allowed(const StudioApp& app, bool widget_dragged) {
  const bool export_running = app.export_worker && app.export_worker->busy;
  const bool project_running = app.project_worker && app.project_worker->busy;
  const bool preset_running = app.preset_worker && app.preset_worker->busy;
  return !export_running && !project_running && !preset_running && !app.crop_tool_active &&
         app.crop_drag.kind == CropDragKind::None && !widget_dragged;
}

DownloadProgress download_progress(std::uint64_t downloaded, std::uint64_t size) {
  // A zero size counts as complete, which avoids dividing by zero. 5 MiB of 20 MiB gives 0.25 and
  // "5.0 / 20.0 MB".
  const float fraction =
      size == 0 ? 1.0f : std::min(1.0f, float(downloaded) / float(size));
  return {fraction, mib_text(double(downloaded)) + " / " + mib_text(double(size)) + " MB"};
}

std::string release_published_text(const Release& release) {
  return "Published " + release.published_at + " · " + mib_text(double(release.size)) + " MB";
}

}  // namespace quorl
