// The editor's one application object, its construction, its hooks and the
// per-frame body.
//
// Threads: everything here runs on the UI thread inside the window shell's
// hooks. Ownership: the shell owns the StudioApp (through StudioShellApp);
// the StudioApp owns every field exclusively. The develop engine is not owned
// here: it lives in the renderer's shared callback resources.
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/held_texts.h"
#include "app/launch_options.h"
#include "app/notice_text.h"
#include "app/saved_state.h"
#include "automation/bridge/bridge.h"
#include "base/repaint.h"
#include "base/result.h"
#include "export/worker/export_worker.h"
#include "grading/grading.h"
#include "journal/journal.h"
#include "library/library.h"
#include "library/library_serial.h"
#include "media/media.h"
#include "media_worker/media_worker.h"
#include "platform/dialogs/dialogs.h"
#include "preferences/preferences.h"
#include "presets/presets.h"
#include "presets/worker/preset_worker.h"
#include "project/worker/project_worker.h"
#include "updater/updater.h"
#include "workspace/workspace.h"
#include "shell/shell.h"
#include "storage/storage.h"

namespace quorl {

using MonotonicClock = std::chrono::steady_clock;

inline constexpr std::size_t FRAME_HISTORY_LEN = 240;
inline constexpr std::size_t MAX_BRIDGE_REQUESTS_PER_FRAME = 2;
inline constexpr auto AUTOSAVE_INTERVAL = std::chrono::seconds(5);
inline constexpr auto FIRST_UPDATE_CHECK_DELAY = std::chrono::seconds(4);
inline constexpr auto UPDATE_CHECK_INTERVAL = std::chrono::seconds(21600);
inline constexpr const char* DEFAULT_BENCHMARK_OUTPUT = "bench-results/session.csv";

// The image view's transform.
struct ViewTransform {
  float scale = 1.0f;
  std::array<float, 2> pan = {0.0f, 0.0f};
  bool auto_fit = true;
  bool operator==(const ViewTransform&) const = default;
};

enum class PickerMode : std::uint8_t { Neutral, FilmBase, None };

// The active colour sampler: the photo it started on, the view that was live
// then and its mode.
struct ReturnView {
  PhotoId photo = 0;
  ViewTransform view;
  PickerMode mode = PickerMode::None;
};

// A screen rectangle in points; the empty rectangle has its minimum at plus
// infinity and its maximum at minus infinity.
struct ScreenRect {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
  bool empty() const { return !(min_x < max_x && min_y < max_y); }
};

// The crop overlay's drag: what a primary press on the photo grabbed, where
// (fractions of the photo's screen rectangle) and the crop at that moment,
// from which every frame of the drag recomputes the crop.
enum class CropDragKind : std::uint8_t { Move, Resize, New, Rotate, None };
struct CropDrag {
  CropDragKind kind = CropDragKind::None;
  std::uint8_t corner = 0;  // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
  std::array<float, 2> press = {0.0f, 0.0f};
  Crop crop_at_press;
};

inline constexpr std::size_t SAVE_PRESET_INCLUDE_GROUPS = 9;
inline constexpr std::size_t SAVE_PRESET_GEOMETRY_GROUP = 6;  // "Crop / orientation"

struct SavePresetDialog {
  std::string name;
  bool open = false;
  std::array<bool, SAVE_PRESET_INCLUDE_GROUPS> include = {true, true, true, true, true,
                                                          true, false, true, true};
  std::optional<std::string> error;  // the last refusal, shown in the dialog
};

// The curve editor's drag of one point: where the pointer was pressed and the
// point's position then; every frame places the point from the whole travel
// since the press.
struct CurveDrag {
  std::size_t index = 0;
  std::array<float, 2> origin = {0.0f, 0.0f};
  CurvePoint start;
};

// The curve editor's state, shared by the inline and the larger editor.
struct CurveEditState {
  std::optional<std::size_t> selected;  // a point of the current channel's curve
  std::optional<CurveDrag> drag;
  // The plot of the editor drawn last; the parameter card keeps its scroll
  // area still while the pointer works there.
  std::optional<ScreenRect> plot_rect;
};

// The tabs of the preferences window.
enum class SettingsTab : std::uint8_t { Shortcuts, Interface };

// The shortcut slot (0 the main, 1 the alternate) waiting for a key press.
struct ShortcutCapture {
  Action action = Action::Import;
  std::size_t slot = 0;
  bool operator==(const ShortcutCapture&) const = default;
};

// One frame's figures of a benchmark run, in milliseconds.
struct BenchmarkSample {
  std::optional<double> latest_delayed_gpu_ms;  // none until the GPU reported a time
  double cadence_ms = 0.0;                      // since the previous frame's start
  double ui_cpu_ms = 0.0;                       // the previous frame's body
  double prepare_cpu_ms = 0.0;                  // the engine's last prepare
  std::uint64_t texture_upload_count = 0;
};

struct BenchmarkRun {
  std::filesystem::path output;
  std::vector<BenchmarkSample> samples;
  std::optional<MonotonicClock::time_point> start;  // the first frame with the photo ready
  double duration_seconds = 0.0;
  // The settings of every photo the animation wrote to, as they were before
  // its first write: put back when the run ends, so none of it is an edit.
  std::map<PhotoId, Adjustments> settings_before;
};

// A saved record that the last save could not write, as the user reads it
// ("the library") and why.
struct UnsavedKey {
  std::string what;
  std::string reason;
};
// The name under which the storage's own failed writes join `unsaved_keys`.
inline constexpr const char* STORAGE_WRITE = "storage";

// The question of a close whose last save failed with `error`; `try_again`
// is set by the button the user chose (the first). With `library_lost` the
// storage holds nothing of this window's library, and the first button
// keeps the window open instead, so that the library can be saved as a
// project.
struct UnsavedCloseQuestion {
  std::string error;
  std::optional<bool> try_again;
  bool library_lost = false;
};

// A close asked for while a project save runs, waiting for that save
// (app/hooks.h): `stopping` once the user chose to stop it, `close` once
// the save has ended (true: the window closes now; false: the close is
// taken back).
struct SaveCloseWait {
  bool stopping = false;
  std::optional<bool> close;
};

// Names of the standing notices, in the order they are shown.
inline constexpr const char* STANDING_SAVE_FAILURE = "1-save";
inline constexpr const char* STANDING_NOT_OWNER = "2-owner";
inline constexpr const char* STANDING_BENCHMARK = "3-benchmark";
inline constexpr const char* STANDING_KEPT_ASIDE = "4-aside";

// Each photo's settings, flag and rating by id, and the preset list, as a
// project save wrote them or an open read them.
struct SavedWork {
  struct PhotoMark {
    Adjustments edits;
    Flag flag = Flag::None;
    std::uint8_t rating = 0;
  };
  std::unordered_map<PhotoId, PhotoMark> photos;
  std::vector<Preset> presets;
};

// A project the worker opened, waiting for the user to let it replace a
// workspace that holds work no saved project has.
struct OpenedProject {
  std::filesystem::path path;  // the folder as the dialog gave it
  std::unique_ptr<WorkspaceState> workspace;
};

// A photo exported alone whose name, as the editor completed it with the
// format's extension, is taken: the window asks whether to write over that
// file, and the job waits here for the answer.
struct ExportReplaceQuestion {
  std::filesystem::path path;
  ExportJob job;
};

// A project save the worker held back (ProjectEvent::Asked) until the user
// says whether it may replace another project or go into a folder that a
// save did not finish; what it would save waits here with it.
struct ProjectSaveQuestion {
  ProjectEvent::Asked::About about = ProjectEvent::Asked::About::OtherProject;
  std::filesystem::path path;
  std::size_t photos = 0;  // the other project's
  std::unique_ptr<WorkspaceState> workspace;
  SavedWork work;
};

struct StudioApp {
  // ---- Workspace content
  Library library;
  std::string workspace_id;  // 48 lower-case hexadecimal characters
  std::optional<std::filesystem::path> project_path;
  // What the last project save or open of this run left in the project at
  // `project_path`; absent when no project of this run holds the workspace
  // (none was saved or opened since start-up). The save the project worker
  // runs now keeps its own until it reports back.
  std::optional<SavedWork> saved_work;
  std::optional<SavedWork> saving_work;
  // An opened project held back by "Replace the current workspace?".
  std::optional<OpenedProject> opened_project;
  // An export held back by "Replace "{file}"?".
  std::optional<ExportReplaceQuestion> export_replace;
  // A project save held back by "Replace the project …?" or "Save into …?".
  std::optional<ProjectSaveQuestion> project_save_question;
  // Saved keys whose stored text could not be read at start-up: kept aside
  // and left alone by the save hook until the user changes something.
  mutable HeldTexts held_texts;
  // What each saved key was last converted from, so that a save in which
  // nothing changed builds no text at all (app/saved_state.h). The save hook
  // only reads the app; this is its own.
  mutable SavedStateCache saved_state_cache;
  // What the last save could not write: saved keys whose text it could not
  // build, and the storage itself (STORAGE_WRITE) while its writes fail.
  // Their stored text is older than the workspace. The error notice is given
  // when one joins; the standing notice lasts while any remains.
  std::map<std::string, UnsavedKey, std::less<>> unsaved_keys;
  std::vector<Preset> presets;
  // Raised by whatever changes `presets`: the periodic save compares the
  // list with its last text, and the frame's journal checkpoint with the
  // journal's copy, only after a raise (the save before closing and an undo
  // or redo always do).
  std::uint64_t presets_revision = 0;
  std::uint64_t journal_presets_seen = 0;  // the revision the frame's checkpoint last saw
  Journal journal;  // rebuilt whenever a workspace starts or is loaded
  Preferences preferences;

  // ---- View settings (each backs one stored view-state member)
  std::string search;
  bool picks_only = false;
  std::uint8_t min_rating = 0;
  std::uint64_t develop_tab = 0;
  std::uint64_t wheel_view = 1;
  std::uint64_t wheel_selected = 0;
  std::uint64_t curve_channel = 0;
  std::uint64_t mixer_band = 0;
  std::uint64_t crop_aspect = 0;
  bool edit_selected = false;
  bool presets_visible = true;
  bool export_png = false;
  std::uint8_t jpeg_quality = 95;
  bool prepare_view = true;  // true when the library is empty after start-up
  bool prepare_grid = true;
  ViewTransform view;
  std::optional<ViewTransform> restored_view;
  std::optional<PhotoId> restored_view_photo;
  std::optional<ReturnView> return_view;
  std::optional<std::pair<std::optional<PhotoId>, ViewTransform>> focus_saved_view;
  bool focus_mode = false;

  // ---- Editing tools and panels (not stored)
  bool crop_tool_active = false;
  std::optional<std::pair<PhotoId, Crop>> crop_target;
  CropDrag crop_drag;
  // Where the image view drew the photo this frame; none without a photo.
  std::optional<ScreenRect> image_rect;
  std::vector<std::pair<PhotoId, Adjustments>> preset_undo;
  bool history_visible = true;
  bool assistant_window_open = false;
  bool export_dialog_open = false;
  bool import_requested = false;
  std::uint64_t grid_columns = 1;
  bool reveal_active = true;
  SavePresetDialog save_preset;
  std::vector<std::string> import_review_skipped;
  // The presets of a preset import waiting for review.
  std::optional<std::vector<Preset>> import_review;
  std::string shortcut_filter;
  std::optional<std::string> shortcut_message;
  std::optional<ShortcutCapture> capturing_action;
  SettingsTab settings_tab = SettingsTab::Shortcuts;
  ScreenRect central_rect;
  std::optional<ScreenRect> inspector_rect;
  MonotonicClock::time_point last_activity;
  bool inspector_revealed = false;
  bool inspector_pinned = false;
  bool curves_expanded = false;
  CurveEditState curve_edit;
  // The parameter card's wheel is held back for a scroll gesture that began
  // over the curve plot, until the gesture ends.
  bool parameter_scroll_latched = false;
  bool looks_tab = false;  // the left card's Develop tab: History (false) or Looks
  std::string preset_search;
  std::optional<std::size_t> selected_preset;  // index into presets
  std::optional<Preset> copied_grade;       // "Copy grade"; memory only
  bool settings_open = false;
  bool updates_window_open = false;
  bool compare_held = false;
  std::map<PhotoId, ScreenRect> tile_rects;
  bool export_selected = true;
  bool continuous_frames = false;
  bool fullscreen_applied = false;

  // ---- Editor bridge (not stored)
  std::optional<automation::BridgeHandle> bridge;  // absent: the bridge is off
  // The frame step that serves the bridge's requests. It lives with the
  // assistant tools, a layer above the application, so whoever starts the
  // bridge installs it beside the handle.
  void (*serve_bridge)(StudioApp&) = nullptr;
  // A pointer button held or a text field focused, as the toolkit reported
  // it to this frame: a manual edit is under way, and the assistant's editing
  // tools wait for it to end.
  bool manual_edit_in_progress = false;

  // ---- Workers (not stored). Started by new_studio_app; absent only in an
  // application built without them (default_studio_app, for tests).
  std::optional<UpdateWorker> update_worker;
  std::optional<MediaWorker> media_worker;
  std::optional<PresetWorker> preset_worker;
  std::optional<ExportWorker> export_worker;
  std::optional<ProjectWorker> project_worker;
  // Wakes the window from any thread; handed to the workers and the bridge.
  std::shared_ptr<RepaintHook> ctx;

  // ---- Caches and media bookkeeping (not stored)
  PreviewCache preview_cache;
  // What the media worker last reported of each photo's preview; kept when
  // the pixels are evicted, so the sizes stay known.
  std::unordered_map<PhotoId, PreviewInfo> photo_media;
  ThumbnailCache thumbnail_cache;
  ThumbnailCache mono_thumbnail_cache;
  // The last failed load of each photo's preview: the photo is not loaded
  // again until it is reloaded or "Retry loading" drops the entry.
  std::map<PhotoId, std::string> load_failures;
  // Kept apart from load_failures: a failed thumbnail load (or a thumbnail
  // texture the window could not make) marks the tile, never the preview.
  std::map<PhotoId, std::string> thumbnail_failures;
  std::vector<PhotoId> thumbnail_requests;
  std::vector<std::filesystem::path> stale_sources;
  std::optional<PhotoId> gpu_upload_photo;
  std::optional<PhotoId> gpu_ready_photo;
  std::optional<PhotoId> deferred_preview_load;
  bool discard_media_event = false;

  // ---- History bookkeeping (not stored)
  std::unordered_map<PhotoId, Adjustments> edit_baselines;
  std::optional<std::string> pending_history_label;

  // ---- Update state (not stored)
  std::string update_message;  // the updates window's status line
  bool update_downloading = false;
  bool update_check_manual = false;
  // What the check tells the user about the update server, from the worker's
  // configuration: its host name, and whether the build can verify releases.
  std::string update_host;
  bool update_verification = false;
  // The release the last successful check offered, and the installer the
  // worker downloaded and verified (dropping it deletes its file).
  std::optional<Release> available_release;
  std::optional<DownloadedInstaller> pending_install;
  MonotonicClock::time_point next_update_check;
  bool frame_seen = false;
  bool install_requested = false;

  // ---- Notices (not stored)
  NoticeText error;
  NoticeText status;
  // The photos an export refused because their sources changed after their
  // previews were loaded. While the error that says so (set with the stamp
  // `changed_sources_error`) is the one shown, the notice offers to reload
  // them.
  std::vector<PhotoId> changed_sources;
  std::uint64_t changed_sources_error = 0;
  // The sources of the export last started, in the order of its jobs.
  std::vector<std::filesystem::path> export_sources;
  // Texts in view for as long as what they tell lasts, whichever notice is
  // set meanwhile, each under the name of what raised it (STANDING_*), shown
  // in the order of those names above the error or status.
  std::map<std::string, std::string, std::less<>> standing_notices;
  // A close whose last save failed, while its question is up in the window;
  // the answer is taken after the frame (StudioShellApp).
  std::optional<UnsavedCloseQuestion> unsaved_close;
  // A close held while a project save runs, shown in the window with the
  // save's progress; the answer is taken after the frame (StudioShellApp).
  std::optional<SaveCloseWait> save_close;
  // Nobody sees the window (a virtual display): a close whose last save
  // failed goes without saving at once, for its question could never be
  // answered.
  bool window_unseen = false;
  // Who writes the storage, as the standing notice last told it.
  storage::Ownership told_ownership = storage::Ownership::Unclaimed;

  // ---- Timing (not stored)
  MonotonicClock::time_point last_frame;
  std::deque<double> frame_intervals;
  double ui_cpu_ms = 0.0;

  // ---- Benchmark (not stored)
  std::optional<BenchmarkRun> benchmark;
  bool persist_state = true;  // false for the whole life of a benchmark session

  // ---- GPU facts (not stored)
  std::uint32_t max_texture_side = 0;
  bool target_is_srgb = false;
  std::string gpu_description;  // "{adapter} · {back end}"
};

// A StudioApp at its construction defaults, as of `now` (the first frame
// interval and the first update check are measured from it).
StudioApp default_studio_app(MonotonicClock::time_point now);

// The library under "quorl.library.v1", repaired; empty when it is missing
// or cannot be read, in which case `held` keeps the unreadable text.
Library restore_stored_library(storage::TextStore& store, HeldTexts& held);

// What construction hands the workers besides the window's context; tests
// script the file dialogs and point the updater elsewhere.
struct StudioServices {
  std::shared_ptr<FileDialogs> dialogs;  // null: the desktop dialogs
  UpdateConfig update;                   // the shipped update server and key
  // Nobody sees the window (StudioApp::window_unseen).
  bool window_unseen = false;
};

// The host name in an update server's address ("https://host:port/path").
std::string update_server_host(std::string_view base_url);

// Builds the application object inside the shell's creation context: the
// theme, the develop engine, the stored workspace, the --image photo, the
// preferences, presets and workers, the benchmark run, then the journal.
// Fails without a GPU render state, or with the text of a worker that cannot
// start. The launch options are moved in.
Result<std::unique_ptr<StudioApp>> new_studio_app(shell::CreationContext& context,
                                                  LaunchOptions options,
                                                  StudioServices services = {});

// The state of one import into a library: the path keys of its photos and
// the next id, max(next_id, largest id + 1). The photos held when the import
// began are known by the hash of their key and their index, so that keying a
// full library costs no copy of every key; it stays valid while the library
// only grows by add_photo_path.
struct PhotoImport {
  std::vector<std::pair<std::size_t, std::size_t>> held;  // (key hash, index), sorted
  std::unordered_set<std::string> added;                  // keys of the photos added since
  PhotoId next_id = 1;
  // Supported photos refused because the saved library could not hold their
  // path (it is not valid Unicode text), absolute, in the order given.
  std::vector<std::filesystem::path> unstorable;
};
PhotoImport begin_photo_import(const Library& library);

// Adds the photo at `path` as the import rule says: made absolute (unchanged
// when that fails), at most 10000 photos, a supported extension, a path the
// saved library can hold (else it is noted in `import.unstorable`) and no
// photo with the same path key; default settings, an "Original" history,
// revision 0, the import's next id (the library's next_id moves past it).
// Returns the new photo's id, or nothing when skipped.
std::optional<PhotoId> add_photo_path(Library& library, PhotoImport& import,
                                      const std::filesystem::path& path);

// The error notice for the photos an import refused for their paths, each
// named; nothing when there were none.
std::optional<std::string> unstorable_photos_notice(const PhotoImport& import);

// A workspace identifier: 48 lower-case hexadecimal characters from 24
// random bytes, made as the bridge makes its keys.
std::string random_hex_key();

// Replaces the workspace part of the application (library, selection,
// presets, view settings, caches and tool state) with a workspace that has
// passed validate_workspace; a new workspace id, no notice of error.
void load_workspace(StudioApp& app, WorkspaceState workspace);

// The workspace as it would be saved: a copy of the library with every
// pending edit recorded as a step, the selected paths in library order, the
// presets and the view settings (the view from before focus mode or a
// sampler, or a restored view not yet applied). Changes nothing.
WorkspaceState snapshot_workspace(const StudioApp& app);

// The view settings a snapshot persists, with the view transform it takes
// (the view from before focus mode or a sampler, or a restored view not yet
// applied).
UiState snapshot_workspace_ui(const StudioApp& app);

}  // namespace quorl
