// The parameter card's body: title row, scroll area, inspector content and
// the image details section.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/theme.h"
#include "toolkit/toolkit.h"
#include "ui/crop/crop.h"
#include "ui/grading/grading_ui.h"
#include "ui/style/style.h"
#include "ui/workflow/workflow.h"

namespace quorl::ui {
namespace {

constexpr float SELECTION_TOOLS_SPACE = 10.0f;
constexpr float DETAILS_SPACE = 14.0f;
constexpr float HINT_SPACE = 10.0f;
constexpr float PREPARE_PANEL_SPACE = 12.0f;
constexpr ImU32 REDUCED_PREVIEW_TEXT = IM_COL32(205, 250, 42, 255);

// A colour of 0 means none was given and keeps the current text colour. The push and the pop test
// the same value, so the style stack stays balanced.
void text(const std::string& line, ImU32 colour = 0) {
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", line.c_str());
  toolkit::note_text(line);
  if (colour) ImGui::PopStyleColor();
}

void heading(const char* line) { styled_text(line, INSPECTOR_HEADING_SIZE, false); }

// Cuts the result at 255 bytes plus the terminating zero. The values travel as C variadic
// arguments, so each must match its specifier exactly; a std::string cannot be passed.
std::string format(const char* pattern, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

// Null when no photo is active or the active id is not found, so callers test the result before
// use.
Photo* active_photo(StudioApp& app) {
  return app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
}

// Every selected photo takes the active photo's whole settings.
void sync_to_selected(StudioApp& app, const Adjustments& settings) {
  app.preset_undo.clear();
  for (Photo& photo : app.library.photos) {
    // `settings` may refer to the edits of one of these very photos. That photo is then assigned
    // to itself, and the value stays intact for the rest.
    if (app.library.selection.contains(photo.id)) photo.edits = settings;
  }
}

void show_preview_status(StudioApp& app, PhotoId photo, const EngineFigures& figures) {
  // Only the lines about the loaded preview depend on this; the graphics, cache and measurement
  // lines below appear without one.
  if (const PreviewInfo* found = loaded_preview_info(app, photo)) {
    const PreviewInfo& info = *found;
    small_text(format("Source  %u × %u", info.source_size.width, info.source_size.height));
    small_text(format("Preview %u × %u · %s", info.preview_size.width, info.preview_size.height,
                      info.hdr ? "RGBA16F linear" : "RGBA8 sRGB"));
    if (info.preview_size != info.source_size) {
      text("Reduced-resolution preview", REDUCED_PREVIEW_TEXT);
    }
    small_text(info.format);
    // Nanoseconds to milliseconds: a count of 12,500,000 shows as 12.5 ms.
    const double load_ms = double(info.load_time.count()) / 1'000'000.0;
    small_text(format("CPU load %.1f ms · upload %.1f ms", load_ms, figures.last_upload_ms));
  }
  small_text(app.gpu_description);
  small_text(format("GPU texture limit %u", app.max_texture_side));
  // Bytes to MiB: a total of 100,663,296 shows as 96. The 192 is fixed text, not read from the
  // cache.
  small_text(format("Preview cache %.0f MiB / 192 MiB", double(app.preview_cache.total) / 1048576.0));
  small_text(format("Curve LUT updates %llu", static_cast<unsigned long long>(figures.lut_uploads)));
  ImGui::Checkbox("Continuous measurement", &app.continuous_frames);
  // Records only the id; the load does not run here.
  if (ImGui::Button("Reload source photo")) app.deferred_preview_load = photo;
}

// The active photo's load error with its "Retry loading", at the card's
// foot below the scroll area: at the end of the scrolled content, a long
// error (a missing file's path) was cut by the card's lower edge. It takes
// at most half the card; a longer one is cut there and shown whole on hover.
struct LoadErrorFoot {
  PhotoId photo = 0;
  std::string error;
  WrappedText text;
  // The gap, the wrapped lines and the button row together; the card takes this off the scroll
  // area before drawing either.
  float height = 0.0f;
};

constexpr float LOAD_ERROR_GAP = 8.0f;
constexpr float LOAD_ERROR_LINE_GAP = 3.0f;

std::optional<LoadErrorFoot> load_error_foot(const StudioApp& app, float width, float room) {
  if (!app.library.active) return std::nullopt;
  const auto failure = app.load_failures.find(*app.library.active);
  if (failure == app.load_failures.end()) return std::nullopt;
  const float line = BODY_TEXT_SIZE + LOAD_ERROR_LINE_GAP;
  const float button = ImGui::GetFrameHeightWithSpacing();
  // Half the room, less the gap and the button row, in whole lines. With a room of 400, a button
  // row of 27 and lines of 16 points, (200 - 8 - 27) / 16 gives 10 lines.
  const float lines = std::floor((room / 2.0f - LOAD_ERROR_GAP - button) / line);
  ImFont* font = interface_font(BODY_TEXT_SIZE, false);
  LoadErrorFoot foot{failure->first, failure->second, {}, 0.0f};
  // At least one line is asked for, however low the card. The clamp comes before the cast because
  // a negative float has no defined conversion to an unsigned size.
  foot.text = wrapped_lines(font ? font : ImGui::GetFont(), BODY_TEXT_SIZE, foot.error,
                            std::max(width, 1.0f), std::size_t(std::max(lines, 1.0f)));
  // Counts the lines really produced, so a short error takes less than its allowance.
  foot.height = LOAD_ERROR_GAP + line * float(foot.text.lines.size()) + button;
  return foot;
}

void show_load_error_foot(StudioApp& app, const LoadErrorFoot& foot) {
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  // The toolkit adds the item spacing after the dummy, so it is taken off here: with a spacing of
  // 5 the dummy is 3 high and the gap comes to 8.
  ImGui::Dummy(ImVec2(0.0f, LOAD_ERROR_GAP - spacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, LOAD_ERROR_LINE_GAP));
  ImGui::BeginGroup();
  for (const std::string& line : foot.text.lines) {
    styled_text(line, BODY_TEXT_SIZE, false, INSPECTOR_ERROR_TEXT);
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  // The last item is the whole group, so hovering any of its lines brings up the full error.
  if (foot.text.cut && ImGui::IsItemHovered()) hover_text(foot.error);
  if (ImGui::Button("Retry loading")) retry_photo_load(app, foot.photo);
}

// The content's own height in the last frame, so the scroll area shrinks to it.
float last_content_height(ImGuiID id, float fallback) {
  // The storage is that of the current window, so the height must be read and written while the
  // card's window is current, outside the scroll area's child.
  return ImGui::GetStateStorage()->GetFloat(id, fallback);
}

}  // namespace

float parameter_scroll_height(float card_height) {
  // A card 600 high gives 530; one 200 high would give 130 and gets the minimum of 150.
  return std::max(card_height - PARAMETER_SCROLL_ROOM, PARAMETER_SCROLL_MIN_HEIGHT);
}

void show_inspector_title(StudioApp& app) {
  // The word sits on the middle of the control's line.
  const float line_top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(line_top + (ImGui::GetFrameHeight() - SMALL_TEXT_SIZE) / 2.0f);
  styled_text(app.prepare_view ? "PREPARE" : "DEVELOP", SMALL_TEXT_SIZE, false,
              INSPECTOR_TITLE_TEXT);
  ImGui::SameLine();
  // SameLine returns to the lowered line of the word, so the control's own top is set again.
  ImGui::SetCursorPosY(line_top);
  show_fit_pin_control(app);
}

void show_fit_pin_control(StudioApp& app) {
  // The control sits at the row's end.
  const char* label = app.focus_mode ? "Pin" : "Fit";
  const ImGuiStyle& style = ImGui::GetStyle();
  // Must match what is drawn below: a checkbox is a square of the frame's height, the inner
  // spacing and its label, while a button is its label with padding on both sides.
  const float width = app.focus_mode
                          ? ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
                                ImGui::CalcTextSize(label).x
                          : ImGui::CalcTextSize(label).x + 2.0f * style.FramePadding.x;
  ImGui::SetCursorPosX(std::max(ImGui::GetContentRegionMax().x - width, 0.0f));
  if (app.focus_mode) {
    ImGui::Checkbox(label, &app.inspector_pinned);
  } else if (ImGui::Button(label)) {
    app.view.auto_fit = true;
  }
}

bool scroll_gesture_step(float& quiet, bool wheel_moved, float seconds) {
  // A wheel event restarts the count, and a negative frame time adds nothing. After an event, a
  // frame of 0.2 s leaves the gesture running; a second one brings `quiet` to 0.4 and ends it.
  quiet = wheel_moved ? 0.0f : quiet + std::max(seconds, 0.0f);
  return quiet < SCROLL_GESTURE_PAUSE;
}

ScrollGuard parameter_scroll_guard(StudioApp& app, const ScrollGuardInput& input) {
  bool near_press = app.curve_edit.drag.has_value();
  bool near_curves = false;
  // Without a stored plot rectangle only a dragged curve point can hold the card still.
  if (const auto& plot = app.curve_edit.plot_rect) {
    const auto inside = [&](ImVec2 p) {
      // Grown by 16 on each side: a plot from x 100 to 300 catches points from 84 to 316.
      return p.x >= plot->min_x - SCROLL_GUARD_GROWTH && p.x <= plot->max_x + SCROLL_GUARD_GROWTH &&
             p.y >= plot->min_y - SCROLL_GUARD_GROWTH && p.y <= plot->max_y + SCROLL_GUARD_GROWTH;
    };
    near_press = near_press || (input.press_origin && inside(*input.press_origin));
    // The pointer counts only on the Curves tab; a press origin counts whichever tab is open.
    near_curves = app.develop_tab == TAB_CURVES && input.pointer && inside(*input.pointer);
  }
  if (input.scrolling) {
    // Set but never cleared during a gesture, so the wheel stays blocked after the pointer leaves
    // the plot. A gesture that reaches the plot halfway is held from that frame on.
    if (near_press || near_curves) app.parameter_scroll_latched = true;
    return {near_press, app.parameter_scroll_latched};
  }
  app.parameter_scroll_latched = false;
  return {near_press, near_press || near_curves};
}

void show_parameter_card(StudioApp& app, shell::Frame& frame, const ScreenRect& card,
                         bool preview_shown, const EngineFigures& figures) {
  show_inspector_title(app);

  const ImGuiIO& io = ImGui::GetIO();
  ScrollGuardInput input;
  // The toolkit reports a position far outside the screen when there is no mouse; the pointer is
  // then left empty.
  if (ImGui::IsMousePosValid(&io.MousePos)) input.pointer = io.MousePos;
  for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button) {
    // With several buttons held, the highest-numbered one gives the origin, as later turns
    // overwrite earlier ones.
    if (io.MouseDown[button]) input.press_origin = io.MouseClickedPos[button];
  }
  // A gesture spans the frames between its wheel events too, so the toolkit
  // keeps the time since the last one.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID quiet_id = ImGui::GetID("parameter-scroll-quiet");
  // Starts at the full pause, so a first frame without wheel movement does not count as part of a
  // gesture.
  float quiet = storage->GetFloat(quiet_id, SCROLL_GESTURE_PAUSE);
  input.scrolling = scroll_gesture_step(quiet, io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f,
                                        io.DeltaTime);
  storage->SetFloat(quiet_id, quiet);
  const ScrollGuard guard = parameter_scroll_guard(app, input);

  // Solid bars beside the content, with room between the two.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, PARAMETER_SCROLLBAR_WIDTH);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, PARAMETER_SCROLLBAR_MIN_HANDLE);
  const float room = parameter_scroll_height(card.max_y - card.min_y);
  const std::optional<LoadErrorFoot> foot =
      load_error_foot(app, ImGui::GetContentRegionAvail().x - INSPECTOR_RIGHT_ROOM, room);
  // The foot's height comes off first, so the scroll area and the foot together stay within the
  // room: 530 with a foot of 90 leaves 440.
  const float most = room - (foot ? foot->height : 0.0f);
  const ImGuiID height_id = ImGui::GetID("parameter-scroll-height");
  // Uses the height measured in an earlier frame, so a change in the content shows one frame late.
  // With nothing measured yet the area takes the full height.
  const float height = std::min(last_content_height(height_id, most), most);
  ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysVerticalScrollbar;
  if (guard.wheel_blocked) flags |= ImGuiWindowFlags_NoScrollWithMouse;
  // Setting the width by hand keeps the gap free beside the bar: a region of 340 leaves 340 - 10 -
  // 12 = 318 for the content.
  const float content_width = ImGui::GetContentRegionAvail().x - PARAMETER_SCROLLBAR_WIDTH -
                              PARAMETER_SCROLLBAR_GAP;
  ImGui::SetNextWindowContentSize(ImVec2(std::max(content_width, 1.0f), 0.0f));
  // The bar is worked inside BeginChild: a press that began by the curve
  // plot (its grown rectangle reaches the bar) must not drag it.
  if (guard.near_press) toolkit::push_items_disabled();
  const bool open = ImGui::BeginChild("parameter-scroll", ImVec2(0.0f, height), false, flags);
  if (guard.near_press) toolkit::pop_items_disabled();
  // The content's widgets keep the interface's own grab length.
  ImGui::PopStyleVar();
  if (open) {
    show_inspector(app, frame, preview_shown, figures);
    // The cursor stands below the last widget, in coordinates that include the scrolled part, so
    // this is the content's full height and not the visible one.
    const float content = ImGui::GetCursorPosY() + toolkit::window_padding().y;
    ImGui::EndChild();
    // Stored only after EndChild, when the card's window is current again; inside the child it
    // would land in another storage and never be found by the read above.
    ImGui::GetStateStorage()->SetFloat(height_id, std::max(content, 1.0f));
  } else {
    ImGui::EndChild();
  }
  ImGui::PopStyleVar();
  if (foot) show_load_error_foot(app, *foot);
}

void show_inspector(StudioApp& app, shell::Frame& frame, bool preview_shown,
                    const EngineFigures& figures) {
  const float width = std::max(ImGui::GetContentRegionAvail().x - INSPECTOR_RIGHT_ROOM,
                               INSPECTOR_MIN_WIDTH);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::PushItemWidth(THEME_SLIDER_WIDTH);
  Photo* photo = active_photo(app);
  if (!photo) {
    heading(app.prepare_view ? "Prepare" : "Develop");
    // A library with photos and none open is one whose filters hide them all
    // (the strip opens the first shown photo otherwise): importing would not help.
    text(app.library.photos.empty() ? "Import photos to start editing."
                                    : "The filters hide every photo. Clear or change them to "
                                      "edit one.",
         INSPECTOR_HINT_TEXT);
    // The early return has to undo both pushes itself.
    ImGui::PopItemWidth();
    ImGui::PopTextWrapPos();
    return;
  }
  // Later steps find the photo again by this id, because a pointer into the library may not
  // outlive what the controls do to it.
  const PhotoId id = photo->id;

  if (app.prepare_view) {
    if (ImGui::Button("‹ Back to library · L")) open_library_grid(app);
    heading("Prepare");
    small_text("Original scan · compose before developing");
    small_text("Export includes the Develop settings.");
    ImGui::Dummy(ImVec2(0.0f, PREPARE_PANEL_SPACE));
    ImGui::BeginGroup();
    show_crop_panel(app, preview_shown);
    ImGui::EndGroup();
  } else {
    show_develop_tabs(app.develop_tab);
    // The controls edit a copy. It is written back only when it differs from the stored edits, so
    // a frame without a change leaves the undo and the other photos alone. A change made straight
    // to the stored edits would be overwritten by this copy.
    Adjustments working = photo->edits;
    show_develop_inspector(app, frame, preview_shown && !app.benchmark, working);
    if (Photo* current = find_photo(app.library, id);
        current && !adjustments_equal(working, current->edits)) {
      app.preset_undo.clear();
      write_to_active_and_selected(app, working);
    }
  }

  if (app.library.selection.size() >= 2) {
    ImGui::Dummy(ImVec2(0.0f, SELECTION_TOOLS_SPACE));
    ImGui::Checkbox("Edit selected photos together", &app.edit_selected);
    if (ImGui::Button("Sync current edits to selected")) {
      // Looked up after the write above, so an edit from this same frame is passed on too. The
      // "together" checkbox plays no part here.
      if (Photo* current = find_photo(app.library, id)) sync_to_selected(app, current->edits);
    }
  }

  ImGui::Dummy(ImVec2(0.0f, DETAILS_SPACE));
  ImGui::Separator();
  if (ImGui::CollapsingHeader("Image details")) show_preview_status(app, id, figures);

  ImGui::Dummy(ImVec2(0.0f, HINT_SPACE));
  small_text("Keyboard shortcuts can be customized in Settings → Preferences & shortcuts");
  ImGui::PopItemWidth();
  ImGui::PopTextWrapPos();
}

}  // namespace quorl::ui
