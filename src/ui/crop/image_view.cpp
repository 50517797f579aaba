// The central image view: layout, zoom and pan, the settings the engine
// draws, the paint callback, the empty states, the pickers' clicks and the
// compare badge.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/engine_paint.h"
#include "app/frame.h"
#include "app/keys.h"
#include "ui/crop/crop.h"
#include "ui/crop/detail.h"
#include "ui/sampling/sampling.h"
#include "ui/style/style.h"

namespace quorl::ui {
namespace detail {

void draw_text(ImDrawList* list, float size, ImVec2 anchor, Align horizontal, Align vertical,
               ImU32 colour, std::string_view text) {
  ImFont* font = interface_font(size, false);
  if (!font) font = ImGui::GetFont();
  const float line_height = size;
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  float y = anchor.y;
  if (vertical == Align::Centre) y -= line_height * float(lines) / 2.0f;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const char* begin = text.data() + start;
    const char* stop = text.data() + end;
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, stop);
    const float x = horizontal == Align::Centre ? anchor.x - extent.x / 2.0f : anchor.x;
    list->AddText(font, size, ImVec2(std::floor(x), std::floor(y)), colour, begin, stop);
    y += line_height;
    start = end + 1;
  }
}

}  // namespace detail

namespace {

constexpr float EMPTY_TEXT_SIZE = 19.0f;
constexpr float BADGE_TEXT_SIZE = 12.0f;
constexpr float BADGE_OFFSET = 12.0f;
// A photo that could not be loaded: its heading, its load error and its
// "Retry loading", one under the other.
constexpr float FAILURE_TEXT_SIZE = 14.0f;
constexpr float FAILURE_LINE_HEIGHT = 18.0f;
constexpr ImU32 FAILURE_TEXT = IM_COL32(255, 128, 128, 255);
constexpr float FAILURE_LINE_GAP = 10.0f;
constexpr float FAILURE_BUTTON_GAP = 18.0f;

// Step 6: what the engine applies.
Adjustments engine_settings(const StudioApp& app, const Adjustments& shown, bool film_base_on_photo,
                            bool compare) {
  if (app.prepare_view || film_base_on_photo) {
    Adjustments settings;
    if (!film_base_on_photo) settings.crop = shown.crop;
    settings.rotation = shown.rotation;
    settings.black_and_white = shown.black_and_white;
    return settings;
  }
  if (compare) {
    Adjustments settings;
    settings.crop = shown.crop;
    settings.negative = shown.negative;
    settings.rotation = shown.rotation;
    settings.black_and_white = shown.black_and_white;
    return settings;
  }
  return shown;
}

const char* empty_state_text(const StudioApp& app) {
  if (app.library.photos.empty()) return "Your next edit starts here\nDrop photos or choose Import photos";
  if (app.library.active) return "Preparing image preview…";
  return "No photos match the current filters";
}

// The empty view's texts go where the photo would: in the part of the view
// the floating cards leave free, centred there. A short line is cut with "…"
// to its width; a long text wraps onto the lines the area holds, only the
// last of them cut. Either shows whole on hover when it was cut.
struct FreeArea {
  float centre_x;
  float centre_y;
  float width;
  float height;
};

FreeArea free_area(const ScreenRect& placement) {
  return {(placement.min_x + placement.max_x) / 2.0f, (placement.min_y + placement.max_y) / 2.0f,
          std::max(placement.max_x - placement.min_x, 1.0f),
          std::max(placement.max_y - placement.min_y, 1.0f)};
}

ImFont* sized_font(float size) {
  ImFont* font = interface_font(size, false);
  return font ? font : ImGui::GetFont();
}

// The lines of `text`, each centred, the first with its top at `y`,
// `line_height` apart; the whole text on hover over them when it was cut.
// The cursor is left where it was.
void free_area_lines(const FreeArea& area, float y, float size, float line_height, ImU32 colour,
                     const WrappedText& text, std::string_view whole) {
  ImFont* font = sized_font(size);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImVec2 min(FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX);
  for (const std::string& line : text.lines) {
    const float width =
        font->CalcTextSizeA(size, FLT_MAX, 0.0f, line.data(), line.data() + line.size()).x;
    ImGui::SetCursorScreenPos(ImVec2(std::floor(area.centre_x - width / 2.0f), std::floor(y)));
    styled_text(line, size, false, colour);
    min = ImVec2(std::min(min.x, ImGui::GetItemRectMin().x),
                 std::min(min.y, ImGui::GetItemRectMin().y));
    max = ImVec2(std::max(max.x, ImGui::GetItemRectMax().x),
                 std::max(max.y, ImGui::GetItemRectMax().y));
    y += line_height;
  }
  // The view's own button lies under the lines and takes the hover.
  if (text.cut && ImGui::IsMouseHoveringRect(min, max)) hover_text(whole);
  ImGui::SetCursorScreenPos(cursor);
}

// One line with its top at `y`, cut to the area's width.
void free_area_line(const FreeArea& area, float y, float size, ImU32 colour,
                    std::string_view line) {
  free_area_lines(area, y, size, size, colour,
                  wrapped_lines(sized_font(size), size, line, area.width, 1), line);
}

// The lines of `text` (one a line feed apart), centred as a block.
void show_empty_state(const FreeArea& area, std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  float y = area.centre_y - EMPTY_TEXT_SIZE * float(lines) / 2.0f;
  for (std::size_t start = 0; start <= text.size(); y += EMPTY_TEXT_SIZE) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    free_area_line(area, y, EMPTY_TEXT_SIZE, MUTED_TEXT, text.substr(start, end - start));
    start = end + 1;
  }
}

// The empty view of a photo whose last load failed: why, and the way to
// try again. Drawn before the view's own button, so that this one takes the
// pointer where the two meet.
void show_load_failure(StudioApp& app, PhotoId photo, const std::string& error,
                       const FreeArea& area) {
  const char* retry = "Retry loading";
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 button(ImGui::CalcTextSize(retry).x + 2.0f * style.FramePadding.x,
                      ImGui::GetFrameHeight());
  // The error says what to do, often after a long path: it takes as many
  // lines as the area holds beside the heading and the button.
  const float fixed = EMPTY_TEXT_SIZE + FAILURE_LINE_GAP + FAILURE_BUTTON_GAP + button.y;
  const std::size_t room = std::size_t(std::max(
      (area.height - fixed - (FAILURE_TEXT_SIZE - FAILURE_LINE_HEIGHT)) / FAILURE_LINE_HEIGHT,
      1.0f));
  const WrappedText lines =
      wrapped_lines(sized_font(FAILURE_TEXT_SIZE), FAILURE_TEXT_SIZE, error, area.width, room);
  const float text_height =
      FAILURE_LINE_HEIGHT * float(std::max<std::size_t>(lines.lines.size(), 1) - 1) +
      FAILURE_TEXT_SIZE;
  const float height = fixed + text_height;
  float y = std::floor(area.centre_y - height / 2.0f);
  free_area_line(area, y, EMPTY_TEXT_SIZE, MUTED_TEXT, "This photo could not be loaded");
  y += EMPTY_TEXT_SIZE + FAILURE_LINE_GAP;
  free_area_lines(area, y, FAILURE_TEXT_SIZE, FAILURE_LINE_HEIGHT, FAILURE_TEXT, lines, error);
  y += text_height + FAILURE_BUTTON_GAP;

  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(std::floor(area.centre_x - button.x / 2.0f), y));
  if (noted_button(retry)) retry_photo_load(app, photo);
  ImGui::SetCursorScreenPos(cursor);
}

}  // namespace

void show_image_view(StudioApp& app, shell::Frame& frame, const ImageViewInput& input) {
  ImGuiIO& io = ImGui::GetIO();
  ImDrawList* list = ImGui::GetWindowDrawList();

  Photo* photo = app.library.active ? find_photo(app.library, *app.library.active) : nullptr;
  const bool picker_active = app.return_view && app.return_view->mode != PickerMode::None;
  const bool film_base_on_photo = picker_active &&
                                  app.return_view->mode == PickerMode::FilmBase && photo &&
                                  photo->id == app.return_view->photo;
  const PreviewInfo* info = nullptr;
  if (photo) {
    const auto found = app.photo_media.find(photo->id);
    if (found != app.photo_media.end()) info = &found->second;
  }
  // The engine draws the last picture it was given: until the active
  // photo's own is current there, that picture is another photo's.
  const bool laid_out = photo && info && input.photo_ready;

  const ImVec2 view_min = ImGui::GetCursorScreenPos();
  ImVec2 size = ImGui::GetContentRegionAvail();
  size.x = std::max(size.x, 1.0f);
  size.y = std::max(size.y, 1.0f);
  const ImVec2 view_max(view_min.x + size.x, view_min.y + size.y);
  // 4. Empty states, drawn before the view's own button like the failure's.
  if (!laid_out) {
    const FreeArea area = free_area(input.placement);
    const auto failure = photo ? app.load_failures.find(photo->id) : app.load_failures.end();
    if (failure != app.load_failures.end()) {
      // A copy: "Retry loading" drops the entry.
      show_load_failure(app, photo->id, std::string(failure->second), area);
    } else {
      show_empty_state(area, empty_state_text(app));
    }
  }

  // 1. The whole available area senses clicks and drags as one.
  const bool clicked = ImGui::InvisibleButton("image-view", size, ImGuiButtonFlags_MouseButtonLeft);
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive() && io.MouseDown[0];
  const bool released = ImGui::IsItemDeactivated();
  const std::optional<ImVec2> pointer =
      ImGui::IsMousePosValid(&io.MousePos) ? std::optional(io.MousePos) : std::nullopt;

  // 2. The displayed frame.
  Rect shown_frame = {0.0f, 0.0f, 1.0f, 1.0f};
  if (input.photo_ready && !app.crop_tool_active && !film_base_on_photo && info) {
    shown_frame = crop_rect_in_view(input.shown, info->source_size.width, info->source_size.height);
  }

  const ImVec2 centre((input.placement.min_x + input.placement.max_x) / 2.0f,
                      (input.placement.min_y + input.placement.max_y) / 2.0f);
  Rect paint_rect = {0.0f, 0.0f, 0.0f, 0.0f};
  std::optional<ScreenRect> photo_rect;
  float frame_aspect = 1.0f;
  if (laid_out) {
    // 3. Layout.
    const bool odd = input.shown.rotation % 2 == 1;
    const float w = float(odd ? info->source_size.height : info->source_size.width);
    const float h = float(odd ? info->source_size.width : info->source_size.height);
    frame_aspect = w / h;
    const float dw = shown_frame[2] * w;
    const float dh = shown_frame[3] * h;
    const float placement_w = input.placement.max_x - input.placement.min_x;
    const float placement_h = input.placement.max_y - input.placement.min_y;
    ViewTransform& view = app.view;
    if (hovered && io.MouseDoubleClicked[0]) view.auto_fit = true;
    if (view.auto_fit) {
      view.scale = fit_view_scale(placement_w, placement_h, dw, dh);
      view.pan = {0.0f, 0.0f};
    }
    // A press that has not moved is no drag, so a double-click keeps the fit.
    const bool moved = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
    if (held && moved && !app.crop_tool_active && !picker_active) {
      view.pan[0] += io.MouseDelta.x;
      view.pan[1] += io.MouseDelta.y;
      view.auto_fit = false;
    }
    if (hovered && pointer) {
      const float factor = scroll_zoom_factor(io.MouseWheel, app.preferences.zoom_speed);
      if (std::abs(factor - 1.0f) > 0.00001f) zoom_view_about(view, factor, *pointer, centre);
    }
    float scale = view.scale;
    std::array<float, 2> pan = view.pan;
    if (input.benchmark_running) {
      float t = 0.0f;
      if (app.benchmark && app.benchmark->start) {
        t = float(elapsed_ms(*app.benchmark->start, MonotonicClock::now()) / 1000.0);
      }
      scale = fit_view_scale(placement_w, placement_h, dw, dh) * (1.0f + 0.15f * std::sin(t));
      pan = {40.0f * std::sin(0.7f * t), 25.0f * std::cos(t)};
      view = ViewTransform{scale, pan, true};
    }
    const float half_w = dw * scale / 2.0f;
    const float half_h = dh * scale / 2.0f;
    const float cx = centre.x + pan[0];
    const float cy = centre.y + pan[1];
    photo_rect = ScreenRect{cx - half_w, cy - half_h, cx + half_w, cy + half_h};
    paint_rect = {(photo_rect->min_x - view_min.x) / size.x,
                  (photo_rect->min_y - view_min.y) / size.y, 2.0f * half_w / size.x,
                  2.0f * half_h / size.y};
  }
  app.image_rect = photo_rect;

  // 5. Compare, in Develop only.
  bool compare = false;
  if (!app.prepare_view && !picker_active) {
    compare = app.compare_held ||
              (!app.settings_open && !io.WantTextInput &&
               shortcut_held(app.preferences.shortcuts, key_input(frame.input()), Action::Compare));
  }

  // 6-8. The settings the engine applies, its block and the paint callback,
  // added in every frame (an empty rectangle draws nothing).
  const Adjustments settings = engine_settings(app, input.shown, film_base_on_photo, compare);
  Params params = build_params(paint_rect, shown_frame, settings, app.target_is_srgb);
  if (!app.crop_tool_active && !(settings.crop.angle == 0.0f) && info) {
    const CropTransform m =
        crop_frame_transform(settings, info->source_size.width, info->source_size.height);
    params.uv_rect = {m.m02, m.m12, 0.0f, 0.0f};
    params.uv_linear = {m.m00, m.m01, m.m10, m.m11};
  }
  frame.add_paint_callback(list, view_min, view_max,
                           std::make_shared<EnginePaintCallback>(
                               std::make_shared<ImagePaintCallback>(params, settings.curves)));

  // 9. The crop overlay.
  if (photo_rect && app.crop_tool_active) {
    ViewPointer view_pointer;
    view_pointer.hovered = hovered;
    view_pointer.drag_started =
        held && app.crop_drag.kind == CropDragKind::None && ImGui::IsMouseDragging(0);
    view_pointer.dragging = held;
    view_pointer.drag_stopped = released;
    view_pointer.position = pointer;
    view_pointer.press_position = io.MouseClickedPos[0];
    view_pointer.space_held = ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space));
    show_crop_overlay(app, frame, *photo_rect, frame_aspect, view_pointer);
  }

  // 10. The pickers take one click on the photo.
  if (picker_active) {
    if (hovered) frame.set_cursor(shell::Cursor::Crosshair);
    if (clicked && pointer && app.image_rect) {
      const ScreenRect& r = *app.image_rect;
      if (pointer->x >= r.min_x && pointer->x <= r.max_x && pointer->y >= r.min_y &&
          pointer->y <= r.max_y) {
        apply_picker_sample(app, r, *pointer, frame.repainter());
      }
    }
  }

  // 11. The compare badge.
  if (compare) {
    detail::draw_text(list, BADGE_TEXT_SIZE,
                      ImVec2(input.placement.min_x + BADGE_OFFSET, input.placement.min_y + BADGE_OFFSET),
                      detail::Align::Start, detail::Align::Start, IM_COL32_WHITE,
                      "BASE CONVERSION · grade bypassed");
  }
}

}  // namespace quorl::ui
