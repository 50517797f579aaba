#include "app/hooks.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/log.h"

namespace quorl {
namespace {

struct SavedKey {
  const char* key;
  const char* what;  // as the user reads it in a notice
  Result<ComposedText> (*write)(const StudioApp&);
};

// Every key the save hook writes, in its order.
std::array<SavedKey, 4> saved_keys(const SavedTextWriters& writers) {
  return {{
      {PREFERENCES_KEY, "the preferences", writers.preferences},
      {SESSION_KEY, "the session", writers.session},
      {LIBRARY_KEY, "the library", writers.library},
      {PRESETS_KEY, "the presets", writers.presets},
  }};
}

// The end of the notice of a failed save: what the disk still holds, by
// the worst of the failures it tells.
std::string_view save_failure_tail(storage::Kept kept) {
  switch (kept) {
    case storage::Kept::Everything:
    case storage::Kept::UntilFailure:
      break;
    case storage::Kept::OlderSave:
      return " Only an older save is kept, without what was saved since the storage's log was "
             "removed; later changes are not saved while this lasts.";
    case storage::Kept::Replaced:
      return " Nothing this window saved is in the file now in the storage's place; File → Save "
             "project as… keeps this window's library.";
    case storage::Kept::Removed:
      return " Nothing of this window's library is saved anywhere; File → Save project as… keeps "
             "it.";
  }
  return " What was saved before is kept; later changes are not saved while this lasts.";
}

bool is_save_failure_notice(std::string_view text) {
  for (const storage::Kept kept : {storage::Kept::UntilFailure, storage::Kept::OlderSave,
                                   storage::Kept::Replaced, storage::Kept::Removed}) {
    if (text.ends_with(save_failure_tail(kept))) return true;
  }
  return false;
}

// "Could not save the session and the library: REASON. ..." with the records
// that share a reason named together, in the order given.
std::string save_failure_notice(const std::vector<UnsavedKey>& failures) {
  std::string text;
  storage::Kept kept = storage::Kept::UntilFailure;
  std::vector<bool> told(failures.size(), false);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    kept = std::max(kept, failures[i].kept);
    if (told[i]) continue;
    std::vector<const std::string*> names;
    for (std::size_t j = i; j < failures.size(); ++j) {
      if (!told[j] && failures[j].reason == failures[i].reason) {
        told[j] = true;
        names.push_back(&failures[j].what);
      }
    }
    if (!text.empty()) text += " ";
    text += "Could not save ";
    for (std::size_t n = 0; n < names.size(); ++n) {
      if (n > 0) text += n + 1 == names.size() ? " and " : ", ";
      text += *names[n];
    }
    text += ": " + failures[i].reason + ".";
  }
  text += save_failure_tail(kept);
  return text;
}

// The standing notice follows what is unsaved now, in save order with the
// storage last; once everything is saved again the error notice of the
// failure goes too, unless another has replaced it.
void refresh_save_failure_notice(StudioApp& app) {
  if (app.unsaved_keys.empty()) {
    app.standing_notices.erase(STANDING_SAVE_FAILURE);
    if (app.error && is_save_failure_notice(*app.error)) app.error.reset();
    return;
  }
  std::vector<UnsavedKey> all;
  for (const char* key : {PREFERENCES_KEY, SESSION_KEY, LIBRARY_KEY, PRESETS_KEY, STORAGE_WRITE}) {
    if (auto it = app.unsaved_keys.find(key); it != app.unsaved_keys.end()) {
      all.push_back(it->second);
    }
  }
  app.standing_notices[STANDING_SAVE_FAILURE] = save_failure_notice(all);
}

// A failure that joined: the error notice, drawn at once even in a window
// that has no reason of its own to draw.
void raise_save_failure(StudioApp& app, const std::vector<UnsavedKey>& joined) {
  app.error = save_failure_notice(joined);
  if (app.ctx) app.ctx->request_repaint();
}

std::string held_text(const StudioApp& app, const SavedTextWriters& writers, const char* key,
                      const ComposedText& text) {
  if (writers.held_form) {
    if (auto form = writers.held_form(app, key)) return std::move(*form);
  }
  return text.str();
}

// Each key `chosen` takes what a save now would write as the text it keeps.
template <class Chosen>
void settle_keys(StudioApp& app, const SavedTextWriters& writers, Chosen&& chosen) {
  if (writers.prepare) writers.prepare(app, SaveCheck::Changes);
  for (const auto& [key, what, write] : saved_keys(writers)) {
    if (!chosen(std::string_view(key))) continue;
    auto text = write(app);
    app.held_texts.settle(key, text ? std::optional<std::string>(held_text(app, writers, key, *text))
                                    : std::nullopt);
  }
}

}  // namespace

void save_app_state(StudioApp& app, storage::TextStore& store, const SavedTextWriters& writers,
                    SaveCheck check) {
  if (!app.persist_state) return;
  if (writers.prepare) writers.prepare(app, check);
  std::vector<UnsavedKey> new_failures;
  for (const SavedKey& saved : saved_keys(writers)) {
    // A held key that did not change since start-up would get its start-up
    // text again, which keeps it held: skipping it is the same.
    if (writers.unchanged && writers.unchanged(app, saved.key)) continue;
    // Converted whole before the key is touched; a failure keeps the old text.
    auto text = saved.write(app);
    if (!text) {
      log_error(std::string("Cannot save ") + saved.what + " under \"" + saved.key +
                "\": " + text.error() + "; the text saved before is kept");
      UnsavedKey failure{saved.what, text.error()};
      if (app.unsaved_keys.try_emplace(saved.key, failure).second) {
        new_failures.push_back(std::move(failure));
      }
      continue;
    }
    app.unsaved_keys.erase(saved.key);
    if (app.held_texts.is_held(saved.key) &&
        app.held_texts.keep(saved.key, held_text(app, writers, saved.key, *text))) {
      continue;
    }
    store.set_composed(saved.key, std::move(*text));
  }
  if (!new_failures.empty()) raise_save_failure(app, new_failures);
  refresh_save_failure_notice(app);
}

void note_storage_writes(StudioApp& app, const std::optional<std::string>& failure,
                         std::string_view location, storage::Kept kept) {
  if (failure) {
    if (kept == storage::Kept::Everything) kept = storage::Kept::UntilFailure;
    UnsavedKey unsaved{"to the editor's storage " + std::string(location), *failure, kept};
    // A failure told stands as it was while its reason and what it left on
    // the disk stay; a changed one is told anew.
    if (const auto it = app.unsaved_keys.find(STORAGE_WRITE);
        it != app.unsaved_keys.end() && it->second.reason == unsaved.reason &&
        it->second.kept == unsaved.kept) {
      return;
    }
    app.unsaved_keys.insert_or_assign(STORAGE_WRITE, unsaved);
    raise_save_failure(app, {unsaved});
    log_message(LogLevel::Warning, save_failure_notice({unsaved}));
  } else if (app.unsaved_keys.erase(STORAGE_WRITE) == 0) {
    return;
  }
  refresh_save_failure_notice(app);
}

void note_storage_ownership(StudioApp& app, storage::Ownership ownership,
                            std::string_view location) {
  if (ownership == app.told_ownership) return;
  app.told_ownership = ownership;
  const std::string file(location);
  std::optional<std::string> notice;
  switch (ownership) {
    case storage::Ownership::Unclaimed:
    case storage::Ownership::Owner:
    case storage::Ownership::InMemory:
      break;
    // Whatever this copy saved would replace the other copy's work with what
    // it read at its own start.
    case storage::Ownership::OtherCopy:
      notice = "Another copy of Quorl is working with the editor's storage " + file +
               ": nothing done in this window is saved. Go on in that copy, or close both and "
               "start again.";
      break;
    // The other copy may have saved after this one read, or a file (a
    // backup) may have been put in the storage's place: taking over would
    // write older work over either, so the notice claims neither.
    case storage::Ownership::OtherClosed:
      notice = "The other copy of Quorl has closed, and the editor's storage " + file +
               " may have changed since this window read it; nothing done in this window is saved. "
               "Close this window and start Quorl again to go on.";
      break;
    case storage::Ownership::TakenOver:
      notice = "Another copy of Quorl took over the editor's storage " + file +
               ": what this window saved until then is kept, but nothing done in it since is "
               "saved. Go on in that copy, or close both and start again.";
      break;
    // What this window saved went with the removed files, and the storage
    // there now is the other copy's, which is never written over.
    case storage::Ownership::Lost:
      notice = "The editor's storage " + file +
               " was removed while Quorl ran, and another copy of Quorl now works with the one "
               "made in its place: nothing of this window's library is saved anywhere. File → "
               "Save project as… keeps it.";
      break;
  }
  if (!notice) {
    app.standing_notices.erase(STANDING_NOT_OWNER);
    return;
  }
  app.persist_state = false;
  log_message(LogLevel::Warning, *notice);
  app.standing_notices[STANDING_NOT_OWNER] = std::move(*notice);
  if (app.ctx) app.ctx->request_repaint();
}

void note_storage_remade(StudioApp& app, std::string_view location, std::string_view removed) {
  std::string told =
      removed == location
          ? "The editor's storage " + std::string(location) +
                " was removed while Quorl ran; Quorl made it again and saved everything in it."
          : "The file " + std::string(removed) + " of the editor's storage " +
                std::string(location) +
                " was removed while Quorl ran; Quorl made the storage again and saved everything "
                "in it.";
  log_message(LogLevel::Warning, told);
  app.status = std::move(told);
}

void note_storage_kept_aside(StudioApp& app, const std::filesystem::path& aside,
                             std::string_view location) {
  std::string told = "The editor's storage " + std::string(location) +
                     " was damaged; Quorl kept it as " + aside.string() +
                     " and started with a new one, in which nothing of it is.";
  log_message(LogLevel::Warning, told);
  // Stands for the whole run: the library the user left is not in view.
  app.standing_notices[STANDING_KEPT_ASIDE] = std::move(told);
  if (app.ctx) app.ctx->request_repaint();
}

std::string_view kept_sentence(storage::Kept kept) {
  switch (kept) {
    case storage::Kept::Everything:
    case storage::Kept::UntilFailure:
      break;
    case storage::Kept::OlderSave:
      return "Only an older save is kept, without what was saved since the storage's log was "
             "removed.";
    case storage::Kept::Replaced:
      return "Nothing this window saved is in the editor's storage: another file is in its place.";
    case storage::Kept::Removed:
      return "Nothing of this window's library is saved anywhere.";
  }
  return "What was saved before is kept.";
}

QuestionBox unsaved_close_box(std::string_view error, storage::Kept kept) {
  QuestionBox box;
  if (UnsavedCloseQuestion{std::string(error), std::nullopt, kept}.keeps_window_open()) {
    box.title = "Library not saved";
    box.message = std::string(kept_sentence(kept)) + "\n\n" + std::string(error) +
                  ".\n\nKeep the window open and save it with File → Save project as…, or close "
                  "without saving it.";
    box.buttons = {"Keep the window open", "Close without saving"};
    return box;
  }
  box.title = "Last changes not saved";
  box.message = "Quorl could not save the last changes before closing.\n\n" + std::string(error) +
                ".\n\n" + std::string(kept_sentence(kept)) +
                " Try again once the disk has room or nothing else holds the storage, or close "
                "without saving the last changes.";
  box.buttons = {"Try again", "Close without saving"};
  return box;
}

bool hold_close_for_save(StudioApp& app) {
  if (app.save_close) return true;
  if (!app.saving_work || !app.project_worker || !app.project_worker->busy) return false;
  if (project_progress(*app.project_worker).bundle.empty()) return false;
  app.save_close = SaveCloseWait{};
  // Also where a user who started the editor from a terminal looks for why
  // it has not closed.
  log_message(LogLevel::Warning,
              "Closing once the project save is done; the window shows its progress and can "
              "stop it.");
  return true;
}

std::optional<bool> held_close_answer(StudioApp& app) {
  if (!app.save_close) return false;
  if (!app.save_close->close) return std::nullopt;
  const bool close = *app.save_close->close;
  app.save_close.reset();
  return close;
}

void stop_save_and_close(StudioApp& app) {
  if (!app.save_close) return;
  app.save_close->stopping = true;
  if (app.project_worker && app.project_worker->busy) {
    app.project_worker->cancel->store(true);
  } else {
    app.save_close->close = true;
  }
}

void keep_window_open(StudioApp& app) {
  if (app.save_close) app.save_close->close = false;
}

void note_save_end_for_close(StudioApp& app, const ProjectEvent& event) {
  if (!app.save_close || app.save_close->close) return;
  if (std::holds_alternative<ProjectEvent::Asked>(event.value)) {
    // Nothing was written, and the user has a question to answer first.
    app.save_close->close = false;
  } else if (std::holds_alternative<ProjectEvent::Failed>(event.value)) {
    // Closing would hide why the project was not saved, unless the user
    // chose to stop it anyway.
    app.save_close->close = app.save_close->stopping;
  } else {
    app.save_close->close = true;
  }
  if (!*app.save_close->close) {
    log_message(LogLevel::Warning,
                "The project save ended without finishing; the window stays open.");
  }
}

void settle_held_texts(StudioApp& app, const SavedTextWriters& writers) {
  settle_keys(app, writers, [&app](std::string_view key) { return app.held_texts.is_held(key); });
  if (auto notice = app.held_texts.notice()) {
    app.error = app.error ? *app.error + " " + *notice : std::move(*notice);
  }
}

std::vector<std::string> held_keys_at_rest(StudioApp& app, const SavedTextWriters& writers) {
  std::vector<std::string> keys;
  if (!app.held_texts.any_held()) return keys;
  // Building a text records it as the one last written, which lets a later
  // save skip the key as unchanged: a look that sets no key puts the record
  // back, or a change by the user could be skipped.
  SavedStateCache& cache = app.saved_state_cache;
  const auto preferences = cache.preferences_written;
  const auto session = cache.session_written;
  const auto library = cache.library_written;
  const auto presets = cache.presets_written;
  if (writers.prepare) writers.prepare(app, SaveCheck::Changes);
  for (const auto& [key, what, write] : saved_keys(writers)) {
    if (!app.held_texts.is_held(key)) continue;
    auto text = write(app);
    if (text && app.held_texts.at_rest(key, held_text(app, writers, key, *text))) {
      keys.emplace_back(key);
    }
  }
  cache.preferences_written = preferences;
  cache.session_written = session;
  cache.library_written = library;
  cache.presets_written = presets;
  return keys;
}

void fold_into_held_texts(StudioApp& app, const std::vector<std::string>& keys,
                          const SavedTextWriters& writers) {
  if (keys.empty()) return;
  settle_keys(app, writers, [&keys](std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  });
}

std::chrono::milliseconds autosave_interval() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(AUTOSAVE_INTERVAL);
}

void install_requested_update(StudioApp& app, shell::Frame& frame) {
  if (!std::exchange(app.install_requested, false)) return;
  storage::Storage* storage = frame.storage();
  if (!storage) {
    app.update_message = "Cannot install safely: workspace storage is unavailable.";
    return;
  }
  save_app_state(app, *storage, saved_text_writers(), SaveCheck::Everything);
  // The installer replaces this program: it must not start before the state
  // is on disk.
  auto flushed = storage->flush();
  if (auto written = flushed ? storage->wait_written() : Result<void>(fail(flushed.error()));
      !written) {
    app.update_message = written.error();
    return;
  }
  std::optional<DownloadedInstaller> installer = std::exchange(app.pending_install, std::nullopt);
  if (!installer) return;
  if (auto launched = launch_installer(std::move(*installer)); !launched) {
    app.update_message = launched.error();
    return;
  }
  frame.close();
}

}  // namespace quorl
