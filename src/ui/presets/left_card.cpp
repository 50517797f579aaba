// The left card: the SOURCE section of Prepare, and in Develop the photo's
// history and the presets section.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/commands.h"
#include "library/library.h"
#include "toolkit/toolkit.h"
#include "ui/presets/presets_ui.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace {

inline constexpr float NAME_SIZE_PREPARE = 17.0f;
inline constexpr float NAME_SIZE_DEVELOP = 15.0f;
inline constexpr float HEADING_SIZE = 17.0f;
inline constexpr float PRESETS_HEADING_SIZE = 12.0f;
inline constexpr float HISTORY_LIST_MAX_HEIGHT = 280.0f;
inline constexpr float PRESET_SEARCH_WIDTH = 175.0f;
// Height held back below the preset list for the separator, the undo button and the two small
// lines that follow it.
inline constexpr float PRESET_LIST_RESERVE = 95.0f;
inline constexpr float PRESET_LIST_MIN_HEIGHT = 80.0f;

void vertical_space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

// Null both when no photo is active and when the active id no longer finds a photo, so callers
// test one pointer for both cases.
Photo* active_photo(StudioApp& app) {
  return app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
}

std::string photo_name(const Photo& photo) { return path_text(photo.path.filename()); }

// The active photo's file name on one line, cut to the card with an
// ellipsis; the whole name on hover when it was cut. Noted under the whole
// name, so it can be found whatever was shown.
void show_photo_name(const Photo& photo, float size) {
  const std::string name = photo_name(photo);
  ImFont* baked = interface_font(size, true);
  // Without the bold face the text is drawn twice, half a point apart.
  const float room = ImGui::GetContentRegionAvail().x - (baked ? 0.0f : 0.5f);
  // A null `baked` means there is no bold face at this size; the width is then measured with the
  // current font, in the room already shortened for the second drawing.
  const std::string shown = ellipsized(baked ? baked : ImGui::GetFont(), size, name, room);
  styled_text(shown, size, true);
  toolkit::note_widget(name);
  if (shown.size() != name.size() && ImGui::IsItemHovered()) {
    hover_text(name);
  }
}

std::string size_text(const ImageSize& size) {
  // The escaped bytes are the UTF-8 multiplication sign, so 6000 by 4000 reads "6000 × 4000".
  return std::to_string(size.width) + " \xC3\x97 " + std::to_string(size.height);
}

void show_original_size_label(const PreviewInfo& info) {
  small_text("Original");
  ImGui::PushStyleColor(ImGuiCol_Text, ACCENT);
  const std::string size = size_text(info.source_size);
  ImGui::TextUnformatted(size.c_str());
  toolkit::note_text(size);
  ImGui::PopStyleColor();
}

void show_preview_size_label(const PreviewInfo& info) {
  small_text("Preview");
  const std::string size = size_text(info.preview_size);
  ImGui::TextUnformatted(size.c_str());
  toolkit::note_text(size);
}

void show_left_card_sections(const PreviewInfo& info) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 7.0f));
  // EndTable may run only when BeginTable returned true, while the style variable is popped either
  // way to keep ImGui's stack balanced.
  if (ImGui::BeginTable("source-info-tiles", 2)) {
    ImGui::TableNextColumn();
    show_original_size_label(info);
    ImGui::TableNextColumn();
    show_preview_size_label(info);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void show_prepare_content(StudioApp& app) {
  small_text("SOURCE", MUTED_TEXT);
  if (const Photo* photo = active_photo(app)) {
    show_photo_name(*photo, NAME_SIZE_PREPARE);
    vertical_space(12.0f);
    // Null until preview information is there for this photo; the size tiles and the load time are
    // then left out and the rest of the card is still drawn.
    if (const PreviewInfo* info = loaded_preview_info(app, photo->id)) {
      show_left_card_sections(*info);
      vertical_space(12.0f);
      // Converting to floating-point milliseconds keeps the fraction, so the text rounds and does
      // not truncate: 1234.6 ms shows as "1235 ms".
      const double ms = std::chrono::duration<double, std::milli>(info->load_time).count();
      char line[64];
      std::snprintf(line, sizeof line, "CPU load %.0f ms", ms);
      small_text(line);
    }
    ImGui::Separator();
    small_text("Compose the original scan, then develop the positive.");
  } else if (app.library.photos.empty()) {
    styled_text("Start a new edit", HEADING_SIZE, true);
    small_text("Drop photos on the canvas or add a collection.");
  } else {
    // Photos and none open: the filters hide them all, as the Develop card
    // and the history tab say; importing would not bring them back.
    styled_text("No photo shown", HEADING_SIZE, true);
    small_text("The filters hide every photo. Clear or change them to compose one.");
  }
  vertical_space(10.0f);
  // The click only raises a flag; no import starts inside this card.
  if (noted_button("Import photos")) app.import_requested = true;
}

// Changes the flag in place, so the caller, which reads it after this call, draws the newly chosen
// tab in the same frame. The highlight of the tabs catches up in the next frame.
void show_left_card_tabs(bool& looks_tab) {
  if (noted_selectable("History", !looks_tab)) {
    looks_tab = false;
  }
  ImGui::SameLine();
  if (noted_selectable("Looks", looks_tab)) looks_tab = true;
}

void show_history_heading(std::size_t steps) {
  styled_text("Edit history", HEADING_SIZE, true);
  ImGui::SameLine();
  small_text(std::to_string(steps) + " steps");
}

void tooltip(const char* text) {
  // ImGui reports disabled items as not hovered by default; the flag lets the shortcut hints
  // appear on a greyed Undo or Redo too.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) hover_text(text);
}

void show_undo_redo_buttons(StudioApp& app) {
  ImGui::BeginDisabled(app.journal.undo_entries.empty());
  const bool undo = noted_button("Undo");
  ImGui::EndDisabled();
  tooltip("Ctrl+Z");
  ImGui::SameLine();
  ImGui::BeginDisabled(app.journal.redo_entries.empty());
  const bool redo = noted_button("Redo");
  ImGui::EndDisabled();
  tooltip("Ctrl+Shift+Z / Ctrl+Y");
  // The clicks are acted on only after both buttons are drawn, so an undo cannot change the
  // journal between drawing Undo and deciding whether Redo is enabled.
  if (undo) undo_redo(app, false);
  if (redo) undo_redo(app, true);
}

void show_history_entry(StudioApp& app, PhotoId photo, const std::vector<std::string>& labels,
                        std::size_t cursor, std::size_t index) {
  // With the cursor at 2 of five steps, row 2 gets the accent, rows 3 and 4 are muted as the redo
  // branch, and rows 0 and 1 use the plain list colour.
  const ImU32 colour = index == cursor ? ACCENT : index > cursor ? MUTED_TEXT : LIST_TEXT;
  ImGui::PushID(int(index));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  const std::string text = history_row_text(index, labels[index]);
  const bool clicked = text_selectable(text, index == cursor);
  // Popped before the tooltip, which would otherwise inherit the row's colour.
  ImGui::PopStyleColor();
  tooltip("Restore this development state. A new edit starts a new branch.");
  ImGui::PopID();
  // The restore waits until the ID and colour stacks are back as they were; the index is the
  // step's position in the history, not its place on screen.
  if (clicked) restore_history_step(app, photo, index);
}

void show_history_tab(StudioApp& app) {
  const Photo* photo = active_photo(app);
  if (!photo) {
    small_text(app.library.photos.empty()
                   ? "Import a photo to begin its history."
                   : "The filters hide every photo. Clear or change them to see a photo's "
                     "history.");
    return;
  }
  // This frame's rows come from a copy, so a restore does not change them.
  const PhotoId id = photo->id;
  std::vector<std::string> labels;
  labels.reserve(photo->history.steps.size());
  for (const Step& step : photo->history.steps) labels.push_back(step.label);
  // Copied with the labels before the buttons run. After a click on Undo or Redo the list still
  // marks the old position for this frame, and labels and cursor keep matching each other.
  const std::size_t cursor = photo->history.cursor;

  show_history_heading(labels.size());
  show_undo_redo_buttons(app);
  vertical_space(8.0f);
  if (begin_scroll_area("history-list", HISTORY_LIST_MAX_HEIGHT)) {
    // Counts down so the newest step is on top: three steps give 2, 1, 0. The test comes before
    // the decrement takes effect in the body, so an empty list draws nothing and the unsigned
    // index is never used after wrapping.
    for (std::size_t i = labels.size(); i-- > 0;) show_history_entry(app, id, labels, cursor, i);
  }
  // Stands outside the condition because ImGui wants EndChild even when the child's content is
  // skipped.
  ImGui::EndChild();
  vertical_space(6.0f);
  small_text("Each drag is one step. New edits replace the redo branch.");
}

void show_looks_tab(StudioApp& app, float content_bottom) {
  app.presets_visible = true;
  styled_text("PRESETS", PRESETS_HEADING_SIZE, true, MUTED_TEXT);
  vertical_space(8.0f);
  const bool photo_active = active_photo(app) != nullptr;
  show_save_current_as_preset(app, photo_active);

  // The widgets below only fill this in. Deleting at once would shift `app.presets` while the list
  // is still walking it, so the requests are carried out as the last step.
  PresetRequests requests;
  // Read once, so the greyed menu and the spinner agree within the frame. True only with a worker
  // present, which is why the Cancel branch uses `preset_worker` without another test.
  const bool busy = app.preset_worker && app.preset_worker->busy;
  ImGui::BeginDisabled(busy);
  show_presets_menu(app, requests);
  ImGui::EndDisabled();
  if (busy) {
    spinner();
    ImGui::SameLine();
    small_text("Preset file operation\xE2\x80\xA6");
    ImGui::SameLine();
    // Only ever a plain store of true: the next request clears it.
    if (ImGui::SmallButton("Cancel") && app.preset_worker->cancel) {
      app.preset_worker->cancel->store(true);
    }
    toolkit::note_widget("presets/Cancel");
  }
  vertical_space(8.0f);
  ImGui::Separator();
  ImGui::SetNextItemWidth(PRESET_SEARCH_WIDTH);
  ImGui::InputTextWithHint("##preset-search", "Find a preset", &app.preset_search);
  toolkit::note_widget("preset-search");
  // The list's search expects text that is already lower-cased, so the conversion happens here,
  // once per frame.
  const std::string lowered = lower_text(app.preset_search);
  const float available = content_bottom - ImGui::GetCursorScreenPos().y;
  // With 400 points left the list gets 400 - 95 = 305. With 150 left the result would be 55, so
  // the minimum of 80 applies and the content may run past `content_bottom`.
  const float list_height = std::max(available - PRESET_LIST_RESERVE, PRESET_LIST_MIN_HEIGHT);
  if (begin_scroll_area("preset-list", list_height)) {
    show_preset_list(photo_active, app.presets, app.selected_preset, lowered, requests);
  }
  ImGui::EndChild();
  ImGui::Separator();
  ImGui::BeginDisabled(app.preset_undo.empty());
  if (noted_button("Undo preset / paste")) undo_preset_or_paste(app);
  ImGui::EndDisabled();
  small_text(std::to_string(app.presets.size()) + " saved \xC2\xB7 applies to " +
             std::to_string(app.library.selection.size()) + " selected");
  small_text("Crop excluded by default. Native presets transfer exactly; XMP is approximate.");
  // Must stay after the list's EndChild and the count below it: this call may erase a preset, and
  // the widgets above hold references into the same vector.
  carry_out_preset_requests(app, std::move(requests));
}

}  // namespace

// Prepare returns early and takes no notice of `content_bottom`; in Develop only the Looks tab
// uses it, to size the preset list.
void show_studio_left_card(StudioApp& app, float content_bottom) {
  if (app.prepare_view) {
    show_prepare_content(app);
    return;
  }
  // Without an active photo only the name is left out. The tabs are still drawn, since History has
  // its own message for that case and Looks can still manage the library.
  if (const Photo* photo = active_photo(app)) {
    show_photo_name(*photo, NAME_SIZE_DEVELOP);
    vertical_space(8.0f);
  }
  show_left_card_tabs(app.looks_tab);
  ImGui::Separator();
  if (app.looks_tab) {
    show_looks_tab(app, content_bottom);
  } else {
    show_history_tab(app);
  }
}

}  // namespace quorl::ui
