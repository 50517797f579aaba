/*
 * Checks a workspace against its limits, makes it ready for use and converts it to and from stored
 * text and JSON. The readers only parse, so a workspace that has been read still needs
 * validate_workspace for its limits and restore_workspace to turn its selected paths into photo
 * ids. Writing and reading are left to the serial codecs. The functions share no mutable state;
 * each works on its arguments alone.
 */
#include "workspace/workspace.h"

#include <cmath>
#include <set>

namespace quorl {
namespace {

constexpr std::size_t MAX_SEARCH_BYTES = 4096;

bool ui_within_bounds(const UiState& ui) {
  const auto finite_within = [](float v, float limit) {
    return std::isfinite(v) && std::fabs(v) <= limit;
  };
  // The unsigned fields need only an upper bound, except jpeg_quality, where 0 is refused. The
  // search limit counts bytes, so text outside ASCII reaches it with fewer characters.
  return std::isfinite(ui.scale) && ui.scale >= 0.0001f && ui.scale <= 32.0f &&
         finite_within(ui.pan[0], 1e8f) && finite_within(ui.pan[1], 1e8f) &&
         ui.search.size() <= MAX_SEARCH_BYTES && ui.min_rating <= MAX_RATING &&
         ui.develop_tab <= 4 && ui.wheel_view <= 4 && ui.wheel_selected <= 3 &&
         ui.curve_channel <= 3 && ui.mixer_band <= 7 && ui.crop_aspect <= 5 &&
         ui.jpeg_quality >= 1 && ui.jpeg_quality <= 100;
}

}  // namespace

Result<void> validate_workspace(const WorkspaceState& workspace, std::string_view holder) {
  const std::string subject(holder);
  // The counts come first, so the loops below walk only lists that are within their limits.
  if (workspace.library.photos.size() > MAX_LIBRARY_PHOTOS ||
      workspace.selection.size() > MAX_SELECTED_PATHS || workspace.presets.size() > MAX_PRESETS) {
    return fail(subject + " exceeds the photo or preset limit");
  }
  for (const Photo& photo : workspace.library.photos) {
    if (photo_fault(photo)) return fail(subject + " contains invalid photo settings");
  }
  for (const Preset& preset : workspace.presets) QUORL_CHECK(validate_preset(preset));
  if (!ui_within_bounds(workspace.ui)) return fail(subject + " contains invalid workspace settings");
  return {};
}

WorkspaceState restore_workspace(WorkspaceState workspace) {
  Library library = normalize_library(std::move(workspace.library));
  const std::set<std::filesystem::path> wanted(workspace.selection.begin(),
                                               workspace.selection.end());
  std::set<PhotoId> chosen;
  for (const Photo& photo : library.photos) {
    if (wanted.contains(photo.path)) chosen.insert(photo.id);
  }
  if (!chosen.empty()) {
    // The set is ordered by id, so the fallback is the lowest chosen id, not the earliest photo in
    // the library: with photos 3 and 1 chosen in that order and 2 active, 1 becomes active. This
    // has to run before chosen is moved away.
    if (!library.active || !chosen.contains(*library.active)) library.active = *chosen.begin();
    library.selection = std::move(chosen);
  }
  workspace.library = std::move(library);
  return workspace;
}

Result<void> write_workspace_store(const WorkspaceState& workspace, std::string& out) {
  const std::size_t kept = out.size();
  // The writer takes over the caller's buffer, so it must be handed back on failure too; the
  // resize then cuts off what was added. With 10 bytes on entry and 25 at the failure, 10 remain.
  serial::NotationWriter writer(std::move(out));
  auto written = serial::Codec<WorkspaceState>::write_notation(writer, workspace);
  out = writer.take();
  if (!written) {
    out.resize(kept);
    return fail(written.error().message);
  }
  return {};
}

Result<std::string> write_session_store(const SessionState& session) {
  return serial::to_result(serial::write_notation_text(session));
}

serial::SerialResult<SessionState> read_session_store(std::string_view text) {
  return serial::read_notation_text<SessionState>(text);
}

Result<void> serialize_workspace_json(const WorkspaceState& workspace, serial::JsonWriter& writer) {
  // The codec's call returns nothing to test here; the writer remembers a failure, which is looked
  // at once after the whole value.
  serial::Codec<WorkspaceState>::write_json(writer, workspace);
  if (writer.failed()) return fail(writer.error());
  return {};
}

namespace {

template <class T>
serial::SerialResult<T> read_json_at(serial::JsonReader& reader) {
  T value{};
  QUORL_SERIAL_CHECK(serial::Codec<T>::read_json(reader, value));
  return value;
}

}  // namespace

serial::SerialResult<WorkspaceState> deserialize_workspace_json(serial::JsonReader& reader) {
  return read_json_at<WorkspaceState>(reader);
}

serial::SerialResult<std::vector<std::filesystem::path>> deserialize_selection_json(
    serial::JsonReader& reader) {
  return read_json_at<std::vector<std::filesystem::path>>(reader);
}

serial::SerialResult<UiState> deserialize_ui_state_json(serial::JsonReader& reader) {
  return read_json_at<UiState>(reader);
}

}  // namespace quorl
