/*
 * Lays out the editor's header as one row: brand, workspace switch and menu bar from the left, the
 * toolbar from the right, with the menu bar filling what remains. show_header_panel places the
 * parts by screen position and reads the last item's rectangle to learn where the next begins, so
 * the brand and the switch must each end with an item covering their whole area. The toolbar is
 * measured and drawn from the same list and the same size function, which keeps the two in step.
 * Clicks change the StudioApp directly or raise a flag in it.
 */
#include <string>
#include <vector>

#include "app/commands.h"
#include "toolkit/toolkit.h"
#include "ui/style/style.h"
#include "ui/workspace/workspace_ui.h"

namespace quorl::ui {
namespace {

const ImVec2 BRAND_SIZE(88.0f, 30.0f);
constexpr float BRAND_DOT_RADIUS = 8.0f;
constexpr float BRAND_DOT_X = 10.0f;
constexpr float BRAND_WORD_X = 25.0f;
constexpr float BRAND_WORD_SIZE = 18.0f;
constexpr ImU32 BRAND_WORD_COLOUR = IM_COL32(255, 255, 255, 255);

constexpr ImU32 SWITCH_FILL = IM_COL32(27, 30, 24, 255);
constexpr float SWITCH_ROUNDING = 22.0f;
constexpr float SWITCH_MARGIN = 4.0f;

constexpr float TOOLBAR_SPACING = 6.0f;
constexpr ImU32 EXPORT_TEXT = IM_COL32(0, 0, 0, 255);
constexpr ImU32 EXPORT_HOVERED_FILL = IM_COL32(222, 255, 110, 255);
constexpr ImU32 EXPORT_HELD_FILL = IM_COL32(170, 214, 20, 255);
constexpr float EXPORT_ROUNDING = 20.0f;

// A button or selectable as wide as its text with the frame's padding, and
// of the interactive height.
ImVec2 control_size(const char* label) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The `true` leaves out whatever follows "##", so "AI###assistant-switch" is measured as "AI".
  return ImVec2(ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * style.FramePadding.x,
                ImGui::GetFrameHeight());
}

// A selectable with its text centred, `size` large.
bool selectable_button(const char* label, bool selected, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
  const bool clicked = ImGui::Selectable(label, selected, 0, size);
  ImGui::PopStyleVar();
  return clicked;
}

void show_brand(shell::Frame& frame) {
  // Accepts three mouse buttons, so a drag with any of them can move the window.
  ImGui::InvisibleButton("brand", BRAND_SIZE,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  toolkit::note_widget("header/brand");
  // The shell ignores the command while the window already follows the pointer.
  if (ImGui::IsItemActive()) {
    for (ImGuiMouseButton button : {ImGuiMouseButton_Left, ImGuiMouseButton_Right,
                                    ImGuiMouseButton_Middle}) {
      // True only once the pointer has passed the toolkit's drag threshold, so a plain click moves
      // nothing. The first button that qualifies, left before right before middle, sends the one
      // command.
      if (!ImGui::IsMouseDragging(button)) continue;
      // The point pressed stays under the pointer, past the drag threshold too.
      const ImVec2 pressed = ImGui::GetIO().MouseClickedPos[button];
      const ImVec2 origin = ImGui::GetMainViewport()->Pos;
      // From screen to window coordinates: a press at (140, 70) in a viewport at (100, 50) is sent
      // as (40, 20).
      frame.start_window_drag(ImVec2(pressed.x - origin.x, pressed.y - origin.y));
      break;
    }
  }
  const ImVec2 min = ImGui::GetItemRectMin();
  const float middle = min.y + BRAND_SIZE.y / 2.0f;
  // The dot and the word go straight to the draw list and create no item, so the button stays the
  // last item and its rectangle is what the header reads next.
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddCircleFilled(ImVec2(min.x + BRAND_DOT_X, middle), BRAND_DOT_RADIUS, ACCENT);
  ImFont* baked = interface_font(BRAND_WORD_SIZE, false);
  // Falls back to the current font when this size is not available; the word is measured and drawn
  // at the same size either way.
  ImFont* font = baked ? baked : ImGui::GetFont();
  const char* word = "QUORL";
  const ImVec2 extent = font->CalcTextSizeA(BRAND_WORD_SIZE, FLT_MAX, 0.0f, word);
  list->AddText(font, BRAND_WORD_SIZE, ImVec2(min.x + BRAND_WORD_X, middle - extent.y / 2.0f),
                BRAND_WORD_COLOUR, word);
}

// The switch's two buttons side by side, with the spacing between them.
float workspace_switch_width() {
  // Has to follow show_workspace_switch: the same two labels, joined by SameLine with its default
  // spacing.
  return control_size("Prepare").x + ImGui::GetStyle().ItemSpacing.x + control_size("Develop").x;
}

// One of the switch's two buttons: a pill that fills only its own rectangle
// (a selectable's highlight reaches half the item spacing beyond it, over the
// frame's margin), its corners inside the frame's rounded ends.
bool switch_button(const char* label, bool selected, ImVec2 size) {
  // Taken before the button, which moves the cursor on.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(label, size);
  // Held wins over hovered, and hovered over selected. ImGuiCol_COUNT is no real colour and stands
  // for "no fill".
  const ImGuiCol fill = ImGui::IsItemActive()    ? ImGuiCol_HeaderActive
                        : ImGui::IsItemHovered() ? ImGuiCol_HeaderHovered
                        : selected               ? ImGuiCol_Header
                                                 : ImGuiCol_COUNT;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + size.x, at.y + size.y);
  // A radius of half the height makes the ends round: 30 high gives 15.
  if (fill != ImGuiCol_COUNT) list->AddRectFilled(at, end, ImGui::GetColorU32(fill), size.y / 2.0f);
  const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
  // Drawn by hand, so the part of the label that serves only as identifier must be cut off here as
  // well.
  list->AddText(ImVec2(at.x + (size.x - text.x) / 2.0f, at.y + (size.y - text.y) / 2.0f),
                ImGui::GetColorU32(ImGuiCol_Text), label, toolkit::label_text_end(label));
  return clicked;
}

// The switch inside its rounded frame, its top-left corner at the cursor.
void show_workspace_switch_row(StudioApp& app) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Four points of margin on each side: buttons 28 high give a frame of 36.
  const ImVec2 size(workspace_switch_width() + 2.0f * SWITCH_MARGIN,
                    ImGui::GetFrameHeight() + 2.0f * SWITCH_MARGIN);
  const ImVec2 end(start.x + size.x, start.y + size.y);
  // Painted before the buttons, because the draw list paints in order and would otherwise cover
  // them.
  ImGui::GetWindowDrawList()->AddRectFilled(start, end, SWITCH_FILL, SWITCH_ROUNDING);
  ImGui::SetCursorScreenPos(ImVec2(start.x + SWITCH_MARGIN, start.y + SWITCH_MARGIN));
  ImGui::BeginGroup();
  show_workspace_switch(app);
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(start);
  // The dummy covers the whole frame and becomes the last item, so the header finds the frame's
  // right edge and not that of "Develop".
  ImGui::Dummy(size);
  toolkit::note_widget("header/Workspace switch", start, end);
}

// One toolbar entry, laid out from the right.
struct ToolbarItem {
  enum Kind { Export, Assistant, Focus, History, AddPhotos } kind;
  const char* label;
};

std::vector<ToolbarItem> toolbar_items(const StudioApp& app, const HeaderFlags& flags) {
  // The list starts at the right end of the toolbar. The part from "###" on fixes the identifier,
  // so the button remains the same widget when its text changes with the bridge.
  std::vector<ToolbarItem> items = {
      {ToolbarItem::Export, "Export"},
      {ToolbarItem::Assistant, app.bridge ? "AI enabled###assistant-switch" : "AI###assistant-switch"},
  };
  // A narrow header drops these two; the other three are always present.
  if (flags.wide_layout) {
    items.push_back({ToolbarItem::Focus, "Focus"});
    items.push_back({ToolbarItem::History, "History"});
  }
  items.push_back({ToolbarItem::AddPhotos, "Add photos"});
  return items;
}

float toolbar_width(const std::vector<ToolbarItem>& items) {
  float width = 0.0f;
  for (const ToolbarItem& item : items) width += control_size(item.label).x;
  // One gap fewer than items: five items have 4 gaps, 24 points. The list is never empty, so the
  // unsigned subtraction cannot wrap.
  return width + TOOLBAR_SPACING * float(items.size() - 1);
}

void show_export_button(StudioApp& app, const HeaderFlags& flags, ImVec2 size) {
  const bool running = app.export_worker && app.export_worker->busy;
  // Needs the active photo's preview on show and no export under way.
  ImGui::BeginDisabled(!flags.active_preview_shown || running);
  ImGui::PushStyleColor(ImGuiCol_Button, ACCENT);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, EXPORT_HOVERED_FILL);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, EXPORT_HELD_FILL);
  ImGui::PushStyleColor(ImGuiCol_Text, EXPORT_TEXT);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, EXPORT_ROUNDING);
  if (ImGui::Button("Export", size)) app.export_dialog_open = true;
  toolkit::note_widget("header/Export");
  ImGui::PopStyleVar();
  // The count must equal the four colours pushed above.
  ImGui::PopStyleColor(4);
  ImGui::EndDisabled();
}

void show_toolbar_item(StudioApp& app, const HeaderFlags& flags, const ToolbarItem& item) {
  const ImVec2 size = control_size(item.label);
  switch (item.kind) {
    case ToolbarItem::Export:
      show_export_button(app, flags, size);
      break;
    case ToolbarItem::Assistant: {
      // Lit while the bridge runs or the window is open, but a click toggles only the window and
      // leaves the bridge as it is.
      const bool selected = app.bridge.has_value() || app.assistant_window_open;
      if (selectable_button(item.label, selected, size)) {
        app.assistant_window_open = !app.assistant_window_open;
      }
      toolkit::note_widget("header/AI");
      if (ImGui::IsItemHovered()) hover_text("Local MCP / Ollama connection");
      break;
    }
    case ToolbarItem::Focus: {
      if (ImGui::Button(item.label, size)) toggle_focus_mode(app);
      toolkit::note_widget("header/Focus");
      if (ImGui::IsItemHovered()) {
        hover_text(command_label("Fullscreen Develop", app.preferences.shortcuts, Action::Focus));
      }
      break;
    }
    case ToolbarItem::History: {
      // history_visible may stay set while Prepare is shown, so the button is lit only in Develop.
      if (selectable_button(item.label, app.history_visible && !app.prepare_view, size)) {
        // From Prepare a click always leads to the history: the crop tool is closed, Develop is
        // opened and the flag is set, not toggled. In Develop it toggles.
        if (app.prepare_view) {
          if (app.crop_tool_active) toggle_crop_tool(app);
          set_workspace(app, false);
          app.history_visible = true;
        } else {
          app.history_visible = !app.history_visible;
        }
        app.looks_tab = false;
      }
      toolkit::note_widget("header/History");
      break;
    }
    case ToolbarItem::AddPhotos:
      // Raises a request only; no import runs inside the header.
      if (ImGui::Button(item.label, size)) app.import_requested = true;
      toolkit::note_widget("header/Add photos");
      break;
  }
}

}  // namespace

void show_workspace_switch(StudioApp& app) {
  if (switch_button("Prepare", app.prepare_view, control_size("Prepare"))) {
    // An active crop tool is switched off before the workspace changes, here and in the "Develop"
    // branch. A click on the side already shown runs the branch too, so "Prepare" sets the grid
    // flag again.
    if (app.crop_tool_active) toggle_crop_tool(app);
    app.prepare_grid = true;
    set_workspace(app, true);
  }
  toolkit::note_widget("header/Prepare");
  ImGui::SameLine();
  // Drawn after a click on "Prepare" took effect.
  if (switch_button("Develop", !app.prepare_view, control_size("Develop"))) {
    if (app.crop_tool_active) toggle_crop_tool(app);
    set_workspace(app, false);
  }
  toolkit::note_widget("header/Develop");
}

void show_header_toolbar(StudioApp& app, const HeaderFlags& flags) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const float top = start.y + (room.y - ImGui::GetFrameHeight()) / 2.0f;
  float right = start.x + room.x;
  // The first item is the rightmost.
  for (const ToolbarItem& item : toolbar_items(app, flags)) {
    // Works leftwards: with the right edge at 800 and an item 60 wide, the item starts at 740 and
    // the next one ends at 734.
    right -= control_size(item.label).x;
    ImGui::SetCursorScreenPos(ImVec2(right, top));
    show_toolbar_item(app, flags, item);
    right -= TOOLBAR_SPACING;
  }
}

void show_header_panel(StudioApp& app, shell::Frame& frame, const HeaderFlags& flags) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Places the cursor at `x` so that something `height` tall sits on the middle of the row.
  const auto centred = [&](float x, float height) {
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (room.y - height) / 2.0f));
  };

  centred(origin.x, BRAND_SIZE.y);
  show_brand(frame);
  float x = ImGui::GetItemRectMax().x + spacing;

  centred(x, ImGui::GetFrameHeight() + 2.0f * SWITCH_MARGIN);
  show_workspace_switch_row(app);
  x = ImGui::GetItemRectMax().x + spacing;

  // The menu bar takes the row up to the toolbar at its right end.
  const float menu_width =
      std::max(origin.x + room.x - toolbar_width(toolbar_items(app, flags)) - spacing - x, 0.0f);
  centred(x, ImGui::GetFrameHeight());
  // Without padding the menu bar fills the child exactly; the child is no taller than one frame.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_MenuBarBg, IM_COL32(0, 0, 0, 0));
  const bool open = ImGui::BeginChild("studio-menu-bar", ImVec2(menu_width, ImGui::GetFrameHeight()),
                                      false,
                                      ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse |
                                          ImGuiWindowFlags_NoBackground);
  // The menus' popups take the ordinary padding.
  ImGui::PopStyleVar();
  if (open && ImGui::BeginMenuBar()) {
    show_menu_bar(app, flags.active_preview_shown);
    ImGui::EndMenuBar();
  }
  // Called whatever BeginChild returned, as the toolkit requires; only the menu bar inside depends
  // on `open`.
  ImGui::EndChild();
  ImGui::PopStyleColor();

  // Starts at the row's top, because the toolbar centres itself in the height left below the
  // cursor and aligns to the right end of the width left beside it.
  ImGui::SetCursorScreenPos(ImVec2(x + menu_width, origin.y));
  ImGui::BeginGroup();
  show_header_toolbar(app, flags);
  ImGui::EndGroup();
}

}  // namespace quorl::ui
