/*
 * Answers an assistant's tool calls against the app's state and its photo library.
 * run_assistant_tool matches reading tools by name and sends the rest to run_editing_tool, which
 * checks for manual work, finds the photo and compares revisions before it dispatches. Edits,
 * rotations and presets change the photo in place and end in commit_change, while undo, redo and
 * restore go through move_in_history. The calls that select or change a photo answer with
 * photo_state_json, read after the change, so the client receives the revision to send with its
 * next edit.
 */
#include <algorithm>
#include <string>

#include "app/commands.h"
#include "automation/bridge/bridge.h"
#include "grading/adjustments_serial.h"
#include "library/library.h"
#include "presets/presets.h"
#include "ui/assistant/assistant.h"

namespace quorl {

using serial::JsonArray;
using serial::JsonObject;
using serial::JsonValue;

namespace {

constexpr const char* UNKNOWN_IMPORTED_PHOTO = "Unknown imported photo";
constexpr const char* PHOTO_GONE = "Photo no longer exists; list photos again";

// Only an object supplies arguments; any other value has no keys.
const JsonValue* argument(const JsonValue& arguments, std::string_view key) {
  const JsonObject* object = arguments.as_object();
  return object ? object->find(key) : nullptr;
}

// A JSON integer without fraction or exponent that fits 64 unsigned bits.
std::optional<std::uint64_t> non_negative_integer(const JsonValue* value) {
  // A null pointer is accepted, so the result of argument() can be passed straight in; a missing
  // key and an unusable value both come back empty.
  if (!value || !value->u64_if()) return std::nullopt;
  return *value->u64_if();
}

// Null both when the key is missing and when its value is not a string, so callers cannot tell the
// two apart.
const std::string* text_argument(const JsonValue& arguments, std::string_view key) {
  const JsonValue* value = argument(arguments, key);
  return value ? value->as_string() : nullptr;
}

JsonValue size_json(const ImageSize& size) {
  return JsonArray{JsonValue(size.width), JsonValue(size.height)};
}

// The answers and the check in run_editing_tool both build the text here, so a client's copy can
// be compared as a plain string. Photo 7 at revision 3 in workspace "w" gives "w/7/3", and a
// change in any of the three parts breaks the match.
std::string revision_text(const StudioApp& app, const Photo& photo) {
  return app.workspace_id + "/" + std::to_string(photo.id) + "/" + std::to_string(photo.revision);
}

// ---- Reading tools ------------------------------------------------------------------

Result<JsonValue> get_editor_state(StudioApp& app, const JsonValue& arguments) {
  JsonValue photo;
  // With no active photo and no photo_id, the photo value keeps its default and the call still
  // succeeds. A photo_id that names no photo fails the whole call.
  if (app.library.active || argument(arguments, "photo_id")) {
    QUORL_TRY(id, photo_id_argument(app.library.active, arguments));
    QUORL_TRY(state, photo_state_json(app, id));
    photo = std::move(state);
  }
  JsonArray presets;
  for (std::size_t i = 0; i < app.presets.size(); ++i) {
    JsonObject entry;
    // The same index is what apply_preset takes as preset_index.
    entry.set("index", JsonValue(std::uint64_t{i}));
    entry.set("name", app.presets[i].name);
    presets.push_back(std::move(entry));
  }
  JsonObject result;
  result.set("active_photo_id", app.library.active ? JsonValue(*app.library.active) : JsonValue());
  result.set("photo", std::move(photo));
  result.set("photo_count", JsonValue(std::uint64_t{app.library.photos.size()}));
  result.set("presets", std::move(presets));
  result.set("workspace", app.prepare_view ? "Prepare" : "Develop");
  result.set("workspace_id", app.workspace_id);
  return JsonValue(std::move(result));
}

JsonValue list_photos(const StudioApp& app, const JsonValue& arguments) {
  const std::uint64_t count = app.library.photos.size();
  // An offset or limit of the wrong kind counts as missing and takes its default instead of
  // failing the call. A limit of 0 is raised to 1, so a page can always move forward.
  const std::uint64_t offset = non_negative_integer(argument(arguments, "offset")).value_or(0);
  const std::uint64_t limit = std::clamp<std::uint64_t>(
      non_negative_integer(argument(arguments, "limit")).value_or(LIST_PHOTOS_DEFAULT_LIMIT), 1,
      LIST_PHOTOS_MAX_LIMIT);
  // An offset past the end is pulled back to the count, which gives an empty page. With 250
  // photos, offset 200 and limit 100, the page runs from 200 up to 250.
  const std::uint64_t start = std::min(offset, count);
  const std::uint64_t end = std::min(count, start + limit);
  JsonArray photos;
  for (std::uint64_t i = start; i < end; ++i) {
    const Photo& photo = app.library.photos[i];
    JsonObject entry;
    entry.set("flag", write_flag(photo.flag));
    entry.set("id", JsonValue(photo.id));
    entry.set("name", path_text(photo.path.filename()));
    entry.set("rating", JsonValue(std::uint64_t{photo.rating}));
    entry.set("revision", revision_text(app, photo));
    photos.push_back(std::move(entry));
  }
  JsonObject result;
  // Given only while photos remain after this page: of 250 photos with limit 100, offset 100
  // yields 200, and offset 200 yields a default value because 300 is past the count.
  result.set("next_offset", start + limit < count ? JsonValue(start + limit) : JsonValue());
  result.set("photos", std::move(photos));
  result.set("workspace_id", app.workspace_id);
  return result;
}

Result<JsonValue> get_history(const StudioApp& app, const JsonValue& arguments) {
  QUORL_TRY(id, photo_id_argument(app.library.active, arguments));
  const Photo* photo = find_photo(app.library, id);
  if (!photo) return fail("Unknown photo");
  JsonObject result;
  result.set("cursor", JsonValue(std::uint64_t{photo->history.cursor}));
  result.set("photo_id", JsonValue(id));
  result.set("revision", revision_text(app, *photo));
  result.set("steps", history_steps_json(photo->history));
  return JsonValue(std::move(result));
}

Result<JsonValue> select_photo_tool(StudioApp& app, const JsonValue& arguments) {
  // The workspace is required and compared first, because a photo id means something only within
  // the workspace it was listed from.
  const std::string* workspace = text_argument(arguments, "workspace_id");
  if (!workspace || *workspace != app.workspace_id) {
    return fail("Workspace changed; list photos again");
  }
  QUORL_TRY(id, photo_id_argument(app.library.active, arguments));
  // Checked before the filters below are cleared, so a refused call leaves the gallery as the user
  // had it.
  if (!find_photo(app.library, id)) return fail(UNKNOWN_IMPORTED_PHOTO);
  // The photo must be visible in the gallery to be the one shown.
  app.search.clear();
  app.picks_only = false;
  app.min_rating = 0;
  select_photo(app.library, id, false, false, collect_photo_ids(app.library));
  app.reveal_active = true;
  QUORL_TRY(state, photo_state_json(app, id));
  return JsonValue(std::move(state));
}

// ---- Editing tools ------------------------------------------------------------------

bool manual_edit_under_way(const StudioApp& app) {
  // A return view that exists with its mode at None does not count as armed.
  const bool sampler_armed = app.return_view && app.return_view->mode != PickerMode::None;
  return app.manual_edit_in_progress || app.crop_tool_active || sampler_armed;
}

Result<JsonValue> move_in_history(StudioApp& app, std::string_view name, PhotoId id,
                                  const JsonValue& arguments) {
  // Runs before the photo and its cursor are read, so the target is worked out from the history as
  // it stands after the commit.
  commit_all_edits(app.library);
  const Photo* photo = find_photo(app.library, id);
  if (!photo) return fail(PHOTO_GONE);
  const std::size_t cursor = photo->history.cursor;
  std::uint64_t target = 0;
  if (name == "undo") {
    if (cursor == 0) return fail("Already at the original state");
    target = cursor - 1;
  } else if (name == "redo") {
    // The last step has nothing after it: with 5 steps, cursor 4 is refused and cursor 3 moves to
    // 4.
    if (cursor + 1 >= photo->history.steps.size()) return fail("No redo state");
    target = cursor + 1;
  } else {
    auto index = non_negative_integer(argument(arguments, "index"));
    if (!index) return fail("Missing history index");
    target = *index;
  }
  // The index comes from the client as 64 bits. Where size_t is narrower, the cast alone would
  // wrap a huge index onto a small one, 4294967297 becoming 1 at 32 bits, so the range is tested
  // before the cast.
  if (target > SIZE_MAX || !restore_history_step(app, id, static_cast<std::size_t>(target))) {
    return fail("History index is no longer available");
  }
  app.status = "Assistant restored an edit history state";
  QUORL_TRY(state, photo_state_json(app, id));
  return JsonValue(std::move(state));
}

enum class ChangeKind { Edit, Rotation, Preset };

// Records the change made to the photo as one history step and brings the
// view to where the user sees it.
Result<JsonValue> commit_change(StudioApp& app, Photo& photo, const Adjustments& before,
                                std::string label, ChangeKind kind) {
  const PhotoId id = photo.id;
  // The frame would shrink a rotated crop that leaves the photo only after
  // this answer; fitted here, the answer, the step and the revision agree.
  repair_rotated_crop(app, photo);
  // The revision rises only when a step was recorded; otherwise the text the client holds still
  // matches. The label is passed without a move because the status line below still needs it.
  if (record_history_step(photo.history, photo.edits, label)) raise_revision(photo);
  // The frame's change detection must not count the same edit again.
  app.edit_baselines[id] = photo.edits;
  // Compared after the crop repair, so a framing change made by the repair counts too.
  const bool framing_changed = !same_framing(before, photo.edits);
  trim_history_budget(app.library);
  app.preset_undo.clear();
  // A client may edit a photo other than the active one by its id; the user's view then stays
  // where it is, and only the status line tells of the change.
  if (app.library.active == id) {
    if (framing_changed) app.view.auto_fit = true;
    if (kind == ChangeKind::Rotation) {
      // The turned photo is shown alone in Prepare.
      open_library_grid(app);
      app.prepare_grid = false;
    } else {
      set_workspace(app, false);
    }
  }
  app.status = std::move(label);
  QUORL_TRY(state, photo_state_json(app, id));
  return JsonValue(std::move(state));
}

Result<JsonValue> run_editing_tool(StudioApp& app, std::string_view name,
                                   const JsonValue& arguments) {
  // Comes before the arguments are read, so while the user is busy each editing call gets this one
  // answer, whatever it carries.
  if (manual_edit_under_way(app)) return fail(kManualEditUnderWay);
  QUORL_TRY(id, photo_id_argument(app.library.active, arguments));
  const std::string* expected = text_argument(arguments, "expected_revision");
  Photo* photo = find_photo(app.library, id);
  if (!photo) return fail(PHOTO_GONE);
  // A missing or non-string expected_revision is refused just like a stale one, so no edit goes
  // through without it. If the client sends "w/7/3" and the photo has moved on to "w/7/4", it must
  // read the state again.
  if (!expected || *expected != revision_text(app, *photo)) return fail(kRevisionConflict);

  if (name == "undo" || name == "redo" || name == "restore_history") {
    return move_in_history(app, name, id, arguments);
  }
  // A copy, because the branches below overwrite the photo's edits in place and commit_change
  // needs the old framing to compare with.
  const Adjustments before = photo->edits;
  if (name == "apply_edits") {
    const JsonValue* patch = argument(arguments, "patch");
    if (!patch) return fail("Missing patch");
    // The result lands in a separate value and a failure returns here, so the photo's edits are
    // assigned only from a patch that was accepted whole.
    QUORL_TRY(edited, automation::apply_edit_patch(photo->edits, *patch));
    const std::string* label = text_argument(arguments, "label");
    photo->edits = edited;
    return commit_change(
        app, *photo, before,
        "Assistant: " + (label ? std::string(first_chars(*label, MAX_ASSISTANT_LABEL_CHARS))
                               : std::string("Develop settings")),
        ChangeKind::Edit);
  }
  if (name == "rotate_photo") {
    const JsonValue* clockwise = argument(arguments, "clockwise");
    // Tests that a boolean is there, not that it is true: a JSON false passes and is handed on as
    // the direction.
    if (!clockwise || !clockwise->as_bool()) return fail("clockwise must be a boolean");
    rotate_crop_quarter_turn(photo->edits, *clockwise->as_bool());
    return commit_change(app, *photo, before, "Assistant: rotate", ChangeKind::Rotation);
  }
  if (name == "apply_preset") {
    auto index = non_negative_integer(argument(arguments, "preset_index"));
    if (!index) return fail("Missing preset_index");
    // Must come before the subscript below: with 3 presets, indexes 0 to 2 pass.
    if (*index >= app.presets.size()) return fail("Unknown saved preset");
    const Preset preset = app.presets[*index];
    apply_preset_if_valid(preset, photo->edits);
    return commit_change(app, *photo, before, "Assistant preset: " + preset.name,
                         ChangeKind::Preset);
  }
  // A misspelled name gets here only with a valid photo and a current revision; otherwise one of
  // the earlier refusals answers it.
  return fail("Unknown editor tool");
}

}  // namespace

Result<PhotoId> photo_id_argument(std::optional<PhotoId> active, const JsonValue& arguments) {
  if (const JsonValue* given = argument(arguments, "photo_id")) {
    // A photo_id that is present but unusable is an error and does not fall back to the active
    // photo, so a malformed call cannot act on a photo the client did not name.
    if (auto id = non_negative_integer(given)) return *id;
    return fail("photo_id must be a positive integer");
  }
  if (active) return *active;
  return fail("Import and select a photo first");
}

Result<JsonObject> photo_state_json(const StudioApp& app, PhotoId id) {
  const Photo* photo = find_photo(app.library, id);
  if (!photo) return fail(UNKNOWN_IMPORTED_PHOTO);
  // A photo without a media entry is still described, with default values for both dimensions.
  // Readiness is asked of the preview cache separately, so known dimensions do not imply a ready
  // preview.
  const auto media = app.photo_media.find(id);
  const bool known = media != app.photo_media.end();
  JsonObject state;
  state.set("edits", adjustments_to_value(photo->edits));
  state.set("flag", write_flag(photo->flag));
  state.set("history_cursor", JsonValue(std::uint64_t{photo->history.cursor}));
  state.set("history_length", JsonValue(std::uint64_t{photo->history.steps.size()}));
  state.set("id", JsonValue(id));
  state.set("name", path_text(photo->path.filename()));
  state.set("preview_dimensions", known ? size_json(media->second.preview_size) : JsonValue());
  state.set("preview_ready", contains_preview(app.preview_cache, id));
  state.set("rating", JsonValue(std::uint64_t{photo->rating}));
  state.set("revision", revision_text(app, *photo));
  state.set("source_dimensions", known ? size_json(media->second.source_size) : JsonValue());
  return state;
}

Result<std::string> photo_revision(const StudioApp& app, PhotoId id) {
  const Photo* photo = find_photo(app.library, id);
  if (!photo) return fail(PHOTO_GONE);
  return revision_text(app, *photo);
}

JsonArray history_steps_json(const History& history) {
  JsonArray steps;
  for (std::size_t i = 0; i < history.steps.size(); ++i) {
    JsonObject step;
    step.set("current", i == history.cursor);
    // Counts from 0 and is the number restore_history takes as its index.
    step.set("index", JsonValue(std::uint64_t{i}));
    step.set("label", history.steps[i].label);
    step.set("time_ms", JsonValue(history.steps[i].time_ms));
    steps.push_back(std::move(step));
  }
  return steps;
}

Result<JsonValue> run_assistant_tool(StudioApp& app, std::string_view name,
                                     const JsonValue& arguments) {
  // The four reading tools return before the manual edit check, so they answer even while the user
  // is in the middle of an edit.
  if (name == "get_editor_state") return get_editor_state(app, arguments);
  if (name == "list_photos") return list_photos(app, arguments);
  if (name == "get_history") return get_history(app, arguments);
  if (name == "select_photo") return select_photo_tool(app, arguments);
  // Every other name, known or not, passes the editing checks first.
  return run_editing_tool(app, name, arguments);
}

}  // namespace quorl
