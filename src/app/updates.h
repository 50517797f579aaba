// The editor's side of the self-updater: starting a check (by the user or
// every six hours), what each answer of the "quorl-updates" worker does to
// the update state and the updates window, and the window's own commands
// (download, cancel, skip) with the rule that says when installing is safe.
// The install itself runs after the frame (app/hooks.h).
//
// UI thread only. The worker is reached only through its request function,
// its poll and the two atomics it shares (downloaded bytes, cancel).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/studio_app.h"
#include "updater/updater.h"

namespace quorl {

inline constexpr const char* INSTALLED_VERSION_TEXT = "0.1.0+build.4";

// Starts a manifest check unless a request is in flight (then nothing
// changes, not even the next automatic time). The next automatic check
// moves six hours ahead; without the release key no request is sent and the
// status says verification is not configured, else it reads "Checking
// {host}…" (or the send's failure).
void start_update_check(StudioApp& app, MonotonicClock::time_point now = MonotonicClock::now());

// Each frame (never in a benchmark run, never with automatic checks off):
// a due check starts once the worker is idle, as an automatic one; before
// it is due, the wait until then, for a repaint.
std::optional<std::chrono::milliseconds> run_automatic_update_check(StudioApp& app,
                                                                    MonotonicClock::time_point now);

// One answer of the worker: the offered release, the verified installer
// (an earlier one, or one for another release, is deleted), the status line,
// and whether the updates window opens (never closed here).
void apply_update_event(StudioApp& app, UpdateEvent event);

// "Download and verify": a download of the offered release; nothing while a
// request is in flight or without a release.
void start_update_download(StudioApp& app);

// "Cancel download": the worker stops the download in hand.
void cancel_update_download(StudioApp& app);

// "Skip this version": no window for this build again unless asked for; a
// verified installer is deleted; the offered release stays.
void skip_available_release(StudioApp& app);

// Whether "Install update…" may run now: no preset file operation, export
// or project operation running, the crop tool closed, no crop handle and no
// widget being dragged.
bool update_install_allowed(const StudioApp& app, bool widget_dragged);

// The download bar: the part written (at most the whole) and its text
// "{:.1} / {:.1} MB" in MiB.
struct DownloadProgress {
  float fraction = 0.0f;
  std::string text;
};
DownloadProgress download_progress(std::uint64_t downloaded, std::uint64_t size);

// "Published {date} · {:.1} MB".
std::string release_published_text(const Release& release);

}  // namespace quorl
