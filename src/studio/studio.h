// The editor's frame: `update_frame` runs the application's per-frame steps
// in their fixed order with the keyboard shortcuts and the layout of the
// panels between them; `update_app` is the window shell's frame hook around
// it, and `StudioShellApp` is what the shell owns.
//
// The frame sits above the panels (src/ui/*) because the layout and the
// shortcut dispatch call them; the steps that hold logic of their own live in
// the application (app/frame.h) and are tested there.
//
// UI thread only, inside the shell's hooks. The StudioShellApp owns the
// StudioApp; a Frame is only borrowed for one update. Nothing here keeps
// state between frames.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "app/engine_paint.h"
#include "app/hooks.h"
#include "app/studio_app.h"
#include "base/result.h"
#include "engine/engine.h"
#include "grading/grading.h"
#include "preferences/preferences.h"
#include "shell/shell.h"
#include "storage/storage.h"

namespace quorl {

// One frame of the editor. Never fails: every failure inside a step becomes
// a notice of the StudioApp.
void update_frame(StudioApp& app, shell::Frame& frame);

// ---- Engine preparation and the benchmark ----------------------------------------------

// What the preparation hands the rest of the frame.
struct PreparedPhoto {
  Adjustments shown;   // the active photo's settings; the defaults without one
  bool ready = false;  // the active photo's preview is the engine's current source
  EngineFigures figures;
};

// Brings the engine in line with the workspace: evicts the stale sources,
// carries out a reload once no media load or export runs, abandons an upload
// for a photo no longer active, and makes the active photo's preview current
// (a recent source at once, else a new upload from the preview cache). The
// view settles (the restored view, else a fit) when the photo becomes ready.
PreparedPhoto prepare_engine(StudioApp& app, ImageEngine& engine);
// The same with the engine from the renderer's resources, under their lock;
// without an engine nothing is ready.
PreparedPhoto prepare_engine(StudioApp& app, shell::RenderState& render);

inline constexpr double BENCHMARK_WARMUP_SECONDS = 0.5;
inline constexpr const char* BENCHMARK_REPORT_HEADER =
    "frame,cadence_ms,ui_cpu_ms,prepare_cpu_ms,latest_delayed_gpu_ms,texture_upload_count";

// The benchmark frame, once the active photo is ready: animates exposure and
// contrast from the run's start (in `prepared` and in the photo), samples the
// frame after the warm-up, and once the duration and the warm-up have passed
// writes the report and closes the window through `close`, or shows
// "Benchmark failed: {}". Either way the run then ends. `cadence_ms` is this
// frame's interval.
void run_benchmark_step(StudioApp& app, PreparedPhoto& prepared, double cadence_ms,
                        const std::function<void()>& close);

// The report's text: the header line, then one line per sample.
std::string benchmark_report_text(const std::vector<BenchmarkSample>& samples);
// Writes the report to `path`, creating its folder; the error is the
// system's text.
Result<void> write_benchmark_report(const std::filesystem::path& path,
                                    const std::vector<BenchmarkSample>& samples);

// ---- Frame layout ------------------------------------------------------------------

inline constexpr float HEADER_HEIGHT = 66.0f;
inline constexpr float STATUS_BAR_HEIGHT = 26.0f;
inline constexpr float FILMSTRIP_HEIGHT = 218.0f;
// The header's toolbar has room for every button from this content width on.
inline constexpr float WIDE_LAYOUT_WIDTH = 1200.0f;

inline constexpr float PREPARE_CARD_WIDTH = 310.0f;
inline constexpr float MIN_DEVELOP_CARD_WIDTH = 360.0f;
inline constexpr float PHOTO_ROOM = 600.0f;  // kept for the photo beside the develop card
inline constexpr float CARD_MARGIN = 16.0f;  // the cards' distance from the area's edges
inline constexpr float LEFT_CARD_ROOM = 294.0f;
inline constexpr float IMAGE_MARGIN = 24.0f;
inline constexpr float CARD_GAP = 40.0f;  // the card's width plus this is kept free right

// Focus mode's hidden inspector card.
inline constexpr float REVEAL_EDGE = 38.0f;    // the pointer this near the right edge shows it
inline constexpr float REVEAL_GROWTH = 12.0f;  // the card's rectangle grown by this is "over"
inline constexpr auto REVEAL_HOLD = std::chrono::milliseconds(650);

inline constexpr float NOTICE_WIDTH_SHARE = 0.65f;
inline constexpr float MIN_NOTICE_WIDTH = 100.0f;
inline constexpr float NOTICE_TEXT_SIZE = 11.0f;

// Where the editor's cards and photo go in the area R left by the panels.
struct EditorLayout {
  float card_width = 0.0f;
  ScreenRect card;   // the inspector card
  ScreenRect image;  // where the image view centres and fits the photo
};
EditorLayout editor_layout(const ScreenRect& r, bool prepare, bool left_card, bool focus,
                           float inspector_width);

// What focus mode's reveal looks at in one frame.
struct RevealInput {
  std::optional<ImVec2> pointer;
  // Where the frame before saw it. No frame is drawn while the pointer
  // rests, so one that rested over the card used it until it moved now.
  std::optional<ImVec2> previous_pointer;
  bool pointer_held = false;
  bool text_focused = false;
  bool popup_open = false;
  MonotonicClock::time_point now;
};
// Shows the inspector card while the pointer is at the right edge of R or
// over the card and hides it REVEAL_HOLD after the last use, unless pinned.
// Returns the wait after which the card must be hidden, while it shows.
std::optional<std::chrono::milliseconds> update_inspector_reveal(StudioApp& app,
                                                                 const ScreenRect& r,
                                                                 const ScreenRect& card,
                                                                 const RevealInput& input);

// The notice: whichever of the error (light red) and the status (grey) was
// set last, else none. An error that refuses to export changed sources
// comes with the command that mends it.
struct Notice {
  std::string_view text;
  ImU32 colour = 0;
  bool offers_reload = false;  // "Reload source photo" beside the text
};
std::optional<Notice> frame_notice(const StudioApp& app);
// What the notice area shows, top to bottom: every standing notice (light
// red), then `frame_notice` unless it repeats one of them.
std::vector<Notice> frame_notices(const StudioApp& app);
// An error is present and no status was set after it.
bool error_is_newer(const StudioApp& app);
// The notice's greatest width on an area `area_width` points wide.
float notice_width(float area_width);

// The window's panels and cards for this frame: the header, status bar and
// filmstrip outside focus mode, then the library grid, or the editor with
// its cards, the notice and the image view drawing `prepared`.
void lay_out_frame(StudioApp& app, shell::Frame& frame, const PreparedPhoto& prepared);

// The frame hook: the frame body when the frame has a GPU render state, then
// a requested update install.
void update_app(StudioApp& app, shell::Frame& frame);

class StudioShellApp : public shell::App {
 public:
  // `closed_unsaved` hears the error when the window closes without its last
  // changes saved.
  explicit StudioShellApp(std::unique_ptr<StudioApp> app,
                          std::function<void(const std::string&)> closed_unsaved = {})
      : app_(std::move(app)), closed_unsaved_(std::move(closed_unsaved)) {}
  // Before the window and its GPU device go: the export thread holds the device.
  ~StudioShellApp() override {
    if (app_ && app_->export_worker) stop_export_worker(*app_->export_worker);
  }
  void update(shell::Frame& frame) override { update_app(*app_, frame); }
  void save(storage::Storage& storage) override { save_app_state(*app_, storage); }
  void save_before_close(storage::Storage& storage) override {
    storage_ = &storage;
    save_app_state(*app_, storage, saved_text_writers(), SaveCheck::Everything);
  }
  std::chrono::milliseconds autosave_interval() const override { return quorl::autosave_interval(); }
  // Puts the question in the window (StudioApp::unsaved_close) and takes
  // its answer after the frame; "Close without saving" closes unsaved, and
  // so does a window nobody sees, without asking.
  UnsavedClose final_save_failed(const std::string& error) override;
  std::optional<UnsavedClose> unsaved_close_answer() override;
  // A close during a project save waits for it in the window (app/hooks.h).
  bool hold_close() override { return hold_close_for_save(*app_); }
  std::optional<bool> held_close_answer() override { return quorl::held_close_answer(*app_); }
  StudioApp& app() { return *app_; }

 private:
  std::unique_ptr<StudioApp> app_;
  std::function<void(const std::string&)> closed_unsaved_;
  // The storage of the last save at close: it outlives the app, and tells
  // whether anything of the library is left in it.
  storage::Storage* storage_ = nullptr;
};

// ---- Keyboard shortcuts ----------------------------------------------------------------

// False while a window or dialog that takes the keyboard is open (updates,
// preferences, export settings, save preset, preset import review, the
// question before an opened project replaces the workspace, the questions
// before an export replaces a file and before a project save replaces
// another project, a close waiting for a project save, the question of a
// close whose last save failed) or a text field has the keyboard focus:
// the frame's keys then stay with the widgets.
bool shortcuts_allowed(const StudioApp& app, bool text_field_focused);

// The shortcut step: unless shortcuts are not allowed, tests every action in
// its order against the bindings (moving each matched press from `keys`'
// events to its `consumed`, which the frame then takes from the toolkit) and
// then runs the pressed actions in that order. The visible photos are
// computed once, before any action runs.
void run_shortcuts(StudioApp& app, KeyInput& keys, bool text_field_focused);

// One action, as its shortcut runs it, over the frame's visible photos.
void run_shortcut_action(StudioApp& app, Action action, std::span<const PhotoId> visible);

}  // namespace quorl
