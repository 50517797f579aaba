// The editor's frame: `update_frame` runs the application's per-frame steps
// in their fixed order and lays out the panels between them; `update_app` is
// the window shell's frame hook around it, and `StudioShellApp` is what the
// shell owns.
//
// The frame sits above the panels (src/ui/*) because the layout and the
// shortcut dispatch call them; the steps that hold logic of their own live in
// the application (app/frame.h) and are tested there.
//
// UI thread only, inside the shell's hooks. The StudioShellApp owns the
// StudioApp; a Frame is only borrowed for one update.
#pragma once

#include <chrono>
#include <memory>

#include "app/hooks.h"
#include "app/studio_app.h"
#include "shell/shell.h"
#include "storage/storage.h"

namespace quorl {

// One frame of the editor. Never fails: every failure inside a step becomes
// a notice of the StudioApp.
void update_frame(StudioApp& app, shell::Frame& frame);

// The frame hook: the frame body when the frame has a GPU render state, then
// a requested update install.
void update_app(StudioApp& app, shell::Frame& frame);

class StudioShellApp : public shell::App {
 public:
  explicit StudioShellApp(std::unique_ptr<StudioApp> app) : app_(std::move(app)) {}
  void update(shell::Frame& frame) override { update_app(*app_, frame); }
  void save(storage::Storage& storage) override { save_app_state(*app_, storage); }
  void save_before_close(storage::Storage& storage) override {
    save_app_state(*app_, storage, saved_text_writers(), SaveCheck::Everything);
  }
  std::chrono::milliseconds autosave_interval() const override { return quorl::autosave_interval(); }
  StudioApp& app() { return *app_; }

 private:
  std::unique_ptr<StudioApp> app_;
};

}  // namespace quorl
