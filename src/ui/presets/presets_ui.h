// The looks of the Develop workspace: the left card (source tiles, the
// photo's history, the presets section), the presets list with its menus,
// applying a preset, the grade clipboard, the save-preset dialog and the
// review of imported presets.
//
// Everything runs on the UI thread inside the frame, between ImGui::NewFrame
// and ImGui::Render, and reads and changes the StudioApp directly. Nothing
// here records history: the frame's commit turns the changed settings into
// steps (with the label apply_preset leaves) and journal entries. File work
// goes to the "preset-files" worker through its request function.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/studio_app.h"
#include "grading/setting.h"
#include "presets/presets.h"

namespace quorl::ui {

// ---- Commands (no window needed) -------------------------------------------------

// Writes the preset's included settings into the selected photos (the active
// one when nothing is selected), keeps their previous settings for "Undo
// preset / paste", leaves the crop tool and labels the coming history steps
// "Preset: {name}". An invalid preset changes no photo and shows why.
void apply_preset(StudioApp& app, Preset preset);

// "Copy grade": the active photo's settings, without crop and rotation, as
// the in-memory preset "Clipboard grade". Nothing without an active photo.
void copy_grade(StudioApp& app);

// "Paste": apply_preset with a copy of the clipboard; nothing when empty.
void paste_grade(StudioApp& app);

// "Undo preset / paste": the settings from before the last apply or paste go
// back into the photos that still exist, and the view fits.
void undo_preset_or_paste(StudioApp& app);

// The nine groups of the save-preset dialog's checkboxes, in their order.
enum class PresetGroup : std::uint8_t {
  LightTone,
  WhiteBalance,
  SaturationVibrance,
  HslMixer,
  GradingWheels,
  Curves,
  CropOrientation,
  Negative,
  Treatment,
};
inline constexpr std::array<const char*, SAVE_PRESET_INCLUDE_GROUPS> PRESET_GROUP_LABELS = {
    "Light / tone",          "White balance / RGB gains", "Saturation / vibrance",
    "HSL mixer",             "Color-grading wheels",      "Tone / RGB curves",
    "Crop / orientation",    "Negative inversion",        "B&W treatment"};

// The group of each kind of setting, by the kind's number.
extern const std::array<PresetGroup, SETTING_KIND_COUNT> SETTING_GROUP;

inline constexpr std::string_view PRESET_LIBRARY_FULL = "Preset library is full (1000 presets)";

// The dialog's save: the trimmed name and the active photo's settings with
// the checked groups; a refusal stays in the dialog, a save or an identical
// preset closes it with a status. Nothing without an active photo.
void save_preset_from_dialog(StudioApp& app);

// "Add to preset library": the reviewed presets join the library (renamed
// when their name is taken, dropped when identical or refused) and the
// review ends with the count in the status.
void add_reviewed_presets(StudioApp& app);

// What the presets section's widgets ask for in one frame; a later request
// of the same kind replaces an earlier one.
struct PresetRequests {
  std::optional<Preset> apply_request;
  std::optional<std::vector<Preset>> export_request;
  std::optional<std::size_t> delete_request;  // index into presets
};

// Carries the requests out in their order: remove, apply, export.
void carry_out_preset_requests(StudioApp& app, PresetRequests requests);

// The presets a search shows, by index into `presets`: the names whose
// Unicode lower case holds `lowered_search` (lower-cased by the caller).
std::vector<std::size_t> matching_presets(const std::vector<Preset>& presets,
                                          std::string_view lowered_search);

// "{:02}  {label}" of history row `index`.
std::string history_row_text(std::size_t index, std::string_view label);

// ---- Panels ----------------------------------------------------------------------

// The left card's content in the current window: the SOURCE section in
// Prepare; in Develop the photo's name and the History or Looks tab. The
// card grows with its content down to `content_bottom` (screen points) at
// most; the presets list takes its height from that room, not from the size
// the card had in the frame before.
void show_studio_left_card(StudioApp& app, float content_bottom);

// The body of the presets list (inside the "preset-list" scroll area).
void show_preset_list(bool photo_active, const std::vector<Preset>& presets,
                      std::optional<std::size_t>& selected, std::string_view lowered_search,
                      PresetRequests& requests);

// "Copy grade" and "Paste", then "Save current as preset…"; all disabled
// unless `enabled`.
void show_save_current_as_preset(StudioApp& app, bool enabled);
void show_grade_clipboard_buttons(StudioApp& app);

// "Import…" (preset files, or a folder with its subfolders) and "Export
// pack…"; the caller disables the row while the preset worker is busy.
void show_presets_menu(StudioApp& app, PresetRequests& requests);

// The modal "save-preset" while its dialog is open, then what its buttons
// asked for: cancel (or a click outside, or Escape) closes it, save runs
// save_preset_from_dialog.
void show_save_preset_window(StudioApp& app);

// The modal "import-presets" while a review is pending, then add or drop.
void show_import_presets_window(StudioApp& app);

}  // namespace quorl::ui
