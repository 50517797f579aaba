// The application hooks the window shell calls, and the editor's saved texts.
//
// UI thread only. `StudioShellApp` is what the shell owns; it forwards the
// shell's update, save and autosave-interval calls to the free functions here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/studio_app.h"
#include "base/result.h"
#include "shell/shell.h"
#include "storage/storage.h"

namespace quorl {

inline constexpr const char* PREFERENCES_KEY = "quorl.preferences.v1";
inline constexpr const char* SESSION_KEY = "quorl.session.v2";
inline constexpr const char* LIBRARY_KEY = "quorl.library.v1";
inline constexpr const char* PRESETS_KEY = "quorl.presets.v1";

// The text form of a SessionState around an already written workspace text:
// "(workspace:W,project_path:None)" or "...project_path:Some(\"path\"))".
// Fails for a project path that is not valid Unicode text.
Result<std::string> write_session_text(std::string_view workspace_text,
                                       const std::optional<std::filesystem::path>& project_path);

// The converters of the four saved values. A failed conversion leaves its key
// as it was.
struct SavedTextWriters {
  Result<std::string> (*preferences)(const StudioApp&);
  Result<std::string> (*session)(const StudioApp&);
  Result<std::string> (*library)(const StudioApp&);
  Result<std::string> (*presets)(const StudioApp&);
  // True when the key would get the same text as at its last conversion, so
  // the save skips it without converting; absent: every key is converted.
  bool (*unchanged)(const StudioApp&, std::string_view key) = nullptr;
};
// The editor's own converters.
const SavedTextWriters& saved_text_writers();

// Sets the four keys in their order (preferences, session, library, presets);
// nothing at all while `save_enabled` is false. Never writes the storage out.
// A key held by `app.held_texts` keeps its text until the user changed
// something (app/held_texts.h).
void save_app_state(const StudioApp& app, storage::TextStore& store,
                    const SavedTextWriters& writers = saved_text_writers());

// Start-up, after every saved key was read: takes the text each held key's
// save would write now, so that only a change by the user releases it, and
// raises the notice of the texts kept aside as the error notice.
void settle_held_texts(StudioApp& app, const SavedTextWriters& writers = saved_text_writers());

std::chrono::milliseconds autosave_interval();

// The frame hook: the frame body when the frame has a GPU render state, then
// a requested update install.
void update_app(StudioApp& app, shell::Frame& frame);

class StudioShellApp : public shell::App {
 public:
  explicit StudioShellApp(std::unique_ptr<StudioApp> app) : app_(std::move(app)) {}
  void update(shell::Frame& frame) override { update_app(*app_, frame); }
  void save(storage::Storage& storage) override { save_app_state(*app_, storage); }
  std::chrono::milliseconds autosave_interval() const override { return quorl::autosave_interval(); }
  StudioApp& app() { return *app_; }

 private:
  std::unique_ptr<StudioApp> app_;
};

}  // namespace quorl
