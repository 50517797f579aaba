/*
 * Carries out window actions by changing fields of the shared StudioApp, with most of the openers
 * only setting a flag. Both export paths note the source paths, move the jobs to the worker, and
 * touch the remembered sources and the notices only once the start has succeeded. Shortcut capture
 * spans frames: arming stores an action and slot, and later key input is tested against them until
 * a binding is accepted, Escape is pressed or the defaults are restored.
 */
#include "app/window_actions.h"

#include "app/updates.h"

#include "export/worker/export_worker.h"
#include "library/library.h"

namespace quorl {
namespace {

// Held for the keys they modify; the capture waits for the key itself.
bool is_modifier_key(Key key) {
  switch (key) {
    case Key::ShiftLeft:
    case Key::ShiftRight:
    case Key::ControlLeft:
    case Key::ControlRight:
    case Key::AltLeft:
    case Key::AltRight:
    case Key::SuperLeft:
    case Key::SuperRight:
      return true;
    default:
      return false;
  }
}

}  // namespace

void open_export_dialog(StudioApp& app) { app.export_dialog_open = true; }

void open_preferences(StudioApp& app) { app.settings_open = true; }

void check_for_updates(StudioApp& app) {
  app.updates_window_open = true;
  app.update_check_manual = true;
  start_update_check(app);
}

void toggle_assistant_window(StudioApp& app) {
  app.assistant_window_open = !app.assistant_window_open;
}

void start_dialog_export(StudioApp& app) {
  if (!app.export_worker) {
    app.error = "Export worker unavailable: it was not started";
    return;
  }
  ExportJobs jobs = make_export_job(
      app.library, app.export_selected ? ExportScope::SelectedPhotos : ExportScope::CurrentPhoto,
      app.photo_media, app.export_png, app.jpeg_quality);
  // Copied before the jobs are moved into the worker, because `jobs` can't be read after that.
  std::vector<std::filesystem::path> sources;
  for (const ExportJob& job : jobs) sources.push_back(job.source);
  if (auto started = start_export(*app.export_worker, std::move(jobs)); !started) {
    app.error = started.error();
    return;
  }
  // Set only after a successful start, so a refusal keeps the previous list. A later failure event
  // is matched against these paths to find the photos whose sources changed.
  app.export_sources = std::move(sources);
  app.export_dialog_open = false;
  app.status.reset();
  app.error.reset();
}

void answer_export_replace(StudioApp& app, bool replace) {
  // Taken out before anything else, so one question gets one answer: a second call finds nothing,
  // and a refused start doesn't bring it back.
  std::optional<ExportReplaceQuestion> question = std::exchange(app.export_replace, std::nullopt);
  if (!question) return;
  if (!replace) {
    app.status = "Export cancelled · \"" + path_text(question->path.filename()) +
                 "\" was left as it was";
    return;
  }
  if (!app.export_worker) {
    app.error = "Export worker unavailable: it was not started";
    return;
  }
  ExportJob job = std::move(question->job);
  job.destination = std::move(question->path);
  // The single-photo failure path offers a reload only when this list holds exactly one source.
  std::vector<std::filesystem::path> sources{job.source};
  ExportJobs jobs;
  jobs.push_back(std::move(job));
  if (auto started = start_export(*app.export_worker, std::move(jobs)); !started) {
    app.error = started.error();
    return;
  }
  app.export_sources = std::move(sources);
  app.status.reset();
  app.error.reset();
}

void arm_shortcut_slot(StudioApp& app, Action action, std::size_t slot) {
  app.capturing_action = ShortcutCapture{action, slot};
  app.shortcut_message.reset();
}

bool capture_shortcut_key(StudioApp& app, const KeyInput& keys) {
  if (!app.settings_open || !app.capturing_action) return false;
  const KeyEvent* press = nullptr;
  for (const KeyEvent& event : keys.events) {
    // With Shift held and K pressed in the same frame, the Shift event is skipped and K is taken;
    // Shift still arrives through K's own modifiers.
    if (event.pressed && !event.repeat && !is_modifier_key(event.key)) {
      press = &event;
      break;
    }
  }
  if (!press) return false;
  if (press->key == Key::Escape) {
    app.capturing_action.reset();
    return true;
  }
  // Left empty for Backspace, with or without modifiers, which is how the slot gets cleared.
  std::optional<Binding> binding;
  if (press->key != Key::Backspace) {
    Modifiers modifiers;
    modifiers.alt = press->modifiers.alt;
    // Cmd+E and Ctrl+E therefore store the same binding.
    modifiers.ctrl = press->modifiers.ctrl || press->modifiers.mac_cmd;
    modifiers.shift = press->modifiers.shift;
    binding = Binding{press->key, modifiers};
  }
  const ShortcutCapture capture = *app.capturing_action;
  if (auto assigned = assign_shortcut(app.preferences, capture.action, capture.slot, binding);
      !assigned) {
    app.shortcut_message = assigned.error();
    // Still true, since the press was used up even though the binding was refused.
    return true;
  }
  app.capturing_action.reset();
  app.shortcut_message.reset();
  return true;
}

void restore_default_shortcuts(StudioApp& app) {
  app.preferences.shortcuts = default_preferences().shortcuts;
  app.capturing_action.reset();
  app.shortcut_message.reset();
}

void restore_interface_defaults(StudioApp& app) {
  const Preferences defaults = default_preferences();
  app.preferences.inspector_width = defaults.inspector_width;
  app.preferences.fine_drag = defaults.fine_drag;
  app.preferences.zoom_speed = defaults.zoom_speed;
  app.view.auto_fit = true;
}

std::vector<Action> shortcut_rows(std::string_view lowered_filter) {
  std::vector<Action> rows;
  for (Action action : all_actions()) {
    // The caller must lower-case the filter, as only the label is lowered here. An empty filter is
    // found at position 0, so every action is listed.
    if (lower_text(action_label(action)).find(lowered_filter) != std::string::npos) {
      rows.push_back(action);
    }
  }
  return rows;
}

}  // namespace quorl
