// The application hooks the window shell calls, and the editor's saved texts.
//
// UI thread only. The shell's StudioShellApp (studio/studio.h) forwards the
// shell's update, save and autosave-interval calls to the free functions here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How closely a save looks for changes.
enum class SaveCheck {
  // Each photo by its stamp (id, path, flag, rating, revision, history):
  // its settings count as changed when its revision rose; the preset list
  // when the app raised its presets revision. The periodic save.
  Changes,
  // Every photo's text is written again and compared: the last save before
  // the window closes or an installer starts, which must miss nothing.
  Everything,
};

// The converters of the four saved values. A failed conversion leaves its key
// as it was.
struct SavedTextWriters {
  Result<ComposedText> (*preferences)(const StudioApp&);
  Result<ComposedText> (*session)(const StudioApp&);
  Result<ComposedText> (*library)(const StudioApp&);
  Result<ComposedText> (*presets)(const StudioApp&);
  // True when the key would get the same text as at its last conversion, so
  // the save skips it without converting; absent: every key is converted.
  bool (*unchanged)(const StudioApp&, std::string_view key) = nullptr;
  // Runs once before a save asks `unchanged` or converts anything.
  void (*prepare)(const StudioApp&, SaveCheck) = nullptr;
  // The text by which a held key tells a change by the user from none, when
  // it differs from the key's text (which may carry what the editor changes
  // by itself); absent, or nothing returned: the text itself.
  std::optional<std::string> (*held_form)(const StudioApp&, std::string_view key) = nullptr;
};
// The editor's own converters (app/saved_state.cpp).
const SavedTextWriters& saved_text_writers();

// Sets the four keys in their order (preferences, session, library, presets);
// nothing at all while `persist_state` is false. Never writes the storage out.
// A key held by `app.held_texts` keeps its text until the user changed
// something (app/held_texts.h). A key whose text cannot be built keeps its
// old text; each such failure is logged, and the first of a run of failures
// of a key becomes the error notice, since the user's later work is not
// being saved.
void save_app_state(StudioApp& app, storage::TextStore& store,
                    const SavedTextWriters& writers = saved_text_writers(),
                    SaveCheck check = SaveCheck::Changes);

// Once per frame, with the storage's `write_failure` and its location: the
// first failed write of a run of them joins `unsaved_keys` and becomes the
// error notice, as a key that cannot be built does; the first write that
// succeeds again ends the run, so a later failure is told again.
void note_storage_writes(StudioApp& app, const std::optional<std::string>& failure,
                         std::string_view location);

// Once per frame and at start-up, with the storage's ownership: while
// another copy of the editor writes the storage (or took it over from this
// one) nothing is saved here, and a standing notice says so and what to do;
// it follows that copy when it closes. A change is also logged.
void note_storage_ownership(StudioApp& app, storage::Ownership ownership,
                            std::string_view location);

// Once per frame, when the storage found its database (or `removed`, its
// log or index) removed and made it again with everything it holds: says so
// once, as the status, and in the log.
void note_storage_remade(StudioApp& app, std::string_view location, std::string_view removed);

// At start-up, when the storage found its database damaged and kept it
// `aside`: says where, in a notice that stands for the run, and in the log.
void note_storage_kept_aside(StudioApp& app, const std::filesystem::path& aside,
                             std::string_view location);

// The question a close whose last save failed with `error` asks in the
// window: "Try again" (0) or "Close without saving" (1); with
// `library_lost`, "Keep the window open" (0) or "Close without saving" (1).
QuestionBox unsaved_close_box(std::string_view error, bool library_lost = false);

// A close asked for while a project save writes: true holds it
// (`save_close`), and the window then shows the save's progress and closes
// once the save has ended; a save that failed takes the close back, its
// failure shown. False while no save writes (one still in its dialog has
// written nothing), and nothing changes.
bool hold_close_for_save(StudioApp& app);
// After each frame while the close is held: nothing while the save runs,
// else whether the window closes now; the hold is over either way.
std::optional<bool> held_close_answer(StudioApp& app);
// "Stop saving and close": the save is cancelled, and ends as a cancelled
// one does, removing what it wrote; then the window closes.
void stop_save_and_close(StudioApp& app);
// "Don't close": the close is taken back; the save goes on.
void keep_window_open(StudioApp& app);
// Where the held close stands when the project worker's event `event` is
// applied: the save is over.
void note_save_end_for_close(StudioApp& app, const ProjectEvent& event);

// Start-up, after every saved key was read: takes the text each held key's
// save would write now, so that only a change by the user releases it, and
// raises the notice of the texts kept aside as the error notice.
void settle_held_texts(StudioApp& app, const SavedTextWriters& writers = saved_text_writers());

// Before the editor changes a saved text by itself (not at the user's
// word): the held keys that a save now would still keep, since nothing has
// changed their text since start-up. Builds the texts but leaves the save
// hook's record of what it last wrote as it was.
std::vector<std::string> held_keys_at_rest(StudioApp& app,
                                           const SavedTextWriters& writers = saved_text_writers());

// After that change: each of `keys` keeps what a save now would write as
// its start-up text, so the editor's own change does not release it; a
// later change by the user still does.
void fold_into_held_texts(StudioApp& app, const std::vector<std::string>& keys,
                          const SavedTextWriters& writers = saved_text_writers());

std::chrono::milliseconds autosave_interval();

// After the frame: a requested update install saves every key and writes
// the storage out first, then starts the verified installer with "/UPDATE"
// and closes the window. Without a storage nothing is saved and the
// installer is kept; a failure becomes the updates window's status (after a
// failed start the installer is gone and can be downloaded again).
void install_requested_update(StudioApp& app, shell::Frame& frame);

}  // namespace quorl
