// The workspace records: what survives a restart (`SessionState`), one whole
// workspace (`WorkspaceState`: library, selected paths, presets, view
// settings) and the persisted view settings (`UiState`), with their stored
// form in the storage notation, their JSON form inside a project manifest,
// the bounds a restored workspace must meet, and its live form.
//
// Both notations write every member in declaration order and read members in
// any order; a repeated member fails the whole read, members a record does not
// define are skipped with their value, `library` (and a session's
// `workspace`) is required and every other member takes its default. Reading
// never checks ranges: `validate_workspace` does, and nothing is clamped.
//
// Threads: pure values and functions. The UI thread writes and reads the
// session; the project worker writes and reads manifests on its own copies.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/library.h"
#include "library/library_serial.h"
#include "presets/preset_serial.h"
#include "presets/presets.h"
#include "serial/record.h"

namespace quorl {

// As many selected paths as a library holds photos.
inline constexpr std::size_t MAX_SELECTED_PATHS = MAX_LIBRARY_PHOTOS;

struct UiState {
  std::string search;  // at most 4096 bytes
  bool picks_only = false;
  std::uint8_t min_rating = 0;       // at most 5
  std::uint64_t develop_tab = 0;     // Basic 0, Wheels 1, Curves 2, Mixer 3, Balance 4
  std::uint64_t wheel_view = 1;      // ThreeWay 0, then one wheel: zone wheel_view - 1
  std::uint64_t wheel_selected = 0;  // at most 3
  std::uint64_t curve_channel = 0;   // at most 3
  std::uint64_t mixer_band = 0;      // at most 7
  std::uint64_t crop_aspect = 0;     // at most 5
  bool edit_selected = false;
  bool presets_visible = true;
  float scale = 1.0f;                       // finite, 0.0001 to 32
  std::array<float, 2> pan = {0.0f, 0.0f};  // finite, magnitude at most 1e8
  bool auto_fit = true;
  bool export_png = false;
  std::uint8_t jpeg_quality = 95;  // 1 to 100
  bool prepare_view = false;
  bool prepare_grid = true;
  bool operator==(const UiState&) const = default;
};

struct WorkspaceState {
  Library library;
  // Absolute in a session, bundle-relative inside a project manifest.
  std::vector<std::filesystem::path> selection;
  std::vector<Preset> presets;
  UiState ui;
};

struct SessionState {
  WorkspaceState workspace;
  std::optional<std::filesystem::path> project_path;
};

// The limits of a restored or opened workspace, first failure first:
// "Project exceeds the photo or preset limit", "Project contains invalid
// photo settings", a preset's own message, "Project contains invalid
// workspace settings"; `holder` names what held the workspace in place of
// "Project" (the stored session's reader says "it").
Result<void> validate_workspace(const WorkspaceState& workspace,
                                std::string_view holder = "Project");

// The workspace made ready for use, whether it comes from the stored session
// or from an opened project: its library normalised, and the photos whose
// paths `selection` names (compared component by component) selected, the
// active photo staying when among them, else the first of them becoming
// active; when it names none the library keeps the selection normalising gave
// it, its active photo alone. The `selection` paths stay as they are.
WorkspaceState restore_workspace(WorkspaceState workspace);

// ---- Storage notation --------------------------------------------------------------

// Appends the stored form of the workspace; fails, leaving `out` as it was,
// with "path contains invalid UTF-8 characters".
Result<void> write_workspace_store(const WorkspaceState& workspace, std::string& out);
// "(workspace:...,project_path:None)" or "...project_path:Some(\"path\"))".
Result<std::string> write_session_store(const SessionState& session);
// One whole SessionState record and nothing after it.
serial::SerialResult<SessionState> read_session_store(std::string_view text);

// ---- JSON ------------------------------------------------------------------------

// Writes the workspace object at the writer's position; fails with "path
// contains invalid UTF-8 characters", the text written so far being
// incomplete.
Result<void> serialize_workspace_json(const WorkspaceState& workspace, serial::JsonWriter& writer);

// Readers of one value at the reader (object or positional array), leaving the
// reader after it; errors carry the reader's position.
serial::SerialResult<WorkspaceState> deserialize_workspace_json(serial::JsonReader& reader);
serial::SerialResult<std::vector<std::filesystem::path>> deserialize_selection_json(
    serial::JsonReader& reader);
serial::SerialResult<UiState> deserialize_ui_state_json(serial::JsonReader& reader);

}  // namespace quorl

// ---- Record declarations ----------------------------------------------------------

namespace quorl::serial {

template <>
struct Schema<UiState> {
  using R = UiState;
  static constexpr std::string_view description = "struct UiState";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields = std::make_tuple(
      field("search", &R::search), field("picks_only", &R::picks_only),
      field("min_rating", &R::min_rating), field("develop_tab", &R::develop_tab),
      field("wheel_view", &R::wheel_view), field("wheel_selected", &R::wheel_selected),
      field("curve_channel", &R::curve_channel), field("mixer_band", &R::mixer_band),
      field("crop_aspect", &R::crop_aspect), field("edit_selected", &R::edit_selected),
      field("presets_visible", &R::presets_visible), field("scale", &R::scale),
      field("pan", &R::pan), field("auto_fit", &R::auto_fit), field("export_png", &R::export_png),
      field("jpeg_quality", &R::jpeg_quality), field("prepare_view", &R::prepare_view),
      field("prepare_grid", &R::prepare_grid));
};

template <>
struct Schema<WorkspaceState> {
  using R = WorkspaceState;
  static constexpr std::string_view description = "struct WorkspaceState";
  static constexpr std::string_view length_description = "struct WorkspaceState with 4 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields =
      std::make_tuple(field("library", &R::library),
                      optional_field("selection", &R::selection).at_most(MAX_SELECTED_PATHS),
                      optional_field("presets", &R::presets).at_most(MAX_PRESETS),
                      optional_field("ui", &R::ui));
};

template <>
struct Schema<SessionState> {
  using R = SessionState;
  static constexpr std::string_view description = "struct SessionState";
  static constexpr std::string_view length_description = "struct SessionState with 2 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  static constexpr auto fields = std::make_tuple(field("workspace", &R::workspace),
                                                 optional_field("project_path", &R::project_path));
};

}  // namespace quorl::serial
