// The preset commands that the buttons, the menus and the shortcuts share.
#include <algorithm>

#include "library/library.h"
#include "ui/presets/presets_ui.h"

namespace quorl::ui {

// Carries out the preset actions on the application state. Pasting a grade goes through the same
// path as applying a preset, so both fill one undo list, which holds just the latest application.
// Saving and importing both add to the library and raise its revision only if something was really
// added. The table below is indexed by the numeric value of a setting's kind, so its rows must
// keep the order of that enum.
const std::array<PresetGroup, SETTING_KIND_COUNT> SETTING_GROUP = {
    PresetGroup::LightTone,          // exposure
    PresetGroup::LightTone,          // contrast
    PresetGroup::LightTone,          // highlights
    PresetGroup::LightTone,          // shadows
    PresetGroup::LightTone,          // whites
    PresetGroup::LightTone,          // blacks
    PresetGroup::WhiteBalance,       // temperature
    PresetGroup::WhiteBalance,       // tint
    PresetGroup::WhiteBalance,       // channel_balance
    PresetGroup::SaturationVibrance, // saturation
    PresetGroup::SaturationVibrance, // vibrance
    PresetGroup::GradingWheels,      // wheel
    PresetGroup::GradingWheels,      // blending
    PresetGroup::GradingWheels,      // balance
    PresetGroup::Curves,             // curve
    PresetGroup::HslMixer,           // mixer
    PresetGroup::CropOrientation,    // crop
    PresetGroup::CropOrientation,    // rotation
    PresetGroup::Negative,           // negative
    PresetGroup::Treatment,          // treatment
};

namespace {

inline constexpr const char* CLIPBOARD_PRESET_NAME = "Clipboard grade";

bool frames_the_photo(const IncludedSet& included) {
  return std::any_of(included.begin(), included.end(), [](const Setting& setting) {
    return setting.kind == SettingKind::Crop || setting.kind == SettingKind::Rotation;
  });
}

const Photo* active_photo(const StudioApp& app) {
  return app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
}

}  // namespace

void apply_preset(StudioApp& app, Preset preset) {
  app.pending_history_label = "Preset: " + preset.name;
  auto previous = apply_preset_to_selection(app.library, preset);
  if (!previous) {
    // A refusal returns before the undo list, the crop tool and the view are touched, so the
    // previous application can still be undone.
    app.error = previous.error();
    return;
  }
  // Must be worked out before the crop tool is switched off below, or an open crop tool would no
  // longer cause a refit.
  const bool fit = app.crop_tool_active || frames_the_photo(preset.included);
  // Replaced rather than extended: undo goes back one application, over all the photos it changed.
  app.preset_undo.clear();
  for (const PreviousEdits& entry : *previous) app.preset_undo.emplace_back(entry.id, entry.edits);
  app.crop_tool_active = false;
  app.crop_target.reset();
  app.crop_drag = CropDrag{};
  if (fit) app.view.auto_fit = true;
  app.status = "Applied \xE2\x80\x98" + preset.name + "\xE2\x80\x99 to " +
               std::to_string(previous->size()) + " photo(s)";
}

void copy_grade(StudioApp& app) {
  const Photo* photo = active_photo(app);
  if (!photo) return;
  // The last argument leaves crop and rotation out; saving from the dialog passes the user's
  // checkbox in the same place.
  app.copied_grade = new_preset(CLIPBOARD_PRESET_NAME, photo->edits, false);
  app.status = "Grade copied \xC2\xB7 crop, ratings and flags are excluded";
}

void paste_grade(StudioApp& app) {
  if (app.copied_grade) apply_preset(app, *app.copied_grade);
}

void undo_preset_or_paste(StudioApp& app) {
  // The exchange empties the list while handing it over, so a second undo restores nothing. Photos
  // no longer in the library are skipped.
  for (auto& [id, edits] : std::exchange(app.preset_undo, {})) {
    if (Photo* photo = find_photo(app.library, id)) photo->edits = edits;
  }
  app.view.auto_fit = true;
}

void save_preset_from_dialog(StudioApp& app) {
  const Photo* photo = active_photo(app);
  if (!photo) return;
  SavePresetDialog& dialog = app.save_preset;
  const auto& include = dialog.include;
  Preset preset =
      new_preset(std::string(trim_white_space(dialog.name)), photo->edits,
                 include[std::size_t(PresetGroup::CropOrientation)]);
  // Drops the settings of unchecked groups before validation, so that only what will be saved is
  // judged.
  std::erase_if(preset.included, [&](const Setting& setting) {
    return !include[std::size_t(SETTING_GROUP[std::size_t(setting.kind)])];
  });
  // Each refusal below returns with the dialog still open and its reason set, so the typed name
  // and the checkboxes are kept.
  if (auto valid = validate_preset(preset); !valid) {
    dialog.error = valid.error();
    return;
  }
  if (app.presets.size() >= MAX_PRESETS) {
    dialog.error = std::string(PRESET_LIBRARY_FULL);
    return;
  }
  // An identical preset also closes the dialog, but leaves the revision unchanged.
  const bool added = add_preset_to_library(app.presets, std::move(preset));
  if (added) ++app.presets_revision;
  app.status = added ? "Preset saved locally" : "Identical preset already exists";
  app.error.reset();
  dialog.open = false;
}

void add_reviewed_presets(StudioApp& app) {
  if (!app.import_review) return;
  std::vector<Preset> reviewed = std::move(*app.import_review);
  // Emptying the review is what tells the import window to close.
  app.import_review.reset();
  std::size_t added = 0;
  for (Preset& preset : reviewed) {
    // Counts only the presets that were added, so the status can show fewer than were reviewed.
    if (add_preset_to_library(app.presets, std::move(preset))) ++added;
  }
  if (added > 0) ++app.presets_revision;
  app.status = "Imported " + std::to_string(added) +
               " preset(s) \xC2\xB7 duplicates skipped; name conflicts renamed";
  app.error.reset();
}

// Returns positions in the given list, in its order. The search text must already be lower case,
// since only the names are lowered here: "fade" finds "Soft Fade". An empty search returns every
// position.
std::vector<std::size_t> matching_presets(const std::vector<Preset>& presets,
                                          std::string_view lowered_search) {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (lowered_search.empty() || lower_text(presets[i].name).find(lowered_search) !=
                                      std::string::npos) {
      shown.push_back(i);
    }
  }
  return shown;
}

std::string history_row_text(std::size_t index, std::string_view label) {
  std::string number = std::to_string(index);
  // Pads to two digits, so 7 becomes "07" and 100 stays as it is.
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return number + "  " + std::string(label);
}

}  // namespace quorl::ui
