// Where the panels drew their widgets and lines of text, for the tests and
// benchmarks that find and press them: they install a recorder, and every
// note_widget, note_text and note_group of toolkit.h lands in it. The editor
// installs none, and no code of the editor includes this header.
//
// UI thread only. The test owns the recorder and empties it between frames
// as it needs.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/internal.h"
#include "toolkit/toolkit.h"

namespace quorl::toolkit {

struct NotedWidget : ImRect {
  std::string name;  // what it was noted under
  bool enabled = true;
  std::string label;     // the text shown, where the caller gave it
  bool text = false;     // a line of text rather than a control
  bool group = false;    // a group around other widgets, noted for its state
  std::string window;    // the window it was drawn in
  ImRect visible;        // the part of the screen where that window shows it
  bool scrolls = false;  // the user can scroll the window to content beyond it
  bool shown = true;     // false while the window is measured before it shows
  ImVec2 centre() const { return GetCenter(); }
};
struct WidgetRects {
  std::map<std::string, NotedWidget, std::less<>> rects;  // controls, by name
  std::map<std::string, NotedWidget, std::less<>> texts;  // lines of text, by text
  // Everything noted in the latest frame that noted anything, in drawing
  // order; the maps keep what earlier frames noted until cleared.
  std::vector<NotedWidget> drawn;
  int frame = -1;  // the toolkit's count of that frame
  void clear() {
    rects.clear();
    texts.clear();
    drawn.clear();
  }
  // A control by name, else a line by its text; null when neither was drawn.
  const NotedWidget* find(std::string_view name) const {
    if (const auto it = rects.find(name); it != rects.end()) return &it->second;
    if (const auto it = texts.find(name); it != texts.end()) return &it->second;
    return nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const NotedWidget& at(std::string_view name) const {
    const NotedWidget* found = find(name);
    if (!found) throw std::out_of_range("nothing drawn as " + std::string(name));
    return *found;
  }
};
void set_widget_recorder(WidgetRects* recorder);
WidgetRects* widget_recorder();

}  // namespace quorl::toolkit
